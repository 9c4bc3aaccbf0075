#include "utl/textcheck.h"

#include <string.h>

int utl_IsValidFileName(const char* text)
{
    if (!text)
        return 0;
    return strpbrk(text, "\\/:*?\"<>|\t") ? 0 : 1;
}

int utl_HasNoDoubleBlank(const char* text)
{
    if (!text)
        return 0;
    return strstr(text, "  ") ? 0 : 1;
}

int utl_IsAlnumText(const char* text)
{
    if (!text)
        return 0;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum)
            return 0;
    }
    return 1;
}

char* utl_TrimRight(char* text)
{
    if (!text)
        return 0;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        --n;
    text[n] = 0;
    return text;
}

char* utl_CutAtLastSeparator(char* text, int keep)
{
    if (!text || !*text)
        return 0;
    char* sep = strrchr(text, '\\');
    if (!sep)
        return 0;
    sep[keep ? 1 : 0] = 0;
    return text;
}

static bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int utl_IsIPv6Text(const char* text)
{
    if (!text)
        return 0;
    size_t len = strlen(text);
    if (len < 1 || len > 39 || !strchr(text, ':'))
        return 0;
    int singles = 0, doubles = 0, group = 0;
    for (size_t i = 0; i < len;) {
        char c = text[i];
        if (IsHexDigit(c)) {
            if (++group > 4)
                return 0;
            ++i;
        } else if (c == ':' && text[i + 1] == ':') {
            if (++doubles > 1)
                return 0;
            group = 0;
            i += 2;
        } else if (c == ':') {
            // A single colon separates two groups: something before and after.
            if (group == 0 || i + 1 == len)
                return 0;
            ++singles;
            group = 0;
            ++i;
        } else {
            return 0;
        }
    }
    return doubles ? (singles <= 5) : (singles == 7);
}
