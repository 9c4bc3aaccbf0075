// Planted DLLs: a marker DLL, copied beside the real Setup.exe under the name
// of each system DLL that the bootstrap loads ahead, and loaded native-first
// as Windows does for DLLs that are not KnownDLLs. The message box, the
// password dialog and a full install then run; a marker file appears for
// every planted copy that any process loads.
//
// Not planted: the names that Wine loads while the process starts, before the
// entry point of Setup.exe runs, so that no code of the bootstrap can come
// before them. Measured by planting the marker under one name at a time with
// native-first loading and starting Setup.exe: advapi32 (its own import) and
// sechost, ucrtbase, zlib1, version, win32u, shcore, shlwapi and imm32
// (imports of Wine's builtin libraries) are all taken from the application
// folder at start; msvcrt and kernelbase are never taken from there. On
// Windows these are KnownDLLs, taken from the system directory whatever the
// search order, and so are the imports of KnownDLLs; Wine has no such rule.
// user32 and shell32 are no imports of Setup.exe: it loads them itself, from
// the system directory, and they are planted too.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>

#include "integrity/cipher.h"
#include "support/archive_builder.h"
#include "support/gui.h"
#include "support/payload.h"
#include "support/registry.h"
#include "support/tmproot.h"
#include "support/winutil.h"

namespace {

const char kPassword[] = "Secret-7";
const int kEdit = 1001;
const DWORD kMarkerExitCode = 0xD11; // a planted copy ends the process that loads it

// Every name that the platform's libraries load late by bare name, which the
// bootstrap must therefore load ahead, plus comctl32: the manifest binds it to
// the side-by-side store, so the copy beside Setup.exe must stay unused too.
// Written out here so that a name dropped from the bootstrap's own list shows
// as a planted copy that got loaded.
std::vector<std::string> PlantedNames()
{
    return {"rpcrt4.dll",  "combase.dll", "ole32.dll",   "oleaut32.dll", "propsys.dll",
            "uxtheme.dll", "dwmapi.dll",  "msimg32.dll", "comctl32.dll"};
}

// The window system and the shell: loaded by the bootstrap itself at their
// first use. As imports they were taken from the application folder at start.
std::vector<std::string> SelfLoadedNames() { return {"user32.dll", "shell32.dll"}; }

std::string Stem(const std::string& dll) { return dll.substr(0, dll.size() - 4); }

// Native-first loading of the planted names for the programs named here, for
// the guard's scope. This is the registry form of WINEDLLOVERRIDES ("name=n,b"):
// Wine takes that variable from the Unix environment it was started with, and a
// change of the Win32 environment never reaches a child's loader (measured), so
// a test program cannot set it for the processes it starts.
class NativeFirst {
public:
    NativeFirst(const std::vector<std::string>& exes, const std::vector<std::string>& dlls) : m_exes(exes)
    {
        for (const std::string& exe : exes) {
            HKEY key;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, Key(exe).c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL))
                continue;
            for (const std::string& dll : dlls)
                m_set += !RegSetValueExA(key, Stem(dll).c_str(), 0, REG_SZ, (const BYTE*)"native,builtin", 15);
            RegCloseKey(key);
        }
    }
    ~NativeFirst()
    {
        for (const std::string& exe : m_exes) {
            std::string app = "Software\\Wine\\AppDefaults\\" + exe;
            RegDeleteTreeA(HKEY_CURRENT_USER, app.c_str());
            RegDeleteKeyA(HKEY_CURRENT_USER, app.c_str());
        }
    }
    size_t set() const { return m_set; }

private:
    static std::string Key(const std::string& exe)
    {
        return "Software\\Wine\\AppDefaults\\" + exe + "\\DllOverrides";
    }
    std::vector<std::string> m_exes;
    size_t m_set = 0;
};

// Setup.exe in a folder with marker copies under the names Names() gives.
template <std::vector<std::string> (*Names)()>
class PlantedIn : public ::testing::Test {
protected:
    pt::TmpRootGuard tmp;
    pt::ScratchDir dir{"e2e_dll"};
    std::string markers;
    NativeFirst nativeFirst{{"Setup.exe", "probe.exe"}, Names()};
    std::string reginfoParent;
    bool hadReginfoParent = false;

    void SetUp() override
    {
        markers = dir.file("markers");
        ASSERT_TRUE(CreateDirectoryA(markers.c_str(), NULL));
        std::string marker = pt::FixtureBytes("marker_dll.dll");
        ASSERT_FALSE(marker.empty());
        for (const std::string& name : Names())
            ASSERT_TRUE(pt::WriteBytes(dir.file(name), marker));
        ASSERT_EQ(2 * Names().size(), nativeFirst.set());
        SetEnvironmentVariableA("PELMO_DLL_MARKER_DIR", markers.c_str());
        SetEnvironmentVariableA("PELMO_RECORD", dir.file("record.txt").c_str());
        SetEnvironmentVariableA("PELMO_COMPANION_MS", "200");
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", "300");
        char cf[MAX_PATH] = {0};
        GetEnvironmentVariableA("CommonProgramFiles", cf, MAX_PATH);
        reginfoParent = std::string(cf) + "\\Pelmo";
        hadReginfoParent = pt::Exists(reginfoParent);
        pt::RegClearClient();
        ASSERT_TRUE(pt::WriteBytes(dir.file("Setup.exe"),
                                   pt::BootstrapBytes(pt::SetupStub(), pt::FixturePayloadArchive({}))));
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("PELMO_DLL_MARKER_DIR", nullptr);
        SetEnvironmentVariableA("PELMO_RECORD", nullptr);
        SetEnvironmentVariableA("PELMO_COMPANION_MS", nullptr);
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", nullptr);
        pt::RegClearClient();
        if (!hadReginfoParent)
            pt::RemoveTree(reginfoParent);
    }

    // The planted copies that were loaded, each with the programs that loaded it.
    std::vector<std::string> Loaded() const
    {
        std::vector<std::string> out;
        for (const std::string& f : pt::ListDir(markers))
            out.push_back(f + ": " + pt::ReadText(markers + "\\" + f));
        std::sort(out.begin(), out.end());
        return out;
    }
    bool WasLoaded(const std::string& dll) const { return pt::Exists(markers + "\\" + dll + ".loaded"); }
    void ClearMarkers() const
    {
        for (const std::string& f : pt::ListDir(markers))
            DeleteFileA((markers + "\\" + f).c_str());
    }

    pt::RunResult RunSetup(std::function<bool(HWND)> onWindow = nullptr)
    {
        DeleteFileA(dir.file("record.txt").c_str());
        return pt::RunProgram(dir.file("Setup.exe"), "", 90000, onWindow);
    }
    std::string Record() const { return pt::ReadText(dir.file("record.txt")); }
    // A run while another bootstrap holds the instance event: it shows its box.
    pt::RunResult RunBesideAnotherInstance()
    {
        HANDLE held = CreateEventA(NULL, FALSE, FALSE, "evnt_Pelmo_stpDamon");
        EXPECT_NE(nullptr, held);
        pt::RunResult r = RunSetup();
        if (held)
            CloseHandle(held);
        return r;
    }
};
using PlantedDlls = PlantedIn<PlantedNames>;
using PlantedSelfLoaded = PlantedIn<SelfLoadedNames>;

// The control: the same planted folder, the same native-first loading, a
// program that loads nothing ahead. Each planted copy is a working DLL that a
// plain load by name takes from the program's folder, and the user-interface
// calls alone load one of them even with the bootstrap's search restriction,
// so the tests below cannot pass for want of an attack. (Setup.exe itself,
// built without the loading ahead and planted one name at a time, loaded
// rpcrt4, combase and ole32 from its folder in all three runs below and
// msimg32 with the box and the dialog.)
TEST_F(PlantedDlls, ControlAProgramThatLoadsNothingAheadLoadsThePlantedCopies)
{
    ASSERT_TRUE(CopyFileA((pt::BinDir() + "\\fixture_dllprobe.exe").c_str(), dir.file("probe.exe").c_str(), FALSE));
    for (const std::string& name : PlantedNames()) {
        ClearMarkers();
        pt::RunResult plain = pt::RunProgram(dir.file("probe.exe"), "load " + name, 30000);
        EXPECT_EQ(kMarkerExitCode, plain.exitCode) << name;
        EXPECT_EQ(std::vector<std::string>{name + ".loaded: " + dir.file("probe.exe") + "\r\n"}, Loaded());
    }

    ClearMarkers();
    pt::RunResult ui = pt::RunProgram(dir.file("probe.exe"), "restrict box shell", 30000);
    EXPECT_EQ(kMarkerExitCode, ui.exitCode);
    // Measured: Wine's dialog and shell code load ole32 by bare name from the
    // application folder although the search is restricted to the system one.
    EXPECT_TRUE(WasLoaded("ole32.dll")) << ::testing::PrintToString(Loaded());
}

TEST_F(PlantedDlls, SecondInstanceBoxLoadsNone)
{
    pt::RunResult r = RunBesideAnotherInstance();
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(1u, r.boxes.size()) << "the box was shown and answered";
    EXPECT_EQ(std::vector<std::string>{}, Loaded());
}

TEST_F(PlantedDlls, PasswordDialogAndTheInstallAfterItLoadNone)
{
    char stored[129] = {0};
    ASSERT_EQ(0, utl_EncryptText(stored, 128, (const unsigned char*)kPassword, sizeof kPassword - 1));
    pt::RegSetDword("SOFTWARE\\Pelmo", "Uninstall", 1);
    pt::RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", stored);
    pt::RegSetText(pt::kUninstallCurrent, "DisplayVersion", "6.1.2");
    bool dialog = false;
    pt::RunResult r = RunSetup([&](HWND hwnd) {
        HWND edit = GetDlgItem(hwnd, kEdit);
        if (!edit)
            return false;
        dialog = true;
        Sleep(300); // painted, themed parts and all
        pt::TypeText(edit, L"Secret-7");
        pt::PressKey(edit, VK_RETURN);
        return true;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_TRUE(dialog);
    EXPECT_NE(std::string::npos, Record().find("installer end")) << "the install went on after the dialog";
    EXPECT_EQ(std::vector<std::string>{}, Loaded());
}

TEST_F(PlantedDlls, FullInstallLoadsNone)
{
    pt::RunResult r = RunSetup();
    ASSERT_TRUE(r.exited);
    EXPECT_TRUE(r.boxes.empty());
    std::string record = Record();
    EXPECT_NE(std::string::npos, record.find("companion start")) << "started through the shell";
    EXPECT_NE(std::string::npos, record.find("installer end"));
    EXPECT_EQ(std::vector<std::string>{}, Loaded());
}

// The late system DLLs are loaded right before the first window: a run that
// shows none has none of them loaded, nor Wine's display driver, which they
// and any window-station work bring in. Listed while the installer waits, so
// the unpacking, the gates and both starts are behind.
TEST_F(PlantedDlls, RunWithoutAWindowLoadsNoLateDll)
{
    SetEnvironmentVariableA("PELMO_INSTALLER_MS", "3000");
    DeleteFileA(dir.file("record.txt").c_str());
    std::string exe = dir.file("Setup.exe"), cmd = "\"" + exe + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessA(exe.c_str(), &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi));
    CloseHandle(pi.hThread);
    bool waiting = pt::WaitFor([&] { return Record().find("installer start") != std::string::npos; }, 60000);
    std::vector<std::string> modules;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pi.dwProcessId);
    if (snap != INVALID_HANDLE_VALUE) {
        MODULEENTRY32 m = {};
        m.dwSize = sizeof m;
        for (BOOL more = Module32First(snap, &m); more; more = Module32Next(snap, &m)) {
            std::string name = m.szModule;
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            modules.push_back(name);
        }
        CloseHandle(snap);
    }
    DWORD code = 0;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 60000));
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    ASSERT_TRUE(waiting) << "the installer was started";
    EXPECT_EQ(0u, code);
    ASSERT_NE(modules.end(), std::find(modules.begin(), modules.end(), "kernel32.dll")) << "the modules were listed";
    std::vector<std::string> late;
    for (const std::string& name : PlantedNames())
        if (name != "comctl32.dll" && std::find(modules.begin(), modules.end(), name) != modules.end())
            late.push_back(name);
    if (std::find(modules.begin(), modules.end(), "winex11.drv") != modules.end())
        late.push_back("winex11.drv");
    EXPECT_EQ(std::vector<std::string>{}, late);
    EXPECT_EQ(std::vector<std::string>{}, Loaded());
}

// user32 and shell32 planted beside Setup.exe: a run with a message box and
// a full install (which asks the shell for the Common Files folder) take
// both from the system directory.
TEST_F(PlantedSelfLoaded, BoxAndFullInstallLoadNone)
{
    pt::RunResult box = RunBesideAnotherInstance();
    ASSERT_TRUE(box.exited);
    EXPECT_EQ(1u, box.boxes.size()) << "the box was shown and answered";

    pt::RunResult full = RunSetup();
    ASSERT_TRUE(full.exited);
    EXPECT_EQ(0u, full.exitCode);
    EXPECT_NE(std::string::npos, Record().find("installer end"));
    EXPECT_TRUE(pt::Exists(reginfoParent)) << "the Common Files folder was asked for";
    EXPECT_EQ(std::vector<std::string>{}, Loaded());
}

} // namespace
