// The two input stages of a step that gestures and gamepads add, the gamepad
// poll of the latch with four idle pads attached (by the built-in back end and
// by the gamepad library) and the gesture stage of a game that uses gestures
// with no finger down, beside SDL's own controller update over the same four
// devices.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_Gestures.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int kPads = 4;

// Four virtual controllers, attached once for the whole run.
void AttachIdlePads()
{
    static const bool attached = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        MemoryManager::Init();
        SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
        for (int i = 0; i < kPads; ++i)
            SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                      SDL_CONTROLLER_BUTTON_MAX, 0);
        return true;
    }();
    (void)attached;
}

void RunBackEnd(benchmark::State& state, const char* library)
{
    AttachIdlePads();
    GamepadInitFromLibrary(library);
    GamepadUpdateM();
    int connected = 0;
    for (int i = 0; i < HVGamePad::msGamePadCount; ++i) connected += GamePadAt(i)->m_connected ? 1 : 0;
    if (connected != kPads) state.SkipWithError("the pads did not connect");
    g_isVarnel = true;
    g_countUsesGestures = 1;
    for (auto _ : state) {
        GamepadUpdateM();
        HandleGestures();
    }
    g_countUsesGestures = -1;
    GamepadQuitM();
}

void BM_BuiltInBackEndPoll(benchmark::State& state) { RunBackEnd(state, nullptr); }
BENCHMARK(BM_BuiltInBackEndPoll);

void BM_LibraryPoll(benchmark::State& state)
{
    SGamepadMapping::LoadDatabase();
    RunBackEnd(state, PELLARY_GAMEPAD_LIBRARY);
    SGamepadMapping::ClearDatabase();
}
BENCHMARK(BM_LibraryPoll);

void BM_SDLControllerUpdateAlone(benchmark::State& state)
{
    AttachIdlePads();
    std::vector<SDL_GameController*> controllers;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) controllers.push_back(SDL_GameControllerOpen(i));
    for (auto _ : state) SDL_GameControllerUpdate();
    for (SDL_GameController* c : controllers) SDL_GameControllerClose(c);
}
BENCHMARK(BM_SDLControllerUpdateAlone);

}  // namespace
