#ifndef SECURE_PROCWATCH_H
#define SECURE_PROCWATCH_H
// Which running processes of a name belong to this run. Anybody may start a
// program named like ours; waiting for every process of the name would let
// them hold an elevated run forever. So a wait counts only:
//  - the process the run started;
//  - its descendants: a process whose parent id (from the same process list)
//    is one of ours, created no earlier than that parent and no later than
//    its end. Every process of ours stays held open until the wait ends, so
//    its id cannot be given to another process meanwhile;
//  - a process whose image file lies in the extraction directory, where only
//    administrators can put one.
// A process of the name that is none of these is not waited for; it is
// logged once.
#include <windows.h>

#include "secure/secure.h"

enum { SEC_WATCH_FRESH_MS = 50 };

struct SecProcWatch {
    enum { MAX_OURS = 32, MAX_NOTED = 8 };
    struct Ours {
        DWORD pid;
        HANDLE h; // SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
        ULONGLONG created;
    } ours[MAX_OURS];
    unsigned count;
    // Processes of the name that are not ours, logged already.
    struct Noted {
        DWORD pid;
        ULONGLONG created;
    } noted[MAX_NOTED];
    unsigned notedCount;
    int haveDir;
    SecFileId dir; // the extraction directory
    // The process the run started, when its image is named like the one
    // looked for, and when (GetTickCount) it was taken.
    HANDLE started;
    char startedName[MAX_PATH];
    DWORD startedAt;
};

// dir, when given, is the held extraction directory.
void sec_InitWatch(SecProcWatch* watch, const SecDir* dir);
// Takes the process just started (its handle stays the caller's). 1 when it
// is watched.
int sec_WatchStarted(SecProcWatch* watch, HANDLE process);
// One look at the process list: PROC_FOUND when a process named exeName that
// is ours runs, PROC_ABSENT when none does, PROC_UNREADABLE when the list
// cannot be read (the cause is logged under module, as chkProcExist does).
// Within SEC_WATCH_FRESH_MS of the start, while the started process of that
// name still runs, it answers by itself: a list taken so soon would show
// nothing else of ours, and the next look takes one.
int sec_WatchCheck(SecProcWatch* watch, const char* module, const char* exeName);
// Lets every held process go.
void sec_ReleaseWatch(SecProcWatch* watch);

// The descent rule on its own: a listed process whose parent id is a process
// of ours is its child when it was created (childCreated) no earlier than
// that parent, no later than the parent's end (parentEnded, 0 while it runs)
// and no later than the list was taken (listTaken; a later one took a
// listed id after the list was made). Times are the platform's FILETIME
// values.
int sec_IsChildOf(ULONGLONG childCreated, ULONGLONG parentCreated, ULONGLONG parentEnded, ULONGLONG listTaken);
#endif
