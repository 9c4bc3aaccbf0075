#include <gtest/gtest.h>

#include <string>

#include "utl/settings.h"

namespace {

const char kKey[] = "SOFTWARE\\PelmoTest\\Settings";

// A private key under HKLM, removed with everything in it afterwards.
class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PelmoTest"); }
    void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PelmoTest"); }
    void Raw(const char* name, DWORD type, const void* data, DWORD size)
    {
        HKEY k;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kKey, &k));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, type, (const BYTE*)data, size));
        RegCloseKey(k);
    }
};

} // namespace

TEST_F(RegistryFixture, DwordReadsAtMostFourBytesOfAnyType)
{
    ASSERT_EQ(1, utl_RegSetDword(HKEY_LOCAL_MACHINE, kKey, "Uninstall", 0x01020304));
    DWORD v = 0;
    EXPECT_EQ(1, utl_RegGetDword(HKEY_LOCAL_MACHINE, kKey, "Uninstall", &v));
    EXPECT_EQ(0x01020304u, v);

    Raw("Sz", REG_SZ, "ab\0", 3); // raw bytes of a short text
    v = 0xFFFFFFFF;
    EXPECT_EQ(1, utl_RegGetDword(HKEY_LOCAL_MACHINE, kKey, "Sz", &v));
    EXPECT_EQ(0xFF006261u, v); // three bytes read, the fourth left as it was

    const unsigned long long eight = 5;
    Raw("Qword", REG_QWORD, &eight, 8);
    v = 77;
    EXPECT_EQ(0, utl_RegGetDword(HKEY_LOCAL_MACHINE, kKey, "Qword", &v));
    EXPECT_EQ(77u, v);
    EXPECT_EQ(0, utl_RegGetDword(HKEY_LOCAL_MACHINE, kKey, "Missing", &v));
    EXPECT_EQ(0, utl_RegGetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\PelmoTest\\NoKey", "Uninstall", &v));
    EXPECT_EQ(0, utl_RegGetDword(HKEY_LOCAL_MACHINE, kKey, "Uninstall", nullptr));
    EXPECT_EQ(77u, v);
}

TEST_F(RegistryFixture, StringFitsWithItsTerminatorOrNotAtAll)
{
    char buf[128];
    struct { size_t len; int result; } cases[] = {{127, 1}, {128, 0}, {0, 1}};
    for (const auto& c : cases) {
        std::string text(c.len, 'p');
        ASSERT_EQ(1, utl_RegSetString(HKEY_LOCAL_MACHINE, kKey, "UninstallPwd", text.c_str()));
        memset(buf, 'Q', sizeof buf);
        EXPECT_EQ(c.result, utl_RegGetString(HKEY_LOCAL_MACHINE, kKey, "UninstallPwd", buf, sizeof buf)) << c.len;
        if (c.result)
            EXPECT_EQ(text, buf);
        else
            EXPECT_EQ(std::string(128, 'Q'), std::string(buf, 128));
    }
    // A value of more than 260 bytes fails whatever the buffer size.
    std::string big(299, 'b');
    ASSERT_EQ(1, utl_RegSetString(HKEY_LOCAL_MACHINE, kKey, "Big", big.c_str()));
    char large[1024];
    EXPECT_EQ(0, utl_RegGetString(HKEY_LOCAL_MACHINE, kKey, "Big", large, sizeof large));
    // 259 characters and the zero: exactly 260 bytes, the largest that reads.
    std::string edge(259, 'e');
    ASSERT_EQ(1, utl_RegSetString(HKEY_LOCAL_MACHINE, kKey, "Edge", edge.c_str()));
    ASSERT_EQ(1, utl_RegGetString(HKEY_LOCAL_MACHINE, kKey, "Edge", large, sizeof large));
    EXPECT_EQ(edge, large);
    // Text stops at its first zero; a value without one of 260 bytes is still ended.
    Raw("Embedded", REG_BINARY, "ab\0cd", 5);
    ASSERT_EQ(1, utl_RegGetString(HKEY_LOCAL_MACHINE, kKey, "Embedded", large, sizeof large));
    EXPECT_STREQ("ab", large);
    std::string full(260, 'f');
    Raw("Full", REG_BINARY, full.data(), 260);
    ASSERT_EQ(1, utl_RegGetString(HKEY_LOCAL_MACHINE, kKey, "Full", large, sizeof large));
    EXPECT_EQ(full, large);
    EXPECT_EQ(0, utl_RegGetString(HKEY_LOCAL_MACHINE, kKey, "Full", nullptr, 10));
}

TEST_F(RegistryFixture, DeleteValue)
{
    ASSERT_EQ(1, utl_RegSetDword(HKEY_LOCAL_MACHINE, kKey, "Gone", 1));
    EXPECT_EQ(1, utl_RegDeleteValue(HKEY_LOCAL_MACHINE, kKey, "Gone"));
    DWORD v = 9;
    EXPECT_EQ(0, utl_RegGetDword(HKEY_LOCAL_MACHINE, kKey, "Gone", &v));
    EXPECT_EQ(0, utl_RegDeleteValue(HKEY_LOCAL_MACHINE, kKey, "Gone"));
    EXPECT_EQ(0, utl_RegDeleteValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\PelmoTest\\NoKey", "Gone"));
}
