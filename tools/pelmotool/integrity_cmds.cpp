// pelmotool commands on the integrity library: file digests, the stored text
// form of passwords and verified configuration files.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "integrity/cipher.h"
#include "integrity/md5.h"
#include "integrity/vrf.h"
#include "utl/files.h"
#include "tools/pelmotool/commands.h"

// The stored-password buffer of the bootstrap holds 128 bytes, so a text form
// that does not fit there could never be matched; refuse it here already.
enum { STORED_TEXT_SIZE = 128, PLAIN_MAX = 4096 };

static int UsageError(const char* usage)
{
    fprintf(stderr, "usage: %s\n", usage);
    return 2;
}

int CmdMd5(int argc, char** argv)
{
    if (argc != 1)
        return UsageError("pelmotool md5 FILE");
    unsigned char d[16];
    if (!utl_MD5File(d, sizeof d, argv[0])) {
        fprintf(stderr, "pelmotool: cannot read '%s' (missing, a directory or unreadable)\n", argv[0]);
        return 1;
    }
    for (unsigned char b : d)
        printf("%02x", b);
    printf("\n");
    return 0;
}

int CmdEncrypt(int argc, char** argv)
{
    if (argc != 1)
        return UsageError("pelmotool encrypt TEXT");
    char out[STORED_TEXT_SIZE];
    int rc = utl_EncryptText(out, sizeof out, (const unsigned char*)argv[0], (unsigned)strlen(argv[0]));
    if (rc != 0) {
        if (rc == 2)
            fprintf(stderr, "pelmotool: text too long: at most 87 bytes fit the stored form\n");
        else
            fprintf(stderr, "pelmotool: encryption failed with code %d\n", rc);
        return 1;
    }
    printf("%s\n", out);
    return 0;
}

int CmdDecrypt(int argc, char** argv)
{
    if (argc != 1)
        return UsageError("pelmotool decrypt TEXT");
    static unsigned char plain[PLAIN_MAX];
    unsigned len = sizeof plain;
    int rc = utl_DecryptText(plain, &len, argv[0]);
    if (rc != 0) {
        const char* why = rc == 4 ? "empty text" : rc == 5 ? "not valid Base64" : rc == 6 ? "not a text this cipher made"
                                                                                        : "cipher failure";
        fprintf(stderr, "pelmotool: cannot decrypt (code %d: %s)\n", rc, why);
        return 1;
    }
    // Binary: the text's bytes go out as they are (a 0x0A stays 0x0A), then
    // the line end every other command prints through the text-mode console
    // stream, CR LF.
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    fwrite(plain, 1, len, stdout);
    fputs("\r\n", stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}

static const char* VrfErrorText(int err)
{
    switch (err) {
    case VRF_ERR_INI_SIZE: return "the .ini file is missing or its size can't be read";
    case VRF_ERR_INI_LARGE: return "the .ini file is too large";
    case VRF_ERR_INI_OPEN: return "the .ini file can't be read";
    case VRF_ERR_CREATE: return "the .vrf file can't be created";
    case VRF_ERR_WRITE: return "writing the .vrf file failed";
    case VRF_ERR_TRAILER: return "the trailer can't be made";
    default: return "unknown error";
    }
}

static const char kMakeVrfUsage[] = "pelmotool makevrf custom|uninstall|tavl DIR | makevrf ini INI VRF";
static const char kVerifyUsage[] = "pelmotool verify custom|uninstall|tavl DIR | verify ini INI VRF";

// An empty DIR would put the pair at the root of the current drive.
static bool EmptyDir(int argc, char** argv)
{
    if (argc == 2 && argv[1][0] == 0) {
        fprintf(stderr, "pelmotool: DIR may not be empty\n");
        return true;
    }
    return false;
}

int CmdMakeVrf(int argc, char** argv)
{
    if (EmptyDir(argc, argv))
        return 2;
    if (argc == 3 && strcmp(argv[0], "ini") == 0 && utl_SameFile(argv[1], argv[2])) {
        // Writing the .vrf replaces the file: the .ini would be lost.
        fprintf(stderr, "pelmotool: %s and %s are the same file; nothing was written\n", argv[1], argv[2]);
        return 1;
    }
    int err = 0, ok = -1;
    if (argc == 2 && strcmp(argv[0], "custom") == 0)
        ok = CusIniMakeVrf(&err, argv[1]);
    else if (argc == 2 && strcmp(argv[0], "uninstall") == 0)
        ok = UninstallInfoMakeVrf(&err, argv[1]);
    else if (argc == 2 && strcmp(argv[0], "tavl") == 0)
        ok = TavlUninstallMakeVrf(&err, argv[1]);
    else if (argc == 3 && strcmp(argv[0], "ini") == 0)
        ok = IniFileMakeVrf(argv[1], argv[2], &err);
    if (ok < 0)
        return UsageError(kMakeVrfUsage);
    if (!ok) {
        fprintf(stderr, "pelmotool: makevrf failed with error %d: %s\n", err, VrfErrorText(err));
        return 1;
    }
    return 0;
}

int CmdVerify(int argc, char** argv)
{
    if (EmptyDir(argc, argv))
        return 2;
    int ok = -1;
    if (argc == 2 && strcmp(argv[0], "custom") == 0)
        ok = CusIniVerify(argv[1], 0);
    else if (argc == 2 && strcmp(argv[0], "uninstall") == 0)
        ok = UninstallInfoVerify(argv[1]);
    else if (argc == 2 && strcmp(argv[0], "tavl") == 0)
        ok = TavlUninstallVerify(argv[1]);
    else if (argc == 3 && strcmp(argv[0], "ini") == 0)
        ok = IniFileVerify(argv[1], argv[2]);
    if (ok < 0)
        return UsageError(kVerifyUsage);
    printf("%s\n", ok ? "verified" : "not verified");
    return ok ? 0 : 1;
}
