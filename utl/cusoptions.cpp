#include <stdio.h>
#include <string.h>

#include "utl/exists.h"
#include "utl/path.h"
#include "utl/settings.h"

int utl_ReadCusOptions(const char* dir, CusOptions* options)
{
    char ini[UTL_MAX_PATH + 1];
    if (!options || !utl_JoinPath(ini, sizeof ini, dir, "PelmoCustom.ini") || !utl_FileExists(ini))
        return 0;
    memset(options, 0, sizeof *options);
    options->customIcon = (int)GetPrivateProfileIntA("LogoOptions", "CustomIcon", 0, ini);
    options->silentInstall = (int)GetPrivateProfileIntA("OtherOptions", "SilentInstall", 0, ini);
    options->silentUpd = (int)GetPrivateProfileIntA("OtherOptions", "SilentUpd", 0, ini);
    options->makeSetup = (int)GetPrivateProfileIntA("Tavl", "MakeSetup", 0, ini);
    utl_ReadProfileString(ini, "LogoOptions", "CusIconName", options->iconName, sizeof options->iconName);
    utl_ReadProfileString(ini, "LogoOptions", "CpIcon", options->cpIconName, sizeof options->cpIconName);
    options->hasCpIcon = options->cpIconName[0] ? 1 : 0;
    return 1;
}

// run directory (with separator) + "custom\PelmoCustom.ini", section "Common".
static int ReadCusCommon(const char* key, char* out, unsigned size)
{
    if (!out || size == 0)
        return 0;
    out[0] = 0;
    char run[UTL_MAX_PATH + 1];
    if (!getCurRunPath(run, sizeof run, 1))
        return 0;
    char ini[UTL_MAX_PATH + 1];
    int n = snprintf(ini, sizeof ini, "%s%s\\%s", run, "custom", "PelmoCustom.ini");
    if (n < 0 || n >= (int)sizeof ini)
        return 0;
    char text[UTL_MAX_PATH + 1] = {0};
    utl_ReadProfileString(ini, "Common", key, text, sizeof text);
    return utl_CopyText(out, size, text);
}

int utl_GetCusTimeStamp(char* out, unsigned size) { return ReadCusCommon("CusTimeStamp", out, size); }

int utl_GetCusTimeString(char* out, unsigned size) { return ReadCusCommon("CusTimeString", out, size); }
