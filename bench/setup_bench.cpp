// Where the time of a bootstrap run goes, measured inside Wine.
//   bench_setup run BOOTSTRAP
//       goes through the steps of a Setup.exe run with the same library and
//       driver functions, on the payload behind BOOTSTRAP (a bootstrap made by
//       `pelmotool build-setup`), and prints one line of step times in ms:
//         start   process creation to the first line of main (Wine start-up)
//         gates   the gate checks and the upgrade-password decision
//         unpack  extraction directory, size check and utl_FileUnpack
//         start1  the start of the companion (until the call returns)
//         wait1   pause after that start plus the wait for the companion
//         start2  the start of the installer
//         appear  the wait for the installer to show up
//         wait2   the wait for the installer to end
//       The program's own start-up in its new process runs during the waits.
//   bench_setup start EXE [ROUNDS]
//       starts EXE as the bootstrap does and waits on its process until it has
//       ended, ROUNDS times (default 5); prints the median in ms.
// Prints figures only; asserts nothing.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "bench/clock.h"
#include "driver/gates.h"
#include "driver/state.h"
#include "driver/unpack_setup.h"
#include "secure/secure.h"
#include "upgrade/upgrade.h"
#include "utl/files.h"
#include "utl/path.h"

namespace {

// Milliseconds, as this benchmark prints them.
double Now() { return NowSeconds() * 1000.0; }

double FileTimeMs(const FILETIME& f) { return (double)(((ULONGLONG)f.dwHighDateTime << 32) | f.dwLowDateTime) / 10000.0; }

// Milliseconds from this process's creation to now.
double SinceProcessStart()
{
    FILETIME created, exited, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimeAsFileTime(&now);
    return FileTimeMs(now) - FileTimeMs(created);
}

int Run(const std::string& bootstrap)
{
    const double start = SinceProcessStart();
    double t = Now();
    const double t0 = t;
    auto lap = [&t]() {
        double n = Now(), d = n - t;
        t = n;
        return d;
    };

    if (RunGates(kPlatformProbes) != GATE_PASSED) {
        fprintf(stderr, "a gate failed\n");
        return 1;
    }
    IsUninstallPrompt("setup", g_szStoredPwd);
    const double gates = lap();

    std::string::size_type cut = bootstrap.find_last_of('\\');
    const std::string dir = bootstrap.substr(0, cut), file = bootstrap.substr(cut + 1);
    DWORD err = 0;
    char ostra[UTL_MAX_PATH + 1];
    unsigned long high = 0, low = 0;
    if (!sec_MakeTempDir(g_szExtractDir, sizeof g_szExtractDir, "PelmoSetup", 0, 1)) {
        fprintf(stderr, "no extraction directory\n");
        return 1;
    }
    if (utl_JoinPath(ostra, sizeof ostra, g_szExtractDir, "Ostra"))
        sec_RemoveFlatDir(ostra);
    if (!utl_GetFileSize(bootstrap.c_str(), &high, &low) || high || low <= ARC_SETUP_OFFSET ||
        !utl_FileUnpack(dir.c_str(), file.c_str(), g_szExtractDir, &err, ARC_SETUP_OFFSET)) {
        fprintf(stderr, "unpack failed with %u\n", (unsigned)err);
        return 1;
    }
    const double unpack = lap();

    char exe[UTL_MAX_PATH + 1];
    utl_JoinPath(exe, sizeof exe, g_szExtractDir, SETUP_COMPANION_EXE);
    HANDLE companion = StartProgram(exe, SETUP_COMPANION_ARGS, SW_HIDE);
    const double start1 = lap();
    SecProcWatch watch;
    sec_InitWatch(&watch, NULL);
    sec_WatchStarted(&watch, companion);
    PauseOnProgram(kPlatformWaits, &companion, WAIT_COMPANION_PAUSE_MS);
    WaitForCompanion(kPlatformWaits, &watch, &companion);
    DropProgram(kPlatformWaits, &companion);
    sec_ReleaseWatch(&watch);
    const double wait1 = lap();

    utl_JoinPath(exe, sizeof exe, g_szExtractDir, SETUP_INSTALLER_EXE);
    HANDLE installer = StartProgram(exe, NULL, SW_SHOWNORMAL);
    const double start2 = lap();
    sec_InitWatch(&watch, NULL);
    sec_WatchStarted(&watch, installer);
    DWORD seen = WaitForInstallerToAppear(kPlatformWaits, &watch);
    const double appear = lap();
    DWORD ran = WaitForInstallerToEnd(kPlatformWaits, &watch, &installer);
    DropProgram(kPlatformWaits, &installer);
    sec_ReleaseWatch(&watch);
    const double wait2 = lap();
    ReleaseInstanceEvent();

    printf("start=%.1f gates=%.1f unpack=%.1f start1=%.1f wait1=%.1f start2=%.1f appear=%.1f wait2=%.1f "
           "total=%.1f seen=%u ended=%u\n",
           start, gates, unpack, start1, wait1, start2, appear, wait2, start + (t - t0), (unsigned)seen,
           (unsigned)ran);
    return 0;
}

int Start(const char* exe, int rounds)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        double t0 = Now();
        HANDLE process = StartProgram(exe, NULL, SW_HIDE);
        if (!process) {
            fprintf(stderr, "cannot start %s\n", exe);
            return 1;
        }
        WaitForSingleObject(process, INFINITE);
        times.push_back(Now() - t0);
        CloseHandle(process);
    }
    std::sort(times.begin(), times.end());
    printf("%.1f\n", times[times.size() / 2]);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && !strcmp(argv[1], "run"))
        return Run(argv[2]);
    if (argc >= 3 && !strcmp(argv[1], "start"))
        return Start(argv[2], argc > 3 ? atoi(argv[3]) : 5);
    fprintf(stderr, "usage: bench_setup run BOOTSTRAP | start EXE [ROUNDS]\n");
    return 2;
}
