#include <gtest/gtest.h>

#include <regex>
#include <thread>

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

// The day's file is opened and checked once and then held: nobody can delete
// or rename it meanwhile, and later lines of the day go to it. The first line
// of a new day lets the old file go and holds the new one.
TEST_F(Logs, TheDaysFileIsHeldUntilTheDayChanges)
{
    const std::string wed = kDir + "setup2014061103.log", thu = kDir + "setup2014061204.log";
    utl_SetLogClock(FakeClock);
    g_fakeNow = At(2014, 6, 11, 3, 23, 59, 59);
    WriteSetupLog("Wednesday");
    EXPECT_FALSE(DeleteFileA(wed.c_str())) << "held";
    EXPECT_FALSE(MoveFileA(wed.c_str(), (kDir + "moved.log").c_str())) << "held";

    g_fakeNow = At(2014, 6, 12, 4, 0, 0, 0);
    WriteSetupLog("Thursday");
    WriteSetupLog("Thursday again");
    EXPECT_EQ(std::vector<std::string>{"Wednesday"}, pt::LogMessages(wed));
    EXPECT_EQ((std::vector<std::string>{"Thursday", "Thursday again"}), pt::LogMessages(thu));
    EXPECT_TRUE(DeleteFileA(wed.c_str())) << "the old day's file was let go";
    EXPECT_FALSE(DeleteFileA(thu.c_str())) << "the new day's file is held";

    utl_CloseLogs();
    EXPECT_TRUE(DeleteFileA(thu.c_str())) << "closed";
    WriteSetupLog("after closing");
    EXPECT_EQ(std::vector<std::string>{"after closing"}, pt::LogMessages(thu)) << "made and checked afresh";
}

// The log directory is held from the first line on, without delete sharing:
// it cannot be renamed (and a link put in its place) until the logs close.
TEST_F(Logs, TheLogDirectoryIsHeldUntilTheLogsClose)
{
    WriteSetupLog("holds it");
    EXPECT_FALSE(MoveFileA("c:\\PelmoLog", "c:\\PelmoLog.moved"));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
    utl_CloseLogs();
    ASSERT_TRUE(MoveFileA("c:\\PelmoLog", "c:\\PelmoLog.moved")) << "free once closed";
    EXPECT_TRUE(MoveFileA("c:\\PelmoLog.moved", "c:\\PelmoLog"));
}

// A new file that fails its check (one that landed somewhere else, as through
// a mount point put in place of the directory: Wine has none, so the seam
// fails the check) is deleted through its own handle before it is closed:
// the line is lost and no empty file stays behind to be used later.
TEST_F(Logs, ANewFileThatFailsItsCheckIsDeletedAndLeavesNothing)
{
    CreateDirectoryA("c:\\PelmoLog", NULL);
    ASSERT_TRUE(pt::WriteBytes(kDir + "setup2014060504.log", "old"));
    utl_SetLogClock(FakeClock);
    g_fakeNow = At(2014, 6, 12, 4);
    utl_FailNextNewLogCheck();
    WriteSetupLog("lost");
    EXPECT_EQ(std::vector<std::string>{}, pt::ListDir("c:\\PelmoLog")) << "rotated, and nothing made stays";

    WriteSetupLog("written");
    EXPECT_EQ(std::vector<std::string>{"written"}, pt::LogMessages(kDir + "setup2014061204.log"));
}

// More log names than files held at once: each still gets every line.
TEST_F(Logs, ManyLogNamesEachGetTheirOwnLines)
{
    utl_SetLogClock(FakeClock);
    g_fakeNow = At(2014, 6, 12, 4);
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 40; ++i)
            utl_WriteLog(("M" + std::to_string(i)).c_str(), ("round " + std::to_string(round)).c_str(), 0);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ((std::vector<std::string>{"round 0", "round 1", "round 2"}),
                  pt::LogMessages(kDir + "stp_M" + std::to_string(i) + "2014061204.log"))
            << i;
}

// The table of held files has 16 slots. A held file cannot be deleted, one
// let go can: so deleting shows which files the table still holds. Past 16
// names the least recently used file gives way, and only that one.
TEST_F(Logs, TheTableHoldsSixteenFilesAndLetsTheLeastRecentlyUsedGo)
{
    utl_SetLogClock(FakeClock);
    g_fakeNow = At(2014, 6, 12, 4);
    auto file = [](int i) { return kDir + "stp_L" + std::to_string(i) + "2014061204.log"; };
    auto held = [&](int i) { return !DeleteFileA(file(i).c_str()) && GetLastError() == ERROR_SHARING_VIOLATION; };
    for (int i = 0; i < 16; ++i)
        utl_WriteLog(("L" + std::to_string(i)).c_str(), "first", 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(held(i)) << "L" << i << ": 16 files fit";

    utl_WriteLog("L0", "again", 0); // L1 is now the least recently used
    utl_WriteLog("L16", "one more", 0);
    EXPECT_FALSE(held(1)) << "the least recently used file gives way";
    for (int i : {0, 2, 15, 16})
        EXPECT_TRUE(held(i)) << "L" << i;
}

// Two log names that differ only in their last character before the date
// stamp are two logs, each with its own held file: neither takes the other's
// slot as a new day's file of the same log would.
TEST_F(Logs, NamesThatDifferJustBeforeTheStampAreHeldApart)
{
    utl_SetLogClock(FakeClock);
    g_fakeNow = At(2014, 6, 12, 4);
    utl_WriteLog("Unpack1", "one", 0);
    utl_WriteLog("Unpack2", "two", 0);
    for (const char* f : {"stp_Unpack12014061204.log", "stp_Unpack22014061204.log"}) {
        EXPECT_FALSE(DeleteFileA((kDir + f).c_str())) << f << " is still held";
        EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError()) << f;
    }
    EXPECT_EQ(std::vector<std::string>{"one"}, pt::LogMessages(kDir + "stp_Unpack12014061204.log"));
    EXPECT_EQ(std::vector<std::string>{"two"}, pt::LogMessages(kDir + "stp_Unpack22014061204.log"));
}

// Lines of several threads, to the same log and to their own: every line is
// there, whole.
TEST_F(Logs, LinesOfSeveralThreadsStayWhole)
{
    utl_SetLogClock(FakeClock);
    g_fakeNow = At(2014, 6, 12, 4);
    const int kThreads = 4, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            const std::string own = "T" + std::to_string(t);
            for (int i = 0; i < kLines; ++i) {
                std::string text = own + " line " + std::to_string(i) + " " + std::string(100, 'a' + t);
                utl_WriteLog("Shared", text.c_str(), 0);
                utl_WriteLog(own.c_str(), text.c_str(), 0);
            }
        });
    for (std::thread& th : threads)
        th.join();
    std::vector<std::string> shared = pt::LogMessages(kDir + "stp_Shared2014061204.log");
    EXPECT_EQ((size_t)(kThreads * kLines), shared.size());
    for (int t = 0; t < kThreads; ++t) {
        const std::string own = "T" + std::to_string(t);
        std::vector<std::string> want;
        for (int i = 0; i < kLines; ++i)
            want.push_back(own + " line " + std::to_string(i) + " " + std::string(100, 'a' + t));
        EXPECT_EQ(want, pt::LogMessages(kDir + "stp_" + own + "2014061204.log")) << own;
        std::vector<std::string> mine;
        for (const std::string& l : shared)
            if (l.compare(0, own.size() + 1, own + " ") == 0)
                mine.push_back(l);
        EXPECT_EQ(want, mine) << own << " in the shared log";
    }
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
