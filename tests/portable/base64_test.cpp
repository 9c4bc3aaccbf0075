#include <gtest/gtest.h>

#include <string>

#include "integrity/base64.h"

TEST(Base64, Rfc4648VectorsBothWays)
{
    struct { const char* plain; const char* text; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        char out[16];
        memset(out, 'X', sizeof out);
        EXPECT_EQ(0, Base64Encode((const unsigned char*)c.plain, out, (int)strlen(c.plain)));
        EXPECT_STREQ(c.text, out);
        unsigned char dec[16];
        unsigned n = 999;
        ASSERT_EQ(0, Base64Decode(c.text, dec, &n)) << c.text;
        EXPECT_EQ(strlen(c.plain), n);
        EXPECT_EQ(std::string(c.plain), std::string((const char*)dec, n));
        EXPECT_EQ(0, dec[n]); // the NUL after the decoded bytes
    }
}

TEST(Base64, EncodesEveryByteValueAndNegativeLengthGivesEmpty)
{
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = (unsigned char)i;
    char text[400];
    Base64Encode(all, text, 256);
    EXPECT_EQ(344u, strlen(text));
    unsigned char back[300];
    unsigned n = 0;
    ASSERT_EQ(0, Base64Decode(text, back, &n));
    ASSERT_EQ(256u, n);
    EXPECT_EQ(0, memcmp(all, back, 256));
    Base64Encode(all, text, -3);
    EXPECT_STREQ("", text);
}

TEST(Base64, RefusesInvalidTextsAndLeavesTheLengthAlone)
{
    const char* bad[] = {
        "Zm9", "Zm9vY", "Zg=", // length not a multiple of 4
        "=m9v", "Z=9v", "====", // pad in the first or second position
        "Zm=v",                // a character after a pad
        "Zg==Zm9v", "Zm8=Zm9v", // pad in a group that is not the last
        "Zm 9", "Zm9\x80", "Zm-_", // outside the alphabet
    };
    for (const char* t : bad) {
        unsigned char out[16];
        unsigned n = 77;
        EXPECT_EQ(-1, Base64Decode(t, out, &n)) << t;
        EXPECT_EQ(77u, n) << t;
    }
    unsigned char out[4];
    EXPECT_EQ(0, Base64Decode("Zm9v", out, nullptr)); // length pointer optional
}
