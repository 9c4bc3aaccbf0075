// The real Setup.exe upgrading a protected client: the password dialog driven
// from outside as a user would (typing, Enter, Escape, the buttons), its texts
// read in the language of the run, and what follows each ending.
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
        ASSERT_FALSE(r.setupLog.empty());
        EXPECT_EQ("Exit main", r.setupLog.back());
    }

    void ExpectNothingInstalled(const DialogRun& r, DWORD exitCode)
    {
        EXPECT_TRUE(r.run.exited);
        EXPECT_EQ(exitCode, r.run.exitCode);
        EXPECT_FALSE(r.has("g_bExit = TRUE;"));
        EXPECT_FALSE(r.has("Begin UnpackAndSetup"));
        EXPECT_FALSE(pt::Exists(kExtractDir)) << "the extraction directory is not touched";
        EXPECT_EQ("", r.record);
        ASSERT_FALSE(r.setupLog.empty());
        EXPECT_EQ("Exit main", r.setupLog.back());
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
