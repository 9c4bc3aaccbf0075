// The waits of the unpack-and-launch sequence, driven through their seam: a
// scripted process list, a scripted process to wait on, and pauses that only
// count.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/unpack_setup.h"
#include "archive/log_tail.h"
#include "support/winutil.h"
#include "utl/proc.h"

namespace {

struct Script {
    std::vector<int> answers; // answers of the checks in order; the last repeats
    size_t checks = 0;
    std::vector<DWORD> pauses;      // plain pauses
    std::vector<std::string> calls; // "module exe" of each check
    std::vector<int> ends;          // answers of the waits on the process; the last repeats
    size_t waits = 0;
    std::string trace; // c = check, p<ms> = plain pause, w<ms> = wait on the process, r = release,
                       // x = exit code read
    bool endedAtStart = false; // the process has ended before any wait on it
    int lastEnd = PROGRAM_RUNS;
    DWORD exitCode = 0;
};
Script* g_script;
HANDLE const kProcess = (HANDLE)(INT_PTR)0x4d2;           // only ever handed to the fakes
SecProcWatch* const kWatch = (SecProcWatch*)(INT_PTR)0x5e1; // the same

int Next(const std::vector<int>& v, size_t* n)
{
    size_t i = (*n)++;
    return v[i < v.size() ? i : v.size() - 1];
}
void FakePause(DWORD ms)
{
    g_script->pauses.push_back(ms);
    g_script->trace += " p" + std::to_string(ms);
}
int FakeCheck(SecProcWatch* watch, const char* module, const char* exe)
{
    EXPECT_EQ(kWatch, watch);
    g_script->calls.push_back(std::string(module) + " " + exe);
    g_script->trace += " c";
    return Next(g_script->answers, &g_script->checks);
}
int FakeWaitForEnd(HANDLE process, DWORD ms)
{
    EXPECT_EQ(kProcess, process);
    g_script->trace += " w" + std::to_string(ms);
    return g_script->lastEnd = Next(g_script->ends, &g_script->waits);
}
void FakeRelease(HANDLE process)
{
    EXPECT_EQ(kProcess, process);
    g_script->trace += " r";
}
int FakeExitCode(HANDLE process, DWORD* code)
{
    EXPECT_EQ(kProcess, process);
    g_script->trace += " x";
    if (!g_script->endedAtStart && g_script->lastEnd != PROGRAM_ENDED)
        return 0;
    *code = g_script->exitCode;
    return 1;
}
const SetupWaits kFake = {FakePause, FakeCheck, FakeWaitForEnd, FakeRelease, FakeExitCode};

struct Scripted {
    explicit Scripted(std::vector<int> answers, std::vector<int> ends = {PROGRAM_RUNS})
    {
        s.answers = answers;
        s.ends = ends;
        g_script = &s;
    }
    Script s;
};

// "c w500 c w500 ..." for n rounds of check and wait.
std::string Rounds(int n, const std::string& round)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += round;
    return out;
}

TEST(WaitForCompanion, StopsWhenGoneOrUnreadableAndGivesUpAfter600Pauses)
{
    {
        Scripted t({PROC_FOUND, PROC_FOUND, PROC_ABSENT});
        WaitForCompanion(kFake, kWatch);
        EXPECT_EQ(3u, t.s.checks);
        EXPECT_EQ((std::vector<DWORD>{500, 500}), t.s.pauses);
        EXPECT_EQ("waitCpd kolApxSvr.exe", t.s.calls[0]);
    }
    {
        Scripted t({PROC_UNREADABLE});
        WaitForCompanion(kFake, kWatch);
        EXPECT_EQ(1u, t.s.checks);
        EXPECT_TRUE(t.s.pauses.empty());
    }
    {
        Scripted t({PROC_FOUND}); // never ends
        WaitForCompanion(kFake, kWatch);
        EXPECT_EQ(600u, t.s.checks);
        EXPECT_EQ(600u, t.s.pauses.size());
    }
}

TEST(WaitForInstallerToAppear, CountsPausesBeforeItIsSeen)
{
    struct Row {
        std::vector<int> answers;
        DWORD count;
        size_t checks;
    };
    const Row rows[] = {
        {{PROC_FOUND}, 0, 1},
        {{PROC_ABSENT, PROC_ABSENT, PROC_ABSENT, PROC_FOUND}, 3, 4},
        {{PROC_UNREADABLE, PROC_FOUND}, 1, 2}, // unreadable counts as not yet seen
        {{PROC_ABSENT}, 600, 600},             // never seen: 600 checks, 600 pauses
    };
    for (const Row& r : rows) {
        Scripted t(r.answers);
        EXPECT_EQ(r.count, WaitForInstallerToAppear(kFake, kWatch));
        EXPECT_EQ(r.checks, t.s.checks);
        EXPECT_EQ((size_t)r.count, t.s.pauses.size());
        for (DWORD ms : t.s.pauses)
            EXPECT_EQ(50u, ms);
        EXPECT_EQ("waitSetup PelmoSetup.exe", t.s.calls[0]);
    }
}

TEST(WaitForInstallerToEnd, HasNoLimitAndStopsOnGoneOrUnreadable)
{
    std::vector<int> longRun(2000, PROC_FOUND);
    longRun.push_back(PROC_ABSENT);
    Scripted t(longRun);
    EXPECT_EQ(2000u, WaitForInstallerToEnd(kFake, kWatch));
    EXPECT_EQ(500u, t.s.pauses.back());

    Scripted u({PROC_FOUND, PROC_UNREADABLE});
    EXPECT_EQ(1u, WaitForInstallerToEnd(kFake, kWatch));
    Scripted v({PROC_ABSENT});
    EXPECT_EQ(0u, WaitForInstallerToEnd(kFake, kWatch));
}

TEST(WaitOnStartedProgram, ARunningProgramGivesTheSameChecksAndCountsAsPlainPauses)
{
    {
        Scripted t({PROC_FOUND}); // the companion never ends
        HANDLE companion = kProcess;
        WaitForCompanion(kFake, kWatch, &companion);
        EXPECT_EQ(600u, t.s.checks);
        EXPECT_EQ(Rounds(600, " c w500"), t.s.trace);
        EXPECT_EQ(kProcess, companion); // still running: the caller lets it go
    }
    {
        std::vector<int> longRun(1000, PROC_FOUND);
        longRun.push_back(PROC_ABSENT);
        Scripted t(longRun);
        HANDLE installer = kProcess;
        EXPECT_EQ(1000u, WaitForInstallerToEnd(kFake, kWatch, &installer));
        EXPECT_EQ(Rounds(1000, " c w500") + " c", t.s.trace);
    }
}

TEST(WaitOnStartedProgram, AnEarlyEndWakesTheWaitAndReleasesTheProcessOnce)
{
    struct Row {
        const char* what;
        std::function<void(HANDLE*)> wait;
        std::vector<int> answers, ends;
        const char* trace;
    };
    const Row rows[] = {
        {"pause after the companion's start: it ends during the pause",
         [](HANDLE* p) { PauseOnProgram(kFake, p, WAIT_COMPANION_PAUSE_MS); }, {PROC_FOUND}, {PROGRAM_ENDED},
         " w300 r"},
        {"companion ends during its second pause",
         [](HANDLE* p) { WaitForCompanion(kFake, kWatch, p); }, {PROC_FOUND, PROC_FOUND, PROC_ABSENT},
         {PROGRAM_RUNS, PROGRAM_ENDED}, " c w500 c w500 r c"},
        {"installer ends during its first pause",
         [](HANDLE* p) { EXPECT_EQ(1u, WaitForInstallerToEnd(kFake, kWatch, p)); }, {PROC_FOUND, PROC_ABSENT},
         {PROGRAM_ENDED}, " c w500 r c"},
        {"no process to wait on: plain pauses as before",
         [](HANDLE* p) {
             *p = NULL;
             EXPECT_EQ(2u, WaitForInstallerToEnd(kFake, kWatch, p));
         },
         {PROC_FOUND, PROC_FOUND, PROC_ABSENT}, {PROGRAM_RUNS}, " c p500 c p500 c"},
        {"the wait fails: this pause and the later ones are plain",
         [](HANDLE* p) { EXPECT_EQ(2u, WaitForInstallerToEnd(kFake, kWatch, p)); },
         {PROC_FOUND, PROC_FOUND, PROC_ABSENT}, {PROGRAM_WAIT_FAILED}, " c w500 r p500 c p500 c"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Scripted t(r.answers, r.ends);
        HANDLE process = kProcess;
        r.wait(&process);
        EXPECT_EQ(r.trace, t.s.trace);
        EXPECT_EQ(NULL, process);
    }
}

TEST(WaitOnStartedProgram, AfterTheStartedProcessEndedASameNamedOneIsWaitedForWithPlainPauses)
{
    // The installer starts a new copy of itself and ends: the copy is found
    // by name for a while. Every further round still pauses its full 500 ms.
    std::vector<int> answers(6, PROC_FOUND);
    answers.push_back(PROC_ABSENT);
    Scripted t(answers, {PROGRAM_ENDED});
    HANDLE installer = kProcess;
    EXPECT_EQ(6u, WaitForInstallerToEnd(kFake, kWatch, &installer));
    EXPECT_EQ(" c w500 r" + Rounds(5, " c p500") + " c", t.s.trace);
    EXPECT_EQ(1u, t.s.waits);

    // The same for the companion after the pause that follows its start.
    Scripted u({PROC_FOUND, PROC_FOUND, PROC_ABSENT}, {PROGRAM_ENDED});
    HANDLE companion = kProcess;
    PauseOnProgram(kFake, &companion, WAIT_COMPANION_PAUSE_MS);
    WaitForCompanion(kFake, kWatch, &companion);
    EXPECT_EQ(" w300 r c p500 c p500 c", u.s.trace);
    EXPECT_EQ(NULL, companion);
}

// The installer's exit code is read from the process started as the
// installer, before its handle goes, and only once it has ended.
TEST(WaitOnStartedProgram, TheInstallersExitCodeIsReadBeforeItsHandleGoes)
{
    struct Row {
        const char* what;
        std::vector<int> answers, ends;
        bool endedAtStart, withHandle;
        const char* trace;
        int known;
    } rows[] = {
        {"ends during the first pause", {PROC_FOUND, PROC_ABSENT}, {PROGRAM_ENDED}, false, true, " c w500 x r c", 1},
        {"hands over to a copy of the same name and ends",
         {PROC_FOUND, PROC_FOUND, PROC_FOUND, PROC_ABSENT}, {PROGRAM_ENDED}, false, true,
         " c w500 x r c p500 c p500 c", 1},
        {"gone before the first check", {PROC_ABSENT}, {PROGRAM_RUNS}, true, true, " c x r", 1},
        {"still running when the process list cannot be read",
         {PROC_FOUND, PROC_UNREADABLE}, {PROGRAM_RUNS}, false, true, " c w500 c x r", 0},
        {"the wait on it fails while it runs", {PROC_FOUND, PROC_ABSENT}, {PROGRAM_WAIT_FAILED}, false, true,
         " c w500 x r p500 c", 0},
        {"no handle to it", {PROC_FOUND, PROC_ABSENT}, {PROGRAM_RUNS}, false, false, " c p500 c", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Scripted t(r.answers, r.ends);
        t.s.endedAtStart = r.endedAtStart;
        t.s.exitCode = 3010;
        HANDLE installer = r.withHandle ? kProcess : NULL;
        ProgramExit exit = {0, 0};
        WaitForInstallerToEnd(kFake, kWatch, &installer, &exit);
        DropProgram(kFake, &installer, &exit);
        EXPECT_EQ(r.trace, t.s.trace);
        EXPECT_EQ(r.known, exit.known);
        EXPECT_EQ(r.known ? 3010u : 0u, exit.code);
        EXPECT_EQ(NULL, installer);
    }
}

// The whole installer wait as the run makes it: its two log lines with the
// counts, and the started process let go after the wait however it ended,
// its code read only once it had ended.
TEST(WaitForInstaller, LogsBothCountsAndLetsTheInstallerGoAfterTheWait)
{
    struct Row {
        const char* what;
        std::vector<int> answers, ends;
        bool endedAtStart;
        std::string trace;
        int known;
        std::vector<std::string> lines;
        bool started = true; // false: the installer could not be started
    };
    const Row rows[] = {
        {"ends during its first pause", {PROC_FOUND, PROC_FOUND, PROC_ABSENT}, {PROGRAM_ENDED}, false,
         " c c w500 x r c", 1, {"ps-stp started at 0", "ps-stp ended at 1."}},
        {"still running when the process list cannot be read", {PROC_FOUND, PROC_FOUND, PROC_FOUND, PROC_UNREADABLE},
         {PROGRAM_RUNS}, false, " c c w500 c w500 c x r", 0, {"ps-stp started at 0", "ps-stp ended at 2."}},
        {"gone before it was ever seen", {PROC_ABSENT}, {PROGRAM_RUNS}, true, Rounds(600, " c p50") + " c x r", 1,
         {"ps-stp started at 600", "ps-stp ended at 0."}},
        {"never started: no wait for it to show up", {PROC_ABSENT}, {PROGRAM_RUNS}, false, " c", 0,
         {"ps-stp ended at 0."}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Scripted t(r.answers, r.ends);
        t.s.endedAtStart = r.endedAtStart;
        t.s.exitCode = 1641;
        LogTail log(pt::SetupLogPath());
        HANDLE installer = r.started ? kProcess : NULL;
        ProgramExit exit = {0, 0, 0};
        WaitForInstaller(kFake, kWatch, &installer, &exit);
        EXPECT_EQ(r.trace, t.s.trace);
        EXPECT_EQ(NULL, installer);
        EXPECT_EQ(r.known, exit.known);
        EXPECT_EQ(r.known ? 1641u : 0u, exit.code);
        EXPECT_EQ(r.lines, log.lines());
    }
}

// STILL_ACTIVE (259) is also a code a program may end with: the platform's
// exit code is given only for a process that has ended.
TEST(WaitOnStartedProgram, ThePlatformGivesNoExitCodeWhileTheProcessRuns)
{
    pt::ScratchDir dir("waits_code");
    ASSERT_TRUE(CopyFileA((pt::BinDir() + "\\fixture_sleeper.exe").c_str(), dir.file("pelmo_code.exe").c_str(), FALSE));
    HANDLE process = StartProgram(dir.file("pelmo_code.exe").c_str(), "60000", SW_HIDE);
    ASSERT_NE(nullptr, process);
    DWORD code = 12345;
    EXPECT_EQ(0, kPlatformWaits.exitCode(process, &code));
    ASSERT_TRUE(TerminateProcess(process, 7));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 10000));
    EXPECT_EQ(1, kPlatformWaits.exitCode(process, &code));
    EXPECT_EQ(7u, code);
    kPlatformWaits.release(process);
}

TEST(WaitOnStartedProgram, ThePlatformWaitWakesWhenTheStartedProcessEnds)
{
    pt::ScratchDir dir("waits_platform");
    const std::string name = "pelmo_waited.exe";
    ASSERT_TRUE(CopyFileA((pt::BinDir() + "\\fixture_sleeper.exe").c_str(), dir.file(name).c_str(), FALSE));

    HANDLE process = StartProgram(dir.file(name).c_str(), "1500", SW_HIDE);
    ASSERT_NE(nullptr, process);
    EXPECT_EQ(PROGRAM_RUNS, kPlatformWaits.waitForEnd(process, 0));
    // A wait far longer than the program lives: only the end can make it
    // return with the process released.
    PauseOnProgram(kPlatformWaits, &process, 120000);
    EXPECT_EQ(nullptr, process);
    EXPECT_EQ(PROC_ABSENT, chkProcExist("test", name.c_str()));

    EXPECT_EQ(nullptr, StartProgram(dir.file("missing.exe").c_str(), NULL, SW_HIDE));
}

// A handle the wait cannot use answers "failed", which ends the wait on the
// process (PauseOnProgram then falls back to plain pauses), never "runs" or
// "ended".
TEST(WaitOnStartedProgram, ThePlatformWaitOnAClosedOrUnwaitableHandleFails)
{
    HANDLE self = NULL;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE,
                                FALSE, 0));
    EXPECT_EQ(PROGRAM_RUNS, kPlatformWaits.waitForEnd(self, 0)) << "the same handle, still open";
    ASSERT_TRUE(CloseHandle(self));
    EXPECT_EQ(PROGRAM_WAIT_FAILED, kPlatformWaits.waitForEnd(self, 0));

    HANDLE noSync = NULL;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &noSync,
                                PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
    EXPECT_EQ(PROGRAM_WAIT_FAILED, kPlatformWaits.waitForEnd(noSync, 0));
    CloseHandle(noSync);
}

} // namespace
