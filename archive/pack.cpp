/*
 * Appends one file to the payload archive as a single entry. It checks and joins the paths, and
 * decides whether a new archive is started or an existing one extended. It then sizes the source
 * and writes, at the end of the archive, the mixed magic (new archives only), the two plain length
 * fields, the mixed name and the mixed data. Progress and failures are logged, and each failure
 * returns 0 with its ARC_ERR_* code.
 */
#include <string.h>

#include "archive/archive.h"
#include "utl/exists.h"
#include "utl/files.h"
#include "utl/handles.h"
#include "utl/log.h"
#include "utl/path.h"
#include "utl/text.h"

static const char kModule[] = "UtlPack";

// Logs what, followed by code as a decimal number, such as a GetLastError value.
static void LogErr(const char* what, DWORD code)
{
    Text line("utl_FilePack: ");
    line.append(what);
    line.appendf("%d", (int)code);
    utl_WriteLog(kModule, line.c_str(), 0);
}

// One plain length field: its progress line, then its four bytes.
static int WriteLengthField(HANDLE arc, const char* srcPath, const char* label, DWORD value, const char* failure)
{
    Text line("utl_FilePack: ");
    line.append(srcPath);
    line.append(label);
    line.appendf("%d sizeof(DWORD) = %d", (int)value, (int)sizeof(DWORD));
    utl_WriteLog(kModule, line.c_str(), 0);
    DWORD done = 0;
    // A partly written field fails the entry just as a failed write does.
    if (!WriteFile(arc, &value, ARC_FIELD_LEN, &done, NULL) || done != ARC_FIELD_LEN) {
        LogErr(failure, GetLastError());
        return 0;
    }
    return 1;
}

int utl_FilePack(const char* pszSrcPath, const char* pszSrcFile, const char* pszDstPath, const char* pszDstFile,
                 DWORD* err, int bAdd)
{
    if (!pszSrcPath || !pszSrcFile || !pszDstPath || !pszDstFile) {
        *err = ARC_ERR_NULL_ARG;
        return 0;
    }
    {
        Text line("utl_FilePack: pszSrcPath = ");
        line.append(pszSrcPath);
        line.append(" pszSrcFile = ");
        line.append(pszSrcFile);
        line.append(" pszDstPath = ");
        line.append(pszDstPath);
        line.append(" pszDstFile = ");
        line.append(pszDstFile);
        utl_WriteLog(kModule, line.c_str(), 0);
    }
    const size_t nameLen = strlen(pszSrcFile);
    // Rejects any pair whose combined length reaches UTL_MAX_PATH, which also keeps nameLen under
    // that bound for the later copy of the name into buf.
    if (strlen(pszSrcPath) + nameLen >= UTL_MAX_PATH || strlen(pszDstPath) + strlen(pszDstFile) >= UTL_MAX_PATH) {
        *err = ARC_ERR_PATH_TOO_LONG;
        return 0;
    }
    char srcPath[UTL_MAX_PATH + 1], dstPath[UTL_MAX_PATH + 1];
    utl_JoinPath(srcPath, sizeof srcPath, pszSrcPath, pszSrcFile);
    utl_JoinPath(dstPath, sizeof dstPath, pszDstPath, pszDstFile);
    {
        Text line("utl_FilePack: szSrcAbsFile = ");
        line.append(srcPath);
        line.append(" szDstAbsFile = ");
        line.append(dstPath);
        utl_WriteLog("UtlFile", line.c_str(), 0);
    }
    if (!utl_FileExists(srcPath)) {
        *err = ARC_ERR_NO_SOURCE;
        return 0;
    }
    // For a new archive, an existing one is deleted so that the open below creates it empty; an
    // append needs the archive to exist already.
    if (utl_FileExists(dstPath)) {
        if (!bAdd && !utl_DeleteFile(dstPath)) {
            *err = ARC_ERR_OLD_ARCHIVE;
            return 0;
        }
    } else if (bAdd) {
        *err = ARC_ERR_NO_ARCHIVE;
        return 0;
    }

    unsigned long high = 0, low = 0;
    int sized = utl_GetFileSize(srcPath, &high, &low);
    {
        Text line("utl_FilePack: ");
        line.append(srcPath);
        line.appendf(" dwSizeHigh = %d dwSizeLow = %d", (int)high, (int)low);
        utl_WriteLog(kModule, line.c_str(), 0);
    }
    // A source of 4 GiB or more cannot be described by the 32-bit data length field, so any
    // nonzero high part is refused.
    if (!sized || high != 0) {
        *err = ARC_ERR_SIZE;
        return 0;
    }
    const DWORD dataLen = (DWORD)low;

    // The block belongs to this call: two packs at once, from two threads,
    // must not share it. Too large for the stack, so from the heap.
    HeapBlock block(ARC_BUF_SIZE);
    unsigned char* const buf = (unsigned char*)block.get();
    if (!buf) {
        LogErr("HeapAlloc failed with err ", ERROR_NOT_ENOUGH_MEMORY);
        *err = ARC_ERR_OPEN;
        return 0;
    }

    FileHandle src(utl_OpenFileForRead(srcPath));
    if (!src.valid()) {
        LogErr("utl_OpenFileForRead failed with err ", GetLastError());
        *err = ARC_ERR_OPEN;
        return 0;
    }
    FileHandle arc(utl_NewOrOpenFileForWrite(dstPath));
    if (!arc.valid()) {
        LogErr("utl_NewOrOpenFileForWrite failed with err ", GetLastError());
        *err = ARC_ERR_OPEN;
        return 0;
    }
    LONG moveHigh = 0;
    // Writing starts at the end: a new archive was deleted or absent above and so is empty, and an
    // append lands after the last entry.
    SetFilePointer(arc.get(), 0, &moveHigh, FILE_END);

    if (!bAdd) {
        Text line("utl_FilePack: ");
        line.append(srcPath);
        line.append(" !bAdd.");
        utl_WriteLog(kModule, line.c_str(), 0);
        // The magic is copied into buf first because MixAndWrite mixes in place and ARC_MAGIC is a
        // literal.
        memcpy(buf, ARC_MAGIC, ARC_MAGIC_LEN);
        if (!MixAndWrite(arc.get(), buf, ARC_MAGIC_LEN)) {
            *err = ARC_ERR_WRITE;
            return 0;
        }
    }

    // The length fields are written unmixed, as the format stores them; the name length counts the
    // source file name alone, not its directory.
    if (!WriteLengthField(arc.get(), srcPath, " dwLenSrcFile = ", (DWORD)nameLen, "WriteFile 1 failed with err ") ||
        !WriteLengthField(arc.get(), srcPath, " dwSizeLow = ", dataLen, "WriteFile 2 failed with err ")) {
        *err = ARC_ERR_WRITE;
        return 0;
    }
    memcpy(buf, pszSrcFile, nameLen); // below 260, so it fits the buffer
    if (!MixAndWrite(arc.get(), buf, (DWORD)nameLen)) {
        LogErr("MixAndWrite 1 failed with err ", GetLastError());
        *err = ARC_ERR_WRITE;
        return 0;
    }

    // Exactly dataLen bytes go into the entry: the announced length is what
    // the unpacker will read, so a source that shrank or grew meanwhile
    // would leave an archive that cannot be unpacked past this entry.
    DWORD copied = 0;
    for (;;) {
        // Example with dataLen 100000: reads of 65536 and then 34464 bytes, then a one-byte probe
        // that must return 0 for the entry to match its announced length.
        DWORD want = dataLen - copied;
        if (want > ARC_BUF_SIZE)
            want = ARC_BUF_SIZE;
        if (want == 0)
            want = 1; // one probe past the announced end
        DWORD got = 0;
        if (!ReadFile(src.get(), buf, want, &got, NULL)) {
            DWORD e = GetLastError();
            LogErr("ReadFile failed with err ", e);
            *err = ARC_ERR_DATA_READ;
            return 0;
        }
        // End of file before dataLen bytes have been read leaves copied short, which the check
        // below catches.
        if (got == 0)
            break;
        // A byte beyond dataLen means the file grew. That byte is not written, and copied now
        // exceeds dataLen, so the check below fails.
        if (copied == dataLen) {
            copied += got; // grew
            break;
        }
        if (!MixAndWrite(arc.get(), buf, got)) {
            LogErr("MixAndWrite 2 failed with err ", GetLastError());
            *err = ARC_ERR_WRITE;
            return 0;
        }
        copied += got;
    }
    if (copied != dataLen) {
        Text line("utl_FilePack: ");
        line.append(srcPath);
        line.appendf(" changed size while packed: dwSizeLow = %d", (int)dataLen);
        utl_WriteLog(kModule, line.c_str(), 0);
        *err = ARC_ERR_DATA_READ;
        return 0;
    }
    return 1;
}
