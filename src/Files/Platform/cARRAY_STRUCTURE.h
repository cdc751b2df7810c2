// Array of plain records. Every such array registers itself in a process-wide table while
// it lives (a debugging aid for finding arrays by address). Never locks.
#pragma once

#include <cstdint>

#include "Files/Platform/cARRAY_BLOCK.h"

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
class cARRAY_STRUCTURE : public cARRAY_BLOCK<T> {
public:
    cARRAY_STRUCTURE() { cARRAY_STRUCTURE_Register(this); }
    ~cARRAY_STRUCTURE()
    {
        cARRAY_STRUCTURE_Unregister(this);
        this->release();
    }

    // New records are zeroed.
    void setLength(int n)
    {
        if (n <= 0) this->release();
        else this->resize(n);
    }
};
