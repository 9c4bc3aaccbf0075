// Which running processes of a name a wait counts as the run's own, shown
// with real processes: copies of the fixture programs under one name, started
// from several folders.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>

#include "archive/log_tail.h"
#include "secure/procwatch.h"
#include "support/winutil.h"
#include "utl/proc.h"

namespace {

const char kName[] = "pelmo_watched.exe";

struct Watch {
    SecProcWatch w;
    explicit Watch(const SecDir* dir = nullptr) { sec_InitWatch(&w, dir); }
    ~Watch() { sec_ReleaseWatch(&w); }
    int check() { return sec_WatchCheck(&w, "test", kName); }
    // Takes the running copy as the process the run started.
    bool started(const pt::ProcessCopy& p)
    {
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.pid());
        int ok = h ? sec_WatchStarted(&w, h) : 0;
        if (h)
            CloseHandle(h);
        return ok == 1;
    }
};

bool WaitUntilGone(DWORD pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h)
        return true;
    bool gone = WaitForSingleObject(h, 20000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
    return (size_t)std::count(lines.begin(), lines.end(), line);
}

TEST(ProcWatch, OnlyTheStartedOneItsDescendantsAndThoseFromTheDirectory)
{
    pt::ScratchDir ours("watch_ours"), other("watch_other"), started("watch_started"), temp("watch_temp");
    SecDir held;
    ASSERT_EQ(1, sec_HoldOrMakeDir(ours.path().c_str(), &held));
    std::shared_ptr<void> release(nullptr, [&](void*) { sec_ReleaseDir(&held); });

    // Somebody else's process of the name: not counted, and logged once
    // however often it is seen.
    pt::ProcessCopy foreign("fixture_sleeper.exe", other.path(), kName, "60000");
    ASSERT_TRUE(foreign.running());
    {
        LogTail log(pt::SetupLogPath());
        Watch w(&held);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(PROC_ABSENT, w.check());
        const std::string line = std::string(kName) + " process " + std::to_string(foreign.pid()) + " (" +
                                 other.file(kName) + ") was not started by this run: not waited for.";
        EXPECT_EQ(1u, Count(log.lines(), line)) << (log.lines().empty() ? "" : log.lines()[0]);
    }
    // The process the run started, from anywhere, for as long as it runs.
    {
        Watch w(&held);
        auto mine = std::make_unique<pt::ProcessCopy>("fixture_sleeper.exe", started.path(), kName, "60000");
        ASSERT_TRUE(w.started(*mine));
        EXPECT_EQ(PROC_FOUND, w.check());
        const DWORD pid = mine->pid();
        mine.reset(); // ended
        ASSERT_TRUE(WaitUntilGone(pid));
        EXPECT_EQ(PROC_ABSENT, w.check());
    }
    // One started from the extraction directory, which only administrators
    // can write to.
    {
        Watch w(&held);
        pt::ProcessCopy fromDir("fixture_sleeper.exe", ours.path(), kName, "60000");
        EXPECT_EQ(PROC_FOUND, w.check());
        Watch noDir;
        EXPECT_EQ(PROC_ABSENT, noDir.check());
    }
    // The hand-over: the started installer copies itself into another folder,
    // starts the copy from there and ends. The copy is its child, so it is
    // waited for; to a watch that did not start the first it is foreign.
    {
        SetEnvironmentVariableA("PELMO_RECORD", temp.file("record.txt").c_str());
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", "100");
        SetEnvironmentVariableA("PELMO_INSTALLER_HANDOVER", "2500");
        SetEnvironmentVariableA("PELMO_INSTALLER_HANDOVER_DIR", temp.path().c_str());
        Watch w(&held), bystander(&held);
        pt::ProcessCopy first("fixture_installer.exe", started.path(), kName);
        ASSERT_TRUE(w.started(first));
        for (const char* v : {"PELMO_INSTALLER_MS", "PELMO_INSTALLER_HANDOVER", "PELMO_INSTALLER_HANDOVER_DIR"})
            SetEnvironmentVariableA(v, nullptr);
        ASSERT_TRUE(WaitUntilGone(first.pid()));
        EXPECT_EQ(PROC_FOUND, w.check()) << pt::ReadText(temp.file("record.txt"));
        EXPECT_EQ(PROC_ABSENT, bystander.check());
        // Still the copy's, generation after generation of looks.
        EXPECT_EQ(PROC_FOUND, w.check());
        for (int i = 0; i < 100 && w.check() == PROC_FOUND; ++i)
            Sleep(100);
        EXPECT_EQ(PROC_ABSENT, w.check());
        EXPECT_NE(std::string::npos, pt::ReadText(temp.file("record.txt")).find("args=--copy"));
        SetEnvironmentVariableA("PELMO_RECORD", nullptr);
        DeleteFileA(temp.file(kName).c_str());
    }
}

// A process listed with one of ours as its parent is its child only when it
// was made while that parent lived: otherwise the id it names belonged to
// another process, before ours had it, or it took a listed id afterwards.
TEST(ProcWatch, AChildIsMadeWithinItsParentsLife)
{
    struct Case {
        const char* what;
        ULONGLONG child, parent, parentEnded, listTaken;
        int isChild;
    } cases[] = {
        {"made while the parent runs", 150, 100, 0, 200, 1},
        {"made in the parent's first tick", 100, 100, 0, 200, 1},
        {"made before the parent ended", 150, 100, 160, 200, 1},
        {"made before the parent: a child of an earlier holder of the id", 90, 100, 0, 200, 0},
        {"made after the parent ended", 170, 100, 160, 200, 0},
        {"made after the list was taken: it took the listed id since", 210, 100, 0, 200, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.isChild, sec_IsChildOf(c.child, c.parent, c.parentEnded, c.listTaken)) << c.what;
}

} // namespace
