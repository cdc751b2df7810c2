// Doubling pointer list, and the wrap-around helper that lives with the containers.
#pragma once

#include <cmath>

#include "Platform/MemoryManager.h"

template <typename T>
class List {
public:
    static constexpr int kInitialCapacity = 32;

    List()
        : m_pItems(static_cast<T**>(
              MemoryManager::Alloc(sizeof(T*) * kInitialCapacity, __FILE__, __LINE__, true))),
          m_Count(0),
          m_Capacity(m_pItems ? kInitialCapacity : 0)
    {
    }
    ~List() { MemoryManager::Free(m_pItems); }

    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // False only when the list could not grow (the failure is reported by the allocator).
    bool Add(T* item)
    {
        if (m_Count >= m_Capacity) {
            int capacity = m_Capacity ? m_Capacity * 2 : kInitialCapacity;
            void* grown = MemoryManager::ReAlloc(m_pItems, sizeof(T*) * size_t(capacity), __FILE__, __LINE__);
            if (!grown) return false;
            m_pItems = static_cast<T**>(grown);
            m_Capacity = capacity;
        }
        m_pItems[m_Count++] = item;
        return true;
    }

    T* operator[](int i) const
    {
        MM_ASSERT(i >= 0 && i < m_Count);
        return m_pItems[i];
    }

    T** m_pItems;
    int m_Count;
    int m_Capacity;
};

// x brought into [0, m) for m > 0; x unchanged otherwise.
inline float fwrap(float x, float m)
{
    if (m <= 0.0f) return x;
    return fmodf(fmodf(x, m) + m, m);
}
