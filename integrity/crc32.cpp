#include "integrity/crc32.h"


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

uint32_t Crc32Update(uint32_t crc, const void* data, size_t len)
{
    if (!g_ready)
        MakeTables();
    const unsigned char* p = (const unsigned char*)data;
    uint32_t c = ~crc;
    for (; len >= 8; len -= 8, p += 8) {
        uint32_t lo = Load32(p) ^ c;
        uint32_t hi = Load32(p + 4);
        c = g_table[7][lo & 0xFF] ^ g_table[6][(lo >> 8) & 0xFF] ^ g_table[5][(lo >> 16) & 0xFF] ^
            g_table[4][lo >> 24] ^ g_table[3][hi & 0xFF] ^ g_table[2][(hi >> 8) & 0xFF] ^
            g_table[1][(hi >> 16) & 0xFF] ^ g_table[0][hi >> 24];
    }
    for (; len != 0; --len, ++p)
        c = (c >> 8) ^ g_table[0][(c ^ *p) & 0xFF];
    return ~c;
}

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lenB)
{
    return MulModPoly(ZeroBytesOperator(lenB), crcA) ^ crcB;
}
