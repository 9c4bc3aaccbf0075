#ifndef DRIVER_BINDING_H
#define DRIVER_BINDING_H
// The payload this image was built with: the SHA-256 that the release tool
// wrote into the image's read-only data (layout in archive/format.h). Being
// part of the mapped image, it is what was started, whatever happens to the
// file it was started from.

// 1 with the digest in out[32] when the image is bound; 0 when its slot is
// empty (a stub joined to its payload by plain concatenation).
int ReadOwnBinding(unsigned char* out);
#endif
