// Two unpacks at once in one process: each keeps its state to itself, so
// neither sees the other's bytes.
#include <gtest/gtest.h>

#include <thread>

#include "archive/archive.h"
#include "integrity/sha256.h"
#include "support/archive_builder.h"
#include "support/winutil.h"

namespace {

// Bytes that differ from block to block and between the two archives, so a
// block read by the other thread cannot pass.
std::string Pattern(char seed, size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)(seed + i * 7 + (i >> 16));
    return s;
}

TEST(FileUnpack, TwoAtOnceIntoTwoFolders)
{
    pt::ScratchDir dir("unpack_parallel");
    struct Job {
        std::string archive, out, big, small, stored;
        unsigned char digest[32] = {0};
        DWORD code = 0;
        int result = -1;
    } jobs[2];
    for (int j = 0; j < 2; ++j) {
        Job& job = jobs[j];
        job.big = Pattern((char)('A' + j), (3u << 20) + 123);
        job.small = Pattern((char)('k' + j), 777);
        pt::ArchiveBytes a;
        a.magic().entry("big.bin", job.big).entry("small.txt", job.small).entry("big2.bin", job.big);
        job.archive = dir.file("a" + std::to_string(j) + ".bin");
        job.out = dir.file("out" + std::to_string(j));
        job.stored = pt::WithTrailer(a.bytes());
        ASSERT_TRUE(pt::WriteBytes(job.archive, job.stored));
        ASSERT_TRUE(CreateDirectoryA(job.out.c_str(), NULL));
    }
    std::thread t[2];
    for (int j = 0; j < 2; ++j)
        t[j] = std::thread([&, j] {
            // Each with its archive's digest, taken on a thread of its own.
            UnpackOptions opt = {NULL, NULL, NULL, NULL, jobs[j].digest};
            jobs[j].result = utl_FileUnpackEx(dir.path().c_str(), ("a" + std::to_string(j) + ".bin").c_str(),
                                              jobs[j].out.c_str(), &jobs[j].code, 0, &opt);
        });
    for (std::thread& th : t)
        th.join();
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.out);
        EXPECT_EQ(1, job.result) << job.code;
        EXPECT_TRUE(job.big == pt::ReadText(job.out + "\\big.bin"));
        EXPECT_TRUE(job.big == pt::ReadText(job.out + "\\big2.bin"));
        EXPECT_TRUE(job.small == pt::ReadText(job.out + "\\small.txt"));
        unsigned char want[32];
        Sha256Of(job.stored.data(), job.stored.size(), want);
        EXPECT_EQ(0, memcmp(want, job.digest, 32));
    }
}

} // namespace
