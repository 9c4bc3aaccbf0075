#ifndef ARCHIVE_MIX_H
#define ARCHIVE_MIX_H
// The byte mix of the payload archive: every byte b becomes (256 - b) mod 256.
// Its own inverse, keyless and position-free. Returns count.
unsigned MixBuffer(unsigned char* buf, unsigned count);
#endif
