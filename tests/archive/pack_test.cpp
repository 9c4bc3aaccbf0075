// The packer, and the packer and unpacker together.
#include <gtest/gtest.h>

#include <thread>

#include "archive/archive.h"
#include "archive/log_tail.h"
#include "support/archive_builder.h"
#include "support/winutil.h"

namespace {

using pt::ArchiveBytes;

std::string Pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    unsigned x = (unsigned)seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

int Pack(const pt::ScratchDir& dir, const std::string& file, int add, DWORD* code)
{
    return utl_FilePack(dir.path().c_str(), file.c_str(), dir.path().c_str(), "arc.bin", code, add);
}

TEST(FilePack, NewArchiveThenAppendedEntries)
{
    pt::ScratchDir dir("pack_new");
    pt::WriteBytes(dir.file("empty.txt"), "");
    pt::WriteBytes(dir.file("two.txt"), "hello");
    DWORD code = 42;
    ASSERT_EQ(1, Pack(dir, "empty.txt", 0, &code));
    EXPECT_EQ(ArchiveBytes().magic().entry("empty.txt", "").bytes(), pt::ReadText(dir.file("arc.bin")));
    ASSERT_EQ(1, Pack(dir, "two.txt", 1, &code));
    EXPECT_EQ(ArchiveBytes().magic().entry("empty.txt", "").entry("two.txt", "hello").bytes(),
              pt::ReadText(dir.file("arc.bin")));
    EXPECT_EQ(42u, code); // success leaves it

    // Starting again replaces the old archive.
    ASSERT_EQ(1, Pack(dir, "two.txt", 0, &code));
    EXPECT_EQ(ArchiveBytes().magic().entry("two.txt", "hello").bytes(), pt::ReadText(dir.file("arc.bin")));
}

TEST(FilePack, ErrorCodes)
{
    pt::ScratchDir dir("pack_errors");
    pt::WriteBytes(dir.file("a.txt"), "a");
    DWORD code = 0;
    EXPECT_EQ(0, utl_FilePack(nullptr, "a.txt", dir.path().c_str(), "arc.bin", &code, 0));
    EXPECT_EQ(150u, code);
    EXPECT_EQ(0, utl_FilePack(dir.path().c_str(), "a.txt", dir.path().c_str(), std::string(250, 'x').c_str(), &code, 0));
    EXPECT_EQ(151u, code);
    EXPECT_EQ(0, Pack(dir, "missing.txt", 0, &code));
    EXPECT_EQ(152u, code);
    EXPECT_EQ(0, Pack(dir, "a.txt", 1, &code));
    EXPECT_EQ(153u, code);
    EXPECT_FALSE(pt::Exists(dir.file("arc.bin")));

    ASSERT_EQ(1, Pack(dir, "a.txt", 0, &code));
    HANDLE held = CreateFileA(dir.file("arc.bin").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
    EXPECT_EQ(0, Pack(dir, "a.txt", 0, &code));
    EXPECT_EQ(154u, code); // the old archive is in use and cannot be deleted
    CloseHandle(held);

    HANDLE writer = CreateFileA(dir.file("a.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    LogTail tail(pt::UtilityLogPath("UtlPack"));
    EXPECT_EQ(0, Pack(dir, "a.txt", 1, &code));
    EXPECT_EQ(156u, code);
    CloseHandle(writer);
    bool logged = false;
    for (const std::string& l : tail.lines())
        logged = logged || l.rfind("utl_FilePack: utl_OpenFileForRead failed with err ", 0) == 0;
    EXPECT_TRUE(logged);
}

// Files of the host's /proc (through Wine's Z: drive) give real read
// failures and sizes that differ from what is read.
TEST(FilePack, ReadErrorOfTheSourceFailsWith166)
{
    pt::ScratchDir dir("pack_readerr");
    LogTail tail(pt::UtilityLogPath("UtlPack"));
    DWORD code = 0;
    int result = utl_FilePack("Z:\\proc\\self", "mem", dir.path().c_str(), "arc.bin", &code, 0);
    EXPECT_EQ(0, result);
    EXPECT_EQ(166u, code);
    bool logged = false;
    for (const std::string& l : tail.lines())
        logged = logged || l.rfind("utl_FilePack: ReadFile failed with err ", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST(FilePack, SourceWhoseSizeDiffersFromItsDataFailsWith166)
{
    pt::ScratchDir dir("pack_resized");
    DWORD code = 0;
    // Announced as 0 bytes, yet reading delivers text.
    EXPECT_EQ(0, utl_FilePack("Z:\\proc\\self", "status", dir.path().c_str(), "arc.bin", &code, 0));
    EXPECT_EQ(166u, code);
    // What was written still announces 0 bytes, so it unpacks as far as it goes.
    EXPECT_EQ(ArchiveBytes().magic().entry("status", "").bytes(), pt::ReadText(dir.file("arc.bin")));
}

TEST(FilePack, LogLines)
{
    pt::ScratchDir dir("pack_lines");
    pt::WriteBytes(dir.file("a.txt"), "abc");
    LogTail pack(pt::UtilityLogPath("UtlPack"));
    LogTail file(pt::UtilityLogPath("UtlFile"));
    DWORD code = 0;
    ASSERT_EQ(1, Pack(dir, "a.txt", 0, &code));
    const std::string p = "utl_FilePack: ", src = dir.file("a.txt");
    std::vector<std::string> want = {
        p + "pszSrcPath = " + dir.path() + " pszSrcFile = a.txt pszDstPath = " + dir.path() + " pszDstFile = arc.bin",
        p + src + " dwSizeHigh = 0 dwSizeLow = 3",
        p + src + " !bAdd.",
        p + src + " dwLenSrcFile = 5 sizeof(DWORD) = 4",
        p + src + " dwSizeLow = 3 sizeof(DWORD) = 4",
    };
    EXPECT_EQ(want, pack.lines());
    EXPECT_TRUE(file.has(p + "szSrcAbsFile = " + src + " szDstAbsFile = " + dir.file("arc.bin")));
}

// Two packs at the same time, from two threads into two archives: each
// archive holds exactly its own files. Several 64 KB blocks per file, started
// together, so the copies run side by side.
TEST(FilePack, TwoPacksAtOnceEachWriteTheirOwnBytes)
{
    pt::ScratchDir dir("pack_parallel");
    struct Job {
        std::string archive;
        std::vector<std::string> names;
        int packed = 0;
        DWORD code = 0;
    };
    Job jobs[2];
    for (int j = 0; j < 2; ++j) {
        jobs[j].archive = "arc" + std::to_string(j) + ".bin";
        for (int f = 0; f < 3; ++f) {
            std::string name = "j" + std::to_string(j) + "f" + std::to_string(f) + ".bin";
            ASSERT_TRUE(pt::WriteBytes(dir.file(name), Pattern(3000000 + 4097 * f, 10 * j + f)));
            jobs[j].names.push_back(name);
        }
    }
    HANDLE go = CreateEventA(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(nullptr, go);
    std::vector<std::thread> threads;
    for (Job& job : jobs)
        threads.emplace_back([&dir, &job, go] {
            WaitForSingleObject(go, INFINITE);
            for (size_t f = 0; f < job.names.size(); ++f)
                job.packed += utl_FilePack(dir.path().c_str(), job.names[f].c_str(), dir.path().c_str(),
                                           job.archive.c_str(), &job.code, f > 0);
        });
    SetEvent(go);
    for (std::thread& t : threads)
        t.join();
    CloseHandle(go);

    for (int j = 0; j < 2; ++j) {
        SCOPED_TRACE(jobs[j].archive);
        EXPECT_EQ(3, jobs[j].packed) << "code " << jobs[j].code;
        ArchiveBytes expected;
        expected.magic();
        for (int f = 0; f < 3; ++f)
            expected.entry(jobs[j].names[f], Pattern(3000000 + 4097 * f, 10 * j + f));
        EXPECT_TRUE(expected.bytes() == pt::ReadText(dir.file(jobs[j].archive)));
    }
}

TEST(PackThenUnpack, ReproducesFilesByteForByte)
{
    pt::ScratchDir dir("pack_roundtrip");
    const std::vector<std::pair<std::string, size_t>> files = {
        {"zero.bin", 0},          {"one.bin", 1},           {"chunk.bin", 4096},  {"chunk1.bin", 4097},
        {"block.bin", 65536},     {"block1.bin", 65537},    {"big.bin", 200000}};
    DWORD code = 0;
    int add = 0;
    ArchiveBytes expected;
    expected.magic();
    for (const auto& f : files) {
        pt::WriteBytes(dir.file(f.first), Pattern(f.second, (int)f.second));
        ASSERT_EQ(1, Pack(dir, f.first, add, &code)) << f.first;
        expected.entry(f.first, Pattern(f.second, (int)f.second));
        add = 1;
    }
    // Block sizes leave no trace: the archive is the one that any writer,
    // in 4 KB chunks or 64 KB blocks, produces for these files.
    EXPECT_TRUE(expected.bytes() == pt::ReadText(dir.file("arc.bin")));
    CreateDirectoryA(dir.file("out").c_str(), NULL);
    ASSERT_EQ(1, utl_FileUnpack(dir.path().c_str(), "arc.bin", dir.file("out").c_str(), &code, 0));
    EXPECT_EQ(files.size(), pt::ListDir(dir.file("out")).size());
    for (const auto& f : files)
        EXPECT_EQ(pt::ReadText(dir.file(f.first)), pt::ReadText(dir.file("out\\" + f.first))) << f.first;
}

// The longest name the unpacker takes is 64 bytes: one byte more is packed
// but refused on unpacking.
TEST(PackThenUnpack, NamesUpTo64BytesRoundTripAndA65ByteNameIsRefused)
{
    struct Row {
        size_t len;
        int unpacked;
        DWORD code;
    };
    for (const Row& row : {Row{64, 1, 0}, Row{65, 0, 161}}) {
        SCOPED_TRACE(row.len);
        pt::ScratchDir dir("pack_longname");
        std::string name(row.len, 'q');
        ASSERT_TRUE(pt::WriteBytes(dir.file(name), "data"));
        DWORD code = 0;
        ASSERT_EQ(1, Pack(dir, name, 0, &code));
        EXPECT_EQ(ArchiveBytes().magic().entry(name, "data").bytes(), pt::ReadText(dir.file("arc.bin")));
        CreateDirectoryA(dir.file("out").c_str(), NULL);
        EXPECT_EQ(row.unpacked, utl_FileUnpack(dir.path().c_str(), "arc.bin", dir.file("out").c_str(), &code, 0));
        EXPECT_EQ(row.code, code);
        EXPECT_EQ(row.unpacked ? std::vector<std::string>{name} : std::vector<std::string>{},
                  pt::ListDir(dir.file("out")));
        if (row.unpacked)
            EXPECT_EQ("data", pt::ReadText(dir.file("out\\" + name)));
    }
}

} // namespace
