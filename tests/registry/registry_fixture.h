// Set-up of the units the registry and the variable-name tables consult:
// scripts loaded from a script chunk built in memory, and the built-in
// variable table filled with names only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "support/script_image.h"

namespace registry_test {

// A game data image holding the script chunk: names and records first, the
// chunk {count, record offsets} last. The image outlives the scripts.
class ScriptImage {
public:
    // Loads scripts so that each (index, name) exists; other indices up to
    // the highest stay empty.
    void Load(std::initializer_list<std::pair<int, const char*>> scripts)
    {
        test_support::ScriptImageBuilder image;
        // Offset 0 marks an empty chunk entry; the first record must lie past it.
        const uint32_t text = image.Text("");
        std::vector<uint32_t> records;
        for (const auto& [index, name] : scripts) {
            if (static_cast<size_t>(index) >= records.size()) records.resize(static_cast<size_t>(index) + 1, 0);
            // The second word is the script's text, in data without code.
            records[static_cast<size_t>(index)] = image.Script(name, text);
        }
        const uint32_t chunk = image.Chunk(records);
        m_bytes = std::move(image.bytes());
        ASSERT_TRUE(Script_Load(m_bytes.data() + chunk, static_cast<uint32_t>(m_bytes.size() - chunk), m_bytes.data(),
                                m_bytes.size()));
    }

private:
    std::vector<uint8_t> m_bytes;
};

inline bool GetNothing(CInstance*, int, RValue*) { return false; }

// Empties the built-in variable table, then registers names at indices 0, 1, ...
inline void UseBuiltinVariables(std::initializer_list<std::string> names)
{
    FINALIZE_Variable_BuiltIn();
    for (const std::string& name : names) Variable_BuiltIn_Add(name.c_str(), GetNothing, nullptr);
    ASSERT_EQ(builtin_numb, static_cast<int32_t>(names.size()));
}

}  // namespace registry_test
