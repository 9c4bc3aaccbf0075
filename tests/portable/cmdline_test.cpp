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
