#ifndef INTEGRITY_VRF_H
#define INTEGRITY_VRF_H
// Verified configuration files: an .ini file paired with a 256-byte .vrf file
// holding 240 bytes of random filler and the MD5 digest of the .ini bytes,
// the filler, (named kinds) a 32-byte icon block and a 30-byte trailer made
// by EncodeByTable from six zero bytes. The working buffer is program-wide:
// single-threaded use only.
#include "integrity/encode_table.h"

#define VRF_CUSTOM_INI "PelmoCustom.ini"
#define VRF_CUSTOM_VRF "PelmoCustom.vrf"
#define VRF_UNINSTALL_INI "PelmoUninstallInfo.ini"
#define VRF_UNINSTALL_VRF "PelmoUninstallInfo.vrf"
#define VRF_TAVL_INI "TavlUninstall.ini"
#define VRF_TAVL_VRF "TavlUninstall.vrf"

enum {
    VRF_FILE_SIZE = 256,
    VRF_FILLER_SIZE = 240,
    VRF_NAMED_INI_LIMIT = 7820,
    VRF_GENERIC_INI_LIMIT = 7852,
};

// Writer error codes.
enum {
    VRF_ERR_INI_SIZE = 301,  // the .ini size can't be obtained (missing file)
    VRF_ERR_INI_LARGE = 302, // the .ini is larger than the kind's limit
    VRF_ERR_INI_OPEN = 303,  // the .ini can't be read
    VRF_ERR_CREATE = 304,    // the .vrf can't be created
    VRF_ERR_WRITE = 305,     // writing the .vrf failed
    VRF_ERR_TRAILER = 306,   // EncodeByTable refused
};

// Writers: 1 when the .vrf was written, else 0 with *err set. A null dir
// means the run directory's "custom" (or "Tavl") sub-directory.
int CusIniMakeVrf(int* err, const char* dir);
int UninstallInfoMakeVrf(int* err, const char* dir);
int TavlUninstallMakeVrf(int* err, const char* dir);
int IniFileMakeVrf(const char* iniPath, const char* vrfPath, int* err);

// Verifiers: 1 when the pair belongs together, 0 otherwise or when a file
// can't be read. With includeIcon nonzero and "CustomIcon" set, CusIniVerify
// digests the custom icon's sample in place of the fixed icon block.
int CusIniVerify(const char* dir, int includeIcon);
int UninstallInfoVerify(const char* dir);
int TavlUninstallVerify(const char* dir);
int IniFileVerify(const char* iniPath, const char* vrfPath);

// The 32 bytes at offset 512 of an icon file of at least 544 bytes; 0 with
// out untouched otherwise.
int ReadCusIconSample(const char* iconPath, unsigned char out[32]);

// Results of utl_SetCusIniValue besides 0 (done, or nothing to change) and
// the .vrf writer's codes 301..306.
enum {
    CUSINI_ERR_NO_INI = 1001,       // no .ini (or a null argument)
    CUSINI_ERR_NOT_VERIFIED = 1002, // the pair does not verify; nothing touched
    CUSINI_ERR_WRITE = 1003,        // the write failed; the .ini is renamed to *.lzj
    CUSINI_ERR_LINE_BREAK = 1004,   // the value holds CR or LF; refused, nothing touched
    CUSINI_ERR_NO_CODE = 1005,      // the .vrf writer failed without a code
};

// Sets one key of dir\PelmoCustom.ini after checking its pair and renews the
// .vrf. Returns 0 or one of the codes above.
int utl_SetCusIniValue(const char* dir, const char* section, const char* key, const char* text);

// "Pelmo PC ..." from the verified "PelmoCustomSet.ini" of the run directory;
// null when not verified or the version is not of the expected form.
const char* utl_GetProductTitle();
#endif
