#ifndef DRIVER_STATE_H
#define DRIVER_STATE_H
#include <windows.h>

// Program-wide state of one bootstrap run, owned by the entry point.
extern int g_bExit;                  // 1 once the right upgrade password was entered
extern char g_szStoredPwd[128];      // stored upgrade password, encrypted text form
extern HANDLE g_hInstanceEvent;      // "evnt_Pelmo_stpDamon", null when not held

#define SETUP_INSTANCE_EVENT "evnt_Pelmo_stpDamon"

// Releases the single-instance event if it is still held; safe to call twice.
void ReleaseInstanceEvent();
#endif
