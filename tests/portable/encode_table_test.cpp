#include <gtest/gtest.h>

#include <vector>

#include "integrity/encode_table.h"

// The .vrf trailer: stored .vrf files verify only while these 30 bytes stay
// the same, so they are pinned here.
TEST(EncodeByTable, TrailerFromSixZeroBytesIsPinned)
{
    const unsigned char zeros[6] = {0};
    unsigned char out[100];
    unsigned cap = 100;
    ASSERT_EQ(1, EncodeByTable(zeros, 6, out, &cap));
    ASSERT_EQ(30u, cap);
    const std::vector<unsigned char> pinned = {
        0x3B, 0x3B, 0x3B, 0x3B, 0x3B, 0xE2, 0x89, 0x30, 0xD7, 0x7E, 0x89, 0xD7, 0x25, 0x73, 0xC1,
        0x30, 0x25, 0x1A, 0x0F, 0x04, 0xD7, 0x73, 0x0F, 0xAB, 0x47, 0x7E, 0xC1, 0x04, 0x47, 0x8A};
    EXPECT_EQ(pinned, std::vector<unsigned char>(out, out + 30));
}

TEST(EncodeByTable, PositionFormulaWrapsModulo128)
{
    unsigned char in[20];
    for (int i = 0; i < 20; ++i)
        in[i] = (unsigned char)(200 + i); // values above 127 fold into the table
    unsigned char out[101];
    out[100] = 0xAA;
    unsigned cap = 101;
    ASSERT_EQ(1, EncodeByTable(in, 20, out, &cap));
    EXPECT_EQ(100u, cap);
    EXPECT_EQ(0xAA, out[100]); // no terminating NUL
    // Same table index, same byte: position 19 step 0 and position 0 of an
    // input whose first byte selects the same index.
    unsigned char probe[6] = {(unsigned char)((200 + 19 + 19) % 128), 0, 0, 0, 0, 0};
    unsigned char pout[30];
    unsigned pcap = 30;
    ASSERT_EQ(1, EncodeByTable(probe, 6, pout, &pcap));
    EXPECT_EQ(pout[0], out[19 * 5]);
}

TEST(EncodeByTable, RefusesBadLengthsCapacitiesAndNulls)
{
    unsigned char in[21] = {0}, out[105];
    struct { unsigned len, cap; } bad[] = {{5, 100}, {21, 105}, {20, 99}, {6, 29}};
    for (const auto& b : bad) {
        unsigned cap = b.cap;
        EXPECT_EQ(0, EncodeByTable(in, b.len, out, &cap)) << b.len << "/" << b.cap;
        EXPECT_EQ(b.cap, cap);
    }
    unsigned cap = 100;
    EXPECT_EQ(0, EncodeByTable(nullptr, 6, out, &cap));
    EXPECT_EQ(0, EncodeByTable(in, 6, nullptr, &cap));
    EXPECT_EQ(0, EncodeByTable(in, 6, out, nullptr));
}
