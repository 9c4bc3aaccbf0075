#ifndef UTL_SYSDLL_H
#define UTL_SYSDLL_H
#include <windows.h>

// The bootstrap runs elevated from download folders, where a planted DLL would
// be loaded with administrator rights. DLLs beyond the always-system ones are
// therefore loaded only from the system directory, by full path.
void utl_RestrictDllSearchToSystem();
HMODULE utl_LoadSystemDll(const char* name);
#endif
