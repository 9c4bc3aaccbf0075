#include "tools/pelmotool/entry_text.h"

#include <windows.h>

#include <stdio.h>
#include <wchar.h>

std::string EscapeEntryName(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = (unsigned char)name[i];
        const unsigned char next = i + 1 < name.size() ? (unsigned char)name[i + 1] : 0;
        // The second byte of a double-byte character may be 0x5C; it is part
        // of the character, not a backslash.
        if (IsDBCSLeadByte(c) && next >= 0x40 && next != 0x7F) {
            out += (char)c;
            out += (char)next;
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F || (c == '\\' && (next == 'x' || next == 'X'))) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

bool IsNameThePlatformTakes(const std::string& name)
{
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.c_str(), -1, NULL, 0);
    if (n <= 1)
        return false;
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.c_str(), -1, &wide[0], n);
    wide.resize((size_t)n - 1);
    bool partKept = false; // the current part keeps a character once its trailing dots and spaces go
    for (size_t i = 0; i <= wide.size(); ++i) {
        const wchar_t c = i < wide.size() ? wide[i] : L'\\';
        if (c == L'\\' || c == L'/') {
            if (!partKept)
                return false;
            partKept = false;
            continue;
        }
        if (c < 0x20 || wcschr(L"<>\"|?*", c))
            return false;
        if (c != L'.' && c != L' ')
            partKept = true;
    }
    return true;
}
