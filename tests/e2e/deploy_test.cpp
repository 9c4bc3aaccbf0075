// The real Setup.exe as a deployment tool runs it: what its switches change
// for the two programs it starts (their environment, the installer's
// arguments), the password given on the command line, the administrator's
// own copy of the setup log, and a real installer made with NSIS that asks
// unless the environment says nobody is there.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <functional>

#include "archive/log_tail.h"
#include "support/archive_builder.h"
#include "support/payload.h"
#include "support/registry.h"
#include "support/tmproot.h"
#include "support/unixlink.h"
#include "support/winutil.h"

namespace {

const char kExtractDir[] = "C:\\tmp\\PelmoSetup0";
// With a blank, so that the whole switch must be quoted; never in any log.
const char kPassword[] = "open sesame 7";

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find("\r\n", pos);
        out.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 2;
    }
    return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The first record line of who ("companion" or "installer") starting.
std::string StartOf(const std::vector<std::string>& record, const std::string& who)
{
    for (const std::string& l : record)
        if (l.rfind(who + " start ", 0) == 0)
            return l;
    return "";
}

// The value of field (e.g. "unattended=") in a start line, up to the next " show=", " cwd=" ...
std::string Field(const std::string& start, const std::string& field, const std::string& next)
{
    size_t a = start.find(" " + field);
    if (a == std::string::npos)
        return "(no field)";
    a += field.size() + 1;
    size_t b = start.find(" " + next, a);
    return start.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// Every file's text under dir, its sub-directories included.
void CollectTexts(const std::string& dir, std::vector<std::pair<std::string, std::string>>* out)
{
    for (const std::string& name : pt::ListDir(dir)) {
        std::string path = dir + "\\" + name;
        DWORD attrs = GetFileAttributesA(path.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
            CollectTexts(path, out);
        else
            out->push_back({path, pt::ReadText(path)});
    }
}

// Ends every process of this name (what a run left behind when a test failed).
void EndProcessesNamed(const char* name)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 e;
    e.dwSize = sizeof e;
    for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e)) {
        if (_stricmp(e.szExeFile, name) != 0)
            continue;
        HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID);
        if (p) {
            TerminateProcess(p, 99);
            WaitForSingleObject(p, 5000);
            CloseHandle(p);
        }
    }
    CloseHandle(snap);
}

struct DeployRun {
    pt::RunResult run;
    std::vector<std::string> setupLog; // what the run added to the day's setup log
    std::vector<std::string> record;   // what the payload's programs recorded
};

class Deploy : public ::testing::Test {
protected:
    pt::TmpRootGuard tmp;
    pt::ScratchDir dir{"e2e_deploy"};
    void SetUp() override
    {
        SetEnvironmentVariableA("PELMO_RECORD", dir.file("record.txt").c_str());
        SetEnvironmentVariableA("PELMO_COMPANION_MS", "100");
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", "200");
        pt::RegClearClient();
    }
    void TearDown() override
    {
        for (const char* v : {"PELMO_RECORD", "PELMO_COMPANION_MS", "PELMO_INSTALLER_MS", "PELMO_UNATTENDED",
                              "PELMO_INSTALLER_WIZARD"})
            SetEnvironmentVariableA(v, nullptr);
        EndProcessesNamed("PelmoSetup.exe");
    }

    DeployRun Run(const std::string& bootstrap, const std::string& args, DWORD timeoutMs = 60000)
    {
        pt::ClearTmpRoot();
        DeleteFileA(dir.file("record.txt").c_str());
        std::string exe = dir.file("bootstrap.exe");
        EXPECT_TRUE(pt::WriteBytes(exe, bootstrap));
        LogTail log(pt::SetupLogPath());
        DeployRun r;
        r.run = pt::RunProgram(exe, args, timeoutMs);
        r.setupLog = log.lines();
        r.record = Lines(pt::ReadText(dir.file("record.txt")));
        return r;
    }
};

std::string FixtureBootstrap() { return pt::BootstrapBytes(pt::SetupStub(), pt::FixturePayloadArchive({})); }

} // namespace

// One table over the switches: what the companion and the installer see
// (PELMO_UNATTENDED, their arguments), the password from the command line
// against a protected client, and how every run ends, as its code and as the
// last line of the setup log and of its /log= copy. The installer stand-in would show a window and
// wait in an unattended run unless its environment says PELMO_UNATTENDED=1.
TEST_F(Deploy, SwitchesAndWhatTheProgramsSee)
{
    const std::string right = std::string("\"/password=") + kPassword + "\"";
    struct Row {
        const char* what;
        std::string args;
        bool protectedClient;
        const char* inherited; // PELMO_UNATTENDED in the bootstrap's own environment, or null
        DWORD exitCode;
        const char* unattended; // as both programs see it; null when neither starts
        std::string installerArgs;
        const char* line; // a line the setup log must have
    } rows[] = {
        {"attended", "", false, nullptr, 0, "(unset)", "", "PelmoSetup.exe ended with 0."},
        {"attended, the variable inherited", "", false, "1", 0, "(unset)", "", "PelmoSetup.exe ended with 0."},
        {"/S", "/S", false, nullptr, 0, "1", "", "Unattended run (command line)."},
        {"/quiet, another value inherited", "/quiet", false, "0", 0, "1", "", "Unattended run (command line)."},
        {"/S and the installer's arguments", "/S -- /D=C:\\Pelmo /norestart", false, nullptr, 0, "1",
         "/D=C:\\Pelmo /norestart", "PelmoSetup.exe ended with 0."},
        {"the installer's arguments as they stand, ours among them", "-- \"a  b\"  /S /password=x -- y", false,
         nullptr, 0, "(unset)", "\"a  b\"  /S /password=x -- y", "PelmoSetup.exe ended with 0."},
        {"protected, /S, no password", "/S", true, nullptr, 1625, nullptr, "",
         "The client is protected by a password; an unattended run cannot ask for it."},
        {"protected, /S, the right password", "/S " + right, true, nullptr, 0, "1", "",
         "The password given by /password= is right."},
        {"protected, attended, the right password: no dialog", right, true, nullptr, 0, "(unset)", "",
         "The password given by /password= is right."},
        {"protected, /S, a wrong password", "/S /PASSWORD=open", true, nullptr, 1326, nullptr, "",
         "The password given by /password= is wrong."},
        {"protected, attended, a wrong password: no dialog", "\"/Password=open sesame 8\"", true, nullptr, 1326,
         nullptr, "", "The password given by /password= is wrong."},
        {"protected, the password only after --", "/S -- " + right, true, nullptr, 1625, nullptr, "",
         "The client is protected by a password; an unattended run cannot ask for it."},
        {"unprotected, a password is ignored", "/S /password=whatever", false, nullptr, 0, "1", "",
         "PelmoSetup.exe ended with 0."},
    };
    const std::string bootstrap = FixtureBootstrap();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + ": " + r.args);
        std::unique_ptr<pt::ProtectedClient> client(r.protectedClient ? new pt::ProtectedClient(kPassword) : nullptr);
        SetEnvironmentVariableA("PELMO_UNATTENDED", r.inherited);
        // Where nobody is to answer, an installer not told so would wait for ever.
        const bool told = r.unattended && std::string(r.unattended) == "1";
        SetEnvironmentVariableA("PELMO_INSTALLER_WIZARD", told ? "1" : nullptr);
        pt::ClearLogs();
        const std::string copy = dir.file("copy.log");
        DeleteFileA(copy.c_str());
        DeployRun run = Run(bootstrap, "/log=" + copy + " " + r.args);
        EndProcessesNamed("PelmoSetup.exe"); // a wizard left waiting, when the test fails

        ASSERT_TRUE(run.run.exited) << "the run did not end";
        EXPECT_EQ(r.exitCode, run.run.exitCode);
        EXPECT_TRUE(run.run.boxes.empty());
        EXPECT_TRUE(run.run.windows.empty()) << "no dialog, no box: " << run.run.windows[0];
        EXPECT_FALSE(Has(run.record, "installer wizard shown"));
        ASSERT_FALSE(run.setupLog.empty());
        EXPECT_EQ("Exit code " + std::to_string(r.exitCode) + ".", run.setupLog.back());
        EXPECT_TRUE(Has(run.setupLog, r.line)) << r.line;
        EXPECT_EQ(run.setupLog, pt::LogMessages(copy));

        // The password, wherever it was given, is in no log.
        std::vector<std::pair<std::string, std::string>> logs;
        CollectTexts("C:\\PelmoLog", &logs);
        EXPECT_FALSE(logs.empty());
        logs.push_back({copy, pt::ReadText(copy)});
        for (const auto& log : logs)
            EXPECT_EQ(std::string::npos, log.second.find("sesame")) << log.first;

        std::string companion = StartOf(run.record, "companion"), installer = StartOf(run.record, "installer");
        if (!r.unattended) {
            EXPECT_EQ(std::vector<std::string>{}, run.record);
            EXPECT_FALSE(pt::Exists(kExtractDir)) << "nothing unpacked";
            continue;
        }
        EXPECT_EQ(r.unattended, Field(companion, "unattended=", "show="));
        EXPECT_EQ(r.unattended, Field(installer, "unattended=", "show="));
        EXPECT_EQ("-setUpdInfo", Field(companion, "args=", "cwd="));
        EXPECT_EQ(r.installerArgs, Field(installer, "args=", "cwd="));
    }
}

// /log=PATH: every line of the run's setup log, and only those, also in
// PATH, made when missing and added to when there. A PATH that is a link,
// a second name of another file or reached through a linked folder is
// refused with one line in the setup log, and the run goes on as without it.
TEST_F(Deploy, TheAdministratorsCopyOfTheSetupLog)
{
    const std::string bootstrap = FixtureBootstrap();
    const std::string copy = dir.file("deploy\\setup-copy.log");
    CreateDirectoryA(dir.file("deploy").c_str(), NULL);

    // Made, then added to: the copy holds both runs' lines, each run's the same as its setup-log lines.
    pt::ClearLogs();
    DeployRun first = Run(bootstrap, "/S /log=" + copy);
    ASSERT_TRUE(first.run.exited);
    EXPECT_EQ(0u, first.run.exitCode);
    EXPECT_EQ(first.setupLog, pt::LogMessages(copy));
    EXPECT_EQ("Exit code 0.", first.setupLog.back());
    DeployRun second = Run(bootstrap, "\"/LOG=" + copy + "\"");
    std::vector<std::string> both = first.setupLog;
    both.insert(both.end(), second.setupLog.begin(), second.setupLog.end());
    EXPECT_EQ(both, pt::LogMessages(copy));

    // A run stopped by a gate copies its lines too.
    HANDLE held = CreateEventA(NULL, FALSE, FALSE, "Global\\evnt_Pelmo_stpDamon");
    DeleteFileA(copy.c_str());
    DeployRun busy = Run(bootstrap, "/S /log=" + copy);
    CloseHandle(held);
    EXPECT_EQ(1618u, busy.run.exitCode);
    EXPECT_EQ(busy.setupLog, pt::LogMessages(copy));
    EXPECT_EQ("Exit code 1618.", busy.setupLog.back());

    // Refused: a second name of a file elsewhere, a path through a linked
    // folder, a folder, a folder that does not exist.
    const std::string victim = dir.file("victim.txt");
    ASSERT_TRUE(pt::WriteBytes(victim, "victim"));
    ASSERT_TRUE(CreateHardLinkA(dir.file("deploy\\hard.log").c_str(), victim.c_str(), NULL));
    CreateDirectoryA(dir.file("elsewhere").c_str(), NULL);
    pt::DirLink linked(dir.file("linked"), dir.file("elsewhere"));
    ASSERT_TRUE(linked.ok());
    pt::DirLink fileLink(dir.file("deploy\\link.log"), victim);
    ASSERT_TRUE(fileLink.ok());
    struct Refused {
        std::string path;
        DWORD err;
    } refused[] = {
        {dir.file("deploy\\link.log"), 1921},
        {dir.file("deploy\\hard.log"), 1921},
        {dir.file("linked\\setup-copy.log"), 1921},
        {dir.file("deploy"), 5},
        {dir.file("missing\\setup-copy.log"), 3},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.path);
        DeployRun r = Run(bootstrap, "/S /log=" + c.path);
        ASSERT_TRUE(r.run.exited);
        EXPECT_EQ(0u, r.run.exitCode) << "the run goes on without the copy";
        ASSERT_GE(r.setupLog.size(), 2u);
        EXPECT_EQ("Unattended run (command line).", r.setupLog[0]);
        EXPECT_EQ("The /log= file cannot be used: Err " + std::to_string(c.err) + ".", r.setupLog[1]);
        EXPECT_EQ("Exit code 0.", r.setupLog.back());
    }
    EXPECT_EQ("victim", pt::ReadText(victim));
    EXPECT_EQ(std::vector<std::string>{}, pt::ListDir(dir.file("elsewhere"))) << "nothing left behind the link";
    EXPECT_FALSE(pt::Exists(dir.file("missing")));
}

// A real installer made with NSIS from the README's example: its wizard
// waits for a click unless PELMO_UNATTENDED=1 is in its environment. Under
// /S the bootstrap must tell it; the run must end, and the installer's code
// and its arguments after "--" pass through.
TEST_F(Deploy, AnNsisInstallerWithAWizardRunsSilentlyUnderS)
{
    std::string nsis;
    ASSERT_TRUE(pt::ReadBytes(pt::BinDir() + "\\fixture_nsis_installer.exe", &nsis))
        << "fixture_nsis_installer.exe is made by makensis (scripts/bootstrap installs nsis)";

    // First, that it asks when it is not told: started alone, it shows its wizard.
    const std::string alone = dir.file("nsis_alone.exe");
    ASSERT_TRUE(pt::WriteBytes(alone, nsis));
    pt::RunResult shown = pt::RunProgram(alone, "/D=" + dir.file("nsis_alone_out"), 20000);
    EndProcessesNamed("nsis_alone.exe");
    EXPECT_FALSE(shown.exited) << "the wizard waits for a click";
    EXPECT_FALSE(shown.windows.empty());
    EXPECT_FALSE(pt::Exists(dir.file("nsis_alone_out\\installed.txt")));

    pt::ArchiveBytes a;
    a.magic().entry("kolApxSvr.exe", pt::FixtureBytes("fixture_companion.exe")).entry("PelmoSetup.exe", nsis);
    const std::string bootstrap = pt::BootstrapBytes(pt::SetupStub(), a.bytes());
    struct Case {
        std::string args;
        DWORD exitCode;
    } cases[] = {
        {"/S -- /EXIT=3010 /D=" + dir.file("nsis_out"), 3010},
        {"/quiet -- /D=" + dir.file("nsis_out"), 0},
        {"/S -- /EXIT=1641 /D=" + dir.file("nsis_out"), 1641},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        pt::RemoveTree(dir.file("nsis_out"));
        // Bounded: an installer that was not told would wait for ever.
        DeployRun r = Run(bootstrap, c.args, 90000);
        EndProcessesNamed("PelmoSetup.exe");
        ASSERT_TRUE(r.run.exited) << "the installer's wizard waited: PELMO_UNATTENDED did not reach it";
        EXPECT_EQ(c.exitCode, r.run.exitCode);
        EXPECT_TRUE(r.run.windows.empty());
        EXPECT_EQ("installed", pt::ReadText(dir.file("nsis_out\\installed.txt"))) << "installed where /D= said";
        EXPECT_TRUE(Has(r.setupLog, "PelmoSetup.exe ended with " + std::to_string(c.exitCode) + "."));
        EXPECT_EQ("Exit code " + std::to_string(c.exitCode) + ".", r.setupLog.back());
    }
}

// The installer's arguments cannot be longer than a command line may be: a
// run given more refuses them whole, before anything else, with 1639.
TEST_F(Deploy, InstallerArgumentsLongerThanACommandLineAreRefused)
{
    // The bootstrap's own command line is limited as well, so the tail it
    // can be given is cut by what the installer's path adds: an extraction
    // folder longer than the bootstrap's own path makes the difference.
    std::string exe = dir.file("b.exe");
    ASSERT_TRUE(pt::WriteBytes(exe, FixtureBootstrap()));
    const size_t room = 32767 - 1 - (exe.size() + 3) - 3; // "-- " after the quoted path and a blank
    LogTail log(pt::SetupLogPath());
    pt::RunResult r = pt::RunProgram(exe, "-- " + std::string(room, 'x'), 60000);
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(1639u, r.exitCode);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("The installer's arguments after -- are too long: " + std::to_string(room) + " characters, at most 32503.",
              lines[0]);
    EXPECT_EQ("Exit code 1639.", lines[1]);
    EXPECT_FALSE(pt::Exists(kExtractDir));
}
