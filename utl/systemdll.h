#ifndef UTL_SYSTEMDLL_H
#define UTL_SYSTEMDLL_H
#include <windows.h>

// Loads a DLL of the system directory by its full path, never by a bare name
// that the search order could lead to a copy elsewhere. 0 when it cannot be
// loaded.
HMODULE utl_LoadSystemDll(const char* name);
#endif
