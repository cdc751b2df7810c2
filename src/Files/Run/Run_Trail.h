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
    // One walk along the list, made on the walk's stack: where it stands and
    // the trail's places stay in registers across the calls the walk makes,
    // where the trail's own fields would be read and written again around
    // every one. A walk begun while another walk of the same trail is under
    // way (from an event the other one raised) leaves the trail alone.
    class CWalk {
    public:
        explicit CWalk(CInstanceTrail& trail) : m_trail(trail), m_nested(trail.m_walking)
        {
            if (m_nested) return;
            trail.m_walking = true;
            m_seen = trail.m_seen.data();
            m_size = trail.m_seen.size();
        }
        // Places past the walk's end are forgotten.
        ~CWalk()
        {
            if (m_nested) return;
            m_trail.m_walking = false;
            m_trail.Forget(m_at);
        }
        CWalk(const CWalk&) = delete;
        CWalk& operator=(const CWalk&) = delete;

        // The walk stands at its next place: asks for the instance the last
        // walk met kAhead places further on and notes this one.
        [[gnu::always_inline]] void Visit(const CInstance* instance)
        {
            if (m_at + kAhead < m_size) Request(m_seen[m_at + kAhead]);
            if (m_at < m_size) m_seen[m_at] = instance;
            else Extend(instance);
            ++m_at;
        }

    private:
        void Extend(const CInstance* instance)
        {
            if (m_nested) return;
            m_trail.m_seen.push_back(instance);
            m_seen = m_trail.m_seen.data();
            m_size = m_trail.m_seen.size();
        }

        CInstanceTrail& m_trail;
        const bool m_nested;
        const CInstance** m_seen = nullptr;
        size_t m_size = 0;
        size_t m_at = 0;
    };

    // Places the trail holds, and those it has memory for.
    size_t Places() const { return m_seen.size(); }
    size_t Capacity() const { return m_seen.capacity(); }

private:
    // Places ahead: about as many as the walk covers while an instance comes in.
    static constexpr size_t kAhead = 8;
    // The leading fields of an instance, which the step's passes read (see
    // CInstance), fill the two cache lines from this offset. By offset, not
    // by member: the instance may be gone.
    static constexpr size_t kHotFirst = 128;

    static_assert(kHotFirst + 128 <= sizeof(CInstance));

    static void Request(const CInstance* instance)
    {
        const char* p = reinterpret_cast<const char*>(instance);
        __builtin_prefetch(p + kHotFirst);
        __builtin_prefetch(p + kHotFirst + 64);
    }

    // Keeps the first places; the memory goes back once the list has shrunk
    // to a quarter of what the trail has room for, so that a room that once
    // held many instances does not keep their trail for the rest of the run.
    void Forget(size_t kept)
    {
        if (kept >= m_seen.size()) return;
        m_seen.resize(kept);
        if (m_seen.capacity() > kMinCapacity && kept < m_seen.capacity() / 4) m_seen.shrink_to_fit();
    }
    static constexpr size_t kMinCapacity = 64;

    std::vector<const CInstance*> m_seen;
    bool m_walking = false;
};
