#include <windows.h>
#include <string.h>

#include "secure/secure.h"

#include "utl/exists.h"
#include "utl/files.h"
#include "utl/handles.h"
#include "utl/path.h"
#include "utl/widename.h"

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

// The directory is reached through a handle on its parent, and everything in
// it through a handle on the directory itself: a link swapped in at its name
// while its files go is never entered. The name is taken as the platform's
// ANSI calls take it (utl_FullLongPathW): relative, short or with a byte the
// code page has no character for, it names the directory it always named.
void utl_RemoveDir(const char* dir)
{
    if (!utl_DirExists(dir))
        return;
    wchar_t wide[UTL_MAX_PATH + 1];
    if (!utl_FullLongPathW(dir, wide, UTL_MAX_PATH + 1))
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
