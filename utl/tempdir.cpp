#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "utl/exists.h"
#include "utl/files.h"
#include "utl/path.h"

int utl_MakeTempDir(char* out, unsigned cap, const char* prefix, int useTick, int clearFiles)
{
    if (!out || !prefix)
        return 0;
    if (!utl_DirExists(UTL_TEMP_ROOT) && !CreateDirectoryA(UTL_TEMP_ROOT, NULL))
        return 0;
    // Files are deleted and written below C:\tmp, possibly with raised rights:
    // a link planted there must not redirect that elsewhere.
    if (!utl_IsRealDir(UTL_TEMP_ROOT))
        return 0;

    char candidate[UTL_MAX_PATH + 1];
    int n = _snprintf(candidate, sizeof candidate, "%s\\%s%u", UTL_TEMP_ROOT, prefix,
                      useTick ? (unsigned)GetTickCount() : 0u);
    if (n < 0 || (unsigned)n >= sizeof candidate)
        return 0;
    candidate[sizeof candidate - 1] = 0;
    if (strlen(candidate) >= cap)
        return 0;

    if (utl_DirExists(candidate)) {
        if (!utl_IsRealDir(candidate))
            return 0;
        memcpy(out, candidate, strlen(candidate) + 1);
        if (clearFiles)
            utl_DeleteFilesInDir(candidate, "*.*");
        return 1;
    }
    if (!CreateDirectoryA(candidate, NULL))
        return 0;
    memcpy(out, candidate, strlen(candidate) + 1);
    return 1;
}
