// Work inside a held directory: every entry is opened relative to the held
// handle, never following a link, checked through its own handle and deleted
// through it. A name is never resolved again from the drive letter, so a link
// swapped in at any moment leads nowhere.
#include <windows.h>
#include <winternl.h>
#include <string.h>

#include "secure/secure.h"
#include "utl/byhandle.h"
#include "utl/exists.h"
#include "utl/files.h"
#include "utl/handles.h"
#include "utl/path.h"
#include "utl/widename.h"

namespace {

// Final paths come with the "\\?\" prefix or, on some platforms, without it:
// both forms are compared without it.
const wchar_t* WithoutPrefix(const wchar_t* p)
{
    return (p[0] == L'\\' && p[1] == L'\\' && p[2] == L'?' && p[3] == L'\\') ? p + 4 : p;
}

bool AttributesOf(HANDLE h, DWORD* attributes)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return false;
    *attributes = tag.FileAttributes;
    return true;
}

// parent + "\" + name into out; false when it does not fit.
bool JoinWide(wchar_t* out, size_t cap, const wchar_t* parent, const wchar_t* name)
{
    size_t a = lstrlenW(parent), b = lstrlenW(name);
    if (a + 1 + b + 1 > cap)
        return false;
    memcpy(out, parent, a * sizeof(wchar_t));
    out[a] = L'\\';
    memcpy(out + a + 1, name, (b + 1) * sizeof(wchar_t));
    return true;
}

// The final path of h is exactly parentPath\name.
bool IsAtName(HANDLE h, const wchar_t* parentPath, const wchar_t* name)
{
    wchar_t want[SEC_WIDE_PATH], got[SEC_WIDE_PATH];
    return JoinWide(want, SEC_WIDE_PATH, parentPath, name) && sec_FinalPathOf(h, got, SEC_WIDE_PATH) &&
           CompareStringOrdinal(want, -1, got, -1, TRUE) == CSTR_EQUAL;
}

// The platform strips trailing dots and spaces from every component of a
// Win32 name; relative opens take names as they are, so the same is done
// here and a name keeps meaning the file it meant.
bool TrimComponent(wchar_t* c)
{
    size_t n = lstrlenW(c);
    while (n > 0 && (c[n - 1] == L'.' || c[n - 1] == L' '))
        c[--n] = 0;
    return n > 0;
}

bool IsDotOrDotDot(const wchar_t* name, size_t len)
{
    return (len == 1 && name[0] == L'.') || (len == 2 && name[0] == L'.' && name[1] == L'.');
}

// Deletes the file name of dir (whose final path is dirPath) through a handle
// opened on the entry itself and shared with nobody: a file someone else
// holds open stays, and that is reported. A link is deleted as itself; an
// entry whose handle leads anywhere but dirPath\name is left alone.
int DeleteFileAt(HANDLE dir, const wchar_t* dirPath, const wchar_t* name, bool* missing)
{
    *missing = false;
    FileHandle h(sec_OpenAt(dir, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, FILE_OPEN,
                            FILE_NON_DIRECTORY_FILE));
    if (!h.valid()) {
        DWORD err = GetLastError();
        *missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
        return 0;
    }
    DWORD attributes = 0;
    if (!AttributesOf(h.get(), &attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !IsAtName(h.get(), dirPath, name))
        return 0;
    return utl_DeleteByHandle(h.get(), attributes);
}

} // namespace

HANDLE sec_OpenAt(HANDLE dir, const wchar_t* name, ACCESS_MASK access, ULONG share, ULONG disposition,
                  ULONG options, PSECURITY_DESCRIPTOR sd)
{
    size_t len = lstrlenW(name);
    if (len * sizeof(wchar_t) > 0xFFF0) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING us;
    us.Buffer = (PWSTR)name;
    us.Length = us.MaximumLength = (USHORT)(len * sizeof(wchar_t));
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, sd);
    IO_STATUS_BLOCK io;
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS status = NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, NULL, FILE_ATTRIBUTE_NORMAL, share,
                                   disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                                   NULL, 0);
    if (status < 0) {
        SetLastError(RtlNtStatusToDosError(status));
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

int sec_FinalPathOf(HANDLE h, wchar_t* out, DWORD cap)
{
    wchar_t full[SEC_WIDE_PATH];
    DWORD n = GetFinalPathNameByHandleW(h, full, SEC_WIDE_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= SEC_WIDE_PATH)
        return 0;
    const wchar_t* shown = WithoutPrefix(full);
    size_t len = lstrlenW(shown);
    if (len + 1 > cap)
        return 0;
    memcpy(out, shown, (len + 1) * sizeof(wchar_t));
    return 1;
}

int sec_IsPlainEntry(HANDLE h, bool wantDir, const wchar_t* parentPath, const wchar_t* name)
{
    DWORD attributes = 0;
    if (!AttributesOf(h, &attributes) || ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != wantDir ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    return IsAtName(h, parentPath, name);
}

// Listed through the held handle itself, by wide names: a name the code page
// cannot show must not escape the clearing. Passes repeat until one finds no
// file to delete, since an enumeration need not show entries deleted or made
// while it runs.
int sec_ClearFilesAt(HANDLE dir)
{
    wchar_t dirPath[SEC_WIDE_PATH];
    if (!sec_FinalPathOf(dir, dirPath, SEC_WIDE_PATH))
        return 0;
    // Aligned for the records the platform writes into it.
    union {
        FILE_FULL_DIR_INFO first;
        BYTE bytes[8192];
    } buf;
    for (int pass = 0; pass < 64; ++pass) {
        // A listing handle of its own for each pass, opened from the held one
        // (the same directory, never looked up by name): a handle's listing
        // may be read once and kept.
        FileHandle list(ReOpenFile(dir, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
        if (!list.valid())
            return 0;
        bool deleted = false, failed = false;
        FILE_INFO_BY_HANDLE_CLASS cls = FileFullDirectoryRestartInfo;
        while (GetFileInformationByHandleEx(list.get(), cls, &buf, sizeof buf)) {
            cls = FileFullDirectoryInfo;
            for (BYTE* p = buf.bytes;;) {
                const FILE_FULL_DIR_INFO* e = (const FILE_FULL_DIR_INFO*)p;
                const size_t len = e->FileNameLength / sizeof(wchar_t);
                // Sub-directories stay, links to directories included.
                if (!(e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsDotOrDotDot(e->FileName, len)) {
                    wchar_t name[UTL_MAX_PATH + 1];
                    bool missing = false;
                    if (len > UTL_MAX_PATH) {
                        failed = true;
                    } else {
                        memcpy(name, e->FileName, len * sizeof(wchar_t));
                        name[len] = 0;
                        if (DeleteFileAt(dir, dirPath, name, &missing))
                            deleted = true;
                        else if (!missing)
                            failed = true;
                    }
                }
                if (!e->NextEntryOffset)
                    break;
                p += e->NextEntryOffset;
            }
        }
        if (GetLastError() != ERROR_NO_MORE_FILES && GetLastError() != ERROR_FILE_NOT_FOUND)
            return 0;
        if (failed)
            return 0;
        if (!deleted)
            return 1;
    }
    return 0;
}

void sec_RemoveFlatDirAt(HANDLE parent, const wchar_t* name)
{
    wchar_t parentPath[SEC_WIDE_PATH];
    if (!sec_FinalPathOf(parent, parentPath, SEC_WIDE_PATH))
        return;
    // Held without delete sharing while its files go.
    FileHandle dir(sec_OpenAt(parent, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_DIRECTORY_FILE));
    DWORD attributes = 0;
    if (!dir.valid() || !AttributesOf(dir.get(), &attributes))
        return;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Opened as itself: deleting it removes the link, never its target.
        utl_DeleteByHandle(dir.get(), attributes);
        return;
    }
    // A handle that is not at the name came through a link the platform did
    // not show as one: its target is none of our business.
    if (!IsAtName(dir.get(), parentPath, name))
        return;
    sec_ClearFilesAt(dir.get());
    utl_DeleteByHandle(dir.get(), attributes); // refused while anything is left in it
}

// The directory is reached through a handle on its parent, and everything in
// it through a handle on the directory itself: a link swapped in at its name
// while its files go is never entered.
void sec_RemoveFlatDir(const char* dir)
{
    if (!utl_DirExists(dir))
        return;
    wchar_t wide[UTL_MAX_PATH + 1];
    if (!utl_FullLongPathW(dir, wide, UTL_MAX_PATH + 1))
        return;
    wchar_t* slash = NULL;
    for (wchar_t* p = wide; *p; ++p)
        if (*p == L'\\' || *p == L'/')
            slash = p;
    if (!slash || !slash[1])
        return;
    const wchar_t* leaf = slash + 1;
    wchar_t parentPath[UTL_MAX_PATH + 2];
    size_t parentLen = (size_t)(slash - wide);
    memcpy(parentPath, wide, parentLen * sizeof(wchar_t));
    // "C:\x": the parent is the drive's root, "C:\".
    if (parentLen == 2 && parentPath[1] == L':')
        parentPath[parentLen++] = L'\\';
    parentPath[parentLen] = 0;
    FileHandle parent(CreateFileW(parentPath, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL));
    if (!parent.valid())
        return;
    // A link given as dir is opened as itself relative to the held parent
    // and goes as a link, never through it.
    sec_RemoveFlatDirAt(parent.get(), leaf);
}

HANDLE sec_CreateExclusiveAt(HANDLE dir, const char* name)
{
    wchar_t wide[UTL_MAX_PATH + 1];
    if (!name || !MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, UTL_MAX_PATH + 1))
        return INVALID_HANDLE_VALUE;
    wchar_t path[SEC_WIDE_PATH];
    if (!sec_FinalPathOf(dir, path, SEC_WIDE_PATH))
        return INVALID_HANDLE_VALUE;

    // Each directory on the way is opened relative to the one before it and
    // must be a real directory at its own name.
    FileHandle step;
    HANDLE at = dir;
    wchar_t* component = wide;
    for (wchar_t* p = wide;; ++p) {
        if (*p != L'\\' && *p != L'/' && *p != 0)
            continue;
        const bool last = *p == 0;
        *p = 0;
        if (!TrimComponent(component)) {
            SetLastError(ERROR_INVALID_NAME);
            return INVALID_HANDLE_VALUE;
        }
        if (last)
            break;
        FileHandle next(sec_OpenAt(at, component, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_DIRECTORY_FILE));
        if (!next.valid())
            return INVALID_HANDLE_VALUE;
        wchar_t nextPath[SEC_WIDE_PATH];
        if (!sec_IsPlainEntry(next.get(), true, path, component) || !JoinWide(nextPath, SEC_WIDE_PATH, path, component)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        lstrcpyW(path, nextPath);
        step.reset(next.release());
        at = step.get();
        component = p + 1;
    }

    // A file of that name is not reused: someone else may hold it open, or
    // have it hard-linked elsewhere. The create below fails on anything left.
    bool missing = false;
    DeleteFileAt(at, path, component, &missing);
    return sec_OpenAt(at, component, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE,
                      FILE_NON_DIRECTORY_FILE);
}

int sec_DeleteAtIfSame(HANDLE dir, const char* name, const SecFileId& id)
{
    wchar_t wide[UTL_MAX_PATH + 1];
    if (!name || !MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, UTL_MAX_PATH + 1))
        return 0;
    FileHandle h(sec_OpenAt(dir, wide, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, FILE_OPEN,
                            FILE_NON_DIRECTORY_FILE));
    SecFileId now;
    DWORD attributes = 0;
    return h.valid() && sec_FileIdOf(h.get(), &now, &attributes) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           sec_SameFileId(now, id) && utl_DeleteByHandle(h.get(), attributes);
}
