#include "support/payload.h"

#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/winutil.h"

namespace pt {

std::string FixtureBytes(const std::string& name)
{
    std::string bytes;
    EXPECT_TRUE(ReadBytes(BinDir() + "\\" + name, &bytes)) << name;
    return bytes;
}

std::string SetupStub() { return FixtureBytes("Setup.exe"); }

std::string FixturePayloadArchive(const Payload& p)
{
    ArchiveBytes a;
    a.magic();
    if (p.companion)
        a.entry("kolApxSvr.exe", FixtureBytes("fixture_companion.exe"));
    if (p.installer)
        a.entry("PelmoSetup.exe", FixtureBytes("fixture_installer.exe"));
    a.entry("readme.txt", "payload text");
    return a.bytes();
}

} // namespace pt
