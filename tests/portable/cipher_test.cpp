#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "integrity/base64.h"
#include "integrity/cipher.h"

static std::string Encrypt(const std::string& data, unsigned outSize = 256, int* rc = nullptr)
{
    char out[512];
    int r = utl_EncryptText(out, outSize, (const unsigned char*)data.data(), (unsigned)data.size());
    if (rc)
        *rc = r;
    return r == 0 ? out : "";
}

TEST(Cipher, TextLengthsAndDeterminism)
{
    struct { size_t len; size_t chars; const char* tail; } cases[] = {
        {0, 12, "="}, {7, 12, "="}, {8, 24, "=="}, {87, 120, ""},
    };
    for (const auto& c : cases) {
        std::string data(c.len, 'p');
        std::string t = Encrypt(data);
        EXPECT_EQ(c.chars, t.size()) << c.len;
        EXPECT_EQ(c.tail, t.substr(t.size() - strlen(c.tail))) << c.len;
        EXPECT_EQ(t, Encrypt(data));
    }
}

TEST(Cipher, CapacityOfTheTextArea)
{
    char out[128];
    memset(out, 'Q', sizeof out);
    std::string d87(87, 'x'), d88(88, 'x');
    EXPECT_EQ(0, utl_EncryptText(out, sizeof out, (const unsigned char*)d87.data(), 87));
    EXPECT_EQ(120u, strlen(out));
    memset(out, 'Q', sizeof out);
    EXPECT_EQ(2, utl_EncryptText(out, sizeof out, (const unsigned char*)d88.data(), 88));
    EXPECT_EQ(std::string(128, 'Q'), std::string(out, 128)); // untouched
    // The rule is (N / 3) * 4 + 4 < size: an empty text (N = 8) needs 13 bytes.
    EXPECT_EQ(2, utl_EncryptText(out, 12, (const unsigned char*)"", 0));
    EXPECT_EQ(0, utl_EncryptText(out, 13, (const unsigned char*)"", 0));
    EXPECT_EQ(2, utl_EncryptText(out, 1u << 31, (const unsigned char*)"x", 0xFFFFFFFFu)); // no wrap
}

TEST(Cipher, DecryptRoundTripsAndRespectsTheCapacity)
{
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 87u}) {
        std::string data;
        for (size_t i = 0; i < len; ++i)
            data += (char)(i * 37 + 1);
        std::string t = Encrypt(data);
        unsigned char out[128];
        unsigned n = (unsigned)len;
        ASSERT_EQ(0, utl_DecryptText(out, &n, t.c_str())) << len;
        EXPECT_EQ(len, n);
        EXPECT_EQ(data, std::string((const char*)out, n));
    }
    // A capacity that is not a multiple of 8 below the plaintext: refused, and
    // not a byte written past it.
    std::string t = Encrypt("0123456789"); // 10 bytes, one extra block
    unsigned char area[16];
    memset(area, 0xEE, sizeof area);
    unsigned n = 9;
    EXPECT_EQ(6, utl_DecryptText(area, &n, t.c_str()));
    EXPECT_EQ(9u, n);
    for (unsigned char b : area)
        EXPECT_EQ(0xEE, b);
    n = 7; // (7 & ~7) + 8 = 8 < 16 ciphertext bytes
    EXPECT_EQ(6, utl_DecryptText(area, &n, t.c_str()));
}

TEST(Cipher, DecryptRefusalCodes)
{
    unsigned char out[64];
    // A valid Base64 text of 12 bytes, and ones of 8 bytes whose last
    // decrypted byte is 0 or larger than 8 (texts we never make).
    char twelve[32];
    Base64Encode((const unsigned char*)"abcdefghijkl", twelve, 12);
    struct { const char* text; int code; } cases[] = {
        {"", 4}, {"Zm9", 5}, {"=m9v", 5}, {"Z=9v", 5}, {"Zm9v YmFy", 5},
        {"Zm9v\xC3\xA9" "Fy", 5}, {"Zm8=Zm9v", 5}, {twelve, 6},
    };
    for (const auto& c : cases) {
        unsigned n = sizeof out;
        EXPECT_EQ(c.code, utl_DecryptText(out, &n, c.text)) << c.text;
        EXPECT_EQ(sizeof out, n) << c.text;
    }
    unsigned n = sizeof out;
    EXPECT_EQ(4, utl_DecryptText(out, &n, nullptr));
    EXPECT_EQ(4, utl_DecryptText(out, nullptr, "Zm9vYmFy"));
}

#ifndef _WIN32
// The text form must be what the standard tools make with the same key, so
// passwords stored by other programs compare equal.
static std::string OpensslText(const std::string& data)
{
    char path[] = "/tmp/pelmo_des_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "<mkstemp>";
    FILE* f = fdopen(fd, "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    // -A: one line however long (the default breaks after 64 characters).
    std::string cmd = std::string("openssl enc -des-ecb -K 74616d6265723337 -nosalt -a -A "
                                  "-provider legacy -provider default -in ") + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    if (p)
        pclose(p);
    remove(path);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

TEST(Cipher, AgreesWithOpensslCommandLine)
{
    std::string binary;
    for (int i = 0; i < 40; ++i)
        binary += (char)(255 - i * 5);
    const std::string texts[] = {
        "", "1234567", "12345678", std::string(87, 'z'), "tamber37", "Pa55 w0rd!", binary,
        "\xC3\xA4\xC3\xB6 mixed", std::string(64, 'q'),
    };
    for (const auto& t : texts)
        EXPECT_EQ(OpensslText(t), Encrypt(t)) << t.size();
}
#endif

TEST(TextCipher, EmptyDataMayComeAsANullPointer)
{
    char withBuffer[128] = {0}, withNull[128] = {0};
    const unsigned char nothing[1] = {0};
    ASSERT_EQ(0, utl_EncryptText(withBuffer, sizeof withBuffer, nothing, 0));
    ASSERT_EQ(0, utl_EncryptText(withNull, sizeof withNull, nullptr, 0));
    EXPECT_STREQ(withBuffer, withNull);
    EXPECT_EQ(12u, strlen(withNull));
}
