#include "integrity/cipher.h"

#include <stdlib.h>
#include <string.h>

#include "integrity/base64.h"
#include "integrity/des.h"

namespace {

const unsigned char kFixedKey[8] = {'t', 'a', 'm', 'b', 'e', 'r', '3', '7'};

// Built on first use and kept for the life of the process.
DesContext g_keyContext;
int g_keyBuilt = 0;

bool EnsureKey()
{
    if (g_keyBuilt)
        return true;
    if (DesSetKey(kFixedKey, &g_keyContext) != 0)
        return false;
    g_keyBuilt = 1;
    return true;
}

} // namespace

int utl_EncryptText(char* out, unsigned outSize, const unsigned char* data, unsigned len)
{
    if (!EnsureKey())
        return 1;
    uint32_t n = DesPaddedLength(len);
    if (!out || (len && !data) || n == 0 || (uint64_t)(n / 3) * 4 + 4 >= outSize)
        return 2;
    unsigned char* work = (unsigned char*)malloc(n);
    if (!work)
        return 4;
    int got = DesEcbEncrypt(data, len, work, n, &g_keyContext);
    if (got <= 0) {
        free(work);
        return 3;
    }
    int rc = Base64Encode(work, out, got);
    free(work);
    return rc == 0 ? 0 : 5;
}

int utl_DecryptText(unsigned char* out, unsigned* len, const char* text)
{
    if (!EnsureKey())
        return 1;
    if (!out || !len || !text)
        return 4;
    size_t t = strlen(text);
    if (t == 0)
        return 4;
    // Base64Decode writes 3 * groups + 1 bytes, which fits in t for t >= 4;
    // shorter texts are refused by it before anything is written, but the
    // area is given room for the NUL anyway.
    unsigned char* decoded = (unsigned char*)malloc(t + 1);
    if (!decoded)
        return 4;
    unsigned d = 0;
    if (Base64Decode(text, decoded, &d) != 0) {
        free(decoded);
        return 5;
    }
    unsigned cap = *len;
    if ((uint64_t)(cap & ~7u) + 8 < d) {
        free(decoded);
        return 6;
    }
    // DesEcbDecrypt writes all d bytes, which the test above keeps within
    // cap + 8; sizing from d also avoids cap + 8 wrapping around.
    unsigned char* plain = (unsigned char*)malloc(d);
    if (!plain) {
        free(decoded);
        return 4;
    }
    int got = DesEcbDecrypt(decoded, d, plain, cap, &g_keyContext);
    free(decoded);
    // got < 0: length not a multiple of 8 or bad padding; got > cap: the
    // plaintext would overrun the caller's area (possible when cap % 8 != 0).
    if (got < 0 || (unsigned)got > cap) {
        free(plain);
        return 6;
    }
    memcpy(out, plain, (size_t)got);
    free(plain);
    *len = (unsigned)got;
    return 0;
}
