#ifndef DRIVER_ENTRY_H
#define DRIVER_ENTRY_H
#include "driver/gates.h"

// The whole bootstrap run after process start; returns 0 on every path.
int SetupMain(const GateProbes& probes);
#endif
