#include "driver/entry.h"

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

int SetupMain(const GateProbes& probes)
{
    GateOutcome outcome = RunGates(probes);
    if (outcome == GATE_NO_EVENT)
        return 0;
    if (outcome != GATE_PASSED) {
        // The event, when held, stays held until the process ends.
        ShowSetupMessage(MessageFor(outcome));
        return 0;
    }

    if (IsUninstallPrompt("setup", g_szStoredPwd)) {
        if (!RunPasswordDialog(GetModuleHandleA(NULL))) {
            // Without its dialog a protected client is never upgraded.
            Text line("Create password dialog failed with Err ");
            line.appendf("%u.", (unsigned)GetLastError());
            WriteSetupLog(line.c_str());
            ReleaseInstanceEvent();
            WriteSetupLog("Exit main");
            return 0;
        }
        if (!g_bExit) {
            ReleaseInstanceEvent();
            WriteSetupLog("Exit main");
            return 0;
        }
        WriteSetupLog("Begin UnpackAndSetup");
    }

    DWORD err = 0;
    int installed = UnpackAndSetup(&err);
    if (!installed) {
        Text line("install failed with Err ");
        line.appendf("%u.", (unsigned)err);
        WriteSetupLog(line.c_str());
    }
    ReleaseInstanceEvent();
    WriteSetupLog("Exit main");
    // A failed unpack or launch is the one end a deployment tool must see:
    // its error number becomes the exit code. Every other end is 0.
    return installed ? 0 : (int)err;
}
