// Chained hash table keyed by 32-bit integers, holding pointers. Never locks.
#pragma once

#include <cstdint>

#include "Platform/MemoryManager.h"

template <typename T>
struct HashNode {
    HashNode* m_pPrev;
    HashNode* m_pNext;
    int m_ID;
    T* m_pObj;
};

template <typename T>
struct HashBucket {
    HashNode<T>* m_pFirst;
    HashNode<T>* m_pLast;
};

template <typename T>
class Hash {
public:
    // The bucket count must be a power of two.
    explicit Hash(int buckets)
        : m_pHashingTable(static_cast<HashBucket<T>*>(
              MemoryManager::Alloc(sizeof(HashBucket<T>) * size_t(buckets), __FILE__, __LINE__, true))),
          m_HashingMask(buckets - 1),
          m_Count(0)
    {
    }

    ~Hash()
    {
        Clear(eDelete_Delete);
        MemoryManager::Free(m_pHashingTable);
        m_pHashingTable = nullptr;
    }

    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    // Appends at the tail of the key's bucket; keys are not checked for repeats.
    HashNode<T>* Insert(int key, T* value)
    {
        HashNode<T>* node = static_cast<HashNode<T>*>(
            MemoryManager::Alloc(sizeof(HashNode<T>), __FILE__, __LINE__, true));
        if (!node) return nullptr;
        node->m_ID = key;
        node->m_pObj = value;
        Link(node);
        return node;
    }

    // Appends a node the caller made (key and object set) at the tail of its bucket.
    void Link(HashNode<T>* node)
    {
        Append(m_pHashingTable[node->m_ID & m_HashingMask], node);
        ++m_Count;
    }

    // Takes a node out of its bucket; the caller frees it.
    void Unlink(HashNode<T>* node)
    {
        HashBucket<T>& b = m_pHashingTable[node->m_ID & m_HashingMask];
        if (node->m_pPrev) node->m_pPrev->m_pNext = node->m_pNext;
        else b.m_pFirst = node->m_pNext;
        if (node->m_pNext) node->m_pNext->m_pPrev = node->m_pPrev;
        else b.m_pLast = node->m_pPrev;
        --m_Count;
    }

    // First node of the key's bucket with that key, or null.
    HashNode<T>* FindNode(int key) const
    {
        for (HashNode<T>* n = m_pHashingTable[key & m_HashingMask].m_pFirst; n; n = n->m_pNext)
            if (n->m_ID == key) return n;
        return nullptr;
    }

    T* Find(int key) const
    {
        HashNode<T>* n = FindNode(key);
        return n ? n->m_pObj : nullptr;
    }

    void DeleteNode(HashNode<T>* node, int deleteType)
    {
        Unlink(node);
        MMDispose(node->m_pObj, deleteType);
        MemoryManager::Free(node);
    }

    // Moves every node to a table of buckets (a power of two, at least the
    // count now). A bucket of the larger table takes its nodes from one
    // bucket of the smaller, so each bucket keeps its nodes' order.
    bool Grow(int buckets)
    {
        auto* table = static_cast<HashBucket<T>*>(
            MemoryManager::Alloc(sizeof(HashBucket<T>) * size_t(buckets), __FILE__, __LINE__, true));
        if (!table) return false;
        const int mask = buckets - 1;
        for (int i = 0; i <= m_HashingMask; ++i) {
            for (HashNode<T>* n = m_pHashingTable[i].m_pFirst; n;) {
                HashNode<T>* next = n->m_pNext;
                Append(table[n->m_ID & mask], n);
                n = next;
            }
        }
        MemoryManager::Free(m_pHashingTable);
        m_pHashingTable = table;
        m_HashingMask = mask;
        return true;
    }

    void Clear(int deleteType)
    {
        if (!m_pHashingTable) return;
        for (int i = m_HashingMask; i >= 0; --i) {
            HashNode<T>* n = m_pHashingTable[i].m_pFirst;
            m_pHashingTable[i].m_pFirst = nullptr;
            m_pHashingTable[i].m_pLast = nullptr;
            while (n) {
                HashNode<T>* next = n->m_pNext;
                MMDispose(n->m_pObj, deleteType);
                MemoryManager::Free(n);
                --m_Count;
                n = next;
            }
        }
        MM_ASSERT(m_Count == 0);
    }

    HashBucket<T>* m_pHashingTable;
    int m_HashingMask;
    int m_Count;

private:
    static void Append(HashBucket<T>& b, HashNode<T>* node)
    {
        node->m_pPrev = b.m_pLast;
        node->m_pNext = nullptr;
        if (b.m_pLast) b.m_pLast->m_pNext = node;
        else b.m_pFirst = node;
        b.m_pLast = node;
    }
};
