#ifndef DRIVER_PWD_DIALOG_H
#define DRIVER_PWD_DIALOG_H
#include <windows.h>

// The upgrade password dialog (template 134). The typed password is encrypted
// and compared with the stored encrypted text; the plain password is never
// stored or logged. The right one sets g_bExit; Cancel, closing or the third
// wrong one end the dialog with g_bExit left 0. Every ending posts WM_QUIT.
enum { PWD_MAX_CHARS = 32, PWD_MAX_WRONG = 3 };

// Whether a typed password (ANSI code page) is the stored one: encrypted and
// compared with g_szStoredPwd byte for byte. The dialog's check.
int IsStoredPassword(const char* typed);
// The same for a wide text, taken in the ANSI code page as the dialog's field
// would give it; a text the code page cannot show exactly, or longer than
// PWD_MAX_ANSI_BYTES, is wrong. Neither keeps or logs the text.
enum { PWD_MAX_ANSI_BYTES = 255 };
int IsStoredPasswordW(const wchar_t* typed);

INT_PTR CALLBACK ChkPwdDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);

// How the dialog phase ended.
enum PwdOutcome {
    PWD_NO_DIALOG,  // the dialog could not be created
    PWD_ACCEPTED,   // the right password: g_bExit is 1
    PWD_CANCELLED,  // Cancel, Escape or a close request
    PWD_REFUSED     // the third wrong password
};

// The entry point's dialog phase: creates the dialog modelessly, centres it on
// the desktop in the topmost band, runs the message loop until WM_QUIT and
// destroys it.
PwdOutcome RunPasswordDialog(HINSTANCE instance);
#endif
