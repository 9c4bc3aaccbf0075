/*
 * Negates every byte modulo 256, either in place or into a second buffer. At run time it picks a
 * 16-byte SSE2 loop when the processor has SSE2 and the buffer holds at least 64 bytes, and a
 * portable 4-byte loop otherwise. Every path leaves its tail to a byte loop, so all paths produce
 * the same bytes.
 */
#include "archive/mix.h"

#include <string.h>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define MIX_HAVE_SSE2_PATH 1
#endif

// Four bytes at a time: each byte's negation is its complement plus one,
// added on the low seven bits so that no carry crosses into the next byte.
static unsigned MixWords(unsigned char* buf, unsigned count)
{
    unsigned i = 0;
    for (; i + 4 <= count; i += 4) {
        unsigned w;
        memcpy(&w, buf + i, 4);
        unsigned n = ~w;
        // For b = 0x01: n = 0xFE, its low bits 0x7E + 1 give 0x7F, and xor with the high bit 0x80
        // gives 0xFF, which is 256 - 1. For b = 0: n = 0xFF, 0x7F + 1 = 0x80, and xor 0x80 gives
        // 0.
        w = ((n & 0x7F7F7F7Fu) + 0x01010101u) ^ (n & 0x80808080u);
        memcpy(buf + i, &w, 4);
    }
    for (; i < count; ++i)
        buf[i] = (unsigned char)(0u - buf[i]);
    return count;
}

#ifdef MIX_HAVE_SSE2_PATH
// Sixteen bytes at a time: a byte-wise subtraction from zero.
__attribute__((target("sse2"))) static unsigned MixSse2(unsigned char* buf, unsigned count)
{
    const __m128i zero = _mm_setzero_si128();
    unsigned i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i*)(buf + i));
        _mm_storeu_si128((__m128i*)(buf + i), _mm_sub_epi8(zero, v));
    }
    MixWords(buf + i, count - i);
    return count;
}

__attribute__((target("sse2"))) static void MixCopySse2(unsigned char* dst, const unsigned char* src, unsigned count)
{
    const __m128i zero = _mm_setzero_si128();
    unsigned i = 0;
    for (; i + 16 <= count; i += 16)
        _mm_storeu_si128((__m128i*)(dst + i), _mm_sub_epi8(zero, _mm_loadu_si128((const __m128i*)(src + i))));
    for (; i < count; ++i)
        dst[i] = (unsigned char)(0u - src[i]);
}

static int HasSse2()
{
    // Holds -1 until the first call asks the processor; later calls return the cached 0 or 1.
    static int known = -1;
    if (known < 0) {
        __builtin_cpu_init();
        known = __builtin_cpu_supports("sse2") ? 1 : 0;
    }
    return known;
}
#endif

unsigned MixBuffer(unsigned char* buf, unsigned count)
{
#ifdef MIX_HAVE_SSE2_PATH
    if (count >= 64 && HasSse2())
        return MixSse2(buf, count);
#endif
    return MixWords(buf, count);
}

unsigned MixCopy(unsigned char* dst, const unsigned char* src, unsigned count)
{
#ifdef MIX_HAVE_SSE2_PATH
    if (count >= 64 && HasSse2()) {
        MixCopySse2(dst, src, count);
        return count;
    }
#endif
    // The copy is made first so that the word loop, which works in place, only ever writes dst.
    memcpy(dst, src, count);
    return MixWords(dst, count);
}
