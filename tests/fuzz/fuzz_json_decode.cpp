// Decodes arbitrary text as JSON into script values and into maps and lists,
// then encodes what it got and decodes that again. Objects and structures
// made are freed before the next input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Instance/ObjectBase.h"
#include "support/collector.h"

extern bool g_subFunctionsOption;

namespace {


std::string Encode(RValue& value)
{
    RValue text;
    SetUndefined(&text);
    F_JsonEncodeExt(text, nullptr, nullptr, 1, &value);
    if (text.kind != VALUE_STRING || !text.pRefString || !text.pRefString->get()) std::abort();
    std::string out = text.pRefString->get();
    FREE_RValue(&text);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18)) return 0;
    g_subFunctionsOption = true;
    ZTErrorCapture capture;
    const std::string text(reinterpret_cast<const char*>(data), size);

    RValue value;
    if (JsonParse(value, text.c_str())) {
        const std::string encoded = Encode(value);
        RValue again;
        // Whatever was decoded encodes to text that decodes.
        if (!JsonParse(again, encoded.c_str())) std::abort();
        FREE_RValue(&again);
    }
    FREE_RValue(&value);

    // The same text through json_decode: always a map, whose text decodes again.
    RValue argument;
    SetUndefined(&argument);
    ZTCreateString(&argument, text.c_str());
    RValue id;
    SetUndefined(&id);
    F_JsonDecode(id, nullptr, nullptr, 1, &argument);
    if (id.kind != VALUE_REAL || id.val < 0) std::abort();
    RValue mapText;
    SetUndefined(&mapText);
    F_JsonEncode(mapText, nullptr, nullptr, 1, &id);
    if (!mapText.pRefString || !mapText.pRefString->get()) std::abort();
    std::string copy = mapText.pRefString->get();
    if (JSONToDSMap(copy.data(), -1) < 0) std::abort();
    JSONToDSList(std::string(text).data(), nullptr, -1);
    FREE_RValue(&mapText);
    FREE_RValue(&argument);

    FreeAllDataStructures();
    test_support::FreeLeftoverObjectsAndValues();
    return 0;
}
