// utl_DecryptText on any text and capacity: the out area is exactly the
// capacity, so any write past it is caught; a success must stay within it.
#include <stdlib.h>
#include <string.h>

#include "integrity/cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1)
        return 0;
    unsigned cap = data[0] % 160; // around the 8-byte block edges
    char* text = (char*)malloc(size);
    memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    unsigned char* out = (unsigned char*)malloc(cap ? cap : 1);
    unsigned len = cap;
    int rc = utl_DecryptText(out, &len, text);
    if (rc == 0) {
        if (len > cap)
            abort();
        // A text that decrypts came from these bytes: encrypting them again
        // must give a text that decrypts to the same bytes.
        char again[512];
        if (utl_EncryptText(again, sizeof again, out, len) != 0)
            abort();
        unsigned char back[256];
        unsigned blen = sizeof back;
        if (utl_DecryptText(back, &blen, again) != 0 || blen != len || memcmp(back, out, len) != 0)
            abort();
    } else if (len != cap || (rc != 4 && rc != 5 && rc != 6)) {
        abort();
    }
    free(out);
    free(text);
    return 0;
}
