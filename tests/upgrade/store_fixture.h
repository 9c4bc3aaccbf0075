#ifndef TESTS_UPGRADE_STORE_FIXTURE_H
#define TESTS_UPGRADE_STORE_FIXTURE_H
// A private Common Files directory and backup directory (the platform queries
// behind them answered by fakes) and clean registry keys of the installed
// client, all removed again afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/registry.h"
#include "support/winutil.h"

namespace ut {

using pt::kUninstallCurrent;
using pt::kUninstallOlder;
using pt::RegClearClient;
using pt::RegSetDword;
using pt::RegSetText;

// What the fake platform queries answer while installed: the Common Files
// folder as wide text (or commonResult when that is a failure) and the
// Windows folder. commonCalls counts the Common Files queries.
struct FakeDirs {
    std::wstring commonFiles;
    HRESULT commonResult = S_OK;
    std::string windows;
    int commonCalls = 0;
};
extern FakeDirs g_fakeDirs;
void InstallFakeDirs();   // the queries answer from g_fakeDirs; the cache is emptied
void UninstallFakeDirs(); // the platform's queries again; the cache is emptied
std::wstring Widen(const std::string& ascii);

class StoreTest : public ::testing::Test {
protected:
    pt::ScratchDir root{"upgrade"};
    std::string commonFiles, reginfo, legacy, backup;

    void SetUp() override;
    void TearDown() override;

    // Writes ini text into dir\name and a matching .vrf of the given kind.
    enum Kind { CUSTOM, UNINSTALL_INFO, TAVL };
    void WritePair(const std::string& dir, Kind kind, const std::string& iniText);
    void Tamper(const std::string& path); // changes one byte
    static std::string IniName(Kind kind);
    static std::string VrfName(Kind kind);

    std::vector<std::string> Lines(const char* module = "setup");
};

} // namespace ut
#endif
