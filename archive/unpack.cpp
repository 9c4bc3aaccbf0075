// The unpacker, as its steps: the source and destination, the header, each
// entry's name, size and bytes, and the end marker with the trailer. The
// archive's bytes as stored are digested as they are read (archive/
// stored_reader.h; the SHA-256 on a second thread where there is one) while
// this thread unmixes and writes them.
#include <string.h>

#include "archive/archive.h"
#include "archive/stored_reader.h"
#include "archive/trailer.h"
#include "integrity/sha256.h"
#include "secure/secure.h"
#include "utl/exists.h"
#include "utl/files.h"
#include "utl/handles.h"
#include "utl/log.h"
#include "utl/path.h"
#include "utl/text.h"

static const char kModule[] = "UtlFile";

static void Progress(Text& line)
{
    utl_WriteLog(kModule, line.c_str(), 0);
}

static int Fail(DWORD* err, DWORD code)
{
    Text line;
    line.appendf("utl_FileUnpack:Err: %u.", (unsigned)code);
    utl_WriteLog(kModule, line.c_str(), 0);
    *err = code;
    return 0;
}

namespace {

// One call's state: two unpacks at once share nothing.
struct Unpack {
    const char* dstRoot;
    size_t dstLen;
    HANDLE dstDir;
    const UnpackOptions* opt;
    DWORD archiveLen;
    // 64 bits, so that no field values can wrap the sum back below the end.
    unsigned long long total;
    StoredReader in;
    unsigned char* plain; // one unmixed block, SR_BLOCK bytes
    DWORD* err;
};

// What a step of the entry loop ends in.
enum { STEP_FAILED = 0, STEP_NEXT = 1, STEP_DONE = 2 };

// Reads exactly count stored bytes (the digests take them too); NULL on a
// failed or short read.
const unsigned char* ReadStored(Unpack& u, DWORD count)
{
    DWORD got = 0;
    BOOL ok = FALSE;
    const unsigned char* block = sr_Read(&u.in, count, &got, &ok);
    return ok && got == count ? block : NULL;
}

// Whether the trailer's tag comes next; the file pointer stays where it was.
int IsTrailerTagNext(HANDLE src)
{
    char tag[ARC_TRAILER_TAG_LEN];
    DWORD got = 0;
    LONG high = 0;
    const DWORD at = SetFilePointer(src, 0, &high, FILE_CURRENT);
    const int found = ReadFile(src, tag, sizeof tag, &got, NULL) && got == sizeof tag &&
                      memcmp(tag, ARC_TRAILER_TAG, sizeof tag) == 0;
    SetFilePointer(src, (LONG)at, &high, FILE_BEGIN);
    return found;
}

// After the end marker: a trailer, when one is there, must prove the archive's
// bytes. Returns 0 (with the code stored) only when a trailer is present and
// does not hold; no trailer, or other bytes there, pass as before. A trailer
// belongs to the archive's SHA-256; other bytes there (a signature) do not.
int CheckTrailer(Unpack& u)
{
    const DWORD consumed = (DWORD)u.total;
    const uint32_t crc = sr_Crc(&u.in);
    const DWORD left = u.archiveLen - consumed;
    unsigned char t[ARC_TRAILER_LEN];
    DWORD want = left < (DWORD)ARC_TRAILER_LEN ? left : (DWORD)ARC_TRAILER_LEN, got = 0;
    if (want == 0 || !ReadFile(u.in.src, t, want, &got, NULL))
        return 1;
    int intact = 0;
    uint32_t len = 0, stored = 0;
    if (!ArcReadTrailer(t, got, &intact, &len, &stored))
        return 1;
    sr_Add(&u.in, t, got);
    if (intact && len == consumed && stored == crc)
        return 1;
    // A damaged trailer fails closed, like a damaged archive. The figures
    // tell which part did not hold.
    Text line;
    line.appendf("utl_FileUnpack: dwArchiveLen = %d dwArchiveCrc = %d dwTrailerLen = %d dwTrailerCrc = %d",
                 (int)consumed, (int)crc, (int)len, (int)stored);
    Progress(line);
    return Fail(u.err, ARC_ERR_CHECKSUM);
}

// The source and the destination: logged, checked, and opened or taken from
// the caller. On success the source (ownSrc, or the caller's handle) is open
// at dwOffset and u.dstDir is the held destination.
int OpenEnds(Unpack& u, const char* pszSrcPath, const char* pszSrcFile, DWORD dwOffset, FileHandle& ownSrc,
             FileHandle& ownDir)
{
    const HANDLE given = u.opt ? u.opt->hSource : NULL;
    {
        Text line("utl_FileUnpack: pszSrcPath = ");
        line.append(pszSrcPath);
        line.append(" pszSrcFile = ");
        line.append(pszSrcFile);
        line.append(" pszDstPath = ");
        line.append(u.dstRoot);
        Progress(line);
    }
    if (strlen(pszSrcPath) + strlen(pszSrcFile) >= UTL_MAX_PATH || u.dstLen >= UTL_MAX_PATH)
        return Fail(u.err, ARC_ERR_PATH_TOO_LONG);

    char srcPath[UTL_MAX_PATH + 1];
    utl_JoinPath(srcPath, sizeof srcPath, pszSrcPath, pszSrcFile);
    {
        Text line("utl_FileUnpack: szSrcAbsFile = ");
        line.append(srcPath);
        Progress(line);
    }
    if (!given && !utl_FileExists(srcPath))
        return Fail(u.err, ARC_ERR_NO_SOURCE);
    if (!utl_DirExists(u.dstRoot))
        return Fail(u.err, ARC_ERR_NO_DEST_DIR);
    // Every output is made relative to this handle; without delete sharing
    // the directory cannot be renamed or replaced while it is held.
    const HANDLE givenDir = u.opt ? u.opt->hDstDir : NULL;
    if (!givenDir) {
        ownDir.reset(CreateFileA(u.dstRoot, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL));
        DWORD attributes = 0;
        SecFileId id;
        if (!ownDir.valid() || !sec_FileIdOf(ownDir.get(), &id, &attributes) ||
            !(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return Fail(u.err, ARC_ERR_NO_DEST_DIR);
    }
    u.dstDir = givenDir ? givenDir : ownDir.get();

    unsigned long high = 0, low = 0;
    int sized;
    if (given) {
        DWORD hi = 0;
        DWORD lo = GetFileSize(given, &hi);
        sized = !(lo == INVALID_FILE_SIZE && GetLastError() != NO_ERROR);
        high = hi;
        low = lo;
    } else {
        sized = utl_GetFileSize(srcPath, &high, &low);
    }
    {
        Text line;
        line.appendf("utl_FileUnpack: dwSizeHigh = %d dwSizeLow = %d", (int)high, (int)low);
        Progress(line);
    }
    if (!sized || high != 0 || dwOffset >= low)
        return Fail(u.err, ARC_ERR_SIZE);
    u.archiveLen = (DWORD)low - dwOffset;
    {
        Text line;
        line.appendf("utl_FileUnpack: dwSizeLow = dwSizeLow - dwOffset= %d", (int)u.archiveLen);
        Progress(line);
    }

    ownSrc.reset(given ? INVALID_HANDLE_VALUE : utl_OpenFileForRead(srcPath));
    if (!given && !ownSrc.valid())
        return Fail(u.err, ARC_ERR_OPEN);
    const HANDLE src = given ? given : ownSrc.get();
    // The high half keeps offsets of 2 GiB and more from reading as negative.
    LONG moveHigh = 0;
    SetFilePointer(src, (LONG)dwOffset, &moveHigh, FILE_BEGIN);
    return 1;
}

int ReadHeader(Unpack& u)
{
    const unsigned char* stored = ReadStored(u, ARC_MAGIC_LEN);
    if (!stored)
        return Fail(u.err, ARC_ERR_SHORT_MAGIC);
    unsigned char magic[ARC_MAGIC_LEN];
    MixCopy(magic, stored, ARC_MAGIC_LEN);
    if (memcmp(magic, ARC_MAGIC, ARC_MAGIC_LEN) != 0)
        return Fail(u.err, ARC_ERR_BAD_MAGIC);
    u.total = ARC_MAGIC_LEN;
    utl_WriteLog(kModule, "utl_FileUnpack: dwCurTotalLen = 17", 0);
    return 1;
}

// The two length fields of the next entry.
int ReadEntrySize(Unpack& u, DWORD* nameLen, DWORD* dataLen)
{
    DWORD got = 0;
    BOOL ok = FALSE;
    const unsigned char* field = sr_Read(&u.in, ARC_FIELD_LEN, &got, &ok);
    if (!ok) {
        Text line;
        line.appendf("utl_FileUnpack: ReadFile failed with err. %d", (int)GetLastError());
        Progress(line);
        return Fail(u.err, ARC_ERR_NAME_LEN);
    }
    *nameLen = 0;
    memcpy(nameLen, field, got); // little-endian host: the stored bytes
    {
        Text line;
        line.appendf("utl_FileUnpack: dwBufDataLen = %d dwCurFileNameLen = %d sizeof(DWORD) = %d", (int)got,
                     (int)*nameLen, (int)sizeof(DWORD));
        Progress(line);
    }
    if (got < ARC_FIELD_LEN || *nameLen > ARC_MAX_NAME_LEN || *nameLen + u.dstLen >= UTL_MAX_PATH) {
        // A trailer where an entry should start: the end marker before it
        // was damaged.
        if (got == ARC_FIELD_LEN && memcmp(nameLen, ARC_TRAILER_TAG, ARC_FIELD_LEN) == 0 &&
            SetFilePointer(u.in.src, -(LONG)ARC_FIELD_LEN, NULL, FILE_CURRENT) != INVALID_SET_FILE_POINTER &&
            IsTrailerTagNext(u.in.src))
            return Fail(u.err, ARC_ERR_CHECKSUM);
        return Fail(u.err, ARC_ERR_NAME_LEN);
    }

    field = ReadStored(u, ARC_FIELD_LEN);
    if (!field)
        return Fail(u.err, ARC_ERR_DATA_LEN);
    memcpy(dataLen, field, ARC_FIELD_LEN);

    u.total += (unsigned long long)*nameLen + *dataLen + ARC_ENTRY_HEAD_LEN;
    {
        Text line;
        line.appendf("utl_FileUnpack: dwCurTotalLen = %d", (int)(DWORD)u.total);
        Progress(line);
    }
    if (u.total > u.archiveLen)
        return Fail(u.err, ARC_ERR_PAST_END);
    return 1;
}

// The entry's name into name[ARC_MAX_NAME_LEN + 1], and the output path it
// names into dstPath[UTL_MAX_PATH + 1].
int ReadEntryName(Unpack& u, DWORD nameLen, char* name, char* dstPath)
{
    const unsigned char* stored = ReadStored(u, nameLen);
    if (!stored)
        return Fail(u.err, ARC_ERR_NAME_READ);
    MixCopy((unsigned char*)name, stored, nameLen);
    name[nameLen] = 0;
    utl_JoinPath(dstPath, UTL_MAX_PATH + 1, u.dstRoot, name);
    Text line("utl_FileUnpack: szDstAbsFile = ");
    line.append(dstPath);
    Progress(line);
    return 1;
}

// The end marker's entry and the trailer after it.
int ReadEnd(Unpack& u, DWORD dataLen)
{
    utl_WriteLog(kModule, "utl_FileUnpack: The file is end.", 0);
    // Our tools give the marker no data. A trailer right after its name
    // means its length field was damaged.
    if (dataLen != 0 && IsTrailerTagNext(u.in.src))
        return Fail(u.err, ARC_ERR_CHECKSUM);
    // Another writer's marker data belongs to the sums.
    for (DWORD skipped = 0; skipped < dataLen;) {
        DWORD chunk = dataLen - skipped < (DWORD)SR_BLOCK ? dataLen - skipped : (DWORD)SR_BLOCK;
        if (!ReadStored(u, chunk))
            return 1; // no trailer can follow what cannot be read
        skipped += chunk;
    }
    return CheckTrailer(u);
}

// A file cut short is not left behind as if it were whole. Its writing
// handle may not delete (a held handle could not be opened from it while
// everyone else is refused): it is closed, and the file deleted at its name
// in the held directory only if it is still the file written.
void DeleteCutShort(Unpack& u, FileHandle& out, const char* name)
{
    SecFileId id;
    const int known = sec_FileIdOf(out.get(), &id);
    out.close();
    if (known)
        sec_DeleteAtIfSame(u.dstDir, name, id);
}

// The entry's bytes, unmixed into a new file, with the file's SHA-256 taken
// as they are written.
int WriteEntryData(Unpack& u, const char* name, const char* dstPath, DWORD dataLen)
{
    // A name that climbs out of the destination could overwrite any file
    // the (elevated) bootstrap can reach; one that passes through a link
    // is refused where it is opened.
    if (!utl_IsSafeEntryName(name))
        return Fail(u.err, ARC_ERR_CREATE);

    // Made new, so no older, longer file of the name keeps its tail, and
    // shared for reading only while it is written.
    FileHandle out(sec_CreateExclusiveAt(u.dstDir, name));
    if (!out.valid())
        return Fail(u.err, ARC_ERR_CREATE);

    const bool report = u.opt && u.opt->fileDone;
    const bool digest = report && (!u.opt->wantsDigest || u.opt->wantsDigest(u.opt->ctx, name));
    Sha256Ctx sha;
    Sha256Init(&sha);
    for (DWORD copied = 0; copied < dataLen;) {
        DWORD chunk = dataLen - copied;
        if (chunk > SR_BLOCK)
            chunk = SR_BLOCK;
        const unsigned char* stored = ReadStored(u, chunk);
        if (!stored) {
            DeleteCutShort(u, out, name);
            return Fail(u.err, ARC_ERR_DATA_READ);
        }
        MixCopy(u.plain, stored, chunk);
        if (digest)
            Sha256Update(&sha, u.plain, chunk);
        DWORD done = 0;
        if (!WriteFile(out.get(), u.plain, chunk, &done, NULL) || done != chunk) {
            DeleteCutShort(u, out, name);
            return Fail(u.err, ARC_ERR_WRITE);
        }
        copied += chunk;
    }
    if (report) {
        unsigned char fileDigest[ARC_DIGEST_LEN];
        Sha256Final(&sha, fileDigest);
        const DWORD refused = u.opt->fileDone(u.opt->ctx, dstPath, out.get(), digest ? fileDigest : NULL, dataLen);
        if (refused)
            return Fail(u.err, refused);
    }
    return 1;
}

// One entry: its size, its name, then its bytes or, for the end marker, the
// end of the archive.
int Entry(Unpack& u, unsigned number)
{
    {
        Text line;
        line.appendf("utl_FileUnpack: unpack time = %d", (int)number);
        Progress(line);
    }
    DWORD nameLen = 0, dataLen = 0;
    if (!ReadEntrySize(u, &nameLen, &dataLen))
        return STEP_FAILED;
    char name[ARC_MAX_NAME_LEN + 1], dstPath[UTL_MAX_PATH + 1];
    if (!ReadEntryName(u, nameLen, name, dstPath))
        return STEP_FAILED;
    if (strcmp(name, ARC_END_NAME) == 0)
        return ReadEnd(u, dataLen) ? STEP_DONE : STEP_FAILED;
    return WriteEntryData(u, name, dstPath, dataLen) ? STEP_NEXT : STEP_FAILED;
}

} // namespace

int utl_FileUnpack(const char* pszSrcPath, const char* pszSrcFile, const char* pszDstPath, DWORD* err,
                   DWORD dwOffset)
{
    return utl_FileUnpackEx(pszSrcPath, pszSrcFile, pszDstPath, err, dwOffset, NULL);
}

int utl_FileUnpackEx(const char* pszSrcPath, const char* pszSrcFile, const char* pszDstPath, DWORD* err,
                     DWORD dwOffset, const UnpackOptions* opt)
{
    if (!pszSrcPath || !pszSrcFile || !pszDstPath)
        return Fail(err, ARC_ERR_NULL_ARG);
    Unpack u;
    memset(&u, 0, sizeof u);
    u.dstRoot = pszDstPath;
    u.dstLen = strlen(pszDstPath);
    u.opt = opt;
    u.err = err;
    FileHandle ownSrc, ownDir;
    if (!OpenEnds(u, pszSrcPath, pszSrcFile, dwOffset, ownSrc, ownDir))
        return 0;

    // The call's own blocks: on the heap, so they cost the stack nothing, and
    // two unpacks at once never share them. Without them nothing can be read.
    HeapBlock plain(SR_BLOCK);
    u.plain = (unsigned char*)plain.get();
    struct Reader {
        StoredReader* r;
        ~Reader() { sr_Close(r); }
    } closeReader = {&u.in};
    if (!sr_Open(&u.in, ownSrc.valid() ? ownSrc.get() : opt->hSource, opt && opt->archiveDigest) || !u.plain)
        return Fail(err, ARC_ERR_OPEN);

    if (!ReadHeader(u))
        return 0;
    int step = STEP_NEXT;
    for (unsigned number = 1; step == STEP_NEXT && u.total < u.archiveLen; ++number)
        step = Entry(u, number);
    if (step == STEP_FAILED)
        return 0;
    // Without an end marker there is no trailer to check; the digest then
    // covers every byte up to the end of the file.
    if (opt && opt->archiveDigest)
        sr_Sha256(&u.in, opt->archiveDigest);
    if (opt && opt->archiveBytes)
        *opt->archiveBytes = u.in.bytes;
    return 1;
}
