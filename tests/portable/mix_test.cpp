#include <gtest/gtest.h>

#include <string.h>

#include "archive/mix.h"

TEST(MixBuffer, NegatesEveryByteAndIsItsOwnInverse)
{
    unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(3u, MixBuffer(abc, 3));
    EXPECT_EQ(0x9F, abc[0]);
    EXPECT_EQ(0x9E, abc[1]);
    EXPECT_EQ(0x9D, abc[2]);
    MixBuffer(abc, 3);
    EXPECT_EQ('a', abc[0]);
    EXPECT_EQ('c', abc[2]);

    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = (unsigned char)i;
    MixBuffer(all, 256);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ((256 - i) % 256, all[i]) << i;
    EXPECT_EQ(0, all[0]);
    EXPECT_EQ(128, all[128]);
    EXPECT_EQ(0u, MixBuffer(all, 0));
}

TEST(MixBuffer, AnyStartAndLengthGivesTheSameBytes)
{
    unsigned char data[300];
    for (int i = 0; i < 300; ++i)
        data[i] = (unsigned char)(i * 37 + 11);
    for (unsigned start = 0; start < 4; ++start) {
        for (unsigned len : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 255u, 296u}) {
            unsigned char copy[300];
            memcpy(copy, data, sizeof copy);
            MixBuffer(copy + start, len);
            for (unsigned i = 0; i < 300; ++i) {
                unsigned char want = (i >= start && i < start + len) ? (unsigned char)(0u - data[i]) : data[i];
                ASSERT_EQ(want, copy[i]) << "start " << start << " len " << len << " at " << i;
            }
        }
    }
}

TEST(MixCopy, GivesWhatMixBufferGivesAndLeavesTheSourceAlone)
{
    unsigned char src[300], dst[300], want[300];
    for (int i = 0; i < 300; ++i)
        src[i] = (unsigned char)(i * 37 + 11);
    for (unsigned start : {0u, 1u, 15u}) // unaligned starts
        for (unsigned len : {0u, 1u, 63u, 64u, 65u, 200u, 284u}) {
            memcpy(want, src + start, len);
            MixBuffer(want, len);
            memset(dst, 0xEE, sizeof dst);
            unsigned char before[300];
            memcpy(before, src, sizeof src);
            EXPECT_EQ(len, MixCopy(dst + start, src + start, len));
            EXPECT_EQ(0, memcmp(want, dst + start, len)) << start << "/" << len;
            EXPECT_EQ(0xEE, dst[start + len]) << "nothing written past the end";
            EXPECT_EQ(0, memcmp(before, src, sizeof src));
        }
}
