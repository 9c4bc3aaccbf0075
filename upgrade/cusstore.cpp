#include <stdio.h>
#include <windows.h>

#include "integrity/vrf.h"
#include "upgrade/upgrade.h"
#include "utl/exists.h"
#include "utl/files.h"
#include "utl/log.h"
#include "utl/path.h"
#include "utl/systemdll.h"
#include "utl/text.h"

static void StoreLog(const char* module, const char* text)
{
    Text line("utl_LoadCusIniFile:");
    line.append(text);
    utl_WriteLog(module, line.c_str(), 0);
}

// dbghelp's MakeSureDirectoryPathExists, loaded from the system directory.
static BOOL MakeWholePath(const char* dirWithSlash)
{
    typedef BOOL(WINAPI * MakePathFn)(PCSTR);
    HMODULE dbghelp = utl_LoadSystemDll("dbghelp.dll");
    if (!dbghelp)
        return FALSE;
    MakePathFn makePath = (MakePathFn)(void*)GetProcAddress(dbghelp, "MakeSureDirectoryPathExists");
    BOOL ok = makePath ? makePath(dirWithSlash) : FALSE;
    DWORD err = GetLastError();
    FreeLibrary(dbghelp);
    SetLastError(err);
    return ok;
}

int utl_LoadCusIniFile(const char* module)
{
    const char* cf = utl_GetCommonProgramFiles();
    if (!cf) {
        StoreLog(module, " utl_GetCommonProgramFiles failed!");
        return 0;
    }
    char reginfo[UTL_MAX_PATH + 1];
    if (!utl_JoinPath(reginfo, sizeof reginfo, cf, REGINFO_SUBDIR)) {
        StoreLog(module, " the reginfo path is too long!");
        return 0;
    }
    if (!utl_DirExists(reginfo)) {
        char withSlash[UTL_MAX_PATH + 2];
        snprintf(withSlash, sizeof withSlash, "%s\\", reginfo);
        if (!MakeWholePath(withSlash)) {
            Text line("Create directory \"reginfo\" failed with ErrNo: ");
            line.appendf("%u.", (unsigned)GetLastError());
            StoreLog(module, line.c_str());
            return 0;
        }
    }
    if (CusIniVerify(reginfo, 0))
        return 1;
    StoreLog(module, "CusIniVerify new failed,try for old.");

    char legacy[UTL_MAX_PATH + 1];
    if (!utl_JoinPath(legacy, sizeof legacy, cf, LEGACY_REGINFO_SUBDIR) || !CusIniVerify(legacy, 0)) {
        StoreLog(module, "CusIniVerify old failed,return false.");
        return 0;
    }
    StoreLog(module, "CusIniVerify old true,so copy files.");
    static const char* const kFiles[] = {"PelmoCustom.ini", "PelmoCustom.vrf", "PelmoUninstallInfo.ini",
                                         "PelmoUninstallInfo.vrf"};
    for (const char* name : kFiles) {
        char from[UTL_MAX_PATH + 1], to[UTL_MAX_PATH + 1];
        if (!utl_JoinPath(from, sizeof from, legacy, name) || !utl_JoinPath(to, sizeof to, reginfo, name) ||
            !CopyFileA(from, to, FALSE)) {
            Text line("CopyFile ");
            line.append(name);
            line.append(" return false!");
            StoreLog(module, line.c_str());
            return 0;
        }
    }
    char top[UTL_MAX_PATH + 1];
    if (utl_JoinPath(top, sizeof top, cf, LEGACY_TOP_SUBDIR))
        utl_RemoveDirTree(top);
    return 1;
}
