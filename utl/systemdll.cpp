#include "utl/systemdll.h"

#include "utl/path.h"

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
