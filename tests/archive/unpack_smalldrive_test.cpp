// Unpacking onto a drive that fills up. Needs a small drive, given as
// PELMO_SMALL_DRIVE (e.g. "T:"); tests/archive/small_drive.sh mounts one.
#include <gtest/gtest.h>

#include <algorithm>

#include "archive/archive.h"
#include "archive/log_tail.h"
#include "support/archive_builder.h"
#include "support/winutil.h"

namespace {

std::string SmallDrive()
{
    char buf[16] = {0};
    GetEnvironmentVariableA("PELMO_SMALL_DRIVE", buf, sizeof buf);
    return buf;
}

TEST(SmallDrive, FullDriveFailsWith157KeepsWholeFilesAndDeletesTheOneCutShort)
{
    const std::string drive = SmallDrive();
    if (drive.empty())
        GTEST_SKIP() << "no small drive given (PELMO_SMALL_DRIVE)";
    ULARGE_INTEGER freeBytes;
    ASSERT_TRUE(GetDiskFreeSpaceExA((drive + "\\").c_str(), &freeBytes, NULL, NULL));
    ASSERT_LT(freeBytes.QuadPart, 8ull << 20) << "the drive is not small";

    pt::ScratchDir src("unpack_smalldrive");
    std::string first(256 * 1024, 'a'), second(256 * 1024, 'b'), big((size_t)freeBytes.QuadPart + 4096, 'c');
    pt::WriteBytes(src.file("in.bin"),
                   pt::ArchiveBytes().magic().entry("first.bin", first).entry("second.bin", second).entry("big.bin", big).bytes());
    const std::string out = drive + "\\out";
    CreateDirectoryA(out.c_str(), NULL);

    LogTail tail(pt::UtilityLogPath("UtlFile"));
    DWORD code = 0;
    EXPECT_EQ(0, utl_FileUnpack(src.path().c_str(), "in.bin", out.c_str(), &code, 0));
    EXPECT_EQ(157u, code);
    EXPECT_TRUE(tail.has("utl_FileUnpack:Err: 157."));
    EXPECT_EQ(first, pt::ReadText(out + "\\first.bin"));
    EXPECT_EQ(second, pt::ReadText(out + "\\second.bin"));
    // The file the drive could not take is gone before the unpacker returns,
    // not left to look like a whole one; its room is free again.
    std::vector<std::string> left = pt::ListDir(out);
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"first.bin", "second.bin"}), left);
    ULARGE_INTEGER after;
    ASSERT_TRUE(GetDiskFreeSpaceExA((drive + "\\").c_str(), &after, NULL, NULL));
    EXPECT_GE(after.QuadPart + first.size() + second.size() + 64 * 1024, freeBytes.QuadPart);

    // The process goes on normally: the same archive unpacks onto a roomy drive.
    pt::RemoveTree(out);
    CreateDirectoryA(src.file("out").c_str(), NULL);
    code = 0;
    EXPECT_EQ(1, utl_FileUnpack(src.path().c_str(), "in.bin", src.file("out").c_str(), &code, 0));
    EXPECT_EQ(big.size(), pt::ReadText(src.file("out\\big.bin")).size());
}

} // namespace
