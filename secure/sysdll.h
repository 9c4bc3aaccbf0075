#ifndef SECURE_SYSDLL_H
#define SECURE_SYSDLL_H
#include <windows.h>

// The bootstrap runs elevated from download folders, where a planted DLL would
// be loaded with administrator rights. DLLs beyond the always-system ones are
// therefore loaded only from the system directory, by full path
// (utl_LoadSystemDll of utl/systemdll.h), and the search for any other is
// kept to the system directory.
void utl_RestrictDllSearchToSystem();

// System DLLs that the platform's own libraries load late, by bare name, while
// a message box, a dialog or a shell execution runs. Loading them ahead from
// the system directory makes every later load by name find the loaded module,
// so a copy beside Setup.exe is never used, with or without
// SetDefaultDllDirectories. Call before any window, dialog or shell call.
void utl_PreloadLateSystemDlls();

// The one call in front of every window the bootstrap makes (a message box,
// the password dialog): the late DLLs above, loaded once, on the first call.
// A run that shows no window loads none of them.
void utl_BeforeFirstWindow();
#endif
