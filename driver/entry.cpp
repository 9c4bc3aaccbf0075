#include "driver/entry.h"

#include "driver/cmdline.h"
#include "driver/pwd_dialog.h"
#include "driver/state.h"
#include "driver/texts.h"
#include "driver/unpack_setup.h"
#include "upgrade/upgrade.h"
#include "utl/log.h"
#include "utl/text.h"

static UserText MessageFor(GateOutcome outcome)
{
    switch (outcome) {
    case GATE_SECOND_INSTANCE: return TXT_SECOND_INSTANCE;
    case GATE_NOT_ADMIN: return TXT_NOT_ADMIN;
    case GATE_LOW_SPACE: return TXT_LOW_SPACE;
    default: return TXT_UPDATER_RUNNING;
    }
}

static int ExitCodeFor(GateOutcome outcome)
{
    switch (outcome) {
    case GATE_NOT_ADMIN: return SETUP_EXIT_NOT_ADMIN;
    case GATE_LOW_SPACE: return SETUP_EXIT_LOW_SPACE;
    default: return SETUP_EXIT_BUSY;
    }
}

// The message box's text as one log line, in the box's language: a line
// break becomes a blank unless one is there already.
static void LogSetupMessage(UserText text)
{
    wchar_t line[256];
    unsigned n = 0;
    for (const wchar_t* p = GetUserText(text); *p && n + 1 < sizeof line / sizeof line[0]; ++p) {
        if (*p == L'\r' || *p == L'\n') {
            if (n && line[n - 1] != L' ')
                line[n++] = L' ';
            continue;
        }
        line[n++] = *p;
    }
    line[n] = 0;
    char ansi[512];
    if (!WideCharToMultiByte(CP_ACP, 0, line, -1, ansi, sizeof ansi, NULL, NULL))
        return;
    WriteSetupLog(ansi);
}

// Every end after the gates: the event is let go and the log says so.
static int EndMain(int exitCode)
{
    ReleaseInstanceEvent();
    WriteSetupLog("Exit main");
    return exitCode;
}

// The run from its gates on; the result is its exit code.
static int RunSetup(const GateProbes& probes, SetupArgs& args, int logCopyFailed, DWORD logCopyError)
{
    // Nobody can answer a window in these runs; one would hold the run forever.
    int unattended = 0;
    if (args.unattended) {
        unattended = 1;
        WriteSetupLog("Unattended run (command line).");
    } else if (!probes.stationVisible()) {
        unattended = 1;
        WriteSetupLog("Unattended run (no visible window station).");
    }
    if (logCopyFailed) {
        // The administrator's copy is a convenience: the run goes on without it.
        Text line("The /log= file cannot be used: Err ");
        line.appendf("%u.", (unsigned)logCopyError);
        WriteSetupLog(line.c_str());
    }
    if (args.installerArgs && WideLength(args.installerArgs) > SETUP_MAX_INSTALLER_ARGS) {
        // Cut short, they would be other arguments than those given.
        Text line("The installer's arguments after -- are too long: ");
        line.appendf("%u characters, at most %u.", WideLength(args.installerArgs), (unsigned)SETUP_MAX_INSTALLER_ARGS);
        WriteSetupLog(line.c_str());
        return SETUP_EXIT_BAD_COMMAND_LINE;
    }

    GateOutcome outcome = RunGates(probes);
    if (outcome == GATE_NO_EVENT) {
        DWORD cause = GetLastError();
        // Without the event the run cannot tell that it is alone: it ends
        // as it does beside another bootstrap, to be tried again later.
        Text line("Create instance event failed with Err ");
        line.appendf("%u.", (unsigned)cause);
        WriteSetupLog(line.c_str());
        return SETUP_EXIT_BUSY;
    }
    if (outcome != GATE_PASSED) {
        // The event, when held, stays held until the process ends.
        if (unattended)
            LogSetupMessage(MessageFor(outcome));
        else
            ShowSetupMessage(MessageFor(outcome));
        return ExitCodeFor(outcome);
    }

    if (IsUninstallPrompt("setup", g_szStoredPwd)) {
        if (args.hasPassword) {
            // Tried once, in place of the dialog, whoever is at the screen.
            const int right = args.passwordFits && IsStoredPasswordW(args.password);
            ForgetPassword(&args);
            if (!right) {
                WriteSetupLog("The password given by /password= is wrong.");
                return EndMain(SETUP_EXIT_WRONG_PASSWORD);
            }
            g_bExit = 1;
            WriteSetupLog("The password given by /password= is right.");
        } else if (unattended) {
            WriteSetupLog("The client is protected by a password; an unattended run cannot ask for it.");
            return EndMain(SETUP_EXIT_PROTECTED);
        } else {
            switch (RunPasswordDialog(GetModuleHandleA(NULL))) {
            case PWD_NO_DIALOG: {
                // Without its dialog a protected client is never upgraded.
                Text line("Create password dialog failed with Err ");
                line.appendf("%u.", (unsigned)GetLastError());
                WriteSetupLog(line.c_str());
                return EndMain(SETUP_EXIT_NO_DIALOG);
            }
            case PWD_CANCELLED: return EndMain(SETUP_EXIT_CANCELLED);
            case PWD_REFUSED: return EndMain(SETUP_EXIT_WRONG_PASSWORD);
            case PWD_ACCEPTED: break;
            }
        }
        WriteSetupLog("Begin UnpackAndSetup");
    }
    ForgetPassword(&args); // an unprotected client needs none

    DWORD err = 0;
    ProgramExit installer = {0, 0, 0};
    const LaunchSettings launch = {unattended, args.installerArgs};
    int installed = UnpackAndSetup(&err, &installer, &launch);
    // The run's code: the failed stage's error number, 1627 for an installer
    // that could not start, else the installer's own code where it is known.
    int exitCode = 0;
    if (!installed) {
        Text line("install failed with Err ");
        line.appendf("%u.", (unsigned)err);
        WriteSetupLog(line.c_str());
        exitCode = (int)err;
    } else if (installer.startError) {
        // Nothing was installed: a deployment tool must not read that as
        // success.
        Text line(SETUP_INSTALLER_EXE " could not be started: Err ");
        line.appendf("%u.", (unsigned)installer.startError);
        WriteSetupLog(line.c_str());
        exitCode = SETUP_EXIT_NOT_STARTED;
    } else if (installer.known) {
        // The installer's own verdict (a reboot to come, an error) is the
        // run's. An installer that handed over to another process and
        // ended gave its code all the same.
        Text line(SETUP_INSTALLER_EXE " ended with ");
        line.appendf("%u.", (unsigned)installer.code);
        WriteSetupLog(line.c_str());
        exitCode = (int)installer.code;
    }
    return EndMain(exitCode);
}

int SetupMain(const GateProbes& probes, const wchar_t* commandLine)
{
    SetupArgs args;
    ParseSetupArgs(commandLine, &args);
    // Opened before the first line, so that the copy has them all.
    DWORD logCopyError = 0;
    int logCopyFailed = 0;
    if (args.hasLog && !args.logFits) {
        logCopyFailed = 1;
        logCopyError = ERROR_FILENAME_EXCED_RANGE;
    } else if (args.hasLog) {
        logCopyFailed = !utl_OpenSetupLogCopy(args.logPath, &logCopyError);
    }
    int exitCode = RunSetup(probes, args, logCopyFailed, logCopyError);
    ForgetPassword(&args);
    // However the run ended, its last line says how.
    Text line("Exit code ");
    line.appendf("%u.", (unsigned)exitCode);
    WriteSetupLog(line.c_str());
    utl_CloseSetupLogCopy();
    return exitCode;
}
