// Payload unpacking speed and memory, measured inside Wine.
//   bench_archive throughput WORKDIR [ROUNDS]
//       packs WORKDIR\src\* into WORKDIR\payload.arc (ended with the trailer,
//       so the CRC check is part of the unpacking), then times unpacking it
//       against CopyFileA of the same files (median of ROUNDS, default 5), and
//       the CRC alone over as many bytes.
//   bench_archive peak ARCHIVE DIR
//       unpacks ARCHIVE into DIR once and prints the peak working set.
#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "bench/clock.h"
#include "archive/trailer.h"
#include "integrity/crc32.h"
#include "integrity/sha256.h"

namespace {


// Names of the plain files directly in dir, sorted so the packing order and the copy order stay
// the same from run to run; empty when the directory cannot be listed.
std::vector<std::string> Files(const std::string& dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

// Deletes only the files in dir, not subdirectories, then makes dir when it is missing;
// CreateDirectoryA simply fails when it already exists.
void EmptyDir(const std::string& dir)
{
    for (const std::string& n : Files(dir))
        DeleteFileA((dir + "\\" + n).c_str());
    CreateDirectoryA(dir.c_str(), NULL);
}

// Ends the packed archive as the release tool does: end marker and trailer,
// so the unpacker's check runs in the timed rounds.
bool AddTrailer(const std::string& path)
{
    // No sharing while the end is appended, so nothing else writes the archive between the sum and
    // the write.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::vector<unsigned char> buf(1 << 16);
    uint32_t crc = 0, len = 0;
    DWORD got = 0;
    // Reading to the end leaves the file pointer there, so the WriteFile below appends rather than
    // overwrites.
    while (ReadFile(h, buf.data(), (DWORD)buf.size(), &got, NULL) && got) {
        crc = Crc32Update(crc, buf.data(), got);
        len += got;
    }
    unsigned char end[ARC_ENDING_LEN];
    // The ending is made from the count and CRC of every byte before it, so the unpacker's trailer
    // check finds them equal to its own.
    ArcMakeEnding(len, crc, end);
    DWORD done = 0;
    bool ok = WriteFile(h, end, sizeof end, &done, NULL) && done == sizeof end;
    CloseHandle(h);
    return ok;
}

// What Setup.exe's hold does with each file's digest, minus the hold.
DWORD TakeDigest(void* ctx, const char*, HANDLE, const unsigned char* digest, DWORD)
{
    // Folding a byte of each digest into the sink keeps the digest in use; returning 0 refuses no
    // file, where a nonzero code would end the unpack with that code.
    if (digest)
        *(unsigned char*)ctx ^= digest[0];
    return 0;
}

// Declines every file's digest, so the per-file callback still runs but receives NULL.
int NoDigest(void*, const char*) { return 0; }

// Taken by value so the caller's samples stay unsorted; with an even count this is the upper
// middle, e.g. 4 samples give the third smallest.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int Throughput(const std::string& work, int rounds)
{
    const std::string src = work + "\\src", out = work + "\\out", copy = work + "\\copy";
    std::vector<std::string> names = Files(src);
    if (names.empty()) {
        fprintf(stderr, "no files in %s\n", src.c_str());
        return 1;
    }
    double bytes = 0;
    DWORD err = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!utl_FilePack(src.c_str(), names[i].c_str(), work.c_str(), "payload.arc", &err, i > 0)) {
            fprintf(stderr, "pack failed with %u\n", (unsigned)err);
            return 1;
        }
        WIN32_FILE_ATTRIBUTE_DATA d;
        GetFileAttributesExA((src + "\\" + names[i]).c_str(), GetFileExInfoStandard, &d);
        // bytes sums each source file's size, the payload that the MB figures and the CRC and SHA
        // loops use.
        bytes += d.nFileSizeLow;
    }
    if (!AddTrailer(work + "\\payload.arc")) {
        fprintf(stderr, "cannot end the archive with its trailer\n");
        return 1;
    }
    // The CRC alone over as many bytes, in memory, both ways it can be made.
    std::vector<unsigned char> block(1 << 16, 0x5A);
    std::vector<double> fastT, tableT;
    for (int r = 0; r < rounds; ++r) {
        uint32_t a = 0, b = 0;
        double t0 = NowSeconds();
        // Steps a whole block at a time until at least bytes are summed, so it can overshoot by up
        // to one block: 100000 bytes take two 65536-byte blocks.
        for (double done = 0; done < bytes; done += block.size())
            a = Crc32Update(a, block.data(), block.size());
        fastT.push_back(NowSeconds() - t0);
        t0 = NowSeconds();
        for (double done = 0; done < bytes; done += block.size())
            b = Crc32UpdateTable(b, block.data(), block.size());
        tableT.push_back(NowSeconds() - t0);
        // Both ways are fed identical blocks from 0, so any difference means they do not compute
        // the same CRC.
        if (a != b)
            fprintf(stderr, "CRC methods disagree\n");
    }
    std::vector<double> shaT;
    for (int r = 0; r < rounds; ++r) {
        Sha256Ctx sha;
        Sha256Init(&sha);
        // The context's setup is outside the timing; the final step is inside it.
        double t0 = NowSeconds();
        for (double done = 0; done < bytes; done += block.size())
            Sha256Update(&sha, block.data(), block.size());
        unsigned char d[32];
        Sha256Final(&sha, d);
        shaT.push_back(NowSeconds() - t0);
    }
    std::vector<double> unpackT, digestT, everyT, copyT;
    unsigned char sink = 0, archiveDigest[32];
    // Setup.exe takes the archive's digest and those of the two programs it
    // starts (none of these files); then the same with every file's digest.
    const UnpackOptions asSetup = {NULL, TakeDigest, &sink, NULL, archiveDigest, NoDigest};
    const UnpackOptions every = {NULL, TakeDigest, &sink, NULL, archiveDigest, NULL};
    for (int r = 0; r < rounds; ++r) {
        // Emptied first each time: the unpacker makes every file new and refuses one that already
        // exists.
        EmptyDir(out);
        double t0 = NowSeconds();
        // No options: neither the archive's nor any file's SHA-256 is taken, only the trailer's
        // CRC check.
        if (!utl_FileUnpack(work.c_str(), "payload.arc", out.c_str(), &err, 0)) {
            fprintf(stderr, "unpack failed with %u\n", (unsigned)err);
            return 1;
        }
        unpackT.push_back(NowSeconds() - t0);

        // As Setup.exe unpacks: the archive's SHA-256 and each file's.
        EmptyDir(out);
        t0 = NowSeconds();
        if (!utl_FileUnpackEx(work.c_str(), "payload.arc", out.c_str(), &err, 0, &asSetup)) {
            fprintf(stderr, "unpack failed with %u\n", (unsigned)err);
            return 1;
        }
        digestT.push_back(NowSeconds() - t0);

        EmptyDir(out);
        t0 = NowSeconds();
        if (!utl_FileUnpackEx(work.c_str(), "payload.arc", out.c_str(), &err, 0, &every)) {
            fprintf(stderr, "unpack failed with %u\n", (unsigned)err);
            return 1;
        }
        everyT.push_back(NowSeconds() - t0);

        // Emptied too, so the copy writes new files as the unpack does.
        EmptyDir(copy);
        t0 = NowSeconds();
        for (const std::string& n : names)
            if (!CopyFileA((src + "\\" + n).c_str(), (copy + "\\" + n).c_str(), FALSE)) {
                fprintf(stderr, "CopyFileA failed with %u\n", (unsigned)GetLastError());
                return 1;
            }
        copyT.push_back(NowSeconds() - t0);
    }
    EmptyDir(out);
    EmptyDir(copy);
    // Each figure is the median time in seconds; throughput is payload megabytes over it.
    const double mb = bytes / (1024.0 * 1024.0), u = Median(unpackT), c = Median(copyT), g = Median(digestT);
    printf("payload: %zu files, %.1f MB; median of %d rounds\n", names.size(), mb, rounds);
    printf("utl_FileUnpack: %8.1f ms  %7.1f MB/s\n", u * 1000, mb / u);
    printf("utl_FileUnpackEx with the archive's SHA-256 (as Setup.exe): %8.1f ms  %7.1f MB/s\n", g * 1000, mb / g);
    printf("utl_FileUnpackEx with it and every file's SHA-256:       %8.1f ms  %7.1f MB/s\n", Median(everyT) * 1000,
           mb / Median(everyT));
    printf("CopyFileA:      %8.1f ms  %7.1f MB/s\n", c * 1000, mb / c);
    // Copy time over unpack time: above 1 means unpacking outran copying, e.g. 200 ms against 100
    // ms gives 2.00.
    printf("unpack throughput / copy throughput: %.2f (with the digests: %.2f)\n", c / u, c / g);
    printf("SHA-256 of the same %.1f MB in memory, one thread: %.1f ms\n", mb, Median(shaT) * 1000);
    printf("CRC-32 of the same %.1f MB in memory: %.1f ms as the unpacker makes it, %.1f ms by table alone\n", mb,
           Median(fastT) * 1000, Median(tableT) * 1000);
    return 0;
}

int Peak(const std::string& archive, const std::string& dir)
{
    // Split at the last backslash into directory and file name, the two parts utl_FileUnpack joins
    // again.
    std::string::size_type cut = archive.find_last_of('\\');
    std::string adir = archive.substr(0, cut), aname = archive.substr(cut + 1);
    EmptyDir(dir);
    DWORD err = 0;
    double t0 = NowSeconds();
    if (!utl_FileUnpack(adir.c_str(), aname.c_str(), dir.c_str(), &err, 0)) {
        fprintf(stderr, "unpack failed with %u\n", (unsigned)err);
        return 1;
    }
    double t = NowSeconds() - t0;
    // Peaks over the process's life so far, which here is little more than the one unpack.
    PROCESS_MEMORY_COUNTERS pmc;
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    WIN32_FILE_ATTRIBUTE_DATA d;
    // Only the low half of the size is used, matching the unpacker, which refuses any archive with
    // a nonzero high half.
    GetFileAttributesExA(archive.c_str(), GetFileExInfoStandard, &d);
    printf("archive %.1f MB unpacked in %.0f ms; peak working set %.1f MB, peak pagefile usage %.1f MB\n",
           d.nFileSizeLow / 1048576.0, t * 1000, pmc.PeakWorkingSetSize / 1048576.0,
           pmc.PeakPagefileUsage / 1048576.0);
    EmptyDir(dir);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "throughput")
        return Throughput(argv[2], argc > 3 ? atoi(argv[3]) : 5);
    if (argc == 4 && std::string(argv[1]) == "peak")
        return Peak(argv[2], argv[3]);
    // Any other command line prints the usage and exits with 2, apart from the 1 the modes return
    // on failure.
    fprintf(stderr, "usage: bench_archive throughput WORKDIR [ROUNDS] | peak ARCHIVE DIR\n");
    return 2;
}
