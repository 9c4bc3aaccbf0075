#ifndef TESTS_SUPPORT_GUI_H
#define TESTS_SUPPORT_GUI_H
// Reading and driving another process's windows as a user would.
#include <windows.h>

#include <functional>
#include <string>

namespace pt {
std::string ControlText(HWND hwnd);            // WM_GETTEXT, as UTF-8
bool WaitFor(std::function<bool()> condition, DWORD timeoutMs = 5000);
void TypeText(HWND edit, const std::wstring& text); // WM_CHAR per character, through the message loop
void PressKey(HWND target, UINT vk);                // key down and up, through the message loop
HWND FocusOf(HWND window);                          // the keyboard focus of window's thread
bool SaveWindowImage(HWND hwnd, const std::string& bmpPath); // a screenshot of the window as a .bmp
} // namespace pt
#endif
