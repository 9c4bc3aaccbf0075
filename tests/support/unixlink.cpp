#include "support/unixlink.h"

#include <windows.h>

namespace pt {

std::string UnixPath(const std::string& winPath)
{
    typedef char*(CDECL * ToUnix)(LPCWSTR);
    ToUnix toUnix = (ToUnix)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    if (!toUnix)
        return std::string();
    wchar_t wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, winPath.c_str(), -1, wide, MAX_PATH))
        return std::string();
    char* unix = toUnix(wide);
    if (!unix)
        return std::string();
    std::string out(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// Wine offers no call that makes or removes a Unix link, so these ask the
// kernel directly (i386 system calls 83, symlink, 10, unlink, and 38, rename).
static long Syscall2(long nr, const char* a, const char* b)
{
    long rc;
    __asm__ volatile("int $0x80" : "=a"(rc) : "a"(nr), "b"(a), "c"(b) : "memory");
    return rc;
}

bool MakeDirLink(const std::string& winLink, const std::string& winTarget)
{
    std::string link = UnixPath(winLink), target = UnixPath(winTarget);
    if (link.empty() || target.empty())
        return false;
    return Syscall2(83, target.c_str(), link.c_str()) == 0;
}

bool RemoveLink(const std::string& winLink)
{
    std::string link = UnixPath(winLink);
    return !link.empty() && Syscall2(10, link.c_str(), nullptr) == 0;
}

bool UnixRename(const std::string& winFrom, const std::string& winTo)
{
    std::string from = UnixPath(winFrom), to = UnixPath(winTo);
    return !from.empty() && !to.empty() && Syscall2(38, from.c_str(), to.c_str()) == 0;
}

} // namespace pt
