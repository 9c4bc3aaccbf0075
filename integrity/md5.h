#ifndef INTEGRITY_MD5_H
#define INTEGRITY_MD5_H
// MD5 message digest of RFC 1321. The streaming context belongs to the caller
// and is wiped by MD5Final, so no trace of the message stays in memory.
#include <stdint.h>

struct MD5Context {
    uint32_t state[4];
    uint32_t count[2]; // message length in bits, low word first
    unsigned char buffer[64];
};

void MD5Init(MD5Context* ctx);
void MD5Update(MD5Context* ctx, const unsigned char* data, uint32_t len);
void MD5Final(unsigned char digest[16], MD5Context* ctx);

// Digest of exactly len bytes of data (len 0: the empty message).
void utl_MD5Buffer(unsigned char* digest, const void* data, uint32_t len);

// Digest of the whole content of an existing file (not a directory). 1 when
// the 16 bytes were written; 0 when outSize < 16, the file cannot be read or
// memory is short, with the out area untouched. Files of 2 GiB or more are
// outside what it serves.
int utl_MD5File(unsigned char* digest, unsigned outSize, const char* path);

// Digest of: the low 8 bits of tag, the bytes of text without its NUL, the 16
// bytes of digestIn. digestOut may be digestIn. Texts of any length.
void utl_MD5Keyed(unsigned char* digestOut, const unsigned char* digestIn, const char* text, int tag);
#endif
