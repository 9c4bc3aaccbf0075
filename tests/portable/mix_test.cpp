#include <gtest/gtest.h>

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
