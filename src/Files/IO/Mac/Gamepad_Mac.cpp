// The gamepad back ends: the gamepad library when it loads with all of its
// entries, else four pads of our own fed from the system's controllers.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/Runner/Runner_Form.h"
#include "host/host_gamepad.h"

namespace {

// Drives gamepads through one of two back ends, picked at init: a shared library called through
// s_library, or built-in HVGamePad objects refreshed from the host's controllers. A non-null
// s_library.m_handle marks the first and g_GameControllerFlag the second; update, quit and the
// translations test the library first. Until an init has run, updates do nothing and translations
// return the code unchanged. With the built-in pads, each update records a profile per pad, and
// the translations depend on it.
constexpr const char* kLibraryName = "libZantorGamepad.so";
constexpr int kBuiltInPads = 4;

using TVoidEntry = void (*)();
using TTranslateEntry = int (*)(int, int);

// Filled as a whole or not at all, so a non-null m_handle also vouches for the four entries beside
// it.
struct SGamepadLibrary {
    void* m_handle = nullptr;
    TVoidEntry m_quit = nullptr;
    TVoidEntry m_update = nullptr;
    TTranslateEntry m_translateButton = nullptr;
    TTranslateEntry m_translateAxis = nullptr;
};
SGamepadLibrary s_library;

// Set when the built-in back end drives the pads.
bool g_GameControllerFlag = false;

enum : int32_t { PROFILE_NONE = 0, PROFILE_STANDARD = 1, PROFILE_EXTENDED = 2 };
int32_t s_profile[kBuiltInPads];
bool s_pausePressed[kBuiltInPads];
// Scratch shared by all pads: each successful read is handed to its pad before the next one
// overwrites it.
float s_buttons[HOST_CONTROLLER_BUTTONS];
float s_axes[HOST_CONTROLLER_AXES];

// Loads the library and every entry; on any failure nothing stays loaded.
bool LoadLibrary(const char* path)
{
    // Clears any earlier error, so that the text fetched after a failed dlopen belongs to that
    // call.
    dlerror();
    void* handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        if (error != nullptr)
            rel_csol->Output("Unable to find %s at path %s. Error %s\n", kLibraryName, path, error);
        else
            rel_csol->Output("Unable to find %s at path %s. No dlerror \n", kLibraryName, path);
        return false;
    }
    auto enumerate = reinterpret_cast<TVoidEntry>(dlsym(handle, "EnumerateGamepads"));
    auto init = reinterpret_cast<TVoidEntry>(dlsym(handle, "ZantorGamepadInitM"));
    // Gathered in a local first: a library that fails the check below leaves s_library empty and
    // GamepadLibraryInUse() false.
    SGamepadLibrary library;
    library.m_handle = handle;
    library.m_quit = reinterpret_cast<TVoidEntry>(dlsym(handle, "ZantorGamepadQuitM"));
    library.m_update = reinterpret_cast<TVoidEntry>(dlsym(handle, "ZantorGamepadUpdateM"));
    library.m_translateButton = reinterpret_cast<TTranslateEntry>(dlsym(handle, "ZantorTranslateGamepadButtonM"));
    library.m_translateAxis = reinterpret_cast<TTranslateEntry>(dlsym(handle, "ZantorTranslateGamepadAxisM"));
    const struct {
        const char* name;
        bool found;
    } entries[] = {
        {"EnumerateGamepads", enumerate != nullptr},
        {"ZantorGamepadInitM", init != nullptr},
        {"ZantorGamepadQuitM", library.m_quit != nullptr},
        {"ZantorGamepadUpdateM", library.m_update != nullptr},
        {"ZantorTranslateGamepadButtonM", library.m_translateButton != nullptr},
        {"ZantorTranslateGamepadAxisM", library.m_translateAxis != nullptr},
    };
    // Every entry is called without a check later: a library lacking one is not used.
    for (const auto& entry : entries) {
        if (entry.found) continue;
        rel_csol->Output("%s at path %s lacks the entry %s; using the built-in gamepads\n", kLibraryName, path,
                         entry.name);
        // None of the entries looked up has been called yet, so unlike in GamepadQuitM the library
        // can be unloaded.
        dlclose(handle);
        return false;
    }
    s_library = library;
    enumerate();
    init();
    rel_csol->Output("%s found at path %s\n", kLibraryName, path);
    return true;
}

void StartBuiltInPads()
{
    g_GameControllerFlag = true;
    Host_Controllers_Start();
    HVGamePad::SetGamePadCount(kBuiltInPads);
    rel_csol->Output("GamepadInitM");
    for (int i = 0; i < kBuiltInPads; ++i) {
        // Until an update finds a controller for this pad, its gamepad codes translate to -1.
        s_profile[i] = PROFILE_NONE;
        s_pausePressed[i] = false;
        auto* pad = new HVGamePad(HOST_CONTROLLER_BUTTONS, HOST_CONTROLLER_AXES);
        // Not connected from the start: no event.
        pad->m_connected = false;
        // The table holds the only pointer kept here; GamepadQuitM deletes the pad through it.
        HVGamePad::ms_ppGamePads[i] = pad;
    }
}

}  // namespace

bool GamepadLibraryInUse() { return s_library.m_handle != nullptr; }

void GamepadInitFromLibrary(const char* path)
{
    // A repeated init is ignored while either back end runs; otherwise StartBuiltInPads would
    // overwrite pads that were never deleted.
    if (GamepadLibraryInUse() || g_GameControllerFlag) return;
    // A null path skips the library and goes straight to the built-in pads.
    if (path != nullptr && LoadLibrary(path)) return;
    StartBuiltInPads();
}

void GamepadInitM()
{
    const std::string path = Runner_ExecutableFolder() + "/../Frameworks/" + kLibraryName;
    GamepadInitFromLibrary(path.c_str());
}

void GamepadQuitM()
{
    if (GamepadLibraryInUse()) {
        s_library.m_quit();
        // The library stays mapped until the process ends: SDL may still hold
        // blocks or callbacks that came from it.
        s_library = SGamepadLibrary{};
        // With s_library cleared, a later init may load again. The pad table is left alone, as
        // StartBuiltInPads did not fill it for this back end.
        return;
    }
    // Must run before the count is set to 0, since the count bounds the loop.
    for (int i = 0; i < HVGamePad::msGamePadCount; ++i) {
        delete HVGamePad::ms_ppGamePads[i];
        HVGamePad::ms_ppGamePads[i] = nullptr;
    }
    HVGamePad::SetGamePadCount(0);
    if (g_GameControllerFlag) Host_Controllers_Stop();
    g_GameControllerFlag = false;
    rel_csol->Output("GamepadQuitM\n");
}

void GamepadUpdateM()
{
    if (GamepadLibraryInUse())
        s_library.m_update();
    else if (g_GameControllerFlag)
        UpdateIOSControllers();
}

bool GamepadSupportedM() { return true; }

void GamepadReportFailureM() {}

int TranslateGamepadButtonM(int pad, int code)
{
    if (GamepadLibraryInUse()) return s_library.m_translateButton(pad, code);
    // Codes below GAMEPAD_FIRST_CODE pass through unchanged.
    if (g_GameControllerFlag && code >= GAMEPAD_FIRST_CODE) return TranslateIOSGamepadButton(pad, code);
    return code;
}

int TranslateGamepadAxisM(int pad, int code)
{
    if (GamepadLibraryInUse()) return s_library.m_translateAxis(pad, code);
    if (g_GameControllerFlag && code >= GAMEPAD_FIRST_CODE) return TranslateIOSGamepadAxis(pad, code);
    return code;
}

// Maps a code to a host button index, or -1 when the pad is out of range, has no controller or
// lacks the button. On an extended pad 32775 gives 21; on a standard one it gives -1.
int TranslateIOSGamepadButton(int pad, int code)
{
    if (code < GAMEPAD_FIRST_CODE) return code;
    if (pad < 0 || pad >= kBuiltInPads || s_profile[pad] == PROFILE_NONE) return -1;
    const bool extended = s_profile[pad] == PROFILE_EXTENDED;
    switch (code) {
    case 32769: return 11;
    case 32770: return 12;
    case 32771: return 13;
    case 32772: return 14;
    case 32773: return 15;
    case 32774: return 16;
    case 32775: return extended ? 21 : -1;
    case 32776: return extended ? 22 : -1;
    case 32777: return 25;
    case 32778: return 6;
    case 32779: return 24;
    case 32780: return 23;
    case 32781: return 17;
    case 32782: return 18;
    case 32783: return 19;
    case 32784: return 20;
    default: return -1;
    }
}

int TranslateIOSGamepadAxis(int pad, int code)
{
    if (code < GAMEPAD_FIRST_CODE) return code;
    // The four codes map onto axes 0 to 3: 32786 gives 32786 - 32785 = 1. Other profiles have no
    // axes here.
    if (pad >= 0 && pad < kBuiltInPads && s_profile[pad] == PROFILE_EXTENDED && code >= 32785 && code <= 32788)
        return code - 32785;
    return -1;
}

void UpdateIOSControllers()
{
    const int listed = Host_Controllers_Poll();
    // Bounded by the profile array and by the pad table, whose count is 0 after a quit.
    for (int i = 0; i < kBuiltInPads && i < HVGamePad::msGamePadCount; ++i) {
        HVGamePad* pad = HVGamePad::ms_ppGamePads[i];
        if (pad == nullptr) continue;
        char name[GAMEPAD_DESCRIPTION_SIZE];
        // With two controllers listed, pads 0 and 1 are read and pads 2 and 3 fall through to the
        // disconnect below, as does a pad whose read fails.
        if (i < listed && Host_Controller_Read(i, s_buttons, s_axes, name, sizeof name)) {
            // The system's controllers all come with the extended layout.
            s_pausePressed[i] = false;
            // Set before SetConnected, so that a translation made during that call already finds
            // the layout.
            s_profile[i] = PROFILE_EXTENDED;
            pad->UpdateCounts(HOST_CONTROLLER_BUTTONS, HOST_CONTROLLER_AXES);
            // Only the change to connected sets the id and reports it; later updates just pass on
            // new values.
            if (!pad->m_connected) {
                pad->SetDeviceId(name[0] != '\0' ? name : "iOS Extended Controller");
                pad->SetConnected(true);
            }
            pad->Update(s_buttons, s_axes);
            continue;
        }
        // Cleared even for a pad that was not connected, so its gamepad codes translate to -1 from
        // here on.
        s_profile[i] = PROFILE_NONE;
        if (pad->m_connected) {
            pad->SetDeviceId("");
            pad->SetConnected(false);
        }
    }
}
