// The platform services: digests and the device identifier, the screen list,
// the system summary, the user's language and region, the system version.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/Mac_Services.h"
#include "host/host_clipboard.h"
#include "host/host_url.h"
#include "host/host_window.h"
#include "macos/Mac_Panels.h"
#include "macos/ZTPanel.h"
#include "support/console_copy.h"
#include "support/temp_folder.h"

namespace {

TEST(DeviceIdentifier, DigestsAreFortyLowerCaseHexDigits)
{
    struct Case {
        const char* text;
        const char* digest;
    };
    static const Case kCases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const Case& c : kCases) EXPECT_EQ(sha1(c.text), c.digest) << c.text;
}

TEST(DeviceIdentifier, AddressesComeFromTheNamedInterface)
{
    // The loopback has an all-zero hardware address.
    EXPECT_EQ(UDID::macAddressForInterface("lo"), std::optional<std::string>("00:00:00:00:00:00"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(UDID::macAddressForInterface("no-such-interface"), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: if_nametoindex error\n");

    // The identifier digests the first interface's address, or says there is none.
    const std::optional<std::string> address = UDID::macAddressForInterface("en0");
    if (address) {
        EXPECT_EQ(address->size(), 17u);
        EXPECT_EQ(UDID::UDID(), sha1(address->c_str()));
        EXPECT_EQ(UDID::UDIDWithSalt("pepper"), sha1((*address + "pepper").c_str()));
    } else {
        EXPECT_EQ(UDID::UDID(), UDID_NOT_SUPPORTED);
    }
    char* copy = GetUDID();
    EXPECT_EQ(copy, UDID::UDID());
    std::free(copy);
}

// HELP and url_open on a desktop without an opener: still the result 0, and a
// console line that names the address and why it did not open.
TEST(OpeningAddresses, WithoutADesktopOpenerTheConsoleSaysWhy)
{
    TempFolder empty;
    const char* path = std::getenv("PATH");
    const std::string saved = path != nullptr ? path : "";
    setenv("PATH", empty.path().c_str(), 1);
    const HostURLOpener recording = Host_SetURLOpener(nullptr);
    double result = -1;
    std::string text;
    {
        ConsoleCopy console;
        result = OpenURL("https://example.org/help");
        text = console.Text();
    }
    setenv("PATH", saved.c_str(), 1);
    Host_SetURLOpener(recording);
    EXPECT_EQ(result, 0.0);
    EXPECT_NE(text.find("\"https://example.org/help\" not opened: no desktop opener (xdg-open) was found"),
              std::string::npos)
        << text;
}

// HELP and url_open that cannot open their address show it to the user, who
// can copy it, and the game goes on: without an opener, or when the opener
// fails once started; an opener that opens it shows nothing. The desktop's
// opener here is a script of the test's own on the PATH; a panel script
// stands in for the user, who copies the address and closes the panel.
TEST(OpeningAddresses, AnAddressThatCannotBeOpenedIsShownToCopy)
{
    if (!Host_Video_Init()) GTEST_SKIP() << "no video driver for the clipboard";
    struct Case {
        const char* what;
        const char* opener;  // the opener script's last line; none installed when null
        bool shown;
    };
    const Case kCases[] = {
        {"no opener installed", nullptr, true},
        {"an opener that fails", "exit 3", true},
        {"an opener that opens it", "exit 0", false},
    };
    const HostURLOpener recording = Host_SetURLOpener(nullptr);
    const char* path = std::getenv("PATH");
    const std::string saved = path != nullptr ? path : "";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempFolder bin;
        if (c.opener != nullptr) {
            bin.Write("xdg-open", "#!/bin/sh\n: > \"${0%/*}/ran\"\n" + std::string(c.opener) + "\n");
            chmod((bin / "xdg-open").c_str(), 0755);
        }
        setenv("PATH", bin.path().c_str(), 1);
        const std::string address = "https://example.org/help?case=" + std::to_string(&c - kCases);
        Host_Clipboard_SetText("nothing yet");
        ZTPanel_SetScript({{ZTPanelStep::kPress, "Copy", ""}, {ZTPanelStep::kPress, "OK", ""}});
        EXPECT_EQ(OpenURL(address.c_str()), 0.0);
        // A started opener ends on its own; the tick collects it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto ran = [&] { return c.opener == nullptr || std::filesystem::exists(bin / "ran"); };
        auto settledAt = std::chrono::steady_clock::time_point::max();
        while (ZTPanel_ScriptRemaining() > 0 && std::chrono::steady_clock::now() < deadline) {
            Mac_ReportFailedOpeners();
            Mac_ServePanels();
            // An opener that succeeds leaves nothing to see: give its end a moment to be collected.
            if (ran() && settledAt == std::chrono::steady_clock::time_point::max())
                settledAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            if (!c.shown && std::chrono::steady_clock::now() > settledAt) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(ZTPanel_ScriptRemaining(), c.shown ? 0u : 2u) << "the panel with its Copy button";
        std::string copied;
        Host_Clipboard_GetText(&copied);
        EXPECT_EQ(copied, c.shown ? address : "nothing yet");
        ZTPanel_SetScript({});
    }
    setenv("PATH", saved.c_str(), 1);
    Host_SetURLOpener(recording);
    Host_Video_Quit();
}

TEST(Screens, EachScreenIsListedAfterTheCount)
{
    struct Case {
        std::vector<MonitorDescription> screens;
        const char* text;
    };
    const Case kCases[] = {
        {{{true, 8, 72, 72, 800, 600}, {true, 8, 72, 72, 640, 480}}, "2,(8, 72, 72, 800, 600),(8, 72, 72, 640, 480)"},
        {{{false, 8, 72, 72, 800, 600}}, "1"},
        {{{true, 8, 96.7, 96.2, 1280.5, 720.9}}, "1,(8, 96, 96, 1280, 720)"},
        {{}, "0"},
    };
    for (const Case& c : kCases) EXPECT_EQ(FormatMonitorInfo(c.screens), c.text);
}

TEST(SystemSummary, ValuesAreEscapedMembersOfAnObject)
{
    const char* savedId = g_pBundleID;
    const OpenGLInfo savedInfo = g_GLInfo;
    g_pBundleID = "com.example.\"quoted\"";
    g_GLInfo.vendor = "Vendor \\ \"X\"";
    g_GLInfo.renderer = "";
    g_GLInfo.version = "2.1\ttabbed";

    char* members = GetOSSpecificJSON();
    std::string text = members;
    std::free(members);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), ',') << "every member ends with a comma";
    text.back() = '}';
    json_object* object = json_tokener_parse(("{" + text).c_str());
    ASSERT_NE(object, nullptr) << text;
    auto member = [&](const char* key) -> std::string {
        json_object* value = nullptr;
        return json_object_object_get_ex(object, key, &value) ? json_object_get_string(value) : "(missing)";
    };
    EXPECT_EQ(member("bID"), "com.example.\"quoted\"");
    EXPECT_EQ(member("glV"), "Vendor \\ \"X\"");
    EXPECT_EQ(member("glR"), "(missing)") << "a text the library did not give is left out";
    EXPECT_EQ(member("glVer"), "2.1\ttabbed");
    EXPECT_NE(member("cpuN").find(','), std::string::npos);
    EXPECT_EQ(member("phyM").substr(0, 2), "0x");
    EXPECT_EQ(member("phyM").size(), 18u);
    json_object_put(object);

    g_pBundleID = savedId;
    g_GLInfo = savedInfo;
}

TEST(Locale, LanguageAndRegionComeFromTheLocaleName)
{
    struct Case {
        const char* locale;
        const char* language;
        const char* region;
    };
    static const Case kCases[] = {
        {"en_GB.UTF-8", "en", "GB"}, {"en-GB", "en", "GB"}, {"de_AT@euro", "de", "AT"}, {"fr", "fr", ""},
        {"C", "en", ""},             {"C.UTF-8", "en", ""}, {"POSIX", "en", ""},       {"", "en", ""},
        {"x", "en", ""},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(LanguageOfLocale(c.locale), c.language) << c.locale;
        EXPECT_EQ(RegionOfLocale(c.locale), c.region) << c.locale;
    }
}

TEST(Locale, TheLanguageIsReadOncePerRun)
{
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
    setenv("LANG", "en_GB.UTF-8", 1);
    std::free(g_pCurrentLanguageName);
    std::free(g_pCurrentRegionName);
    g_pCurrentLanguageName = g_pCurrentRegionName = nullptr;
    EXPECT_STREQ(GetLanguageString(), "en");
    EXPECT_STREQ(GetRegionString(), "GB");
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_STREQ(GetLanguageString(), "en");
    EXPECT_STREQ(GetRegionString(), "GB");
}

TEST(SystemVersion, PartsArePackedIntoTwelveBitFields)
{
    struct Case {
        int major, minor, patch;
        double packed;
    };
    static const Case kCases[] = {
        {10, 15, 7, 10 * 16777216.0 + 15 * 4096.0 + 7},
        {10, 15, 4096 + 7, 10 * 16777216.0 + 15 * 4096.0 + 7},
        {1, 4096 + 2, 0, 16777216.0 + 2 * 4096.0},
        {0, 0, 0, 0},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(PackSystemVersion(c.major, c.minor, c.patch), c.packed) << c.major << "." << c.minor << "." << c.patch;
    EXPECT_GT(GetVersionM(), 0.0) << "the running system has a version";
}

TEST(Display, WithoutAMainWindowTheResolutionIsZero)
{
    ASSERT_EQ(macRunnerDelegate, nullptr);
    EXPECT_EQ(GetDPIX(), 0.0f);
    EXPECT_EQ(GetDPIY(), 0.0f);
}

}  // namespace
