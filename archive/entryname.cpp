#include "archive/archive.h"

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
            if (IsParentComponent(start, p))
                return 0;
            if (*p == 0)
                break;
            start = p + 1;
        }
    }
    return 1;
}
