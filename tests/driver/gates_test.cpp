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
long long g_payloadBytes;
int Shown() { return 1; }
long long FakePayload() { return g_payloadBytes; }
const GateProbes kFake = {FakeAdmin, FakeFree, Shown, FakePayload};

class Gates : public ::testing::Test {
protected:
    void SetUp() override
    {
        pt::ClearLogs();
        g_admin = 1;
        g_freeBytes = 100LL << 20;
        g_payloadBytes = 0;
    }
    void TearDown() override { ReleaseInstanceEvent(); }
};
} // namespace

// 50 MB to spare beside the payload, which is unpacked onto C: in full.
TEST_F(Gates, FreeSpaceThresholdSizedToThePayloadAndTheLoggedFigure)
{
    const long long MB = 1048576, payload = 65 * MB + 1;
    struct Case {
        long long payload, bytes;
        GateOutcome outcome;
        std::vector<std::string> lines;
    } cases[] = {
        {0, 52428800LL, GATE_PASSED, {"The C free space is 50M."}},
        {0, 52428799LL, GATE_LOW_SPACE, {"The C free space is 49M."}},
        {0, 0, GATE_LOW_SPACE, {"The C free space is 0M."}},
        {0, -1, GATE_PASSED, {"The C free space is 0M."}}, // a failed query passes
        {0, 5LL << 40, GATE_PASSED, {"The C free space is 5242880M."}},
        // Room for the payload and 50 MB: passes; a byte less does not.
        {payload, payload + 50 * MB, GATE_PASSED, {"The C free space is 115M."}},
        {payload, payload + 50 * MB - 1, GATE_LOW_SPACE,
         {"The C free space is 115M.", "The payload needs 66M and 50M to spare."}},
        // 59 MB free for a 65 MB payload: more than 50 MB, yet too little.
        {payload, 59 * MB, GATE_LOW_SPACE, {"The C free space is 59M.", "The payload needs 66M and 50M to spare."}},
        {payload, -1, GATE_PASSED, {"The C free space is 0M."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.payload) + " byte(s) of payload, " + std::to_string(c.bytes) + " free");
        pt::ClearLogs();
        g_freeBytes = c.bytes;
        g_payloadBytes = c.payload;
        EXPECT_EQ(c.outcome, RunGates(kFake));
        EXPECT_EQ(c.lines, pt::LogMessages(pt::SetupLogPath()));
        ReleaseInstanceEvent();
    }
}

// The own file's length less 307200: this test program's own.
TEST(PlatformGates, ThePayloadIsWhatFollowsByte307200OfTheOwnFile)
{
    WIN32_FILE_ATTRIBUTE_DATA d;
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    ASSERT_TRUE(GetFileAttributesExA(self, GetFileExInfoStandard, &d));
    long long size = ((long long)d.nFileSizeHigh << 32) | d.nFileSizeLow;
    ASSERT_GT(size, 307200);
    EXPECT_EQ(size - 307200, OwnPayloadBytes());
}

// Either event taken, by another run in this session or in any other, refuses
// the run, which then holds neither.
TEST_F(Gates, TheSessionsAndTheMachinesEventBothExcludeASecondRun)
{
    struct Case {
        const char* held;
        bool asMutex; // the name is another kind of object's: the event cannot be made
        GateOutcome outcome;
    } cases[] = {
        {"evnt_Pelmo_stpDamon", false, GATE_SECOND_INSTANCE},
        {"Global\\evnt_Pelmo_stpDamon", false, GATE_SECOND_INSTANCE},
        {"Global\\evnt_Pelmo_stpDamon", true, GATE_NO_EVENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        HANDLE other = c.asMutex ? CreateMutexA(NULL, FALSE, c.held) : CreateEventA(NULL, FALSE, FALSE, c.held);
        ASSERT_NE(nullptr, other);
        EXPECT_EQ(c.outcome, RunGates(kFake));
        EXPECT_EQ(nullptr, g_hInstanceEvent);
        EXPECT_EQ(nullptr, g_hGlobalInstanceEvent);
        CloseHandle(other);
        // Nothing of the refused run is left: both names are free again.
        for (const char* name : {"evnt_Pelmo_stpDamon", "Global\\evnt_Pelmo_stpDamon"}) {
            HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, name);
            EXPECT_EQ(nullptr, h) << name;
            if (h)
                CloseHandle(h);
        }
    }
    // A run that passes holds both.
    EXPECT_EQ(GATE_PASSED, RunGates(kFake));
    EXPECT_NE(nullptr, g_hInstanceEvent);
    EXPECT_NE(nullptr, g_hGlobalInstanceEvent);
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
