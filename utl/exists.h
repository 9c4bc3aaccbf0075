#ifndef UTL_EXISTS_H
#define UTL_EXISTS_H
// Existence tests and deletion on 8-bit paths. The tests go through
// FindFirstFileA, so wildcards are allowed and answer for the set of matches;
// a trailing backslash or a bare drive root matches nothing.
int utl_FileExists(const char* path);  // 1 when a match is not a directory
int utl_DirExists(const char* path);   // 1 when a match is a directory
int utl_DeleteFile(const char* path);  // 1 when gone; clears read-only first
// Deletes every non-directory entry of dir matching pattern; not recursive,
// failures are passed over.
void utl_DeleteFilesInDir(const char* dir, const char* pattern);
#endif
