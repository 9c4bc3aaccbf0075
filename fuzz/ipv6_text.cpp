// utl_IsIPv6Text on any text. Every text it accepts must also be an IPv6
// address to the C library; a plain eight-group text without "::" that the
// C library accepts must be accepted too.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "utl/textcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    char* text = (char*)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;
    int ours = utl_IsIPv6Text(text);
    unsigned char addr[16];
    int libc = inet_pton(AF_INET6, text, addr);
    if (ours && libc != 1)
        abort();
    if (!ours && libc == 1 && !strstr(text, "::") && !strchr(text, '.') && strlen(text) <= 39)
        abort();
    free(text);
    return 0;
}
