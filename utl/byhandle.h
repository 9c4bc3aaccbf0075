#ifndef UTL_BYHANDLE_H
#define UTL_BYHANDLE_H
#include <windows.h>

// Deletes the file open as h (opened on the entry itself, with DELETE and
// FILE_WRITE_ATTRIBUTES access), whose attributes are given: a read-only flag
// is cleared through the same handle first and put back if the deletion
// fails. 1 when the file is gone once h is closed. Nothing is looked up by
// name, so what was checked through h is what goes.
int utl_DeleteByHandle(HANDLE h, DWORD attributes);
#endif
