// The archive's SHA-256 taken on a thread of its own, by walking the entries'
// length fields: it must cover exactly the bytes the unpacker's own digest
// covers, or say that it could not.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/proof.h"
#include "archive/trailer.h"
#include "integrity/sha256.h"
#include "support/archive_builder.h"
#include "support/winutil.h"

namespace {

using pt::ArchiveBytes;

std::string Pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = (char)(seed >> 16);
    }
    return s;
}

std::string Body()
{
    return ArchiveBytes().magic().entry("a.txt", "alpha").entry("big.bin", Pattern(300000, 7)).bytes();
}

std::string EndEntry()
{
    unsigned char e[ARC_END_ENTRY_LEN];
    ArcMakeEndEntry(e);
    return std::string((const char*)e, sizeof e);
}

// Some bytes before the archive, as a stub stands before it in Setup.exe.
const DWORD kOffset = 4096;

HANDLE OpenRead(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
}

class Proof : public ::testing::Test {
protected:
    Proof() : m_dir("archive_proof") {}

    void Write(const std::string& archive) { pt::WriteBytes(m_dir.file("in.bin"), Pattern(kOffset, 3) + archive); }

    // The unpacker's digest and byte count; 0 when the unpack fails.
    int Unpack(unsigned char digest[SHA256_LEN], unsigned long long* bytes)
    {
        pt::RemoveTree(m_dir.file("out"));
        CreateDirectoryA(m_dir.file("out").c_str(), NULL);
        UnpackOptions opt = {};
        opt.archiveDigest = digest;
        opt.archiveBytes = bytes;
        DWORD code = 0;
        return utl_FileUnpackEx(m_dir.path().c_str(), "in.bin", m_dir.file("out").c_str(), &code, kOffset, &opt);
    }

    int Prove(unsigned char digest[SHA256_LEN], unsigned long long* covered)
    {
        ArcProof p;
        if (!arc_StartProof(&p, OpenRead(m_dir.file("in.bin")), kOffset))
            return 0;
        const int ok = arc_ProofResult(&p, digest, covered);
        arc_EndProof(&p);
        return ok;
    }

    pt::ScratchDir m_dir;
};

TEST_F(Proof, CoversWhatTheUnpackerDigests)
{
    const std::string body = Body();
    const std::string withTrailer = pt::WithTrailer(body);
    const std::string markerData = body + ArchiveBytes().entry(ARC_END_NAME, "marker data").bytes();
    struct Case {
        const char* what;
        std::string archive;
        size_t covered; // bytes of the archive the digest takes
    } cases[] = {
        {"end marker and trailer", withTrailer, withTrailer.size()},
        {"a signature after the trailer", withTrailer + Pattern(3000, 9), withTrailer.size()},
        {"an entry after the trailer", withTrailer + ArchiveBytes().entry("x.exe", "evil").bytes(), withTrailer.size()},
        {"no end marker: to the end of the file", body, body.size()},
        {"end marker, no trailer, other bytes after it", body + EndEntry() + "tail", body.size() + ARC_END_ENTRY_LEN},
        {"end marker with data of another writer", markerData + "tail", markerData.size()},
        {"magic only", ArchiveBytes().magic().bytes(), ARC_MAGIC_LEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.archive);
        unsigned char unpacked[SHA256_LEN], proven[SHA256_LEN];
        unsigned long long bytes = 0, covered = 0;
        ASSERT_EQ(1, Unpack(unpacked, &bytes));
        ASSERT_EQ(1, Prove(proven, &covered));
        EXPECT_EQ(c.covered, bytes);
        EXPECT_EQ(bytes, covered);
        EXPECT_EQ(0, memcmp(unpacked, proven, SHA256_LEN));
        // And both are the SHA-256 of those bytes.
        unsigned char expected[SHA256_LEN];
        Sha256Of(c.archive.data(), c.covered, expected);
        EXPECT_EQ(0, memcmp(expected, proven, SHA256_LEN));
    }
}

TEST_F(Proof, FailsWhereTheArchiveCannotBeWalked)
{
    const std::string body = Body();
    const std::string cases[] = {
        ArchiveBytes().magic().rawEntry(5, 1000000, "a.txt", "short").bytes(), // data past the end
        ArchiveBytes().magic().rawEntry(ARC_MAX_NAME_LEN + 1, 0, "", "").bytes(), // name too long
        body.substr(0, ARC_MAGIC_LEN + 3),                                        // a length field cut off
        std::string(ARC_MAGIC_LEN - 1, 'x'),                                      // shorter than the magic
    };
    for (const std::string& archive : cases) {
        Write(archive);
        unsigned char digest[SHA256_LEN], proven[SHA256_LEN];
        unsigned long long bytes = 0, covered = 0;
        EXPECT_EQ(0, Unpack(digest, &bytes));
        EXPECT_EQ(0, Prove(proven, &covered));
    }
    // Nothing behind the offset at all.
    pt::WriteBytes(m_dir.file("in.bin"), Pattern(kOffset, 3));
    unsigned char proven[SHA256_LEN];
    unsigned long long covered = 0;
    EXPECT_EQ(0, Prove(proven, &covered));
}

TEST_F(Proof, EndsEarlyWhenStoppedAndDigestsARange)
{
    // A proof that is let go before its result is asked for stops reading.
    Write(ArchiveBytes().magic().entry("big.bin", Pattern(8u << 20, 5)).bytes());
    ArcProof p;
    ASSERT_EQ(1, arc_StartProof(&p, OpenRead(m_dir.file("in.bin")), kOffset));
    arc_EndProof(&p);
    EXPECT_EQ(NULL, p.thread);
    EXPECT_EQ(NULL, p.file);
    arc_EndProof(&p); // twice is harmless

    std::string all;
    ASSERT_TRUE(pt::ReadBytes(m_dir.file("in.bin"), &all));
    HANDLE h = OpenRead(m_dir.file("in.bin"));
    unsigned char got[SHA256_LEN], expected[SHA256_LEN];
    ASSERT_EQ(1, arc_DigestRange(h, kOffset, 100000, got));
    Sha256Of(all.data() + kOffset, 100000, expected);
    EXPECT_EQ(0, memcmp(expected, got, SHA256_LEN));
    // A range past the end of the file is a failed read.
    EXPECT_EQ(0, arc_DigestRange(h, kOffset, all.size(), got));
    CloseHandle(h);
}

} // namespace
