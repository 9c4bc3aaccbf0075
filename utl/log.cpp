#include "utl/log.h"

#include <stdio.h>
#include <string.h>

#include "utl/exists.h"
#include "utl/handles.h"
#include "utl/hexdump.h"
#include "utl/path.h"

static int g_logDetail = 0;
static LogClockFn g_logClock = 0;

void utl_SetLogDetailSwitch(int on) { g_logDetail = on; }
int utl_GetLogDetailSwitch() { return g_logDetail; }
void utl_SetLogClock(LogClockFn clock) { g_logClock = clock; }

void utl_LogDateStamp(const SYSTEMTIME& t, char out[16])
{
    sprintf(out, "%04u%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wDayOfWeek);
}

// _snprintf leaves no terminator when the text fills the buffer exactly and
// gives -1 when it is longer: a name cut short would be another file's name.
static bool FormatFits(char* buf, size_t cap, int n)
{
    if (n < 0 || (size_t)n >= cap)
        return false;
    buf[n] = 0;
    return true;
}

static bool IsDigits(const char* s, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

struct OldFileFilter {
    const char* name;
    size_t nameLen;
    char today[16];
};

// Only names made of the log name, a ten-digit date stamp of an earlier day
// with today's weekday, and ".log" go: a longer log name that begins with this
// one (Utl beside UtlFile) and every file of today are left alone.
static void RemoveIfOldWeekdayFile(const char* path, const WIN32_FIND_DATAA& entry, void* ctx)
{
    const OldFileFilter* want = (const OldFileFilter*)ctx;
    const char* f = entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return;
    if (strlen(f) != want->nameLen + 10 + 4 || _strnicmp(f, want->name, want->nameLen) != 0)
        return;
    const char* stamp = f + want->nameLen;
    if (!IsDigits(stamp, 10) || _stricmp(stamp + 10, ".log") != 0)
        return;
    if (memcmp(stamp + 8, want->today + 8, 2) != 0 || memcmp(stamp, want->today, 8) >= 0)
        return;
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path);
}

// Removes the files of this log name from the same weekday of earlier weeks.
static void RemoveOldWeekdayFiles(const char* name, const SYSTEMTIME& now)
{
    char pattern[UTL_MAX_PATH + 1];
    if (!FormatFits(pattern, sizeof pattern, _snprintf(pattern, sizeof pattern, "%s*%02u.log", name, now.wDayOfWeek)))
        return;
    OldFileFilter want;
    want.name = name;
    want.nameLen = strlen(name);
    utl_LogDateStamp(now, want.today);
    utl_ForEachDirEntry(UTL_LOG_DIR, pattern, RemoveIfOldWeekdayFile, &want);
}

enum LineStyle { STYLE_PLAIN, STYLE_UTILITY, STYLE_UTILITY_DETAIL };

static void WriteLine(const char* name, const char* msg, LineStyle style)
{
    if (!utl_DirExists(UTL_LOG_DIR))
        CreateDirectoryA(UTL_LOG_DIR, NULL);

    SYSTEMTIME now;
    if (g_logClock)
        g_logClock(&now);
    else
        GetLocalTime(&now);

    char stamp[16];
    utl_LogDateStamp(now, stamp);
    char path[UTL_MAX_PATH + 1];
    if (!FormatFits(path, sizeof path, _snprintf(path, sizeof path, "%s\\%s%s.log", UTL_LOG_DIR, name, stamp)))
        return;

    FileHandle file;
    if (utl_FileExists(path)) {
        file.reset(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
    } else {
        RemoveOldWeekdayFiles(name, now);
        file.reset(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, NULL));
        if (!file.valid() && GetLastError() == ERROR_FILE_EXISTS)
            file.reset(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
    }
    if (!file.valid())
        return;

    char head[96];
    int n = sprintf(head, "[%04u-%02u-%02u %02u:%02u:%02u] ", now.wYear, now.wMonth, now.wDay,
                    now.wHour, now.wMinute, now.wSecond);
    if (style == STYLE_UTILITY_DETAIL)
        n += sprintf(head + n, "[DTL] ");
    n += sprintf(head + n, style == STYLE_PLAIN ? "[%x] " : "[0x%x] ", (unsigned)GetCurrentThreadId());

    SetFilePointer(file.get(), 0, NULL, FILE_END);
    DWORD written;
    WriteFile(file.get(), head, (DWORD)n, &written, NULL);
    if (msg && *msg)
        WriteFile(file.get(), msg, (DWORD)strlen(msg), &written, NULL);
    WriteFile(file.get(), "\r\n", 2, &written, NULL);
}

void WriteSetupLog(const char* msg) { WriteLine("setup", msg, STYLE_PLAIN); }

void WriteModuleLog(const char* module, const char* msg)
{
    if (module)
        WriteLine(module, msg, STYLE_PLAIN);
}

void utl_WriteLog(const char* module, const char* msg, int detail)
{
    if (!module || (detail && !g_logDetail))
        return;
    char name[UTL_MAX_PATH + 1];
    if (!FormatFits(name, sizeof name, _snprintf(name, sizeof name, "stp_%s", module)))
        return;
    WriteLine(name, msg, detail ? STYLE_UTILITY_DETAIL : STYLE_UTILITY);
}

int bytes2String(const char* module, const void* data, unsigned len, Text& out)
{
    if (!module || !data)
        return 0;
    if (!HexDumpAppend(out, (const unsigned char*)data, len))
        utl_WriteLog(module, "bytes2String got an exception.", 0);
    return 1;
}

int utl_WriteLogBytes(const char* module, const void* data, unsigned len, int detail)
{
    if (!module || !data || (detail && !g_logDetail))
        return 0;
    Text msg("\r\n");
    bytes2String(module, data, len, msg);
    utl_WriteLog(module, msg.c_str(), 0);
    return 1;
}
