#include <gtest/gtest.h>

#include <string>

#include "integrity/md5.h"
#include "support/winutil.h"

static std::string Hex(const unsigned char* d)
{
    char s[33];
    for (int i = 0; i < 16; ++i)
        sprintf(s + 2 * i, "%02x", d[i]);
    return s;
}

TEST(MD5File, DigestsWholeFilesAcrossChunkBoundaries)
{
    pt::ScratchDir dir("md5file");
    for (size_t size : {0u, 1u, 2047u, 2048u, 2049u, 70001u}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = (char)(i * 131 + size);
        std::string path = dir.file("f" + std::to_string(size) + ".bin");
        ASSERT_TRUE(pt::WriteBytes(path, data));
        unsigned char got[20], want[16];
        memset(got, 0xCC, sizeof got);
        ASSERT_EQ(1, utl_MD5File(got, sizeof got, path.c_str())) << size;
        utl_MD5Buffer(want, data.data(), (uint32_t)size);
        EXPECT_EQ(Hex(want), Hex(got)) << size;
        EXPECT_EQ(0xCC, got[16]); // 16 bytes written whatever the area's size
    }
    unsigned char empty[16];
    ASSERT_EQ(1, utl_MD5File(empty, 16, dir.file("f0.bin").c_str()));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Hex(empty));
}

TEST(MD5File, RefusalsLeaveTheAreaUntouched)
{
    pt::ScratchDir dir("md5file_bad");
    std::string file = dir.file("a.txt");
    ASSERT_TRUE(pt::WriteBytes(file, "abc"));
    struct { const char* path; unsigned size; } cases[] = {
        {file.c_str(), 15}, {dir.path().c_str(), 16}, {"C:\\pelmo_test\\no_such_file", 16}, {nullptr, 16},
    };
    for (const auto& c : cases) {
        unsigned char out[16];
        memset(out, 0x5A, sizeof out);
        EXPECT_EQ(0, utl_MD5File(out, c.size, c.path)) << (c.path ? c.path : "null");
        for (unsigned char b : out)
            EXPECT_EQ(0x5A, b);
    }
    unsigned char out[16];
    EXPECT_EQ(0, utl_MD5File(nullptr, 16, file.c_str()));
    ASSERT_EQ(1, utl_MD5File(out, 16, file.c_str()));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Hex(out));
}
