#include <windows.h>
#include <string.h>

#include "utl/exists.h"
#include "utl/files.h"
#include "utl/path.h"

static int EnsureDir(const char* dir)
{
    return utl_DirExists(dir) || CreateDirectoryA(dir, NULL);
}

int utl_GetProfileSubDir(char* out, const char* name)
{
    if (!out || !name)
        return 0;
    char profile[UTL_MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableA("USERPROFILE", profile, sizeof profile);
    if (n >= sizeof profile)
        return 0; // longer than a path can be
    if (n == 0) {
        char sysDir[UTL_MAX_PATH + 1];
        UINT len = GetSystemDirectoryA(sysDir, sizeof sysDir);
        if (len == 0 || len > UTL_MAX_PATH)
            return 0;
        char user[UTL_MAX_PATH];
        DWORD userLen = sizeof user;
        // Without a user name the path would name the shared parent directory.
        if (!GetUserNameA(user, &userLen) || !user[0])
            return 0;
        static const char kDocs[] = ":\\Documents and Settings\\";
        if (1 + strlen(kDocs) + strlen(user) + 1 > sizeof profile)
            return 0;
        profile[0] = sysDir[0];
        memcpy(profile + 1, kDocs, sizeof kDocs);
        strcat(profile, user);
    }
    if (!EnsureDir(profile))
        return 0;
    if (!utl_JoinPath(out, UTL_MAX_PATH + 1, profile, name))
        return 0;
    return EnsureDir(out) ? 1 : 0;
}
