// Every registered built-in, called as a script may call it, with every
// argument count from none to two past its registered count (a variable
// count: none to eight). The arguments lie in a heap block of exactly that
// many values, so the address sanitizer stops the program at any read of an
// argument the call did not pass. Each way the program can run is started in
// a process of its own, on a writer-made game of one room: the handlers meet
// a running room, a window and an instance for self.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Support.h"
#include "Files/Instance/Instance.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "builtinargs/started_program.h"
#include "gamedata/GameDataWriter.h"
#include "support/one_drawer_game.h"

namespace every_builtin {
namespace {

// Built-ins the sweep does not call, and why. Everything else is called.
const char* const kSkipped[] = {
    "game_end",      // ends the program
    "game_restart",  // ends the running game
};

// What a sweep fills every argument slot with: a number that names no
// asset, instance or structure, an empty string, an empty array.
enum class Fill { Number, Text, Array };
constexpr double kNothing = 321;

RValue Make(Fill fill)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    switch (fill) {
    case Fill::Number:
        v.kind = VALUE_REAL;
        v.val = kNothing;
        break;
    case Fill::Text: ZTCreateString(&v, ""); break;
    case Fill::Array: CreateArray(&v, 0); break;
    }
    return v;
}

// One call of the built-in with n arguments of one kind, in a block of
// exactly n values, as the call paths make it: the result preset undefined,
// the running name set. What it reports is recorded, what it throws caught.
void Call(const RFunction& builtin, int n, Fill fill, CInstance* self)
{
    auto* args = static_cast<RValue*>(std::malloc(sizeof(RValue) * static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i) args[i] = Make(fill);
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNDEFINED;
    {
        ZTErrorCapture capture;
        g_pFunction = builtin.f_name;
        try {
            builtin.f_routine(result, self, self, n, args);
        } catch (...) {
        }
        g_pFunction = nullptr;
    }
    FREE_RValue(&result);
    for (int i = 0; i < n; ++i) FREE_RValue(&args[i]);
    std::free(args);
}

// Calls every built-in whose handler is not in done yet; the handlers called.
int Sweep(std::set<TRoutine>& done, CInstance* self)
{
    const std::set<std::string> skipped(std::begin(kSkipped), std::end(kSkipped));
    int called = 0;
    for (int id = 0; id < the_numb; ++id) {
        const RFunction builtin = the_functions[id];
        if (skipped.count(builtin.f_name) != 0 || !done.insert(builtin.f_routine).second) continue;
        const int most = builtin.f_argnumb < 0 ? 8 : builtin.f_argnumb + 2;
        for (int n = 0; n <= most; ++n)
            for (Fill fill : {Fill::Number, Fill::Text, Fill::Array}) Call(builtin, n, fill, self);
        ++called;
    }
    return called;
}

struct Mode {
    uint32_t majorVersion;  // above 1: rooms of layers, and the layer built-ins registered
    bool device;            // an OpenGL context, as the shell makes one; without, drawing is off
};

// In the child process: starts the program on a game of one room holding
// one instance, as the shell does, sweeps the registry with debug mode on,
// then the handlers release mode binds instead, and ends the process with 0
// (any read past the arguments ends it before, with the sanitizer's report).
[[noreturn]] void StartAndSweep(Mode mode)
{
    // The console lines of thousands of refused calls say nothing here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(2);
    gamedata::GameDataWriter w;
    test_support::MakeOneDrawerGame(w, "obj", "rm", 64, 64);
    w.objects[0]->events.clear();
    w.header.majorVersion = mode.majorVersion;
    if (mode.majorVersion == 1) {
        w.rooms[0]->flags = 0;
        w.rooms[0]->layers.clear();
    }
    if (!builtinargs_test::StartProgram(w, mode.device)) std::_Exit(3);
    CInstance* self = CInstance::ms_ID2Instance.Find(100001);
    if (self == nullptr || the_numb < 2000 || g_isVarnel != (mode.majorVersion > 1)) std::_Exit(5);

    std::set<TRoutine> done;
    SetDebugMode(1);
    const int debug = Sweep(done, self);
    SetDebugMode(0);
    const int release = Sweep(done, self);
    std::fprintf(stderr, "%d built-ins, %d handlers called, %d of them bound in release mode only\n", the_numb,
                 debug + release, release);
    // Release mode binds other handlers to a few rows.
    std::_Exit(debug > 1500 && release > 0 ? 0 : 6);
}

TEST(EveryBuiltin, ReadsNoArgumentPastTheCountInLayerMode)
{
    EXPECT_EXIT(StartAndSweep({2, true}), testing::ExitedWithCode(0), "handlers called");
}

TEST(EveryBuiltin, ReadsNoArgumentPastTheCountInLegacyMode)
{
    EXPECT_EXIT(StartAndSweep({1, true}), testing::ExitedWithCode(0), "handlers called");
}

TEST(EveryBuiltin, ReadsNoArgumentPastTheCountWithoutAGraphicsDevice)
{
    EXPECT_EXIT(StartAndSweep({2, false}), testing::ExitedWithCode(0), "handlers called");
}

}  // namespace
}  // namespace every_builtin
