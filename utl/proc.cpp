#include "utl/proc.h"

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
// once for each gate and each step of its waits. The names are compared in
// the ANSI code page, as the snapshot's entries give them.
int chkProcExist(const char* module, const char* exeName)
{
    const NTSTATUS kLengthMismatch = (NTSTATUS)0xC0000004L;
    HANDLE heap = GetProcessHeap();
    ULONG cap = 64 * 1024;
    void* list = 0;
    NTSTATUS status;
    for (;;) {
        list = HeapAlloc(heap, 0, cap);
        if (!list) {
            status = (NTSTATUS)0xC0000017L; // no memory
            break;
        }
        ULONG needed = 0;
        status = NtQuerySystemInformation(SystemProcessInformation, list, cap, &needed);
        if (status != kLengthMismatch)
            break;
        HeapFree(heap, 0, list);
        list = 0;
        // Processes may come between two calls: some room to spare.
        cap = (needed > cap ? needed : cap * 2) + 16 * 1024;
    }
    if (status < 0) {
        if (list)
            HeapFree(heap, 0, list);
        Text line("chkProcExist: ");
        line.appendf("createToolSnap failed with err: %d", (int)RtlNtStatusToDosError(status));
        utl_WriteLog(module, line.c_str(), 0);
        return PROC_UNREADABLE;
    }
    int result = PROC_ABSENT;
    for (const BYTE* p = (const BYTE*)list;;) {
        const SYSTEM_PROCESS_INFORMATION* e = (const SYSTEM_PROCESS_INFORMATION*)p;
        char name[MAX_PATH];
        int n = 0;
        if (e->ImageName.Buffer && e->ImageName.Length)
            n = WideCharToMultiByte(CP_ACP, 0, e->ImageName.Buffer, e->ImageName.Length / sizeof(WCHAR), name,
                                    sizeof name - 1, NULL, NULL);
        name[n > 0 ? n : 0] = 0;
        if (name[0] && utl_SameNameAsciiNoCase(name, exeName)) {
            result = PROC_FOUND;
            break;
        }
        if (!e->NextEntryOffset)
            break;
        p += e->NextEntryOffset;
    }
    HeapFree(heap, 0, list);
    return result;
}

ProcessSnapshot::ProcessSnapshot(DWORD flags, DWORD processId) : m_h(INVALID_HANDLE_VALUE)
{
    if (flags)
        m_h = CreateToolhelp32Snapshot(flags, processId);
}

ProcessSnapshot::~ProcessSnapshot() { close(); }

void ProcessSnapshot::close()
{
    if (m_h != INVALID_HANDLE_VALUE)
        CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
}

BOOL ProcessSnapshot::reopen(DWORD flags, DWORD processId)
{
    close();
    if (flags)
        m_h = CreateToolhelp32Snapshot(flags, processId);
    return valid();
}

BOOL ProcessSnapshot::first(PROCESSENTRY32* entry)
{
    entry->dwSize = sizeof *entry;
    BOOL ok = Process32First(m_h, entry);
    while (ok && entry->th32ProcessID == 0)
        ok = Process32Next(m_h, entry);
    return ok;
}

BOOL ProcessSnapshot::next(PROCESSENTRY32* entry)
{
    BOOL ok = Process32Next(m_h, entry);
    while (ok && entry->th32ProcessID == 0)
        ok = Process32Next(m_h, entry);
    return ok;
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
