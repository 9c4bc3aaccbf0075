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

int SetupMain(const GateProbes& probes, const wchar_t* commandLine)
{
    // Nobody can answer a window in these runs; one would hold the run forever.
    int unattended = 0;
    if (HasUnattendedSwitch(commandLine)) {
        unattended = 1;
        WriteSetupLog("Unattended run (command line).");
    } else if (!probes.stationVisible()) {
        unattended = 1;
        WriteSetupLog("Unattended run (no visible window station).");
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
        if (unattended) {
            // The password is asked of a person only, never taken from the
            // command line: without one a protected client stays as it is.
            WriteSetupLog("The client is protected by a password; an unattended run cannot ask for it.");
            return EndMain(SETUP_EXIT_PROTECTED);
        }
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
        WriteSetupLog("Begin UnpackAndSetup");
    }

    DWORD err = 0;
    ProgramExit installer = {0, 0, 0};
    int installed = UnpackAndSetup(&err, &installer);
    // The run's code: the failed stage's error number, 1627 for an installer
    // that could not start, else the installer's own code where it is known.
    int exitCode = 0;
    if (!installed) {
        Text line("install failed with Err ");
        line.appendf("%u.", (unsigned)err);
        WriteSetupLog(line.c_str());
        exitCode = (int)err;
    } else if (installer.startError) {
        // The waits ran as always, but nothing was installed: a deployment
        // tool must not read that as success.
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
