#ifndef DRIVER_CMDLINE_H
#define DRIVER_CMDLINE_H
// The bootstrap's command line; no platform calls.
//
// Arguments after the program's own name are split as the C runtime splits
// them (blanks and tabs outside double quotes; backslashes escape a quote),
// so a quoted "/S" counts and a folder named " /S" in the program's path does
// not. Switch names match in any letter case; every other argument is
// ignored. A standalone "--" ends the bootstrap's own arguments: what follows
// it is the installer's, switches of ours included.

enum {
    CMD_PASSWORD_CHARS = 128, // room for /password='s text with its terminator
    CMD_LOG_PATH_CHARS = 1024 // room for /log='s path with its terminator
};

struct SetupArgs {
    int unattended;  // /S or /quiet
    int hasPassword; // /password=TEXT was given (the last one counts)
    int passwordFits; // its text fit password[] (a longer one is no password)
    wchar_t password[CMD_PASSWORD_CHARS];
    int hasLog;      // /log=PATH was given (the last one counts)
    int logFits;
    wchar_t logPath[CMD_LOG_PATH_CHARS];
    // The text after the standalone "--" and the blanks after it, exactly as
    // it stands in commandLine; null when there is no "--".
    const wchar_t* installerArgs;
};

// Fills out from commandLine (a null text gives an empty result). The
// password's text is only ever in out: the caller wipes it with
// ForgetPassword once it is used.
void ParseSetupArgs(const wchar_t* commandLine, SetupArgs* out);
void ForgetPassword(SetupArgs* args);

// 1 when the bootstrap's own arguments hold /S or /quiet.
int HasUnattendedSwitch(const wchar_t* commandLine);

// Length of a wide text (no platform call needed).
unsigned WideLength(const wchar_t* text);
#endif
