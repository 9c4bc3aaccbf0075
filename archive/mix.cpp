#include "archive/mix.h"

#include <string.h>

unsigned MixBuffer(unsigned char* buf, unsigned count)
{
    // Four bytes at a time: each byte's negation is its complement plus one,
    // added on the low seven bits so that no carry crosses into the next byte.
    unsigned i = 0;
    for (; i + 4 <= count; i += 4) {
        unsigned w;
        memcpy(&w, buf + i, 4);
        unsigned n = ~w;
        w = ((n & 0x7F7F7F7Fu) + 0x01010101u) ^ (n & 0x80808080u);
        memcpy(buf + i, &w, 4);
    }
    for (; i < count; ++i)
        buf[i] = (unsigned char)(0u - buf[i]);
    return count;
}
