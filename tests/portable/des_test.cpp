#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrity/des.h"

static std::vector<unsigned char> FromHex(const std::string& h)
{
    std::vector<unsigned char> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back((unsigned char)std::stoi(h.substr(i, 2), nullptr, 16));
    return v;
}

TEST(Des, PublishedKnownAnswers)
{
    // FIPS 81 example, NIST SP 800-17 variable plaintext / variable key /
    // permutation entries and the classic worked example.
    struct { const char* key; const char* plain; const char* cipher; } cases[] = {
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},
        {"0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
        {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    };
    for (const auto& c : cases) {
        DesContext ctx;
        ASSERT_EQ(0, DesSetKey(FromHex(c.key).data(), &ctx));
        unsigned char out[8], back[8];
        DesEncryptBlock(&ctx, FromHex(c.plain).data(), out);
        EXPECT_EQ(FromHex(c.cipher), std::vector<unsigned char>(out, out + 8)) << c.key << " " << c.plain;
        DesDecryptBlock(&ctx, out, back);
        EXPECT_EQ(FromHex(c.plain), std::vector<unsigned char>(back, back + 8));
    }
}

TEST(Des, EcbPaddingAndCapacity)
{
    DesContext ctx;
    DesSetKey((const unsigned char*)"tamber37", &ctx);
    unsigned char out[32], plain[32];

    // 8 bytes: a second block of eight 8s.
    const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(16, DesEcbEncrypt(eight, 8, out, 16, &ctx));
    unsigned char padBlock[8], expect[8];
    memset(padBlock, 8, 8);
    DesEncryptBlock(&ctx, padBlock, expect);
    EXPECT_EQ(0, memcmp(out + 8, expect, 8));
    EXPECT_EQ(-1, DesEcbEncrypt(eight, 8, out, 15, &ctx));

    // 3 bytes: one block that decrypts to the bytes and five 5s.
    ASSERT_EQ(8, DesEcbEncrypt((const unsigned char*)"abc", 3, out, 8, &ctx));
    DesDecryptBlock(&ctx, out, plain);
    const unsigned char padded[8] = {'a', 'b', 'c', 5, 5, 5, 5, 5};
    EXPECT_EQ(0, memcmp(padded, plain, 8));
    EXPECT_EQ(3, DesEcbDecrypt(out, 8, plain, 3, &ctx)); // capacity up to 8 below passes
    EXPECT_EQ(0, memcmp("abc", plain, 3));

    EXPECT_EQ(-1, DesEcbDecrypt(out, 7, plain, 32, &ctx));  // not a multiple of 8
    EXPECT_EQ(-1, DesEcbDecrypt(out, 0, plain, 32, &ctx));
    ASSERT_EQ(16, DesEcbEncrypt(eight, 8, out, 16, &ctx));
    EXPECT_EQ(-1, DesEcbDecrypt(out, 16, plain, 7, &ctx));   // 0 + 8 < 16
    EXPECT_EQ(8, DesEcbDecrypt(out, 16, plain, 8, &ctx));

    // A block whose last byte is 0 or larger than the length is refused.
    for (unsigned char last : {0, 9, 200}) {
        unsigned char bad[8] = {0, 0, 0, 0, 0, 0, 0, last}, enc[8];
        DesEncryptBlock(&ctx, bad, enc);
        EXPECT_EQ(-1, DesEcbDecrypt(enc, 8, plain, 32, &ctx)) << (int)last;
    }
}

TEST(Des3, Sp80067ExampleAndEqualKeysFallBackToSingleDes)
{
    Des3Context c3;
    ASSERT_EQ(0, Des3SetKey(FromHex("0123456789abcdef23456789abcdef01456789abcdef0123").data(), &c3));
    const std::string plain = "The qufck brown fox jump";
    unsigned char out[32], back[32];
    ASSERT_EQ(32, Des3EcbEncrypt((const unsigned char*)plain.data(), 24, out, 32, &c3));
    EXPECT_EQ(FromHex("a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"), std::vector<unsigned char>(out, out + 24));
    EXPECT_EQ(24, Des3EcbDecrypt(out, 32, back, 32, &c3));
    EXPECT_EQ(plain, std::string((const char*)back, 24));
    EXPECT_EQ(-1, Des3EcbDecrypt(out, 32, back, 31, &c3)); // capacity below the length
    EXPECT_EQ(-1, Des3EcbDecrypt(out, 31, back, 32, &c3));

    const unsigned char k[8] = {'t', 'a', 'm', 'b', 'e', 'r', '3', '7'};
    unsigned char k24[24];
    for (int i = 0; i < 3; ++i)
        memcpy(k24 + 8 * i, k, 8);
    Des3SetKey(k24, &c3);
    DesContext c1;
    DesSetKey(k, &c1);
    unsigned char a[16], b[16];
    ASSERT_EQ(16, Des3EcbEncrypt((const unsigned char*)"password1", 9, a, 16, &c3));
    ASSERT_EQ(16, DesEcbEncrypt((const unsigned char*)"password1", 9, b, 16, &c1));
    EXPECT_EQ(0, memcmp(a, b, 16));
}
