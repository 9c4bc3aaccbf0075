#include "utl/usercalls.h"

#include "utl/systemdll.h"

namespace {

// Each name in the order of UserCalls' fields.
const char* const kUserNames[] = {
    "GetProcessWindowStation", "GetUserObjectInformationW", "MessageBoxW", "PostQuitMessage",
    "CreateDialogParamW",      "DestroyWindow",             "EndDialog",   "GetDesktopWindow",
    "GetDlgItem",              "GetDlgItemTextA",           "SetDlgItemTextW", "SendDlgItemMessageW",
    "SetWindowTextW",          "GetWindowRect",             "SetWindowPos", "ShowWindow",
    "UpdateWindow",            "SetFocus",                  "GetMessageW", "IsDialogMessageW",
    "TranslateMessage",        "DispatchMessageW",
};
static_assert(sizeof(UserCalls) == sizeof kUserNames / sizeof kUserNames[0] * sizeof(void*),
              "one name for each call");

UserCalls g_calls;
// 0 not tried yet, 1 loaded, -1 failed; the bootstrap asks from one thread.
int g_state;

} // namespace

const UserCalls* utl_UserCalls()
{
    if (g_state == 0) {
        g_state = -1;
        HMODULE user = utl_LoadSystemDll("user32.dll");
        if (!user)
            return 0;
        FARPROC* slot = (FARPROC*)(void*)&g_calls;
        for (unsigned i = 0; i < sizeof kUserNames / sizeof kUserNames[0]; ++i)
            if (!(slot[i] = GetProcAddress(user, kUserNames[i])))
                return 0;
        g_state = 1;
    }
    return g_state == 1 ? &g_calls : 0;
}

const UserCalls* utl_UserCallsIfLoaded()
{
    return g_state == 1 ? &g_calls : 0;
}

HRESULT utl_ShGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    typedef HRESULT(WINAPI * GetFolderFn)(HWND, int, HANDLE, DWORD, LPWSTR);
    static GetFolderFn get;
    if (!get) {
        HMODULE shell = utl_LoadSystemDll("shell32.dll");
        get = shell ? (GetFolderFn)(void*)GetProcAddress(shell, "SHGetFolderPathW") : 0;
        if (!get)
            return E_FAIL;
    }
    return get(owner, folder, token, flags, path);
}
