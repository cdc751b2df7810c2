// The pad table: one HVGamePad per slot, holding the current and previous
// values of its buttons, axes and hats. A back end (the gamepad library or the
// built-in four-pad one) keeps the pads current; scripts ask them questions.
// Every operation is exported: the gamepad library calls them by name.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

struct SGamepadMapping;

// Button index bits: an axis read as a button (its positive half unless one of
// the two source bits says otherwise).
constexpr int GAMEPAD_SWITCH_SOURCE_AXIS = 0x1000;
constexpr int GAMEPAD_SWITCH_SOURCE_NEG_AXIS = 0x2000;
constexpr int GAMEPAD_SWITCH_SOURCE_FULL_AXIS = 0x4000;
// Axis index bits: 0x1000 names a button read as an axis; 0x8000 negates.
constexpr int GAMEPAD_AXIS_FROM_BUTTON = 0x1000;
constexpr int GAMEPAD_AXIS_NEGATE = 0x8000;
// Script control codes start here; lower codes are plain indices.
constexpr int GAMEPAD_FIRST_CODE = 0x8000;

constexpr int GAMEPAD_DESCRIPTION_SIZE = 512;
// The asynchronous system event that carries connection changes.
constexpr int GAMEPAD_ASYNC_SYSTEM_EVENT = 75;

struct SGamepadOption {
    const char* m_pName;
    RValue m_value;
    bool m_set;
};

class __attribute__((visibility("default"))) HVGamePad {
public:
    bool m_connected = false;
    int32_t m_buttonCount = 0;
    int32_t m_axisCount = 0;
    int32_t m_hatCount = 0;
    float* m_pPrevButtonValues = nullptr;
    float* m_pButtonValues = nullptr;
    float* m_pAxisValues = nullptr;
    float* m_pPrevAxisValues = nullptr;
    unsigned* m_pHatValues = nullptr;
    unsigned* m_pPrevHatValues = nullptr;
    SGamepadMapping* m_pMapping = nullptr;
    char* m_pGUID = nullptr;
    float m_buttonThreshold = 0.5f;
    float m_axisDeadzone = 0.0f;
    float m_motorLeft = 0.0f;
    float m_motorRight = 0.0f;
    char m_description[GAMEPAD_DESCRIPTION_SIZE] = {};
    SGamepadOption* m_pOptions = nullptr;
    int32_t m_optionCount = 0;

    HVGamePad();
    HVGamePad(int buttons, int axes);
    HVGamePad(int buttons, int axes, int options);
    ~HVGamePad();
    HVGamePad(const HVGamePad&) = delete;
    HVGamePad& operator=(const HVGamePad&) = delete;

    void Clear();
    void UpdateCounts(int buttons, int axes);
    void UpdateCounts(int buttons, int axes, int hats);
    void UpdateOptionCount(int count);
    // The current values become the previous ones, then the given arrays
    // (each optional) are copied in.
    void Update(const float* buttons, const float* axes);
    void Update(const float* buttons, const float* axes, const unsigned* hats);
    // A change queues "gamepad discovered" or "gamepad lost"; a pad that is
    // no longer connected reads all zeros.
    void SetConnected(bool connected);
    void SetDeviceId(const char* description);
    void SetGuid(const char* guid);
    const char* GetGuid() const { return m_pGUID; }
    // Takes the database mapping of the GUID on this platform (or none).
    void FindMappingFromGUID(const unsigned char* guid16);
    // Parses and takes a mapping (none when it does not parse).
    void AddMapping(const char* text);
    void RemoveMapping();
    // The mapping's text form (a new block, ZTFree), or null without one.
    char* GetMappingString() const;

    int ButtonCount() const { return m_connected ? m_buttonCount : 0; }
    int AxisCount() const { return m_connected ? m_axisCount : 0; }
    int HatCount() const { return m_connected ? m_hatCount : 0; }
    bool ButtonDown(int index) const;
    bool ButtonPressed(int index) const;
    bool ButtonReleased(int index) const;
    float ButtonValue(int index) const;
    float AxisValue(int index) const;
    unsigned HatValue(int index) const;
    // The button value of an axis-source index from the given axis values;
    // false for an index that names no axis source.
    bool GetButtonValueFromAxis(int index, const float* axes, float* value) const;

    void SetColour(int kind, unsigned colour);
    void SetMotorSpeeds(float left, float right);

    SGamepadOption* GetOption(const char* name);
    bool SetOption(const char* name, RValue& value);
    SGamepadOption* SelectNextUninitializedOption(const char* name);
    void InitOptionBool(const char* name, bool value);
    void InitOptionInt32(const char* name, int32_t value);
    void InitOptionInt64(const char* name, int64_t value);
    void InitOptionDouble(const char* name, double value);
    void InitOptionString(const char* name, const char* value);

    static void SetGamePadCount(int count);

    static int32_t msGamePadCount;
    static HVGamePad** ms_ppGamePads;

private:
    float PlainButton(const float* values, int index) const;
    // The value of any button index from one set of values; false when invalid.
    bool ButtonFrom(const float* buttons, const float* axes, int index, float* value) const;
    void ReleaseMapping();
};

// The slot of a pad in the table, or -1.
int GamePadIndex(const HVGamePad* pad);
// The pad of a script's index, or null for indices outside the table.
HVGamePad* GamePadAt(int index);

// Every connected pad is marked not connected ("gamepad lost"); every pad cleared.
__attribute__((visibility("default"))) void ForgetAllGamePads();
// "gamepad discovered" again for every connected pad (the game restarted).
void GamePadRestart();

// The back end (the library when it loads, else the built-in four pads).
void GamepadInitM();
void GamepadQuitM();
void GamepadUpdateM();
bool GamepadSupportedM();
void GamepadReportFailureM();
int TranslateGamepadButtonM(int pad, int code);
int TranslateGamepadAxisM(int pad, int code);
// Starts the back end with the library at that path (GamepadInitM gives the
// bundle's frameworks folder); the built-in pads when it does not load or
// lacks an entry.
void GamepadInitFromLibrary(const char* path);
// Whether the gamepad library drives the pads.
bool GamepadLibraryInUse();

// The built-in back end.
void UpdateIOSControllers();
int TranslateIOSGamepadButton(int pad, int code);
int TranslateIOSGamepadAxis(int pad, int code);
