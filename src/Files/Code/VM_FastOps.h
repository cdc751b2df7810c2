// The fast loop's form of a translated buffer: per instruction one record
// with the case the loop runs inline (or the handler call), the instruction's
// place and what it needs decoded once: constants, slots, types and branch
// targets as instruction positions. The record after the last instruction
// stands for the end of the code.
#pragma once

#include <cstdint>

enum EVMFastOp : uint8_t {
    VMF_Generic,         // call the translated handler
    VMF_End,             // the code ran off its end
    VMF_Push8,           // 8 constant bytes
    VMF_Push4,           // 4 constant bytes
    VMF_PushLocal,       // a plain local variable (slot in a)
    VMF_PushArgument,    // argument a of the running function
    VMF_PopLocal,        // a whole value into a plain local (slot in a)
    VMF_ConvIntToValue,  // int32 entry to a real variable
    VMF_ConvValueToBool,
    VMF_ConvValueToInt,
    VMF_Add,
    VMF_Sub,
    VMF_Mul,
    VMF_Div,
    VMF_Compare,         // kind in `kind`
    VMF_Branch,          // target position in a
    VMF_BranchTrue,
    VMF_BranchFalse,
    VMF_PopValue,
    VMF_Pop4,
    VMF_Pop8,
    // Sequences run as one record; the records after the first keep their own
    // cases, so code may still enter the sequence in its middle. The first
    // record keeps its own case in `kind`, taken when the values do not fit.
    VMF_ArithConst,           // push a constant; operate on the value below with it
    VMF_CompareConstBranch,   // push a constant; compare the value below with it; branch
    VMF_IncrementLocal,       // push a local; push a constant; add; pop into the same local
    VMF_Int32Pair,            // an operator on two raw int32 entries; the opcode in `kind`
    VMF_Count,
};

struct VMFastOp {
    uint8_t op;
    uint8_t rightType;  // operators: the top entry's type
    uint8_t leftType;   // operators: the type below it
    uint8_t kind;       // comparisons: the comparison kind; int32 pairs: the opcode
    uint32_t word;
    int32_t offs;       // this instruction
    int32_t next;       // the instruction after it
    union {
        uint64_t bits;  // constants
        int32_t a;      // slots, argument numbers, branch targets
    };
};
static_assert(sizeof(VMFastOp) == 24, "one fast record per instruction");

// Fills the fast records of a translated buffer (count instructions and the
// end record) from its code and index map.
void VM_TranslateFast(const unsigned char* code, int32_t size, const int32_t* indexMap, VMFastOp* ops, int32_t count);
