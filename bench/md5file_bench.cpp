// utl_MD5File throughput under Wine: prints the digest and the time taken.
#include <stdio.h>
#include <windows.h>

#include "integrity/md5.h"
#include "utl/files.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: bench_md5file FILE\n");
        return 2;
    }
    unsigned long high = 0, low = 0;
    utl_GetFileSize(argv[1], &high, &low);
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);
    unsigned char d[16];
    if (!utl_MD5File(d, sizeof d, argv[1])) {
        fprintf(stderr, "cannot digest %s\n", argv[1]);
        return 1;
    }
    QueryPerformanceCounter(&t1);
    double s = (double)(t1.QuadPart - t0.QuadPart) / (double)freq.QuadPart;
    for (unsigned char b : d)
        printf("%02x", b);
    printf(" %.3f s %.1f MB/s\n", s, ((double)high * 4294967296.0 + low) / s / 1e6);
    return 0;
}
