#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "integrity/vrf.h"
#include "utl/exists.h"
#include "utl/path.h"
#include "utl/settings.h"

enum { CUSINI_TEXT = 128, PATH_BUF = 261 };

int utl_SetCusIniValue(const char* dir, const char* section, const char* key, const char* text)
{
    char ini[PATH_BUF];
    if (!dir || !section || !key || !text || !utl_JoinPath(ini, sizeof ini, dir, VRF_CUSTOM_INI) ||
        !utl_FileExists(ini))
        return CUSINI_ERR_NO_INI;
    // A line break in the value would write new keys and sections into the
    // signed file, which the new .vrf would then vouch for.
    if (strpbrk(text, "\r\n"))
        return CUSINI_ERR_LINE_BREAK;
    char current[CUSINI_TEXT] = {0};
    GetPrivateProfileStringA(section, key, "", current, sizeof current, ini);
    if (strcmp(current, text) == 0)
        return 0;
    if (!CusIniVerify(dir, 0))
        return CUSINI_ERR_NOT_VERIFIED;
    if (!WritePrivateProfileStringA(section, key, text, ini)) {
        // Set the unwritable file aside so it is not used half-changed.
        char aside[PATH_BUF + 4];
        snprintf(aside, sizeof aside, "%s.lzj", ini);
        MoveFileA(ini, aside);
        return CUSINI_ERR_WRITE;
    }
    int err = 0;
    if (CusIniMakeVrf(&err, dir))
        return 0;
    return err ? err : CUSINI_ERR_NO_CODE;
}

// Kept for the process: the version read once, the title made from it.
static char g_version[12];
static char g_title[21];

const char* utl_GetProductTitle()
{
    if (g_version[0] == 0) {
        char run[PATH_BUF];
        if (!getCurRunPath(run, sizeof run, 1))
            return 0;
        char ini[PATH_BUF], vrf[PATH_BUF];
        int a = snprintf(ini, sizeof ini, "%s%s", run, "PelmoCustomSet.ini");
        int b = snprintf(vrf, sizeof vrf, "%s%s", run, "PelmoCustomSet.vrf");
        if (a < 0 || a >= (int)sizeof ini || b < 0 || b >= (int)sizeof vrf)
            return 0;
        if (!IniFileVerify(ini, vrf))
            return 0;
        char version[12] = {0};
        DWORD n = GetPrivateProfileStringA("Common", "Version", "", version, sizeof version, ini);
        if (n != 11)
            return 0;
        memcpy(g_version, version, sizeof g_version);
        if (!strchr(g_version, '-'))
            return 0;
        // e.g. "V3.2-A1234R": "Pelmo PC 3.2 (R1234)" in exactly 20 characters.
        char major[4] = {g_version[1], g_version[2], g_version[3], 0};
        char last[2] = {g_version[10], 0};
        char build[5] = {g_version[6], g_version[7], g_version[8], g_version[9], 0};
        snprintf(g_title, sizeof g_title, "Pelmo PC %s (%s%s)", major, last, build);
    }
    return g_title[0] ? g_title : 0;
}
