#ifndef INTEGRITY_DES_H
#define INTEGRITY_DES_H
// DES (FIPS 46-3) and three-key triple DES (EDE), ECB mode with PKCS #5
// padding. Blocks are big-endian: the first four bytes are the left half.
#include <stdint.h>

struct DesContext {
    uint64_t encKeys[16]; // 48-bit subkeys in encryption order
    uint64_t decKeys[16]; // the same in decryption order
};

struct Des3Context {
    DesContext k1, k2, k3;
};

int DesSetKey(const unsigned char key[8], DesContext* ctx); // 0
int Des3SetKey(const unsigned char key[24], Des3Context* ctx); // 0

// Ciphertext length for len bytes of plaintext: a whole block more than the
// full blocks, the last one padded with bytes of value 8 - len % 8.
uint32_t DesPaddedLength(uint32_t len);

// Returns the ciphertext length N, or -1 when cap < N.
int DesEcbEncrypt(const unsigned char* in, uint32_t len, unsigned char* out, uint32_t cap, const DesContext* ctx);
// Writes all len bytes to out (which must hold len bytes although a capacity
// up to 8 smaller passes the test) and returns len minus the last byte's value.
// -1 when len is 0 or not a multiple of 8, when (cap rounded down to 8) + 8 <
// len, or when the last byte is 0 or larger than len.
int DesEcbDecrypt(const unsigned char* in, uint32_t len, unsigned char* out, uint32_t cap, const DesContext* ctx);

int Des3EcbEncrypt(const unsigned char* in, uint32_t len, unsigned char* out, uint32_t cap, const Des3Context* ctx);
// -1 when len is 0 or not a multiple of 8, when cap < len, or for a last byte
// of 0 or larger than len.
int Des3EcbDecrypt(const unsigned char* in, uint32_t len, unsigned char* out, uint32_t cap, const Des3Context* ctx);

// Single blocks, for the known-answer tests and the ECB loops.
void DesEncryptBlock(const DesContext* ctx, const unsigned char in[8], unsigned char out[8]);
void DesDecryptBlock(const DesContext* ctx, const unsigned char in[8], unsigned char out[8]);
#endif
