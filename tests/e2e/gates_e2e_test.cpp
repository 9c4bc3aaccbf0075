// The real Setup.exe under Wine: the message boxes a user sees at the gates.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "support/user_texts.h"
#include "support/winutil.h"

namespace {
std::string Caption() { return pt::Expected(pt::EXP_SETUP_CAPTION); }
std::string SetupExe() { return pt::BinDir() + "\\Setup.exe"; }

// Both gates of this file end with 1618: another installation runs.
void ExpectOneBox(const pt::RunResult& r, const std::string& text)
{
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(1618u, r.exitCode);
    ASSERT_EQ(1u, r.boxes.size());
    EXPECT_EQ(Caption(), r.boxes[0].caption);
    EXPECT_EQ(text, r.boxes[0].text);
}
} // namespace

// The run under LC_ALL=zh_CN.UTF-8 sets PELMO_EXPECT_LANG=2052: make sure the
// language really changed, or the Chinese expectations below would go untested.
TEST(SetupMessages, RunsInTheExpectedLanguage)
{
    const char* want = getenv("PELMO_EXPECT_LANG");
    unsigned expected = want ? (unsigned)atoi(want) : 1033;
    EXPECT_EQ(expected, GetSystemDefaultLangID());
}

TEST(SetupMessages, SecondInstanceIsRefusedAndTheFirstKeepsItsEvent)
{
    HANDLE held = CreateEventA(NULL, FALSE, FALSE, "evnt_Pelmo_stpDamon");
    ASSERT_NE(nullptr, held);
    ASSERT_NE((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
    pt::ClearLogs();
    pt::RunResult r = pt::RunProgram(SetupExe(), "", 30000);
    ExpectOneBox(r, pt::Expected(pt::EXP_SECOND_INSTANCE));
    // The second instance stops before any other line; its end is told all the same.
    EXPECT_EQ(std::vector<std::string>{"Exit code 1618."}, pt::LogMessages(pt::SetupLogPath()));
    // The holder's event is undisturbed: it still exists under its name.
    HANDLE again = OpenEventA(SYNCHRONIZE, FALSE, "evnt_Pelmo_stpDamon");
    EXPECT_NE(nullptr, again);
    if (again)
        CloseHandle(again);
    CloseHandle(held);
}

TEST(SetupMessages, RunningUpdaterBlocksTheSetupUnderEitherName)
{
    const std::string updaterText = pt::Expected(pt::EXP_UPDATER_RUNNING);
    for (const char* name : {"UpdateCusInfo.exe", "UPDATECUSINFO.EXE", "UpdateCusInfo.e"}) {
        pt::ScratchDir dir("updater");
        pt::ProcessCopy updater("fixture_sleeper.exe", dir.path(), name);
        ASSERT_TRUE(updater.running()) << name;
        pt::ClearLogs();
        pt::RunResult r = pt::RunProgram(SetupExe(), "", 30000);
        SCOPED_TRACE(name);
        ExpectOneBox(r, updaterText);
        std::vector<std::string> lines = pt::LogMessages(pt::SetupLogPath());
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(0u, lines[0].find("The C free space is "));
        EXPECT_EQ("Exit code 1618.", lines[1]);
    }
}

// The bare stub carries no payload: it passes the gates and then fails to
// unpack, which its exit code reports (352).
TEST(SetupRun, PassesTheGatesLogsTheFreeSpaceAndExitsWithTheUnpackError)
{
    pt::ClearLogs();
    pt::RunResult r = pt::RunProgram(SetupExe(), "ignored arguments", 60000);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(352u, r.exitCode);
    EXPECT_TRUE(r.boxes.empty());
    std::vector<std::string> lines = pt::LogMessages(pt::SetupLogPath());
    ASSERT_GE(lines.size(), 2u);
    int mb = -1;
    ASSERT_EQ(1, sscanf(lines[0].c_str(), "The C free space is %dM.", &mb)) << lines[0];
    EXPECT_GE(mb, 50);
    EXPECT_EQ("Exit main", lines[lines.size() - 2]);
    EXPECT_EQ("Exit code 352.", lines.back());
    // The event was released: a new holder gets a fresh one.
    HANDLE h = CreateEventA(NULL, FALSE, FALSE, "evnt_Pelmo_stpDamon");
    EXPECT_NE((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
    CloseHandle(h);
}
