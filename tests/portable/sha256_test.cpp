#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "integrity/sha256.h"

#ifdef PELMO_REFERENCE_SHA256
#include <openssl/evp.h>
#endif

namespace {

std::string Hex(const unsigned char* d, size_t n)
{
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", d[i]);
        s += two;
    }
    return s;
}

// The paths this processor can run: the portable one always.
std::vector<int> Paths()
{
    std::vector<int> p = {SHA256_PORTABLE};
    if (Sha256HasExtensions())
        p.push_back(SHA256_EXTENSIONS);
    return p;
}

std::string Digest(int path, const std::string& data, size_t piece = 0)
{
    Sha256Ctx ctx;
    EXPECT_EQ(1, Sha256InitWith(&ctx, path));
    if (!piece)
        piece = data.size() ? data.size() : 1;
    for (size_t at = 0; at < data.size(); at += piece)
        Sha256Update(&ctx, data.data() + at, data.size() - at < piece ? data.size() - at : piece);
    unsigned char out[SHA256_LEN];
    Sha256Final(&ctx, out);
    return Hex(out, sizeof out);
}

std::string Pattern(size_t n, uint32_t seed)
{
    std::string v(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = (char)(seed >> 16);
    }
    return v;
}

TEST(Sha256, KnownVectorsOnEveryPath)
{
    struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (int path : Paths())
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "path " << path << ", " << c.data.size() << " bytes");
            EXPECT_EQ(c.digest, Digest(path, c.data));
            EXPECT_EQ(c.digest, Digest(path, c.data, 7)) << "fed in pieces of 7";
        }
    unsigned char out[SHA256_LEN];
    Sha256Of("abc", 3, out);
    EXPECT_EQ(cases[1].digest, Hex(out, sizeof out)) << "the best path of this processor";
}

TEST(Sha256, AskingForAMissingPathIsRefused)
{
    Sha256Ctx ctx;
    EXPECT_EQ(Sha256HasExtensions(), Sha256InitWith(&ctx, SHA256_EXTENSIONS));
    EXPECT_EQ(1, Sha256InitWith(&ctx, SHA256_PORTABLE));
}

#ifdef PELMO_REFERENCE_SHA256
std::string Reference(const std::string& data)
{
    unsigned char out[32];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
    return Hex(out, len);
}

// Around the block size, where the padding needs one block or two, every
// length is fed whole and in uneven pieces, on both paths.
TEST(Sha256, LengthsAroundTheBlockSizeMatchTheReference)
{
    const std::string data = Pattern(300, 7);
    for (int path : Paths())
        for (size_t n = 0; n <= 200; ++n) {
            const std::string part = data.substr(0, n);
            const std::string want = Reference(part);
            ASSERT_EQ(want, Digest(path, part)) << "path " << path << ", length " << n;
            ASSERT_EQ(want, Digest(path, part, 13)) << "path " << path << ", length " << n << " in pieces";
            ASSERT_EQ(want, Digest(path, part, 64)) << "path " << path << ", length " << n << " in blocks";
        }
}

TEST(Sha256, LargeRandomBuffersMatchTheReference)
{
    for (int path : Paths())
        for (size_t n : {65536u, 1000003u, 4194304u + 17u}) {
            const std::string data = Pattern(n, (uint32_t)n);
            EXPECT_EQ(Reference(data), Digest(path, data, 65536 + 5)) << "path " << path << ", " << n << " bytes";
        }
}

// A stream past 4 GiB (its length in bits no longer fits 32 bits, nor its
// length in bytes), mostly zeros with a few bytes set far apart, fed in
// uneven pieces to the fastest path and to the reference side by side.
TEST(Sha256, MultiGigabyteSparseStreamMatchesTheReference)
{
    const bool fast = Sha256HasExtensions() != 0;
    const uint64_t total = fast ? (5ull << 30) + 123 : (640ull << 20) + 123;
    const uint64_t set[] = {0, 63, 64, (1ull << 29) + 1, (1ull << 32) - 1, 1ull << 32, (5ull << 30) + 100};
    const size_t piece = (1u << 20) + 7;
    std::string buf(piece, '\0');

    Sha256Ctx ours;
    Sha256InitWith(&ours, fast ? SHA256_EXTENSIONS : SHA256_PORTABLE);
    EVP_MD_CTX* ref = EVP_MD_CTX_new();
    ASSERT_TRUE(ref);
    EVP_DigestInit_ex(ref, EVP_sha256(), nullptr);
    unsigned setCount = 0;
    for (uint64_t at = 0; at < total;) {
        const size_t n = (size_t)(total - at < piece ? total - at : piece);
        std::fill(buf.begin(), buf.begin() + n, '\0');
        for (uint64_t s : set)
            if (s >= at && s < at + n) {
                buf[(size_t)(s - at)] = (char)(0x5A ^ (unsigned char)s);
                ++setCount;
            }
        Sha256Update(&ours, buf.data(), n);
        EVP_DigestUpdate(ref, buf.data(), n);
        at += n;
    }
    unsigned char a[32], b[32];
    unsigned len = 0;
    Sha256Final(&ours, a);
    EVP_DigestFinal_ex(ref, b, &len);
    EVP_MD_CTX_free(ref);
    EXPECT_GE(setCount, 4u);
    EXPECT_EQ(Hex(b, len), Hex(a, sizeof a)) << total << " bytes";
}
#endif

} // namespace
