#ifndef UTL_PROC_H
#define UTL_PROC_H
#include <windows.h>
#include <tlhelp32.h>

// Process presence by executable name. Results: 0 a process with the name
// runs, 1 none does, 2 the process list cannot be read (cause in the log).
enum { PROC_FOUND = 0, PROC_ABSENT = 1, PROC_UNREADABLE = 2 };

int chkProcExist(const char* module, const char* exeName);
// Same, comparing only the part of each entry's name after its last backslash.
int chkProcBaseName(const char* requester, const char* exeName);
void LogProcEnumRequest(const char* requester, DWORD procId, DWORD err1, DWORD err2);

// One look at the process list, in toolhelp's entries; first()/next() skip
// entries of process id 0. Taken with the system query toolhelp is built on
// (one call, no section to map); flags must ask for processes.
class ProcessSnapshot {
public:
    ProcessSnapshot(DWORD flags, DWORD processId);
    ~ProcessSnapshot();
    ProcessSnapshot(const ProcessSnapshot&) = delete;
    ProcessSnapshot& operator=(const ProcessSnapshot&) = delete;
    BOOL reopen(DWORD flags, DWORD processId);
    bool valid() const { return m_list != NULL; }
    BOOL first(PROCESSENTRY32* entry);
    BOOL next(PROCESSENTRY32* entry);

private:
    void close();
    BOOL fill(PROCESSENTRY32* entry);
    void* m_list;
    const void* m_at;
};

// ASCII-only case folding: A-Z equal a-z, every other byte must be equal.
int utl_SameNameAsciiNoCase(const char* a, const char* b);
#endif
