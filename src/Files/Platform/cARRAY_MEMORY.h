// Pointer array that owns memory-manager blocks. Never locks.
#pragma once

#include <cstdint>

#include "Platform/MemoryManager.h"

template <typename T>
class cARRAY_MEMORY {
public:
    cARRAY_MEMORY() = default;
    ~cARRAY_MEMORY() { setLength(0); }

    cARRAY_MEMORY(const cARRAY_MEMORY&) = delete;
    cARRAY_MEMORY& operator=(const cARRAY_MEMORY&) = delete;

    // 0 frees every entry the memory manager made, pooled or large (entries may point at
    // static data, which is left alone), and then the array. Entries dropped by a shorter
    // length are not freed.
    void setLength(int n)
    {
        if (n <= 0) {
            for (int i = 0; i < Length; ++i) {
                if (MemoryManager::IsAllocated(Elements[i]) || bucketSize(Elements[i]) != 0)
                    MemoryManager::Free(Elements[i]);
                Elements[i] = nullptr;
            }
            MemoryManager::Free(Elements);
            Elements = nullptr;
            Length = 0;
            return;
        }
        T* grown = static_cast<T*>(MemoryManager::ReAlloc(Elements, size_t(n) * sizeof(T), __FILE__, __LINE__));
        if (!grown) return;
        Elements = grown;
        // New entries start null so that a later setLength(0) never frees a stray address.
        for (int i = Length; i < n; ++i) Elements[i] = nullptr;
        Length = n;
    }

    T& operator[](int i)
    {
        MM_ASSERT(i >= 0 && i < Length);
        return Elements[i];
    }

    int Length = 0;
    T* Elements = nullptr;
};
