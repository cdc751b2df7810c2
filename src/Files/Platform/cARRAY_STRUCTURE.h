// Array of plain records. Every such array registers itself in a process-wide table while
// it lives (a debugging aid for finding arrays by address). Never locks.
#pragma once

#include <cstdint>

#include "Platform/MemoryManager.h"

struct cARRAY_STRUCTURE_REF {
    void* address;
    int64_t number;
};

constexpr int kARRAY_STRUCTURE_RefSlots = 6144;
extern cARRAY_STRUCTURE_REF __reflist[kARRAY_STRUCTURE_RefSlots];
extern int32_t __refcount;
extern int64_t __current;

void cARRAY_STRUCTURE_Register(void* array);
void cARRAY_STRUCTURE_Unregister(void* array);

template <typename T>
class cARRAY_STRUCTURE {
public:
    cARRAY_STRUCTURE() { cARRAY_STRUCTURE_Register(this); }
    ~cARRAY_STRUCTURE()
    {
        cARRAY_STRUCTURE_Unregister(this);
        MemoryManager::Free(Elements);
        Elements = nullptr;
        Length = 0;
    }

    cARRAY_STRUCTURE(const cARRAY_STRUCTURE&) = delete;
    cARRAY_STRUCTURE& operator=(const cARRAY_STRUCTURE&) = delete;

    // New records are zeroed.
    void setLength(int n)
    {
        if (n <= 0) {
            MemoryManager::Free(Elements);
            Elements = nullptr;
            Length = 0;
            return;
        }
        T* grown = static_cast<T*>(MemoryManager::ReAlloc(Elements, size_t(n) * sizeof(T), __FILE__, __LINE__));
        if (!grown) return;
        Elements = grown;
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
