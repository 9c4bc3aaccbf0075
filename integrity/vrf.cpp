#include "integrity/vrf.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <windows.h>

#include "integrity/md5.h"
#include "utl/exists.h"
#include "utl/files.h"
#include "utl/handles.h"
#include "utl/path.h"
#include "utl/settings.h"

namespace {

enum { TRAILER_SIZE = 30, ICON_BLOCK_SIZE = 32, WORK_SIZE = 8192, PATH_BUF = 261 };

// Digest input: .ini bytes, filler, icon block (named kinds), trailer.
unsigned char g_work[WORK_SIZE];

struct Kind {
    const char* ini;
    const char* vrf;
    const char* defaultSub; // under the run directory, for a null dir
    unsigned limit;
    bool iconBlock;
};

const Kind kCustom = {VRF_CUSTOM_INI, VRF_CUSTOM_VRF, "custom", VRF_NAMED_INI_LIMIT, true};
const Kind kUninstall = {VRF_UNINSTALL_INI, VRF_UNINSTALL_VRF, "custom", VRF_NAMED_INI_LIMIT, true};
const Kind kTavl = {VRF_TAVL_INI, VRF_TAVL_VRF, "Tavl", VRF_NAMED_INI_LIMIT, true};
const Kind kGeneric = {0, 0, 0, VRF_GENERIC_INI_LIMIT, false};

void FixedIconBlock(unsigned char block[ICON_BLOCK_SIZE])
{
    memset(block, 0, ICON_BLOCK_SIZE);
    block[0] = 0xFF;
}

bool MakeTrailer(unsigned char trailer[TRAILER_SIZE])
{
    const unsigned char zeros[6] = {0};
    unsigned char out[100];
    unsigned cap = sizeof out;
    if (!EncodeByTable(zeros, sizeof zeros, out, &cap) || cap != TRAILER_SIZE)
        return false;
    memcpy(trailer, out, TRAILER_SIZE);
    return true;
}

// Paths of a named pair: dir\name, or run directory + sub\name for a null dir.
bool NamedPath(const Kind& kind, const char* dir, const char* name, char out[PATH_BUF])
{
    if (dir)
        return utl_JoinPath(out, PATH_BUF, dir, name) != 0;
    char run[PATH_BUF];
    if (!getCurRunPath(run, sizeof run, 1))
        return false;
    int n = snprintf(out, PATH_BUF, "%s%s\\%s", run, kind.defaultSub, name);
    return n > 0 && n < PATH_BUF;
}

// Size of a file when known, below 4 GiB and within limit.
bool SizeWithin(const char* path, unsigned limit, unsigned* size)
{
    unsigned long high = 0, low = 0;
    if (!utl_GetFileSize(path, &high, &low) || high != 0 || low > limit)
        return false;
    *size = (unsigned)low;
    return true;
}

// Reads exactly size bytes of the file into the start of the working buffer.
bool ReadIni(const char* path, unsigned size)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    size_t got = size ? fread(g_work, 1, size, f) : 0;
    fclose(f);
    return got == size;
}

// Appends the pieces after the .ini bytes and digests them.
void DigestInput(const Kind& kind, unsigned iniSize, const unsigned char* filler, const unsigned char* icon,
                 const unsigned char* trailer, unsigned char digest[16])
{
    unsigned n = iniSize;
    memcpy(g_work + n, filler, VRF_FILLER_SIZE);
    n += VRF_FILLER_SIZE;
    if (kind.iconBlock) {
        memcpy(g_work + n, icon, ICON_BLOCK_SIZE);
        n += ICON_BLOCK_SIZE;
    }
    memcpy(g_work + n, trailer, TRAILER_SIZE);
    n += TRAILER_SIZE;
    utl_MD5Buffer(digest, g_work, n);
}

int Fail(int* err, int code)
{
    if (err)
        *err = code;
    return 0;
}

int MakeVrf(const Kind& kind, const char* iniPath, const char* vrfPath, int* err)
{
    unsigned long high = 0, low = 0;
    if (!iniPath || !vrfPath || !utl_GetFileSize(iniPath, &high, &low))
        return Fail(err, VRF_ERR_INI_SIZE);
    if (high != 0 || low > kind.limit)
        return Fail(err, VRF_ERR_INI_LARGE);
    // The old .vrf is deleted below: when it is the .ini itself, refuse.
    if (utl_SameFile(iniPath, vrfPath))
        return Fail(err, VRF_ERR_CREATE);
    unsigned char trailer[TRAILER_SIZE];
    if (!MakeTrailer(trailer))
        return Fail(err, VRF_ERR_TRAILER);

    unsigned char vrf[VRF_FILE_SIZE];
    srand((unsigned)time(0));
    for (int i = 0; i < VRF_FILLER_SIZE; ++i)
        vrf[i] = (unsigned char)(rand() % 255);

    if (!ReadIni(iniPath, (unsigned)low))
        return Fail(err, VRF_ERR_INI_OPEN);
    unsigned char icon[ICON_BLOCK_SIZE];
    FixedIconBlock(icon);
    DigestInput(kind, (unsigned)low, vrf, icon, trailer, vrf + VRF_FILLER_SIZE);

    utl_DeleteFile(vrfPath);
    FileHandle file(CreateFileA(vrfPath, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, NULL));
    if (!file.valid())
        return Fail(err, VRF_ERR_CREATE);
    DWORD written = 0;
    if (!WriteFile(file.get(), vrf, sizeof vrf, &written, NULL) || written != sizeof vrf)
        return Fail(err, VRF_ERR_WRITE);
    return 1;
}

// iconPath: the custom icon of CusIniVerify when its switch is on, else null.
int Verify(const Kind& kind, const char* iniPath, const char* vrfPath, const char* iconPath)
{
    unsigned vrfSize = 0;
    if (!iniPath || !vrfPath || !SizeWithin(vrfPath, VRF_FILE_SIZE, &vrfSize) || vrfSize != VRF_FILE_SIZE)
        return 0;
    unsigned char filler[VRF_FILLER_SIZE], stored[16];
    FILE* f = fopen(vrfPath, "rb");
    if (!f)
        return 0;
    bool ok = fread(filler, 1, sizeof filler, f) == sizeof filler && fseek(f, VRF_FILLER_SIZE, SEEK_SET) == 0 &&
              fread(stored, 1, sizeof stored, f) == sizeof stored;
    fclose(f);
    if (!ok)
        return 0;

    unsigned iniSize = 0;
    if (!SizeWithin(iniPath, kind.limit, &iniSize))
        return 0;
    unsigned char trailer[TRAILER_SIZE];
    if (!MakeTrailer(trailer))
        return 0;
    if (!ReadIni(iniPath, iniSize))
        return 0;

    unsigned char icon[ICON_BLOCK_SIZE];
    FixedIconBlock(icon);
    if (iconPath && GetPrivateProfileIntA("LogoOptions", "CustomIcon", 0, iniPath) != 0)
        ReadCusIconSample(iconPath, icon); // keeps the fixed block when it fails

    unsigned char digest[16];
    DigestInput(kind, iniSize, filler, icon, trailer, digest);
    return memcmp(digest, stored, 16) == 0 ? 1 : 0;
}

int MakeNamed(const Kind& kind, int* err, const char* dir)
{
    char ini[PATH_BUF], vrf[PATH_BUF];
    if (!NamedPath(kind, dir, kind.ini, ini) || !NamedPath(kind, dir, kind.vrf, vrf))
        return Fail(err, VRF_ERR_INI_SIZE);
    return MakeVrf(kind, ini, vrf, err);
}

int VerifyNamed(const Kind& kind, const char* dir)
{
    char ini[PATH_BUF], vrf[PATH_BUF];
    if (!dir || !utl_JoinPath(ini, sizeof ini, dir, kind.ini) || !utl_JoinPath(vrf, sizeof vrf, dir, kind.vrf))
        return 0;
    return Verify(kind, ini, vrf, 0);
}

} // namespace

int CusIniMakeVrf(int* err, const char* dir) { return MakeNamed(kCustom, err, dir); }

int UninstallInfoMakeVrf(int* err, const char* dir) { return MakeNamed(kUninstall, err, dir); }

int TavlUninstallMakeVrf(int* err, const char* dir) { return MakeNamed(kTavl, err, dir); }

int IniFileMakeVrf(const char* iniPath, const char* vrfPath, int* err)
{
    return MakeVrf(kGeneric, iniPath, vrfPath, err);
}

int CusIniVerify(const char* dir, int includeIcon)
{
    char ini[PATH_BUF], vrf[PATH_BUF];
    if (!dir || !utl_JoinPath(ini, sizeof ini, dir, kCustom.ini) || !utl_JoinPath(vrf, sizeof vrf, dir, kCustom.vrf))
        return 0;
    // The profile functions read the whole file: an oversized .ini is
    // refused by its size before any key is read from it.
    unsigned iniSize = 0;
    if (!SizeWithin(ini, kCustom.limit, &iniSize))
        return 0;
    char iconName[PATH_BUF] = {0};
    char iconPath[PATH_BUF] = {0};
    if (includeIcon)
        utl_ReadProfileString(ini, "LogoOptions", "CusIconName", iconName, sizeof iconName);
    bool haveIcon = iconName[0] && utl_JoinPath(iconPath, sizeof iconPath, dir, iconName);
    return Verify(kCustom, ini, vrf, haveIcon ? iconPath : 0);
}

int UninstallInfoVerify(const char* dir) { return VerifyNamed(kUninstall, dir); }

int TavlUninstallVerify(const char* dir) { return VerifyNamed(kTavl, dir); }

int IniFileVerify(const char* iniPath, const char* vrfPath)
{
    if (!vrfPath || !utl_FileExists(vrfPath))
        return 0;
    return Verify(kGeneric, iniPath, vrfPath, 0);
}

int ReadCusIconSample(const char* iconPath, unsigned char out[32])
{
    unsigned long high = 0, low = 0;
    if (!iconPath || !out || !utl_FileExists(iconPath) || !utl_GetFileSize(iconPath, &high, &low) || high != 0 ||
        low < 544)
        return 0;
    FILE* f = fopen(iconPath, "rb");
    if (!f)
        return 0;
    unsigned char sample[32];
    memset(sample, 0, sizeof sample);
    bool ok = fseek(f, 512, SEEK_SET) == 0 && fread(sample, 1, sizeof sample, f) == sizeof sample;
    fclose(f);
    if (!ok)
        return 0;
    memcpy(out, sample, sizeof sample);
    return 1;
}
