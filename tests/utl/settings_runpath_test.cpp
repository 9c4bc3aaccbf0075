#include <gtest/gtest.h>

#include <string>

#include "support/winutil.h"
#include "utl/settings.h"

static std::string ModulePath()
{
    char p[MAX_PATH + 1] = {0};
    GetModuleFileNameA(NULL, p, sizeof p);
    return p;
}

TEST(RunPath, WithAndWithoutSeparator)
{
    char buf[MAX_PATH];
    ASSERT_EQ(1, getCurRunPath(buf, sizeof buf, 1));
    EXPECT_EQ(pt::BinDir() + "\\", buf);
    ASSERT_EQ(1, getCurRunPath(buf, sizeof buf, 0));
    EXPECT_EQ(pt::BinDir(), buf);
}

TEST(RunPath, FailuresAndTheirLogLines)
{
    pt::ClearLogs();
    std::string full = ModulePath();
    // Exactly as long as the path: no room for the zero.
    std::string buf(full.size(), 'x');
    EXPECT_EQ(0, getCurRunPath(&buf[0], (unsigned)buf.size(), 1));
    EXPECT_EQ(full.substr(0, full.size() - 1), buf.c_str());
    std::string roomy(full.size() + 1, 'x');
    EXPECT_EQ(1, getCurRunPath(&roomy[0], (unsigned)roomy.size(), 1));
    char one[1];
    EXPECT_EQ(0, getCurRunPath(one, 0, 1));
    EXPECT_EQ(0, getCurRunPath(nullptr, 10, 1));

    std::vector<std::string> lines = pt::LogMessages(pt::UtilityLogPath("UtlCommon"));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("getCurRunPath: insufficient buffer -- " + full.substr(0, full.size() - 1), lines[0]);
    EXPECT_EQ("getCurRunPath: invalid paras.", lines[1]);
    EXPECT_EQ("getCurRunPath: invalid paras.", lines[2]);
    pt::ClearLogs();
}

TEST(FileVersion, ReadsTheFixedVersionOrNamesTheStage)
{
    // Wine's own system DLLs carry version resources.
    char sys[MAX_PATH];
    GetSystemDirectoryA(sys, sizeof sys);
    std::string dll = std::string(sys) + "\\kernel32.dll";
    unsigned short v[4] = {0, 0, 0, 0};
    ASSERT_EQ(1, utl_GetFileVersion(dll.c_str(), v));
    EXPECT_TRUE(v[0] || v[1] || v[2] || v[3]);

    unsigned short bad[4] = {9, 9, 9, 9};
    EXPECT_EQ(0, utl_GetFileVersion("C:\\pelmo_test_missing\\none.dll", bad));
    EXPECT_EQ(FILEVER_SIZE, bad[2]);
    DWORD err;
    memcpy(&err, bad, sizeof err);
    EXPECT_NE(0u, err);

    // A file without a version resource: the test's own log-less scratch file.
    pt::ScratchDir dir("filever");
    ASSERT_TRUE(pt::WriteBytes(dir.file("plain.txt"), "no resources here"));
    EXPECT_EQ(0, utl_GetFileVersion(dir.file("plain.txt").c_str(), bad));
    EXPECT_EQ(FILEVER_SIZE, bad[2]);
}
