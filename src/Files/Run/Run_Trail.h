// The order in which one walk over a list of instances met them, kept for the
// next walk over the same list. A walk that follows links learns where the
// next instance is only when it reaches it, and waits for each in turn; with
// the trail of the walk before, it asks for the instances a few places ahead
// while it works on this one. The trail is a hint only: the walk still
// follows the links, and a trail gone stale (a list changed, an instance
// freed) costs requests that bring nothing useful, never a different walk.
// A request for memory that is no longer there does not fault, and the
// requests read nothing.
#pragma once

#include <cstddef>
#include <vector>

#include "Files/Instance/Instance.h"

class CInstanceTrail {
public:
    // Call before each walk.
    void Begin() { m_at = 0; }

    // The walk stands at its next place: asks for the instance the last walk
    // met kAhead places further on and notes this one.
    void Visit(const CInstance* instance)
    {
        if (m_at + kAhead < m_seen.size()) Request(m_seen[m_at + kAhead]);
        if (m_at < m_seen.size())
            m_seen[m_at] = instance;
        else
            m_seen.push_back(instance);
        ++m_at;
    }

    // Call after each walk: places past its end are forgotten.
    void End()
    {
        if (m_at < m_seen.size()) m_seen.resize(m_at);
    }

private:
    // Places ahead: about as many as the walk covers while an instance comes in.
    static constexpr size_t kAhead = 8;
    // The leading fields of an instance, which the step's passes read (see
    // CInstance), lie in these bytes after its start. By offset, not by
    // member: the instance may be gone.
    static constexpr size_t kHotFirst = 128;
    static constexpr size_t kHotLast = 255;

    static_assert(kHotFirst <= sizeof(CInstance) && kHotLast < sizeof(CInstance));

    static void Request(const CInstance* instance)
    {
        const char* p = reinterpret_cast<const char*>(instance);
        __builtin_prefetch(p + kHotFirst);
        __builtin_prefetch(p + kHotFirst + 64);
        __builtin_prefetch(p + kHotLast);
    }

    std::vector<const CInstance*> m_seen;
    size_t m_at = 0;
};
