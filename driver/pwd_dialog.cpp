#include "driver/pwd_dialog.h"

#include <string.h>

#include "driver/state.h"
#include "driver/texts.h"
#include "integrity/cipher.h"
#include "resources/resource.h"
#include "secure/sysdll.h"
#include "utl/log.h"
#include "utl/usercalls.h"

static int g_wrongPasswords = 0; // never reset: three wrong ones in a run end it
// Set before the dialog is made; every handler below runs inside it.
static const UserCalls* g_user;

// Exact byte comparison up to and including the terminator, within the
// stored buffer's size.
static bool SameStoredText(const char* stored, const char* typed)
{
    for (unsigned i = 0; i < sizeof g_szStoredPwd; ++i) {
        if (stored[i] != typed[i])
            return false;
        if (!stored[i])
            return true;
    }
    return false;
}

static void OnInit(HWND hDlg)
{
    int zh = IsChineseUi();
    g_user->SetDlgItemTextW(hDlg, IDC_STATIC, UserTextIn(TXT_PWD_PROMPT, zh));
    g_user->SetDlgItemTextW(hDlg, IDOK, UserTextIn(TXT_PWD_OK, zh));
    g_user->SetDlgItemTextW(hDlg, IDCANCEL, UserTextIn(TXT_PWD_CANCEL, zh));
    g_user->SetWindowTextW(hDlg, UserTextIn(TXT_PWD_CAPTION, zh));
    g_user->ShowWindow(g_user->GetDlgItem(hDlg, IDC_STATIC_WRONGPWD), SW_HIDE);
    g_user->SendDlgItemMessageW(hDlg, IDC_EDIT_PWD, EM_LIMITTEXT, PWD_MAX_CHARS, 0);
    g_user->SetFocus(g_user->GetDlgItem(hDlg, IDC_EDIT_PWD));
}

int IsStoredPassword(const char* typed)
{
    char encrypted[129];
    memset(encrypted, 0, sizeof encrypted);
    // A failed encryption leaves an empty text, which counts as wrong.
    utl_EncryptText(encrypted, 128, (const unsigned char*)typed, (unsigned)strlen(typed));
    return SameStoredText(g_szStoredPwd, encrypted);
}

int IsStoredPasswordW(const wchar_t* typed)
{
    // As the dialog's field gives it: the text in the ANSI code page. A
    // character the code page cannot show would become another one, so such
    // a text is no password.
    char ansi[PWD_MAX_ANSI_BYTES + 1];
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, typed, -1, ansi, sizeof ansi, NULL, &lossy);
    int right = n > 0 && !lossy && IsStoredPassword(ansi);
    SecureZeroMemory(ansi, sizeof ansi);
    return right;
}

static void OnOk(HWND hDlg)
{
    // 32 characters may take two bytes each in a double-byte code page.
    char typed[PWD_MAX_CHARS * 2 + 1];
    memset(typed, 0, sizeof typed);
    g_user->GetDlgItemTextA(hDlg, IDC_EDIT_PWD, typed, sizeof typed);
    const int right = IsStoredPassword(typed);
    SecureZeroMemory(typed, sizeof typed);

    if (right) {
        g_bExit = 1;
        WriteSetupLog("g_bExit = TRUE;");
        g_user->PostQuitMessage(0);
        g_user->EndDialog(hDlg, 1);
        return;
    }
    if (++g_wrongPasswords >= PWD_MAX_WRONG) {
        int zh = IsChineseUi();
        g_user->MessageBoxW(hDlg, UserTextIn(TXT_PWD_LIMIT, zh), UserTextIn(TXT_PWD_LIMIT_CAPTION, zh),
                            MB_OK | MB_ICONWARNING);
        g_user->EndDialog(hDlg, 1);
        g_user->PostQuitMessage(0);
        return;
    }
    HWND wrong = g_user->GetDlgItem(hDlg, IDC_STATIC_WRONGPWD);
    g_user->ShowWindow(wrong, SW_SHOW);
    g_user->SetDlgItemTextW(hDlg, IDC_STATIC, L"");
    g_user->SetWindowTextW(wrong, GetUserText(TXT_PWD_WRONG));
    g_user->SetDlgItemTextW(hDlg, IDC_EDIT_PWD, L"");
    g_user->SetFocus(g_user->GetDlgItem(hDlg, IDC_EDIT_PWD));
}

INT_PTR CALLBACK ChkPwdDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        OnInit(hDlg);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            OnOk(hDlg);
            return FALSE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            g_user->EndDialog(hDlg, 2);
            g_user->PostQuitMessage(0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        g_user->EndDialog(hDlg, LOWORD(wParam));
        g_user->PostQuitMessage(0);
        return TRUE;
    case WM_DESTROY:
        g_user->PostQuitMessage(0);
        return FALSE;
    }
    return FALSE;
}

PwdOutcome RunPasswordDialog(HINSTANCE instance)
{
    // Its wrong-password box comes later, from inside the dialog.
    utl_BeforeFirstWindow();
    g_user = utl_UserCalls();
    if (!g_user)
        return PWD_NO_DIALOG;
    HWND dlg = g_user->CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_CHKPWD_DLG), NULL, ChkPwdDlgProc, 0);
    if (!dlg)
        return PWD_NO_DIALOG;

    RECT desk, box;
    g_user->GetWindowRect(g_user->GetDesktopWindow(), &desk);
    g_user->GetWindowRect(dlg, &box);
    int x = ((desk.right - desk.left) - (box.right - box.left)) / 2;
    int y = ((desk.bottom - desk.top) - (box.bottom - box.top)) / 2;
    g_user->SetWindowPos(dlg, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_HIDEWINDOW);
    g_user->ShowWindow(dlg, SW_SHOWNORMAL);
    g_user->UpdateWindow(dlg);

    MSG m;
    BOOL got;
    while ((got = g_user->GetMessageW(&m, NULL, 0, 0)) != 0) {
        if (got == -1) {
            WriteSetupLog(" handle the error and possibly exit");
            continue;
        }
        if (!g_user->IsDialogMessageW(dlg, &m)) {
            g_user->TranslateMessage(&m);
            g_user->DispatchMessageW(&m);
        }
    }
    g_user->DestroyWindow(dlg);
    if (g_bExit)
        return PWD_ACCEPTED;
    return g_wrongPasswords >= PWD_MAX_WRONG ? PWD_REFUSED : PWD_CANCELLED;
}
