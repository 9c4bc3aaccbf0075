#include <gtest/gtest.h>

#include <regex>

#include "support/unixlink.h"
#include "support/winutil.h"
#include "utl/exists.h"
#include "utl/log.h"

namespace {
SYSTEMTIME g_fakeNow;
void FakeClock(SYSTEMTIME* now) { *now = g_fakeNow; }

SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD dow, WORD h = 10, WORD mi = 0, WORD s = 0)
{
    SYSTEMTIME t{};
    t.wYear = y, t.wMonth = mo, t.wDay = d, t.wDayOfWeek = dow, t.wHour = h, t.wMinute = mi, t.wSecond = s;
    return t;
}

const std::string kDir = "c:\\PelmoLog\\";

class Logs : public ::testing::Test {
protected:
    void SetUp() override
    {
        pt::ClearLogs();
        utl_SetLogDetailSwitch(0);
    }
    void TearDown() override
    {
        utl_SetLogClock(nullptr);
        utl_SetLogDetailSwitch(0);
        pt::ClearLogs();
    }
};
} // namespace

TEST_F(Logs, FileNamesAndLineLayoutOfTheThreeWriters)
{
    g_fakeNow = At(2014, 6, 12, 4, 9, 5, 7); // a Thursday
    utl_SetLogClock(FakeClock);
    WriteSetupLog("Exit main");
    WriteModuleLog("IsCurUserAdmin", "Cannot open process token");
    utl_WriteLog("UtlFile", "utl_FileUnpack:Err: 152.", 0);

    char tid[16];
    wsprintfA(tid, "%x", (unsigned)GetCurrentThreadId());
    EXPECT_EQ(std::string("[2014-06-12 09:05:07] [") + tid + "] Exit main\r\n",
              pt::ReadText(kDir + "setup2014061204.log"));
    EXPECT_EQ(std::string("[2014-06-12 09:05:07] [") + tid + "] Cannot open process token\r\n",
              pt::ReadText(kDir + "IsCurUserAdmin2014061204.log"));
    EXPECT_EQ(std::string("[2014-06-12 09:05:07] [0x") + tid + "] utl_FileUnpack:Err: 152.\r\n",
              pt::ReadText(kDir + "stp_UtlFile2014061204.log"));

    // Later lines of the day append.
    WriteSetupLog("second");
    EXPECT_EQ(2u, pt::LogMessages(kDir + "setup2014061204.log").size());
}

TEST_F(Logs, RealClockNamesTheFileAfterToday)
{
    WriteSetupLog("now");
    std::string text = pt::ReadText(pt::SetupLogPath());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[[0-9a-f]+\] now\r\n)")))
        << text;
}

TEST_F(Logs, DetailLinesNeedTheSwitchAndCarryTheMarker)
{
    RemoveDirectoryA("c:\\PelmoLog");
    utl_WriteLog("UtlFile", "hidden", 1);
    EXPECT_FALSE(utl_DirExists("c:\\PelmoLog")) << "a dropped detail line must not even create the directory";

    g_fakeNow = At(2014, 6, 12, 4);
    utl_SetLogClock(FakeClock);
    utl_SetLogDetailSwitch(1);
    utl_WriteLog("UtlFile", "shown", 1);
    std::string text = pt::ReadText(kDir + "stp_UtlFile2014061204.log");
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[2014-06-12 10:00:00\] \[DTL\] \[0x[0-9a-f]+\] shown\r\n)")))
        << text;
}

TEST_F(Logs, FirstLineOfADayRemovesOnlyEarlierFilesOfTheSameWeekday)
{
    const char* removed[] = {"setup2014060504.log", "setup2013010304.log"};
    const char* kept[] = {
        "setup2014061003.log",  // another weekday, however old
        "setup2013010302.log",
        "setupX2014060504.log", // a longer log name beginning with "setup"
        "setup2014061904.log",  // not an earlier date
        "setup20140605.log",    // not a date stamp
        "setup_old04.log",
    };
    CreateDirectoryA("c:\\PelmoLog", NULL);
    for (const char* f : removed)
        ASSERT_TRUE(pt::WriteBytes(kDir + f, "old"));
    for (const char* f : kept)
        ASSERT_TRUE(pt::WriteBytes(kDir + f, "keep"));

    g_fakeNow = At(2014, 6, 12, 4);
    utl_SetLogClock(FakeClock);
    WriteSetupLog("first of Thursday");
    for (const char* f : removed)
        EXPECT_FALSE(pt::Exists(kDir + f)) << f;
    for (const char* f : kept)
        EXPECT_TRUE(pt::Exists(kDir + f)) << f;
    EXPECT_TRUE(pt::Exists(kDir + "setup2014061204.log"));
}

TEST_F(Logs, RotationOfAShortModuleNameSparesALongerNamesFilesOfToday)
{
    CreateDirectoryA("c:\\PelmoLog", NULL);
    g_fakeNow = At(2014, 6, 12, 4);
    utl_SetLogClock(FakeClock);
    utl_WriteLog("UtlFile", "today, longer name", 0);
    ASSERT_TRUE(pt::WriteBytes(kDir + "stp_Utl2014060504.log", "old"));
    utl_WriteLog("Utl", "first line of the short name", 0);
    EXPECT_TRUE(pt::Exists(kDir + "stp_UtlFile2014061204.log"));
    EXPECT_FALSE(pt::Exists(kDir + "stp_Utl2014060504.log"));
}

TEST_F(Logs, MidnightStartsANewFileThatRotatesItsOwnWeekdayOnly)
{
    CreateDirectoryA("c:\\PelmoLog", NULL);
    ASSERT_TRUE(pt::WriteBytes(kDir + "setup2014060404.log", "old Thursday"));
    ASSERT_TRUE(pt::WriteBytes(kDir + "setup2014060403.log", "old Wednesday"));
    utl_SetLogClock(FakeClock);
    g_fakeNow = At(2014, 6, 11, 3, 23, 59, 59);
    WriteSetupLog("late");
    EXPECT_FALSE(pt::Exists(kDir + "setup2014060403.log"));
    EXPECT_TRUE(pt::Exists(kDir + "setup2014060404.log"));
    g_fakeNow = At(2014, 6, 12, 4, 0, 0, 0);
    WriteSetupLog("early");
    EXPECT_FALSE(pt::Exists(kDir + "setup2014060404.log"));
    EXPECT_EQ(std::vector<std::string>{"late"}, pt::LogMessages(kDir + "setup2014061103.log"));
    EXPECT_EQ(std::vector<std::string>{"early"}, pt::LogMessages(kDir + "setup2014061204.log"));
}

TEST_F(Logs, WriteLogBytesWritesTheDumpUnderItsOwnLine)
{
    g_fakeNow = At(2014, 6, 12, 4);
    utl_SetLogClock(FakeClock);
    const unsigned char data[] = {0x00, 0x41, 0x7F, 0xC8};
    EXPECT_EQ(1, utl_WriteLogBytes("Dump", data, 4, 0));
    std::string text = pt::ReadText(kDir + "stp_Dump2014061204.log");
    std::string tail = "] \r\n00000000h:  00 41 7F C8 " + std::string(36, ' ') + ";  .A..\r\n\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size()));

    EXPECT_EQ(0, utl_WriteLogBytes("Dump2", data, 4, 1)); // detail while the switch is off
    EXPECT_EQ(0, utl_WriteLogBytes(nullptr, data, 4, 0));
    EXPECT_EQ(0, utl_WriteLogBytes("Dump2", nullptr, 4, 0));
    EXPECT_FALSE(pt::Exists(kDir + "stp_Dump22014061204.log"));

    Text out;
    EXPECT_EQ(0, bytes2String(nullptr, data, 4, out));
    EXPECT_EQ(1, bytes2String("Dump", data, 4, out));
    EXPECT_NE(nullptr, strstr(out.c_str(), ";  .A..\r\n"));
}

TEST_F(Logs, AFileInPlaceOfTheDirectoryLosesLinesQuietly)
{
    RemoveDirectoryA("c:\\PelmoLog");
    ASSERT_TRUE(pt::WriteBytes("c:\\PelmoLog", "not a directory"));
    WriteSetupLog("lost");
    EXPECT_EQ("not a directory", pt::ReadText("c:\\PelmoLog"));
    DeleteFileA("c:\\PelmoLog");
}

// Names in the real log directory that lead elsewhere: a link (Wine shows a
// Unix symbolic link to a file as a plain file, so only the handle's final
// path gives it away) and a second hard link. Rotation removes the read-only
// old log that is really there and nothing that belongs to another file;
// today's log is not written through such a name.
TEST_F(Logs, RotationAndWritingNeverGoThroughLinksInTheLogDirectory)
{
    pt::ScratchDir victim("log_victim");
    const std::string kept = "someone else's\r\n";
    for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        ASSERT_TRUE(pt::WriteBytes(victim.file(f), kept));
        ASSERT_TRUE(SetFileAttributesA(victim.file(f).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    CreateDirectoryA("c:\\PelmoLog", NULL);
    ASSERT_TRUE(pt::WriteBytes(kDir + "setup2014060504.log", "old"));
    ASSERT_TRUE(SetFileAttributesA((kDir + "setup2014060504.log").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(pt::MakeDirLink(kDir + "setup2014052904.log", victim.file("a.txt")));
    ASSERT_TRUE(CreateHardLinkA((kDir + "setup2014052204.log").c_str(), victim.file("b.txt").c_str(), NULL));
    ASSERT_TRUE(pt::MakeDirLink(kDir + "stp_Link2014061204.log", victim.file("c.txt")));
    ASSERT_TRUE(CreateHardLinkA((kDir + "stp_Hard2014061204.log").c_str(), victim.file("d.txt").c_str(), NULL));

    g_fakeNow = At(2014, 6, 12, 4);
    utl_SetLogClock(FakeClock);
    WriteSetupLog("rotates");
    utl_WriteLog("Link", "through a link", 0);
    utl_WriteLog("Hard", "through a hard link", 0);

    EXPECT_FALSE(pt::Exists(kDir + "setup2014060504.log")) << "a read-only old log of its own is rotated";
    for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        EXPECT_EQ(kept, pt::ReadText(victim.file(f))) << f;
        EXPECT_TRUE(GetFileAttributesA(victim.file(f).c_str()) & FILE_ATTRIBUTE_READONLY) << f;
    }
    EXPECT_EQ(std::vector<std::string>{"rotates"}, pt::LogMessages(kDir + "setup2014061204.log"));
    pt::RemoveLink(kDir + "setup2014052904.log");
    pt::RemoveLink(kDir + "stp_Link2014061204.log");
    for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt"})
        SetFileAttributesA(victim.file(f).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Logs, ALinkInPlaceOfTheDirectoryLosesLinesAndRotatesNothing)
{
    pt::ScratchDir target("log_target");
    ASSERT_TRUE(pt::WriteBytes(target.file("setup2014060504.log"), "old"));
    ASSERT_TRUE(SetFileAttributesA(target.file("setup2014060504.log").c_str(), FILE_ATTRIBUTE_READONLY));
    pt::RemoveTree("c:\\PelmoLog");
    {
        pt::DirLink link("c:\\PelmoLog", target.path());
        ASSERT_TRUE(link.ok());
        g_fakeNow = At(2014, 6, 12, 4);
        utl_SetLogClock(FakeClock);
        WriteSetupLog("lost");
        utl_WriteLog("UtlFile", "lost", 0);
    }
    EXPECT_EQ(std::vector<std::string>{"setup2014060504.log"}, pt::ListDir(target.path()));
    EXPECT_EQ("old", pt::ReadText(target.file("setup2014060504.log")));
    SetFileAttributesA(target.file("setup2014060504.log").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A clock far outside the calendar (the seam allows any value) gives a line
// and a file name that do not fit: the line is lost, nothing overflows.
TEST_F(Logs, AnImpossibleClockLosesTheLineQuietly)
{
    g_fakeNow = At(65535, 65535, 65535, 65535, 65535, 65535, 65535);
    utl_SetLogClock(FakeClock);
    WriteSetupLog("never");
    EXPECT_EQ(std::vector<std::string>{}, pt::ListDir("c:\\PelmoLog"));
}
