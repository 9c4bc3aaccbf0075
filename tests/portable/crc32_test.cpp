#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrity/crc32.h"

namespace {

// The definition, one bit at a time: the reference the fast code must match.
uint32_t BitwiseCrc(const std::vector<unsigned char>& data)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        for (int i = 0; i < 8; ++i)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

std::vector<unsigned char> Pattern(size_t n, uint32_t seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = (unsigned char)(seed >> 16);
    }
    return v;
}

uint32_t Crc(const std::string& s) { return Crc32Update(0, s.data(), s.size()); }

TEST(Crc32, KnownValues)
{
    struct {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.crc, Crc(c.text)) << '"' << c.text << '"';
}

TEST(Crc32, MatchesBitwiseDefinitionAtEveryLengthAndAlignment)
{
    std::vector<unsigned char> data = Pattern(300, 7);
    for (size_t start = 0; start < 8; ++start) {
        for (size_t len = 0; start + len <= data.size(); len += (len < 40 ? 1 : 37)) {
            std::vector<unsigned char> piece(data.begin() + start, data.begin() + start + len);
            ASSERT_EQ(BitwiseCrc(piece), Crc32Update(0, data.data() + start, len)) << start << "+" << len;
        }
    }
}

TEST(Crc32, FastPathMatchesTheTableAtEveryLengthAlignmentAndStart)
{
    // Long inputs take carry-less multiplication where the processor has it;
    // the lane folding must give exactly the table's answer.
    std::vector<unsigned char> data = Pattern(70000, 5);
    for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        for (size_t at = 0; at < 16; ++at) {
            for (size_t len : {255u, 256u, 257u, 319u, 320u, 336u, 383u, 1000u, 4096u, 65536u, 69000u}) {
                ASSERT_EQ(Crc32UpdateTable(start, data.data() + at, len), Crc32Update(start, data.data() + at, len))
                    << start << " " << at << "+" << len;
            }
        }
    }
}

TEST(Crc32, PiecesGiveTheCrcOfTheWhole)
{
    std::vector<unsigned char> data = Pattern(70000, 3);
    const uint32_t whole = Crc32Update(0, data.data(), data.size());
    EXPECT_EQ(BitwiseCrc(data), whole);
    for (size_t piece : {1u, 3u, 8u, 4096u, 65536u}) {
        uint32_t crc = 0;
        for (size_t at = 0; at < data.size(); at += piece)
            crc = Crc32Update(crc, data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(whole, crc) << piece;
    }
}

TEST(Crc32, CombineEqualsTheCrcOfTheConcatenation)
{
    std::vector<unsigned char> data = Pattern(200000, 11);
    const uint32_t whole = Crc32Update(0, data.data(), data.size());
    for (size_t split : {0u, 1u, 7u, 8u, 9u, 1000u, 65536u, 131071u, 199999u, 200000u}) {
        uint32_t a = Crc32Update(0, data.data(), split);
        uint32_t b = Crc32Update(0, data.data() + split, data.size() - split);
        EXPECT_EQ(whole, Crc32Combine(a, b, data.size() - split)) << split;
    }
}

TEST(Crc32, CombineHandlesLengthsBeyondFourGiB)
{
    // The CRC of 2n zero bytes is that of n zero bytes combined with itself.
    // Doubling up to 1 MiB must meet the direct CRC; beyond 4 GiB, two halves
    // of 2^31 must meet one step of 2^32, which a 32-bit length would wrap to 0.
    std::vector<unsigned char> zeros(1 << 20, 0);
    uint32_t z = Crc32Update(0, zeros.data(), 1);
    uint64_t len = 1;
    for (; len < zeros.size(); len *= 2)
        z = Crc32Combine(z, z, len);
    EXPECT_EQ(Crc32Update(0, zeros.data(), zeros.size()), z);
    for (; len < (1ull << 31); len *= 2)
        z = Crc32Combine(z, z, len);
    const uint32_t z31 = z;
    const uint32_t z32 = Crc32Combine(z31, z31, len);
    const uint32_t a = Crc("123456789");
    EXPECT_EQ(Crc32Combine(Crc32Combine(a, z31, len), z31, len), Crc32Combine(a, z32, 2 * len));
    EXPECT_NE(a, Crc32Combine(a, z32, 2 * len));
}

} // namespace
