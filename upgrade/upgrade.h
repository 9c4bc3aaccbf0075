#ifndef UPGRADE_UPGRADE_H
#define UPGRADE_UPGRADE_H
// Upgrade protection: whether the installed client (or its companion Tavl)
// needs its uninstall password before it may be replaced, and the stored
// encrypted password to compare with. Every failure answers "no dialog".

// Common Files directory, cached for the run after the first success; null
// when it cannot be found.
const char* utl_GetCommonProgramFiles();
void utl_ResetCommonProgramFilesCache(); // for tests

// Makes sure the reginfo directory exists and holds verified custom
// information, migrating a valid legacy store. 1 when verified on return.
int utl_LoadCusIniFile(const char* module);

// 1: show the password dialog; pwd (128 bytes) receives the stored password.
int IsUninstallPrompt(const char* module, char* pwd);
int IsTavlUninstallPrompt(const char* module, char* pwd);

// Backup directory of the store files: %SystemRoot% (or the Windows directory
// when unset) followed by "\system32\". 0 when it cannot be built.
int GetBackupDir(char* out, unsigned cap);

#define REGINFO_SUBDIR "Pelmo\\Vetrin Client\\reginfo"
#define LEGACY_REGINFO_SUBDIR "Morvane\\Vetrin Client\\reginfo"
#define LEGACY_TOP_SUBDIR "Morvane"
#endif
