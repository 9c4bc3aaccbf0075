#include "driver/state.h"

int g_bExit = 0;
char g_szStoredPwd[128] = {0};
HANDLE g_hInstanceEvent = 0;
HANDLE g_hGlobalInstanceEvent = 0;

void ReleaseInstanceEvent()
{
    if (g_hInstanceEvent) {
        CloseHandle(g_hInstanceEvent);
        g_hInstanceEvent = 0;
    }
    if (g_hGlobalInstanceEvent) {
        CloseHandle(g_hGlobalInstanceEvent);
        g_hGlobalInstanceEvent = 0;
    }
}
