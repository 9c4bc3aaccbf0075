#include "upgrade/store_fixture.h"

#include "integrity/vrf.h"
#include "upgrade/upgrade.h"
#include "utl/path.h"

namespace ut {

FakeDirs g_fakeDirs;

// As the platform call: the text in the caller's buffer of UTL_MAX_PATH + 1
// characters, or a failure when it does not fit.
static HRESULT WINAPI FakeCommonFiles(PWSTR path)
{
    ++g_fakeDirs.commonCalls;
    if (FAILED(g_fakeDirs.commonResult))
        return g_fakeDirs.commonResult;
    const std::wstring& text = g_fakeDirs.commonFiles;
    if (text.size() + 1 > UTL_MAX_PATH + 1)
        return E_NOT_SUFFICIENT_BUFFER;
    memcpy(path, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return S_OK;
}

// As the platform call: the length without the terminator, or the size needed
// with it when the buffer is too small; 0 when there is no answer.
static UINT WINAPI FakeWindowsDir(LPSTR buf, UINT size)
{
    const std::string& text = g_fakeDirs.windows;
    if (text.empty())
        return 0;
    if (text.size() + 1 > size)
        return (UINT)text.size() + 1;
    memcpy(buf, text.c_str(), text.size() + 1);
    return (UINT)text.size();
}

void InstallFakeDirs()
{
    static const UpgradeDirQueries fakes = {FakeCommonFiles, FakeWindowsDir};
    utl_SetUpgradeDirQueries(&fakes);
    utl_ResetCommonProgramFilesCache();
}

void UninstallFakeDirs()
{
    utl_SetUpgradeDirQueries(nullptr);
    utl_ResetCommonProgramFilesCache();
}

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

void StoreTest::SetUp()
{
    commonFiles = root.file("Common Files");
    CreateDirectoryA(commonFiles.c_str(), NULL);
    reginfo = commonFiles + "\\Pelmo\\Vetrin Client\\reginfo";
    legacy = commonFiles + "\\Morvane\\Vetrin Client\\reginfo";
    CreateDirectoryA(root.file("win").c_str(), NULL);
    CreateDirectoryA(root.file("win\\system32").c_str(), NULL);
    backup = root.file("win\\system32");
    g_fakeDirs = FakeDirs();
    g_fakeDirs.commonFiles = Widen(commonFiles);
    g_fakeDirs.windows = root.file("win");
    InstallFakeDirs();
    RegClearClient();
    pt::ClearLogs();
}

void StoreTest::TearDown()
{
    UninstallFakeDirs();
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
