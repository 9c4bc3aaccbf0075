// Malformed archives from a seeded generator: every unpack ends with 1 or a
// code of 150-166 whose line is in the log, writes only below its
// destination, and does not crash.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "archive/archive.h"
#include "archive/log_tail.h"
#include "support/archive_builder.h"
#include "support/winutil.h"

namespace {

const char* const kNames[] = {"a.txt", "b.bin", "sub\\c.txt", "..\\up.txt", "sub\\..\\..\\up2.txt", "C:up3.txt",
                              "x:y", "\\root.txt", "", ARC_END_NAME, "^Pelmo_end^tail", "nosub\\d.txt", "..",
                              "/slash.txt", "sp ace.txt"};

std::string RandomBytes(std::mt19937& rng, size_t n)
{
    std::string s(n, '\0');
    for (char& c : s)
        c = (char)(rng() & 0xFF);
    return s;
}

std::string Generate(std::mt19937& rng)
{
    pt::ArchiveBytes a;
    a.magic();
    int entries = 1 + (int)(rng() % 4);
    for (int i = 0; i < entries; ++i) {
        std::string name = kNames[rng() % (sizeof kNames / sizeof kNames[0])];
        if (rng() % 10 == 0)
            name = std::string(60 + rng() % 10, 'L');
        a.entry(name, RandomBytes(rng, rng() % 300));
    }
    std::string bytes = a.bytes();
    int mutations = 1 + (int)(rng() % 3);
    for (int m = 0; m < mutations && !bytes.empty(); ++m) {
        switch (rng() % 6) {
        case 0: // truncate
            bytes.resize(rng() % bytes.size());
            break;
        case 1: // flip bytes
            for (int k = 0; k < 1 + (int)(rng() % 4); ++k)
                bytes[rng() % bytes.size()] ^= (char)(1u << (rng() % 8));
            break;
        case 2: { // a huge or random length field somewhere after the magic
            if (bytes.size() < ARC_MAGIC_LEN + 4)
                break;
            size_t at = ARC_MAGIC_LEN + rng() % (bytes.size() - ARC_MAGIC_LEN - 3);
            const uint32_t values[] = {0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u, 65, 64, 0, (uint32_t)rng()};
            bytes.replace(at, 4, pt::Le32(values[rng() % 7]));
            break;
        }
        case 3: // an end marker in an odd place
            bytes.insert(rng() % bytes.size(),
                         pt::Le32(11) + pt::Le32(rng() % 2 ? 0 : (uint32_t)rng()) + pt::Mixed(ARC_END_NAME));
            break;
        case 4: // trailing garbage
            bytes += RandomBytes(rng, 1 + rng() % 12);
            break;
        default: // an entry whose fields lie about what follows
            bytes += pt::Le32((uint32_t)(rng() % 80)) + pt::Le32((uint32_t)(rng() % 500)) +
                     pt::Mixed(kNames[rng() % (sizeof kNames / sizeof kNames[0])]);
            break;
        }
    }
    return bytes;
}

std::set<std::string> Listing(const std::string& dir)
{
    std::vector<std::string> names = pt::ListDir(dir);
    return std::set<std::string>(names.begin(), names.end());
}

TEST(UnpackRobustness, TwoThousandMalformedArchives)
{
    pt::ScratchDir outer("unpack_robust");
    const std::string dst = outer.file("dst");
    // The unpacker's own log directory is the one place outside the scratch
    // directory it may write to; make sure it exists before the snapshot.
    CreateDirectoryA("C:\\PelmoLog", NULL);
    const std::set<std::string> rootBefore = Listing("C:"), testBefore = Listing("C:\\pelmo_test");
    std::mt19937 rng(20261212u);
    std::map<DWORD, int> seen;
    const std::string logPath = pt::UtilityLogPath("UtlFile");

    for (int run = 0; run < 2000; ++run) {
        pt::RemoveTree(dst);
        CreateDirectoryA(dst.c_str(), NULL);
        CreateDirectoryA((dst + "\\sub").c_str(), NULL);
        std::string archive = Generate(rng);
        ASSERT_TRUE(pt::WriteBytes(outer.file("in.bin"), archive));

        LogTail tail(logPath);
        DWORD code = 0;
        int result = utl_FileUnpack(outer.path().c_str(), "in.bin", dst.c_str(), &code, 0);
        SCOPED_TRACE("run " + std::to_string(run));
        if (result == 1) {
            EXPECT_EQ(0u, code);
            ++seen[0];
        } else {
            ASSERT_EQ(0, result);
            ASSERT_GE(code, 150u);
            ASSERT_LE(code, 166u);
            ASSERT_TRUE(tail.has("utl_FileUnpack:Err: " + std::to_string(code) + "."));
            ++seen[code];
        }
        ASSERT_EQ((std::set<std::string>{"dst", "in.bin"}), Listing(outer.path()));
    }
    EXPECT_EQ(rootBefore, Listing("C:"));
    EXPECT_EQ(testBefore, Listing("C:\\pelmo_test"));
    // The generator reaches success and the main failure kinds (164 needs a
    // read error: the fit test before it already covers a short file).
    for (DWORD code : {0u, 159u, 160u, 161u, 162u, 163u, 165u})
        EXPECT_GT(seen[code], 0) << "no run ended with " << code;
}

} // namespace
