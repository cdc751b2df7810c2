// A game data image built in memory for the script loader: texts and records
// first, the script chunk {count, record offsets} last.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace test_support {

class ScriptImageBuilder {
public:
    // Appends a zero-ended text; gives its offset.
    uint32_t Text(const char* text)
    {
        const auto offset = static_cast<uint32_t>(m_bytes.size());
        m_bytes.insert(m_bytes.end(), text, text + std::strlen(text) + 1);
        return offset;
    }
    // Appends a little-endian word; gives its offset.
    uint32_t Word(uint32_t value)
    {
        const auto offset = static_cast<uint32_t>(m_bytes.size());
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return offset;
    }
    // A script record {name offset, second word}: the code index for compiled
    // code, the offset of the script's text otherwise.
    uint32_t Script(const char* name, uint32_t second)
    {
        const uint32_t nameOffset = Text(name);
        const uint32_t record = Word(nameOffset);
        Word(second);
        return record;
    }
    // The chunk {count, record offsets}; gives its offset.
    uint32_t Chunk(const std::vector<uint32_t>& records)
    {
        const uint32_t chunk = Word(static_cast<uint32_t>(records.size()));
        for (uint32_t record : records) Word(record);
        return chunk;
    }
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace test_support
