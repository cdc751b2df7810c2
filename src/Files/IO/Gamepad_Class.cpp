/*
 * Keeps the table of pads and works out what a script reads from one of them. UpdateCounts sizes
 * the arrays first; each Update then moves the current values to the previous set and copies in
 * new ones, and the pressed and released tests compare the two sets. Every button question goes
 * through ButtonFrom, which also follows index bits that send it to an axis. SetConnected reports
 * changes as asynchronous events that carry the pad's table slot, so a pad belongs in the table
 * before its state changes. Mappings and options hang on the pad and have ownership rules of their
 * own.
 */
#include "Files/IO/Gamepad_Class.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/Run/Run_Async.h"

int32_t HVGamePad::msGamePadCount = 0;
// Slots may be null, as a grown table starts its new slots empty; loops over it have to test for
// that.
HVGamePad** HVGamePad::ms_ppGamePads = nullptr;

namespace {

// The empty parentheses zero the new values. A count of 0 gives null, which delete[] accepts
// later.
template <typename T> T* NewValues(int count)
{
    return count > 0 ? new T[count]() : nullptr;
}

// Old values are dropped, not carried over, unless the count is unchanged. The old count must be
// the one the array was made with.
template <typename T> void Resize(T*& values, int oldCount, int count)
{
    if (oldCount == count) return;
    delete[] values;
    values = NewValues<T>(count);
}

int NonNegative(int count) { return count > 0 ? count : 0; }

// Each of the 2 map entries is a key, a number and a string. A pad that is not in the table is
// reported with index -1.
void QueueConnectionEvent(const HVGamePad* pad, bool discovered)
{
    const int map = CreateDsMap(2, "event_type", 0.0, discovered ? "gamepad discovered" : "gamepad lost",
                                "pad_index", static_cast<double>(GamePadIndex(pad)), nullptr);
    if (map >= 0) CreateAsynEventWithDSMap(map, GAMEPAD_ASYNC_SYSTEM_EVENT);
}

// The part of an axis read as a button: the negative half as its size, the
// rest as the value itself; zero inside the dead zone's negative side.
float AxisAsButton(float a, float deadzone, bool negativeHalf)
{
    // With a dead zone of 0.2, -0.6 gives 0.6, while -0.1 and all positive values give 0.
    if (negativeHalf) return a < -deadzone ? std::fabs(a) : 0.0f;
    return a > -deadzone ? a : 0.0f;
}

}  // namespace

HVGamePad::HVGamePad() = default;

HVGamePad::HVGamePad(int buttons, int axes) : HVGamePad(buttons, axes, 0) {}

// The member defaults have already set null arrays and zero counts, which the two calls need as
// the old sizes.
HVGamePad::HVGamePad(int buttons, int axes, int options)
{
    UpdateCounts(buttons, axes, 0);
    UpdateOptionCount(options);
}

// Counts of 0 make the same resizing code free the arrays and the option values.
HVGamePad::~HVGamePad()
{
    UpdateCounts(0, 0, 0);
    UpdateOptionCount(0);
    ReleaseMapping();
    ZTFree(m_pGUID);
}

// Zeroes both sets of values, so clearing a held button does not show up as a release. The counts
// and arrays stay.
void HVGamePad::Clear()
{
    // The count tests keep memset away from null arrays, which it may not be given even for zero
    // bytes.
    if (m_buttonCount > 0) {
        std::memset(m_pButtonValues, 0, sizeof(float) * m_buttonCount);
        std::memset(m_pPrevButtonValues, 0, sizeof(float) * m_buttonCount);
    }
    if (m_axisCount > 0) {
        std::memset(m_pAxisValues, 0, sizeof(float) * m_axisCount);
        std::memset(m_pPrevAxisValues, 0, sizeof(float) * m_axisCount);
    }
    if (m_hatCount > 0) {
        std::memset(m_pHatValues, 0, sizeof(unsigned) * m_hatCount);
        std::memset(m_pPrevHatValues, 0, sizeof(unsigned) * m_hatCount);
    }
    for (int i = 0; i < m_optionCount; ++i) {
        // Freed first, since the value may own a string. With its name gone the slot counts as
        // unused, so GetOption no longer finds it and an InitOption call can claim it again.
        FREE_RValue(&m_pOptions[i].m_value);
        m_pOptions[i].m_pName = nullptr;
        SetUndefined(&m_pOptions[i].m_value);
        m_pOptions[i].m_set = false;
    }
}

void HVGamePad::UpdateCounts(int buttons, int axes) { UpdateCounts(buttons, axes, m_hatCount); }

// Current and previous arrays are kept at the same length, which is what lets Update swap them.
void HVGamePad::UpdateCounts(int buttons, int axes, int hats)
{
    buttons = NonNegative(buttons);
    axes = NonNegative(axes);
    hats = NonNegative(hats);
    // The members still hold the old counts during these six calls. Setting one earlier would make
    // Resize see no change and keep an array of the wrong length.
    Resize(m_pButtonValues, m_buttonCount, buttons);
    Resize(m_pPrevButtonValues, m_buttonCount, buttons);
    Resize(m_pAxisValues, m_axisCount, axes);
    Resize(m_pPrevAxisValues, m_axisCount, axes);
    Resize(m_pHatValues, m_hatCount, hats);
    Resize(m_pPrevHatValues, m_hatCount, hats);
    m_buttonCount = buttons;
    m_axisCount = axes;
    m_hatCount = hats;
}

// Unlike the value arrays, options survive a change of size. Going from 4 to 2 keeps slots 0 and 1
// and frees the values of 2 and 3.
void HVGamePad::UpdateOptionCount(int count)
{
    count = NonNegative(count);
    if (count == m_optionCount) return;
    auto* options = count > 0 ? new SGamepadOption[count] : nullptr;
    for (int i = 0; i < count; ++i) {
        if (i < m_optionCount) {
            options[i] = m_pOptions[i];
        } else {
            options[i].m_pName = nullptr;
            SetUndefined(&options[i].m_value);
            options[i].m_set = false;
        }
    }
    // Kept values now belong to the new array, so only those cut off are freed; freeing the others
    // would break the copies.
    for (int i = count; i < m_optionCount; ++i) FREE_RValue(&m_pOptions[i].m_value);
    delete[] m_pOptions;
    m_pOptions = options;
    m_optionCount = count;
}

void HVGamePad::Update(const float* buttons, const float* axes) { Update(buttons, axes, nullptr); }

// Given arrays must hold at least as many values as the pad's counts, as that many are copied.
void HVGamePad::Update(const float* buttons, const float* axes, const unsigned* hats)
{
    // After the swap the current arrays hold the values from two updates ago, so they have to be
    // overwritten even when no new array is given.
    std::swap(m_pPrevButtonValues, m_pButtonValues);
    std::swap(m_pPrevAxisValues, m_pAxisValues);
    std::swap(m_pPrevHatValues, m_pHatValues);
    // Arrays not given keep their values: current equals previous.
    if (m_buttonCount > 0)
        std::memcpy(m_pButtonValues, buttons != nullptr ? buttons : m_pPrevButtonValues, sizeof(float) * m_buttonCount);
    if (m_axisCount > 0)
        std::memcpy(m_pAxisValues, axes != nullptr ? axes : m_pPrevAxisValues, sizeof(float) * m_axisCount);
    if (m_hatCount > 0)
        std::memcpy(m_pHatValues, hats != nullptr ? hats : m_pPrevHatValues, sizeof(unsigned) * m_hatCount);
}

// Calling this with the state the pad already has queues no event, but false still clears the pad,
// its options included.
void HVGamePad::SetConnected(bool connected)
{
    const bool changed = connected != m_connected;
    m_connected = connected;
    if (changed) QueueConnectionEvent(this, connected);
    if (!connected) Clear();
}

// Null keeps the old description. Longer text is cut to 511 characters and the terminator.
void HVGamePad::SetDeviceId(const char* description)
{
    if (description == nullptr) return;
    std::snprintf(m_description, sizeof m_description, "%s", description);
}

// The pad keeps its own copy, and null leaves it without a GUID. The text must not be the pad's
// own GetGuid result, as that block is freed first.
void HVGamePad::SetGuid(const char* guid)
{
    ZTFree(m_pGUID);
    m_pGUID = guid != nullptr ? ZTStrDup(guid) : nullptr;
}

void HVGamePad::FindMappingFromGUID(const unsigned char* guid16)
{
    // 16 bytes give 32 hex digits and a terminator.
    char text[33];
    GamepadGUIDToText(guid16, text);
    SetGuid(text);
    ReleaseMapping();
    m_pMapping = SGamepadMapping::FindFromGUID(guid16);
    if (m_pMapping == nullptr) dbg_csol->Output("No gamepad mapping found for GUID %s\n", text);
}

void HVGamePad::ReleaseMapping()
{
    // Database mappings belong to the database list and may be shared by several pads; only one
    // made by AddMapping is the pad's to delete.
    if (m_pMapping != nullptr && !m_pMapping->m_database) delete m_pMapping;
    m_pMapping = nullptr;
}

// The old mapping is gone even when the new text does not parse.
void HVGamePad::AddMapping(const char* text)
{
    ReleaseMapping();
    m_pMapping = text != nullptr ? SGamepadMapping::CreateFromString(text) : nullptr;
}

void HVGamePad::RemoveMapping() { ReleaseMapping(); }

char* HVGamePad::GetMappingString() const { return m_pMapping != nullptr ? m_pMapping->ToString() : nullptr; }

float HVGamePad::PlainButton(const float* values, int index) const
{
    return index >= 0 && index < m_buttonCount ? values[index] : 0.0f;
}

// Example: 0x3001 is axis 1 with the negative bit. At -0.7 and a dead zone of 0.2 the value is
// 0.7.
bool HVGamePad::GetButtonValueFromAxis(int index, const float* axes, float* value) const
{
    if (index < 0 || (index & GAMEPAD_SWITCH_SOURCE_AXIS) == 0) return false;
    const bool negative = (index & GAMEPAD_SWITCH_SOURCE_NEG_AXIS) != 0;
    // Both source bits name no half of an axis.
    if (negative && (index & GAMEPAD_SWITCH_SOURCE_FULL_AXIS) != 0) return false;
    // Removing the source bits leaves the axis number. An axis the pad lacks still counts as a
    // valid source and reads 0.
    const int axis =
        index & ~(GAMEPAD_SWITCH_SOURCE_AXIS | GAMEPAD_SWITCH_SOURCE_NEG_AXIS | GAMEPAD_SWITCH_SOURCE_FULL_AXIS);
    *value = axis < m_axisCount ? AxisAsButton(axes[axis], m_axisDeadzone, negative) : 0.0f;
    return true;
}

bool HVGamePad::ButtonFrom(const float* buttons, const float* axes, int index, float* value) const
{
    if (index < 0) return false;
    // Tested before the range check, because an index with the axis bit would look like a button
    // far past the end.
    if ((index & GAMEPAD_SWITCH_SOURCE_AXIS) != 0) return GetButtonValueFromAxis(index, axes, value);
    if (index >= m_buttonCount) return false;
    *value = buttons[index];
    return true;
}

float HVGamePad::ButtonValue(int index) const
{
    float value = 0.0f;
    return ButtonFrom(m_pButtonValues, m_pAxisValues, index, &value) ? value : 0.0f;
}

bool HVGamePad::ButtonDown(int index) const
{
    float value;
    // The threshold itself counts as down: at 0.5, a value of 0.5 is enough.
    return ButtonFrom(m_pButtonValues, m_pAxisValues, index, &value) && value >= m_buttonThreshold;
}

// True only between the update that crosses the threshold and the next one. With a threshold of
// 0.5, 0.2 then 0.8 is a press; another 0.8 is not.
bool HVGamePad::ButtonPressed(int index) const
{
    float now, before;
    if (!ButtonFrom(m_pButtonValues, m_pAxisValues, index, &now)) return false;
    // Validity depends on the index and the counts, not on the values, so this call succeeds
    // whenever the first did and always fills the variable.
    ButtonFrom(m_pPrevButtonValues, m_pPrevAxisValues, index, &before);
    return now >= m_buttonThreshold && before < m_buttonThreshold;
}

bool HVGamePad::ButtonReleased(int index) const
{
    float now, before;
    if (!ButtonFrom(m_pButtonValues, m_pAxisValues, index, &now)) return false;
    ButtonFrom(m_pPrevButtonValues, m_pPrevAxisValues, index, &before);
    return now < m_buttonThreshold && before >= m_buttonThreshold;
}

float HVGamePad::AxisValue(int index) const
{
    if (index < 0) return 0.0f;
    // 0x1003 reads button 3 as it is, without the dead zone.
    if ((index & GAMEPAD_AXIS_FROM_BUTTON) != 0) return PlainButton(m_pButtonValues, index & ~GAMEPAD_AXIS_FROM_BUTTON);
    const int axis = index & ~GAMEPAD_AXIS_NEGATE;
    if (axis >= m_axisCount) return 0.0f;
    float a = m_pAxisValues[axis];
    const float z = m_axisDeadzone;
    // The range outside the dead zone is stretched to 0..1, so the value does not jump at its
    // edge. With 0.2, -0.6 becomes -(0.6 - 0.2) / 0.8 = -0.5. A dead zone of 1 or more gives the
    // bare sign, which avoids dividing by zero.
    if (z > 0.0f) {
        const float sign = a < 0.0f ? -1.0f : 1.0f;
        if (std::fabs(a) < z)
            a = 0.0f;
        else if (z >= 1.0f)
            a = sign;
        else
            a = sign * (std::fabs(a) - z) / (1.0f - z);
    }
    return (index & GAMEPAD_AXIS_NEGATE) != 0 ? -a : a;
}

unsigned HVGamePad::HatValue(int index) const
{
    return index >= 0 && index < m_hatCount ? m_pHatValues[index] : 0u;
}

void HVGamePad::SetColour(int, unsigned) {}

void HVGamePad::SetMotorSpeeds(float left, float right)
{
    m_motorLeft = std::clamp(left, 0.0f, 1.0f);
    m_motorRight = std::clamp(right, 0.0f, 1.0f);
}

// Names match without regard to case. The pointer lasts only until UpdateOptionCount replaces the
// array.
SGamepadOption* HVGamePad::GetOption(const char* name)
{
    if (name == nullptr) return nullptr;
    for (int i = 0; i < m_optionCount; ++i)
        if (m_pOptions[i].m_pName != nullptr && strcasecmp(m_pOptions[i].m_pName, name) == 0) return &m_pOptions[i];
    return nullptr;
}

// An unknown name is refused rather than added. The flag tells a value set here from one given by
// the InitOption methods, which leave it alone.
bool HVGamePad::SetOption(const char* name, RValue& value)
{
    SGamepadOption* option = GetOption(name);
    if (option == nullptr) return false;
    FREE_RValue(&option->m_value);
    COPY_RValue(&option->m_value, &value);
    option->m_set = true;
    return true;
}

// Claims the first slot without a name. The name is kept as a pointer, so its text must outlive
// the slot. When all slots are taken the InitOption methods do nothing.
SGamepadOption* HVGamePad::SelectNextUninitializedOption(const char* name)
{
    for (int i = 0; i < m_optionCount; ++i) {
        if (m_pOptions[i].m_pName == nullptr) {
            m_pOptions[i].m_pName = name;
            return &m_pOptions[i];
        }
    }
    return nullptr;
}

void HVGamePad::InitOptionBool(const char* name, bool value)
{
    if (SGamepadOption* option = SelectNextUninitializedOption(name)) {
        FREE_RValue(&option->m_value);
        MakeReal(&option->m_value, value ? 1.0 : 0.0);
        // The number stays stored as a real; only its kind is changed to boolean.
        option->m_value.kind = VALUE_BOOL;
    }
}

void HVGamePad::InitOptionInt32(const char* name, int32_t value)
{
    if (SGamepadOption* option = SelectNextUninitializedOption(name)) {
        FREE_RValue(&option->m_value);
        // The 64-bit field is cleared before the 32-bit one is written, so that no bits of the old
        // value remain.
        option->m_value.v64 = 0;
        option->m_value.v32 = value;
        option->m_value.flags = 0;
        option->m_value.kind = VALUE_INT32;
    }
}

void HVGamePad::InitOptionInt64(const char* name, int64_t value)
{
    if (SGamepadOption* option = SelectNextUninitializedOption(name)) {
        FREE_RValue(&option->m_value);
        option->m_value.v64 = value;
        option->m_value.flags = 0;
        option->m_value.kind = VALUE_INT64;
    }
}

void HVGamePad::InitOptionDouble(const char* name, double value)
{
    if (SGamepadOption* option = SelectNextUninitializedOption(name)) {
        FREE_RValue(&option->m_value);
        MakeReal(&option->m_value, value);
    }
}

void HVGamePad::InitOptionString(const char* name, const char* value)
{
    if (SGamepadOption* option = SelectNextUninitializedOption(name)) {
        FREE_RValue(&option->m_value);
        SetUndefined(&option->m_value);
        ZTCreateString(&option->m_value, value != nullptr ? value : "");
    }
}

// Pads in the slots that remain keep their index; new slots are null until a back end fills them.
void HVGamePad::SetGamePadCount(int count)
{
    rel_csol->Output("Attempting to set gamepadcount to %d\n", count);
    count = NonNegative(count);
    if (count == msGamePadCount) return;
    auto** pads = count > 0 ? new HVGamePad*[count]() : nullptr;
    for (int i = 0; i < count && i < msGamePadCount; ++i) pads[i] = ms_ppGamePads[i];
    // Slots cut off are forgotten, not deleted: their owner is the back end.
    delete[] ms_ppGamePads;
    ms_ppGamePads = pads;
    msGamePadCount = count;
}

// Compares pointers only, so null would match the first empty slot.
int GamePadIndex(const HVGamePad* pad)
{
    for (int i = 0; i < HVGamePad::msGamePadCount; ++i)
        if (HVGamePad::ms_ppGamePads[i] == pad) return i;
    return -1;
}

HVGamePad* GamePadAt(int index)
{
    if (index < 0 || index >= HVGamePad::msGamePadCount) return nullptr;
    return HVGamePad::ms_ppGamePads[index];
}

// Pads stay in their slots. SetConnected already clears a connected pad; the later Clear is for
// those that were not connected.
void ForgetAllGamePads()
{
    for (int i = 0; i < HVGamePad::msGamePadCount; ++i) {
        HVGamePad* pad = HVGamePad::ms_ppGamePads[i];
        if (pad == nullptr) continue;
        if (pad->m_connected) pad->SetConnected(false);
        pad->Clear();
    }
}

void GamePadRestart()
{
    for (int i = 0; i < HVGamePad::msGamePadCount; ++i) {
        HVGamePad* pad = HVGamePad::ms_ppGamePads[i];
        // Queued directly, because SetConnected(true) on a connected pad sees no change and would
        // send nothing.
        if (pad != nullptr && pad->m_connected) QueueConnectionEvent(pad, true);
    }
}
