#include <windows.h>

#include "driver/early_proof.h"
#include "driver/entry.h"
#include "secure/sysdll.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    utl_RestrictDllSearchToSystem();
    StartOwnPayloadProof();
    const int code = SetupMain(kPlatformProbes, GetCommandLineW());
    EndOwnPayloadProof();
    return code;
}
