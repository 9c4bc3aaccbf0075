#include <stdio.h>
#include <windows.h>

#include "integrity/vrf.h"
#include "upgrade/upgrade.h"
#include "utl/log.h"
#include "utl/path.h"
#include "utl/settings.h"
#include "utl/text.h"

namespace {
const char kPrefix[] = "IsUninstallPrompt:";
const char kPelmoKey[] = "SOFTWARE\\Pelmo";
const char kOldPelmoKey[] = "SOFTWARE\\Orvan\\Pelmo";
const char kCurrentUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{8C2E6F90-1B3D-4A75-9E08-6F41D2B7C3A9}";
const char kOlderUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5A7D3C21-9E4B-4F60-B812-3D9C0E7A4B15}";

enum PasswordSource { FROM_REGISTRY, FROM_CUSTOM, FROM_UNINSTALL_INFO };

void Log(const char* module, const char* text)
{
    Text line(kPrefix);
    line.append(text);
    utl_WriteLog(module, line.c_str(), 0);
}

void FlushPending(const char* module, Text& pending)
{
    if (!pending.empty()) {
        Log(module, pending.c_str());
        pending.clear();
    }
}

// Copies the backup pair over the store's pair and verifies once more. The
// notes go to pending; returns the second verification's answer.
struct StorePair {
    const char* ini;
    const char* vrf;
    const char* failedNote; // written before the restore
    const char* againNote;  // written when the second verification fails
    int (*verify)(const char* dir);
};

int RestoreFromBackup(const char* reginfo, const StorePair& pair, Text& pending)
{
    pending.append(pair.failedNote);
    pending.append(" ,So copy bak files!");
    char backup[UTL_MAX_PATH + 1];
    int haveBackup = GetBackupDir(backup, sizeof backup);
    const char* names[2] = {pair.ini, pair.vrf};
    for (const char* name : names) {
        char from[2 * UTL_MAX_PATH + 2], to[UTL_MAX_PATH + 1];
        snprintf(from, sizeof from, "%s%s", haveBackup ? backup : "", name);
        if (!haveBackup || !utl_JoinPath(to, sizeof to, reginfo, name) || !CopyFileA(from, to, FALSE)) {
            pending.append("CopyFile ");
            pending.append(name);
            pending.append(" return false!");
            return 0;
        }
    }
    if (pair.verify(reginfo))
        return 1;
    pending.append(pair.againNote);
    return 0;
}

int VerifyCustomNoIcon(const char* dir) { return CusIniVerify(dir, 0); }
} // namespace

int IsUninstallPrompt(const char* module, char* pwd)
{
    if (!pwd) {
        Log(module, "parameter err.");
        return 0;
    }
    DWORD flag = 0;
    PasswordSource source = FROM_REGISTRY;
    Text pending;
    char reginfo[UTL_MAX_PATH + 1] = {0};

    const char* cf = utl_GetCommonProgramFiles();
    if (!cf || !utl_JoinPath(reginfo, sizeof reginfo, cf, REGINFO_SUBDIR)) {
        pending.append(" utl_GetCommonProgramFiles failed!");
    } else {
        static const StorePair kCustom = {"PelmoCustom.ini", "PelmoCustom.vrf",
                                          "verifying PelmoCustom info FAILED with Err ",
                                          "verifying PelmoCustom info FAILED again!", VerifyCustomNoIcon};
        static const StorePair kUninstall = {"PelmoUninstallInfo.ini", "PelmoUninstallInfo.vrf",
                                             "verifying uninstall info FAILED with Err ",
                                             "verifying Uninstall info FAILED again!", UninstallInfoVerify};
        if (utl_LoadCusIniFile(module) || RestoreFromBackup(reginfo, kCustom, pending))
            source = FROM_CUSTOM;
        FlushPending(module, pending);
        if (source == FROM_REGISTRY &&
            (UninstallInfoVerify(reginfo) || RestoreFromBackup(reginfo, kUninstall, pending)))
            source = FROM_UNINSTALL_INFO;
    }
    FlushPending(module, pending);

    if (source != FROM_REGISTRY) {
        const char* iniName = source == FROM_CUSTOM ? "PelmoCustom.ini" : "PelmoUninstallInfo.ini";
        char ini[UTL_MAX_PATH + 1];
        utl_JoinPath(ini, sizeof ini, reginfo, iniName);
        flag = GetPrivateProfileIntA("Functions", "Uninstall", 0, ini);
        GetPrivateProfileStringA("Functions", "Install", "", pwd, 128, ini);
        if (pwd[0]) {
            Text line("Get UninstallPwd from ");
            line.append(iniName);
            line.append(" succ.");
            Log(module, line.c_str());
        }
    } else {
        const char* pwdKey = kPelmoKey;
        if (utl_RegGetDword(HKEY_LOCAL_MACHINE, kPelmoKey, "Uninstall", &flag)) {
            Log(module, "Get Uninstall from reg succ");
        } else {
            Log(module, "Get Uninstall from reg failed");
            if (utl_RegGetDword(HKEY_LOCAL_MACHINE, kOldPelmoKey, "Uninstall", &flag))
                pwdKey = kOldPelmoKey;
            else
                Log(module, "Get Uninstall from old reg failed");
        }
        if (utl_RegGetString(HKEY_LOCAL_MACHINE, pwdKey, "UninstallPwd", pwd, 128))
            Log(module, "Get UninstallPwd from reg Succ.");
        else
            Log(module, "Get UninstallPwd from reg fail,Return true.");
    }

    if (!flag) {
        Log(module, "!dwResult, return false.");
        return 0;
    }
    char version[UTL_MAX_PATH] = {0};
    if (utl_RegGetString(HKEY_LOCAL_MACHINE, kCurrentUninstallKey, "DisplayVersion", version, sizeof version)) {
        Text line("Get Version from reg succ. ");
        line.append(version);
        Log(module, line.c_str());
        Log(module, "Need prompt uninstall password Dlg");
        return 1;
    }
    Log(module, "Get Version from new reg failed, try old.");
    if (utl_RegGetString(HKEY_LOCAL_MACHINE, kOlderUninstallKey, "DisplayVersion", version, sizeof version)) {
        Log(module, "Get Version from old reg succ, return true.");
        return 1;
    }
    Log(module, "Get Version from old reg failed, return false.");
    return 0;
}
