// The floor of a bootstrap run: the least any program doing its work must do.
//   bench_floor floor SRC DST COMPANION INSTALLER
//       one CopyFileA of SRC (a file of the payload's size) to DST, then the
//       companion (hidden, with the bootstrap's argument) and the installer
//       started one after the other, each waited for until it has ended.
//   bench_floor copy SRC DST
//       one CopyFileA and nothing else: what `pelmotool extract` is set against.
//   bench_floor copyeach DIR SRC...
//       a CopyFileA of each SRC into DIR under its own name: the same bytes in
//       as many files as the payload has, to show what the file count costs.
// A windowed program linked to kernel32 alone, as lean as a program gets (no
// user32, whose start-up is a cost the floor need not pay); each step leaves
// a mark in a +process trace (an environment query the benchmark script
// reads), so the script can split the run into steps.
// Prints nothing; the exit code is 0 when every step worked.
#include <windows.h>

#include <string.h>

namespace {

// A step's mark in a WINEDEBUG=+process trace: Wine traces every
// environment query with the name asked for.
void Mark(const wchar_t* name)
{
    wchar_t none[2];
    GetEnvironmentVariableW(name, none, 2);
}

// Started as the bootstrap starts its programs: CreateProcessW with the
// application's full path and the quoted path as the first word.
int Start(const char* exe, const wchar_t* args, WORD show)
{
    wchar_t app[MAX_PATH], cmd[2 * MAX_PATH + 8];
    if (!MultiByteToWideChar(CP_ACP, 0, exe, -1, app, MAX_PATH))
        return 0;
    lstrcpyW(cmd, L"\"");
    lstrcatW(cmd, app);
    lstrcatW(cmd, args[0] ? L"\" " : L"\"");
    lstrcatW(cmd, args);
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(app, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return 0;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    Mark(L"FLOOR_MAIN");
    if (argc == 4 && strcmp(argv[1], "copy") == 0)
        return CopyFileA(argv[2], argv[3], FALSE) ? 0 : 1;
    if (argc >= 4 && strcmp(argv[1], "copyeach") == 0) {
        for (int i = 3; i < argc; ++i) {
            const char* name = strrchr(argv[i], '\\');
            char dst[2 * MAX_PATH];
            lstrcpynA(dst, argv[2], MAX_PATH);
            lstrcatA(dst, "\\");
            lstrcatA(dst, name ? name + 1 : argv[i]);
            if (!CopyFileA(argv[i], dst, FALSE))
                return 1;
        }
        return 0;
    }
    if (argc == 6 && strcmp(argv[1], "floor") == 0) {
        if (!CopyFileA(argv[2], argv[3], FALSE))
            return 1;
        Mark(L"FLOOR_COPIED");
        if (!Start(argv[4], L"-setUpdInfo", SW_HIDE))
            return 1;
        if (!Start(argv[5], L"", SW_SHOWNORMAL))
            return 1;
        Mark(L"FLOOR_END");
        return 0;
    }
    return 2;
}
