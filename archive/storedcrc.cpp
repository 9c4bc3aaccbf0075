#include "archive/archive.h"
#include "integrity/crc32.h"

int utl_StoredCrcOfFile(HANDLE h, DWORD* crc, DWORD* size)
{
    LONG high = 0;
    if (SetFilePointer(h, 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return 0;
    // Installer programs are small and were just written, so they come from
    // the cache; a modest buffer keeps the stack small.
    unsigned char buf[16384];
    uint32_t c = 0;
    DWORD total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, NULL))
            return 0;
        if (got == 0)
            break;
        MixBuffer(buf, got);
        c = Crc32Update(c, buf, got);
        total += got;
    }
    *crc = c;
    *size = total;
    return 1;
}
