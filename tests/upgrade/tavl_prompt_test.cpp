#include "upgrade/store_fixture.h"
#include "upgrade/upgrade.h"

using namespace ut;

namespace {
std::string P(const std::string& s) { return "IsTavlUninstallPrompt:" + s; }
const std::string kProtected = "[CusInfo]\r\nTavlUninstall=1\r\nTavlUninstallPass=VGF2bA==\r\n";

class TavlPrompt : public StoreTest {
protected:
    std::string dir;
    char pwd[128] = {0};
    void SetUp() override
    {
        StoreTest::SetUp();
        dir = root.file("Tavl");
        CreateDirectoryA(dir.c_str(), NULL);
        RegSetText("SOFTWARE\\Pelmo\\Tavl", "TavlPath", dir);
    }
};
} // namespace

TEST_F(TavlPrompt, OutcomeTable)
{
    EXPECT_EQ(0, IsTavlUninstallPrompt("setup", nullptr));
    EXPECT_EQ(P("parameter err."), Lines().back());

    WritePair(dir, TAVL, kProtected);
    EXPECT_EQ(1, IsTavlUninstallPrompt("setup", pwd));
    EXPECT_STREQ("VGF2bA==", pwd);
    std::vector<std::string> lines = Lines();
    EXPECT_EQ((std::vector<std::string>{P("Get UninstallPwd from TavlUninstall.ini succ."),
                                        P("Need prompt uninstall password Dlg")}),
              std::vector<std::string>(lines.end() - 2, lines.end()));

    pt::ClearLogs();
    memset(pwd, 0, sizeof pwd);
    WritePair(dir, TAVL, "[CusInfo]\r\nTavlUninstall=1\r\n");
    EXPECT_EQ(1, IsTavlUninstallPrompt("setup", pwd));
    EXPECT_STREQ("", pwd);
    EXPECT_EQ(std::vector<std::string>{P("Need prompt uninstall password Dlg")}, Lines());

    pt::ClearLogs();
    WritePair(dir, TAVL, "[CusInfo]\r\nTavlUninstall=0\r\n");
    EXPECT_EQ(0, IsTavlUninstallPrompt("setup", pwd));
    EXPECT_EQ(std::vector<std::string>{P("NO need uninstall password Dlg")}, Lines());

    pt::ClearLogs();
    RegClearClient();
    EXPECT_EQ(0, IsTavlUninstallPrompt("setup", pwd));
    EXPECT_EQ(std::vector<std::string>{P("Get Tavl install path fail.")}, Lines());

    pt::ClearLogs();
    RegSetText("SOFTWARE\\Pelmo\\Tavl", "TavlPath", dir + "\\gone");
    EXPECT_EQ(0, IsTavlUninstallPrompt("setup", pwd));
    EXPECT_EQ(std::vector<std::string>{P("Tavl install path, not exist.")}, Lines());
}

TEST_F(TavlPrompt, MissingFilesComeFromTheBackupVerificationFileFirst)
{
    WritePair(backup, TAVL, kProtected);
    EXPECT_EQ(1, IsTavlUninstallPrompt("setup", pwd));
    EXPECT_TRUE(pt::Exists(dir + "\\TavlUninstall.vrf"));
    EXPECT_TRUE(pt::Exists(dir + "\\TavlUninstall.ini"));

    // Without a backup of the .vrf, the missing .vrf stops it before the .ini is looked at.
    pt::ClearLogs();
    DeleteFileA((dir + "\\TavlUninstall.vrf").c_str());
    DeleteFileA((dir + "\\TavlUninstall.ini").c_str());
    DeleteFileA((backup + "\\TavlUninstall.vrf").c_str());
    EXPECT_EQ(0, IsTavlUninstallPrompt("setup", pwd));
    EXPECT_FALSE(pt::Exists(dir + "\\TavlUninstall.ini"));
    EXPECT_EQ(std::vector<std::string>{P("TavlUninstall.vrf not exist, copyBak TavlUninstall.vrf return false!")},
              Lines());
}

TEST_F(TavlPrompt, TamperedIniIsRestoredSilentlyOrReportedInOneLine)
{
    WritePair(backup, TAVL, kProtected);
    WritePair(dir, TAVL, kProtected);
    Tamper(dir + "\\TavlUninstall.ini");
    EXPECT_EQ(1, IsTavlUninstallPrompt("setup", pwd));
    EXPECT_EQ((std::vector<std::string>{P("Get UninstallPwd from TavlUninstall.ini succ."),
                                        P("Need prompt uninstall password Dlg")}),
              Lines());

    pt::ClearLogs();
    Tamper(dir + "\\TavlUninstall.ini");
    Tamper(backup + "\\TavlUninstall.ini");
    EXPECT_EQ(0, IsTavlUninstallPrompt("setup", pwd));
    EXPECT_EQ(std::vector<std::string>{P("Tavl Uninstall Verify failed. copy bak re Verify fail")}, Lines());
}
