// A quit request ends the program within two seconds in every state a user
// can reach: the program is started, brought into the state, sent SIGTERM or
// SIGINT or, on an X server of the test's own, has its window closed or
// destroyed by another client (or loses the server itself), and must be gone
// within two seconds of its own from the request on (the time a busy machine
// holds it up not counted), with status 0, through the runner's end (and the
// game's own end where a game runs). States whose game needs code of its own
// run the application's loop in a copy of this test program, on the compiled
// events below.
#include <gtest/gtest.h>

#include <SDL.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Run/Run_Global.h"
#include "gamedata/GameDataWriter.h"
#include "host/host_events.h"
#include "host/host_window.h"
#include "macos/Mac_Panels.h"
#include "macos/Mac_Runner.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "support/builtin_call.h"
#include "support/http_server.h"
#include "support/spawn.h"
#include "support/temp_folder.h"
#include "support/virtual_screen.h"

namespace {

// What the copy's game does in its create event, and the arguments the copy runs the application with.
constexpr const char* kActionVariable = "PELLARY_QUIT_ACTION";
constexpr const char* kArgumentsVariable = "PELLARY_QUIT_ARGUMENTS";
constexpr const char* kCopyTest = "QuitRequest.DISABLED_TheApplicationRunsInACopy";
constexpr const char* kGameEndLine = "quit test: the game's end ran";
// The line of a game whose modal message ended before any quit request.
constexpr const char* kMessageEndedUnasked = "quit test: the message ended unasked";
constexpr const char* kBundleIdentifier = "com.zantorgames.pellary2";
// The compiled events' places in the test program's table (below).
constexpr int32_t kCreateCode = 0, kGameEndCode = 1;

// The program's own time to end; a busy machine may keep it from a core
// for longer, up to the cap in all.
constexpr double kQuitBoundSeconds = 2.0;
constexpr double kQuitCapSeconds = 30.0;
constexpr auto kReadyBound = std::chrono::seconds(60);

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A loopback listener that never accepts: connections complete in its
// backlog and are never answered. With a backlog of one already taken, a
// further connection is never even completed.
class SilentListener {
public:
    explicit SilentListener(int backlog = 8) : m_fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(m_fd, backlog) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        for (int fd : m_fillers) close(fd);
        close(m_fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return m_port; }
    // A connection waits in the backlog.
    bool Knocked() const
    {
        pollfd ready{m_fd, POLLIN, 0};
        return poll(&ready, 1, 0) > 0;
    }
    // Connections of this process's own that fill the backlog.
    void Fill(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(uint16_t(m_port));
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(fd);
        }
    }

private:
    int m_fd;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// A port no one listens on.
int ClosedPort()
{
    SilentListener gone;
    return gone.port();
}

// How long the machine has held up a process, and the X server it draws
// on, since the count began: sampled at every look, a span between two
// looks is held for as long as the longest wait for a core any one of their
// threads had in it (the end's work may lie on any of them, and threads
// waiting side by side are held at the same time, not one after another),
// and for the whole of it when the program's main thread is in the kernel's
// uninterruptible wait (a page read back from disk, memory reclaimed for
// it) at its end. Time the program sleeps of its own accord (a poll, a
// timer, a join) stays its own unless one of the threads waits for a core
// meanwhile. Where the system does not count, nothing is held.
class MachineHolds {
public:
    explicit MachineHolds(std::vector<pid_t> pids) : m_pids(std::move(pids)), m_last(Now()) { Read(); }
    // Seconds held so far; what the main thread was doing at this look is
    // kept for the report.
    double Seconds()
    {
        const double now = Now();
        const double span = now - m_last;
        m_last = now;
        const double longestWait = Read();
        m_held += std::min(span, m_mainState == 'D' ? span : longestWait);
        return m_held;
    }
    // The main thread's state and where it sleeps, as at the last look ("S in do_sys_poll").
    std::string MainThread() const { return m_mainState + (m_mainWaitsIn.empty() ? "" : " in " + m_mainWaitsIn); }

private:
    static double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
    // The longest wait any thread had since the last look.
    double Read()
    {
        double longest = 0;
        for (const pid_t pid : m_pids) {
            if (pid <= 0) continue;
            std::error_code failed;
            const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
            for (const auto& task : std::filesystem::directory_iterator(tasks, failed)) {
                std::ifstream in(task.path() / "schedstat");
                long long running = 0, waiting = 0;
                if (!(in >> running >> waiting)) continue;
                const double seconds = double(waiting) / 1e9;
                // A thread begun since the last look waited only since.
                const auto [it, made] = m_waits.try_emplace(task.path().string(), m_started ? 0.0 : seconds);
                longest = std::max(longest, seconds - it->second);
                it->second = seconds;
            }
        }
        m_started = true;
        ReadMainThread();
        return longest;
    }
    void ReadMainThread()
    {
        m_mainState = '?';
        m_mainWaitsIn.clear();
        if (m_pids.empty() || m_pids[0] <= 0) return;
        const std::string process = "/proc/" + std::to_string(m_pids[0]);
        std::ifstream stat(process + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The state follows the name, which may hold anything but ends at the last ')'.
        const size_t name = text.rfind(')');
        if (name == std::string::npos || name + 2 >= text.size()) return;
        m_mainState = text[name + 2];
        if (m_mainState != 'S' && m_mainState != 'D') return;
        std::ifstream wchan(process + "/wchan");
        std::getline(wchan, m_mainWaitsIn);
        if (m_mainWaitsIn == "0") m_mainWaitsIn.clear();
    }
    std::vector<pid_t> m_pids;
    std::map<std::string, double> m_waits;
    bool m_started = false;
    double m_last;
    double m_held = 0;
    char m_mainState = '?';
    std::string m_mainWaitsIn;
};

// Waits for the child asked to end, and gives the seconds it took of its
// own: the time since the request (inAll) less what the machine held it, or
// the X server it draws on (server, 0 for none), up. Past the bound it is
// killed, reaped and the test fails: false.
bool WaitForQuit(pid_t child, pid_t server, int* status, double* took, double* inAll)
{
    const auto asked = std::chrono::steady_clock::now();
    MachineHolds holds({child, server});
    for (;;) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        // Read before the reap: an ended child's counts go with it.
        const double held = holds.Seconds();
        *took = elapsed - held;
        *inAll = elapsed;
        if (waitpid(child, status, WNOHANG) == child) return true;
        if (*took > kQuitBoundSeconds || elapsed > kQuitCapSeconds) {
            const std::string doing = holds.MainThread();
            kill(child, SIGKILL);
            waitpid(child, status, 0);
            ADD_FAILURE() << "the program asked to end still running after " << *took << " s of its own (" << elapsed
                          << " s in all, " << held << " s of them held up by the machine; its main thread at the end: "
                          << doing << "): killed";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void SaveGame(gamedata::GameDataWriter& w, const std::string& path)
{
    const std::vector<uint8_t> image = w.Build();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
}

// One room at 60 steps a second; with events, one instance whose create and
// game-end events run the compiled code above. The debugger, when asked for,
// listens on a free port.
std::string WriteGame(const TempFolder& folder, bool withEvents)
{
    gamedata::GameDataWriter w;
    w.header.windowWidth = 64;
    w.header.windowHeight = 48;
    w.header.debuggerPort = 0;
    gamedata::Room room;
    room.name = "rm_quit";
    room.width = 64;
    room.height = 48;
    room.speed = 60;
    if (withEvents) {
        gamedata::Object object;
        object.name = "obj_quit";
        object.events = {gamedata::Event{0, 0, kCreateCode}, gamedata::Event{7, 3, kGameEndCode}};
        w.objects = {object};
        gamedata::RoomInstance instance;
        instance.object = 0;
        instance.id = 100001;
        room.instances = {instance};
    }
    w.rooms = {room};
    const std::string path = folder / "game.ios";
    SaveGame(w, path);
    return path;
}

// The quit request a case makes: a signal, the window's close, the window
// destroyed by another client of the X server, or the X server gone.
constexpr int kCloseTheWindow = 0;
constexpr int kDestroyTheWindow = -1;
constexpr int kEndTheServer = -2;

struct QuitCase {
    std::string state;
    int signal = SIGTERM;  // or kCloseTheWindow, kDestroyTheWindow, kEndTheServer
    bool onScreen = false;       // on an X server of the test's own (always for the window's requests)
    bool inCopy = false;         // the game has code: the application runs in a copy of this program
    std::string action;          // the copy's create event
    std::vector<std::string> args;
    int downloadPort = -1;       // the download settings' port; -1 writes none
    // The program is in the state, by its output so far or its save and settings folders.
    std::function<bool(const std::string& output, const TempFolder& home)> ready;
    int settleMs = 200;          // from ready to the quit request
    bool gameEnds = false;       // the game ran: its own end runs too
    std::string neverSeen;       // a line that shows the program went past the state
};

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Starts the case's program, waits until it is in the state, asks it to end
// and requires it gone within the bound.
void RunQuitCase(const QuitCase& c)
{
    SCOPED_TRACE(c.state);
    TempFolder home;
    std::vector<std::string> set = {"XDG_DATA_HOME=" + home / "data", "XDG_CONFIG_HOME=" + home / "config",
                                    // The video driver unloads its libraries before the end: no leak check.
                                    "LSAN_OPTIONS=detect_leaks=0"};
    std::unique_ptr<test_support::VirtualScreen> screen;
    const bool byWindow = c.signal == kCloseTheWindow || c.signal == kDestroyTheWindow || c.signal == kEndTheServer;
    if (byWindow || c.onScreen) {
        screen = std::make_unique<test_support::VirtualScreen>("1024x768");
        if (screen->display().empty()) {
            std::printf("no X server to close a window on: %s left out\n", c.state.c_str());
            return;
        }
        set.push_back("DISPLAY=" + screen->display());
        set.push_back("SDL_VIDEODRIVER=x11");
    }
    if (c.downloadPort >= 0)
        home.Write(std::string("config/") + kBundleIdentifier + "/defaults.ini",
                   "host_ip_address_preference=127.0.0.1\nhost_port_preference=" + std::to_string(c.downloadPort) +
                       "\n");
    std::string program = PELLARY2_EXECUTABLE;
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
        if (a == "GAME") a = WriteGame(home, c.inCopy);
    if (c.inCopy) {
        set.push_back(std::string(kActionVariable) + "=" + c.action);
        set.push_back(std::string(kArgumentsVariable) + "=" + JoinLines(args));
        program = "/proc/self/exe";
        args = {std::string("--gtest_filter=") + kCopyTest, "--gtest_also_run_disabled_tests"};
    }
    const std::string outputFile = home / "out.txt";
    const pid_t child =
        test_support::SpawnWithOutput(program, args, test_support::EnvironmentWith(set, {"GTEST_OUTPUT"}), outputFile);
    ASSERT_NE(child, 0);

    int status = 0;
    bool ready = false;
    const auto readyBy = std::chrono::steady_clock::now() + kReadyBound;
    while (std::chrono::steady_clock::now() < readyBy) {
        if (waitpid(child, &status, WNOHANG) == child) {
            ADD_FAILURE() << "ended before it reached the state:\n" << FileText(outputFile);
            return;
        }
        if ((ready = c.ready(FileText(outputFile), home))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ready) {
        test_support::WaitForChild(child, &status, std::chrono::milliseconds(0), "the program, not in the state");
        ADD_FAILURE() << "did not reach the state within " << kReadyBound.count() << " s:\n" << FileText(outputFile);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.settleMs));
    if (waitpid(child, &status, WNOHANG) == child) {
        ADD_FAILURE() << "ended before the quit request:\n" << FileText(outputFile);
        return;
    }

    if (c.signal == kCloseTheWindow)
        ASSERT_TRUE(test_support::CloseTopLevelWindows(screen->display())) << "no window to close";
    else if (c.signal == kDestroyTheWindow)
        ASSERT_TRUE(test_support::DestroyTopLevelWindows(screen->display())) << "no window to destroy";
    else if (c.signal == kEndTheServer)
        kill(screen->server(), SIGKILL);
    else
        kill(child, c.signal);
    double took = 0, inAll = 0;
    const bool ended = WaitForQuit(child, screen != nullptr ? screen->server() : 0, &status, &took, &inAll);
    const std::string output = FileText(outputFile);
    ASSERT_TRUE(ended) << output;
    Say(c.state + ": ended in " + std::to_string(took) + " s of its own, " + std::to_string(inAll) + " s in all");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << " after " << took << " s:\n" << output;
    EXPECT_TRUE(Has(output, "Script_Free called")) << "the runner's end ran:\n" << output;
    EXPECT_EQ(Has(output, kGameEndLine), c.gameEnds) << output;
    if (!c.neverSeen.empty()) {
        EXPECT_FALSE(Has(output, c.neverSeen)) << output;
    }
}

// Makes the server answer the game's download with one byte and hold the
// rest back; gives its port, 0 when it does not run.
int HoldBackTheDownload(test_support::TestHttpServer& server)
{
    test_support::TestHttpServer::Response trickle;
    trickle.body = std::string(1000, 'z');
    trickle.hold = true;
    trickle.partial = 1;
    server.Route("/GameAssetsMac.zip", trickle);
    if (!server.Running()) return 0;
    const std::string url = server.Url("");
    return std::atoi(url.substr(url.rfind(':') + 1).c_str());
}

// Runs the cases a few at a time, each on its own thread: most of a case is
// its program's waiting (the splash, a server's start), which overlaps.
template <size_t N> void RunQuitCases(const QuitCase (&cases)[N])
{
    constexpr size_t kAtOnce = 3;
    std::atomic<size_t> next{0};
    std::vector<std::thread> runners;
    for (size_t i = 0; i < kAtOnce; ++i)
        runners.emplace_back([&] {
            for (size_t at; (at = next++) < N;) RunQuitCase(cases[at]);
        });
    for (std::thread& runner : runners) runner.join();
}

TEST(QuitRequest, EndsTheProgramWithinTwoSecondsInEveryState)
{
    SilentListener silentHost, silentServer;  // accept and never answer
    SilentListener full(0);                    // takes no further connection at all
    full.Fill(2);
    test_support::TestHttpServer slow;
    const int slowPort = HoldBackTheDownload(slow);
    ASSERT_TRUE(silentHost.port() != 0 && silentServer.port() != 0 && full.port() != 0 && slowPort != 0);
    const std::string missing = "/nonexistent/missing.ios";
    using Home = const TempFolder&;
    auto printed = [](std::string text) { return [text](const std::string& out, Home) { return Has(out, text); }; };

    const QuitCase kCases[] = {
        {.state = "start-up", .args = {"-game", "GAME"}, .ready = printed("Processing command line"), .settleMs = 0},
        {.state = "the splash", .signal = SIGINT, .args = {"-game", "GAME"}, .ready = printed("window width ="),
         .neverSeen = "Entering main loop."},
        {.state = "download, no server at all", .args = {"-game", missing}, .downloadPort = ClosedPort(),
         .ready = printed("Download Error")},
        {.state = "download, a server that never answers", .signal = SIGINT, .args = {"-game", missing},
         .downloadPort = silentHost.port(), .ready = [&](const std::string&, Home) { return silentHost.Knocked(); }},
        {.state = "download, a server that answers slowly", .args = {"-game", missing}, .downloadPort = slowPort,
         .ready = [&](const std::string&, Home) { return !slow.Requests().empty(); }},
        {.state = "the download settings panel", .signal = SIGINT, .args = {"-game", missing},
         .ready = [](const std::string&, Home home) {
             return std::filesystem::exists(home / "config/" + kBundleIdentifier + "/defaults.ini");
         }},
        {.state = "-debuggerwait with no debugger", .args = {"-game", "GAME", "-debuggerwait"},
         .ready = printed("Waiting for debugger to connect")},
        {.state = "a running game", .signal = SIGINT, .inCopy = true, .action = "run", .args = {"-game", "GAME"},
         .ready = printed("quit test: running"), .gameEnds = true},
        {.state = "a dialog", .inCopy = true, .action = "dialog", .args = {"-game", "GAME"},
         .ready = printed("quit test: asked"), .gameEnds = true},
        {.state = "an HTTP request that is never answered", .signal = SIGINT, .inCopy = true,
         .action = "http http://127.0.0.1:" + std::to_string(silentServer.port()) + "/x", .args = {"-game", "GAME"},
         .ready = [&](const std::string& out, Home) {
             return Has(out, "quit test: requested") && silentServer.Knocked();
         },
         .gameEnds = true},
        {.state = "a running game, its window closed", .signal = kCloseTheWindow, .inCopy = true, .action = "run",
         .args = {"-game", "GAME"}, .ready = printed("quit test: running"), .gameEnds = true},
        {.state = "the download settings panel, its window closed", .signal = kCloseTheWindow,
         .args = {"-game", missing}, .ready = [](const std::string&, Home home) {
             return std::filesystem::exists(home / "config/" + kBundleIdentifier + "/defaults.ini");
         }},
        {.state = "-debuggerwait, its window closed", .signal = kCloseTheWindow, .args = {"-game", "GAME", "-debuggerwait"},
         .ready = printed("Waiting for debugger to connect")},
        {.state = "a connection that is never completed", .inCopy = true,
         .action = "connect " + std::to_string(full.port()), .args = {"-game", "GAME"},
         .ready = printed("quit test: connecting"), .gameEnds = true},
        {.state = "a show_message panel", .onScreen = true, .inCopy = true, .action = "message",
         .args = {"-game", "GAME"}, .ready = printed("quit test: showing"), .gameEnds = true,
         .neverSeen = kMessageEndedUnasked},
        {.state = "a show_message panel, by SIGINT", .signal = SIGINT, .onScreen = true, .inCopy = true,
         .action = "message", .args = {"-game", "GAME"}, .ready = printed("quit test: showing"), .gameEnds = true,
         .neverSeen = kMessageEndedUnasked},
        {.state = "a show_message panel, its window closed", .signal = kCloseTheWindow, .inCopy = true,
         .action = "message", .args = {"-game", "GAME"}, .ready = printed("quit test: showing"), .gameEnds = true,
         .neverSeen = kMessageEndedUnasked},
        {.state = "the fatal-error panel", .onScreen = true, .inCopy = true, .action = "fatal",
         .args = {"-game", "GAME"}, .ready = printed("quit test: failing"), .gameEnds = true},
        {.state = "the fatal-error panel, by SIGINT", .signal = SIGINT, .onScreen = true, .inCopy = true,
         .action = "fatal", .args = {"-game", "GAME"}, .ready = printed("quit test: failing"), .gameEnds = true},
    };
    RunQuitCases(kCases);
}

// Another client of the X server may destroy the window outright (a window
// tool, a window manager that fails), or the server itself may go: the
// program hears of it as of the window's close, however far it has got, and
// nothing it asks of the window system afterwards ends it.
TEST(QuitRequest, AWindowDestroyedByAnotherClientEndsTheProgramInEveryState)
{
    test_support::TestHttpServer slow;
    const int slowPort = HoldBackTheDownload(slow);
    ASSERT_NE(slowPort, 0);
    const std::string missing = "/nonexistent/missing.ios";
    using Home = const TempFolder&;
    auto printed = [](std::string text) { return [text](const std::string& out, Home) { return Has(out, text); }; };
    constexpr int kDestroy = kDestroyTheWindow;

    const QuitCase kCases[] = {
        {.state = "start-up", .signal = kDestroy, .args = {"-game", "GAME"}, .ready = printed("Processing command line"),
         .settleMs = 0},
        {.state = "the splash", .signal = kDestroy, .args = {"-game", "GAME"}, .ready = printed("window width ="),
         .neverSeen = "Entering main loop."},
        {.state = "a running game", .signal = kDestroy, .inCopy = true, .action = "run", .args = {"-game", "GAME"},
         .ready = printed("quit test: running"), .gameEnds = true},
        {.state = "download, a server that answers slowly", .signal = kDestroy, .args = {"-game", missing},
         .downloadPort = slowPort, .ready = [&](const std::string&, Home) { return !slow.Requests().empty(); }},
        {.state = "the download settings panel", .signal = kDestroy, .args = {"-game", missing},
         .ready = [](const std::string&, Home home) {
             return std::filesystem::exists(home / "config/" + kBundleIdentifier + "/defaults.ini");
         }},
        {.state = "-debuggerwait with no debugger", .signal = kDestroy, .args = {"-game", "GAME", "-debuggerwait"},
         .ready = printed("Waiting for debugger to connect")},
        {.state = "a notice", .signal = kDestroy, .inCopy = true, .action = "notice", .args = {"-game", "GAME"},
         .ready = printed("quit test: showing"), .gameEnds = true, .neverSeen = kMessageEndedUnasked},
        {.state = "get_string_async", .signal = kDestroy, .inCopy = true, .action = "dialog",
         .args = {"-game", "GAME"}, .ready = printed("quit test: asked"), .gameEnds = true},
        {.state = "show_question_async", .signal = kDestroy, .inCopy = true, .action = "question",
         .args = {"-game", "GAME"}, .ready = printed("quit test: asked"), .gameEnds = true},
        {.state = "a show_message panel", .signal = kDestroy, .inCopy = true, .action = "message",
         .args = {"-game", "GAME"}, .ready = printed("quit test: showing"), .gameEnds = true,
         .neverSeen = kMessageEndedUnasked},
        {.state = "a running game, the X server gone", .signal = kEndTheServer, .inCopy = true, .action = "run",
         .args = {"-game", "GAME"}, .ready = printed("quit test: running"), .gameEnds = true},
    };
    RunQuitCases(kCases);
}

// The window's close among the pending events is a quit request too, for the
// loops that wait without serving events (the debugger's wait, a blocking
// connection); it stays pending for the application's own loop.
TEST(QuitRequest, AWindowCloseWaitingInTheQueueIsAQuitRequest)
{
    if (!Host_Video_Init()) GTEST_SKIP() << "no video driver";
    HostEvent event;
    while (Host_PollEvent(&event)) {
    }
    EXPECT_FALSE(Mac_QuitRequested());
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&close), 1);
    EXPECT_TRUE(Mac_QuitRequested());
    EXPECT_TRUE(Mac_QuitRequested()) << "still pending";
    bool closed = false;
    while (Host_PollEvent(&event)) closed = closed || event.kind == HostEventKind::kWindowClose;
    EXPECT_TRUE(closed);
    EXPECT_FALSE(Mac_QuitRequested());
    Host_Video_Quit();
}

// The copy's side: the application's own loop, as the program's entry runs it.
TEST(QuitRequest, DISABLED_TheApplicationRunsInACopy)
{
    const char* arguments = std::getenv(kArgumentsVariable);
    if (arguments == nullptr) GTEST_SKIP() << "run by EndsTheProgramWithinTwoSecondsInEveryState";
    static std::vector<std::string> args = SplitLines(arguments);
    args.insert(args.begin(), "Pellary2");
    static std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    g_argc = int32_t(args.size());
    g_argv = argv.data();
    EXPECT_EQ(ZTApplication::run(g_argc, g_argv), 0);
}

// The copy's game: the create event does what the case asks and says so; the
// game-end event says it ran.
void QuitCreateEvent(CInstance*, CInstance*)
{
    const char* action = std::getenv(kActionVariable);
    const std::string what = action != nullptr ? action : "";
    using test_support::CallBuiltin;
    using test_support::Str;
    if (what == "run") {
        Say("quit test: running");
    } else if (what == "dialog") {
        CallBuiltin("get_string_async", {Str("Your name?"), Str("")});
        Say("quit test: asked");
    } else if (what.rfind("http ", 0) == 0) {
        CallBuiltin("http_get", {Str(what.substr(5).c_str())});
        Say("quit test: requested");
    } else if (what == "question") {
        CallBuiltin("show_question_async", {Str("Go on?")});
        Say("quit test: asked");
    } else if (what == "notice") {
        Say("quit test: showing");
        Mac_ShowNotice("quit test: a notice", "https://example.invalid/notice");
        Mac_ServePanels();
        if (!Mac_QuitRequested()) Say(kMessageEndedUnasked);
    } else if (what == "message") {
        Say("quit test: showing");
        CallBuiltin("show_message", {Str("quit test: a message")});
        if (!Mac_QuitRequested()) Say(kMessageEndedUnasked);
    } else if (what == "fatal") {
        // A failure that no script can catch, as the memory manager's report is.
        Say("quit test: failing");
        ZTErrorNoThrow("quit test: a fatal error");
    } else if (what.rfind("connect ", 0) == 0) {
        const ZTRValue socket = CallBuiltin("network_create_socket", {ZTRValue(0.0)});
        Say("quit test: connecting");
        CallBuiltin("network_connect", {socket, Str("127.0.0.1"), ZTRValue(std::atof(what.substr(8).c_str()))});
    }
}

void QuitGameEndEvent(CInstance*, CInstance*) { Say(kGameEndLine); }

ZTHVLFuncs g_compiled[] = {
    {"hvl_Object_obj_quit_Create_0", reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(&QuitCreateEvent)),
     nullptr},
    {"hvl_Object_obj_quit_Other_3", reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(&QuitGameEndEvent)),
     nullptr},
};

}  // namespace

// The compiled code of the copy's game; the program itself links none.
void InitLLVM(SLLVMVars* vars)
{
    vars->nFunctions = int(sizeof g_compiled / sizeof g_compiled[0]);
    vars->pCompiledFunctions = g_compiled;
}
