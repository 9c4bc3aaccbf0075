#include <gtest/gtest.h>

#include <string>

#include "utl/textcheck.h"

TEST(TextCheck, IPv6Table)
{
    struct { const char* text; int result; } cases[] = {
        {"::", 1}, {"::1", 1}, {"1::", 1}, {"fe80::1", 1}, {"1:2:3:4:5:6::7", 1},
        {"1:2:3:4:5:6:7:8", 1}, {"FFFF:abcd::0", 1},
        {"1:", 0}, {":1::", 0}, {"1:::2", 0}, {"1:2:3:4:5:6:7", 0}, {"12345::1", 0},
        {"::ffff:1.2.3.4", 0}, {"1:2:3:4:5:6:7::", 0}, {"::2:3:4:5:6:7:8", 0},
        {"1::2::3", 0}, {"", 0}, {"1234", 0}, {"g::1", 0}, {":", 0}, {"1:2:3:4:5:6:7:8:9", 0},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 1},   // 39 characters
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffff", 0},  // 40
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, utl_IsIPv6Text(c.text)) << c.text;
    EXPECT_EQ(0, utl_IsIPv6Text(nullptr));
}

TEST(TextCheck, NameBlankAndAlnumChecks)
{
    for (const char* bad : {"a\\b", "a/b", "c:", "*", "?", "\"", "<", ">", "|", "a\tb"})
        EXPECT_EQ(0, utl_IsValidFileName(bad)) << bad;
    EXPECT_EQ(1, utl_IsValidFileName("Pelmo Custom-1.ini"));
    EXPECT_EQ(1, utl_HasNoDoubleBlank("a b c"));
    EXPECT_EQ(0, utl_HasNoDoubleBlank("a  b"));
    EXPECT_EQ(1, utl_IsAlnumText(""));
    EXPECT_EQ(1, utl_IsAlnumText("abcXYZ019"));
    EXPECT_EQ(0, utl_IsAlnumText("ab c"));
    EXPECT_EQ(0, utl_IsAlnumText("\xE4"));
}

TEST(TextCheck, TrimRightAndCutAtLastSeparator)
{
    struct { const char* in; const char* out; } trims[] = {
        {"ab  ", "ab"}, {"a b", "a b"}, {"   ", ""}, {"", ""}, {"x\t", "x\t"},
    };
    for (const auto& t : trims) {
        std::string s = t.in;
        utl_TrimRight(&s[0]);
        EXPECT_STREQ(t.out, s.c_str());
    }
    char p1[] = "c:\\dir\\file.exe";
    EXPECT_STREQ("c:\\dir\\", utl_CutAtLastSeparator(p1, 1));
    char p2[] = "c:\\dir\\file.exe";
    EXPECT_STREQ("c:\\dir", utl_CutAtLastSeparator(p2, 0));
    char p3[] = "file.exe";
    EXPECT_EQ(nullptr, utl_CutAtLastSeparator(p3, 1));
    char p4[] = "";
    EXPECT_EQ(nullptr, utl_CutAtLastSeparator(p4, 1));
    EXPECT_EQ(nullptr, utl_CutAtLastSeparator(nullptr, 0));
}
