// Start-up of the program on a small writer-made game: the time from
// starting the process to its first presented frame, and the process's peak
// resident memory over a "-runTest" run. Beside it, the same figures of two
// processes that only open a window with an OpenGL context: one that presents
// a frame it never drew into (what the machine's video driver costs before any
// of our work), and one that presents ten frames of one textured quad drawn
// through a shader, the least a runner whose frames draw asks of the driver
// (a software driver builds its shader compiler for the first draw). The
// second is the like-for-like baseline of the program's figures; the first is
// kept to compare with earlier figures. Run with the video driver of the
// machine (SDL_VIDEODRIVER=offscreen without a display).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gamedata/GameDataWriter.h"
#include "host/host_gl.h"

extern char** environ;

namespace {

constexpr char kMarker[] = "runTest: first frame presented";
constexpr char kBareEnvironment[] = "PELLARY_BENCH_BARE_CONTEXT";
constexpr char kBareQuad[] = "quad";
constexpr int kRunTestFrames = 10;

// The OpenGL 2.1 entry points the quad baseline draws with.
#define BARE_GL_ENTRY_POINTS(X) \
    X(CreateShader, glCreateShader) \
    X(ShaderSource, glShaderSource) \
    X(CompileShader, glCompileShader) \
    X(CreateProgram, glCreateProgram) \
    X(AttachShader, glAttachShader) \
    X(BindAttribLocation, glBindAttribLocation) \
    X(LinkProgram, glLinkProgram) \
    X(GetProgramiv, glGetProgramiv) \
    X(UseProgram, glUseProgram) \
    X(GetUniformLocation, glGetUniformLocation) \
    X(Uniform1i, glUniform1i) \
    X(GenBuffers, glGenBuffers) \
    X(BindBuffer, glBindBuffer) \
    X(BufferData, glBufferData) \
    X(VertexAttribPointer, glVertexAttribPointer) \
    X(EnableVertexAttribArray, glEnableVertexAttribArray) \
    X(GenTextures, glGenTextures) \
    X(BindTexture, glBindTexture) \
    X(TexParameteri, glTexParameteri) \
    X(TexImage2D, glTexImage2D) \
    X(Viewport, glViewport) \
    X(ClearColor, glClearColor) \
    X(Clear, glClear) \
    X(DrawArrays, glDrawArrays)

// Makes the shader program, a 64 x 64 texture and the vertex buffer of one
// quad over the window and draws it; false when the context lacks an entry
// point or the program does not link. Each later frame draws it again.
bool DrawTexturedQuad(HostGLWindow* window)
{
    static bool s_made = false;
    static void (*s_clear)(GLbitfield) = nullptr;
    static void (*s_draw)(GLenum, GLint, GLsizei) = nullptr;
    if (s_made) {
        s_clear(GL_COLOR_BUFFER_BIT);
        s_draw(GL_TRIANGLES, 0, 6);
        return true;
    }
    struct {
#define BARE_GL_MEMBER(member, name) decltype(&name) member;
        BARE_GL_ENTRY_POINTS(BARE_GL_MEMBER)
#undef BARE_GL_MEMBER
    } gl{};
#define BARE_GL_LOAD(member, name)                                      \
    gl.member = reinterpret_cast<decltype(&name)>(Host_GL_GetProcAddress(#name));        \
    if (gl.member == nullptr) return false;
    BARE_GL_ENTRY_POINTS(BARE_GL_LOAD)
#undef BARE_GL_LOAD
    static const char* const kVertex =
        "#version 120\n"
        "attribute vec2 a_position;\n"
        "attribute vec2 a_texcoord;\n"
        "varying vec2 v_texcoord;\n"
        "void main() { v_texcoord = a_texcoord; gl_Position = vec4(a_position, 0.0, 1.0); }\n";
    static const char* const kFragment =
        "#version 120\n"
        "uniform sampler2D u_texture;\n"
        "varying vec2 v_texcoord;\n"
        "void main() { gl_FragColor = texture2D(u_texture, v_texcoord); }\n";
    const GLuint program = gl.CreateProgram();
    for (const auto& [kind, text] : {std::pair{GLenum(GL_VERTEX_SHADER), kVertex}, {GL_FRAGMENT_SHADER, kFragment}}) {
        const GLuint shader = gl.CreateShader(kind);
        gl.ShaderSource(shader, 1, &text, nullptr);
        gl.CompileShader(shader);
        gl.AttachShader(program, shader);
    }
    gl.BindAttribLocation(program, 0, "a_position");
    gl.BindAttribLocation(program, 1, "a_texcoord");
    gl.LinkProgram(program);
    GLint linked = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == 0) return false;
    gl.UseProgram(program);
    gl.Uniform1i(gl.GetUniformLocation(program, "u_texture"), 0);

    std::vector<uint32_t> texels(64 * 64);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = ((i / 8 + i / 512) & 1) != 0 ? 0xffffffffu : 0xff804020u;
    GLuint texture = 0;
    gl.GenTextures(1, &texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());

    // Two triangles of (x, y, u, v).
    static const float kQuad[] = {-1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1, -1, -1, 0, 0, 1, 1, 1, 1, -1, 1, 0, 1};
    GLuint buffer = 0;
    gl.GenBuffers(1, &buffer);
    gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
    gl.EnableVertexAttribArray(0);
    gl.EnableVertexAttribArray(1);

    int width = 0;
    int height = 0;
    Host_GL_GetDrawableSize(window, &width, &height);
    gl.Viewport(0, 0, width, height);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.DrawArrays(GL_TRIANGLES, 0, 6);
    s_clear = gl.Clear;
    s_draw = gl.DrawArrays;
    s_made = true;
    return true;
}

// The baseline processes: this program started again with the variable set,
// to "quad" for the drawing one.
[[maybe_unused]] const bool s_bareContext = [] {
    const char* kind = std::getenv(kBareEnvironment);
    if (kind == nullptr) return false;
    const bool quad = std::strcmp(kind, kBareQuad) == 0;
    HostGLWindow* window = Host_GL_OpenWindow("bare", 800, 480, false);
    if (window == nullptr) std::_Exit(1);
    if (quad && !DrawTexturedQuad(window)) std::_Exit(1);
    Host_GL_Present(window);
    std::printf("%s\n", kMarker);
    std::fflush(stdout);
    // The program's test run presents ten frames; so does the drawing baseline.
    if (quad)
        for (int frame = 1; frame < kRunTestFrames; ++frame) {
            if (!DrawTexturedQuad(window)) std::_Exit(1);
            Host_GL_Present(window);
        }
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

// Starts the program on the game, or, with no game, the baseline process of
// the given kind ("1" presents only, "quad" draws).
Run StartOnce(const std::string& game, const char* bareKind = "1")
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
    if (bare) env.push_back(std::string(kBareEnvironment) + "=" + bareKind);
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

void Measure(benchmark::State& state, const std::string& game, const char* bareKind = "1")
{
    double peak = 0;
    for (auto _ : state) {
        const Run run = StartOnce(game, bareKind);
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

// The earlier baseline: a frame presented without drawing.
void BM_BareContextToFirstFrame(benchmark::State& state) { Measure(state, std::string()); }
BENCHMARK(BM_BareContextToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The like-for-like baseline: ten frames of one textured quad through a shader.
void BM_BareQuadToFirstFrame(benchmark::State& state) { Measure(state, std::string(), kBareQuad); }
BENCHMARK(BM_BareQuadToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
