// The defences of secure/secure.h that can be shown inside one process: the
// descriptor the extraction directory gets and the decision on one found
// there, moving aside, work relative to held handles, clearing that reports
// what it could not clear, outputs nobody else can write, and the hold. The
// attacks from other processes against the real Setup.exe are in
// tests/e2e/security_e2e_test.cpp.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <aclapi.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "integrity/sha256.h"
#include "support/archive_builder.h"
#include "support/tmproot.h"
#include "support/unixlink.h"
#include "support/winutil.h"
#include "utl/byhandle.h"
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
    // SYSTEM and Administrators and nothing for anyone else, each entry
    // inherited by files (OI) and directories (CI) made inside.
    EXPECT_EQ("O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", sddl);
}


// ---------------------------------------------------------------- the reuse decision

PSID Sid(const char* text)
{
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidA(text, &sid)) << text;
    return sid;
}

// Trust as on an elevated Windows run of the administrator S-1-5-21-1-2-3-500
// under the policy "default owner: object creator": the token gives new
// objects that account as their owner.
SecTrust TestTrust(int keepsNoDescriptors = 0, const char* user = "S-1-5-21-1-2-3-500")
{
    PSID u = Sid(user), owner = Sid("S-1-5-21-1-2-3-500");
    SecTrust t{};
    const SecTrustBasis basis = {keepsNoDescriptors, u, owner};
    EXPECT_EQ(1, sec_TrustFrom(&t, basis));
    LocalFree(u);
    LocalFree(owner);
    return t;
}

// A descriptor owned by Administrators whose DACL grants full control to
// Administrators and holds one more entry, of type type, for Users (an object
// entry names no object type; a callback entry carries no condition). Valid
// until the next call.
PSECURITY_DESCRIPTOR WithEntryOfType(BYTE type)
{
    static BYTE sd[1024];
    static BYTE acl[512];
    PSID admins = Sid("BA"), users = Sid("BU");
    EXPECT_TRUE(InitializeAcl((PACL)acl, sizeof acl, ACL_REVISION_DS));
    EXPECT_TRUE(AddAccessAllowedAce((PACL)acl, ACL_REVISION_DS, FILE_ALL_ACCESS, admins));
    const bool object = type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
    std::vector<BYTE> ace(sizeof(ACE_HEADER) + sizeof(DWORD) + (object ? sizeof(DWORD) : 0));
    ace.insert(ace.end(), (BYTE*)users, (BYTE*)users + GetLengthSid(users));
    ACE_HEADER* h = (ACE_HEADER*)ace.data();
    h->AceType = type;
    h->AceFlags = 0;
    h->AceSize = (WORD)ace.size();
    DWORD mask = FILE_ALL_ACCESS;
    memcpy(ace.data() + sizeof(ACE_HEADER), &mask, sizeof mask); // object flags, when present, stay 0
    EXPECT_TRUE(AddAce((PACL)acl, ACL_REVISION_DS, MAXDWORD, ace.data(), (DWORD)ace.size()));
    EXPECT_TRUE(InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION));
    static BYTE owner[SECURITY_MAX_SID_SIZE];
    CopySid(sizeof owner, owner, admins);
    EXPECT_TRUE(SetSecurityDescriptorOwner(sd, owner, FALSE));
    EXPECT_TRUE(SetSecurityDescriptorDacl(sd, TRUE, (PACL)acl, FALSE));
    LocalFree(admins);
    LocalFree(users);
    return sd;
}

TEST(ReuseDecision, OnlyWhatNobodyButAdministratorsCouldWrite)
{
    struct Case {
        const char* sddl;
        int reuse;
    } cases[] = {
        // Our own descriptor, the one earlier runs made, and their like owned
        // by SYSTEM.
        {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", 1},
        {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", 1},
        {"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)", 1},
        // Owned by, or writable for, the token's default owner: the
        // administrator's own account, whose unelevated programs could have
        // made it.
        {"O:S-1-5-21-1-2-3-500D:(A;;FA;;;S-1-5-21-1-2-3-500)(A;;FA;;;SY)", 0},
        {"O:BAD:(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-500)", 0},
        // Read for everyone takes nothing away; a deny entry neither.
        {"O:BAD:(A;;FA;;;BA)(A;;FR;;;WD)(A;;0x1200a9;;;BU)", 1},
        {"O:BAD:(D;;FA;;;BU)(A;;FA;;;BA)", 1},
        // Stands for the creator of what is made inside: an administrator.
        {"O:BAD:(A;;FA;;;BA)(A;OICIIO;GA;;;CO)", 1},
        // Owned by someone else.
        {"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;BA)", 0},
        {"O:BUD:(A;;FA;;;BA)", 0},
        // Any write right for someone else, on the directory or inherited by
        // what is made in it.
        {"O:BAD:(A;;FA;;;BA)(A;;0x2;;;BU)", 0},              // add a file
        {"O:BAD:(A;;FA;;;BA)(A;;0x4;;;BU)", 0},              // add a sub-directory
        {"O:BAD:(A;;FA;;;BA)(A;;0x10;;;BU)", 0},             // write extended attributes
        {"O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)", 0},             // delete a child
        {"O:BAD:(A;;FA;;;BA)(A;;0x100;;;BU)", 0},            // write attributes
        {"O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)", 0},               // delete
        {"O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)", 0},               // change the DACL
        {"O:BAD:(A;;FA;;;BA)(A;;WO;;;BU)", 0},               // take ownership
        {"O:BAD:(A;;FA;;;BA)(A;;GW;;;WD)", 0},
        {"O:BAD:(A;;FA;;;BA)(A;;GA;;;AU)", 0},
        {"O:BAD:(A;;FA;;;BA)(A;OICIIO;FW;;;BU)", 0},        // only for what is made inside
        {"O:BAD:(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1001)", 0},
        {"O:BAD:(A;;FA;;;BA)(A;;FA;;;CO)", 0},               // not inherit-only
        // No DACL at all.
        {"O:BA", 0},
    };
    const SecTrust trust = TestTrust();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sddl);
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl, SDDL_REVISION_1, &sd, nullptr));
        EXPECT_EQ(c.reuse, sec_MayReuseDir(sd, trust));
        LocalFree(sd);
    }
    EXPECT_EQ(0, sec_MayReuseDir(nullptr, trust));
    // A null DACL grants everyone everything.
    SECURITY_DESCRIPTOR open;
    PSID admins = Sid("BA");
    ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&open, admins, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, NULL, FALSE));
    EXPECT_EQ(0, sec_MayReuseDir(&open, trust));
    LocalFree(admins);

    // Allow entries of the other forms (object, callback) are not read for
    // their grantee: they count as someone else's write access.
    for (BYTE type : {(BYTE)ACCESS_ALLOWED_OBJECT_ACE_TYPE, (BYTE)ACCESS_ALLOWED_CALLBACK_ACE_TYPE,
                      (BYTE)ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE}) {
        SCOPED_TRACE((int)type);
        EXPECT_EQ(0, sec_MayReuseDir(WithEntryOfType(type), trust));
    }
    // The same with a deny entry is reused: what refuses is the entry's form.
    EXPECT_EQ(1, sec_MayReuseDir(WithEntryOfType(ACCESS_DENIED_ACE_TYPE), trust));
}

// Only Administrators and SYSTEM, whoever the token's user and owner are;
// the token's user only where the platform keeps no descriptors.
TEST(ReuseDecision, TrustedAreAdministratorsAndSystem)
{
    const char* ownedByUser = "O:S-1-5-21-1-2-3-1001D:(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;SY)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(ownedByUser, SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(0, sec_MayReuseDir(sd, TestTrust(0, "S-1-5-21-1-2-3-1001")));
    EXPECT_EQ(1, sec_MayReuseDir(sd, TestTrust(1, "S-1-5-21-1-2-3-1001"))); // the rule for Wine
    LocalFree(sd);
    SecTrust t = TestTrust(0, "S-1-5-21-1-2-3-1001");
    EXPECT_EQ(2u, t.count);
}

// Wine keeps no descriptors: every directory reads as owned by the token's
// user, with full control for it and SYSTEM. The platform's trust takes that
// user in only where the platform says it is Wine, so the prefix's own
// directory is reused as a directory of ours is on Windows.
TEST(ReuseDecision, WinesReportedDescriptorIsReusedThere)
{
    const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    ASSERT_TRUE(wine) << "these tests run under Wine";
    pt::ScratchDir dir("secure_decide");
    HANDLE h = CreateFileA(dir.path().c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, nullptr, nullptr, &sd) == ERROR_SUCCESS);
    CloseHandle(h);
    SecTrust trust;
    ASSERT_EQ(1, sec_PlatformTrust(&trust));
    EXPECT_EQ(1, sec_MayReuseDir(sd, trust));
    // The same descriptor is not reused under the trust of Windows, whoever
    // the token's user is: there the rule for Wine does not apply.
    HANDLE token = NULL;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } user;
    DWORD n = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, &user, sizeof user, &n));
    CloseHandle(token);
    const SecTrustBasis windows = {0, user.user.User.Sid, user.user.User.Sid};
    const SecTrustBasis onWineBasis = {1, user.user.User.Sid, user.user.User.Sid};
    SecTrust onWindows, onWine;
    ASSERT_EQ(1, sec_TrustFrom(&onWindows, windows));
    ASSERT_EQ(1, sec_TrustFrom(&onWine, onWineBasis));
    EXPECT_EQ(0, sec_MayReuseDir(sd, onWindows));
    EXPECT_EQ(1, sec_MayReuseDir(sd, onWine));
    EXPECT_EQ(0, sec_MayReuseDir(sd, TestTrust()));
    LocalFree(sd);
}

// ---------------------------------------------------------------- the extraction directory

int Refuse(HANDLE) { return 0; }
int Reuse(HANDLE) { return 1; }
int CannotMove(HANDLE, HANDLE, const wchar_t*) { return 0; }

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(ExtractDir, ReusedMovedAsideOrMade)
{
    pt::TmpRootGuard guard;
    const std::string path = "C:\\tmp\\PelmoSetup0";
    SecDir root;
    ASSERT_EQ(1, sec_HoldOrMakeDir("C:\\tmp", &root)); // made when missing
    const SecDirSeams refuse = {Refuse, kPlatformDirSeams.moveAside};
    const SecDirSeams reuse = {Reuse, kPlatformDirSeams.moveAside};
    const SecDirSeams stuck = {Refuse, CannotMove};

    // Nothing there: made, empty, held.
    SecDir dir;
    ASSERT_EQ(1, sec_OpenExtractDir(&root, "PelmoSetup0", &dir, refuse));
    EXPECT_EQ(1, sec_DirStillHeld(path.c_str(), &dir));
    EXPECT_TRUE(pt::ListDir(path).empty());
    // Held with listing access and without delete sharing: neither renamed
    // nor removed, under Wine as on Windows.
    EXPECT_FALSE(MoveFileA(path.c_str(), "C:\\tmp\\moved"));
    EXPECT_FALSE(RemoveDirectoryA(path.c_str()));
    sec_ReleaseDir(&dir);

    ASSERT_TRUE(pt::WriteBytes(path + "\\left.txt", "someone's"));
    ASSERT_TRUE(CreateDirectoryA((path + "\\sub").c_str(), NULL));

    // Reused: what is in it stays.
    ASSERT_EQ(1, sec_OpenExtractDir(&root, "PelmoSetup0", &dir, reuse));
    EXPECT_EQ((std::vector<std::string>{"left.txt", "sub"}), Sorted(pt::ListDir(path)));
    sec_ReleaseDir(&dir);

    // It cannot be moved aside: refused, and left as it was.
    EXPECT_EQ(0, sec_OpenExtractDir(&root, "PelmoSetup0", &dir, stuck));
    EXPECT_EQ(INVALID_HANDLE_VALUE, dir.h);
    EXPECT_EQ((std::vector<std::string>{"PelmoSetup0"}), pt::ListDir("C:\\tmp"));

    // Someone else's: moved aside within C:\tmp with all it holds, and a new
    // one made.
    ASSERT_EQ(1, sec_OpenExtractDir(&root, "PelmoSetup0", &dir, refuse));
    EXPECT_EQ(1, sec_DirStillHeld(path.c_str(), &dir));
    EXPECT_TRUE(pt::ListDir(path).empty());
    std::vector<std::string> top = Sorted(pt::ListDir("C:\\tmp"));
    ASSERT_EQ(2u, top.size());
    EXPECT_EQ("PelmoSetup0", top[0]);
    EXPECT_EQ(0u, top[1].rfind("PelmoSetup0.", 0)) << top[1];
    EXPECT_EQ("someone's", pt::ReadText("C:\\tmp\\" + top[1] + "\\left.txt"));
    EXPECT_TRUE(pt::Exists("C:\\tmp\\" + top[1] + "\\sub"));
    sec_ReleaseDir(&dir);
    pt::RemoveTree("C:\\tmp\\" + top[1]);

    // A file at the name goes aside just the same.
    ASSERT_TRUE(RemoveDirectoryA(path.c_str()));
    ASSERT_TRUE(pt::WriteBytes(path, "file"));
    ASSERT_EQ(1, sec_OpenExtractDir(&root, "PelmoSetup0", &dir, reuse));
    EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    top = Sorted(pt::ListDir("C:\\tmp"));
    ASSERT_EQ(2u, top.size());
    EXPECT_EQ("file", pt::ReadText("C:\\tmp\\" + top[1]));
    sec_ReleaseDir(&dir);
    DeleteFileA(("C:\\tmp\\" + top[1]).c_str());

    // A link at the name: Wine opens its target whatever the flags say, so it
    // can be neither reused nor moved (that would move the target). Refused,
    // and the target keeps its name and contents. (On Windows the link is
    // opened as itself and moved aside.)
    ASSERT_TRUE(RemoveDirectoryA(path.c_str()));
    pt::ScratchDir victim("secure_extract_victim");
    ASSERT_TRUE(pt::WriteBytes(victim.file("precious.txt"), "keep"));
    {
        pt::DirLink link(path, victim.path());
        ASSERT_TRUE(link.ok());
        EXPECT_EQ(0, sec_OpenExtractDir(&root, "PelmoSetup0", &dir, reuse));
        EXPECT_EQ(0, sec_OpenExtractDir(&root, "PelmoSetup0", &dir, refuse));
    }
    EXPECT_EQ("keep", pt::ReadText(victim.file("precious.txt")));
    sec_ReleaseDir(&root);

    // C:\tmp itself as a link, or a file: not held.
    pt::ClearTmpRoot();
    ASSERT_TRUE(pt::WriteBytes("C:\\tmp", "file"));
    EXPECT_EQ(0, sec_HoldOrMakeDir("C:\\tmp", &root));
    DeleteFileA("C:\\tmp");
    {
        pt::DirLink link("C:\\tmp", victim.path());
        ASSERT_TRUE(link.ok());
        EXPECT_EQ(0, sec_HoldOrMakeDir("C:\\tmp", &root));
    }
}

// Every name a move aside was asked for; the first refusals of them fail as
// a name already taken would.
std::vector<std::wstring> g_asideNames;
int g_refusals;
int MoveAfterRefusals(HANDLE h, HANDLE root, const wchar_t* name)
{
    g_asideNames.push_back(name);
    if (g_refusals > 0) {
        --g_refusals;
        SetLastError(ERROR_ALREADY_EXISTS);
        return 0;
    }
    return kPlatformDirSeams.moveAside(h, root, name);
}

// The aside names cannot be made beforehand by someone who knows the time
// and the process: each holds a fresh random part, and a taken name is
// followed by another.
TEST(ExtractDir, AsideNamesAreRandomAndATakenOneIsFollowedByAnother)
{
    pt::TmpRootGuard guard;
    SecDir root;
    ASSERT_EQ(1, sec_HoldOrMakeDir("C:\\tmp", &root));
    const SecDirSeams seams = {Refuse, MoveAfterRefusals};
    std::vector<std::wstring> all;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(pt::WriteBytes("C:\\tmp\\PelmoSetup0", "someone's"));
        g_asideNames.clear();
        g_refusals = 2;
        SecDir dir;
        ASSERT_EQ(1, sec_OpenExtractDir(&root, "PelmoSetup0", &dir, seams));
        sec_ReleaseDir(&dir);
        ASSERT_EQ(3u, g_asideNames.size());
        EXPECT_EQ("someone's", pt::ReadText("C:\\tmp\\" + pt::Utf8(g_asideNames[2])));
        DeleteFileW((L"C:\\tmp\\" + g_asideNames[2]).c_str());
        ASSERT_TRUE(RemoveDirectoryA("C:\\tmp\\PelmoSetup0"));
        all.insert(all.end(), g_asideNames.begin(), g_asideNames.end());
    }
    // "PelmoSetup0." and 16 hex digits, each drawn afresh: within a run and
    // between runs no two are alike.
    for (const std::wstring& n : all) {
        SCOPED_TRACE(pt::Utf8(n));
        ASSERT_EQ(28u, n.size());
        EXPECT_EQ(L"PelmoSetup0.", n.substr(0, 12));
        EXPECT_EQ(std::wstring::npos, n.find_first_not_of(L"0123456789abcdef", 12));
    }
    std::vector<std::wstring> distinct = all;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(distinct.end(), std::unique(distinct.begin(), distinct.end()));
    // No name can be had at all: given up after a few, and what is there stays.
    ASSERT_TRUE(pt::WriteBytes("C:\\tmp\\PelmoSetup0", "someone's"));
    g_asideNames.clear();
    g_refusals = 1000;
    SecDir dir;
    EXPECT_EQ(0, sec_OpenExtractDir(&root, "PelmoSetup0", &dir, seams));
    EXPECT_GT(g_asideNames.size(), 1u);
    EXPECT_EQ("someone's", pt::ReadText("C:\\tmp\\PelmoSetup0"));
    sec_ReleaseDir(&root);
}

// ---------------------------------------------------------------- relative to a held handle

HANDLE HoldDir(const std::string& path)
{
    return CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

TEST(ClearFiles, ReportsWhatItCouldNotDeleteAndNeverFollowsALink)
{
    pt::ScratchDir dir("secure_clear");
    ASSERT_TRUE(pt::WriteBytes(dir.file("plain.txt"), "p"));
    ASSERT_TRUE(pt::WriteBytes(dir.file("readonly.txt"), "r"));
    SetFileAttributesA(dir.file("readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE wide = CreateFileW(L"C:\\pelmo_test\\secure_clear\\\x65e5\x672c.dll", GENERIC_WRITE, 0, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, wide); // a name the code page cannot show
    CloseHandle(wide);
    for (int i = 0; i < 300; ++i) // more than one listing block
        ASSERT_TRUE(pt::WriteBytes(dir.file("many" + std::to_string(i) + ".tmp"), ""));
    ASSERT_TRUE(CreateDirectoryA(dir.file("sub").c_str(), NULL));
    ASSERT_TRUE(pt::WriteBytes(dir.file("sub\\inner.txt"), "i"));
    // A link to a directory elsewhere stays, and so does what it points to.
    pt::ScratchDir victim("secure_clear_victim");
    ASSERT_TRUE(pt::WriteBytes(victim.file("precious.txt"), "keep"));
    pt::DirLink link(dir.file("linked"), victim.path());
    ASSERT_TRUE(link.ok());
    HANDLE held = HoldDir(dir.path());
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(1, sec_ClearFilesAt(held));
    EXPECT_EQ((std::vector<std::string>{"linked", "sub"}), Sorted(pt::ListDir(dir.path())));
    EXPECT_TRUE(pt::Exists(dir.file("sub\\inner.txt")));
    EXPECT_EQ("keep", pt::ReadText(victim.file("precious.txt")));

    // Held open by another with every sharing, delete included: it stays,
    // and the clearing says so.
    ASSERT_TRUE(pt::WriteBytes(dir.file("held.exe"), "planted"));
    ASSERT_TRUE(pt::WriteBytes(dir.file("other.txt"), "o"));
    HANDLE h = CreateFileA(dir.file("held.exe").c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(0, sec_ClearFilesAt(held));
    EXPECT_FALSE(pt::Exists(dir.file("other.txt")));
    EXPECT_TRUE(pt::Exists(dir.file("held.exe")));
    CloseHandle(h);
    EXPECT_EQ(1, sec_ClearFilesAt(held));
    CloseHandle(held);
}

// Wine shows a symbolic link to a file as a plain file and would delete its
// target through it; the entry's final path gives it away, so it is left and
// reported. (Windows opens such a link as itself and deletes the link.)
TEST(ClearFiles, AFileLinkIsNeverDeletedThrough)
{
    pt::ScratchDir dir("secure_clear_flink");
    pt::ScratchDir victim("secure_clear_flink_victim");
    ASSERT_TRUE(pt::WriteBytes(victim.file("precious.txt"), "keep"));
    std::string from = pt::UnixPath(victim.file("precious.txt")), to = pt::UnixPath(dir.file("link.txt"));
    ASSERT_FALSE(from.empty());
    ASSERT_TRUE(pt::MakeDirLink(dir.file("link.txt"), victim.file("precious.txt"))); // a link to a file, too
    HANDLE held = HoldDir(dir.path());
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(0, sec_ClearFilesAt(held));
    CloseHandle(held);
    EXPECT_EQ("keep", pt::ReadText(victim.file("precious.txt")));
    pt::RemoveLink(dir.file("link.txt"));
}

// A file whose deletion is refused, though it could be opened for it: a
// running program's image, a read-only file whose flag could not be cleared.
// It is never counted as deleted: the clearing reports it and it stays.
TEST(ClearFiles, AFileThatCannotBeDeletedIsNotCountedAsDeleted)
{
    pt::ScratchDir dir("secure_clear_refused");
    {
        pt::ProcessCopy running("fixture_sleeper.exe", dir.path(), "running.exe", "60000");
        ASSERT_TRUE(running.running());
        HANDLE h = CreateFileA(dir.file("running.exe").c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                               NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        EXPECT_EQ(0, utl_DeleteByHandle(h, FILE_ATTRIBUTE_ARCHIVE));
        CloseHandle(h);
        EXPECT_TRUE(pt::Exists(dir.file("running.exe")));
        HANDLE held = HoldDir(dir.path());
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
        EXPECT_EQ(0, sec_ClearFilesAt(held));
        CloseHandle(held);
        EXPECT_TRUE(pt::Exists(dir.file("running.exe")));
    }
    // Read-only, and given as if it were not: the platform refuses, and the
    // flag stays. (Wine lets a handle without the right to write attributes
    // clear the flag, so that refusal cannot be shown here.)
    ASSERT_TRUE(pt::WriteBytes(dir.file("readonly.txt"), "r"));
    ASSERT_TRUE(SetFileAttributesA(dir.file("readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE h = CreateFileA(dir.file("readonly.txt").c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                           NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(0, utl_DeleteByHandle(h, FILE_ATTRIBUTE_ARCHIVE));
    CloseHandle(h);
    EXPECT_TRUE(pt::Exists(dir.file("readonly.txt")));
    SetFileAttributesA(dir.file("readonly.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Final paths are compared as the platform compares names, whatever case:
// a directory made under the name in other letters is still at the name.
TEST(RelativeOpen, TheFinalPathIsComparedWithoutRegardToCase)
{
    pt::TmpRootGuard guard;
    ASSERT_TRUE(CreateDirectoryA("C:\\tmp", NULL));
    ASSERT_TRUE(CreateDirectoryA("C:\\tmp\\pelmosetup0", NULL));
    ASSERT_TRUE(pt::WriteBytes("C:\\tmp\\pelmosetup0\\left.txt", "someone's"));
    HANDLE h = HoldDir("C:\\tmp\\pelmosetup0");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(1, sec_IsPlainEntry(h, true, L"C:\\TMP", L"PelmoSetup0"));
    EXPECT_EQ(0, sec_IsPlainEntry(h, true, L"C:\\tmp", L"PelmoSetup1"));
    CloseHandle(h);
    // Someone else's under the name in other letters: moved aside, not a
    // reason to fail the run.
    SecDir root, dir;
    ASSERT_EQ(1, sec_HoldOrMakeDir("C:\\tmp", &root));
    const SecDirSeams refuse = {Refuse, kPlatformDirSeams.moveAside};
    EXPECT_EQ(1, sec_OpenExtractDir(&root, "PelmoSetup0", &dir, refuse));
    sec_ReleaseDir(&dir);
    sec_ReleaseDir(&root);
    EXPECT_EQ(2u, pt::ListDir("C:\\tmp").size());
}

TEST(RemoveFlatDir, FilesGoSubDirectoriesAndLinkTargetsStay)
{
    pt::ScratchDir dir("secure_flat");
    HANDLE held = HoldDir(dir.path());
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    // Files only: emptied and removed.
    ASSERT_TRUE(CreateDirectoryA(dir.file("Ostra").c_str(), NULL));
    ASSERT_TRUE(pt::WriteBytes(dir.file("Ostra\\a.txt"), "a"));
    sec_RemoveFlatDirAt(held, L"Ostra");
    EXPECT_FALSE(pt::Exists(dir.file("Ostra")));
    // With a sub-directory: emptied of files, kept.
    ASSERT_TRUE(CreateDirectoryA(dir.file("Ostra").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryA(dir.file("Ostra\\inner").c_str(), NULL));
    ASSERT_TRUE(pt::WriteBytes(dir.file("Ostra\\a.txt"), "a"));
    ASSERT_TRUE(pt::WriteBytes(dir.file("Ostra\\inner\\deep.txt"), "d"));
    sec_RemoveFlatDirAt(held, L"Ostra");
    EXPECT_EQ((std::vector<std::string>{"inner"}), pt::ListDir(dir.file("Ostra")));
    EXPECT_TRUE(pt::Exists(dir.file("Ostra\\inner\\deep.txt")));
    pt::RemoveTree(dir.file("Ostra"));
    // A link at the name: its target keeps everything.
    pt::ScratchDir victim("secure_flat_victim");
    ASSERT_TRUE(pt::WriteBytes(victim.file("precious.txt"), "keep"));
    {
        pt::DirLink link(dir.file("Ostra"), victim.path());
        ASSERT_TRUE(link.ok());
        sec_RemoveFlatDirAt(held, L"Ostra");
    }
    EXPECT_EQ("keep", pt::ReadText(victim.file("precious.txt")));
    sec_RemoveFlatDirAt(held, L"missing"); // nothing happens
    CloseHandle(held);
}

TEST(ExclusiveCreate, NobodyElseWritesRenamesOrDeletes)
{
    pt::ScratchDir dir("secure_create");
    HANDLE held = HoldDir(dir.path());
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    const std::string path = dir.file("out.bin");
    ASSERT_TRUE(pt::WriteBytes(path, "an older and longer file"));
    HANDLE out = sec_CreateExclusiveAt(held, "out.bin");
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
    EXPECT_EQ(INVALID_HANDLE_VALUE, sec_CreateExclusiveAt(held, "out.bin"));
    CloseHandle(planted);
    CloseHandle(held);
}

TEST(ExclusiveCreate, NamesThroughSubDirectoriesAndLinks)
{
    pt::ScratchDir dir("secure_create_sub");
    pt::ScratchDir victim("secure_create_victim");
    ASSERT_TRUE(CreateDirectoryA(dir.file("sub").c_str(), NULL));
    ASSERT_TRUE(pt::WriteBytes(victim.file("x.bin"), "keep"));
    pt::DirLink link(dir.file("linked"), victim.path());
    ASSERT_TRUE(link.ok());
    HANDLE held = HoldDir(dir.path());
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    struct Case {
        const char* name;
        const char* made; // where the file lands, or null when refused
    } cases[] = {
        {"sub\\x.bin", "sub\\x.bin"},
        {"sub/y.bin", "sub\\y.bin"},
        {"trailing.bin. ", "trailing.bin"}, // as the platform names it
        {"linked\\x.bin", nullptr},
        {"linked\\new.bin", nullptr},
        {"missing\\x.bin", nullptr},
        {"sub\\", nullptr},
        {"...", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE h = sec_CreateExclusiveAt(held, c.name);
        EXPECT_EQ(c.made != nullptr, h != INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD done = 0;
            WriteFile(h, "new", 3, &done, NULL);
            CloseHandle(h);
            EXPECT_EQ("new", pt::ReadText(dir.file(c.made)));
        }
    }
    EXPECT_EQ("keep", pt::ReadText(victim.file("x.bin")));
    EXPECT_EQ((std::vector<std::string>{"x.bin"}), pt::ListDir(victim.path()));

    // A file someone keeps open for reading, sharing everything: it can be
    // neither deleted nor made new, and an output is never opened over it
    // (that would write into what the other one reads).
    for (const char* name : {"held.bin", "sub\\held.bin"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(pt::WriteBytes(dir.file(name), "someone's"));
        HANDLE other = CreateFileA(dir.file(name).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, other);
        HANDLE h = sec_CreateExclusiveAt(held, name);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        CloseHandle(other);
        EXPECT_EQ("someone's", pt::ReadText(dir.file(name)));
    }
    CloseHandle(held);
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
// Rewrites a file in place, sharing as a well-behaved program does.
bool Rewrite(const std::string& path, const std::string& data)
{
    return pt::WriteBytes(path, data, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

// C:\tmp\PelmoSetup0 made and held as Setup.exe makes it; let go at the
// end of the scope. Files are written into it
// through the held handle and noted, as the unpacker does.
struct HeldExtractDir {
    SecHold hold;
    char dir[260] = {0};
    HeldExtractDir()
    {
        sec_InitHold(&hold);
    }
    ~HeldExtractDir() { sec_ReleaseHold(&hold); }
    int make() { return sec_MakeTempDirHeld(dir, sizeof dir, "PelmoSetup", 0, 1, &hold); }
    std::string path(const std::string& name) const { return std::string(dir) + "\\" + name; }
    // Writes name through the hold's directory and notes it, with the
    // digest of its bytes unless it is not to be started.
    void write(const std::string& name, const std::string& bytes, bool digest = true)
    {
        HANDLE w = sec_CreateExclusiveAt(hold.dir.h, name.c_str());
        ASSERT_NE(INVALID_HANDLE_VALUE, w);
        DWORD done = 0;
        WriteFile(w, bytes.data(), (DWORD)bytes.size(), &done, NULL);
        unsigned char sha[32];
        Sha256Of(bytes.data(), bytes.size(), sha);
        EXPECT_EQ(1, sec_NoteWritten(&hold, path(name).c_str(), w, digest ? sha : NULL, (DWORD)bytes.size()));
        CloseHandle(w);
    }
};

// From the writer's close on, each file is held by a handle opened from the
// writing one: there is no moment without a hold. What another process may
// then do to the files, and what the check before a start says.
TEST(HoldAndVerify, HeldFromTheWriterOnRewritableNeverReplaceable)
{
    pt::TmpRootGuard guard;
    struct Case {
        const char* what;
        std::function<bool(const std::string& exe, const std::string& data)> attempt;
        bool succeeds;
        int verified;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const std::string&, const std::string&) { return true; }, true, 1},
        // The companion may rewrite a data file beside it.
        {"a data file rewritten",
         [](const std::string&, const std::string& d) { return Rewrite(d, "rewritten data"); }, true, 1},
        // The program itself rewritten: caught by its bytes.
        {"the program rewritten, same length",
         [](const std::string& e, const std::string&) { return Rewrite(e, "PROGRAM"); }, true, 0},
        // Same length and same CRC-32: only a cryptographic digest tells.
        {"the program rewritten, same length and CRC-32",
         [](const std::string& e, const std::string&) { return Rewrite(e, pt::SameCrc32("program", "PRO0000", 3)); },
         true, 0},
        // The bytes written are all still there, and more after them.
        {"the program grown",
         [](const std::string& e, const std::string&) { return Rewrite(e, "program and more"); }, true, 0},
        {"the program renamed",
         [](const std::string& e, const std::string&) { return MoveFileA(e.c_str(), (e + ".old").c_str()) != 0; },
         false, 1},
        {"the program replaced",
         [](const std::string& e, const std::string& d) {
             return MoveFileExA(d.c_str(), e.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
         },
         false, 1},
        {"a data file deleted", [](const std::string&, const std::string& d) { return DeleteFileA(d.c_str()) != 0; },
         false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pt::ClearTmpRoot();
        HeldExtractDir held;
        ASSERT_EQ(1, held.make());
        held.write("PelmoSetup.exe", "program");
        held.write("data.ini", "data");
        const std::string exe = held.path("PelmoSetup.exe"), data = held.path("data.ini");
        EXPECT_EQ(c.succeeds, c.attempt(exe, data));
        EXPECT_EQ(c.verified, sec_VerifyBeforeStart(&held.hold, exe.c_str()));
        if (c.verified) // a program not unpacked is never passed
            EXPECT_EQ(0, sec_VerifyBeforeStart(&held.hold, held.path("other.exe").c_str()));
        // Once the files are let go the installer may change them; the
        // directories stay held.
        sec_ReleaseFiles(&held.hold);
        EXPECT_TRUE(DeleteFileA(data.c_str()));
        EXPECT_FALSE(MoveFileA(held.dir, "C:\\tmp\\moved"));
    }
}

// What may happen to the folder between the unpack and a start, and what the
// check right before the start says: the platform is given the folder's name,
// so the name must still lead to the held folder as a real directory.
TEST(HoldAndVerify, ChangesToTheFolderBeforeAStart)
{
    pt::TmpRootGuard guard;
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> change;
        std::function<void(const std::string& dir)> undo;
        int verified;
    };
    const std::vector<Case> cases = {
        {"a file added beside", [](const std::string& d) { pt::WriteBytes(d + "\\new.txt", "n"); }, nullptr, 1},
        {"the folder's name made a link back to the folder itself",
         [](const std::string& d) { pt::UnixRename(d, d + ".real") && pt::MakeDirLink(d, d + ".real"); },
         [](const std::string& d) { pt::RemoveLink(d) && pt::UnixRename(d + ".real", d); }, 0},
        {"the folder moved and a copy put at its name",
         [](const std::string& d) {
             pt::UnixRename(d, d + ".real");
             CreateDirectoryA(d.c_str(), NULL);
             pt::WriteBytes(d + "\\PelmoSetup.exe", "program");
         },
         [](const std::string& d) { pt::RemoveTree(d); pt::UnixRename(d + ".real", d); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pt::ClearTmpRoot();
        HeldExtractDir held;
        ASSERT_EQ(1, held.make());
        held.write("PelmoSetup.exe", "program");
        c.change(held.dir);
        EXPECT_EQ(c.verified, sec_VerifyBeforeStart(&held.hold, held.path("PelmoSetup.exe").c_str()));
        if (c.undo)
            c.undo(held.dir);
    }
}

// More files than the hold's first block: the block grows, every file stays
// held, and the heap is sound afterwards.
TEST(HoldAndVerify, ManyFilesGrowTheHold)
{
    pt::TmpRootGuard guard;
    HeldExtractDir held;
    ASSERT_EQ(1, held.make());
    for (int i = 0; i < 70; ++i)
        held.write("file" + std::to_string(i) + ".dat", "bytes of " + std::to_string(i));
    held.write("PelmoSetup.exe", "program");
    held.write("data.exe", "no digest taken", false);
    EXPECT_EQ(72u, held.hold.count);
    EXPECT_EQ(1, sec_VerifyBeforeStart(&held.hold, held.path("PelmoSetup.exe").c_str()));
    // A file whose digest was not taken in the unpack pass is never started.
    EXPECT_EQ(0, sec_VerifyBeforeStart(&held.hold, held.path("data.exe").c_str()));
    for (int i = 0; i < 70; i += 23) {
        const std::string f = held.path("file" + std::to_string(i) + ".dat");
        EXPECT_FALSE(DeleteFileA(f.c_str())) << f;
        EXPECT_EQ("bytes of " + std::to_string(i), pt::ReadText(f));
    }
    sec_ReleaseHold(&held.hold); // its block freed before the heap is checked
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, NULL));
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
