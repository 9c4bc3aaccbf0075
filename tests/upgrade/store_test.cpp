#include "upgrade/store_fixture.h"
#include "upgrade/upgrade.h"

using namespace ut;

namespace {
std::string P(const std::string& s) { return "utl_LoadCusIniFile:" + s; }
const std::string kIni = "[Functions]\r\nUninstall=1\r\n";
} // namespace

using CustomStore = StoreTest;

TEST_F(CustomStore, ValidCurrentStoreAnswersYesWithoutALine)
{
    WritePair(reginfo, CUSTOM, kIni);
    EXPECT_EQ(1, utl_LoadCusIniFile("setup"));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(CustomStore, MissingReginfoIsCreatedThenTheLegacyStoreIsTried)
{
    EXPECT_EQ(0, utl_LoadCusIniFile("setup"));
    EXPECT_TRUE(pt::Exists(reginfo));
    EXPECT_EQ((std::vector<std::string>{P("CusIniVerify new failed,try for old."),
                                        P("CusIniVerify old failed,return false.")}),
              Lines());
}

TEST_F(CustomStore, ValidLegacyStoreIsMigratedAndTheLegacyTreeRemoved)
{
    WritePair(legacy, CUSTOM, kIni);
    WritePair(legacy, UNINSTALL_INFO, "[Functions]\r\nUninstall=0\r\n");
    CreateDirectoryA((commonFiles + "\\Morvane\\Other").c_str(), NULL);
    pt::WriteBytes(commonFiles + "\\Morvane\\Other\\x.txt", "x");
    EXPECT_EQ(1, utl_LoadCusIniFile("setup"));
    for (const char* f : {"PelmoCustom.ini", "PelmoCustom.vrf", "PelmoUninstallInfo.ini", "PelmoUninstallInfo.vrf"})
        EXPECT_TRUE(pt::Exists(reginfo + "\\" + f)) << f;
    EXPECT_FALSE(pt::Exists(commonFiles + "\\Morvane"));
    EXPECT_EQ((std::vector<std::string>{P("CusIniVerify new failed,try for old."),
                                        P("CusIniVerify old true,so copy files.")}),
              Lines());
}

TEST_F(CustomStore, LegacyStoreWithoutUninstallInformationStopsAtThatCopy)
{
    WritePair(legacy, CUSTOM, kIni);
    EXPECT_EQ(0, utl_LoadCusIniFile("setup"));
    EXPECT_TRUE(pt::Exists(reginfo + "\\PelmoCustom.ini"));
    EXPECT_TRUE(pt::Exists(reginfo + "\\PelmoCustom.vrf"));
    EXPECT_TRUE(pt::Exists(legacy + "\\PelmoCustom.ini")) << "the legacy tree stays";
    EXPECT_EQ(P("CopyFile PelmoUninstallInfo.ini return false!"), Lines().back());
}

TEST_F(CustomStore, CommonFilesIsCachedAndFallsBackToTheSystemDrive)
{
    std::string first = utl_GetCommonProgramFiles();
    EXPECT_EQ(commonFiles, first);
    SetEnvironmentVariableA("CommonProgramFiles", "C:\\elsewhere");
    EXPECT_EQ(first, utl_GetCommonProgramFiles()) << "looked up once per run";

    char sys[MAX_PATH];
    GetSystemDirectoryA(sys, MAX_PATH);
    std::string fallback = std::string(1, sys[0]) + ":\\Program Files\\Common Files";
    for (const std::string& value : {std::string(), std::string(300, 'x')}) {
        utl_ResetCommonProgramFilesCache();
        SetEnvironmentVariableA("CommonProgramFiles", value.empty() ? NULL : value.c_str());
        const char* cf = utl_GetCommonProgramFiles();
        ASSERT_NE(nullptr, cf);
        EXPECT_EQ(fallback, cf) << "value of " << value.size() << " characters";
    }
}

// A Common Files directory that fits its cache but leaves no room for the
// reginfo sub-path: the one failure line is written as for every other end.
TEST_F(CustomStore, ReginfoPathThatDoesNotFitIsLogged)
{
    utl_ResetCommonProgramFilesCache();
    std::string longCommon = "C:\\" + std::string(240, 'c');
    SetEnvironmentVariableA("CommonProgramFiles", longCommon.c_str());
    ASSERT_STREQ(longCommon.c_str(), utl_GetCommonProgramFiles());
    EXPECT_EQ(0, utl_LoadCusIniFile("setup"));
    EXPECT_EQ(std::vector<std::string>{P(" the reginfo path is too long!")}, Lines());
    utl_ResetCommonProgramFilesCache();
}

TEST_F(CustomStore, BackupDirectoryFollowsSystemRootOrTheWindowsDirectory)
{
    char out[MAX_PATH + 1];
    ASSERT_EQ(1, GetBackupDir(out, sizeof out));
    EXPECT_EQ(root.file("win") + "\\system32\\", out);
    SetEnvironmentVariableA("SystemRoot", NULL);
    char win[MAX_PATH];
    GetWindowsDirectoryA(win, MAX_PATH);
    ASSERT_EQ(1, GetBackupDir(out, sizeof out));
    EXPECT_EQ(std::string(win) + "\\system32\\", out);
    EXPECT_EQ(0, GetBackupDir(out, 5)) << "a buffer too small is refused, not overrun";
}
