#include "utl/sysdll.h"

#include "utl/path.h"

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

HMODULE utl_LoadSystemDll(const char* name)
{
    char dir[UTL_MAX_PATH + 1];
    UINT n = GetSystemDirectoryA(dir, sizeof dir);
    if (n == 0 || n >= sizeof dir)
        return 0;
    char path[UTL_MAX_PATH + 1];
    if (!utl_JoinPath(path, sizeof path, dir, name))
        return 0;
    return LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}
