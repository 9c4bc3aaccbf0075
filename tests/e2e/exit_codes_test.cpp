// Every way a run can end, with someone at the screen and under /S, as a
// deployment tool sees it: the exit code of the real Setup.exe, "Exit code N."
// as the last line of the setup log and of the /log= copy every run keeps,
// and under /S no window at all (any top-level window of the process, shown
// or hidden, looked for while it runs) and a line in the setup log instead.
//
// The gates that Wine cannot bring about for the real program (it runs us as
// an administrator with room on C:) go through the entry's probe seam inside
// this test program: the same SetupMain that WinMain returns from.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "archive/log_tail.h"
#include "driver/entry.h"
#include "driver/state.h"
#include "integrity/cipher.h"
#include "support/archive_builder.h"
#include "support/gui.h"
#include "support/payload.h"
#include "support/registry.h"
#include "support/tmproot.h"
#include "support/user_texts.h"
#include "support/winutil.h"

namespace {

const char kPassword[] = "Secret-7";
const char kEvent[] = "evnt_Pelmo_stpDamon";
const int kEdit = 1001;

using Guard = std::shared_ptr<void>;
Guard Holding(HANDLE h)
{
    return Guard(h, [](void* p) {
        if (p)
            CloseHandle((HANDLE)p);
    });
}

Guard ProtectedClient()
{
    return Guard(new pt::ProtectedClient(kPassword), [](void* p) { delete (pt::ProtectedClient*)p; });
}

Guard Env(const char* name, const char* value)
{
    SetEnvironmentVariableA(name, value);
    return Guard(nullptr, [name](void*) { SetEnvironmentVariableA(name, nullptr); });
}

// Setup.exe's image with its dialog template 134 replaced by one whose only
// control is of a class nobody registered: the real program, whose password
// dialog then cannot be created. (Wine's resource update cannot delete a
// resource, only replace it.)
std::string StubWithBrokenDialog(const std::string& dir)
{
    std::wstring words;
    auto put16 = [&](WORD w) { words.push_back((wchar_t)w); };
    auto put32 = [&](DWORD d) {
        put16(LOWORD(d));
        put16(HIWORD(d));
    };
    auto putText = [&](const wchar_t* t) {
        for (; *t; ++t)
            put16(*t);
        put16(0);
    };
    put32(WS_POPUP | WS_CAPTION); // DLGTEMPLATE: style, extended style, one control, place
    put32(0);
    put16(1);
    put16(0), put16(0), put16(100), put16(40);
    put16(0), put16(0), putText(L""); // no menu, the standard class, no caption
    if (words.size() % 2)
        put16(0); // the item starts on a DWORD
    put32(WS_CHILD | WS_VISIBLE); // DLGITEMTEMPLATE
    put32(0);
    put16(5), put16(5), put16(50), put16(14), put16(1001);
    putText(L"PelmoNoSuchClass");
    putText(L"");
    put16(0); // no creation data

    std::string path = dir + "\\nodialog.exe";
    EXPECT_TRUE(pt::WriteBytes(path, pt::SetupStub()));
    HANDLE update = BeginUpdateResourceA(path.c_str(), FALSE);
    EXPECT_NE(nullptr, update);
    BOOL replaced = UpdateResourceA(update, MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(134), // RT_DIALOG
                                    MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), (void*)words.data(),
                                    (DWORD)(words.size() * sizeof(WORD)));
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(EndUpdateResourceA(update, !replaced));
    std::string bytes;
    pt::ReadBytes(path, &bytes);
    return bytes;
}

// What the user does with the password dialog.
enum DialogAction { NO_DIALOG, CANCEL, THREE_WRONG };

bool Answer(HWND dlg, DialogAction action)
{
    if (!GetDlgItem(dlg, kEdit))
        return false; // a message box: answered by the runner
    if (action == CANCEL) {
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDCANCEL));
        return true;
    }
    HWND edit = GetDlgItem(dlg, kEdit);
    for (int i = 0; i < 3; ++i) {
        SendMessageW(edit, WM_SETTEXT, 0, (LPARAM)L"wrong");
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDOK));
        // The first two empty the field for the next try; the third brings
        // the limit box, which the runner answers.
        if (i < 2)
            pt::WaitFor([&] { return pt::ControlText(edit).empty(); });
    }
    return true;
}

// In-process runs through the probe seam: the gates Wine cannot bring about.
int g_admin;
long long g_freeBytes, g_payloadBytes;
int FakeAdmin() { return g_admin; }
long long FakeFree(const char*) { return g_freeBytes; }
long long FakePayload() { return g_payloadBytes; }
int Shown() { return 1; }

BOOL CALLBACK NoteOwnWindow(HWND hwnd, LPARAM out)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    auto* seen = (std::vector<HWND>*)out;
    if (pid == GetCurrentProcessId() && std::find(seen->begin(), seen->end(), hwnd) == seen->end())
        seen->push_back(hwnd);
    return TRUE;
}

pt::RunResult RunInProcess(const std::wstring& commandLine)
{
    const GateProbes probes = {FakeAdmin, FakeFree, Shown, FakePayload};
    pt::RunResult r;
    std::atomic<bool> done{false};
    std::vector<HWND> seen;
    pt::BoxWatcher boxes(GetCurrentProcessId());
    std::thread watch([&] {
        while (!done) {
            EnumWindows(NoteOwnWindow, (LPARAM)&seen);
            boxes.poll();
            Sleep(20);
        }
    });
    r.started = r.exited = true;
    r.exitCode = (DWORD)SetupMain(probes, commandLine.c_str());
    done = true;
    watch.join();
    ReleaseInstanceEvent(); // a gate leaves it held until the process ends
    r.boxes = boxes.boxes();
    r.windows.assign(seen.size(), "(window of this process)");
    return r;
}

struct Outcome {
    const char* what;
    bool seam;                       // through the probe seam, in this process
    std::function<Guard()> arrange;  // the situation, undone when the guard goes
    std::function<std::string(const std::string& dir)> bootstrap; // the real program's file
    DialogAction dialog;
    DWORD interactiveCode;
    int boxText;                     // the box a user sees, an ExpectedTextIndex, or -1
    DWORD unattendedCode;
    std::function<std::string()> unattendedLine; // in the setup log instead of any window
};

class ExitCodes : public ::testing::Test {
protected:
    pt::TmpRootGuard tmp;
    pt::ScratchDir dir{"e2e_exit"};
    void SetUp() override
    {
        SetEnvironmentVariableA("PELMO_RECORD", dir.file("record.txt").c_str());
        SetEnvironmentVariableA("PELMO_COMPANION_MS", "100");
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", "200");
        pt::RegClearClient();
        g_admin = 1;
        g_freeBytes = 4LL << 30;
        g_payloadBytes = 0;
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("PELMO_RECORD", nullptr);
        SetEnvironmentVariableA("PELMO_COMPANION_MS", nullptr);
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", nullptr);
    }
};

std::string WithPayload(const std::string&) { return pt::BootstrapBytes(pt::SetupStub(), pt::FixturePayloadArchive({})); }

} // namespace

TEST_F(ExitCodes, EveryOutcomeWithAndWithoutTheSwitch)
{
    const std::string protectedLine = "The client is protected by a password; an unattended run cannot ask for it.";
    auto gateLine = [](pt::ExpectedTextIndex i) { return [i] { return pt::ExpectedGateLogLine(i); }; };
    auto line = [](const std::string& l) { return [l] { return l; }; };
    const Outcome outcomes[] = {
        {"second instance", false, [] { return Holding(CreateEventA(NULL, FALSE, FALSE, kEvent)); }, WithPayload,
         NO_DIALOG, 1618, pt::EXP_SECOND_INSTANCE, 1618, gateLine(pt::EXP_SECOND_INSTANCE)},
        {"a run in another session holds the machine's event", false,
         [] { return Holding(CreateEventA(NULL, FALSE, FALSE, "Global\\evnt_Pelmo_stpDamon")); }, WithPayload,
         NO_DIALOG, 1618, pt::EXP_SECOND_INSTANCE, 1618, gateLine(pt::EXP_SECOND_INSTANCE)},
        {"instance event cannot be made (its name is another object's)", false,
         [] { return Holding(CreateMutexA(NULL, FALSE, kEvent)); }, WithPayload, NO_DIALOG, 1618, -1, 1618,
         line("Create instance event failed with Err 6.")},
        {"not an administrator", true, [] {
             g_admin = 0;
             return Guard();
         },
         nullptr, NO_DIALOG, 740, pt::EXP_NOT_ADMIN, 740, gateLine(pt::EXP_NOT_ADMIN)},
        {"less than 50 MB free on C:", true, [] {
             g_freeBytes = 50LL * 1048576 - 1;
             return Guard();
         },
         nullptr, NO_DIALOG, 112, pt::EXP_LOW_SPACE, 112, gateLine(pt::EXP_LOW_SPACE)},
        {"59 MB free on C: for a 65 MB payload", true, [] {
             g_freeBytes = 59LL * 1048576;
             g_payloadBytes = 65LL * 1048576;
             return Guard();
         },
         nullptr, NO_DIALOG, 112, pt::EXP_LOW_SPACE, 112, gateLine(pt::EXP_LOW_SPACE)},
        {"custom-information updater running", false,
         [this] {
             return Guard(new pt::ProcessCopy("fixture_sleeper.exe", dir.path(), "UpdateCusInfo.exe"),
                          [](void* p) { delete (pt::ProcessCopy*)p; });
         },
         WithPayload, NO_DIALOG, 1618, pt::EXP_UPDATER_RUNNING, 1618, gateLine(pt::EXP_UPDATER_RUNNING)},
        {"password dialog cancelled", false, ProtectedClient, WithPayload, CANCEL, 1602, -1, 1625,
         line(protectedLine)},
        {"three wrong passwords", false, ProtectedClient, WithPayload, THREE_WRONG, 1326, pt::EXP_PWD_LIMIT, 1625,
         line(protectedLine)},
        {"password dialog cannot be created", false, ProtectedClient,
         [](const std::string& d) { return pt::BootstrapBytes(StubWithBrokenDialog(d), pt::FixturePayloadArchive({})); },
         NO_DIALOG, 1603, -1, 1625, line(protectedLine)},
        {"installed", false, [] { return Guard(); }, WithPayload, NO_DIALOG, 0, -1, 0,
         line("PelmoSetup.exe ended with 0.")},
        {"installer asks for a reboot", false, [] { return Env("PELMO_INSTALLER_EXIT", "3010"); }, WithPayload,
         NO_DIALOG, 3010, -1, 3010, line("PelmoSetup.exe ended with 3010.")},
        {"no payload", false, [] { return Guard(); },
         [](const std::string&) { return pt::BootstrapBytes(pt::SetupStub(), ""); }, NO_DIALOG, 352, -1, 352,
         line("install failed with Err 352.")},
    };

    for (const Outcome& o : outcomes) {
        for (bool unattended : {false, true}) {
            SCOPED_TRACE(std::string(o.what) + (unattended ? ", /S" : ", someone at the screen") +
                         (o.seam ? " (probe seam)" : " (real Setup.exe)"));
            pt::ClearTmpRoot();
            DeleteFileA(dir.file("record.txt").c_str());
            g_admin = 1;
            g_freeBytes = 4LL << 30;
            g_payloadBytes = 0;
            Guard situation = o.arrange();
            LogTail log(pt::SetupLogPath());
            // Every run also copies its setup-log lines to the administrator's file.
            const std::string copy = dir.file("copy.log");
            DeleteFileA(copy.c_str());
            const std::string args = std::string(unattended ? "/S " : "") + "/log=" + copy;

            pt::RunResult r;
            if (o.seam) {
                r = RunInProcess(L"Setup.exe " + std::wstring(args.begin(), args.end()));
                EXPECT_FALSE(pt::Exists("C:\\tmp")) << "a gate ends the run before anything is written";
            } else {
                std::string exe = dir.file("bootstrap.exe");
                std::string bytes = o.bootstrap(dir.path());
                ASSERT_TRUE(pt::WriteBytes(exe, bytes));
                DialogAction action = o.dialog;
                r = pt::RunProgram(exe, args, 60000, [action](HWND hwnd) { return Answer(hwnd, action); });
            }
            std::vector<std::string> lines = log.lines();
            // However the run ended, its last line says how, in both logs.
            ASSERT_TRUE(r.exited);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ("Exit code " + std::to_string(r.exitCode) + ".", lines.back());
            EXPECT_EQ(lines, pt::LogMessages(copy));
            auto logged = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };

            ASSERT_TRUE(r.exited);
            if (!unattended) {
                EXPECT_EQ(o.interactiveCode, r.exitCode);
                if (o.boxText >= 0) {
                    ASSERT_EQ(1u, r.boxes.size());
                    EXPECT_EQ(pt::Expected((pt::ExpectedTextIndex)o.boxText), r.boxes[0].text);
                } else {
                    EXPECT_TRUE(r.boxes.empty());
                }
                // A box or the dialog is a window someone answers; other
                // ends make none. A dialog that cannot be made (1603) leaves
                // its hidden frame for a moment, which a poll may or may not
                // catch, so that end is not held to either.
                if (o.boxText >= 0 || o.dialog != NO_DIALOG)
                    EXPECT_FALSE(r.windows.empty());
                else if (o.interactiveCode != 1603)
                    EXPECT_TRUE(r.windows.empty());
                EXPECT_FALSE(logged("Unattended run (command line)."));
                continue;
            }
            EXPECT_EQ(o.unattendedCode, r.exitCode);
            EXPECT_TRUE(r.boxes.empty());
            EXPECT_TRUE(r.windows.empty()) << r.windows.size() << " window(s), the first of class " << r.windows[0];
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ("Unattended run (command line).", lines[0]);
            EXPECT_TRUE(logged(o.unattendedLine())) << o.unattendedLine();
        }
    }
}
