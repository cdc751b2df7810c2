// Reads a saved value from arbitrary bytes. The first byte picks the buffer's
// format and alignment; the rest are the buffer's contents. A value that
// reads back must write and read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/ObjectBase.h"

namespace {

// Values read from bytes hold no cycles and no array shared with anyone else.
void Dispose(RValue* v)
{
    if (v->kind == VALUE_ARRAY && v->pRefArray != nullptr) {
        RefDynamicArrayOfRValue* array = v->pRefArray;
        for (int i = 0; i < array->m_length; ++i) Dispose(Array_GetEntry(array, i));
        ZTObjectBase::Free(array, false);
    } else {
        FREE_RValue(v);
    }
    SetUndefined(v);
}

std::vector<unsigned char> Write(const RValue& v)
{
    Buffer_Standard out(0, eBuffer_Format_Grow, 1);
    v.Serialise(&out);
    return std::vector<unsigned char>(out.GetData(), out.GetData() + out.Tell());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    static const eBuffer_Format kFormats[] = {eBuffer_Format_Fixed, eBuffer_Format_Grow, eBuffer_Format_Wrap};
    eBuffer_Format format = kFormats[(data[0] & 3) % 3];
    int alignment = 1 << ((data[0] >> 2) & 3);

    ZTErrorCapture capture;  // nothing here may end the process through the error form
    std::vector<unsigned char> bytes(data + 1, data + size);
    Buffer_Standard in(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()), format, alignment,
                       false);

    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    if (!v.DeSerialise(&in)) {
        if (v.kind != VALUE_UNDEFINED) std::abort();
        return 0;
    }

    std::vector<unsigned char> first = Write(v);
    Buffer_Standard again(static_cast<int>(first.size()), eBuffer_Format_Fixed, 1);
    if (!first.empty()) std::memcpy(again.GetData(), first.data(), first.size());
    RValue w;
    w.v64 = 0;
    w.flags = 0;
    w.kind = VALUE_UNDEFINED;
    if (!w.DeSerialise(&again)) std::abort();
    if (Write(w) != first) std::abort();

    Dispose(&v);
    Dispose(&w);
    return 0;
}
