// Removing directory trees and a directory's files, clearing read-only.
#include <gtest/gtest.h>

#include "secure/secure.h"
#include "support/unixlink.h"
#include "support/winutil.h"
#include "utl/files.h"

namespace {

void MakeTree(const std::string& root)
{
    CreateDirectoryA(root.c_str(), NULL);
    CreateDirectoryA((root + "\\a").c_str(), NULL);
    CreateDirectoryA((root + "\\a\\b").c_str(), NULL);
    pt::WriteBytes(root + "\\top.txt", "1");
    pt::WriteBytes(root + "\\a\\mid.txt", "2");
    pt::WriteBytes(root + "\\a\\b\\deep.txt", "3");
    SetFileAttributesA((root + "\\a\\b\\deep.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesA((root + "\\top.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
}

TEST(RemoveDirTree, MissingDirectoryCountsAsRemoved)
{
    pt::ScratchDir dir("rmtree_missing");
    EXPECT_EQ(1, utl_RemoveDirTree(dir.file("nothing").c_str()));
    pt::WriteBytes(dir.file("plain.txt"), "x");
    EXPECT_EQ(1, utl_RemoveDirTree(dir.file("plain.txt").c_str())); // a file is not a directory
    EXPECT_TRUE(pt::Exists(dir.file("plain.txt")));
}

TEST(RemoveDirTree, RemovesThreeLevelsWithReadOnlyFiles)
{
    pt::ScratchDir dir("rmtree_deep");
    MakeTree(dir.file("tree"));
    EXPECT_EQ(1, utl_RemoveDirTree(dir.file("tree").c_str()));
    EXPECT_FALSE(pt::Exists(dir.file("tree")));
}

TEST(RemoveDirTree, FailsWhenAFileCannotBeDeleted)
{
    pt::ScratchDir dir("rmtree_busy");
    MakeTree(dir.file("tree"));
    HANDLE busy = CreateFileA(dir.file("tree\\a\\mid.txt").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, busy);
    EXPECT_EQ(0, utl_RemoveDirTree(dir.file("tree").c_str()));
    CloseHandle(busy);
    EXPECT_FALSE(pt::Exists(dir.file("tree\\a\\b"))); // the rest went on
    EXPECT_FALSE(pt::Exists(dir.file("tree\\top.txt")));
}

TEST(RemoveDirTree, DoesNotFollowALinkedSubDirectory)
{
    pt::ScratchDir dir("rmtree_link");
    MakeTree(dir.file("outside"));
    CreateDirectoryA(dir.file("tree").c_str(), NULL);
    pt::WriteBytes(dir.file("tree\\own.txt"), "x");
    pt::DirLink link(dir.file("tree\\linked"), dir.file("outside"));
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(GetFileAttributesA(dir.file("tree\\linked").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);

    utl_RemoveDirTree(dir.file("tree").c_str());
    EXPECT_FALSE(pt::Exists(dir.file("tree\\own.txt")));
    // The link's target keeps every file and sub-directory.
    EXPECT_TRUE(pt::Exists(dir.file("outside\\top.txt")));
    EXPECT_TRUE(pt::Exists(dir.file("outside\\a\\mid.txt")));
    EXPECT_TRUE(pt::Exists(dir.file("outside\\a\\b\\deep.txt")));
}

TEST(RemoveDirTree, ALinkGivenAsTheTreeIsNotFollowed)
{
    pt::ScratchDir dir("rmtree_linkroot");
    MakeTree(dir.file("outside"));
    pt::DirLink link(dir.file("tree"), dir.file("outside"));
    ASSERT_TRUE(link.ok());
    utl_RemoveDirTree(dir.file("tree").c_str());
    sec_RemoveFlatDir(dir.file("tree").c_str());
    EXPECT_TRUE(pt::Exists(dir.file("outside\\top.txt")));
    EXPECT_TRUE(pt::Exists(dir.file("outside\\a\\b\\deep.txt")));
}

TEST(RemoveDirTree, SkipsAPathTooLongToNameInsteadOfCuttingIt)
{
    pt::ScratchDir dir("rmtree_long");
    std::string tree = dir.file("tree");
    CreateDirectoryA(tree.c_str(), NULL);
    // A sub-directory whose joined path passes 260 characters, made through
    // the long-path form; beside it the directory its cut name would give.
    std::string longName(260 - tree.size(), 'L');
    std::string cutName = longName.substr(0, longName.size() - 5);
    std::wstring wide = L"\\\\?\\" + std::wstring(tree.begin(), tree.end()) + L"\\" +
                        std::wstring(longName.begin(), longName.end());
    ASSERT_TRUE(CreateDirectoryW(wide.c_str(), NULL));
    CreateDirectoryA((tree + "\\" + cutName).c_str(), NULL);
    pt::WriteBytes(tree + "\\" + cutName + "\\keep.txt", "x");

    utl_RemoveSubDirTrees(tree.c_str());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((tree + "\\" + cutName).c_str()));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(wide.c_str())); // skipped, still there
    RemoveDirectoryW(wide.c_str());
}

TEST(RemoveDir, DeletesFilesAndKeepsADirectoryWithSubDirectories)
{
    pt::ScratchDir dir("rmdir");
    MakeTree(dir.file("tree"));
    sec_RemoveFlatDir(dir.file("tree").c_str());
    EXPECT_FALSE(pt::Exists(dir.file("tree\\top.txt")));
    EXPECT_TRUE(pt::Exists(dir.file("tree\\a\\mid.txt")));
    EXPECT_TRUE(pt::Exists(dir.file("tree\\a\\b\\deep.txt")));

    CreateDirectoryA(dir.file("flat").c_str(), NULL);
    pt::WriteBytes(dir.file("flat\\one.txt"), "1");
    sec_RemoveFlatDir(dir.file("flat").c_str());
    EXPECT_FALSE(pt::Exists(dir.file("flat")));
    sec_RemoveFlatDir(dir.file("flat").c_str()); // missing: nothing happens
}

// The forms of a name the platform's ANSI calls take: relative without a
// backslash, a short (8.3) last part, a byte the code page has no character
// for. Each removes the directory; a link given so is still not followed.
TEST(RemoveDir, TakesEveryFormOfTheName)
{
    pt::ScratchDir dir("rmdir_forms");
    char cwd[MAX_PATH];
    ASSERT_TRUE(GetCurrentDirectoryA(sizeof cwd, cwd));
    ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
    struct CwdBack {
        const char* path;
        ~CwdBack() { SetCurrentDirectoryA(path); }
    } back{cwd};

    auto make = [&](const std::string& name) {
        CreateDirectoryA(dir.file(name).c_str(), NULL);
        pt::WriteBytes(dir.file(name + "\\one.txt"), "1");
        SetFileAttributesA(dir.file(name + "\\one.txt").c_str(), FILE_ATTRIBUTE_READONLY);
        return pt::Exists(dir.file(name + "\\one.txt"));
    };

    ASSERT_TRUE(make("flat"));
    sec_RemoveFlatDir("flat");
    EXPECT_FALSE(pt::Exists(dir.file("flat")));
    ASSERT_TRUE(make("flat"));
    sec_RemoveFlatDir(".\\flat\\..\\flat");
    EXPECT_FALSE(pt::Exists(dir.file("flat")));

    ASSERT_TRUE(make("a long directory name"));
    char shortPath[MAX_PATH];
    ASSERT_NE(0u, GetShortPathNameA(dir.file("a long directory name").c_str(), shortPath, sizeof shortPath));
    const std::string shortName = strrchr(shortPath, '\\') + 1;
    ASSERT_NE("a long directory name", shortName);
    sec_RemoveFlatDir((dir.path() + "\\" + shortName).c_str());
    EXPECT_FALSE(pt::Exists(dir.file("a long directory name")));

    // Bytes the code page has no character for (an unfinished double-byte
    // character under 936): strict conversion refuses them, the ANSI calls
    // take them as they always have. Code page 1252 has no such byte.
    for (const char* odd : {"odd\x81", "odd\xff", "odd\x81\x20x", "odd\x80"}) {
        wchar_t w[16];
        if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, odd, -1, w, 16) || !make(odd))
            continue;
        printf("code page %u: removing a directory named by bytes it cannot convert\n", GetACP());
        sec_RemoveFlatDir(dir.file(odd).c_str());
        EXPECT_FALSE(pt::Exists(dir.file(odd))) << GetACP();
    }

    MakeTree(dir.file("outside"));
    pt::DirLink link(dir.file("linked"), dir.file("outside"));
    ASSERT_TRUE(link.ok());
    sec_RemoveFlatDir("linked");
    EXPECT_TRUE(pt::Exists(dir.file("outside\\top.txt")));
}

TEST(ClearReadOnly, Codes)
{
    pt::ScratchDir dir("readonly");
    pt::WriteBytes(dir.file("rw.txt"), "x");
    pt::WriteBytes(dir.file("ro.txt"), "x");
    SetFileAttributesA(dir.file("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

    EXPECT_EQ(1101, utl_ClearReadOnly(nullptr));
    EXPECT_EQ(1001, utl_ClearReadOnly(dir.file("missing.txt").c_str()));
    EXPECT_EQ(1001, utl_ClearReadOnly(dir.path().c_str()));
    EXPECT_EQ(0, utl_ClearReadOnly(dir.file("rw.txt").c_str()));
    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA(dir.file("rw.txt").c_str()) & ~FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(0, utl_ClearReadOnly(dir.file("ro.txt").c_str()));
    DWORD attr = GetFileAttributesA(dir.file("ro.txt").c_str());
    EXPECT_FALSE(attr & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(attr & FILE_ATTRIBUTE_HIDDEN); // only the one bit is taken away
}

} // namespace
