// Pointer array that owns memory-manager blocks. Never locks.
#pragma once

#include "Files/Platform/cARRAY_BLOCK.h"
#include "Platform/MemoryManager.h"

template <typename T>
class cARRAY_MEMORY : public cARRAY_BLOCK<T> {
public:
    cARRAY_MEMORY() = default;
    ~cARRAY_MEMORY() { setLength(0); }

    // 0 frees every entry the memory manager made, pooled or large (entries may point at
    // static data, which is left alone), and then the array. Entries dropped by a shorter
    // length are not freed.
    void setLength(int n)
    {
        if (n <= 0) {
            for (int i = 0; i < this->Length; ++i) {
                T& entry = this->Elements[i];
                if (MemoryManager::IsAllocated(entry) || bucketSize(entry) != 0) MemoryManager::Free(entry);
                entry = nullptr;
            }
            this->release();
            return;
        }
        const int old = this->Length;
        if (!this->resize(n)) return;
        // New entries start null so that a later setLength(0) never frees a stray address.
        for (int i = old; i < n; ++i) this->Elements[i] = nullptr;
    }
};
