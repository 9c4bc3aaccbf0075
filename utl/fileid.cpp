#include <windows.h>

#include "utl/files.h"
#include "utl/handles.h"

// Opened for attributes only and with full sharing, so a file that is open
// elsewhere, even for writing, can still be identified.
static int FileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* info)
{
    FileHandle h(CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL));
    return h.valid() && GetFileInformationByHandle(h.get(), info);
}

int utl_SameFile(const char* a, const char* b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!a || !b || !FileIdentity(a, &ia) || !FileIdentity(b, &ib))
        return 0;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}
