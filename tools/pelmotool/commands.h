#ifndef TOOLS_PELMOTOOL_COMMANDS_H
#define TOOLS_PELMOTOOL_COMMANDS_H
// One function per pelmotool command: argv holds the command's own arguments
// (after the command word). Returns the process exit code; messages go to
// stderr, results to stdout.
typedef int (*CommandFn)(int argc, char** argv);

struct Command {
    const char* name;
    const char* usage;
    CommandFn run;
};

// Each command file declares its commands here; main.cpp lists them.
int CmdVersion(int argc, char** argv);

// integrity_cmds.cpp
int CmdMd5(int argc, char** argv);
int CmdEncrypt(int argc, char** argv);
int CmdDecrypt(int argc, char** argv);
int CmdMakeVrf(int argc, char** argv);
int CmdVerify(int argc, char** argv);
// archive_cmds.cpp
int CmdPack(int argc, char** argv);
int CmdBuildSetup(int argc, char** argv);
int CmdList(int argc, char** argv);
int CmdExtract(int argc, char** argv);
#endif
