// Gamepad mapping text from arbitrary bytes: a database file's lines, then
// the first line as one mapping whose text form must parse back to itself,
// and every control's value read from a small pad.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/IO/Gamepad_Mapping.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_fInhibitDefaultOutput = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16) return 0;
    SGamepadMapping::CreateFromFileAsString(data, static_cast<int>(size));
    SGamepadMapping::ClearDatabase();

    const std::string line(reinterpret_cast<const char*>(data), size);
    SGamepadMapping* mapping = SGamepadMapping::CreateFromString(line.c_str());
    if (mapping == nullptr) return 0;
    char* text = mapping->ToString();
    SGamepadMapping* again = SGamepadMapping::CreateFromString(text);
    char* textAgain = again != nullptr ? again->ToString() : nullptr;
    if (textAgain == nullptr || std::string(text) != textAgain) __builtin_trap();
    const float axes[4] = {-1.0f, -0.25f, 0.5f, 1.0f};
    const float buttons[3] = {0.0f, 0.5f, 1.0f};
    const unsigned hats[2] = {1, 12};
    for (int id = 0; id < GP_USERID_MAX; ++id) {
        const float v = mapping->GetMappedPadValue(static_cast<eGPUserId>(id), axes, 4, buttons, 3, hats, 2);
        if (!(v >= -1.0f && v <= 1.0f)) __builtin_trap();
    }
    bool used[8];
    mapping->GetMappedAxes(used, 8);
    mapping->GetMappedButtons(used, 8);
    ZTFree(text);
    ZTFree(textAgain);
    delete again;
    delete mapping;
    return 0;
}
