#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "secure/secure.h"
#include "utl/files.h"
#include "utl/path.h"

int sec_MakeTempDirHeld(char* out, unsigned cap, const char* prefix, int useTick, int clearFiles, SecHold* hold)
{
    if (!out || !prefix || !hold)
        return 0;
    char leaf[UTL_MAX_PATH + 1], candidate[UTL_MAX_PATH + 1];
    int n = _snprintf(leaf, sizeof leaf, "%s%u", prefix, useTick ? (unsigned)GetTickCount() : 0u);
    if (n < 0 || (unsigned)n >= sizeof leaf)
        return 0;
    leaf[n] = 0;
    if (!utl_JoinPath(candidate, sizeof candidate, UTL_TEMP_ROOT, leaf) || strlen(candidate) >= cap ||
        !utl_CopyText(hold->rootPath, sizeof hold->rootPath, UTL_TEMP_ROOT) ||
        !utl_CopyText(hold->dirPath, sizeof hold->dirPath, candidate))
        return 0;

    // C:\tmp keeps whatever owner and permissions it has: other programs use
    // it too. It is held, so that it cannot be renamed or replaced, and the
    // directory inside it is reached only through that handle.
    if (!sec_HoldOrMakeDir(UTL_TEMP_ROOT, &hold->root) || !sec_OpenExtractDir(&hold->root, leaf, &hold->dir)) {
        hold->broken = 1;
        return 0;
    }
    memcpy(out, candidate, strlen(candidate) + 1);
    // A file that stays (someone holds it open) could be what runs later.
    if (clearFiles && !sec_ClearFilesAt(hold->dir.h)) {
        hold->broken = 1;
        return 0;
    }
    return 1;
}

int sec_MakeTempDir(char* out, unsigned cap, const char* prefix, int useTick, int clearFiles)
{
    SecHold hold;
    sec_InitHold(&hold);
    int ok = sec_MakeTempDirHeld(out, cap, prefix, useTick, clearFiles, &hold);
    sec_ReleaseHold(&hold);
    return ok;
}
