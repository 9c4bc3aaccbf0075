// Logs and links: someone replaced "c:\PelmoLog" with a link to a directory of
// theirs, holding read-only files named like old logs of today's weekday. A
// full run of the real Setup.exe must neither write into that directory nor
// rotate (delete) anything in it. The same files in the real log directory
// are rotated, which shows that the run would have removed them.
//
// Wine shows a Unix symbolic link as a directory carrying a reparse point; a
// junction or a directory link on Windows is refused the same way. Wine keeps
// no DACLs, so nothing here depends on permissions.
#include <gtest/gtest.h>

#include <map>

#include "support/archive_builder.h"
#include "support/payload.h"
#include "support/tmproot.h"
#include "support/unixlink.h"
#include "support/winutil.h"
#include "utl/log.h"

namespace {

const char kLogDir[] = "c:\\PelmoLog";

// The date stamp of the same weekday one week before today.
std::string StampWeekAgo()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    FILETIME ft;
    SystemTimeToFileTime(&t, &ft);
    ULARGE_INTEGER v;
    v.LowPart = ft.dwLowDateTime, v.HighPart = ft.dwHighDateTime;
    v.QuadPart -= 7ULL * 24 * 3600 * 10000000;
    ft.dwLowDateTime = v.LowPart, ft.dwHighDateTime = v.HighPart;
    FileTimeToSystemTime(&ft, &t);
    char s[16];
    wsprintfA(s, "%04u%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wDayOfWeek);
    return s;
}

// Names, bytes and attributes of every entry of a directory.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> out;
    for (const std::string& name : pt::ListDir(dir)) {
        std::string path = dir + "\\" + name;
        char attr[16];
        wsprintfA(attr, "%08lx:", GetFileAttributesA(path.c_str()));
        out[name] = attr + pt::ReadText(path);
    }
    return out;
}

class LogLinks : public ::testing::Test {
protected:
    pt::TmpRootGuard tmp;
    pt::ScratchDir dir{"e2e_loglink"};
    pt::ScratchDir victim{"e2e_loglink_victim"};
    std::vector<std::string> oldLogs;

    void SetUp() override
    {
        SetEnvironmentVariableA("PELMO_RECORD", dir.file("record.txt").c_str());
        SetEnvironmentVariableA("PELMO_COMPANION_MS", "200");
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", "300");
        ASSERT_TRUE(pt::WriteBytes(dir.file("bootstrap.exe"),
                                   pt::BootstrapBytes(pt::SetupStub(), pt::FixturePayloadArchive({}))));
        std::string week = StampWeekAgo();
        oldLogs = {"setup" + week + ".log", "stp_UtlFile" + week + ".log"}; // two logs a full run writes
        utl_CloseLogs(); // this process's own, which would keep the directory in place
        pt::RemoveTree(kLogDir);
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("PELMO_RECORD", nullptr);
        SetEnvironmentVariableA("PELMO_COMPANION_MS", nullptr);
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", nullptr);
        for (const std::string& name : pt::ListDir(victim.path()))
            SetFileAttributesA(victim.file(name).c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    // Read-only old logs of today's weekday and one other file in dir.
    void Plant(const std::string& where)
    {
        for (const std::string& name : oldLogs) {
            ASSERT_TRUE(pt::WriteBytes(where + "\\" + name, "kept: " + name));
            ASSERT_TRUE(SetFileAttributesA((where + "\\" + name).c_str(), FILE_ATTRIBUTE_READONLY));
        }
        ASSERT_TRUE(pt::WriteBytes(where + "\\notes.txt", "not a log"));
    }

    void RunFullInstall()
    {
        pt::RunResult r = pt::RunProgram(dir.file("bootstrap.exe"), "", 60000);
        ASSERT_TRUE(r.exited);
        EXPECT_TRUE(r.boxes.empty());
        EXPECT_NE(std::string::npos, pt::ReadText(dir.file("record.txt")).find("installer end"))
            << "the run went all the way, logging as it went";
    }
};

TEST_F(LogLinks, ControlInTheRealLogDirectoryTheOldReadOnlyLogsAreRotated)
{
    ASSERT_TRUE(CreateDirectoryA(kLogDir, NULL));
    Plant(kLogDir);
    RunFullInstall();
    for (const std::string& name : oldLogs)
        EXPECT_FALSE(pt::Exists(std::string(kLogDir) + "\\" + name)) << name;
    EXPECT_TRUE(pt::Exists(std::string(kLogDir) + "\\notes.txt"));
    EXPECT_FALSE(pt::LogMessages(pt::SetupLogPath()).empty());
}

TEST_F(LogLinks, LogDirectoryAsALinkLeavesItsTargetExactlyAsItWas)
{
    Plant(victim.path());
    std::map<std::string, std::string> before = Snapshot(victim.path());
    ASSERT_EQ(3u, before.size());
    {
        pt::DirLink link(kLogDir, victim.path());
        ASSERT_TRUE(link.ok());
        RunFullInstall();
    }
    EXPECT_EQ(before, Snapshot(victim.path()));
}

} // namespace
