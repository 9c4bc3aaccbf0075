// The real Setup.exe upgrading a protected client: the password dialog driven
// from outside as a user would (typing, Enter, Escape, the buttons), its texts
// read in the language of the run, and what follows each ending.
// The DPI calls of Windows 10, which Wine has, for the layout test.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#undef WINVER
#define WINVER 0x0A00
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "archive/log_tail.h"
#include "integrity/cipher.h"
#include "support/archive_builder.h"
#include "support/gui.h"
#include "support/payload.h"
#include "support/registry.h"
#include "support/tmproot.h"
#include "support/user_texts.h"
#include "support/winutil.h"

namespace {

const char kPassword[] = "Secret-7";
const char kExtractDir[] = "C:\\tmp\\PelmoSetup0";
const int kEdit = 1001, kWrongLine = 1002;

bool Chinese() { return GetSystemDefaultLangID() == 2052; }
std::string Lang() { return Chinese() ? "zh" : "en"; }

// What the test saw of the dialog.
struct Seen {
    bool dialog = false;
    std::string caption, prompt, ok, cancel;
    bool wrongLineHiddenAtStart = false;
    struct AfterWrong {
        std::string prompt, wrongLine, edit;
        bool wrongLineVisible = false, editHasFocus = false;
    };
    std::vector<AfterWrong> afterWrong;
    int typedLength = -1, pastedLength = -1;
};

struct DialogRun {
    pt::RunResult run;
    Seen seen;
    std::vector<std::string> setupLog;
    std::string record;
    bool has(const std::string& line) const
    {
        return std::find(setupLog.begin(), setupLog.end(), line) != setupLog.end();
    }
};

HWND Prompt(HWND dlg)
{
    HWND h = GetDlgItem(dlg, -1);
    return h ? h : GetDlgItem(dlg, 0xFFFF);
}

// One attempt: the text typed and submitted with Enter (or the OK button).
// A marker character typed afterwards shows when the dialog has dealt with
// it: after a wrong password the field holds the marker alone.
void Submit(HWND dlg, const std::wstring& text, bool enter)
{
    HWND edit = GetDlgItem(dlg, kEdit);
    pt::TypeText(edit, text);
    if (enter)
        pt::PressKey(edit, VK_RETURN);
    else
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDOK));
}

void SubmitWrong(HWND dlg, const std::wstring& text, bool enter, Seen& seen)
{
    Submit(dlg, text, enter);
    HWND edit = GetDlgItem(dlg, kEdit);
    pt::TypeText(edit, L"z");
    EXPECT_TRUE(pt::WaitFor([&] { return pt::ControlText(edit).back() == 'z'; }));
    Seen::AfterWrong w;
    w.edit = pt::ControlText(edit);
    w.prompt = pt::ControlText(Prompt(dlg));
    w.wrongLine = pt::ControlText(GetDlgItem(dlg, kWrongLine));
    w.wrongLineVisible = IsWindowVisible(GetDlgItem(dlg, kWrongLine)) != 0;
    w.editHasFocus = pt::FocusOf(dlg) == edit;
    seen.afterWrong.push_back(w);
    SendMessageW(edit, WM_SETTEXT, 0, (LPARAM)L"");
}

class PasswordDialog : public ::testing::Test {
protected:
    pt::TmpRootGuard tmp;
    pt::ScratchDir dir{"e2e_pwd"};
    std::string reginfoParent;
    bool hadReginfoParent = false;

    void SetUp() override
    {
        SetEnvironmentVariableA("PELMO_RECORD", dir.file("record.txt").c_str());
        SetEnvironmentVariableA("PELMO_COMPANION_MS", "200");
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", "300");
        char cf[MAX_PATH] = {0};
        GetEnvironmentVariableA("CommonProgramFiles", cf, MAX_PATH);
        reginfoParent = std::string(cf) + "\\Pelmo";
        hadReginfoParent = pt::Exists(reginfoParent);
        // A protected, installed client whose only password source is the registry.
        pt::RegClearClient();
        char stored[129] = {0};
        ASSERT_EQ(0, utl_EncryptText(stored, 128, (const unsigned char*)kPassword, sizeof kPassword - 1));
        pt::RegSetDword("SOFTWARE\\Pelmo", "Uninstall", 1);
        pt::RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", stored);
        pt::RegSetText(pt::kUninstallCurrent, "DisplayVersion", "6.1.2");
        CreateDirectoryA((pt::BinDir() + "\\..\\shots").c_str(), NULL);
    }
    void TearDown() override
    {
        pt::RegClearClient();
        if (!hadReginfoParent)
            pt::RemoveTree(reginfoParent);
        SetEnvironmentVariableA("PELMO_RECORD", nullptr);
        SetEnvironmentVariableA("PELMO_COMPANION_MS", nullptr);
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", nullptr);
    }

    // Runs a bootstrap with the fixture payload; script drives the dialog.
    DialogRun RunWith(std::function<void(HWND, Seen&)> script)
    {
        std::string exe = dir.file("bootstrap.exe");
        EXPECT_TRUE(pt::WriteBytes(exe, pt::BootstrapBytes(pt::SetupStub(), pt::FixturePayloadArchive({}))));
        LogTail log(pt::SetupLogPath());
        DialogRun r;
        r.run = pt::RunProgram(exe, "", 90000, [&](HWND hwnd) {
            if (!GetDlgItem(hwnd, kEdit))
                return false; // a message box: answered and recorded by the runner
            r.seen.dialog = true;
            r.seen.caption = pt::ControlText(hwnd);
            r.seen.prompt = pt::ControlText(Prompt(hwnd));
            r.seen.ok = pt::ControlText(GetDlgItem(hwnd, IDOK));
            r.seen.cancel = pt::ControlText(GetDlgItem(hwnd, IDCANCEL));
            r.seen.wrongLineHiddenAtStart = !IsWindowVisible(GetDlgItem(hwnd, kWrongLine));
            script(hwnd, r.seen);
            return true;
        });
        r.setupLog = log.lines();
        r.record = pt::ReadText(dir.file("record.txt"));
        return r;
    }

    void ExpectDialogTexts(const Seen& s)
    {
        EXPECT_TRUE(s.dialog);
        EXPECT_EQ(pt::Expected(pt::EXP_PWD_CAPTION), s.caption);
        EXPECT_EQ(pt::Expected(pt::EXP_PWD_PROMPT),
                  s.prompt);
        EXPECT_EQ(pt::Expected(pt::EXP_PWD_OK), s.ok);
        EXPECT_EQ(pt::Expected(pt::EXP_PWD_CANCEL), s.cancel);
        EXPECT_TRUE(s.wrongLineHiddenAtStart);
    }

    void ExpectInstalled(const DialogRun& r)
    {
        EXPECT_TRUE(r.run.exited);
        EXPECT_EQ(0u, r.run.exitCode);
        EXPECT_TRUE(r.has("g_bExit = TRUE;"));
        EXPECT_TRUE(r.has("Begin UnpackAndSetup"));
        EXPECT_NE(std::string::npos, r.record.find("companion start"));
        EXPECT_NE(std::string::npos, r.record.find("installer end"));
        EXPECT_TRUE(pt::Exists(std::string(kExtractDir) + "\\PelmoSetup.exe"));
        ASSERT_GE(r.setupLog.size(), 2u);
        EXPECT_EQ("Exit main", r.setupLog[r.setupLog.size() - 2]);
        EXPECT_EQ("Exit code 0.", r.setupLog.back());
    }

    void ExpectNothingInstalled(const DialogRun& r, DWORD exitCode)
    {
        EXPECT_TRUE(r.run.exited);
        EXPECT_EQ(exitCode, r.run.exitCode);
        EXPECT_FALSE(r.has("g_bExit = TRUE;"));
        EXPECT_FALSE(r.has("Begin UnpackAndSetup"));
        EXPECT_FALSE(pt::Exists(kExtractDir)) << "the extraction directory is not touched";
        EXPECT_EQ("", r.record);
        ASSERT_GE(r.setupLog.size(), 2u);
        EXPECT_EQ("Exit main", r.setupLog[r.setupLog.size() - 2]);
        EXPECT_EQ("Exit code " + std::to_string(exitCode) + ".", r.setupLog.back());
    }
};

const std::wstring kRight(L"Secret-7");

} // namespace

TEST_F(PasswordDialog, RightPasswordLetsTheUpgradeGoOn)
{
    DialogRun r = RunWith([](HWND dlg, Seen&) {
        Sleep(300); // let it paint before the picture
        pt::SaveWindowImage(dlg, pt::BinDir() + "\\..\\shots\\pwd_dialog_" + Lang() + ".bmp");
        Submit(dlg, kRight, true);
    });
    ExpectDialogTexts(r.seen);
    EXPECT_TRUE(r.run.boxes.empty());
    ExpectInstalled(r);
    // The password itself is never written down.
    for (const std::string& l : r.setupLog)
        EXPECT_EQ(std::string::npos, l.find(kPassword)) << l;
}

TEST_F(PasswordDialog, WrongThenEmptyThenRightWithTheButton)
{
    DialogRun r = RunWith([](HWND dlg, Seen& seen) {
        SubmitWrong(dlg, L"SECRET-7", true, seen); // the right one in other letter case
        Sleep(300);
        pt::SaveWindowImage(dlg, pt::BinDir() + "\\..\\shots\\pwd_dialog_wrong_" + Lang() + ".bmp");
        SubmitWrong(dlg, L"", false, seen);        // an empty password is an attempt too
        Submit(dlg, kRight, false);
    });
    ExpectDialogTexts(r.seen);
    ASSERT_EQ(2u, r.seen.afterWrong.size());
    for (const Seen::AfterWrong& w : r.seen.afterWrong) {
        EXPECT_EQ("", w.prompt);
        EXPECT_TRUE(w.wrongLineVisible);
        EXPECT_EQ(pt::Expected(pt::EXP_PWD_WRONG), w.wrongLine);
        EXPECT_EQ("z", w.edit) << "the field was emptied";
        EXPECT_TRUE(w.editHasFocus);
    }
    EXPECT_TRUE(r.run.boxes.empty());
    ExpectInstalled(r);
}

TEST_F(PasswordDialog, ThirdWrongPasswordEndsTheRunWithTheLimitMessage)
{
    DialogRun r = RunWith([](HWND dlg, Seen& seen) {
        SubmitWrong(dlg, L"one", true, seen);
        SubmitWrong(dlg, L"two", true, seen);
        Submit(dlg, L"three", true);
    });
    ASSERT_EQ(1u, r.run.boxes.size());
    EXPECT_EQ(pt::Expected(pt::EXP_PWD_LIMIT_CAPTION), r.run.boxes[0].caption);
    EXPECT_EQ(pt::Expected(pt::EXP_PWD_LIMIT),
              r.run.boxes[0].text);
    ExpectNothingInstalled(r, 1326);
}

TEST_F(PasswordDialog, CancelAndEscapeEndTheRunWithoutInstalling)
{
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        DialogRun r = RunWith([escape](HWND dlg, Seen&) {
            if (escape)
                pt::PressKey(GetDlgItem(dlg, kEdit), VK_ESCAPE);
            else
                PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDCANCEL));
        });
        EXPECT_TRUE(r.seen.dialog);
        EXPECT_TRUE(r.run.boxes.empty());
        ExpectNothingInstalled(r, 1602);
    }
}

TEST_F(PasswordDialog, NoMoreThan32CharactersCanBeTypedOrPasted)
{
    DialogRun r = RunWith([](HWND dlg, Seen& seen) {
        HWND edit = GetDlgItem(dlg, kEdit);
        pt::TypeText(edit, std::wstring(40, L'a'));
        pt::WaitFor([&] { return pt::ControlText(edit).size() >= 32; });
        Sleep(200); // the rest of the typed characters have had their chance
        seen.typedLength = (int)pt::ControlText(edit).size();

        SendMessageW(edit, WM_SETTEXT, 0, (LPARAM)L"");
        std::wstring clip(40, L'b');
        if (OpenClipboard(NULL)) {
            EmptyClipboard();
            HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (clip.size() + 1) * sizeof(wchar_t));
            memcpy(GlobalLock(mem), clip.c_str(), (clip.size() + 1) * sizeof(wchar_t));
            GlobalUnlock(mem);
            SetClipboardData(CF_UNICODETEXT, mem);
            CloseClipboard();
        }
        SendMessageW(edit, WM_PASTE, 0, 0);
        seen.pastedLength = (int)pt::ControlText(edit).size();
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDCANCEL));
    });
    EXPECT_EQ(32, r.seen.typedLength);
    EXPECT_EQ(32, r.seen.pastedLength);
    ExpectNothingInstalled(r, 1602);
}

// Thirty-two characters fill the field; in a double-byte code page (936) they
// take 64 bytes, all of which belong to the password.
TEST_F(PasswordDialog, AFullFieldOfDoubleByteCharactersIsTheWholePassword)
{
    std::wstring longPassword = GetACP() == 936 ? std::wstring(32, L'\x5BC6') // 密
                                                : std::wstring(32, L'\x00E9'); // é
    char ansi[80] = {0};
    int n = WideCharToMultiByte(CP_ACP, 0, longPassword.c_str(), (int)longPassword.size(), ansi, sizeof ansi,
                                NULL, NULL);
    ASSERT_EQ(GetACP() == 936 ? 64 : 32, n);
    char stored[129] = {0};
    ASSERT_EQ(0, utl_EncryptText(stored, 128, (const unsigned char*)ansi, (unsigned)n));
    pt::RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", stored);

    DialogRun r = RunWith([&](HWND dlg, Seen&) { Submit(dlg, longPassword, true); });
    EXPECT_TRUE(r.run.boxes.empty());
    ExpectInstalled(r);
}

namespace {

// The display scale a new process starts with (the current user's
// LogPixels); the earlier value, or its absence, comes back at the end.
class LogPixels {
public:
    explicit LogPixels(DWORD dpi)
    {
        RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, NULL, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, NULL,
                        &m_key, NULL);
        DWORD size = sizeof m_old;
        m_had = RegQueryValueExA(m_key, "LogPixels", NULL, NULL, (BYTE*)&m_old, &size) == ERROR_SUCCESS;
        set(dpi);
    }
    ~LogPixels()
    {
        if (m_had)
            set(m_old);
        else
            RegDeleteValueA(m_key, "LogPixels");
        RegCloseKey(m_key);
    }
    void set(DWORD dpi) { RegSetValueExA(m_key, "LogPixels", 0, REG_DWORD, (const BYTE*)&dpi, sizeof dpi); }

private:
    HKEY m_key = NULL;
    DWORD m_old = 0;
    bool m_had = false;
};

// A control of the dialog, and the text it shows (or will show) in the
// language of the run.
struct Part {
    const char* name;
    int id;
    pt::ExpectedTextIndex text;
    bool wraps;
};
const Part kParts[] = {
    {"prompt", -1, pt::EXP_PWD_PROMPT, true},
    {"wrong-password line", kWrongLine, pt::EXP_PWD_WRONG, true},
    {"edit", kEdit, pt::EXP_COUNT, false},
    {"OK", IDOK, pt::EXP_PWD_OK, false},
    {"Cancel", IDCANCEL, pt::EXP_PWD_CANCEL, false},
};
const size_t kPartCount = sizeof kParts / sizeof kParts[0];

struct Layout {
    SIZE client{}; // the frame and caption bar are the platform's
    RECT parts[kPartCount]{}; // in the dialog's client area
    std::vector<std::string> cut; // texts that do not fit their control
};

std::wstring Wide(const std::string& utf8)
{
    std::wstring w(utf8.size(), L'\0');
    w.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], (int)w.size()));
    return w;
}

// The room text needs, measured with the template's font (Tahoma, 8 points)
// at dpi: wrapped within width, or on one line.
SIZE TextRoom(const std::wstring& text, int dpi, int width, bool wraps, HFONT font = NULL)
{
    HFONT own = font ? NULL
                     : CreateFontW(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    HDC dc = CreateCompatibleDC(NULL);
    HGDIOBJ old = SelectObject(dc, font ? font : own);
    RECT r = {0, 0, wraps ? width : 0, 0};
    DrawTextW(dc, text.c_str(), (int)text.size(), &r, DT_CALCRECT | DT_NOPREFIX | (wraps ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    DeleteDC(dc);
    if (own)
        DeleteObject(own);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

Layout Measure(HWND dlg, int dpi)
{
    Layout l;
    RECT c;
    GetClientRect(dlg, &c);
    l.client = SIZE{c.right, c.bottom};
    for (size_t i = 0; i < kPartCount; ++i) {
        const Part& p = kParts[i];
        RECT& r = l.parts[i];
        GetWindowRect(p.id == -1 ? Prompt(dlg) : GetDlgItem(dlg, p.id), &r);
        MapWindowPoints(NULL, dlg, (POINT*)&r, 2);
        if (p.text == pt::EXP_COUNT)
            continue;
        int width = r.right - r.left, height = r.bottom - r.top;
        // A push button keeps its edges (two pixels at 96 DPI) clear of text.
        int edges = p.wraps ? 0 : MulDiv(4, dpi, 96);
        SIZE need = TextRoom(Wide(pt::Expected(p.text)), dpi, width, p.wraps);
        if (need.cx > width - edges || need.cy > height)
            l.cut.push_back(std::string(p.name) + " needs " + std::to_string(need.cx) + "x" + std::to_string(need.cy) +
                            ", has " + std::to_string(width) + "x" + std::to_string(height));
    }
    // The caption, in the caption font of that scale, within the frame.
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, dpi)) {
        HFONT captionFont = CreateFontIndirectW(&ncm.lfCaptionFont);
        SIZE need = TextRoom(Wide(pt::Expected(pt::EXP_PWD_CAPTION)), dpi, 0, false, captionFont);
        DeleteObject(captionFont);
        RECT client;
        GetClientRect(dlg, &client);
        if (need.cx > client.right - MulDiv(8, dpi, 96))
            l.cut.push_back("caption needs " + std::to_string(need.cx) + ", has " + std::to_string(client.right));
    } else {
        l.cut.push_back("caption font unknown");
    }
    return l;
}

} // namespace

// At 150% and 200% display scale the dialog is laid out anew in its font's
// dialog units, not drawn at 96 DPI and stretched: every control scales with
// the DPI and every text fits its control. Screenshots at each scale are
// kept (pwd_dialog_<lang>_<dpi>.bmp).
TEST_F(PasswordDialog, ScalesWithTheDisplayAndCutsNoText)
{
    // This thread sees the dialog in real pixels, whatever its own awareness.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const int kDpis[] = {96, 144, 192};
    Layout at[3];
    for (int n = 0; n < 3; ++n) {
        const int dpi = kDpis[n];
        SCOPED_TRACE(std::to_string(dpi) + " DPI");
        LogPixels scale(dpi);
        DialogRun r = RunWith([&](HWND dlg, Seen&) {
            Sleep(300); // let it paint before the picture
            at[n] = Measure(dlg, dpi);
            pt::SaveWindowImage(dlg, pt::BinDir() + "\\..\\shots\\pwd_dialog_" + Lang() + "_" + std::to_string(dpi) +
                                         ".bmp");
            PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDCANCEL));
        });
        ExpectDialogTexts(r.seen);
        ExpectNothingInstalled(r, 1602);
        EXPECT_TRUE(at[n].cut.empty()) << at[n].cut[0];
    }

    // Dialog units follow the font's pixel height, which rounds: 8 points
    // are 11 pixels at 96 DPI but 21, not 22, at 192. So a place may fall
    // short of the 96 DPI one times the ratio by that share (4.5%) besides
    // a pixel or two of rounding.
    auto scaled = [](long actual, long at96, int dpi) {
        double want = at96 * dpi / 96.0;
        return std::abs(actual - want) <= 2 + 0.045 * want;
    };
    for (int n = 1; n < 3; ++n) {
        SCOPED_TRACE(std::to_string(kDpis[n]) + " DPI");
        EXPECT_PRED3(scaled, at[n].client.cx, at[0].client.cx, kDpis[n]);
        EXPECT_PRED3(scaled, at[n].client.cy, at[0].client.cy, kDpis[n]);
        for (size_t i = 0; i < kPartCount; ++i) {
            SCOPED_TRACE(kParts[i].name);
            const RECT &a = at[n].parts[i], &b = at[0].parts[i];
            EXPECT_PRED3(scaled, a.left, b.left, kDpis[n]);
            EXPECT_PRED3(scaled, a.top, b.top, kDpis[n]);
            EXPECT_PRED3(scaled, a.right, b.right, kDpis[n]);
            EXPECT_PRED3(scaled, a.bottom, b.bottom, kDpis[n]);
        }
    }
}
