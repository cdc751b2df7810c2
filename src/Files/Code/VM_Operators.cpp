// Operator instructions: arithmetic, comparison and conversion under the
// standard rules for numbers, with the operand classes and result forms all
// operators share.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Code/ZTRValue.h"

using namespace vmstack;

namespace {

// The effective class of an operand under the standard rules.
struct Operand {
    int type = VMT_Real64;   // VMT_Real64, VMT_Int32, VMT_Int64 or VMT_Bool (raw bools only)
    double real = 0.0;
    int64_t integer = 0;
    int size = 0;            // bytes on the stack
    bool isValue = false;    // a whole value (the result is one too)
};

// Classes the operand of type at p; false after reporting "<name> :<number>: <reason>".
bool Classify(VMExec* exec, const char* name, int number, int type, const unsigned char* p, Operand& o)
{
    o.size = ParamSizeOnStack(type);
    switch (type) {
    case VMT_Real64: o.type = VMT_Real64; o.real = Load<double>(p); return true;
    case VMT_Int32: o.type = VMT_Int32; o.integer = Load<int32_t>(p); return true;
    case VMT_Int64: o.type = VMT_Int64; o.integer = Load<int64_t>(p); return true;
    case VMT_Bool: o.type = VMT_Bool; o.integer = Load<int32_t>(p); return true;
    case VMT_Value: {
        const RValue v = LoadValue(p);
        o.isValue = true;
        switch (v.kind) {
        case VALUE_REAL: case VALUE_BOOL: o.type = VMT_Real64; o.real = v.val; return true;
        case VALUE_INT32: o.type = VMT_Int32; o.integer = v.v32; return true;
        case VALUE_INT64: o.type = VMT_Int64; o.integer = v.v64; return true;
        case VALUE_ARRAY: VMError(exec, "%s :%d: illegal array use", name, number); return false;
        case VALUE_PTR: VMError(exec, "%s :%d: illegal pointer use", name, number); return false;
        case VALUE_UNDEFINED: VMError(exec, "%s :%d: undefined value", name, number); return false;
        default: break;
        }
        if (v.kind == VALUE_STRING) break;
        VMError(exec, "%s :%d: Malformed variable", name, number);
        return false;
    }
    default:
        break;
    }
    VMError(exec, "%s :: Execution Error", name);
    return false;
}

inline bool IsInteger(const Operand& o) { return o.type == VMT_Int32 || o.type == VMT_Int64; }
inline double AsReal(const Operand& o) { return o.type == VMT_Real64 ? o.real : static_cast<double>(o.integer); }

// Writes a result of type (real, int32 or int64) so that it ends at end: a
// whole value when either operand was one.
unsigned char* WriteResult(unsigned char* end, bool asValue, int type, double real, int64_t integer)
{
    if (asValue) {
        RValue v = MakeUndefined();
        switch (type) {
        case VMT_Int32: v.v32 = static_cast<int32_t>(integer); v.kind = VALUE_INT32; break;
        case VMT_Int64: v.v64 = integer; v.kind = VALUE_INT64; break;
        default: v = MakeReal(real); break;
        }
        StoreValue(end - 16, v);
        return end - 16;
    }
    switch (type) {
    case VMT_Int32: Store<int32_t>(end - 4, static_cast<int32_t>(integer)); return end - 4;
    case VMT_Int64: Store<int64_t>(end - 8, integer); return end - 8;
    default: Store<double>(end - 8, real); return end - 8;
    }
}

enum class EArith { Add, Sub, Mul, Div };

// Two's-complement arithmetic at 64 bits; the caller narrows.
int64_t IntegerOp(EArith op, int64_t l, int64_t r)
{
    const auto ul = static_cast<uint64_t>(l);
    const auto ur = static_cast<uint64_t>(r);
    switch (op) {
    case EArith::Add: return static_cast<int64_t>(ul + ur);
    case EArith::Sub: return static_cast<int64_t>(ul - ur);
    case EArith::Mul: return static_cast<int64_t>(ul * ur);
    case EArith::Div: return r == -1 ? static_cast<int64_t>(0 - ul) : l / r;
    }
    return 0;
}

unsigned char* Arithmetic(EArith op, const char* name, uint32_t word, unsigned char* sp, VMExec* exec)
{
    Operand right, left;
    if (!Classify(exec, name, 1, VM_Type1(word), sp, right)) return sp;
    if (!Classify(exec, name, 2, VM_Type2(word), sp + right.size, left)) return sp;
    if (right.type == VMT_Bool || left.type == VMT_Bool) {
        VMError(exec, "%s :: Execution Error", name);
        return sp;
    }
    unsigned char* end = sp + right.size + left.size;
    const bool asValue = right.isValue || left.isValue;
    if (!IsInteger(left) || !IsInteger(right)) {
        const double l = AsReal(left), r = AsReal(right);
        double result = 0.0;
        switch (op) {
        case EArith::Add: result = l + r; break;
        case EArith::Sub: result = l - r; break;
        case EArith::Mul: result = l * r; break;
        case EArith::Div: result = l / r; break;
        }
        return WriteResult(end, asValue, VMT_Real64, result, 0);
    }
    const bool narrow = left.type == VMT_Int32 && right.type == VMT_Int32;
    int64_t l = left.integer, r = right.integer;
    if (op == EArith::Div && r == 0) {
        VMError(exec, "DoDiv :: Divide by zero");
        return sp;
    }
    if (narrow) {
        const auto l32 = static_cast<int32_t>(l), r32 = static_cast<int32_t>(r);
        int64_t result = op == EArith::Div ? (r32 == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(l32)) : l32 / r32)
                                           : IntegerOp(op, l32, r32);
        return WriteResult(end, asValue, VMT_Int32, 0.0, static_cast<int32_t>(static_cast<uint32_t>(result)));
    }
    return WriteResult(end, asValue, VMT_Int64, 0.0, IntegerOp(op, l, r));
}

// Truncation toward zero; out of range and NaN give the smallest integer of the width.
int32_t Truncate32(double value)
{
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int64_t Truncate64(double value)
{
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(value);
}

}  // namespace

unsigned char* DoAdd(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    return Arithmetic(EArith::Add, "DoAdd", word, sp, exec);
}

unsigned char* DoSub(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    return Arithmetic(EArith::Sub, "DoSub", word, sp, exec);
}

unsigned char* DoMul(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    return Arithmetic(EArith::Mul, "DoMul", word, sp, exec);
}

unsigned char* DoDiv(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    return Arithmetic(EArith::Div, "DoDiv", word, sp, exec);
}

// Instructions whose rules this build does not carry end the run with their
// pair error.
#define VM_UNSUPPORTED(handler, text)                                                  \
    unsigned char* handler(uint32_t, unsigned char* sp, unsigned char*, VMExec* exec) \
    {                                                                                  \
        VMError(exec, text);                                                           \
        return sp;                                                                     \
    }
VM_UNSUPPORTED(DoRem, "DoRem :: Execution Error")
VM_UNSUPPORTED(DoMod, "DoMod :: Execution Error")
VM_UNSUPPORTED(DoAnd, "DoAnd :: Execution Error")
VM_UNSUPPORTED(DoOr, "DoOr :: Execution Error")
VM_UNSUPPORTED(DoXor, "DoXor :: Execution Error")
VM_UNSUPPORTED(DoNeg, "DoNeg :: Execution Error")
VM_UNSUPPORTED(DoNot, "DoNot :: Execution Error")
VM_UNSUPPORTED(DoShl, "DoShl :: Execution Error")
VM_UNSUPPORTED(DoShr, "DoShr :: Execution Error")
VM_UNSUPPORTED(DoPushEnv, "DoPushEnv :: Execution Error")
VM_UNSUPPORTED(DoPopEnv, "DoPopEnv :: Execution Error")
#undef VM_UNSUPPORTED

// ---------------------------------------------------------------------------
// Comparison

unsigned char* DoSet(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    const int kind = static_cast<int>((word >> 8) & 0xF);
    Operand right, left;
    if (!Classify(exec, "DoSet", 1, VM_Type1(word), sp, right)) return sp;
    if (!Classify(exec, "DoSet", 2, VM_Type2(word), sp + right.size, left)) return sp;
    unsigned char* end = sp + right.size + left.size;
    const double e = g_HVLMathEpsilon;
    const bool leftReal = left.type == VMT_Real64, rightReal = right.type == VMT_Real64;
    double d;
    if (leftReal && rightReal) {
        d = left.real - right.real;
        if (std::isnan(d)) {
            if (std::isinf(left.real) && std::isinf(right.real)) d = 0.0;
            else if (std::isnan(left.real) && std::isnan(right.real)) d = 2 * e;
        }
    } else if (leftReal || rightReal) {
        d = AsReal(left) - AsReal(right);
        // A raw bool against a real compares their difference as a 32-bit integer.
        if (left.type == VMT_Bool || right.type == VMT_Bool) d = Truncate32(d);
    } else {
        d = static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(left.integer) - static_cast<uint64_t>(right.integer)));
    }
    bool result = false;
    switch (kind) {
    case 1: result = d < -e; break;
    case 2: result = d <= e; break;
    case 3: result = d >= -e && d <= e; break;
    case 4: result = d < -e || d > e; break;
    case 5: result = d >= -e; break;
    case 6: result = d > e; break;
    default:
        if (kind >= 7) {
            VMError(exec, "DoSet :: Execution Error");
            return sp;
        }
        break;
    }
    Store<int32_t>(end - 4, result ? 1 : 0);
    return end - 4;
}

// ---------------------------------------------------------------------------
// Conversion

unsigned char* DoConvIntToVariable(uint32_t, unsigned char* sp, unsigned char*, VMExec*)
{
    const int32_t value = Load<int32_t>(sp);
    sp -= 12;
    StoreValue(sp, MakeReal(value));
    return sp;
}

unsigned char* DoConv(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    const int from = VM_Type1(word);
    const int to = VM_Type2(word);
    const int variant = static_cast<int>((word >> 8) & 0xF);
    if ((variant & 3) != 0 || from > VMT_Value || to > VMT_Value) {
        VMError(exec, "DoConv :: Execution Error");
        return sp;
    }
    // The source as a class: real, float, int32, int64 or bool.
    int type = from;
    double real = 0.0;
    int64_t integer = 0;
    switch (from) {
    case VMT_Real64: real = Load<double>(sp); break;
    case VMT_Real32: real = Load<float>(sp); break;
    case VMT_Int32: integer = Load<int32_t>(sp); break;
    case VMT_Int64: integer = Load<int64_t>(sp); break;
    case VMT_Bool: integer = Load<int32_t>(sp) != 0 ? 1 : 0; break;
    case VMT_Value: {
        const RValue v = LoadValue(sp);
        switch (v.kind) {
        case VALUE_REAL: case VALUE_BOOL: type = VMT_Real64; real = v.val; break;
        case VALUE_INT32: case VALUE_REF: type = VMT_Int32; integer = v.v32; break;
        case VALUE_INT64: case VALUE_PTR: case VALUE_OBJECT: type = VMT_Int64; integer = v.v64; break;
        case VALUE_UNDEFINED: case VALUE_NULL:
            if (to != VMT_Bool) {
                VMError(exec, "DoConv :1: illegal undefined/null use");
                return sp;
            }
            type = VMT_Bool;
            integer = v.v32 != 0 ? 1 : 0;
            break;
        case VALUE_ARRAY: VMError(exec, "DoConv :1: illegal array use"); return sp;
        case VALUE_UNSET: VMError(exec, "DoConv :1: Could not find variable"); return sp;
        case VALUE_STRING: VMError(exec, "DoConv :: Execution Error"); return sp;
        default: VMError(exec, "DoConv :1: Malformed variable"); return sp;
        }
        break;
    }
    default:
        VMError(exec, "DoConv :: Execution Error");
        return sp;
    }
    const bool isReal = type == VMT_Real64 || type == VMT_Real32;
    if (type == VMT_Bool) {
        type = VMT_Int32;
        if (to == VMT_Real64 || to == VMT_Real32 || to == VMT_Value) {
            real = static_cast<double>(integer);
        }
    }
    unsigned char* end = sp + ParamSizeOnStack(from);
    switch (to) {
    case VMT_Real64:
        sp = end - 8;
        Store<double>(sp, isReal ? real : static_cast<double>(integer));
        break;
    case VMT_Real32:
        sp = end - 4;
        Store<float>(sp, static_cast<float>(isReal ? real : static_cast<double>(integer)));
        break;
    case VMT_Int32:
        sp = end - 4;
        Store<int32_t>(sp, isReal ? Truncate32(real) : static_cast<int32_t>(static_cast<uint32_t>(integer)));
        break;
    case VMT_Int64:
        sp = end - 8;
        Store<int64_t>(sp, isReal ? Truncate64(real) : integer);
        break;
    case VMT_Bool:
        sp = end - 4;
        Store<int32_t>(sp, isReal ? (real > 0.5 ? 1 : 0) : (integer > 0 ? 1 : 0));
        break;
    case VMT_Value: {
        RValue v = MakeReal(isReal ? real : static_cast<double>(integer));
        if (from == VMT_Bool) v.kind = VALUE_BOOL;
        if (!isReal && (type == VMT_Int64)) {
            v = MakeUndefined();
            v.v64 = integer;
            v.kind = VALUE_INT64;
        }
        sp = end - 16;
        StoreValue(sp, v);
        break;
    }
    default:
        VMError(exec, "DoConv :: Execution Error");
        break;
    }
    return sp;
}
