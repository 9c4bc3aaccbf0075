#ifndef UPGRADE_UPGRADE_H
#define UPGRADE_UPGRADE_H
// Upgrade protection: whether the installed client (or its companion Tavl)
// needs its uninstall password before it may be replaced, and the stored
// encrypted password to compare with. Every failure answers "no dialog".
#include <windows.h>

// Common Files directory: the platform's 32-bit Common Files folder (never
// the environment), in the ANSI code page. Cached for the run after the first
// success; null when it cannot be found, does not convert exactly or is longer
// than 260.
const char* utl_GetCommonProgramFiles();
void utl_ResetCommonProgramFilesCache(); // for tests

// The platform queries behind utl_GetCommonProgramFiles and GetBackupDir, so
// that tests can point them at folders of their own.
struct UpgradeDirQueries {
    // As SHGetFolderPathW for the 32-bit Common Files folder, into a buffer
    // of UTL_MAX_PATH + 1 characters; a failure leaves no text.
    HRESULT(WINAPI* commonFiles)(PWSTR path);
    // As GetSystemWindowsDirectoryA.
    UINT(WINAPI* windowsDir)(LPSTR buf, UINT size);
};
// Null, or a null member, restores the platform's own query.
void utl_SetUpgradeDirQueries(const UpgradeDirQueries* q);

// Makes sure the reginfo directory exists and holds verified custom
// information, migrating a valid legacy store. 1 when verified on return.
int utl_LoadCusIniFile(const char* module);

// 1: show the password dialog; pwd (128 bytes) receives the stored password.
int IsUninstallPrompt(const char* module, char* pwd);
int IsTavlUninstallPrompt(const char* module, char* pwd);

// Backup directory of the store files: the Windows directory from the
// platform (never %SystemRoot%) followed by "\system32\". 0 when it cannot be
// built.
int GetBackupDir(char* out, unsigned cap);

#define REGINFO_SUBDIR "Pelmo\\Vetrin Client\\reginfo"
#define LEGACY_REGINFO_SUBDIR "Morvane\\Vetrin Client\\reginfo"
#define LEGACY_TOP_SUBDIR "Morvane"
#endif
