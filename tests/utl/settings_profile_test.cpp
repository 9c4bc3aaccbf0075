#include <gtest/gtest.h>

#include <string>

#include "support/winutil.h"
#include "utl/log.h"
#include "utl/settings.h"

TEST(Profile, ReadStringLimits)
{
    pt::ScratchDir dir("profile_read");
    std::string ini = dir.file("a.ini");
    std::string longValue(200, 'L');
    ASSERT_TRUE(pt::WriteBytes(ini, "[config]\r\nShort=abc\r\nLong=" + longValue + "\r\nEmpty=\r\n"));
    char out[300];
    memset(out, 'Q', sizeof out);
    EXPECT_EQ(0, utl_ReadProfileString(ini.c_str(), "config", "Short", out, 128)); // size must exceed 128
    EXPECT_EQ('Q', out[0]);
    EXPECT_EQ(3, utl_ReadProfileString(ini.c_str(), "config", "Short", out, 129));
    EXPECT_EQ(std::string("abc") + std::string(126, '\0'), std::string(out, 129)); // rest zero-filled
    EXPECT_EQ('Q', out[129]);
    EXPECT_EQ(127, utl_ReadProfileString(ini.c_str(), "config", "Long", out, 261));
    EXPECT_EQ(std::string(127, 'L'), out);
    memset(out, 'Q', sizeof out);
    EXPECT_EQ(0, utl_ReadProfileString(ini.c_str(), "config", "Empty", out, 261));
    EXPECT_EQ(0, utl_ReadProfileString(ini.c_str(), "config", "Missing", out, 261));
    EXPECT_EQ('Q', out[0]); // left as it was
    EXPECT_EQ(0, utl_ReadProfileString(nullptr, "config", "Short", out, 261));
    EXPECT_EQ(0, utl_ReadProfileString(ini.c_str(), nullptr, "Short", out, 261));
    EXPECT_EQ(0, utl_ReadProfileString(ini.c_str(), "config", nullptr, out, 261));
    EXPECT_EQ(0, utl_ReadProfileString(ini.c_str(), "config", "Short", nullptr, 261));
}

TEST(Profile, WritersAndSectionNames)
{
    pt::ScratchDir dir("profile_write");
    std::string ini = dir.file("w.ini");
    const char* f = ini.c_str();
    EXPECT_EQ(1, utl_WriteProfileInt(f, "Net", "Retries", -3));
    EXPECT_EQ(1, utl_WriteSupportedConnTypes(f, "Net", 12));
    EXPECT_EQ(1, utl_WriteProfileText(f, "Net", "Name", "lan 1"));
    EXPECT_EQ(1, utl_WriteComponents(f, 4000000000u, 7u));
    char v[64];
    GetPrivateProfileStringA("Net", "Retries", "", v, sizeof v, f);
    EXPECT_STREQ("-3", v);
    GetPrivateProfileStringA("Net", "SupportedConnTypes", "", v, sizeof v, f);
    EXPECT_STREQ("12", v);
    GetPrivateProfileStringA("Net", "Name", "", v, sizeof v, f);
    EXPECT_STREQ("lan 1", v);
    GetPrivateProfileStringA("Components", "ProtoComponents", "", v, sizeof v, f);
    EXPECT_STREQ("4000000000", v);
    GetPrivateProfileStringA("Components", "FuncComponents", "", v, sizeof v, f);
    EXPECT_STREQ("7", v);

    EXPECT_EQ(1, utl_ProfileSectionExists(f, "Components"));
    EXPECT_EQ(1, utl_ProfileSectionExists(f, "Net"));
    EXPECT_EQ(0, utl_ProfileSectionExists(f, "net")); // case counts
    EXPECT_EQ(0, utl_ProfileSectionExists(f, "Comp"));
    EXPECT_EQ(0, utl_ProfileSectionExists(dir.file("none.ini").c_str(), "Net"));
}

TEST(Profile, CustomOptions)
{
    pt::ScratchDir dir("profile_cus");
    CusOptions o;
    memset(&o, 0x11, sizeof o);
    EXPECT_EQ(0, utl_ReadCusOptions(dir.path().c_str(), &o));
    EXPECT_EQ(0x11111111, o.customIcon); // untouched
    ASSERT_TRUE(pt::WriteBytes(dir.file("PelmoCustom.ini"),
                               "[LogoOptions]\r\nCustomIcon=1\r\nCusIconName=logo.ico\r\n"
                               "[OtherOptions]\r\nSilentInstall=1\r\n[Tavl]\r\nMakeSetup=2\r\n"));
    ASSERT_EQ(1, utl_ReadCusOptions(dir.path().c_str(), &o));
    EXPECT_EQ(1, o.customIcon);
    EXPECT_EQ(1, o.silentInstall);
    EXPECT_EQ(0, o.silentUpd);
    EXPECT_EQ(2, o.makeSetup);
    EXPECT_STREQ("logo.ico", o.iconName);
    EXPECT_EQ(0, o.hasCpIcon);
    EXPECT_STREQ("", o.cpIconName);
    ASSERT_TRUE(pt::WriteBytes(dir.file("PelmoCustom.ini"), "[LogoOptions]\r\nCpIcon=cp.ico\r\n"));
    ASSERT_EQ(1, utl_ReadCusOptions(dir.path().c_str(), &o));
    EXPECT_EQ(1, o.hasCpIcon);
    EXPECT_STREQ("cp.ico", o.cpIconName);
    EXPECT_EQ(0, o.customIcon);
}

// Files next to the test program: the run directory of these operations.
TEST(Profile, RunDirectorySettingsFiles)
{
    std::string bin = pt::BinDir();
    std::string mng = bin + "\\PelmoMngCenter.ini";
    std::string custom = bin + "\\custom";
    bool madeCustom = CreateDirectoryA(custom.c_str(), NULL) != 0;

    DeleteFileA(mng.c_str());
    utl_SetLogDetailSwitch(1);
    utl_LoadLogDetail();
    EXPECT_EQ(0, utl_GetLogDetailSwitch()); // no file: off
    EXPECT_EQ(0, utl_GetLogDetail());
    EXPECT_EQ(0, utl_IsUpdateEnabled());
    ASSERT_TRUE(pt::WriteBytes(mng, "[config]\r\nLogDetail=1\r\nbUpdEnabe=1\r\n"));
    utl_LoadLogDetail();
    EXPECT_EQ(1, utl_GetLogDetailSwitch());
    EXPECT_EQ(1, utl_GetLogDetail());
    EXPECT_EQ(1, utl_IsUpdateEnabled());
    utl_SetLogDetailSwitch(0);
    DeleteFileA(mng.c_str());

    char text[128];
    strcpy(text, "old");
    EXPECT_EQ(1, utl_GetCusTimeStamp(text, sizeof text));
    EXPECT_STREQ("", text); // missing: empty
    ASSERT_TRUE(pt::WriteBytes(custom + "\\PelmoCustom.ini",
                               "[Common]\r\nCusTimeStamp=1700000000\r\nCusTimeString=2023-11-14 22:13\r\n"));
    EXPECT_EQ(1, utl_GetCusTimeStamp(text, sizeof text));
    EXPECT_STREQ("1700000000", text);
    EXPECT_EQ(1, utl_GetCusTimeString(text, sizeof text));
    EXPECT_STREQ("2023-11-14 22:13", text);
    char small[5] = "old";
    EXPECT_EQ(0, utl_GetCusTimeString(small, sizeof small)); // does not fit
    EXPECT_STREQ("", small);
    DeleteFileA((custom + "\\PelmoCustom.ini").c_str());
    if (madeCustom)
        RemoveDirectoryA(custom.c_str());
}
