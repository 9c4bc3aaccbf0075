// pelmotool: the release and support tool of the Setup bootstrap.
#include <stdio.h>
#include <string.h>

#include "tools/pelmotool/commands.h"

int CmdVersion(int, char**)
{
    printf("pelmotool 1.0\n");
    return 0;
}

static const Command kCommands[] = {
    {"version", "pelmotool version", CmdVersion},
    {"md5", "pelmotool md5 FILE", CmdMd5},
    {"encrypt", "pelmotool encrypt TEXT", CmdEncrypt},
    {"decrypt", "pelmotool decrypt TEXT", CmdDecrypt},
    {"makevrf", "pelmotool makevrf custom|uninstall|tavl DIR | makevrf ini INI VRF", CmdMakeVrf},
    {"verify", "pelmotool verify custom|uninstall|tavl DIR | verify ini INI VRF", CmdVerify},
    {"pack", "pelmotool pack ARCHIVE FILE...", CmdPack},
    {"build-setup", "pelmotool build-setup [--version A.B.C.D] [--product NAME] STUB OUT FILE...", CmdBuildSetup},
    {"list", "pelmotool list FILE [OFFSET]", CmdList},
    {"extract", "pelmotool extract FILE DIR [OFFSET]", CmdExtract},
};

static void Usage(FILE* to)
{
    fprintf(to, "usage:\n");
    for (const Command& c : kCommands)
        fprintf(to, "  %s\n", c.usage);
    fprintf(to, "  pelmotool help | --help\n");
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    // Asked for, the usage is the result: standard output, success.
    if (strcmp(argv[1], "help") == 0 || strcmp(argv[1], "--help") == 0) {
        Usage(stdout);
        return 0;
    }
    for (const Command& c : kCommands)
        if (strcmp(argv[1], c.name) == 0)
            return c.run(argc - 2, argv + 2);
    fprintf(stderr, "pelmotool: unknown command '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
}
