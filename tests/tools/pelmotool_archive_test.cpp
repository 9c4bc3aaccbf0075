// pelmotool's archive commands, run as a release engineer would run them.
#include <gtest/gtest.h>

#include "integrity/crc32.h"
#include "integrity/sha256.h"

#include "archive/format.h"
#include "archive/trailer.h"
#include "support/archive_builder.h"
#include "support/unixlink.h"
#include "support/winutil.h"

namespace {

// The trailer's CRC as list prints it: the CRC-32 of the archive before it.
std::string CrcHex(const std::string& archive)
{
    char hex[9];
    // The last 20 bytes are the trailer, which the CRC does not cover; Crc32Update starts from 0,
    // and %08x gives eight lowercase digits with leading zeros, matching what list prints.
    snprintf(hex, sizeof hex, "%08x", (unsigned)Crc32Update(0, archive.data(), archive.size() - 20));
    return hex;
}


// A stub as the build makes it: an image with an empty binding slot.
const std::string kStub = "MZ stub image" + std::string(ARC_BIND_TAG, ARC_BIND_TAG_LEN) + std::string(32, '\0') + "rest";
// Offset of the 32-byte digest slot: the 13 bytes of "MZ stub image", then the tag.
const size_t kSlot = 13 + ARC_BIND_TAG_LEN;

// Lowercase hex of the SHA-256 digest, 64 characters, in the form list prints for the binding.
std::string Sha256Hex(const std::string& bytes)
{
    unsigned char d[32];
    Sha256Of(bytes.data(), bytes.size(), d);
    std::string hex;
    char two[3];
    for (unsigned char b : d) {
        // two holds two hex digits plus the terminating NUL.
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

pt::CapturedRun Tool(const pt::ScratchDir& dir, const std::string& args)
{
    // The tool runs with the scratch directory as its working directory.
    return pt::RunCaptured(pt::BinDir() + "\\pelmotool.exe", args, dir.path());
}

// Quotes a path so it stays one argument; quotes inside it are not escaped.
std::string Q(const std::string& s) { return "\"" + s + "\""; }

class PelmotoolArchive : public ::testing::Test {
protected:
    // in2 holds KOLAPXSVR.EXE, which differs from in's companion only in case; tests use it for
    // the duplicate-name refusal and as a different file that shares a base name.
    PelmotoolArchive() : dir("tool_archive")
    {
        CreateDirectoryA(dir.file("in").c_str(), NULL);
        CreateDirectoryA(dir.file("in2").c_str(), NULL);
        pt::WriteBytes(dir.file("in\\kolApxSvr.exe"), "companion bytes");
        pt::WriteBytes(dir.file("in\\PelmoSetup.exe"), "installer bytes");
        // An empty file checks that zero-length entries are packed, listed and extracted.
        pt::WriteBytes(dir.file("in\\empty.dat"), "");
        pt::WriteBytes(dir.file("in2\\KOLAPXSVR.EXE"), "other");
        pt::WriteBytes(dir.file("stub.exe"), kStub);
        // The order here is the entry order the tests expect in the archive.
        files = Q(dir.file("in\\kolApxSvr.exe")) + " " + Q(dir.file("in\\PelmoSetup.exe")) + " " +
                Q(dir.file("in\\empty.dat"));
    }
    pt::ScratchDir dir;
    std::string files;
};

TEST_F(PelmotoolArchive, PackListExtract)
{
    pt::CapturedRun r = Tool(dir, "pack " + Q(dir.file("a.arc")) + " " + files);
    ASSERT_EQ(0u, r.exitCode) << r.err;
    // pack writes the magic and the entries only, each under its base name, with no end marker or
    // trailer.
    EXPECT_EQ(pt::ArchiveBytes()
                  .magic()
                  .entry("kolApxSvr.exe", "companion bytes")
                  .entry("PelmoSetup.exe", "installer bytes")
                  .entry("empty.dat", "")
                  .bytes(),
              pt::ReadText(dir.file("a.arc")));

    r = Tool(dir, "list " + Q(dir.file("a.arc")));
    EXPECT_EQ(0u, r.exitCode);
    // list prints each name, a tab and its size; "companion bytes" and "installer bytes" are both
    // 15 bytes.
    EXPECT_EQ("kolApxSvr.exe\t15\r\nPelmoSetup.exe\t15\r\nempty.dat\t0\r\n", r.out);

    CreateDirectoryA(dir.file("out").c_str(), NULL);
    r = Tool(dir, "extract " + Q(dir.file("a.arc")) + " " + Q(dir.file("out")));
    EXPECT_EQ(0u, r.exitCode) << r.err;
    EXPECT_EQ("installer bytes", pt::ReadText(dir.file("out\\PelmoSetup.exe")));
    // An empty entry still creates its file.
    EXPECT_TRUE(pt::Exists(dir.file("out\\empty.dat")));
}

// A destination the user names through a junction or link is the directory
// it leads to; a dangling link or a file is still no directory. (Wine opens a
// link's target even when asked for the link itself, so only Windows would
// show the refusal, 158, that a destination opened as a link gave.)
TEST_F(PelmotoolArchive, ExtractFollowsALinkedDestination)
{
    ASSERT_EQ(0u, Tool(dir, "pack " + Q(dir.file("a.arc")) + " " + files).exitCode);
    CreateDirectoryA(dir.file("target").c_str(), NULL);
    pt::DirLink linked(dir.file("linked"), dir.file("target"));
    ASSERT_TRUE(linked.ok());
    // Confirms the link is a reparse point, so the test exercises following a link rather than a
    // plain directory.
    ASSERT_TRUE(GetFileAttributesA(dir.file("linked").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    pt::CapturedRun r = Tool(dir, "extract " + Q(dir.file("a.arc")) + " " + Q(dir.file("linked")));
    EXPECT_EQ(0u, r.exitCode) << r.err;
    EXPECT_EQ("installer bytes", pt::ReadText(dir.file("target\\PelmoSetup.exe")));
    EXPECT_TRUE(pt::Exists(dir.file("target\\empty.dat")));

    pt::DirLink dangling(dir.file("dangling"), dir.file("nowhere"));
    ASSERT_TRUE(dangling.ok());
    // A dangling link and a path to a regular file both exit 158.
    EXPECT_EQ(158u, Tool(dir, "extract " + Q(dir.file("a.arc")) + " " + Q(dir.file("dangling"))).exitCode);
    EXPECT_EQ(158u, Tool(dir, "extract " + Q(dir.file("a.arc")) + " " + Q(dir.file("a.arc"))).exitCode);
}

TEST_F(PelmotoolArchive, BuildSetupPlacesThePayloadAt307200)
{
    // The arguments are the stub, the output, then the files to pack.
    pt::CapturedRun r = Tool(dir, "build-setup " + Q(dir.file("stub.exe")) + " " + Q(dir.file("boot.exe")) + " " + files);
    ASSERT_EQ(0u, r.exitCode) << r.err;
    std::string boot = pt::ReadText(dir.file("boot.exe"));
    // The payload must start beyond ARC_SETUP_OFFSET.
    ASSERT_GT(boot.size(), (size_t)ARC_SETUP_OFFSET);
    // The stub with the SHA-256 of everything appended at 307200 in its slot.
    EXPECT_EQ(kStub.substr(0, kSlot), boot.substr(0, kSlot));
    unsigned char digest[32];
    // The digest covers the file from ARC_SETUP_OFFSET to its end, trailer included.
    Sha256Of(boot.data() + ARC_SETUP_OFFSET, boot.size() - ARC_SETUP_OFFSET, digest);
    EXPECT_TRUE(std::string((const char*)digest, 32) == boot.substr(kSlot, 32));
    // After the slot, the stub is copied unchanged.
    EXPECT_EQ(kStub.substr(kSlot + 32), boot.substr(kSlot + 32, kStub.size() - kSlot - 32));
    // Zeros fill the gap from the stub's end up to the payload offset.
    EXPECT_EQ(std::string(ARC_SETUP_OFFSET - kStub.size(), '\0'), boot.substr(kStub.size(), ARC_SETUP_OFFSET - kStub.size()));
    EXPECT_EQ(pt::Mixed(ARC_MAGIC), boot.substr(ARC_SETUP_OFFSET, ARC_MAGIC_LEN));
    // The temporary payload file next to the output is gone after the build.
    EXPECT_FALSE(pt::Exists(dir.file("boot.exe.payload.tmp")));
    // The packer's entries, then the end marker and the trailer, and nothing
    // after them.
    const std::string archive = pt::WithTrailer(pt::ArchiveBytes()
                                                    .magic()
                                                    .entry("kolApxSvr.exe", "companion bytes")
                                                    .entry("PelmoSetup.exe", "installer bytes")
                                                    .entry("empty.dat", "")
                                                    .bytes());
    EXPECT_EQ(archive, boot.substr(ARC_SETUP_OFFSET));
    // These are 27 bytes starting 39 from the end: the 19-byte end-marker entry with empty
    // content, then the first 8 bytes of the 20-byte trailer.
    EXPECT_EQ(pt::ArchiveBytes().entry(ARC_END_NAME, "").bytes() + "PELMOCRC",
              archive.substr(archive.size() - 20 - 19, 19 + 8));

    // The trailing 307200 is the offset at which list looks for the archive; with it, list also
    // reports the end marker, the trailer and the binding.
    r = Tool(dir, "list " + Q(dir.file("boot.exe")) + " 307200");
    // The trailer's length excludes its own 20 bytes, while the binding's SHA-256 is taken over
    // the whole archive, trailer included.
    EXPECT_EQ("kolApxSvr.exe\t15\r\nPelmoSetup.exe\t15\r\nempty.dat\t0\r\nend marker: 20 byte(s) follow\r\n"
              "trailer: archive of " + std::to_string(archive.size() - 20) + " bytes, CRC-32 " + CrcHex(archive) +
                  "; 0 byte(s) follow it\r\n"
                  "binding: SHA-256 " + Sha256Hex(archive) + "; the archive matches\r\n",
              r.out);
    // An offset is a decimal number, a leading zero included.
    EXPECT_EQ(r.out, Tool(dir, "list " + Q(dir.file("boot.exe")) + " 0307200").out);
    CreateDirectoryA(dir.file("out").c_str(), NULL);
    // extract takes the same offset argument.
    r = Tool(dir, "extract " + Q(dir.file("boot.exe")) + " " + Q(dir.file("out")) + " 307200");
    EXPECT_EQ(0u, r.exitCode) << r.err;
    EXPECT_EQ("companion bytes", pt::ReadText(dir.file("out\\kolApxSvr.exe")));
}

// 64 bytes is the longest name the bootstrap takes (65 is refused below): such
// an entry is built, listed and extracted.
TEST_F(PelmotoolArchive, ANameOf64BytesIsBuiltListedAndExtracted)
{
    const std::string name(64, 'n');
    // The 64-byte file becomes the last entry, after the fixture's three.
    ASSERT_TRUE(pt::WriteBytes(dir.file("in\\" + name), "longest"));
    pt::CapturedRun r = Tool(dir, "build-setup " + Q(dir.file("stub.exe")) + " " + Q(dir.file("boot.exe")) + " " + files +
                              " " + Q(dir.file("in\\" + name)));
    ASSERT_EQ(0u, r.exitCode) << r.err;
    r = Tool(dir, "list " + Q(dir.file("boot.exe")) + " 307200");
    EXPECT_EQ(0u, r.exitCode) << r.err;
    // The entry is printed just before the end-marker line, with its 7-byte size.
    EXPECT_NE(std::string::npos, r.out.find("\r\n" + name + "\t7\r\nend marker: ")) << r.out;
    CreateDirectoryA(dir.file("out").c_str(), NULL);
    r = Tool(dir, "extract " + Q(dir.file("boot.exe")) + " " + Q(dir.file("out")) + " 307200");
    EXPECT_EQ(0u, r.exitCode) << r.err;
    EXPECT_EQ("longest", pt::ReadText(dir.file("out\\" + name)));
}

// What a signing tool appends after the marker is reported, never listed or
// unpacked as an entry.
TEST_F(PelmotoolArchive, BytesAfterTheEndMarkerAreCountedAndIgnored)
{
    ASSERT_EQ(0u, Tool(dir, "build-setup " + Q(dir.file("stub.exe")) + " " + Q(dir.file("boot.exe")) + " " + files)
                      .exitCode);
    std::string boot = pt::ReadText(dir.file("boot.exe"));
    // Looks like an entry of 4 name bytes: read as one, it would end in 163.
    const std::string tail = std::string("\x04\0\0\0\xff\xff\0\0sigs", 12) + std::string(1000, '\x30');
    ASSERT_TRUE(pt::WriteBytes(dir.file("boot.exe"), boot + tail));
    pt::CapturedRun r = Tool(dir, "list " + Q(dir.file("boot.exe")) + " 307200");
    EXPECT_EQ(0u, r.exitCode) << r.err;
    const std::string archive = boot.substr(ARC_SETUP_OFFSET);
    // With the tail appended, 20 + 12 + 1000 = 1032 bytes follow the end marker, and 1012 follow
    // the trailer.
    EXPECT_EQ("kolApxSvr.exe\t15\r\nPelmoSetup.exe\t15\r\nempty.dat\t0\r\nend marker: 1032 byte(s) follow\r\n"
              "trailer: archive of " + std::to_string(archive.size() - 20) + " bytes, CRC-32 " + CrcHex(archive) +
                  "; 1012 byte(s) follow it\r\n"
                  "binding: SHA-256 " + Sha256Hex(archive.substr(0, archive.size() - tail.size())) +
                  "; the archive matches\r\n",
              r.out) << "what follows the trailer is in no digest";
    CreateDirectoryA(dir.file("out").c_str(), NULL);
    // extract also skips the tail and still writes the entries.
    r = Tool(dir, "extract " + Q(dir.file("boot.exe")) + " " + Q(dir.file("out")) + " 307200");
    EXPECT_EQ(0u, r.exitCode) << r.err;
    EXPECT_EQ("installer bytes", pt::ReadText(dir.file("out\\PelmoSetup.exe")));
}

TEST_F(PelmotoolArchive, BuildSetupRefusals)
{
    // A stub of exactly ARC_SETUP_OFFSET bytes is refused because it must end before the payload
    // offset.
    pt::WriteBytes(dir.file("bigstub.exe"), std::string(ARC_SETUP_OFFSET, 'S'));
    pt::WriteBytes(dir.file("noslot.exe"), "MZ stub image");
    // Two copies of kStub carry the tag twice.
    pt::WriteBytes(dir.file("twoslots.exe"), kStub + kStub);
    // This name is one byte over the 64-byte limit.
    std::string longName(65, 'n');
    pt::WriteBytes(dir.file("in\\" + longName), "x");
    const std::string inst = Q(dir.file("in\\PelmoSetup.exe")), comp = Q(dir.file("in\\kolApxSvr.exe"));
    struct Row {
        const char* what;
        std::string args;
        const char* message;
    };
    // Names are compared without regard to case, so KOLAPXSVR.EXE clashes with kolApxSvr.exe; both
    // the companion and the installer are required.
    const Row rows[] = {
        {"stub of 307200 bytes", Q(dir.file("bigstub.exe")) + " OUT " + files, "must be below 307200"},
        {"stub without a binding slot", Q(dir.file("noslot.exe")) + " OUT " + files, "has no binding slot"},
        {"stub with two", Q(dir.file("twoslots.exe")) + " OUT " + files, "more than one binding slot"},
        {"name of 65 bytes", Q(dir.file("stub.exe")) + " OUT " + files + " " + Q(dir.file("in\\" + longName)),
         "longer than 64 bytes"},
        {"same name twice", Q(dir.file("stub.exe")) + " OUT " + files + " " + Q(dir.file("in2\\KOLAPXSVR.EXE")),
         "two entries are named"},
        {"no companion", Q(dir.file("stub.exe")) + " OUT " + inst, "must include kolApxSvr.exe and PelmoSetup.exe"},
        {"no installer", Q(dir.file("stub.exe")) + " OUT " + comp, "must include kolApxSvr.exe and PelmoSetup.exe"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string args = row.args;
        // Each row holds the placeholder OUT, which is replaced here by the quoted output path.
        args.replace(args.find(" OUT "), 5, " " + Q(dir.file("boot.exe")) + " ");
        pt::CapturedRun r = Tool(dir, "build-setup " + args);
        EXPECT_NE(0u, r.exitCode);
        EXPECT_NE(std::string::npos, r.err.find(row.message)) << r.err;
        // No refusal may leave an output file behind.
        EXPECT_FALSE(pt::Exists(dir.file("boot.exe")));
    }
}

// An output that is one of the inputs, under another spelling, would be
// deleted before it is read: refused, and every file stays as it was.
TEST_F(PelmotoolArchive, OutputThatIsAnInputIsRefusedAndNothingIsDeleted)
{
    // This reaches in\kolApxSvr.exe through .. and with different case, so only a comparison of
    // the resolved files can tell that it is an input.
    const std::string other = Q(dir.file("in\\..\\in\\KOLAPXSVR.EXE"));
    const std::string cases[] = {
        "pack " + other + " " + files,
        "build-setup " + Q(dir.file("stub.exe")) + " " + other + " " + files,
        "build-setup " + Q(dir.file("stub.exe")) + " " + Q(dir.file("in\\..\\STUB.EXE")) + " " + files,
    };
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        pt::CapturedRun r = Tool(dir, args);
        EXPECT_EQ(1u, r.exitCode);
        EXPECT_NE(std::string::npos, r.err.find("is the same file as the input")) << r.err;
        // The inputs still hold their contents.
        EXPECT_EQ("companion bytes", pt::ReadText(dir.file("in\\kolApxSvr.exe")));
        EXPECT_TRUE(kStub == pt::ReadText(dir.file("stub.exe")));
        EXPECT_EQ("installer bytes", pt::ReadText(dir.file("in\\PelmoSetup.exe")));
    }
    // A different file of the same base name is no input.
    pt::CapturedRun r = Tool(dir, "pack " + Q(dir.file("in2\\KOLAPXSVR.EXE")) + " " + files);
    EXPECT_EQ(0u, r.exitCode) << r.err;
}

TEST_F(PelmotoolArchive, FailuresExitWithTheErrorNumber)
{
    // The file holds ARC_MAGIC as a C string followed by the text "entries": it starts like an
    // archive and has nothing more.
    pt::WriteBytes(dir.file("plain.bin"), std::string(ARC_MAGIC) + "entries");
    CreateDirectoryA(dir.file("out").c_str(), NULL);
    struct Row {
        std::string args;
        DWORD exitCode;
    };
    // Expected exit codes: 160 for list and extract of this file without an offset, 155 for list
    // at 307200 in a file shorter than that, 158 for a destination that does not exist, 152 for a
    // missing input, and 2 for usage errors such as a non-numeric offset.
    const Row rows[] = {
        {"extract " + Q(dir.file("plain.bin")) + " " + Q(dir.file("out")), 160},
        {"list " + Q(dir.file("plain.bin")), 160},
        {"list " + Q(dir.file("plain.bin")) + " 307200", 155},
        {"extract " + Q(dir.file("plain.bin")) + " " + Q(dir.file("nodir")), 158},
        {"pack " + Q(dir.file("a.arc")) + " " + Q(dir.file("in\\missing.txt")), 152},
        {"list", 2},
        {"extract " + Q(dir.file("plain.bin")) + " " + Q(dir.file("out")) + " notanumber", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        pt::CapturedRun r = Tool(dir, row.args);
        EXPECT_EQ(row.exitCode, r.exitCode);
        // Each failure also writes a message to standard error.
        EXPECT_FALSE(r.err.empty());
    }
}

// A byte damaged in transit: list and extract both refuse the archive with
// 167, as the bootstrap does, while the bytes read as a well-formed archive.
TEST_F(PelmotoolArchive, DamagedPayloadIsRefusedWith167)
{
    ASSERT_EQ(0u, Tool(dir, "build-setup " + Q(dir.file("stub.exe")) + " " + Q(dir.file("boot.exe")) + " " + files)
                      .exitCode);
    std::string boot = pt::ReadText(dir.file("boot.exe"));
    // Flips the lowest bit of the first byte of the installer's content as stored, which is
    // located through pt::Mixed.
    boot[boot.find(pt::Mixed("installer bytes"))] ^= 0x01;
    ASSERT_TRUE(pt::WriteBytes(dir.file("boot.exe"), boot));
    pt::CapturedRun r = Tool(dir, "list " + Q(dir.file("boot.exe")) + " 307200");
    EXPECT_EQ(167u, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("does not match")) << r.err;
    CreateDirectoryA(dir.file("out").c_str(), NULL);
    r = Tool(dir, "extract " + Q(dir.file("boot.exe")) + " " + Q(dir.file("out")) + " 307200");
    EXPECT_EQ(167u, r.exitCode) << r.err;
}

// A trailer that passes its own check (CRC of its first 16 bytes) and
// carries the archive's right CRC, but a wrong length: refused with 167.
TEST_F(PelmotoolArchive, TrailerWithARightSelfCheckButAWrongLengthIsRefusedWith167)
{
    ASSERT_EQ(0u, Tool(dir, "build-setup " + Q(dir.file("stub.exe")) + " " + Q(dir.file("boot.exe")) + " " + files)
                      .exitCode);
    const std::string boot = pt::ReadText(dir.file("boot.exe"));
    // head is the file without its trailer; len and crc are the values a correct trailer would
    // hold.
    const std::string head = boot.substr(0, boot.size() - ARC_TRAILER_LEN);
    const uint32_t len = (uint32_t)(head.size() - ARC_SETUP_OFFSET);
    const uint32_t crc = Crc32Update(0, head.data() + ARC_SETUP_OFFSET, len);
    // The wrong lengths are off by one either way, too long by the trailer's own length, and zero.
    for (uint32_t wrong : {len - 1, len + 1, len + (uint32_t)ARC_TRAILER_LEN, 0u}) {
        SCOPED_TRACE(wrong);
        unsigned char t[ARC_TRAILER_LEN];
        ArcMakeTrailer(wrong, crc, t);
        int intact = 0;
        uint32_t readLen = 0, readCrc = 0;
        // ArcReadTrailer accepts the made-up trailer and reports it intact, so the refusal below
        // can only come from the length.
        ASSERT_EQ(1, ArcReadTrailer(t, sizeof t, &intact, &readLen, &readCrc));
        ASSERT_EQ(1, intact);
        ASSERT_TRUE(pt::WriteBytes(dir.file("boot.exe"), head + std::string((const char*)t, sizeof t)));
        pt::CapturedRun r = Tool(dir, "list " + Q(dir.file("boot.exe")) + " 307200");
        EXPECT_EQ(167u, r.exitCode);
        EXPECT_NE(std::string::npos, r.err.find("the trailer does not match")) << r.err;
    }
    // The same bytes with the right length pass: only the length was wrong.
    unsigned char t[ARC_TRAILER_LEN];
    // With the right length, the same CRC passes with exit 0.
    ArcMakeTrailer(len, crc, t);
    ASSERT_TRUE(pt::WriteBytes(dir.file("boot.exe"), head + std::string((const char*)t, sizeof t)));
    EXPECT_EQ(0u, Tool(dir, "list " + Q(dir.file("boot.exe")) + " 307200").exitCode);
}

// list tells a bootstrap joined by plain concatenation (not bound), one whose
// archive is what its stub is bound to, and one whose archive was swapped for
// another well-formed one with a valid trailer (refused with 167).
TEST_F(PelmotoolArchive, ListTellsWhetherTheArchiveIsTheOneTheStubIsBoundTo)
{
    ASSERT_EQ(0u, Tool(dir, "build-setup " + Q(dir.file("stub.exe")) + " " + Q(dir.file("boot.exe")) + " " + files)
                      .exitCode);
    const std::string bound = pt::ReadText(dir.file("boot.exe"));
    const std::string other = pt::WithTrailer(pt::ArchiveBytes()
                                                  .magic()
                                                  .entry("kolApxSvr.exe", "companion bytes")
                                                  .entry("PelmoSetup.exe", "other installer")
                                                  .bytes());
    struct Row {
        const char* what;
        std::string bytes;
        DWORD exitCode;
        std::string line;
    };
    const Row rows[] = {
        {"plain concatenation", pt::BootstrapBytes(kStub, other), 0,
         "binding: none (the stub's slot is empty: the payload is not bound)\r\n"},
        {"bound", bound, 0, "binding: SHA-256 " + Sha256Hex(bound.substr(ARC_SETUP_OFFSET)) + "; the archive matches\r\n"},
        {"another archive behind the bound stub", bound.substr(0, ARC_SETUP_OFFSET) + other, 167,
         "binding: SHA-256 " + Sha256Hex(bound.substr(ARC_SETUP_OFFSET)) + "; the archive's is " + Sha256Hex(other) +
             ": it does not match\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(pt::WriteBytes(dir.file("check.exe"), row.bytes));
        pt::CapturedRun r = Tool(dir, "list " + Q(dir.file("check.exe")) + " 307200");
        EXPECT_EQ(row.exitCode, r.exitCode) << r.err;
        // Guards the substr below, which would throw if the output were shorter than the expected
        // line.
        ASSERT_GE(r.out.size(), row.line.size()) << r.out;
        // Only the final line, the binding line, is compared.
        EXPECT_EQ(row.line, r.out.substr(r.out.size() - row.line.size()));
        if (row.exitCode)
            EXPECT_NE(std::string::npos, r.err.find("not the one the stub is bound to")) << r.err;
    }
}

} // namespace
