// The manifest embedded in the built Setup.exe, read back from the image as
// Windows reads it (resource type 24, id 1).
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/winutil.h"

namespace {
std::string EmbeddedManifest(const std::string& exe)
{
    HMODULE image = LoadLibraryExA(exe.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image)
        return "";
    std::string text;
    if (HRSRC res = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24))) { // RT_MANIFEST
        HGLOBAL data = LoadResource(image, res);
        if (data)
            text.assign((const char*)LockResource(data), SizeofResource(image, res));
    }
    FreeLibrary(image);
    return text;
}

// The text of the first element of that name (with any attributes), or "(missing)".
std::string ElementText(const std::string& xml, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(xml, m, std::regex("<" + name + "(\\s[^>]*)?>([^<]*)</" + name + ">")))
        return "(missing)";
    return m[2];
}
} // namespace

TEST(SetupImage, ManifestNamesTheSupportedSystemsAndPerMonitorDpiAwareness)
{
    std::string xml = EmbeddedManifest(pt::BinDir() + "\\Setup.exe");
    ASSERT_FALSE(xml.empty()) << "no manifest resource 1 in Setup.exe";

    // Every supportedOS id, inside the compatibility section.
    std::smatch section;
    ASSERT_TRUE(std::regex_search(xml, section,
                                  std::regex("<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility\\.v1\">"
                                             "[\\s\\S]*?</compatibility>")));
    std::set<std::string> ids;
    std::string rest = section.str();
    std::smatch m;
    std::regex supported("<supportedOS\\s+Id=\"(\\{[0-9a-f-]+\\})\"\\s*/>");
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), supported); it != std::sregex_iterator(); ++it)
        ids.insert((*it)[1]);
    const std::set<std::string> expected = {
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // Windows 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // Windows 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // Windows 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // Windows 10 and 11
    };
    EXPECT_EQ(expected, ids);

    // Per-monitor awareness (v2 where known), and the older element for the
    // systems before Windows 10 1607; each in its own namespace.
    EXPECT_EQ("PerMonitorV2, PerMonitor", ElementText(xml, "dpiAwareness"));
    EXPECT_EQ("true/pm", ElementText(xml, "dpiAware"));
    EXPECT_NE(std::string::npos,
              xml.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"));
    EXPECT_NE(std::string::npos, xml.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"));
    EXPECT_TRUE(std::regex_search(xml, std::regex("<application xmlns=\"urn:schemas-microsoft-com:asm\\.v3\">\\s*"
                                                  "<windowsSettings>[\\s\\S]*<dpiAwareness[\\s\\S]*</windowsSettings>")));

    // What was there before stays: elevation, common controls 6, and no
    // change of the ANSI code page.
    EXPECT_TRUE(std::regex_search(xml, std::regex("<requestedExecutionLevel level=\"requireAdministrator\"")));
    EXPECT_TRUE(std::regex_search(xml, std::regex("name=\"Microsoft\\.Windows\\.Common-Controls\" version=\"6\\.0\\.0\\.0\"")));
    EXPECT_EQ(std::string::npos, xml.find("activeCodePage"));
}

// Either of these keeps Windows from starting Setup.exe at all: uiAccess
// (absent means false) is granted only to signed images in protected folders,
// and an architecture other than x86 does not match this i386 image, for the
// program's own identity and for its Common Controls dependency alike.
TEST(SetupImage, ManifestAsksForNoUiAccessAndNamesOnlyX86)
{
    std::string xml = EmbeddedManifest(pt::BinDir() + "\\Setup.exe");
    ASSERT_FALSE(xml.empty()) << "no manifest resource 1 in Setup.exe";

    std::smatch m;
    ASSERT_TRUE(std::regex_search(xml, m, std::regex("<requestedExecutionLevel\\s[^>]*>")));
    const std::string level = m.str();
    std::smatch ui;
    if (std::regex_search(level, ui, std::regex("\\suiAccess=\"([^\"]*)\"")))
        EXPECT_EQ("false", ui.str(1)) << level;

    int identities = 0;
    std::regex identity("<assemblyIdentity\\s[^>]*>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), identity); it != std::sregex_iterator(); ++it) {
        ++identities;
        const std::string element = it->str();
        std::smatch arch;
        ASSERT_TRUE(std::regex_search(element, arch, std::regex("\\sprocessorArchitecture=\"([^\"]*)\"")))
            << element;
        EXPECT_TRUE(arch.str(1) == "X86" || arch.str(1) == "x86") << element;
    }
    EXPECT_EQ(2, identities) << "the program's own identity and the Common Controls dependency";
}
