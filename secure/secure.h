#ifndef SECURE_SECURE_H
#define SECURE_SECURE_H
// The bootstrap's defences against other local users, in one place.
//
// Setup.exe runs elevated, and every standard user may create folders under
// C:\ and swap any entry there for a link between two of our calls. So:
//  - C:\tmp is held from the first step to the last, so that it cannot be
//    renamed or replaced while we work in it;
//  - the extraction directory is reused only when nobody but administrators
//    can have written to it; anything else is moved aside and a new one is
//    made with its descriptor, held by the very handle that made it;
//  - the waits count only the processes this run started (procwatch.h), so
//    a program of the same name started by anyone else holds no run;
//  - everything inside it (clearing, "Ostra", every output file) is opened
//    relative to a held directory handle, never following a link, and
//    deleted through its own handle, so a link swapped in leads nowhere;
//  - each unpacked file is held, protected against replacement, until the
//    installer has started, and the program about to start is proven right
//    before its start (hold-and-verify).
// Names are never resolved again from the drive letter, except the one the
// platform must be given to start a program, and that one is checked against
// the held handles right before.
#include <windows.h>

#include "utl/path.h"

// ---------------------------------------------------------------- file identity

// Which file an open handle is: its volume and its id there. Taken from the
// platform's file id information (Windows 8 and later; 128-bit ids, right on
// ReFS too) where the file system gives it, else from the 32-bit volume
// serial number and 64-bit file index. The form is part of the identity, so
// two identities of different forms never match.
struct SecFileId {
    DWORD form;
    ULONGLONG volume;
    BYTE id[16];
};
// 1 with *id (and *attributes when asked) set.
int sec_FileIdOf(HANDLE h, SecFileId* id, DWORD* attributes = 0);
bool sec_SameFileId(const SecFileId& a, const SecFileId& b);

// ---------------------------------------------------------------- relative to a held handle

// Opens name (a wide name, or a relative path whose components backslashes
// separate) relative to the open directory dir, never following a reparse point at the
// last component: a link is opened as itself. options are the platform's
// create options (FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, ...);
// disposition FILE_OPEN, FILE_CREATE, ... sd, when given, is the descriptor
// of a newly made entry. INVALID_HANDLE_VALUE with the last error set on
// failure.
HANDLE sec_OpenAt(HANDLE dir, const wchar_t* name, ACCESS_MASK access, ULONG share, ULONG disposition,
                  ULONG options, PSECURITY_DESCRIPTOR sd = 0);

// 1 when h is what it should be: a directory (or a file) that is no reparse
// point, and whose final path is parentPath\name. The last check is the one
// that tells under a platform that opens the target of a link whatever the
// flags say; it needs the parent's final path, from sec_FinalPathOf.
int sec_IsPlainEntry(HANDLE h, bool wantDir, const wchar_t* parentPath, const wchar_t* name);
// The final path of an open handle without the "\\?\" prefix; 0 when it does
// not fit in cap characters. SEC_WIDE_PATH characters hold any final path of
// a directory or file that the defences work with.
enum { SEC_WIDE_PATH = UTL_MAX_PATH * 2 + 8 };
int sec_FinalPathOf(HANDLE h, wchar_t* out, DWORD cap);

// Deletes the file name (8-bit, system code page; relative to the held
// directory dir, possibly through sub-directories) only when it is the file
// id: opened as itself (never through a link at its name), shared with
// nobody, and deleted through that handle. 1 when it is gone.
int sec_DeleteAtIfSame(HANDLE dir, const char* name, const SecFileId& id);

// Deletes every file directly inside the held directory dir (sub-directories
// and links to directories stay), each opened relative to dir and deleted
// through its own handle. 0 when any file is left, e.g. because another
// process holds it open, or when an entry turns out to lead elsewhere.
int sec_ClearFilesAt(HANDLE dir);

// The sub-directory name of the held directory parent loses its files and is
// removed if that leaves it empty; its own sub-directories stay. It is opened
// relative to parent and held while its files are deleted, so a link put in
// its place meanwhile is never entered. A link at the name is removed as a
// link where the platform shows it as one, and left alone otherwise.
void sec_RemoveFlatDirAt(HANDLE parent, const wchar_t* name);

// Makes the output file name (8-bit, system code page; it may pass through
// existing sub-directories of dir) new: whatever file has the name is deleted
// through its own handle, then the name is created, opened for reading and
// writing and sharing read and delete access: the held handle and, when a
// write fails, the unpacker open it from this handle for deleting. Nobody else
// can write meanwhile; a rename or delete is caught by the checks before a
// start. Every directory on the way is opened
// relative to the one before and must be a real directory.
// INVALID_HANDLE_VALUE when the name cannot be made that way.
HANDLE sec_CreateExclusiveAt(HANDLE dir, const char* name);

// ---------------------------------------------------------------- the extraction directory

// The descriptor of the extraction directory: owner Administrators; a
// protected DACL (nothing inherited from above) granting full control to
// SYSTEM and Administrators and nothing to anyone else, each entry inherited
// by the files and directories made inside.
struct SecDirDescriptor {
    SECURITY_DESCRIPTOR sd;
    BYTE owner[SECURITY_MAX_SID_SIZE];
    BYTE system[SECURITY_MAX_SID_SIZE];
    BYTE acl[256];
};
int sec_BuildDirDescriptor(SecDirDescriptor* d);

// Who may own, or be granted write access to, a directory that is reused.
struct SecTrust {
    enum { MAX = 4 };
    BYTE sid[MAX][SECURITY_MAX_SID_SIZE];
    unsigned count;
};
// What the trust is built from: what the platform says of itself and of the
// running token.
struct SecTrustBasis {
    int keepsNoDescriptors; // Wine (it exports wine_get_version from ntdll)
    PSID tokenUser;
    PSID tokenOwner;        // the owner the token gives new objects
};
// Administrators and SYSTEM, nobody else; never the token's default owner,
// which under the policy "default owner: object creator" is the
// administrator's own account. Wine keeps no descriptors and reports every
// directory as owned by, and writable for, the token's user; there (and only
// there) that user is trusted too, so the prefix's own directory is reused
// as on a machine that keeps them.
int sec_TrustFrom(SecTrust* trust, const SecTrustBasis& basis);
// The same from the running platform and token.
int sec_PlatformTrust(SecTrust* trust);
// The decision on an existing directory's descriptor: 1 when its owner is
// trusted and its DACL grants write access (any right that could change the
// directory, its entries or its descriptor) to nobody else. A missing DACL
// grants everything to everyone.
int sec_MayReuseDir(PSECURITY_DESCRIPTOR sd, const SecTrust& trust);

// A directory held open so that nobody can rename, delete or replace it (no
// delete sharing, with data access so the sharing check applies).
struct SecDir {
    HANDLE h;
    SecFileId id;
};

// Opens the directory at path (a real directory, not a link) and holds it,
// making it first with the default permissions when it is missing. 0 when it
// is not a real directory or cannot be held.
int sec_HoldOrMakeDir(const char* path, SecDir* out);

// What a test may put in place of the platform when the extraction directory
// is prepared.
struct SecDirSeams {
    // The reuse decision on an existing directory, opened as h.
    int (*mayReuse)(HANDLE h);
    // Moves the entry open as h aside to newName inside root; 1 on success.
    int (*moveAside)(HANDLE h, HANDLE root, const wchar_t* newName);
};
extern const SecDirSeams kPlatformDirSeams;

// The extraction directory name inside the held directory root: an existing
// one that only administrators can have written to is reused (its files and
// sub-directories stay); anything else at the name (a directory of someone
// else's, a link, a file) is moved aside within root to a name with a random
// part and left there; then the directory is made with the descriptor above by the
// handle that is kept. 0 when nothing usable can be had, or what is there
// cannot be moved aside.
int sec_OpenExtractDir(const SecDir* root, const char* name, SecDir* out,
                       const SecDirSeams& seams = kPlatformDirSeams);

// 1 when path still opens to the held directory and that is still a real
// directory.
int sec_DirStillHeld(const char* path, const SecDir* held);
void sec_ReleaseDir(SecDir* held);

// ---------------------------------------------------------------- hold and verify

// The unpacked files, each held from its writing until the installer has
// started, with the SHA-256 and size taken while it was written. The held
// handle reads only and shares read and write but not delete: nobody can
// rename, delete or replace the file, the companion may still rewrite a data
// file beside it, and the platform may map it to start it.
enum { SEC_DIGEST_LEN = 32 };
struct SecHeldFile {
    char path[UTL_MAX_PATH + 1];
    HANDLE h;              // the file itself while held: its identity is asked through it
    unsigned char digest[SEC_DIGEST_LEN];
    int hasDigest;         // taken only for the programs to be started
    DWORD size;
};
struct SecHold {
    SecDir root;           // C:\tmp
    SecDir dir;            // the extraction directory
    char rootPath[UTL_MAX_PATH + 1];
    char dirPath[UTL_MAX_PATH + 1];
    SecHeldFile* files;    // heap block
    unsigned count, cap;
    int broken;            // a step failed: nothing may be started
};
void sec_InitHold(SecHold* hold);

// Called when an output file's last byte has been written, with its writing
// handle still open: notes the file's identity, the SHA-256 of its bytes
// (NULL for a file that will not be started: it cannot then be) and its size,
// and opens the held handle from the writing one (no name is looked up again,
// so there is no moment in which the file is not held).
int sec_NoteWritten(SecHold* hold, const char* path, HANDLE hWriter, const unsigned char* digest, DWORD size);

// Right before a start: exePath is a held file whose size, asked through the
// held handle, is the size written, and whose bytes up to that size, read
// again through it, have the SHA-256 taken while writing; its path still
// leads to its held file (same volume and file id); the root and the
// extraction directory are still the held, real directories. 0 (and the
// hold broken) otherwise. The other held files need no look: none of their
// names can change while they are held.
int sec_VerifyBeforeStart(SecHold* hold, const char* exePath);

// Lets the unpacked files go (the installer may change them once started);
// the directories stay held.
void sec_ReleaseFiles(SecHold* hold);
// Lets every held file go and deletes it, for a payload that must not stay:
// each is opened again at its name relative to the held directory, shared
// with nobody, and deleted through that handle only when it is still the
// held file (same file id). The hold is broken. 0 when any file stays.
int sec_DeleteHeldFiles(SecHold* hold);
// Closes every handle of the hold and frees its memory.
void sec_ReleaseHold(SecHold* hold);

// 1 when the open file h is the running program's own image file.
int sec_IsRunningImage(HANDLE h);

// ---------------------------------------------------------------- by path

// Makes (or reuses) the directory "C:\tmp\<prefix><n>", n being GetTickCount()
// when useTick is set and 0 otherwise, and copies its path into out. With
// clearFiles set an existing directory loses its files (sub-directories stay).
// An existing directory is reused only when nobody but administrators can
// have written to it; anything else at the name is moved aside (renamed
// within C:\tmp and left there) and the directory is made anew with the
// secured descriptor above. 0 when C:\tmp or the candidate cannot be made,
// C:\tmp is not a real directory (a junction or symbolic link planted
// there), what is at the name can be neither reused nor moved aside, the path
// does not fit in cap, or with clearFiles a file cannot be deleted.
int sec_MakeTempDir(char* out, unsigned cap, const char* prefix, int useTick, int clearFiles);
// The same, leaving C:\tmp and the directory held in hold (sec_InitHold'ed by
// the caller, released with sec_ReleaseHold), so that neither can be renamed
// or replaced while the caller works in them; hold->dir.h is the handle to
// work relative to. out is only written on success of the directory step.
int sec_MakeTempDirHeld(char* out, unsigned cap, const char* prefix, int useTick, int clearFiles, SecHold* hold);

// sec_RemoveFlatDirAt by path (taken as the platform's ANSI calls take it:
// relative, short or with a byte the code page has no character for): deletes the files directly inside dir, then
// removes dir if that left it empty; sub-directories and their contents are
// not touched. dir is opened through a handle on its parent and its files
// through a handle on dir, so a link swapped in at its name meanwhile is
// never entered; a link given as dir is removed as a link.
void sec_RemoveFlatDir(const char* dir);
#endif
