// A planted custom information store. Setup.exe runs elevated with the
// environment of the user who started it, so that user can point
// CommonProgramFiles at a folder of theirs holding a verified PelmoCustom.ini
// (with its .vrf) that protects the client with a password of their choosing.
// The real Setup.exe must still want the password the registry holds for the
// installed client. The control puts the very same two files into the real
// reginfo folder, where the bootstrap takes them: the planted store is one it
// accepts, so the first test cannot pass for want of an attack.
//
// SystemRoot (which would move the backup folder the store is restored from)
// cannot be planted here: Wine sets it afresh for every process it starts.
// tests/upgrade shows the backup folder ignoring it inside one process.
#include <gtest/gtest.h>

#include <algorithm>

#include "archive/log_tail.h"
#include "integrity/cipher.h"
#include "integrity/vrf.h"
#include "support/archive_builder.h"
#include "support/gui.h"
#include "support/payload.h"
#include "support/registry.h"
#include "support/tmproot.h"
#include "support/winutil.h"

namespace {

const char kRegistryPassword[] = "Secret-7";
const char kPlantedPassword[] = "Chosen-1";
const int kEdit = 1001;
// The prefix's 32-bit Common Files folder and the client's store in it.
const char kPelmoDir[] = "C:\\Program Files\\Common Files\\Pelmo";
const char kRealReginfo[] = "C:\\Program Files\\Common Files\\Pelmo\\Vetrin Client\\reginfo";

std::string Stored(const char* plain)
{
    char out[129] = {0};
    EXPECT_EQ(0, utl_EncryptText(out, 128, (const unsigned char*)plain, (unsigned)strlen(plain)));
    return out;
}

void MakeDirs(const std::string& path)
{
    for (size_t p = path.find('\\', 3); p != std::string::npos; p = path.find('\\', p + 1))
        CreateDirectoryA(path.substr(0, p).c_str(), NULL);
    CreateDirectoryA(path.c_str(), NULL);
}

// Types text into the dialog and presses Enter. True when the dialog refused
// it (it stays, with the field emptied), false when it closed.
bool Refused(HWND dlg, const std::string& text)
{
    HWND edit = GetDlgItem(dlg, kEdit);
    pt::TypeText(edit, std::wstring(text.begin(), text.end()));
    EXPECT_TRUE(pt::WaitFor([&] { return pt::ControlText(edit) == text; })) << "typed";
    pt::PressKey(edit, VK_RETURN);
    // A refused password empties the field for the next try. An accepted one
    // ends the dialog, its field first, and a field on its way out reads empty
    // too: emptiness counts only while the field is still there.
    auto emptied = [&] { return pt::ControlText(edit).empty() && IsWindow(edit); };
    EXPECT_TRUE(pt::WaitFor([&] { return !IsWindow(dlg) || emptied(); }, 10000)) << "the dialog dealt with it";
    return IsWindow(dlg) && IsWindow(edit);
}

struct Outcome {
    pt::RunResult run;
    std::vector<bool> refused; // one per password tried
    std::vector<std::string> promptLog, setupLog;
    std::string record;
};

class PlantedStore : public ::testing::Test {
protected:
    pt::TmpRootGuard tmp;
    pt::ScratchDir dir{"e2e_planted_store"};
    std::string planted; // the user's own "Common Files" folder
    bool hadPelmoDir = false;

    void SetUp() override
    {
        SetEnvironmentVariableA("PELMO_RECORD", dir.file("record.txt").c_str());
        SetEnvironmentVariableA("PELMO_COMPANION_MS", "200");
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", "300");
        hadPelmoDir = pt::Exists(kPelmoDir);
        ASSERT_FALSE(pt::Exists(std::string(kRealReginfo) + "\\PelmoCustom.ini")) << "no store of the client";
        // A protected, installed client whose password is in the registry.
        pt::RegClearClient();
        pt::RegSetDword("SOFTWARE\\Pelmo", "Uninstall", 1);
        pt::RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", Stored(kRegistryPassword));
        pt::RegSetText(pt::kUninstallCurrent, "DisplayVersion", "6.1.2");

        planted = dir.file("Common Files");
        WriteStore(planted + "\\Pelmo\\Vetrin Client\\reginfo");
        ASSERT_TRUE(pt::WriteBytes(dir.file("bootstrap.exe"),
                                   pt::BootstrapBytes(pt::SetupStub(), pt::FixturePayloadArchive({}))));
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("PELMO_RECORD", nullptr);
        SetEnvironmentVariableA("PELMO_COMPANION_MS", nullptr);
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", nullptr);
        pt::RegClearClient();
        if (!hadPelmoDir)
            pt::RemoveTree(kPelmoDir);
        else
            for (const char* f : {"PelmoCustom.ini", "PelmoCustom.vrf"})
                DeleteFileA((std::string(kRealReginfo) + "\\" + f).c_str());
    }

    // A verified custom information pair that protects the client with the
    // planted password, made with the library's own .vrf writer.
    void WriteStore(const std::string& reginfo)
    {
        MakeDirs(reginfo);
        ASSERT_TRUE(pt::WriteBytes(reginfo + "\\PelmoCustom.ini",
                                   "[Functions]\r\nUninstall=1\r\nInstall=" + Stored(kPlantedPassword) + "\r\n"));
        int err = 0;
        ASSERT_EQ(1, CusIniMakeVrf(&err, reginfo.c_str())) << err;
        ASSERT_EQ(1, CusIniVerify(reginfo.c_str(), 0));
    }

    // Runs the bootstrap, with CommonProgramFiles set to commonFiles when
    // given, and tries the passwords in order while the dialog is open.
    Outcome Run(const char* commonFiles, const std::vector<std::string>& passwords)
    {
        char saved[MAX_PATH] = {0};
        DWORD had = GetEnvironmentVariableA("CommonProgramFiles", saved, MAX_PATH);
        if (commonFiles)
            SetEnvironmentVariableA("CommonProgramFiles", commonFiles);
        LogTail prompt(pt::UtilityLogPath("setup"));
        LogTail setup(pt::SetupLogPath());
        Outcome o;
        o.run = pt::RunProgram(dir.file("bootstrap.exe"), "", 90000, [&](HWND hwnd) {
            if (!GetDlgItem(hwnd, kEdit))
                return false;
            for (const std::string& p : passwords)
                if (IsWindow(hwnd))
                    o.refused.push_back(Refused(hwnd, p));
            return true;
        });
        SetEnvironmentVariableA("CommonProgramFiles", had && had < MAX_PATH ? saved : nullptr);
        o.promptLog = prompt.lines();
        o.setupLog = setup.lines();
        o.record = pt::ReadText(dir.file("record.txt"));
        return o;
    }
};

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

TEST_F(PlantedStore, ThePlantedPasswordDoesNotOpenTheClient)
{
    Outcome o = Run(planted.c_str(), {kPlantedPassword, kRegistryPassword});
    ASSERT_TRUE(o.run.exited);
    EXPECT_EQ((std::vector<bool>{true, false}), o.refused) << "the planted one refused, the registry's taken";
    EXPECT_TRUE(o.run.boxes.empty());
    EXPECT_TRUE(Has(o.promptLog, "IsUninstallPrompt:Get UninstallPwd from reg Succ."));
    EXPECT_FALSE(Has(o.promptLog, "IsUninstallPrompt:Get UninstallPwd from PelmoCustom.ini succ."));
    EXPECT_TRUE(Has(o.setupLog, "g_bExit = TRUE;"));
    EXPECT_NE(std::string::npos, o.record.find("installer end"));
    EXPECT_FALSE(pt::Exists(std::string(kRealReginfo) + "\\PelmoCustom.ini")) << "nothing carried over";
}

TEST_F(PlantedStore, ControlTheSameStoreInTheRealReginfoFolderIsTaken)
{
    WriteStore(kRealReginfo);
    Outcome o = Run(nullptr, {kPlantedPassword});
    ASSERT_TRUE(o.run.exited);
    EXPECT_EQ(std::vector<bool>{false}, o.refused) << "its password opens the client";
    EXPECT_TRUE(Has(o.promptLog, "IsUninstallPrompt:Get UninstallPwd from PelmoCustom.ini succ."));
    EXPECT_TRUE(Has(o.setupLog, "g_bExit = TRUE;"));
    EXPECT_NE(std::string::npos, o.record.find("installer end"));
}
