#include <gtest/gtest.h>

#include <string.h>

#include "archive/mix.h"
#include "archive/trailer.h"
#include "integrity/crc32.h"

namespace {

TEST(ArchiveEnd, EndEntryIsTheMixedMarkerWithNoData)
{
    unsigned char e[ARC_END_ENTRY_LEN];
    ArcMakeEndEntry(e);
    const unsigned char lengths[8] = {11, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(e, lengths, 8));
    MixBuffer(e + 8, 11);
    EXPECT_EQ(0, memcmp(e + 8, "^Pelmo_end^", 11));
}

TEST(ArchiveEnd, TrailerReadsBackWhatWasWritten)
{
    unsigned char t[ARC_TRAILER_LEN];
    ArcMakeTrailer(123456789u, 0xCBF43926u, t);
    EXPECT_EQ(0, memcmp(t, "PELMOCRC", 8));
    int intact = 0;
    uint32_t len = 0, crc = 0;
    ASSERT_EQ(1, ArcReadTrailer(t, sizeof t, &intact, &len, &crc));
    EXPECT_EQ(1, intact);
    EXPECT_EQ(123456789u, len);
    EXPECT_EQ(0xCBF43926u, crc);
}

TEST(ArchiveEnd, EndingIsTheMarkerThenATrailerOverArchiveAndMarker)
{
    const unsigned char archive[] = "any archive bytes";
    const uint32_t len = sizeof archive - 1;
    unsigned char ending[ARC_ENDING_LEN];
    ArcMakeEnding(len, Crc32Update(0, archive, len), ending);

    unsigned char whole[sizeof archive - 1 + ARC_END_ENTRY_LEN];
    memcpy(whole, archive, len);
    ArcMakeEndEntry(whole + len);
    EXPECT_EQ(0, memcmp(whole + len, ending, ARC_END_ENTRY_LEN));
    int intact = 0;
    uint32_t tLen = 0, tCrc = 0;
    ASSERT_EQ(1, ArcReadTrailer(ending + ARC_END_ENTRY_LEN, ARC_TRAILER_LEN, &intact, &tLen, &tCrc));
    EXPECT_EQ(1, intact);
    EXPECT_EQ(sizeof whole, tLen);
    EXPECT_EQ(Crc32Update(0, whole, sizeof whole), tCrc);
}

TEST(ArchiveEnd, EveryDamagedTrailerByteIsNoticed)
{
    unsigned char good[ARC_TRAILER_LEN];
    ArcMakeTrailer(4096u, 0x12345678u, good);
    for (unsigned at = 0; at < ARC_TRAILER_LEN; ++at) {
        for (unsigned char flip : {0x01, 0x80}) {
            unsigned char t[ARC_TRAILER_LEN];
            memcpy(t, good, sizeof t);
            t[at] ^= flip;
            int intact = 1;
            uint32_t len, crc;
            int present = ArcReadTrailer(t, sizeof t, &intact, &len, &crc);
            // A damaged tag reads as no trailer at all; anything else as a
            // trailer that proves nothing.
            EXPECT_EQ(at >= ARC_TRAILER_TAG_LEN ? 1 : 0, present) << at;
            EXPECT_EQ(0, intact) << at;
        }
    }
}

TEST(ArchiveEnd, CutOffTrailerIsPresentButNotIntact)
{
    unsigned char t[ARC_TRAILER_LEN];
    ArcMakeTrailer(1u, 2u, t);
    int intact = 1;
    uint32_t len, crc;
    for (uint32_t have : {0u, 7u})
        EXPECT_EQ(0, ArcReadTrailer(t, have, &intact, &len, &crc)) << have;
    for (uint32_t have : {8u, 19u}) {
        EXPECT_EQ(1, ArcReadTrailer(t, have, &intact, &len, &crc)) << have;
        EXPECT_EQ(0, intact) << have;
    }
}

} // namespace
