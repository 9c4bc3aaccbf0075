#include "driver/cmdline.h"

static bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

static wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? (wchar_t)(c - L'A' + L'a') : c; }

// Wiped through a volatile pointer, so that the compiler cannot drop the
// stores to a buffer that is not read again.
static void Wipe(wchar_t* p, unsigned n)
{
    volatile wchar_t* v = p;
    while (n--)
        *v++ = 0;
}

unsigned WideLength(const wchar_t* text)
{
    unsigned n = 0;
    while (text && text[n])
        ++n;
    return n;
}

// One argument as split: the first cap - 1 characters are kept, len counts
// them all, so an argument longer than the buffer is told apart.
struct Arg {
    enum { CAP = CMD_LOG_PATH_CHARS + 16 };
    wchar_t text[CAP];
    unsigned len;
    void start() { len = 0; }
    void add(wchar_t c)
    {
        if (len + 1 < CAP)
            text[len] = c;
        ++len;
    }
    void finish() { text[len + 1 < CAP ? len : CAP - 1] = 0; }
    bool kept() const { return len + 1 < CAP; }
    // The argument is name (lower case) and nothing more.
    bool is(const wchar_t* name) const
    {
        unsigned i = 0;
        for (; name[i]; ++i)
            if (i >= len || Lower(text[i]) != name[i])
                return false;
        return i == len;
    }
    // The argument starts with prefix (lower case).
    bool startsWith(const wchar_t* prefix) const
    {
        for (unsigned i = 0; prefix[i]; ++i)
            if (i >= len || i + 1 >= CAP || Lower(text[i]) != prefix[i])
                return false;
        return true;
    }
};

// Splits the argument at p into arg; returns where the next one may start.
static const wchar_t* Split(const wchar_t* p, Arg& arg)
{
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
    arg.finish();
    return p;
}

// Copies the argument's text from offset from into out (cap characters);
// false when it does not fit.
static bool TakeValue(const Arg& arg, unsigned from, wchar_t* out, unsigned cap)
{
    Wipe(out, cap);
    if (!arg.kept() || arg.len - from + 1 > cap)
        return false;
    for (unsigned i = from; i < arg.len; ++i)
        out[i - from] = arg.text[i];
    return true;
}

void ForgetPassword(SetupArgs* args)
{
    Wipe(args->password, CMD_PASSWORD_CHARS);
    args->hasPassword = args->passwordFits = 0;
}

void ParseSetupArgs(const wchar_t* p, SetupArgs* out)
{
    out->unattended = out->hasPassword = out->passwordFits = out->hasLog = out->logFits = 0;
    Wipe(out->password, CMD_PASSWORD_CHARS);
    out->logPath[0] = 0;
    out->installerArgs = 0;
    if (!p)
        return;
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

    static const wchar_t kPassword[] = L"/password=", kLog[] = L"/log=";
    Arg arg;
    for (;;) {
        while (IsBlank(*p))
            ++p;
        if (!*p)
            break;
        p = Split(p, arg);
        if (arg.is(L"--")) {
            while (IsBlank(*p))
                ++p;
            out->installerArgs = p;
            break;
        }
        if (arg.is(L"/s") || arg.is(L"/quiet")) {
            out->unattended = 1;
        } else if (arg.startsWith(kPassword)) {
            out->hasPassword = 1;
            out->passwordFits = TakeValue(arg, sizeof kPassword / sizeof kPassword[0] - 1, out->password,
                                          CMD_PASSWORD_CHARS);
        } else if (arg.startsWith(kLog)) {
            out->hasLog = 1;
            out->logFits = TakeValue(arg, sizeof kLog / sizeof kLog[0] - 1, out->logPath, CMD_LOG_PATH_CHARS);
        }
    }
    Wipe(arg.text, Arg::CAP);
}

int HasUnattendedSwitch(const wchar_t* commandLine)
{
    SetupArgs args;
    ParseSetupArgs(commandLine, &args);
    ForgetPassword(&args);
    return args.unattended;
}
