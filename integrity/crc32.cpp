#include "integrity/crc32.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define CRC32_HAVE_CLMUL_PATH 1
#endif


namespace {

const uint32_t kPoly = 0xEDB88320u;

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes,
// so eight input bytes take eight look-ups and no per-bit work.
uint32_t g_table[8][256];
bool g_ready = false;

void MakeTables()
{
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
        g_table[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 8; ++k)
            g_table[k][n] = (g_table[k - 1][n] >> 8) ^ g_table[0][g_table[k - 1][n] & 0xFF];
    g_ready = true;
}

inline uint32_t Load32(const unsigned char* p)
{
    // Byte by byte, so the result does not depend on the host's byte order.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Product of two polynomials modulo the CRC polynomial, in the reflected
// representation (bit 31 is x^0).
uint32_t MulModPoly(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m)
            product ^= b;
        b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
    }
    return product;
}

// x^(8 * len) modulo the polynomial: appending len zero bytes multiplies by it.
uint32_t ZeroBytesOperator(uint64_t len)
{
    uint32_t result = 1u << 31;      // x^0
    uint32_t square = 1u << 23;      // x^8: one zero byte
    for (; len != 0; len >>= 1) {
        if (len & 1)
            result = MulModPoly(square, result);
        square = MulModPoly(square, square);
    }
    return result;
}

} // namespace

// The raw register (no pre- or post-inversion) carried over more bytes.
static uint32_t RawTableUpdate(uint32_t c, const unsigned char* p, size_t len)
{
    if (!g_ready)
        MakeTables();
    for (; len >= 8; len -= 8, p += 8) {
        uint32_t lo = Load32(p) ^ c;
        uint32_t hi = Load32(p + 4);
        c = g_table[7][lo & 0xFF] ^ g_table[6][(lo >> 8) & 0xFF] ^ g_table[5][(lo >> 16) & 0xFF] ^
            g_table[4][lo >> 24] ^ g_table[3][hi & 0xFF] ^ g_table[2][(hi >> 8) & 0xFF] ^
            g_table[1][(hi >> 16) & 0xFF] ^ g_table[0][hi >> 24];
    }
    for (; len != 0; --len, ++p)
        c = (c >> 8) ^ g_table[0][(c ^ *p) & 0xFF];
    return c;
}

uint32_t Crc32UpdateTable(uint32_t crc, const void* data, size_t len)
{
    return ~RawTableUpdate(~crc, (const unsigned char*)data, len);
}

#ifdef CRC32_HAVE_CLMUL_PATH
namespace {

// x^n modulo the polynomial, reflected.
uint32_t XPowModPoly(uint64_t n)
{
    uint32_t result = 1u << 31;  // x^0
    uint32_t square = 1u << 30;  // x^1
    for (; n != 0; n >>= 1) {
        if (n & 1)
            result = MulModPoly(square, result);
        square = MulModPoly(square, square);
    }
    return result;
}

// Folding constants: multiplying a 128-bit lane by them moves its remainder
// forward by 512 (four lanes) or 128 bits. Each pair is for the lane's low
// and high 64 bits; the shift by one accounts for the reflected product.
struct FoldKeys {
    uint64_t by512[2];
    uint64_t by128[2];
};
FoldKeys g_keys;
int g_clmul = -1; // unknown, no, yes

void MakeKeys()
{
    g_keys.by512[0] = (uint64_t)XPowModPoly(4 * 128 + 32) << 1;
    g_keys.by512[1] = (uint64_t)XPowModPoly(4 * 128 - 32) << 1;
    g_keys.by128[0] = (uint64_t)XPowModPoly(128 + 32) << 1;
    g_keys.by128[1] = (uint64_t)XPowModPoly(128 - 32) << 1;
}

__attribute__((target("sse2,pclmul"))) inline __m128i Fold(__m128i x, __m128i keys, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, keys, 0x00), _mm_clmulepi64_si128(x, keys, 0x11)),
                         next);
}

// Carry-less multiplication folds 64 bytes a step into four 128-bit lanes,
// then the lanes into one. Folding keeps the remainder, so the CRC of the
// last lane's 16 bytes, from a zero register, is the CRC of all that was
// folded; the table then finishes the rest. Needs len >= 64.
__attribute__((target("sse2,pclmul"))) uint32_t RawClmulUpdate(uint32_t c, const unsigned char* p, size_t len)
{
    const __m128i k512 = _mm_loadu_si128((const __m128i*)g_keys.by512);
    const __m128i k128 = _mm_loadu_si128((const __m128i*)g_keys.by128);
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128((const __m128i*)p), _mm_cvtsi32_si128((int)c));
    __m128i x1 = _mm_loadu_si128((const __m128i*)(p + 16));
    __m128i x2 = _mm_loadu_si128((const __m128i*)(p + 32));
    __m128i x3 = _mm_loadu_si128((const __m128i*)(p + 48));
    p += 64;
    len -= 64;
    for (; len >= 64; len -= 64, p += 64) {
        x0 = Fold(x0, k512, _mm_loadu_si128((const __m128i*)p));
        x1 = Fold(x1, k512, _mm_loadu_si128((const __m128i*)(p + 16)));
        x2 = Fold(x2, k512, _mm_loadu_si128((const __m128i*)(p + 32)));
        x3 = Fold(x3, k512, _mm_loadu_si128((const __m128i*)(p + 48)));
    }
    x1 = Fold(x0, k128, x1);
    x2 = Fold(x1, k128, x2);
    x3 = Fold(x2, k128, x3);
    for (; len >= 16; len -= 16, p += 16)
        x3 = Fold(x3, k128, _mm_loadu_si128((const __m128i*)p));
    unsigned char lane[16];
    _mm_storeu_si128((__m128i*)lane, x3);
    return RawTableUpdate(RawTableUpdate(0, lane, 16), p, len);
}

bool UseClmul()
{
    if (g_clmul < 0) {
        __builtin_cpu_init();
        g_clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2") ? 1 : 0;
        if (g_clmul)
            MakeKeys();
    }
    return g_clmul == 1;
}

} // namespace
#endif

uint32_t Crc32Update(uint32_t crc, const void* data, size_t len)
{
    const unsigned char* p = (const unsigned char*)data;
#ifdef CRC32_HAVE_CLMUL_PATH
    if (len >= 256 && UseClmul())
        return ~RawClmulUpdate(~crc, p, len);
#endif
    return ~RawTableUpdate(~crc, p, len);
}

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lenB)
{
    return MulModPoly(ZeroBytesOperator(lenB), crcA) ^ crcB;
}
