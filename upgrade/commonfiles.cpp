#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
#include <string.h>

#include "secure/sysdll.h"
#include "upgrade/upgrade.h"
#include "utl/path.h"

// Setup.exe runs elevated with the user's environment, so "CommonProgramFiles"
// and "SystemRoot" are the user's to choose: both folders come from the
// platform instead.

// The 32-bit Common Files folder: the one a 32-bit program sees on an
// untouched machine, whatever the process's own view of it.
static HRESULT WINAPI PlatformCommonFiles(PWSTR* path)
{
    return SHGetKnownFolderPath(FOLDERID_ProgramFilesCommonX86, 0, NULL, path);
}

static UpgradeDirQueries g_queries = {PlatformCommonFiles, GetSystemWindowsDirectoryA};

void utl_SetUpgradeDirQueries(const UpgradeDirQueries* q)
{
    g_queries.commonFiles = q && q->commonFiles ? q->commonFiles : PlatformCommonFiles;
    g_queries.windowsDir = q && q->windowsDir ? q->windowsDir : GetSystemWindowsDirectoryA;
}

// The known-folder text is the task allocator's. Its free routine is taken
// from ole32 loaded by its system path, never by bare name: the import table
// stays free of ole32, which a planted copy could otherwise stand in for.
static void FreeTaskText(PWSTR text)
{
    if (!text)
        return;
    typedef void(WINAPI * TaskFreeFn)(LPVOID);
    HMODULE ole = utl_LoadSystemDll("ole32.dll");
    TaskFreeFn taskFree = ole ? (TaskFreeFn)(void*)GetProcAddress(ole, "CoTaskMemFree") : 0;
    if (taskFree)
        taskFree(text);
    if (ole)
        FreeLibrary(ole);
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
    PWSTR wide = NULL;
    char path[UTL_MAX_PATH + 1];
    int ok = SUCCEEDED(g_queries.commonFiles(&wide)) && wide && ToAnsiPath(wide, path, sizeof path);
    FreeTaskText(wide); // owed even when the query failed
    if (!ok)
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
