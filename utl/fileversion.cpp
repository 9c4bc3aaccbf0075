#include <string.h>

#include "utl/handles.h"
#include "utl/settings.h"
#include "utl/systemdll.h"

// version.dll is loaded at run time from the system directory, so the
// bootstrap's import table stays with the always-present system DLLs.
typedef DWORD(WINAPI* GetSizeFn)(LPCSTR, LPDWORD);
typedef BOOL(WINAPI* GetInfoFn)(LPCSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI* QueryFn)(LPCVOID, LPCSTR, LPVOID*, PUINT);

class LibraryGuard {
public:
    explicit LibraryGuard(HMODULE h) : m_h(h) {}
    ~LibraryGuard()
    {
        if (m_h)
            FreeLibrary(m_h);
    }
    LibraryGuard(const LibraryGuard&) = delete;
    LibraryGuard& operator=(const LibraryGuard&) = delete;
    HMODULE get() const { return m_h; }

private:
    HMODULE m_h;
};

static int Fail(unsigned short ver[4], unsigned short stage, DWORD err)
{
    memcpy(ver, &err, sizeof err);
    ver[2] = stage;
    ver[3] = 0;
    return 0;
}

int utl_GetFileVersion(const char* file, unsigned short ver[4])
{
    if (!ver)
        return 0;
    LibraryGuard lib(utl_LoadSystemDll("version.dll"));
    GetSizeFn getSize = lib.get() ? (GetSizeFn)(void*)GetProcAddress(lib.get(), "GetFileVersionInfoSizeA") : 0;
    GetInfoFn getInfo = lib.get() ? (GetInfoFn)(void*)GetProcAddress(lib.get(), "GetFileVersionInfoA") : 0;
    QueryFn query = lib.get() ? (QueryFn)(void*)GetProcAddress(lib.get(), "VerQueryValueA") : 0;
    if (!getSize || !getInfo || !query || !file)
        return Fail(ver, FILEVER_SIZE, GetLastError());

    DWORD handle = 0;
    DWORD size = getSize(file, &handle);
    if (size == 0)
        return Fail(ver, FILEVER_SIZE, GetLastError());
    HeapBlock data(size);
    if (!data.get())
        return Fail(ver, FILEVER_MEMORY, 0);
    if (!getInfo(file, 0, size, data.get()))
        return Fail(ver, FILEVER_DATA, GetLastError());
    VS_FIXEDFILEINFO* info = 0;
    UINT infoLen = 0;
    if (!query(data.get(), "\\", (LPVOID*)&info, &infoLen) || !info || infoLen < sizeof *info)
        return Fail(ver, FILEVER_ROOT, GetLastError());
    ver[0] = HIWORD(info->dwFileVersionMS);
    ver[1] = LOWORD(info->dwFileVersionMS);
    ver[2] = HIWORD(info->dwFileVersionLS);
    ver[3] = LOWORD(info->dwFileVersionLS);
    return 1;
}
