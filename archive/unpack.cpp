#include <string.h>

#include "archive/archive.h"
#include "archive/trailer.h"
#include "integrity/crc32.h"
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

// Reads exactly count bytes as stored and adds them to the running CRC.
static int ReadStored(HANDLE h, unsigned char* buf, DWORD count, uint32_t* crc)
{
    DWORD got = 0;
    if (!ReadFile(h, buf, count, &got, NULL) || got != count)
        return 0;
    *crc = Crc32Update(*crc, buf, count);
    return 1;
}

// Whether the trailer's tag comes next; the file pointer stays where it was.
static int IsTrailerTagNext(HANDLE src)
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
// does not hold; no trailer, or other bytes there, pass as before.
static int CheckTrailer(HANDLE src, DWORD archiveLen, DWORD consumed, uint32_t crc, DWORD* err)
{
    const DWORD left = archiveLen - consumed;
    unsigned char t[ARC_TRAILER_LEN];
    DWORD want = left < (DWORD)ARC_TRAILER_LEN ? left : (DWORD)ARC_TRAILER_LEN, got = 0;
    if (want == 0 || !ReadFile(src, t, want, &got, NULL))
        return 1;
    int intact = 0;
    uint32_t len = 0, stored = 0;
    if (!ArcReadTrailer(t, got, &intact, &len, &stored))
        return 1;
    if (intact && len == consumed && stored == crc)
        return 1;
    // A damaged trailer fails closed, like a damaged archive. The figures
    // tell which part did not hold.
    Text line;
    line.appendf("utl_FileUnpack: dwArchiveLen = %d dwArchiveCrc = %d dwTrailerLen = %d dwTrailerCrc = %d",
                 (int)consumed, (int)crc, (int)len, (int)stored);
    Progress(line);
    return Fail(err, ARC_ERR_CHECKSUM);
}

int utl_FileUnpack(const char* pszSrcPath, const char* pszSrcFile, const char* pszDstPath, DWORD* err,
                   DWORD dwOffset)
{
    return utl_FileUnpackEx(pszSrcPath, pszSrcFile, pszDstPath, err, dwOffset, NULL);
}

int utl_FileUnpackEx(const char* pszSrcPath, const char* pszSrcFile, const char* pszDstPath, DWORD* err,
                     DWORD dwOffset, const UnpackOptions* opt)
{
    const HANDLE given = opt ? opt->hSource : NULL;
    if (!pszSrcPath || !pszSrcFile || !pszDstPath)
        return Fail(err, ARC_ERR_NULL_ARG);
    {
        Text line("utl_FileUnpack: pszSrcPath = ");
        line.append(pszSrcPath);
        line.append(" pszSrcFile = ");
        line.append(pszSrcFile);
        line.append(" pszDstPath = ");
        line.append(pszDstPath);
        Progress(line);
    }
    const size_t dstLen = strlen(pszDstPath);
    if (strlen(pszSrcPath) + strlen(pszSrcFile) >= UTL_MAX_PATH || dstLen >= UTL_MAX_PATH)
        return Fail(err, ARC_ERR_PATH_TOO_LONG);

    char srcPath[UTL_MAX_PATH + 1];
    utl_JoinPath(srcPath, sizeof srcPath, pszSrcPath, pszSrcFile);
    {
        Text line("utl_FileUnpack: szSrcAbsFile = ");
        line.append(srcPath);
        Progress(line);
    }
    if (!given && !utl_FileExists(srcPath))
        return Fail(err, ARC_ERR_NO_SOURCE);
    if (!utl_DirExists(pszDstPath))
        return Fail(err, ARC_ERR_NO_DEST_DIR);
    // Every output is made relative to this handle; without delete sharing
    // the directory cannot be renamed or replaced while it is held.
    const HANDLE givenDir = opt ? opt->hDstDir : NULL;
    FileHandle ownDir;
    if (!givenDir) {
        ownDir.reset(CreateFileA(pszDstPath, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL));
        DWORD attributes = 0;
        SecFileId id;
        if (!ownDir.valid() || !sec_FileIdOf(ownDir.get(), &id, &attributes) ||
            !(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return Fail(err, ARC_ERR_NO_DEST_DIR);
    }
    const HANDLE dstDir = givenDir ? givenDir : ownDir.get();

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
        return Fail(err, ARC_ERR_SIZE);
    const DWORD archiveLen = (DWORD)low - dwOffset;
    {
        Text line;
        line.appendf("utl_FileUnpack: dwSizeLow = dwSizeLow - dwOffset= %d", (int)archiveLen);
        Progress(line);
    }

    // The call's own I/O block: on the heap, so a 64 KB block costs the stack
    // nothing, and two unpacks at once never share it. Without it nothing
    // can be read.
    HeapBlock block(ARC_BUF_SIZE + 1);
    unsigned char* const buf = (unsigned char*)block.get();
    if (!buf)
        return Fail(err, ARC_ERR_OPEN);
    FileHandle opened(given ? INVALID_HANDLE_VALUE : utl_OpenFileForRead(srcPath));
    const HANDLE src = given ? given : opened.get();
    if (!given && !opened.valid())
        return Fail(err, ARC_ERR_OPEN);
    // The high half keeps offsets of 2 GiB and more from reading as negative.
    LONG moveHigh = 0;
    SetFilePointer(src, (LONG)dwOffset, &moveHigh, FILE_BEGIN);

    // CRC of every archive byte as stored, for the trailer. Entry data is
    // summed per file and joined in, so each byte passes the CRC only once.
    uint32_t crc = 0;
    if (!ReadStored(src, buf, ARC_MAGIC_LEN, &crc))
        return Fail(err, ARC_ERR_SHORT_MAGIC);
    MixBuffer(buf, ARC_MAGIC_LEN);
    if (memcmp(buf, ARC_MAGIC, ARC_MAGIC_LEN) != 0)
        return Fail(err, ARC_ERR_BAD_MAGIC);

    // 64 bits, so that no field values can wrap the sum back below the end.
    unsigned long long total = ARC_MAGIC_LEN;
    utl_WriteLog(kModule, "utl_FileUnpack: dwCurTotalLen = 17", 0);

    unsigned entry = 0;
    while (total < archiveLen) {
        ++entry;
        {
            Text line;
            line.appendf("utl_FileUnpack: unpack time = %d", (int)entry);
            Progress(line);
        }
        DWORD nameLen = 0, got = 0;
        if (!ReadFile(src, &nameLen, ARC_FIELD_LEN, &got, NULL)) {
            Text line;
            line.appendf("utl_FileUnpack: ReadFile failed with err. %d", (int)GetLastError());
            Progress(line);
            return Fail(err, ARC_ERR_NAME_LEN);
        }
        {
            Text line;
            line.appendf("utl_FileUnpack: dwBufDataLen = %d dwCurFileNameLen = %d sizeof(DWORD) = %d", (int)got,
                         (int)nameLen, (int)sizeof(DWORD));
            Progress(line);
        }
        if (got < ARC_FIELD_LEN || nameLen > ARC_MAX_NAME_LEN || nameLen + dstLen >= UTL_MAX_PATH) {
            // A trailer where an entry should start: the end marker before
            // it was damaged.
            if (got == ARC_FIELD_LEN && memcmp(&nameLen, ARC_TRAILER_TAG, ARC_FIELD_LEN) == 0 &&
                SetFilePointer(src, -(LONG)ARC_FIELD_LEN, NULL, FILE_CURRENT) != INVALID_SET_FILE_POINTER &&
                IsTrailerTagNext(src))
                return Fail(err, ARC_ERR_CHECKSUM);
            return Fail(err, ARC_ERR_NAME_LEN);
        }
        crc = Crc32Update(crc, &nameLen, ARC_FIELD_LEN); // little-endian host: the stored bytes

        DWORD dataLen = 0;
        if (!ReadFile(src, &dataLen, ARC_FIELD_LEN, &got, NULL) || got < ARC_FIELD_LEN)
            return Fail(err, ARC_ERR_DATA_LEN);
        crc = Crc32Update(crc, &dataLen, ARC_FIELD_LEN);

        total += (unsigned long long)nameLen + dataLen + ARC_ENTRY_HEAD_LEN;
        {
            Text line;
            line.appendf("utl_FileUnpack: dwCurTotalLen = %d", (int)(DWORD)total);
            Progress(line);
        }
        if (total > archiveLen)
            return Fail(err, ARC_ERR_PAST_END);

        if (!ReadStored(src, buf, nameLen, &crc))
            return Fail(err, ARC_ERR_NAME_READ);
        MixBuffer(buf, nameLen);
        buf[nameLen] = 0;
        const char* name = (const char*)buf;

        char dstPath[UTL_MAX_PATH + 1];
        utl_JoinPath(dstPath, sizeof dstPath, pszDstPath, name);
        {
            Text line("utl_FileUnpack: szDstAbsFile = ");
            line.append(dstPath);
            Progress(line);
        }
        if (strcmp(name, ARC_END_NAME) == 0) {
            utl_WriteLog(kModule, "utl_FileUnpack: The file is end.", 0);
            // Our tools give the marker no data. A trailer right after its
            // name means its length field was damaged.
            if (dataLen != 0 && IsTrailerTagNext(src))
                return Fail(err, ARC_ERR_CHECKSUM);
            // Another writer's marker data belongs to the sum.
            for (DWORD skipped = 0; skipped < dataLen;) {
                DWORD chunk = dataLen - skipped < (DWORD)ARC_BUF_SIZE ? dataLen - skipped : (DWORD)ARC_BUF_SIZE;
                if (!ReadStored(src, buf, chunk, &crc))
                    return 1; // no trailer can follow what cannot be read
                skipped += chunk;
            }
            return CheckTrailer(src, archiveLen, (DWORD)total, crc, err);
        }
        // A name that climbs out of the destination could overwrite any file
        // the (elevated) bootstrap can reach; one that passes through a link
        // is refused where it is opened.
        if (!utl_IsSafeEntryName(name))
            return Fail(err, ARC_ERR_CREATE);

        // Made new, so no older, longer file of the name keeps its tail, and
        // shared for reading only while it is written.
        FileHandle out(sec_CreateExclusiveAt(dstDir, name));
        if (!out.valid())
            return Fail(err, ARC_ERR_CREATE);

        uint32_t fileCrc = 0;
        for (DWORD copied = 0; copied < dataLen;) {
            DWORD chunk = dataLen - copied;
            if (chunk > ARC_BUF_SIZE)
                chunk = ARC_BUF_SIZE;
            if (!ReadStored(src, buf, chunk, &fileCrc))
                return Fail(err, ARC_ERR_DATA_READ);
            MixBuffer(buf, chunk);
            DWORD done = 0;
            if (!WriteFile(out.get(), buf, chunk, &done, NULL) || done != chunk)
                return Fail(err, ARC_ERR_WRITE);
            copied += chunk;
        }
        crc = Crc32Combine(crc, fileCrc, dataLen);
        if (opt && opt->fileDone) {
            const DWORD refused = opt->fileDone(opt->ctx, dstPath, out.get(), fileCrc, dataLen);
            if (refused)
                return Fail(err, refused);
        }
    }
    // Without an end marker there is no trailer to check.
    return 1;
}
