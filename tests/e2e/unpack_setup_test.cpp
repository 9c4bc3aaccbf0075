// The real Setup.exe with a payload of fixture programs, run as a user would:
// what it unpacks, what it starts and in which order, what it logs.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "archive/format.h"
#include "archive/log_tail.h"
#include "support/archive_builder.h"
#include "support/payload.h"
#include "support/tmproot.h"
#include "support/unixlink.h"
#include "support/winutil.h"
#include "utl/proc.h"

namespace {

const char kExtractDir[] = "C:\\tmp\\PelmoSetup0";

std::string Fixture(const std::string& name) { return pt::FixtureBytes(name); }
std::string Stub() { return pt::SetupStub(); }
using pt::Payload;
std::string PayloadArchive(const Payload& p) { return pt::FixturePayloadArchive(p); }

struct SetupRun {
    pt::RunResult run;
    std::vector<std::string> setupLog;
    std::vector<std::string> record;
};

class SetupE2E : public ::testing::Test {
protected:
    SetupE2E() : m_dir("e2e_unpack")
    {
        SetEnvironmentVariableA("PELMO_RECORD", m_dir.file("record.txt").c_str());
        SetEnvironmentVariableA("PELMO_COMPANION_MS", "300");
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", "700");
    }
    ~SetupE2E() override
    {
        SetEnvironmentVariableA("PELMO_RECORD", nullptr);
        SetEnvironmentVariableA("PELMO_COMPANION_MS", nullptr);
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", nullptr);
    }

    SetupRun Run(const std::string& bootstrap)
    {
        std::string exe = m_dir.file("bootstrap.exe");
        EXPECT_TRUE(pt::WriteBytes(exe, bootstrap));
        DeleteFileA(m_dir.file("record.txt").c_str());
        LogTail log(pt::SetupLogPath());
        SetupRun r;
        r.run = pt::RunProgram(exe, "", 60000);
        r.setupLog = log.lines();
        std::string text = pt::ReadText(m_dir.file("record.txt"));
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find("\r\n", pos);
            r.record.push_back(text.substr(pos, end - pos));
            pos = end == std::string::npos ? text.size() : end + 2;
        }
        return r;
    }

    pt::TmpRootGuard m_tmp;
    pt::ScratchDir m_dir;
};

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// No message box, "Exit main" and then "Exit code N." last, and the exit
// code: 0 after an install, the error number of the unpack-and-launch stage
// when that failed.
void ExpectQuietEnd(const SetupRun& r, DWORD exitCode = 0)
{
    EXPECT_TRUE(r.run.exited);
    EXPECT_EQ(exitCode, r.run.exitCode);
    EXPECT_TRUE(r.run.boxes.empty()) << r.run.boxes[0].text;
    ASSERT_GE(r.setupLog.size(), 2u);
    EXPECT_EQ("Exit main", r.setupLog[r.setupLog.size() - 2]);
    EXPECT_EQ("Exit code " + std::to_string(exitCode) + ".", r.setupLog.back());
}

TEST_F(SetupE2E, FullInstallOfAnUnprotectedClient)
{
    SetupRun r = Run(pt::BootstrapBytes(Stub(), PayloadArchive({})));
    ExpectQuietEnd(r);

    std::vector<std::string> files = pt::ListDir(kExtractDir);
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"PelmoSetup.exe", "kolApxSvr.exe", "readme.txt"}), files);
    EXPECT_EQ("payload text", pt::ReadText(std::string(kExtractDir) + "\\readme.txt"));
    EXPECT_EQ(Fixture("fixture_installer.exe"), pt::ReadText(std::string(kExtractDir) + "\\PelmoSetup.exe"));

    // Companion hidden (show 0) with its parameter and done before the
    // installer, which is shown normally (1) without parameters.
    ASSERT_EQ(4u, r.record.size());
    EXPECT_EQ(0u, r.record[0].find("companion start ")) << r.record[0];
    EXPECT_NE(std::string::npos, r.record[0].find(" show=0 args=-setUpdInfo cwd="));
    EXPECT_NE(std::string::npos, r.record[0].find("exe=C:\\tmp\\PelmoSetup0\\kolApxSvr.exe"));
    EXPECT_EQ(0u, r.record[1].find("companion end "));
    EXPECT_EQ(0u, r.record[2].find("installer start "));
    EXPECT_NE(std::string::npos, r.record[2].find(" show=1 args= cwd="));
    EXPECT_EQ(0u, r.record[3].find("installer end "));

    std::vector<std::string> progress;
    for (const std::string& l : r.setupLog)
        if (l.rfind("ps-stp ", 0) == 0)
            progress.push_back(l);
    ASSERT_EQ(2u, progress.size());
    EXPECT_TRUE(std::regex_match(progress[0], std::regex("ps-stp started at [0-9]+")));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(progress[1], m, std::regex("ps-stp ended at ([0-9]+)\\.")));
    EXPECT_GE(std::stoi(m[1]), 1); // the installer lives 700 ms, polled every 500 ms
    for (const std::string& l : r.setupLog)
        EXPECT_EQ(std::string::npos, l.find("install failed"));
}

TEST_F(SetupE2E, EarlierFilesGoSubDirectoriesStayOstraLosesItsFiles)
{
    CreateDirectoryA("C:\\tmp", NULL);
    CreateDirectoryA(kExtractDir, NULL);
    const std::string d = kExtractDir;
    pt::WriteBytes(d + "\\stale.txt", "old run");
    pt::WriteBytes(d + "\\readme.txt", "an older and much longer readme");
    CreateDirectoryA((d + "\\keep").c_str(), NULL);
    pt::WriteBytes(d + "\\keep\\kept.txt", "k");
    CreateDirectoryA((d + "\\Ostra").c_str(), NULL);
    pt::WriteBytes(d + "\\Ostra\\o.txt", "o");
    CreateDirectoryA((d + "\\Ostra\\inner").c_str(), NULL);
    pt::WriteBytes(d + "\\Ostra\\inner\\i.txt", "i");

    SetupRun r = Run(pt::BootstrapBytes(Stub(), PayloadArchive({})));
    ExpectQuietEnd(r);
    EXPECT_FALSE(pt::Exists(d + "\\stale.txt"));
    EXPECT_EQ("payload text", pt::ReadText(d + "\\readme.txt"));
    EXPECT_TRUE(pt::Exists(d + "\\keep\\kept.txt"));
    EXPECT_FALSE(pt::Exists(d + "\\Ostra\\o.txt"));
    EXPECT_TRUE(pt::Exists(d + "\\Ostra\\inner\\i.txt")); // Ostra stays: it holds a directory

    pt::RemoveTree(d + "\\Ostra\\inner");
    pt::WriteBytes(d + "\\Ostra\\o.txt", "o");
    r = Run(pt::BootstrapBytes(Stub(), PayloadArchive({})));
    ExpectQuietEnd(r);
    EXPECT_FALSE(pt::Exists(d + "\\Ostra")); // emptied, so removed
}

struct ErrorCase {
    const char* what;
    std::function<void(const pt::ScratchDir&)> prepare;
    std::function<std::string()> bootstrap;
    unsigned code;
    bool companionRuns;
};

TEST_F(SetupE2E, FailuresAreLoggedWithoutAMessageBox)
{
    const std::vector<ErrorCase> cases = {
        {"C:\\tmp is a file", [](const pt::ScratchDir&) { pt::WriteBytes("C:\\tmp", "file"); },
         [] { return pt::BootstrapBytes(Stub(), PayloadArchive({})); }, 351, false},
        {"bootstrap of exactly 307200 bytes", nullptr, [] { return pt::BootstrapBytes(Stub(), ""); }, 352, false},
        {"bootstrap of 307201 bytes", nullptr, [] { return pt::BootstrapBytes(Stub(), "x"); }, 159, false},
        {"bad magic", nullptr, [] { return pt::BootstrapBytes(Stub(), std::string(ARC_MAGIC) + "rest"); }, 160, false},
        {"no companion", nullptr, [] { return pt::BootstrapBytes(Stub(), PayloadArchive({false, true})); }, 355,
         false},
        {"no installer", nullptr, [] { return pt::BootstrapBytes(Stub(), PayloadArchive({true, false})); }, 356,
         true},
        // Damaged in transit: every file is unpacked, the trailer's CRC then
        // disagrees, and nothing is started.
        {"one payload byte flipped", nullptr,
         [] {
             std::string a = pt::WithTrailer(PayloadArchive({}));
             a[a.size() / 2] ^= 0x01;
             return pt::BootstrapBytes(Stub(), a);
         },
         167, false},
        {"trailer damaged", nullptr,
         [] {
             std::string a = pt::WithTrailer(PayloadArchive({}));
             a[a.size() - 5] ^= 0x80;
             return pt::BootstrapBytes(Stub(), a);
         },
         167, false},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        pt::ClearTmpRoot();
        if (c.prepare)
            c.prepare(m_dir);
        SetupRun r = Run(c.bootstrap());
        ExpectQuietEnd(r, c.code);
        EXPECT_TRUE(Has(r.setupLog, "install failed with Err " + std::to_string(c.code) + "."));
        EXPECT_EQ(c.companionRuns, !r.record.empty());
        for (const std::string& line : r.record)
            EXPECT_EQ(std::string::npos, line.find("installer"));
    }
}

// The installer's own exit code becomes the bootstrap's: a reboot to come,
// an error. An installer that hands over to a second copy of itself and
// ends gives its own code, and the bootstrap still waits for the copy.
TEST_F(SetupE2E, TheInstallersExitCodeIsTheBootstraps)
{
    struct Row {
        const char* exitCode;   // PELMO_INSTALLER_EXIT
        const char* handoverMs; // the copy's lifetime, or null for no copy
        const char* copyExit;   // PELMO_INSTALLER_COPY_EXIT
        DWORD expected;
    } rows[] = {
        {"3010", nullptr, nullptr, 3010}, // reboot required
        {"1641", nullptr, nullptr, 1641}, // reboot started
        {"1603", nullptr, nullptr, 1603}, // a failed install
        {"0", "1500", "3010", 0},         // only the started process's code counts
        {"1641", "1500", "0", 1641},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("installer ends with ") + r.exitCode + (r.handoverMs ? " after a hand-over" : ""));
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", "200");
        SetEnvironmentVariableA("PELMO_INSTALLER_EXIT", r.exitCode);
        SetEnvironmentVariableA("PELMO_INSTALLER_HANDOVER", r.handoverMs);
        SetEnvironmentVariableA("PELMO_INSTALLER_COPY_EXIT", r.copyExit);
        SetupRun run = Run(pt::BootstrapBytes(Stub(), PayloadArchive({})));
        SetEnvironmentVariableA("PELMO_INSTALLER_EXIT", nullptr);
        SetEnvironmentVariableA("PELMO_INSTALLER_HANDOVER", nullptr);
        SetEnvironmentVariableA("PELMO_INSTALLER_COPY_EXIT", nullptr);

        ExpectQuietEnd(run, r.expected);
        EXPECT_TRUE(Has(run.setupLog, std::string("PelmoSetup.exe ended with ") + r.exitCode + "."));
        for (const std::string& l : run.setupLog)
            EXPECT_EQ(std::string::npos, l.find("install failed"));
        if (!r.handoverMs)
            continue;
        // The copy had ended (its last act is its end record) when the
        // bootstrap ended, and no copy runs any more.
        std::smatch m;
        std::string copyPid;
        for (const std::string& l : run.record)
            if (std::regex_match(l, m, std::regex("installer start pid=([0-9]+) .* args=--copy .*")))
                copyPid = m[1];
        ASSERT_FALSE(copyPid.empty()) << "the installer started its copy";
        EXPECT_TRUE(Has(run.record, "installer end pid=" + copyPid));
        EXPECT_EQ(PROC_ABSENT, chkProcExist("test", "PelmoSetup.exe"));
    }
}

TEST_F(SetupE2E, PlantedLinkAtTmpIsRefusedAndItsTargetUntouched)
{
    pt::ScratchDir victim("e2e_victim");
    CreateDirectoryA(victim.file("PelmoSetup0").c_str(), NULL);
    pt::WriteBytes(victim.file("PelmoSetup0\\precious.txt"), "keep");
    pt::ClearTmpRoot();
    SetupRun r;
    {
        pt::DirLink link("C:\\tmp", victim.path());
        ASSERT_TRUE(link.ok());
        r = Run(pt::BootstrapBytes(Stub(), PayloadArchive({})));
    }
    ExpectQuietEnd(r, 351);
    EXPECT_TRUE(Has(r.setupLog, "install failed with Err 351."));
    EXPECT_EQ(std::vector<std::string>{"precious.txt"}, pt::ListDir(victim.file("PelmoSetup0")));
    EXPECT_TRUE(r.record.empty());
}

} // namespace

namespace {

// The programs may work on the files beside them: the companion rewrites a
// data file while everything is still held (the installer then reads the
// rewritten bytes), and the installer, once started, replaces and removes its
// siblings.
TEST_F(SetupE2E, ThePayloadsProgramsMayChangeTheirOwnFiles)
{
    pt::ArchiveBytes a;
    a.magic()
        .entry("kolApxSvr.exe", Fixture("fixture_companion.exe"))
        .entry("PelmoSetup.exe", Fixture("fixture_installer.exe"))
        .entry("setup.ini", "as unpacked")
        .entry("old.dll", "old library")
        .entry("stale.txt", "stale");
    SetEnvironmentVariableA("PELMO_COMPANION_REWRITE", "setup.ini");
    SetEnvironmentVariableA("PELMO_INSTALLER_READ", "setup.ini");
    SetEnvironmentVariableA("PELMO_INSTALLER_REPLACE", "old.dll");
    SetEnvironmentVariableA("PELMO_INSTALLER_DELETE", "stale.txt");
    SetupRun r = Run(pt::BootstrapBytes(Stub(), a.bytes()));
    for (const char* v : {"PELMO_COMPANION_REWRITE", "PELMO_INSTALLER_READ", "PELMO_INSTALLER_REPLACE",
                          "PELMO_INSTALLER_DELETE"})
        SetEnvironmentVariableA(v, nullptr);
    ExpectQuietEnd(r);
    EXPECT_TRUE(Has(r.record, "companion rewrite setup.ini ok"));
    EXPECT_TRUE(Has(r.record, "installer read setup.ini=rewritten by the companion"));
    EXPECT_TRUE(Has(r.record, "installer replace old.dll ok"));
    EXPECT_TRUE(Has(r.record, "installer delete stale.txt ok"));
    EXPECT_EQ("replaced by the installer", pt::ReadText(std::string(kExtractDir) + "\\old.dll"));
    EXPECT_FALSE(pt::Exists(std::string(kExtractDir) + "\\stale.txt"));
}

// A good run of a bootstrap whose archive ends with the end marker and the
// payload check writes exactly these lines to the unpacker's log: the check
// adds none of its own.
TEST_F(SetupE2E, AGoodCheckedRunLogsTheUnpackersLinesOnly)
{
    const std::string companion = Fixture("fixture_companion.exe"), installer = Fixture("fixture_installer.exe");
    pt::ArchiveBytes a;
    a.magic().entry("kolApxSvr.exe", companion).entry("PelmoSetup.exe", installer).entry("readme.txt", "payload text");
    const std::string bootstrap = pt::BootstrapBytes(Stub(), pt::WithTrailer(a.bytes()));
    LogTail utl(pt::UtilityLogPath("UtlFile"));
    SetupRun r = Run(bootstrap);
    ExpectQuietEnd(r);
    const unsigned size = (unsigned)bootstrap.size(), archive = size - 307200;
    const unsigned afterCompanion = 17 + 8 + 13 + (unsigned)companion.size();
    const unsigned afterInstaller = afterCompanion + 8 + 14 + (unsigned)installer.size();
    const unsigned afterReadme = afterInstaller + 8 + 10 + 12, afterEnd = afterReadme + 8 + 11;
    const std::string dir = m_dir.path(), dst = kExtractDir;
    auto entry = [&](int n, unsigned nameLen, unsigned total, const std::string& name) {
        return std::vector<std::string>{
            "utl_FileUnpack: unpack time = " + std::to_string(n),
            "utl_FileUnpack: dwBufDataLen = 4 dwCurFileNameLen = " + std::to_string(nameLen) + " sizeof(DWORD) = 4",
            "utl_FileUnpack: dwCurTotalLen = " + std::to_string(total),
            "utl_FileUnpack: szDstAbsFile = " + dst + "\\" + name};
    };
    std::vector<std::string> want = {
        "utl_FileUnpack: pszSrcPath = " + dir + " pszSrcFile = bootstrap.exe pszDstPath = " + dst,
        "utl_FileUnpack: szSrcAbsFile = " + dir + "\\bootstrap.exe",
        "utl_FileUnpack: dwSizeHigh = 0 dwSizeLow = " + std::to_string(size),
        "utl_FileUnpack: dwSizeLow = dwSizeLow - dwOffset= " + std::to_string(archive),
        "utl_FileUnpack: dwCurTotalLen = 17"};
    for (const auto& part : {entry(1, 13, afterCompanion, "kolApxSvr.exe"), entry(2, 14, afterInstaller, "PelmoSetup.exe"),
                             entry(3, 10, afterReadme, "readme.txt"), entry(4, 11, afterEnd, "^Pelmo_end^")})
        want.insert(want.end(), part.begin(), part.end());
    want.push_back("utl_FileUnpack: The file is end.");
    EXPECT_EQ(want, utl.lines());
}

// A payload of a few dozen entries: more files than the hold's first block,
// all unpacked intact, held and let go.
TEST_F(SetupE2E, AFewDozenEntriesAllArrive)
{
    pt::ArchiveBytes a;
    a.magic().entry("kolApxSvr.exe", Fixture("fixture_companion.exe"));
    for (int i = 0; i < 40; ++i)
        a.entry("part" + std::to_string(i) + ".dat", std::string(1000 + i * 37, (char)('a' + i % 26)));
    a.entry("PelmoSetup.exe", Fixture("fixture_installer.exe"));
    SetupRun r = Run(pt::BootstrapBytes(Stub(), pt::WithTrailer(a.bytes())));
    ExpectQuietEnd(r);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(std::string(1000 + i * 37, (char)('a' + i % 26)),
                  pt::ReadText(std::string(kExtractDir) + "\\part" + std::to_string(i) + ".dat"))
            << i;
    EXPECT_EQ(4u, r.record.size()); // both programs started and ended
}

} // namespace

namespace {

// An installer the platform cannot start: no wait for it to show up (600
// checks, 30 s), and the run says that nothing was installed.
TEST_F(SetupE2E, AnInstallerThatCannotStartEndsWith1627)
{
    pt::ArchiveBytes a;
    a.magic()
        .entry("kolApxSvr.exe", Fixture("fixture_companion.exe"))
        .entry("PelmoSetup.exe", "this is no program");
    SetupRun r = Run(pt::BootstrapBytes(Stub(), a.bytes()));
    ExpectQuietEnd(r, 1627);
    // The appear wait's line comes after its last check: no line, no wait.
    for (const std::string& l : r.setupLog)
        EXPECT_NE(0u, l.find("ps-stp started at")) << l;
    EXPECT_TRUE(Has(r.setupLog, "ps-stp ended at 0."));
    EXPECT_TRUE(Has(r.setupLog, "PelmoSetup.exe could not be started: Err 193.")) << r.setupLog.back();
    EXPECT_FALSE(Has(r.record, "installer start"));
}

} // namespace
