/*
 * Turns one slot of an argument array into the C++ type a built-in asks for, choosing the
 * conversion by the slot's masked kind. Kinds that carry a number are truncated, narrowed or
 * widened on the spot. For strings and structs the numeric getters go through ReadConverted, which
 * makes a number in a local value and runs the same getter again on that. Other kinds end in
 * ReportKind, which takes the name of the built-in from g_pFunction, and the getter then returns a
 * fixed fallback such as 0, -1 or null. No getter compares the index with a count, so callers test
 * that first.
 */
#include "Files/Code/Code_Arguments.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/RefString.h"
#include "object-model/Javascript_Core.h"

const char* g_pFunction = nullptr;

namespace {

// Every message takes the same three values in the same order: function name, argument number,
// kind name. ReportKind depends on that, so a new message has to keep the order.
constexpr const char* kMsgBool = "%s argument %d incorrect type (%s) expecting a Boolean (ZTGB)";
constexpr const char* kMsgInt32 = "%s argument %d incorrect type (%s) expecting a Number (ZTGI32)";
constexpr const char* kMsgUint32 = "%s argument %d incorrect type (%s) expecting a Number (ZTGU32)";
constexpr const char* kMsgInt64 = "%s argument %d incorrect type (%s) expecting a Number";
constexpr const char* kMsgReal = "%s argument %d incorrect type (%s) expecting a Number (ZTGR)";
constexpr const char* kMsgFloat = "%s argument %d incorrect type (%s) expecting a Number (ZTGF)";
constexpr const char* kMsgPtr = "%s argument %d incorrect type (%s) expecting a Pointer";
constexpr const char* kMsgPtrOrInt = "%s argument %d incorrect type (%s) expecting a Number or Pointer";
constexpr const char* kMsgString = "%s argument %d incorrect type (%s) expecting a String (ZTGS)";

// The kind words of the messages are KindName's; unset and unknown kinds read "unknown".
__attribute__((noinline, cold)) void ReportKind(const char* message, const RValue* arg, int index)
{
    ZTError(message, g_pFunction ? g_pFunction : "", index + 1, KindName(arg));
}

}  // namespace

__attribute__((noinline, cold)) void ZTReportTooFewArgs()
{
    ZTError("%s() - wrong number of arguments", g_pFunction ? g_pFunction : "");
}

namespace {

// Both limits are powers of two and exact as doubles. The largest int64_t is not, so the upper
// test is "less than 2^63" instead of "at most the maximum".
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo31 = 2147483648.0;

// Truncation toward zero; NaN and out-of-range reals give the most negative value.
inline int64_t Trunc64(double v)
{
    if (!(v >= -kTwo63 && v < kTwo63)) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

inline int32_t Trunc32(double v)
{
    // The lower limit is one below the smallest int32_t because the fraction is dropped:
    // -2147483648.5 still truncates to -2147483648, while -2147483649.0 is refused.
    if (!(v > -kTwo31 - 1.0 && v < kTwo31)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Keeps the low 32 bits, so values wrap instead of clamping: 4294967297 gives 1.
inline int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

inline bool StartsWithDigit(const char* text) { return text[0] >= '0' && text[0] <= '9'; }

// Text of a string argument, null when the record or its text is missing.
inline const char* ArgumentsStringText(const RValue* arg)
{
    return arg->pRefString != nullptr ? arg->pRefString->m_thing : nullptr;
}

// Numeric reading of a struct or numeric text: the value is converted to a
// number and the caller reads the result again with the same getter.
// Returns false when no number came out (the caller reports the argument).
__attribute__((noinline)) bool ToNumberArgument(RValue& out, const RValue* arg, bool preferInt64)
{
    // Starting from an unset value means a conversion that reports success but writes nothing
    // fails the kind test below.
    out.v64 = 0;
    out.flags = 0;
    out.kind = VALUE_UNSET;
    if (F_JS_ToNumber(out, *arg, preferInt64) != JS_STATUS_OK) {
        FREE_RValue(&out);
        return false;
    }
    // These are the kinds that the numeric getters read directly, so the second getter call in
    // ReadConverted cannot come back to ReadConverted.
    uint32_t kind = out.kind & MASK_KIND_RVALUE;
    return kind == VALUE_REAL || kind == VALUE_INT64 || kind == VALUE_INT32 || kind == VALUE_BOOL ||
           kind == VALUE_REF;
}

// Whether a string argument may be read as a number: its first byte is a
// digit (or, for floats, a minus sign and a digit).
inline bool NumericText(const RValue* arg, bool allowMinus)
{
    const char* text = ArgumentsStringText(arg);
    if (text == nullptr) return false;
    if (StartsWithDigit(text)) return true;
    // After a minus sign the next byte is at worst the terminator, so reading it stays inside the
    // text. "-2.5" passes here, "-.5" does not.
    return allowMinus && text[0] == '-' && StartsWithDigit(text + 1);
}

// Shared slow path of the numeric getters: strings and structs.
template <typename Result, typename Getter>
__attribute__((noinline)) Result ReadConverted(RValue* args, int index, const char* message, bool allowMinus,
                                                bool preferInt64, Getter getter)
{
    RValue* arg = &args[index];
    uint32_t kind = arg->kind & MASK_KIND_RVALUE;
    // Text is tested before conversion, so " 5" or missing text is reported without calling
    // F_JS_ToNumber. Structs skip this test.
    if (kind == VALUE_STRING && !NumericText(arg, allowMinus)) {
        ReportKind(message, arg, index);
        return Result{};
    }
    RValue number;
    if (!ToNumberArgument(number, arg, preferInt64)) {
        ReportKind(message, arg, index);
        return Result{};
    }
    // The converted number is passed as an array of one, hence index 0. Reports above still use
    // the caller's index, so they name the real argument.
    return getter(&number, 0);
}

}  // namespace

int32_t ZTGetInt32(RValue* args, int index)
{
    RValue* arg = &args[index];
    switch (arg->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    // Going through 64 bits makes large reals wrap: 4294967298.0 gives 2. NaN becomes the smallest
    // int64_t, whose low 32 bits are 0.
    case VALUE_BOOL: return Low32(Trunc64(arg->val));
    case VALUE_INT32:
    case VALUE_REF: return arg->v32;
    case VALUE_INT64: return Low32(arg->v64);
    case VALUE_STRING:
    case VALUE_OBJECT: return ReadConverted<int32_t>(args, index, kMsgInt32, false, false, ZTGetInt32);
    default: ReportKind(kMsgInt32, arg, index); return 0;
    }
}

uint32_t ZTGetUint32(RValue* args, int index)
{
    RValue* arg = &args[index];
    switch (arg->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Negative reals saturate at 32 bits instead of wrapping: -1.0 gives 4294967295, but
        // -3000000000.0 is out of range for Trunc32 and gives 2147483648.
        if (arg->val < 0.0) return static_cast<uint32_t>(Trunc32(arg->val));
        return static_cast<uint32_t>(Low32(Trunc64(arg->val)));
    case VALUE_INT32:
    case VALUE_REF: return static_cast<uint32_t>(arg->v32);
    case VALUE_INT64: return static_cast<uint32_t>(Low32(arg->v64));
    case VALUE_STRING:
    case VALUE_OBJECT: return ReadConverted<uint32_t>(args, index, kMsgUint32, false, false, ZTGetUint32);
    default: ReportKind(kMsgUint32, arg, index); return 0;
    }
}

int64_t ZTGetInt64(RValue* args, int index)
{
    RValue* arg = &args[index];
    switch (arg->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_BOOL: return Trunc64(arg->val);
    case VALUE_INT32:
    case VALUE_REF: return arg->v32;
    case VALUE_INT64: return arg->v64;
    case VALUE_STRING:
    case VALUE_OBJECT: return ReadConverted<int64_t>(args, index, kMsgInt64, false, true, ZTGetInt64);
    default: ReportKind(kMsgInt64, arg, index); return 0;
    }
}

double ZTGetReal(RValue* args, int index)
{
    RValue* arg = &args[index];
    switch (arg->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_BOOL: return arg->val;
    case VALUE_INT32:
    case VALUE_REF: return arg->v32;
    case VALUE_INT64: return static_cast<double>(arg->v64);
    case VALUE_STRING:
    case VALUE_OBJECT: return ReadConverted<double>(args, index, kMsgReal, false, false, ZTGetReal);
    default: ReportKind(kMsgReal, arg, index); return 0.0;
    }
}

float ZTGetFloat(RValue* args, int index)
{
    RValue* arg = &args[index];
    switch (arg->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_BOOL: return static_cast<float>(arg->val);
    case VALUE_INT32:
    case VALUE_REF: return static_cast<float>(arg->v32);
    case VALUE_INT64: return static_cast<float>(arg->v64);
    case VALUE_STRING:
    // The only getter that allows a leading minus in text: "-2.5" is read here, while ZTGetReal
    // reports it and returns 0.
    case VALUE_OBJECT: return ReadConverted<float>(args, index, kMsgFloat, true, false, ZTGetFloat);
    default: ReportKind(kMsgFloat, arg, index); return 0.0f;
    }
}

bool ZTGetBool(RValue* args, int index)
{
    RValue* arg = &args[index];
    switch (arg->kind & MASK_KIND_RVALUE) {
    // The threshold depends on the kind: a real 0.5 or -1.0 is false and 0.6 is true, whereas a
    // VALUE_BOOL is true for anything but zero. Strings are not converted and end in the report.
    case VALUE_REAL: return arg->val > 0.5;
    case VALUE_BOOL: return arg->val != 0.0;
    case VALUE_INT32:
    case VALUE_REF: return arg->v32 > 0;
    case VALUE_INT64: return arg->v64 > 0;
    case VALUE_PTR: return arg->ptr != nullptr;
    case VALUE_OBJECT: return arg->pObj != nullptr;
    case VALUE_UNDEFINED: return false;
    default: ReportKind(kMsgBool, arg, index); return false;
    }
}

void* ZTGetPtr(RValue* args, int index)
{
    RValue* arg = &args[index];
    if ((arg->kind & MASK_KIND_RVALUE) == VALUE_PTR) return arg->ptr;
    ReportKind(kMsgPtr, arg, index);
    return nullptr;
}

int64_t ZTGetPtrOrInt(RValue* args, int index)
{
    RValue* arg = &args[index];
    switch (arg->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL: return Trunc64(arg->val);
    case VALUE_PTR: return static_cast<int64_t>(reinterpret_cast<intptr_t>(arg->ptr));
    case VALUE_INT32:
    case VALUE_REF: return arg->v32;
    case VALUE_INT64: return arg->v64;
    // Booleans are rejected here, unlike in ZTGetInt64. An integer argument of -1 gives the same
    // result as a rejected kind.
    default: ReportKind(kMsgPtrOrInt, arg, index); return -1;
    }
}

const char* ZTGetString(RValue* args, int index)
{
    RValue* arg = &args[index];
    uint32_t kind = arg->kind & MASK_KIND_RVALUE;
    if (kind == VALUE_STRING) {
        const char* text = ArgumentsStringText(arg);
        return text != nullptr ? text : "";
    }
    if (!KindInSet(kind, KIND_MASK_STRINGABLE)) {
        ReportKind(kMsgString, arg, index);
        return "";
    }
    ZTRenderBuffer rendered(16);
    rendered.Render(arg);
    // The rendered text belongs to a local buffer, so it is copied to the nursery before
    // returning. The extra byte in the copy is the terminator, and a failed allocation falls back
    // to the empty string.
    char* text = static_cast<char*>(NurseryAlloc(static_cast<size_t>(std::max(rendered.Capacity(), 1))));
    if (text != nullptr) std::memcpy(text, rendered.Text(), static_cast<size_t>(rendered.Length()) + 1);
    return text != nullptr ? text : "";
}
