#include <string.h>

#include "archive/archive.h"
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

int utl_FileUnpack(const char* pszSrcPath, const char* pszSrcFile, const char* pszDstPath, DWORD* err,
                   DWORD dwOffset)
{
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
    if (!utl_FileExists(srcPath))
        return Fail(err, ARC_ERR_NO_SOURCE);
    if (!utl_DirExists(pszDstPath))
        return Fail(err, ARC_ERR_NO_DEST_DIR);

    unsigned long high = 0, low = 0;
    int sized = utl_GetFileSize(srcPath, &high, &low);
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

    FileHandle src(utl_OpenFileForRead(srcPath));
    if (!src.valid())
        return Fail(err, ARC_ERR_OPEN);
    // The high half keeps offsets of 2 GiB and more from reading as negative.
    LONG moveHigh = 0;
    SetFilePointer(src.get(), (LONG)dwOffset, &moveHigh, FILE_BEGIN);

    unsigned char buf[ARC_BUF_SIZE];
    if (!ReadAndMix(src.get(), buf, ARC_MAGIC_LEN))
        return Fail(err, ARC_ERR_SHORT_MAGIC);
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
        if (!ReadFile(src.get(), &nameLen, ARC_FIELD_LEN, &got, NULL)) {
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
        if (got < ARC_FIELD_LEN || nameLen > ARC_MAX_NAME_LEN || nameLen + dstLen >= UTL_MAX_PATH)
            return Fail(err, ARC_ERR_NAME_LEN);

        DWORD dataLen = 0;
        if (!ReadFile(src.get(), &dataLen, ARC_FIELD_LEN, &got, NULL) || got < ARC_FIELD_LEN)
            return Fail(err, ARC_ERR_DATA_LEN);

        total += (unsigned long long)nameLen + dataLen + ARC_ENTRY_HEAD_LEN;
        {
            Text line;
            line.appendf("utl_FileUnpack: dwCurTotalLen = %d", (int)(DWORD)total);
            Progress(line);
        }
        if (total > archiveLen)
            return Fail(err, ARC_ERR_PAST_END);

        if (!ReadAndMix(src.get(), buf, nameLen))
            return Fail(err, ARC_ERR_NAME_READ);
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
            return 1;
        }
        // A name that climbs out of the destination, or passes through a
        // planted link, could overwrite any file the (elevated) bootstrap can
        // reach.
        if (!utl_IsSafeEntryName(name) || !utl_EntryGoesThroughRealDirs(pszDstPath, name))
            return Fail(err, ARC_ERR_CREATE);

        FileHandle out(utl_NewFileForWrite(dstPath));
        if (!out.valid())
            return Fail(err, ARC_ERR_CREATE);
        // An older, longer file of the same name must not keep its tail.
        if (!SetEndOfFile(out.get()))
            return Fail(err, ARC_ERR_CREATE);

        for (DWORD copied = 0; copied < dataLen;) {
            DWORD chunk = dataLen - copied;
            if (chunk > ARC_BUF_SIZE)
                chunk = ARC_BUF_SIZE;
            if (!ReadAndMix(src.get(), buf, chunk))
                return Fail(err, ARC_ERR_DATA_READ);
            DWORD done = 0;
            if (!WriteFile(out.get(), buf, chunk, &done, NULL) || done != chunk)
                return Fail(err, ARC_ERR_WRITE);
            copied += chunk;
        }
    }
    return 1;
}
