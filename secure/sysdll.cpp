#include "secure/sysdll.h"

#include "utl/systemdll.h"

void utl_RestrictDllSearchToSystem()
{
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    SetDefaultDllDirectoriesFn setDirs =
        (SetDefaultDllDirectoriesFn)(void*)GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDirs)
        setDirs(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Older systems: at least take the current directory out of the search.
    SetDllDirectoryA("");
}

// Each is loaded by bare name, late, by code that is not ours. "Shown" marks
// the names that were taken from the application folder, with the search
// restricted, when a copy lay there and nothing was loaded ahead: under a
// message box, under the password dialog. (The install loaded them too while
// it started its programs through the shell and asked for the Common Files
// folder through the task allocator; it now does neither.) Dependencies come
// first, so that each one is present when a later one's imports are resolved.
static const char* const kLateSystemDlls[] = {
    "rpcrt4.dll",   // imported by combase and ole32 (shown: box, dialog)
    "combase.dll",  // object runtime behind ole32 (shown: box, dialog)
    "ole32.dll",    // delay-loaded by the dialog and shell32 code (shown: box, dialog)
    "oleaut32.dll", // imported by propsys
    "propsys.dll",  // property store, loaded late by shell32 code
    "uxtheme.dll",  // theme code, loaded with the first window or message box
    "dwmapi.dll",   // desktop composition, loaded by the theme code
    "msimg32.dll",  // alpha blending of themed parts (shown: box and dialog)
};

void utl_PreloadLateSystemDlls()
{
    // The modules stay loaded for the life of the process on purpose.
    for (unsigned i = 0; i < sizeof kLateSystemDlls / sizeof kLateSystemDlls[0]; ++i)
        utl_LoadSystemDll(kLateSystemDlls[i]);
}

void utl_BeforeFirstWindow()
{
    // Loading them costs as much as the rest of a run's start; a run that
    // shows nothing never pays it.
    static int s_loaded = 0;
    if (s_loaded)
        return;
    s_loaded = 1;
    utl_PreloadLateSystemDlls();
}
