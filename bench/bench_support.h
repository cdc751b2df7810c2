// What the benchmarks share: the device on a hidden window and its frames,
// writer-made games that run a room, the registry's built-ins found by name,
// a silent audio device, the scattered places both sides of a comparison
// share, and the counters a run reports. Compiled once, linked into every
// benchmark program; the heavy headers stay in bench_support.cpp.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"

struct HostGLWindow;
struct ZTHVLFuncs;
namespace gamedata {
class GameDataWriter;
struct Room;
struct Sprite;
}  // namespace gamedata

namespace bench {

// One T for the whole program, made on first use.
template <typename T> T& Once()
{
    static T value;
    return value;
}

// True when the scene is ready; otherwise the benchmark is skipped with why.
bool Ready(benchmark::State& state, bool ready, const char* why);

// The generator the benchmarks scatter their work with: the same seed gives
// every run, and the plain twin beside it, the same numbers.
class Lcg {
public:
    explicit Lcg(uint32_t seed) : m_seed(seed) {}
    uint32_t Next()
    {
        m_seed = m_seed * 1664525u + 1013904223u;
        return m_seed;
    }
    // A whole number in [0, range), from the high bits.
    int Below(int range) { return int((Next() >> 8) % uint32_t(range)); }

private:
    uint32_t m_seed;
};

struct Place {
    float x, y;
};

// count places with whole coordinates in [0, width) x [0, height), x drawn before y.
std::vector<Place> Scatter(int count, int width, int height, uint32_t seed = 20240601);

// count places uniformly spread over [0, span) x [0, span) by a Mersenne twister.
std::vector<Place> RandomPlaces(int count, float span, uint32_t seed);

// --- the registry

// Runs MemoryManager::Init once, then init once per distinct init.
void InitOnce(void (*init)());

// The registry index of name, its tables made by InitOnce(init) first; -1 when there is none.
int FunctionIndex(const char* name, void (*init)());

// The handler of the built-in name, or null when no built-in has that name.
TRoutine BuiltinRoutine(const char* name, void (*init)() = nullptr);

// --- the device

// The device started on a hidden width x height window as start-up starts it; null without an OpenGL context.
HostGLWindow* OpenDevice(int width, int height);

// A bare context on a hidden window for the vertex batcher: entry points loaded,
// render states sent, and a 2D view with an identity world. False without one.
bool OpenBatchContext(int width, int height);

// Finishes the frame and shows it; reading a pixel back waits for it to be drawn.
void EndFrame(HostGLWindow* window);

// A shader of kind (vertex or fragment) compiled from source, for the plain
// twins that draw straight through OpenGL.
uint32_t CompileShader(uint32_t kind, const char* source);

// The states those twins draw with, as the renderer's 2D drawing has them:
// no depth, scissor, stencil or culling, every channel written, alpha
// blending, and the viewport over a width x height window.
void SetPlainTwinStates(int width, int height);

// One frame: begun, cleared to black, drawn by draw and ended.
void Frame(HostGLWindow* window, const std::function<void()>& draw);

// An untimed frame, then one frame an iteration, with their rate as "fps".
void RunFrames(benchmark::State& state, HostGLWindow* window, const std::function<void()>& draw);

// --- counters

// Frames (iterations) a second, as "fps".
void CountFps(benchmark::State& state);

// A comparison with a plain twin run later in the same process: the measured
// benchmark keeps its frame rate under a name, and the twin reports that rate
// over its own as `counter` (absent when the measured one did not run).
// Rates are frames over the wall seconds of the timed loop.
class FrameRate {
public:
    FrameRate();
    double Fps(benchmark::State& state) const;

private:
    double m_start;
};
void KeepFps(const std::string& name, double fps);
void CountVsTwin(benchmark::State& state, const std::string& name, double fps, const char* counter);

// Hits per iteration as "hits/pass", and queries an iteration as its items.
void CountHits(benchmark::State& state, int64_t hits, int64_t queries);

// How many times faster than real time an iteration processes seconds of sound, as "x_realtime".
void CountRealtime(benchmark::State& state, double seconds);

// --- audio

// The mixer and listener over a context without a device (nothing is mixed, so
// every voice keeps playing), with a pool of voices.
void StartSilentAudio(int voices);

// --- writer-made games: sprite 0 is one white square

// A game of the writer, loaded and started as start-up does it; one a program.
// Made before the game is written: it sets up the runner's memory and globals,
// with events (in the order the objects' events name them) as the compiled code.
class RunningGame {
public:
    using Event = void (*)(CInstance* self, CInstance* other);
    explicit RunningGame(std::vector<Event> events = {});
    ~RunningGame();
    RunningGame(const RunningGame&) = delete;
    RunningGame& operator=(const RunningGame&) = delete;

    // Builds the game (its image kept while it runs) and loads it.
    bool Load(gamedata::GameDataWriter& writer);
    // Prepares the loaded game and starts its first room.
    void Begin();
    // Load, then Begin; loaded tells whether it loaded.
    void Start(gamedata::GameDataWriter& writer);
    // Ends a begun game and frees its rooms; the destructor does it, so that
    // the id table's own teardown at exit finds no instance left to delete
    // after what instances unlink from is gone.
    void End();

    bool loaded = false;

private:
    bool m_begun = false;
    std::vector<ZTHVLFuncs> m_functions;
    std::vector<uint8_t> m_image;
};

// The writer's only sprite: a white square of side size, its origin at (origin, origin).
gamedata::Sprite& AddSquareSprite(gamedata::GameDataWriter& writer, const char* name, int size, int origin);

// The writer's only room: count instances with ids from 100001, of objectOf(i);
// in rows of rowWidth from (0, 0) when rowWidth is not 0, else all at (0, 0).
gamedata::Room& AddRoom(gamedata::GameDataWriter& writer, const char* name, int side, int count,
                        const std::function<int(int)>& objectOf, int rowWidth = 0);

// "The game did not load" unless the game loaded, a room runs and it holds instances (when not 0).
bool GameReady(benchmark::State& state, const RunningGame& game, int instances = 0);

}  // namespace bench
