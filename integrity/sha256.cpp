#include "integrity/sha256.h"

#include <string.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define SHA256_HAVE_EXT_PATH 1
#endif

namespace {

alignas(16) const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBe(const unsigned char* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

void BlocksPortable(uint32_t* state, const unsigned char* data, size_t count)
{
    for (; count; --count, data += SHA256_BLOCK) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBe(data + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Ror(w[i - 15], 7) ^ Ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Ror(w[i - 2], 17) ^ Ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (Ror(e, 6) ^ Ror(e, 11) ^ Ror(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const uint32_t t2 = (Ror(a, 2) ^ Ror(a, 13) ^ Ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef SHA256_HAVE_EXT_PATH
// Built for the SHA extensions alone; called only after the processor said it
// has them. A 32-bit Windows thread may start with its stack aligned to 4
// bytes only, so the function aligns its own.
#if defined(__i386__)
#define SHA256_EXT_ATTRS __attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer))
#else
#define SHA256_EXT_ATTRS __attribute__((target("sha,sse4.1,ssse3")))
#endif

SHA256_EXT_ATTRS void BlocksExtensions(uint32_t* state, const unsigned char* data, size_t count)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The instructions keep the state as the pairs ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&state[0]), 0xB1); // CDAB
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&state[4]), 0x1B); // EFGH
    __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);

    for (; count; --count, data += SHA256_BLOCK) {
        const __m128i abefSaved = abef, cdghSaved = cdgh;
        // w[g % 4]: the message words of rounds 4g to 4g + 3.
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g < 4)
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 16 * g)), byteSwap);
            __m128i msg = _mm_add_epi32(w[g % 4], _mm_load_si128((const __m128i*)&kRound[4 * g]));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
            if (g >= 3 && g < 15) {
                // Words of the next group: its slot holds msg1 of the words
                // four groups back (made below, three groups ago).
                const int next = (g + 1) % 4;
                w[next] = _mm_add_epi32(w[next], _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4));
                w[next] = _mm_sha256msg2_epu32(w[next], w[g % 4]);
            }
            msg = _mm_shuffle_epi32(msg, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
            if (g >= 1 && g < 13)
                w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    tmp = _mm_shuffle_epi32(abef, 0x1B);  // FEBA
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1); // DCHG
    _mm_storeu_si128((__m128i*)&state[0], _mm_blend_epi16(tmp, cdgh, 0xF0)); // DCBA
    _mm_storeu_si128((__m128i*)&state[4], _mm_alignr_epi8(cdgh, tmp, 8));     // HGFE
}

int AskExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1))
        return 0;
    if (__get_cpuid_max(0, 0) < 7)
        return 0;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_SHA) ? 1 : 0;
}
#endif

// Asked once; two threads that ask at once store the same answer.
volatile int g_hasExtensions = -1;

} // namespace

int Sha256HasExtensions()
{
#ifdef SHA256_HAVE_EXT_PATH
    if (g_hasExtensions < 0)
        g_hasExtensions = AskExtensions();
    return g_hasExtensions;
#else
    return 0;
#endif
}

int Sha256InitWith(Sha256Ctx* ctx, int path)
{
    void (*blocks)(uint32_t*, const unsigned char*, size_t) = BlocksPortable;
#ifdef SHA256_HAVE_EXT_PATH
    if (path != SHA256_PORTABLE && Sha256HasExtensions())
        blocks = BlocksExtensions;
#endif
    if (path == SHA256_EXTENSIONS && blocks == BlocksPortable)
        return 0;
    memcpy(ctx->state, kInitial, sizeof kInitial);
    ctx->total = 0;
    ctx->pendingLen = 0;
    ctx->blocks = blocks;
    return 1;
}

void Sha256Init(Sha256Ctx* ctx) { Sha256InitWith(ctx, SHA256_BEST); }

void Sha256Update(Sha256Ctx* ctx, const void* data, size_t len)
{
    const unsigned char* p = (const unsigned char*)data;
    ctx->total += len;
    if (ctx->pendingLen) {
        size_t take = SHA256_BLOCK - ctx->pendingLen;
        if (take > len)
            take = len;
        memcpy(ctx->pending + ctx->pendingLen, p, take);
        ctx->pendingLen += (unsigned)take;
        p += take;
        len -= take;
        if (ctx->pendingLen < SHA256_BLOCK)
            return;
        ctx->blocks(ctx->state, ctx->pending, 1);
        ctx->pendingLen = 0;
    }
    if (len >= SHA256_BLOCK) {
        const size_t whole = len / SHA256_BLOCK;
        ctx->blocks(ctx->state, p, whole);
        p += whole * SHA256_BLOCK;
        len -= whole * SHA256_BLOCK;
    }
    if (len) {
        memcpy(ctx->pending, p, len);
        ctx->pendingLen = (unsigned)len;
    }
}

void Sha256Final(Sha256Ctx* ctx, unsigned char out[SHA256_LEN])
{
    const uint64_t bits = ctx->total * 8;
    unsigned char tail[2 * SHA256_BLOCK];
    memset(tail, 0, sizeof tail);
    memcpy(tail, ctx->pending, ctx->pendingLen);
    tail[ctx->pendingLen] = 0x80;
    // The length goes into the last 8 bytes of the block that still has room
    // for it after the 0x80.
    const size_t len = ctx->pendingLen + 1 + 8 <= SHA256_BLOCK ? SHA256_BLOCK : 2 * SHA256_BLOCK;
    for (int i = 0; i < 8; ++i)
        tail[len - 1 - i] = (unsigned char)(bits >> (8 * i));
    ctx->blocks(ctx->state, tail, len / SHA256_BLOCK);
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = (unsigned char)(ctx->state[i] >> 24);
        out[4 * i + 1] = (unsigned char)(ctx->state[i] >> 16);
        out[4 * i + 2] = (unsigned char)(ctx->state[i] >> 8);
        out[4 * i + 3] = (unsigned char)ctx->state[i];
    }
}

void Sha256Of(const void* data, size_t len, unsigned char out[SHA256_LEN])
{
    Sha256Ctx ctx;
    Sha256Init(&ctx);
    Sha256Update(&ctx, data, len);
    Sha256Final(&ctx, out);
}
