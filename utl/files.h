#ifndef UTL_FILES_H
#define UTL_FILES_H
// File and directory utilities on 8-bit paths. Every path built here is
// "%s\%s" in a buffer of 260 characters plus terminator; a joined path that
// would not fit is skipped, never cut. Deletions never follow a reparse point
// (junction or symbolic link): a linked directory is removed as a link and
// its target is left alone.

// Size of an existing file as two 32-bit halves; 0 (outputs untouched) when
// the path is not an existing file or its attributes cannot be read. The file
// is not opened, so a running executable's size can be read too.
int utl_GetFileSize(const char* path, unsigned long* high, unsigned long* low);

// Removes dir with everything in it. 1 at once when dir is not an existing
// directory; otherwise whether dir itself could be removed.
int utl_RemoveDirTree(const char* dir);
// utl_RemoveDirTree on every sub-directory of dir; results are ignored.
void utl_RemoveSubDirTrees(const char* dir);

// Clears the read-only attribute of a file. Codes below; 0 is success.
enum {
    UTL_RO_OK = 0,
    UTL_RO_NOT_A_FILE = 1001,
    UTL_RO_GETATTR_FAILED = 1014,
    UTL_RO_SETATTR_FAILED = 1015,
    UTL_RO_NULL_PATH = 1101
};
int utl_ClearReadOnly(const char* path);

// The folder at the root of C: that the extraction directory is made in.
#define UTL_TEMP_ROOT "C:\\tmp"

// Makes the directory <profile>\<name> and copies its path into out, which
// must hold 261 bytes. The profile directory is %USERPROFILE%, or else
// "<system drive>:\Documents and Settings\<user name>". 0 on failure (also
// when the user name cannot be read in that fallback).
int utl_GetProfileSubDir(char* out, const char* name);

// 1 when path names an existing directory that is not a reparse point (by
// its attributes: one query, no handle).
int utl_IsRealDir(const char* path);

// 1 when both paths name the same existing file, by identity (volume serial
// number and file index), whatever the spelling: other case, "..", short
// names, hard links. 0 when they differ or either cannot be opened.
int utl_SameFile(const char* a, const char* b);
#endif
