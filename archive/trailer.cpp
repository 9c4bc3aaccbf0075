/*
 * Builds and reads the archive's ending: an end-marker entry with data length 0 and its name
 * stored mixed, then a trailer of tag, archive length, archive CRC-32 and a CRC-32 over those
 * first 16 bytes, all little-endian whatever the host. ArcMakeEnding chains the two, so the
 * trailer's length and CRC cover the archive and the end entry together, as a reader summing every
 * byte before the trailer sees them.
 */
#include "archive/trailer.h"

#include <string.h>

#include "archive/mix.h"
#include "integrity/crc32.h"

static void PutLe32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static uint32_t GetLe32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void ArcMakeEndEntry(unsigned char* out)
{
    const uint32_t nameLen = (uint32_t)(ARC_END_ENTRY_LEN - ARC_ENTRY_HEAD_LEN);
    PutLe32(out, nameLen);
    PutLe32(out + ARC_FIELD_LEN, 0);
    memcpy(out + ARC_ENTRY_HEAD_LEN, ARC_END_NAME, nameLen);
    MixBuffer(out + ARC_ENTRY_HEAD_LEN, nameLen);
}

void ArcMakeTrailer(uint32_t archiveLen, uint32_t archiveCrc, unsigned char* out)
{
    memcpy(out, ARC_TRAILER_TAG, ARC_TRAILER_TAG_LEN);
    PutLe32(out + 8, archiveLen);
    PutLe32(out + 12, archiveCrc);
    // The self-check covers the 16 bytes before it, so a changed length or CRC shows as a broken
    // trailer.
    PutLe32(out + 16, Crc32Update(0, out, 16));
}

void ArcMakeEnding(uint32_t archiveLen, uint32_t archiveCrc, unsigned char* out)
{
    ArcMakeEndEntry(out);
    ArcMakeTrailer(archiveLen + ARC_END_ENTRY_LEN, Crc32Update(archiveCrc, out, ARC_END_ENTRY_LEN),
                   out + ARC_END_ENTRY_LEN);
}

int ArcReadTrailer(const unsigned char* t, uint32_t have, int* intact, uint32_t* archiveLen, uint32_t* archiveCrc)
{
    *intact = 0;
    *archiveLen = 0;
    *archiveCrc = 0;
    if (have < ARC_TRAILER_TAG_LEN || memcmp(t, ARC_TRAILER_TAG, ARC_TRAILER_TAG_LEN) != 0)
        return 0;
    // A cut-off trailer, or one whose own check fails, proves nothing.
    if (have < ARC_TRAILER_LEN || GetLe32(t + 16) != Crc32Update(0, t, 16))
        return 1;
    *intact = 1;
    *archiveLen = GetLe32(t + 8);
    *archiveCrc = GetLe32(t + 12);
    return 1;
}
