#include <windows.h>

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
    if (!utl_DirExists(path))
        return 0;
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

void utl_RemoveSubDirTrees(const char* dir)
{
    char search[UTL_MAX_PATH + 1];
    if (!utl_JoinPath(search, sizeof search, dir, "*.*"))
        return;
    WIN32_FIND_DATAA fd;
    FindHandle find(FindFirstFileA(search, &fd));
    if (!find.valid())
        return;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        if (lstrcmpA(fd.cFileName, ".") == 0 || lstrcmpA(fd.cFileName, "..") == 0)
            continue;
        char sub[UTL_MAX_PATH + 1];
        if (!utl_JoinPath(sub, sizeof sub, dir, fd.cFileName))
            continue; // too long to name: skipped rather than cut to another path
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            RemoveLink(sub);
        else
            utl_RemoveDirTree(sub);
    } while (FindNextFileA(find.get(), &fd));
}

void utl_RemoveDir(const char* dir)
{
    if (!utl_DirExists(dir))
        return;
    if (IsReparsePoint(GetFileAttributesA(dir))) {
        RemoveLink(dir);
        return;
    }
    utl_DeleteFilesInDir(dir, "*.*");
    RemoveDirectoryA(dir);
}
