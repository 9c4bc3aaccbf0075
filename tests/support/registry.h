#ifndef TESTS_SUPPORT_REGISTRY_H
#define TESTS_SUPPORT_REGISTRY_H
// The installed client's registry values (HKEY_LOCAL_MACHINE, 32-bit view),
// as tests set them up and clear them again.
#include <windows.h>

#include <string>

namespace pt {
extern const char* const kUninstallCurrent; // the current uninstall registration
extern const char* const kUninstallOlder;   // the older one
void RegSetDword(const char* key, const char* name, DWORD value);
void RegSetText(const char* key, const char* name, const std::string& value);
void RegClearClient(); // removes every key the upgrade decisions read

// For its scope, an installed client protected by password (its stored,
// encrypted form in the registry); cleared again afterwards, with the Common
// Files folder the bootstrap makes on the way when it was not there before.
class ProtectedClient {
public:
    explicit ProtectedClient(const std::string& password);
    ~ProtectedClient();
    ProtectedClient(const ProtectedClient&) = delete;
    ProtectedClient& operator=(const ProtectedClient&) = delete;

private:
    std::string m_pelmoDir;
    bool m_hadPelmoDir;
};
} // namespace pt
#endif
