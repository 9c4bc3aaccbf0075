#include <gtest/gtest.h>

#include "driver/entry.h"
#include "driver/pwd_dialog.h"
#include "driver/state.h"
#include "support/registry.h"
#include "support/tmproot.h"
#include "support/winutil.h"

namespace {
int Admin() { return 1; }
long long Plenty(const char*) { return 1LL << 32; }
} // namespace

// This test program carries no dialog template 134, so the dialog cannot be
// created here: a protected client must then not be upgraded, and the run
// must not wait in a message loop for a dialog that does not exist.
TEST(EntryDialogPhase, ProtectedClientWithoutItsDialogEndsWithoutUnpacking)
{
    EXPECT_EQ(0, RunPasswordDialog(GetModuleHandleA(NULL)));

    pt::TmpRootGuard tmp;
    char cf[MAX_PATH] = {0};
    GetEnvironmentVariableA("CommonProgramFiles", cf, MAX_PATH);
    std::string pelmoDir = std::string(cf) + "\\Pelmo";
    bool hadPelmoDir = pt::Exists(pelmoDir);
    pt::RegClearClient();
    pt::RegSetDword("SOFTWARE\\Pelmo", "Uninstall", 1);
    pt::RegSetText("SOFTWARE\\Pelmo", "UninstallPwd", "c3RvcmVk");
    pt::RegSetText(pt::kUninstallCurrent, "DisplayVersion", "6.1.2");
    pt::ClearLogs();

    const GateProbes probes = {Admin, Plenty};
    EXPECT_EQ(0, SetupMain(probes));

    std::vector<std::string> lines = pt::LogMessages(pt::SetupLogPath());
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(0u, lines[1].find("Create password dialog failed with Err ")) << lines[1];
    EXPECT_EQ("Exit main", lines[2]);
    EXPECT_EQ(0, g_bExit);
    EXPECT_EQ(nullptr, g_hInstanceEvent);
    EXPECT_FALSE(pt::Exists("C:\\tmp\\PelmoSetup0"));

    pt::RegClearClient();
    if (!hadPelmoDir)
        pt::RemoveTree(pelmoDir);
}
