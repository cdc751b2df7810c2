// Conversion and comparison instructions: DoConv between the stack types,
// DoConvIntToVariable, and DoSet, the standard comparisons with the
// program-wide tolerance and the ECMAScript comparisons.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Operand.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Error.h"
#include "object-model/Javascript_Property.h"
#include "object-model/Javascript_Scope.h"

using namespace vmstack;
using namespace vmops;

namespace {

// --- conversion

// A new string record (count 1) over formatted text.
template <typename... Args> RefString* FormatText(const char* format, Args... args)
{
    // The formats passed in this file are %g, a 64-bit decimal and a 32-bit decimal. The longest
    // 64-bit decimal is 20 characters with its sign, so 64 bytes hold them; snprintf would cut a
    // longer text short instead of overrunning the buffer.
    char text[64];
    std::snprintf(text, sizeof text, format, args...);
    return RefString::Create(text);
}

// The source of a standard conversion: a raw entry's type, or the class a
// value entry's kind stands for.
struct Source {
    // Starts as the raw type from the instruction word. For a value entry ClassifyValue replaces
    // it, so after a successful classification it says which of the fields below is filled.
    int type;
    double real;        // VMT_Real64, VMT_Real32 (widened)
    int64_t integer;    // VMT_Int32 (sign-extended), VMT_Int64, VMT_Bool (the stored bits)
    RefString* text;    // VMT_String
};

// Classes the value entry at p; false after its report. A refused value is
// given up before the report, which may leave the handler as an exception,
// when the checks proved it the instruction's operand (a conversion to a
// stack type: to any other the handler only reports).
bool ClassifyValue(const unsigned char* p, int to, Source& s, VMExec* exec)
{
    const RValue v = LoadValue(p);
    switch (v.kind) {
    // A boolean inside a value entry carries its payload in val, so it follows the rules for reals
    // from here on. Converted to a string it gives "1", while a raw VMT_Bool gives "true".
    case VALUE_REAL: case VALUE_BOOL: s.type = VMT_Real64; s.real = v.val; return true;
    case VALUE_STRING: s.type = VMT_String; s.text = v.pRefString; return true;
    case VALUE_INT32: case VALUE_REF: s.type = VMT_Int32; s.integer = v.v32; return true;
    case VALUE_PTR: case VALUE_OBJECT: case VALUE_INT64: s.type = VMT_Int64; s.integer = v.v64; return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        // Undefined and null convert to a boolean only; for that target the truth comes from the
        // stored 32-bit payload. Any other target, another value entry included, is reported.
        if (to != VMT_Bool) {
            VMError(exec, "DoConv :1: illegal undefined/null use");
            return false;
        }
        s.type = VMT_Bool;
        s.integer = v.v32;
        return true;
    case VALUE_ARRAY: {
        Consumed consumed;
        if (to <= VMT_String) consumed.Take(VMT_Value, p);
        VMError(exec, "DoConv :1: illegal array use");
        return false;
    }
    case VALUE_UNSET: VMError(exec, "DoConv :1: Could not find variable"); return false;
    default: VMError(exec, "DoConv :1: Malformed variable"); return false;
    }
}

// The number a string source reads as, with its parse failure reported.
double StringReal(const RefString* text)
{
    double value;
    if (!ParseReal(text, value)) ZTError("unable to convert string \"%s\" to float", TextOf(text));
    return value;
}
int64_t StringInt64(const RefString* text)
{
    int64_t value;
    if (!ParseInt64(text, value)) ZTError("unable to convert string \"%s\" to int64", TextOf(text));
    return value;
}
bool StringBool(const RefString* text)
{
    bool value;
    if (!ParseBool(text, value)) ZTError("unable to convert string \"%s\" to bool", TextOf(text));
    return value;
}

// Replaces the entry at sp by its converted form. The stack grows downwards, so source and result
// share their upper end and only the lower end moves. With a 4-byte int32 at 100 the end is 104, a
// double is stored at 96, and 96 is the new stack pointer.
unsigned char* ConvStandard(uint32_t word, unsigned char* sp, VMExec* exec)
{
    const int from = VM_Type1(word);
    const int to = VM_Type2(word);
    Source s{from, 0.0, 0, nullptr};
    switch (from) {
    case VMT_Real64: s.real = Load<double>(sp); break;
    case VMT_Real32: s.real = Load<float>(sp); break;
    case VMT_Int32: case VMT_Bool: s.integer = Load<int32_t>(sp); break;
    case VMT_Int64: s.integer = Load<int64_t>(sp); break;
    case VMT_String: s.text = Load<RefString*>(sp); break;
    case VMT_Value:
        // After a refusal the stack pointer stays where it was and no result is written.
        if (!ClassifyValue(sp, to, s, exec)) return sp;
        break;
    default: break;
    }
    if (s.type > VMT_String || to > VMT_String) {
        VMError(exec, "DoConv :: Execution Error");
        return sp;
    }
    // The size comes from the instruction's type, not from s.type. A value entry holding an int32
    // still occupies a whole value entry, and measuring the class instead would put the result in
    // the middle of it.
    unsigned char* end = sp + ParamSizeOnStack(from);
    const bool isReal = s.type == VMT_Real64 || s.type == VMT_Real32;
    const bool isBool = s.type == VMT_Bool;
    const bool isText = s.type == VMT_String;
    // The text's reference moves into a string or variable result; a number
    // or boolean made from it gives it up.
    Consumed consumed;
    // This has to precede the parsing below, whose error report may leave the function; the
    // reference is then still given up. The text stays readable until the function returns,
    // because consumed holds it for that long.
    if (isText && to != VMT_String && to != VMT_Value) consumed.TakeString(s.text);

    switch (to) {
    case VMT_Real64:
    case VMT_Real32: {
        double value;
        if (isReal) value = s.real;
        else if (isBool) value = s.integer != 0 ? 1.0 : 0.0;
        else if (isText) value = StringReal(s.text);
        else value = static_cast<double>(s.integer);
        if (to == VMT_Real64) {
            Store<double>(end - 8, value);
            return end - 8;
        }
        // An int64 rounds to float once, not through a double.
        const float f = s.type == VMT_Int64 ? static_cast<float>(s.integer) : static_cast<float>(value);
        Store<float>(end - 4, f);
        return end - 4;
    }
    case VMT_Int32:
    case VMT_Int64: {
        int64_t value;
        // Reals go through a helper for the target width, whereas text is parsed as a 64-bit
        // integer even when the target is an int32.
        if (isReal) value = to == VMT_Int32 ? RealToInt32(s.real) : RealToInt64(s.real);
        else if (isBool) value = s.integer != 0 ? 1 : 0;
        else if (isText) value = StringInt64(s.text);
        else value = s.integer;
        if (to == VMT_Int64) {
            Store<int64_t>(end - 8, value);
            return end - 8;
        }
        // Integers and parsed text keep their low 32 bits: 4294967297 becomes 1. The step through
        // uint32_t makes the wrap explicit.
        Store<int32_t>(end - 4, static_cast<int32_t>(static_cast<uint32_t>(value)));
        return end - 4;
    }
    case VMT_Bool: {
        bool value;
        // The truth test depends on the source class. A real must exceed 0.5, so 0.5, negative
        // numbers and NaN are false. A raw boolean is true for any nonzero bits, while an integer
        // must be positive, so an int32 of -1 is false.
        if (isReal) value = s.real > 0.5;
        else if (isBool) value = static_cast<int32_t>(s.integer) != 0;
        else if (isText) value = StringBool(s.text);
        else value = s.integer > 0;
        Store<int32_t>(end - 4, value ? 1 : 0);
        return end - 4;
    }
    case VMT_Value: {
        // An int64 keeps its own kind so that no digits are lost, while an int32 becomes a real,
        // which represents it exactly. A string record is handed over without touching its count,
        // because the stack entry's reference simply changes place.
        RValue v = MakeUndefined();
        if (isReal) {
            v = MakeReal(s.real);
        } else if (isBool) {
            v = MakeBool(s.integer != 0);
        } else if (isText) {
            v.pRefString = s.text;
            v.kind = VALUE_STRING;
        } else if (s.type == VMT_Int64) {
            v.v64 = s.integer;
            v.kind = VALUE_INT64;
        } else {
            v = MakeReal(static_cast<double>(s.integer));
        }
        StoreValue(end - 16, v);
        return end - 16;
    }
    // Text made from a number or boolean is a new record whose single reference belongs to the
    // stack entry. %g keeps six significant digits, so 1234567.0 reads "1.23457e+06".
    default: {  // VMT_String
        RefString* text;
        if (isText) text = s.text;
        else if (isBool) text = RefString::Create(s.integer != 0 ? "true" : "false");
        else if (isReal) text = FormatText("%g", s.real);
        else if (s.type == VMT_Int64) text = FormatText("%" PRId64, s.integer);
        else text = FormatText("%d", static_cast<int32_t>(s.integer));
        Store<RefString*>(end - 8, text);
        return end - 8;
    }
    }
}

// Unlike ConvStandard, this takes only the source type from the word; the variant bits choose the
// result. boxType removes the operand first, so the error returns leave the stack without operand
// or result.
unsigned char* ConvEcma(uint32_t word, int variant, unsigned char* sp)
{
    JSOwnedValue source;  // the source's reference, given up at the end
    source.v = UnsetValue();
    unsigned char* end = boxType(source.v, static_cast<eVM_Type>(VM_Type1(word)), sp);
    if (IsUnset(source.v)) {
        JSThrowReferenceError("could not find lhs variable on conv");
        return end;
    }
    // Bit 0 wins over bit 1: variants 1 and 3 give a boolean stored as an int32 of 0 or 1, and
    // variant 2 gives a number.
    if ((variant & 1) != 0) return PushInt32(end, JS_ToBoolean(source.v) ? 1 : 0);
    RValue n;
    JSSetReal(n, 0.0);
    const int status = F_JS_ToNumber(n, source.v, false);
    // Only the no-value status raises the TypeError here. Any other failure returns without a
    // further report and without pushing a number.
    if (status == JS_STATUS_NO_VALUE) JSThrowTypeError("DoConv - could not convert expr to a number");
    if (status != JS_STATUS_OK) return end;
    return PushValue(end, MakeReal(NumberOf(n)));
}

// --- comparison

// Classes of comparison operands beyond the stack types.
constexpr int CL_Array = 16;
constexpr int CL_Reference = 17;  // pointer or object
constexpr int CL_Undefined = 18;

struct Compared {
    int type;
    double real;
    int64_t integer;
    RefString* text;
    const void* address;
    // Bytes the operand takes on the stack. It is set from the raw type and kept when a value
    // entry gets a narrower class, because SetStandard finds the end of the operands with it.
    int size;
};

// Classes one operand; false after "DoSet :<number>: Malformed variable".
bool ClassifyCompared(int type, const unsigned char* p, int number, Compared& c, VMExec* exec)
{
    c = Compared{type, 0.0, 0, nullptr, nullptr, ParamSizeOnStack(type)};
    switch (type) {
    case VMT_Real64: c.real = Load<double>(p); return true;
    case VMT_Real32: c.real = Load<float>(p); return true;
    case VMT_Int32: case VMT_Bool: c.integer = Load<int32_t>(p); return true;
    case VMT_Int64: c.integer = Load<int64_t>(p); return true;
    case VMT_String: c.text = Load<RefString*>(p); return true;
    case VMT_Value: break;
    // Other raw types pass through unclassified. They match no pair in SetStandard, so such an
    // operand counts as having no order.
    default: return true;
    }
    const RValue v = LoadValue(p);
    switch (v.kind) {
    case VALUE_REAL: case VALUE_BOOL: c.type = VMT_Real64; c.real = v.val; return true;
    case VALUE_STRING: c.type = VMT_String; c.text = v.pRefString; return true;
    case VALUE_INT32: case VALUE_REF: c.type = VMT_Int32; c.integer = v.v32; return true;
    case VALUE_INT64: c.type = VMT_Int64; c.integer = v.v64; return true;
    case VALUE_ARRAY: c.type = CL_Array; c.address = v.ptr; return true;
    case VALUE_PTR: case VALUE_OBJECT: c.type = CL_Reference; c.address = v.ptr; return true;
    case VALUE_UNDEFINED: c.type = CL_Undefined; c.integer = v.v32; return true;
    // Null and unset values end up here along with unknown kinds: unlike undefined, they cannot be
    // compared by the standard instructions.
    default:
        VMError(exec, "DoSet :%d: Malformed variable", number);
        return false;
    }
}

inline bool IsInteger(int type) { return type == VMT_Int32 || type == VMT_Int64 || type == VMT_Bool; }
inline bool IsReference(int type) { return type == CL_Array || type == CL_Reference; }

// The exact 64-bit difference of two integers (wrapping), as a double.
inline double IntegerDifference(int64_t l, int64_t r)
{
    // The subtraction is done unsigned because signed overflow is undefined. Subtracting before
    // the conversion to double keeps close large values apart: 2^60 + 1 against 2^60 gives 1,
    // while converting both first would give 0.
    return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(l) - static_cast<uint64_t>(r)));
}

// The sign of two texts in byte order; a missing text equals an empty one and
// compares greater than any other.
int TextOrder(const RefString* l, const RefString* r)
{
    const char* a = l != nullptr ? l->get() : nullptr;
    const char* b = r != nullptr ? r->get() : nullptr;
    if (a == nullptr || b == nullptr) {
        const bool aEmpty = a == nullptr || *a == '\0';
        const bool bEmpty = b == nullptr || *b == '\0';
        if (aEmpty && bEmpty) return 0;
        return a == nullptr ? 1 : -1;
    }
    const int order = std::strcmp(a, b);
    // strcmp promises only a sign, so the result is reduced to -1, 0 or 1.
    return (order > 0) - (order < 0);
}

// The NaN rule of two reals: two infinities are equal, two NaNs unequal.
double RealDifference(double l, double r, bool bothNaNUnequal)
{
    const double d = l - r;
    // Only NaN differs from itself, so ordinary differences leave here. Infinities of opposite
    // sign also leave here, with an infinite difference; those reaching the next test have the
    // same sign.
    if (d == d) return d;
    if (std::isinf(l) && std::isinf(r)) return 0.0;
    // Twice the tolerance puts the pair outside the range that counts as equal. When just one side
    // is NaN, the NaN itself is returned.
    if (bothNaNUnequal && std::isnan(l) && std::isnan(r)) return 2 * g_HVLMathEpsilon;
    return d;
}

// Outcome of reading a string against a number: the number, or for == and !=
// a decided answer when the text is no number.
struct Parsed {
    // When false, answer has no meaning and the caller uses the parsed number instead.
    bool decided;
    bool answer;
};

// Reads the string operand s as the partner's kind of number into real or
// integer. A failed parse decides == (false) and != (true) silently; other
// kinds report and go on with 0.
Parsed ParseAgainst(int partner, const RefString* s, int kind, double& real, int64_t& integer)
{
    bool ok;
    const char* unit;
    if (partner == VMT_Real64 || partner == VMT_Real32) {
        ok = ParseReal(s, real);
        unit = "float";
    } else if (partner == VMT_Bool) {
        bool value;
        ok = ParseBool(s, value);
        integer = value ? 1 : 0;
        unit = "bool";
    } else {
        ok = ParseInt64(s, integer);
        unit = "int64";
    }
    if (!ok) {
        // These two returns come before the report, so testing a text such as "abc" for equality
        // with a number raises no error, whereas ordering it does.
        if (kind == 3) return {true, false};
        if (kind == 4) return {true, true};
        ZTError("unable to convert string \"%s\" to %s", TextOf(s), unit);
    }
    return {false, false};
}

// The right operand is on top at sp and the left one lies above it in memory. The result is an
// int32 ending where the left operand ended: with an int32 at 100 and a double at 104 the end is
// 112 and the result goes to 108.
unsigned char* SetStandard(int kind, uint32_t word, unsigned char* sp, VMExec* exec)
{
    const int rightType = VM_Type1(word);
    const int leftType = VM_Type2(word);
    unsigned char* left = sp + ParamSizeOnStack(rightType);
    // Both references are taken before anything can report an error, so they are given up however
    // the function is left. They also last until it returns, which keeps l.text and r.text valid
    // during the comparison.
    Consumed consumed;
    consumed.Take(rightType, sp);
    consumed.Take(leftType, left);
    Compared r, l;
    // The right operand is checked first, so if both are malformed the report carries number 1 and
    // the left one is not examined.
    if (!ClassifyCompared(rightType, sp, 1, r, exec) || !ClassifyCompared(leftType, left, 2, l, exec)) return sp;
    unsigned char* end = left + l.size;

    if (l.type == CL_Array || r.type == CL_Array) {
        const int partner = l.type == CL_Array ? r.type : l.type;
        // An array may be ordered against another array or undefined; with any other partner only
        // == and != are allowed. Two arrays go on to the address comparison, and an array with
        // undefined ends as a pair without order.
        if (partner != CL_Array && partner != CL_Undefined && kind != 3 && kind != 4) {
            VMError(exec, "illegal array use");
            return sp;
        }
    }

    // d is the difference under the tolerance tests; known is false for a
    // pair that has no order.
    double d = 0.0;
    bool known = true;
    const int lt = l.type, rt = r.type;
    if (lt == VMT_Real64 && rt == VMT_Real64) {
        d = RealDifference(l.real, r.real, true);
    } else if (lt == VMT_Real64 && IsInteger(rt)) {
        // Against a boolean the difference passes through RealToInt32 and is compared as a whole
        // number. Against other integers its fraction is kept.
        d = rt == VMT_Bool ? RealToInt32(l.real - static_cast<double>(r.integer)) : l.real - static_cast<double>(r.integer);
    } else if (IsInteger(lt) && rt == VMT_Real64) {
        d = lt == VMT_Bool ? RealToInt32(static_cast<double>(l.integer) - r.real) : static_cast<double>(l.integer) - r.real;
    } else if (IsInteger(lt) && IsInteger(rt)) {
        d = IntegerDifference(l.integer, r.integer);
    } else if (lt == VMT_String && rt == VMT_String) {
        d = TextOrder(l.text, r.text);
    } else if (lt == VMT_String || rt == VMT_String) {
        // A string against a number reads as the number's kind.
        const bool leftText = lt == VMT_String;
        const Compared& number = leftText ? r : l;
        const bool real = number.type == VMT_Real64 || number.type == VMT_Real32;
        // Text against an array, reference or undefined has no numeric reading, so it is not
        // parsed and no conversion error arises.
        if (!real && !IsInteger(number.type)) {
            known = false;
        } else {
            double parsedReal = 0.0;
            int64_t parsedInteger = 0;
            const Parsed parsed = ParseAgainst(number.type, leftText ? l.text : r.text, kind, parsedReal, parsedInteger);
            if (parsed.decided) {
                Store<int32_t>(end - 4, parsed.answer ? 1 : 0);
                return end - 4;
            }
            if (real) {
                // The operands are swapped back as needed so that d stays left minus right,
                // whichever side held the text. Otherwise the ordering kinds would reverse when
                // the text is on the right.
                d = leftText ? RealDifference(parsedReal, number.real, false) : RealDifference(number.real, parsedReal, false);
            } else {
                d = leftText ? IntegerDifference(parsedInteger, number.integer)
                             : IntegerDifference(number.integer, parsedInteger);
            }
        }
    } else if (IsReference(lt) && IsReference(rt)) {
        // References compare by identity: equal addresses give 0. Only the sign is kept, so the
        // distance between two addresses never meets the tolerance.
        const auto a = reinterpret_cast<intptr_t>(l.address), b = reinterpret_cast<intptr_t>(r.address);
        d = (a > b) - (a < b);
    } else if (lt == CL_Undefined && rt == CL_Undefined) {
        d = IntegerDifference(static_cast<int32_t>(l.integer), static_cast<int32_t>(r.integer));
    } else {
        known = false;
    }
    // A pair without order satisfies != and nothing else. Undefined against 5 stores 1 for kind 4
    // and 0 for the other kinds, including those that accept equality.
    const bool result = known ? CompareDifference(kind, d) : kind == 4;
    Store<int32_t>(end - 4, result ? 1 : 0);
    return end - 4;
}

// Kinds 7 to 10 are <, >, <= and >=, 11 is the in operator, 12 and 13 are == and !=, 14 and 15 are
// === and !==. The early returns leave both operands removed and no result pushed.
unsigned char* SetEcma(int kind, uint32_t word, unsigned char* sp)
{
    JSOwnedValue right, left;  // the operands' references, given up at the end
    right.v = UnsetValue();
    left.v = UnsetValue();
    // The inner call runs first and takes the right operand off the top; the stack pointer it
    // returns is where the left operand starts.
    unsigned char* end = boxType(left.v, static_cast<eVM_Type>(VM_Type2(word)),
                                 boxType(right.v, static_cast<eVM_Type>(VM_Type1(word)), sp));
    bool result = false;
    if (kind <= 10) {
        if (IsUnset(left.v) || IsUnset(right.v)) {
            JSThrowReferenceError("could not find lhs variable on assignment");
            return end;
        }
        RValue out;
        JSSetReal(out, 0.0);
        // One less-than test serves four operators. Kinds 7 and 10 ask left < right, kinds 8 and 9
        // ask right < left, and the flag tells the helper that the left operand comes first in its
        // arguments.
        const bool leftFirst = kind == 7 || kind == 10;
        const int status = leftFirst ? JS_Global_abstractRelationalComparison(out, left.v, right.v, true)
                                     : JS_Global_abstractRelationalComparison(out, right.v, left.v, false);
        if (status != JS_STATUS_OK) return end;
        // Kinds 9 and 10 negate the answer: for 3 <= 5 the test 5 < 3 gives 0, which matches the
        // false on the right and yields true. An undefined outcome, as with NaN, must skip this
        // step, or the negation would make NaN <= 1 true.
        if (JSKind(out) != VALUE_UNDEFINED) result = (out.val != 0.0) == (kind == 7 || kind == 8);
    } else if (kind == 11) {
        if (IsUnset(left.v)) {
            JSThrowReferenceError("could not find variable before 'in'");
            return end;
        }
        if (JSKind(right.v) == VALUE_OBJECT && right.v.pObj != nullptr) {
            // Owns the converted property name, so its reference is given up when this block ends,
            // by the early return as well, and the text lasts through the lookup.
            JSOwnedValue name;
            const int status = F_JS_ToString(name.v, left.v);
            if (status == JS_STATUS_NO_VALUE)
                JSThrowTypeError("could not convert left-hand side of in operator to a string");
            if (status != JS_STATUS_OK) return end;
            result = JS_HasProperty(right.v.pObj, TextOf(name.v.pRefString));
        } else if (IsUnset(right.v)) {
            JSThrowReferenceError("could not find variable after 'in'");
            return end;
        } else {
            JSThrowTypeError("right-hand side of in operator must be an object");
            return end;
        }
    } else if (kind <= 13) {
        if (IsUnset(left.v)) {
            JSThrowReferenceError("could not find variable before comparison");
            return end;
        }
        if (IsUnset(right.v)) {
            JSThrowReferenceError("could not find variable after comparison");
            return end;
        }
        RValue out;
        JSSetReal(out, 0.0);
        if (JS_Global_abstractEqualityComparison(out, left.v, right.v) != JS_STATUS_OK) return end;
        // Kind 13 inverts the outcome, so both operators share one comparison.
        result = (out.val != 0.0) == (kind == 12);
    } else {
        if (IsUnset(left.v)) {
            JSThrowReferenceError("could not find variable before '==='/'!=='");
            return end;
        }
        if (IsUnset(right.v)) {
            JSThrowReferenceError("could not find variable after '==='/'!=='");
            return end;
        }
        // Strict equality gives its answer directly, with no status to check; kind 15 inverts it.
        result = JS_Global_abstractStrictEqualityComparison(left.v, right.v) == (kind == 14);
    }
    return PushInt32(end, result ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Handlers

unsigned char* DoConvIntToVariable(uint32_t, unsigned char* sp, unsigned char*, VMExec*)
{
    // The value is read before the store because the new 16-byte entry covers the old 4 bytes. An
    // int32 at 100 ends at 104, so the entry starts at 88, which is sp - 12. The outcome is a
    // real, as in ConvStandard for an int32.
    const int32_t value = Load<int32_t>(sp);
    sp -= 12;
    StoreValue(sp, MakeReal(value));
    return sp;
}

unsigned char* DoConv(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    const int variant = static_cast<int>((word >> 8) & 0xF);
    // Only the two low bits of the variant select the ECMAScript rules, so variants 4, 8 and 12
    // still convert in the standard way.
    if ((variant & 3) == 0) return ConvStandard(word, sp, exec);
    return ConvEcma(word, variant, sp);
}

unsigned char* DoSet(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    // Four bits give kinds 0 to 15. SetEcma relies on that limit, since its last branch takes
    // whatever lies above 13 as a strict comparison.
    const int kind = static_cast<int>((word >> 8) & 0xF);
    if (kind >= 7) return SetEcma(kind, word, sp);
    // Kind 0 names no comparison: it leaves false.
    return SetStandard(kind, word, sp, exec);
}
