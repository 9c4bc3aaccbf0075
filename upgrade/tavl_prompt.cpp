#include <stdio.h>
#include <windows.h>

#include "integrity/vrf.h"
#include "upgrade/upgrade.h"
#include "utl/exists.h"
#include "utl/log.h"
#include "utl/path.h"
#include "utl/settings.h"
#include "utl/text.h"

namespace {
void Log(const char* module, const char* text)
{
    Text line("IsTavlUninstallPrompt:");
    line.append(text);
    utl_WriteLog(module, line.c_str(), 0);
}

// An empty backup directory (it could not be built) fails the copy: a bare
// file name would be taken from the current directory.
int CopyFromBackup(const char* backup, const char* dir, const char* name)
{
    if (!backup[0])
        return 0;
    char from[2 * UTL_MAX_PATH + 2], to[UTL_MAX_PATH + 1];
    snprintf(from, sizeof from, "%s%s", backup, name);
    return utl_JoinPath(to, sizeof to, dir, name) && CopyFileA(from, to, FALSE);
}
} // namespace

int IsTavlUninstallPrompt(const char* module, char* pwd)
{
    if (!pwd) {
        Log(module, "parameter err.");
        return 0;
    }
    char dir[UTL_MAX_PATH] = {0};
    if (!utl_RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pelmo\\Tavl", "TavlPath", dir, sizeof dir)) {
        Log(module, "Get Tavl install path fail.");
        return 0;
    }
    if (!utl_DirExists(dir)) {
        Log(module, "Tavl install path, not exist.");
        return 0;
    }
    char backup[UTL_MAX_PATH + 1] = {0};
    GetBackupDir(backup, sizeof backup);

    // Missing files first, the verification file before the ini file.
    static const char* const kMissingOrder[] = {"TavlUninstall.vrf", "TavlUninstall.ini"};
    for (const char* name : kMissingOrder) {
        char path[UTL_MAX_PATH + 1];
        if (utl_JoinPath(path, sizeof path, dir, name) && utl_FileExists(path))
            continue;
        if (!CopyFromBackup(backup, dir, name)) {
            Text line(name);
            line.append(" not exist, copyBak ");
            line.append(name);
            line.append(" return false!");
            Log(module, line.c_str());
            return 0;
        }
    }

    if (!TavlUninstallVerify(dir)) {
        Text line("Tavl Uninstall Verify failed. copy bak");
        if (!CopyFromBackup(backup, dir, "TavlUninstall.ini"))
            line.append("CopyFile TavlUninstall.ini return false!");
        else if (!CopyFromBackup(backup, dir, "TavlUninstall.vrf"))
            line.append("CopyFile TavlUninstall.vrf return false!");
        else if (!TavlUninstallVerify(dir))
            line.append(" re Verify fail");
        else
            line.clear();
        if (!line.empty()) {
            Log(module, line.c_str());
            return 0;
        }
    }

    char ini[UTL_MAX_PATH + 1];
    utl_JoinPath(ini, sizeof ini, dir, "TavlUninstall.ini");
    if (!GetPrivateProfileIntA("CusInfo", "TavlUninstall", 0, ini)) {
        Log(module, "NO need uninstall password Dlg");
        return 0;
    }
    GetPrivateProfileStringA("CusInfo", "TavlUninstallPass", "", pwd, 128, ini);
    if (pwd[0])
        Log(module, "Get UninstallPwd from TavlUninstall.ini succ.");
    Log(module, "Need prompt uninstall password Dlg");
    return 1;
}
