// libZantorGamepad: enumerates and polls the system's joysticks through SDL2
// and keeps the runner's pad table current through HVGamePad alone.
//
// Raw buttons and hats show every change SDL read from the device since the
// last update, one an update (PadChanges.h): a quick tap between two steps is
// pressed in one step and released in the next, mapped or not.
//
// A pad whose controller has a mapping (the runner's database entry for its
// GUID, else the mapping SDL generates or carries for it) shows the standard
// layout below, its values worked out from the raw controls by that mapping;
// a pad without one shows its raw buttons, axes and hats, and the script
// control codes name nothing on it.
#include <SDL.h>

#include <vector>

#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "host/gamepad/DeviceScan.h"
#include "host/gamepad/PadChanges.h"

#define ZANTOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The standard layout: buttons are the controls a to dpright (ids 0 to 15),
// then back; axes are the two sticks.
constexpr int kMappedButtons = 17;
constexpr int kMappedAxes = 4;
constexpr int kBackButton = 16;
constexpr eGPUserId kAxisIds[kMappedAxes] = {GP_LEFTX, GP_LEFTY, GP_RIGHTX, GP_RIGHTY};
// Button indices of the script codes 32769 to 32784.
constexpr int kCodeButtons[16] = {GP_A,         GP_B,      GP_X,          GP_Y,           GP_LEFTSHOULDER, GP_RIGHTSHOULDER,
                                  GP_LEFTTRIGGER, GP_RIGHTTRIGGER, kBackButton, GP_START,      GP_LEFTSTICK,
                                  GP_RIGHTSTICK, GP_DPUP,   GP_DPDOWN,     GP_DPLEFT,      GP_DPRIGHT};
constexpr int kFirstButtonCode = 32769;
constexpr int kFirstAxisCode = 32785;
constexpr int kMinimumPads = 4;

struct Device {
    SDL_Joystick* joystick;
    SDL_JoystickID id;
    HVGamePad* pad;
    std::vector<float> axes;
    std::vector<float> buttons;
    std::vector<unsigned> hats;
    std::vector<CButtonChanges> buttonChanges;
    std::vector<CHatChanges> hatChanges;
};

std::vector<Device> s_devices;
bool s_started = false;
// Whether SDL queued changes since the update last dropped them.
bool s_changesQueued = false;
CDeviceScanSchedule s_scan(SDL_GetTicks64);
float s_mappedButtons[kMappedButtons];
float s_mappedAxes[kMappedAxes];

bool InUse(const HVGamePad* pad)
{
    for (const Device& d : s_devices)
        if (d.pad == pad) return true;
    return false;
}

// A free pad of the table, the table growing by one when every pad is taken.
HVGamePad* FreePad()
{
    for (int i = 0; i < HVGamePad::msGamePadCount; ++i) {
        HVGamePad* pad = HVGamePad::ms_ppGamePads[i];
        if (pad != nullptr && !InUse(pad)) return pad;
    }
    const int slot = HVGamePad::msGamePadCount;
    HVGamePad::SetGamePadCount(slot + 1);
    HVGamePad::ms_ppGamePads[slot] = new HVGamePad();
    return HVGamePad::ms_ppGamePads[slot];
}

Device* Find(SDL_JoystickID id)
{
    for (Device& d : s_devices)
        if (d.id == id) return &d;
    return nullptr;
}

bool Listed(SDL_JoystickID id) { return Find(id) != nullptr; }

// Counts the changes of listed devices' buttons and hats; the controls of a
// device not listed yet are read as they stand once it is.
int SDLCALL RecordChange(void*, SDL_Event* event)
{
    if (Host_IsPadChange(*event)) s_changesQueued = true;
    switch (event->type) {
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        if (Device* d = Find(event->jbutton.which); d != nullptr && event->jbutton.button < d->buttonChanges.size())
            d->buttonChanges[event->jbutton.button].Changed();
        break;
    case SDL_JOYHATMOTION:
        if (Device* d = Find(event->jhat.which); d != nullptr && event->jhat.hat < d->hatChanges.size())
            d->hatChanges[event->jhat.hat].Changed(event->jhat.value);
        break;
    default: break;
    }
    return 0;
}

void Attach(int deviceIndex)
{
    SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex);
    if (joystick == nullptr) return;
    Device d{joystick, SDL_JoystickInstanceID(joystick), FreePad(), {}, {}, {}, {}, {}};
    d.axes.assign(static_cast<size_t>(SDL_max(SDL_JoystickNumAxes(joystick), 0)), 0.0f);
    d.buttons.assign(static_cast<size_t>(SDL_max(SDL_JoystickNumButtons(joystick), 0)), 0.0f);
    d.hats.assign(static_cast<size_t>(SDL_max(SDL_JoystickNumHats(joystick), 0)), 0u);
    d.buttonChanges.resize(d.buttons.size());
    d.hatChanges.resize(d.hats.size());
    const SDL_JoystickGUID guid = SDL_JoystickGetGUID(joystick);
    d.pad->FindMappingFromGUID(guid.data);
    if (d.pad->m_pMapping == nullptr && SDL_IsGameController(deviceIndex)) {
        if (char* mapping = SDL_GameControllerMappingForGUID(guid)) {
            d.pad->AddMapping(mapping);
            SDL_free(mapping);
        }
    }
    const char* name = SDL_JoystickName(joystick);
    d.pad->SetDeviceId(name != nullptr ? name : "");
    s_devices.push_back(d);
    d.pad->SetConnected(true);
}

void Detach(size_t i)
{
    Device& d = s_devices[i];
    d.pad->RemoveMapping();
    d.pad->SetDeviceId("");
    d.pad->SetConnected(false);
    SDL_JoystickClose(d.joystick);
    s_devices.erase(s_devices.begin() + static_cast<std::ptrdiff_t>(i));
}

void ReadRaw(Device& d)
{
    for (size_t a = 0; a < d.axes.size(); ++a) {
        const float v = static_cast<float>(SDL_JoystickGetAxis(d.joystick, static_cast<int>(a))) / 32767.0f;
        d.axes[a] = v < -1.0f ? -1.0f : v;
    }
    for (size_t b = 0; b < d.buttons.size(); ++b) {
        const bool held = SDL_JoystickGetButton(d.joystick, static_cast<int>(b)) != 0;
        d.buttons[b] = d.buttonChanges[b].Next(held) ? 1.0f : 0.0f;
    }
    for (size_t h = 0; h < d.hats.size(); ++h)
        d.hats[h] = d.hatChanges[h].Next(SDL_JoystickGetHat(d.joystick, static_cast<int>(h)));
}

void Present(Device& d)
{
    HVGamePad* pad = d.pad;
    const SGamepadMapping* mapping = pad->m_pMapping;
    if (mapping == nullptr) {
        pad->UpdateCounts(static_cast<int>(d.buttons.size()), static_cast<int>(d.axes.size()),
                          static_cast<int>(d.hats.size()));
        pad->Update(d.buttons.data(), d.axes.data(), d.hats.data());
        return;
    }
    auto value = [&](eGPUserId id) {
        return mapping->GetMappedPadValue(id, d.axes.data(), d.axes.size(), d.buttons.data(), d.buttons.size(),
                                          d.hats.data(), d.hats.size());
    };
    for (int id = GP_A; id <= GP_DPRIGHT; ++id) s_mappedButtons[id] = value(static_cast<eGPUserId>(id));
    s_mappedButtons[kBackButton] = value(GP_BACK);
    for (int a = 0; a < kMappedAxes; ++a) s_mappedAxes[a] = value(kAxisIds[a]);
    pad->UpdateCounts(kMappedButtons, kMappedAxes, 0);
    pad->Update(s_mappedButtons, s_mappedAxes, nullptr);
}

bool PadMapped(int pad)
{
    HVGamePad* p = GamePadAt(pad);
    return p != nullptr && p->m_pMapping != nullptr;
}

}  // namespace

ZANTOR_EXPORT void EnumerateGamepads()
{
    if (s_started || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
    s_started = true;
    Host_WatchPadChanges(RecordChange);
    HVGamePad::SetGamePadCount(kMinimumPads);
    for (int i = 0; i < kMinimumPads; ++i) HVGamePad::ms_ppGamePads[i] = new HVGamePad();
}

ZANTOR_EXPORT void ZantorGamepadInitM()
{
    if (!s_started) return;
    SDL_JoystickUpdate();
    s_scan.Scanned();
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) Attach(i);
}

ZANTOR_EXPORT void ZantorGamepadUpdateM()
{
    if (!s_started) return;
    // With no device open the update would only look for devices.
    if (s_devices.empty() && !s_scan.TakeDue()) return;
    SDL_JoystickUpdate();
    for (size_t i = 0; i < s_devices.size();) {
        if (SDL_JoystickGetAttached(s_devices[i].joystick))
            ++i;
        else
            Detach(i);
    }
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
        if (!Listed(SDL_JoystickGetDeviceInstanceID(i))) Attach(i);
    for (Device& d : s_devices) {
        ReadRaw(d);
        Present(d);
    }
    if (s_changesQueued) Host_DropQueuedPadChanges();
    s_changesQueued = false;
}

ZANTOR_EXPORT void ZantorGamepadQuitM()
{
    if (!s_started) return;
    for (Device& d : s_devices) SDL_JoystickClose(d.joystick);
    s_devices.clear();
    for (int i = 0; i < HVGamePad::msGamePadCount; ++i) {
        delete HVGamePad::ms_ppGamePads[i];
        HVGamePad::ms_ppGamePads[i] = nullptr;
    }
    HVGamePad::SetGamePadCount(0);
    Host_StopWatchingPadChanges(RecordChange);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    s_started = false;
    s_scan.Restart();
}

// The monotonic clock in milliseconds that times the looks for new devices
// while none is open (nullptr: the system's); the next update looks.
ZANTOR_EXPORT void ZantorGamepadSetScanClockM(uint64_t (*clock)()) { s_scan.SetClock(clock); }

ZANTOR_EXPORT int ZantorTranslateGamepadButtonM(int pad, int code)
{
    if (code < GAMEPAD_FIRST_CODE) return code;
    if (!PadMapped(pad) || code < kFirstButtonCode || code >= kFirstButtonCode + 16) return -1;
    return kCodeButtons[code - kFirstButtonCode];
}

ZANTOR_EXPORT int ZantorTranslateGamepadAxisM(int pad, int code)
{
    if (code < GAMEPAD_FIRST_CODE) return code;
    if (!PadMapped(pad) || code < kFirstAxisCode || code >= kFirstAxisCode + kMappedAxes) return -1;
    return code - kFirstAxisCode;
}
