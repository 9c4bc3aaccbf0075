// SHA-256 throughput on each block function this processor has, best of
// three: over a large buffer streamed from memory in 64 KiB pieces, and over
// one 1 MiB block hashed again and again, which stays in the cache as a block
// the unpacker has just read does. Builds natively and for Windows (run under
// Wine).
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
        for (int hot = 0; hot < 2; ++hot) {
            double best = 1e9;
            unsigned char d[SHA256_LEN];
            const size_t span = hot ? (1u << 20) : data.size();
            for (int round = 0; round < 3; ++round) {
                Sha256InitWith(&ctx, p.path);
                const double t0 = Now();
                for (size_t at = 0; at < data.size(); at += 65536)
                    Sha256Update(&ctx, data.data() + at % span, 65536);
                Sha256Final(&ctx, d);
                const double t = Now() - t0;
                if (t < best)
                    best = t;
            }
            printf("%-16s %-28s %4u MiB in %7.1f ms: %7.1f MB/s\n", p.name,
                   hot ? "one 1 MiB block, in cache" : "streamed from memory", (unsigned)mib, best * 1e3,
                   data.size() / best / 1e6);
        }
    }
    return 0;
}
