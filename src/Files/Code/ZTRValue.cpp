// Compiled-code values: the slow paths of the operators and element access.
#include "Files/Code/ZTRValue.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ScriptRef.h"

// Carries out assignment, element access, arithmetic and increment on tagged script values when
// the operand kinds must be examined at run time. The arithmetic methods mostly switch on the kind
// of the left operand, change it in place and return it, so one operation can also turn an integer
// or a string into a real. Kinds that an operator does not accept go to ZTOpError, which renders
// both operands and passes the message to ZTError. Since ZTError may return, each path after a
// report must still leave a usable value or pointer behind. Multiplying a number by a string
// leaves the arithmetic altogether and builds repeated text.
double g_HVLMathEpsilon = 0.00001;

namespace {

// Longest text a string repetition may build; the count comes from scripts.
constexpr int64_t kMaxRepeatedLength = int64_t{1} << 30;

// Compares only the bits kept by the mask, so other bits set in the kind field do not disturb a
// switch or an equality test.
inline uint32_t KindOf(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

// Gives null both for a value that is not a string and for a string with no buffer, so callers
// have to cope with null. The pointer belongs to the value and must be used before that value is
// released or replaced.
inline const char* TextOf(const RValue& value)
{
    return KindOf(value) == VALUE_STRING && value.pRefString != nullptr ? value.pRefString->get() : nullptr;
}

// Signed overflow is undefined in C++, so the sum is taken unsigned and converted back: 2147483647
// + 1 gives -2147483648. The other Wrap helpers follow the same rule.
inline int32_t WrapAdd32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int64_t WrapAdd64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapSub64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t WrapMul64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// The most negative integer divided by -1 wraps to itself instead of trapping.
inline int32_t Div32(int32_t a, int32_t b) { return b == -1 ? WrapSub32(0, a) : a / b; }
// The divisor must not be zero; DivSlow tests for that before calling. The quotient is cut toward
// zero, so -7 / 2 gives -3.
inline int64_t Div64(int64_t a, int64_t b) { return b == -1 ? WrapSub64(0, a) : a / b; }

// Overwrites the payload without releasing it, so it suits values that hold a plain number. For a
// string use ReplaceWithReal, which frees first.
inline void SetReal(RValue& value, double d)
{
    value.val = d;
    value.kind = VALUE_REAL;
}
inline void SetInt64(RValue& value, int64_t n)
{
    value.v64 = n;
    value.kind = VALUE_INT64;
}
// Arithmetic on a string reads its text as a number: the string is released
// and the value holds the result as a plain real.
inline void ReplaceWithReal(RValue& value, double d)
{
    // The number arrives by value, already worked out, so freeing the string that it was read from
    // cannot affect it.
    FREE_RValue(&value);
    value.flags = 0;
    SetReal(value, d);
}

// Where element access sends a caller when there is no element: compiled code
// goes on through the pointer after a report that returned (errors suppressed),
// so it must never be null. Reset to undefined whenever it is handed out.
ZTRValue* NoElement()
{
    // One object is shared by all callers: whatever was written through an earlier pointer is
    // released and lost at the next call.
    static ZTRValue s_noElement;
    FREE_RValue(&s_noElement);
    SetUndefined(&s_noElement);
    return &s_noElement;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and assignment

ZTRValue::ZTRValue(const char* text, bool /*copy*/)
{
    // The object starts as a well-formed undefined value, so the helper that fills it in is never
    // handed uninitialised fields.
    v64 = 0;
    flags = 0;
    kind = VALUE_UNDEFINED;
    ZTConstString(this, text);
}

ZTRValue::ZTRValue(PFUNC_ZTScript function, CInstance* self)
{
    v64 = 0;
    flags = 0;
    kind = VALUE_UNDEFINED;
    ZTSetScriptRef(this, function, reinterpret_cast<ZTObjectBase*>(self));
}

ZTRValue& ZTRValue::operator=(const ZTRValue& other)
{
    // Without this test, assigning a value to itself would release the contents that are about to
    // be copied.
    if (this == &other) return *this;
    RValue taken;
    // The fields are read out before the target is released because the source may be an element
    // of the array that the target holds, as in a = a[0].
    taken.v64 = other.v64;
    taken.flags = other.flags;
    taken.kind = other.kind;
    // Releasing the target must not end an array the source lives in.
    RefDynamicArrayOfRValue* array = KindOf(other) == VALUE_ARRAY ? other.pRefArray : nullptr;
    if (array != nullptr) Array_IncRef(array);
    FREE_RValue(this);
    if (array != nullptr) Array_DecRef(array);
    COPY_RValue(this, &taken);
    return *this;
}

ZTRValue& ZTRValue::operator=(const ZTRValue* other)
{
    // A null pointer stands for undefined: the old contents are released and the value becomes
    // undefined.
    if (other != nullptr) return *this = *other;
    FREE_RValue(this);
    SetUndefined(this);
    return *this;
}

// ---------------------------------------------------------------------------
// Element access

ZTRValue* ZTRValue::operator[](int i) const
{
    if (KindOf(*this) == VALUE_ARRAY && pRefArray != nullptr) {
        RefDynamicArrayOfRValue* array = pRefArray;
        Array_SetOwner(array);
        // The result points straight into the array's storage, so it must not be kept once the
        // array may be resized or freed. With length 3, indices 0 to 2 pass; -1 and 3 are
        // reported.
        if (i >= 0 && i < array->m_length) return static_cast<ZTRValue*>(&array->m_Array[i]);
        ZTError("index out of bounds request %d maximum size is %d", i, array->m_length);
        return NoElement();
    }
    ZTError("trying to index variable that is not an array");
    // When the report returns, a value that is not an array acts as its own element, so the caller
    // still gets a valid pointer.
    return const_cast<ZTRValue*>(this);
}

ZTRValue* ZTRValue::operator()(int i)
{
    // The lookup runs first, and the array pushed below is read from this value afterwards, so the
    // push uses whatever array the value holds after the lookup.
    RValue* element = ARRAY_LVAL_RValue(this, i);
    // The report comes before the push: when it leaves by a script exception
    // the caller's pop never runs, so nothing may have been pushed.
    if (element == nullptr && i < 0) {
        // A value that holds no array is reported with size 0 rather than having its array pointer
        // followed.
        const int length = KindOf(*this) == VALUE_ARRAY && pRefArray != nullptr ? pRefArray->m_length : 0;
        ZTError("index out of bounds request %d maximum size is %d", i, length);
    }
    // Exactly one entry is pushed on every way that returns: the caller pops one.
    PushContextStack(KindOf(*this) == VALUE_ARRAY ? pRefArray : nullptr);
    return element != nullptr ? static_cast<ZTRValue*>(element) : NoElement();
}

// ---------------------------------------------------------------------------
// Arithmetic

ZTRValue& ZTRValue::AddSlow(const ZTRValue& right)
{
    switch (KindOf(*this)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        val += REAL_RValue(&right);
        break;
    case VALUE_STRING:
        if (KindOf(right) == VALUE_STRING) {
            // The joined text is built in its own buffer before this value is replaced, because
            // the left half is this value's own text. The buffer belongs to this method and is
            // freed once the string has been created.
            char* joined = ZTHVL_AddString(TextOf(*this), TextOf(right));
            ZTCreateString(this, joined);
            ZTFree(joined);
        } else {
            ZTError("unable to add a number to string");
        }
        break;
    case VALUE_INT32:
        // Only a real on the right turns the integer into a real: 2 += 0.5 gives 2.5. Other kinds
        // are converted to the left operand's width and the result stays a 32-bit integer.
        if (KindOf(right) == VALUE_REAL)
            SetReal(*this, right.val + v32);
        else
            v32 = WrapAdd32(v32, INT32_RValue(&right));
        break;
    case VALUE_INT64:
        if (KindOf(right) == VALUE_REAL)
            SetReal(*this, right.val + static_cast<double>(v64));
        else
            v64 = WrapAdd64(v64, INT64_RValue(&right));
        break;
    default:
        ZTOpError("+=", *this, right);
        break;
    }
    return *this;
}

ZTRValue& ZTRValue::AddIntSlow(int n)
{
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        val += n;
        break;
    case VALUE_STRING:
        ZTError("unable to add a number to string");
        break;
    case VALUE_INT32:
        v32 = WrapAdd32(v32, n);
        break;
    case VALUE_INT64:
        v64 = WrapAdd64(v64, n);
        break;
    default:
        // The plain number is wrapped in a temporary value so that the report can render both
        // sides alike.
        ZTOpError("+=", *this, ZTRValue(n));
        break;
    }
    return *this;
}

ZTRValue& ZTRValue::AddRealSlow(double d)
{
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        val += d;
        break;
    case VALUE_STRING:
        ZTError("unable to add a number to string");
        break;
    case VALUE_INT32:
        // The result is a real even when the number added is whole: integer 2 plus 3.0 becomes
        // real 5.0.
        SetReal(*this, v32 + d);
        break;
    case VALUE_INT64:
        // A double holds integers exactly only up to 2^53, so larger 64-bit values may be rounded
        // here.
        SetReal(*this, static_cast<double>(v64) + d);
        break;
    default:
        ZTOpError("+=", *this, ZTRValue(d));
        break;
    }
    return *this;
}

ZTRValue& ZTRValue::SubSlow(const ZTRValue& right)
{
    switch (KindOf(*this)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        val -= REAL_RValue(&right);
        break;
    case VALUE_STRING: {
        // Both operands are read before the string is released, which also keeps x -= x correct.
        // Text "10" minus 4 leaves the real 6.
        const double l = REAL_RValue(this);
        const double r = REAL_RValue(&right);
        ReplaceWithReal(*this, l - r);
        break;
    }
    case VALUE_INT32:
        if (KindOf(right) == VALUE_REAL)
            SetReal(*this, v32 - right.val);
        else
            v32 = WrapSub32(v32, INT32_RValue(&right));
        break;
    case VALUE_INT64:
        if (KindOf(right) == VALUE_REAL)
            SetReal(*this, static_cast<double>(v64) - right.val);
        else
            v64 = WrapSub64(v64, INT64_RValue(&right));
        break;
    default:
        ZTOpError("-=", *this, right);
        break;
    }
    return *this;
}

ZTRValue& ZTRValue::MulSlow(const ZTRValue& right)
{
    // Repetition needs the number on the left: 3 * "ab" gives "ababab". A string on the left
    // reaches the default case below and is reported.
    if (KindOf(right) == VALUE_STRING &&
        (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL)) {
        ZTDuplicateMultiply(*this, right);
        return *this;
    }
    switch (KindOf(*this)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        val *= REAL_RValue(&right);
        break;
    case VALUE_INT32:
        // The right operand picks the result type. Two 32-bit integers wrap at 32 bits, so 65536 *
        // 65536 gives 0, while a 64-bit right operand widens the result and gives 4294967296.
        // Other kinds produce a real.
        if (KindOf(right) == VALUE_INT32)
            v32 = WrapMul32(v32, right.v32);
        else if (KindOf(right) == VALUE_INT64)
            SetInt64(*this, WrapMul64(v32, right.v64));
        else
            SetReal(*this, v32 * REAL_RValue(&right));
        break;
    case VALUE_INT64:
        if (KindOf(right) == VALUE_INT32)
            v64 = WrapMul64(v64, right.v32);
        else if (KindOf(right) == VALUE_INT64)
            v64 = WrapMul64(v64, right.v64);
        else
            SetReal(*this, static_cast<double>(v64) * REAL_RValue(&right));
        break;
    default:
        ZTOpError("*=", *this, right);
        break;
    }
    return *this;
}

ZTRValue& ZTRValue::DivSlow(const ZTRValue& right)
{
    const uint32_t rightKind = KindOf(right);
    switch (KindOf(*this)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        if (rightKind == VALUE_PTR)
            ZTOpError("/=", *this, right);
        else
            val /= REAL_RValue(&right);
        break;
    case VALUE_STRING: {
        const double l = REAL_RValue(this);
        const double r = REAL_RValue(&right);
        ReplaceWithReal(*this, l / r);
        break;
    }
    case VALUE_INT32:
        // A zero divisor leaves the left operand as it was when the report returns.
        if (rightKind == VALUE_INT32) {
            // The test must come before Div32, since integer division by zero is undefined. Two
            // integers give an integer: 7 / 2 leaves 3, whereas 7 / 2.0 takes the last branch and
            // leaves 3.5.
            if (right.v32 == 0)
                ZTError("divide by zero");
            else
                v32 = Div32(v32, right.v32);
        } else if (rightKind == VALUE_INT64) {
            // Here the result takes the 64-bit type of the divisor, so -2147483648 / -1 gives
            // 2147483648 instead of wrapping.
            if (right.v64 == 0)
                ZTError("divide by zero");
            else
                SetInt64(*this, Div64(v32, right.v64));
        } else {
            SetReal(*this, v32 / REAL_RValue(&right));
        }
        break;
    case VALUE_INT64:
        if (rightKind == VALUE_PTR) {
            ZTOpError("/=", *this, right);
        } else if (rightKind == VALUE_INT32 || rightKind == VALUE_INT64) {
            // Widening the divisor first lets one zero test and one division serve both integer
            // widths.
            const int64_t divisor = rightKind == VALUE_INT32 ? int64_t{right.v32} : right.v64;
            if (divisor == 0)
                ZTError("divide by zero");
            else
                v64 = Div64(v64, divisor);
        } else {
            SetReal(*this, static_cast<double>(v64) / REAL_RValue(&right));
        }
        break;
    default:
        ZTOpError("/=", *this, right);
        break;
    }
    return *this;
}

ZTRValue& ZTRValue::IncSlow()
{
    switch (KindOf(*this)) {
    case VALUE_STRING:
        ReplaceWithReal(*this, REAL_RValue(this) + 1.0);
        break;
    case VALUE_INT32:
        v32 = WrapAdd32(v32, 1);
        break;
    case VALUE_INT64:
        v64 = WrapAdd64(v64, 1);
        break;
    case VALUE_BOOL:
        // A bool already keeps its number in val, so changing the kind is enough before adding:
        // 1.0 becomes the real 2.0.
        kind = VALUE_REAL;
        val += 1.0;
        break;
    case VALUE_REAL:
        val += 1.0;
        break;
    default:
        ZTOpError("++", *this, *this);
        break;
    }
    return *this;
}

void ZTDuplicateMultiply(ZTRValue& left, const ZTRValue& right)
{
    // The count is taken out first because left is also the destination, and each way out of this
    // function overwrites it with a string.
    const int32_t count = INT32_RValue(&left);
    const char* text = TextOf(right);
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    if (count <= 0 || length == 0) {
        ZTCreateString(&left, "");
        return;
    }
    // The product is formed in 64 bits so that the limit test sees its true size: 3 characters
    // repeated 1000000000 times is 3000000000, which would not fit in 32 bits. A total equal to
    // the limit is still accepted.
    const int64_t total = static_cast<int64_t>(length) * count;
    if (total > kMaxRepeatedLength) {
        ZTError("unable to repeat a string of %d characters %d times", static_cast<int>(length), count);
        // If the report returns, left still ends up as a string, as it does on the other paths,
        // here an empty one.
        ZTCreateString(&left, "");
        return;
    }
    char* repeated = static_cast<char*>(ZTAlloc(static_cast<size_t>(total) + 1));
    if (repeated == nullptr) {
        ZTCreateString(&left, "");
        return;
    }
    // Each copy lands at a multiple of the length: "ab" three times fills offsets 0, 2 and 4, and
    // the terminator goes to offset 6, the extra byte allocated above.
    for (int32_t i = 0; i < count; ++i) std::memcpy(repeated + static_cast<size_t>(i) * length, text, length);
    repeated[total] = '\0';
    ZTCreateString(&left, repeated);
    ZTFree(repeated);
}

void ZTOpError(const char* op, const RValue& left, const RValue& right)
{
    // Each operand needs its own buffer because both texts must exist together when the message is
    // formatted. The operands are only read, so a caller's value is unchanged if the report
    // returns.
    ZTRenderBuffer leftText(64);
    ZTRenderBuffer rightText(64);
    leftText.RenderForMessage(&left);
    rightText.RenderForMessage(&right);
    ZTError("invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)", op, leftText.Text(),
            static_cast<int>(KindOf(left)), rightText.Text(), static_cast<int>(KindOf(right)));
}

