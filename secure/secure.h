#ifndef SECURE_SECURE_H
#define SECURE_SECURE_H
// The bootstrap's defences against other local users, in one place.
//
// Setup.exe runs elevated, and every standard user may create folders under
// C:\ and write into them. So:
//  - the extraction directory gets an explicit descriptor (secured directory)
//    and is held open so that it cannot be renamed or replaced;
//  - clearing it must really clear it;
//  - each output file is created fresh and opened so that nobody else can
//    write to it (exclusive create);
//  - each unpacked file is held open, read-only and sharing read only, until
//    the installer has started, and its bytes and identity are proven right
//    before each start (hold-and-verify, link checks).
// A check on a path is stale by the next call, so checks here are made on
// held handles wherever the platform allows.
#include <windows.h>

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

// ---------------------------------------------------------------- secured directory

// The descriptor of the extraction directory: owner Administrators; a
// protected DACL (nothing inherited from above) granting full control to
// SYSTEM and Administrators and read and execute to Users, each inherited by
// the files and directories made inside.
struct SecDirDescriptor {
    SECURITY_DESCRIPTOR sd;
    BYTE owner[SECURITY_MAX_SID_SIZE];
    BYTE system[SECURITY_MAX_SID_SIZE];
    BYTE users[SECURITY_MAX_SID_SIZE];
    BYTE acl[256];
};
int sec_BuildDirDescriptor(SecDirDescriptor* d);

// A directory opened without following links and held so that nobody can
// rename or delete it (no delete sharing); closed by sec_ReleaseDir.
struct SecDir {
    HANDLE h;
    SecFileId id;
};

// Opens path, which must be a real directory (not a junction or symbolic
// link), and holds it. 0 when it is missing, not a directory, a link, or open
// elsewhere with delete access.
int sec_HoldDir(const char* path, SecDir* out);
// Creates path with the descriptor above unless it exists, then holds it and
// sets the descriptor's owner and DACL on the held handle, so an existing
// directory gets them too (the take-ownership and restore privileges are
// enabled for that step when the token has them). 0 on any failure.
int sec_MakeSecuredDir(const char* path, SecDir* out);
// 1 when path still opens to the held directory and that is still a real
// directory.
int sec_DirStillHeld(const char* path, const SecDir* held);
void sec_ReleaseDir(SecDir* held);

// Deletes the file open as h (opened on the entry itself, with DELETE and
// FILE_WRITE_ATTRIBUTES access), whose attributes are given: a read-only flag
// is cleared through the same handle first and put back if the deletion
// fails. 1 when the file is gone once h is closed.
int sec_DeleteByHandle(HANDLE h, DWORD attributes);

// Deletes every file directly inside dir (sub-directories stay), without
// following links. 0 when any file is left, e.g. because another process
// holds it open.
int sec_ClearFiles(const char* dir);

// ---------------------------------------------------------------- exclusive create

// Removes whatever file has the name, then creates it new, opened for reading
// and writing and sharing read access only. INVALID_HANDLE_VALUE when the name
// cannot be created that way.
HANDLE sec_CreateExclusive(const char* path);

// ---------------------------------------------------------------- hold and verify

// The unpacked files, each held read-only (sharing read only) from its
// writing until the installer has started, with the CRC-32 and size taken
// while it was written. CreateProcess refuses an image someone may write to,
// so the writing handle has to give way to the read-only one; the moment
// between them is not trusted: identity and CRC prove that nothing changed.
struct SecHeldFile {
    char path[261];
    HANDLE h;              // INVALID_HANDLE_VALUE while the writer still has it
    SecFileId id;
    DWORD crc, size;
};
struct SecHold {
    SecDir root;           // C:\tmp
    SecDir dir;            // the extraction directory
    char rootPath[261];
    char dirPath[261];
    SecHeldFile* files;    // heap block
    unsigned count, cap;
    int broken;            // a step failed: nothing may be started
    // Reads a held file through its handle from its first byte and gives the
    // CRC-32 and size in the form passed to sec_NoteWritten.
    int (*crcOf)(HANDLE h, DWORD* crc, DWORD* size);
};
void sec_InitHold(SecHold* hold);

// Takes the extraction directory and its parent into the hold. The caller has
// already made dirPath with sec_MakeSecuredDir into hold->dir.
int sec_HoldRoot(SecHold* hold, const char* rootPath, const char* dirPath);

// Called when an output file's last byte has been written, with its writing
// handle still open: notes the file's identity, CRC and size. The read-only
// handle is opened by sec_HoldPending once the writer is closed.
int sec_NoteWritten(SecHold* hold, const char* path, HANDLE hWriter, DWORD crc, DWORD size);
// Opens the read-only handle of every noted file whose writer is closed, and
// checks that it is the very file written. 0 (and the hold broken) otherwise.
int sec_HoldPending(SecHold* hold);

// Right before a start: exePath is a held file whose bytes, read again
// through the held handle, still have the CRC taken while writing; every held
// path still leads to its held file (same volume and file id); the root and the extraction directory are still the held, real
// directories. 0 (and the hold broken) otherwise.
int sec_VerifyBeforeStart(SecHold* hold, const char* exePath);

// Closes every handle of the hold and frees its memory.
void sec_ReleaseHold(SecHold* hold);

// 1 when the open file h is the running program's own image file.
int sec_IsRunningImage(HANDLE h);
#endif
