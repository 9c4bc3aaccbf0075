#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver/entry.h"
#include "driver/pwd_dialog.h"
#include "driver/state.h"
#include "support/registry.h"
#include "support/tmproot.h"
#include "support/user_texts.h"
#include "support/winutil.h"

namespace {
int g_admin, g_visible;
long long g_freeBytes;
int Admin() { return g_admin; }
long long FreeBytes(const char*) { return g_freeBytes; }
int Visible() { return g_visible; }
const GateProbes kProbes = {Admin, FreeBytes, Visible};

BOOL CALLBACK CountOwnWindow(HWND hwnd, LPARAM count)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == GetCurrentProcessId())
        ++*(int*)count;
    return TRUE;
}

// A protected, installed client whose password lives in the registry.
class ProtectedClient {
public:
    ProtectedClient()
    {
        char cf[MAX_PATH] = {0};
        GetEnvironmentVariableA("CommonProgramFiles", cf, MAX_PATH);
        m_pelmoDir = std::string(cf) + "\\Pelmo";
        m_hadPelmoDir = pt::Exists(m_pelmoDir);
        pt::RegClearClient();
        pt::RegSetDword("SOFTWARE\\Pelmo", "Uninstall", 1);
        pt::RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", "c3RvcmVk");
        pt::RegSetText(pt::kUninstallCurrent, "DisplayVersion", "6.1.2");
    }
    ~ProtectedClient()
    {
        pt::RegClearClient();
        if (!m_hadPelmoDir)
            pt::RemoveTree(m_pelmoDir);
    }

private:
    std::string m_pelmoDir;
    bool m_hadPelmoDir;
};
} // namespace

// This test program carries no dialog template 134, so the dialog cannot be
// created here: a protected client must then not be upgraded, and the run
// must not wait in a message loop for a dialog that does not exist. An
// unattended run, asked for by the switch or found by a window station
// nobody sees, never tries: the gates and the protected client end it with
// a log line instead of a window.
TEST(EntryRunMode, SwitchOrHiddenStationMakeTheRunUnattended)
{
    EXPECT_EQ(PWD_NO_DIALOG, RunPasswordDialog(GetModuleHandleA(NULL)));

    const std::string protectedLine =
        "The client is protected by a password; an unattended run cannot ask for it.";
    const std::string byStation = "Unattended run (no visible window station).";
    const std::string bySwitch = "Unattended run (command line).";
    struct Row {
        const wchar_t* commandLine;
        int visible, admin;
        long long freeBytes;
        int exitCode;
        std::vector<std::string> lines; // "*" stands for the line with the system's error number
        bool box = false;               // the one window expected: a gate's message box
    } rows[] = {
        {L"Setup.exe", 1, 0, 4LL << 30, 740, {}, true},
        {L"Setup.exe", 1, 1, 4LL << 30, 1603, {"The C free space is 4096M.", "*", "Exit main"}},
        {L"Setup.exe", 0, 1, 4LL << 30, 1625, {byStation, "The C free space is 4096M.", protectedLine, "Exit main"}},
        {L"Setup.exe /quiet", 1, 1, 4LL << 30, 1625, {bySwitch, "The C free space is 4096M.", protectedLine, "Exit main"}},
        {L"\"C:\\a b\\Setup.exe\" x /S", 0, 1, 4LL << 30, 1625,
         {bySwitch, "The C free space is 4096M.", protectedLine, "Exit main"}},
        {L"Setup.exe", 0, 0, 4LL << 30, 740, {byStation, pt::ExpectedGateLogLine(pt::EXP_NOT_ADMIN)}},
        {L"Setup.exe /S", 1, 1, 1LL << 20, 112,
         {bySwitch, "The C free space is 1M.", pt::ExpectedGateLogLine(pt::EXP_LOW_SPACE)}},
    };

    pt::TmpRootGuard tmp;
    ProtectedClient client;
    for (const Row& r : rows) {
        SCOPED_TRACE(pt::Utf8(r.commandLine) + (r.visible ? ", station shown" : ", station hidden"));
        g_visible = r.visible;
        g_admin = r.admin;
        g_freeBytes = r.freeBytes;
        pt::ClearLogs();

        std::atomic<bool> done{false};
        std::atomic<int> windows{0};
        pt::BoxWatcher boxes(GetCurrentProcessId());
        std::thread watch([&] {
            while (!done) {
                int n = 0;
                EnumWindows(CountOwnWindow, (LPARAM)&n);
                windows = std::max(windows.load(), n);
                boxes.poll();
                Sleep(20);
            }
        });
        int rc = SetupMain(kProbes, r.commandLine);
        done = true;
        watch.join();
        // A gate leaves the event held until the process ends; every later end releases it.
        bool endsAtGate = r.lines.empty() || r.lines.back() != "Exit main";
        EXPECT_EQ(endsAtGate, g_hInstanceEvent != nullptr);
        ReleaseInstanceEvent();

        EXPECT_EQ(r.exitCode, rc);
        // Any top-level window counts, shown or not (a box brings a helper window along).
        if (r.box)
            EXPECT_GE(windows.load(), 1);
        else
            EXPECT_EQ(0, windows.load());
        EXPECT_EQ(r.box ? 1u : 0u, boxes.boxes().size());
        std::vector<std::string> lines = pt::LogMessages(pt::SetupLogPath());
        // Every run's last line tells how it ended.
        std::vector<std::string> want = r.lines;
        want.push_back("Exit code " + std::to_string(r.exitCode) + ".");
        ASSERT_EQ(want.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            if (want[i] == "*")
                EXPECT_EQ(0u, lines[i].find("Create password dialog failed with Err ")) << lines[i];
            else
                EXPECT_EQ(want[i], lines[i]);
        }
        EXPECT_EQ(0, g_bExit);
        EXPECT_FALSE(pt::Exists("C:\\tmp\\PelmoSetup0")) << "nothing was unpacked";
    }
}

TEST(PlatformStation, WinesWindowStationIsShown) { EXPECT_EQ(1, WindowStationVisible()); }
