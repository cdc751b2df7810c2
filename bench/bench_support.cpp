/*
 * Brings up the parts of the runner that a benchmark needs (memory, built-in tables, graphics,
 * audio, a whole game) and turns iteration counts into reported rates. Much of the work is setting
 * the runner's globals in the right order before its own start functions are called. A game passes
 * through construction, Load, Begin and End, with its code table and image held by the RunningGame
 * object. State kept between calls lives in function statics: the set of initialisers already run
 * and the frame rates that later benchmarks compare with.
 */
#include "bench_support.h"

#include <chrono>
#include <map>
#include <random>
#include <set>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "gamedata/GameDataWriter.h"
#include "host/host_gl.h"

namespace bench {

bool Ready(benchmark::State& state, bool ready, const char* why)
{
    if (!ready) state.SkipWithError(why);
    return ready;
}

std::vector<Place> Scatter(int count, int width, int height, uint32_t seed)
{
    Lcg next(seed);
    std::vector<Place> places;
    places.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // Each place takes two draws from one sequence, x first. Changing the order or adding a
        // draw would move every place after it for the same seed.
        const int x = next.Below(width);
        places.push_back({float(x), float(next.Below(height))});
    }
    return places;
}

std::vector<Place> RandomPlaces(int count, float span, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(0.0f, span);
    std::vector<Place> places(static_cast<size_t>(count));
    // Braces evaluate from left to right, so x takes the first draw. The twister's numbers are
    // fixed by the C++ standard but the distribution's are not, so places may differ between
    // standard libraries.
    for (Place& p : places) p = {at(rng), at(rng)};
    return places;
}

void InitOnce(void (*init)())
{
    static const bool s_memory = [] {
        MemoryManager::Init();
        return true;
    }();
    (void)s_memory;
    static std::set<void (*)()> s_done;
    // insert reports true only for a pointer not yet in the set, so a repeated init is skipped. A
    // null init sets up the memory manager and nothing else.
    if (init != nullptr && s_done.insert(init).second) init();
}

int FunctionIndex(const char* name, void (*init)())
{
    InitOnce(init);
    int id = -1;
    return Code_Function_Find(name, &id) ? id : -1;
}

TRoutine BuiltinRoutine(const char* name, void (*init)())
{
    // With a null init nothing is set up here, not even memory, so the tables must already have
    // been made by an earlier call.
    if (init != nullptr) InitOnce(init);
    int id = -1;
    return Code_Function_Find(name, &id) && Code_Function_IsBuiltin(id) ? the_functions[id].f_routine : nullptr;
}

HostGLWindow* OpenDevice(int width, int height)
{
    HostGLWindow* window = Host_GL_OpenWindow("bench", width, height, false);
    if (window == nullptr) return nullptr;
    g_DeviceWidth = width;
    g_DeviceHeight = height;
    INITIALIZE_Graphics_Draw();
    return GR_D3D_Init(nullptr, width, height, 0) ? window : nullptr;
}

bool OpenBatchContext(int width, int height)
{
    // The window comes first because OpenGL entry points need a current context, and the gl calls
    // below need those entry points.
    if (Host_GL_OpenWindow("bench", width, height, false) == nullptr || !OpenGL_Init()) return false;
    g_GraphicsInitialised = true;
    g_UsingGL2 = 1;
    g_States.Force();
    gl.Viewport(0, 0, width, height);
    InitVertexBuilderResources();
    GR_3D_Transform_Set_Identity();
    GR_3D_Projection_Ortho(0, 0, float(width), float(height), 0);
    return true;
}

void EndFrame(HostGLWindow* window)
{
    GR_D3D_Finish_Frame(true);
    Host_GL_Present(window);
    benchmark::DoNotOptimize(GR_D3D_GetPixel(0, 0));
}

uint32_t CompileShader(uint32_t kind, const char* source)
{
    const uint32_t shader = gl.CreateShader(kind);
    // The null length array makes OpenGL read source up to its terminating zero.
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    return shader;
}

void SetPlainTwinStates(int width, int height)
{
    gl.Disable(zgl::DEPTH_TEST);
    gl.Disable(zgl::SCISSOR_TEST);
    gl.Disable(zgl::STENCIL_TEST);
    gl.Disable(zgl::CULL_FACE);
    gl.ColorMask(1, 1, 1, 1);
    gl.Enable(zgl::BLEND);
    gl.BlendFunc(zgl::SRC_ALPHA, zgl::ONE_MINUS_SRC_ALPHA);
    gl.Viewport(0, 0, width, height);
}

void Frame(HostGLWindow* window, const std::function<void()>& draw)
{
    GR_D3D_Start_Frame();
    GR_Draw_Clear(0xFF000000);
    draw();
    EndFrame(window);
}

void RunFrames(benchmark::State& state, HostGLWindow* window, const std::function<void()>& draw)
{
    // Costs of first use fall on this frame, which the iteration count leaves out.
    Frame(window, draw);
    for (auto _ : state) Frame(window, draw);
    CountFps(state);
}

void CountFps(benchmark::State& state)
{
    // The library divides by the time it measured itself: 300 iterations in 2 seconds give 150.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

namespace {

double WallSeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::map<std::string, double>& KeptFps()
{
    static std::map<std::string, double> kept;
    return kept;
}

}  // namespace

// The clock starts at construction, so the object belongs right before the timed loop and Fps
// right after it; any work in between lowers the rate.
FrameRate::FrameRate() : m_start(WallSeconds()) {}

double FrameRate::Fps(benchmark::State& state) const { return double(state.iterations()) / (WallSeconds() - m_start); }

// A later call under the same name replaces the rate, so when the library repeats a benchmark the
// last run counts.
void KeepFps(const std::string& name, double fps) { KeptFps()[name] = fps; }

void CountVsTwin(benchmark::State& state, const std::string& name, double fps, const char* counter)
{
    const auto kept = KeptFps().find(name);
    // Below 1 the measured benchmark is slower than its twin: a kept 300 against the twin's 600
    // gives 0.5. The test on fps prevents a division by zero.
    if (kept != KeptFps().end() && fps > 0) state.counters[counter] = kept->second / fps;
}

void CountHits(benchmark::State& state, int64_t hits, int64_t queries)
{
    // hits is the total over all iterations while queries counts a single one, so only hits is
    // divided: 500 hits in 10 iterations report 50.
    state.counters["hits/pass"] = double(hits) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * queries);
}

void CountRealtime(benchmark::State& state, double seconds)
{
    // This flag multiplies by the iterations before dividing by the time. A block of 512 frames at
    // 48 kHz lasts about 0.0107 s, so 1000 of them in 0.1 s report about 107.
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void StartSilentAudio(int voices)
{
    MemoryManager::Init();
    g_UseNewAudio = true;
    alcMakeContextCurrent(alcCreateContext(nullptr, nullptr));
    {
        MutexLock lock(&AudioMixer::mutex);
        g_pAudioMixer = new AudioMixer();
    }
    g_pAudioListener = new CListener();
    // No pool exists yet, and a count equal to the recorded one would make none.
    g_NumSources = 0;
    Audio_SetNumChannels(voices);
}

namespace {

// The record the loader keeps of the compiled code: static, so that it
// outlives the game's instances, which the id table deletes at exit.
SLLVMVars s_vars;

}  // namespace

RunningGame::RunningGame(std::vector<Event> events)
{
    // All entries share one name, so only their position in the table tells the events apart.
    for (Event e : events)
        m_functions.push_back(
            ZTHVLFuncs{"hvl_Object_event", reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(e)), nullptr});
    s_vars = SLLVMVars{};
    s_vars.nFunctions = int(m_functions.size());
    // The record points into m_functions, so that vector must not change size from here on.
    s_vars.pCompiledFunctions = m_functions.empty() ? nullptr : m_functions.data();
    MemoryManager::Init();
    g_fZTC = true;
    g_pLLVMVars = &s_vars;
    INITIALIZE_Run_Global();
}

RunningGame::~RunningGame() { End(); }

bool RunningGame::Load(gamedata::GameDataWriter& writer)
{
    m_image = writer.Build();
    const auto size = static_cast<uint32_t>(m_image.size());
    // GetResolution goes first, and when it fails LoadGameData is not called. Both read from
    // m_image, which a second Load would replace.
    loaded = GetResolution(m_image.data(), size) && LoadGameData(m_image.data(), size);
    return loaded;
}

void RunningGame::Begin()
{
    g_pLLVMVars = &s_vars;
    Game_Prepare();
    Run_Start();
    m_begun = true;
}

void RunningGame::Start(gamedata::GameDataWriter& writer)
{
    Load(writer);
    Begin();
}

void RunningGame::End()
{
    if (!loaded || !m_begun) return;
    // Cleared before the teardown, so the destructor does nothing after an explicit End.
    m_begun = false;
    Run_EndGame();
    FINALIZE_Run_Main();
    Room_Free();
}

gamedata::Sprite& AddSquareSprite(gamedata::GameDataWriter& writer, const char* name, int size, int origin)
{
    std::vector<uint8_t> rgba(size_t(size) * size_t(size) * 4, 0xFF);
    writer.textures.push_back(gamedata::Texture::FromPixels(size, size, rgba));
    gamedata::TexturePageEntry page;
    page.srcWidth = page.dstWidth = page.fullWidth = size;
    page.srcHeight = page.dstHeight = page.fullHeight = size;
    writer.texturePages.push_back(page);
    gamedata::Sprite sprite;
    sprite.name = name;
    sprite.width = sprite.height = size;
    // The box edges are inclusive: a size of 32 gives 31.
    sprite.bboxRight = sprite.bboxBottom = size - 1;
    sprite.xorigin = sprite.yorigin = origin;
    // The frame refers to page 0, so the page added above must be the writer's first.
    sprite.frames = {0};
    writer.sprites = {sprite};
    return *writer.sprites[0];
}

gamedata::Room& AddRoom(gamedata::GameDataWriter& writer, const char* name, int side, int count,
                        const std::function<int(int)>& objectOf, int rowWidth)
{
    gamedata::Room room;
    room.name = name;
    // A side of 0 leaves the room at the writer's default size.
    if (side > 0) room.width = room.height = side;
    for (int i = 0; i < count; ++i) {
        gamedata::RoomInstance instance;
        instance.object = objectOf(i);
        instance.id = 100001 + i;
        if (rowWidth > 0) {
            // Instances stand one unit apart: with rowWidth 100, i = 250 lands at (50, 2).
            instance.x = i % rowWidth;
            instance.y = i / rowWidth;
        }
        room.instances.push_back(instance);
    }
    writer.rooms = {room};
    return *writer.rooms[0];
}

bool GameReady(benchmark::State& state, const RunningGame& game, int instances)
{
    // The order matters, since Run_Room is tested for null before its active count is read.
    return Ready(state,
                 game.loaded && Run_Room != nullptr && (instances == 0 || Run_Room->m_Active.m_Count == instances),
                 "the game did not load");
}

}  // namespace bench
