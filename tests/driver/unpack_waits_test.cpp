// The waits of the unpack-and-launch sequence, driven through their seam: a
// scripted process list and a pause that only counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/unpack_setup.h"
#include "utl/proc.h"

namespace {

struct Script {
    std::vector<int> answers; // answers of the checks in order; the last repeats
    size_t checks = 0;
    std::vector<DWORD> pauses;
    std::vector<std::string> calls; // "module exe" of each check
};
Script* g_script;

void FakePause(DWORD ms) { g_script->pauses.push_back(ms); }
int FakeCheck(const char* module, const char* exe)
{
    g_script->calls.push_back(std::string(module) + " " + exe);
    size_t i = g_script->checks++;
    return g_script->answers[i < g_script->answers.size() ? i : g_script->answers.size() - 1];
}
const SetupWaits kFake = {FakePause, FakeCheck};

struct Scripted {
    explicit Scripted(std::vector<int> answers) { s.answers = answers; g_script = &s; }
    Script s;
};

TEST(WaitForCompanion, StopsWhenGoneOrUnreadableAndGivesUpAfter600Pauses)
{
    {
        Scripted t({PROC_FOUND, PROC_FOUND, PROC_ABSENT});
        WaitForCompanion(kFake);
        EXPECT_EQ(3u, t.s.checks);
        EXPECT_EQ((std::vector<DWORD>{500, 500}), t.s.pauses);
        EXPECT_EQ("waitCpd kolApxSvr.exe", t.s.calls[0]);
    }
    {
        Scripted t({PROC_UNREADABLE});
        WaitForCompanion(kFake);
        EXPECT_EQ(1u, t.s.checks);
        EXPECT_TRUE(t.s.pauses.empty());
    }
    {
        Scripted t({PROC_FOUND}); // never ends
        WaitForCompanion(kFake);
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
        EXPECT_EQ(r.count, WaitForInstallerToAppear(kFake));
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
    EXPECT_EQ(2000u, WaitForInstallerToEnd(kFake));
    EXPECT_EQ(500u, t.s.pauses.back());

    Scripted u({PROC_FOUND, PROC_UNREADABLE});
    EXPECT_EQ(1u, WaitForInstallerToEnd(kFake));
    Scripted v({PROC_ABSENT});
    EXPECT_EQ(0u, WaitForInstallerToEnd(kFake));
}

} // namespace
