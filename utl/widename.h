#ifndef UTL_WIDENAME_H
#define UTL_WIDENAME_H
// An ANSI path as the platform's ANSI file calls take it, for code that works
// on wide names and handles.
#include <windows.h>

// The full wide path that name means: converted exactly as the ANSI file
// calls convert it (a byte the code page has no character for included),
// made full against the current directory, every part in its long form when
// it exists (a final path, which handles are checked against, has the long
// form). 1 when it fits in cap characters, else 0.
int utl_FullLongPathW(const char* name, wchar_t* out, DWORD cap);
#endif
