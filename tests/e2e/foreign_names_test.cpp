// Names anybody can take, against the real Setup.exe run unattended: a
// process named like the payload's programs started from another folder, and
// the names the extraction directory's squatter is moved aside to.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "archive/log_tail.h"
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

// The move aside of a file squatting on the extraction directory's name: its
// names were once the time, the process id and a counter, and a user who
// made all of them for the coming moments made every run fail with 351. Made
// beforehand now, they are not what the run uses: it installs, and two runs'
// aside names differ in their random part.
TEST_F(ForeignNames, AsideNamesMadeBeforehandFailNoRun)
{
    std::vector<std::string> asides;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        pt::ClearTmpRoot();
        ASSERT_TRUE(CreateDirectoryA("C:\\tmp", NULL));
        ASSERT_TRUE(pt::WriteBytes("C:\\tmp\\PelmoSetup0", "squatter " + std::to_string(run)));
        std::string cmd = "\"" + m_exe + "\" /S";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessA(m_exe.c_str(), &cmd[0], NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL, &si, &pi));
        if (run == 0) {
            // Every name of the old form for a quarter second, from a moment
            // the planting is sure to have passed; the run is let go just
            // before it.
            const DWORD lead = 2500, from = GetTickCount() + lead;
            for (DWORD tick = from; tick < from + 250; ++tick)
                for (unsigned i = 0; i < 16; ++i) {
                    char name[64];
                    _snprintf(name, sizeof name, "C:\\tmp\\PelmoSetup0.%08lx-%lx-%u", (unsigned long)tick,
                              (unsigned long)pi.dwProcessId, i);
                    name[sizeof name - 1] = 0;
                    pt::WriteBytes(name, "");
                }
            while ((int)(GetTickCount() - (from - 30)) < 0)
                Sleep(1);
        }
        ResumeThread(pi.hThread);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 60000));
        DWORD code = 99;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        EXPECT_EQ(0u, code);
        EXPECT_TRUE(GetFileAttributesA("C:\\tmp\\PelmoSetup0") & FILE_ATTRIBUTE_DIRECTORY);
        std::vector<std::string> found;
        for (const std::string& n : pt::ListDir("C:\\tmp"))
            if (std::regex_match(n, std::regex("PelmoSetup0\\.[0-9a-f]{16}")))
                found.push_back(n);
        ASSERT_EQ(1u, found.size());
        EXPECT_EQ("squatter " + std::to_string(run), pt::ReadText("C:\\tmp\\" + found[0]));
        asides.push_back(found[0]);
    }
    EXPECT_NE(asides[0], asides[1]);
}

} // namespace
