// The fast loop's form of a translated buffer: per instruction one record
// with the case the loop runs inline (or the handler call), the instruction's
// place and what it needs decoded once: constants, slots, types and branch
// targets as instruction positions. The record after the last instruction
// stands for the end of the code.
#pragma once

#include <cstdint>

struct VMCheck;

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
    VMF_PushElement,     // an element of an array variable (slot in a, where it lives in `holder`), the index popped
    VMF_PopElement,      // a whole value into an element of an array variable, the index popped first
    VMF_CallScript,      // a script by number (in a), the argument count in the word
    VMF_ReturnValue,     // return of a whole value
    // Sequences run as one record; the records after the first keep their own
    // cases, so code may still enter the sequence in its middle. The first
    // record keeps its own case in `kind`, taken when the values do not fit,
    // and continues at `fused` (an unconditional branch right after the
    // sequence is taken there already). Sequences that end in one of the four
    // real operators have a case per operator, in the order add, sub, mul, div.
    VMF_Int32Pair,            // an operator on two raw int32 entries; the opcode in `inner`
    VMF_ArithConst,                  // push a constant; operate on the value below with it
    VMF_VarArithConst = VMF_ArithConst + 4,   // read a variable; push a constant; operate; the result pushed
    VMF_VarArithVar = VMF_VarArithConst + 4,  // read two variables; operate; the result pushed
    VMF_ArithPopLocal = VMF_VarArithVar + 4,  // operate; the value result popped into a plain local
    VMF_ArithReturn = VMF_ArithPopLocal + 4,  // operate; return the value result
    VMF_ReturnVariable = VMF_ArithReturn + 4,  // read a variable (a local or an argument); return it
    // x = x op (y inner c) or x = x op (y inner z): read a plain local; read a
    // variable and a constant or a second variable; the inner operator; the
    // operator; pop into the same local. The first read's own case is in
    // `fusedFlag`, the inner operator in `inner`, and `fusedOp` holds 0 for a
    // constant or the second read's own case.
    VMF_UpdateLocal,
    VMF_PushLocalInt = VMF_UpdateLocal + 4,  // read a plain local; convert it to int32 (`fusedFlag` set: a
                                              // constant and an int32 operator follow and are taken too)
    VMF_Int32Const,           // push an int32 constant; an operator on it and the int32 entry below
    VMF_Int32PopLocal,        // an int32 operator (`fusedFlag` set) or none; convert to a real; pop into a plain local
    VMF_ElementByLocal,       // read local i; convert it to int32; push element i of the array of the third record
    VMF_PopElementByLocal,    // read local i; convert it to int32; pop into element i of the array of the third record
    VMF_AppendLocal,          // push a string local; push a constant text; join them; pop into the same local
    VMF_VarArithVarPop,       // read two variables; operate; pop the result into a plain local
    // Sequences that end in a comparison and a conditional branch have a case
    // per set of tolerance regions that takes the branch (held in `fusedOp`
    // too), in the order of kVMTakenRegions.
    VMF_CompareConstBranch = VMF_VarArithVarPop + 4,  // push a constant; compare the value below with it; branch
    VMF_VarCompareConstBranch = VMF_CompareConstBranch + 6,  // read a variable (a local or an argument); a
                                                             // constant; compare; branch
    VMF_Int32CompareConstBranch = VMF_VarCompareConstBranch + 6,  // push a constant; compare the int32 entry
                                                                  // below with it; branch
    VMF_VarVarCompareBranch = VMF_Int32CompareConstBranch + 6,  // read two variables; compare; branch (the
                                                                // second read's own case in `fusedFlag`)
    // push a local; push a constant; add or subtract; pop into the same local. The
    // first case for an increment alone; then one per set of regions, in the
    // order of kVMTakenRegions, for an increment that goes on at a test of the
    // same local against a constant (a counting loop's step and test).
    VMF_IncrementLocal = VMF_VarVarCompareBranch + 6,
    // read a variable; read local i; convert it to int32; pop into element i of
    // the array of the fourth record (the second read's own case in `fusedFlag`)
    VMF_LocalToElement = VMF_IncrementLocal + 7,
    // x = x op a[i]: read a plain local; read local i; convert it to int32; push
    // element i of the array of the fourth record; operate; pop into the
    // same local (the second read's own case in `fusedFlag`), once per operator
    VMF_UpdateFromElement,
    // v op a[i] with v the value below on the stack: read local i; convert it
    // to int32; push element i of the array of the third record; operate, once
    // per operator (the result takes v's place)
    VMF_ElementArith = VMF_UpdateFromElement + 4,
    // v op x with v the value below on the stack: read a variable (a local or an
    // argument); operate, once per operator
    VMF_ArithVar = VMF_ElementArith + 4,
    // read a variable; compare the value below with it; branch, once per set of
    // regions that takes the branch (as VMF_CompareConstBranch)
    VMF_CompareVarBranch = VMF_ArithVar + 4,
    // a[j] = v op b[i] and a[i] = v op x, v the value below on the stack: as
    // VMF_ElementArith and VMF_ArithVar, then read local j (its own case in
    // `fusedFlag`); convert it to int32; pop into element j of the array of the
    // seventh (fifth) record, once per operator
    VMF_ElementArithPop = VMF_CompareVarBranch + 6,
    VMF_ArithVarPop = VMF_ElementArithPop + 4,
    // a[i] op c: read local i; convert it to int32; push element i of the array
    // of the third record; push a constant; operate, once per operator
    VMF_ElementArithConst = VMF_ArithVarPop + 4,
    VMF_Count = VMF_ElementArithConst + 4,
};

// The tolerance regions of a difference of two numbers: bit 0 below the
// negated tolerance, bit 1 within it, bit 2 above it. Each standard
// comparison and each negation of one takes its branch in one of these
// sets: less, less or equal, equal, not equal, greater or equal, greater.
constexpr uint8_t kVMTakenRegions[6] = {0b001, 0b011, 0b010, 0b101, 0b110, 0b100};
// The place of a set of regions in kVMTakenRegions (sets not in it: 6).
constexpr int VM_TakenRegionsIndex(uint8_t regions)
{
    int i = 0;
    while (i < 6 && kVMTakenRegions[i] != regions) ++i;
    return i;
}

// Where the array variable of an element record lives: in the run's locals,
// in self, in other or in the global object (scopes -7, -1, -2 and -5).
enum EVMHolder : uint8_t { VMH_Local, VMH_Self, VMH_Other, VMH_Global };

// The holder of a variable of scope, or -1 for a scope the element records do not take.
constexpr int VM_HolderOfScope(int scope)
{
    return scope == -7 ? VMH_Local : scope == -1 ? VMH_Self : scope == -2 ? VMH_Other : scope == -5 ? VMH_Global : -1;
}

// A record's place in a run's cache of variable cells: every variable the
// code reads or writes through fast records gets one (a local, or the array
// variable of an element record where it lives), up to this many; the others
// have kVMNoCell.
constexpr int kVMCellCacheSize = 16;
constexpr uint8_t kVMNoCell = kVMCellCacheSize;

// The links between records (`fused`, and `a` of the three branches) are
// byte offsets from the record that holds the link (from the call record to
// its call site likewise), so that the loop follows them from the record in
// hand, without scaling an index or looking at where the records begin.
struct VMFastOp {
    uint8_t op;
    uint8_t rightType;  // operators: the top entry's type; constants: VMT_Real64 (8 bytes) or VMT_Int32
    union {
        uint8_t leftType;  // operators: the type below it
        uint8_t holder;    // variable reads and writes: where the variable lives (EVMHolder; VMH_Local but
                           // for element records)
    };
    uint8_t kind;       // comparisons: the comparison kind; sequences: the own case
    uint32_t word;      // the instruction's word; in a push of four bytes, those bytes (no handler runs it)
    int32_t offs;       // this instruction
    int32_t next;       // the instruction after it
    union {
        uint64_t bits;  // constants: the eight bytes pushed, or the real of the four pushed as an int32
        int32_t a;      // slots, argument numbers, branch targets (links)
    };
    int32_t fused;      // sequences: the record the fused case continues at (a link)
    uint8_t fusedOp;    // comparisons and branches: the tolerance regions that take the branch
    uint8_t fusedFlag;  // two reads: the second one's own case; an increment and its test: 1 when the loop's
                        // body may be one record that comes back to it (see VMF_IncrementLocal)
    uint8_t cell;       // variable reads and writes: the variable's place in the cell cache, or kVMNoCell
    uint8_t inner;      // local updates: the inner operator (VMF_Add .. VMF_Div); increments: VMF_Add or
                        // VMF_Sub; int32 operators: the opcode
};
static_assert(sizeof(VMFastOp) == 32, "one fast record per instruction");

class CCode;
class VMBuffer;

// What a script call record last found when it checked its callee (a script
// the fast loop's call takes, with no more arguments declared than the call
// passes): the code entry, its buffer, the record the callee starts at and
// the handler position the run records for it. It holds while g_VMCodeEpoch
// keeps the value it had then (see VM_CodeChanged). Each call record has one,
// placed after the end record; its `fused` gives the distance to it in bytes.
struct VMCallSite {
    CCode* callee;
    VMBuffer* buffer;
    const VMFastOp* entry;
    uint32_t epoch;  // 0: never checked
    int32_t index;
};
static_assert(sizeof(VMCallSite) == sizeof(VMFastOp), "call sites lie in the records' array");

// Whether the records of code of count instructions, calls of them script
// calls, can be linked: the end record and one call site per call follow the
// instructions', and every link is a byte offset that fits an int32.
constexpr bool VM_FastRecordsFit(int64_t count, int64_t calls)
{
    return count >= 0 && calls >= 0 && (count + 1 + calls) * int64_t(sizeof(VMFastOp)) <= INT32_MAX;
}

inline VMCallSite* VM_CallSiteOf(const VMFastOp* call)
{
    return reinterpret_cast<VMCallSite*>(reinterpret_cast<unsigned char*>(const_cast<VMFastOp*>(call)) + call->fused);
}

// The record a link of the record holder names.
inline const VMFastOp* VM_Linked(const VMFastOp* holder, int32_t link)
{
    return reinterpret_cast<const VMFastOp*>(reinterpret_cast<const unsigned char*>(holder) + link);
}

// Fills ops[0 .. count] and gives each script call record a call site from
// the sites records after ops[count] (records beyond those become plain
// handler calls). checks: what the checks proved of each instruction.
void VM_TranslateFast(const unsigned char* code, int32_t size, const int32_t* indexMap, VMFastOp* ops, int32_t count,
                      int32_t sites, const VMCheck* checks);
