// A fast download of the game package from a loopback server, through the
// application's main loop in the download mode (its event pump, its idle
// wait on the client's sockets, the ticks that pump the client and paint
// the progress panel into a window), beside the HTTP client pumped alone in
// a plain loop of waits and pumps. Both write the 64 MB body to the package
// file. The twin reports the loop's downloads a second over the client's as
// "loop_vs_client": near 1 when the loop adds little to a download.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Files/IO/LoadSave.h"
#include "bench_support.h"
#include "host/host_defaults.h"
#include "host/host_http.h"
#include "host/host_window.h"
#include "macos/Mac_Download.h"
#include "macos/Mac_Paths.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "macos/ZTGLView.h"

namespace download_loop_bench {

namespace {

constexpr size_t kBodyBytes = size_t(64) << 20;

// Answers every connection with the whole body and closes it, until stopped.
class BodyServer {
public:
    BodyServer() : m_body(kBodyBytes, 'x')
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(m_listener, 4) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~BodyServer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) close(m_listener);
    }
    int Port() const { return m_port; }

private:
    void Serve()
    {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) +
                                 "\r\nConnection: close\r\n\r\n";
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int connection = accept(m_listener, nullptr, nullptr);
            if (connection < 0) continue;
            std::string request;
            char chunk[1024];
            while (request.find("\r\n\r\n") == std::string::npos && !m_stop) {
                pollfd c{connection, POLLIN, 0};
                if (poll(&c, 1, 50) <= 0) continue;
                const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                request.append(chunk, size_t(n));
            }
            if (Send(connection, head) && Send(connection, m_body)) shutdown(connection, SHUT_WR);
            close(connection);
        }
    }
    bool Send(int connection, const std::string& bytes)
    {
        for (size_t at = 0; at < bytes.size() && !m_stop;) {
            pollfd p{connection, POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = send(connection, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += size_t(n);
        }
        return true;
    }

    std::string m_body;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string& SceneRoot()
{
    static std::string root;
    return root;
}

// The save folder and the user settings in a folder of the run's own (gone
// at exit), a server, and the view's window the panel paints into, which
// stays for the life of the process as the device's window does.
struct Scene {
    Scene()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        char folder[] = "/tmp/download_loop.XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        root = SceneRoot() = folder;
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(SceneRoot(), error);
        });
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        if (server.Port() == 0 || !Host_Video_Init()) return;
        view.initWithFrame(ZTRect{0, 0, 480, 240});
        ready = view.getContext() != nullptr;
    }
    std::string root;
    BodyServer server;
    ZTGLView view;
    bool ready = false;
};

Scene& TheScene()
{
    static Scene& scene = *new Scene;
    return scene;
}

void BM_DownloadThroughTheShellLoop(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!bench::Ready(state, scene.ready, "no server or no OpenGL window")) return;
    Mac_RunnerAppDelegate delegate;
    delegate.now = SteadySeconds;
    delegate.window = scene.view.getContext();
    delegate.glView = delegate.view = &scene.view;
    delegate.timer = 1.0 / 6000;
    macRunnerDelegate = &delegate;
    Host_Defaults_SetFile(Mac_UserDefaultsPath());
    Host_Defaults_SetString(kHostAddressKey, "127.0.0.1");
    Host_Defaults_SetString(kHostPortKey, std::to_string(scene.server.Port()));
    Host_Defaults_Synchronize();
    ZTApplication app;
    app.delegate = &delegate;
    bool failed = false;
    const bench::FrameRate rate;
    for (auto _ : state) {
        delegate.restartDownload();
        bool started = false;
        // The download ends when its report takes it out of the state that waits for it.
        while (!app.terminated) {
            app.runOnce();
            if (delegate.currentRequest != nullptr) started = true;
            else if (started) break;
        }
        failed = failed || delegate.engineState < kStateDownloaded;
    }
    const double fps = rate.Fps(state);
    if (failed) state.SkipWithError(("the download failed: " + delegate.downloadPanel->messageText()).c_str());
    bench::KeepFps("download", fps);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodyBytes));
    app.delegate = nullptr;
    delete delegate.downloadPanel;
    delegate.downloadPanel = nullptr;
    macRunnerDelegate = nullptr;
}
BENCHMARK(BM_DownloadThroughTheShellLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Writes the body to the package file, as the delegate does.
class WritingListener : public HostHttpListener {
public:
    void OnHttpReceived(HostHttpTransfer*, int, int64_t, int64_t) override {}
    void OnHttpFinished(HostHttpTransfer*, int, HostHttpResult& result) override
    {
        done = true;
        failed = result.failed ||
                 !LoadSave::_WriteFile(path.c_str(), result.body.data(), static_cast<int>(result.body.size()));
    }
    std::string path;
    bool done = false;
    bool failed = false;
};

void BM_DownloadThroughTheClientAlone(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!bench::Ready(state, scene.ready, "no server or no OpenGL window")) return;
    WritingListener listener;
    listener.path = scene.root + "/GameAssetsMac.zip";
    HostHttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(scene.server.Port()) + "/GameAssetsMac.zip";
    request.reportProgress = true;
    bool failed = false;
    const bench::FrameRate rate;
    for (auto _ : state) {
        listener.done = false;
        if (Host_Http_Start(request, 0, &listener) == nullptr) {
            failed = true;
            break;
        }
        while (!listener.done) {
            Host_Http_Wait(10);
            Host_Http_Pump();
        }
        failed = failed || listener.failed;
    }
    if (failed) state.SkipWithError("the download failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodyBytes));
    bench::CountVsTwin(state, "download", rate.Fps(state), "loop_vs_client");
}
BENCHMARK(BM_DownloadThroughTheClientAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

}  // namespace download_loop_bench
