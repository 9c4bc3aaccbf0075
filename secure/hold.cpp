// Hold-and-verify: the unpacked files held until the installer has started,
// and the checks made right before a program of the payload is started.
#include <windows.h>
#include <psapi.h>
#include <string.h>

#include "utl/handles.h"
#include "utl/path.h"
#include "secure/secure.h"

void sec_InitHold(SecHold* hold)
{
    memset(hold, 0, sizeof *hold);
    hold->root.h = INVALID_HANDLE_VALUE;
    hold->dir.h = INVALID_HANDLE_VALUE;
}

int sec_NoteWritten(SecHold* hold, const char* path, HANDLE hWriter, DWORD crc, DWORD size)
{
    if (hold->broken)
        return 0;
    if (hold->count == hold->cap) {
        unsigned cap = hold->cap ? hold->cap * 2 : 8;
        void* grown = hold->files ? HeapReAlloc(GetProcessHeap(), 0, hold->files, cap * sizeof(SecHeldFile))
                                  : HeapAlloc(GetProcessHeap(), 0, cap * sizeof(SecHeldFile));
        if (!grown) {
            hold->broken = 1;
            return 0;
        }
        hold->files = (SecHeldFile*)grown;
        hold->cap = cap;
    }
    SecHeldFile& f = hold->files[hold->count];
    // Opened from the writing handle itself, while that still keeps everyone
    // else from writing: the held handle is the very file written. It reads
    // only (the platform refuses to start an image that someone may write
    // to through an open handle), shares write so that the companion may
    // rewrite a data file, and never shares delete.
    f.h = ReOpenFile(hWriter, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (f.h == INVALID_HANDLE_VALUE) {
        hold->broken = 1;
        return 0;
    }
    ++hold->count;
    if (!utl_CopyText(f.path, sizeof f.path, path) || !sec_FileIdOf(f.h, &f.id)) {
        hold->broken = 1;
        return 0;
    }
    f.crc = crc;
    f.size = size;
    return 1;
}

// The bytes seen through the held handle are the bytes written.
static int SameBytes(const SecHold* hold, const SecHeldFile& f)
{
    DWORD crc = 0, size = 0;
    return hold->crcOf && hold->crcOf(f.h, &crc, &size) && crc == f.crc && size == f.size;
}

// The name still leads to the held file, not through a link to another one:
// the platform is given names to start programs.
static int PathLeadsTo(const SecHeldFile& f)
{
    FileHandle byName(CreateFileA(f.path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_EXISTING, 0, NULL));
    SecFileId id;
    DWORD attributes = 0;
    return byName.valid() && sec_FileIdOf(byName.get(), &id, &attributes) &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && sec_SameFileId(id, f.id);
}

int sec_VerifyBeforeStart(SecHold* hold, const char* exePath)
{
    if (hold->broken)
        return 0;
    int ok = sec_DirStillHeld(hold->rootPath, &hold->root) && sec_DirStillHeld(hold->dirPath, &hold->dir);
    bool found = false;
    for (unsigned i = 0; ok && i < hold->count; ++i) {
        const SecHeldFile& f = hold->files[i];
        if (f.h == INVALID_HANDLE_VALUE)
            continue; // let go already
        ok = PathLeadsTo(f);
        // The program to start is read again in full; the others, held just
        // as well, are proven by identity (reading a large payload twice
        // more would cost seconds, and the companion may rewrite data files).
        if (ok && lstrcmpiA(f.path, exePath) == 0) {
            found = true;
            ok = SameBytes(hold, f);
        }
    }
    if (!ok || !found) {
        hold->broken = 1;
        return 0;
    }
    return 1;
}

void sec_ReleaseFiles(SecHold* hold)
{
    for (unsigned i = 0; i < hold->count; ++i)
        if (hold->files[i].h != INVALID_HANDLE_VALUE) {
            CloseHandle(hold->files[i].h);
            hold->files[i].h = INVALID_HANDLE_VALUE;
        }
}

void sec_ReleaseHold(SecHold* hold)
{
    sec_ReleaseFiles(hold);
    if (hold->files)
        HeapFree(GetProcessHeap(), 0, hold->files);
    hold->files = 0;
    hold->count = hold->cap = 0;
    sec_ReleaseDir(&hold->dir);
    sec_ReleaseDir(&hold->root);
}

int sec_IsRunningImage(HANDLE h)
{
    // The platform names the file the image was mapped from in its native
    // form: a device path ("\Device\HarddiskVolume1\...", opened through
    // "\\?\GLOBALROOT") or, under Wine, a "\??\" path (opened as "\\?\").
    // Opened that way it gives the image's identity.
    wchar_t mapped[UTL_MAX_PATH * 4];
    const wchar_t prefix[] = L"\\\\?\\GLOBALROOT";
    const DWORD pre = (DWORD)(sizeof prefix / sizeof prefix[0]) - 1;
    DWORD n = GetMappedFileNameW(GetCurrentProcess(), (void*)GetModuleHandleW(NULL), mapped + pre,
                                 (DWORD)(sizeof mapped / sizeof mapped[0]) - pre);
    if (!n)
        return 0;
    wchar_t* name = mapped + pre;
    if (name[0] == L'\\' && name[1] == L'?' && name[2] == L'?' && name[3] == L'\\')
        name[1] = L'\\'; // "\??\X:\..." becomes "\\?\X:\..."
    else
        name = (wchar_t*)memcpy(mapped, prefix, pre * sizeof(wchar_t));
    FileHandle image(CreateFileW(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 NULL, OPEN_EXISTING, 0, NULL));
    SecFileId a, b;
    return image.valid() && sec_FileIdOf(image.get(), &a) && sec_FileIdOf(h, &b) && sec_SameFileId(a, b);
}
