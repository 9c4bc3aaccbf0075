#ifndef UTL_USERCALLS_H
#define UTL_USERCALLS_H
#include <windows.h>

// The window and shell calls of the bootstrap, found in their system DLLs,
// by full path, at their first use instead of being imported: loading
// user32 sets up the whole window system, which a run needs only when it
// asks its window station, and by then the payload's proof is under way on
// a second processor. The platform keeps them loaded for the process's life.
struct UserCalls {
    decltype(&::GetProcessWindowStation) GetProcessWindowStation;
    decltype(&::GetUserObjectInformationW) GetUserObjectInformationW;
    decltype(&::MessageBoxW) MessageBoxW;
    decltype(&::PostQuitMessage) PostQuitMessage;
    decltype(&::CreateDialogParamW) CreateDialogParamW;
    decltype(&::DestroyWindow) DestroyWindow;
    decltype(&::EndDialog) EndDialog;
    decltype(&::GetDesktopWindow) GetDesktopWindow;
    decltype(&::GetDlgItem) GetDlgItem;
    decltype(&::GetDlgItemTextA) GetDlgItemTextA;
    decltype(&::SetDlgItemTextW) SetDlgItemTextW;
    decltype(&::SendDlgItemMessageW) SendDlgItemMessageW;
    decltype(&::SetWindowTextW) SetWindowTextW;
    decltype(&::GetWindowRect) GetWindowRect;
    decltype(&::SetWindowPos) SetWindowPos;
    decltype(&::ShowWindow) ShowWindow;
    decltype(&::UpdateWindow) UpdateWindow;
    decltype(&::SetFocus) SetFocus;
    decltype(&::GetMessageW) GetMessageW;
    decltype(&::IsDialogMessageW) IsDialogMessageW;
    decltype(&::TranslateMessage) TranslateMessage;
    decltype(&::DispatchMessageW) DispatchMessageW;
};

// The calls, with user32 loaded on the first call; null when it cannot be
// loaded or lacks one of them.
const UserCalls* utl_UserCalls();
// The calls only when an earlier utl_UserCalls loaded them: a process that
// never did has no window and no message queue.
const UserCalls* utl_UserCallsIfLoaded();

// SHGetFolderPathW of shell32, loaded on the first call; E_FAIL when it
// cannot be.
HRESULT utl_ShGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
#endif
