#include <string.h>

#include "utl/exists.h"
#include "utl/log.h"
#include "utl/path.h"
#include "utl/settings.h"

// Path of the management centre's settings file; 0 when the run directory is
// unknown, the name does not fit or the file does not exist.
static int MngCenterIni(char* path, unsigned size)
{
    char dir[UTL_MAX_PATH];
    if (!getCurRunPath(dir, sizeof dir, 1))
        return 0;
    if (!utl_CopyText(path, size, dir))
        return 0;
    size_t used = strlen(path);
    if (!utl_CopyText(path + used, size - (unsigned)used, UTL_MNGCENTER_INI))
        return 0;
    return utl_FileExists(path);
}

static int ReadConfigInt(const char* key)
{
    char ini[UTL_MAX_PATH + 1];
    if (!MngCenterIni(ini, sizeof ini))
        return 0;
    return (int)GetPrivateProfileIntA("config", key, 0, ini);
}

void utl_LoadLogDetail() { utl_SetLogDetailSwitch(ReadConfigInt("LogDetail")); }

int utl_GetLogDetail() { return ReadConfigInt("LogDetail"); }

int utl_IsUpdateEnabled() { return ReadConfigInt("bUpdEnabe"); }
