// build-setup --version/--product: the bootstrap's version resource as the
// platform reads it back, the rest of the image and the payload untouched,
// two builds identical, and the options' refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "archive/format.h"
#include "support/payload.h"
#include "support/winutil.h"

namespace {

std::string Q(const std::string& s) { return "\"" + s + "\""; }

struct VersionInfo {
    bool read = false;
    DWORD fileMS = 0, fileLS = 0, productMS = 0, productLS = 0;
    std::map<std::wstring, std::wstring> texts;
    DWORD translation = 0;
};

// Through the platform's own reader (version.dll), as an inventory tool would.
VersionInfo ReadVersion(const std::string& path)
{
    typedef DWORD(WINAPI * SizeFn)(LPCWSTR, LPDWORD);
    typedef BOOL(WINAPI * InfoFn)(LPCWSTR, DWORD, DWORD, LPVOID);
    typedef BOOL(WINAPI * QueryFn)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
    VersionInfo v;
    HMODULE lib = LoadLibraryA("version.dll");
    if (!lib)
        return v;
    SizeFn size = (SizeFn)(void*)GetProcAddress(lib, "GetFileVersionInfoSizeW");
    InfoFn info = (InfoFn)(void*)GetProcAddress(lib, "GetFileVersionInfoW");
    QueryFn query = (QueryFn)(void*)GetProcAddress(lib, "VerQueryValueW");
    const std::wstring wide(path.begin(), path.end());
    DWORD handle = 0;
    DWORD n = size && info && query ? size(wide.c_str(), &handle) : 0;
    std::vector<char> block(n);
    if (n && info(wide.c_str(), 0, n, block.data())) {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT len = 0;
        if (query(block.data(), L"\\", (LPVOID*)&fixed, &len) && fixed && len >= sizeof *fixed) {
            v.read = fixed->dwSignature == 0xFEEF04BD;
            v.fileMS = fixed->dwFileVersionMS;
            v.fileLS = fixed->dwFileVersionLS;
            v.productMS = fixed->dwProductVersionMS;
            v.productLS = fixed->dwProductVersionLS;
        }
        DWORD* translation = nullptr;
        if (query(block.data(), L"\\VarFileInfo\\Translation", (LPVOID*)&translation, &len) && len >= 4)
            v.translation = *translation;
        for (const wchar_t* key : {L"FileVersion", L"ProductVersion", L"ProductName", L"FileDescription",
                                   L"InternalName", L"OriginalFilename"}) {
            wchar_t* text = nullptr;
            const std::wstring sub = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
            if (query(block.data(), sub.c_str(), (LPVOID*)&text, &len) && text)
                v.texts[key] = text;
        }
    }
    FreeLibrary(lib);
    return v;
}

// The image with the two fields that build-setup always writes cleared: the
// binding slot's digest and the PE checksum that covers it.
std::string WithoutBinding(std::string image)
{
    const size_t slot = image.find(std::string(ARC_BIND_TAG, ARC_BIND_TAG_LEN));
    if (slot != std::string::npos)
        image.replace(slot + ARC_BIND_TAG_LEN, ARC_DIGEST_LEN, std::string(ARC_DIGEST_LEN, '\0'));
    const size_t pe = *(const uint32_t*)(image.data() + 0x3C);
    image.replace(pe + 24 + 64, 4, std::string(4, '\0'));
    return image;
}

// The image's checksum as its header says and as the platform's imagehlp
// computes it over the image (the stub, up to its last section's end).
bool ChecksumHolds(const std::string& file, DWORD* header, DWORD* computed)
{
    typedef PIMAGE_NT_HEADERS(WINAPI * SumFn)(PVOID, DWORD, PDWORD, PDWORD);
    HMODULE lib = LoadLibraryA("imagehlp.dll");
    SumFn sum = lib ? (SumFn)(void*)GetProcAddress(lib, "CheckSumMappedFile") : nullptr;
    const uint32_t pe = *(const uint32_t*)(file.data() + 0x3C);
    const IMAGE_NT_HEADERS32* nt = (const IMAGE_NT_HEADERS32*)(file.data() + pe);
    const IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
    DWORD end = 0;
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i)
        end = std::max<DWORD>(end, sec[i].PointerToRawData + sec[i].SizeOfRawData);
    std::string image = file.substr(0, end);
    *header = *computed = 0;
    const bool ok = sum && sum(&image[0], (DWORD)image.size(), header, computed);
    if (lib)
        FreeLibrary(lib);
    return ok && *header != 0 && *header == *computed;
}

class VersionStamp : public ::testing::Test {
protected:
    VersionStamp() : dir("version_stamp")
    {
        pt::WriteBytes(dir.file("kolApxSvr.exe"), "companion bytes");
        pt::WriteBytes(dir.file("PelmoSetup.exe"), "installer bytes");
        pt::WriteBytes(dir.file("stub.exe"), pt::SetupStub());
        files = Q(dir.file("kolApxSvr.exe")) + " " + Q(dir.file("PelmoSetup.exe"));
    }

    pt::CapturedRun Build(const std::string& options, const std::string& out)
    {
        return pt::RunCaptured(pt::BinDir() + "\\pelmotool.exe",
                               "build-setup " + options + " " + Q(dir.file("stub.exe")) + " " + Q(dir.file(out)) + " " + files,
                               dir.path());
    }

    pt::ScratchDir dir;
    std::string files;
};

TEST_F(VersionStamp, TheStampedVersionIsWhatThePlatformReadsBack)
{
    ASSERT_EQ(0u, Build("", "plain.exe").exitCode);
    const std::string plain = pt::ReadText(dir.file("plain.exe"));
    const VersionInfo before = ReadVersion(dir.file("plain.exe"));
    DWORD header = 0, computed = 0;
    EXPECT_TRUE(ChecksumHolds(plain, &header, &computed)) << std::hex << header << " " << computed;
    ASSERT_TRUE(before.read);
    EXPECT_EQ(L"1.0.0.1", before.texts.at(L"FileVersion"));

    struct Row {
        const char* what;
        std::string version, product;
        DWORD ms, ls;
        std::wstring shown; // the product as read back, when not plain ASCII
    };
    // A short name fits the block's old place; a long one moves the block to
    // the end of the resource section and the section after it in the file.
    const Row rows[] = {
        {"in place", "2.5.300.65535", "Pelmo Client", 0x00020005, 0x012CFFFF},
        {"grown", "0.0.0.0", std::string(100, 'P'), 0, 0},
        {"leading zeros", "07.010.0.9", "Pelmo", 0x0007000A, 0x00000009},
        // The name is taken in the ANSI code page (1252 here, 936 under a
        // Chinese system) and stored as the resource's UTF-16.
        {"code page text", "1.2.3.4", "Pelmo Caf\xe9 \x80", 0x00010002, 0x00030004, L"Pelmo Caf\u00e9 \u20ac"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        pt::CapturedRun r = Build("--version " + row.version + " --product " + Q(row.product), "stamped.exe");
        ASSERT_EQ(0u, r.exitCode) << r.err;
        const VersionInfo v = ReadVersion(dir.file("stamped.exe"));
        ASSERT_TRUE(v.read);
        EXPECT_EQ(row.ms, v.fileMS);
        EXPECT_EQ(row.ls, v.fileLS);
        EXPECT_EQ(row.ms, v.productMS);
        EXPECT_EQ(row.ls, v.productLS);
        char text[32];
        snprintf(text, sizeof text, "%u.%u.%u.%u", (unsigned)(row.ms >> 16), (unsigned)(row.ms & 0xFFFF),
                 (unsigned)(row.ls >> 16), (unsigned)(row.ls & 0xFFFF));
        const std::wstring wantVersion(text, text + strlen(text));
        EXPECT_EQ(wantVersion, v.texts.at(L"FileVersion"));
        EXPECT_EQ(wantVersion, v.texts.at(L"ProductVersion"));
        EXPECT_EQ(row.shown.empty() ? std::wstring(row.product.begin(), row.product.end()) : row.shown,
                  v.texts.at(L"ProductName"));
        // Everything else of the resource stays.
        EXPECT_EQ(before.translation, v.translation);
        for (const wchar_t* key : {L"FileDescription", L"InternalName", L"OriginalFilename"})
            EXPECT_EQ(before.texts.at(key), v.texts.at(key)) << pt::Utf8(key);
        // The payload is the same, at the same place, after zeros.
        const std::string stamped = pt::ReadText(dir.file("stamped.exe"));
        DWORD header = 0, computed = 0;
        EXPECT_TRUE(ChecksumHolds(stamped, &header, &computed)) << std::hex << header << " " << computed;
        EXPECT_TRUE(stamped.substr(ARC_SETUP_OFFSET) == plain.substr(ARC_SETUP_OFFSET));
        const size_t imageEnd = stamped.find_last_not_of('\0', ARC_SETUP_OFFSET - 1) + 1;
        EXPECT_LT(imageEnd, (size_t)ARC_SETUP_OFFSET);
    }

    // Only the version, or only the product: the other stays as it was.
    ASSERT_EQ(0u, Build("--product Other", "product.exe").exitCode);
    VersionInfo v = ReadVersion(dir.file("product.exe"));
    EXPECT_EQ(L"Other", v.texts.at(L"ProductName"));
    EXPECT_EQ(L"1.0.0.1", v.texts.at(L"FileVersion"));
    EXPECT_EQ(before.fileLS, v.fileLS);
    ASSERT_EQ(0u, Build("--version 9.8.7.6", "version.exe").exitCode);
    v = ReadVersion(dir.file("version.exe"));
    EXPECT_EQ(before.texts.at(L"ProductName"), v.texts.at(L"ProductName"));
    EXPECT_EQ(L"9.8.7.6", v.texts.at(L"ProductVersion"));
}

TEST_F(VersionStamp, BuildsAreByteIdenticalAndWithoutOptionsTheStubStays)
{
    const std::string options = "--version 3.1.4.1 --product " + Q(std::string(90, 'Q'));
    ASSERT_EQ(0u, Build(options, "one.exe").exitCode);
    ASSERT_EQ(0u, Build(options, "two.exe").exitCode);
    const std::string one = pt::ReadText(dir.file("one.exe"));
    EXPECT_TRUE(one == pt::ReadText(dir.file("two.exe")));

    ASSERT_EQ(0u, Build("", "plain.exe").exitCode);
    const std::string plain = pt::ReadText(dir.file("plain.exe"));
    const std::string stub = pt::SetupStub();
    EXPECT_TRUE(WithoutBinding(plain.substr(0, stub.size())) == WithoutBinding(stub));
    EXPECT_FALSE(WithoutBinding(one.substr(0, stub.size())) == WithoutBinding(stub));
    // The stub's own values written back give the very bytes the linker
    // wrote, its checksum included: the block is rebuilt as it was read.
    ASSERT_EQ(0u, Build("--version 1.0.0.1 --product \"Setup Application\"", "same.exe").exitCode);
    EXPECT_TRUE(pt::ReadText(dir.file("same.exe")) == plain);
}

TEST_F(VersionStamp, BadOptionsAreRefusedBeforeAnythingIsWritten)
{
    struct Row {
        std::string options;
        const char* message;
        DWORD exitCode;
    };
    const Row rows[] = {
        {"--version 1.2.3", "four numbers from 0 to 65535", 2},
        {"--version 1.2.3.4.5", "four numbers from 0 to 65535", 2},
        {"--version 1.2.3.65536", "four numbers from 0 to 65535", 2},
        {"--version 1.2.3.-1", "four numbers from 0 to 65535", 2},
        {"--version 1..3.4", "four numbers from 0 to 65535", 2},
        {"--version 0x1.2.3.4", "four numbers from 0 to 65535", 2},
        {"--version \"1.2.3.4 \"", "four numbers from 0 to 65535", 2},
        {"--version \"\"", "four numbers from 0 to 65535", 2},
        {"--version 1.2.3.4 --version 1.2.3.4", "given twice", 2},
        {"--product \"\"", "a name of 1 to 100 characters", 2},
        {"--product " + std::string(101, 'n'), "at most 100 are taken", 2},
        {"--product \"a\tb\"", "control characters", 2},
        {"--product A --product B", "given twice", 2},
        {"--vers 1.2.3.4", "unknown option", 2},
        {"--version", "is not A.B.C.D", 2}, // the stub's path taken as its value
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        pt::CapturedRun r = Build(row.options, "boot.exe");
        EXPECT_EQ(row.exitCode, r.exitCode);
        EXPECT_NE(std::string::npos, r.err.find(row.message)) << r.err;
        EXPECT_FALSE(pt::Exists(dir.file("boot.exe")));
    }
    // A stub without a version resource cannot be stamped.
    pt::WriteBytes(dir.file("stub.exe"), "MZ stub image");
    pt::CapturedRun r = Build("--version 1.2.3.4", "boot.exe");
    EXPECT_EQ(1u, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("cannot stamp the version")) << r.err;
    EXPECT_FALSE(pt::Exists(dir.file("boot.exe")));
}

} // namespace
