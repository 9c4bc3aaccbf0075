#ifndef DRIVER_ENTRY_H
#define DRIVER_ENTRY_H
#include "driver/gates.h"

// The whole bootstrap run after process start. Returns the error number of
// the unpack-and-launch stage when that stage fails, 0 on every other end
// (gate message boxes, a refused password, a successful install).
int SetupMain(const GateProbes& probes);
#endif
