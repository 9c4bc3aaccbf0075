#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "integrity/md5.h"
#include "utl/exists.h"

enum { MD5_CHUNK = 2048 };

int utl_MD5File(unsigned char* digest, unsigned outSize, const char* path)
{
    if (!path || !digest || outSize < 16)
        return 0;
    if (!utl_FileExists(path))
        return 0;
    unsigned char* chunk = (unsigned char*)malloc(MD5_CHUNK);
    if (!chunk)
        return 0;
    FILE* f = fopen(path, "rb");
    if (!f) {
        free(chunk);
        return 0;
    }
    // 64 bits: a 32-bit position would wrap at 4 GiB and digest only a part.
    long long remaining = -1;
    if (_fseeki64(f, 0, SEEK_END) == 0)
        remaining = _ftelli64(f);
    if (remaining < 0 || _fseeki64(f, 0, SEEK_SET) != 0) {
        fclose(f);
        free(chunk);
        return 0;
    }
    MD5Context ctx;
    MD5Init(&ctx);
    while (remaining > 0) {
        size_t got = fread(chunk, 1, MD5_CHUNK, f);
        if (got == 0)
            break;
        MD5Update(&ctx, chunk, (uint32_t)got);
        remaining -= (long long)got;
    }
    // A read error must not pass off the digest of a part as that of the file.
    int readFailed = ferror(f);
    fclose(f);
    free(chunk);
    unsigned char result[16];
    MD5Final(result, &ctx);
    if (readFailed)
        return 0;
    memcpy(digest, result, 16);
    return 1;
}
