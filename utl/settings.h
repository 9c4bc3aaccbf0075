#ifndef UTL_SETTINGS_H
#define UTL_SETTINGS_H
// Registry and profile (.ini) access, the run directory and a few settings
// files of the installed client. Results: 1 (or a count) on success, 0 on
// failure; what cannot be read leaves the caller's variable or buffer alone.
#include <windows.h>

#include "utl/textcheck.h"

// Reads go through a key opened with query-value access only and closed again.
int utl_RegGetDword(HKEY root, const char* subKey, const char* name, DWORD* value);
// Values of more than 260 bytes fail; the text up to its first zero must fit
// with its terminator in size bytes, else 0 with out untouched.
int utl_RegGetString(HKEY root, const char* subKey, const char* name, char* out, unsigned size);
int utl_RegSetDword(HKEY root, const char* subKey, const char* name, DWORD value);
int utl_RegSetString(HKEY root, const char* subKey, const char* name, const char* text);
int utl_RegDeleteValue(HKEY root, const char* subKey, const char* name);

// At most 127 characters; size must be larger than 128. Returns the count
// read; on a count of 0 out is untouched, else the rest of it is zero-filled.
int utl_ReadProfileString(const char* file, const char* section, const char* key, char* out, unsigned size);
int utl_WriteProfileInt(const char* file, const char* section, const char* key, int value);
int utl_WriteSupportedConnTypes(const char* file, const char* section, int value);
int utl_WriteProfileText(const char* file, const char* section, const char* key, const char* text);
int utl_WriteComponents(const char* file, unsigned protoComponents, unsigned funcComponents);
int utl_ProfileSectionExists(const char* file, const char* section);

// Directory of the running program, with its trailing backslash when
// keepSeparator is nonzero. Failures are logged under "UtlCommon".
int getCurRunPath(char* buffer, unsigned size, int keepSeparator);

// "PelmoMngCenter.ini" in the run directory, section "config".
#define UTL_MNGCENTER_INI "PelmoMngCenter.ini"
void utl_LoadLogDetail();   // sets the utility log's detail switch from "LogDetail"
int utl_GetLogDetail();
int utl_IsUpdateEnabled();  // "bUpdEnabe"

// Fixed file version as major, minor, build, revision. On failure returns 0,
// ver[2] holds the stage (1 size query, 2 memory, 3 data unreadable, 4 no
// root block) and ver[0..1] the last error as one 32-bit number (0 for 2).
enum { FILEVER_SIZE = 1, FILEVER_MEMORY = 2, FILEVER_DATA = 3, FILEVER_ROOT = 4 };
int utl_GetFileVersion(const char* file, unsigned short ver[4]);

// Options of "PelmoCustom.ini" in dir (not verified).
struct CusOptions {
    int customIcon;    // LogoOptions.CustomIcon
    int silentInstall; // OtherOptions.SilentInstall
    int silentUpd;     // OtherOptions.SilentUpd
    int makeSetup;     // Tavl.MakeSetup
    char iconName[261];   // LogoOptions.CusIconName
    int hasCpIcon;        // 1 when LogoOptions.CpIcon is not empty
    char cpIconName[261]; // LogoOptions.CpIcon
};
int utl_ReadCusOptions(const char* dir, CusOptions* options);

// "Common" keys of run directory + "custom\PelmoCustom.ini" (not verified),
// copied into out (empty when missing). 0 when out is too small or the run
// directory is unknown.
int utl_GetCusTimeStamp(char* out, unsigned size);
int utl_GetCusTimeString(char* out, unsigned size);
#endif
