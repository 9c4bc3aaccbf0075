#include <gtest/gtest.h>

#include "support/winutil.h"
#include "utl/exists.h"

namespace {
class Existence : public ::testing::Test {
protected:
    pt::ScratchDir dir{"exists"};
    void SetUp() override
    {
        ASSERT_TRUE(pt::WriteBytes(dir.file("a.txt"), "a"));
        ASSERT_TRUE(CreateDirectoryA(dir.file("sub").c_str(), NULL));
        ASSERT_TRUE(pt::WriteBytes(dir.file("sub\\inner.txt"), "i"));
    }
};
} // namespace

TEST_F(Existence, FilesDirectoriesWildcardsAndPathsThatMatchNothing)
{
    struct Case {
        std::string path;
        int file, directory;
    } cases[] = {
        {dir.file("a.txt"), 1, 0},
        {dir.file("sub"), 0, 1},
        {dir.file("missing"), 0, 0},
        {dir.file("*.txt"), 1, 0},
        {dir.file("s?b"), 0, 1},
        {dir.file("*"), 1, 1},
        {dir.file("sub") + "\\", 0, 0}, // trailing backslash matches nothing
        {"C:\\", 0, 0},                  // nor does a bare drive root
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.file, utl_FileExists(c.path.c_str())) << c.path;
        EXPECT_EQ(c.directory, utl_DirExists(c.path.c_str())) << c.path;
    }
    EXPECT_EQ(0, utl_FileExists(nullptr));
    EXPECT_EQ(0, utl_DirExists(nullptr));
}

TEST_F(Existence, DeleteFileTakesReadOnlyFilesAndCallsAMissingFileDone)
{
    std::string ro = dir.file("ro.txt");
    ASSERT_TRUE(pt::WriteBytes(ro, "x"));
    ASSERT_TRUE(SetFileAttributesA(ro.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(1, utl_DeleteFile(ro.c_str()));
    EXPECT_FALSE(pt::Exists(ro));
    EXPECT_EQ(1, utl_DeleteFile(dir.file("never-there").c_str()));
    EXPECT_EQ(1, utl_DeleteFile(dir.file("sub").c_str())); // a directory is no file: nothing to do
    EXPECT_TRUE(pt::Exists(dir.file("sub")));
}

TEST_F(Existence, DeleteFilesInDirLeavesSubDirectoriesAndTheirContents)
{
    ASSERT_TRUE(pt::WriteBytes(dir.file("b.log"), "b"));
    ASSERT_TRUE(pt::WriteBytes(dir.file("c.txt"), "c"));
    SetFileAttributesA(dir.file("c.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    utl_DeleteFilesInDir(dir.path().c_str(), "*.txt");
    EXPECT_FALSE(pt::Exists(dir.file("a.txt")));
    EXPECT_FALSE(pt::Exists(dir.file("c.txt")));
    EXPECT_TRUE(pt::Exists(dir.file("b.log")));
    utl_DeleteFilesInDir(dir.path().c_str(), "*.*");
    EXPECT_FALSE(pt::Exists(dir.file("b.log")));
    EXPECT_TRUE(pt::Exists(dir.file("sub\\inner.txt")));
}
