/*
 * Records the address of each live array in a fixed table, with a number from a rising counter
 * that shows the order of registration.
 */
#include "Files/Platform/cARRAY_STRUCTURE.h"

#include <cstring>

cARRAY_STRUCTURE_REF __reflist[kARRAY_STRUCTURE_RefSlots];
int32_t __refcount = 0;
int64_t __current = 0;

void cARRAY_STRUCTURE_Register(void* array)
{
    if (__current == 0) memset(__reflist, 0, sizeof __reflist);
    ++__refcount;
    const int64_t number = ++__current;
    for (cARRAY_STRUCTURE_REF& r : __reflist) {
        if (!r.address) {
            r.address = array;
            r.number = number;
            return;
        }
    }
    // A full table leaves the array unregistered.
}

void cARRAY_STRUCTURE_Unregister(void* array)
{
    // Lowered even when the address is not found, because Register also counts arrays that a full
    // table left out.
    --__refcount;
    for (cARRAY_STRUCTURE_REF& r : __reflist) {
        if (r.address == array) {
            r.address = nullptr;
            r.number = 0;
            return;
        }
    }
}
