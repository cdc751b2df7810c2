// The storage of the int-length record arrays: Length entries in one
// memory-manager block, or no block while Length is 0. Never locks.
#pragma once

#include <cstddef>

#include "Platform/MemoryManager.h"

template <typename T>
class cARRAY_BLOCK {
public:
    cARRAY_BLOCK() = default;
    cARRAY_BLOCK(const cARRAY_BLOCK&) = delete;
    cARRAY_BLOCK& operator=(const cARRAY_BLOCK&) = delete;

    T& operator[](int i)
    {
        MM_ASSERT(i >= 0 && i < Length);
        return Elements[i];
    }

    int Length = 0;
    T* Elements = nullptr;

protected:
    ~cARRAY_BLOCK() = default;

    // Moves to n > 0 entries, keeping the first min(n, Length). False, with the
    // array unchanged, when the block cannot be had.
    bool resize(int n)
    {
        T* grown = static_cast<T*>(MemoryManager::ReAlloc(Elements, size_t(n) * sizeof(T), __FILE__, __LINE__));
        if (!grown) return false;
        Elements = grown;
        Length = n;
        return true;
    }

    void release()
    {
        MemoryManager::Free(Elements);
        Elements = nullptr;
        Length = 0;
    }
};
