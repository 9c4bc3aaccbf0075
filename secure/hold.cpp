// Hold-and-verify: the unpacked files held until the installer has started,
// and the checks made right before a program of the payload is started.
#include <windows.h>
#include <psapi.h>
#include <string.h>

#include "integrity/sha256.h"
#include "utl/handles.h"
#include "utl/path.h"
#include "secure/secure.h"

// Installer programs are read again in pieces of this size.
enum { SEC_READ_BLOCK = 64 * 1024 };

void sec_InitHold(SecHold* hold)
{
    memset(hold, 0, sizeof *hold);
    hold->root.h = INVALID_HANDLE_VALUE;
    hold->dir.h = INVALID_HANDLE_VALUE;
}

int sec_NoteWritten(SecHold* hold, const char* path, HANDLE hWriter, const unsigned char* digest, DWORD size)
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
    // to through an open handle, and delete access would refuse everyone who
    // does not share delete), shares write so that the companion may rewrite
    // a data file, and never shares delete.
    f.h = ReOpenFile(hWriter, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (f.h == INVALID_HANDLE_VALUE) {
        hold->broken = 1;
        return 0;
    }
    ++hold->count;
    // The held handle is the file for as long as it is held: its identity is
    // asked through it only where a name is compared with it.
    if (!utl_CopyText(f.path, sizeof f.path, path)) {
        hold->broken = 1;
        return 0;
    }
    f.hasDigest = digest != NULL;
    if (digest)
        memcpy(f.digest, digest, SEC_DIGEST_LEN);
    f.size = size;
    return 1;
}

// The bytes seen through the held handle are the bytes written: the size
// first (what lies past the written bytes is in no digest), then the SHA-256
// of the written length, read again from the first byte. A CRC would only
// find accidents; four chosen bytes keep it.
static int SameBytes(const SecHeldFile& f)
{
    if (!f.hasDigest)
        return 0; // nothing to prove it by
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f.h, &size) || size.QuadPart != (LONGLONG)f.size)
        return 0;
    LONG high = 0;
    if (SetFilePointer(f.h, 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return 0;
    HeapBlock block(SEC_READ_BLOCK);
    unsigned char* const buf = (unsigned char*)block.get();
    if (!buf)
        return 0;
    Sha256Ctx sha;
    Sha256Init(&sha);
    for (DWORD done = 0; done < f.size;) {
        DWORD want = f.size - done < (DWORD)SEC_READ_BLOCK ? f.size - done : (DWORD)SEC_READ_BLOCK, got = 0;
        if (!ReadFile(f.h, buf, want, &got, NULL) || got != want)
            return 0;
        Sha256Update(&sha, buf, got);
        done += got;
    }
    unsigned char digest[SEC_DIGEST_LEN];
    Sha256Final(&sha, digest);
    return memcmp(digest, f.digest, SEC_DIGEST_LEN) == 0;
}

// The name still leads to the held file, not through a link to another one:
// the platform is given names to start programs.
static int PathLeadsTo(const SecHeldFile& f)
{
    FileHandle byName(CreateFileA(f.path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_EXISTING, 0, NULL));
    SecFileId id, held;
    DWORD attributes = 0;
    return byName.valid() && sec_FileIdOf(byName.get(), &id, &attributes) &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && sec_FileIdOf(f.h, &held) &&
           sec_SameFileId(id, held);
}

int sec_VerifyBeforeStart(SecHold* hold, const char* exePath)
{
    if (hold->broken)
        return 0;
    int ok = sec_DirStillHeld(hold->rootPath, &hold->root) && sec_DirStillHeld(hold->dirPath, &hold->dir);
    // Only the program to start is looked up by name and read again in full.
    // Every other file is held without delete sharing inside the held
    // directory, so its name cannot be renamed, deleted or replaced while
    // the hold lasts; the companion may rewrite its bytes, by design.
    bool found = false;
    for (unsigned i = 0; ok && i < hold->count; ++i) {
        const SecHeldFile& f = hold->files[i];
        if (f.h == INVALID_HANDLE_VALUE || lstrcmpiA(f.path, exePath) != 0)
            continue; // let go already, or not the one to start
        found = true;
        ok = PathLeadsTo(f) && SameBytes(f);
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

int sec_DeleteHeldFiles(SecHold* hold)
{
    hold->broken = 1;
    const size_t dirLen = lstrlenA(hold->dirPath);
    int all = 1;
    for (unsigned i = 0; i < hold->count; ++i) {
        SecHeldFile& f = hold->files[i];
        if (f.h == INVALID_HANDLE_VALUE)
            continue;
        // The held handle may not delete (see sec_NoteWritten): let go, the
        // file is deleted at its name inside the held directory, and only if
        // it is still the very file held.
        SecFileId id;
        const bool known = sec_FileIdOf(f.h, &id);
        CloseHandle(f.h);
        f.h = INVALID_HANDLE_VALUE;
        const bool inside = strlen(f.path) > dirLen + 1 && f.path[dirLen] == '\\' &&
                            CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, f.path, (int)dirLen, hold->dirPath,
                                           (int)dirLen) == CSTR_EQUAL;
        if (!known || !inside || !sec_DeleteAtIfSame(hold->dir.h, f.path + dirLen + 1, id))
            all = 0;
    }
    return all;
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
