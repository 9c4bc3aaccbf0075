// The extraction directory and its parent: held from the first step to the
// last, reused only when nobody but administrators can have written to it,
// and otherwise made anew, with its descriptor, by the handle that holds it.
#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>
#include <winternl.h>
#include <stdio.h>
#include <string.h>

#include "secure/secure.h"
#include "utl/files.h"
#include "utl/handles.h"
#include "utl/path.h"

int sec_BuildDirDescriptor(SecDirDescriptor* d)
{
    DWORD n = sizeof d->owner;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, d->owner, &n))
        return 0;
    n = sizeof d->system;
    if (!CreateWellKnownSid(WinLocalSystemSid, NULL, d->system, &n))
        return 0;
    // Nothing for anyone else, not even reading: a user who could open a
    // file in it could hold it open and so make the next run's clearing fail.
    PACL acl = (PACL)d->acl;
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (!InitializeAcl(acl, sizeof d->acl, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, d->system) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, d->owner))
        return 0;
    // Protected: the DACL of C:\tmp, which any user may have made, is not
    // inherited.
    return InitializeSecurityDescriptor(&d->sd, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorOwner(&d->sd, d->owner, FALSE) &&
           SetSecurityDescriptorDacl(&d->sd, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&d->sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

static int HeldInfo(HANDLE h, SecDir* out)
{
    DWORD attributes = 0;
    return sec_FileIdOf(h, &out->id, &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Listing access makes the handle count in the sharing check (a handle that
// may only read attributes does not), and without delete sharing nobody can
// rename, delete or replace the directory while it is held.
enum { HOLD_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE };
static const ACCESS_MASK kHoldAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

static HANDLE OpenDirByName(const char* path)
{
    return CreateFileA(path, kHoldAccess, HOLD_SHARE, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

int sec_HoldOrMakeDir(const char* path, SecDir* out)
{
    out->h = INVALID_HANDLE_VALUE;
    // Made with the default permissions when missing: other programs use it
    // too.
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryA(path, NULL) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
        return 0;
    // The handle tells on Windows; the name is asked too, before and after
    // the open, because Wine opens the target of a link whatever the flags
    // say and shows the link only in the name's attributes.
    if (!utl_IsRealDir(path))
        return 0;
    FileHandle h(OpenDirByName(path));
    if (!h.valid() || !HeldInfo(h.get(), out) || !utl_IsRealDir(path))
        return 0;
    out->h = h.release();
    return 1;
}

// ---------------------------------------------------------------- the reuse decision

static bool IsTrusted(PSID sid, const SecTrust& trust)
{
    for (unsigned i = 0; i < trust.count; ++i)
        if (EqualSid(sid, (PSID)trust.sid[i]))
            return true;
    return false;
}

static bool AddSid(SecTrust* trust, PSID sid)
{
    if (trust->count >= SecTrust::MAX || !IsValidSid(sid) || !CopySid(SECURITY_MAX_SID_SIZE, trust->sid[trust->count], sid))
        return false;
    ++trust->count;
    return true;
}

static bool AddWellKnown(SecTrust* trust, WELL_KNOWN_SID_TYPE type)
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD n = sizeof sid;
    return CreateWellKnownSid(type, NULL, sid, &n) && AddSid(trust, sid);
}

// Wine, which keeps no descriptors, names itself through an export of ntdll
// that Windows does not have.
static bool PlatformKeepsNoDescriptors()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

int sec_TrustFrom(SecTrust* trust, const SecTrustBasis& basis)
{
    trust->count = 0;
    if (!AddWellKnown(trust, WinBuiltinAdministratorsSid) || !AddWellKnown(trust, WinLocalSystemSid))
        return 0;
    // basis.tokenOwner is never trusted: under the policy "default owner:
    // object creator" it is the administrator's own account, whose
    // unelevated programs could then make a directory that passes.
    if (basis.keepsNoDescriptors && basis.tokenUser && !IsTrusted(basis.tokenUser, *trust) &&
        !AddSid(trust, basis.tokenUser))
        return 0;
    return 1;
}

int sec_PlatformTrust(SecTrust* trust)
{
    trust->count = 0;
    FileHandle token;
    HANDLE t = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t))
        return 0;
    token.reset(t);
    union Info {
        TOKEN_OWNER owner;
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } user, owner;
    DWORD n = 0;
    if (!GetTokenInformation(t, TokenUser, &user, sizeof user, &n) ||
        !GetTokenInformation(t, TokenOwner, &owner, sizeof owner, &n))
        return 0;
    SecTrustBasis basis = {PlatformKeepsNoDescriptors(), user.user.User.Sid, owner.owner.Owner};
    return sec_TrustFrom(trust, basis);
}

// Any right that could change the directory, what is made in it, or who may
// do so.
static const ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                        FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;

int sec_MayReuseDir(PSECURITY_DESCRIPTOR sd, const SecTrust& trust)
{
    PSID owner = NULL;
    BOOL defaulted = FALSE;
    if (!sd || !GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !owner || !IsTrusted(owner, trust))
        return 0;
    BOOL present = FALSE;
    PACL dacl = NULL;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl)
        return 0; // no DACL: everyone may do everything
    BYTE creatorOwner[SECURITY_MAX_SID_SIZE];
    DWORD n = sizeof creatorOwner;
    if (!CreateWellKnownSid(WinCreatorOwnerSid, NULL, creatorOwner, &n))
        return 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = NULL;
        if (!GetAce(dacl, i, (void**)&ace))
            return 0;
        switch (ace->AceType) {
        case ACCESS_DENIED_ACE_TYPE:
        case ACCESS_DENIED_OBJECT_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        case SYSTEM_AUDIT_ACE_TYPE:
        case SYSTEM_MANDATORY_LABEL_ACE_TYPE:
            continue; // takes nothing away from the decision
        case ACCESS_ALLOWED_ACE_TYPE: {
            ACCESS_ALLOWED_ACE* allowed = (ACCESS_ALLOWED_ACE*)ace;
            if (!(allowed->Mask & kWriteRights))
                continue;
            PSID sid = (PSID)&allowed->SidStart;
            if (IsTrusted(sid, trust))
                continue;
            // Stands for whoever makes an entry inside, and only administrators
            // can do that here.
            if ((ace->AceFlags & INHERIT_ONLY_ACE) && EqualSid(sid, (PSID)creatorOwner))
                continue;
            return 0;
        }
        default:
            // An allow entry of another form (object or conditional): its
            // grantee is not read here, so it counts as someone else's.
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------- the extraction directory

static int PlatformMayReuse(HANDLE h)
{
    PSECURITY_DESCRIPTOR sd = NULL;
    PSID owner = NULL;
    PACL dacl = NULL;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, NULL,
                        &dacl, NULL, &sd) != ERROR_SUCCESS)
        return 0;
    SecTrust trust;
    int reuse = sec_PlatformTrust(&trust) && sec_MayReuseDir(sd, trust);
    LocalFree(sd);
    return reuse;
}

static int PlatformMoveAside(HANDLE h, HANDLE root, const wchar_t* newName)
{
    struct {
        FILE_RENAME_INFO info;
        wchar_t room[UTL_MAX_PATH];
    } rename;
    memset(&rename, 0, sizeof rename);
    const size_t len = lstrlenW(newName);
    if (len >= UTL_MAX_PATH)
        return 0;
    rename.info.ReplaceIfExists = FALSE;
    rename.info.RootDirectory = root;
    rename.info.FileNameLength = (DWORD)(len * sizeof(wchar_t));
    memcpy(rename.info.FileName, newName, len * sizeof(wchar_t));
    IO_STATUS_BLOCK io;
    return NtSetInformationFile(h, &io, &rename, sizeof rename, FileRenameInformation) >= 0;
}

const SecDirSeams kPlatformDirSeams = {PlatformMayReuse, PlatformMoveAside};

// Rights on the extraction directory: list and clear it and read its
// descriptor; what is moved aside is opened with the delete right. The handle
// kept holds no delete right: others (the installer among them) list the
// directory sharing reading and writing only, and would be refused.
static const ACCESS_MASK kFoundAccess = kHoldAccess | READ_CONTROL | DELETE;
static const ACCESS_MASK kKeptAccess = kHoldAccess | READ_CONTROL;

// A name for what is moved aside that nobody can have made beforehand: the
// name and 64 bits from the platform's random generator, drawn afresh for
// each try. (Names made of the time and the process id were guessed: a user
// who made all of them for the next moments made every run fail.)
static int MoveAside(const SecDirSeams& seams, HANDLE h, HANDLE root, const wchar_t* name)
{
    for (unsigned i = 0; i < 16; ++i) {
        ULONG random[2];
        if (!RtlGenRandom(random, sizeof random))
            return 0;
        wchar_t aside[UTL_MAX_PATH];
        int n = _snwprintf(aside, UTL_MAX_PATH, L"%ls.%08lx%08lx", name, (unsigned long)random[0],
                           (unsigned long)random[1]);
        if (n < 0 || n >= UTL_MAX_PATH)
            return 0;
        aside[n] = 0;
        if (seams.moveAside(h, root, aside))
            return 1;
    }
    return 0;
}

int sec_OpenExtractDir(const SecDir* root, const char* name, SecDir* out, const SecDirSeams& seams)
{
    out->h = INVALID_HANDLE_VALUE;
    wchar_t wname[UTL_MAX_PATH + 1], rootPath[SEC_WIDE_PATH];
    if (!MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wname, UTL_MAX_PATH + 1) ||
        !sec_FinalPathOf(root->h, rootPath, SEC_WIDE_PATH))
        return 0;
    SecDirDescriptor d;
    if (!sec_BuildDirDescriptor(&d))
        return 0;
    // Someone may make the name again between our steps: a few rounds, then
    // give up.
    for (int round = 0; round < 4; ++round) {
        FileHandle existing(sec_OpenAt(root->h, wname, kKeptAccess, HOLD_SHARE, FILE_OPEN, 0));
        if (existing.valid()) {
            DWORD attributes = 0;
            if (!sec_FileIdOf(existing.get(), &out->id))
                return 0;
            if (sec_IsPlainEntry(existing.get(), true, rootPath, wname) && seams.mayReuse(existing.get())) {
                out->h = existing.release();
                return 1;
            }
            existing.close();
            // Opened again to be moved; whatever is at the name by now is
            // not reused either.
            FileHandle found(sec_OpenAt(root->h, wname, kFoundAccess, HOLD_SHARE, FILE_OPEN, 0));
            if (!found.valid() || !sec_FileIdOf(found.get(), &out->id, &attributes))
                return 0;
            // A handle that is neither the entry itself nor a link opened as
            // itself came through a link the platform does not show: moving
            // it would move the link's target.
            if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                !sec_IsPlainEntry(found.get(), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, rootPath, wname))
                return 0;
            // Left in place under another name: whatever it holds is someone
            // else's, and so is deleting it.
            if (!MoveAside(seams, found.get(), root->h, wname))
                return 0;
        } else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
            return 0; // held elsewhere, so it can be neither checked nor moved
        }
        // The descriptor is given at creation and the creating handle is the
        // one kept: no handle of anyone else's is older than the descriptor.
        FileHandle made(sec_OpenAt(root->h, wname, kKeptAccess, HOLD_SHARE, FILE_CREATE, FILE_DIRECTORY_FILE, &d.sd));
        if (made.valid()) {
            if (!HeldInfo(made.get(), out))
                return 0;
            out->h = made.release();
            return 1;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            return 0;
    }
    return 0;
}

int sec_DirStillHeld(const char* path, const SecDir* held)
{
    if (held->h == INVALID_HANDLE_VALUE)
        return 0;
    SecDir now;
    if (!HeldInfo(held->h, &now) || !sec_SameFileId(now.id, held->id))
        return 0;
    // The name must still lead to it, as a real directory: it is the name
    // the platform is given to start a program.
    if (!utl_IsRealDir(path))
        return 0;
    FileHandle byName(CreateFileA(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, HOLD_SHARE | FILE_SHARE_DELETE, NULL,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL));
    if (!byName.valid() || !HeldInfo(byName.get(), &now))
        return 0;
    return sec_SameFileId(now.id, held->id);
}

void sec_ReleaseDir(SecDir* held)
{
    if (held->h != INVALID_HANDLE_VALUE && held->h)
        CloseHandle(held->h);
    held->h = INVALID_HANDLE_VALUE;
}
