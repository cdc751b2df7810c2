#include "host/host_gamepad.h"

#include <cstdio>
#include <vector>

#include <SDL.h>

#include "host/gamepad/DeviceScan.h"

namespace {

std::vector<SDL_GameController*> s_controllers;
int s_started = 0;
CDeviceScanSchedule s_scan(SDL_GetTicks64);

float AxisValue(SDL_GameController* c, SDL_GameControllerAxis axis)
{
    const float v = static_cast<float>(SDL_GameControllerGetAxis(c, axis)) / 32767.0f;
    return v < -1.0f ? -1.0f : v;
}

float Button(SDL_GameController* c, SDL_GameControllerButton button)
{
    return SDL_GameControllerGetButton(c, button) != 0 ? 1.0f : 0.0f;
}

bool Listed(SDL_JoystickID id)
{
    for (SDL_GameController* c : s_controllers)
        if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) return true;
    return false;
}

}  // namespace

bool Host_Controllers_Start()
{
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    // The step polls the devices itself; their events would only fill the queue.
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_JoystickEventState(SDL_IGNORE);
    if (s_started++ == 0) s_scan.Restart();
    return true;
}

void Host_Controllers_Stop()
{
    if (s_started == 0) return;
    if (--s_started == 0) {
        for (SDL_GameController* c : s_controllers) SDL_GameControllerClose(c);
        s_controllers.clear();
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

int Host_Controllers_Poll()
{
    if (s_started == 0) return 0;
    // With no controller open the update would only look for devices.
    if (s_controllers.empty() && !s_scan.TakeDue()) return 0;
    SDL_GameControllerUpdate();
    for (size_t i = 0; i < s_controllers.size();) {
        if (SDL_GameControllerGetAttached(s_controllers[i])) {
            ++i;
            continue;
        }
        SDL_GameControllerClose(s_controllers[i]);
        s_controllers.erase(s_controllers.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const int devices = SDL_NumJoysticks();
    for (int d = 0; d < devices; ++d) {
        if (Listed(SDL_JoystickGetDeviceInstanceID(d)) || !SDL_IsGameController(d)) continue;
        if (SDL_GameController* c = SDL_GameControllerOpen(d)) s_controllers.push_back(c);
    }
    // Newly opened controllers read their state from the next update on.
    return static_cast<int>(s_controllers.size());
}

void Host_Controllers_SetScanClock(uint64_t (*clock)()) { s_scan.SetClock(clock); }

bool Host_Controller_Read(int i, float* buttons, float* axes, char* name, size_t nameSize)
{
    if (i < 0 || static_cast<size_t>(i) >= s_controllers.size()) return false;
    SDL_GameController* c = s_controllers[static_cast<size_t>(i)];
    static const SDL_GameControllerButton kFaces[6] = {
        SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y,
        SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
    static const SDL_GameControllerButton kPad[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                                     SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
    // Values first (0-5, 7-10), then the same controls as pressed flags (11-16, 17-20).
    for (int k = 0; k < 6; ++k) buttons[k] = buttons[11 + k] = Button(c, kFaces[k]);
    buttons[6] = Button(c, SDL_CONTROLLER_BUTTON_START);
    for (int k = 0; k < 4; ++k) buttons[7 + k] = buttons[17 + k] = Button(c, kPad[k]);
    buttons[21] = AxisValue(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    buttons[22] = AxisValue(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    buttons[23] = Button(c, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    buttons[24] = Button(c, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    buttons[25] = Button(c, SDL_CONTROLLER_BUTTON_BACK);
    // Stick y grows downwards, as the scripts' axes do.
    axes[0] = AxisValue(c, SDL_CONTROLLER_AXIS_LEFTX);
    axes[1] = AxisValue(c, SDL_CONTROLLER_AXIS_LEFTY);
    axes[2] = AxisValue(c, SDL_CONTROLLER_AXIS_RIGHTX);
    axes[3] = AxisValue(c, SDL_CONTROLLER_AXIS_RIGHTY);
    if (name != nullptr && nameSize > 0) {
        const char* product = SDL_GameControllerName(c);
        std::snprintf(name, nameSize, "%s", product != nullptr ? product : "");
    }
    return true;
}
