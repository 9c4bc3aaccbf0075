#include "archive/mix.h"

unsigned MixBuffer(unsigned char* buf, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        buf[i] = (unsigned char)(0u - buf[i]);
    return count;
}
