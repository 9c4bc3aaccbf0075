/*
 * Thin wrappers that pair the archive's file opens with whole-buffer reads and writes through the
 * byte mix, so callers see plain bytes in memory and mixed bytes on disk.
 */
#include "archive/archive.h"

HANDLE utl_OpenFileForRead(const char* path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

HANDLE utl_NewOrOpenFileForWrite(const char* path)
{
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

int ReadAndMix(HANDLE h, unsigned char* buf, DWORD count)
{
    DWORD got = 0;
    if (!ReadFile(h, buf, count, &got, NULL) || got != count)
        return 0;
    MixBuffer(buf, count);
    return 1;
}

int MixAndWrite(HANDLE h, unsigned char* buf, DWORD count)
{
    // Mixing comes first and is not undone, so buf holds mixed bytes afterwards, whether or not
    // the write succeeds.
    MixBuffer(buf, count);
    DWORD done = 0;
    if (!WriteFile(h, buf, count, &done, NULL))
        return 0;
    if (done != count) {
        // A short write loses data just as a failed one does.
        SetLastError(ERROR_DISK_FULL);
        return 0;
    }
    return 1;
}
