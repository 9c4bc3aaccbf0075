#include <windows.h>

#include "utl/exists.h"
#include "utl/files.h"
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
