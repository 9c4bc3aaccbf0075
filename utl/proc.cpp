#include "utl/proc.h"

#include <string.h>
#include <winternl.h>

#include "utl/log.h"
#include "utl/text.h"

int utl_SameNameAsciiNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z')
            x = (unsigned char)(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = (unsigned char)(y + 32);
        if (x != y)
            return 0;
        if (!x)
            return 1;
    }
}

// The process list straight from the system query that toolhelp snapshots
// are made of: a snapshot also builds and maps a section around the same
// list, which under Wine doubles the cost of every look, and a run looks
// once for each gate and each step of its waits. NULL (and the status in
// *status) when it cannot be had; else a heap block for HeapFree.
static void* QueryProcessList(NTSTATUS* status)
{
    const NTSTATUS kLengthMismatch = (NTSTATUS)0xC0000004L;
    HANDLE heap = GetProcessHeap();
    ULONG cap = 64 * 1024;
    for (;;) {
        void* list = HeapAlloc(heap, 0, cap);
        if (!list) {
            *status = (NTSTATUS)0xC0000017L; // no memory
            return NULL;
        }
        ULONG needed = 0;
        *status = NtQuerySystemInformation(SystemProcessInformation, list, cap, &needed);
        if (*status >= 0)
            return list;
        HeapFree(heap, 0, list);
        if (*status != kLengthMismatch)
            return NULL;
        // Processes may come between two calls: some room to spare.
        cap = (needed > cap ? needed : cap * 2) + 16 * 1024;
    }
}

// An entry's image name in the ANSI code page, as a toolhelp entry gives it.
static void AnsiName(const SYSTEM_PROCESS_INFORMATION* e, char* name, int cap)
{
    int n = 0;
    if (e->ImageName.Buffer && e->ImageName.Length)
        n = WideCharToMultiByte(CP_ACP, 0, e->ImageName.Buffer, e->ImageName.Length / sizeof(WCHAR), name, cap - 1,
                                NULL, NULL);
    name[n > 0 ? n : 0] = 0;
}

// The names are compared in the ANSI code page, as the snapshot's entries
// give them.
int chkProcExist(const char* module, const char* exeName)
{
    ProcessSnapshot snap(TH32CS_SNAPPROCESS, 0);
    if (!snap.valid()) {
        const DWORD why = GetLastError();
        Text line("chkProcExist: ");
        line.appendf("createToolSnap failed with err: %d", (int)why);
        utl_WriteLog(module, line.c_str(), 0);
        return PROC_UNREADABLE;
    }
    PROCESSENTRY32 e;
    for (BOOL more = snap.first(&e); more; more = snap.next(&e))
        if (e.szExeFile[0] && utl_SameNameAsciiNoCase(e.szExeFile, exeName))
            return PROC_FOUND;
    return PROC_ABSENT;
}

ProcessSnapshot::ProcessSnapshot(DWORD flags, DWORD processId) : m_list(NULL), m_at(NULL)
{
    reopen(flags, processId);
}

ProcessSnapshot::~ProcessSnapshot() { close(); }

void ProcessSnapshot::close()
{
    if (m_list)
        HeapFree(GetProcessHeap(), 0, m_list);
    m_list = NULL;
    m_at = NULL;
}

BOOL ProcessSnapshot::reopen(DWORD flags, DWORD)
{
    close();
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NTSTATUS status;
    m_list = QueryProcessList(&status);
    if (!m_list)
        SetLastError(RtlNtStatusToDosError(status));
    return valid();
}

// The entry at m_at into *entry, skipping id 0; FALSE past the last one.
BOOL ProcessSnapshot::fill(PROCESSENTRY32* entry)
{
    while (m_at) {
        const SYSTEM_PROCESS_INFORMATION* e = (const SYSTEM_PROCESS_INFORMATION*)m_at;
        m_at = e->NextEntryOffset ? (const BYTE*)m_at + e->NextEntryOffset : NULL;
        const DWORD pid = (DWORD)(ULONG_PTR)e->UniqueProcessId;
        if (pid == 0)
            continue;
        memset(entry, 0, sizeof *entry);
        entry->dwSize = sizeof *entry;
        entry->th32ProcessID = pid;
        entry->th32ParentProcessID = (DWORD)(ULONG_PTR)e->InheritedFromUniqueProcessId;
        entry->cntThreads = e->NumberOfThreads;
        AnsiName(e, entry->szExeFile, sizeof entry->szExeFile);
        return TRUE;
    }
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
}

BOOL ProcessSnapshot::first(PROCESSENTRY32* entry)
{
    if (!m_list) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    m_at = m_list;
    return fill(entry);
}

BOOL ProcessSnapshot::next(PROCESSENTRY32* entry)
{
    return m_list ? fill(entry) : FALSE;
}

void LogProcEnumRequest(const char* requester, DWORD procId, DWORD err1, DWORD err2)
{
    Text line("procEnumRequest from ");
    line.append(requester);
    line.appendf(": Err1 = %u, Err2 = %u, ProcId = %u", (unsigned)err1, (unsigned)err2, (unsigned)procId);
    utl_WriteLog("utlProc", line.c_str(), (procId == 0 || procId == 4) ? 1 : 0);
}

// Part of a process-list name after its last backslash, stepping over the
// trail bytes of double-byte characters of the system code page.
static const char* BaseName(const char* name)
{
    const char* base = name;
    for (const char* p = name; *p; ++p) {
        if (IsDBCSLeadByte((BYTE)*p)) {
            if (!p[1])
                break;
            ++p;
        } else if (*p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

int chkProcBaseName(const char* requester, const char* exeName)
{
    ProcessSnapshot snap(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry;
    if (!snap.valid() || !snap.first(&entry)) {
        LogProcEnumRequest(requester, 0, 101, GetLastError());
        return PROC_UNREADABLE;
    }
    do {
        if (utl_SameNameAsciiNoCase(BaseName(entry.szExeFile), exeName))
            return PROC_FOUND;
    } while (snap.next(&entry));
    return PROC_ABSENT;
}
