/*
 * Walks the linked trace records, turns each into a text through AddText, and closes the array
 * with a number.
 */
#include "Files/Code/VM_CallStack.h"

#include <string>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Support.h"

namespace {

constexpr int kDefaultDepth = 100;

void AddText(RefDynamicArrayOfRValue* array, const char* text)
{
    RValue element;
    SetUndefined(&element);
    ZTCreateString(&element, text);
    AddRValueToArray(array, &element);
    FREE_RValue(&element);
}

}  // namespace

void F_VMGetCallStack(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    int depth = argc >= 1 ? ZTGetInt32(args, 0) : kDefaultDepth;
    // A negative depth counts as zero: the loop adds no text and only the closing 0 remains.
    if (depth < 0) depth = 0;
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    const SZTStackTrace* record = g_ppZTStackTrace != nullptr ? *g_ppZTStackTrace : nullptr;
    for (int i = 0; record != nullptr && i < depth; record = record->pNext, ++i) {
        const char* name = record->pName != nullptr ? record->pName : "";
        if (record->line < 0) {
            AddText(array, name);
        } else {
            // A stored line of 0 gives "name:1"; widening before the addition keeps the largest
            // 32-bit line from overflowing.
            AddText(array, (std::string(name) + ":" + std::to_string(int64_t{record->line} + 1)).c_str());
        }
    }
    // A real holds no reference, so unlike AddText's element it needs no FREE_RValue.
    RValue last;
    MakeReal(&last, 0.0);
    AddRValueToArray(array, &last);
}
