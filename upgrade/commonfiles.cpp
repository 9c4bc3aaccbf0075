#include <windows.h>
#include <string.h>

#include "upgrade/upgrade.h"
#include "utl/path.h"

static char g_szCommonFiles[UTL_MAX_PATH + 1];

void utl_ResetCommonProgramFilesCache() { g_szCommonFiles[0] = 0; }

const char* utl_GetCommonProgramFiles()
{
    if (g_szCommonFiles[0])
        return g_szCommonFiles;
    DWORD n = GetEnvironmentVariableA("CommonProgramFiles", g_szCommonFiles, sizeof g_szCommonFiles);
    if (n > 0 && n < sizeof g_szCommonFiles)
        return g_szCommonFiles;
    // Unset, or too long for the buffer (then nothing usable was copied):
    // fall back to the system drive's usual place.
    g_szCommonFiles[0] = 0;
    char sys[UTL_MAX_PATH + 1];
    UINT s = GetSystemDirectoryA(sys, sizeof sys);
    if (s == 0 || s > UTL_MAX_PATH)
        return 0;
    g_szCommonFiles[0] = sys[0];
    strcpy(g_szCommonFiles + 1, ":\\Program Files\\Common Files");
    return g_szCommonFiles;
}

int GetBackupDir(char* out, unsigned cap)
{
    static const char kTail[] = "\\system32\\";
    char root[UTL_MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableA("SystemRoot", root, sizeof root);
    if (n == 0 || n >= sizeof root) {
        n = GetWindowsDirectoryA(root, sizeof root);
        if (n == 0 || n >= sizeof root)
            return 0;
    }
    if (n + sizeof kTail > cap)
        return 0;
    memcpy(out, root, n);
    memcpy(out + n, kTail, sizeof kTail);
    return 1;
}
