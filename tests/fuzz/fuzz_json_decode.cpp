// Decodes arbitrary text as JSON into script values, then encodes what it got
// and decodes that again. Objects made are freed before the next input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Instance/ObjectBase.h"

extern bool g_subFunctionsOption;

namespace {

// Nothing collects here: values drop their references while every object is
// alive, then the objects go.
void FreeDecodedObjects()
{
    for (int i = 0; i < g_slotObjects.m_capacity; ++i) {
        ZTObjectBase* object = g_slotObjects.m_slots[i];
        if (!object) continue;
        if (object->m_kind == OBJECT_KIND_ARRAY) {
            auto* array = static_cast<RefDynamicArrayOfRValue*>(object);
            for (int k = 0; array->m_Array && k < array->m_length; ++k) {
                FREE_RValue(&array->m_Array[k]);
                SetUndefined(&array->m_Array[k]);
            }
        } else {
            ZTObjectBase::FreeVars(object, true, nullptr);
        }
    }
    for (int i = 0; i < g_slotObjects.m_capacity; ++i)
        if (ZTObjectBase* object = g_slotObjects.m_slots[i]) ZTObjectBase::Free(object, true);
    ZTObjectBase::FreeAll();
}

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
    FreeDecodedObjects();
    return 0;
}
