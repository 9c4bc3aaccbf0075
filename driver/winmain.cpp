#include <windows.h>

#include "driver/entry.h"
#include "secure/sysdll.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    utl_RestrictDllSearchToSystem();
    return SetupMain(kPlatformProbes, GetCommandLineW());
}
