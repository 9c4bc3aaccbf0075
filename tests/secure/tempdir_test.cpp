// The extraction directory below C:\tmp, made and held by path.
#include <gtest/gtest.h>

#include "secure/secure.h"
#include "support/tmproot.h"
#include "support/unixlink.h"
#include "support/winutil.h"

namespace {

TEST(MakeTempDir, SameDirectoryEveryCallAndClearingKeepsSubDirectories)
{
    pt::TmpRootGuard guard;
    char out[260];
    ASSERT_EQ(1, sec_MakeTempDir(out, sizeof out, "PelmoSetup", 0, 1));
    EXPECT_STREQ("C:\\tmp\\PelmoSetup0", out);
    pt::WriteBytes("C:\\tmp\\PelmoSetup0\\old.txt", "x");
    CreateDirectoryA("C:\\tmp\\PelmoSetup0\\sub", NULL);
    pt::WriteBytes("C:\\tmp\\PelmoSetup0\\sub\\inner.txt", "x");

    ASSERT_EQ(1, sec_MakeTempDir(out, sizeof out, "PelmoSetup", 0, 0));
    EXPECT_TRUE(pt::Exists("C:\\tmp\\PelmoSetup0\\old.txt")); // no clearing asked for

    ASSERT_EQ(1, sec_MakeTempDir(out, sizeof out, "PelmoSetup", 0, 1));
    EXPECT_STREQ("C:\\tmp\\PelmoSetup0", out);
    EXPECT_FALSE(pt::Exists("C:\\tmp\\PelmoSetup0\\old.txt"));
    EXPECT_TRUE(pt::Exists("C:\\tmp\\PelmoSetup0\\sub\\inner.txt"));
}

TEST(MakeTempDir, TickNumberAndCapacity)
{
    pt::TmpRootGuard guard;
    char out[260];
    DWORD before = GetTickCount();
    ASSERT_EQ(1, sec_MakeTempDir(out, sizeof out, "Tick", 1, 0));
    unsigned n = (unsigned)strtoul(out + strlen("C:\\tmp\\Tick"), nullptr, 10);
    EXPECT_GE(n, (unsigned)before);
    EXPECT_TRUE(pt::Exists(out));

    const char* expected = "C:\\tmp\\Cap0"; // 11 characters
    strcpy(out, "untouched");
    EXPECT_EQ(0, sec_MakeTempDir(out, 11, "Cap", 0, 0)); // no room for the terminator
    EXPECT_STREQ("untouched", out);
    EXPECT_FALSE(pt::Exists(expected));
    EXPECT_EQ(1, sec_MakeTempDir(out, 12, "Cap", 0, 0));
    EXPECT_STREQ(expected, out);
}

TEST(MakeTempDir, TmpRootThatIsAFileFails)
{
    pt::TmpRootGuard guard;
    ASSERT_TRUE(pt::WriteBytes("C:\\tmp", "not a directory"));
    char out[260];
    EXPECT_EQ(0, sec_MakeTempDir(out, sizeof out, "PelmoSetup", 0, 1));
    EXPECT_EQ("not a directory", pt::ReadText("C:\\tmp"));
}

// A link planted at C:\tmp or at the extraction directory would make an
// elevated run delete and write files wherever it points.
TEST(MakeTempDir, RefusesLinksAndLeavesTheirTargetsAlone)
{
    pt::TmpRootGuard guard;
    pt::ScratchDir victim("tempdir_victim");
    pt::WriteBytes(victim.file("precious.txt"), "keep");
    CreateDirectoryA(victim.file("PelmoSetup0").c_str(), NULL);
    pt::WriteBytes(victim.file("PelmoSetup0\\precious.txt"), "keep");
    char out[260];
    {
        pt::DirLink root("C:\\tmp", victim.path());
        ASSERT_TRUE(root.ok());
        EXPECT_EQ(0, sec_MakeTempDir(out, sizeof out, "PelmoSetup", 0, 1));
        EXPECT_EQ(0, sec_MakeTempDir(out, sizeof out, "Other", 0, 1));
    }
    EXPECT_FALSE(pt::Exists(victim.file("Other0")));
    EXPECT_TRUE(pt::Exists(victim.file("PelmoSetup0\\precious.txt")));

    CreateDirectoryA("C:\\tmp", NULL);
    {
        pt::DirLink dir("C:\\tmp\\PelmoSetup0", victim.path());
        ASSERT_TRUE(dir.ok());
        EXPECT_EQ(0, sec_MakeTempDir(out, sizeof out, "PelmoSetup", 0, 1));
    }
    EXPECT_EQ("keep", pt::ReadText(victim.file("precious.txt")));
}

} // namespace
