// The application delegate: it chooses the game, drives the runner's
// start-up, frames and end through a numbered state machine ticked by the
// frame timer, and manages the main window, full screen and the menus.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "macos/Mac_Runner.h"
#include "macos/ZTGLView.h"

class DownloadSettings;
class DownloadView;
struct HostDisplayLink;
struct ZTFolderPanel;
struct HostHttpResult;
struct HostHttpTransfer;
struct HostWindow;

// --- states of the machine
enum : int32_t {
    kStateDownloadSetup = 0,
    kStateDownloading = 1,
    kStateDownloaded = 2,
    kStateExpanding = 3,
    kStateDownloadFailed = 4,
    kStateStartup = 5,
    kStateSplashWait = 6,
    kStateSplash = 7,
    kStateSplashHold = 8,
    kStateGameStart = 9,
    kStateRunningBand = 10,  // states from here on are bracketed as frames
    kStateRunning = 11,
    kStateEnding = 12,
    kStateEnded = 13,
};

// Window option bits of g_InitialScreenFlags.
enum : uint32_t {
    kWindowFlagFullScreen = 0x1,
    kWindowFlagVSync = 0x2,
    kWindowFlagInterpolate = 0x8,
    kWindowFlagShowCursor = 0x20,
    kWindowFlagResizable = 0x40,
    kWindowFlagAllowFullScreen = 0x80,
    kWindowFlagDockAndMenuInFullScreen = 0x100,
    kWindowFlagSplash = 0x10000,
};

// Presentation options of the application.
enum : uint32_t {
    kPresentationAutoHideDock = 0x1,
    kPresentationHideDock = 0x2,
    kPresentationAutoHideMenuBar = 0x4,
    kPresentationHideMenuBar = 0x8,
    kPresentationFullScreen = 0x400,
};

// Window style bits and collection behaviour.
enum : uint32_t {
    kStyleTitled = 0x1,
    kStyleClosable = 0x2,
    kStyleMiniaturizable = 0x4,
    kStyleResizable = 0x8,
    kStyleFullScreen = 0x4000,
    kCollectionFullScreenPrimary = 0x80,
};

// A menu, and an item of one: the actions of the items are reached through
// their key equivalents (ZTApplication).
struct ZTMenu {
    std::string title;
};

struct ZTMenuItem {
    std::string title;
    bool enabled = true;
    bool hidden = false;
};

class CBackground;
class CSprite;

// A button of the in-window message window.
struct _button {
    bool bMouseWasDownOver = false;  // a mouse button was held when it was last drawn
    std::string text;                // the label; empty: the button is not shown
};

// The in-window message window: while it is up the frame shows it instead of
// the game, which stays paused.
struct _windowMessage {
    bool bIsInMessageMode = false;
    int32_t messageMode = 0;  // 0 message window, 1 get-string window
    // The window's rectangle in render-size units; 0 takes the default.
    int32_t positionX = 0;
    int32_t positionY = 0;
    int32_t width = 0;
    int32_t height = 0;
    CBackground* backgroundTexture = nullptr;  // stretched over the window; null: grey
    std::string message;
    std::string getStringText;
    CSprite* buttonSprite = nullptr;  // frames 0 to 2 draw the buttons; null: outlined rectangles
    _button button[3];
    // The button (0 to 2) whose click closed the window, -1 for none.
    int32_t nButtonHit = -1;
};

// A rectangle of the in-window message window (render-size units).
struct SMessageRect {
    float x = 0, y = 0, w = 0, h = 0;
};

// The drawing the in-window message window does, replaceable so that tests
// can record it.
struct SMessageDraw {
    void (*setColor)(int red, int green, int blue, float alpha);
    void (*rectangle)(float x1, float y1, float x2, float y2, bool outline);
    int (*textWidth)(const char* text, int separation, int width);
    void (*text)(float x, float y, const char* text, int separation, int width);
    void (*background)(CBackground* background, const SMessageRect& rect);
    void (*spriteFrame)(CSprite* sprite, int frame, const SMessageRect& rect);
};
extern SMessageDraw g_MessageDraw;

// The runner calls the machine makes, replaceable so that tests can drive the
// machine without a game.
struct SShellRunner {
    void (*startup)();     // Mac_Startup
    void (*beginToEnd)();  // the runner's second start-up pass
    int (*process)();      // Mac_Process
    void (*end)();         // Mac_End
};

class Mac_RunnerAppDelegate {
public:
    Mac_RunnerAppDelegate();
    ~Mac_RunnerAppDelegate();
    Mac_RunnerAppDelegate(const Mac_RunnerAppDelegate&) = delete;
    Mac_RunnerAppDelegate& operator=(const Mac_RunnerAppDelegate&) = delete;

    // --- start-up and the state machine
    void applicationDidFinishLaunching();
    void startGame();
    void setupDisplayLink();
    void timerFunc();
    void performGameStep();
    // Enters the state; from 12 (ending) on, only a later state.
    void enterState(int32_t state);
    bool beenInStateForSecs(float seconds) const;
    // The seconds until beenInStateForSecs(seconds) holds; 0 or less once it does.
    double secondsLeftInState(float seconds) const;
    // How long the next tick may wait for an event before it has work: 0 when
    // it has some at once (a frame, which paces itself, or a state that moves
    // on), else the seconds until the machine's next work is due, infinity
    // while only an event or the HTTP client's sockets can bring any.
    double secondsUntilWork() const;
    void beginFrame();
    void endFrame();
    void performMessageStep();
    // Answers whether the application may end at once: it may not before the
    // machine has ended the runner.
    bool applicationShouldTerminate();
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    bool windowShouldClose() const { return true; }
    void windowWillClose();
    void applicationWillBecomeActive() {}
    void applicationWillResignActive() {}
    void mainWindowIsClosing() {}
    void honourInitialOptions() {}

    // --- window, full screen, pointer and menus
    void setWindowOptions();
    void setContentSize();
    void updateRoomSize();
    ZTSize windowWillResize(const ZTSize& proposed) const;
    bool windowShouldZoom() const;
    void mainWindowResized();
    bool useOldSchoolFullScreenSwitching() const { return false; }
    void toggleFullScreen();
    void safeToggleFullScreen();
    void oldSchoolToggleFullScreen();
    uint32_t windowWillUseFullScreenPresentationOptions(uint32_t proposed) const;
    ZTSize windowWillUseFullScreenContentSize(const ZTSize& proposed) const { return proposed; }
    void windowWillEnterFullScreen();
    void windowDidEnterFullScreen();
    void windowWillExitFullScreen();
    void windowDidExitFullScreen();
    void hideMouseCursor();
    void showMouseCursor();
    void mouseEntered();
    void mouseExited();
    void updateMousePos();
    void propagateGameName(const char* name);
    void propagateCopyright(const char* text);
    void showAboutWindow();
    void windowChangedScreen();
    void windowDidResignKey();
    void windowDidBecomeKey();
    void windowWillMiniaturize() {}
    void windowDidBecomeMain() {}
    // Keeps the window's style bits and applies the ones the host window has.
    void setStyleMask(uint32_t mask);

    // --- state (outlets and instance variables)
    int32_t engineState = kStateDownloadSetup;
    double dateStateEntered = 0;
    HostWindow* window = nullptr;
    ZTGLView* view = nullptr;  // the content view; the OpenGL view fills it
    ZTMenuItem viewMenu;
    void* messagePanel = nullptr;
    void* questionPanel = nullptr;
    DownloadView* downloadPanel = nullptr;        // owned
    DownloadSettings* downloadSettings = nullptr;  // owned
    HostHttpTransfer* currentRequest = nullptr;  // the game-asset download in flight
    // The settings panel was shown for settings that make no address; it is
    // not shown again until the download is restarted.
    bool invalidSettingsShown = false;
    // The set-up after a failed attempt starts no download before this time
    // (the clock of `now`), so that a host that fails at once is not asked
    // again at the loop's pace; 0 once the next one may start at once.
    double downloadRetryDue = 0;
    void* loginPanel = nullptr;
    ZTGLView* glView = nullptr;
    double timer = 0;  // the frame timer's interval in seconds, 0 before it is scheduled
    void* debugWindow = nullptr;
    ZTMenuItem oldSchoolFullScreenMenuItem;
    ZTMenuItem fullScreenMenuItem;
    bool singleStep = false;
    void* errorWindow = nullptr;
    void* errorWindowTextField = nullptr;
    ZTMenu mainMenu;
    ZTMenuItem mainMenuItem;
    ZTMenu gameMenu;
    ZTMenuItem aboutMenuItem;
    ZTMenuItem hideMenuItem;
    ZTMenuItem quitMenuItem;
    std::string executableGameFile;
    _windowMessage windowMessage;
    void* webView = nullptr;
    bool bHaveInternet = false;
    bool bWindowResizable = false;
    HostDisplayLink* displayLink = nullptr;
    uint32_t mainViewDisplayID = 0;

    // The window's style bits and collection behaviour.
    uint32_t styleMask = kStyleTitled | kStyleClosable | kStyleMiniaturizable | kStyleResizable;
    uint32_t collectionBehavior = 0;
    bool windowRestorable = true;
    // The content view is in the view-based full-screen mode.
    bool contentInFullScreenMode = false;

    // Seams: the clock (seconds), the runner and the window's miniaturised state.
    double (*now)() = nullptr;
    SShellRunner runner;
    bool (*windowIsMiniaturised)(const HostWindow* window) = nullptr;

    // --- the HTTP layer (Mac_RunnerAppDelegate_HTTP.cpp): requests for the
    // queued record id, and the client's reports on the main thread.
    void httpGet(const char* url, int id);
    void httpPost(const char* url, const char* body, int id);
    void httpRequest(const char* url, const char* method, const char* headers, const char* body, int bodyLength,
                     int id);
    void requestFinished(HostHttpTransfer* transfer, int tag, HostHttpResult& result);
    void requestReceivedBytes(int tag, int64_t count, int64_t contentLength);
    // Cancels the game-asset download and starts the download states again.
    void restartDownload();

    // The work of the download states 0 to 4.
    void performDownloadStep(int32_t state);
    // Paints the download panel, while it shows, when the window does not
    // show it as it is (its texts changed, or the window was uncovered).
    void refreshDownloadPanel();
    // Back to the set-up after a failed attempt: the next one starts after a pause.
    void retryDownloadLater();
    // The asset download's reports from the HTTP client.
    void downloadFinished(HostHttpResult& result);
    void downloadFailed(const HostHttpResult& result);
    // A game chosen in a folder panel: an application bundle leads to its game file.
    std::string findHalvanekFileIn(const std::string& url);
    // Takes the panel and releases it.
    void selectPlaceFolderPanelDidEnd(ZTFolderPanel* panel, int returnCode, void* contextInfo);

    // --- the in-window message and get-string windows (Mac_RunnerAppDelegate_Message.cpp)
    // The button that closed the window (0 to 2), or 0 while the game is quitting.
    int Message_ShowMessage(const std::string& message, const std::string& but1, const std::string& but2,
                            const std::string& but3);
    std::string Message_GetString(const std::string& message, const std::string& def);
    void Message_SetBackground(CBackground* background) { windowMessage.backgroundTexture = background; }
    void Message_SetButtonSprite(CSprite* sprite) { windowMessage.buttonSprite = sprite; }
    void releaseOldMessageData();
    void enterMessageWindowMode(int32_t mode);
    void exitMessageWindowMode();
    // Window steps, the host's events served between them, until the window
    // closes or the game quits.
    void runWindowLoop();
    int showMessageWindow();
    void showGetStringWindow();
    // One window step; nothing while no window is up.
    void updateRenderMessageWindow();
    SMessageRect getMesageWindowRect() const;
    void messageRenderBackground(const SMessageRect& rect);
    void messageRenderMessage(const SMessageRect& rect);
    void messageRenderGetString(const SMessageRect& rect);
    // Typing into the get-string window; true when Return went down.
    bool messageUpdateGetStringChars();
    // True when a button was clicked (and then nButtonHit names it).
    bool messageRenderButtons(const SMessageRect& rect);
    bool messageRenderButton(int button, const SMessageRect& rect);
    int messageGetButtonWidth(int count, int width, int spacing) const;
    int messageGetInterButtonDist(int count, int width) const;
    int messageGetButtonCentreX(int slot, int count, int width) const;
    int messageGetButtonHeight() const;
    void beginFrameHighScore() { beginFrame(); }
    void endFrameHighScore() { endFrame(); }
    void processHighScoreChars();

private:
    void performStateWork(int32_t state);
    void splashFrame(bool drawSplash);
    // State 12's work: the runner's end, then state 13.
    void endRunner();

    // The content size the splash states measured for this tick's end of frame.
    ZTSize m_stepSize;
    // The content size the window was last given or allowed.
    ZTSize m_contentSize;
    int m_runTestFrames = 0;
    bool m_reportedFirstFrame = false;
    // Drawings of the get-string field, for the caret shown one in three.
    uint32_t m_caretCounter = 0;
};

extern Mac_RunnerAppDelegate* macRunnerDelegate;
// The application's current presentation options (a process's own set while
// no application is made).
uint32_t& Mac_PresentationOptions();

// --- process and bundle information
extern int32_t g_argc;
extern char** g_argv;
extern std::string global_bundleVersion;
extern std::string global_bundleIdentifier;
extern const char* g_pBundleVersion;
extern const char* g_pBundleID;
extern bool g_CommandLineProcessed;
extern double g_backingScaleFactor;

// --- frame presentation
// Vertical syncs counted by the display link, written on its thread only.
extern std::atomic<int32_t> g_CurrVSync;
extern int32_t g_LastVSync;
extern bool g_PackageBuild;
constexpr int MAC_REQUESTED_FILE_SIZE = 8192;
extern char g_requestedExecutableFile[MAC_REQUESTED_FILE_SIZE];
extern uint32_t g_SplashTextureID;

// --- window state shared with the window functions
extern std::string DisplayedGameName;
extern std::string DisplayedCopyright;
extern bool g_HaveDisplayedCopyright;
extern bool g_CursorHidden;
extern bool g_FS_Flags_AllowDockAndMenuPopup;
extern bool PassedInitialSetup;
extern bool g_NeedsResizeAfterFullScreen;
extern uint8_t wind_fullscreen;
extern int32_t gMainWindowCursor;

// The in-window message window's entry points (through macRunnerDelegate).
int Message_ShowMessage(const char* message, const char* but1, const char* but2, const char* but3);
// Copies at most capacity bytes with the terminator, cut between characters.
void Message_GetString(const char* message, const char* def, char* dest, int capacity);
void Message_SetBackground(CBackground* background);
void Message_SetButtonSprite(CSprite* sprite);
void beginFrameHighScore();
void endFrameHighScore();
void processHighScoreChars();

// The process arguments as the runner's command line: each in double quotes,
// separated by single blanks; from argument first on (0 includes the program).
std::string Mac_QuotedArguments(int first);
