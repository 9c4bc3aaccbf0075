#include "utl/byhandle.h"

#include <string.h>

int utl_DeleteByHandle(HANDLE h, DWORD attributes)
{
    FILE_BASIC_INFO basic;
    memset(&basic, 0, sizeof basic); // zero times: left as they are
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) {
        basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
        if (!basic.FileAttributes)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
            return 0;
    }
    FILE_DISPOSITION_INFO gone;
    gone.DeleteFile = TRUE;
    if (SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone))
        return 1;
    if (readOnly) {
        basic.FileAttributes = attributes;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    return 0;
}
