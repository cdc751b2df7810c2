// The script-facing gamepad functions. Argument 0 is always the pad's slot in
// the pad table; a slot outside it leaves the default result.
#include "Files/IO/Function_Gamepad.h"

#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Support.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"

namespace {

// Null for a slot outside the table, which callers must test. Handlers for thresholds, dead zones,
// mappings and options use this directly, so they work without the support check that InputPad
// adds.
HVGamePad* PadArg(RValue* args) { return GamePadAt(ZTGetInt32(args, 0)); }

// The pad of argument 0 for a handler that reads pad input; null for bad slots.
HVGamePad* InputPad(RValue* args)
{
    // Without gamepad support the failure is reported and the caller sees the same null as for a
    // bad slot, so it needs only one test.
    if (!GamepadSupportedM()) {
        GamepadReportFailureM();
        return nullptr;
    }
    return PadArg(args);
}

const char* OptionName(RValue* args, int index)
{
    RValue& v = args[index];
    // The kind is masked before the comparison because the field can carry other bits. Any
    // argument that is not a string gives null, and callers must allow for that when they print
    // the name.
    if ((v.kind & MASK_KIND_RVALUE) != VALUE_STRING || v.pRefString == nullptr) return nullptr;
    return v.pRefString->get();
}

using TButtonQuery = bool (HVGamePad::*)(int) const;

// Shared body of the three button checks, which differ only in the member function they pass as
// query.
void ButtonQuery(RValue& result, RValue* args, TButtonQuery query)
{
    // The default comes first, so that each early return below leaves 0.
    Result_SetReal(result, 0.0);
    const int index = ZTGetInt32(args, 0);
    HVGamePad* pad = InputPad(args);
    if (pad == nullptr) return;
    // Script button numbers are translated per slot, so the slot index is needed here as well as
    // the pad.
    const int button = TranslateGamepadButtonM(index, ZTGetInt32(args, 1));
    Result_SetReal(result, (pad->*query)(button) ? 1.0 : 0.0);
}

using TCount = int (HVGamePad::*)() const;

// Shared body of the button, axis and hat counts; 0 when there is no usable pad.
void CountQuery(RValue& result, RValue* args, TCount count)
{
    Result_SetReal(result, 0.0);
    if (HVGamePad* pad = InputPad(args)) Result_SetReal(result, (pad->*count)());
}

}  // namespace

ZT_BUILTIN(F_GamepadSupported) { Result_SetBool(result, GamepadSupportedM()); }

ZT_BUILTIN(F_GamepadGetDeviceCount) { Result_SetReal(result, HVGamePad::msGamePadCount); }

ZT_BUILTIN(F_GamepadConnected)
{
    // The argument count is tested before args is touched, here and in the other handlers that
    // take arguments. On failure the handler returns without setting a result.
    if (ZTTooFewArgs(argc, 1)) return;
    // False therefore also covers a bad slot and missing gamepad support, not just an unplugged
    // pad.
    Result_SetBool(result, false);
    if (HVGamePad* pad = InputPad(args)) Result_SetBool(result, pad->m_connected);
}

ZT_BUILTIN(F_GamepadGetDescription)
{
    if (ZTTooFewArgs(argc, 1)) return;
    HVGamePad* pad = InputPad(args);
    Result_SetString(result, pad != nullptr ? pad->m_description : "");
}

ZT_BUILTIN(F_GamepadGetButtonThreshold)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0.0);
    if (HVGamePad* pad = PadArg(args)) Result_SetReal(result, pad->m_buttonThreshold);
}

ZT_BUILTIN(F_GamepadSetButtonThreshold)
{
    if (ZTTooFewArgs(argc, 2)) return;
    HVGamePad* pad = PadArg(args);
    if (pad == nullptr) return;
    const float threshold = ZTGetFloat(args, 1);
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    // 0 and 1 are accepted; a rejected value raises the error and the old threshold stays.
    if (!(threshold >= 0.0f && threshold <= 1.0f)) {
        ZTError("Button threshold is outside the accepted range");
        return;
    }
    pad->m_buttonThreshold = threshold;
}

ZT_BUILTIN(F_GamepadGetAxisDeadzone)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0.0);
    if (HVGamePad* pad = PadArg(args)) Result_SetReal(result, pad->m_axisDeadzone);
}

ZT_BUILTIN(F_GamepadSetAxisDeadzone)
{
    if (ZTTooFewArgs(argc, 2)) return;
    HVGamePad* pad = PadArg(args);
    if (pad == nullptr) return;
    const float deadzone = ZTGetFloat(args, 1);
    // The same NaN-proof form as for the button threshold: 0.25 is stored, while 1.5, -0.1 and NaN
    // raise the error and change nothing.
    if (!(deadzone >= 0.0f && deadzone <= 1.0f)) {
        ZTError("Axis dead zone is outside the accepted range");
        return;
    }
    pad->m_axisDeadzone = deadzone;
}

ZT_BUILTIN(F_GamepadButtonCount)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CountQuery(result, args, &HVGamePad::ButtonCount);
}

ZT_BUILTIN(F_GamepadButtonCheck)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ButtonQuery(result, args, &HVGamePad::ButtonDown);
}

ZT_BUILTIN(F_GamepadButtonCheckPressed)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ButtonQuery(result, args, &HVGamePad::ButtonPressed);
}

ZT_BUILTIN(F_GamepadButtonCheckReleased)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ButtonQuery(result, args, &HVGamePad::ButtonReleased);
}

ZT_BUILTIN(F_GamepadButtonValue)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, 0.0);
    const int index = ZTGetInt32(args, 0);
    HVGamePad* pad = InputPad(args);
    if (pad == nullptr) return;
    // Gives the button's value as a number where the checks above give only 1 or 0, with the same
    // per-slot translation of the button number.
    Result_SetReal(result, pad->ButtonValue(TranslateGamepadButtonM(index, ZTGetInt32(args, 1))));
}

ZT_BUILTIN(F_GamepadAxisCount)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CountQuery(result, args, &HVGamePad::AxisCount);
}

ZT_BUILTIN(F_GamepadAxisValue)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, 0.0);
    const int index = ZTGetInt32(args, 0);
    HVGamePad* pad = InputPad(args);
    if (pad == nullptr) return;
    // Axes have a translation of their own; passing an axis number through the button translation
    // would look up the wrong kind of input.
    Result_SetReal(result, pad->AxisValue(TranslateGamepadAxisM(index, ZTGetInt32(args, 1))));
}

ZT_BUILTIN(F_GamepadHatCount)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CountQuery(result, args, &HVGamePad::HatCount);
}

ZT_BUILTIN(F_GamepadHatValue)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, 0.0);
    // Unlike buttons and axes, the hat number goes to the pad untranslated.
    if (HVGamePad* pad = InputPad(args)) Result_SetReal(result, pad->HatValue(ZTGetInt32(args, 1)));
}

ZT_BUILTIN(F_GamepadRemoveMapping)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (HVGamePad* pad = PadArg(args)) pad->RemoveMapping();
}

ZT_BUILTIN(F_GamepadAddMapping)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // Scripts reach this as gamepad_test_mapping. It gives the mapping text to this one pad,
    // whereas F_GamepadAddMappingFromString adds to the shared database.
    if (HVGamePad* pad = PadArg(args)) pad->AddMapping(ZTGetString(args, 1));
}

ZT_BUILTIN(F_GamepadGetMapping)
{
    if (ZTTooFewArgs(argc, 1)) return;
    HVGamePad* pad = PadArg(args);
    // A bad slot and a pad without a mapping are reported as two different texts in the result,
    // not as script errors, so a script has to compare the string to notice them.
    if (pad == nullptr) {
        Result_SetString(result, "device index out of range");
        return;
    }
    char* text = pad->GetMappingString();
    if (text == nullptr) {
        Result_SetString(result, "no mapping");
        return;
    }
    // The buffer from GetMappingString belongs to this function; it may be freed only once the
    // result has been set from it.
    Result_SetString(result, text);
    ZTFree(text);
}

ZT_BUILTIN(F_GamepadGetGuid)
{
    if (ZTTooFewArgs(argc, 1)) return;
    HVGamePad* pad = PadArg(args);
    if (pad == nullptr) {
        Result_SetString(result, "device index out of range");
        return;
    }
    // A pad in the table may have no GUID, and a null pointer must not reach Result_SetString.
    Result_SetString(result, pad->GetGuid() != nullptr ? pad->GetGuid() : "none");
}

ZT_BUILTIN(F_GamepadSetVibration)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (HVGamePad* pad = InputPad(args)) pad->SetMotorSpeeds(ZTGetFloat(args, 1), ZTGetFloat(args, 2));
}

ZT_BUILTIN(F_GamepadAddMappingFromString)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Here argument 0 is the mapping line itself and no pad is involved. A parsed mapping is
    // handed to the database and not freed here; a line that does not parse is only logged, and
    // the result is left alone in both cases.
    const char* line = ZTGetString(args, 0);
    if (SGamepadMapping* mapping = SGamepadMapping::CreateFromString(line)) {
        SGamepadMapping::AddToDatabase(mapping);
        return;
    }
    rel_csol->Output("Unable to parse mapping string - %s\n", line);
}

ZT_BUILTIN(F_GamepadAddMappingFromFile)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The script receives whatever number CreateFromFile returns.
    Result_SetReal(result, SGamepadMapping::CreateFromFile(ZTGetString(args, 0)));
}

ZT_BUILTIN(F_GamepadGetDatabase)
{
    std::string text;
    // Walks the linked database and writes one line per entry, each ending in a newline. ToString
    // allocates its text, so every line is freed once it has been appended.
    for (const SGamepadMapping* m = SGamepadMapping::s_pGPDatabaseEntries; m != nullptr; m = m->m_pNext) {
        char* line = m->ToString();
        text += line;
        text += '\n';
        ZTFree(line);
    }
    Result_SetString(result, text.c_str());
}

ZT_BUILTIN(F_GamepadSetColour)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // Keeps the low 24 bits of the colour and sets bit 24 above them: 0xFF112233 becomes
    // 0x01112233, and 0 becomes 0x01000000, so the value passed on is never zero.
    if (HVGamePad* pad = InputPad(args))
        pad->SetColour(0, (ZTGetUint32(args, 1) & 0xFFFFFFu) | 0x1000000u);
}

ZT_BUILTIN(F_GamepadSetOption)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int index = ZTGetInt32(args, 0);
    HVGamePad* pad = PadArg(args);
    if (pad == nullptr) return;
    const char* name = OptionName(args, 1);
    // The name may be null when argument 1 is not a string; it is passed on as it is, and only the
    // log line substitutes a text for it. The value goes over as the raw argument, so its type is
    // left to SetOption.
    const bool set = pad->SetOption(name, args[2]);
    if (!set) rel_csol->Output("Failed to set option '%s' for gamepad %d.\n", name != nullptr ? name : "", index);
    Result_SetBool(result, set);
}

ZT_BUILTIN(F_GamepadGetOption)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int index = ZTGetInt32(args, 0);
    HVGamePad* pad = PadArg(args);
    // A bad slot returns silently with the result untouched; only an option that cannot be found
    // is logged.
    if (pad == nullptr) return;
    const char* name = OptionName(args, 1);
    SGamepadOption* option = pad->GetOption(name);
    if (option == nullptr) {
        rel_csol->Output("Could not get option '%s' for gamepad %d.\n", name != nullptr ? name : "", index);
        return;
    }
    // What the result held is released before it is overwritten. The option's value is then
    // copied, because the pad keeps its own.
    FREE_RValue(&result);
    COPY_RValue(&result, &option->m_value);
}

namespace {

// The last column equals the count each handler passes to ZTTooFewArgs, or 0 where it makes no
// such test; change the two together. Both spellings of colour lead to one handler.
const FunctionRow kGamepadRows[] = {
    {"gamepad_is_supported", F_GamepadSupported, 0},
    {"gamepad_get_device_count", F_GamepadGetDeviceCount, 0},
    {"gamepad_is_connected", F_GamepadConnected, 1},
    {"gamepad_get_description", F_GamepadGetDescription, 1},
    {"gamepad_get_button_threshold", F_GamepadGetButtonThreshold, 1},
    {"gamepad_set_button_threshold", F_GamepadSetButtonThreshold, 2},
    {"gamepad_get_axis_deadzone", F_GamepadGetAxisDeadzone, 1},
    {"gamepad_set_axis_deadzone", F_GamepadSetAxisDeadzone, 2},
    {"gamepad_button_count", F_GamepadButtonCount, 1},
    {"gamepad_button_check", F_GamepadButtonCheck, 2},
    {"gamepad_button_check_pressed", F_GamepadButtonCheckPressed, 2},
    {"gamepad_button_check_released", F_GamepadButtonCheckReleased, 2},
    {"gamepad_button_value", F_GamepadButtonValue, 2},
    {"gamepad_axis_count", F_GamepadAxisCount, 1},
    {"gamepad_axis_value", F_GamepadAxisValue, 2},
    {"gamepad_hat_count", F_GamepadHatCount, 1},
    {"gamepad_hat_value", F_GamepadHatValue, 2},
    {"gamepad_remove_mapping", F_GamepadRemoveMapping, 1},
    {"gamepad_test_mapping", F_GamepadAddMapping, 2},
    {"gamepad_get_mapping", F_GamepadGetMapping, 1},
    {"gamepad_get_guid", F_GamepadGetGuid, 1},
    {"gamepad_set_vibration", F_GamepadSetVibration, 3},
    {"gamepad_add_hardware_mapping_from_string", F_GamepadAddMappingFromString, 1},
    {"gamepad_add_hardware_mapping_from_file", F_GamepadAddMappingFromFile, 1},
    {"gamepad_get_hardware_mappings", F_GamepadGetDatabase, 0},
    {"gamepad_set_color", F_GamepadSetColour, 2},
    {"gamepad_set_colour", F_GamepadSetColour, 2},
    {"gamepad_set_option", F_GamepadSetOption, 3},
    {"gamepad_get_option", F_GamepadGetOption, 2},
};
// Adding or removing a row stops the build until this count is changed to match.
static_assert(sizeof(kGamepadRows) / sizeof(kGamepadRows[0]) == 29);

}  // namespace

// Registers the table, then loads the mapping database before GamepadInitM, so its entries are
// already in place when the pads are started.
void InitGamepadFunctions()
{
    RegisterBuiltins(kGamepadRows);
    SGamepadMapping::LoadDatabase();
    GamepadInitM();
}
