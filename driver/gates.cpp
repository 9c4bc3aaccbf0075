#include "driver/gates.h"

#include <windows.h>

#include "archive/format.h"
#include "driver/own_image.h"
#include "driver/state.h"
#include "utl/handles.h"
#include "utl/log.h"
#include "utl/path.h"
#include "utl/proc.h"
#include "utl/text.h"
#include "utl/usercalls.h"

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

int FreeSpaceAllows(long long freeBytes, long long payloadBytes)
{
    long long mb = freeBytes / 1048576;
    Text line;
    line.appendf("The C free space is %dM.", (int)(unsigned)(unsigned long long)mb);
    WriteSetupLog(line.c_str());
    if (freeBytes == -1)
        return 1;
    if (payloadBytes <= 0)
        return mb >= SETUP_MIN_FREE_MB;
    // The payload is unpacked onto C: in full: a disk that fills up on the
    // way fails the run late and leaves it full.
    if (freeBytes - payloadBytes >= (long long)SETUP_MIN_FREE_MB * 1048576)
        return 1;
    line.assign("The payload needs ");
    line.appendf("%uM and %uM to spare.", (unsigned)((payloadBytes + 1048575) / 1048576), (unsigned)SETUP_MIN_FREE_MB);
    WriteSetupLog(line.c_str());
    return 0;
}

long long OwnPayloadBytes()
{
    char dirText[UTL_MAX_PATH + 1], fileText[UTL_MAX_PATH + 1];
    FileHandle image(OpenOwnImage(dirText, fileText));
    LARGE_INTEGER size;
    if (!image.valid() || !GetFileSizeEx(image.get(), &size) || size.QuadPart <= ARC_SETUP_OFFSET)
        return 0;
    return size.QuadPart - ARC_SETUP_OFFSET;
}

int WindowStationVisible()
{
    const UserCalls* user = utl_UserCalls();
    HWINSTA station = user ? user->GetProcessWindowStation() : NULL;
    USEROBJECTFLAGS flags;
    DWORD needed = 0;
    if (!station || !user->GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return 1;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

const GateProbes kPlatformProbes = {IsCurUserAdmin, GetDiskFreeBytes, WindowStationVisible, OwnPayloadBytes};

// Creates the named event as the run's own; GATE_PASSED with *event set, or
// why it cannot be.
static GateOutcome TakeEvent(const char* name, HANDLE* event)
{
    *event = CreateEventA(NULL, FALSE, FALSE, name);
    if (!*event)
        return GATE_NO_EVENT;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(*event);
        *event = 0;
        return GATE_SECOND_INSTANCE;
    }
    return GATE_PASSED;
}

GateOutcome RunGates(const GateProbes& probes)
{
    // The session's event as always, and the machine's, so that a run in a
    // service's session and one a user starts exclude each other too. A run
    // refused here holds neither.
    HANDLE session = 0, global = 0;
    GateOutcome taken = TakeEvent(SETUP_INSTANCE_EVENT, &session);
    if (taken != GATE_PASSED)
        return taken;
    taken = TakeEvent(SETUP_GLOBAL_INSTANCE_EVENT, &global);
    if (taken != GATE_PASSED) {
        DWORD cause = GetLastError();
        CloseHandle(session);
        SetLastError(cause);
        return taken;
    }
    g_hInstanceEvent = session;
    g_hGlobalInstanceEvent = global;

    if (!probes.isAdmin())
        return GATE_NOT_ADMIN;
    if (!FreeSpaceAllows(probes.freeBytes("C:"), probes.payloadBytes ? probes.payloadBytes() : 0))
        return GATE_LOW_SPACE;
    // The second name is the first cut to 15 characters, as some process lists
    // report it. An unreadable list counts as "not running".
    if (chkProcExist("waitSetup", "UpdateCusInfo.exe") == PROC_FOUND ||
        chkProcExist("waitSetup", "UpdateCusInfo.e") == PROC_FOUND)
        return GATE_UPDATER_RUNNING;
    return GATE_PASSED;
}
