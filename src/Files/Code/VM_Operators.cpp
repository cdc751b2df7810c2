// Operator instructions: arithmetic, bitwise, logical and shift instructions
// under the script language's standard rules (each operand keeps its machine
// type and the pair decides) and under the ECMAScript variants (operands
// boxed and converted through the object model).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Operand.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Error.h"
#include "object-model/Javascript_Scope.h"

using namespace vmstack;
using namespace vmops;

namespace {

// Runs the interpreter's arithmetic, bitwise, logical and shift instructions on a stack that grows
// toward lower addresses, with the right operand on top and the left one above it in memory. The
// two-operand handlers reach Standard or Ecma, most of them through Binary, which reads the
// variant in the instruction word. Standard classifies both entries, takes over their references,
// then writes a result that ends where the left entry ended. Ecma boxes both entries with boxType,
// converts left before right and pushes a value. DoNeg and DoNot split the same way but rewrite
// their single operand in place. Each path returns the new stack pointer.
enum EOp : int { OP_Mul, OP_Div, OP_Rem, OP_Mod, OP_Add, OP_Sub, OP_And, OP_Or, OP_Xor, OP_Shl, OP_Shr, OP_Neg, OP_Not };

// Indexed by EOp, so a new operator needs its name at the same position here and its opcode at the
// same position in kOpcodes.
const char* const kOpNames[] = {"DoMul", "DoDiv", "DoRem", "DoMod", "DoAdd", "DoSub", "DoAnd",
                                "DoOr",  "DoXor", "DoShl", "DoShr", "DoNeg", "DoNot"};
// Binary passes the entry for its operator to VM_EcmaVariant, which decides whether the variant in
// the word selects the ECMAScript rules for that opcode.
const int kOpcodes[] = {VMO_Mul, VMO_Div, VMO_Rem, VMO_Mod, VMO_Add, VMO_Sub, VMO_And,
                        VMO_Or,  VMO_Xor, VMO_Shl, VMO_Shr, VMO_Neg, VMO_Not};

// --- the reports of the standard rules

// A value entry with no class: "<name> :<number>: <reason>", with the
// instructions that word it otherwise.
void ReportKindFault(VMExec* exec, EOp op, int number, int fault)
{
    // Operand number 1 is the right one, on top of the stack, and 2 is the left one.
    const char* reason = FaultReason(fault);
    switch (op) {
    case OP_Mul:
        // Multiplication words an array differently by side: on the left it reads "Variable is
        // malformed", on the right "illegal array use".
        VMError(exec, "%s", fault == KF_Malformed || (fault == KF_Array && number == 2) ? "Variable is malformed" : reason);
        return;
    case OP_Shl:
        // Only the left operand is numbered here: an undefined value on the right gives "DoShl ::
        // undefined value", on the left "DoShl :2: undefined value".
        if (number == 1) VMError(exec, "DoShl :: %s", reason);
        else VMError(exec, "DoShl :2: %s", reason);
        return;
    case OP_Not:
        // Arrays keep their own reason; every other fault, pointers and undefined values included,
        // is worded as malformed.
        VMError(exec, "DoNot :: %s", fault == KF_Array ? reason : "Malformed variable");
        return;
    default:
        // For example, an array as the left operand of a subtraction gives "DoSub :2: illegal
        // array use".
        VMError(exec, "%s :%d: %s", kOpNames[op], number, reason);
        return;
    }
}

// The value operand of a unary instruction that refuses its kind: given up
// before the report, which may leave the handler as an exception.
unsigned char* RefuseValue(VMExec* exec, EOp op, int fault, unsigned char* sp)
{
    // The destructor releases the reference on a normal return as well as during unwinding, so
    // this object has to exist before the report. Take keeps only kinds in KIND_MASK_REFERENCE, so
    // an entry without a reference releases nothing.
    Consumed consumed;
    consumed.Take(VMT_Value, sp);
    ReportKindFault(exec, op, 1, fault);
    return sp;
}

// Reports two operands that each have a class but whose combination the operator does not define.
// It only reports: the caller must still return without writing a result.
void ReportPair(VMExec* exec, EOp op)
{
    if (op == OP_Sub) VMError(exec, "DoSub:: Execution Error");
    else VMError(exec, "%s :: Execution Error", kOpNames[op]);
}

// A string operand whose text is no number: the parse failure, then the
// instruction's string error.
void ReportStringOperand(VMExec* exec, EOp op, const Operand& o, int number)
{
    // The text is read here while the caller's Consumed still holds the reference, so the string
    // is alive for the message.
    ZTError("unable to convert string \"%s\" to float", TextOf(o.text));
    // The number appears only for a right operand held in a value entry of a division or DoRem:
    // "DoDiv :1: ...". A raw string, a left operand or another operator leaves the place empty, as
    // in "DoSub :: ...".
    const bool rightVariable = number == 1 && o.isValue && (op == OP_Div || op == OP_Rem);
    VMError(exec, "%s :%s: Execution Engine - Cannot operate on string type", kOpNames[op], rightVariable ? "1" : "");
}

// Turns a string operand into a real (strtod); false after the reports.
bool StringToReal(VMExec* exec, EOp op, Operand& o, int number)
{
    // Operands that are not strings pass unchanged, so the caller can run both operands through
    // here without testing them first.
    if (o.type != VMT_String) return true;
    double value;
    if (!ParseReal(o.text, value)) {
        ReportStringOperand(exec, op, o, number);
        return false;
    }
    // Only the decoded operand changes. The stack entry, its size and isValue stay as they were,
    // so a string that came from a value entry still leads to a value result.
    o.type = VMT_Real64;
    o.real = value;
    return true;
}

// --- results

// Writes a result of type so that it ends at end: a whole value when either
// operand was one, else a raw entry. Returns the new stack pointer.
unsigned char* WriteResult(unsigned char* end, bool asValue, int type, double real, int64_t integer,
                           RefString* text = nullptr)
{
    // A value result takes 16 bytes, a raw one 4 or 8. It never reaches below the old stack
    // pointer, because a value result needs a value operand and a raw 8-byte result needs at least
    // one 8-byte operand.
    if (asValue) {
        RValue v;
        // The payload is cleared first because an int32 result fills only part of it before the
        // whole value is stored.
        v.v64 = 0;
        v.flags = 0;
        switch (type) {
        case VMT_Int32: v.v32 = static_cast<int32_t>(integer); v.kind = VALUE_INT32; break;
        case VMT_Int64: v.v64 = integer; v.kind = VALUE_INT64; break;
        case VMT_String: v.pRefString = text; v.kind = VALUE_STRING; break;
        default: v.val = real; v.kind = VALUE_REAL; break;
        }
        // Working back from end drops both operands at once: a raw int32 at sp and a value at sp +
        // 4 give end = sp + 20, so the result lies at sp + 4, exactly over the left operand.
        StoreValue(end - 16, v);
        return end - 16;
    }
    // Two raw int32 operands give end = sp + 8 and a result at sp + 4; a raw real on top of a raw
    // int32 gives end = sp + 12 and an 8-byte real, also at sp + 4.
    switch (type) {
    case VMT_Int32: Store<int32_t>(end - 4, static_cast<int32_t>(integer)); return end - 4;
    case VMT_Bool: Store<int32_t>(end - 4, static_cast<int32_t>(integer)); return end - 4;
    case VMT_Int64: Store<int64_t>(end - 8, integer); return end - 8;
    case VMT_String: Store<RefString*>(end - 8, text); return end - 8;
    default: Store<double>(end - 8, real); return end - 8;
    }
}

// The result type of a numeric pair: real when either is real, int32 when
// both are int32, else int64.
inline int NumericResult(const Operand& l, const Operand& r)
{
    // Callers check IsNumberType on both operands first. Without that a bool or string would fall
    // through to int64 here.
    if (l.type == VMT_Real64 || r.type == VMT_Real64) return VMT_Real64;
    return l.type == VMT_Int32 && r.type == VMT_Int32 ? VMT_Int32 : VMT_Int64;
}

// Two's-complement arithmetic at 64 bits; 32-bit results narrow afterwards,
// which gives the same bits as computing at 32.
inline int64_t Wrap(uint64_t bits) { return static_cast<int64_t>(bits); }
// Keeps the low 32 bits and sign-extends them, the form Operand uses for int32: 2147483648 becomes
// -2147483648.
inline int64_t Narrow32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// --- standard rules of the two-operand instructions

// "a" followed by "b" in a new record (count 1); missing texts read as empty.
RefString* Concatenate(const RefString* a, const RefString* b)
{
    // Neither input is released here. The caller keeps holding both references until the new
    // record exists.
    const char* ta = TextOf(a);
    const char* tb = TextOf(b);
    const size_t la = std::strlen(ta), lb = std::strlen(tb);
    // One byte more than the two lengths for the terminator: "ab" and "c" need 2 + 1 + 1 = 4
    // bytes. CreateOwned then receives the buffer itself, so it is not freed here.
    char* joined = static_cast<char*>(ZTAlloc(la + lb + 1));
    // A failed allocation still yields a record with empty text, so callers can store the result
    // without a null test.
    if (joined == nullptr) return RefString::Create("");
    std::memcpy(joined, ta, la);
    // Copying lb + 1 bytes brings the terminator of b along and ends the joined text.
    std::memcpy(joined + la, tb, lb + 1);
    return RefString::CreateOwned(joined, la + lb);
}

// The text of s repeated count times (compiled code's repetition).
RefString* Repeat(const RefString* s, int32_t count)
{
    // This variable goes in as the count and comes back holding the repeated string, which is why
    // pRefString is read from it after the call.
    ZTRValue counted;
    counted.v32 = count;
    counted.kind = VALUE_INT32;
    RValue text;  // borrowed: never released here
    text.v64 = 0;
    text.flags = 0;
    // The record still belongs to the operand, whose reference Standard holds in its Consumed.
    // Releasing it here as well would give it up twice.
    text.pRefString = const_cast<RefString*>(s);
    text.kind = VALUE_STRING;
    ZTDuplicateMultiply(counted, static_cast<const ZTRValue&>(text));
    RefString* record = counted.pRefString;
    counted.kind = VALUE_UNDEFINED;  // the record moves to the caller
    return record;
}

// DoAdd with a string on the right of a number: the string's number joins
// the left operand's width. False for a pair that has no sum.
bool AddStringOperand(const Operand& l, Operand& r)
{
    // The left operand's effective type decides how the text is read, so the same string can add a
    // different number to a real than to an integer.
    switch (l.type) {
    case VMT_Real64: {
        double value;
        // A text that is no number is reported, but the addition still goes on with the 0 that
        // ParseReal left, unless the report itself leaves by an exception.
        if (!ParseReal(r.text, value)) ZTError("unable to convert string \"%s\" to float", TextOf(r.text));
        r.type = VMT_Real64;
        // The number passes through an int32 before it becomes a real again, so a fraction in the
        // text is lost: 1.5 + "2.7" adds a whole number, not 2.7.
        r.real = RealToInt32(value);
        return true;
    }
    case VMT_Int32:
    case VMT_Int64: {
        int64_t value;
        if (!ParseInt64(r.text, value)) ZTError("unable to convert string \"%s\" to int64", TextOf(r.text));
        r.type = l.type;
        // For an int32 on the left the parsed number wraps to 32 bits: 5 + "4294967297" adds 1 and
        // gives 6.
        r.integer = l.type == VMT_Int32 ? Narrow32(value) : value;
        return true;
    }
    default:
        // Bool and real32 on the left end here. The caller makes the report, so nothing is
        // reported twice.
        return false;
    }
}

// And, or and exclusive or; bool pairs are logical, a bool meeting a real
// is an integer (and, or only).
unsigned char* Bitwise(EOp op, const Operand& l, const Operand& r, unsigned char* end, bool asValue, VMExec* exec)
{
    // One 64-bit operation serves all widths, since int32 operands arrive sign-extended and the
    // low 32 bits come out the same.
    auto apply = [op](int64_t a, int64_t b) {
        return op == OP_And ? (a & b) : op == OP_Or ? (a | b) : (a ^ b);
    };
    // How a bool enters an operation with a real: for and, its stored integer is used as it is;
    // for or, only the exact value 1 counts as 1 and anything else as 0.
    auto boolBits = [op](int64_t value) { return op == OP_And ? value : (value == 1 ? 1 : 0); };
    auto bits = [](const Operand& o) { return o.type == VMT_Real64 ? RealToInt64(o.real) : o.integer; };
    // Only raw entries can have type bool here, because Classify turns a bool inside a value entry
    // into a real.
    if (l.type == VMT_Bool || r.type == VMT_Bool) {
        if (l.type == VMT_Bool && r.type == VMT_Bool) {
            // Between two bools any nonzero integer counts as true, and the result is a raw bool
            // holding 0 or 1.
            const bool a = l.integer != 0, b = r.integer != 0;
            const bool result = op == OP_And ? (a && b) : op == OP_Or ? (a || b) : (a != b);
            return WriteResult(end, false, VMT_Bool, 0.0, result ? 1 : 0);
        }
        // Past this test exactly one operand is a bool, the other is a real, and the operator is
        // and or or. A bool with an integer is refused, and so is an exclusive or of a bool with
        // anything but a bool.
        if (op == OP_Xor || (l.type != VMT_Real64 && r.type != VMT_Real64)) {
            ReportPair(exec, op);
            // Null tells Standard that the report has been made and that the stack pointer must
            // stay where it was.
            return nullptr;
        }
        const int64_t a = l.type == VMT_Bool ? boolBits(l.integer) : bits(l);
        const int64_t b = r.type == VMT_Bool ? boolBits(r.integer) : bits(r);
        // The result is a real: true or 6.0 computes 1 | 6 and stores 7.0.
        return WriteResult(end, asValue, VMT_Real64, static_cast<double>(apply(a, b)), 0);
    }
    if (!IsNumberType(l.type) || !IsNumberType(r.type)) {
        ReportPair(exec, op);
        return nullptr;
    }
    const int type = NumericResult(l, r);
    // Reals are converted to int64 for the operation and the outcome is converted back: 6.0 and an
    // int32 3 give 2.0.
    const int64_t result = apply(bits(l), bits(r));
    return WriteResult(end, asValue, type, static_cast<double>(result), type == VMT_Int32 ? Narrow32(result) : result);
}

// Shifts: a 32-bit shift for an int32 value by an int32 or real count, else
// 64-bit; the count is taken modulo the width.
unsigned char* Shift(EOp op, bool logical, const Operand& l, const Operand& r, unsigned char* end, bool asValue,
                     VMExec* exec)
{
    if (!IsNumberType(l.type) || !IsNumberType(r.type)) {
        ReportPair(exec, op);
        return nullptr;
    }
    // A real count is converted to an integer before the width is known; the masks below then
    // bring it into range.
    const int64_t count = r.type == VMT_Real64 ? RealToInt64(r.real) : r.integer;
    const int type = NumericResult(l, r);
    // An int64 count moves even an int32 value to the 64-bit path, so an int32 1 shifted left by
    // an int64 40 gives 1099511627776 as an int64.
    if (l.type == VMT_Int32 && r.type != VMT_Int64) {
        // Shifting the unsigned form keeps a left shift of a negative value well defined.
        const auto value = static_cast<uint32_t>(l.integer);
        // Masking keeps the low five bits: a count of 33 shifts by 1 and a count of -1 by 31.
        // Without it a count of 32 or more would be undefined in C++.
        const unsigned by = static_cast<unsigned>(count) & 31u;
        uint32_t bitsOut;
        if (op == OP_Shl) bitsOut = value << by;
        else if (logical) bitsOut = value >> by;
        else bitsOut = static_cast<uint32_t>(static_cast<int32_t>(value) >> by);
        // A real count makes the result a real, and then a logical shift is read as unsigned: -1
        // shifted right logically by 0.0 gives 4294967295.0, while an int32 count of 0 leaves the
        // int32 -1.
        const double real = logical ? static_cast<double>(bitsOut) : static_cast<double>(static_cast<int32_t>(bitsOut));
        return WriteResult(end, asValue, type, real, static_cast<int32_t>(bitsOut));
    }
    // Reals are converted to int64 and int32 values are already sign-extended, so an int32 -8
    // shifted right by an int64 1 stays negative and gives -4.
    const auto value = static_cast<uint64_t>(l.type == VMT_Real64 ? RealToInt64(l.real) : l.integer);
    const unsigned by = static_cast<unsigned>(count) & 63u;
    uint64_t bitsOut;
    if (op == OP_Shl) bitsOut = value << by;
    else if (logical) bitsOut = value >> by;
    else bitsOut = static_cast<uint64_t>(static_cast<int64_t>(value) >> by);
    // As on the 32-bit path, this is used only when either operand was a real; otherwise
    // WriteResult takes the integer argument.
    const double real = logical ? static_cast<double>(bitsOut) : static_cast<double>(static_cast<int64_t>(bitsOut));
    return WriteResult(end, asValue, type, real, static_cast<int64_t>(bitsOut));
}

// Runs one two-operand instruction under the standard rules. The cases run from special to
// general: faulty values, then strings, then bitwise and shift operators, then numbers. After a
// report it returns sp unchanged.
unsigned char* Standard(EOp op, uint32_t word, unsigned char* sp, VMExec* exec)
{
    const int rightType = VM_Type1(word);
    const int leftType = VM_Type2(word);
    Operand r, l;
    // The right operand comes first because its size tells where the left one begins.
    const int rightFault = Classify(rightType, sp, r);
    unsigned char* left = sp + r.size;
    // Both references are taken before the first report and before a result overwrites the
    // entries. They are released only when the function ends, so Concatenate and Repeat can still
    // read the texts.
    Consumed consumed;
    consumed.Take(rightType, sp);
    consumed.Take(leftType, left);
    // The right operand is reported first, so when both are faulty the left one's fault is never
    // named.
    if (rightFault != KF_None) {
        ReportKindFault(exec, op, 1, rightFault);
        return sp;
    }
    if (const int leftFault = Classify(leftType, left, l); leftFault != KF_None) {
        ReportKindFault(exec, op, 2, leftFault);
        return sp;
    }
    unsigned char* end = left + l.size;
    // One value entry is enough to make the result a value entry; two raw entries give a raw
    // result.
    const bool asValue = r.isValue || l.isValue;

    if (op == OP_Add) {
        if (l.type == VMT_String || r.type == VMT_String) {
            if (l.type == VMT_String && r.type == VMT_String)
                return WriteResult(end, asValue, VMT_String, 0.0, 0, Concatenate(l.text, r.text));
            // The order of the tests matters: a string on the left of a number is refused before
            // AddStringOperand can parse anything. So "1" + 2 is reported, while 1 + "2" gives 3.
            if (l.type == VMT_String || !AddStringOperand(l, r)) {
                ReportPair(exec, op);
                return sp;
            }
        }
    } else if (op == OP_Mul) {
        if (l.type == VMT_String || r.type == VMT_String) {
            // Repetition needs the string on the right and an int32 or real count on the left. A
            // string on the left or an int64 count is refused.
            if (r.type != VMT_String || (l.type != VMT_Real64 && l.type != VMT_Int32)) {
                ReportPair(exec, op);
                return sp;
            }
            const int32_t count = l.type == VMT_Real64 ? RealToInt32(l.real) : static_cast<int32_t>(l.integer);
            return WriteResult(end, asValue, VMT_String, 0.0, 0, Repeat(r.text, count));
        }
    } else if (!StringToReal(exec, op, r, 1) || !StringToReal(exec, op, l, 2)) {
        // The other operators read strings as numbers, the right one first. With two unreadable
        // texts only the right one is reported.
        return sp;
    }

    unsigned char* result = nullptr;
    switch (op) {
    case OP_And: case OP_Or: case OP_Xor:
        result = Bitwise(op, l, r, end, asValue, exec);
        return result != nullptr ? result : sp;
    case OP_Shl: case OP_Shr:
        // Bit 0x8000 of the word asks for a logical right shift; a left shift ignores it.
        result = Shift(op, op == OP_Shr && (word & 0x8000u) != 0, l, r, end, asValue, exec);
        return result != nullptr ? result : sp;
    default:
        break;
    }
    // Raw bools and real32 entries have no arithmetic here. A bool inside a value entry does pass,
    // because it was classified as a real.
    if (!IsNumberType(l.type) || !IsNumberType(r.type)) {
        ReportPair(exec, op);
        return sp;
    }

    switch (op) {
    case OP_Rem: {
        // The integer quotient of the truncated operands.
        if (r.type == VMT_Real64 ? std::fabs(r.real) < 1.0 : r.integer == 0) {
            // A real divisor such as 0.5 has an integer part of 0, so everything below 1 in
            // magnitude is caught together with zero.
            VMError(exec, "DoRem :: Divide by zero");
            return sp;
        }
        if (l.type == VMT_Int32 && r.type != VMT_Int64) {
            const int32_t divisor = r.type == VMT_Real64 ? RealToInt32(r.real) : static_cast<int32_t>(r.integer);
            // Quotient32 covers -1 separately, since -2147483648 / -1 does not fit an int32 and
            // would be undefined in C++. An ordinary case is 7 and 2, which gives 3.
            const int32_t q = Quotient32(static_cast<int32_t>(l.integer), divisor);
            return WriteResult(end, asValue, r.type == VMT_Real64 ? VMT_Real64 : VMT_Int32, q, q);
        }
        const int64_t dividend = l.type == VMT_Real64 ? RealToInt64(l.real) : l.integer;
        const int64_t divisor = r.type == VMT_Real64 ? RealToInt64(r.real) : r.integer;
        const int64_t q = Quotient64(dividend, divisor);
        // The type rule differs from NumericResult: a real dividend with an int64 divisor gives an
        // int64. So 7.0 by an int32 2 gives the real 3.0, but by an int64 2 the int64 3.
        const int type = r.type == VMT_Real64 || (l.type == VMT_Real64 && r.type == VMT_Int32) ? VMT_Real64 : VMT_Int64;
        return WriteResult(end, asValue, type, static_cast<double>(q), q);
    }
    case OP_Mod: {
        // A real divisor within 1e-10 of zero counts as zero, while 0.5 is a valid divisor here,
        // unlike in DoRem.
        if (r.type == VMT_Real64 ? std::fabs(r.real) < 1e-10 : r.integer == 0) {
            VMError(exec, "DoMod :: Divide by zero");
            return sp;
        }
        const int type = NumericResult(l, r);
        // The result of fmod has the sign of the left operand: -7.5 by 2.0 gives -1.5. An integer
        // on either side is widened first.
        if (type == VMT_Real64) return WriteResult(end, asValue, type, std::fmod(AsReal(l), AsReal(r)), 0);
        if (type == VMT_Int32)
            return WriteResult(end, asValue, type, 0.0,
                               Remainder32(static_cast<int32_t>(l.integer), static_cast<int32_t>(r.integer)));
        return WriteResult(end, asValue, type, 0.0, Remainder64(l.integer, r.integer));
    }
    default:
        break;
    }

    // Only addition, subtraction, multiplication and division are left at this point, so both
    // switches below can treat their default as division.
    const int type = NumericResult(l, r);
    if (type == VMT_Real64) {
        const double a = AsReal(l), b = AsReal(r);
        double value;
        switch (op) {
        case OP_Add: value = RealOperator<RO_Add>(a, b); break;
        case OP_Sub: value = RealOperator<RO_Sub>(a, b); break;
        case OP_Mul: value = RealOperator<RO_Mul>(a, b); break;
        // No zero test is made for reals: 1.0 / 0.0 gives infinity, and so does an int32 1 divided
        // by 0.0. Only an integer pair is reported.
        default: value = RealOperator<RO_Div>(a, b); break;
        }
        return WriteResult(end, asValue, type, value, 0);
    }
    // Unsigned arithmetic wraps on overflow, where signed arithmetic would be undefined.
    const auto a = static_cast<uint64_t>(l.integer), b = static_cast<uint64_t>(r.integer);
    int64_t value;
    switch (op) {
    case OP_Add: value = Wrap(a + b); break;
    case OP_Sub: value = Wrap(a - b); break;
    case OP_Mul: value = Wrap(a * b); break;
    default:
        if (r.integer == 0) {
            VMError(exec, "DoDiv :: Divide by zero");
            return sp;
        }
        // Integer division drops the fraction: 7 / 2 gives 3. The helpers make the most negative
        // integer divided by -1 wrap to itself.
        value = type == VMT_Int32 ? Quotient32(static_cast<int32_t>(l.integer), static_cast<int32_t>(r.integer))
                                  : Quotient64(l.integer, r.integer);
        break;
    }
    // An int32 sum is cut back to its width here: 2147483647 + 1 is 2147483648 at 64 bits and is
    // stored as -2147483648.
    return WriteResult(end, asValue, type, 0.0, type == VMT_Int32 ? Narrow32(value) : value);
}

// --- ECMAScript variants

struct EcmaTexts {
    // The unset texts are thrown as reference errors when boxType found no value for an operand.
    const char* unsetLeft;
    const char* unsetRight;
    // The failure texts are thrown as type errors when a conversion answers JS_STATUS_NO_VALUE.
    const char* leftFails;
    const char* rightFails;
};

const EcmaTexts& Texts(EOp op, int variant)
{
    static const EcmaTexts kAdd1 = {"could not find variable before '+' operator",
                                    "could not find variable after '+' operator",
                                    "Could not convert left-hand-side of add operator to a number",
                                    "Could not convert right-hand-side of add operator to a number"};
    static const EcmaTexts kAdd2 = {"could not find variable before '+'", "could not find variable after '+'",
                                    "Could not convert left-hand-side of add operator to a number # 2",
                                    "Could not convert right-hand-side of add operator to a number # 2"};
    // The rows follow EOp from OP_Mul to OP_Shr. The empty rows must stay, because removing one
    // would shift the messages of every operator after it. The unary instructions carry their
    // texts in EcmaUnary.
    static const EcmaTexts kTexts[] = {
        {"could not find lhs variable on multiply", "could not find lhs variable on multiply",
         "Could not convert left-hand-side of '*' operator to a number",
         "Could not convert right-hand-side of '*' operator to a number"},
        {"could not find lhs variable on div", "could not find lhs variable on div",
         "Could not convert left-hand-side of '/' operator to a number",
         "Could not convert right-hand-side of '/' operator to a number"},
        {nullptr, nullptr, nullptr, nullptr},  // DoRem has no ECMAScript form
        {"could not find lhs variable on mod", "could not find lhs variable on mod",
         "Could not convert left-hand-side of '%' operator to a number",
         "Could not convert right-hand-side of '%' operator to a number"},
        {nullptr, nullptr, nullptr, nullptr},  // DoAdd: by variant above
        {"could not find variable before '-'", "could not find variable after '-'",
         "Could not convert left-hand-side of subtraction operator to a number",
         "Could not convert right-hand-side of subtraction operator to a number"},
        {"could not find variable before '&'", "could not find variable after '&'",
         "DoAdd - could not convert lhs expr to a number", "DoAdd - could not convert rhs expr to a number"},
        {"could not find variable before '|'", "could not find variable after '|'",
         "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"},
        {"could not find variable before '^'", "could not find variable after '^'",
         "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"},
        {"could not find variable before '<<'", "could not find variable after '<<'",
         "Could not convert left-hand-side of '<<' operator to a number",
         "Could not convert right-hand-side of '<<' operator to a number"},
        {"could not find variable before '>>'", "could not find variable after '>>'",
         "Could not convert left-hand-side of '>>' operator to a number",
         "Could not convert right-hand-side of '>>' operator to a number"},
    };
    // Addition is the one operator here whose messages depend on the variant, so it is answered
    // before the table is indexed.
    if (op == OP_Add) return variant == 1 ? kAdd1 : kAdd2;
    return kTexts[op];
}

// One conversion of an ECMAScript operand; false (after the type error of a
// failed conversion) when the instruction stops.
inline bool Converted(int status, const char* message)
{
    // Only a missing value throws from here. Any other status that is not JS_STATUS_OK stops the
    // instruction without a further error.
    if (status == JS_STATUS_NO_VALUE) JSThrowTypeError(message);
    return status == JS_STATUS_OK;
}

// Names the conversion per operand because the sides can differ: the arithmetic right shift takes
// its value as int32 but its count as uint32.
enum EConvert { TO_NUMBER, TO_INT32, TO_UINT32 };

// Writes the converted number to out and returns the object model's status, which the caller
// passes to Converted.
int Convert(EConvert to, RValue& out, const RValue& value)
{
    switch (to) {
    case TO_INT32: return F_JS_ToInt32(out, value);
    case TO_UINT32: return F_JS_ToUint32(out, value);
    default: return F_JS_ToNumber(out, value, false);
    }
}

// Both operands boxed, the left converted before the right; pushes the real
// result of compute, or nothing when a conversion stops the instruction.
template <typename Compute>
unsigned char* EcmaNumbers(const EcmaTexts& texts, EConvert leftTo, EConvert rightTo, unsigned char* end,
                           const RValue& left, const RValue& right, Compute compute)
{
    RValue a, b;
    JSSetReal(a, 0.0);
    JSSetReal(b, 0.0);
    // Returning end leaves both operands popped and nothing pushed. A failed left operand also
    // means that the right one is never converted.
    if (!Converted(Convert(leftTo, a, left), texts.leftFails)) return end;
    if (!Converted(Convert(rightTo, b, right), texts.rightFails)) return end;
    // NumberOf is needed because a conversion may leave an integer kind instead of a real; compute
    // sees only doubles.
    return PushValue(end, MakeReal(compute(NumberOf(a), NumberOf(b))));
}

unsigned char* Ecma(EOp op, int variant, uint32_t word, unsigned char* sp, VMExec*)
{
    // boxType copies the entries without taking new references, so ownership moves from the stack
    // to these two. Their destructors cover every return below.
    JSOwnedValue right, left;  // the operands' references, given up at the end
    // Both start unset because boxType leaves its target alone for a type it does not know, and
    // the tests below depend on seeing that.
    right.v = UnsetValue();
    left.v = UnsetValue();
    unsigned char* p = boxType(right.v, static_cast<eVM_Type>(VM_Type1(word)), sp);
    unsigned char* end = boxType(left.v, static_cast<eVM_Type>(VM_Type2(word)), p);
    const EcmaTexts& texts = Texts(op, variant);
    // The left operand is tested first although the right one was read first, so with both missing
    // the error names the left.
    if (IsUnset(left.v)) {
        JSThrowReferenceError(texts.unsetLeft);
        return end;
    }
    if (IsUnset(right.v)) {
        JSThrowReferenceError(texts.unsetRight);
        return end;
    }
    // Going through int64 and uint32 wraps the number to 32 bits instead of overflowing the cast:
    // 4294967295.0 becomes -1.
    auto int32Of = [](double n) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(n))); };
    switch (op) {
    case OP_Add:
        // Variant 1 may join strings; variant 2 always adds numbers. So "1" + "2" gives "12" under
        // variant 1 and 3 under variant 2.
        if (variant == 1) {
            JSOwnedValue lp, rp;
            if (!Converted(F_JS_ToPrimitive(lp.v, left.v, VALUE_REAL),
                           "Could not convert left-hand-side of add operator to a primitive"))
                return end;
            if (!Converted(F_JS_ToPrimitive(rp.v, right.v, VALUE_REAL),
                           "Could not convert right-hand-side of add operator to a primitive"))
                return end;
            // One string is enough to turn the addition into a join: the number 1 and the string
            // "a" give "1a".
            if (JSKind(lp.v) == VALUE_STRING || JSKind(rp.v) == VALUE_STRING) {
                JSOwnedValue ls, rs;
                if (!Converted(F_JS_ToString(ls.v, lp.v), texts.leftFails)) return end;
                if (!Converted(F_JS_ToString(rs.v, rp.v), texts.rightFails)) return end;
                // A plain value on purpose: the new record's reference goes to the stack with the
                // push, while ls and rs release their own strings on return.
                RValue joined;
                joined.v64 = 0;
                joined.flags = 0;
                joined.pRefString = Concatenate(ls.v.pRefString, rs.v.pRefString);
                joined.kind = VALUE_STRING;
                return PushValue(end, joined);
            }
            // Works on the primitives already obtained, so an object operand is not converted to a
            // primitive a second time.
            return EcmaNumbers(texts, TO_NUMBER, TO_NUMBER, end, lp.v, rp.v, RealOperator<RO_Add>);
        }
        return EcmaNumbers(texts, TO_NUMBER, TO_NUMBER, end, left.v, right.v, RealOperator<RO_Add>);
    case OP_Sub:
        return EcmaNumbers(texts, TO_NUMBER, TO_NUMBER, end, left.v, right.v, RealOperator<RO_Sub>);
    case OP_Mul:
        return EcmaNumbers(texts, TO_NUMBER, TO_NUMBER, end, left.v, right.v, RealOperator<RO_Mul>);
    case OP_Div:
        return EcmaNumbers(texts, TO_NUMBER, TO_NUMBER, end, left.v, right.v, RealOperator<RO_Div>);
    case OP_Mod:
        return EcmaNumbers(texts, TO_NUMBER, TO_NUMBER, end, left.v, right.v, [](double a, double b) {
            // These cases have no remainder and are answered with one fixed NaN pattern, so the
            // stored bits do not depend on what fmod would produce.
            if (std::isnan(a) || std::isnan(b) || std::isinf(a) || b == 0.0) return StoredNaN();
            // An infinite divisor leaves the dividend as it is, so 5 by infinity gives 5, and a
            // zero dividend keeps its sign.
            if (std::isinf(b) || a == 0.0) return a;
            return std::fmod(a, b);
        });
    case OP_And: case OP_Or: case OP_Xor:
        return EcmaNumbers(texts, TO_INT32, TO_INT32, end, left.v, right.v, [op, int32Of](double a, double b) {
            const int32_t x = int32Of(a), y = int32Of(b);
            return static_cast<double>(op == OP_And ? (x & y) : op == OP_Or ? (x | y) : (x ^ y));
        });
    case OP_Shl:
        return EcmaNumbers(texts, TO_INT32, TO_INT32, end, left.v, right.v, [int32Of](double a, double b) {
            // The shift runs on unsigned bits and is read back as signed: 1 shifted by 31 gives
            // -2147483648.0, and a count of 33 shifts by 1.
            const uint32_t shifted = static_cast<uint32_t>(int32Of(a)) << (static_cast<uint32_t>(int32Of(b)) & 31u);
            return static_cast<double>(static_cast<int32_t>(shifted));
        });
    default:  // OP_Shr
        if ((word & 0x8000u) != 0)
            return EcmaNumbers(texts, TO_UINT32, TO_UINT32, end, left.v, right.v, [](double a, double b) {
                // The left operand counts as unsigned, so -1 shifted by 0 gives 4294967295. The
                // step through int64 leaves room for numbers above the int32 range.
                const auto value = static_cast<uint32_t>(static_cast<int64_t>(a));
                return static_cast<double>(value >> (static_cast<uint32_t>(static_cast<int64_t>(b)) & 31u));
            });
        return EcmaNumbers(texts, TO_INT32, TO_UINT32, end, left.v, right.v, [int32Of](double a, double b) {
            // The signed left operand keeps its sign: -8 shifted by 1 gives -4.
            return static_cast<double>(int32Of(a) >> (static_cast<uint32_t>(static_cast<int64_t>(b)) & 31u));
        });
    }
}

inline unsigned char* Binary(EOp op, uint32_t word, unsigned char* sp, VMExec* exec)
{
    // Bits 8 to 11 of the word hold the variant. A variant that VM_EcmaVariant does not accept for
    // this opcode falls back to the standard rules.
    const int variant = static_cast<int>((word >> 8) & 0xF);
    if (VM_EcmaVariant(kOpcodes[op], variant)) return Ecma(op, variant, word, sp, exec);
    return Standard(op, word, sp, exec);
}

// --- one-operand instructions

// The ECMAScript unary forms: the operand boxed, the result pushed in its place.
unsigned char* EcmaUnary(EOp op, int variant, uint32_t word, unsigned char* sp)
{
    // Owns the operand's reference until return, so the early exits below need no release of their
    // own.
    JSOwnedValue operand;
    operand.v = UnsetValue();
    unsigned char* end = boxType(operand.v, static_cast<eVM_Type>(VM_Type1(word)), sp);
    if (op == OP_Not && variant == 1) {
        if (IsUnset(operand.v)) {
            JSThrowReferenceError("could not find lhs variable in logical not");
            return end;
        }
        // The logical not pushes a raw int32 of 0 or 1, whereas the other results of this function
        // are whole real values.
        return PushInt32(end, JS_ToBoolean(operand.v) ? 0 : 1);
    }
    const char* unset = op == OP_Not ? "could not find lhs variable in binary not"
                        : variant == 1 ? "could not find lhs variable in unary-"
                                       : "could not find lhs variable in unary - #2";
    if (IsUnset(operand.v)) {
        JSThrowReferenceError(unset);
        return end;
    }
    RValue n;
    JSSetReal(n, 0.0);
    if (op == OP_Not) {
        if (!Converted(F_JS_ToInt32(n, operand.v), "Unary ~ could not convert expr to a number")) return end;
        // The same wrap to 32 bits as in Ecma. The complement is then stored as a real: 5 gives
        // -6.0.
        const auto value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(NumberOf(n))));
        return PushValue(end, MakeReal(~value));
    }
    if (!Converted(F_JS_ToNumber(n, operand.v, false), "Unary - could not convert expr to a number")) return end;
    const double value = NumberOf(n);
    // Variant 2 of the negation only converts to a number and keeps the sign: the string "5"
    // becomes 5.0.
    if (variant == 2) return PushValue(end, MakeReal(value));
    // A NaN is replaced by the fixed pattern instead of having its sign bit flipped.
    return PushValue(end, MakeReal(std::isnan(value) ? StoredNaN() : -value));
}

// A string entry that grows into a whole real value in place (8 bytes toward
// lower addresses); the string is released. Null after the reports when the
// text is no number.
unsigned char* StringGrowsToReal(EOp op, unsigned char* sp, VMExec* exec, double (*apply)(double))
{
    RefString* text = Load<RefString*>(sp);
    double value;
    if (!ParseReal(text, value)) {
        // Declared inside the branch so that the string outlives both reports, which still read
        // its text, and is released when the branch ends.
        Consumed consumed;
        consumed.Take(VMT_String, sp);
        ZTError("unable to convert string \"%s\" to float", TextOf(text));
        VMError(exec, "%s :: Execution Engine - Cannot operate on string type", kOpNames[op]);
        return nullptr;
    }
    // The number is already parsed, so the string can go before its entry is overwritten.
    RefString::remove(text);
    // The string entry had 8 bytes and the value needs 16. Moving sp down by 8 keeps the upper end
    // in place, so the entries beneath it on the stack are untouched.
    sp -= 8;
    StoreValue(sp, MakeReal(apply(value)));
    return sp;
}

inline double Negate(double value) { return -value; }
// Converts to int64, flips the bits and converts back, so 5.0 gives -6.0.
inline double Complement(double value) { return static_cast<double>(~RealToInt64(value)); }

}  // namespace

// ---------------------------------------------------------------------------
// Boxing of stack entries

unsigned char* boxType(RValue& value, eVM_Type type, unsigned char* p)
{
    // Returns the address just past the entry, which is where the next operand begins. Raw numbers
    // of all widths become real values.
    switch (type) {
    case VMT_Real64: value = MakeReal(Load<double>(p)); return p + 8;
    case VMT_Real32: value = MakeReal(Load<float>(p)); return p + 4;
    case VMT_Int32: value = MakeReal(Load<int32_t>(p)); return p + 4;
    // Integers beyond 2^53 may lose low digits as reals: 9007199254740993 becomes
    // 9007199254740992.
    case VMT_Int64: value = MakeReal(static_cast<double>(Load<int64_t>(p))); return p + 8;
    case VMT_Bool:
        // The payload is a real like that of the other numbers; only the kind marks it as a bool.
        value = MakeReal(Load<int32_t>(p));
        value.kind = VALUE_BOOL;
        return p + 4;
    case VMT_Value: value = LoadValue(p); return p + 16;
    case VMT_String:
        value.v64 = 0;
        value.flags = 0;
        // No new reference is taken, so whoever receives the value must release it in place of the
        // stack.
        value.pRefString = Load<RefString*>(p);
        value.kind = VALUE_STRING;
        return p + 8;
    // An undefined entry takes no bytes on the stack, so the position does not move.
    case VMT_Undefined: value = MakeUndefined(); return p;
    // Leaves value untouched, which callers that set it to unset beforehand recognise as a missing
    // operand.
    default: return p;
    }
}

// ---------------------------------------------------------------------------
// Handlers

unsigned char* DoAdd(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    // As in the handlers below, sp is the top entry on the way in and the result is the new top.
    // The third parameter is not used.
    return Binary(OP_Add, word, sp, exec);
}

unsigned char* DoSub(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    return Binary(OP_Sub, word, sp, exec);
}

unsigned char* DoMul(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    return Binary(OP_Mul, word, sp, exec);
}

unsigned char* DoDiv(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    // Integer pairs divide as integers under the standard rules and as reals under the ECMAScript
    // variants: int32 7 and 2 give 3 or 3.5.
    return Binary(OP_Div, word, sp, exec);
}

unsigned char* DoRem(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    // Goes to Standard directly because this instruction has no ECMAScript form, so the variant
    // bits of its word are ignored.
    return Standard(OP_Rem, word, sp, exec);
}

unsigned char* DoMod(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    return Binary(OP_Mod, word, sp, exec);
}

unsigned char* DoAnd(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    return Binary(OP_And, word, sp, exec);
}

unsigned char* DoOr(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    return Binary(OP_Or, word, sp, exec);
}

unsigned char* DoXor(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    return Binary(OP_Xor, word, sp, exec);
}

unsigned char* DoShl(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    return Binary(OP_Shl, word, sp, exec);
}

unsigned char* DoShr(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    // Both rule sets read bit 0x8000 of the same word to choose a logical instead of an arithmetic
    // shift.
    return Binary(OP_Shr, word, sp, exec);
}

unsigned char* DoNeg(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    const int variant = static_cast<int>((word >> 8) & 0xF);
    // The unary handlers test the variant themselves and do not go through Binary.
    if (variant == 1 || variant == 2) return EcmaUnary(OP_Neg, variant, word, sp);
    switch (VM_Type1(word)) {
    // Flipping the sign bit negates every real, zero and NaN included: 0.0 becomes -0.0.
    case VMT_Real64: Store<uint64_t>(sp, Load<uint64_t>(sp) ^ 0x8000000000000000ull); return sp;
    case VMT_Real32: Store<uint32_t>(sp, Load<uint32_t>(sp) ^ 0x80000000u); return sp;
    case VMT_Int32:
    // Subtracting from an unsigned zero lets the most negative integer wrap to itself. A raw bool
    // is treated as its integer, so 1 becomes -1.
    case VMT_Bool: Store<uint32_t>(sp, 0u - Load<uint32_t>(sp)); return sp;
    case VMT_Int64: Store<uint64_t>(sp, 0u - Load<uint64_t>(sp)); return sp;
    case VMT_String: {
        // On success the entry has grown and the new top must be returned. Null means the failure
        // was reported and the old position stays.
        unsigned char* grown = StringGrowsToReal(OP_Neg, sp, exec, Negate);
        return grown != nullptr ? grown : sp;
    }
    case VMT_Value: break;
    default: return sp;
    }
    // From here on the entry is a whole value of 16 bytes. The result has the same size, so sp
    // does not move.
    RValue v = LoadValue(sp);
    switch (v.kind) {
    case VALUE_REAL: case VALUE_BOOL: v.val = -v.val; break;
    case VALUE_INT32: v.v32 = static_cast<int32_t>(0u - static_cast<uint32_t>(v.v32)); break;
    case VALUE_INT64: v.v64 = static_cast<int64_t>(0u - static_cast<uint64_t>(v.v64)); break;
    case VALUE_STRING: {
        double value;
        // On failure the reference is given up after both reports, so the text is still readable
        // in the message.
        if (!ParseReal(v.pRefString, value)) {
            Consumed consumed;
            consumed.Take(VMT_Value, sp);
            ZTError("unable to convert string \"%s\" to float", TextOf(v.pRefString));
            VMError(exec, "DoNeg :: Execution Engine - Cannot operate on string type");
            return sp;
        }
        // The string must be released before v is overwritten, because v holds the pointer to it.
        FREE_RValue(&v);
        v = MakeReal(-value);
        break;
    }
    case VALUE_ARRAY: return RefuseValue(exec, OP_Neg, KF_Array, sp);
    case VALUE_PTR: return RefuseValue(exec, OP_Neg, KF_Pointer, sp);
    case VALUE_UNDEFINED: return RefuseValue(exec, OP_Neg, KF_Undefined, sp);
    default: return RefuseValue(exec, OP_Neg, KF_Malformed, sp);
    }
    StoreValue(sp, v);
    return sp;
}

unsigned char* DoNot(uint32_t word, unsigned char* sp, unsigned char*, VMExec* exec)
{
    const int variant = static_cast<int>((word >> 8) & 0xF);
    if (variant == 1 || variant == 2) return EcmaUnary(OP_Not, variant, word, sp);
    switch (VM_Type1(word)) {
    case VMT_Real64: Store<double>(sp, Complement(Load<double>(sp))); return sp;
    // A real32 goes through int32 rather than the int64 that Complement uses.
    case VMT_Real32: Store<float>(sp, static_cast<float>(~RealToInt32(Load<float>(sp)))); return sp;
    case VMT_Int32: Store<uint32_t>(sp, ~Load<uint32_t>(sp)); return sp;
    case VMT_Int64: Store<uint64_t>(sp, ~Load<uint64_t>(sp)); return sp;
    // A raw bool gets a logical not instead of flipped bits: 0 becomes 1 and any other integer
    // becomes 0.
    case VMT_Bool: Store<int32_t>(sp, Load<int32_t>(sp) == 0 ? 1 : 0); return sp;
    case VMT_String: {
        // The raw string becomes a whole real value, 8 bytes larger, so the returned pointer
        // differs from sp on success.
        unsigned char* grown = StringGrowsToReal(OP_Not, sp, exec, Complement);
        return grown != nullptr ? grown : sp;
    }
    case VMT_Value: break;
    default: return sp;
    }
    RValue v = LoadValue(sp);
    switch (v.kind) {
    // The payload passes through int64 and the kind stays as it was.
    case VALUE_REAL: case VALUE_BOOL: v.val = Complement(v.val); break;
    case VALUE_INT32: v.v32 = ~v.v32; break;
    case VALUE_INT64: v.v64 = ~v.v64; break;
    case VALUE_STRING: {
        double value;
        if (!ParseReal(v.pRefString, value)) {
            Consumed consumed;
            consumed.Take(VMT_Value, sp);
            ZTError("unable to convert string \"%s\" to float", TextOf(v.pRefString));
            VMError(exec, "DoNot :: Execution Engine - Cannot operate on string type");
            return sp;
        }
        FREE_RValue(&v);
        v = MakeReal(Complement(value));
        break;
    }
    case VALUE_ARRAY: return RefuseValue(exec, OP_Not, KF_Array, sp);
    // Pointers and undefined values end here too, without a case of their own, which agrees with
    // the single wording ReportKindFault has for them under OP_Not.
    default: return RefuseValue(exec, OP_Not, KF_Malformed, sp);
    }
    StoreValue(sp, v);
    return sp;
}
