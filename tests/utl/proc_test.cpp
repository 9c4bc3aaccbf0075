#include <gtest/gtest.h>

#include <stdlib.h>

#include "support/winutil.h"
#include "utl/proc.h"

TEST(ProcessCheck, FindsTheUpdaterByFullNameInAnyLetterCaseOnly)
{
    pt::ScratchDir dir("proc_full");
    pt::ProcessCopy updater("fixture_sleeper.exe", dir.path(), "UpdateCusInfo.exe");
    ASSERT_TRUE(updater.running());
    struct Case {
        const char* wanted;
        int result;
    } cases[] = {
        {"UpdateCusInfo.exe", PROC_FOUND},  {"updatecusinfo.exe", PROC_FOUND},
        {"UPDATECUSINFO.EXE", PROC_FOUND},  {"UpdateCusInfo", PROC_ABSENT},
        {"UpdateCusInfo.ex", PROC_ABSENT},  {"UpdateCusInfo.e", PROC_ABSENT},
        {"pdateCusInfo.exe", PROC_ABSENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, chkProcExist("waitSetup", c.wanted)) << c.wanted;
        EXPECT_EQ(c.result, chkProcBaseName("test", c.wanted)) << c.wanted;
    }
}

TEST(ProcessCheck, ANameCutTo15CharactersIsFoundOnlyByThatName)
{
    pt::ScratchDir dir("proc_cut");
    pt::ProcessCopy updater("fixture_sleeper.exe", dir.path(), "UpdateCusInfo.e");
    ASSERT_TRUE(updater.running());
    EXPECT_EQ(PROC_FOUND, chkProcExist("waitSetup", "UpdateCusInfo.e"));
    EXPECT_EQ(PROC_ABSENT, chkProcExist("waitSetup", "UpdateCusInfo.exe"));
}

TEST(ProcessCheck, ComparisonFoldsOnlyAsciiLetters)
{
    EXPECT_EQ(1, utl_SameNameAsciiNoCase("Setup.EXE", "setup.exe"));
    EXPECT_EQ(0, utl_SameNameAsciiNoCase("Setup.exe", "Setup.ex"));
    EXPECT_EQ(0, utl_SameNameAsciiNoCase("\xC4.exe", "\xE4.exe")); // bytes above 127 are exact
    EXPECT_EQ(0, utl_SameNameAsciiNoCase("@", "`"));             // neighbours of the letters
}

TEST(ProcessCheck, SnapshotOwnerSkipsIdZeroAndReopens)
{
    ProcessSnapshot snap(0, 0);
    EXPECT_FALSE(snap.valid());
    ASSERT_TRUE(snap.reopen(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 e;
    int seenSelf = 0;
    for (BOOL ok = snap.first(&e); ok; ok = snap.next(&e)) {
        EXPECT_NE(0u, e.th32ProcessID);
        if (e.th32ProcessID == GetCurrentProcessId())
            seenSelf = 1;
    }
    EXPECT_EQ(1, seenSelf);
    EXPECT_FALSE(snap.reopen(0, 0));
}

// A double-byte character whose trail byte is 0x5C, the backslash: in code
// page 936 (and 932) "\x95\x5C" is one character, and the name must not be cut
// there. Runs in the utl_zh entry, under code page 936; elsewhere the bytes
// would spell a real backslash and no such file name can exist.
TEST(ProcessCheck, DoubleByteNameWithABackslashTrailByte)
{
    const char* expectAcp = getenv("PELMO_EXPECT_ACP");
    if (expectAcp)
        ASSERT_EQ((UINT)atoi(expectAcp), GetACP()) << "the code page this run was started for";
    if (!IsDBCSLeadByte(0x95))
        GTEST_SKIP() << "code page " << GetACP() << " has no double-byte characters";
    const char name[] = "a\x95\x5C" "b.exe";
    pt::ScratchDir dir("proc_dbcs");
    pt::ProcessCopy proc("fixture_sleeper.exe", dir.path(), name);
    ASSERT_TRUE(proc.running());
    EXPECT_EQ(PROC_FOUND, chkProcBaseName("test", name));
    EXPECT_EQ(PROC_FOUND, chkProcExist("waitSetup", name));
    EXPECT_EQ(PROC_ABSENT, chkProcBaseName("test", "b.exe")) << "cut at the trail byte";
}
