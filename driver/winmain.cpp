#include <windows.h>

#include "driver/entry.h"
#include "utl/sysdll.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    utl_RestrictDllSearchToSystem();
    utl_PreloadLateSystemDlls();
    return SetupMain(kPlatformProbes);
}
