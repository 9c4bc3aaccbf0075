#include "driver/gates.h"

#include <windows.h>

#include "driver/state.h"
#include "utl/handles.h"
#include "utl/log.h"
#include "utl/proc.h"
#include "utl/text.h"

namespace {
class TokenHandle {
public:
    TokenHandle() : m_h(0) {}
    ~TokenHandle()
    {
        if (m_h)
            CloseHandle(m_h);
    }
    HANDLE* out() { return &m_h; }
    HANDLE get() const { return m_h; }

private:
    HANDLE m_h;
};

class SidGuard {
public:
    SidGuard() : m_sid(0) {}
    ~SidGuard()
    {
        if (m_sid)
            FreeSid(m_sid);
    }
    PSID* out() { return &m_sid; }
    PSID get() const { return m_sid; }

private:
    PSID m_sid;
};
} // namespace

int IsCurUserAdmin()
{
    static const char kModule[] = "IsCurUserAdmin";
    TokenHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) {
        WriteModuleLog(kModule, "Cannot open process token");
        return 0;
    }
    DWORD needed = 0;
    GetTokenInformation(token.get(), TokenGroups, NULL, 0, &needed);
    HeapBlock buffer(needed);
    if (!GetTokenInformation(token.get(), TokenGroups, buffer.get(), needed, &needed)) {
        WriteModuleLog(kModule, "GetTokenInformation error");
        return 0;
    }
    if (!buffer.get()) {
        WriteModuleLog(kModule, "GetTokenInformation error with NULL!");
        return 0;
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    SidGuard admins;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                  0, 0, 0, admins.out())) {
        Text line("Cannot create SID for Administrators with Err:");
        line.appendf("%u.", (unsigned)GetLastError());
        WriteModuleLog(kModule, line.c_str());
        return 0;
    }
    const TOKEN_GROUPS* groups = (const TOKEN_GROUPS*)buffer.get();
    // Attributes are not looked at: a filtered administrator token counts too.
    for (DWORD i = 0; i < groups->GroupCount; ++i)
        if (EqualSid(groups->Groups[i].Sid, admins.get()))
            return 1;
    return 0;
}

long long GetDiskFreeBytes(const char* root)
{
    char rootDir[8] = {0};
    // "C:" alone would name the drive's current directory; ask for its root.
    if (root && root[0] && root[1] == ':' && root[2] == 0) {
        rootDir[0] = root[0];
        rootDir[1] = ':';
        rootDir[2] = '\\';
        root = rootDir;
    }
    typedef BOOL(WINAPI * FreeSpaceExFn)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
    FreeSpaceExFn freeSpaceEx =
        (FreeSpaceExFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetDiskFreeSpaceExA");
    if (freeSpaceEx) {
        ULARGE_INTEGER avail, total, totalFree;
        if (!freeSpaceEx(root, &avail, &total, &totalFree))
            return -1;
        return (long long)avail.QuadPart;
    }
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, clusters;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
        return -1;
    DWORD bytes = sectorsPerCluster * bytesPerSector * freeClusters;
    return (long long)(unsigned long long)bytes;
}

int FreeSpaceAllows(long long freeBytes)
{
    long long mb = freeBytes / 1048576;
    Text line;
    line.appendf("The C free space is %dM.", (int)(unsigned)(unsigned long long)mb);
    WriteSetupLog(line.c_str());
    return freeBytes == -1 || mb >= SETUP_MIN_FREE_MB;
}

int WindowStationVisible()
{
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags;
    DWORD needed = 0;
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return 1;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

const GateProbes kPlatformProbes = {IsCurUserAdmin, GetDiskFreeBytes, WindowStationVisible};

GateOutcome RunGates(const GateProbes& probes)
{
    HANDLE event = CreateEventA(NULL, FALSE, FALSE, SETUP_INSTANCE_EVENT);
    if (!event)
        return GATE_NO_EVENT;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        return GATE_SECOND_INSTANCE;
    }
    g_hInstanceEvent = event;

    if (!probes.isAdmin())
        return GATE_NOT_ADMIN;
    if (!FreeSpaceAllows(probes.freeBytes("C:")))
        return GATE_LOW_SPACE;
    // The second name is the first cut to 15 characters, as some process lists
    // report it. An unreadable list counts as "not running".
    if (chkProcExist("waitSetup", "UpdateCusInfo.exe") == PROC_FOUND ||
        chkProcExist("waitSetup", "UpdateCusInfo.e") == PROC_FOUND)
        return GATE_UPDATER_RUNNING;
    return GATE_PASSED;
}
