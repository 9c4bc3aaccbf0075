#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <thread>

#include "driver/entry.h"
#include "driver/gates.h"
#include "driver/state.h"
#include "driver/texts.h"
#include "support/user_texts.h"
#include "support/winutil.h"

namespace {
long long g_freeBytes;
int g_admin;
int FakeAdmin() { return g_admin; }
long long FakeFree(const char*) { return g_freeBytes; }
int Shown() { return 1; }
const GateProbes kFake = {FakeAdmin, FakeFree, Shown};

class Gates : public ::testing::Test {
protected:
    void SetUp() override
    {
        pt::ClearLogs();
        g_admin = 1;
        g_freeBytes = 100LL << 20;
    }
    void TearDown() override { ReleaseInstanceEvent(); }
};
} // namespace

TEST_F(Gates, FreeSpaceThresholdAndTheLoggedFigure)
{
    struct Case {
        long long bytes;
        GateOutcome outcome;
        const char* line;
    } cases[] = {
        {52428800LL, GATE_PASSED, "The C free space is 50M."},
        {52428799LL, GATE_LOW_SPACE, "The C free space is 49M."},
        {0, GATE_LOW_SPACE, "The C free space is 0M."},
        {-1, GATE_PASSED, "The C free space is 0M."}, // a failed query passes
        {5LL << 40, GATE_PASSED, "The C free space is 5242880M."},
    };
    for (const Case& c : cases) {
        pt::ClearLogs();
        g_freeBytes = c.bytes;
        EXPECT_EQ(c.outcome, RunGates(kFake)) << c.bytes;
        EXPECT_EQ(std::vector<std::string>{c.line}, pt::LogMessages(pt::SetupLogPath())) << c.bytes;
        ReleaseInstanceEvent();
    }
}

TEST_F(Gates, OrderOfTheGatesAndTheEventTheyLeaveHeld)
{
    g_admin = 0;
    g_freeBytes = 0; // would fail too, but the administrator gate comes first
    EXPECT_EQ(GATE_NOT_ADMIN, RunGates(kFake));
    EXPECT_NE(nullptr, g_hInstanceEvent);
    EXPECT_FALSE(pt::Exists(pt::SetupLogPath())) << "no free-space line before the rights are confirmed";

    // While this run holds the event, a second run is refused and holds nothing.
    HANDLE mine = g_hInstanceEvent;
    g_hInstanceEvent = nullptr;
    EXPECT_EQ(GATE_SECOND_INSTANCE, RunGates(kFake));
    EXPECT_EQ(nullptr, g_hInstanceEvent);
    g_hInstanceEvent = mine;
}

// The boxes of the gates that Wine cannot bring about for the real program
// (it runs us as an administrator with room on C:), shown by the real entry,
// compared with the literal texts, and the run's exit code.
TEST_F(Gates, RightsAndSpaceMessagesAndTheirExitCodes)
{
    struct Case {
        int admin;
        long long freeBytes;
        pt::ExpectedTextIndex text;
        int exitCode;
    } cases[] = {{0, 100LL << 20, pt::EXP_NOT_ADMIN, 740}, {1, 1LL << 20, pt::EXP_LOW_SPACE, 112}};
    for (const Case& c : cases) {
        SCOPED_TRACE(pt::kUserTexts[c.text].id);
        g_admin = c.admin;
        g_freeBytes = c.freeBytes;
        std::atomic<bool> done{false};
        pt::BoxWatcher watcher(GetCurrentProcessId());
        std::thread answer([&] {
            while (!done) {
                watcher.poll();
                Sleep(50);
            }
        });
        int rc = SetupMain(kFake, L"Setup.exe");
        done = true;
        answer.join();
        ReleaseInstanceEvent();
        EXPECT_EQ(c.exitCode, rc);
        ASSERT_EQ(1u, watcher.boxes().size());
        EXPECT_EQ(pt::Expected(pt::EXP_SETUP_CAPTION), watcher.boxes()[0].caption);
        EXPECT_EQ(pt::Expected(c.text), watcher.boxes()[0].text);
    }
}

TEST(PlatformGates, WineRunsUsAsAnAdministratorWithFreeSpaceOnC)
{
    EXPECT_EQ(1, IsCurUserAdmin());
    EXPECT_GT(GetDiskFreeBytes("C:"), 0);
    EXPECT_EQ(-1, GetDiskFreeBytes("Q:")); // no such drive
}

// The product's table against the literals, every text in both languages.
TEST(UserTexts, ProductTableHoldsExactlyTheExpectedTexts)
{
    ASSERT_EQ((int)pt::EXP_COUNT, (int)TXT_COUNT);
    for (int id = 0; id < TXT_COUNT; ++id) {
        SCOPED_TRACE(pt::kUserTexts[id].id);
        EXPECT_EQ(pt::kUserTexts[id].english, pt::Utf8(UserTextIn((UserText)id, 0)));
        EXPECT_EQ(pt::kUserTexts[id].chinese, pt::Utf8(UserTextIn((UserText)id, 1)));
    }
}

TEST(UserTexts, LanguageFollowsTheSystemDefaultLanguage)
{
    // The Chinese run (driver_zh) says so, lest it pass in English unnoticed.
    if (const char* want = getenv("PELMO_EXPECT_LANG"))
        ASSERT_EQ((LANGID)atoi(want), GetSystemDefaultLangID());
    EXPECT_EQ(GetSystemDefaultLangID() == 2052, IsChineseUi() != 0);
    for (int id = 0; id < TXT_COUNT; ++id) {
        EXPECT_NE(std::wstring(UserTextIn((UserText)id, 0)), std::wstring(UserTextIn((UserText)id, 1))) << id;
        EXPECT_STREQ(UserTextIn((UserText)id, IsChineseUi()), GetUserText((UserText)id));
    }
}
