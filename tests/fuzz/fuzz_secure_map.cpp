// Secure map forms from arbitrary bytes, as a file holds them and as a buffer
// holds them at some position. Half the inputs carry this device's prefix, so
// that the Base64 and JSON readers behind it see them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_DS_Internal.h"
#include "Files/Function/Function_DS_MapSecure.h"
#include "support/collector.h"

namespace {

const std::string& Prefix()
{
    static const std::string prefix = DS_MapSecurePrefix();
    return prefix;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_fInhibitDefaultOutput = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    ZTErrorCapture capture;
    const uint8_t choice = data[0];
    std::string bytes = (choice & 1) != 0 ? Prefix() : std::string();
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);

    if ((choice & 2) == 0) {
        // The bytes of a save-area file.
        DS_MapFromSecureForm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } else {
        // A buffer of the bytes, read from a position the input chooses.
        const int id = CreateBuffer(static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1);
        if (IBuffer* buffer = GetIBuffer(id)) {
            if (!bytes.empty()) std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
            buffer->m_Position = (choice >> 2) % 8 == 7 ? static_cast<int>(bytes.size()) : (choice >> 2) % 8;
            RValue result;
            SetUndefined(&result);
            RValue args[1];
            MakeReal(&args[0], id);
            F_DsMapSecureLoadBuffer(result, nullptr, nullptr, 1, args);
        }
        FreeIBuffer(id);
    }
    FreeAllDataStructures();
    test_support::DetachArrayElements();
    test_support::FreeLeftoverObjects();
    return 0;
}
