#ifndef ARCHIVE_MIX_H
#define ARCHIVE_MIX_H
// The byte mix of the payload archive: every byte b becomes (256 - b) mod 256.
// Its own inverse, keyless and position-free. Returns count.
unsigned MixBuffer(unsigned char* buf, unsigned count);
// The same from src into dst (which must not overlap src), src left as it
// is: another thread may still be reading it.
unsigned MixCopy(unsigned char* dst, const unsigned char* src, unsigned count);
#endif
