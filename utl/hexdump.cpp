#include "utl/hexdump.h"

#include <stdio.h>

bool HexDumpAppend(Text& out, const unsigned char* data, unsigned len)
{
    char line[16 * 3 + 16 + 32];
    for (unsigned start = 0; start < len; start += 16) {
        int n = sprintf(line, "%08Xh:  ", start / 16);
        unsigned count = len - start < 16 ? len - start : 16;
        for (unsigned i = 0; i < 16; ++i) {
            if (i < count)
                n += sprintf(line + n, "%02X ", data[start + i]);
            else
                n += sprintf(line + n, "   ");
        }
        n += sprintf(line + n, ";  ");
        for (unsigned i = 0; i < count; ++i) {
            unsigned char b = data[start + i];
            line[n++] = (b >= 32 && b <= 126) ? (char)b : '.';
        }
        line[n++] = '\r';
        line[n++] = '\n';
        if (!out.append(line, (unsigned)n))
            return false;
    }
    return true;
}
