#include "utl/widename.h"

#include <winternl.h>
#include <string.h>

extern "C" NTSTATUS NTAPI RtlMultiByteToUnicodeN(PWCH out, ULONG outBytes, PULONG written, const CHAR* in,
                                                 ULONG inBytes);
extern "C" NTSTATUS NTAPI RtlOemToUnicodeN(PWCH out, ULONG outBytes, PULONG written, const CHAR* in, ULONG inBytes);

// The ANSI calls convert with these, not with a strict conversion that would
// refuse a byte the code page has no character for.
static int AnsiNameToWide(const char* name, wchar_t* out, DWORD cap)
{
    const ULONG len = (ULONG)strlen(name);
    const ULONG room = (cap - 1) * (ULONG)sizeof(wchar_t);
    ULONG written = 0;
    const NTSTATUS status = AreFileApisANSI() ? RtlMultiByteToUnicodeN(out, room, &written, name, len)
                                              : RtlOemToUnicodeN(out, room, &written, name, len);
    if (status < 0 || written >= room)
        return 0;
    out[written / sizeof(wchar_t)] = 0;
    return 1;
}

int utl_FullLongPathW(const char* name, wchar_t* out, DWORD cap)
{
    wchar_t given[MAX_PATH * 2];
    if (!name || cap == 0 || !AnsiNameToWide(name, given, MAX_PATH * 2))
        return 0;
    DWORD n = GetFullPathNameW(given, cap, out, NULL);
    if (n == 0 || n >= cap)
        return 0;
    n = GetLongPathNameW(out, out, cap);
    return n != 0 && n < cap;
}
