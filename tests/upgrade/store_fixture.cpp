#include "upgrade/store_fixture.h"

#include "integrity/vrf.h"
#include "upgrade/upgrade.h"

namespace ut {

static std::string GetEnv(const char* name)
{
    char buf[1024];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

void StoreTest::SetUp()
{
    savedCommon = GetEnv("CommonProgramFiles");
    savedRoot = GetEnv("SystemRoot");
    commonFiles = root.file("Common Files");
    CreateDirectoryA(commonFiles.c_str(), NULL);
    reginfo = commonFiles + "\\Pelmo\\Vetrin Client\\reginfo";
    legacy = commonFiles + "\\Morvane\\Vetrin Client\\reginfo";
    CreateDirectoryA(root.file("win").c_str(), NULL);
    CreateDirectoryA(root.file("win\\system32").c_str(), NULL);
    backup = root.file("win\\system32");
    SetEnvironmentVariableA("CommonProgramFiles", commonFiles.c_str());
    SetEnvironmentVariableA("SystemRoot", root.file("win").c_str());
    utl_ResetCommonProgramFilesCache();
    RegClearClient();
    pt::ClearLogs();
}

void StoreTest::TearDown()
{
    SetEnvironmentVariableA("CommonProgramFiles", savedCommon.empty() ? NULL : savedCommon.c_str());
    SetEnvironmentVariableA("SystemRoot", savedRoot.empty() ? NULL : savedRoot.c_str());
    utl_ResetCommonProgramFilesCache();
    RegClearClient();
    pt::ClearLogs();
}

std::string StoreTest::IniName(Kind k)
{
    return k == CUSTOM ? "PelmoCustom.ini" : k == UNINSTALL_INFO ? "PelmoUninstallInfo.ini" : "TavlUninstall.ini";
}
std::string StoreTest::VrfName(Kind k)
{
    return k == CUSTOM ? "PelmoCustom.vrf" : k == UNINSTALL_INFO ? "PelmoUninstallInfo.vrf" : "TavlUninstall.vrf";
}

static void MakeDirs(const std::string& path)
{
    for (size_t p = path.find('\\', 3); p != std::string::npos; p = path.find('\\', p + 1))
        CreateDirectoryA(path.substr(0, p).c_str(), NULL);
    CreateDirectoryA(path.c_str(), NULL);
}

void StoreTest::WritePair(const std::string& dir, Kind kind, const std::string& iniText)
{
    MakeDirs(dir);
    ASSERT_TRUE(pt::WriteBytes(dir + "\\" + IniName(kind), iniText));
    int err = 0;
    int ok = kind == CUSTOM           ? CusIniMakeVrf(&err, dir.c_str())
             : kind == UNINSTALL_INFO ? UninstallInfoMakeVrf(&err, dir.c_str())
                                      : TavlUninstallMakeVrf(&err, dir.c_str());
    ASSERT_EQ(1, ok) << "error " << err;
}

void StoreTest::Tamper(const std::string& path)
{
    std::string data;
    ASSERT_TRUE(pt::ReadBytes(path, &data));
    ASSERT_FALSE(data.empty());
    data[data.size() / 2] ^= 0x20;
    ASSERT_TRUE(pt::WriteBytes(path, data));
}

std::vector<std::string> StoreTest::Lines(const char* module) { return pt::LogMessages(pt::UtilityLogPath(module)); }

} // namespace ut
