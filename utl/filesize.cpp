#include <windows.h>

#include "utl/exists.h"
#include "utl/files.h"
#include "utl/log.h"
#include "utl/text.h"

int utl_GetFileSize(const char* path, unsigned long* high, unsigned long* low)
{
    if (!utl_FileExists(path))
        return 0;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        Text line("utl_GetFileSize: GetFileAttributesEx failed with err.");
        line.appendf("%u.", (unsigned)GetLastError());
        utl_WriteLog("UtlFile", line.c_str(), 0);
        return 0;
    }
    if (high)
        *high = data.nFileSizeHigh;
    if (low)
        *low = data.nFileSizeLow;
    return 1;
}
