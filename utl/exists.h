#ifndef UTL_EXISTS_H
#define UTL_EXISTS_H
#include <windows.h>

// Existence tests and deletion on 8-bit paths. The tests go through
// FindFirstFileA, so wildcards are allowed and answer for the set of matches;
// a trailing backslash or a bare drive root matches nothing.
int utl_FileExists(const char* path);  // 1 when a match is not a directory
int utl_DirExists(const char* path);   // 1 when a match is a directory
int utl_DeleteFile(const char* path);  // 1 when gone; clears read-only first
// Calls visit for each entry of dir that matches pattern, with the entry's
// joined path ("%s\%s"); an entry whose path would not fit in MAX_PATH is
// skipped, never cut to another path.
typedef void (*DirEntryFn)(const char* path, const WIN32_FIND_DATAA& entry, void* ctx);
void utl_ForEachDirEntry(const char* dir, const char* pattern, DirEntryFn visit, void* ctx);

// Deletes every non-directory entry of dir matching pattern; not recursive,
// failures are passed over.
void utl_DeleteFilesInDir(const char* dir, const char* pattern);
#endif
