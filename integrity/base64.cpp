#include "integrity/base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
enum { B64_PAD = 64, B64_BAD = 65 };

unsigned char Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return (unsigned char)(c - 'A');
    if (c >= 'a' && c <= 'z')
        return (unsigned char)(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return (unsigned char)(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return B64_PAD;
    return B64_BAD;
}

} // namespace

int Base64Encode(const unsigned char* src, char* out, int len)
{
    int o = 0;
    for (int i = 0; i < len; i += 3) {
        unsigned b0 = src[i];
        unsigned b1 = i + 1 < len ? src[i + 1] : 0;
        unsigned b2 = i + 2 < len ? src[i + 2] : 0;
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out[o++] = i + 1 < len ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out[o++] = i + 2 < len ? kAlphabet[b2 & 63] : '=';
    }
    out[o] = 0;
    return 0;
}

int Base64Decode(const char* text, unsigned char* out, unsigned* outLen)
{
    if (!text || !out)
        return -1;
    const unsigned char* p = (const unsigned char*)text;
    unsigned groups = 0, pads = 0;
    for (; *p; p += 4, ++groups) {
        if (pads)
            return -1; // a group after a padded one
        unsigned char v[4];
        for (int k = 0; k < 4; ++k) {
            if (!p[k])
                return -1; // length not a multiple of 4
            v[k] = Value(p[k]);
            if (v[k] == B64_BAD)
                return -1;
        }
        if (v[0] == B64_PAD || v[1] == B64_PAD)
            return -1;
        if (v[2] == B64_PAD && v[3] != B64_PAD)
            return -1; // "x=y" form: a character after a pad
        pads = (v[2] == B64_PAD) + (v[3] == B64_PAD);
        for (int k = 2; k < 4; ++k)
            if (v[k] == B64_PAD)
                v[k] = 0;
        unsigned char* o = out + 3 * groups;
        o[0] = (unsigned char)((v[0] << 2) | (v[1] >> 4));
        o[1] = (unsigned char)((v[1] << 4) | (v[2] >> 2));
        o[2] = (unsigned char)((v[2] << 6) | v[3]);
    }
    unsigned n = 3 * groups - pads;
    out[n] = 0;
    if (outLen)
        *outLen = n;
    return 0;
}
