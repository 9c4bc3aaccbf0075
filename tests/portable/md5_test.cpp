#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "integrity/md5.h"

static std::string Hex(const unsigned char* d, size_t n = 16)
{
    static const char* k = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

static std::string Md5(const std::string& s)
{
    unsigned char d[16];
    utl_MD5Buffer(d, s.data(), (uint32_t)s.size());
    return Hex(d);
}

TEST(Md5, Rfc1321TestSuite)
{
    struct { const char* msg; const char* digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.digest, Md5(c.msg)) << '"' << c.msg << '"';
}

TEST(Md5, StreamingInAnySplitEqualsOneCallAndWipesTheContext)
{
    std::string msg;
    for (int i = 0; i < 300; ++i)
        msg += (char)(i * 7 + 3);
    const std::string whole = Md5(msg);
    // Splits around the 56- and 64-byte block boundaries matter most.
    for (size_t first : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 299u}) {
        MD5Context ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, (const unsigned char*)msg.data(), (uint32_t)first);
        MD5Update(&ctx, (const unsigned char*)msg.data() + first, (uint32_t)(msg.size() - first));
        unsigned char d[16];
        MD5Final(d, &ctx);
        EXPECT_EQ(whole, Hex(d)) << first;
        const unsigned char* raw = (const unsigned char*)&ctx;
        EXPECT_EQ(std::vector<unsigned char>(sizeof ctx, 0), std::vector<unsigned char>(raw, raw + sizeof ctx));
    }
}

TEST(Md5, KeyedDigestIsTagTextAndDigestAndMayWorkInPlace)
{
    unsigned char in[16];
    for (int i = 0; i < 16; ++i)
        in[i] = (unsigned char)(0xF0 + i);
    // Texts past the 183 bytes of the historical working area work too.
    for (size_t n : {0u, 5u, 183u, 184u, 1000u}) {
        std::string text(n, 'k');
        std::string msg = std::string(1, (char)0x34) + text + std::string((const char*)in, 16);
        unsigned char out[16];
        utl_MD5Keyed(out, in, text.c_str(), 0x1234); // only the low 8 bits count
        EXPECT_EQ(Md5(msg), Hex(out)) << n;
        unsigned char same[16];
        memcpy(same, in, 16);
        utl_MD5Keyed(same, same, text.c_str(), 0x34);
        EXPECT_EQ(Hex(out), Hex(same)) << n;
    }
}

#ifndef _WIN32
// Cross-check with the system's md5sum over contents of the sizes where the
// block and chunk boundaries lie.
TEST(Md5, AgreesWithMd5sum)
{
    for (size_t size : {0u, 1u, 2049u, 3u * 1024 * 1024 + 17}) {
        std::string data(size, '\0');
        uint32_t x = 12345;
        for (auto& c : data) {
            x = x * 1103515245u + 12345u;
            c = (char)(x >> 16);
        }
        char path[] = "/tmp/pelmo_md5_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        FILE* f = fdopen(fd, "wb");
        ASSERT_EQ(size, fwrite(data.data(), 1, size, f));
        fclose(f);
        std::string cmd = std::string("md5sum ") + path;
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        char line[128] = {0};
        ASSERT_TRUE(fgets(line, sizeof line, p));
        pclose(p);
        remove(path);
        // Through the 2048-byte chunking of the file digest as well as in one piece.
        MD5Context ctx;
        MD5Init(&ctx);
        for (size_t off = 0; off < size; off += 2048)
            MD5Update(&ctx, (const unsigned char*)data.data() + off, (uint32_t)std::min<size_t>(2048, size - off));
        unsigned char d[16];
        MD5Final(d, &ctx);
        EXPECT_EQ(std::string(line, 32), Hex(d)) << size;
        EXPECT_EQ(std::string(line, 32), Md5(data)) << size;
    }
}
#endif
