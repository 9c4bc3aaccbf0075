// One damaged bootstrap, three readers: `pelmotool list FILE 307200`, the
// unpacker reading from an open handle at 307200 as the bootstrap does, and
// the real Setup.exe. Wherever the damage lies, all three give one number.
#include <gtest/gtest.h>

#include <functional>

#include "archive/archive.h"
#include "archive/trailer.h"
#include "support/archive_builder.h"
#include "support/payload.h"
#include "support/tmproot.h"
#include "support/winutil.h"

namespace {

std::string Q(const std::string& s) { return "\"" + s + "\""; }

void Put(std::string* s, size_t at, const std::string& bytes) { s->replace(at, bytes.size(), bytes); }

// What a signing tool appends: zeros up to a multiple of 8 of the file's
// length, then the certificate table (its length, revision 2.0, type PKCS#7).
std::string Signed(const std::string& bootstrap)
{
    std::string s = bootstrap;
    s.resize((s.size() + 7) / 8 * 8, '\0');
    const uint32_t len = 0x5A8;
    return s + pt::Le32(len) + std::string("\x00\x02\x02\x00", 4) + std::string(len - 8, '\x30');
}

TEST(DamageCodes, ListTheUnpackerAndTheBootstrapAgree)
{
    pt::TmpRootGuard tmp;
    pt::ScratchDir dir("damage_codes");
    const std::string body = pt::ArchiveBytes()
                                 .magic()
                                 .entry("kolApxSvr.exe", "companion")
                                 .entry("PelmoSetup.exe", "installer")
                                 .entry("readme.txt", "text")
                                 .bytes();
    const std::string good = pt::WithTrailer(body);
    const size_t first = ARC_MAGIC_LEN;                           // the first entry's name length
    const size_t marker = good.size() - ARC_TRAILER_LEN - ARC_END_ENTRY_LEN; // the end marker
    const size_t trailer = good.size() - ARC_TRAILER_LEN;
    // An archive from `pelmotool pack` (no end marker, no trailer) whose
    // length leaves 1 or 5 bytes of padding before a signature.
    auto packed = [](size_t padding) {
        pt::ArchiveBytes a;
        a.magic().entry("kolApxSvr.exe", "companion").entry("PelmoSetup.exe", "installer");
        const size_t used = a.bytes().size() + 8 + 10; // plus readme.txt's fields and name
        const size_t data = (8 - (used + padding) % 8) % 8 + 8;
        return a.entry("readme.txt", std::string(data, 'r')).bytes();
    };

    struct Row {
        const char* what;
        std::function<std::string()> archive;
        bool sign;
        DWORD code;
    };
    const Row rows[] = {
        {"magic", [&] { std::string a = good; a[3] ^= 1; return a; }, false, 160},
        {"cut in the magic", [&] { return good.substr(0, 10); }, false, 159},
        {"a name length of 65", [&] { std::string a = good; Put(&a, first, pt::Le32(65)); return a; }, false, 161},
        {"cut in a name length", [&] { return good.substr(0, first + 2); }, false, 161},
        {"cut in a data length", [&] { return good.substr(0, first + 6); }, false, 162},
        {"a data length past the end", [&] { std::string a = good; Put(&a, first + 4, pt::Le32(0x10000)); return a; },
         false, 163},
        {"cut in a file's data", [&] { return good.substr(0, first + 8 + 13 + 4); }, false, 163},
        {"a data byte", [&] { std::string a = good; a[first + 8 + 13 + 2] ^= 1; return a; }, false, 167},
        {"a name byte", [&] { std::string a = good; Put(&a, first + 8, pt::Mixed("kolApxSvr.exf")); return a; }, false,
         167},
        {"a name turned into one that leaves the folder",
         [&] { std::string a = good; Put(&a, first + 8, pt::Mixed("kolApxSvr:exe")); return a; }, false, 165},
        {"the end marker's name",
         [&] { std::string a = good; Put(&a, marker + 8, pt::Mixed("^Pelmo_enD^")); return a; }, false, 167},
        {"the end marker's data length", [&] { std::string a = good; Put(&a, marker + 4, pt::Le32(1)); return a; },
         false, 167},
        {"the end marker's data length past the end",
         [&] { std::string a = good; Put(&a, marker + 4, pt::Le32(0x10000)); return a; }, false, 163},
        {"the end marker's name length",
         [&] { std::string a = good; Put(&a, marker, pt::Le32(12)); return a; }, false, 161},
        {"the trailer's tag", [&] { std::string a = good; a[trailer] ^= 1; return a; }, false, 0},
        {"the trailer's length", [&] { std::string a = good; a[trailer + 8] ^= 1; return a; }, false, 167},
        {"the trailer's own check", [&] { std::string a = good; a[good.size() - 1] ^= 1; return a; }, false, 167},
        {"cut in the trailer", [&] { return good.substr(0, good.size() - 10); }, false, 167},
        {"signed, built from pack, 1 byte of padding", [&] { return packed(1); }, true, 161},
        {"signed, built from pack, 5 bytes of padding", [&] { return packed(5); }, true, 163},
        {"signed, built by build-setup", [&] { return good; }, true, 0},
    };
    const std::string stub = pt::SetupStub();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string boot = pt::BootstrapBytes(stub, row.archive());
        if (row.sign)
            boot = Signed(boot);
        const std::string file = dir.file("boot.exe");
        ASSERT_TRUE(pt::WriteBytes(file, boot));

        pt::CapturedRun listed = pt::RunCaptured(pt::BinDir() + "\\pelmotool.exe", "list " + Q(file) + " 307200",
                                                 dir.path());
        EXPECT_EQ(row.code, listed.exitCode) << listed.out << listed.err;

        // The unpacker as the bootstrap calls it: from the open file.
        pt::RemoveTree(dir.file("out"));
        CreateDirectoryA(dir.file("out").c_str(), NULL);
        HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        UnpackOptions opt = {};
        opt.hSource = h;
        DWORD err = 0;
        const int ok = utl_FileUnpackEx(dir.path().c_str(), "boot.exe", dir.file("out").c_str(), &err,
                                        ARC_SETUP_OFFSET, &opt);
        CloseHandle(h);
        EXPECT_EQ(row.code, ok ? 0u : err);

        // The bootstrap itself, unless it would go on to install.
        if (row.code != 0) {
            const pt::RunResult run = pt::RunProgram(file, "/S", 60000);
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(row.code, run.exitCode);
        }
    }

    // A bootstrap from build-setup, bound to its payload: the same numbers.
    pt::WriteBytes(dir.file("kolApxSvr.exe"), "companion");
    pt::WriteBytes(dir.file("PelmoSetup.exe"), "installer");
    pt::WriteBytes(dir.file("stub.exe"), stub);
    ASSERT_EQ(0u, pt::RunCaptured(pt::BinDir() + "\\pelmotool.exe",
                                  "build-setup " + Q(dir.file("stub.exe")) + " " + Q(dir.file("bound.exe")) + " " +
                                      Q(dir.file("kolApxSvr.exe")) + " " + Q(dir.file("PelmoSetup.exe")),
                                  dir.path())
                      .exitCode);
    const std::string bound = pt::ReadText(dir.file("bound.exe"));
    const size_t at = ARC_SETUP_OFFSET + ARC_MAGIC_LEN, end = bound.size() - ARC_TRAILER_LEN - ARC_END_ENTRY_LEN;
    struct BoundRow {
        const char* what;
        size_t pos;
        std::string bytes;
        DWORD code;
    };
    const BoundRow boundRows[] = {
        {"bound: a data byte", at + 8 + 13 + 1, pt::Mixed("X"), 167},
        {"bound: a name length of 65", at, pt::Le32(65), 161},
        {"bound: the end marker's name", end + 8, pt::Mixed("^Pelmo_enD^"), 167},
        {"bound: the end marker's data length", end + 4, pt::Le32(1), 167},
    };
    for (const BoundRow& row : boundRows) {
        SCOPED_TRACE(row.what);
        std::string boot = bound;
        Put(&boot, row.pos, row.bytes);
        ASSERT_NE(bound, boot);
        const std::string file = dir.file("boot.exe");
        ASSERT_TRUE(pt::WriteBytes(file, boot));
        pt::CapturedRun listed = pt::RunCaptured(pt::BinDir() + "\\pelmotool.exe", "list " + Q(file) + " 307200",
                                                 dir.path());
        EXPECT_EQ(row.code, listed.exitCode) << listed.out << listed.err;
        const pt::RunResult run = pt::RunProgram(file, "/S", 60000);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(row.code, run.exitCode);
    }
}

} // namespace

namespace {

// Names carrying terminal control bytes are listed escaped, one line each,
// and the listing's code is the bootstrap's for the same archive.
TEST(ListNames, ControlBytesAreEscaped)
{
    pt::ScratchDir dir("list_names");
    struct Row {
        std::string name, shown;
    };
    const Row rows[] = {
        {"a\x1b[2Jb.txt", "a\\x1B[2Jb.txt"},
        {"line\rfake\t0", "line\\x0Dfake\\x090"},
        {"new\nline", "new\\x0Aline"},
        {std::string("\x01start"), "\\x01start"},
        {"del\x7f", "del\\x7F"},
        {"\x1f", "\\x1F"},
        {"back\\xslash", "back\\x5Cxslash"},
        {"BACK\\X", "BACK\\x5CX"},
        {"sub\\plain.txt", "sub\\plain.txt"},
        {"caf\xe9 \x80.txt", "caf\xe9 \x80.txt"},
        {"trailing. .", "trailing. ."},
        {"sub\\ .\\x", "sub\\ .\\x5Cx"},
        {"a<b", "a<b"},
        {"a>b", "a>b"},
        {"a\"b", "a\"b"},
        {"a|b", "a|b"},
        {"a?b", "a?b"},
        {"a*b", "a*b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        const std::string archive = pt::WithTrailer(pt::ArchiveBytes().magic().entry(row.name, "x").bytes());
        ASSERT_TRUE(pt::WriteBytes(dir.file("a.arc"), archive));
        pt::CapturedRun r = pt::RunCaptured(pt::BinDir() + "\\pelmotool.exe", "list " + Q(dir.file("a.arc")), dir.path());
        EXPECT_EQ(0u, r.out.find(row.shown + "\t1\r\n")) << r.out;
        pt::RemoveTree(dir.file("out"));
        CreateDirectoryA(dir.file("out").c_str(), NULL);
        // Sub-directories a name passes through: the listing cannot know
        // whether the destination has them.
        for (const char* sub : {"back", "sub"})
            CreateDirectoryA(dir.file(std::string("out\\") + sub).c_str(), NULL);
        DWORD err = 0;
        const DWORD unpacked = utl_FileUnpack(dir.path().c_str(), "a.arc", dir.file("out").c_str(), &err, 0) ? 0 : err;
        EXPECT_EQ(unpacked, r.exitCode) << r.err;
    }
}

} // namespace
