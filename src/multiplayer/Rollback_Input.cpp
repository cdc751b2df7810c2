/*
 * Packs the local devices into a bit packet, splits a frame's combined packets by player, and
 * builds one player's script struct from them. A definition of label and code pairs, sorted by
 * code, fixes where each source sits, so PollInput and CreateInputStruct must walk the same
 * definition with the same widths. InitInputBuffers sizes the buffers from input_size and so has
 * to run after the definition is set. Each frame CommitInputBuffer shifts the old combined state
 * into the previous packets, from which pressed and released are derived.
 */
#include "multiplayer/Rollback_Input.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Instance/Instance.h"
#include "multiplayer/Rollback_Vars.h"

namespace Rollback {

std::vector<InputEntry> definition;
std::map<int, std::vector<InputEntry>> input_mocks;
int32_t input_size = 0;
int32_t num_players = 0;
InputBuffer local_input;
std::vector<InputBuffer> player_input;
std::vector<InputBuffer> player_input_last;
InputBuffer combined_input;
InputBuffer combined_scratch_buffer;

namespace {

constexpr int kMouseViewX = 40960;
constexpr int kMouseViewY = 40961;
constexpr int kMouseWindowX = 40962;
constexpr int kMouseWindowY = 40963;
constexpr int kWheelUp = 40964;
constexpr int kWheelDown = 40965;
constexpr int kPadFirst = 32769;
constexpr int kPadLast = 32788;
constexpr int kTriggerL = 32775;
constexpr int kTriggerR = 32776;
constexpr int kAxisFirst = 32785;

// Widths of the analogue sources, set once.
const int kAxisBits = BitsNeeded(500);
// 250 needs 8 bits and the axis value of 500 needs 9. Both follow the scales in EncodeTrigger and
// EncodeAxis, so a scale and its width have to change together.
const int kTriggerBits = BitsNeeded(250);
const int kWindowBits = 14;

bool IsPad(int code) { return code >= kPadFirst && code <= kPadLast; }
// The axes are the last four pad codes, 32785 to 32788, so they also pass IsPad. Code that handles
// pads must test for an axis before treating the code as a button.
bool IsAxis(int code) { return code >= kAxisFirst && code <= kPadLast; }
bool IsTrigger(int code) { return code == kTriggerL || code == kTriggerR; }
bool IsMouseButton(int code) { return code >= 1 && code <= 5; }

HVGamePad* Pad0()
{
    if (HVGamePad::msGamePadCount <= 0) return nullptr;
    HVGamePad* pad = GamePadAt(0);
    return pad != nullptr && pad->m_connected ? pad : nullptr;
}

bool AnyPad()
{
    for (int i = 0; i < HVGamePad::msGamePadCount; ++i) {
        HVGamePad* pad = GamePadAt(i);
        if (pad != nullptr && pad->m_connected) return true;
    }
    return false;
}

void SetReal(ZTObjectBase* s, const std::string& label, double value) { s->Add(label.c_str(), value, 0); }
void SetBool(ZTObjectBase* s, const std::string& label, bool value) { s->Add(label.c_str(), value, 0); }

void Triple(ZTObjectBase* s, const std::string& label, bool held, bool pressed, bool released)
{
    SetBool(s, label, held);
    SetBool(s, label + "_pressed", pressed);
    SetBool(s, label + "_released", released);
}

bool IsRealValue(const RValue* v) { return (v->kind & MASK_KIND_RVALUE) == VALUE_REAL; }

}  // namespace

// --- buffers

void InputBuffer::SetSize(int n)
{
    // An unchanged size returns early and leaves the bytes as they are, so this does not replace
    // Clear. A size of zero or less frees the block and leaves a null pointer.
    if (n == m_size) return;
    delete[] m_bytes;
    m_bytes = n > 0 ? new unsigned char[static_cast<size_t>(n)]() : nullptr;
    m_size = n > 0 ? n : 0;
}

void InputBuffer::Clear()
{
    if (m_bytes != nullptr) std::memset(m_bytes, 0, static_cast<size_t>(m_size));
}

void InputBuffer::SetBit(int bit, bool value)
{
    // Bits outside the block are dropped, and GetBit reads them as false, so an unsized buffer
    // behaves like one full of zeros.
    if (bit < 0 || bit / 8 >= m_size) return;
    const unsigned char mask = static_cast<unsigned char>(1u << (bit % 8));
    if (value) m_bytes[bit / 8] |= mask;
    else m_bytes[bit / 8] &= static_cast<unsigned char>(~mask);
}

bool InputBuffer::GetBit(int bit) const
{
    if (bit < 0 || bit / 8 >= m_size) return false;
    return (m_bytes[bit / 8] >> (bit % 8)) & 1u;
}

// --- definitions

int EncodeAxis(float value) { return static_cast<int>((value + 1.0f) * 500.0f * 0.5f); }
// The cast truncates: 0.5 becomes 125 and reads back as 0.5, while 0.999 becomes 249.
int EncodeTrigger(float value) { return static_cast<int>(value * 250.0f); }

int BitsNeeded(unsigned n)
{
    int bits = 0;
    while (n != 0) {
        ++bits;
        n >>= 1;
    }
    return bits;
}

// The one source of widths for sizing, writing and reading. If a caller used another width, the
// entries after that one would be read from the wrong bits.
int GetInputBits(int code)
{
    if (code == kMouseViewX || code == kMouseViewY) return 32;
    if (code == kMouseWindowX || code == kMouseWindowY) return kWindowBits;
    if (IsAxis(code)) return kAxisBits;
    if (IsTrigger(code)) return kTriggerBits;
    return 1;
}

bool compareInput(const InputEntry& a, const InputEntry& b) { return a.second < b.second; }

// Bit positions follow from this order, so the same distinct codes give the same packet layout
// however the script struct lists its variables.
void SortInputDefinitions() { std::sort(definition.begin(), definition.end(), compareInput); }

// Rebuilds the packet layout from a struct whose variables each hold one code or an array of
// codes. Buffers already allocated keep their size until InitInputBuffers runs.
void SetInputDefinition(ZTObjectBase* def)
{
    if (def == nullptr || def->m_pVarMap == nullptr) {
        ZTError("Empty input definition.");
        return;
    }
    definition.clear();
    std::set<int> seen;
    int total = 0;
    auto push = [&](const std::string& label, int code) {
        if (seen.count(code) != 0) ZTError("Input definition contains constant %d twice which is not allowed.", code);
        seen.insert(code);
        total += GetInputBits(code);
        dbg_csol->Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label.c_str(), code,
                         total);
        definition.emplace_back(label, code);
    };
    ForEachVar(def, [&](int id, RValue* value) {
        const std::string label = VarName(id);
        const uint32_t kind = value->kind & MASK_KIND_RVALUE;
        if (kind == VALUE_REAL) {
            push(label, RealToInt32(value->val));
        } else if (kind == VALUE_ARRAY && value->pRefArray != nullptr) {
            // Each element becomes its own entry under the shared label. SetIfZeroOrUnset merges
            // them later, so an array of 38 and 87 lets either key drive the label.
            RefDynamicArrayOfRValue* array = value->pRefArray;
            for (int i = 0; i < array->m_length; ++i) {
                if (!IsRealValue(&array->m_Array[i])) {
                    ZTError("Input definition with label %s is not a real value or array of reals.", label.c_str());
                    continue;
                }
                push(label, RealToInt32(array->m_Array[i].val));
            }
        } else if (kind != VALUE_UNSET) {
            ZTError("Input definition with label %s is not a real value or array of reals.", label.c_str());
        }
    });
    SortInputDefinitions();
    // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2.
    input_size = (total + 7) / 8;
}

void SetMockInputDefinition(int playerId, ZTObjectBase* def)
{
    if (def == nullptr || def->m_pVarMap == nullptr) {
        ZTError("Empty mock input definition for player_id %d.", playerId);
        return;
    }
    // The list is built apart and moved in at the end, replacing the player's former mocks as a
    // whole. It is not sorted and adds nothing to input_size, since mocks take no room in the
    // packet.
    std::vector<InputEntry> mocks;
    ForEachVar(def, [&](int id, RValue* value) {
        if ((value->kind & MASK_KIND_RVALUE) == VALUE_UNSET) return;
        if (!IsRealValue(value)) ZTError("Mock definition contains non-real value.");
        const std::string label = VarName(id);
        const int code = RealToInt32(REAL_RValue(value));
        dbg_csol->Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", label.c_str(),
                         code, playerId);
        mocks.emplace_back(label, code);
    });
    input_mocks[playerId] = std::move(mocks);
}

void MakeDefaultInputDefinition()
{
    if (!definition.empty()) return;
    definition = {{"w", 87},     {"a", 65},  {"s", 83},    {"d", 68},   {"z", 90},    {"x", 88},
                  {"c", 67},     {"space", 32}, {"up", 38}, {"left", 37}, {"down", 40}, {"right", 39}};
    // Sorting puts space (32) at bit 0, left (37) at bit 1 and z (90) at bit 11.
    SortInputDefinitions();
    input_size = (12 + 7) / 8;
}

// --- buffers of a game

void InitInputBuffers(int numPlayers)
{
    if (numPlayers < 0) numPlayers = 0;
    num_players = numPlayers;
    local_input.SetSize(input_size);
    player_input.resize(static_cast<size_t>(numPlayers));
    player_input_last.resize(static_cast<size_t>(numPlayers));
    for (InputBuffer& b : player_input) b.SetSize(input_size);
    for (InputBuffer& b : player_input_last) b.SetSize(input_size);
    // The players' packets lie back to back: with 2 players and 2 bytes each, player 1 starts at
    // byte 2 of 4.
    combined_input.SetSize(numPlayers * input_size);
    combined_scratch_buffer.SetSize(numPlayers * input_size);
}

// Drops what belongs to one game. The definition and input_size stay, so the next game can size
// its buffers from them.
void ResetInputBuffers()
{
    input_mocks.clear();
    player_input.clear();
    player_input_last.clear();
    num_players = 0;
}

int GetInputSize() { return input_size; }
InputBuffer& GetInputBuffer() { return combined_scratch_buffer; }
// The last committed frame. Snapshots store it so that presses and releases come out the same
// after a load.
InputBuffer& GetInputState() { return combined_input; }

// Writes the highest bit first, as ReadBits expects: value 5 in 3 bits sets pos, clears pos + 1
// and sets pos + 2. Bits of the value above n are lost.
void WriteLocalBits(int value, int n, int pos)
{
    for (int i = 0; i < n; ++i) local_input.SetBit(pos + i, ((static_cast<unsigned>(value) >> (n - 1 - i)) & 1u) != 0);
}

// Shifts the bits in from the highest down, so 1, 0, 1 builds 1, 2, 5. It moves pos past the
// entry, so entries have to be read in definition order.
unsigned ReadBits(InputBuffer& buf, int code, int& pos)
{
    const int width = GetInputBits(code);
    unsigned value = 0;
    for (int i = 0; i < width; ++i) value = (value << 1) | (buf.GetBit(pos + i) ? 1u : 0u);
    pos += width;
    return value;
}

// Returns the shared local_input, whose bytes hold until the next poll overwrites them.
InputBuffer& PollInput()
{
    local_input.Clear();
    int pos = 0;
    HVGamePad* pad = Pad0();
    for (const InputEntry& entry : definition) {
        const int code = entry.second;
        const int width = GetInputBits(code);
        if (IsMouseButton(code)) {
            WriteLocalBits(IO_Button_Down(code, 0) ? 1 : 0, width, pos);
        } else if (code == kMouseViewX || code == kMouseViewY) {
            int x = 0, y = 0;
            GR_Window_Views_Mouse_Get_XY(x, y, 0);
            WriteLocalBits(code == kMouseViewX ? x : y, width, pos);
        } else if (code == kMouseWindowX || code == kMouseWindowY) {
            WriteLocalBits(code == kMouseWindowX ? g_MousePosX[0] : g_MousePosY[0], width, pos);
        } else if (code == kWheelUp || code == kWheelDown) {
            WriteLocalBits((code == kWheelUp ? IO_Wheel_Up(0) : IO_Wheel_Down(0)) ? 1 : 0, width, pos);
        } else if (IsPad(code)) {
            if (pad != nullptr) {
                if (IsAxis(code)) {
                    WriteLocalBits(EncodeAxis(pad->AxisValue(TranslateGamepadAxisM(0, code))), width, pos);
                } else if (IsTrigger(code)) {
                    WriteLocalBits(EncodeTrigger(pad->ButtonValue(TranslateGamepadButtonM(0, code))), width, pos);
                } else {
                    WriteLocalBits(pad->ButtonDown(TranslateGamepadButtonM(0, code)) ? 1 : 0, width, pos);
                }
            }
        } else {
            WriteLocalBits(IO_Key_Down(code) ? 1 : 0, width, pos);
        }
        // The position moves on even when a pad entry was skipped for lack of a pad, which keeps
        // the later entries in place.
        pos += width;
    }
    return local_input;
}

// Takes the old combined state as each player's previous packet and the scratch buffer as the
// current one. The combined state is overwritten last; done earlier, both packets would be equal
// and no press or release would show.
void CommitInputBuffer()
{
    const size_t slice = static_cast<size_t>(input_size);
    for (int i = 0; i < num_players; ++i) {
        const size_t at = static_cast<size_t>(i) * slice;
        InputBuffer& last = player_input_last[static_cast<size_t>(i)];
        InputBuffer& now = player_input[static_cast<size_t>(i)];
        if (slice == 0) continue;
        if (combined_input.GetSize() >= static_cast<int>(at + slice) && last.GetSize() >= input_size)
            std::memcpy(last.GetBuffer(), combined_input.GetBuffer() + at, slice);
        if (combined_scratch_buffer.GetSize() >= static_cast<int>(at + slice) && now.GetSize() >= input_size)
            std::memcpy(now.GetBuffer(), combined_scratch_buffer.GetBuffer() + at, slice);
    }
    if (combined_input.GetSize() == combined_scratch_buffer.GetSize() && combined_input.GetSize() > 0)
        std::memcpy(combined_input.GetBuffer(), combined_scratch_buffer.GetBuffer(),
                    static_cast<size_t>(combined_input.GetSize()));
}

// --- the script view

void SetIfZeroOrUnset(ZTObjectBase* s, std::map<std::string, float>& seen, const std::string& label, float value)
{
    // A non-zero value is kept against later ones, while a zero gives way. With codes 38 and 87 on
    // one label, holding only one of them yields 1 whichever entry comes first.
    auto it = seen.find(label);
    if (it != seen.end() && it->second != 0.0f) return;
    SetReal(s, label, value);
    seen[label] = value;
}

ZTObjectBase* CreateInputStruct(int playerId, bool useMocks)
{
    ZTObjectBase* s = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    if (playerId < 0 || playerId >= num_players || static_cast<size_t>(playerId) >= player_input.size()) {
        ZTError("Input player_id %d is out of range.", playerId);
        return s;
    }
    InputBuffer& now = player_input[static_cast<size_t>(playerId)];
    InputBuffer& last = player_input_last[static_cast<size_t>(playerId)];
    std::map<std::string, float> seen;
    int pos = 0;
    for (const InputEntry& entry : definition) {
        const int code = entry.second;
        const std::string& label = entry.first;
        if (code >= kMouseViewX && code <= kMouseWindowY) {
            const unsigned raw = ReadBits(now, code, pos);
            SetIfZeroOrUnset(s, seen, label, static_cast<float>(static_cast<int32_t>(raw)));
        } else if (IsAxis(code)) {
            const unsigned v = ReadBits(now, code, pos);
            // Undoes EncodeAxis: 375 / 500 * 2 - 1 = 0.5.
            SetIfZeroOrUnset(s, seen, label, static_cast<float>(v) / 500.0f * 2.0f - 1.0f);
        } else if (IsTrigger(code)) {
            const unsigned v = ReadBits(now, code, pos);
            SetIfZeroOrUnset(s, seen, label, static_cast<float>(v) / 250.0f);
        } else {
            // Edges come from comparing the same bit in two packets and not from device events, so
            // a replayed frame with the same packets gives the same edges.
            const bool b = now.GetBit(pos);
            const bool was = last.GetBit(pos);
            pos += GetInputBits(code);
            SetIfZeroOrUnset(s, seen, label, b ? 1.0f : 0.0f);
            SetIfZeroOrUnset(s, seen, label + "_pressed", b && !was ? 1.0f : 0.0f);
            SetIfZeroOrUnset(s, seen, label + "_released", !b && was ? 1.0f : 0.0f);
        }
    }
    if (!useMocks) return s;
    auto mocks = input_mocks.find(playerId);
    if (mocks == input_mocks.end()) return s;
    // Mocks read the local devices at the moment of the call and bypass the packet, so their
    // values are neither sent to other players nor repeated on a replay.
    const bool anyPad = AnyPad();
    HVGamePad* pad = Pad0();
    for (const InputEntry& mock : mocks->second) {
        const std::string& label = mock.first;
        const int code = mock.second;
        if (code < kPadFirst) {
            if (IsMouseButton(code))
                Triple(s, label, IO_Button_Down(code, 0), IO_Button_Pressed(code, 0), IO_Button_Released(code, 0));
            else
                Triple(s, label, IO_Key_Down(code), IO_Key_Pressed(code), IO_Key_Released(code));
        } else if (IsPad(code)) {
            // Without a connected first pad the label keeps whatever the packet gave it.
            if (!anyPad || pad == nullptr) continue;
            if (IsAxis(code)) {
                SetReal(s, label, pad->AxisValue(TranslateGamepadAxisM(0, code)));
            } else if (IsTrigger(code)) {
                SetReal(s, label, pad->ButtonValue(TranslateGamepadButtonM(0, code)));
            } else {
                const int button = TranslateGamepadButtonM(0, code);
                Triple(s, label, pad->ButtonDown(button), pad->ButtonPressed(button), pad->ButtonReleased(button));
            }
        } else if (code == kMouseViewX || code == kMouseViewY) {
            int x = 0, y = 0;
            GR_Window_Views_Mouse_Get_XY(x, y, 0);
            s->Add(label.c_str(), code == kMouseViewX ? x : y, 0);
        } else if (code == kMouseWindowX || code == kMouseWindowY) {
            s->Add(label.c_str(), code == kMouseWindowX ? g_MousePosX[0] : g_MousePosY[0], 0);
        } else {
            Triple(s, label, IO_Key_Down(code), IO_Key_Pressed(code), IO_Key_Released(code));
        }
    }
    return s;
}

}  // namespace Rollback
