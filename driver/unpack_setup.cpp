#include "driver/unpack_setup.h"

#include <stdio.h>
#include <string.h>

#include "archive/archive.h"
#include "archive/proof.h"
#include "driver/binding.h"
#include "driver/early_proof.h"
#include "driver/own_image.h"
#include "driver/state.h"
#include "utl/exists.h"
#include "utl/files.h"
#include "utl/handles.h"
#include "utl/log.h"
#include "utl/path.h"
#include "utl/proc.h"
#include "secure/secure.h"
#include "utl/text.h"
#include "utl/usercalls.h"

char g_szExtractDir[260] = {0};

// C:\tmp and the extraction directory, held from their making until the
// installer has come and gone, and every unpacked file, held from its writing
// until the installer has started.
static SecHold s_hold;

// A file that cannot be held is a file that may change before it runs: the
// unpack stops with the number the run ends with, so both logs tell the same.
static DWORD HoldWrittenFile(void* ctx, const char* dstPath, HANDLE hOut, const unsigned char* digest, DWORD size)
{
    return sec_NoteWritten((SecHold*)ctx, dstPath, hOut, digest, size) ? 0 : (DWORD)SETUP_ERR_TAMPERED;
}

// Only the programs to be started are read again before their start, so only
// theirs is taken in the unpack pass; every other file's bytes as written are
// proven by the archive's digest and held unchanged by identity.
static int IsProgramToStart(void*, const char* name)
{
    return lstrcmpiA(name, SETUP_COMPANION_EXE) == 0 || lstrcmpiA(name, SETUP_INSTALLER_EXE) == 0;
}

// Right before each start: the program is still the very file unpacked, with
// the bytes unpacked, in the real directories it was unpacked into.
static int CheckBeforeStart(const char* exe, DWORD* err)
{
    if (sec_VerifyBeforeStart(&s_hold, exe))
        return 1;
    *err = SETUP_ERR_TAMPERED;
    return 0;
}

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

// STILL_ACTIVE is a code a program may also end with: only an ended process
// has its code read.
static int PlatformExitCode(HANDLE process, DWORD* code)
{
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process, code);
}

const SetupWaits kPlatformWaits = {PlatformPause, sec_WatchCheck, PlatformWaitForEnd, PlatformRelease,
                                   PlatformExitCode};

HANDLE StartProgram(const char* path, const char* params, int show)
{
    wchar_t args[UTL_MAX_PATH + 1];
    if (!MultiByteToWideChar(CP_ACP, 0, params ? params : "", -1, args, UTL_MAX_PATH + 1))
        return NULL;
    return StartProgramWith(path, args, show, NULL);
}

static bool IsUnattendedEntry(const wchar_t* entry)
{
    const wchar_t* name = SETUP_UNATTENDED_VAR;
    for (; *name; ++name, ++entry) {
        wchar_t c = *entry >= L'a' && *entry <= L'z' ? (wchar_t)(*entry - L'a' + L'A') : *entry;
        if (c != *name)
            return false;
    }
    return *entry == L'=';
}

wchar_t* BuildProgramEnvironment(int unattended)
{
    wchar_t* own = GetEnvironmentStringsW();
    if (!own)
        return NULL;
    SIZE_T chars = 0;
    for (const wchar_t* e = own; *e; e += lstrlenW(e) + 1)
        chars += (SIZE_T)lstrlenW(e) + 1;
    static const wchar_t kSet[] = SETUP_UNATTENDED_VAR L"=1";
    const SIZE_T extra = sizeof kSet / sizeof kSet[0];
    wchar_t* block = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, (chars + extra + 1) * sizeof(wchar_t));
    if (block) {
        wchar_t* out = block;
        // An inherited value would tell an attended run's installer that
        // nobody is there, or an unattended one something else than "1".
        for (const wchar_t* e = own; *e; e += lstrlenW(e) + 1) {
            if (IsUnattendedEntry(e))
                continue;
            int n = lstrlenW(e) + 1;
            memcpy(out, e, n * sizeof(wchar_t));
            out += n;
        }
        if (unattended) {
            memcpy(out, kSet, sizeof kSet);
            out += extra;
        }
        *out = 0;
    }
    FreeEnvironmentStringsW(own);
    return block;
}

HANDLE StartProgramWith(const char* path, const wchar_t* params, int show, const wchar_t* environment)
{
    // Started directly, by the full path of the held file: the shell's class
    // registrations, which include the user's own, have no say in what runs.
    wchar_t app[UTL_MAX_PATH + 1];
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, app, UTL_MAX_PATH + 1))
        return NULL;
    const unsigned paramChars = params ? (unsigned)lstrlenW(params) : 0;
    if (paramChars > SETUP_MAX_INSTALLER_ARGS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    // The quoted path, then the parameters: what the program sees as its
    // command line.
    const unsigned cap = UTL_MAX_PATH + 4 + paramChars;
    HeapBlock cmdBlock(cap * sizeof(wchar_t));
    wchar_t* cmd = (wchar_t*)cmdBlock.get();
    if (!cmd)
        return NULL;
    int n = _snwprintf(cmd, cap, paramChars ? L"\"%ls\" %ls" : L"\"%ls\"", app, params);
    if (n < 0 || n >= (int)cap)
        return NULL;
    cmd[n] = 0;
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = (WORD)show;
    PROCESS_INFORMATION pi;
    // No inherited handles (the holds stay ours); the bootstrap's current
    // directory.
    if (!CreateProcessW(app, cmd, NULL, NULL, FALSE, environment ? CREATE_UNICODE_ENVIRONMENT : 0,
                        (void*)environment, NULL, &si, &pi))
        return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

void PauseOnProgram(const SetupWaits& w, HANDLE* process, DWORD ms, ProgramExit* exit)
{
    if (process && *process) {
        int state = w.waitForEnd(*process, ms);
        if (state == PROGRAM_RUNS)
            return;
        // Let the ended process go at once: held open, it could still be
        // listed under its name.
        DropProgram(w, process, exit);
        if (state == PROGRAM_ENDED)
            return;
    }
    w.pause(ms);
}

void DropProgram(const SetupWaits& w, HANDLE* process, ProgramExit* exit)
{
    if (process && *process) {
        if (exit && w.exitCode(*process, &exit->code))
            exit->known = 1;
        w.release(*process);
        *process = NULL;
    }
}

void WaitForCompanion(const SetupWaits& w, SecProcWatch* watch, HANDLE* companion)
{
    for (int i = 0; i < WAIT_COMPANION_STEPS; ++i) {
        if (w.procCheck(watch, "waitCpd", SETUP_COMPANION_EXE) != PROC_FOUND)
            return;
        PauseOnProgram(w, companion, WAIT_COMPANION_STEP_MS);
    }
}

DWORD WaitForInstallerToAppear(const SetupWaits& w, SecProcWatch* watch)
{
    DWORD count = 0;
    for (;;) {
        if (w.procCheck(watch, "waitSetup", SETUP_INSTALLER_EXE) == PROC_FOUND)
            break;
        w.pause(WAIT_APPEAR_STEP_MS);
        if (++count >= WAIT_APPEAR_STEPS)
            break;
    }
    return count;
}

DWORD WaitForInstallerToEnd(const SetupWaits& w, SecProcWatch* watch, HANDLE* installer, ProgramExit* exit)
{
    DWORD count = 0;
    while (w.procCheck(watch, "waitSetup", SETUP_INSTALLER_EXE) == PROC_FOUND) {
        PauseOnProgram(w, installer, WAIT_END_STEP_MS, exit);
        ++count;
    }
    return count;
}

void WaitForInstaller(const SetupWaits& w, SecProcWatch* watch, HANDLE* installer, ProgramExit* exit)
{
    // An installer that did not start cannot show up: waiting for it would
    // only delay the run's verdict.
    Text progress;
    if (installer && *installer) {
        progress.assign("ps-stp started at ");
        progress.appendf("%u", (unsigned)WaitForInstallerToAppear(w, watch));
        WriteSetupLog(progress.c_str());
    }
    DWORD ran = WaitForInstallerToEnd(w, watch, installer, exit);
    DropProgram(w, installer, exit);
    progress.assign("ps-stp ended at ");
    progress.appendf("%u.", (unsigned)ran);
    WriteSetupLog(progress.c_str());
}

static int LaunchWith(const SetupWaits& w, DWORD* err, ProgramExit* installerExit, const LaunchSettings& launch,
                      const wchar_t* environment)
{
    char exe[UTL_MAX_PATH + 1];
    if (!utl_JoinPath(exe, sizeof exe, g_szExtractDir, SETUP_COMPANION_EXE) || !utl_FileExists(exe)) {
        *err = SETUP_ERR_NO_COMPANION;
        return 0;
    }
    if (!CheckBeforeStart(exe, err))
        return 0;
    HANDLE companion = StartProgramWith(exe, L"" SETUP_COMPANION_ARGS, SW_HIDE, environment);
    // Only what this run started is waited for: a program of the same name
    // started by anyone else would otherwise hold the run.
    SecProcWatch watch;
    sec_InitWatch(&watch, &s_hold.dir);
    sec_WatchStarted(&watch, companion);
    PauseOnProgram(w, &companion, WAIT_COMPANION_PAUSE_MS);
    WaitForCompanion(w, &watch, &companion);
    DropProgram(w, &companion); // still running after the last check
    sec_ReleaseWatch(&watch);

    if (!utl_JoinPath(exe, sizeof exe, g_szExtractDir, SETUP_INSTALLER_EXE) || !utl_FileExists(exe)) {
        *err = SETUP_ERR_NO_INSTALLER;
        return 0;
    }
    if (!CheckBeforeStart(exe, err))
        return 0;
    HANDLE installer = StartProgramWith(exe, launch.installerArgs, SW_SHOWNORMAL, environment);
    const DWORD startError = installer ? 0 : GetLastError();
    if (!installer && installerExit)
        installerExit->startError = startError ? startError : (DWORD)ERROR_GEN_FAILURE;
    // Started: the installer may change or remove its own files from here on.
    // The directories stay held until it has gone, so that nobody can put a
    // look-alike in their place for what it loads later.
    sec_ReleaseFiles(&s_hold);

    sec_InitWatch(&watch, &s_hold.dir);
    sec_WatchStarted(&watch, installer);
    WaitForInstaller(w, &watch, &installer, installerExit);
    sec_ReleaseWatch(&watch);
    return 1;
}

static int Launch(const SetupWaits& w, DWORD* err, ProgramExit* installerExit, const LaunchSettings& launch)
{
    // Both programs learn whether anybody is there to answer them. Without
    // a block of their own they inherit this process's, which then says it.
    wchar_t* environment = BuildProgramEnvironment(launch.unattended);
    if (!environment)
        SetEnvironmentVariableW(SETUP_UNATTENDED_VAR, launch.unattended ? L"1" : NULL);
    int started = LaunchWith(w, err, installerExit, launch, environment);
    if (environment)
        HeapFree(GetProcessHeap(), 0, environment);
    return started;
}

// Unpacks the payload read from the image file and, when this image is
// bound, proves that those were the bytes it was built with before anything
// can start. The file may have been swapped since the start (a running image
// may be renamed); the digest in the mapped image cannot.
static int UnpackOwnPayload(HANDLE image, const char* moduleDir, const char* moduleFile, DWORD* err)
{
    unsigned char bound[ARC_DIGEST_LEN], read[ARC_DIGEST_LEN];
    const int isBound = ReadOwnBinding(bound);
    if (!isBound)
        WriteSetupLog("The payload is not bound to this image: it is unpacked unproven.");
    // A proof taken since the run started, of this very file, leaves the
    // unpacker nothing to digest; otherwise it digests what it reads.
    const int early = isBound && OwnPayloadProofIsOf(image);
    unsigned long long covered = 0;
    UnpackOptions opt = {image, HoldWrittenFile, &s_hold, s_hold.dir.h, isBound && !early ? read : NULL,
                         IsProgramToStart, &covered};
    if (!utl_FileUnpackEx(moduleDir, moduleFile, g_szExtractDir, err, ARC_SETUP_OFFSET, &opt)) {
        // Unproven bytes do not stay behind for anyone to start.
        if (isBound)
            sec_DeleteHeldFiles(&s_hold);
        return 0;
    }
    // Nobody can write to the file while it is held open: the bytes read
    // again, when the proof walked the archive otherwise, are those unpacked.
    int proven = 1;
    if (early)
        proven = OwnPayloadProofResult(covered, read) || arc_DigestRange(image, ARC_SETUP_OFFSET, covered, read);
    if (isBound && (!proven || memcmp(read, bound, ARC_DIGEST_LEN) != 0)) {
        WriteSetupLog("The payload is not the one this image was built with: nothing of it is started.");
        sec_DeleteHeldFiles(&s_hold);
        *err = ARC_ERR_CHECKSUM;
        return 0;
    }
    return 1;
}

static int Prepare(DWORD* err)
{
    sec_InitHold(&s_hold);
    if (!sec_MakeTempDirHeld(g_szExtractDir, sizeof g_szExtractDir, "PelmoSetup", 0, 1, &s_hold)) {
        *err = SETUP_ERR_TEMP_DIR;
        return 0;
    }
    // Through the held directory: a link put at the name, before or while
    // its files go, is never entered.
    sec_RemoveFlatDirAt(s_hold.dir.h, L"Ostra");

    // The payload is read from the file opened here, found by the wide module
    // path; the texts only name it in the log.
    char moduleDir[UTL_MAX_PATH + 1], moduleFile[UTL_MAX_PATH + 1];
    FileHandle image(OpenOwnImage(moduleDir, moduleFile));
    LARGE_INTEGER size;
    if (!image.valid() || !GetFileSizeEx(image.get(), &size) || size.HighPart != 0 ||
        size.LowPart <= ARC_SETUP_OFFSET) {
        *err = SETUP_ERR_NO_PAYLOAD;
        return 0;
    }
    return UnpackOwnPayload(image.get(), moduleDir, moduleFile, err);
}

int UnpackAndSetupWith(DWORD* err, const SetupWaits& w, ProgramExit* installerExit, const LaunchSettings* launch)
{
    const LaunchSettings attended = {0, NULL};
    const int prepared = Prepare(err);
    // Once the payload is read, the file is let go as before.
    EndOwnPayloadProof();
    int result = prepared && Launch(w, err, installerExit, launch ? *launch : attended);
    sec_ReleaseHold(&s_hold);
    ReleaseInstanceEvent();
    // Only a thread that loaded the window system can have a message queue.
    if (const UserCalls* user = utl_UserCallsIfLoaded())
        user->PostQuitMessage(0);
    return result;
}

int UnpackAndSetup(DWORD* err, ProgramExit* installerExit, const LaunchSettings* launch)
{
    return UnpackAndSetupWith(err, kPlatformWaits, installerExit, launch);
}
