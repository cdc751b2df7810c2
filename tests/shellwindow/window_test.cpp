// The window layer's services that need no game: option text, extension
// selectors, the screens' visible rectangles, the cursor, the About panel,
// removing folders in the save area, opening addresses and the bundle's
// information keys; the main window's size and place, also on X servers of
// common screen sizes.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Files/Base/IniFile.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "host/host_bundle.h"
#include "host/host_url.h"
#include "host/host_window.h"
#include "macos/Mac_Paths.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/Mac_Window.h"
#include "shell/view_window.h"
#include "support/virtual_screen.h"
#include "support/own_process.h"
#include "support/spawn.h"
#include "support/temp_folder.h"

namespace {

// Stripping depends on the first character alone. With a leading quote, the first and the last
// character are both dropped, whatever the last one is, so `"My Game!` loses its exclamation mark.
// A lone quote gives the empty text, and text that merely ends in a quote comes back as it was.
TEST(WindowServices, OptionTextLosesItsQuotes)
{
    struct Case {
        const char* source;
        const char* result;
    };
    static const Case kCases[] = {
        {"\"My Game\"", "My Game"}, {"\"My Game!", "My Game"}, {"\"", ""},
        {"plain", "plain"},         {"", ""},                 {"end\"", "end\""},
    };
    for (const Case& c : kCases) {
        char out[MAC_PROPAGATE_BUFFER_SIZE];
        RemoveBeginingAndEndQuotes(c.source, out, sizeof out);
        EXPECT_STREQ(out, c.result) << c.source;
    }
    // Four bytes hold three characters and the terminator, so "abcdef" comes out as "abc" and the
    // function must not write past the size it is given.
    char small[4];
    RemoveBeginingAndEndQuotes("abcdef", small, sizeof small);
    EXPECT_STREQ(small, "abc") << "cut to the buffer";
}

// The selector carries one colon for each argument: none gives the bare name, the first adds a
// plain colon, and later ones add a numbered label, counted from 1. Three arguments therefore give
// two labels, Arg1 and Arg2. An extension's methods have to be named in exactly this pattern to be
// found.
TEST(WindowServices, ExtensionSelectorsNameTheirArguments)
{
    EXPECT_EQ(CallExtensionFunction(nullptr, "doIt", nullptr, 0), "doIt");
    EXPECT_EQ(CallExtensionFunction(nullptr, "doIt", nullptr, 1), "doIt:");
    EXPECT_EQ(CallExtensionFunction(nullptr, "doIt", nullptr, 3), "doIt:Arg1:Arg2:");
}

// Id -1 hides the pointer and any change to -4 brings it back, while the getter answers with the
// id last set. The delegate lives on this test's stack, so the global pointer is cleared before it
// goes out of scope; the cursor is put back to 0 while the delegate is still registered.
TEST(WindowServices, TheCursorIdChoosesHiddenOrShown)
{
    Mac_RunnerAppDelegate delegate;
    macRunnerDelegate = &delegate;
    GR_Window_Set_Cursor(-1);
    EXPECT_EQ(GR_Window_Get_Cursor(), -1);
    EXPECT_TRUE(g_CursorHidden);
    GR_Window_Set_Cursor(-4);
    EXPECT_FALSE(g_CursorHidden);
    GR_Window_Set_Cursor(0);
    macRunnerDelegate = nullptr;
}

TEST(WindowServices, TheAboutPanelShowsTheVersionOfTheOptionsFile)
{
    Mac_RunnerAppDelegate delegate;
    macRunnerDelegate = &delegate;
    IniFile ini;
    ini.SetText("[Mac]\nDisplayName=Calc\nMajorVersion=2\nMinorVersion=5\nBuildVersion=7\nCopyright=(c) us\n");
    Platform_Setup(&ini);
    testing::internal::CaptureStderr();
    delegate.showAboutWindow();
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("About Calc: Calc\nVersion 2.5.7\n(c) us"), std::string::npos) << shown;
    // Platform_Setup left 2.5.7 in the version globals, which outlive this test; they go back to
    // 1.0.0 so that later tests do not see this file's numbers.
    g_MajorVersion = 1;
    g_MinorVersion = g_BuildVersion = 0;
    macRunnerDelegate = nullptr;
}

// No window is opened here, so the getter can only be answering from the request itself. The
// switch is carried out later, at the graphics reset, as the MainWindowTest cases show. Ending on
// false leaves no request behind that a later test's reset would act on.
TEST(WindowServices, FullScreenRequestsWaitForTheNextFrame)
{
    GR_Window_Set_FullScreen(true);
    EXPECT_TRUE(GR_Window_Get_FullScreen());
    GR_Window_Set_FullScreen(false);
    EXPECT_FALSE(GR_Window_Get_FullScreen());
}

TEST(WindowServices, VisibleRectanglesClipToEachScreen)
{
    if (!Host_Video_Init()) GTEST_SKIP() << "no video driver";
    double* rects = nullptr;
    // The numbers are left, top, right and bottom, not a width and a height. Each screen fills
    // eight doubles of the array: the clipped rectangle in 0 to 3 and the screen's own in 4 to 7.
    // The array comes from malloc's heap, so the caller releases it with free.
    const int n = GR_Display_Get_Visible_Rects(10, 20, 30, 40, &rects);
    ASSERT_GE(n, 1);
    ASSERT_NE(rects, nullptr);
    // The first screen's right and bottom edges are kept in locals because the array is freed
    // before the second query, which needs them to build a rectangle just outside the screen.
    const double right = rects[6], bottom = rects[7];
    EXPECT_EQ(rects[4], 0.0);
    EXPECT_EQ(rects[5], 0.0);
    EXPECT_EQ(rects[0], 10.0);
    EXPECT_EQ(rects[1], 20.0);
    EXPECT_EQ(rects[2], 30.0);
    EXPECT_EQ(rects[3], 40.0);
    std::free(rects);

    // Touching the screen only along its right edge is no overlap.
    rects = nullptr;
    GR_Display_Get_Visible_Rects(right, 0, right + 50, bottom, &rects);
    ASSERT_NE(rects, nullptr);
    // A screen without overlap still has its entry: four zeros for the clipped part, followed by
    // the screen's own rectangle. Code that walks the array can therefore keep stepping by eight.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rects[i], 0.0) << i;
    EXPECT_EQ(rects[6], right);
    std::free(rects);
    Host_Video_Quit();
}

// Gives each test a save folder of its own by pointing XDG_DATA_HOME at a temporary folder, with a
// second temporary folder standing for everything outside the save area. The variable and the
// cached path are process-wide state, so both are put back in TearDown.
class SaveFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("XDG_DATA_HOME")) m_old = old;
        setenv("XDG_DATA_HOME", m_home.path().c_str(), 1);
        // The runner caches its folder paths behind this flag. It has to be cleared after the
        // variable is set and before pathForDataFile is called, or the answer would be a path
        // worked out for an earlier value.
        g_InitFilePathBuffer = false;
        m_save = pathForDataFile();
    }
    void TearDown() override
    {
        // An unset variable and an empty one both leave m_old empty, and both end as unset here.
        if (m_old.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_old.c_str(), 1);
        g_InitFilePathBuffer = false;
    }
    // Judges the entry itself rather than what it points to: symlink_status does not follow a
    // link, so a link counts as present even when its target is gone. That lets the test tell a
    // removed link from a removed target.
    static bool Exists(const std::string& path)
    {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(path, error));
    }

    TempFolder m_home;
    TempFolder m_outside;
    std::string m_old;
    std::string m_save;
};

TEST_F(SaveFolderTest, DirectoriesAreRemovedOnlyInsideTheSaveFolder)
{
    // This path is the save folder itself, named after the bundle identifier below the temporary
    // data home, so the file shows up below m_save in the checks.
    m_home.Write(Mac_BundleIdentifier() + "/levels/one/a.txt", "a");
    m_outside.Write("keep/b.txt", "b");
    std::filesystem::create_directory_symlink(m_outside.path() + "/keep", m_save + "/link");

    // Each path is outside the save folder, is that folder, or climbs out of it.
    // "levels/../../<identifier>/.." leaves the folder, enters it again and ends in its parent.
    // "link/.." is the save folder when read as text but the outside folder when the link is
    // followed; neither may be deleted. A check that only compared the beginning of the text would
    // let the last four through.
    for (const std::string& refused : {m_outside.path() + "/keep", m_save, m_save + "/", m_save + "/../",
                                       m_save + "/levels/../../" + Mac_BundleIdentifier() + "/..", m_save + "/link/.."})
        iDeleteDirectory(refused.c_str());
    EXPECT_TRUE(Exists(m_outside.path() + "/keep/b.txt"));
    EXPECT_TRUE(Exists(m_save + "/levels/one/a.txt"));

    iDeleteDirectory((m_save + "/link").c_str());
    EXPECT_FALSE(Exists(m_save + "/link"));
    EXPECT_TRUE(Exists(m_outside.path() + "/keep/b.txt")) << "a link is removed, never followed";

    // A real folder inside the save area goes with everything below it, here levels/one/a.txt,
    // while the save folder remains.
    iDeleteDirectory((m_save + "/levels").c_str());
    EXPECT_FALSE(Exists(m_save + "/levels"));
    EXPECT_TRUE(Exists(m_save));
}

TEST(OpeningAddresses, OnlyTextsWithASchemeAreHandedOn)
{
    for (const char* text : {"", "-v", "--help", "no scheme here", "1http://x", "/etc/passwd", "a b:c"}) {
        // Starts at 0 in each round, so the code checked below must have been written by this call
        // and not by the one before.
        int error = 0;
        EXPECT_FALSE(Host_OpenURL(text, &error)) << text;
        EXPECT_EQ(error, EINVAL) << text;
    }
    EXPECT_FALSE(Host_OpenURL(nullptr));
    // A control character is refused as one, whatever scheme comes first.
    for (const char* text : {"https://example.org/\nsecond", "https://example.org/\tx", "mailto:a@b\x7F"}) {
        // These texts do have a proper scheme, so the different error, EILSEQ instead of EINVAL,
        // shows which rule refused them. The byte 0x7F counts as a control character along with
        // the newline and the tab.
        int error = 0;
        EXPECT_FALSE(Host_OpenURL(text, &error)) << "no control characters";
        EXPECT_EQ(error, EILSEQ) << text;
    }
}

TEST(Bundle, InformationKeysComeFromInfoPlist)
{
    TempFolder folder;
    folder.Write("Game.app/Contents/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <!-- a comment <key>Ignored</key> -->
  <key>CFBundleIdentifier</key>
  <string>org.example.game</string>
  <key>CFBundleDisplayName</key><string>Fish &amp; Chips</string>
  <key>ZTMacUseRetina</key>
  <false/>
  <key>Nested</key>
  <dict><key>CFBundleName</key><string>inner</string></dict>
  <key>Number</key><integer>3</integer>
  <key>CFBundleShortVersionString</key><string>2.5.1</string>
</dict>
</plist>
)");
    // The argument is the path of an executable, and the bundle is found from the folders in it.
    // The test writes no file at that place, only the property list, so the program itself need
    // not exist.
    Host_Bundle_Load((folder.path() + "/Game.app/Contents/MacOS/Game").c_str());
    EXPECT_STREQ(Host_Bundle_Identifier(), "org.example.game");
    EXPECT_STREQ(Host_Bundle_InfoString("CFBundleDisplayName"), "Fish & Chips");
    EXPECT_STREQ(Host_Bundle_InfoString("CFBundleShortVersionString"), "2.5.1");
    EXPECT_TRUE(Host_Bundle_HasInfoKey("ZTMacUseRetina")) << "present, whatever its value";
    EXPECT_EQ(Host_Bundle_InfoString("CFBundleName"), nullptr) << "keys of nested dictionaries are not the bundle's";
    // Only text values are handed out as strings: the integer under "Number" answers null just as
    // a missing key does. HasInfoKey is the call that tells presence apart from type.
    EXPECT_EQ(Host_Bundle_InfoString("Number"), nullptr);
    EXPECT_EQ(Host_Bundle_InfoString("Ignored"), nullptr);
    EXPECT_EQ(std::string(Host_Bundle_Path()), folder.path() + "/Game.app");

    // A path without the bundle's folders also drops what the load before it had read; otherwise
    // the old identifier would still be answered here.
    Host_Bundle_Load((folder.path() + "/bin/Game").c_str());
    EXPECT_EQ(Host_Bundle_Identifier(), nullptr) << "outside a bundle";
}

TEST(Bundle, TheBuiltBundleNamesTheSaveFolder)
{
    Host_Bundle_Load(PELLARY2_EXECUTABLE);
    ASSERT_NE(Host_Bundle_Identifier(), nullptr);
    EXPECT_STREQ(Host_Bundle_Identifier(), "com.zantorgames.pellary2");
    // The runner's global only borrows the identifier's text from the bundle layer. It gets its
    // old value back before the next load, which may replace that text.
    const char* saved = g_pBundleID;
    g_pBundleID = Host_Bundle_Identifier();
    EXPECT_EQ(Mac_BundleIdentifier(), "com.zantorgames.pellary2");
    g_pBundleID = saved;
    Host_Bundle_Load(nullptr);
}

}  // namespace

namespace {

// Takes the working directory out of play, so the game file's name alone decides the folder, and
// puts it back afterwards. The game name is a heap copy owned by the global and is freed here.
class GameFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_workingDirectory = g_pWorkingDirectory;
        g_pWorkingDirectory = nullptr;
    }
    void TearDown() override
    {
        ZTFree(g_pGameName);
        g_pGameName = nullptr;
        g_InitFilePathBuffer = false;
        g_pWorkingDirectory = m_workingDirectory;
    }
    // Sets the game name as if a game had been opened: the old copy is freed, a new one stored and
    // the path cache invalidated, so that GetFilePrePend works the prefix out again. Null stands
    // for no game.
    static std::string PrefixOf(const char* game)
    {
        ZTFree(g_pGameName);
        g_pGameName = game != nullptr ? ZTStrDup(game) : nullptr;
        g_InitFilePathBuffer = false;
        return GetFilePrePend();
    }
    char* m_workingDirectory = nullptr;
};

TEST_F(GameFolderTest, TheGameFolderIsTheGameFilesFolder)
{
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(PrefixOf("/Users/a/game.ios"), "/Users/a/");
    // A backslash also separates folders when the file name is cut off. The cut ends in a forward
    // slash, while the backslashes before it stay as written.
    EXPECT_EQ(PrefixOf("games\\sub\\game.ios"), "games\\sub/");
    EXPECT_EQ(PrefixOf("game.ios"), here + "/") << "a name without a folder lies in the current folder";
    EXPECT_EQ(PrefixOf(nullptr), "/");
    // The prefixes stay until the game file changes.
    g_pGameName = ZTStrDup("/elsewhere/game.ios");
    // The name was replaced without clearing g_InitFilePathBuffer, so the prefix cached for the
    // null name is still the answer, not "/elsewhere/".
    EXPECT_EQ(std::string(GetFilePrePend()), "/");
}

TEST_F(GameFolderTest, FullPathsAreStandardisedAgainstTheGameFolder)
{
    PrefixOf("/games/one/game.ios");
    char out[64];
    // A relative name is put behind the game folder and loses its "./". The absolute one below
    // takes no prefix: "b/.." cancels out and the double slash becomes one.
    EXPECT_STREQ(GetFullPathName("data/./x.txt", out, sizeof out), "/games/one/data/x.txt");
    EXPECT_STREQ(GetFullPathName("/a/b/../c//d", out, sizeof out), "/a/c/d");
    // Eight bytes leave room for seven characters and the terminator.
    char small[8];
    EXPECT_STREQ(GetFullPathName("/abcdefghij", small, sizeof small), "/abcdef") << "cut and terminated";
}

}  // namespace

namespace {

// A delegate with the main window and its view on the host's video driver.
class MainWindowTest : public ::testing::Test {
protected:
    // The delegate and the flags are in place before CreateDesktopWindow runs. Flags of 0x40 give
    // a resizable window that may not switch to full screen; tests that switch add 0x80.
    void SetUp() override
    {
        if (!shell_test::OpenViewWindow(m_view, 320, 200)) GTEST_SKIP() << "no OpenGL window";
        m_delegate.window = m_view.getContext();
        m_delegate.glView = m_delegate.view = &m_view;
        macRunnerDelegate = &m_delegate;
        g_InitialScreenFlags = 0x40;
        wind_fullscreen = 0;
        CreateDesktopWindow(320, 200);
    }
    // Also runs when SetUp skipped the test, so it resets nothing but globals. It does not take
    // the window out of full screen; a test that switches has to switch back itself.
    void TearDown() override
    {
        macRunnerDelegate = nullptr;
        wind_fullscreen = 0;
        g_InitialScreenFlags = 2;
        PassedInitialSetup = false;
    }
    HostRect Content() const { return Host_Window_Content(m_view.getContext()); }

    ZTGLView m_view;
    Mac_RunnerAppDelegate m_delegate;
};

TEST_F(MainWindowTest, ASizeLargerThanTheScreenShrinksWithItsRatio)
{
    const HostRect screen = Host_Display_VisibleFrame(0);
    ASSERT_GT(screen.width, 0.0);
    // Twice the width at full height has to be halved to fit: on a 1280x800 screen, 2560x800
    // becomes 1280x400. The drawing keeps the 2560 asked for and is scaled into the smaller
    // window.
    GR_Window_Set_Size(int(screen.width) * 2, int(screen.height));
    EXPECT_EQ(g_WindowWidth, int(screen.width));
    EXPECT_EQ(g_WindowHeight, int(screen.height) / 2);
    EXPECT_EQ(wind_regionwidth, g_WindowWidth);
    EXPECT_EQ(m_view.renderSize.width, screen.width * 2) << "the render size stays as asked";
}

TEST_F(MainWindowTest, TheCurrentSizeChangesNothing)
{
    // Changes the window behind the runner's back, so its stored size is still 320x200. Asking for
    // that size again must return early; a refit would bring the content back to 320.
    Host_Window_SetContentSize(m_view.getContext(), 250, 150);
    GR_Window_Set_Size(320, 200);
    EXPECT_EQ(Content().width, 250.0) << "no refit to the screen";
    // One side of zero or less voids the whole call: in the second one the valid width of 300 is
    // not taken over either.
    GR_Window_Set_Size(0, 200);
    GR_Window_Set_Size(300, -1);
    EXPECT_EQ(g_WindowWidth, 320);
}

TEST_F(MainWindowTest, PositionAndCentringAreIgnoredInFullScreen)
{
    GR_Window_Set_Position(10, 20);
    EXPECT_EQ(GR_Window_Get_X(), int(Host_Window_Frame(m_view.getContext()).x));
    const HostRect placed = Content();
    // Only the flag is set, the window stays an ordinary one. Had the calls below not looked at
    // the flag, the window would really move and the checks would fail.
    wind_fullscreen = 1;
    GR_Window_Set_Position(100, 100);
    GR_Window_Center();
    EXPECT_EQ(Content().x, placed.x);
    EXPECT_EQ(Content().y, placed.y);
    wind_fullscreen = 0;

    GR_Window_Center();
    const HostRect screen = Host_Display_Frame(Host_Window_Display(m_view.getContext()));
    EXPECT_EQ(Content().x, screen.x + (screen.width - 320) / 2);
    EXPECT_EQ(Content().y, screen.y + (screen.height - 200) / 2);
}

TEST_F(MainWindowTest, TheCaptionChangesOnlyForTheVersionsThatShowIt)
{
    struct Case {
        int ideVersion;
        bool force;
        bool shown;
    };
    static const Case kCases[] = {{1, false, false}, {2, false, true}, {3, false, true}, {4, false, false},
                                  {4, true, true}};
    const int32_t savedVersion = g_IDE_Version;
    for (const Case& c : kCases) {
        // Puts a known caption back in each round, so a caption that was refused can be told from
        // one that was set. Versions 2 and 3 show it, 1 and 4 do not, and force overrides that for
        // 4. The quotes round the new text are stripped on the way.
        m_delegate.propagateGameName("Before");
        g_IDE_Version = c.ideVersion;
        GR_Window_Set_CaptionM("\"After\"", c.force);
        EXPECT_EQ(DisplayedGameName, c.shown ? "After" : "Before") << c.ideVersion << " " << c.force;
    }
    g_IDE_Version = savedVersion;
}

TEST_F(MainWindowTest, FullScreenFollowsTheRequestAtTheGraphicsResetWhenTheGameAllowsIt)
{
    HostWindow* window = m_view.getContext();
    GR_Window_Set_FullScreen(true);
    GraphicsResetM();
    EXPECT_FALSE(Host_Window_IsFullScreen(window)) << "no full-screen switching for this game";

    // The request made above is still pending. Adding the permission bit is enough for the next
    // reset to carry it out, without asking again.
    g_InitialScreenFlags = 0x40 | 0x80;
    GraphicsResetM();
    EXPECT_TRUE(Host_Window_IsFullScreen(window));
    EXPECT_EQ(wind_fullscreen, 1);
    GraphicsResetM();
    EXPECT_TRUE(Host_Window_IsFullScreen(window)) << "a request for the present state does nothing";

    GR_Window_Set_FullScreen(false);
    GraphicsResetM();
    EXPECT_FALSE(Host_Window_IsFullScreen(window));
    EXPECT_EQ(wind_fullscreen, 0);
    EXPECT_EQ(Mac_PresentationOptions() & 0x400u, 0u);
}

TEST_F(MainWindowTest, AFullScreenSwitchTheWindowSystemRefusesLeavesTheWindowAsItWas)
{
    g_InitialScreenFlags = 0x40 | 0x80;
    const uint32_t options = Mac_PresentationOptions();
    Host_Window_RefuseFullScreen(true);
    GR_Window_Set_FullScreen(true);
    GraphicsResetM();
    Host_Window_RefuseFullScreen(false);
    EXPECT_FALSE(Host_Window_IsFullScreen(m_view.getContext()));
    // The refused request is replaced by the window's real state, so the getter answers false
    // although true was asked for last.
    EXPECT_FALSE(GR_Window_Get_FullScreen()) << "the state read back";
    EXPECT_EQ(Mac_PresentationOptions(), options);
    EXPECT_EQ(m_view.frame().width, Content().width);

    // Leaving is refused the same way: the window stays in full screen and says so.
    GR_Window_Set_FullScreen(true);
    GraphicsResetM();
    ASSERT_TRUE(Host_Window_IsFullScreen(m_view.getContext()));
    Host_Window_RefuseFullScreen(true);
    GR_Window_Set_FullScreen(false);
    GraphicsResetM();
    Host_Window_RefuseFullScreen(false);
    EXPECT_TRUE(GR_Window_Get_FullScreen());
    EXPECT_NE(Mac_PresentationOptions() & 0x400u, 0u);
    GR_Window_Set_FullScreen(false);
    GraphicsResetM();
    EXPECT_FALSE(Host_Window_IsFullScreen(m_view.getContext()));
}

TEST_F(MainWindowTest, ASizeAskedInFullScreenIsTheSizeAfterIt)
{
    g_InitialScreenFlags = 0x40 | 0x80;
    GR_Window_Set_FullScreen(true);
    GraphicsResetM();
    ASSERT_EQ(wind_fullscreen, 1);
    GR_Window_Set_Size(300, 180);
    EXPECT_EQ(g_InitialScreenSizeX, 300) << "the wanted size";
    EXPECT_EQ(g_InitialScreenSizeY, 180);
    // Every exit applies it, this one and later ones.
    for (int round = 0; round < 2; ++round) {
        // Each round starts in full screen and ends by entering it again, so the second exit runs
        // under the same conditions as the first and shows that the size is not used up by one
        // exit.
        GR_Window_Set_FullScreen(false);
        GraphicsResetM();
        ASSERT_EQ(wind_fullscreen, 0);
        EXPECT_EQ(Content().width, 300.0) << round;
        EXPECT_EQ(Content().height, 180.0) << round;
        GR_Window_Set_FullScreen(true);
        GraphicsResetM();
    }
    GR_Window_Set_FullScreen(false);
    GraphicsResetM();
    // TearDown does not touch this flag, so it is cleared here; left set, it could resize the
    // window of a later test.
    g_NeedsResizeAfterFullScreen = false;
}

TEST_F(MainWindowTest, ResizingKeepsToTheScriptsLimitsAndFixedWindowsKeepTheirSize)
{
    struct Case {
        int32_t minimum, maximum;
        double proposed, answer;
    };
    // A maximum of 0 or less is no limit.
    static const Case kCases[] = {
        {100, 400, 50, 100}, {100, 400, 500, 400}, {100, 0, 900, 900}, {100, -1, 900, 900}, {-1, -1, 300, 300},
    };
    for (const Case& c : kCases) {
        g_WindowMinWidth = g_WindowMinHeight = c.minimum;
        g_WindowMaxWidth = g_WindowMaxHeight = c.maximum;
        // Both axes have the same limits and the same proposed length, so one number checks both:
        // 50 is raised to 100 and 500 is cut to 400 under limits of 100 and 400.
        const ZTSize size = m_delegate.windowWillResize(ZTSize{c.proposed, c.proposed});
        EXPECT_EQ(size.width, c.answer) << c.minimum << " " << c.maximum << " " << c.proposed;
        EXPECT_EQ(size.height, c.answer);
    }
    g_WindowMinWidth = g_WindowMinHeight = g_WindowMaxWidth = g_WindowMaxHeight = -1;

    g_InitialScreenFlags = 0;  // not resizable, once the options are applied
    // The answer is the present size, 320x200, and the proposal of 500 is dropped rather than
    // clamped.
    const ZTSize kept = m_delegate.windowWillResize(ZTSize{500, 500});
    EXPECT_EQ(kept.width, 320);
    EXPECT_EQ(kept.height, 200);
}

// Centring puts the content's size in the middle of the screen, the title
// bar not counted (the frame's bottom edge as far above the screen's bottom
// as the content's top lies below its top), wherever the frame so placed lies
// in the part of the screen left for windows; elsewhere the frame is centred
// in that part, or starts at its top left when it does not fit.
TEST(WindowPlacement, CentringPlacesTheContentsSizeWhereTheFrameStaysInTheUsableArea)
{
    struct Case {
        const char* what;
        HostRect screen, usable, frame;
        int contentWidth, contentHeight;
        double x, y;
    };
    const HostRect kScreen{0, 0, 1024, 768}, kBelowAPanel{0, 30, 1024, 738};
    // The title bar case, worked out: the content's top would be at (768 - 480) / 2 = 144, so the
    // frame's bottom is at 768 - 144 = 624 and its top at 624 - 505 = 119. For 1000x700 the same
    // sum gives 734 - 725 = 9, under the panel, so the frame is centred below it: 30 + (738 - 725)
    // / 2 = 36.5. Halves are not rounded.
    const Case kCases[] = {
        {"no decorations", kScreen, kScreen, {5, 5, 640, 480}, 640, 480, 192, 144},
        {"a title bar of 24 and borders of 1", kScreen, kScreen, {5, 5, 642, 505}, 640, 480, 192, 119},
        {"below a panel, room to spare", kScreen, kBelowAPanel, {5, 5, 642, 505}, 640, 480, 192, 119},
        {"its title bar would be under the panel", kScreen, kBelowAPanel, {0, 0, 1002, 725}, 1000, 700, 11, 36.5},
        {"taller than the usable area", kScreen, kBelowAPanel, {0, 0, 1002, 765}, 1000, 740, 11, 30},
        {"larger than the screen", kScreen, kBelowAPanel, {0, 0, 2002, 1025}, 2000, 1000, 0, 30},
        {"on a second screen", {1024, 100, 800, 600}, {1024, 100, 800, 600}, {0, 0, 642, 505}, 640, 480, 1104, 135},
        {"odd sizes", kScreen, kScreen, {0, 0, 321, 225}, 321, 201, 351.5, 259.5},
    };
    for (const Case& c : kCases) {
        double x = -1, y = -1;
        WindowCenterPlace(c.screen, c.usable, c.frame, c.contentWidth, c.contentHeight, x, y);
        EXPECT_EQ(x, c.x) << c.what;
        EXPECT_EQ(y, c.y) << c.what;
    }
}

// On the screen the copy runs on: the window's frame lies within the screen's
// visible area wherever it fits, at start-up and after a script's size, and
// a window that cannot fit starts at the area's top left.
void ExpectTheWindowWithinTheScreen()
{
    ZTGLView view;
    Mac_RunnerAppDelegate delegate;
    ASSERT_TRUE(shell_test::OpenViewWindow(view, 320, 200)) << "no OpenGL window on the X server";
    HostWindow* window = view.getContext();
    delegate.window = window;
    delegate.glView = delegate.view = &view;
    macRunnerDelegate = &delegate;
    g_InitialScreenFlags = 0x40;
    wind_fullscreen = 0;
    const HostRect visible = Host_Display_VisibleFrame(Host_Window_Display(window));
    ASSERT_GT(visible.width, 0.0);
    // Reads the frame, decorations included, anew at each call, while the visible area was
    // measured once before the window changed.
    auto expectInside = [&](const char* what) {
        const HostRect f = Host_Window_Frame(window);
        EXPECT_TRUE(f.x >= visible.x && f.y >= visible.y && f.x + f.width <= visible.x + visible.width &&
                    f.y + f.height <= visible.y + visible.height)
            << what << ": frame " << f.x << "," << f.y << " " << f.width << "x" << f.height << " on " << visible.width
            << "x" << visible.height;
    };

    // The calculator's window, as the runner makes it at start-up.
    CreateDesktopWindow(1800, 1000);
    expectInside("at start-up");
    EXPECT_EQ(Host_Window_Content(window).width, std::min(1800.0, visible.width)) << "shrunk to a narrower screen";
    // Wider than all three screens, so it is shrunk on each: 2400x1000 becomes 1280x533 on the
    // narrowest and 1920x800 on the widest.
    GR_Window_Set_Size(2400, 1000);
    GR_Window_Center();
    expectInside("centred after a larger size");
    GR_Window_Set_Size(640, 480);
    GR_Window_Center();
    expectInside("centred at 640x480");
    const HostRect small = Host_Window_Frame(window);
    EXPECT_NEAR(small.x + small.width / 2, visible.x + visible.width / 2, 1.0);
    EXPECT_NEAR(small.y + small.height / 2, visible.y + visible.height / 2, 1.0);
    // No window manager: no title bar, and the content's size lands in the screen's middle.
    const HostRect screen = Host_Display_Frame(Host_Window_Display(window));
    EXPECT_EQ(small.x, screen.x + std::trunc((screen.width - 640) * 0.5));
    EXPECT_EQ(small.y, screen.y + std::trunc((screen.height - 480) * 0.5));

    // Goes straight to the host, since GR_Window_Set_Size would shrink the size to the screen and
    // the case of a window that cannot fit would not arise.
    Host_Window_SetContentSize(window, visible.width + 200, visible.height + 100);
    GR_Window_Center();
    const HostRect large = Host_Window_Frame(window);
    EXPECT_EQ(large.x, visible.x) << "too large: the visible area's left";
    EXPECT_EQ(large.y, visible.y) << "too large: the visible area's top";
    macRunnerDelegate = nullptr;
    PassedInitialSetup = false;
    g_InitialScreenFlags = 2;
}

TEST(WindowPlacement, AtCommonScreenSizesTheWindowLiesWithinTheScreen)
{
    // The test starts copies of its own program, and this variable tells a copy from the first
    // process: where it is set, the check runs instead of the loop. Without it each copy would
    // start copies in turn. Its presence is what counts; the value just names the size.
    constexpr const char* kScreenVariable = "PELLARY_TEST_SCREEN";
    if (std::getenv(kScreenVariable) != nullptr) return ExpectTheWindowWithinTheScreen();
    for (const char* size : {"1280x800", "1366x768", "1920x1080"}) {
        SCOPED_TRACE(size);
        test_support::VirtualScreen screen(size);
        if (screen.display().empty()) GTEST_SKIP() << "no X server to test on";
        // The X server's drivers unload their libraries before the copy ends: no leak check there.
        test_support::InOwnProcess({"DISPLAY=" + screen.display(), "SDL_VIDEODRIVER=x11", "LSAN_OPTIONS=detect_leaks=0",
                                    std::string(kScreenVariable) + "=" + size});
    }
}

TEST_F(MainWindowTest, TheDrawableSizeIsTheWindowsSize)
{
    EXPECT_EQ(GR_Window_Get_Width(), 320);
    EXPECT_EQ(GR_Window_Get_Height(), 200);
    // One empty frame is drawn, since it is the rendering that records the drawable's size in
    // these globals. The equal numbers also mean that the test's window has one pixel to each unit
    // of its size.
    m_view.beginRender(false);
    m_view.endRender(ZTSize{}, true);
    EXPECT_EQ(g_ClientWidth, 320);
    EXPECT_EQ(g_DeviceHeight, 200);
}

}  // namespace
