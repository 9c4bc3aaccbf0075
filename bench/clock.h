#ifndef BENCH_CLOCK_H
#define BENCH_CLOCK_H
// The benchmarks' clock: the performance counter, in seconds.
#include <windows.h>

inline double NowSeconds()
{
    static LARGE_INTEGER freq;
    if (!freq.QuadPart)
        QueryPerformanceFrequency(&freq);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)freq.QuadPart;
}
#endif
