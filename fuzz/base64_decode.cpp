// Base64Decode on any text: the out area is exactly the documented
// 3 * groups + 1 bytes, so a write past it is caught by the sanitizer.
#include <stdlib.h>
#include <string.h>

#include "integrity/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    char* text = (char*)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;
    size_t len = strlen(text);
    size_t cap = 3 * (len / 4) + 1;
    unsigned char* out = (unsigned char*)malloc(cap);
    unsigned n = 0xFFFFFFFF;
    if (Base64Decode(text, out, &n) == 0) {
        if (len % 4 != 0 || n > 3 * (len / 4) || out[n] != 0)
            abort();
        // What decodes must encode back to a text of the same length.
        char* again = (char*)malloc(len + 1);
        Base64Encode(out, again, (int)n);
        if (strlen(again) != len)
            abort();
        free(again);
    } else if (n != 0xFFFFFFFF) {
        abort(); // the length is left alone on refusal
    }
    free(out);
    free(text);
    return 0;
}
