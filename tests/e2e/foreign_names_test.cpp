// Names anybody can take, against the real Setup.exe run unattended: a
// process named like the payload's programs started from another folder, and
// the names the extraction directory's squatter is moved aside to.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "archive/log_tail.h"
#include "integrity/cipher.h"
#include "support/gui.h"
#include "support/registry.h"
#include "support/payload.h"
#include "support/archive_builder.h"
#include "support/tmproot.h"
#include "support/winutil.h"

namespace {

size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix)
{
    return (size_t)std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ForeignNames : public ::testing::Test {
protected:
    ForeignNames() : m_dir("e2e_foreign")
    {
        SetEnvironmentVariableA("PELMO_RECORD", m_dir.file("record.txt").c_str());
        SetEnvironmentVariableA("PELMO_COMPANION_MS", "100");
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", "300");
        EXPECT_TRUE(pt::WriteBytes(m_exe, pt::BootstrapBytes(pt::SetupStub(), pt::FixturePayloadArchive({}))));
    }
    ~ForeignNames() override
    {
        for (const char* v : {"PELMO_RECORD", "PELMO_COMPANION_MS", "PELMO_INSTALLER_MS", "PELMO_INSTALLER_EXIT",
                              "PELMO_INSTALLER_HANDOVER", "PELMO_INSTALLER_HANDOVER_DIR"})
            SetEnvironmentVariableA(v, nullptr);
    }
    std::vector<std::string> Record() const
    {
        std::vector<std::string> out;
        std::string text = pt::ReadText(m_dir.file("record.txt"));
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find("\r\n", pos);
            out.push_back(text.substr(pos, end - pos));
            pos = end == std::string::npos ? text.size() : end + 2;
        }
        return out;
    }

    pt::TmpRootGuard m_tmp;
    pt::ScratchDir m_dir;
    const std::string m_exe = m_dir.file("bootstrap.exe");
};

// Processes named like the installer and the companion, started by someone
// else from their own folder, that keep running: the run waits for its own
// programs only, ends with its installer's code, and says once of each that
// it did not wait for it. (Without this the companion wait alone would last
// five minutes and the installer wait forever.)
TEST_F(ForeignNames, ProcessesOfTheSameNamesFromElsewhereHoldNoRun)
{
    const std::string elsewhere = m_dir.file("elsewhere");
    ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), NULL));
    pt::ProcessCopy installer("fixture_sleeper.exe", elsewhere, "PelmoSetup.exe", "120000");
    pt::ProcessCopy companion("fixture_sleeper.exe", elsewhere, "kolApxSvr.exe", "120000");
    ASSERT_TRUE(installer.running());
    ASSERT_TRUE(companion.running());
    SetEnvironmentVariableA("PELMO_INSTALLER_EXIT", "1641");

    LogTail log(pt::SetupLogPath());
    pt::RunResult r = pt::RunProgram(m_exe, "/S", 90000);
    std::vector<std::string> lines = log.lines();

    ASSERT_TRUE(r.exited) << "the run waited for a process it did not start";
    EXPECT_EQ(1641u, r.exitCode);
    EXPECT_TRUE(installer.running());
    EXPECT_TRUE(companion.running());
    EXPECT_TRUE(Has(lines, "ps-stp started at 0"));
    EXPECT_TRUE(Has(lines, "PelmoSetup.exe ended with 1641."));
    EXPECT_EQ(1u, CountStarting(lines, "ps-stp ended at "));
    for (const pt::ProcessCopy* p : {&installer, &companion}) {
        const std::string name = p == &installer ? "PelmoSetup.exe" : "kolApxSvr.exe";
        SCOPED_TRACE(name);
        const std::string prefix = name + " process " + std::to_string(p->pid()) + " ";
        EXPECT_EQ(1u, CountStarting(lines, prefix));
        EXPECT_TRUE(Has(lines, prefix + "(" + elsewhere + "\\" + name + ") was not started by this run: not waited for."));
    }
    std::vector<std::string> record = Record();
    EXPECT_EQ(1u, CountStarting(record, "installer end "));
}

// The installer hands over to a copy of itself started from another folder
// and ends: the copy descends from the started installer and is waited for
// to its end; the run keeps the first one's code.
TEST_F(ForeignNames, AHandOverToACopyInAnotherFolderIsWaitedFor)
{
    const std::string temp = m_dir.file("handover");
    ASSERT_TRUE(CreateDirectoryA(temp.c_str(), NULL));
    SetEnvironmentVariableA("PELMO_INSTALLER_EXIT", "3010");
    SetEnvironmentVariableA("PELMO_INSTALLER_HANDOVER", "2500");
    SetEnvironmentVariableA("PELMO_INSTALLER_HANDOVER_DIR", temp.c_str());

    pt::RunResult r = pt::RunProgram(m_exe, "/S", 60000);
    std::vector<std::string> record = Record(); // read at once: nothing may end after the run
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(3010u, r.exitCode);
    std::smatch m;
    std::string copyPid;
    for (const std::string& l : record)
        if (std::regex_match(l, m, std::regex("installer start pid=([0-9]+) .*args=--copy.*")))
            copyPid = m[1];
    ASSERT_FALSE(copyPid.empty()) << "the installer started no copy";
    EXPECT_EQ(1u, CountStarting(record, "installer start pid=" + copyPid + " ")) ;
    EXPECT_TRUE(std::any_of(record.begin(), record.end(), [&](const std::string& l) {
        return l.rfind("installer start pid=" + copyPid + " ", 0) == 0 &&
               l.find("exe=" + temp + "\\PelmoSetup.exe") != std::string::npos;
    })) << "the copy ran from the other folder";
    EXPECT_EQ(1u, CountStarting(record, "installer end pid=" + copyPid)) << "the run ended before the copy";
    Sleep(300);
    DeleteFileA((temp + "\\PelmoSetup.exe").c_str());
}

// A client protected by a password: the run waits at the password dialog.
struct ProtectedClient {
    std::string reginfoParent;
    bool had;
    ProtectedClient()
    {
        char cf[MAX_PATH] = {0};
        GetEnvironmentVariableA("CommonProgramFiles", cf, MAX_PATH);
        reginfoParent = std::string(cf) + "\\Pelmo";
        had = pt::Exists(reginfoParent);
        pt::RegClearClient();
        char stored[129] = {0};
        EXPECT_EQ(0, utl_EncryptText(stored, 128, (const unsigned char*)"Secret-7", 8));
        pt::RegSetDword("SOFTWARE\\Pelmo", "Uninstall", 1);
        pt::RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", stored);
        pt::RegSetText(pt::kUninstallCurrent, "DisplayVersion", "6.1.2");
    }
    ~ProtectedClient()
    {
        pt::RegClearClient();
        if (!had)
            pt::RemoveTree(reginfoParent);
    }
};

// The move aside of a file squatting on the extraction directory's name: its
// names were once the time, the process id and a counter, so a user who made
// all of them for the coming moments made the run fail with 351. Here they
// are made while the run waits at the password dialog, for 150 ms
// from the moment the password is given. The run installs all the same, and
// two runs' aside names differ in their random part.
TEST_F(ForeignNames, AsideNamesMadeBeforehandFailNoRun)
{
    std::vector<std::string> asides;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        pt::ClearTmpRoot();
        ASSERT_TRUE(CreateDirectoryA("C:\\tmp", NULL));
        ASSERT_TRUE(pt::WriteBytes("C:\\tmp\\PelmoSetup0", "squatter " + std::to_string(run)));
        pt::RunResult r;
        if (run == 0) {
            ProtectedClient client;
            bool planted = false;
            r = pt::RunProgram(m_exe, "", 90000, [&](HWND dlg) {
                HWND edit = GetDlgItem(dlg, 1001);
                if (!edit || planted)
                    return false;
                planted = true;
                DWORD pid = 0;
                GetWindowThreadProcessId(dlg, &pid);
                auto plant = [pid](DWORD tick, unsigned i) {
                    char name[64];
                    _snprintf(name, sizeof name, "C:\\tmp\\PelmoSetup0.%08lx-%lx-%u", (unsigned long)tick,
                              (unsigned long)pid, i);
                    name[sizeof name - 1] = 0;
                    CloseHandle(CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL));
                };
                // Planting takes seconds, as long as the machine's load makes
                // it: timed on the names of a moment long past first. The
                // password is given once the planting is done, right at the
                // first planted moment.
                const DWORD window = 150, t0 = GetTickCount();
                for (unsigned i = 0; i < 16 * 10; ++i)
                    plant(1, i);
                DWORD took = (GetTickCount() - t0) * (window / 10), from = 0;
                for (int attempt = 0; attempt < 4; ++attempt) { // again, later, when the load grew meanwhile
                    const DWORD start = GetTickCount();
                    from = start + took * 2 + 500;
                    for (DWORD tick = from; tick < from + window; ++tick)
                        for (unsigned i = 0; i < 16; ++i)
                            plant(tick, i);
                    if ((int)(GetTickCount() - from) < 0)
                        break;
                    took = GetTickCount() - start;
                }
                EXPECT_LT((int)(GetTickCount() - from), 0) << "the planting took too long";
                while ((int)(GetTickCount() - from) < 0)
                    Sleep(1);
                pt::TypeText(edit, L"Secret-7");
                PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDOK));
                return true;
            });
            EXPECT_TRUE(planted);
        } else {
            r = pt::RunProgram(m_exe, "/S", 60000);
        }
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0u, r.exitCode);
        EXPECT_TRUE(GetFileAttributesA("C:\\tmp\\PelmoSetup0") & FILE_ATTRIBUTE_DIRECTORY);
        std::vector<std::string> found;
        for (const std::string& n : pt::ListDir("C:\\tmp"))
            if (pt::ReadText("C:\\tmp\\" + n) == "squatter " + std::to_string(run))
                found.push_back(n);
        ASSERT_EQ(1u, found.size());
        EXPECT_TRUE(std::regex_match(found[0], std::regex("PelmoSetup0\\.[0-9a-f]{16}"))) << found[0];
        asides.push_back(found[0].substr(12));
    }
    EXPECT_NE(asides[0], asides[1]);
}

} // namespace
