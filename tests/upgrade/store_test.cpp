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

TEST_F(CustomStore, CommonFilesIsLookedUpOnceAndAFailureIsNotKept)
{
    EXPECT_STREQ(commonFiles.c_str(), utl_GetCommonProgramFiles());
    g_fakeDirs.commonFiles = L"C:\\elsewhere";
    EXPECT_STREQ(commonFiles.c_str(), utl_GetCommonProgramFiles()) << "looked up once per run";
    EXPECT_EQ(1, g_fakeDirs.commonCalls);

    utl_ResetCommonProgramFilesCache();
    g_fakeDirs.commonResult = E_FAIL;
    EXPECT_EQ(nullptr, utl_GetCommonProgramFiles());
    g_fakeDirs.commonResult = S_OK;
    EXPECT_STREQ("C:\\elsewhere", utl_GetCommonProgramFiles()) << "a failure is not cached";
    EXPECT_EQ(3, g_fakeDirs.commonCalls);
}

// The folder's text must come over into the ANSI code page exactly and fit
// the 261-byte cache; otherwise there is no Common Files folder, never a
// look-alike or a cut-off name.
TEST_F(CustomStore, CommonFilesMustConvertExactlyAndFit)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "the rows are written for code page 1252";
    struct Row {
        const char* what;
        std::wstring folder;
        bool found;
        std::string expected;
    };
    const Row rows[] = {
        {"another drive", L"D:\\Program Files (x86)\\Common Files", true, "D:\\Program Files (x86)\\Common Files"},
        {"a character of the code page", L"C:\\Programme\\Gemeinsame Dateien \x00e9", true,
         "C:\\Programme\\Gemeinsame Dateien \xe9"},
        {"260 characters", L"C:\\" + std::wstring(257, L'c'), true, "C:\\" + std::string(257, 'c')},
        {"261 characters", L"C:\\" + std::wstring(258, L'c'), false, ""},
        // Best fit would make this "Program Files": another, real folder.
        {"a character with a look-alike", L"C:\\Program F\x0131les\\Common Files", false, ""},
        {"a character the code page lacks", L"C:\\\x0e01\\Common Files", false, ""},
        {"empty", L"", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        utl_ResetCommonProgramFilesCache();
        g_fakeDirs.commonFiles = row.folder;
        const char* cf = utl_GetCommonProgramFiles();
        if (row.found)
            EXPECT_STREQ(row.expected.c_str(), cf);
        else
            EXPECT_EQ(nullptr, cf);
    }
}

// A Common Files directory that fits its cache but leaves no room for the
// reginfo sub-path: the one failure line is written as for every other end.
TEST_F(CustomStore, ReginfoPathThatDoesNotFitIsLogged)
{
    std::string longCommon = "C:\\" + std::string(240, 'c');
    g_fakeDirs.commonFiles = Widen(longCommon);
    utl_ResetCommonProgramFilesCache();
    ASSERT_STREQ(longCommon.c_str(), utl_GetCommonProgramFiles());
    EXPECT_EQ(0, utl_LoadCusIniFile("setup"));
    EXPECT_EQ(std::vector<std::string>{P(" the reginfo path is too long!")}, Lines());
}

TEST_F(CustomStore, BackupDirectoryIsTheWindowsDirectoryAndSystem32)
{
    char out[MAX_PATH + 1];
    ASSERT_EQ(1, GetBackupDir(out, sizeof out));
    EXPECT_EQ(root.file("win") + "\\system32\\", out);
    EXPECT_EQ(0, GetBackupDir(out, 5)) << "a buffer too small is refused, not overrun";
    struct Row {
        const char* what;
        std::string windows;
        int built;
    };
    const Row rows[] = {
        {"no answer", "", 0},
        {"250 characters: 260 with the tail", "C:\\" + std::string(247, 'w'), 1},
        {"251 characters: 261 with the tail", "C:\\" + std::string(248, 'w'), 0},
        {"longer than the query's buffer", "C:\\" + std::string(300, 'w'), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_fakeDirs.windows = row.windows;
        memset(out, 'x', sizeof out);
        EXPECT_EQ(row.built, GetBackupDir(out, sizeof out));
        if (row.built)
            EXPECT_EQ(row.windows + "\\system32\\", out);
    }
}

namespace {
// Sets an environment variable for the scope, the old value (or its absence)
// coming back at the end.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : m_name(name)
    {
        char buf[1024];
        DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
        m_had = n > 0 && n < sizeof buf;
        if (m_had)
            m_old.assign(buf, n);
        SetEnvironmentVariableA(name, value);
    }
    ~EnvGuard() { SetEnvironmentVariableA(m_name.c_str(), m_had ? m_old.c_str() : NULL); }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

std::string Env(const char* name)
{
    char buf[1024];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// The folders of this build tree's Wine prefix as an untouched 32-bit process
// sees them.
const char kPrefixCommonFiles[] = "C:\\Program Files\\Common Files";
const char kPrefixBackupDir[] = "C:\\windows\\system32\\";
} // namespace

// The platform's answers: the prefix's own folders, and the same again with
// both variables planted in this process's environment.
TEST(StoreFolders, ComeFromThePlatformWhateverTheEnvironmentSays)
{
    UninstallFakeDirs();
    EXPECT_STREQ(kPrefixCommonFiles, utl_GetCommonProgramFiles());
    char out[MAX_PATH + 1];
    ASSERT_EQ(1, GetBackupDir(out, sizeof out));
    EXPECT_STREQ(kPrefixBackupDir, out);

    EnvGuard common("CommonProgramFiles", "C:\\planted\\Common Files");
    EnvGuard root("SystemRoot", "C:\\planted\\win");
    ASSERT_EQ("C:\\planted\\Common Files", Env("CommonProgramFiles")) << "the plant took";
    ASSERT_EQ("C:\\planted\\win", Env("SystemRoot"));
    utl_ResetCommonProgramFilesCache();
    EXPECT_STREQ(kPrefixCommonFiles, utl_GetCommonProgramFiles());
    ASSERT_EQ(1, GetBackupDir(out, sizeof out));
    EXPECT_STREQ(kPrefixBackupDir, out);
    utl_ResetCommonProgramFilesCache();
}

// Another process started with both variables planted, as an elevated run
// inherits them: its folders do not move. Wine sets SystemRoot afresh for
// every process it starts (measured), so only the Common Files plant reaches
// the child; the SystemRoot plant is shown in this process above.
TEST(StoreFolders, APlantedEnvironmentDoesNotMoveThemInAnotherProcess)
{
    pt::ScratchDir dir("store_folders");
    pt::CapturedRun r;
    {
        EnvGuard common("CommonProgramFiles", "C:\\planted\\Common Files");
        EnvGuard root("SystemRoot", "C:\\planted\\win");
        r = pt::RunCaptured(pt::BinDir() + "\\fixture_storedirs.exe", "", dir.path());
    }
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode);
    const std::string& text = r.out;
    EXPECT_NE(std::string::npos, text.find("env CommonProgramFiles=C:\\planted\\Common Files\r\n"))
        << "the plant reached the process: " << text;
    EXPECT_NE(std::string::npos, text.find(std::string("common=") + kPrefixCommonFiles + "\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find(std::string("backup=") + kPrefixBackupDir + "\r\n")) << text;
}
