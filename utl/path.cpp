#include "utl/path.h"

#include <string.h>

int utl_JoinPath(char* out, unsigned cap, const char* dir, const char* name)
{
    if (!out || cap == 0)
        return 0;
    out[0] = 0;
    if (!dir || !name)
        return 0;
    size_t ld = strlen(dir), ln = strlen(name);
    if (ld + 1 + ln + 1 > cap)
        return 0;
    memcpy(out, dir, ld);
    out[ld] = '\\';
    memcpy(out + ld + 1, name, ln + 1);
    return 1;
}

int utl_CopyText(char* out, unsigned cap, const char* src)
{
    if (!out || !src)
        return 0;
    size_t n = strlen(src);
    if (n + 1 > cap)
        return 0;
    memcpy(out, src, n + 1);
    return 1;
}
