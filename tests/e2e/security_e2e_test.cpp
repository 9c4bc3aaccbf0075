// Attacks on an elevated run, made from this test process (another process
// than Setup.exe) against the real Setup.exe: replacing or rewriting the
// programs it starts, a pre-seeded file in the extraction directory, links
// swapped in for "Ostra" or the extraction directory at the moments that
// matter, and a decoy bootstrap of the same name.
//
// Wine keeps no DACL, so the extraction directory's descriptor cannot stop
// anybody here (its text form is checked in tests/secure/secure_test.cpp); what
// these tests show rests on held handles, share modes and the checks made
// right before each start.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "archive/format.h"
#include "archive/log_tail.h"
#include "integrity/cipher.h"
#include "integrity/crc32.h"
#include "support/archive_builder.h"
#include "support/gui.h"
#include "support/payload.h"
#include "support/registry.h"
#include "support/tmproot.h"
#include "support/unixlink.h"
#include "support/winutil.h"

namespace {

const std::string kDir = "C:\\tmp\\PelmoSetup0";
const std::string kInstaller = kDir + "\\PelmoSetup.exe";

std::wstring Wide(const std::string& utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, NULL, 0);
    std::wstring w(n ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
    return w;
}

bool WriteWide(const std::wstring& path, const std::string& data)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD done = 0;
    BOOL ok = WriteFile(h, data.data(), (DWORD)data.size(), &done, NULL);
    CloseHandle(h);
    return ok && done == data.size();
}

struct Outcome {
    bool exited = false;
    DWORD exitCode = 0xFFFFFFFF;
    std::vector<std::string> setupLog, utilityLog, record;

    std::string failure() const // "install failed with Err N." or empty
    {
        for (const std::string& l : setupLog)
            if (l.rfind("install failed with Err ", 0) == 0)
                return l;
        return std::string();
    }
    bool recorded(const std::string& prefix) const
    {
        return std::any_of(record.begin(), record.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
};

class SecurityE2E : public ::testing::Test {
protected:
    SecurityE2E() : m_dir("e2e_security")
    {
        SetEnvironmentVariableA("PELMO_RECORD", m_dir.file("record.txt").c_str());
        SetEnvironmentVariableA("PELMO_COMPANION_MS", "300");
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", "300");
    }
    ~SecurityE2E() override
    {
        SetEnvironmentVariableA("PELMO_RECORD", nullptr);
        SetEnvironmentVariableA("PELMO_COMPANION_MS", nullptr);
        SetEnvironmentVariableA("PELMO_INSTALLER_MS", nullptr);
    }

    // Bound to its payload, as the release tool builds it.
    std::string Genuine() { return pt::BoundBootstrapBytes(pt::SetupStub(), pt::FixturePayloadArchive({})); }

    // Runs exe (a wide path) from cwd with extra environment entries, calling
    // during() every few milliseconds until it has ended.
    // onWindow, when given, is called for each dialog the bootstrap shows.
    Outcome Run(const std::wstring& exe, const std::wstring& cwd = L"", const std::wstring& extraEnv = L"",
                std::function<void()> during = nullptr, std::function<void()> beforeResume = nullptr,
                std::function<bool(HWND)> onWindow = nullptr)
    {
        DeleteFileA(m_dir.file("record.txt").c_str());
        LogTail setupLog(pt::SetupLogPath()), utilityLog(pt::UtilityLogPath("UtlFile"));
        std::wstring env;
        if (!extraEnv.empty()) {
            wchar_t* block = GetEnvironmentStringsW();
            for (const wchar_t* p = block; *p; p += wcslen(p) + 1)
                env.append(p).push_back(0);
            FreeEnvironmentStringsW(block);
            env.append(extraEnv).push_back(0);
            env.push_back(0);
        }
        std::wstring cmd = L"\"" + exe + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        Outcome out;
        DWORD flags = (env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT) | (beforeResume ? CREATE_SUSPENDED : 0);
        if (!CreateProcessW(exe.c_str(), &cmd[0], NULL, NULL, FALSE, flags, env.empty() ? NULL : &env[0],
                            cwd.empty() ? NULL : cwd.c_str(), &si, &pi)) {
            ADD_FAILURE() << "cannot start the bootstrap: " << GetLastError();
            return out;
        }
        if (beforeResume) {
            beforeResume();
            ResumeThread(pi.hThread);
        }
        DWORD start = GetTickCount();
        pt::BoxWatcher dialogs(pi.dwProcessId, onWindow);
        while (WaitForSingleObject(pi.hProcess, 5) == WAIT_TIMEOUT && GetTickCount() - start < 60000) {
            if (during)
                during();
            if (onWindow)
                dialogs.poll();
        }
        out.exited = WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
        GetExitCodeProcess(pi.hProcess, &out.exitCode);
        if (!out.exited)
            TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, 5000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        Sleep(400); // a program started last records its end
        out.setupLog = setupLog.lines();
        out.utilityLog = utilityLog.lines();
        std::string text = pt::ReadText(m_dir.file("record.txt"));
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find("\r\n", pos);
            out.record.push_back(text.substr(pos, end - pos));
            pos = end == std::string::npos ? text.size() : end + 2;
        }
        return out;
    }

    Outcome Run(const std::string& bootstrap, std::function<void()> during = nullptr)
    {
        std::string exe = m_dir.file("bootstrap.exe");
        EXPECT_TRUE(pt::WriteBytes(exe, bootstrap));
        return Run(Wide(exe), L"", L"", during);
    }

    // The genuine run: companion, then the installer of the payload, and no
    // other program.
    void ExpectGenuineInstall(const Outcome& r)
    {
        EXPECT_TRUE(r.exited);
        EXPECT_EQ("", r.failure());
        ASSERT_EQ(4u, r.record.size());
        EXPECT_EQ(0u, r.record[0].find("companion start ")) << r.record[0];
        EXPECT_NE(std::string::npos, r.record[0].find("exe=" + kDir + "\\kolApxSvr.exe"));
        EXPECT_EQ(0u, r.record[1].find("companion end "));
        // The impostors below are copies of the companion stand-in, which
        // records itself as "companion": "installer" is the payload's own.
        EXPECT_EQ(0u, r.record[2].find("installer start ")) << r.record[2];
        EXPECT_NE(std::string::npos, r.record[2].find("exe=" + kInstaller));
        EXPECT_TRUE(pt::FixtureBytes("fixture_installer.exe") == pt::ReadText(kInstaller))
            << "the unpacked installer is not the payload's";
    }

    void ExpectNothingStarted(const Outcome& r, const std::vector<std::string>& codes)
    {
        EXPECT_TRUE(r.exited);
        std::string failure = r.failure();
        EXPECT_TRUE(std::any_of(codes.begin(), codes.end(),
                                [&](const std::string& c) { return failure == "install failed with Err " + c + "."; }))
            << "got: " << failure;
        EXPECT_TRUE(r.record.empty()) << r.record[0];
    }

    // The run ended with code and started no installer; a companion it
    // started before the check is the genuine one.
    void ExpectNothingStartedAfterCompanion(const Outcome& r, const std::string& code)
    {
        EXPECT_EQ("install failed with Err " + code + ".", r.failure());
        EXPECT_FALSE(r.recorded("installer"));
        for (const std::string& l : r.record)
            if (l.rfind("companion start ", 0) == 0)
                EXPECT_NE(std::string::npos, l.find("exe=" + kDir + "\\kolApxSvr.exe")) << l;
    }

    pt::TmpRootGuard m_tmp;
    pt::ScratchDir m_dir;
};

TEST_F(SecurityE2E, ProgramsCannotBeReplacedDuringTheCompanionWait)
{
    SetEnvironmentVariableA("PELMO_COMPANION_MS", "3000");
    const std::string impostor = m_dir.file("impostor.exe");
    ASSERT_TRUE(pt::WriteBytes(impostor, pt::FixtureBytes("fixture_companion.exe")));

    struct Attempt {
        const char* what;
        std::function<bool()> tryIt; // true when the attack got through
    };
    const std::vector<Attempt> attempts = {
        {"rename", [] { return MoveFileA(kInstaller.c_str(), (kDir + "\\old.exe").c_str()) != 0; }},
        {"delete", [] { return DeleteFileA(kInstaller.c_str()) != 0; }},
        {"replace by move",
         [&] { return MoveFileExA(impostor.c_str(), kInstaller.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; }},
        {"replace with backup",
         [&] {
             std::string copy = m_dir.file("impostor2.exe");
             pt::WriteBytes(copy, pt::FixtureBytes("fixture_companion.exe"));
             return ReplaceFileA(kInstaller.c_str(), copy.c_str(), NULL, 0, NULL, NULL) != 0;
         }},
        {"rename the directory", [] { return MoveFileA(kDir.c_str(), (kDir + ".moved").c_str()) != 0; }},
        {"rename C:\\tmp", [] { return MoveFileA("C:\\tmp", "C:\\tmp.moved") != 0; }},
    };
    bool attacked = false;
    std::vector<std::string> through;
    Outcome r = Run(Genuine(), [&] {
        if (attacked || pt::ReadText(m_dir.file("record.txt")).find("companion start") == std::string::npos)
            return;
        attacked = true; // once, while the companion stand-in runs
        for (const Attempt& a : attempts)
            if (a.tryIt())
                through.push_back(a.what);
    });
    ASSERT_TRUE(attacked);
    EXPECT_TRUE(through.empty()) << through[0];
    ExpectGenuineInstall(r);
}

// While the installer runs, the directories stay held: a look-alike put in the
// extraction directory's place could give it the DLLs it loads late. They are
// let go once it has gone.
TEST_F(SecurityE2E, TheFoldersStayHeldUntilTheInstallerHasGone)
{
    SetEnvironmentVariableA("PELMO_INSTALLER_MS", "1500");
    bool attacked = false, dirMoved = true, rootMoved = true;
    Outcome r = Run(Genuine(), [&] {
        if (attacked || pt::ReadText(m_dir.file("record.txt")).find("installer start") == std::string::npos)
            return;
        attacked = true;
        dirMoved = MoveFileA(kDir.c_str(), (kDir + ".moved").c_str()) != 0;
        rootMoved = MoveFileA("C:\\tmp", "C:\\tmp.moved") != 0;
    });
    ASSERT_TRUE(attacked);
    EXPECT_FALSE(dirMoved);
    EXPECT_FALSE(rootMoved);
    ExpectGenuineInstall(r);
    // Released at the end: the next run, or anybody, may move it now.
    EXPECT_TRUE(MoveFileA(kDir.c_str(), (kDir + ".moved").c_str()));
    pt::RemoveTree(kDir + ".moved");
}

// The unpacked files share writing, so that the companion may rewrite a data
// file beside it. On Windows their descriptor keeps everyone but
// administrators from writing; Wine keeps none, so here another process can
// rewrite the installer too. Its bytes are read again right before its start:
// the run ends with 357 and the rewritten program never runs.
TEST_F(SecurityE2E, AnInstallerRewrittenDuringTheCompanionWaitNeverRuns)
{
    SetEnvironmentVariableA("PELMO_COMPANION_MS", "2000");
    bool attacked = false, rewritten = false;
    Outcome r = Run(Genuine(), [&] {
        if (attacked || pt::ReadText(m_dir.file("record.txt")).find("companion start") == std::string::npos)
            return;
        attacked = true;
        HANDLE h = CreateFileA(kInstaller.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, 0, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD done = 0;
            rewritten = WriteFile(h, "MZ-impostor", 11, &done, NULL) && done == 11;
            CloseHandle(h);
        }
    });
    ASSERT_TRUE(attacked);
    if (!rewritten) { // refused, as on Windows
        ExpectGenuineInstall(r);
        return;
    }
    EXPECT_TRUE(r.exited);
    EXPECT_EQ("install failed with Err 357.", r.failure());
    ASSERT_EQ(2u, r.record.size()); // the genuine companion only
    EXPECT_FALSE(r.recorded("installer"));
}

// Links swapped in from another process at the moments that matter. Windows
// refuses to rename a held directory; a user who owns a folder can still turn
// it into a mount point in place once it is empty, and Wine lets a rename at
// the Unix level through: the tests do that. Whatever the moment, the link
// leads nowhere, since everything inside is reached through held handles, and
// nothing is started through it.
TEST_F(SecurityE2E, LinksSwappedInLeadNowhere)
{
    pt::ScratchDir victim("e2e_security_victim");
    const std::string ostra = kDir + "\\Ostra";
    struct Case {
        const char* what;
        std::string bootstrap;
        std::function<void()> prepare;     // before the run
        std::function<bool()> moment;      // true once the attack is due
        std::function<bool()> attack;      // true when it was made
        std::vector<std::string> codes;    // "" for a genuine install
        std::vector<std::string> leftovers;
    };
    auto victimFiles = [&](const std::vector<std::string>& names) {
        pt::RemoveTree(victim.path());
        CreateDirectoryA(victim.path().c_str(), NULL);
        for (const std::string& n : names)
            pt::WriteBytes(victim.file(n), "victim's " + n);
        pt::WriteBytes(victim.file("unnamed.txt"), "victim's unnamed.txt");
    };
    auto swapFor = [](const std::string& dir, const std::string& target) {
        return [dir, target] { return pt::UnixRename(dir, dir + ".moved") && pt::MakeDirLink(dir, target); };
    };
    std::string firstListed; // Setup.exe lists Ostra in the same order
    std::vector<std::string> sameNames;
    for (int i = 0; i < 20; ++i)
        sameNames.push_back("same" + std::to_string(i) + ".dat");
    pt::ArchiveBytes bigFirst, bigLast;
    bigFirst.magic()
        .entry("big.bin", std::string(64u << 20, 'b'))
        .entry("kolApxSvr.exe", pt::FixtureBytes("fixture_companion.exe"))
        .entry("PelmoSetup.exe", pt::FixtureBytes("fixture_installer.exe"));
    bigLast.magic()
        .entry("kolApxSvr.exe", pt::FixtureBytes("fixture_companion.exe"))
        .entry("PelmoSetup.exe", pt::FixtureBytes("fixture_installer.exe"))
        .entry("big.bin", std::string(96u << 20, 'b'));
    const std::vector<std::string> programs = {"kolApxSvr.exe", "PelmoSetup.exe", "big.bin"};

    std::vector<Case> cases = {
        {"Ostra, made beforehand with many files, swapped once its clearing has begun", Genuine(),
         [&] {
             victimFiles(sameNames);
             CreateDirectoryA("C:\\tmp", NULL);
             CreateDirectoryA(kDir.c_str(), NULL);
             CreateDirectoryA(ostra.c_str(), NULL);
             for (int i = 0; i < 3000; ++i)
                 pt::WriteBytes(ostra + "\\f" + std::to_string(i), "");
             for (const std::string& n : sameNames)
                 pt::WriteBytes(ostra + "\\" + n, "Ostra's");
             firstListed = ostra + "\\" + pt::ListDir(ostra).at(0);
         },
         [&] { return !pt::Exists(firstListed); }, swapFor(ostra, victim.path()), {""}, sameNames},
        {"the extraction directory swapped at the unpacker's first line", pt::BootstrapBytes(pt::SetupStub(), bigFirst.bytes()),
         [&] { victimFiles(programs); },
         [&] {
             for (const std::string& l : pt::LogMessages(pt::UtilityLogPath("UtlFile")))
                 if (l.rfind("utl_FileUnpack: pszSrcPath = ", 0) == 0)
                     return true;
             return false;
         },
         swapFor(kDir, victim.path()), {"357"}, programs},
        {"the extraction directory swapped while a large last entry is written",
         pt::BootstrapBytes(pt::SetupStub(), bigLast.bytes()), [&] { victimFiles(programs); },
         [&] { return pt::Exists(kDir + "\\big.bin"); }, swapFor(kDir, victim.path()), {"357"}, programs},
        {"a link to the extraction directory itself put at its name during the companion wait", Genuine(),
         [&] { victimFiles({}); },
         [&] { return pt::ReadText(m_dir.file("record.txt")).find("companion start") != std::string::npos; },
         [&] { return pt::UnixRename(kDir, kDir + ".moved") && pt::MakeDirLink(kDir, kDir + ".moved"); }, {"357"},
         {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        pt::ClearTmpRoot();
        c.prepare();
        // The log line that marks a moment must be this run's.
        pt::ClearLogs();
        bool attacked = false;
        Outcome r = Run(c.bootstrap, [&] {
            if (!attacked && c.moment())
                attacked = c.attack();
        });
        EXPECT_TRUE(attacked) << "the moment passed before the attack";
        pt::RemoveLink(kDir);
        pt::RemoveLink(ostra);
        pt::RemoveTree(kDir + ".moved");
        EXPECT_TRUE(r.exited);
        if (c.codes[0].empty()) {
            EXPECT_EQ("", r.failure());
            EXPECT_TRUE(r.recorded("installer start"));
        } else {
            ExpectNothingStartedAfterCompanion(r, c.codes[0]);
        }
        // Nothing in the link's target was deleted, replaced or added.
        std::vector<std::string> expected = c.leftovers;
        expected.push_back("unnamed.txt");
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> now = pt::ListDir(victim.path());
        std::sort(now.begin(), now.end());
        EXPECT_EQ(expected, now);
        for (const std::string& n : expected)
            EXPECT_TRUE("victim's " + n == pt::ReadText(victim.file(n))) << n << " was written to";
    }
}

TEST_F(SecurityE2E, PreSeededFileHeldOpenFailsTheRunWith351)
{
    // Held by this process with reading and writing shared, and with delete
    // shared as well: either way the file cannot be deleted (Setup.exe shares
    // nothing while it deletes), so it could be what runs later.
    for (DWORD share : {DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE),
                        DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)}) {
        SCOPED_TRACE(share);
        pt::ClearTmpRoot();
        ASSERT_TRUE(CreateDirectoryA("C:\\tmp", NULL));
        ASSERT_TRUE(CreateDirectoryA(kDir.c_str(), NULL));
        ASSERT_TRUE(pt::WriteBytes(kInstaller, pt::FixtureBytes("fixture_companion.exe")));
        HANDLE held = CreateFileA(kInstaller.c_str(), GENERIC_READ | GENERIC_WRITE, share, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
        Outcome r = Run(Genuine());
        CloseHandle(held);
        ExpectNothingStarted(r, {"351"});
        EXPECT_FALSE(pt::Exists(kDir + "\\kolApxSvr.exe")); // nothing unpacked
        EXPECT_TRUE(pt::FixtureBytes("fixture_companion.exe") == pt::ReadText(kInstaller)) << "the planted file changed";
    }
}

// A bootstrap named outside the ANSI code page (1252 under C.UTF-8), in a
// folder named so too, finds its own file; a decoy of the same name in the
// current directory is never used.
TEST_F(SecurityE2E, OwnFileByItsWidePathNotADecoyOfTheSameName)
{
    const std::wstring ownDir = Wide(m_dir.path() + "\\own-\xe6\x97\xa5\xe6\x9c\xac");
    const std::wstring name = Wide("boot-\xe6\x97\xa5\xe6\x9c\xac.exe");
    const std::wstring decoyExe = Wide(m_dir.file("decoy")) + L"\\" + name;
    // The scratch directory's clean-up goes by 8-bit names, which cannot
    // reach these.
    struct WideNames {
        std::vector<std::wstring> files, dirs;
        void clear()
        {
            for (const std::wstring& f : files)
                DeleteFileW(f.c_str());
            for (const std::wstring& d : dirs)
                RemoveDirectoryW(d.c_str());
        }
        ~WideNames() { clear(); }
    } names{{ownDir + L"\\" + name, decoyExe}, {ownDir}};
    names.clear();
    ASSERT_TRUE(CreateDirectoryW(ownDir.c_str(), NULL));
    ASSERT_TRUE(WriteWide(ownDir + L"\\" + name, Genuine()));

    const std::string decoyDir = m_dir.file("decoy");
    CreateDirectoryA(decoyDir.c_str(), NULL);
    pt::ArchiveBytes decoy;
    decoy.magic()
        .entry("kolApxSvr.exe", pt::FixtureBytes("fixture_companion.exe"))
        .entry("PelmoSetup.exe", pt::FixtureBytes("fixture_companion.exe"))
        .entry("readme.txt", "decoy payload");
    ASSERT_TRUE(WriteWide(decoyExe, pt::BootstrapBytes(pt::SetupStub(), decoy.bytes())));

    for (const std::string& cwd : {m_dir.path(), decoyDir}) {
        SCOPED_TRACE("current directory " + cwd);
        pt::RemoveTree(kDir);
        Outcome r = Run(ownDir + L"\\" + name, Wide(cwd), L"LC_ALL=C.UTF-8");
        ExpectGenuineInstall(r);
        EXPECT_EQ("payload text", pt::ReadText(kDir + "\\readme.txt"));
        // The programs keep the bootstrap's current directory.
        ASSERT_FALSE(r.record.empty());
        EXPECT_NE(std::string::npos, r.record[0].find(" cwd=" + cwd + " ")) << r.record[0];
        // The log keeps 8-bit text: what code page 1252 cannot show is "?".
        EXPECT_TRUE(std::count(r.utilityLog.begin(), r.utilityLog.end(),
                               "utl_FileUnpack: pszSrcPath = " + m_dir.path() + "\\own-?? pszSrcFile = boot-??.exe" +
                                   " pszDstPath = " + kDir))
            << (r.utilityLog.empty() ? "" : r.utilityLog[0]);
    }
}

// The module path names no file once the bootstrap's file has been moved
// after its start. Only then is the bare name tried in the current directory,
// and a decoy of that name there is never unpacked.
TEST_F(SecurityE2E, BareNameFallbackNeverTakesADecoy)
{
    const std::string started = m_dir.file("started"), cwd = m_dir.file("cwd");
    ASSERT_TRUE(CreateDirectoryA(started.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryA(cwd.c_str(), NULL));
    pt::ArchiveBytes decoy;
    decoy.magic()
        .entry("kolApxSvr.exe", pt::FixtureBytes("fixture_companion.exe"))
        .entry("PelmoSetup.exe", pt::FixtureBytes("fixture_companion.exe"))
        .entry("readme.txt", "decoy payload");
    ASSERT_TRUE(pt::WriteBytes(started + "\\boot.exe", Genuine()));
    ASSERT_TRUE(pt::WriteBytes(cwd + "\\boot.exe", pt::BootstrapBytes(pt::SetupStub(), decoy.bytes())));
    bool moved = false;
    Outcome r = Run(Wide(started + "\\boot.exe"), Wide(cwd), L"", nullptr, [&] {
        moved = MoveFileA((started + "\\boot.exe").c_str(), m_dir.file("elsewhere.exe").c_str()) != 0;
    });
    ASSERT_TRUE(moved);
    EXPECT_TRUE(std::count(r.setupLog.begin(), r.setupLog.end(), started + "\\boot.exe"))
        << "the module path names no file and is logged";
    ExpectNothingStarted(r, {"352"});
    EXPECT_FALSE(pt::Exists(kDir + "\\readme.txt"));
}

// The installer as another process may rewrite it in place during the
// companion wait (Wine keeps no descriptor to stop it): same size, its DOS
// stub text changed, and four bytes chosen so that the CRC-32 of its stored
// (mixed) bytes stays what it was. A CRC finds accidents only.
TEST_F(SecurityE2E, AnInstallerRewrittenWithTheSameSizeAndCrc32NeverRuns)
{
    SetEnvironmentVariableA("PELMO_COMPANION_MS", "2000");
    const std::string original = pt::FixtureBytes("fixture_installer.exe");
    std::string changed = original;
    const size_t text = changed.find("This program cannot be run in DOS mode");
    ASSERT_NE(std::string::npos, text);
    changed.replace(text, 12, "Rewritten!!!");
    const std::string forged = pt::Mixed(pt::SameCrc32(pt::Mixed(original), pt::Mixed(changed), 0x40));
    ASSERT_EQ(original.size(), forged.size());
    ASSERT_NE(original, forged);
    ASSERT_EQ(Crc32Update(0, pt::Mixed(original).data(), original.size()),
              Crc32Update(0, pt::Mixed(forged).data(), forged.size()));

    // Also the size alone: the bytes written all still there, more after them.
    const std::vector<std::pair<const char*, std::string>> rewrites = {
        {"same size and CRC-32", forged},
        {"bytes appended", original + std::string(4096, 'A')},
    };
    for (const auto& rewrite : rewrites) {
        SCOPED_TRACE(rewrite.first);
        pt::ClearTmpRoot();
        bool attacked = false, rewritten = false;
        Outcome r = Run(Genuine(), [&] {
            if (attacked || pt::ReadText(m_dir.file("record.txt")).find("companion start") == std::string::npos)
                return;
            attacked = true;
            HANDLE h = CreateFileA(kInstaller.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                   OPEN_EXISTING, 0, NULL);
            if (h != INVALID_HANDLE_VALUE) {
                DWORD done = 0;
                rewritten = WriteFile(h, rewrite.second.data(), (DWORD)rewrite.second.size(), &done, NULL) &&
                            done == rewrite.second.size();
                CloseHandle(h);
            }
        });
        ASSERT_TRUE(attacked);
        ASSERT_TRUE(rewritten) << "Wine lets the write through; the check must catch it";
        EXPECT_TRUE(rewrite.second == pt::ReadText(kInstaller)) << "the rewrite is what would have run";
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(357u, r.exitCode);
        EXPECT_EQ("install failed with Err 357.", r.failure());
        ASSERT_EQ(2u, r.record.size()); // the genuine companion only
        EXPECT_FALSE(r.recorded("installer"));
    }
}

// The companion is proven before its start just as the installer is: a
// companion rewritten (same size) while a large entry after it is still being
// unpacked never runs, and nothing else does.
TEST_F(SecurityE2E, ACompanionRewrittenBeforeItsStartNeverRuns)
{
    const std::string original = pt::FixtureBytes("fixture_companion.exe");
    std::string changed = original;
    const size_t text = changed.find("This program cannot be run in DOS mode");
    ASSERT_NE(std::string::npos, text);
    changed.replace(text, 12, "Rewritten!!!");
    pt::ArchiveBytes bigLast;
    bigLast.magic()
        .entry("kolApxSvr.exe", original)
        .entry("PelmoSetup.exe", pt::FixtureBytes("fixture_installer.exe"))
        .entry("big.bin", std::string(96u << 20, 'b'));
    const std::string companion = kDir + "\\kolApxSvr.exe";
    bool attacked = false, rewritten = false;
    Outcome r = Run(pt::BoundBootstrapBytes(pt::SetupStub(), bigLast.bytes()), [&] {
        if (attacked || !pt::Exists(kDir + "\\big.bin"))
            return;
        attacked = true;
        HANDLE h = CreateFileA(companion.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, 0, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD done = 0;
            rewritten = WriteFile(h, changed.data(), (DWORD)changed.size(), &done, NULL) && done == changed.size();
            CloseHandle(h);
        }
    });
    ASSERT_TRUE(attacked) << "the moment passed before the attack";
    ASSERT_TRUE(rewritten);
    EXPECT_TRUE(changed == pt::ReadText(companion)) << "the rewrite is what would have run";
    ExpectNothingStarted(r, {"357"});
}

// The bootstrap's own file renamed while the password dialog waits, and
// another bootstrap, made with the same genuine stub by build-setup for
// another payload, put at its name. Setup.exe reads its payload from that
// file, but the digest it compares with is in its mapped image: 167, nothing
// of the other payload started or left behind.
TEST_F(SecurityE2E, AnotherBootstrapAtItsNameDuringThePasswordDialogIsRefused)
{
    // A protected, installed client: the run waits in the password dialog.
    const char kPassword[] = "Secret-7";
    char cf[MAX_PATH] = {0};
    GetEnvironmentVariableA("CommonProgramFiles", cf, MAX_PATH);
    const std::string reginfoParent = std::string(cf) + "\\Pelmo";
    const bool hadReginfoParent = pt::Exists(reginfoParent);
    struct Client {
        std::string parent;
        bool had;
        ~Client()
        {
            pt::RegClearClient();
            if (!had)
                pt::RemoveTree(parent);
        }
    } client{reginfoParent, hadReginfoParent};
    pt::RegClearClient();
    char stored[129] = {0};
    ASSERT_EQ(0, utl_EncryptText(stored, 128, (const unsigned char*)kPassword, sizeof kPassword - 1));
    pt::RegSetDword("SOFTWARE\\Pelmo", "Uninstall", 1);
    pt::RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", stored);
    pt::RegSetText(pt::kUninstallCurrent, "DisplayVersion", "6.1.2");

    // Both bootstraps as a release engineer makes them.
    auto build = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string dir = m_dir.file(name + "-files");
        CreateDirectoryA(dir.c_str(), NULL);
        std::string args = "build-setup \"" + pt::BinDir() + "\\Setup.exe\" \"" + m_dir.file(name) + "\"";
        for (const auto& f : files) {
            EXPECT_TRUE(pt::WriteBytes(dir + "\\" + f.first, f.second));
            args += " \"" + dir + "\\" + f.first + "\"";
        }
        pt::CapturedRun tool = pt::RunCaptured(pt::BinDir() + "\\pelmotool.exe", args, m_dir.path());
        EXPECT_EQ(0u, tool.exitCode) << tool.err;
        return pt::ReadText(m_dir.file(name));
    };
    const std::string genuine = build("genuine.exe", {{"kolApxSvr.exe", pt::FixtureBytes("fixture_companion.exe")},
                                                      {"PelmoSetup.exe", pt::FixtureBytes("fixture_installer.exe")},
                                                      {"readme.txt", "payload text"}});
    // The other payload's programs are copies of the companion stand-in, so
    // whatever of it starts is recorded.
    const std::string other = build("other.exe", {{"kolApxSvr.exe", pt::FixtureBytes("fixture_companion.exe")},
                                                  {"PelmoSetup.exe", pt::FixtureBytes("fixture_companion.exe")},
                                                  {"other.txt", "other payload"}});
    ASSERT_FALSE(genuine.empty());
    ASSERT_FALSE(other.empty());

    const std::string started = m_dir.file("started");
    CreateDirectoryA(started.c_str(), NULL);
    const std::string boot = started + "\\Setup.exe";
    struct Case {
        const char* what;
        std::string bootstrap;
        bool swap;
    };
    const Case cases[] = {
        {"control: the genuine bootstrap, left alone", genuine, false},
        {"the file swapped for the other bootstrap", genuine, true},
        {"control: a stub joined to its payload by plain concatenation", pt::BootstrapBytes(pt::SetupStub(), pt::FixturePayloadArchive({})), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pt::ClearTmpRoot();
        DeleteFileA((boot + ".old").c_str());
        ASSERT_TRUE(pt::WriteBytes(boot, c.bootstrap));
        bool dialog = false, swapped = false;
        Outcome r = Run(Wide(boot), L"", L"", nullptr, nullptr, [&](HWND dlg) {
            HWND edit = GetDlgItem(dlg, 1001);
            if (!edit)
                return false;
            dialog = true;
            if (c.swap)
                swapped = MoveFileA(boot.c_str(), (boot + ".old").c_str()) && pt::WriteBytes(boot, other);
            pt::TypeText(edit, L"Secret-7");
            pt::PressKey(edit, VK_RETURN);
            return true;
        });
        EXPECT_TRUE(dialog);
        EXPECT_TRUE(r.exited);
        const std::string notBound = "The payload is not bound to this image: it is unpacked unproven.";
        const std::string notOurs = "The payload is not the one this image was built with: nothing of it is started.";
        if (!c.swap) {
            ExpectGenuineInstall(r);
            EXPECT_EQ(0u, r.exitCode);
            EXPECT_EQ(c.bootstrap == genuine ? 0 : 1, std::count(r.setupLog.begin(), r.setupLog.end(), notBound));
            EXPECT_EQ(0, std::count(r.setupLog.begin(), r.setupLog.end(), notOurs));
            continue;
        }
        ASSERT_TRUE(swapped) << "a running image's file may be renamed";
        EXPECT_EQ(167u, r.exitCode);
        EXPECT_EQ("install failed with Err 167.", r.failure());
        EXPECT_EQ(1, std::count(r.setupLog.begin(), r.setupLog.end(), notOurs));
        EXPECT_TRUE(r.record.empty()) << r.record[0];
        // What was unpacked of the other payload was deleted again.
        for (const char* name : {"kolApxSvr.exe", "PelmoSetup.exe", "other.txt"})
            EXPECT_FALSE(pt::Exists(kDir + "\\" + name)) << name;
    }
}

// A bound image with another whole archive behind it, its trailer intact:
// the payload unpacks without a fault and is still refused, from the same
// file the proof read since the start.
TEST_F(SecurityE2E, ABoundImageWithAnotherPayloadStartsNothing)
{
    const std::string bound = pt::BoundBootstrapBytes(pt::SetupStub(), pt::FixturePayloadArchive({}));
    const std::string otherArchive =
        pt::ArchiveBytes().raw(pt::FixturePayloadArchive({})).entry("other.txt", "other payload").bytes();
    Outcome r = Run(bound.substr(0, ARC_SETUP_OFFSET) + pt::WithTrailer(otherArchive));
    ExpectNothingStarted(r, {"167"});
    EXPECT_EQ(1, std::count(r.setupLog.begin(), r.setupLog.end(),
                            "The payload is not the one this image was built with: nothing of it is started."));
    for (const char* name : {"kolApxSvr.exe", "PelmoSetup.exe", "other.txt"})
        EXPECT_FALSE(pt::Exists(kDir + "\\" + name)) << name;
}

// A bound bootstrap whose archive fails part way (an entry's name length
// beyond the limit after two good files): what it unpacked is unproven and
// deleted again; an unbound one keeps it, as the unpacker always did.
TEST_F(SecurityE2E, ABoundPayloadThatFailsPartWayLeavesNothingBehind)
{
    pt::ArchiveBytes broken;
    broken.magic()
        .entry("kolApxSvr.exe", pt::FixtureBytes("fixture_companion.exe"))
        .entry("readme.txt", "payload text")
        .rawEntry(200, 4, std::string(200, 'n'), "data");
    for (bool bound : {true, false}) {
        SCOPED_TRACE(bound ? "bound" : "unbound");
        pt::ClearTmpRoot();
        Outcome r = Run(bound ? pt::BoundBootstrapBytes(pt::SetupStub(), broken.bytes())
                              : pt::BootstrapBytes(pt::SetupStub(), broken.bytes()));
        ExpectNothingStarted(r, {"161"});
        EXPECT_EQ(161u, r.exitCode);
        EXPECT_EQ(!bound, pt::Exists(kDir + "\\kolApxSvr.exe"));
        EXPECT_EQ(!bound, pt::Exists(kDir + "\\readme.txt"));
    }
}

} // namespace
