#ifndef ARCHIVE_TRAILER_H
#define ARCHIVE_TRAILER_H
// The end of an archive as the release tool writes it: the end-marker entry,
// then the trailer (layout in archive/format.h). Platform-free.
#include <stdint.h>

#include "archive/format.h"

enum { ARC_END_ENTRY_LEN = ARC_ENTRY_HEAD_LEN + 11 }; // lengths + "^Pelmo_end^"

// The end-marker entry (name mixed, no data) into out[ARC_END_ENTRY_LEN].
void ArcMakeEndEntry(unsigned char* out);

// The trailer for an archive of archiveLen bytes whose stored bytes have the
// CRC-32 archiveCrc, into out[ARC_TRAILER_LEN].
void ArcMakeTrailer(uint32_t archiveLen, uint32_t archiveCrc, unsigned char* out);

enum { ARC_ENDING_LEN = ARC_END_ENTRY_LEN + ARC_TRAILER_LEN };

// What the release tool appends to an archive of archiveLen bytes whose CRC-32
// is archiveCrc: the end-marker entry, then the trailer over both, into
// out[ARC_ENDING_LEN].
void ArcMakeEnding(uint32_t archiveLen, uint32_t archiveCrc, unsigned char* out);

// Reads a trailer: 1 when t starts with the tag (a trailer is there), 0 when
// not. *intact tells whether its own check holds; only then are *archiveLen
// and *archiveCrc meaningful. have is how many bytes of t are available.
int ArcReadTrailer(const unsigned char* t, uint32_t have, int* intact, uint32_t* archiveLen, uint32_t* archiveCrc);
#endif
