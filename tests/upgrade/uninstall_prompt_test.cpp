#include "upgrade/store_fixture.h"
#include "upgrade/upgrade.h"

using namespace ut;

namespace {
const std::string kProtected = "[Functions]\r\nUninstall=1\r\nInstall=U2FsdGVkUGFzcw==\r\n";
std::string P(const std::string& s) { return "IsUninstallPrompt:" + s; }

class UninstallPrompt : public StoreTest {
protected:
    char pwd[128];
    void SetUp() override
    {
        StoreTest::SetUp();
        memset(pwd, 0, sizeof pwd);
    }
    void Installed() { RegSetText(kUninstallCurrent, "DisplayVersion", "6.1.2"); }
    // The lines after the store's own (utl_LoadCusIniFile) lines.
    std::vector<std::string> PromptLines()
    {
        std::vector<std::string> out;
        for (const std::string& l : Lines())
            if (l.rfind("IsUninstallPrompt:", 0) == 0)
                out.push_back(l);
        return out;
    }
};
} // namespace

TEST_F(UninstallPrompt, NullBufferWritesOneLineAndAnswersNo)
{
    EXPECT_EQ(0, IsUninstallPrompt("setup", nullptr));
    EXPECT_EQ(std::vector<std::string>{P("parameter err.")}, Lines());
}

TEST_F(UninstallPrompt, VerifiedCustomFileWithFlagAndPasswordAsksForTheDialog)
{
    WritePair(reginfo, CUSTOM, kProtected);
    RegSetDword("SOFTWARE\\Pelmo", "Uninstall", 0); // not consulted
    Installed();
    EXPECT_EQ(1, IsUninstallPrompt("setup", pwd));
    EXPECT_STREQ("U2FsdGVkUGFzcw==", pwd);
    EXPECT_EQ((std::vector<std::string>{P("Get UninstallPwd from PelmoCustom.ini succ."),
                                        P("Get Version from reg succ. 6.1.2"),
                                        P("Need prompt uninstall password Dlg")}),
              Lines());
}

TEST_F(UninstallPrompt, AVerifiedFileIsTheOnlySourceEvenWithoutFlagOrPassword)
{
    Installed();
    RegSetDword("SOFTWARE\\Pelmo", "Uninstall", 1);
    RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", "FROMREG");

    WritePair(reginfo, CUSTOM, "[Functions]\r\nUninstall=0\r\nInstall=abc\r\n");
    EXPECT_EQ(0, IsUninstallPrompt("setup", pwd));
    EXPECT_EQ(P("!dwResult, return false."), Lines().back());

    pt::ClearLogs();
    memset(pwd, 0, sizeof pwd);
    WritePair(reginfo, CUSTOM, "[Functions]\r\nUninstall=1\r\n");
    EXPECT_EQ(1, IsUninstallPrompt("setup", pwd));
    EXPECT_STREQ("", pwd);
    EXPECT_EQ((std::vector<std::string>{P("Get Version from reg succ. 6.1.2"),
                                        P("Need prompt uninstall password Dlg")}),
              Lines());
}

TEST_F(UninstallPrompt, TamperedCustomFileIsRestoredFromAValidBackup)
{
    WritePair(backup, CUSTOM, kProtected);
    WritePair(reginfo, CUSTOM, kProtected);
    Tamper(reginfo + "\\PelmoCustom.ini");
    Installed();
    EXPECT_EQ(1, IsUninstallPrompt("setup", pwd));
    EXPECT_STREQ("U2FsdGVkUGFzcw==", pwd);
    EXPECT_EQ(pt::ReadText(backup + "\\PelmoCustom.ini"), pt::ReadText(reginfo + "\\PelmoCustom.ini"));
    std::vector<std::string> lines = PromptLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(P("verifying PelmoCustom info FAILED with Err  ,So copy bak files!"), lines[0]);
    EXPECT_EQ(P("Need prompt uninstall password Dlg"), lines.back());
}

TEST_F(UninstallPrompt, TamperedBackupTooFallsToTheUninstallInformation)
{
    WritePair(backup, CUSTOM, kProtected);
    Tamper(backup + "\\PelmoCustom.ini");
    WritePair(reginfo, CUSTOM, kProtected);
    Tamper(reginfo + "\\PelmoCustom.ini");
    WritePair(reginfo, UNINSTALL_INFO, "[Functions]\r\nUninstall=1\r\nInstall=FromUninstallInfo\r\n");
    Installed();
    EXPECT_EQ(1, IsUninstallPrompt("setup", pwd));
    EXPECT_STREQ("FromUninstallInfo", pwd);
    std::vector<std::string> lines = PromptLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(P("verifying PelmoCustom info FAILED with Err  ,So copy bak files!"
                "verifying PelmoCustom info FAILED again!"),
              lines[0]);
    EXPECT_EQ(P("Get UninstallPwd from PelmoUninstallInfo.ini succ."), lines[1]);
}

TEST_F(UninstallPrompt, MissingBackupsFallThroughToTheRegistry)
{
    RegSetDword("SOFTWARE\\Pelmo", "Uninstall", 1);
    RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", "REGPWD");
    Installed();
    EXPECT_EQ(1, IsUninstallPrompt("setup", pwd));
    EXPECT_STREQ("REGPWD", pwd);
    EXPECT_FALSE(pt::Exists(reginfo + "\\PelmoCustom.vrf")) << "the .vrf is not copied after the .ini failed";
    EXPECT_EQ((std::vector<std::string>{
                  P("verifying PelmoCustom info FAILED with Err  ,So copy bak files!CopyFile PelmoCustom.ini return false!"),
                  P("verifying uninstall info FAILED with Err  ,So copy bak files!CopyFile PelmoUninstallInfo.ini return false!"),
                  P("Get Uninstall from reg succ"), P("Get UninstallPwd from reg Succ."),
                  P("Get Version from reg succ. 6.1.2"), P("Need prompt uninstall password Dlg")}),
              PromptLines());
}

TEST_F(UninstallPrompt, RegistryFlagSourcesAndThePasswordKeyThatGoesWithThem)
{
    Installed();
    // Only under the older key: the password is read there too.
    RegSetDword("SOFTWARE\\Orvan\\Pelmo", "Uninstall", 1);
    RegSetText("SOFTWARE\\Orvan\\Pelmo", "UninstallPwd", "OLDKEY");
    RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", "NEWKEY");
    EXPECT_EQ(1, IsUninstallPrompt("setup", pwd));
    EXPECT_STREQ("OLDKEY", pwd);

    // In neither: no prompt, and the lines say why.
    RegClearClient();
    Installed();
    pt::ClearLogs();
    memset(pwd, 0, sizeof pwd);
    EXPECT_EQ(0, IsUninstallPrompt("setup", pwd));
    std::vector<std::string> lines = PromptLines();
    std::vector<std::string> tail(lines.end() - 4, lines.end());
    EXPECT_EQ((std::vector<std::string>{P("Get Uninstall from reg failed"), P("Get Uninstall from old reg failed"),
                                        P("Get UninstallPwd from reg fail,Return true."),
                                        P("!dwResult, return false.")}),
              tail);
}

TEST_F(UninstallPrompt, PasswordLengthLimitsOfRegistryAndIniSources)
{
    Installed();
    RegSetDword("SOFTWARE\\Pelmo", "Uninstall", 1);
    RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", std::string(127, 'r'));
    EXPECT_EQ(1, IsUninstallPrompt("setup", pwd));
    EXPECT_EQ(std::string(127, 'r'), pwd);

    memset(pwd, 0, sizeof pwd);
    RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", std::string(128, 'r'));
    EXPECT_EQ(1, IsUninstallPrompt("setup", pwd));
    EXPECT_STREQ("", pwd) << "a 128-character value is a failed read";

    WritePair(reginfo, CUSTOM, "[Functions]\r\nUninstall=1\r\nInstall=" + std::string(128, 'i') + "\r\n");
    EXPECT_EQ(1, IsUninstallPrompt("setup", pwd));
    EXPECT_EQ(std::string(127, 'i'), pwd);
}

TEST_F(UninstallPrompt, PresenceOfTheInstalledClient)
{
    WritePair(reginfo, CUSTOM, kProtected);
    struct Case {
        const char* current;
        const char* older;
        int result;
        const char* lastLine;
    } cases[] = {
        {"", nullptr, 1, "Need prompt uninstall password Dlg"}, // empty version counts as present
        {nullptr, "5.0", 1, "Get Version from old reg succ, return true."},
        {nullptr, nullptr, 0, "Get Version from old reg failed, return false."},
    };
    for (const Case& c : cases) {
        RegClearClient();
        pt::ClearLogs();
        if (c.current)
            RegSetText(kUninstallCurrent, "DisplayVersion", c.current);
        if (c.older)
            RegSetText(kUninstallOlder, "DisplayVersion", c.older);
        EXPECT_EQ(c.result, IsUninstallPrompt("setup", pwd)) << c.lastLine;
        EXPECT_EQ(P(c.lastLine), Lines().back());
    }
}
