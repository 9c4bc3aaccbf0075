#include "utl/exists.h"

#include "utl/handles.h"
#include "utl/path.h"

static int AnyMatch(const char* path, bool wantDir)
{
    if (!path)
        return 0;
    WIN32_FIND_DATAA fd;
    FindHandle find(FindFirstFileA(path, &fd));
    if (!find.valid())
        return 0;
    do {
        bool isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (isDir == wantDir)
            return 1;
    } while (FindNextFileA(find.get(), &fd));
    return 0;
}

int utl_FileExists(const char* path) { return AnyMatch(path, false); }

int utl_DirExists(const char* path) { return AnyMatch(path, true); }

int utl_DeleteFile(const char* path)
{
    if (!utl_FileExists(path))
        return 1;
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(path) ? 1 : 0;
}

void utl_ForEachDirEntry(const char* dir, const char* pattern, DirEntryFn visit, void* ctx)
{
    char search[UTL_MAX_PATH + 1];
    if (!utl_JoinPath(search, sizeof search, dir, pattern))
        return;
    WIN32_FIND_DATAA fd;
    FindHandle find(FindFirstFileA(search, &fd));
    if (!find.valid())
        return;
    do {
        char path[UTL_MAX_PATH + 1];
        if (utl_JoinPath(path, sizeof path, dir, fd.cFileName))
            visit(path, fd, ctx);
    } while (FindNextFileA(find.get(), &fd));
}

static void DeleteIfFile(const char* path, const WIN32_FIND_DATAA& entry, void*)
{
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return;
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path);
}

void utl_DeleteFilesInDir(const char* dir, const char* pattern)
{
    utl_ForEachDirEntry(dir, pattern, DeleteIfFile, 0);
}
