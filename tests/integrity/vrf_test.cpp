#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "integrity/md5.h"
#include "integrity/vrf.h"
#include "support/winutil.h"
#include "utl/settings.h"

namespace {

const char kIni[] = "[LogoOptions]\r\nCustomIcon=0\r\n[Common]\r\nName=Pelmo\r\n";

// One kind of pair: how to write and verify it, and its file names in dir.
struct PairKind {
    const char* name;
    std::string ini, vrf;
    std::function<int(const std::string& dir, int* err)> make;
    std::function<int(const std::string& dir)> verify;
};

std::vector<PairKind> Kinds()
{
    return {
        {"custom", VRF_CUSTOM_INI, VRF_CUSTOM_VRF,
         [](const std::string& d, int* e) { return CusIniMakeVrf(e, d.c_str()); },
         [](const std::string& d) { return CusIniVerify(d.c_str(), 0); }},
        {"uninstall", VRF_UNINSTALL_INI, VRF_UNINSTALL_VRF,
         [](const std::string& d, int* e) { return UninstallInfoMakeVrf(e, d.c_str()); },
         [](const std::string& d) { return UninstallInfoVerify(d.c_str()); }},
        {"tavl", VRF_TAVL_INI, VRF_TAVL_VRF,
         [](const std::string& d, int* e) { return TavlUninstallMakeVrf(e, d.c_str()); },
         [](const std::string& d) { return TavlUninstallVerify(d.c_str()); }},
        {"generic", "Any.ini", "Other.vrf",
         [](const std::string& d, int* e) {
             return IniFileMakeVrf((d + "\\Any.ini").c_str(), (d + "\\Other.vrf").c_str(), e);
         },
         [](const std::string& d) { return IniFileVerify((d + "\\Any.ini").c_str(), (d + "\\Other.vrf").c_str()); }},
    };
}

void FlipByte(const std::string& path, size_t at)
{
    std::string s;
    ASSERT_TRUE(pt::ReadBytes(path, &s));
    ASSERT_LT(at, s.size());
    s[at] ^= 0x01;
    ASSERT_TRUE(pt::WriteBytes(path, s));
}

} // namespace

TEST(Vrf, WrittenPairsVerifyAndAnyChangedByteFailsThem)
{
    pt::ScratchDir dir("vrf_pairs");
    for (const PairKind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        std::string ini = dir.file(k.ini), vrf = dir.file(k.vrf);
        ASSERT_TRUE(pt::WriteBytes(ini, kIni));
        int err = -1;
        ASSERT_EQ(1, k.make(dir.path(), &err));
        EXPECT_EQ(-1, err); // set only on failure
        std::string v;
        ASSERT_TRUE(pt::ReadBytes(vrf, &v));
        ASSERT_EQ(256u, v.size());
        for (int i = 0; i < 240; ++i)
            EXPECT_NE(255, (unsigned char)v[i]) << i; // filler values 0..254
        EXPECT_EQ(1, k.verify(dir.path()));

        for (auto change : {std::make_pair(ini, (size_t)5), std::make_pair(vrf, (size_t)17),
                            std::make_pair(vrf, (size_t)240), std::make_pair(vrf, (size_t)255)}) {
            FlipByte(change.first, change.second);
            EXPECT_EQ(0, k.verify(dir.path())) << change.first << "@" << change.second;
            FlipByte(change.first, change.second);
            EXPECT_EQ(1, k.verify(dir.path()));
        }
        // A .vrf of 255 or 257 bytes fails whatever it holds.
        ASSERT_TRUE(pt::WriteBytes(vrf, v.substr(0, 255)));
        EXPECT_EQ(0, k.verify(dir.path()));
        ASSERT_TRUE(pt::WriteBytes(vrf, v + "x"));
        EXPECT_EQ(0, k.verify(dir.path()));
        ASSERT_TRUE(pt::WriteBytes(vrf, v));
        EXPECT_EQ(1, k.verify(dir.path()));
        // Without its .ini the pair fails as well.
        DeleteFileA(ini.c_str());
        EXPECT_EQ(0, k.verify(dir.path()));
    }
}

// The stored format, rebuilt here from its parts: digest of the .ini bytes,
// the filler, the icon block (named kinds) and the pinned trailer.
TEST(Vrf, DigestCoversIniFillerIconBlockAndTrailer)
{
    const unsigned char trailer[30] = {
        0x3B, 0x3B, 0x3B, 0x3B, 0x3B, 0xE2, 0x89, 0x30, 0xD7, 0x7E, 0x89, 0xD7, 0x25, 0x73, 0xC1,
        0x30, 0x25, 0x1A, 0x0F, 0x04, 0xD7, 0x73, 0x0F, 0xAB, 0x47, 0x7E, 0xC1, 0x04, 0x47, 0x8A};
    std::string icon(32, '\0');
    icon[0] = (char)0xFF;
    pt::ScratchDir dir("vrf_format");
    for (const PairKind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        for (const std::string& content : {std::string(), std::string(kIni)}) {
            ASSERT_TRUE(pt::WriteBytes(dir.file(k.ini), content));
            int err = 0;
            ASSERT_EQ(1, k.make(dir.path(), &err));
            std::string v;
            ASSERT_TRUE(pt::ReadBytes(dir.file(k.vrf), &v));
            std::string input = content + v.substr(0, 240) + (k.ini == "Any.ini" ? "" : icon) +
                                std::string((const char*)trailer, 30);
            unsigned char d[16];
            utl_MD5Buffer(d, input.data(), (uint32_t)input.size());
            EXPECT_EQ(std::string((const char*)d, 16), v.substr(240)) << content.size();
            EXPECT_EQ(1, k.verify(dir.path()));
        }
    }
}

TEST(Vrf, IniSizeLimits)
{
    pt::ScratchDir dir("vrf_limits");
    for (const PairKind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        size_t limit = k.ini == "Any.ini" ? 7852 : 7820;
        std::string body = "[s]\r\nk=" + std::string(limit - 7, 'v');
        ASSERT_EQ(limit, body.size());
        ASSERT_TRUE(pt::WriteBytes(dir.file(k.ini), body));
        int err = 0;
        ASSERT_EQ(1, k.make(dir.path(), &err));
        EXPECT_EQ(1, k.verify(dir.path()));
        ASSERT_TRUE(pt::WriteBytes(dir.file(k.ini), body + "w"));
        EXPECT_EQ(0, k.verify(dir.path()));
        EXPECT_EQ(0, k.make(dir.path(), &err));
        EXPECT_EQ(302, err);
    }
}

TEST(Vrf, NamedAndGenericKindsDoNotVerifyEachOther)
{
    pt::ScratchDir dir("vrf_cross");
    std::string ini = dir.file(VRF_CUSTOM_INI), vrf = dir.file(VRF_CUSTOM_VRF);
    ASSERT_TRUE(pt::WriteBytes(ini, kIni));
    int err = 0;
    ASSERT_EQ(1, CusIniMakeVrf(&err, dir.path().c_str()));
    EXPECT_EQ(0, IniFileVerify(ini.c_str(), vrf.c_str()));
    ASSERT_EQ(1, IniFileMakeVrf(ini.c_str(), vrf.c_str(), &err));
    EXPECT_EQ(0, CusIniVerify(dir.path().c_str(), 0));
    EXPECT_EQ(1, IniFileVerify(ini.c_str(), vrf.c_str()));
    // The three named kinds share their digest input, so only the names part them.
    ASSERT_EQ(1, CusIniMakeVrf(&err, dir.path().c_str()));
    EXPECT_EQ(0, UninstallInfoVerify(dir.path().c_str())); // its own files are absent
}

TEST(Vrf, WriterErrorsKeepAnExistingVrf)
{
    pt::ScratchDir dir("vrf_errors");
    std::string vrf = dir.file(VRF_CUSTOM_VRF);
    ASSERT_TRUE(pt::WriteBytes(vrf, std::string(256, 'k')));
    int err = 0;
    EXPECT_EQ(0, CusIniMakeVrf(&err, dir.path().c_str()));
    EXPECT_EQ(301, err);
    EXPECT_EQ(std::string(256, 'k'), pt::ReadText(vrf));

    // A directory in the .vrf's place can't be replaced by a file.
    ASSERT_TRUE(pt::WriteBytes(dir.file("x.ini"), kIni));
    ASSERT_TRUE(CreateDirectoryA(dir.file("x.vrf").c_str(), NULL));
    EXPECT_EQ(0, IniFileMakeVrf(dir.file("x.ini").c_str(), dir.file("x.vrf").c_str(), &err));
    EXPECT_EQ(304, err);
    EXPECT_EQ(0, IniFileVerify(dir.file("x.ini").c_str(), dir.file("x.vrf").c_str()));
}

TEST(Vrf, NullDirectoryUsesTheRunDirectorysSubdirectories)
{
    std::string bin = pt::BinDir();
    struct { std::string sub, ini, vrf; std::function<int(int*)> make; std::function<int(const char*)> verify; } cases[] = {
        {"custom", VRF_CUSTOM_INI, VRF_CUSTOM_VRF, [](int* e) { return CusIniMakeVrf(e, nullptr); },
         [](const char* d) { return CusIniVerify(d, 0); }},
        {"custom", VRF_UNINSTALL_INI, VRF_UNINSTALL_VRF, [](int* e) { return UninstallInfoMakeVrf(e, nullptr); },
         [](const char* d) { return UninstallInfoVerify(d); }},
        {"Tavl", VRF_TAVL_INI, VRF_TAVL_VRF, [](int* e) { return TavlUninstallMakeVrf(e, nullptr); },
         [](const char* d) { return TavlUninstallVerify(d); }},
    };
    for (const auto& c : cases) {
        std::string sub = bin + "\\" + c.sub;
        bool made = CreateDirectoryA(sub.c_str(), NULL) != 0;
        ASSERT_TRUE(pt::WriteBytes(sub + "\\" + c.ini, kIni));
        int err = 0;
        EXPECT_EQ(1, c.make(&err)) << c.ini;
        EXPECT_TRUE(pt::Exists(sub + "\\" + c.vrf));
        EXPECT_EQ(1, c.verify(sub.c_str()));
        EXPECT_EQ(0, c.verify(nullptr)); // verifiers need their directory
        DeleteFileA((sub + "\\" + c.ini).c_str());
        DeleteFileA((sub + "\\" + c.vrf).c_str());
        if (made)
            RemoveDirectoryA(sub.c_str());
    }
}

TEST(Vrf, IconSwitchAndSample)
{
    pt::ScratchDir dir("vrf_icon");
    std::string ini = dir.file(VRF_CUSTOM_INI);
    std::string icon(600, '\0');
    for (size_t i = 0; i < icon.size(); ++i)
        icon[i] = (char)(i % 251);
    ASSERT_TRUE(pt::WriteBytes(dir.file("logo.ico"), icon));
    ASSERT_TRUE(pt::WriteBytes(ini, "[LogoOptions]\r\nCustomIcon=1\r\nCusIconName=logo.ico\r\n"));
    int err = 0;
    ASSERT_EQ(1, CusIniMakeVrf(&err, dir.path().c_str()));
    EXPECT_EQ(1, CusIniVerify(dir.path().c_str(), 0));
    EXPECT_EQ(0, CusIniVerify(dir.path().c_str(), 1)); // the sample replaces the fixed block

    // An icon too short for a sample, or an icon equal to the fixed block at
    // offset 512, leaves the fixed block: verification passes with switch 1.
    ASSERT_TRUE(pt::WriteBytes(dir.file("logo.ico"), icon.substr(0, 543)));
    EXPECT_EQ(1, CusIniVerify(dir.path().c_str(), 1));
    std::string same(544, 'i');
    same.replace(512, 32, std::string(32, '\0'));
    same[512] = (char)0xFF;
    ASSERT_TRUE(pt::WriteBytes(dir.file("logo.ico"), same));
    EXPECT_EQ(1, CusIniVerify(dir.path().c_str(), 1));

    // CustomIcon 0: the switch changes nothing whatever the icon holds.
    ASSERT_TRUE(pt::WriteBytes(dir.file("logo.ico"), icon));
    ASSERT_TRUE(pt::WriteBytes(ini, "[LogoOptions]\r\nCustomIcon=0\r\nCusIconName=logo.ico\r\n"));
    ASSERT_EQ(1, CusIniMakeVrf(&err, dir.path().c_str()));
    EXPECT_EQ(1, CusIniVerify(dir.path().c_str(), 1));
    EXPECT_EQ(1, CusIniVerify(dir.path().c_str(), 0));

    unsigned char sample[32];
    memset(sample, 0x77, sizeof sample);
    ASSERT_EQ(1, ReadCusIconSample(dir.file("logo.ico").c_str(), sample));
    EXPECT_EQ(icon.substr(512, 32), std::string((const char*)sample, 32));
    memset(sample, 0x77, sizeof sample);
    ASSERT_TRUE(pt::WriteBytes(dir.file("short.ico"), icon.substr(0, 543)));
    EXPECT_EQ(0, ReadCusIconSample(dir.file("short.ico").c_str(), sample));
    EXPECT_EQ(0, ReadCusIconSample(dir.path().c_str(), sample));
    EXPECT_EQ(std::string(32, '\x77'), std::string((const char*)sample, 32));
}

TEST(CusIniValue, ResultCodes)
{
    pt::ScratchDir dir("cusini");
    const char* d = dir.path().c_str();
    std::string ini = dir.file(VRF_CUSTOM_INI);
    EXPECT_EQ(1001, utl_SetCusIniValue(d, "Common", "Name", "x"));

    ASSERT_TRUE(pt::WriteBytes(ini, kIni));
    // Equal text: nothing is checked or touched, even without a .vrf.
    EXPECT_EQ(0, utl_SetCusIniValue(d, "Common", "Name", "Pelmo"));
    EXPECT_EQ(kIni, pt::ReadText(ini));
    EXPECT_EQ(1002, utl_SetCusIniValue(d, "Common", "Name", "Other"));
    EXPECT_EQ(kIni, pt::ReadText(ini));

    int err = 0;
    ASSERT_EQ(1, CusIniMakeVrf(&err, d));
    EXPECT_EQ(0, utl_SetCusIniValue(d, "Common", "Name", "Other"));
    char value[64];
    GetPrivateProfileStringA("Common", "Name", "", value, sizeof value, ini.c_str());
    EXPECT_STREQ("Other", value);
    EXPECT_EQ(1, CusIniVerify(d, 0)); // the .vrf was renewed

    // A .vrf that can't be renewed: the writer's code comes back.
    DeleteFileA(dir.file(VRF_CUSTOM_VRF).c_str());
    ASSERT_EQ(1, CusIniMakeVrf(&err, d));
    std::string big = pt::ReadText(ini);
    EXPECT_EQ(302, utl_SetCusIniValue(d, "Common", "Name", std::string(7820 - big.size() + 10, 'b').c_str()));
    EXPECT_EQ(0, CusIniVerify(d, 0)); // the old .vrf stays but no longer fits

    // A write that fails sets the file aside as ".lzj".
    ASSERT_TRUE(pt::WriteBytes(ini, kIni));
    ASSERT_EQ(1, CusIniMakeVrf(&err, d));
    // (held open by another reader that forbids writing; a read-only
    // attribute would not stop a test run as root)
    HANDLE held = CreateFileA(ini.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(1003, utl_SetCusIniValue(d, "Common", "Name", "Third"));
    CloseHandle(held);
    EXPECT_FALSE(pt::Exists(ini));
    EXPECT_EQ(kIni, pt::ReadText(ini + ".lzj"));
}

// A line break would add keys or sections to the signed file: refused with
// 1004, its own code (1003 means a failed write that set the .ini aside),
// before either file is touched.
TEST(CusIniValue, LineBreaksInTheValueAreRefused)
{
    pt::ScratchDir dir("cusini_crlf");
    const char* d = dir.path().c_str();
    ASSERT_TRUE(pt::WriteBytes(dir.file(VRF_CUSTOM_INI), kIni));
    int err = 0;
    ASSERT_EQ(1, CusIniMakeVrf(&err, d));
    const std::string vrf = pt::ReadText(dir.file(VRF_CUSTOM_VRF));
    for (const char* value : {"x\r\n[Functions]\r\nUninstall=0", "x\nUninstall=0", "x\r", "\n"}) {
        SCOPED_TRACE(testing::PrintToString(value));
        EXPECT_EQ(1004, utl_SetCusIniValue(d, "Common", "Name", value));
        EXPECT_EQ(kIni, pt::ReadText(dir.file(VRF_CUSTOM_INI)));
        EXPECT_EQ(vrf, pt::ReadText(dir.file(VRF_CUSTOM_VRF)));
        EXPECT_FALSE(pt::Exists(dir.file(VRF_CUSTOM_INI) + ".lzj"));
    }
    EXPECT_EQ(0, utl_SetCusIniValue(d, "Common", "Name", "tab\tand spaces"));
}

TEST(ProductTitle, ReadOnceFromTheVerifiedSetFile)
{
    std::string bin = pt::BinDir();
    std::string ini = bin + "\\PelmoCustomSet.ini", vrf = bin + "\\PelmoCustomSet.vrf";
    auto writePair = [&](const std::string& version) {
        ASSERT_TRUE(pt::WriteBytes(ini, "[Common]\r\nVersion=" + version + "\r\n"));
        int err = 0;
        ASSERT_EQ(1, IniFileMakeVrf(ini.c_str(), vrf.c_str(), &err));
    };
    EXPECT_EQ(nullptr, utl_GetProductTitle()); // no pair
    writePair("V3.2-A1234"); // 10 characters
    EXPECT_EQ(nullptr, utl_GetProductTitle());
    ASSERT_TRUE(pt::WriteBytes(ini, "[Common]\r\nVersion=V3.2-A1234RX\r\n")); // changed after its .vrf
    EXPECT_EQ(nullptr, utl_GetProductTitle());
    writePair("V3.2-A1234RXYZ"); // cut to its first 11 characters by the read
    const char* title = utl_GetProductTitle();
    ASSERT_NE(nullptr, title);
    EXPECT_STREQ("Pelmo PC 3.2 (R1234)", title);
    DeleteFileA(ini.c_str());
    DeleteFileA(vrf.c_str());
    EXPECT_STREQ("Pelmo PC 3.2 (R1234)", utl_GetProductTitle()); // kept for the process
}
