#include "driver/cmdline.h"

static bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

static wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? (wchar_t)(c - L'A' + L'a') : c; }

// An argument is compared while it is split, so no buffer can be too small:
// matchS and matchQuiet say whether the characters so far still spell the
// switch, len how many there were.
struct ArgMatch {
    bool matchS, matchQuiet;
    unsigned len;
    void start()
    {
        matchS = matchQuiet = true;
        len = 0;
    }
    void add(wchar_t c)
    {
        static const wchar_t kS[] = L"/s", kQuiet[] = L"/quiet";
        wchar_t l = Lower(c);
        matchS = matchS && len < 2 && kS[len] == l;
        matchQuiet = matchQuiet && len < 6 && kQuiet[len] == l;
        ++len;
    }
    bool isSwitch() const { return (matchS && len == 2) || (matchQuiet && len == 6); }
};

int HasUnattendedSwitch(const wchar_t* p)
{
    if (!p)
        return 0;
    // The program's name: up to the closing quote, or to the first blank.
    if (*p == L'"') {
        for (++p; *p && *p != L'"'; ++p) {
        }
        if (*p)
            ++p;
    } else {
        while (*p && !IsBlank(*p))
            ++p;
    }

    for (;;) {
        while (IsBlank(*p))
            ++p;
        if (!*p)
            return 0;
        ArgMatch arg;
        arg.start();
        bool quoted = false;
        while (*p && (quoted || !IsBlank(*p))) {
            if (*p == L'\\') {
                unsigned slashes = 0;
                while (*p == L'\\') {
                    ++slashes;
                    ++p;
                }
                if (*p != L'"') {
                    while (slashes--)
                        arg.add(L'\\');
                    continue;
                }
                // 2n backslashes before a quote are n of them and the quote
                // still opens or closes; 2n+1 make it a plain quote.
                for (unsigned i = 0; i < slashes / 2; ++i)
                    arg.add(L'\\');
                if (slashes % 2) {
                    arg.add(L'"');
                    ++p;
                    continue;
                }
            }
            if (*p == L'"') {
                if (quoted && p[1] == L'"') { // "" inside quotes is a quote
                    arg.add(L'"');
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            arg.add(*p++);
        }
        if (arg.isSwitch())
            return 1;
    }
}
