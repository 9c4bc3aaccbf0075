// Which file a handle is, for the hold-and-verify checks.
#include <string.h>

#include "secure/secure.h"

namespace {

enum { FORM_FILE_ID_INFO = 1, FORM_SERIAL_AND_INDEX = 2 };

// The platform's FILE_ID_INFO (information class 18): a 64-bit volume serial
// number and a 128-bit file id. Older headers leave it out for Windows 7.
struct FileIdInfo128 {
    ULONGLONG volume;
    BYTE id[16];
};
const FILE_INFO_BY_HANDLE_CLASS kFileIdInfoClass = (FILE_INFO_BY_HANDLE_CLASS)18;

} // namespace

int sec_FileIdOf(HANDLE h, SecFileId* id, DWORD* attributes)
{
    memset(id, 0, sizeof *id);
    FileIdInfo128 info;
    if (GetFileInformationByHandleEx(h, kFileIdInfoClass, &info, sizeof info)) {
        FILE_ATTRIBUTE_TAG_INFO tag;
        if (attributes && !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
            return 0;
        id->form = FORM_FILE_ID_INFO;
        id->volume = info.volume;
        memcpy(id->id, info.id, sizeof id->id);
        if (attributes)
            *attributes = tag.FileAttributes;
        return 1;
    }
    // Windows 7, or a file system without 128-bit ids.
    BY_HANDLE_FILE_INFORMATION old;
    if (!GetFileInformationByHandle(h, &old))
        return 0;
    id->form = FORM_SERIAL_AND_INDEX;
    id->volume = old.dwVolumeSerialNumber;
    memcpy(id->id, &old.nFileIndexLow, sizeof old.nFileIndexLow);
    memcpy(id->id + 4, &old.nFileIndexHigh, sizeof old.nFileIndexHigh);
    if (attributes)
        *attributes = old.dwFileAttributes;
    return 1;
}

bool sec_SameFileId(const SecFileId& a, const SecFileId& b)
{
    return a.form == b.form && a.volume == b.volume && memcmp(a.id, b.id, sizeof a.id) == 0;
}
