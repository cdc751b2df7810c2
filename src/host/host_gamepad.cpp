/*
 * Keeps a list of open SDL game controllers and lays out their controls for the gamepad back end.
 * While the service is started, RecordChange notes button changes as they arrive.
 * Host_Controllers_Poll drops unplugged controllers, opens new ones and moves each shown button on
 * by one step; Host_Controller_Read then copies out the button states together with the current
 * axes. List positions serve as controller numbers, so they hold only until the next poll, which
 * may remove an entry and shift those behind it.
 */
#include "host/host_gamepad.h"

#include <cstdio>
#include <vector>

#include <SDL.h>

#include "host/gamepad/DeviceScan.h"
#include "host/gamepad/PadChanges.h"

namespace {

// The controller buttons the pads show.
constexpr SDL_GameControllerButton kShownButtons[] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_DPAD_UP,
    SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
};

// A controller's buttons show every change since the last poll, one a poll.
struct Controller {
    // The entry owns this open handle; it is closed when the device is found detached or on the
    // last stop.
    SDL_GameController* controller;
    // SDL's instance id stays with a connected device, whereas device indexes shift as others come
    // and go.
    SDL_JoystickID id;
    CButtonChanges buttons[SDL_CONTROLLER_BUTTON_MAX];
};

std::vector<Controller> s_controllers;
// Starts not yet matched by a stop; the first and last ones set up and tear down.
int s_started = 0;
// Whether SDL queued changes since the poll last dropped them.
bool s_changesQueued = false;
CDeviceScanSchedule s_scan(SDL_GetTicks64);

// SDL's axes run from -32768 to 32767. Dividing by 32767 maps the top to exactly 1, and the
// bottom, about -1.00003, is held at -1.
float AxisValue(SDL_GameController* c, SDL_GameControllerAxis axis)
{
    const float v = static_cast<float>(SDL_GameControllerGetAxis(c, axis)) / 32767.0f;
    return v < -1.0f ? -1.0f : v;
}

float Button(const Controller& c, SDL_GameControllerButton button)
{
    return c.buttons[button].Shown() ? 1.0f : 0.0f;
}

// The pointer leads into the vector, so it must not be kept across a change of the list.
Controller* Find(SDL_JoystickID id)
{
    for (Controller& c : s_controllers)
        if (c.id == id) return &c;
    return nullptr;
}

int SDLCALL RecordChange(void*, SDL_Event* event)
{
    // The flag is set before button events are singled out, so that other pad changes also get
    // dropped from the queue by the next poll.
    if (Host_IsPadChange(*event)) s_changesQueued = true;
    if (event->type != SDL_CONTROLLERBUTTONDOWN && event->type != SDL_CONTROLLERBUTTONUP) return 0;
    if (Controller* c = Find(event->cbutton.which); c != nullptr && event->cbutton.button < SDL_CONTROLLER_BUTTON_MAX)
        c->buttons[event->cbutton.button].Changed();
    return 0;
}

}  // namespace

bool Host_Controllers_Start()
{
    // SDL counts subsystem starts too, so each successful start here needs its own stop, not just
    // the first.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    if (s_started++ == 0) {
        s_scan.Restart();
        Host_WatchPadChanges(RecordChange);
    }
    return true;
}

void Host_Controllers_Stop()
{
    if (s_started == 0) return;
    if (--s_started == 0) {
        // The watcher goes first, since it searches the list that is about to be emptied.
        Host_StopWatchingPadChanges(RecordChange);
        for (Controller& c : s_controllers) SDL_GameControllerClose(c.controller);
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
    // The index moves on only past a controller that stays; after an erase the next one already
    // stands at i.
    for (size_t i = 0; i < s_controllers.size();) {
        if (SDL_GameControllerGetAttached(s_controllers[i].controller)) {
            ++i;
            continue;
        }
        SDL_GameControllerClose(s_controllers[i].controller);
        s_controllers.erase(s_controllers.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const int devices = SDL_NumJoysticks();
    for (int d = 0; d < devices; ++d) {
        // Skips devices already in the list and joysticks that SDL has no controller mapping for.
        if (Find(SDL_JoystickGetDeviceInstanceID(d)) != nullptr || !SDL_IsGameController(d)) continue;
        if (SDL_GameController* c = SDL_GameControllerOpen(d))
            s_controllers.push_back({c, SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)), {}});
    }
    // A poll shows one change a button (a newly opened controller's state is
    // read from the next update on).
    for (Controller& c : s_controllers)
        for (SDL_GameControllerButton b : kShownButtons)
            c.buttons[b].Next(SDL_GameControllerGetButton(c.controller, b) != 0);
    // The changes have been taken into the list by now, so their queued events are no longer
    // needed.
    if (s_changesQueued) Host_DropQueuedPadChanges();
    s_changesQueued = false;
    return static_cast<int>(s_controllers.size());
}

void Host_Controllers_SetScanClock(uint64_t (*clock)()) { s_scan.SetClock(clock); }

bool Host_Controller_Read(int i, float* buttons, float* axes, char* name, size_t nameSize)
{
    // The caller's arrays must have room for 26 buttons and 4 axes; nothing is written when the
    // index is out of range.
    if (i < 0 || static_cast<size_t>(i) >= s_controllers.size()) return false;
    const Controller& controller = s_controllers[static_cast<size_t>(i)];
    SDL_GameController* c = controller.controller;
    static const SDL_GameControllerButton kFaces[6] = {
        SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y,
        SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
    static const SDL_GameControllerButton kPad[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                                     SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
    // Values first (0-5, 7-10), then the same controls as pressed flags (11-16, 17-20).
    for (int k = 0; k < 6; ++k) buttons[k] = buttons[11 + k] = Button(controller, kFaces[k]);
    buttons[6] = Button(controller, SDL_CONTROLLER_BUTTON_START);
    for (int k = 0; k < 4; ++k) buttons[7 + k] = buttons[17 + k] = Button(controller, kPad[k]);
    // The triggers are the only buttons with values between 0 and 1; the others give 0 or 1.
    buttons[21] = AxisValue(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    buttons[22] = AxisValue(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    buttons[23] = Button(controller, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    buttons[24] = Button(controller, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    buttons[25] = Button(controller, SDL_CONTROLLER_BUTTON_BACK);
    // Stick y grows downwards, as the scripts' axes do.
    axes[0] = AxisValue(c, SDL_CONTROLLER_AXIS_LEFTX);
    axes[1] = AxisValue(c, SDL_CONTROLLER_AXIS_LEFTY);
    axes[2] = AxisValue(c, SDL_CONTROLLER_AXIS_RIGHTX);
    axes[3] = AxisValue(c, SDL_CONTROLLER_AXIS_RIGHTY);
    if (name != nullptr && nameSize > 0) {
        const char* product = SDL_GameControllerName(c);
        // A long name is cut to fit and still ends in a zero; a controller without a name gives an
        // empty string.
        std::snprintf(name, nameSize, "%s", product != nullptr ? product : "");
    }
    return true;
}
