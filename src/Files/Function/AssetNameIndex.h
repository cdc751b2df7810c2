// Asset look-up by name without walking a kind's table: each kind keeps an
// index from name to the index its own walk finds, made again from that
// walk on the first look-up after any asset was added, renamed or deleted.
// Every change to an asset table's names or members calls
// AssetNames_Changed(), so that an index is never used across one.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

// Bumped by every change to the names or members of an asset table.
extern uint64_t g_AssetNamesStamp;
inline void AssetNames_Changed() { ++g_AssetNamesStamp; }

class AssetNameIndex {
public:
    // The index recorded for name. walk(add) calls add(name, index) for
    // every asset the kind's scan considers, in the scan's order; the first
    // index given for a name is the one kept.
    template <typename Walk> int Find(const char* name, Walk walk)
    {
        if (m_stamp != g_AssetNamesStamp || !m_made) {
            m_byName.clear();
            m_names.clear();
            walk([this](const char* held, int index) {
                const std::string_view key(held);
                if (m_byName.count(key) != 0) return;
                // The index keeps its own copies: the tables free and replace theirs.
                m_names.emplace_back(key);
                m_byName.emplace(std::string_view(m_names.back()), index);
            });
            m_stamp = g_AssetNamesStamp;
            m_made = true;
        }
        const auto found = m_byName.find(std::string_view(name));
        return found != m_byName.end() ? found->second : -1;
    }

private:
    uint64_t m_stamp = 0;
    bool m_made = false;
    std::deque<std::string> m_names;
    std::unordered_map<std::string_view, int> m_byName;
};
