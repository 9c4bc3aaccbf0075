#include <gtest/gtest.h>

#include <string>

#include "utl/hexdump.h"
#include "utl/path.h"
#include "utl/text.h"

TEST(Text, AppendsAndFormatsBeyondTheSmallBuffer)
{
    Text t("ps-stp started at ");
    EXPECT_TRUE(t.appendf("%u", 600u));
    EXPECT_STREQ("ps-stp started at 600", t.c_str());
    std::string big(1000, 'x');
    EXPECT_TRUE(t.appendf("[%s]%d", big.c_str(), -5));
    EXPECT_EQ(std::string("ps-stp started at 600[") + big + "]-5", t.c_str());
    EXPECT_EQ(21u + 1000u + 4u, t.length());
    EXPECT_FALSE(t.failed());
    t.assign("abc");
    EXPECT_STREQ("abc", t.c_str());
    t.clear();
    EXPECT_STREQ("", t.c_str());
    EXPECT_TRUE(t.empty());
    Text none;
    EXPECT_STREQ("", none.c_str());
}

TEST(Path, JoinRefusesWhatDoesNotFitWithItsTerminator)
{
    char out[8];
    EXPECT_EQ(1, utl_JoinPath(out, sizeof out, "ab", "cdef")); // 7 chars + NUL
    EXPECT_STREQ("ab\\cdef", out);
    EXPECT_EQ(0, utl_JoinPath(out, sizeof out, "ab", "cdefg"));
    EXPECT_STREQ("", out);
    EXPECT_EQ(0, utl_JoinPath(out, sizeof out, nullptr, "x"));
}

TEST(HexDump, LayoutOfFullAndShortLines)
{
    unsigned char data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = (unsigned char)('A' + i);
    Text out;
    ASSERT_TRUE(HexDumpAppend(out, data, 20));
    std::string expected =
        "00000000h:  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ;  ABCDEFGHIJKLMNOP\r\n"
        "00000001h:  51 52 53 54 " + std::string(12 * 3, ' ') + ";  QRST\r\n";
    EXPECT_EQ(expected, out.c_str());
}

TEST(HexDump, NonPrintableBytesShowAsDotsAndEmptyGivesNothing)
{
    const unsigned char data[] = {0x00, 0x41, 0x7F, 0xC8};
    Text out;
    ASSERT_TRUE(HexDumpAppend(out, data, 4));
    EXPECT_EQ("00000000h:  00 41 7F C8 " + std::string(12 * 3, ' ') + ";  .A..\r\n", out.c_str());
    Text empty;
    ASSERT_TRUE(HexDumpAppend(empty, data, 0));
    EXPECT_STREQ("", empty.c_str());
}

TEST(HexDump, LineLabelIsTheLineNumberNotTheOffset)
{
    unsigned char data[16 * 17] = {0};
    Text out;
    ASSERT_TRUE(HexDumpAppend(out, data, sizeof data));
    std::string s = out.c_str();
    EXPECT_NE(std::string::npos, s.find("\r\n00000010h:  ")); // the 17th line
    EXPECT_EQ(std::string::npos, s.find("00000011h"));
}
