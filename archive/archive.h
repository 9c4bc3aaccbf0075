#ifndef ARCHIVE_ARCHIVE_H
#define ARCHIVE_ARCHIVE_H
#include <windows.h>

#include "archive/format.h"
#include "archive/mix.h"

// File wrappers shared by the unpacker and the packer.
HANDLE utl_OpenFileForRead(const char* path);        // read, share read, must exist
HANDLE utl_NewOrOpenFileForWrite(const char* path);  // read+write, share both, no truncation
// Reads exactly count bytes and unmixes them in place; 0 on a failed or short
// read, the buffer then left as read.
int ReadAndMix(HANDLE h, unsigned char* buf, DWORD count);
// Mixes buf in place (it stays mixed) and writes it; 1 only when all count
// bytes were written.
int MixAndWrite(HANDLE h, unsigned char* buf, DWORD count);

// Unpacks the archive that starts at dwOffset of pszSrcPath\pszSrcFile into
// the existing directory pszDstPath. Outputs are made relative to a handle
// held on that directory, so a link put in its place meanwhile leads nowhere.
// All state is the call's own: two unpacks may run at once. 1 on success; 0 with an ARC_ERR_* code in
// *err otherwise (files written in full so far stay; one cut short by a
// failed write or read is deleted). Every step is in the UtlFile log.
int utl_FileUnpack(const char* pszSrcPath, const char* pszSrcFile, const char* pszDstPath, DWORD* err,
                   DWORD dwOffset);

// What a caller can add to an unpack.
struct UnpackOptions {
    // When set, the archive is read from this open handle (from dwOffset);
    // the path texts then only name the source in the log.
    HANDLE hSource;
    // Called for each output file after its last byte, while its writing
    // handle is still open, with the SHA-256 of its bytes as written (taken
    // in the same pass as the write; NULL for a file wantsDigest declined)
    // and its length. Returns 0 to go on, or the error number with which the
    // unpack then stops (it is logged and stored like the unpacker's own).
    DWORD (*fileDone)(void* ctx, const char* dstPath, HANDLE hOut, const unsigned char* digest, DWORD size);
    void* ctx;
    // When set, the destination directory held open by the caller: every
    // output is made relative to it. Otherwise the unpacker opens pszDstPath
    // itself and holds it for the call.
    HANDLE hDstDir;
    // When set, receives on success the SHA-256 (ARC_DIGEST_LEN bytes) of the
    // archive's bytes as stored, from dwOffset to the end of the end-marker
    // entry and of the trailer after it, when there is one: what the release
    // tool wrote, without what was appended later (a signature).
    unsigned char* archiveDigest;
    // When set, asked for each entry name whether fileDone needs its
    // digest (nonzero); otherwise every file's is taken. A digest costs a
    // pass over the bytes.
    int (*wantsDigest)(void* ctx, const char* name);
    // When set, receives on success how many bytes from dwOffset on the
    // unpack read as part of the archive: the bytes archiveDigest covers
    // (also when archiveDigest is not asked for).
    unsigned long long* archiveBytes;
};
// utl_FileUnpack with options; opt may be null.
int utl_FileUnpackEx(const char* pszSrcPath, const char* pszSrcFile, const char* pszDstPath, DWORD* err,
                     DWORD dwOffset, const UnpackOptions* opt);


// Adds pszSrcPath\pszSrcFile as one entry named pszSrcFile to the archive
// pszDstPath\pszDstFile: bAdd 0 starts a new archive (the old file is
// deleted), bAdd nonzero appends. 1 on success; 0 with an ARC_ERR_* code in
// *err otherwise. *err is left as it was on success.
int utl_FilePack(const char* pszSrcPath, const char* pszSrcFile, const char* pszDstPath, const char* pszDstFile,
                 DWORD* err, int bAdd);

// 1 when an entry name stays inside the directory it is joined to: not empty,
// not absolute or drive-qualified, no ":", no ".." component and no device
// name such as "NUL" or "COM1.txt" as a component.
int utl_IsSafeEntryName(const char* name);
#endif
