// Node-based list of owned objects; the nodes come from the memory manager. Never locks.
#pragma once

#include "Platform/MemoryManager.h"

template <typename T>
struct SLinkedListNode {
    SLinkedListNode* m_pNext;
    SLinkedListNode* m_pPrev;
    T* m_pObj;
};

template <typename T>
class SLinkedList {
public:
    SLinkedList() = default;
    SLinkedList(const SLinkedList&) = delete;
    SLinkedList& operator=(const SLinkedList&) = delete;

    // Deletes every held object and frees every node.
    ~SLinkedList()
    {
        for (SLinkedListNode<T>* n = m_pFirst; n;) {
            SLinkedListNode<T>* next = n->m_pNext;
            delete n->m_pObj;
            MemoryManager::Free(n);
            n = next;
        }
        m_pFirst = m_pLast = nullptr;
        m_Count = 0;
    }

    // Appends the object at the tail; the list owns it from now on.
    SLinkedListNode<T>* Add(T* object)
    {
        auto* node = static_cast<SLinkedListNode<T>*>(
            MemoryManager::Alloc(sizeof(SLinkedListNode<T>), __FILE__, __LINE__, true));
        if (!node) return nullptr;
        node->m_pObj = object;
        node->m_pPrev = m_pLast;
        node->m_pNext = nullptr;
        if (m_pLast) m_pLast->m_pNext = node;
        else m_pFirst = node;
        m_pLast = node;
        ++m_Count;
        return node;
    }

    SLinkedListNode<T>* m_pFirst = nullptr;
    SLinkedListNode<T>* m_pLast = nullptr;
    int m_Count = 0;
};
