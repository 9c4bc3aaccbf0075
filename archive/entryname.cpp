#include <string.h>

#include "archive/archive.h"
#include "utl/files.h"
#include "utl/path.h"

// A component made only of dots (two or more) and spaces names a parent
// directory once the platform strips trailing dots and spaces.
static bool IsParentComponent(const char* begin, const char* end)
{
    int dots = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p == '.')
            ++dots;
        else if (*p != ' ')
            return false;
    }
    return dots >= 2;
}

static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

// "COM¹" to "COM³" and "LPT¹" to "LPT³" name ports as well. The file
// functions see the name in UTF-16, converted from the ANSI code page, so the
// test is made on that conversion: the bytes of ¹ ² ³ depend on the code page
// (0xB9 0xB2 0xB3 in 1252, two bytes in UTF-8, none in most double-byte ones).
static bool IsSuperscriptPort(const char* base, int len)
{
    wchar_t w[8];
    if (len < 4 || len > 7)
        return false;
    int n = MultiByteToWideChar(CP_ACP, 0, base, len, w, 8);
    if (n != 4)
        return false;
    for (int i = 0; i < 3; ++i)
        if (w[i] >= L'A' && w[i] <= L'Z')
            w[i] = (wchar_t)(w[i] + 32);
    const bool port = (w[0] == L'c' && w[1] == L'o' && w[2] == L'm') || (w[0] == L'l' && w[1] == L'p' && w[2] == L't');
    return port && (w[3] == 0x00B9 || w[3] == 0x00B2 || w[3] == 0x00B3);
}

// Device names (with or without an extension) open a device, not a file in
// the directory: "COM1" would send the entry's data to a serial port.
static bool IsDeviceComponent(const char* begin, const char* end)
{
    const char* dot = begin;
    while (dot < end && *dot != '.')
        ++dot;
    while (dot > begin && dot[-1] == ' ')
        --dot;
    const int len = (int)(dot - begin);
    char base[8];
    if (len < 3 || len > 7)
        return false;
    for (int i = 0; i < len; ++i)
        base[i] = Lower(begin[i]);
    base[len] = 0;
    static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* d : kDevices)
        if (lstrcmpA(base, d) == 0)
            return true;
    if (len == 4 && (memcmp(base, "com", 3) == 0 || memcmp(base, "lpt", 3) == 0) && base[3] >= '1' &&
        base[3] <= '9')
        return true;
    return IsSuperscriptPort(begin, len);
}

int utl_IsSafeEntryName(const char* name)
{
    if (!name || !name[0])
        return 0;
    if (name[0] == '\\' || name[0] == '/')
        return 0;
    const char* start = name;
    for (const char* p = name;; ++p) {
        if (*p == ':')
            return 0;
        if (*p == '\\' || *p == '/' || *p == 0) {
            if (IsParentComponent(start, p) || IsDeviceComponent(start, p))
                return 0;
            if (*p == 0)
                break;
            start = p + 1;
        }
    }
    return 1;
}
