// What the operator, comparison and conversion handlers share: the classes of
// stack operands under the standard rules, the release of the references the
// operands held, text parsing of string operands and the tolerance test of
// the standard comparisons. Private to the interpreter's handler units.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Code/ZTRValue.h"

namespace vmops {

// Why a value entry has no class; 0 when it has one.
enum EKindFault : int {
    KF_None = 0,
    KF_Array,
    KF_Pointer,
    KF_Undefined,
    KF_Malformed,
};

inline const char* FaultReason(int fault)
{
    static const char* const kReasons[] = {"", "illegal array use", "illegal pointer use", "undefined value",
                                           "Malformed variable"};
    return kReasons[fault];
}

// One operand under the standard rules. type is the effective type: the raw
// entry's own type, or for a value entry the type its kind stands for (real
// and bool as VMT_Real64, string, int32, int64).
struct Operand {
    int type;
    int size;           // bytes of the entry on the stack
    bool isValue;       // a whole value entry: results become whole values
    double real;        // VMT_Real64 and VMT_Real32 (widened)
    int64_t integer;    // VMT_Int32 (sign-extended), VMT_Int64 and VMT_Bool
    RefString* text;    // VMT_String
};

// Classes the entry of type at p. A value entry's whole kind word is compared.
inline int Classify(int type, const unsigned char* p, Operand& o)
{
    o.type = type;
    o.isValue = false;
    o.real = 0.0;
    o.integer = 0;
    o.text = nullptr;
    switch (type) {
    case VMT_Real64: o.size = 8; o.real = vmstack::Load<double>(p); return KF_None;
    case VMT_Real32: o.size = 4; o.real = vmstack::Load<float>(p); return KF_None;
    case VMT_Int32: o.size = 4; o.integer = vmstack::Load<int32_t>(p); return KF_None;
    case VMT_Int64: o.size = 8; o.integer = vmstack::Load<int64_t>(p); return KF_None;
    case VMT_Bool: o.size = 4; o.integer = vmstack::Load<int32_t>(p); return KF_None;
    case VMT_String: o.size = 8; o.text = vmstack::Load<RefString*>(p); return KF_None;
    case VMT_Value: break;
    default: o.size = 0; return KF_None;
    }
    o.size = 16;
    o.isValue = true;
    const RValue v = vmstack::LoadValue(p);
    switch (v.kind) {
    case VALUE_REAL:
    case VALUE_BOOL: o.type = VMT_Real64; o.real = v.val; return KF_None;
    case VALUE_STRING: o.type = VMT_String; o.text = v.pRefString; return KF_None;
    case VALUE_INT32: o.type = VMT_Int32; o.integer = v.v32; return KF_None;
    case VALUE_INT64: o.type = VMT_Int64; o.integer = v.v64; return KF_None;
    case VALUE_ARRAY: return KF_Array;
    case VALUE_PTR: return KF_Pointer;
    case VALUE_UNDEFINED: return KF_Undefined;
    default: return KF_Malformed;
    }
}

// Integer division under the standard rules, shared by the handlers and the
// fast loop (the divisor is not zero): the most negative integer divided by
// -1 wraps to itself, and its remainder is 0.
inline int64_t Quotient64(int64_t l, int64_t r)
{
    return r == -1 ? static_cast<int64_t>(0u - static_cast<uint64_t>(l)) : l / r;
}
inline int32_t Quotient32(int32_t l, int32_t r)
{
    return r == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(l)) : l / r;
}
inline int64_t Remainder64(int64_t l, int64_t r) { return r == -1 ? 0 : l % r; }
inline int32_t Remainder32(int32_t l, int32_t r) { return r == -1 ? 0 : l % r; }

// The four real operators, one definition for the handlers and the fast
// loop's steps. The NaN of a result is the left operand's when it is one,
// else the right one's, quieted, else the processor's own: the bits of a
// real are visible to scripts, so they may not depend on the loop or on the
// build. The processor gives exactly that with the left operand in the
// register it writes, which subtraction and division always have; the
// compiler may swap the operands of addition and multiplication, so their
// order is fixed here.
enum ERealOperator { RO_Add, RO_Sub, RO_Mul, RO_Div };

#if !(defined(__x86_64__) && defined(__SSE2__))
[[gnu::cold]] inline double OperandNaN(double left, double right, double made)
{
    const double nan = left != left ? left : right != right ? right : made;
    uint64_t bits;
    std::memcpy(&bits, &nan, sizeof bits);
    bits |= uint64_t{1} << 51;
    double quiet;
    std::memcpy(&quiet, &bits, sizeof quiet);
    return quiet;
}
#endif

template <int Op> inline double RealOperator(double left, double right)
{
    static_assert(Op >= RO_Add && Op <= RO_Div, "a real operator");
#if defined(__x86_64__) && defined(__SSE2__)
    if constexpr (Op == RO_Add) {
        asm("addsd %1, %0" : "+x"(left) : "x"(right));
        return left;
    } else if constexpr (Op == RO_Mul) {
        asm("mulsd %1, %0" : "+x"(left) : "x"(right));
        return left;
    } else if constexpr (Op == RO_Sub) {
        return left - right;
    } else {
        return left / right;
    }
#else
    double result;
    if constexpr (Op == RO_Add) result = left + right;
    else if constexpr (Op == RO_Sub) result = left - right;
    else if constexpr (Op == RO_Mul) result = left * right;
    else result = left / right;
    if (__builtin_expect(result != result, 0)) return OperandNaN(left, right, result);
    return result;
#endif
}

inline bool IsNumberType(int type) { return type == VMT_Real64 || type == VMT_Int32 || type == VMT_Int64; }
inline double AsReal(const Operand& o)
{
    return o.type == VMT_Real64 || o.type == VMT_Real32 ? o.real : static_cast<double>(o.integer);
}

// The references of up to two stack entries, given up when the instruction
// ends, also when a report leaves it by an exception. Taken before anything
// overwrites the entries.
class Consumed {
public:
    Consumed() = default;
    Consumed(const Consumed&) = delete;
    Consumed& operator=(const Consumed&) = delete;
    ~Consumed()
    {
        for (int i = 0; i < m_count; ++i) FREE_RValue(&m_held[i]);
    }
    void Take(int type, const unsigned char* p)
    {
        if (type == VMT_Value) {
            const RValue v = vmstack::LoadValue(p);
            if (KindInSet(v.kind, KIND_MASK_REFERENCE)) m_held[m_count++] = v;
        } else if (type == VMT_String) {
            TakeString(vmstack::Load<RefString*>(p));
        }
    }
    void TakeString(RefString* text)
    {
        RValue v;
        v.pRefString = text;
        v.flags = 0;
        v.kind = VALUE_STRING;
        m_held[m_count++] = v;
    }

private:
    RValue m_held[2];
    int m_count = 0;
};

inline const char* TextOf(const RefString* s) { return s != nullptr && s->get() != nullptr ? s->get() : ""; }

// strtod over a string's text (a missing text reads as empty); false when
// nothing was read, with value 0.
inline bool ParseReal(const RefString* s, double& value)
{
    value = 0.0;
    return tryParseDouble(TextOf(s), value);
}
// Base-10 strtoll over a string's text; false when nothing was read, with value 0.
inline bool ParseInt64(const RefString* s, int64_t& value)
{
    value = 0;
    return tryParseInt64(TextOf(s), value);
}
// A number read by strtod compares with 0.5; otherwise "true" or "false" in
// any letter case. False when none of these, with value false.
inline bool ParseBool(const RefString* s, bool& value)
{
    value = false;
    return tryParseBool(TextOf(s), value);
}

// The standard comparisons (kinds 1 to 6) as a tolerance test of the
// difference of their operands; a NaN difference makes all six false.
inline bool CompareDifference(int kind, double d)
{
    const double e = g_HVLMathEpsilon;
    switch (kind) {
    case 1: return d < -e;
    case 2: return d <= e;
    case 3: return d >= -e && d <= e;
    case 4: return d < -e || d > e;
    case 5: return d >= -e;
    case 6: return d > e;
    default: return false;
    }
}

// The ECMAScript operators' boxed operands start unset: a type without a
// value leaves them so.
inline RValue UnsetValue()
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNSET;
    return v;
}
inline bool IsUnset(const RValue& v) { return (v.kind & MASK_KIND_RVALUE) == VALUE_UNSET; }

// The number an object-model conversion left (a real, or an int64 for long
// hexadecimal text).
inline double NumberOf(const RValue& v)
{
    switch (v.kind & MASK_KIND_RVALUE) {
    case VALUE_INT64: return static_cast<double>(v.v64);
    case VALUE_INT32: case VALUE_REF: return static_cast<double>(v.v32);
    default: return v.val;
    }
}

// NaN as the ECMAScript operators store it.
inline double StoredNaN()
{
    const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace vmops
