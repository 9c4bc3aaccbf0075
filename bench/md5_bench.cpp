// Native MD5 throughput: digests a file read in 2048-byte chunks (as the
// library's file digest does) and prints the digest and the time it took.
#include <stdio.h>
#include <time.h>

#include "integrity/md5.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: md5_bench FILE\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    MD5Context ctx;
    MD5Init(&ctx);
    unsigned char buf[2048];
    size_t n;
    unsigned long long total = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        MD5Update(&ctx, buf, (uint32_t)n);
        total += n;
    }
    unsigned char d[16];
    MD5Final(d, &ctx);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    fclose(f);
    double s = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
    for (unsigned char b : d)
        printf("%02x", b);
    printf(" %.3f s %.1f MB/s\n", s, total / s / 1e6);
    return 0;
}
