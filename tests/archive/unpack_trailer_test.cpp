// The archive's trailer: a CRC-32 of every stored byte, checked in the same
// pass as the unpacking. Damage anywhere fails the unpack; an archive without
// a trailer unpacks as before; whatever follows the trailer is ignored.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive/log_tail.h"
#include "archive/trailer.h"
#include "integrity/crc32.h"
#include "integrity/sha256.h"
#include "support/archive_builder.h"
#include "support/winutil.h"

namespace {

using pt::ArchiveBytes;

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = (char)(x >> 16);
    }
    return s;
}

std::string EndEntry()
{
    unsigned char e[ARC_END_ENTRY_LEN];
    ArcMakeEndEntry(e);
    return std::string((const char*)e, sizeof e);
}

using pt::WithTrailer;

const std::string kSmall = "alpha";
const std::string kBig = Pattern(600000); // more than two of the unpacker's read blocks

std::string Body() { return ArchiveBytes().magic().entry("a.txt", kSmall).entry("big.bin", kBig).bytes(); }

class Trailer : public ::testing::Test {
protected:
    Trailer() : m_dir("unpack_trailer") {}

    // Unpacks bytes (at offset 0) into a fresh out\ directory.
    int Unpack(const std::string& bytes, DWORD* code, std::vector<std::string>* log = nullptr)
    {
        pt::WriteBytes(m_dir.file("in.bin"), bytes);
        pt::RemoveTree(m_dir.file("out"));
        CreateDirectoryA(m_dir.file("out").c_str(), NULL);
        LogTail tail(pt::UtilityLogPath("UtlFile"));
        *code = 0;
        int result = utl_FileUnpack(m_dir.path().c_str(), "in.bin", m_dir.file("out").c_str(), code, 0);
        if (log)
            *log = tail.lines();
        return result;
    }

    void ExpectFilesIntact()
    {
        EXPECT_EQ(kSmall, pt::ReadText(m_dir.file("out\\a.txt")));
        std::string big;
        EXPECT_TRUE(pt::ReadBytes(m_dir.file("out\\big.bin"), &big));
        EXPECT_TRUE(big == kBig);
    }

    pt::ScratchDir m_dir;
};

TEST_F(Trailer, IntactArchiveUnpacksAndWhatFollowsIsIgnored)
{
    const std::string archive = WithTrailer(Body());
    // Signature-like bytes after the trailer, even ones that look like a
    // second trailer or an entry, change nothing.
    const std::vector<std::string> tails = {"", std::string(3000, '\x30'), "PELMOCRC" + std::string(12, '\0'),
                                            ArchiveBytes().entry("x.exe", "evil").bytes()};
    for (const std::string& tail : tails) {
        DWORD code = 0;
        std::vector<std::string> log;
        ASSERT_EQ(1, Unpack(archive + tail, &code, &log)) << tail.size() << " code " << code;
        ExpectFilesIntact();
        EXPECT_FALSE(pt::Exists(m_dir.file("out\\x.exe")));
        // A good run logs no figures of the check.
        EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
            return l.rfind("utl_FileUnpack: dwArchiveLen", 0) == 0;
        }));
    }
    // A failed check logs its figures, in the log's signed decimal, before
    // the error line.
    std::string bad = archive;
    bad[bad.size() - ARC_TRAILER_LEN - ARC_END_ENTRY_LEN - 1] ^= 0x01; // the last data byte
    DWORD code = 0;
    std::vector<std::string> log;
    ASSERT_EQ(0, Unpack(bad, &code, &log));
    EXPECT_EQ((DWORD)ARC_ERR_CHECKSUM, code);
    const uint32_t len = (uint32_t)(archive.size() - ARC_TRAILER_LEN);
    uint32_t stored = 0;
    memcpy(&stored, bad.data() + bad.size() - 8, 4);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ("utl_FileUnpack:Err: 167.", log.back());
    const std::string figures = log[log.size() - 2];
    EXPECT_EQ(0u, figures.rfind("utl_FileUnpack: dwArchiveLen = " + std::to_string((int)len) + " dwArchiveCrc = ", 0))
        << figures;
    EXPECT_NE(std::string::npos, figures.find(" dwTrailerLen = " + std::to_string((int)len) +
                                              " dwTrailerCrc = " + std::to_string((int)stored)))
        << figures;
}

TEST_F(Trailer, ArchivesWithoutTrailerUnpackAsBefore)
{
    for (const std::string& archive : {Body(), Body() + EndEntry(), Body() + EndEntry() + "PELMOCR"}) {
        DWORD code = 0;
        ASSERT_EQ(1, Unpack(archive, &code)) << code;
        ExpectFilesIntact();
    }
}

TEST_F(Trailer, OneFlippedByteAnywhereFails)
{
    const std::string good = WithTrailer(Body());
    const size_t bigData = ARC_MAGIC_LEN + 8 + 5 + 5 + 8 + 7; // first byte of big.bin's data
    const size_t endEntry = bigData + kBig.size();
    const size_t trailer = endEntry + ARC_END_ENTRY_LEN;
    // Every byte of the headers and names, data at both ends and around the
    // block boundaries, the end marker and the trailer's fields.
    std::vector<size_t> at;
    for (size_t i = ARC_MAGIC_LEN; i < bigData; ++i)
        at.push_back(i);
    for (size_t d : {0u, 1u, 65535u, 65536u, 65537u, 131072u, 149999u})
        at.push_back(bigData + d);
    for (size_t i = endEntry; i < trailer; ++i)
        at.push_back(i);
    for (size_t i = trailer + ARC_TRAILER_TAG_LEN; i < good.size(); ++i)
        at.push_back(i);

    const size_t lengthFields[] = {ARC_MAGIC_LEN, ARC_MAGIC_LEN + 13 + 5}; // both entries' length fields
    for (size_t pos : at) {
        std::string bad = good;
        bad[pos] ^= 0x01;
        DWORD code = 0;
        EXPECT_EQ(0, Unpack(bad, &code)) << "byte " << pos;
        bool inLengths = pos >= endEntry && pos < endEntry + 8;
        for (size_t f : lengthFields)
            inLengths = inLengths || (pos >= f && pos < f + 8);
        // A length that changes makes the walk stop elsewhere; every other
        // damage is caught by the sum.
        if (!inLengths)
            EXPECT_EQ((DWORD)ARC_ERR_CHECKSUM, code) << "byte " << pos;
        else
            EXPECT_NE(0u, code) << "byte " << pos;
    }
}

TEST_F(Trailer, CutAnywhereFailsUnlessOnlyTheWholeTrailerIsGone)
{
    const std::string good = WithTrailer(Body());
    const size_t trailer = good.size() - ARC_TRAILER_LEN;
    for (size_t keep : {good.size() - 1, good.size() - 12, trailer + ARC_TRAILER_TAG_LEN, trailer - 1, trailer - 10,
                        (size_t)ARC_MAGIC_LEN + 30, (size_t)70000}) {
        DWORD code = 0;
        EXPECT_EQ(0, Unpack(good.substr(0, keep), &code)) << keep;
        EXPECT_NE(0u, code) << keep;
    }
    // Without any byte of its trailer the archive is a complete one without.
    for (size_t keep : {trailer, trailer + ARC_TRAILER_TAG_LEN - 1}) {
        DWORD code = 0;
        EXPECT_EQ(1, Unpack(good.substr(0, keep), &code)) << keep << " code " << code;
        ExpectFilesIntact();
    }
}

// A trailer whose own check holds (its last field is the CRC of its first 16
// bytes) and whose archive CRC is right, but whose length is not the
// archive's: the length alone must fail it.
TEST_F(Trailer, ASelfConsistentTrailerWithAWrongLengthFails)
{
    const std::string ended = WithTrailer(Body());
    const std::string archive = ended.substr(0, ended.size() - ARC_TRAILER_LEN);
    const uint32_t len = (uint32_t)archive.size();
    const uint32_t crc = Crc32Update(0, archive.data(), archive.size());
    struct Row {
        const char* what;
        uint32_t len;
        int result;
        DWORD code;
    };
    const Row rows[] = {
        {"right length (control)", len, 1, 0},
        {"one short", len - 1, 0, 167},
        {"one over", len + 1, 0, 167},
        {"counting the trailer too", len + ARC_TRAILER_LEN, 0, 167},
        {"zero", 0, 0, 167},
        {"all ones", 0xFFFFFFFFu, 0, 167},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        unsigned char t[ARC_TRAILER_LEN];
        ArcMakeTrailer(row.len, crc, t);
        int intact = 0;
        uint32_t readLen = 0, readCrc = 0;
        ASSERT_EQ(1, ArcReadTrailer(t, sizeof t, &intact, &readLen, &readCrc));
        ASSERT_EQ(1, intact) << "the trailer's own check holds";
        DWORD code = 0;
        EXPECT_EQ(row.result, Unpack(archive + std::string((const char*)t, sizeof t), &code));
        EXPECT_EQ(row.code, code);
    }
}

struct Seen {
    std::string path;
    std::string digest;
    DWORD size;
    std::string reread; // the file's bytes read through the writing handle
};

DWORD Record(void* ctx, const char* dstPath, HANDLE hOut, const unsigned char* digest, DWORD size)
{
    std::string bytes;
    char buf[4096];
    DWORD got = 0;
    SetFilePointer(hOut, 0, NULL, FILE_BEGIN);
    while (ReadFile(hOut, buf, sizeof buf, &got, NULL) && got)
        bytes.append(buf, got);
    static_cast<std::vector<Seen>*>(ctx)->push_back(
        {dstPath, digest ? std::string((const char*)digest, 32) : std::string("none"), size, bytes});
    return 0;
}

std::string Sha(const std::string& bytes)
{
    unsigned char d[32];
    Sha256Of(bytes.data(), bytes.size(), d);
    return std::string((const char*)d, 32);
}

// A caller that refuses a file stops the unpack with its own number, which
// the unpacker logs and stores as its own.
DWORD Refuse(void*, const char*, HANDLE, const unsigned char*, DWORD) { return 357; }

// In the same pass as the writes: each file's SHA-256 of the bytes written,
// and the archive's SHA-256 of its bytes as stored up to the end of the
// trailer; what is appended after the trailer (a signature) is not in it.
TEST_F(Trailer, DigestsOfEachFileAndOfTheArchiveAsStored)
{
    const std::string archive = WithTrailer(Body());
    for (const std::string& after : {std::string(), std::string("SIGNATURE-BLOCK-0123456789")}) {
        SCOPED_TRACE(after.size());
        // The archive at an offset, as in a bootstrap, read through an open
        // handle; the path texts only name it.
        const std::string lead(1000, 'S');
        pt::WriteBytes(m_dir.file("in.bin"), lead + archive + after);
        pt::RemoveTree(m_dir.file("out"));
        CreateDirectoryA(m_dir.file("out").c_str(), NULL);
        HANDLE src =
            CreateFileA(m_dir.file("in.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, src);
        std::vector<Seen> seen;
        unsigned char digest[32] = {0};
        UnpackOptions opt = {src, Record, &seen, NULL, digest};
        DWORD code = 0;
        EXPECT_EQ(1, utl_FileUnpackEx("C:\\nowhere", "named-only.bin", m_dir.file("out").c_str(), &code, 1000, &opt));
        CloseHandle(src);
        ExpectFilesIntact();
        EXPECT_TRUE(Sha(archive) == std::string((const char*)digest, 32)) << "the archive's SHA-256";
        ASSERT_EQ(2u, seen.size());
        const std::string plain[] = {kSmall, kBig};
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(Sha(plain[i]) == seen[i].digest) << i;
            EXPECT_EQ(plain[i].size(), seen[i].size) << i;
            EXPECT_TRUE(plain[i] == seen[i].reread) << i << ": reported after its last byte";
        }
        EXPECT_EQ(m_dir.file("out\\a.txt"), seen[0].path);
    }

    // A caller that needs some files' digests only is given those alone.
    {
        pt::RemoveTree(m_dir.file("out"));
        CreateDirectoryA(m_dir.file("out").c_str(), NULL);
        pt::WriteBytes(m_dir.file("in.bin"), archive);
        std::vector<Seen> seen;
        UnpackOptions some = {NULL, Record, &seen, NULL, NULL,
                              [](void*, const char* name) { return (int)(strcmp(name, "big.bin") == 0); }};
        DWORD code = 0;
        EXPECT_EQ(1, utl_FileUnpackEx(m_dir.path().c_str(), "in.bin", m_dir.file("out").c_str(), &code, 0, &some));
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ("none", seen[0].digest);
        EXPECT_TRUE(Sha(kBig) == seen[1].digest);
    }

    UnpackOptions no = {NULL, Refuse, nullptr};
    DWORD code = 0;
    LogTail log(pt::UtilityLogPath("UtlFile"));
    pt::WriteBytes(m_dir.file("in.bin"), archive);
    pt::RemoveTree(m_dir.file("out"));
    CreateDirectoryA(m_dir.file("out").c_str(), NULL);
    EXPECT_EQ(0, utl_FileUnpackEx(m_dir.path().c_str(), "in.bin", m_dir.file("out").c_str(), &code, 0, &no));
    EXPECT_EQ(357u, code);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ("utl_FileUnpack:Err: 357.", log.lines().back());
}

// The archive cut short under the unpacker (here: right after its first file,
// in the middle of the next one's bytes): 166, the whole file stays, the one
// cut short is deleted rather than left looking whole.
TEST_F(Trailer, AFileCutShortByAFailedReadIsDeleted)
{
    const std::string archive = WithTrailer(Body());
    const std::string in = m_dir.file("in.bin");
    pt::WriteBytes(in, archive);
    CreateDirectoryA(m_dir.file("out").c_str(), NULL);
    HANDLE src = CreateFileA(in.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, src);
    struct Cut {
        std::string path;
        LONG at;
    } cut = {in, (LONG)(archive.find(pt::Mixed(kBig.substr(0, 64))) + 300000)};
    auto truncate = [](void* ctx, const char*, HANDLE, const unsigned char*, DWORD) -> DWORD {
        const Cut* c = static_cast<const Cut*>(ctx);
        HANDLE h = CreateFileA(c->path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                               NULL);
        SetFilePointer(h, c->at, NULL, FILE_BEGIN);
        SetEndOfFile(h);
        CloseHandle(h);
        return 0;
    };
    UnpackOptions opt = {src, truncate, &cut};
    DWORD code = 0;
    EXPECT_EQ(0, utl_FileUnpackEx(m_dir.path().c_str(), "in.bin", m_dir.file("out").c_str(), &code, 0, &opt));
    CloseHandle(src);
    EXPECT_EQ(166u, code);
    EXPECT_EQ(kSmall, pt::ReadText(m_dir.file("out\\a.txt")));
    EXPECT_FALSE(pt::Exists(m_dir.file("out\\big.bin")));
}

} // namespace
