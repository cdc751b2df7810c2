// The download mode against a loopback server: the package fetched,
// expanded into the save folder and started; wrong and broken packages
// retried; the settings written on the first run and checked before they
// make an address; a package named on the command line expanded in place.
#include <gtest/gtest.h>

#include <SDL.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Run/Run_Main.h"
#include "host/host_defaults.h"
#include "host/host_http.h"
#include "macos/Mac_Download.h"
#include "macos/Mac_Paths.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "shell/view_window.h"
#include "support/console_copy.h"
#include "support/file_size_ceiling.h"
#include "support/http_server.h"
#include "support/loopback_listener.h"
#include "support/temp_folder.h"
#include "support/zip_maker.h"

namespace {

double s_downloadClock = 0;
double DownloadNow() { return s_downloadClock; }
void DownloadNothing() {}
int DownloadNoFrames() { return 0; }

using Entries = test_support::ZipEntries;

std::string ZipOf(const TempFolder& folder, const Entries& entries) { return test_support::ZipOf(folder.path(), entries); }

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class DownloadModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Running());
        setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        g_InitFilePathBuffer = false;
        ZTFree(g_pGameName);
        g_pGameName = nullptr;
        s_downloadClock = 10;
        m_delegate.now = DownloadNow;
        m_delegate.runner = SShellRunner{DownloadNothing, DownloadNothing, DownloadNoFrames, DownloadNothing};
        macRunnerDelegate = &m_delegate;
    }

    void TearDown() override
    {
        m_delegate.restartDownload();
        macRunnerDelegate = nullptr;
        ZTFree(g_pGameName);
        g_pGameName = nullptr;
        g_InitFilePathBuffer = false;
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        Host_Defaults_SetFile("");
    }

    void Settings(const std::string& host, const std::string& port)
    {
        Host_Defaults_SetFile(Mac_UserDefaultsPath());
        Host_Defaults_SetString(kHostAddressKey, host);
        Host_Defaults_SetString(kHostPortKey, port);
        ASSERT_TRUE(Host_Defaults_Synchronize());
    }

    void ServeOurs(const Entries& entries) { Serve(ZipOf(m_root, entries)); }
    void Serve(const std::string& body)
    {
        test_support::TestHttpServer::Response response;
        response.body = body;
        m_server.Route("/GameAssetsMac.zip", response);
        Settings("127.0.0.1", std::to_string(Port()));
    }
    int Port() const
    {
        const std::string url = m_server.Url("");
        return std::atoi(url.substr(url.rfind(':') + 1).c_str());
    }

    // Ticks until the condition holds; false after 20 seconds. The fake clock
    // moves on a tenth of a second a tick, so that the pause after a failed
    // attempt passes in a few ticks.
    template <typename Condition> bool TickUntil(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            s_downloadClock += 0.1;
            m_delegate.timerFunc();
            if (m_delegate.engineState == kStateDownloading) Host_Http_Wait(20);
        }
        return true;
    }

    std::string Message() const
    {
        return m_delegate.downloadPanel != nullptr ? m_delegate.downloadPanel->messageText() : "";
    }
    std::string SaveFolder() const { return GetSavePrePend(); }

    TempFolder m_root;
    test_support::TestHttpServer m_server;
    Mac_RunnerAppDelegate m_delegate;
};

TEST_F(DownloadModeTest, DownloadsExpandsAndStartsTheGame)
{
    ServeOurs({{"assets/game.ios", "GAME DATA"}, {"assets/splash.png", "PNG"}});
    m_delegate.enterState(kStateDownloadSetup);
    m_delegate.timerFunc();
    EXPECT_EQ(m_delegate.engineState, kStateDownloading);
    ASSERT_NE(m_delegate.downloadPanel, nullptr);
    EXPECT_EQ(m_delegate.downloadPanel->labelText(), "127.0.0.1 port " + std::to_string(Port()));
    EXPECT_EQ(Message(), "Connecting...");
    EXPECT_TRUE(m_delegate.downloadPanel->isVisible());

    ASSERT_TRUE(TickUntil([&] { return m_delegate.engineState >= kStateStartup; })) << Message();
    const std::string game = SaveFolder() + "game/assets/game.ios";
    EXPECT_STREQ(g_pGameName, game.c_str());
    EXPECT_STREQ(g_requestedExecutableFile, game.c_str());
    EXPECT_EQ(FileText(game), "GAME DATA");
    EXPECT_EQ(FileText(SaveFolder() + "game/assets/splash.png"), "PNG");
    EXPECT_FALSE(m_delegate.downloadPanel->isVisible());
    EXPECT_NE(m_delegate.downloadPanel->progressText().find("bytes"), std::string::npos);
    ASSERT_EQ(m_server.Requests().size(), 1u);
    EXPECT_EQ(m_server.Requests()[0].method, "GET");
}

TEST_F(DownloadModeTest, WrongAndBrokenPackagesAreRetried)
{
    struct Case {
        std::string body;
        const char* message;
    };
    const Case kCases[] = {
        {ZipOf(m_root, {{"other/game.ios", "x"}, {"readme.txt", "y"}}), "Not an iOS package, will retry..."},
        {"this is no zip archive", "Error on Expand, will retry..."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.message);
        Serve(c.body);
        const size_t before = m_server.Requests().size();
        m_delegate.enterState(kStateDownloadSetup);
        ASSERT_TRUE(TickUntil([&] { return Message() == c.message; }));
        EXPECT_EQ(m_delegate.engineState, kStateDownloadSetup);
        ASSERT_TRUE(TickUntil([&] { return m_server.Requests().size() >= before + 2; })) << "it downloads again";
        m_delegate.restartDownload();
    }
}

// A port nobody listens on: the server's own, once it is gone.
int ClosedPort()
{
    test_support::TestHttpServer gone;
    const std::string url = gone.Url("");
    return std::atoi(url.substr(url.rfind(':') + 1).c_str());
}

// A failed attempt shows its error and is tried again after a pause of a
// second, not at once: the retry never ends, but a host that refuses at once
// is not asked again at the loop's pace. Settings stored with OK start a new
// attempt at once, pause or not.
TEST_F(DownloadModeTest, AFailedTransferIsReportedAndRetriedAfterAPause)
{
    Settings("127.0.0.1", std::to_string(ClosedPort()));
    m_delegate.enterState(kStateDownloadSetup);
    m_delegate.timerFunc();
    ASSERT_EQ(m_delegate.engineState, kStateDownloading);
    // The failure arrives at the start of a tick, whose step then passes state 4 on to 0.
    const auto failed = [&] {
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             m_delegate.engineState == kStateDownloading && std::chrono::steady_clock::now() < deadline;) {
            Host_Http_Wait(20);
            m_delegate.timerFunc();
        }
        return m_delegate.engineState == kStateDownloadSetup;
    };
    ASSERT_TRUE(failed()) << Message();
    EXPECT_NE(Message().find("connect"), std::string::npos) << "the error's description shows: " << Message();
    EXPECT_EQ(m_delegate.currentRequest, nullptr);
    const double failedAt = s_downloadClock;
    for (double at : {0.0, 0.5, 0.95}) {
        s_downloadClock = failedAt + at;
        m_delegate.timerFunc();
        EXPECT_EQ(m_delegate.engineState, kStateDownloadSetup) << "no new attempt " << at << " s after the failure";
        EXPECT_NE(Message().find("connect"), std::string::npos) << "the error still shows: " << Message();
    }
    s_downloadClock = failedAt + 1.0;
    m_delegate.timerFunc();
    EXPECT_EQ(m_delegate.engineState, kStateDownloading) << "a new attempt a second after the failure";
    EXPECT_EQ(Message(), "Connecting...");

    ASSERT_TRUE(failed()) << Message();
    ServeOurs({{"assets/game.ios", "G"}});
    ZTPanel_SetScript({{ZTPanelStep::kType, "Port", std::to_string(Port())}, {ZTPanelStep::kPress, "OK", ""}});
    m_delegate.downloadPanel->pressChangeSettings();
    ASSERT_EQ(ZTPanel_ScriptRemaining(), 0u);
    m_delegate.timerFunc();
    EXPECT_EQ(m_delegate.engineState, kStateDownloading) << "OK starts a new attempt at once";
    EXPECT_EQ(m_delegate.downloadPanel->labelText(), "127.0.0.1 port " + std::to_string(Port()));
}

TEST_F(DownloadModeTest, AnErrorStatusIsAFailedDownloadAndNoOlderGameStarts)
{
    // A game and package left by an earlier run must not be started instead.
    ServeOurs({{"assets/game.ios", "OLD"}});
    m_delegate.enterState(kStateDownloadSetup);
    ASSERT_TRUE(TickUntil([&] { return m_delegate.engineState >= kStateStartup; })) << Message();
    m_delegate.restartDownload();
    ZTFree(g_pGameName);
    g_pGameName = nullptr;

    test_support::TestHttpServer::Response missing;
    missing.status = 404;
    missing.body = "not here";
    m_server.Route("/GameAssetsMac.zip", missing);
    const size_t before = m_server.Requests().size();
    m_delegate.enterState(kStateDownloadSetup);
    ASSERT_TRUE(TickUntil([&] { return Message() == "the server answered with status 404"; })) << Message();
    EXPECT_EQ(m_delegate.engineState, kStateDownloadSetup);
    ASSERT_TRUE(TickUntil([&] { return m_server.Requests().size() >= before + 2; })) << "it downloads again";
    EXPECT_LT(m_delegate.engineState, kStateStartup);
    EXPECT_EQ(g_pGameName, nullptr);

    // A package without a game file leaves none behind to start.
    ServeOurs({{"readme.txt", "no game"}});
    m_delegate.restartDownload();
    m_delegate.enterState(kStateDownloadSetup);
    ASSERT_TRUE(TickUntil([&] { return Message() == "Not an iOS package, will retry..."; }));
    EXPECT_FALSE(std::filesystem::exists(SaveFolder() + "game/assets/game.ios"));
    EXPECT_EQ(g_pGameName, nullptr);
}

// A package that cannot be written whole (here: past a file size limit, as on
// a full disk) fails like a transfer and leaves the one before it as it was,
// with no part of itself beside it.
TEST_F(DownloadModeTest, APackageThatCannotBeWrittenKeepsTheOneBefore)
{
    ServeOurs({{"assets/game.ios", "OLD"}});
    m_delegate.enterState(kStateDownloadSetup);
    ASSERT_TRUE(TickUntil([&] { return m_delegate.engineState >= kStateStartup; })) << Message();
    const std::string package = SaveFolder() + "game/GameAssetsMac.zip";
    const std::string before = FileText(package);
    ASSERT_FALSE(before.empty());
    m_delegate.restartDownload();
    ZTFree(g_pGameName);
    g_pGameName = nullptr;

    // Bytes that do not compress: the new package is the longer one.
    std::string game;
    for (unsigned i = 0, x = 1; i < 4 * before.size(); ++i, x = x * 1103515245u + 12345u) game += char(x >> 24);
    ServeOurs({{"assets/game.ios", game}});
    {
        test_support::FileSizeCeiling ceiling(before.size());
        m_delegate.enterState(kStateDownloadSetup);
        ASSERT_TRUE(TickUntil([&] { return Message().find("could not be written") != std::string::npos; }))
            << Message();
    }
    EXPECT_EQ(Message(), "the download could not be written to " + package);
    EXPECT_LT(m_delegate.engineState, kStateStartup);
    EXPECT_EQ(FileText(package), before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(SaveFolder() + "game"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GameAssetsMac.zip", "assets"}));
}

TEST_F(DownloadModeTest, ARedirectToPlainHttpIsNotFollowed)
{
    test_support::TestHttpServer::Response package;
    package.body = ZipOf(m_root, {{"assets/game.ios", "REDIRECTED"}});
    m_server.Route("/elsewhere.zip", package);
    test_support::TestHttpServer::Response redirect;
    redirect.status = 302;
    redirect.headers.emplace_back("Location", m_server.Url("/elsewhere.zip"));
    m_server.Route("/GameAssetsMac.zip", redirect);
    Settings("127.0.0.1", std::to_string(Port()));
    m_delegate.enterState(kStateDownloadSetup);
    m_delegate.timerFunc();
    ASSERT_TRUE(TickUntil([&] { return Message() != "Connecting..."; }));
    EXPECT_EQ(m_delegate.engineState, kStateDownloadSetup) << Message();
    EXPECT_EQ(g_pGameName, nullptr);
    for (const auto& request : m_server.Requests()) EXPECT_NE(request.target, "/elsewhere.zip");
}

// A quit request while the package is on its way ends the machine, however
// the download then reports: a completion or a failure that arrives before
// the next step must not take it back into the download states.
TEST_F(DownloadModeTest, AQuitRequestDuringADownloadIsNotUndoneByItsReport)
{
    const std::string package = ZipOf(m_root, {{"assets/game.ios", "G"}});
    struct Case {
        const char* what;
        size_t announced;  // a length beyond the body ends the transfer short: a failure
    };
    for (const Case& c : {Case{"completed", package.size()}, Case{"failed", package.size() + 100}}) {
        SCOPED_TRACE(c.what);
        test_support::TestHttpServer::Response held;
        held.body = package;
        held.headers = {{"Content-Length", std::to_string(c.announced)}};
        held.hold = true;
        held.partial = 1;
        m_server.Route("/GameAssetsMac.zip", held);
        Settings("127.0.0.1", std::to_string(Port()));
        Mac_RunnerAppDelegate delegate;
        delegate.now = DownloadNow;
        delegate.runner = m_delegate.runner;
        macRunnerDelegate = &delegate;

        delegate.enterState(kStateDownloadSetup);
        delegate.timerFunc();
        ASSERT_EQ(delegate.engineState, kStateDownloading);
        const size_t before = m_server.Requests().size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_server.Requests().size() == before && std::chrono::steady_clock::now() < deadline) {
            Host_Http_Wait(20);
            Host_Http_Pump();
        }
        ASSERT_GT(m_server.Requests().size(), before) << "the request reached the server";

        EXPECT_FALSE(delegate.applicationShouldTerminate());
        m_server.Release();
        // The report arrives as the next tick begins, before its step.
        while (delegate.currentRequest != nullptr && std::chrono::steady_clock::now() < deadline) {
            Host_Http_Wait(20);
            Host_Http_Pump();
        }
        ASSERT_EQ(delegate.currentRequest, nullptr) << "the download reported";
        EXPECT_EQ(delegate.engineState, kStateEnding);
        delegate.timerFunc();
        EXPECT_EQ(delegate.engineState, kStateEnded);
        macRunnerDelegate = &m_delegate;
    }
}

TEST_F(DownloadModeTest, MissingSettingsAreResetToTheDefaultsTogether)
{
    struct Case {
        std::string host, port;
    };
    for (const Case& c : {Case{"", ""}, Case{"", "1234"}, Case{"10.0.0.1", ""}}) {
        SCOPED_TRACE(c.host + ":" + c.port);
        if (!c.host.empty() || !c.port.empty()) {
            Settings(c.host, c.port);
        } else {
            std::remove(Mac_UserDefaultsPath().c_str());
            Host_Defaults_SetFile("");
        }
        m_delegate.enterState(kStateDownloadSetup);
        m_delegate.timerFunc();
        EXPECT_EQ(m_delegate.engineState, kStateDownloadSetup) << "the first tick only writes the defaults";
        const std::string file = FileText(Mac_UserDefaultsPath());
        EXPECT_NE(file.find("host_ip_address_preference=127.0.0.1\n"), std::string::npos) << file;
        EXPECT_NE(file.find("host_port_preference=51268\n"), std::string::npos) << file;
        m_delegate.timerFunc();
        EXPECT_EQ(m_delegate.downloadPanel->labelText(), "127.0.0.1 port 51268") << "the next tick downloads";
        m_delegate.restartDownload();
    }
}

TEST_F(DownloadModeTest, TheSettingsPanelStoresItsFieldsAndStartsAgain)
{
    ServeOurs({{"assets/game.ios", "G"}});
    Settings("127.0.0.1", "1");
    m_delegate.enterState(kStateDownloadSetup);
    m_delegate.timerFunc();
    ZTPanel_SetScript({{ZTPanelStep::kType, "Port", std::to_string(Port())}, {ZTPanelStep::kPress, "OK", ""}});
    m_delegate.downloadPanel->pressChangeSettings();
    EXPECT_EQ(ZTPanel_ScriptRemaining(), 0u);
    EXPECT_EQ(m_delegate.engineState, kStateDownloadSetup);
    EXPECT_EQ(m_delegate.currentRequest, nullptr) << "the running download was cancelled";
    Host_Defaults_SetFile("");
    EXPECT_NE(FileText(Mac_UserDefaultsPath()).find("host_port_preference=" + std::to_string(Port())),
              std::string::npos);
    ASSERT_TRUE(TickUntil([&] { return m_delegate.engineState >= kStateStartup; })) << Message();
}

TEST_F(DownloadModeTest, SettingsThatMakeNoSafeAddressAreNotFetched)
{
    Settings("evil.example/x?", "80");
    m_delegate.enterState(kStateDownloadSetup);
    m_delegate.timerFunc();
    EXPECT_EQ(m_delegate.engineState, kStateDownloadSetup);
    EXPECT_EQ(m_delegate.currentRequest, nullptr);
    EXPECT_EQ(Message(), "The host or port setting is not valid");

    // Once cancelled, the settings panel waits for a restart to show again.
    ZTPanel_SetScript({{ZTPanelStep::kPress, "Cancel", ""}});
    m_delegate.timerFunc();
    m_delegate.timerFunc();
    EXPECT_EQ(ZTPanel_ScriptRemaining(), 1u) << "the panel is not shown on every tick";
    m_delegate.restartDownload();
    m_delegate.timerFunc();
    EXPECT_EQ(ZTPanel_ScriptRemaining(), 0u) << "a restart shows it again";
    EXPECT_EQ(m_delegate.currentRequest, nullptr);
}

// A server that announces its body's length and then sends it a byte at a
// time, every interval, until it is stopped or has sent the first bytes of it
// (all of it unless told), and then holds the connection open. Every wait in
// it is bounded; it stops itself when the object goes.
class TrickleServer {
public:
    TrickleServer(size_t announced, std::chrono::milliseconds interval, size_t bytes = SIZE_MAX)
        : m_announced(announced), m_bytes(std::min(announced, bytes)), m_interval(interval)
    {
        m_listener = test_support::ListenOnLoopback(4, &m_port);
        if (m_listener < 0) return;
        m_thread = std::thread([this] { Serve(); });
    }
    ~TrickleServer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) close(m_listener);
    }
    int Port() const { return m_port; }
    size_t Sent() const { return m_sent; }

private:
    void Serve()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_listener, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int connection = accept(m_listener, nullptr, nullptr);
            if (connection < 0) continue;
            Trickle(connection, deadline);
            close(connection);
        }
    }
    void Trickle(int connection, std::chrono::steady_clock::time_point deadline)
    {
        // The request's head, then the response's.
        std::string request;
        char chunk[1024];
        while (request.find("\r\n\r\n") == std::string::npos && !m_stop && std::chrono::steady_clock::now() < deadline) {
            pollfd p{connection, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            request.append(chunk, size_t(n));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_announced) +
                                 "\r\nConnection: close\r\n\r\n";
        if (send(connection, head.data(), head.size(), MSG_NOSIGNAL) != ssize_t(head.size())) return;
        while (m_sent < m_bytes && !m_stop && std::chrono::steady_clock::now() < deadline) {
            if (send(connection, "x", 1, MSG_NOSIGNAL) != 1) return;
            ++m_sent;
            std::this_thread::sleep_for(m_interval);
        }
        while (!m_stop && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    size_t m_announced;
    size_t m_bytes;
    std::chrono::milliseconds m_interval;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_sent{0};
};

// A loopback listener that takes no connection and whose queue is full, so
// that a connect to it waits for a handshake that never comes.
class UnansweredListener {
public:
    UnansweredListener()
    {
        m_listener = test_support::ListenOnLoopback(0, &m_port);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(m_port));
        for (int i = 0; i < 2 && m_listener >= 0; ++i) {
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (filler < 0) continue;
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(filler);
        }
        // The first filler's handshake takes the queue's one place.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~UnansweredListener()
    {
        for (int filler : m_fillers) close(filler);
        if (m_listener >= 0) close(m_listener);
    }
    int Port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// The download panel over a view's window of 480 x 240 points: the panel of
// 440 x 170 sits at (20, 35), its progress line 20 points high at (40, 123).
class DownloadPanelWindowTest : public DownloadModeTest {
protected:
    void SetUp() override
    {
        DownloadModeTest::SetUp();
        if (!shell_test::OpenViewWindow(m_view, 480, 240) || gl.Begin == nullptr) GTEST_SKIP() << "no OpenGL window";
        m_delegate.window = m_view.getContext();
        m_delegate.glView = m_delegate.view = &m_view;
    }
    void TearDown() override
    {
        DownloadModeTest::TearDown();
        // The panel paints into the view's window: it goes first.
        delete m_delegate.downloadPanel;
        m_delegate.downloadPanel = nullptr;
        m_delegate.window = nullptr;
        m_delegate.glView = m_delegate.view = nullptr;
    }

    // The panel's line whose top is at y as the window shows it, 0xAABBGGRR
    // by row from the bottom, in one read: the message at 97, the progress at 123.
    static std::vector<uint32_t> LineAt(int y)
    {
        std::vector<uint32_t> pixels(400 * 20);
        gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
        gl.ReadPixels(40, 240 - (y + 20), 400, 20, zgl::RGBA, zgl::UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    static std::vector<uint32_t> ProgressLine() { return LineAt(123); }
    static size_t Ink(const std::vector<uint32_t>& pixels)
    {
        size_t ink = 0;
        for (uint32_t p : pixels) ink += (p & 0xFF) < 0x80;
        return ink;
    }
    // The window as a window that covered it leaves it: white, and told so.
    static void Uncover(bool told)
    {
        gl.ClearColor(1, 1, 1, 1);
        gl.Clear(zgl::COLOR_BUFFER_BIT);
        if (!told) return;
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_EXPOSED;
        SDL_PushEvent(&e);
    }
    // The application's loop, its events and then its frame timer, for that
    // long or until the application ends; whether it ended.
    bool RunLoop(std::chrono::milliseconds span, double timer = 1.0 / 120)
    {
        ZTApplication app;
        app.delegate = &m_delegate;
        m_delegate.timer = timer;
        for (const auto end = std::chrono::steady_clock::now() + span;
             std::chrono::steady_clock::now() < end && !app.terminated;)
            app.runOnce();
        app.delegate = nullptr;
        return app.terminated;
    }

    ZTGLView m_view;
};

// While a slow server sends its body the panel counts the bytes received
// against the length announced, tick by tick, long before the body is whole,
// and the window shows the count: the progress line on screen is the one the
// panel paints with its current text, not the "0 bytes" of the start.
TEST_F(DownloadPanelWindowTest, ThePanelShowsTheBytesOfASlowBodyAsTheyArrive)
{
    TrickleServer server(100000, std::chrono::milliseconds(20));
    ASSERT_NE(server.Port(), 0);
    Settings("127.0.0.1", std::to_string(server.Port()));
    m_delegate.enterState(kStateDownloadSetup);
    m_delegate.timerFunc();
    ASSERT_EQ(m_delegate.engineState, kStateDownloading);
    ASSERT_NE(m_delegate.downloadPanel, nullptr);
    EXPECT_EQ(m_delegate.downloadPanel->progressText(), "0 bytes");
    const size_t startInk = Ink(ProgressLine());
    EXPECT_GT(startInk, 0u) << "the set-up paints \"0 bytes\"";

    // Received counts only grow, and reach a few bytes within the deadline.
    long last = 0;
    const auto received = [&] {
        const std::string text = m_delegate.downloadPanel->progressText();
        const long now = std::atol(text.c_str());
        EXPECT_GE(now, last) << text;
        last = now;
        return now >= 5 && text == std::to_string(now) + " of 100000 bytes";
    };
    ASSERT_TRUE(TickUntil(received)) << "waited for the panel to count 5 bytes of 100000; it shows \""
                                     << m_delegate.downloadPanel->progressText() << "\" after " << server.Sent()
                                     << " sent";
    EXPECT_EQ(m_delegate.engineState, kStateDownloading);
    EXPECT_LE(size_t(last), server.Sent());

    const std::vector<uint32_t> shown = ProgressLine();
    m_delegate.downloadPanel->update();
    const std::vector<uint32_t> current = ProgressLine();
    EXPECT_GT(Ink(current), startInk) << "\"" << m_delegate.downloadPanel->progressText() << "\" holds more ink";
    EXPECT_TRUE(shown == current) << "the window shows \"" << m_delegate.downloadPanel->progressText()
                                  << "\": its progress line has " << Ink(shown) << " dark pixels, the panel paints "
                                  << Ink(current);
    m_delegate.restartDownload();
}

// While the transfer waits without bytes (a server that answered its head and
// stalls, a connect that never completes) the window keeps the panel: an
// uncovered window gets it back within the loop's next turns, as does one
// that the settings panel was shown over; nothing is painted while the
// window keeps what it shows.
TEST_F(DownloadPanelWindowTest, ThePanelIsPaintedAgainWhileTheTransferWaits)
{
    TrickleServer stalled(100000, std::chrono::milliseconds(20), 0);
    UnansweredListener unanswered;
    struct Case {
        const char* what;
        int port;
    };
    const Case kCases[] = {
        {"a server that stalls after its head", stalled.Port()},
        {"a connect that never completes", unanswered.Port()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.port, 0);
        Settings("127.0.0.1", std::to_string(c.port));
        m_delegate.restartDownload();
        m_delegate.timerFunc();
        ASSERT_EQ(m_delegate.engineState, kStateDownloading);
        RunLoop(std::chrono::milliseconds(100));
        const std::vector<uint32_t> painted = ProgressLine();
        ASSERT_GT(Ink(painted), 0u) << "the set-up paints \"0 bytes\"";

        Uncover(false);
        RunLoop(std::chrono::milliseconds(200));
        EXPECT_EQ(Ink(ProgressLine()), 0u) << "painted again with nothing to show";
        Uncover(true);
        RunLoop(std::chrono::seconds(2));
        EXPECT_EQ(m_delegate.engineState, kStateDownloading) << Message();
        EXPECT_EQ(Message(), "Connecting...");
        const std::vector<uint32_t> uncovered = ProgressLine();
        EXPECT_TRUE(uncovered == painted) << "uncovered, the window's progress line has " << Ink(uncovered)
                                          << " dark pixels; the panel paints " << Ink(painted);

        ZTPanel_SetScript({{ZTPanelStep::kPress, "Cancel", ""}});
        m_delegate.downloadPanel->pressChangeSettings();
        ASSERT_EQ(ZTPanel_ScriptRemaining(), 0u);
        ASSERT_FALSE(ProgressLine() == painted) << "the settings panel covers the progress line";
        RunLoop(std::chrono::milliseconds(200));
        EXPECT_TRUE(ProgressLine() == painted) << "after the settings panel the window's progress line has "
                                               << Ink(ProgressLine()) << " dark pixels";
        EXPECT_EQ(m_delegate.engineState, kStateDownloading) << Message();
    }
    m_delegate.restartDownload();
}

// The program's frame timer: the loop turns as often as this allows while
// the machine has work.
constexpr double kProgramTimer = 1.0 / 6000;

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A host that refuses the connection is asked about once a second for as
// long as the loop runs, each failure logged; the panel's Exit, clicked
// during the pause, ends the application at once.
TEST_F(DownloadPanelWindowTest, ARefusedConnectionIsAskedAgainOnceASecondAndExitEndsTheWaitAtOnce)
{
    m_delegate.now = SteadySeconds;
    Settings("127.0.0.1", std::to_string(ClosedPort()));
    ConsoleCopy console;
    m_delegate.restartDownload();
    ASSERT_FALSE(RunLoop(std::chrono::seconds(3), kProgramTimer));
    const std::string log = console.Text();
    size_t attempts = 0;
    for (size_t at = 0; (at = log.find("Download Error : ", at)) != std::string::npos; at += 1) ++attempts;
    EXPECT_GE(attempts, 2u) << "it keeps trying";
    EXPECT_LE(attempts, 5u) << "attempts in 3 s";

    // The Exit button's middle, in the window's points.
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.state = SDL_PRESSED;
    click.button.x = 20 + 340 + 40;
    click.button.y = 35 + 124 + 14;
    SDL_PushEvent(&click);
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunLoop(std::chrono::seconds(5), kProgramTimer)) << "Exit ended the application";
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::milliseconds(500));
    EXPECT_EQ(m_delegate.engineState, kStateEnded);
}

// The CPU time this thread spent, in seconds.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// While the transfer waits without bytes the loop sleeps on the client's
// sockets and the host's events: a bound on its CPU time, generous for a
// loaded machine, that a loop turning at its timer's pace exceeds many times.
TEST_F(DownloadPanelWindowTest, TheLoopSleepsWhileTheTransferWaits)
{
    TrickleServer stalled(100000, std::chrono::milliseconds(20), 0);
    ASSERT_NE(stalled.Port(), 0);
    Settings("127.0.0.1", std::to_string(stalled.Port()));
    m_delegate.restartDownload();
    RunLoop(std::chrono::milliseconds(200), kProgramTimer);
    ASSERT_EQ(m_delegate.engineState, kStateDownloading) << Message();
    const double cpu = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    RunLoop(std::chrono::seconds(2), kProgramTimer);
    const double spent = ThreadCpuSeconds() - cpu;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(m_delegate.engineState, kStateDownloading) << Message();
    EXPECT_LT(spent, 0.05 * wall) << "the loop spent " << spent << " s of CPU time in " << wall << " s";
    m_delegate.restartDownload();
}

// Settings that make no address hold the download in its first state, which
// paints the panel as the window needs it too, and not on every tick.
TEST_F(DownloadPanelWindowTest, ThePanelOfSettingsThatMakeNoAddressIsPaintedWhenTheWindowNeedsIt)
{
    Settings("evil.example/x?", "80");
    ZTPanel_SetScript({{ZTPanelStep::kPress, "Cancel", ""}});
    m_delegate.restartDownload();
    RunLoop(std::chrono::milliseconds(100));
    ASSERT_EQ(ZTPanel_ScriptRemaining(), 0u);
    ASSERT_EQ(Message(), "The host or port setting is not valid");
    const std::vector<uint32_t> painted = LineAt(97);
    ASSERT_GT(Ink(painted), 0u) << "the panel shows again after the settings panel";

    Uncover(false);
    RunLoop(std::chrono::milliseconds(200));
    EXPECT_EQ(Ink(LineAt(97)), 0u) << "painted again with nothing to show";
    Uncover(true);
    RunLoop(std::chrono::milliseconds(500));
    EXPECT_TRUE(LineAt(97) == painted) << "uncovered, the window's message line has " << Ink(LineAt(97))
                                       << " dark pixels; the panel paints " << Ink(painted);
    EXPECT_EQ(m_delegate.engineState, kStateDownloadSetup);
    EXPECT_EQ(m_delegate.currentRequest, nullptr);
}

TEST(DownloadAddress, HostAndPortAreCheckedAndOnlyLoopbackIsPlainHttp)
{
    struct Case {
        const char* host;
        const char* port;
        const char* url;
    };
    const Case kCases[] = {
        {"127.0.0.1", "51268", "http://127.0.0.1:51268/GameAssetsMac.zip"},
        {"127.1.2.3", "80", "http://127.1.2.3:80/GameAssetsMac.zip"},
        {"localhost", "8080", "http://localhost:8080/GameAssetsMac.zip"},
        {"::1", "8080", "http://[::1]:8080/GameAssetsMac.zip"},
        {"games.example.com", "443", "https://games.example.com:443/GameAssetsMac.zip"},
        {"192.168.1.20", "65535", "https://192.168.1.20:65535/GameAssetsMac.zip"},
        {"fe80::1", "1", "https://[fe80::1]:1/GameAssetsMac.zip"},
        {"", "80", ""},
        {"host", "0", ""},
        {"host", "65536", ""},
        {"host", "80a", ""},
        {"host", "-1", ""},
        {"a b", "80", ""},
        {"user@host", "80", ""},
        {"host/path", "80", ""},
        {"host:81", "80", ""},
        {"-host", "80", ""},
        {"host#x", "80", ""},
    };
    for (const Case& c : kCases) EXPECT_EQ(Mac_DownloadURL(c.host, c.port), c.url) << c.host << " " << c.port;
}

TEST_F(DownloadModeTest, APackageNamedOnTheCommandLineExpandsWithoutADownload)
{
    const std::string package = m_root / "named.zip";
    std::ofstream(package, std::ios::binary) << ZipOf(m_root, {{"assets/game.ios", "NAMED"}});
    g_pGameName = ZTStrDup(package.c_str());
    m_delegate.startGame();
    EXPECT_EQ(m_delegate.engineState, kStateExpanding);
    m_delegate.timerFunc();
    EXPECT_EQ(m_delegate.engineState, kStateStartup);
    EXPECT_EQ(FileText(SaveFolder() + "game/assets/game.ios"), "NAMED");
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(DownloadModeTest, AFolderPanelChoiceLeadsIntoAnApplicationBundle)
{
    EXPECT_EQ(m_delegate.findHalvanekFileIn("/games/Tool.APP/"), "/games/Tool.APP/Contents/Resources/Tool.g70");
    EXPECT_EQ(m_delegate.findHalvanekFileIn("/games/./data/game.ios"), "/games/data/game.ios");
    auto* panel = new ZTFolderPanel;
    panel->URLs = {"/games/Tool.app"};
    m_delegate.selectPlaceFolderPanelDidEnd(panel, 1, nullptr);
    EXPECT_EQ(m_delegate.executableGameFile, "/games/Tool.app/Contents/Resources/Tool.g70");
    EXPECT_STREQ(g_requestedExecutableFile, "/games/Tool.app/Contents/Resources/Tool.g70");
    EXPECT_EQ(m_delegate.engineState, kStateStartup);
    m_delegate.selectPlaceFolderPanelDidEnd(new ZTFolderPanel, 0, nullptr);
    EXPECT_EQ(m_delegate.engineState, kStateEnding);
}

}  // namespace
