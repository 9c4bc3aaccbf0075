#ifndef DRIVER_PWD_DIALOG_H
#define DRIVER_PWD_DIALOG_H
#include <windows.h>

// The upgrade password dialog (template 134). The typed password is encrypted
// and compared with the stored encrypted text; the plain password is never
// stored or logged. The right one sets g_bExit; Cancel, closing or the third
// wrong one end the dialog with g_bExit left 0. Every ending posts WM_QUIT.
enum { PWD_MAX_CHARS = 32, PWD_MAX_WRONG = 3 };

INT_PTR CALLBACK ChkPwdDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);

// The entry point's dialog phase: creates the dialog modelessly, centres it on
// the desktop in the topmost band, runs the message loop until WM_QUIT and
// destroys it. Returns 0 when the dialog could not be created.
int RunPasswordDialog(HINSTANCE instance);
#endif
