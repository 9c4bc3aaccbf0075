#include "driver/own_image.h"

#include "utl/handles.h"
#include "utl/log.h"
#include "utl/path.h"
#include "secure/secure.h"

static void ToAnsi(const wchar_t* text, int len, char* out)
{
    int n = len ? WideCharToMultiByte(CP_ACP, 0, text, len, out, UTL_MAX_PATH, NULL, NULL) : 0;
    out[n > 0 ? n : 0] = 0;
}

static HANDLE OpenForRead(const wchar_t* path)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

HANDLE OpenOwnImage(char* dirText, char* fileText)
{
    HeapBlock block(MODULE_PATH_CAP * sizeof(wchar_t));
    wchar_t* const modulePath = (wchar_t*)block.get();
    if (!modulePath)
        return INVALID_HANDLE_VALUE;
    const DWORD cap = MODULE_PATH_CAP;
    DWORD len = GetModuleFileNameW(NULL, modulePath, cap);
    if (len == 0 || len >= cap)
        len = 0;
    modulePath[len] = 0;
    int slash = -1;
    for (int i = 0; i < (int)len; ++i)
        if (modulePath[i] == L'\\')
            slash = i;
    if (slash < 0)
        utl_CopyText(dirText, UTL_MAX_PATH + 1, ".");
    else
        ToAnsi(modulePath, slash, dirText);
    ToAnsi(modulePath + slash + 1, (int)len - slash - 1, fileText);

    HANDLE h = len ? OpenForRead(modulePath) : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE)
        return h;
    DWORD why = len ? GetLastError() : ERROR_FILE_NOT_FOUND;
    if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND)
        return INVALID_HANDLE_VALUE; // it is there, but cannot be read
    char pathText[UTL_MAX_PATH + 1];
    ToAnsi(modulePath, (int)len, pathText);
    WriteSetupLog(pathText);

    // A file of the same name in the current directory may be anyone's:
    // only the running image itself will do. The platform names the image by
    // the path it was started from, so when that path is gone (the file was
    // moved) the proof fails too, and the run ends with 352: never a payload
    // that is not our own.
    utl_CopyText(dirText, UTL_MAX_PATH + 1, ".");
    h = OpenForRead(modulePath + slash + 1);
    if (h != INVALID_HANDLE_VALUE && !sec_IsRunningImage(h)) {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    return h;
}
