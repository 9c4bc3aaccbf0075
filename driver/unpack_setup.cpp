#include "driver/unpack_setup.h"

#include <shellapi.h>
#include <string.h>

#include "archive/archive.h"
#include "driver/state.h"
#include "utl/exists.h"
#include "utl/files.h"
#include "utl/log.h"
#include "utl/path.h"
#include "utl/proc.h"
#include "utl/text.h"

char g_szExtractDir[260] = {0};

static void PlatformPause(DWORD ms) { Sleep(ms); }

static int PlatformWaitForEnd(HANDLE process, DWORD ms)
{
    switch (WaitForSingleObject(process, ms)) {
    case WAIT_OBJECT_0: return PROGRAM_ENDED;
    case WAIT_TIMEOUT: return PROGRAM_RUNS;
    default: return PROGRAM_WAIT_FAILED;
    }
}

static void PlatformRelease(HANDLE process) { CloseHandle(process); }

const SetupWaits kPlatformWaits = {PlatformPause, chkProcExist, PlatformWaitForEnd, PlatformRelease};

HANDLE StartProgram(const char* path, const char* params, int show)
{
    SHELLEXECUTEINFOA sei;
    memset(&sei, 0, sizeof sei);
    sei.cbSize = sizeof sei;
    // No error dialog (nobody is there to answer it); keep the process handle.
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    sei.lpFile = path;
    sei.lpParameters = params;
    sei.nShow = show;
    if (!ShellExecuteExA(&sei))
        return NULL;
    return sei.hProcess;
}

void PauseOnProgram(const SetupWaits& w, HANDLE* process, DWORD ms)
{
    if (process && *process) {
        int state = w.waitForEnd(*process, ms);
        if (state == PROGRAM_RUNS)
            return;
        // Let the ended process go at once: held open, it could still be
        // listed under its name.
        DropProgram(w, process);
        if (state == PROGRAM_ENDED)
            return;
    }
    w.pause(ms);
}

void DropProgram(const SetupWaits& w, HANDLE* process)
{
    if (process && *process) {
        w.release(*process);
        *process = NULL;
    }
}

void WaitForCompanion(const SetupWaits& w, HANDLE* companion)
{
    for (int i = 0; i < WAIT_COMPANION_STEPS; ++i) {
        if (w.procCheck("waitCpd", SETUP_COMPANION_EXE) != PROC_FOUND)
            return;
        PauseOnProgram(w, companion, WAIT_COMPANION_STEP_MS);
    }
}

DWORD WaitForInstallerToAppear(const SetupWaits& w)
{
    DWORD count = 0;
    for (;;) {
        if (w.procCheck("waitSetup", SETUP_INSTALLER_EXE) == PROC_FOUND)
            break;
        w.pause(WAIT_APPEAR_STEP_MS);
        if (++count >= WAIT_APPEAR_STEPS)
            break;
    }
    return count;
}

DWORD WaitForInstallerToEnd(const SetupWaits& w, HANDLE* installer)
{
    DWORD count = 0;
    while (w.procCheck("waitSetup", SETUP_INSTALLER_EXE) == PROC_FOUND) {
        PauseOnProgram(w, installer, WAIT_END_STEP_MS);
        ++count;
    }
    return count;
}

static int Launch(const SetupWaits& w, DWORD* err)
{
    char exe[UTL_MAX_PATH + 1];
    if (!utl_JoinPath(exe, sizeof exe, g_szExtractDir, SETUP_COMPANION_EXE) || !utl_FileExists(exe)) {
        *err = SETUP_ERR_NO_COMPANION;
        return 0;
    }
    HANDLE companion = StartProgram(exe, SETUP_COMPANION_ARGS, SW_HIDE);
    PauseOnProgram(w, &companion, WAIT_COMPANION_PAUSE_MS);
    WaitForCompanion(w, &companion);
    DropProgram(w, &companion); // still running after the last check

    if (!utl_JoinPath(exe, sizeof exe, g_szExtractDir, SETUP_INSTALLER_EXE) || !utl_FileExists(exe)) {
        *err = SETUP_ERR_NO_INSTALLER;
        return 0;
    }
    HANDLE installer = StartProgram(exe, NULL, SW_SHOWNORMAL);

    Text progress("ps-stp started at ");
    progress.appendf("%u", (unsigned)WaitForInstallerToAppear(w));
    WriteSetupLog(progress.c_str());
    DWORD ran = WaitForInstallerToEnd(w, &installer);
    DropProgram(w, &installer);
    progress.assign("ps-stp ended at ");
    progress.appendf("%u.", (unsigned)ran);
    WriteSetupLog(progress.c_str());
    return 1;
}

static int Prepare(DWORD* err)
{
    char modulePath[UTL_MAX_PATH];
    memset(modulePath, 0, sizeof modulePath);
    GetModuleFileNameA(NULL, modulePath, sizeof modulePath);
    modulePath[sizeof modulePath - 1] = 0;

    char moduleDir[UTL_MAX_PATH] = ".";
    const char* moduleFile = modulePath;
    if (const char* slash = strrchr(modulePath, '\\')) {
        memcpy(moduleDir, modulePath, (size_t)(slash - modulePath));
        moduleDir[slash - modulePath] = 0;
        moduleFile = slash + 1;
    }

    if (!utl_MakeTempDir(g_szExtractDir, sizeof g_szExtractDir, "PelmoSetup", 0, 1)) {
        *err = SETUP_ERR_TEMP_DIR;
        return 0;
    }
    char ostra[UTL_MAX_PATH + 1];
    if (utl_JoinPath(ostra, sizeof ostra, g_szExtractDir, "Ostra"))
        utl_RemoveDir(ostra);

    const char* srcDir = moduleDir;
    unsigned long high = 0, low = 0;
    int sized;
    if (utl_FileExists(modulePath)) {
        sized = utl_GetFileSize(modulePath, &high, &low);
    } else {
        WriteSetupLog(modulePath);
        sized = utl_GetFileSize(moduleFile, &high, &low);
        srcDir = ".";
    }
    if (!sized || high != 0 || low <= ARC_SETUP_OFFSET) {
        *err = SETUP_ERR_NO_PAYLOAD;
        return 0;
    }
    return utl_FileUnpack(srcDir, moduleFile, g_szExtractDir, err, ARC_SETUP_OFFSET);
}

int UnpackAndSetupWith(DWORD* err, const SetupWaits& w)
{
    int result = Prepare(err) && Launch(w, err);
    ReleaseInstanceEvent();
    PostQuitMessage(0);
    return result;
}

int UnpackAndSetup(DWORD* err) { return UnpackAndSetupWith(err, kPlatformWaits); }
