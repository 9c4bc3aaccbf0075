#ifndef INTEGRITY_SHA256_H
#define INTEGRITY_SHA256_H
// SHA-256 (FIPS 180-4) over bytes in pieces of any size. Platform-free.
// Two block functions: a portable one, and one on the x86 SHA extensions,
// taken when the processor has them (asked at run time, so a build for
// processors without them still runs everywhere).
#include <stddef.h>
#include <stdint.h>

enum { SHA256_LEN = 32, SHA256_BLOCK = 64 };

// Which block function a digest uses.
enum { SHA256_BEST = 0, SHA256_PORTABLE = 1, SHA256_EXTENSIONS = 2 };

struct Sha256Ctx {
    uint32_t state[8];
    uint64_t total;                 // bytes taken so far
    unsigned char pending[SHA256_BLOCK];
    unsigned pendingLen;
    void (*blocks)(uint32_t* state, const unsigned char* data, size_t count);
};

// Starts a digest with the best block function of this processor.
void Sha256Init(Sha256Ctx* ctx);
// Starts a digest with the block function asked for; 0 (and ctx untouched)
// when the processor lacks it.
int Sha256InitWith(Sha256Ctx* ctx, int path);
void Sha256Update(Sha256Ctx* ctx, const void* data, size_t len);
// Writes the digest; ctx must be started again before further use.
void Sha256Final(Sha256Ctx* ctx, unsigned char out[SHA256_LEN]);

// The digest of one buffer.
void Sha256Of(const void* data, size_t len, unsigned char out[SHA256_LEN]);

// 1 when this processor has the SHA extensions (and what they build on).
int Sha256HasExtensions();
#endif
