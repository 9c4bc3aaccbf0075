#include "support/registry.h"

#include <gtest/gtest.h>

#include "integrity/cipher.h"
#include "support/winutil.h"

namespace pt {

const char* const kUninstallCurrent =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{8C2E6F90-1B3D-4A75-9E08-6F41D2B7C3A9}";
const char* const kUninstallOlder =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5A7D3C21-9E4B-4F60-B812-3D9C0E7A4B15}";

void RegSetDword(const char* key, const char* name, DWORD value)
{
    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &h));
    RegSetValueExA(h, name, 0, REG_DWORD, (const BYTE*)&value, 4);
    RegCloseKey(h);
}

void RegSetText(const char* key, const char* name, const std::string& value)
{
    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &h));
    RegSetValueExA(h, name, 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1);
    RegCloseKey(h);
}

void RegClearClient()
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pelmo\\Tavl");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pelmo");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvan\\Pelmo");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvan");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallCurrent);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallOlder);
}

ProtectedClient::ProtectedClient(const std::string& password)
{
    char cf[MAX_PATH] = {0};
    GetEnvironmentVariableA("CommonProgramFiles", cf, MAX_PATH);
    m_pelmoDir = std::string(cf) + "\\Pelmo";
    m_hadPelmoDir = Exists(m_pelmoDir);
    RegClearClient();
    char stored[129] = {0};
    utl_EncryptText(stored, 128, (const unsigned char*)password.data(), (unsigned)password.size());
    RegSetDword("SOFTWARE\\Pelmo", "Uninstall", 1);
    RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", stored);
    RegSetText(kUninstallCurrent, "DisplayVersion", "6.1.2");
}

ProtectedClient::~ProtectedClient()
{
    RegClearClient();
    if (!m_hadPelmoDir)
        RemoveTree(m_pelmoDir);
}

} // namespace pt
