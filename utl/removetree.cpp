#include <windows.h>
#include <winternl.h>
#include <string.h>

#include "secure/secure.h"

#include "utl/exists.h"
#include "utl/files.h"
#include "utl/handles.h"
#include "utl/path.h"

static bool IsReparsePoint(DWORD attr)
{
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

int utl_IsRealDir(const char* path)
{
    DWORD attr = GetFileAttributesA(path);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) && !IsReparsePoint(attr);
}

// A linked directory goes as a link: deleting through it would empty its
// target, which may lie anywhere on the machine.
static int RemoveLink(const char* dir)
{
    SetFileAttributesA(dir, FILE_ATTRIBUTE_NORMAL);
    return RemoveDirectoryA(dir) ? 1 : 0;
}

int utl_RemoveDirTree(const char* dir)
{
    if (!utl_DirExists(dir))
        return 1;
    if (IsReparsePoint(GetFileAttributesA(dir)))
        return RemoveLink(dir);
    utl_DeleteFilesInDir(dir, "*.*");
    utl_RemoveSubDirTrees(dir);
    return RemoveDirectoryA(dir) ? 1 : 0;
}

static void RemoveSubDir(const char* path, const WIN32_FIND_DATAA& entry, void*)
{
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    if (lstrcmpA(entry.cFileName, ".") == 0 || lstrcmpA(entry.cFileName, "..") == 0)
        return;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        RemoveLink(path);
    else
        utl_RemoveDirTree(path);
}

void utl_RemoveSubDirTrees(const char* dir)
{
    utl_ForEachDirEntry(dir, "*.*", RemoveSubDir, 0);
}

extern "C" NTSTATUS NTAPI RtlMultiByteToUnicodeN(PWCH out, ULONG outBytes, PULONG written, const CHAR* in,
                                                 ULONG inBytes);
extern "C" NTSTATUS NTAPI RtlOemToUnicodeN(PWCH out, ULONG outBytes, PULONG written, const CHAR* in, ULONG inBytes);

// A name converted exactly as the platform's ANSI file calls convert it: a
// byte the code page has no character for is taken as they take it, where a
// strict conversion would refuse the name.
static bool AnsiNameToWide(const char* name, wchar_t* out, size_t cap)
{
    const ULONG len = (ULONG)strlen(name);
    const ULONG room = (ULONG)((cap - 1) * sizeof(wchar_t));
    ULONG written = 0;
    const NTSTATUS status = AreFileApisANSI() ? RtlMultiByteToUnicodeN(out, room, &written, name, len)
                                              : RtlOemToUnicodeN(out, room, &written, name, len);
    if (status < 0 || written >= room)
        return false;
    out[written / sizeof(wchar_t)] = 0;
    return true;
}

// The directory is reached through a handle on its parent, and everything in
// it through a handle on the directory itself: a link swapped in at its name
// while its files go is never entered. The name is taken as the platform's
// ANSI calls take it: converted as they convert it, made full against the
// current directory, and its last part in its long form, since the final
// path that the opens are checked against has the long form.
void utl_RemoveDir(const char* dir)
{
    if (!utl_DirExists(dir))
        return;
    wchar_t given[UTL_MAX_PATH + 1];
    if (!AnsiNameToWide(dir, given, UTL_MAX_PATH + 1))
        return;
    wchar_t wide[UTL_MAX_PATH + 1];
    DWORD n = GetFullPathNameW(given, UTL_MAX_PATH + 1, wide, NULL);
    if (n == 0 || n > UTL_MAX_PATH)
        return;
    n = GetLongPathNameW(wide, wide, UTL_MAX_PATH + 1);
    if (n == 0 || n > UTL_MAX_PATH)
        return;
    wchar_t* slash = NULL;
    for (wchar_t* p = wide; *p; ++p)
        if (*p == L'\\' || *p == L'/')
            slash = p;
    if (!slash || !slash[1])
        return;
    const wchar_t* leaf = slash + 1;
    wchar_t parentPath[UTL_MAX_PATH + 2];
    size_t parentLen = (size_t)(slash - wide);
    memcpy(parentPath, wide, parentLen * sizeof(wchar_t));
    // "C:\x": the parent is the drive's root, "C:\".
    if (parentLen == 2 && parentPath[1] == L':')
        parentPath[parentLen++] = L'\\';
    parentPath[parentLen] = 0;
    FileHandle parent(CreateFileW(parentPath, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL));
    if (!parent.valid())
        return;
    if (IsReparsePoint(GetFileAttributesW(wide))) {
        SetFileAttributesW(wide, FILE_ATTRIBUTE_NORMAL);
        RemoveDirectoryW(wide);
        return;
    }
    sec_RemoveFlatDirAt(parent.get(), leaf);
}
