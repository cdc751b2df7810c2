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

namespace registry_test {

// A game data image holding the script chunk: names and records first, the
// chunk {count, record offsets} last. The image outlives the scripts.
class ScriptImage {
public:
    // Loads scripts so that each (index, name) exists; other indices up to
    // the highest stay empty.
    void Load(std::initializer_list<std::pair<int, const char*>> scripts)
    {
        m_bytes.clear();
        // Offset 0 marks an empty chunk entry; the first record must lie past it.
        const uint32_t text = Text("");
        std::vector<uint32_t> records;
        for (const auto& [index, name] : scripts) {
            if (static_cast<size_t>(index) >= records.size()) records.resize(static_cast<size_t>(index) + 1, 0);
            const uint32_t nameOffset = Text(name);
            records[static_cast<size_t>(index)] = Word(nameOffset);
            Word(text);  // the script's text in data without code
        }
        const uint32_t chunk = Word(static_cast<uint32_t>(records.size()));
        for (uint32_t record : records) Word(record);
        ASSERT_TRUE(Script_Load(m_bytes.data() + chunk, static_cast<uint32_t>(m_bytes.size() - chunk), m_bytes.data(),
                                m_bytes.size()));
    }

private:
    uint32_t Text(const char* text)
    {
        const auto offset = static_cast<uint32_t>(m_bytes.size());
        m_bytes.insert(m_bytes.end(), text, text + std::strlen(text) + 1);
        return offset;
    }
    uint32_t Word(uint32_t value)
    {
        const auto offset = static_cast<uint32_t>(m_bytes.size());
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return offset;
    }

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
