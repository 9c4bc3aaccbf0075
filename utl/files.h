#ifndef UTL_FILES_H
#define UTL_FILES_H
// File and directory utilities on 8-bit paths.

// Size of an existing file as two 32-bit halves; 0 (outputs untouched) when
// the path is not an existing file or its attributes cannot be read. The file
// is not opened, so a running executable's size can be read too.
int utl_GetFileSize(const char* path, unsigned long* high, unsigned long* low);
#endif
