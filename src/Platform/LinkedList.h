// Intrusive doubly linked list: each element carries its own m_pNext and m_pPrev, so
// elements move between lists without allocating. Never locks.
#pragma once

#include "Platform/MemoryManager.h"

// Appends at the tail and unlinks in constant time through the elements' own links; there is no
// destructor, so elements outlive the list unless Clear disposes of them.
template <typename T>
class LinkedList {
public:
    LinkedList() = default;
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;

    void Add(T* element)
    {
        element->m_pPrev = m_pLast;
        element->m_pNext = nullptr;
        if (m_pLast) m_pLast->m_pNext = element;
        else m_pFirst = element;
        m_pLast = element;
        ++m_Count;
    }

    // The element must be on this list: a null link is taken to mean it is the first or last. Its
    // own links keep their old values until Add overwrites them.
    void Remove(T* element)
    {
        MM_ASSERT(m_Count > 0);
        if (element->m_pPrev) element->m_pPrev->m_pNext = element->m_pNext;
        else m_pFirst = element->m_pNext;
        if (element->m_pNext) element->m_pNext->m_pPrev = element->m_pPrev;
        else m_pLast = element->m_pPrev;
        --m_Count;
    }

    void Clear(int deleteType)
    {
        for (T* e = m_pFirst; e;) {
            // Read before the disposal, because the link lives inside the element.
            T* next = e->m_pNext;
            MMDispose(e, deleteType);
            e = next;
        }
        m_pFirst = m_pLast = nullptr;
        m_Count = 0;
    }

    T* m_pFirst = nullptr;
    T* m_pLast = nullptr;
    int m_Count = 0;
};
