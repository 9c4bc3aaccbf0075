#include "utl/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "utl/exists.h"
#include "utl/handles.h"
#include "utl/hexdump.h"
#include "utl/path.h"
#include "secure/secure.h"

static int g_logDetail = 0;
static LogClockFn g_logClock = 0;

void utl_SetLogDetailSwitch(int on) { g_logDetail = on; }
int utl_GetLogDetailSwitch() { return g_logDetail; }
void utl_SetLogClock(LogClockFn clock) { g_logClock = clock; }

// _snprintf leaves no terminator when the text fills the buffer exactly and
// gives -1 when it is longer: a name cut short would be another file's name.
static bool FormatFits(char* buf, size_t cap, int n)
{
    if (n < 0 || (size_t)n >= cap)
        return false;
    buf[n] = 0;
    return true;
}

// Appends formatted text at *len; false, with nothing appended, when it does
// not fit with its terminator.
static bool AppendFormat(char* buf, size_t cap, int* len, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = _vsnprintf(buf + *len, cap - (size_t)*len, fmt, args);
    va_end(args);
    if (!FormatFits(buf + *len, cap - (size_t)*len, n)) {
        buf[*len] = 0;
        return false;
    }
    *len += n;
    return true;
}

void utl_LogDateStamp(const SYSTEMTIME& t, char out[16])
{
    int n = 0;
    out[0] = 0;
    AppendFormat(out, 16, &n, "%04u%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wDayOfWeek);
}

// Log files are reached only by their own names. A handle is used when it is
// what was asked for (a directory or a file), no reparse point, a file with no
// second name (a hard link would let a line land in another file), and its
// final path is the name it was opened by: GetFinalPathNameByHandle resolves
// every link, junction and mount point on the way, so any difference means
// that the name leads somewhere else. The checks look at the open handle, so
// what was checked is what is then written or deleted.
static bool IsPlainAtOwnName(HANDLE h, const char* path, bool wantDir, DWORD* attributes)
{
    // Attributes and link count only: GetFileInformationByHandle would also
    // fetch the volume's serial number, which costs more than all the rest of
    // a log line together.
    FILE_ATTRIBUTE_TAG_INFO tag;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return false;
    bool isDir = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDir != wantDir || standard.Directory != (BOOLEAN)wantDir || (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    if (!wantDir && standard.NumberOfLinks != 1)
        return false;
    char final[UTL_MAX_PATH + 8];
    DWORD n = GetFinalPathNameByHandleA(h, final, sizeof final, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= sizeof final)
        return false;
    const char* shown = strncmp(final, "\\\\?\\", 4) == 0 ? final + 4 : final;
    if (_stricmp(shown, path) != 0)
        return false;
    if (attributes)
        *attributes = tag.FileAttributes;
    return true;
}

// The log directory, opened as itself and checked. The caller holds it while
// it writes: without delete sharing, nobody can rename or delete it, or put a
// link in its place, until it is closed. Made when missing, with the default
// permissions: other components write their logs here too.
static HANDLE OpenLogDir()
{
    for (int attempt = 0;; ++attempt) {
        HANDLE dir = CreateFileA(UTL_LOG_DIR, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (dir != INVALID_HANDLE_VALUE) {
            if (IsPlainAtOwnName(dir, UTL_LOG_DIR, true, NULL))
                return dir;
            CloseHandle(dir);
            return INVALID_HANDLE_VALUE;
        }
        DWORD err = GetLastError();
        if (attempt > 0 || (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND))
            return INVALID_HANDLE_VALUE;
        CreateDirectoryA(UTL_LOG_DIR, NULL);
    }
}

// Opens a log file without following a link and checks the handle before
// anything is written through it.
static HANDLE OpenLogFile(const char* path, DWORD disposition, DWORD share)
{
    HANDLE h = CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, share, NULL, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (h == INVALID_HANDLE_VALUE || IsPlainAtOwnName(h, path, false, NULL))
        return h;
    CloseHandle(h);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

// Deletes an old log by a handle opened without following a link, and only
// when that handle shows a regular file of the log directory itself.
static void DeleteOldLog(const char* path)
{
    FileHandle file(CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, NULL));
    DWORD attributes = 0;
    if (file.valid() && IsPlainAtOwnName(file.get(), path, false, &attributes))
        sec_DeleteByHandle(file.get(), attributes);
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
    DeleteOldLog(path);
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
    if (!want.today[0])
        return;
    utl_ForEachDirEntry(UTL_LOG_DIR, pattern, RemoveIfOldWeekdayFile, &want);
}

enum LineStyle { STYLE_PLAIN, STYLE_UTILITY, STYLE_UTILITY_DETAIL };

static void WriteLine(const char* name, const char* msg, LineStyle style)
{
    FileHandle dir(OpenLogDir());
    if (!dir.valid())
        return;

    SYSTEMTIME now;
    if (g_logClock)
        g_logClock(&now);
    else
        GetLocalTime(&now);

    char stamp[16];
    utl_LogDateStamp(now, stamp);
    char path[UTL_MAX_PATH + 1];
    if (!stamp[0] ||
        !FormatFits(path, sizeof path, _snprintf(path, sizeof path, "%s\\%s%s.log", UTL_LOG_DIR, name, stamp)))
        return;

    // Most lines go to a file that is already there: try that first, which
    // costs one open instead of a directory search and an open.
    FileHandle file(OpenLogFile(path, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!file.valid() && GetLastError() == ERROR_FILE_NOT_FOUND && !utl_FileExists(path)) {
        RemoveOldWeekdayFiles(name, now);
        file.reset(OpenLogFile(path, CREATE_NEW, FILE_SHARE_READ));
        if (!file.valid() && GetLastError() == ERROR_FILE_EXISTS)
            file.reset(OpenLogFile(path, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE));
    }
    if (!file.valid())
        return;

    char head[96];
    int n = 0;
    if (!AppendFormat(head, sizeof head, &n, "[%04u-%02u-%02u %02u:%02u:%02u] ", now.wYear, now.wMonth, now.wDay,
                      now.wHour, now.wMinute, now.wSecond) ||
        (style == STYLE_UTILITY_DETAIL && !AppendFormat(head, sizeof head, &n, "[DTL] ")) ||
        !AppendFormat(head, sizeof head, &n, style == STYLE_PLAIN ? "[%x] " : "[0x%x] ",
                      (unsigned)GetCurrentThreadId()))
        return;

    SetFilePointer(file.get(), 0, NULL, FILE_END);
    DWORD written;
    // One write for the whole line where it fits, so lines of two writers
    // do not interleave and a line costs one call.
    const size_t msgLen = msg ? strlen(msg) : 0;
    char line[512];
    if ((size_t)n + msgLen + 2 <= sizeof line) {
        memcpy(line, head, (size_t)n);
        memcpy(line + n, msg ? msg : "", msgLen);
        memcpy(line + n + msgLen, "\r\n", 2);
        WriteFile(file.get(), line, (DWORD)(n + msgLen + 2), &written, NULL);
        return;
    }
    WriteFile(file.get(), head, (DWORD)n, &written, NULL);
    WriteFile(file.get(), msg, (DWORD)msgLen, &written, NULL);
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
