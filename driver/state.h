#ifndef DRIVER_STATE_H
#define DRIVER_STATE_H
#include <windows.h>

// Program-wide state of one bootstrap run, owned by the entry point.
extern int g_bExit;                  // 1 once the right upgrade password was entered
extern char g_szStoredPwd[128];      // stored upgrade password, encrypted text form
extern HANDLE g_hInstanceEvent;      // "evnt_Pelmo_stpDamon", null when not held
extern HANDLE g_hGlobalInstanceEvent; // "Global\evnt_Pelmo_stpDamon", null when not held

#define SETUP_INSTANCE_EVENT "evnt_Pelmo_stpDamon"
// The same name in the machine-wide namespace: a run in a service's session
// and one a user starts see each other.
#define SETUP_GLOBAL_INSTANCE_EVENT "Global\\" SETUP_INSTANCE_EVENT

// Releases the single-instance events if they are still held; safe to call twice.
void ReleaseInstanceEvent();
#endif
