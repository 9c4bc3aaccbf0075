/*
 * Checks pelmotool.exe's md5, encrypt/decrypt, makevrf/verify and help commands by running the
 * built executable and comparing its exit code, standard output and standard error. Every run goes
 * through RunTool, which returns the captured run. Expected values come from the integrity library
 * itself where possible (utl_EncryptText, IniFileMakeVrf), so the tool is held to the library's
 * own output. Across these tests, exit code 0 is success, 1 a failed operation and 2 a usage
 * error, and output lines end in CR LF.
 */
#include <gtest/gtest.h>

#include <string>

#include "integrity/cipher.h"
#include "integrity/vrf.h"
#include "support/winutil.h"

namespace {

// Runs pelmotool.exe of the build with the given argument text and collects
// its output.
pt::CapturedRun RunTool(const std::string& args)
{
    // Both the executable and the working directory are the build's binary directory.
    return pt::RunCaptured(pt::BinDir() + "\\pelmotool.exe", args, pt::BinDir());
}

// Wraps the text in double quotes so a path with spaces stays one argument; quotes inside s are
// not escaped.
std::string Q(const std::string& s) { return "\"" + s + "\""; }

} // namespace

TEST(PelmotoolIntegrity, Md5)
{
    pt::ScratchDir dir("tool_md5");
    ASSERT_TRUE(pt::WriteBytes(dir.file("abc.txt"), "abc"));
    pt::CapturedRun r = RunTool("md5 " + Q(dir.file("abc.txt")));
    EXPECT_EQ(0u, r.exitCode);
    // The digest is printed as lowercase hex, then CR LF.
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72\r\n", r.out);
    // A missing input gives exit 1, nothing on standard output, and the file's name in the error.
    r = RunTool("md5 " + Q(dir.file("missing.txt")));
    EXPECT_EQ(1u, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("missing.txt"));
    // No file argument is a usage error.
    EXPECT_EQ(2u, RunTool("md5").exitCode);
}

TEST(PelmotoolIntegrity, EncryptAndDecrypt)
{
    char expect[128];
    // The library's own encoding is the expected output, so the tool must print exactly what
    // utl_EncryptText writes; 0 is the success return the test requires.
    ASSERT_EQ(0, utl_EncryptText(expect, sizeof expect, (const unsigned char*)"Secret 1", 8));
    // Both end their line the same way, with CR LF like every other command.
    pt::CapturedRun r = RunTool("encrypt \"Secret 1\"");
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_EQ(std::string(expect) + "\r\n", r.out);
    // Feeding the encrypted text back must give the plaintext again.
    r = RunTool(std::string("decrypt ") + expect);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_EQ("Secret 1\r\n", r.out);

    // 87 bytes is the longest plaintext accepted: 88 fails with exit 1 and the limit named in the
    // error, while 87 succeeds.
    r = RunTool("encrypt " + std::string(88, 'x'));
    EXPECT_EQ(1u, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("87"));
    EXPECT_EQ(0u, RunTool("encrypt " + std::string(87, 'x')).exitCode);
    // Text the library cannot decrypt exits 1, and the message carries the library's error code.
    r = RunTool("decrypt Zm9");
    EXPECT_EQ(1u, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("code 5"));
}

TEST(PelmotoolIntegrity, MakeVrfAndVerify)
{
    pt::ScratchDir dir("tool_vrf");
    const std::string ini = "[Common]\r\nName=x\r\n";
    struct { const char* kind; const char* file; } named[] = {
        {"custom", VRF_CUSTOM_INI}, {"uninstall", VRF_UNINSTALL_INI}, {"tavl", VRF_TAVL_INI}};
    for (const auto& n : named) {
        SCOPED_TRACE(n.kind);
        // makevrf of a kind needs that kind's fixed .ini inside DIR; without it the command fails.
        EXPECT_EQ(1u, RunTool(std::string("makevrf ") + n.kind + " " + Q(dir.path())).exitCode); // no .ini yet
        ASSERT_TRUE(pt::WriteBytes(dir.file(n.file), ini));
        EXPECT_EQ(0u, RunTool(std::string("makevrf ") + n.kind + " " + Q(dir.path())).exitCode);
        pt::CapturedRun r = RunTool(std::string("verify ") + n.kind + " " + Q(dir.path()));
        EXPECT_EQ(0u, r.exitCode);
        EXPECT_EQ("verified\r\n", r.out);
        // Appending one line changes the .ini, so verify must report the mismatch on standard
        // output and exit 1.
        ASSERT_TRUE(pt::WriteBytes(dir.file(n.file), ini + "Extra=1\r\n"));
        r = RunTool(std::string("verify ") + n.kind + " " + Q(dir.path()));
        EXPECT_EQ(1u, r.exitCode);
        EXPECT_EQ("not verified\r\n", r.out);
    }
    ASSERT_TRUE(pt::WriteBytes(dir.file("set.ini"), ini));
    // The ini kind takes the .ini and .vrf paths explicitly instead of a directory.
    pt::CapturedRun r = RunTool("makevrf ini " + Q(dir.file("set.ini")) + " " + Q(dir.file("set.vrf")));
    EXPECT_EQ(0u, r.exitCode) << r.err;
    EXPECT_EQ("verified\r\n", RunTool("verify ini " + Q(dir.file("set.ini")) + " " + Q(dir.file("set.vrf"))).out);
    // A .vrf that does not exist fails verification.
    EXPECT_EQ(1u, RunTool("verify ini " + Q(dir.file("set.ini")) + " " + Q(dir.file("none.vrf"))).exitCode);
    r = RunTool("makevrf ini " + Q(dir.file("none.ini")) + " " + Q(dir.file("set.vrf")));
    EXPECT_EQ(1u, r.exitCode);
    // The library's error number 301 reaches the message when the .ini is missing.
    EXPECT_NE(std::string::npos, r.err.find("301"));
    // An unknown kind and a missing path are usage errors.
    EXPECT_EQ(2u, RunTool("verify bogus x").exitCode);
    EXPECT_EQ(2u, RunTool("makevrf ini onlyone").exitCode);
}

TEST(PelmotoolIntegrity, MakeVrfOfAnIniOntoItselfIsRefusedAndTheIniKept)
{
    pt::ScratchDir dir("tool_vrf_self");
    const std::string ini = "[Common]\r\nVersion=V3.2-A1234R\r\n";
    ASSERT_TRUE(pt::WriteBytes(dir.file("set.ini"), ini));
    pt::CapturedRun r = RunTool("makevrf ini " + Q(dir.file("set.ini")) + " " + Q(dir.file(".\\SET.INI")));
    EXPECT_EQ(1u, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("are the same file")) << r.err;
    EXPECT_EQ(ini, pt::ReadText(dir.file("set.ini")));
    // The library refuses it as well, before the old .vrf is deleted.
    int err = 0;
    // IniFileMakeVrf returns 0 on failure and reports VRF_ERR_CREATE through err; the .ini is read
    // afterwards to show it was not overwritten.
    EXPECT_EQ(0, IniFileMakeVrf(dir.file("set.ini").c_str(), dir.file("SET.ini").c_str(), &err));
    EXPECT_EQ(VRF_ERR_CREATE, err);
    EXPECT_EQ(ini, pt::ReadText(dir.file("set.ini")));
}

TEST(PelmotoolIntegrity, EmptyDirIsRefused)
{
    for (const char* cmd : {"makevrf", "verify"})
        for (const char* kind : {"custom", "uninstall", "tavl"}) {
            // An empty quoted argument reaches the tool as an empty DIR, which each makevrf and
            // verify kind rejects as a usage error.
            pt::CapturedRun r = RunTool(std::string(cmd) + " " + kind + " \"\"");
            EXPECT_EQ(2u, r.exitCode) << cmd << " " << kind;
            EXPECT_NE(std::string::npos, r.err.find("DIR may not be empty")) << r.err;
            EXPECT_EQ("", r.out);
        }
}

// Line ends and control bytes of the text come out as they are, in binary;
// only the line end after them is added.
TEST(PelmotoolIntegrity, DecryptWritesTheBytesExactly)
{
    // The length 9 is given explicitly; the bytes include a bare LF, CR LF, 0x1A and 0xFF, so any
    // translation on output would change the result.
    const std::string plain("a\nb\r\n\x1a\xff z", 9);
    char stored[128];
    ASSERT_EQ(0, utl_EncryptText(stored, sizeof stored, (const unsigned char*)plain.data(), (unsigned)plain.size()));
    pt::CapturedRun r = RunTool(std::string("decrypt ") + stored);
    EXPECT_EQ(0u, r.exitCode) << r.err;
    EXPECT_EQ(plain + "\r\n", r.out);
}

TEST(PelmotoolIntegrity, HelpGoesToStandardOutput)
{
    for (const char* ask : {"help", "--help"}) {
        pt::CapturedRun r = RunTool(ask);
        EXPECT_EQ(0u, r.exitCode) << ask;
        // find returning 0 means standard output starts with the usage text.
        EXPECT_EQ(0u, r.out.find("usage:")) << ask;
        EXPECT_NE(std::string::npos, r.out.find("pelmotool build-setup [--version A.B.C.D] [--product NAME] STUB OUT FILE..."));
        EXPECT_EQ("", r.err);
    }
    // An unknown command is a usage error with nothing on standard output.
    pt::CapturedRun r = RunTool("frobnicate");
    EXPECT_EQ(2u, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("unknown command 'frobnicate'"));
    // No arguments at all is a usage error too.
    EXPECT_EQ(2u, RunTool("").exitCode);
}
