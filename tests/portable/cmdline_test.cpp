#include <gtest/gtest.h>

#include <string>

#include "driver/cmdline.h"

namespace {
std::string Narrow(const wchar_t* w)
{
    std::string s;
    for (; *w; ++w)
        s += *w < 128 ? (char)*w : '?';
    return s;
}
} // namespace

TEST(UnattendedSwitch, WhichCommandLinesAskForIt)
{
    struct {
        const wchar_t* line;
        int unattended;
    } cases[] = {
        {L"Setup.exe", 0},
        {L"Setup.exe /S", 1},
        {L"Setup.exe /s", 1},
        {L"Setup.exe /quiet", 1},
        {L"Setup.exe /QUIET", 1},
        {L"Setup.exe /qUiEt", 1},
        {L"Setup.exe\t/S", 1},
        {L"Setup.exe foo /s bar", 1},
        {L"Setup.exe one two three /quiet", 1},
        {L"\"C:\\Program Files\\x\\Setup.exe\" /S", 1},
        {L"Setup.exe /S   ", 1},
        // Other words, even close ones, are ignored arguments.
        {L"Setup.exe /S1", 0},
        {L"Setup.exe /SILENT", 0},
        {L"Setup.exe /VERYSILENT", 0},
        {L"Setup.exe /quieter", 0},
        {L"Setup.exe /qui", 0},
        {L"Setup.exe -S", 0},
        {L"Setup.exe S", 0},
        {L"Setup.exe //S", 0},
        {L"Setup.exe /", 0},
        {L"Setup.exe x/S", 0},
        // The program's own path is no argument, whatever it holds.
        {L"\"C:\\a /S\\Setup.exe\"", 0},
        {L"\"C:\\a /S\\Setup.exe\" x", 0},
        {L"/S", 0},
        {L"\"/S\"", 0},
        // Quotes and backslashes split as the C runtime splits them.
        {L"Setup.exe \"/S\"", 1},
        {L"Setup.exe \"/Q\"UIET", 1},
        {L"Setup.exe /S\"\"", 1},
        {L"Setup.exe \"a /S\"", 0},          // one argument: a /S
        {L"Setup.exe \"a\\\" /S\"", 0},      // one argument: a" /S
        {L"Setup.exe a\\\" /S", 1},          // a" then /S
        {L"Setup.exe \"a\\\\\" /S", 1},      // a\ then /S
        {L"Setup.exe \"a\"\" /S\"", 0},      // "" inside quotes: one argument a" /S
        {L"Setup.exe \\/S", 0},              // a backslash not before a quote stays
        {L"Setup.exe /p=\"x y\" /quiet", 1},
        {L"Setup.exe \"unclosed /S", 0},
        {L"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.unattended, HasUnattendedSwitch(c.line)) << Narrow(c.line);
    EXPECT_EQ(0, HasUnattendedSwitch(nullptr));
}

// A long argument is matched while it is split, never copied; an odd run
// of backslashes leaves the quote after it a plain character.
TEST(UnattendedSwitch, LongArgumentsAreJustOtherArguments)
{
    std::wstring line = L"Setup.exe " + std::wstring(100000, L'/') + L" " + std::wstring(70001, L'\\') + L"\" /S";
    EXPECT_EQ(1, HasUnattendedSwitch(line.c_str()));
    line = L"Setup.exe /s" + std::wstring(100000, L's');
    EXPECT_EQ(0, HasUnattendedSwitch(line.c_str()));
}

// The bootstrap's own switches end at a standalone "--": what follows is the
// installer's, exactly as it stands, our switches included.
TEST(SetupArgs, SwitchesValuesAndTheInstallersArguments)
{
    struct Case {
        const wchar_t* line;
        int unattended;
        const wchar_t* password; // null: no /password=
        const wchar_t* log;      // null: no /log=
        const wchar_t* installer; // null: no "--"
    } cases[] = {
        {L"Setup.exe", 0, nullptr, nullptr, nullptr},
        {L"Setup.exe /S -- /D=C:\\Pelmo /norestart", 1, nullptr, nullptr, L"/D=C:\\Pelmo /norestart"},
        {L"Setup.exe --", 0, nullptr, nullptr, L""},
        {L"Setup.exe --   \t ", 0, nullptr, nullptr, L""},
        {L"Setup.exe -- /S /password=x /log=y", 0, nullptr, nullptr, L"/S /password=x /log=y"},
        {L"Setup.exe -- \"a  b\"  \"c\\\\\" -- x", 0, nullptr, nullptr, L"\"a  b\"  \"c\\\\\" -- x"},
        {L"Setup.exe \"--\" /x", 0, nullptr, nullptr, L"/x"},
        {L"Setup.exe --x /S", 1, nullptr, nullptr, nullptr}, // not standalone
        {L"Setup.exe x-- /S", 1, nullptr, nullptr, nullptr},
        {L"Setup.exe \"-- \" /S", 1, nullptr, nullptr, nullptr},
        {L"Setup.exe /password=Secret-7", 0, L"Secret-7", nullptr, nullptr},
        {L"Setup.exe /PASSWORD=Secret-7 /quiet", 1, L"Secret-7", nullptr, nullptr},
        {L"Setup.exe /PassWord=", 0, L"", nullptr, nullptr},
        {L"Setup.exe \"/password=two words\" /S", 1, L"two words", nullptr, nullptr},
        {L"Setup.exe /password=\"two words\"", 0, L"two words", nullptr, nullptr},
        {L"Setup.exe /password=a\\\"b", 0, L"a\"b", nullptr, nullptr},
        {L"Setup.exe /password=first /password=last", 0, L"last", nullptr, nullptr},
        {L"Setup.exe /password", 0, nullptr, nullptr, nullptr},
        {L"Setup.exe -password=x", 0, nullptr, nullptr, nullptr},
        {L"Setup.exe /log=C:\\ProgramData\\Pelmo\\deploy.log /S", 1, nullptr, L"C:\\ProgramData\\Pelmo\\deploy.log",
         nullptr},
        {L"Setup.exe \"/LOG=C:\\Program Files\\a b.log\"", 0, nullptr, L"C:\\Program Files\\a b.log", nullptr},
        {L"Setup.exe /log= /S", 1, nullptr, L"", nullptr},
        {L"\"C:\\x /password=p\\Setup.exe\" /log=l -- /password=q", 0, nullptr, L"l", L"/password=q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.line));
        SetupArgs a;
        ParseSetupArgs(c.line, &a);
        EXPECT_EQ(c.unattended, a.unattended);
        EXPECT_EQ(c.unattended, HasUnattendedSwitch(c.line));
        EXPECT_EQ(c.password != nullptr, a.hasPassword != 0);
        if (c.password) {
            EXPECT_EQ(1, a.passwordFits);
            EXPECT_EQ(std::wstring(c.password), std::wstring(a.password));
        }
        EXPECT_EQ(c.log != nullptr, a.hasLog != 0);
        if (c.log) {
            EXPECT_EQ(1, a.logFits);
            EXPECT_EQ(std::wstring(c.log), std::wstring(a.logPath));
        }
        ASSERT_EQ(c.installer != nullptr, a.installerArgs != nullptr);
        if (c.installer)
            EXPECT_EQ(std::wstring(c.installer), std::wstring(a.installerArgs));
        ForgetPassword(&a);
        EXPECT_EQ(0, a.hasPassword);
        for (wchar_t ch : a.password)
            EXPECT_EQ(0, ch);
    }
}

// A value longer than its buffer is told apart, never cut short: a cut
// password could be another password, a cut path another file.
TEST(SetupArgs, ValuesTooLongForTheirBuffersAreMarkedSo)
{
    for (unsigned n : {CMD_PASSWORD_CHARS - 1u, (unsigned)CMD_PASSWORD_CHARS, 5000u}) {
        std::wstring pwd(n, L'p');
        std::wstring line = L"Setup.exe /password=" + pwd + L" /S";
        SetupArgs a;
        ParseSetupArgs(line.c_str(), &a);
        EXPECT_EQ(1, a.hasPassword) << n;
        EXPECT_EQ(n < CMD_PASSWORD_CHARS, a.passwordFits != 0) << n;
        EXPECT_EQ(n < CMD_PASSWORD_CHARS ? pwd : std::wstring(), std::wstring(a.password)) << n;
        EXPECT_EQ(1, a.unattended);
    }
    for (unsigned n : {CMD_LOG_PATH_CHARS - 1u, (unsigned)CMD_LOG_PATH_CHARS, 100000u}) {
        std::wstring path(n, L'l');
        std::wstring line = L"Setup.exe /log=" + path;
        SetupArgs a;
        ParseSetupArgs(line.c_str(), &a);
        EXPECT_EQ(1, a.hasLog) << n;
        EXPECT_EQ(n < CMD_LOG_PATH_CHARS, a.logFits != 0) << n;
        EXPECT_EQ(n < CMD_LOG_PATH_CHARS ? path : std::wstring(), std::wstring(a.logPath)) << n;
    }
    SetupArgs a;
    ParseSetupArgs(nullptr, &a);
    EXPECT_EQ(0, a.unattended + a.hasPassword + a.hasLog);
    EXPECT_EQ(nullptr, a.installerArgs);
}
