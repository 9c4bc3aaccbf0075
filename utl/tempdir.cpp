#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "utl/exists.h"
#include "utl/files.h"
#include "utl/path.h"
#include "secure/secure.h"

int utl_MakeTempDirHeld(char* out, unsigned cap, const char* prefix, int useTick, int clearFiles, SecHold* hold)
{
    if (!out || !prefix || !hold)
        return 0;
    // C:\tmp keeps whatever owner and permissions it has: other programs use
    // it too. It is only held, so that it cannot be renamed or replaced.
    if (!utl_DirExists(UTL_TEMP_ROOT) && !CreateDirectoryA(UTL_TEMP_ROOT, NULL))
        return 0;

    char candidate[UTL_MAX_PATH + 1];
    int n = _snprintf(candidate, sizeof candidate, "%s\\%s%u", UTL_TEMP_ROOT, prefix,
                      useTick ? (unsigned)GetTickCount() : 0u);
    if (n < 0 || (unsigned)n >= sizeof candidate)
        return 0;
    candidate[sizeof candidate - 1] = 0;
    if (strlen(candidate) >= cap)
        return 0;

    // Files are deleted and written below C:\tmp with raised rights: holding
    // it refuses a planted link there, which would redirect that elsewhere.
    if (!sec_HoldRoot(hold, UTL_TEMP_ROOT, candidate))
        return 0;
    // Any user may have made the directory first and still own it: its owner
    // and DACL are replaced before anything in it is deleted or written.
    if (!sec_MakeSecuredDir(candidate, &hold->dir)) {
        hold->broken = 1;
        return 0;
    }
    memcpy(out, candidate, strlen(candidate) + 1);
    // A file that stays (someone holds it open) could be what runs later.
    if (clearFiles && !sec_ClearFiles(candidate)) {
        hold->broken = 1;
        return 0;
    }
    return 1;
}

int utl_MakeTempDir(char* out, unsigned cap, const char* prefix, int useTick, int clearFiles)
{
    SecHold hold;
    sec_InitHold(&hold);
    int ok = utl_MakeTempDirHeld(out, cap, prefix, useTick, clearFiles, &hold);
    sec_ReleaseHold(&hold);
    return ok;
}
