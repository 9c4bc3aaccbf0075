#ifndef TESTS_UPGRADE_STORE_FIXTURE_H
#define TESTS_UPGRADE_STORE_FIXTURE_H
// A private Common Files directory and backup directory (through the
// process's own CommonProgramFiles and SystemRoot variables) and clean
// registry keys of the installed client, all removed again afterwards.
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

class StoreTest : public ::testing::Test {
protected:
    pt::ScratchDir root{"upgrade"};
    std::string commonFiles, reginfo, legacy, backup;
    std::string savedCommon, savedRoot;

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
