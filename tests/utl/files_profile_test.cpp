// The profile sub-directory.
#include <gtest/gtest.h>

#include "support/winutil.h"
#include "utl/files.h"

namespace {

struct EnvRestore {
    explicit EnvRestore(const char* name) : m_name(name)
    {
        char buf[1024];
        DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
        m_had = n > 0 && n < sizeof buf;
        if (m_had)
            m_value = buf;
    }
    ~EnvRestore() { SetEnvironmentVariableA(m_name, m_had ? m_value.c_str() : nullptr); }
    const char* m_name;
    bool m_had;
    std::string m_value;
};

TEST(GetProfileSubDir, UnderUserProfile)
{
    pt::ScratchDir dir("profile");
    EnvRestore restore("USERPROFILE");
    SetEnvironmentVariableA("USERPROFILE", dir.file("home").c_str());
    char out[261];
    ASSERT_EQ(1, utl_GetProfileSubDir(out, "Pelmo"));
    EXPECT_EQ(dir.file("home\\Pelmo"), out);
    EXPECT_TRUE(GetFileAttributesA(out) & FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_EQ(1, utl_GetProfileSubDir(out, "Pelmo")); // already there
}

TEST(GetProfileSubDir, FallsBackToDocumentsAndSettings)
{
    EnvRestore restore("USERPROFILE");
    SetEnvironmentVariableA("USERPROFILE", nullptr);
    char user[260];
    DWORD len = sizeof user;
    ASSERT_TRUE(GetUserNameA(user, &len));
    char sysDir[261];
    GetSystemDirectoryA(sysDir, sizeof sysDir);
    std::string profile = std::string(1, sysDir[0]) + ":\\Documents and Settings\\" + user;
    bool hadDocs = pt::Exists(std::string(1, sysDir[0]) + ":\\Documents and Settings");
    bool hadProfile = pt::Exists(profile);

    char out[261];
    std::string docs = std::string(1, sysDir[0]) + ":\\Documents and Settings";
    if (!hadDocs) // only the profile level itself is created
        EXPECT_EQ(0, utl_GetProfileSubDir(out, "PelmoProbe"));
    CreateDirectoryA(docs.c_str(), NULL);
    ASSERT_EQ(1, utl_GetProfileSubDir(out, "PelmoProbe"));
    EXPECT_EQ(profile + "\\PelmoProbe", out);
    EXPECT_TRUE(pt::Exists(out));

    RemoveDirectoryA(out);
    if (!hadProfile)
        RemoveDirectoryA(profile.c_str());
    if (!hadDocs)
        RemoveDirectoryA((std::string(1, sysDir[0]) + ":\\Documents and Settings").c_str());
}

} // namespace
