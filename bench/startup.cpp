// Start-up of the program on a small writer-made game: the time from
// starting the process to its first presented frame, and the process's peak
// resident memory over a "-runTest" run. Beside it, the same figures of a
// process that only opens a window with an OpenGL context and presents one
// frame: what the machine's video driver costs before any of our work. Run
// with the video driver of the machine (SDL_VIDEODRIVER=offscreen without a
// display).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gamedata/GameDataWriter.h"
#include "host/host_gl.h"

extern char** environ;

namespace {

constexpr char kMarker[] = "runTest: first frame presented";
constexpr char kBareEnvironment[] = "PELLARY_BENCH_BARE_CONTEXT";

// The baseline process: this program started again with the variable set.
[[maybe_unused]] const bool s_bareContext = [] {
    if (std::getenv(kBareEnvironment) == nullptr) return false;
    HostGLWindow* window = Host_GL_OpenWindow("bare", 800, 480, false);
    if (window == nullptr) std::_Exit(1);
    Host_GL_Present(window);
    std::printf("%s\n", kMarker);
    std::fflush(stdout);
    std::_Exit(0);
}();

const char* SelfPath()
{
    static char s_path[4096];
    const ssize_t n = readlink("/proc/self/exe", s_path, sizeof s_path - 1);
    s_path[n > 0 ? n : 0] = '\0';
    return s_path;
}

std::string WriteSmallGame()
{
    static std::string s_path;
    if (!s_path.empty()) return s_path;
    char folder[] = "/tmp/pellary-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return s_path;
    gamedata::GameDataWriter w;
    gamedata::Room room;
    room.name = "rm_main";
    room.speed = 60;
    w.rooms = {room};
    const std::vector<uint8_t> image = w.Build();
    s_path = std::string(folder) + "/game.ios";
    std::ofstream(s_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return s_path;
}

struct Run {
    double firstFrameSeconds = -1;
    double peakMiB = 0;
    bool ok = false;
};

// Starts the program (or, with an empty game, the baseline process).
Run StartOnce(const std::string& game)
{
    int out[2];
    Run run;
    if (pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const bool bare = game.empty();
    std::string program = bare ? std::string(SelfPath()) : std::string(PELLARY2_EXECUTABLE);
    std::string gameArg = game;
    char option[] = "-game";
    char test[] = "-runTest";
    char* argv[] = {program.data(), option, gameArg.data(), test, nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    if (bare) env.push_back(std::string(kBareEnvironment) + "=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const bool spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (!spawned) {
        close(out[0]);
        return run;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, size_t(n));
        if (run.firstFrameSeconds < 0 && text.find(kMarker) != std::string::npos)
            run.firstFrameSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.firstFrameSeconds >= 0;
    return run;
}

void Measure(benchmark::State& state, const std::string& game)
{
    double peak = 0;
    for (auto _ : state) {
        const Run run = StartOnce(game);
        if (!run.ok) {
            state.SkipWithError("no frame was presented");
            return;
        }
        state.SetIterationTime(run.firstFrameSeconds);
        if (run.peakMiB > peak) peak = run.peakMiB;
    }
    state.counters["peak_MiB"] = peak;
}

void BM_StartUpToFirstFrame(benchmark::State& state) { Measure(state, WriteSmallGame()); }
BENCHMARK(BM_StartUpToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BareContextToFirstFrame(benchmark::State& state) { Measure(state, std::string()); }
BENCHMARK(BM_BareContextToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
