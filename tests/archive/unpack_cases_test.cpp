// The unpacker against archives made byte by byte: result, code, log line and
// the files it leaves.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive/log_tail.h"
#include "support/archive_builder.h"
#include "support/unixlink.h"
#include "support/winutil.h"

namespace {

using pt::ArchiveBytes;
using pt::Le32;

struct Outcome {
    int result;
    DWORD code;
    std::vector<std::string> log;
};

// Writes prefix + archive to a file in dir and unpacks it into dir\out.
Outcome Unpack(const pt::ScratchDir& dir, const std::string& archive, const std::string& prefix = "",
               DWORD offset = 0)
{
    pt::WriteBytes(dir.file("in.bin"), prefix + archive);
    CreateDirectoryA(dir.file("out").c_str(), NULL);
    LogTail tail(pt::UtilityLogPath("UtlFile"));
    DWORD code = 0;
    int result = utl_FileUnpack(dir.path().c_str(), "in.bin", dir.file("out").c_str(), &code, offset);
    return {result, code, tail.lines()};
}

std::string ErrLine(DWORD code) { return "utl_FileUnpack:Err: " + std::to_string(code) + "."; }

bool Has(const std::vector<std::string>& log, const std::string& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

std::string Name(size_t n) { return std::string(n, 'n'); }

struct Case {
    const char* what;
    std::string archive;
    DWORD code;                       // 0: success
    std::vector<std::string> files;   // what out\ holds afterwards
};

TEST(FileUnpack, EdgeCases)
{
    const std::string magic = pt::Mixed(ARC_MAGIC);
    const std::string good = ArchiveBytes().magic().entry("a.txt", "alpha").bytes();
    const std::vector<Case> cases = {
        {"magic only", ArchiveBytes().magic().bytes(), 0, {}},
        {"last entry ends at end of file", good, 0, {"a.txt"}},
        {"empty entry", ArchiveBytes().magic().entry("empty.txt", "").bytes(), 0, {"empty.txt"}},
        {"name of 64 bytes", ArchiveBytes().magic().entry(Name(64), "x").bytes(), 0, {Name(64)}},
        {"name of 65 bytes", ArchiveBytes().magic().entry(Name(65), "x").bytes(), 161, {}},
        {"name length 0", ArchiveBytes().magic().entry("", "x").bytes(), 165, {}},
        {"short magic", magic.substr(0, 16), 159, {}},
        {"plain magic", ARC_MAGIC, 160, {}},
        {"garbage after end marker",
         ArchiveBytes().magic().entry("a.txt", "alpha").entry(ARC_END_NAME, "").raw("garbage!!").bytes(), 0,
         {"a.txt"}},
        {"end marker data past the end",
         ArchiveBytes().magic().rawEntry(11, 100, ARC_END_NAME, "").bytes(), 163, {}},
        {"name that only begins with the end marker",
         ArchiveBytes().magic().entry(std::string(ARC_END_NAME) + "x", "y").bytes(), 0,
         {std::string(ARC_END_NAME) + "x"}},
        {"remainder of 1 byte", good + "\x01", 161, {"a.txt"}},
        {"remainder of 3 bytes", good + std::string(3, '\0'), 161, {"a.txt"}},
        {"remainder of 4 bytes", good + Le32(1), 162, {"a.txt"}},
        {"remainder of 7 bytes", good + Le32(1) + "abc", 162, {"a.txt"}},
        {"remainder of 9 bytes", good + Le32(1) + Le32(5) + "z", 163, {"a.txt"}},
        {"remainder whose name length is too long", good + Le32(65) + Le32(0) + "zz", 161, {"a.txt"}},
        {"name shorter than its length field", ArchiveBytes().magic().rawEntry(10, 0, "abc", "").bytes(), 163, {}},
        {"data shorter than its length field",
         ArchiveBytes().magic().rawEntry(3, 10, "abc", "12345").bytes(), 163, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pt::ScratchDir dir("unpack_case");
        Outcome o = Unpack(dir, c.archive);
        EXPECT_EQ(c.code == 0 ? 1 : 0, o.result);
        EXPECT_EQ(c.code, o.code);
        if (c.code)
            EXPECT_TRUE(Has(o.log, ErrLine(c.code)));
        std::vector<std::string> files = pt::ListDir(dir.file("out"));
        std::sort(files.begin(), files.end());
        std::vector<std::string> want = c.files;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, files);
    }
}

TEST(FileUnpack, OffsetAtOrPastTheEndAndArchiveBehindAPrefix)
{
    pt::ScratchDir dir("unpack_offset");
    std::string archive = ArchiveBytes().magic().entry("b.txt", "beta").bytes();
    std::string prefix(1000, 'P');
    Outcome o = Unpack(dir, archive, prefix, 1000);
    EXPECT_EQ(1, o.result);
    EXPECT_EQ("beta", pt::ReadText(dir.file("out\\b.txt")));
    EXPECT_TRUE(Has(o.log, "utl_FileUnpack: dwSizeLow = dwSizeLow - dwOffset= " + std::to_string(archive.size())));

    o = Unpack(dir, archive, prefix, (DWORD)(prefix.size() + archive.size()));
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(155u, o.code);
    EXPECT_TRUE(Has(o.log, ErrLine(155)));
    o = Unpack(dir, archive, prefix, 0xFFFFFFFFu);
    EXPECT_EQ(155u, o.code);
}

TEST(FileUnpack, ArgumentsAndPaths)
{
    pt::ScratchDir dir("unpack_args");
    pt::WriteBytes(dir.file("in.bin"), ArchiveBytes().magic().bytes());
    DWORD code = 0;
    EXPECT_EQ(0, utl_FileUnpack(nullptr, "in.bin", dir.path().c_str(), &code, 0));
    EXPECT_EQ(150u, code);
    EXPECT_EQ(0, utl_FileUnpack(dir.path().c_str(), std::string(260, 'x').c_str(), dir.path().c_str(), &code, 0));
    EXPECT_EQ(151u, code);
    EXPECT_EQ(0, utl_FileUnpack(dir.path().c_str(), "missing.bin", dir.path().c_str(), &code, 0));
    EXPECT_EQ(152u, code);
    EXPECT_EQ(0, utl_FileUnpack(dir.path().c_str(), "in.bin", dir.file("nodir").c_str(), &code, 0));
    EXPECT_EQ(158u, code);

    HANDLE writer = CreateFileA(dir.file("in.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_EQ(0, utl_FileUnpack(dir.path().c_str(), "in.bin", dir.path().c_str(), &code, 0));
    EXPECT_EQ(156u, code); // read sharing only: a writer keeps it out
    CloseHandle(writer);

    code = 77;
    EXPECT_EQ(1, utl_FileUnpack(dir.path().c_str(), "in.bin", dir.path().c_str(), &code, 0));
    EXPECT_EQ(77u, code); // untouched on success
}

TEST(FileUnpack, ProgressLines)
{
    pt::ScratchDir dir("unpack_lines");
    Outcome o = Unpack(dir, ArchiveBytes().magic().entry("a.txt", "alpha").entry(ARC_END_NAME, "").bytes());
    ASSERT_EQ(1, o.result);
    const std::string p = "utl_FileUnpack: ";
    std::vector<std::string> want = {
        p + "pszSrcPath = " + dir.path() + " pszSrcFile = in.bin pszDstPath = " + dir.file("out"),
        p + "szSrcAbsFile = " + dir.file("in.bin"),
        p + "dwSizeHigh = 0 dwSizeLow = 54",
        p + "dwSizeLow = dwSizeLow - dwOffset= 54",
        p + "dwCurTotalLen = 17",
        p + "unpack time = 1",
        p + "dwBufDataLen = 4 dwCurFileNameLen = 5 sizeof(DWORD) = 4",
        p + "dwCurTotalLen = 35",
        p + "szDstAbsFile = " + dir.file("out\\a.txt"),
        p + "unpack time = 2",
        p + "dwBufDataLen = 4 dwCurFileNameLen = 11 sizeof(DWORD) = 4",
        p + "dwCurTotalLen = 54",
        p + "szDstAbsFile = " + dir.file("out\\" ARC_END_NAME),
        p + "The file is end.",
    };
    EXPECT_EQ(want, o.log);
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, pt::ListDir(dir.file("out"))); // the marker makes no file
}

TEST(FileUnpack, LargeEntryInChunksAndNameWithBackslash)
{
    pt::ScratchDir dir("unpack_chunks");
    std::string big;
    for (int i = 0; i < 3 * 4096 + 17; ++i)
        big += (char)(i * 7 + 3);
    CreateDirectoryA(dir.file("out").c_str(), NULL);
    CreateDirectoryA(dir.file("out\\sub").c_str(), NULL);
    Outcome o = Unpack(dir, ArchiveBytes().magic().entry("sub\\big.bin", big).entry("nosub\\x", "y").bytes());
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(165u, o.code); // the missing sub-directory is not made
    EXPECT_EQ(big, pt::ReadText(dir.file("out\\sub\\big.bin")));
}

// Mends: the running total cannot wrap, names cannot leave the directory, an
// existing file loses its old tail.
TEST(FileUnpack, RunningTotalCannotWrap)
{
    pt::ScratchDir dir("unpack_wrap");
    // 17 + 8 + 3 + 0xFFFFFFE8 wraps to 8 in 32 bits, which would let the huge
    // data length through.
    Outcome o = Unpack(dir, ArchiveBytes().magic().rawEntry(3, 0xFFFFFFE8u, "abc", "data").bytes());
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(163u, o.code);
    EXPECT_TRUE(pt::ListDir(dir.file("out")).empty());
}

TEST(FileUnpack, NamesThatLeaveTheDirectoryAreRefused)
{
    const char* names[] = {"..\\evil.txt", "sub\\..\\..\\evil.txt", "..", "\\evil.txt", "/evil.txt",
                           "C:evil.txt",   "C:\\evil.txt",          "a:b", "sub/../../evil.txt", ".. \\evil.txt",
                           "...\\evil.txt", "COM1", "sub\\nul.txt", "CON", "aux.evil.txt", "lpt9"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        pt::ScratchDir dir("unpack_escape");
        CreateDirectoryA(dir.file("out").c_str(), NULL);
        CreateDirectoryA(dir.file("out\\sub").c_str(), NULL);
        Outcome o = Unpack(dir, ArchiveBytes().magic().entry("first.txt", "1").entry(name, "evil").bytes());
        EXPECT_EQ(0, o.result);
        EXPECT_EQ(165u, o.code);
        EXPECT_TRUE(Has(o.log, ErrLine(165)));
        EXPECT_FALSE(pt::Exists(dir.file("evil.txt")));
        EXPECT_FALSE(pt::Exists("C:\\evil.txt"));
        EXPECT_TRUE(pt::Exists(dir.file("out\\first.txt")));
    }
}

// The superscript port names, in the bytes the ANSI code page gives them:
// 0xB9 0xB2 0xB3 under 1252, as the file functions would convert them back.
TEST(FileUnpack, SuperscriptPortNamesAreRefused)
{
    const wchar_t* names[] = {L"COM\u00B9", L"com\u00B2.txt", L"sub\\LPT\u00B3", L"lpt\u00B9 .log", L"COM\u00B3"};
    int tried = 0;
    for (const wchar_t* wide : names) {
        char name[32];
        BOOL lossy = FALSE;
        ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, wide, -1, name, sizeof name, NULL, &lossy), 0);
        if (lossy)
            continue; // this code page cannot spell it, so no entry name can carry it
        ++tried;
        SCOPED_TRACE(name);
        pt::ScratchDir dir("unpack_superscript");
        CreateDirectoryA(dir.file("out").c_str(), NULL);
        CreateDirectoryA(dir.file("out\\sub").c_str(), NULL);
        Outcome o = Unpack(dir, ArchiveBytes().magic().entry("first.txt", "1").entry(name, "evil").bytes());
        EXPECT_EQ(0, o.result);
        EXPECT_EQ(165u, o.code);
    }
    printf("code page %u: %d of 5 superscript names can be spelled\n", GetACP(), tried);
    if (GetACP() == 1252) {
        EXPECT_EQ(5, tried);
        for (const char* bytes : {"COM\xB9", "LPT\xB2.txt", "cOm\xB3"})
            EXPECT_EQ(0, utl_IsSafeEntryName(bytes)) << bytes;
        EXPECT_EQ(1, utl_IsSafeEntryName("COM\xBC")) << "one quarter is no port number";
    }
}

TEST(FileUnpack, ALinkedSubDirectoryIsNotWrittenThrough)
{
    pt::ScratchDir dir("unpack_linked");
    CreateDirectoryA(dir.file("out").c_str(), NULL);
    CreateDirectoryA(dir.file("elsewhere").c_str(), NULL);
    pt::DirLink link(dir.file("out\\linked"), dir.file("elsewhere"));
    ASSERT_TRUE(link.ok());
    Outcome o = Unpack(dir, ArchiveBytes().magic().entry("first.txt", "1").entry("linked\\x.txt", "evil").bytes());
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(165u, o.code);
    EXPECT_FALSE(pt::Exists(dir.file("elsewhere\\x.txt")));
    EXPECT_TRUE(pt::Exists(dir.file("out\\first.txt")));
}

TEST(FileUnpack, NamesThatOnlyLookOddAreAllowed)
{
    pt::ScratchDir dir("unpack_oddnames");
    CreateDirectoryA(dir.file("out").c_str(), NULL);
    CreateDirectoryA(dir.file("out\\sub").c_str(), NULL);
    pt::ArchiveBytes a;
    a.magic();
    const char* names[] = {"console.txt", "com0", "COM10.txt", "nulx", "..foo", "a..b", "sub\\ok.txt"};
    for (const char* name : names)
        a.entry(name, name);
    Outcome o = Unpack(dir, a.bytes());
    EXPECT_EQ(1, o.result) << o.code;
    for (const char* name : names)
        EXPECT_EQ(name, pt::ReadText(dir.file(std::string("out\\") + name))) << name;
}

TEST(FileUnpack, ExistingFileIsTruncatedAndDuplicateNameKeepsTheLast)
{
    pt::ScratchDir dir("unpack_trunc");
    CreateDirectoryA(dir.file("out").c_str(), NULL);
    pt::WriteBytes(dir.file("out\\a.txt"), "a much longer old content");
    Outcome o = Unpack(dir, ArchiveBytes().magic().entry("a.txt", "new").entry("b.txt", "first, long").entry("b.txt", "2nd").bytes());
    EXPECT_EQ(1, o.result);
    EXPECT_EQ("new", pt::ReadText(dir.file("out\\a.txt")));
    EXPECT_EQ("2nd", pt::ReadText(dir.file("out\\b.txt")));
}

TEST(FileUnpack, OutputThatCannotBeOpenedKeepsEarlierFiles)
{
    pt::ScratchDir dir("unpack_busy");
    CreateDirectoryA(dir.file("out").c_str(), NULL);
    pt::WriteBytes(dir.file("out\\busy.txt"), "old");
    HANDLE busy = CreateFileA(dir.file("out\\busy.txt").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    Outcome o = Unpack(dir, ArchiveBytes().magic().entry("done.txt", "d").entry("busy.txt", "new").bytes());
    CloseHandle(busy);
    EXPECT_EQ(165u, o.code);
    EXPECT_EQ("d", pt::ReadText(dir.file("out\\done.txt")));
    EXPECT_EQ("old", pt::ReadText(dir.file("out\\busy.txt")));
}

} // namespace
