// Parses arbitrary bytes as the header text of an HTTP response into a
// request record's header map: every line must land as a name and a value
// taken from inside the text, and nothing may be read past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_DS_Map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    // The parser takes a C text: a NUL in the input ends it, as it would.
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, false);
    record->SetResponseHeaders(text.c_str());
    if (CDS_Map* map = GetDsMap(record->m_headerMap)) {
        map->ForEach([&](MapStore* entry) {
            const char* name = entry->m_key.pRefString != nullptr ? entry->m_key.pRefString->get() : nullptr;
            const char* value = entry->m_value.pRefString != nullptr ? entry->m_value.pRefString->get() : nullptr;
            if (name == nullptr || value == nullptr) std::abort();
            if (std::strpbrk(name, "\r\n") != nullptr || std::strpbrk(value, "\r\n") != nullptr) std::abort();
            if (std::strstr(text.c_str(), (std::string(name) + ": " + value).c_str()) == nullptr) std::abort();
        });
    }
    g_pHttpHead = record->m_pNext;
    delete record;
    return 0;
}
