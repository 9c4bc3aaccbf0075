// Keeps a visible top-level window, and with it Wine's desktop process, alive
// until the process is ended, as in a logged-on session: under Wine the first
// windowed program of a session would otherwise also pay for starting the
// desktop, a cost Windows never has. Started in the background by
// bench/run-floor.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    HWND w = CreateWindowExA(0, "STATIC", "desktop kept alive", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 60,
                             NULL, NULL, instance, NULL);
    if (!w)
        return 1;
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0)
        DispatchMessageA(&m);
    return 0;
}
