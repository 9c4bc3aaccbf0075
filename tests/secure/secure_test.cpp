// The defences of secure/secure.h that can be shown inside one process: the
// descriptor the extraction directory gets, clearing that reports what it
// could not clear, and outputs nobody else can write. The attacks from other
// processes against the real Setup.exe are in tests/e2e/security_e2e_test.cpp.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <functional>

#include "integrity/crc32.h"
#include "support/tmproot.h"
#include "support/unixlink.h"
#include "support/winutil.h"
#include "utl/files.h"
#include "secure/secure.h"

namespace {

// The descriptor is checked as the code builds it. Wine accepts a DACL on a
// directory but does not keep it (a read-back gives a default descriptor), so
// whether the platform enforces it on the real directory cannot be shown here.
TEST(SecuredDir, DescriptorAsText)
{
    SecDirDescriptor d;
    ASSERT_EQ(1, sec_BuildDirDescriptor(&d));
    LPSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
        &d.sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &text, nullptr));
    std::string sddl = text;
    LocalFree(text);
    // Owner Administrators, no group, a protected DACL: full control (FA) for
    // SYSTEM and Administrators, read and execute (0x1200a9) for Users, each
    // inherited by files (OI) and directories (CI) made inside.
    EXPECT_EQ("O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", sddl);
}

TEST(SecuredDir, ExistingDirectoryIsTakenOverAndHeld)
{
    pt::TmpRootGuard guard;
    ASSERT_TRUE(CreateDirectoryA("C:\\tmp", NULL));
    ASSERT_TRUE(CreateDirectoryA("C:\\tmp\\PelmoSetup0", NULL)); // someone else's, default security
    SecDir held;
    ASSERT_EQ(1, sec_MakeSecuredDir("C:\\tmp\\PelmoSetup0", &held));
    EXPECT_EQ(1, sec_DirStillHeld("C:\\tmp\\PelmoSetup0", &held));
    EXPECT_EQ(0, sec_DirStillHeld("C:\\tmp", &held)); // another directory
    // Held without delete sharing, Windows refuses to rename or remove it.
    // Wine honours no sharing on directories and renames it: then another
    // directory put at the name must not pass for the held one.
    if (MoveFileA("C:\\tmp\\PelmoSetup0", "C:\\tmp\\moved")) {
        ASSERT_TRUE(CreateDirectoryA("C:\\tmp\\PelmoSetup0", NULL));
        EXPECT_EQ(0, sec_DirStillHeld("C:\\tmp\\PelmoSetup0", &held));
        RemoveDirectoryA("C:\\tmp\\PelmoSetup0");
        ASSERT_TRUE(MoveFileA("C:\\tmp\\moved", "C:\\tmp\\PelmoSetup0"));
    }
    sec_ReleaseDir(&held);
    EXPECT_TRUE(MoveFileA("C:\\tmp\\PelmoSetup0", "C:\\tmp\\moved"));

    // A file, a link or nothing at the name is refused.
    ASSERT_TRUE(pt::WriteBytes("C:\\tmp\\PelmoSetup0", "file"));
    EXPECT_EQ(0, sec_MakeSecuredDir("C:\\tmp\\PelmoSetup0", &held));
    EXPECT_EQ(INVALID_HANDLE_VALUE, held.h);
    DeleteFileA("C:\\tmp\\PelmoSetup0");
    {
        pt::DirLink link("C:\\tmp\\PelmoSetup0", "C:\\tmp\\moved");
        ASSERT_TRUE(link.ok());
        EXPECT_EQ(0, sec_MakeSecuredDir("C:\\tmp\\PelmoSetup0", &held));
        EXPECT_EQ(0, sec_HoldDir("C:\\tmp\\PelmoSetup0", &held));
    }
    EXPECT_EQ(0, sec_HoldDir("C:\\tmp\\missing", &held));
}

TEST(SecuredDir, ClearingReportsWhatItCouldNotDelete)
{
    pt::ScratchDir dir("secure_clear");
    ASSERT_TRUE(pt::WriteBytes(dir.file("plain.txt"), "p"));
    ASSERT_TRUE(pt::WriteBytes(dir.file("readonly.txt"), "r"));
    SetFileAttributesA(dir.file("readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE wide = CreateFileW(L"C:\\pelmo_test\\secure_clear\\\x65e5\x672c.dll", GENERIC_WRITE, 0, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, wide); // a name the code page cannot show
    CloseHandle(wide);
    ASSERT_TRUE(CreateDirectoryA(dir.file("sub").c_str(), NULL));
    ASSERT_TRUE(pt::WriteBytes(dir.file("sub\\inner.txt"), "i"));
    // A link to a directory elsewhere stays, and so does what it points to.
    // (A symbolic link to a file is deleted as a link on Windows; Wine shows
    // one as a plain file and deletes its target through it, so that case
    // cannot be shown here.)
    pt::ScratchDir victim("secure_clear_victim");
    ASSERT_TRUE(pt::WriteBytes(victim.file("precious.txt"), "keep"));
    pt::DirLink link(dir.file("linked"), victim.path());
    ASSERT_TRUE(link.ok());
    EXPECT_EQ(1, sec_ClearFiles(dir.path().c_str()));
    std::vector<std::string> left = pt::ListDir(dir.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"linked", "sub"}), left);
    EXPECT_TRUE(pt::Exists(dir.file("sub\\inner.txt")));
    EXPECT_EQ("keep", pt::ReadText(victim.file("precious.txt")));

    // Held open with read and write sharing (but not delete): it stays, and
    // the clearing says so.
    ASSERT_TRUE(pt::WriteBytes(dir.file("held.exe"), "planted"));
    ASSERT_TRUE(pt::WriteBytes(dir.file("other.txt"), "o"));
    HANDLE h = CreateFileA(dir.file("held.exe").c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(0, sec_ClearFiles(dir.path().c_str()));
    EXPECT_FALSE(pt::Exists(dir.file("other.txt")));
    EXPECT_TRUE(pt::Exists(dir.file("held.exe")));
    CloseHandle(h);
    EXPECT_EQ(1, sec_ClearFiles(dir.path().c_str()));
}

TEST(ExclusiveCreate, NobodyElseWritesRenamesOrDeletes)
{
    pt::ScratchDir dir("secure_create");
    const std::string path = dir.file("out.bin");
    ASSERT_TRUE(pt::WriteBytes(path, "an older and longer file"));
    HANDLE out = sec_CreateExclusive(path.c_str());
    ASSERT_NE(INVALID_HANDLE_VALUE, out);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(out, &size));
    EXPECT_EQ(0, size.QuadPart); // made new, nothing of the old one kept

    struct Attempt {
        const char* what;
        DWORD access, share;
    } attempts[] = {
        {"write, sharing all", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
        {"read, sharing read only", GENERIC_READ, FILE_SHARE_READ},
        {"delete", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.what);
        HANDLE other = CreateFileA(path.c_str(), a.access, a.share, NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_EQ(INVALID_HANDLE_VALUE, other);
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);
    }
    EXPECT_FALSE(MoveFileA(path.c_str(), dir.file("moved.bin").c_str()));
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    CloseHandle(out);

    // A name someone holds open cannot be made new: no handle.
    HANDLE planted = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, planted);
    EXPECT_EQ(INVALID_HANDLE_VALUE, sec_CreateExclusive(path.c_str()));
    CloseHandle(planted);
}

} // namespace

namespace {
// The fallback to a bare file name accepts only the running image itself.
TEST(RunningImage, OnlyTheRunningImageIsIt)
{
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(NULL, self, MAX_PATH), 0u);
    HANDLE own = CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, own);
    EXPECT_EQ(1, sec_IsRunningImage(own));
    CloseHandle(own);

    pt::ScratchDir dir("secure_image");
    ASSERT_TRUE(CopyFileW(self, L"C:\\pelmo_test\\secure_image\\copy.exe", FALSE)); // same bytes, another file
    HANDLE copy = CreateFileA(dir.file("copy.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0,
                              NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, copy);
    EXPECT_EQ(0, sec_IsRunningImage(copy));
    CloseHandle(copy);
}
} // namespace


namespace {
int PlainCrc(HANDLE h, DWORD* crc, DWORD* size)
{
    std::string bytes;
    char buf[4096];
    DWORD got = 0;
    SetFilePointer(h, 0, NULL, FILE_BEGIN);
    while (ReadFile(h, buf, sizeof buf, &got, NULL) && got)
        bytes.append(buf, got);
    *crc = Crc32Update(0, bytes.data(), bytes.size());
    *size = (DWORD)bytes.size();
    return 1;
}

// What may happen in the moment between the writer's close and the read-only
// open, and what the hold then says. The moment cannot be hit from another
// process on purpose, so the change is made here, in that moment.
TEST(HoldAndVerify, TheMomentBetweenWriterAndReaderIsNotTrusted)
{
    pt::TmpRootGuard guard;
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> inTheGap;
        int held, verified;
    };
    const std::vector<Case> cases = {
        {"nothing", nullptr, 1, 1},
        {"same length, other bytes", [](const std::string& p) { pt::WriteBytes(p, "PROGRAM"); }, 1, 0},
        {"replaced by another file with the same bytes",
         [](const std::string& p) {
             MoveFileA(p.c_str(), (p + ".aside").c_str()); // kept, so its file index is not reused
             pt::WriteBytes(p, "program");
         },
         0, 0},
        {"removed", [](const std::string& p) { DeleteFileA(p.c_str()); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pt::ClearTmpRoot();
        SecHold hold;
        sec_InitHold(&hold);
        hold.crcOf = PlainCrc;
        char dir[260];
        ASSERT_EQ(1, utl_MakeTempDirHeld(dir, sizeof dir, "PelmoSetup", 0, 1, &hold));
        const std::string path = std::string(dir) + "\\PelmoSetup.exe";
        HANDLE w = sec_CreateExclusive(path.c_str());
        ASSERT_NE(INVALID_HANDLE_VALUE, w);
        DWORD done = 0;
        WriteFile(w, "program", 7, &done, NULL);
        ASSERT_EQ(1, sec_NoteWritten(&hold, path.c_str(), w, Crc32Update(0, "program", 7), 7));
        CloseHandle(w);
        if (c.inTheGap)
            c.inTheGap(path);
        EXPECT_EQ(c.held, sec_HoldPending(&hold));
        EXPECT_EQ(c.verified, sec_VerifyBeforeStart(&hold, path.c_str()));
        if (c.verified) {
            // Held: no writer, no rename, no delete; and a program not
            // unpacked is never passed.
            EXPECT_EQ(INVALID_HANDLE_VALUE,
                      CreateFileA(path.c_str(), GENERIC_WRITE, 7, NULL, OPEN_EXISTING, 0, NULL));
            EXPECT_FALSE(MoveFileA(path.c_str(), (path + ".old").c_str()));
            EXPECT_EQ(0, sec_VerifyBeforeStart(&hold, (std::string(dir) + "\\other.exe").c_str()));
        }
        sec_ReleaseHold(&hold);
    }
}
} // namespace

namespace {

HANDLE OpenForId(const std::string& path)
{
    return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

// Identity follows the file, not the name: another handle or another name of
// the same file is the same file; a copy with the same bytes is not.
TEST(FileIdentity, SameFileByAnyHandleOrNameOnlyThatFile)
{
    pt::ScratchDir dir("secure_fileid");
    ASSERT_TRUE(pt::WriteBytes(dir.file("a.bin"), "same bytes"));
    ASSERT_TRUE(pt::WriteBytes(dir.file("copy.bin"), "same bytes"));
    ASSERT_TRUE(CreateHardLinkA(dir.file("alias.bin").c_str(), dir.file("a.bin").c_str(), NULL));
    const char* names[] = {"a.bin", "a.bin", "alias.bin", "copy.bin", ""};
    SecFileId ids[5];
    DWORD attributes[5];
    for (int i = 0; i < 5; ++i) {
        HANDLE h = OpenForId(i == 4 ? dir.path() : dir.file(names[i]));
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << i;
        EXPECT_EQ(1, sec_FileIdOf(h, &ids[i], &attributes[i])) << i;
        CloseHandle(h);
    }
    EXPECT_TRUE(sec_SameFileId(ids[0], ids[1]));
    EXPECT_TRUE(sec_SameFileId(ids[0], ids[2]));
    EXPECT_FALSE(sec_SameFileId(ids[0], ids[3]));
    EXPECT_FALSE(sec_SameFileId(ids[0], ids[4]));
    EXPECT_FALSE(attributes[0] & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(attributes[4] & FILE_ATTRIBUTE_DIRECTORY);
    // Identities of different forms never match, even with equal numbers.
    SecFileId other = ids[0];
    other.form ^= 3;
    EXPECT_FALSE(sec_SameFileId(ids[0], other));
}

} // namespace
