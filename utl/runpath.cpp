#include <string.h>

#include "utl/log.h"
#include "utl/settings.h"
#include "utl/text.h"

static void RunPathLog(const char* what, const char* detail)
{
    Text line("getCurRunPath: ");
    line.append(what);
    if (detail)
        line.append(detail);
    utl_WriteLog("UtlCommon", line.c_str(), 0);
}

int getCurRunPath(char* buffer, unsigned size, int keepSeparator)
{
    if (!buffer || size == 0) {
        RunPathLog("invalid paras.", 0);
        return 0;
    }
    memset(buffer, 0, size);
    DWORD n = GetModuleFileNameA(NULL, buffer, size);
    if (n == 0) {
        Text line("getCurRunPath: calling getModuleFileName failed with ErrNo ");
        line.appendf("%u.", (unsigned)GetLastError());
        utl_WriteLog("UtlCommon", line.c_str(), 0);
        return 0;
    }
    if (n >= size) {
        buffer[size - 1] = 0;
        RunPathLog("insufficient buffer -- ", buffer);
        return 0;
    }
    char* sep = strrchr(buffer, '\\');
    if (!sep) {
        RunPathLog("lack of separator -- ", buffer);
        return 0;
    }
    sep[keepSeparator ? 1 : 0] = 0;
    return 1;
}
