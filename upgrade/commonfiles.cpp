#include <windows.h>
#include <shlobj.h>
#include <string.h>

#include "upgrade/upgrade.h"
#include "utl/path.h"
#include "utl/usercalls.h"

// Setup.exe runs elevated with the user's environment, so "CommonProgramFiles"
// and "SystemRoot" are the user's to choose: both folders come from the
// platform instead.

// The 32-bit Common Files folder: the one a 32-bit program sees on an
// untouched machine, whatever the process's own view of it. The same known
// folder as SHGetKnownFolderPath names, but into our own buffer: the text of
// that call is the task allocator's, and the allocator would load ole32 and
// its object runtime into every run, before any window asks for them.
static HRESULT WINAPI PlatformCommonFiles(PWSTR path)
{
    return utl_ShGetFolderPathW(NULL, CSIDL_PROGRAM_FILES_COMMONX86, NULL, SHGFP_TYPE_CURRENT, path);
}

static UpgradeDirQueries g_queries = {PlatformCommonFiles, GetSystemWindowsDirectoryA};

void utl_SetUpgradeDirQueries(const UpgradeDirQueries* q)
{
    g_queries.commonFiles = q && q->commonFiles ? q->commonFiles : PlatformCommonFiles;
    g_queries.windowsDir = q && q->windowsDir ? q->windowsDir : GetSystemWindowsDirectoryA;
}

// The path in the ANSI code page, exactly: a character the code page lacks
// fails rather than being replaced by a look-alike (which could name another
// folder), and so does a path longer than 260.
static int ToAnsiPath(const wchar_t* wide, char* out, int cap)
{
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, -1, out, cap,
                                NULL, utf8 ? NULL : &lossy);
    return n > 1 && !lossy;
}

static char g_szCommonFiles[UTL_MAX_PATH + 1];

void utl_ResetCommonProgramFilesCache() { g_szCommonFiles[0] = 0; }

const char* utl_GetCommonProgramFiles()
{
    if (g_szCommonFiles[0])
        return g_szCommonFiles;
    wchar_t wide[UTL_MAX_PATH + 1];
    wide[0] = 0;
    char path[UTL_MAX_PATH + 1];
    if (!SUCCEEDED(g_queries.commonFiles(wide)) || !ToAnsiPath(wide, path, sizeof path))
        return 0;
    memcpy(g_szCommonFiles, path, sizeof path);
    return g_szCommonFiles;
}

int GetBackupDir(char* out, unsigned cap)
{
    static const char kTail[] = "\\system32\\";
    char root[UTL_MAX_PATH + 1];
    UINT n = g_queries.windowsDir(root, sizeof root);
    if (n == 0 || n >= sizeof root)
        return 0;
    if (n + sizeof kTail > cap)
        return 0;
    memcpy(out, root, n);
    memcpy(out + n, kTail, sizeof kTail);
    return 1;
}
