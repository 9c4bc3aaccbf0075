#include <windows.h>

#include "utl/exists.h"
#include "utl/files.h"

int utl_ClearReadOnly(const char* path)
{
    if (!path)
        return UTL_RO_NULL_PATH;
    if (!utl_FileExists(path))
        return UTL_RO_NOT_A_FILE;
    DWORD attr = GetFileAttributesA(path);
    if (attr == INVALID_FILE_ATTRIBUTES)
        return UTL_RO_GETATTR_FAILED;
    if (!(attr & FILE_ATTRIBUTE_READONLY))
        return UTL_RO_OK;
    return SetFileAttributesA(path, attr & ~(DWORD)FILE_ATTRIBUTE_READONLY) ? UTL_RO_OK : UTL_RO_SETATTR_FAILED;
}
