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
    return len == 4 && (memcmp(base, "com", 3) == 0 || memcmp(base, "lpt", 3) == 0) && base[3] >= '1' &&
           base[3] <= '9';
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

int utl_EntryGoesThroughRealDirs(const char* dstDir, const char* name)
{
    char path[UTL_MAX_PATH + 1];
    if (!utl_JoinPath(path, sizeof path, dstDir, name))
        return 0;
    size_t base = strlen(dstDir) + 1;
    for (size_t i = base; path[i]; ++i) {
        if (path[i] != '\\' && path[i] != '/')
            continue;
        char saved = path[i];
        path[i] = 0;
        int real = utl_IsRealDir(path);
        path[i] = saved;
        if (!real)
            return 0;
    }
    return 1;
}
