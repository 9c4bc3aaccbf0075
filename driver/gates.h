#ifndef DRIVER_GATES_H
#define DRIVER_GATES_H

// The checks that decide whether installation may start at all.
int IsCurUserAdmin();
// Free bytes available to the caller on a drive given as "C:"; -1 on failure.
long long GetDiskFreeBytes(const char* root);

enum { SETUP_MIN_FREE_MB = 50 };

// Writes "The C free space is %dM." and answers whether the figure passes:
// room for the payload (payloadBytes, the archive behind the image) and
// SETUP_MIN_FREE_MB besides. A failed query, -1, passes.
int FreeSpaceAllows(long long freeBytes, long long payloadBytes = 0);

// Length of the archive behind this program's own image (its file's size
// less 307200); 0 when there is none or the size cannot be read.
long long OwnPayloadBytes();

// 1 unless the process's window station is known not to be shown on any
// screen (a service's session, a deployment tool running us as SYSTEM). A
// failed query counts as shown: it must not hide a window from a user.
int WindowStationVisible();

// The platform's answers the run rests on; tests replace them.
struct GateProbes {
    int (*isAdmin)();
    long long (*freeBytes)(const char* root);
    int (*stationVisible)();
    long long (*payloadBytes)(); // null: no payload to make room for
};
extern const GateProbes kPlatformProbes;

enum GateOutcome {
    GATE_PASSED,
    GATE_NO_EVENT,        // an event cannot be created: end silently
    GATE_SECOND_INSTANCE,
    GATE_NOT_ADMIN,
    GATE_LOW_SPACE,
    GATE_UPDATER_RUNNING
};

// Runs the gates in their fixed order and stops at the first that fails. On
// GATE_PASSED and on the later failures the single-instance events (the
// session's and the machine's) are held.
GateOutcome RunGates(const GateProbes& probes);
#endif
