#ifndef DRIVER_ENTRY_H
#define DRIVER_ENTRY_H
#include "driver/gates.h"

// Exit codes of the runs that install nothing: the system error numbers
// that deployment tools already read this way (named in the comments). A run
// that installed ends with 0 or with the installer's own code; a failed
// unpack or launch with its error number (150-167, 351-357).
enum {
    SETUP_EXIT_BUSY = 1618,           // ERROR_INSTALL_ALREADY_RUNNING: another bootstrap or the updater runs
    SETUP_EXIT_NOT_ADMIN = 740,       // ERROR_ELEVATION_REQUIRED
    SETUP_EXIT_LOW_SPACE = 112,       // ERROR_DISK_FULL: less than 50 MB free on C:
    SETUP_EXIT_CANCELLED = 1602,      // ERROR_INSTALL_USEREXIT: password dialog cancelled
    SETUP_EXIT_WRONG_PASSWORD = 1326, // ERROR_LOGON_FAILURE: three wrong passwords
    SETUP_EXIT_PROTECTED = 1625,      // ERROR_INSTALL_PACKAGE_REJECTED: protected client, nobody to ask
    SETUP_EXIT_NO_DIALOG = 1603,      // ERROR_INSTALL_FAILURE: password dialog not created
    SETUP_EXIT_NOT_STARTED = 1627,    // ERROR_FUNCTION_FAILED: the installer could not be started
    SETUP_EXIT_BAD_COMMAND_LINE = 1639 // ERROR_INVALID_COMMAND_LINE: the installer's arguments are too long
};

// The whole bootstrap run after process start; the result is the process's
// exit code, and the setup log's last line says "Exit code N.". An
// unattended run (a /S or /quiet switch in commandLine, or a window station
// nobody sees) shows no window: what a gate's message box would say goes to
// the setup log, and a protected client is upgraded only with /password=.
// /log=PATH copies the setup log's lines to PATH; the text after "--" is the
// installer's command line.
int SetupMain(const GateProbes& probes, const wchar_t* commandLine);
#endif
