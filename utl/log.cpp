#include "utl/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "utl/byhandle.h"
#include "utl/exists.h"
#include "utl/handles.h"
#include "utl/hexdump.h"
#include "utl/path.h"

static int g_logDetail = 0;
static LogClockFn g_logClock = 0;
static int g_failNextNewLogCheck = 0;

void utl_SetLogDetailSwitch(int on) { g_logDetail = on; }
int utl_GetLogDetailSwitch() { return g_logDetail; }
void utl_SetLogClock(LogClockFn clock) { g_logClock = clock; }
void utl_FailNextNewLogCheck() { g_failNextNewLogCheck = 1; }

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

// The log directory, opened as itself and checked. It is held for the run:
// without delete sharing, nobody can rename or delete it, or put a link in its
// place, so names inside it stay inside it. Made when missing, with the
// default permissions: other components write their logs here too.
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

// Opens an existing log file without following a link and checks the handle
// before anything is written through it. Reading and writing are shared, so
// other processes can add their lines while this one holds it.
static HANDLE OpenLogFile(const char* path)
{
    HANDLE h = CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (h == INVALID_HANDLE_VALUE || IsPlainAtOwnName(h, path, false, NULL))
        return h;
    CloseHandle(h);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

// Creates the day's log file new (sharing reading only while it is made) and
// checks it. A new file whose handle fails the check landed somewhere other
// than its name says (say the directory became a mount point): it is ours, so
// it is deleted through that same handle, and no empty stray stays behind.
// A file made and checked is then opened like any existing log: a handle
// with delete access would shut other writers out.
enum NewLog { NEW_LOG_MADE, NEW_LOG_EXISTS, NEW_LOG_FAILED };
static NewLog CreateLogFile(const char* path)
{
    FileHandle h(CreateFileA(path, DELETE | GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, NULL, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL));
    if (!h.valid())
        return GetLastError() == ERROR_FILE_EXISTS ? NEW_LOG_EXISTS : NEW_LOG_FAILED;
    bool plain = IsPlainAtOwnName(h.get(), path, false, NULL);
    if (g_failNextNewLogCheck) {
        g_failNextNewLogCheck = 0;
        plain = false;
    }
    if (plain)
        return NEW_LOG_MADE;
    utl_DeleteByHandle(h.get(), FILE_ATTRIBUTE_NORMAL);
    return NEW_LOG_FAILED;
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
        utl_DeleteByHandle(file.get(), attributes);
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

// Opens the day's file of a log name: the existing one, or, on the first line
// of the day, a new one after the same weekday's files of earlier weeks are
// removed.
static HANDLE OpenDayFile(const char* name, const char* path, const SYSTEMTIME& now)
{
    HANDLE h = OpenLogFile(path);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND || utl_FileExists(path))
        return h;
    RemoveOldWeekdayFiles(name, now);
    if (CreateLogFile(path) == NEW_LOG_FAILED)
        return INVALID_HANDLE_VALUE;
    return OpenLogFile(path); // made now, or by another writer meanwhile
}

// What stays open for the run: the checked log directory, and per log name the
// checked file of the day last written. A line of the same day then costs
// one write; a new day's name closes the old file and opens the new one.
// Past LOG_SLOTS names the least recently used file gives way.
enum { LOG_SLOTS = 16, STAMP_AND_EXT_LEN = 10 + 4 };
struct HeldLog {
    char path[UTL_MAX_PATH + 1]; // empty while the slot is free
    HANDLE h;
    unsigned lastUse;
};
static HeldLog g_held[LOG_SLOTS];
static HANDLE g_heldDir; // 0 while not held
static unsigned g_useCount;
// Lines may come from several threads (the packer's callers, for one).
static SRWLOCK g_heldLock = SRWLOCK_INIT;

static void Release(HeldLog& slot)
{
    if (slot.path[0])
        CloseHandle(slot.h);
    slot.path[0] = 0;
    slot.h = 0;
}

// Two day-file names of the same log name differ only in the date stamp.
static bool SameLogName(const char* a, const char* b)
{
    size_t n = strlen(a);
    return n == strlen(b) && n > STAMP_AND_EXT_LEN && memcmp(a, b, n - STAMP_AND_EXT_LEN) == 0;
}

// The held file for path; called with the lock held. 0 when the line is lost.
static HANDLE HeldDayFile(const char* name, const char* path, const SYSTEMTIME& now)
{
    HeldLog* slot = 0;
    for (HeldLog& s : g_held) {
        if (!s.path[0]) {
            if (!slot)
                slot = &s;
            continue;
        }
        if (strcmp(s.path, path) == 0) {
            s.lastUse = ++g_useCount;
            return s.h;
        }
        if (SameLogName(s.path, path)) {
            slot = &s;
            break;
        }
    }
    if (!slot) {
        slot = &g_held[0];
        for (HeldLog& s : g_held)
            if (s.lastUse < slot->lastUse)
                slot = &s;
    }
    Release(*slot);
    HANDLE h = OpenDayFile(name, path, now);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    memcpy(slot->path, path, strlen(path) + 1);
    slot->h = h;
    slot->lastUse = ++g_useCount;
    return h;
}

void utl_CloseLogs()
{
    AcquireSRWLockExclusive(&g_heldLock);
    for (HeldLog& s : g_held)
        Release(s);
    if (g_heldDir)
        CloseHandle(g_heldDir);
    g_heldDir = 0;
    ReleaseSRWLockExclusive(&g_heldLock);
}

enum LineStyle { STYLE_PLAIN, STYLE_UTILITY, STYLE_UTILITY_DETAIL };

// The copy of the setup log that /log= asks for: 0 while there is none.
static HANDLE g_setupCopy;

// The checked file of the day for a log name, opening the log directory on
// the way; called with the lock held. 0 when the line is lost.
static HANDLE DayFileLocked(const char* name, const SYSTEMTIME& now)
{
    if (!g_heldDir) {
        HANDLE dir = OpenLogDir();
        if (dir == INVALID_HANDLE_VALUE)
            return 0;
        g_heldDir = dir;
    }
    char stamp[16];
    utl_LogDateStamp(now, stamp);
    char path[UTL_MAX_PATH + 1];
    if (!stamp[0] ||
        !FormatFits(path, sizeof path, _snprintf(path, sizeof path, "%s\\%s%s.log", UTL_LOG_DIR, name, stamp)))
        return 0;
    return HeldDayFile(name, path, now);
}

// Appends one line at the file's end.
static void PutLine(HANDLE file, const char* head, int n, const char* msg)
{
    SetFilePointer(file, 0, NULL, FILE_END);
    DWORD written;
    // One write for the whole line where it fits, so lines of two writers
    // do not interleave and a line costs one call.
    const size_t msgLen = msg ? strlen(msg) : 0;
    char line[512];
    if ((size_t)n + msgLen + 2 <= sizeof line) {
        memcpy(line, head, (size_t)n);
        memcpy(line + n, msg ? msg : "", msgLen);
        memcpy(line + n + msgLen, "\r\n", 2);
        WriteFile(file, line, (DWORD)(n + msgLen + 2), &written, NULL);
        return;
    }
    WriteFile(file, head, (DWORD)n, &written, NULL);
    WriteFile(file, msg, (DWORD)msgLen, &written, NULL);
    WriteFile(file, "\r\n", 2, &written, NULL);
}

// Writes one line, and to the setup log's copy when toCopy is set; called
// with the lock held.
static void WriteLineLocked(const char* name, const char* msg, LineStyle style, bool toCopy)
{
    SYSTEMTIME now;
    if (g_logClock)
        g_logClock(&now);
    else
        GetLocalTime(&now);

    char head[96];
    int n = 0;
    if (!AppendFormat(head, sizeof head, &n, "[%04u-%02u-%02u %02u:%02u:%02u] ", now.wYear, now.wMonth, now.wDay,
                      now.wHour, now.wMinute, now.wSecond) ||
        (style == STYLE_UTILITY_DETAIL && !AppendFormat(head, sizeof head, &n, "[DTL] ")) ||
        !AppendFormat(head, sizeof head, &n, style == STYLE_PLAIN ? "[%x] " : "[0x%x] ",
                      (unsigned)GetCurrentThreadId()))
        return;

    // The copy does not depend on the day's file: a log directory that
    // cannot be used must not cost the administrator's own log its lines.
    HANDLE file = DayFileLocked(name, now);
    if (file)
        PutLine(file, head, n, msg);
    if (toCopy && g_setupCopy)
        PutLine(g_setupCopy, head, n, msg);
}

static void WriteLine(const char* name, const char* msg, LineStyle style, bool toCopy = false)
{
    AcquireSRWLockExclusive(&g_heldLock);
    WriteLineLocked(name, msg, style, toCopy);
    ReleaseSRWLockExclusive(&g_heldLock);
}

// The wide counterpart of IsPlainAtOwnName for a file named by the caller:
// a regular file, no reparse point, one name only, and its final path is
// fullPath (a share's final path \\?\UNC\s\x is \\s\x).
static bool IsPlainFileAtW(HANDLE h, const wchar_t* fullPath)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return false;
    if ((tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || standard.Directory ||
        standard.NumberOfLinks != 1)
        return false;
    enum { CAP = UTL_LOG_COPY_PATH_CHARS + 16 };
    HeapBlock block(CAP * sizeof(wchar_t));
    wchar_t* final = (wchar_t*)block.get();
    if (!final)
        return false;
    DWORD n = GetFinalPathNameByHandleW(h, final, CAP, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= CAP)
        return false;
    const wchar_t* shown = final;
    if (wcsncmp(final, L"\\\\?\\UNC\\", 8) == 0) {
        final[6] = L'\\';
        shown = final + 6;
    } else if (wcsncmp(final, L"\\\\?\\", 4) == 0) {
        shown = final + 4;
    }
    return CompareStringOrdinal(shown, -1, fullPath, -1, TRUE) == CSTR_EQUAL;
}

static HANDLE OpenCopyFile(const wchar_t* full)
{
    HANDLE h = CreateFileW(full, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (h == INVALID_HANDLE_VALUE || IsPlainFileAtW(h, full))
        return h;
    CloseHandle(h);
    SetLastError(UTL_LOG_COPY_REFUSED);
    return INVALID_HANDLE_VALUE;
}

int utl_OpenSetupLogCopy(const wchar_t* path, DWORD* err)
{
    utl_CloseSetupLogCopy();
    *err = 0;
    enum { CAP = UTL_LOG_COPY_PATH_CHARS };
    HeapBlock block(CAP * sizeof(wchar_t));
    wchar_t* full = (wchar_t*)block.get();
    DWORD n = path && path[0] && full ? GetFullPathNameW(path, CAP, full, NULL) : 0;
    if (n == 0 || n >= CAP) {
        *err = !path || !path[0] ? (DWORD)ERROR_BAD_PATHNAME
               : n >= CAP        ? (DWORD)ERROR_FILENAME_EXCED_RANGE
                                 : GetLastError();
        return 0;
    }
    // As a day's log: the existing file, or one made new and checked, which
    // is deleted through its own handle when it landed elsewhere than its
    // name says (a linked folder on the way).
    HANDLE h = OpenCopyFile(full);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        FileHandle made(CreateFileW(full, DELETE | GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, NULL,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL));
        if (made.valid() && !IsPlainFileAtW(made.get(), full)) {
            utl_DeleteByHandle(made.get(), FILE_ATTRIBUTE_NORMAL);
            *err = UTL_LOG_COPY_REFUSED;
            return 0;
        }
        if (!made.valid() && GetLastError() != ERROR_FILE_EXISTS) {
            *err = GetLastError();
            return 0;
        }
        made.close();
        h = OpenCopyFile(full); // made now, or by another writer meanwhile
    }
    if (h == INVALID_HANDLE_VALUE) {
        *err = GetLastError();
        return 0;
    }
    AcquireSRWLockExclusive(&g_heldLock);
    g_setupCopy = h;
    ReleaseSRWLockExclusive(&g_heldLock);
    return 1;
}

void utl_CloseSetupLogCopy()
{
    AcquireSRWLockExclusive(&g_heldLock);
    if (g_setupCopy)
        CloseHandle(g_setupCopy);
    g_setupCopy = 0;
    ReleaseSRWLockExclusive(&g_heldLock);
}

void WriteSetupLog(const char* msg) { WriteLine("setup", msg, STYLE_PLAIN, true); }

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
