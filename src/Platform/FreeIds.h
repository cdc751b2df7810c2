// The ids of a table that may be free, lowest first, found without walking
// the taken ones: one bit per id, and one summary bit per word of 64 ids
// that may hold a set bit. The owner marks an id whenever its slot empties
// or it hands the id out before the slot is filled; an id found filled is
// unmarked then. So every empty slot is marked, and each stale mark costs
// one look at its slot, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class FreeIds {
public:
    void Mark(int id)
    {
        if (id < 0) return;
        const auto word = static_cast<size_t>(id) >> 6;
        if (word >= m_words.size()) {
            m_words.resize(word + 1, 0);
            m_summary.resize((word >> 6) + 1, 0);
        }
        m_words[word] |= Bit(id);
        m_summary[word >> 6] |= Bit(static_cast<int>(word));
    }

    void Unmark(int id)
    {
        const auto word = static_cast<size_t>(id) >> 6;
        if (id < 0 || word >= m_words.size()) return;
        m_words[word] &= ~Bit(id);
        if (m_words[word] == 0) m_summary[word >> 6] &= ~Bit(static_cast<int>(word));
    }

    // The lowest marked id in [from, limit); -1 when none.
    int Lowest(int from, int limit) const
    {
        if (from < 0) from = 0;
        if (from >= limit) return -1;
        auto word = static_cast<size_t>(from) >> 6;
        if (word >= m_words.size()) return -1;
        uint64_t bits = m_words[word] & (~uint64_t{0} << (from & 63));
        if (bits == 0) {
            // The next word of the summary's marked ones past this one.
            size_t group = word >> 6;
            uint64_t groups = m_summary[group] & (word % 64 == 63 ? 0 : ~uint64_t{0} << ((word % 64) + 1));
            while (groups == 0) {
                if (++group >= m_summary.size()) return -1;
                if (static_cast<int64_t>(group) << 12 >= limit) return -1;
                groups = m_summary[group];
            }
            word = (group << 6) + static_cast<size_t>(__builtin_ctzll(groups));
            bits = m_words[word];
        }
        const int id = static_cast<int>((word << 6) + static_cast<size_t>(__builtin_ctzll(bits)));
        return id < limit ? id : -1;
    }

    // The lowest marked id below limit whose slot isEmpty(id) says is empty;
    // marks found filled are dropped on the way. -1 when none.
    template <typename IsEmpty> int LowestEmpty(int from, int limit, IsEmpty isEmpty)
    {
        for (int id = Lowest(from, limit); id >= 0; id = Lowest(id + 1, limit)) {
            if (isEmpty(id)) return id;
            Unmark(id);
        }
        return -1;
    }

    void Clear()
    {
        m_words.clear();
        m_summary.clear();
    }

private:
    static uint64_t Bit(int n) { return uint64_t{1} << (n & 63); }

    std::vector<uint64_t> m_words;
    std::vector<uint64_t> m_summary;
};
