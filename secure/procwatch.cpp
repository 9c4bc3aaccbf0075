// Which running processes of a name belong to this run: the one it started,
// its descendants, and those started from the extraction directory.
#include "secure/procwatch.h"

#include <string.h>

#include "utl/handles.h"
#include "utl/log.h"
#include "utl/proc.h"
#include "utl/text.h"

namespace {

const DWORD kWatchAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

ULONGLONG Ticks(const FILETIME& f) { return ((ULONGLONG)f.dwHighDateTime << 32) | f.dwLowDateTime; }

bool Ended(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// Its creation time, and its end time once it has ended (0 before).
bool TimesOf(HANDLE h, ULONGLONG* created, ULONGLONG* ended = 0)
{
    FILETIME c, e, k, u;
    if (!GetProcessTimes(h, &c, &e, &k, &u))
        return false;
    *created = Ticks(c);
    if (ended)
        *ended = Ended(h) ? Ticks(e) : 0;
    return true;
}

int IndexOf(const SecProcWatch* w, DWORD pid)
{
    for (unsigned i = 0; i < w->count; ++i)
        if (w->ours[i].pid == pid)
            return (int)i;
    return -1;
}

// Takes over h; false (h closed) when there is no room.
bool Keep(SecProcWatch* w, DWORD pid, HANDLE h, ULONGLONG created)
{
    if (w->count >= SecProcWatch::MAX_OURS) {
        CloseHandle(h);
        return false;
    }
    SecProcWatch::Ours& o = w->ours[w->count++];
    o.pid = pid;
    o.h = h;
    o.created = created;
    return true;
}

// The listed process e, whose parent id is ours at k, held and proven to be
// that parent's child.
bool AdoptChild(SecProcWatch* w, const PROCESSENTRY32& e, unsigned k, ULONGLONG listTaken)
{
    if (w->count >= SecProcWatch::MAX_OURS)
        return false;
    FileHandle h(OpenProcess(kWatchAccess, FALSE, e.th32ProcessID));
    ULONGLONG created = 0, parentAgain = 0, parentEnded = 0;
    if (!h.valid() || !TimesOf(h.get(), &created) || !TimesOf(w->ours[k].h, &parentAgain, &parentEnded) ||
        !sec_IsChildOf(created, w->ours[k].created, parentEnded, listTaken))
        return false;
    return Keep(w, e.th32ProcessID, h.release(), created);
}

// The image file of process h lies in the watched directory: compared by
// the directory's identity, whatever name the image was started by.
bool ImageInDir(const SecProcWatch* w, HANDLE h)
{
    wchar_t image[SEC_WIDE_PATH];
    DWORD n = SEC_WIDE_PATH;
    if (!w->haveDir || !QueryFullProcessImageNameW(h, 0, image, &n) || n == 0 || n >= SEC_WIDE_PATH)
        return false;
    wchar_t* slash = 0;
    for (wchar_t* p = image; *p; ++p)
        if (*p == L'\\')
            slash = p;
    if (!slash)
        return false;
    *slash = 0;
    FileHandle dir(CreateFileW(image, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL));
    SecFileId id;
    return dir.valid() && sec_FileIdOf(dir.get(), &id) && sec_SameFileId(id, w->dir);
}

// A process of the name that is not ours: logged the first time it is seen.
void NoteForeign(SecProcWatch* w, const PROCESSENTRY32& e, const char* exeName, HANDLE h, ULONGLONG created)
{
    for (unsigned i = 0; i < w->notedCount; ++i)
        if (w->noted[i].pid == e.th32ProcessID && w->noted[i].created == created)
            return;
    if (w->notedCount >= SecProcWatch::MAX_NOTED)
        return; // enough said: the log is not for anyone to fill
    w->noted[w->notedCount].pid = e.th32ProcessID;
    w->noted[w->notedCount].created = created;
    ++w->notedCount;
    Text line(exeName);
    line.appendf(" process %u", (unsigned)e.th32ProcessID);
    wchar_t image[SEC_WIDE_PATH];
    char shown[SEC_WIDE_PATH];
    DWORD n = SEC_WIDE_PATH;
    if (h && QueryFullProcessImageNameW(h, 0, image, &n) &&
        WideCharToMultiByte(CP_ACP, 0, image, -1, shown, sizeof shown, NULL, NULL)) {
        line.append(" (");
        line.append(shown);
        line.append(")");
    }
    line.append(" was not started by this run: not waited for.");
    WriteSetupLog(line.c_str());
}

} // namespace

int sec_IsChildOf(ULONGLONG childCreated, ULONGLONG parentCreated, ULONGLONG parentEnded, ULONGLONG listTaken)
{
    return childCreated >= parentCreated && (parentEnded == 0 || childCreated <= parentEnded) &&
           childCreated <= listTaken;
}

void sec_InitWatch(SecProcWatch* watch, const SecDir* dir)
{
    memset(watch, 0, sizeof *watch);
    if (dir && dir->h != INVALID_HANDLE_VALUE) {
        watch->dir = dir->id;
        watch->haveDir = 1;
    }
}

int sec_WatchStarted(SecProcWatch* watch, HANDLE process)
{
    HANDLE h = NULL;
    ULONGLONG created = 0;
    if (!process || !DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &h, kWatchAccess, FALSE, 0))
        return 0;
    if (!TimesOf(h, &created)) {
        CloseHandle(h);
        return 0;
    }
    if (!Keep(watch, GetProcessId(process), h, created))
        return 0;
    watch->started = h;
    watch->startedAt = GetTickCount();
    wchar_t image[SEC_WIDE_PATH];
    DWORD n = SEC_WIDE_PATH;
    if (QueryFullProcessImageNameW(h, 0, image, &n) && n && n < SEC_WIDE_PATH) {
        const wchar_t* base = image;
        for (const wchar_t* p = image; *p; ++p)
            if (*p == L'\\')
                base = p + 1;
        if (!WideCharToMultiByte(CP_ACP, 0, base, -1, watch->startedName, sizeof watch->startedName, NULL, NULL))
            watch->startedName[0] = 0;
    }
    return 1;
}

// The started process answers a look made right after its start by itself.
static bool AnsweredByTheStarted(const SecProcWatch* w, const char* exeName)
{
    return w->started && w->startedName[0] && GetTickCount() - w->startedAt < (DWORD)SEC_WATCH_FRESH_MS &&
           utl_SameNameAsciiNoCase(w->startedName, exeName) && !Ended(w->started);
}

int sec_WatchCheck(SecProcWatch* w, const char* module, const char* exeName)
{
    if (!w)
        return PROC_ABSENT; // nothing is watched, so nothing is ours
    if (AnsweredByTheStarted(w, exeName))
        return PROC_FOUND;
    // Ours that had ended before the list was taken: every child they made
    // is in it, so they are let go after this look.
    bool endedBefore[SecProcWatch::MAX_OURS];
    const unsigned before = w->count;
    for (unsigned i = 0; i < before; ++i)
        endedBefore[i] = Ended(w->ours[i].h);

    Text line("chkProcExist: ");
    ProcessSnapshot snap(TH32CS_SNAPPROCESS, 0);
    if (!snap.valid()) {
        line.appendf("createToolSnap failed with err: %d", (int)GetLastError());
        utl_WriteLog(module, line.c_str(), 0);
        return PROC_UNREADABLE;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG listTaken = Ticks(now);
    PROCESSENTRY32 e;
    if (!snap.first(&e)) {
        line.appendf("process32First failed with err: %d", (int)GetLastError());
        utl_WriteLog(module, line.c_str(), 0);
        return PROC_UNREADABLE;
    }

    // Descendants, generation by generation, from the same list.
    for (bool grew = true; grew && snap.first(&e);) {
        grew = false;
        do {
            int parent = IndexOf(w, e.th32ParentProcessID);
            if (parent >= 0 && IndexOf(w, e.th32ProcessID) < 0 && AdoptChild(w, e, (unsigned)parent, listTaken))
                grew = true;
        } while (snap.next(&e));
    }

    int result = PROC_ABSENT;
    if (snap.first(&e)) {
        do {
            if (!utl_SameNameAsciiNoCase(e.szExeFile, exeName))
                continue;
            int k = IndexOf(w, e.th32ProcessID);
            if (k >= 0) {
                if (!Ended(w->ours[k].h)) // an ended process may still be listed while held
                    result = PROC_FOUND;
                continue;
            }
            FileHandle h(OpenProcess(kWatchAccess, FALSE, e.th32ProcessID));
            ULONGLONG created = 0;
            if (h.valid() && TimesOf(h.get(), &created) && created > listTaken)
                continue; // not the listed process: another one took its id since
            if (h.valid() && ImageInDir(w, h.get())) {
                result = PROC_FOUND;
                Keep(w, e.th32ProcessID, h.release(), created); // its children are ours too
                continue;
            }
            NoteForeign(w, e, exeName, h.valid() ? h.get() : NULL, created);
        } while (snap.next(&e));
    }

    unsigned kept = 0;
    for (unsigned i = 0; i < w->count; ++i) {
        if (i < before && endedBefore[i]) {
            if (w->ours[i].h == w->started)
                w->started = NULL;
            CloseHandle(w->ours[i].h);
            continue;
        }
        w->ours[kept++] = w->ours[i];
    }
    w->count = kept;
    return result;
}

void sec_ReleaseWatch(SecProcWatch* watch)
{
    for (unsigned i = 0; i < watch->count; ++i)
        CloseHandle(watch->ours[i].h);
    watch->count = 0;
    watch->started = NULL;
}
