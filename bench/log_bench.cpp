// Cost of one log line under Wine, in the log directory of the prefix.
//   bench_log [LINES]
// Times LINES lines (default 2000) to one utility log whose file is held, and
// as many lines each preceded by utl_CloseLogs, so that each opens and checks
// the directory and the day's file again as every line did before they were
// held. Prints the time per line of both; asserts nothing.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "bench/clock.h"
#include "utl/log.h"

static double PerLineMs(int lines, bool reopen)
{
    utl_CloseLogs();
    utl_WriteLog("BenchLog", "first line: the directory and the file are there", 0);
    const double t0 = NowSeconds();
    for (int i = 0; i < lines; ++i) {
        if (reopen)
            utl_CloseLogs();
        utl_WriteLog("BenchLog", "utl_FileUnpack: dwBufDataLen = 4 dwCurFileNameLen = 13 sizeof(DWORD) = 4", 0);
    }
    return (NowSeconds() - t0) * 1000.0 / lines;
}

int main(int argc, char** argv)
{
    const int lines = argc > 1 ? atoi(argv[1]) : 2000;
    if (lines <= 0) {
        fprintf(stderr, "usage: bench_log [LINES]\n");
        return 2;
    }
    const double held = PerLineMs(lines, false);
    const double reopened = PerLineMs(lines, true);
    printf("%d lines: %.4f ms per line held, %.4f ms per line opened and checked each time (%.1f x)\n", lines, held,
           reopened, reopened / held);
    utl_CloseLogs();
    return 0;
}
