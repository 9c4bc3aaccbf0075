// SHA-256 throughput over a buffer in memory, on each block function this
// processor has, in 64 KiB pieces (the unpacker's block). Builds natively and
// for Windows (run under Wine). Prints the best of three per path.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "integrity/sha256.h"

static double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? (size_t)atoi(argv[1]) : 256;
    std::vector<unsigned char> data(mib << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (unsigned char)(i * 2654435761u >> 24);
    const struct {
        int path;
        const char* name;
    } paths[] = {{SHA256_PORTABLE, "portable"}, {SHA256_EXTENSIONS, "SHA extensions"}};
    for (const auto& p : paths) {
        Sha256Ctx ctx;
        if (!Sha256InitWith(&ctx, p.path)) {
            printf("%-16s not available on this processor\n", p.name);
            continue;
        }
        double best = 1e9;
        unsigned char d[SHA256_LEN];
        for (int round = 0; round < 3; ++round) {
            Sha256InitWith(&ctx, p.path);
            const double t0 = Now();
            for (size_t at = 0; at < data.size(); at += 65536)
                Sha256Update(&ctx, data.data() + at, data.size() - at < 65536 ? data.size() - at : 65536);
            Sha256Final(&ctx, d);
            const double t = Now() - t0;
            if (t < best)
                best = t;
        }
        printf("%-16s %4u MiB in %7.1f ms: %7.1f MB/s (%02x%02x%02x%02x...)\n", p.name, (unsigned)mib, best * 1e3,
               data.size() / best / 1e6, d[0], d[1], d[2], d[3]);
    }
    return 0;
}
