// Secured directory: the extraction directory's descriptor, how it is applied
// to a directory that may belong to someone else, and its clearing.
#include <windows.h>
#include <aclapi.h>
#include <string.h>

#include "utl/handles.h"
#include "utl/path.h"
#include "secure/secure.h"

int sec_BuildDirDescriptor(SecDirDescriptor* d)
{
    DWORD n = sizeof d->owner;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, d->owner, &n))
        return 0;
    n = sizeof d->system;
    if (!CreateWellKnownSid(WinLocalSystemSid, NULL, d->system, &n))
        return 0;
    n = sizeof d->users;
    if (!CreateWellKnownSid(WinBuiltinUsersSid, NULL, d->users, &n))
        return 0;
    PACL acl = (PACL)d->acl;
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (!InitializeAcl(acl, sizeof d->acl, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, d->system) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, d->owner) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, d->users))
        return 0;
    // Protected: the DACL of C:\tmp, which any user may have made, is not
    // inherited.
    return InitializeSecurityDescriptor(&d->sd, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorOwner(&d->sd, d->owner, FALSE) &&
           SetSecurityDescriptorDacl(&d->sd, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&d->sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

// Enables a set of privileges for one step and puts the previous state back.
class PrivilegeScope {
public:
    PrivilegeScope() : m_token(0), m_changed(false)
    {
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &m_token)) {
            m_token = 0;
            return;
        }
        struct {
            DWORD count;
            LUID_AND_ATTRIBUTES p[2];
        } want;
        want.count = 2;
        if (!LookupPrivilegeValueA(NULL, SE_TAKE_OWNERSHIP_NAME, &want.p[0].Luid) ||
            !LookupPrivilegeValueA(NULL, SE_RESTORE_NAME, &want.p[1].Luid))
            return;
        want.p[0].Attributes = want.p[1].Attributes = SE_PRIVILEGE_ENABLED;
        DWORD len = sizeof m_prev;
        // A token without one of them enables the other (ERROR_NOT_ALL_ASSIGNED);
        // the step itself then tells whether it was enough.
        m_changed = AdjustTokenPrivileges(m_token, FALSE, (PTOKEN_PRIVILEGES)&want, sizeof m_prev,
                                          (PTOKEN_PRIVILEGES)&m_prev, &len) != 0;
    }
    ~PrivilegeScope()
    {
        if (m_changed)
            AdjustTokenPrivileges(m_token, FALSE, (PTOKEN_PRIVILEGES)&m_prev, 0, NULL, NULL);
        if (m_token)
            CloseHandle(m_token);
    }
    PrivilegeScope(const PrivilegeScope&) = delete;
    PrivilegeScope& operator=(const PrivilegeScope&) = delete;

private:
    HANDLE m_token;
    bool m_changed;
    struct {
        DWORD count;
        LUID_AND_ATTRIBUTES p[2];
    } m_prev;
};

static int HeldInfo(HANDLE h, SecDir* out)
{
    DWORD attributes = 0;
    return sec_FileIdOf(h, &out->id, &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Without delete sharing, nobody can rename, delete or replace the directory
// while it is held; without following links, a junction or symbolic link is
// opened as itself and refused.
static HANDLE OpenDir(const char* path, DWORD access)
{
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

// The handle tells on Windows; the name is asked too, before and after the
// open, because Wine opens the target of a link whatever the flags say and
// shows the link only in the name's attributes.
static bool NameIsRealDir(const char* path)
{
    DWORD attr = GetFileAttributesA(path);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attr & FILE_ATTRIBUTE_REPARSE_POINT);
}

static int HoldOpened(const char* path, DWORD access, SecDir* out)
{
    out->h = INVALID_HANDLE_VALUE;
    if (!NameIsRealDir(path))
        return 0;
    HANDLE h = OpenDir(path, access);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    if (!HeldInfo(h, out) || !NameIsRealDir(path)) {
        CloseHandle(h);
        return 0;
    }
    out->h = h;
    return 1;
}

int sec_HoldDir(const char* path, SecDir* out)
{
    return HoldOpened(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, out);
}

int sec_MakeSecuredDir(const char* path, SecDir* out)
{
    out->h = INVALID_HANDLE_VALUE;
    SecDirDescriptor d;
    if (!sec_BuildDirDescriptor(&d))
        return 0;
    SECURITY_ATTRIBUTES sa = {sizeof sa, &d.sd, FALSE};
    // Someone may have made it first; it is then taken over below.
    if (!CreateDirectoryA(path, &sa) && GetLastError() != ERROR_ALREADY_EXISTS)
        return 0;

    PrivilegeScope privileges;
    // With the restore privilege and backup semantics the open is granted
    // whatever DACL a former owner left; otherwise taking ownership is.
    if (!HoldOpened(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | SYNCHRONIZE, out))
        return 0;
    DWORD rc = SetSecurityInfo(out->h, SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                   PROTECTED_DACL_SECURITY_INFORMATION,
                               d.owner, NULL, (PACL)d.acl, NULL);
    if (rc != ERROR_SUCCESS) {
        sec_ReleaseDir(out);
        return 0;
    }
    return 1;
}

int sec_DirStillHeld(const char* path, const SecDir* held)
{
    if (held->h == INVALID_HANDLE_VALUE)
        return 0;
    SecDir now;
    if (!HeldInfo(held->h, &now) || !sec_SameFileId(now.id, held->id))
        return 0;
    // The name must still lead to it, as a real directory.
    if (!NameIsRealDir(path))
        return 0;
    FileHandle byName(OpenDir(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE));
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

int sec_DeleteByHandle(HANDLE h, DWORD attributes)
{
    FILE_BASIC_INFO basic;
    memset(&basic, 0, sizeof basic); // zero times: left as they are
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) {
        basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
        if (!basic.FileAttributes)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
            return 0;
    }
    FILE_DISPOSITION_INFO gone;
    gone.DeleteFile = TRUE;
    if (SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone))
        return 1;
    if (readOnly) {
        basic.FileAttributes = attributes;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    return 0;
}

// Deletes one directory entry by a handle opened on the entry itself (a link
// goes as a link) and shared with nobody: a file someone else holds open
// stays, and that is reported.
static int DeleteEntry(const wchar_t* path)
{
    FileHandle h(CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, NULL, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL));
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!h.valid() || !GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info) ||
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    return sec_DeleteByHandle(h.get(), info.FileAttributes);
}

// Listed by wide names: a name the code page cannot show must not escape the
// clearing.
int sec_ClearFiles(const char* dir)
{
    enum { CAP = UTL_MAX_PATH + 1 };
    wchar_t path[CAP];
    int dirLen = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, dir, -1, path, CAP - 4);
    if (dirLen <= 0)
        return 0;
    --dirLen; // without the terminator
    lstrcpyW(path + dirLen, L"\\*");
    int ok = 1;
    WIN32_FIND_DATAW fd;
    FindHandle find(FindFirstFileW(path, &fd));
    if (!find.valid())
        return 0; // it has "." and ".." at least
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue; // sub-directories stay, links to directories included
        if (dirLen + 1 + lstrlenW(fd.cFileName) >= CAP) {
            ok = 0;
            continue;
        }
        lstrcpyW(path + dirLen + 1, fd.cFileName);
        if (!DeleteEntry(path))
            ok = 0;
    } while (FindNextFileW(find.get(), &fd));
    return ok;
}
