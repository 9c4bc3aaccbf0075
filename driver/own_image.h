#ifndef DRIVER_OWN_IMAGE_H
#define DRIVER_OWN_IMAGE_H
#include <windows.h>

// Characters enough for any module path the platform reports.
enum { MODULE_PATH_CAP = 32768 };

// Opens the running program's own file for reading (sharing read only) by its
// wide-character module path, so that a file or folder name outside the ANSI
// code page still names it. dirText and fileText (each UTL_MAX_PATH + 1
// bytes) receive the path's folder and file name in the ANSI code page for
// the log, '?' standing for what the code page cannot show.
//
// Only when the module path names no file at all is the bare file name tried
// in the current directory (dirText is then "."), and that file is taken only
// when it is the running image itself, never another file of the same name.
// The module path is then written to the setup log.
// INVALID_HANDLE_VALUE when no such file can be opened.
HANDLE OpenOwnImage(char* dirText, char* fileText);
#endif
