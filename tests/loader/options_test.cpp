// The options chunk, "options.ini" and the language table.
#include <unistd.h>

#include <cstdlib>

#include "Files/Code/RefString.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Base/IniFile.h"
#include "loader_fixture.h"

namespace {

using gamedata::GameDataWriter;

TEST_F(LoaderTest, NewLayoutOptionsSetTheirGlobals)
{
    GameDataWriter w;
    w.options.flags = gamedata::kOptFullScreen | gamedata::kOptInterpolate | gamedata::kOptAbortErrors |
                      gamedata::kOptFrontTouch;
    w.options.scale = 50;
    w.options.windowColour = 0x123456;
    w.options.priority = 2;
    // Keys that begin with @@ are consumed as settings and dropped, while the rest keep their
    // order: of these four, "Mine" lands at index 0 and "VersionMajor" at index 1.
    w.options.constants = {{"@@SleepMargin", "7"}, {"Mine", "x"}, {"@@DrawColour", "0xff0000"},
                           {"VersionMajor", "3"}};
    ASSERT_TRUE(LoadBoth(w.Build()));
    EXPECT_TRUE(option_fullscreen);
    EXPECT_TRUE(option_interpolate);
    EXPECT_TRUE(option_aborterrors);
    EXPECT_TRUE(option_use_front_touch);
    // Option_Init leaves the cursor shown, so false here proves that a flag missing from the word
    // switches its option off.
    EXPECT_FALSE(option_showcursor);
    EXPECT_EQ(option_scale, 50);
    EXPECT_EQ(option_windowcolor, 0x123456u);
    EXPECT_EQ(option_priority, 2);
    EXPECT_EQ(g_SleepMargin, 7);
    // The text "0xff0000" is read as hexadecimal: 255 * 65536 = 16711680.
    EXPECT_EQ(Draw_Color, 16711680u);
    EXPECT_EQ(g_InitialDrawColor, 16711680u);
    ASSERT_EQ(option_constant_number, 2) << "the @@ keys are not kept";
    EXPECT_STREQ(option_constant_names[0], "Mine");
    EXPECT_STREQ(option_constant_values[1], "3");
    // "VersionMajor" is kept as a constant and also read into its own global.
    EXPECT_EQ(g_GameVersionMajor, 3);
}

TEST_F(LoaderTest, OptionLayoutsAndTheirEdges)
{
    // One options chunk to try: edit changes the options before the image is built, and check
    // looks at the globals after the load. Both are plain function pointers, so their lambdas can
    // capture nothing.
    struct Case {
        const char* what;
        void (*edit)(gamedata::Options&);
        bool inAWindow;
        void (*check)();
    };
    static const Case kCases[] = {
        {"version word 1 leaves the defaults", [](gamedata::Options& o) { o.versionWord = 1; o.flags = gamedata::kOptFullScreen; o.scale = 3; }, false,
         [] {
             EXPECT_FALSE(option_fullscreen);
             EXPECT_EQ(option_scale, 100);
             EXPECT_TRUE(option_showcursor);
         }},
        {"only @@ keys keep no constants", [](gamedata::Options& o) { o.constants = {{"@@SleepMargin", "1"}, {"@@DrawColour", "010"}}; }, false,
         [] {
             EXPECT_EQ(option_constant_number, 0);
             EXPECT_EQ(Draw_Color, 8u) << "a leading zero reads octal";
         }},
        {"-inawindow ignores full screen", [](gamedata::Options& o) { o.flags |= gamedata::kOptFullScreen; }, true,
         [] { EXPECT_FALSE(option_fullscreen); }},
        {"old layout", [](gamedata::Options& o) { o.oldLayout = true; o.flags = gamedata::kOptNoBorder | gamedata::kOptQuitKey; o.scale = 25; o.constants = {{"k", "v"}}; }, false,
         [] {
             EXPECT_TRUE(option_noborder);
             EXPECT_TRUE(option_quitkey);
             EXPECT_FALSE(option_helpkey);
             EXPECT_EQ(option_scale, 25);
             ASSERT_EQ(option_constant_number, 1);
             EXPECT_STREQ(option_constant_names[0], "k");
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // SetUp resets the options once per test, not once per case. Without this the first case
        // would not see defaults alone, and later ones would inherit what the case before them
        // loaded.
        Option_Init();
        GameDataWriter w;
        c.edit(w.options);
        // This has to be set before the load, because the full-screen flag is weighed against it
        // while the options are read.
        g_fInAWindow = c.inAWindow;
        EXPECT_TRUE(LoadBoth(w.Build())) << "every layout loads, an options chunk of another version too";
        c.check();
        // The loader points into the fixture's image, and the next case replaces that image, so
        // the form is finalised first.
        FINALIZE_Runner_Form();
    }
}

TEST_F(LoaderTest, LanguageTableAndActiveLanguage)
{
    GameDataWriter w;
    w.languageStrings = {"greet"};
    // Each language brings one string for the one key. Indices 1 and 3 both have an empty region,
    // which shows which of two such entries wins.
    w.languages = {{"en", "US", {"Hi"}}, {"en", "", {"Hello"}}, {"fr", "FR", {"Salut"}}, {"en", "", {"Hey"}}};
    ASSERT_TRUE(LoadBoth(w.Build()));
    ASSERT_EQ(CLangMan::ms_numLanguages, 4);
    EXPECT_EQ(CLangMan::ms_activeLanguage, 0);
    EXPECT_STREQ(CLangMan::ms_pLanguages[2].m_ppStrings[0], "Salut");

    struct Case {
        const char* language;
        const char* region;
        int expected;
    };
    // An exact match of language and region is taken first, then an entry of the same language
    // with an empty region, and otherwise index 0. So "en-GB" passes over "en-US" at 0 and ends at
    // 3, while "de-DE" falls back to 0.
    static const Case kCases[] = {
        {"fr", "FR", 2},
        {"en", "GB", 3},  // the last with an empty region
        {"de", "DE", 0},
        {"en", "US", 0},
    };
    for (const Case& c : kCases) {
        // No case expects index 1, so a call that left the active language alone would be noticed.
        CLangMan::ms_activeLanguage = 1;
        CLangMan::SetActiveLanguage(c.language, c.region);
        EXPECT_EQ(CLangMan::ms_activeLanguage, c.expected) << c.language << "-" << c.region;
    }
    CLangMan::SetActiveLanguage(nullptr, "x");
    EXPECT_EQ(CLangMan::ms_activeLanguage, 0) << "a null name changes nothing";
    char* name = nullptr;
    char* region = nullptr;
    CLangMan::GetActiveLanguage(&name, &region);
    EXPECT_STREQ(name, "en");
    EXPECT_STREQ(region, "US");
    // GetActiveLanguage hands out strings that the caller has to release with ZTFree.
    ZTFree(name);
    ZTFree(region);
}

TEST_F(LoaderTest, LanguageChunkWithoutStringsOrTooShort)
{
    // The file holds this one chunk only, and it still loads. With no languages registered, the
    // active index stays at -1.
    ASSERT_TRUE(LoadBoth(Frame({{"LANG", Words({1, 2, 0})}})));
    EXPECT_EQ(CLangMan::ms_numLanguages, 0);
    EXPECT_EQ(CLangMan::ms_activeLanguage, -1);
    // The pointers start as a non-null dummy, so the null checks below prove that the call writes
    // both of them even without an active language.
    char* name = reinterpret_cast<char*>(1);
    char* region = reinterpret_cast<char*>(1);
    CLangMan::GetActiveLanguage(&name, &region);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(region, nullptr);

    // The chunk is 16 bytes long, far too short for the counts of 1000 in it. The load must fail
    // and leave no languages behind.
    EXPECT_FALSE(LoadBoth(Frame({{"LANG", Words({1, 1000, 1000, 0})}})));
    EXPECT_EQ(CLangMan::ms_numLanguages, 0);
}

TEST(IniFile, ParsesSectionsKeysAndComments)
{
    IniFile ini;
    // The text covers a byte order mark, a key before the first section, a CRLF line end, comments
    // after ; and #, text after a closing quote, and a repeated key, where the later value wins.
    ini.SetText("\xEF\xBB\xBF" "ignored=1\n"
                "[Mac]\r\n"
                "; comment\n"
                "DisplayName = \"My Game\" trailing\n"
                "MajorVersion=  12  # note\n"
                "Empty=\n"
                "Next=2\n"
                "Dup=first\n"
                "Dup=second\n"
                "[Other]\n"
                "Quoted='a;b'\n");
    EXPECT_STREQ(ini.ReadString("Mac", "DisplayName", nullptr), "My Game");
    EXPECT_EQ(ini.ReadInt("Mac", "MajorVersion", -1), 12);
    EXPECT_EQ(ini.GetKey("Mac", "Empty"), nullptr) << "a value on the next line drops the key";
    EXPECT_EQ(ini.ReadInt("Mac", "Next", 0), 2) << "...and the parse goes on from there";
    EXPECT_STREQ(ini.ReadString("Mac", "Dup", nullptr), "second");
    // Inside quotes a semicolon belongs to the value and starts no comment.
    EXPECT_STREQ(ini.ReadString("Other", "Quoted", nullptr), "a;b");
    EXPECT_EQ(ini.ReadString("Mac", "ignored", nullptr), nullptr);
    EXPECT_EQ(ini.ReadInt("Nope", "x", 5), 5);
    EXPECT_FLOAT_EQ(IniFile().ReadFloat("a", "b", 1.5f), 1.5f);

    IniFile open;
    // A header without its closing bracket yields no section at all, so the key below it has
    // nowhere to go.
    open.SetText("[Unclosed\nkey=1\n");
    EXPECT_EQ(open.FirstSection(), nullptr);
}

TEST_F(LoaderTest, PlatformKeysOfOptionsIni)
{
    IniFile ini;
    ini.SetText("[Mac]\n"
                "OrientLandscape=false\n"
                "OrientPortrait=2\n"
                "OrientPortraitFlipped=False\n"
                "MajorVersion=4\n"
                "BuildVersion=9\n"
                "Copyright=(c) us\n"
                "Trace=1\n"
                "[Ext]\n"
                "PreGraphicsInitFile=/tmp/evil.so\n");
    // Slot 1 gets no key in the text above, so it is set beforehand to show that it survives. The
    // trace flag is cleared so that only "Trace=1" can turn it on.
    g_Orientations[1] = true;
    g_fTrace = false;
    Platform_Setup(&ini);
    EXPECT_FALSE(g_Orientations[0]) << "\"false\" is not \"False\" and reads as 0";
    EXPECT_TRUE(g_Orientations[1]) << "absent keys keep their value";
    EXPECT_TRUE(g_Orientations[2]);
    EXPECT_FALSE(g_Orientations[3]);
    EXPECT_EQ(g_MajorVersion, 4);
    EXPECT_EQ(g_BuildVersion, 9);
    EXPECT_STREQ(g_pCopyright, "(c) us");
    EXPECT_TRUE(g_fTrace);

    // A non-zero "Debug" key shows exactly the overlay's timing bar.
    for (const char* value : {"0", "3"}) {
        SCOPED_TRACE(value);
        IniFile debug;
        debug.SetText((std::string("[Mac]\nDebug=") + value + "\n").c_str());
        // Another overlay is switched on first. "Debug=0" must leave it as it is, and "Debug=3"
        // must replace it, not add the timing bar to it.
        GraphicsPerf::ms_DisplayFlags = ePerf_AudioDebug;
        Platform_Setup(&debug);
        EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, value[0] == '0' ? uint32_t(ePerf_AudioDebug) : uint32_t(ePerf_TimingBar));
    }
    // The fixture does not reset these globals, so they are cleared here for the tests that
    // follow.
    GraphicsPerf::ms_DisplayFlags = 0;
    DebugMode = false;
    g_bPhysicsDebugDraw = false;
}

TEST(NativeLibraries, OnlyPlainNamesInsideTheBundleOrBesideTheProgram)
{
    // Absolute paths, parent steps with either slash, the empty name and a plain name without a
    // file all give the empty string, which means not found.
    for (const char* name : {"/tmp/evil.so", "../evil.so", "a/../../evil.so", "..\\evil.so", "", "missing.so"})
        EXPECT_EQ(Runner_FindNativeLibrary(name), "") << name;
    EXPECT_EQ(Runner_FindNativeLibrary(nullptr), "");
    // The test program itself lies beside itself.
    char path[4096];
    // readlink writes no terminator, so one byte of the buffer is held back for the one added
    // below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(n, 0);
    path[n] = '\0';
    const std::string self(path);
    // Only the part after the last slash is passed in, and the lookup has to give back the full
    // path.
    const std::string name = self.substr(self.rfind('/') + 1);
    EXPECT_EQ(Runner_FindNativeLibrary(name.c_str()), self);
}

}  // namespace
