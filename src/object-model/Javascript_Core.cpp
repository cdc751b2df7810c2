// Object-model conversions, comparisons, the instance test and the console
// printer of values.
#include "object-model/Javascript_Core.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Code/Code_Array.h"
#include "object-model/Javascript_Call.h"
#include "object-model/Javascript_Convert.h"
#include "object-model/Javascript_Property.h"
#include "object-model/Javascript_Scope.h"

// Converts tagged values to booleans, numbers, primitives and strings, and compares them by the
// script language's rules. Objects reach a primitive through F_JS_Object_DefaultValue, which calls
// their valueOf and toString methods, so converting or comparing an object can run script code.
// Results travel through an out value beside a status, and a caller has to pass
// JS_STATUS_UNWINDING on because an exception is then already under way. The equality and
// relational comparisons are built on these conversions, while the printer, number formatter and
// UTF-8 helpers stand beside them. This hook table supplies instance ids, and F_JS_ToNumber checks
// it for null before use.
JSCoreHooks g_JSCoreHooks;

namespace {

constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo31 = 2147483648.0;

inline bool IsPrimitiveKind(uint32_t kind) { return KindInSet(kind, KIND_MASK_PRIMITIVE); }

// A null string reference and a null text both read as empty text, so callers may hand the result
// straight to strcmp or strlen.
inline const char* TextOf(const RValue& value)
{
    return value.pRefString != nullptr && value.pRefString->get() != nullptr ? value.pRefString->get() : "";
}

inline bool SameText(const RValue& x, const RValue& y) { return std::strcmp(TextOf(x), TextOf(y)) == 0; }

// The number a converted value holds (a real, or an int64 for long hexadecimal text).
inline double NumberOf(const RValue& number)
{
    // Meant for a value that F_JS_ToNumber has filled: with a kind other than int64 the payload is
    // read as a double.
    return JSKind(number) == VALUE_INT64 ? static_cast<double>(number.v64) : number.val;
}

// Integer kinds compare exactly; anything with a real compares as doubles.
bool NumbersEqual(const RValue& x, const RValue& y)
{
    const uint32_t kx = JSKind(x);
    const uint32_t ky = JSKind(y);
    // Doubles cannot tell large integers apart: 9007199254740993 and 9007199254740992 become the
    // same double but differ as int64.
    if (kx != VALUE_REAL && ky != VALUE_REAL) return INT64_RValue(&x) == INT64_RValue(&y);
    const double a = REAL_RValue(&x);
    const double b = REAL_RValue(&y);
    // NaN equals nothing, itself included, while +0 and -0 are equal.
    return !std::isnan(a) && !std::isnan(b) && a == b;
}

// Whether the object's default value is asked for a string first.
bool PrefersString(ZTObjectBase* object, int hint)
{
    switch (hint) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: return false;
    case VALUE_STRING: return true;
    // Reads the object's class, so object must not be null; F_JS_Object_DefaultValue returns
    // before calling this when it is.
    default: return JS_HasClass(object, "Date");
    }
}

// Wraps a finite number into 0 .. 2^32 - 1 after truncation toward zero.
double Modulo32(double n)
{
    if (std::isnan(n) || std::isinf(n) || n == 0.0) return 0.0;
    // fmod keeps the sign of its first operand, so a negative remainder is moved up by 2^32. For
    // -1.5 the steps are -1, then -1, then 4294967295.
    double m = std::fmod(std::trunc(n), kTwo32);
    if (m < 0.0) m += kTwo32;
    return m;
}

// The integer conversions share the number step and the modulo.
int ToInteger32(RValue& out, const RValue& value, bool isSigned)
{
    RValue number;
    // F_JS_ToNumber returns OK without writing for kinds that have no number, such as an array;
    // this preset makes them convert to 0.
    JSSetReal(number, 0.0);
    const int status = F_JS_ToNumber(number, value, false);
    if (status != JS_STATUS_OK) {
        FREE_RValue(&number);
        return status;
    }
    double m = Modulo32(NumberOf(number));
    // The upper half of the range stands for negative numbers: 3000000000 is at least 2^31 and
    // becomes -1294967296, while 4294967295 becomes -1.
    if (isSigned && m >= kTwo31) m -= kTwo32;
    // out is written only after the conversion succeeded and value was read, so a failure leaves
    // it as it was.
    JSSetReal(out, m);
    return JS_STATUS_OK;
}

// The primitive of one operand of a relational comparison.
int RelationalPrimitive(RValue& out, const RValue& value)
{
    const uint32_t kind = JSKind(value);
    if (IsPrimitiveKind(kind)) {
        COPY_RValue(&out, &value);
        return JS_STATUS_OK;
    }
    int status = JS_STATUS_NO_VALUE;
    if (kind == VALUE_OBJECT) {
        // The number hint makes valueOf run before toString, for class "Date" as well.
        status = F_JS_Object_DefaultValue(value.pObj, out, VALUE_REAL);
        // An exception is already under way here, so the message below is skipped and the status
        // goes up as it is.
        if (status == JS_STATUS_UNWINDING) return status;
    } else {
        ZTError("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(kind));
    }
    if (status == JS_STATUS_NO_VALUE) ZTError("Comparison failed to convert left argument to primitive value.");
    return status;
}

// x < y on text: prefixes first, then the first differing code point.
bool TextLess(const char* x, const char* y)
{
    const size_t lx = std::strlen(x);
    const size_t ly = std::strlen(y);
    // This test has to come first: equal texts are prefixes of each other and must give false.
    // "ab" against "abc" fails it and then passes the next one, which gives true.
    if (std::strncmp(x, y, ly) == 0) return false;  // y is a prefix of x
    if (std::strncmp(x, y, lx) == 0) return true;   // x is a prefix of y
    CCodepointIterator_UTF8 a(x, static_cast<int>(lx));
    CCodepointIterator_UTF8 b(y, static_cast<int>(ly));
    while (!a.AtEnd() && !b.AtEnd()) {
        const uint32_t ca = a.GetNext();
        const uint32_t cb = b.GetNext();
        // Whole code points are compared, not bytes or UTF-16 units.
        if (ca != cb) return ca < cb;
    }
    // Reached when the texts differ in their bytes but decode to equal code points until one ends;
    // x is then less only if y still has some left.
    return b.AtEnd() ? false : true;
}

// One side of an abstract equality turned into a number or a primitive;
// status 1 reports the message of that side.
int ConvertSide(RValue& out, const RValue& value, bool toPrimitive, bool rightSide)
{
    // toPrimitive is set only for an object side. A null object pointer counts as having no value,
    // and the message below reports it.
    const int status = toPrimitive ? (value.pObj != nullptr ? F_JS_Object_DefaultValue(value.pObj, out, VALUE_REAL)
                                                            : JS_STATUS_NO_VALUE)
                                   : F_JS_ToNumber(out, value, false);
    // The unwinding status gets no message here and is simply returned.
    if (status == JS_STATUS_NO_VALUE) {
        if (toPrimitive)
            ZTError(rightSide ? "Failed to convert right-hand-side of == to a primitive."
                              : "Failed to convert left-hand-side of == to a primitive.");
        else
            ZTError(rightSide ? "Failed to convert right-hand-side of == to a number."
                              : "Failed to convert left-hand-side of == to a number.");
    }
    return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions

bool JS_ToBoolean(const RValue& value)
{
    const uint32_t kind = JSKind(value);
    switch (kind) {
    // Both zeros and NaN are false; other reals, infinities included, are true.
    case VALUE_REAL: return !(value.val == 0.0 || std::isnan(value.val));
    case VALUE_INT32:
    case VALUE_REF: return value.v32 != 0;
    case VALUE_INT64: return value.v64 != 0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return false;
    // Only the first byte is looked at, so the text "0" is true like other text that is not empty.
    case VALUE_STRING: return TextOf(value)[0] != '\0';
    // An object is true whatever its valueOf would give; none of its methods is called.
    case VALUE_OBJECT: return true;
    case VALUE_BOOL: return value.val != 0.0;
    default: ZTError("unhandled type (%d) for JS_ToBoolean", static_cast<int>(kind)); return false;
    }
}

int F_JS_ToNumber(RValue& out, const RValue& value, bool preferInt64)
{
    // Writes out without releasing it first, which is why out must hold no reference on entry.
    switch (JSKind(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // A bool keeps its payload as a double already, so 1.0 or 0.0 is carried over and just the
        // kind changes.
        out.val = value.val;
        out.kind = VALUE_REAL;
        return JS_STATUS_OK;
    case VALUE_INT32:
    case VALUE_REF:
        out.val = static_cast<double>(value.v32);
        out.kind = VALUE_REAL;
        return JS_STATUS_OK;
    case VALUE_INT64:
        out.val = static_cast<double>(value.v64);
        out.kind = VALUE_REAL;
        return JS_STATUS_OK;
    case VALUE_NULL:
    case VALUE_UNDEFINED:
        // All-zero bits read as the double +0.0, so null and undefined both convert to 0.
        out.v64 = 0;
        out.kind = VALUE_REAL;
        return JS_STATUS_OK;
    case VALUE_STRING:
        return F_JS_StringToNumber(out, value.pRefString != nullptr ? value.pRefString->get() : nullptr,
                                   preferInt64);
    case VALUE_OBJECT: {
        ZTObjectBase* object = value.pObj;
        // With the hook installed, an instance converts to its id and its valueOf is never asked;
        // without the hook it takes the object path below.
        if (object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE && g_JSCoreHooks.instanceId != nullptr) {
            out.val = static_cast<double>(g_JSCoreHooks.instanceId(object));
            out.kind = VALUE_REAL;
            return JS_STATUS_OK;
        }
        if (object == nullptr) return JS_STATUS_NO_VALUE;
        JSOwnedValue primitive;
        const int status = F_JS_Object_DefaultValue(object, primitive.v, VALUE_REAL);
        if (status != JS_STATUS_OK) return status;
        // The primitive may still be text, so it is converted in turn: a valueOf that returns
        // "0x10" gives 16. One more round is enough, since the default value is never an object.
        return F_JS_ToNumber(out, primitive.v, preferInt64);
    }
    // OK is returned although nothing was written, so a caller that may pass such kinds has to
    // preset out.
    default: return JS_STATUS_OK;
    }
}

int F_JS_Object_DefaultValue(ZTObjectBase* object, RValue& out, int hint)
{
    if (object == nullptr) return JS_STATUS_NO_VALUE;
    static const char* const kNumberFirst[2] = {"valueOf", "toString"};
    static const char* const kStringFirst[2] = {"toString", "valueOf"};
    // With the number order, an object whose valueOf returns itself and whose toString returns "7"
    // yields the text "7".
    const char* const* names = PrefersString(object, hint) ? kStringFirst : kNumberFirst;
    for (int i = 0; i < 2; ++i) {
        JSOwnedValue method;
        F_JS_Object_Get(object, method.v, names[i]);
        const uint32_t kind = JSKind(method.v);
        // A missing or primitive member is passed over silently and the other name gets its turn.
        if (kind == VALUE_UNSET || IsPrimitiveKind(kind)) continue;
        if (kind != VALUE_OBJECT) {
            ZTError("unhandled type for JS_IsCallable %d", static_cast<int>(kind));
            continue;
        }
        if (!JS_IsCallable_Object(method.v.pObj)) continue;
        JSOwnedValue result;
        auto* self = reinterpret_cast<CInstance*>(object);
        // The object serves as both self and other of the call, which gets no arguments.
        if (Call_ScriptRef(self, self, result.v, static_cast<CScriptRef*>(method.v.pObj), 0, nullptr) ==
            JS_STATUS_UNWINDING)
            return JS_STATUS_UNWINDING;
        // A method that returns an object does not end the search; the next name is tried, and
        // after the second the answer is JS_STATUS_NO_VALUE.
        if (!IsPrimitiveKind(JSKind(result.v))) continue;
        FREE_RValue(&out);
        // The reference moves into out. Setting result to undefined afterwards keeps its owner
        // from releasing what out now holds.
        out = result.v;
        SetUndefined(&result.v);
        return JS_STATUS_OK;
    }
    return JS_STATUS_NO_VALUE;
}

int F_JS_ToPrimitive(RValue& out, const RValue& value, int hint)
{
    const uint32_t kind = JSKind(value);
    if (IsPrimitiveKind(kind)) {
        // When out and value are the same, releasing out first would destroy the value about to be
        // copied.
        if (&out == &value) return JS_STATUS_OK;
        FREE_RValue(&out);
        COPY_RValue(&out, &value);
        return JS_STATUS_OK;
    }
    if (kind == VALUE_OBJECT) return F_JS_Object_DefaultValue(value.pObj, out, hint);
    ZTError("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(kind));
    return JS_STATUS_NO_VALUE;
}

int F_JS_ToString(RValue& out, const RValue& value)
{
    // The value may be out itself or live in it: keep a counted copy.
    JSOwnedValue source;
    COPY_RValue(&source.v, &value);
    FREE_RValue(&out);
    // If an object's default value fails below, out is left unset and does not point at released
    // content.
    JSSetUnset(out);
    switch (JSKind(source.v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: {
        RValue number;
        // number needs no preset here, because F_JS_ToNumber writes it for each of these four
        // kinds.
        F_JS_ToNumber(number, source.v, false);
        char text[256];
        JS_NumberToText(number.val, text, sizeof(text));
        ZTCreateString(&out, text);
        return JS_STATUS_OK;
    }
    case VALUE_STRING: COPY_RValue(&out, &source.v); return JS_STATUS_OK;
    case VALUE_UNDEFINED: ZTCreateString(&out, "undefined"); return JS_STATUS_OK;
    case VALUE_NULL: ZTCreateString(&out, "null"); return JS_STATUS_OK;
    case VALUE_BOOL: ZTCreateString(&out, source.v.val == 0.0 ? "false" : "true"); return JS_STATUS_OK;
    case VALUE_OBJECT: {
        JSOwnedValue primitive;
        // The string hint asks toString before valueOf. The primitive found goes through this
        // function once more, so a returned number 12 becomes "12".
        const int status = F_JS_Object_DefaultValue(source.v.pObj, primitive.v, VALUE_STRING);
        if (status != JS_STATUS_OK) return status;
        return F_JS_ToString(out, primitive.v);
    }
    default: ZTCreateString(&out, "[[unknown]]"); return JS_STATUS_OK;
    }
}

int F_JS_ToInt32(RValue& out, const RValue& value) { return ToInteger32(out, value, true); }

// For -1 this gives 4294967295, where F_JS_ToInt32 gives -1.
int F_JS_ToUint32(RValue& out, const RValue& value) { return ToInteger32(out, value, false); }

double F_JS_ToInteger(const RValue& value)
{
    RValue number;
    JSSetReal(number, 0.0);
    // A failed conversion gives 0 and the status is lost, so the caller cannot tell an unwinding
    // exception from a real zero.
    if (F_JS_ToNumber(number, value, false) != JS_STATUS_OK) {
        FREE_RValue(&number);
        return 0.0;
    }
    const double n = NumberOf(number);
    if (std::isnan(n)) return 0.0;
    // Zero keeps its sign and infinities stay infinite; other values drop the fraction toward
    // zero, 7.9 to 7 and -7.9 to -7.
    if (n == 0.0 || std::isinf(n)) return n;
    return std::trunc(n);
}

bool F_JS_IsPrimitive(const RValue& value) { return IsPrimitiveKind(JSKind(value)); }

bool JS_IsCallable_Object(ZTObjectBase* object)
{
    // Script references are the one object kind treated as callable. F_JS_Object_DefaultValue
    // relies on this test before it casts to CScriptRef.
    return object != nullptr && object->m_kind == OBJECT_KIND_SCRIPTREF;
}

bool JS_IsCallable(const RValue& value)
{
    const uint32_t kind = JSKind(value);
    // Unset and primitive values are plainly not callable; kinds that are neither these nor
    // objects are reported as well.
    if (kind == VALUE_UNSET || IsPrimitiveKind(kind)) return false;
    if (kind == VALUE_OBJECT) return JS_IsCallable_Object(value.pObj);
    ZTError("unhandled type for JS_IsCallable %d", static_cast<int>(kind));
    return false;
}

bool ztisinf(double value)
{
    uint64_t bits;
    // Copying the bytes is the defined way to look at a double's bits; a pointer cast would break
    // the aliasing rules.
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// ---------------------------------------------------------------------------
// Comparisons

int JS_Global_abstractEqualityComparison(RValue& out, const RValue& x, const RValue& y)
{
    const uint32_t kx = JSKind(x);
    const uint32_t ky = JSKind(y);
    const bool nx = JSIsNumberKind(kx);
    const bool ny = JSIsNumberKind(ky);
    bool equal = false;
    if (nx && ny) {
        // Number kinds count as one type, so an int32 5 equals a real 5.0 without a conversion
        // round.
        equal = NumbersEqual(x, y);
    } else if (kx == ky) {
        switch (kx) {
        case VALUE_STRING: equal = SameText(x, y); break;
        case VALUE_UNDEFINED:
        case VALUE_NULL: equal = true; break;
        // Two objects are equal only when they are the same object; their content is not compared.
        case VALUE_OBJECT: equal = x.pObj == y.pObj; break;
        case VALUE_BOOL: equal = x.val == y.val; break;
        default: equal = false; break;
        }
    } else if ((kx == VALUE_UNDEFINED && ky == VALUE_NULL) || (kx == VALUE_NULL && ky == VALUE_UNDEFINED)) {
        equal = true;
    } else {
        // One side is converted and the comparison runs again.
        bool right;
        // The order of these tests is the order of the language's rules: a bool turns into a
        // number before an object is asked for a primitive. For true == "1" the left side becomes
        // 1, then the text becomes 1, and the result is true.
        if (nx && ky == VALUE_STRING)
            right = true;
        else if (kx == VALUE_STRING && ny)
            right = false;
        else if (kx == VALUE_BOOL)
            right = false;
        else if (ky == VALUE_BOOL)
            right = true;
        else if ((nx || kx == VALUE_STRING) && ky == VALUE_OBJECT)
            right = true;
        else if (kx == VALUE_OBJECT && (ny || ky == VALUE_STRING))
            right = false;
        else {
            // Pairs without a rule, such as null with 0 or undefined with an object, are unequal
            // and nothing is converted.
            out.val = 0.0;
            return JS_STATUS_OK;
        }
        const RValue& side = right ? y : x;
        // An object becomes a primitive, while text or a bool becomes a number. Each round removes
        // an object, a bool or a text from the pair, so the recursion ends.
        const bool toPrimitive = JSKind(side) == VALUE_OBJECT;
        JSOwnedValue converted;
        const int status = ConvertSide(converted.v, side, toPrimitive, right);
        if (status != JS_STATUS_OK) return status;
        // The converted side keeps its place, so messages of a later round still name the correct
        // side.
        return right ? JS_Global_abstractEqualityComparison(out, x, converted.v)
                     : JS_Global_abstractEqualityComparison(out, converted.v, y);
    }
    // Only the payload is written; the kind of out remains what the caller set.
    out.val = equal ? 1.0 : 0.0;
    return JS_STATUS_OK;
}

bool JS_Global_abstractStrictEqualityComparison(const RValue& x, const RValue& y)
{
    const uint32_t kx = JSKind(x);
    const uint32_t ky = JSKind(y);
    // Numeric kinds are compared as doubles across kinds, so differing number kinds alone do not
    // make two values unequal.
    if (KindInSet(kx, KIND_MASK_NUMERIC) && KindInSet(ky, KIND_MASK_NUMERIC)) {
        const double a = REAL_RValue_Ex(&x);
        const double b = REAL_RValue_Ex(&y);
        return !std::isnan(a) && !std::isnan(b) && a == b;
    }
    // No conversion takes place from here on: the text "5" is not strictly equal to the number 5.
    if (kx != ky) return false;
    switch (kx) {
    case VALUE_STRING: return SameText(x, y);
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return x.pObj == y.pObj;
    default: return false;
    }
}

int JS_Global_abstractRelationalComparison(RValue& out, const RValue& x, const RValue& y, bool leftFirst)
{
    // Written before either operand is read, so out must be a different value from x and y.
    out.kind = VALUE_REAL;
    JSOwnedValue px;
    JSOwnedValue py;
    // Converting can run script methods with side effects, so the order shows. A caller computing
    // a > b as b < a passes false to have a converted first.
    int status = leftFirst ? RelationalPrimitive(px.v, x) : RelationalPrimitive(py.v, y);
    if (status != JS_STATUS_OK) return status;
    status = leftFirst ? RelationalPrimitive(py.v, y) : RelationalPrimitive(px.v, x);
    if (status != JS_STATUS_OK) return status;

    bool less;
    // Text order applies only when both sides are text: "10" is less than "9", but the number 10
    // is not less than "9".
    if (JSKind(px.v) == VALUE_STRING && JSKind(py.v) == VALUE_STRING) {
        less = TextLess(TextOf(px.v), TextOf(py.v));
    } else {
        RValue nx;
        RValue ny;
        JSSetReal(nx, 0.0);
        JSSetReal(ny, 0.0);
        F_JS_ToNumber(nx, px.v, false);
        F_JS_ToNumber(ny, py.v, false);
        const double a = NumberOf(nx);
        const double b = NumberOf(ny);
        if (std::isnan(a) || std::isnan(b)) {
            // Undefined keeps NaN apart from plain false, so a caller that negates the answer for
            // >= can still give false.
            out.v64 = 0;
            out.kind = VALUE_UNDEFINED;
            return JS_STATUS_OK;
        }
        // +0 and -0 compare equal, and the infinities order as numbers do.
        less = a < b;
    }
    out.val = less ? 1.0 : 0.0;
    return JS_STATUS_OK;
}

int HasInstance(ZTObjectBase* function, const RValue& value)
{
    // Tested before the function, so a value that is no object gives 0 even when the function's
    // prototype is unusable.
    if (JSKind(value) != VALUE_OBJECT) return 0;
    const RValue* wanted = function != nullptr ? JS_FindVariable(function, JS_HIDDEN_PROTOTYPE) : nullptr;
    if (wanted == nullptr || JSKind(*wanted) != VALUE_OBJECT) return 2;
    if (value.pObj == nullptr) return 0;
    // The walk starts at the value's prototype, not the value, so a prototype object is not an
    // instance through itself alone.
    for (ZTObjectBase* link = value.pObj->m_pPrototype; link != nullptr; link = link->m_pPrototype)
        if (link == wanted->pObj) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Console printer

void OutputValue(tagIConsole* console, const RValue& value)
{
    if (console == nullptr) return;
    switch (value.kind) {
    case VALUE_REAL:
        // Whole numbers print without a fraction. The limit lies just under the int64 maximum,
        // because casting a larger double is undefined; NaN and the infinities therefore take the
        // %f branch.
        if (value.val == std::round(value.val) && std::fabs(value.val) < 9.2e18)
            console->Output("%lld", static_cast<long long>(value.val));
        else
            console->Output("%f", value.val);
        break;
    case VALUE_STRING: console->Output("\"%s\"", TextOf(value)); break;
    case VALUE_ARRAY: {
        console->Output("{ ");
        const RefDynamicArrayOfRValue* array = value.pRefArray;
        // A null array or one without storage prints as empty braces.
        const int length = array != nullptr && array->m_Array != nullptr ? array->m_length : 0;
        constexpr int kShown = 30;
        // At most 30 elements of each array are shown, and nested arrays have their own limit; a
        // longer array ends in dots.
        for (int i = 0; i < length && i < kShown; ++i) {
            if (i > 0) console->Output(" ,");
            OutputValue(console, array->m_Array[i]);
        }
        if (length > kShown) console->Output(" ... ");
        console->Output(" }");
        break;
    }
    case VALUE_PTR: console->Output("%p", value.ptr); break;
    case VALUE_UNDEFINED: console->Output("undefined"); break;
    case VALUE_OBJECT: console->Output("[[Object %p]]", static_cast<void*>(value.pObj)); break;
    case VALUE_INT32:
    case VALUE_REF: console->Output("%d", value.v32); break;
    case VALUE_INT64: console->Output("%ld", static_cast<long>(value.v64)); break;
    case VALUE_BOOL: console->Output(value.val != 0.0 ? "true" : "false"); break;
    case VALUE_ITERATOR: console->Output("iterator"); break;
    case VALUE_UNSET: console->Output("unset"); break;
    default: console->Output("UNKNOWN TYPE!!!"); break;
    }
}

// ---------------------------------------------------------------------------
// Number text

int JS_NumberToText(double number, char* buffer, int size)
{
    char text[64];
    int length = 0;
    auto put = [&](char c) {
        // Characters past 63 are dropped, which keeps room for the terminator.
        if (length < static_cast<int>(sizeof(text)) - 1) text[length++] = c;
    };
    if (std::isnan(number)) {
        for (const char* p = "NaN"; *p; ++p) put(*p);
    } else if (std::isinf(number)) {
        for (const char* p = number < 0 ? "-Infinity" : "Infinity"; *p; ++p) put(*p);
    } else if (number == 0.0) {
        // Negative zero compares equal to 0.0 and also prints as "0", without a sign.
        put('0');
    } else {
        // Shortest round-trip digits in scientific form: d[.ddd]e[+-]x
        char sci[64];
        // 1500 gives "1.5e+03", which the code below splits into the digits "15" and exponent 3,
        // putting the decimal point after position 4.
        const auto res = std::to_chars(sci, sci + sizeof(sci), number, std::chars_format::scientific);
        const char* p = sci;
        const char* end = res.ptr;
        if (*p == '-') {
            put('-');
            ++p;
        }
        char digits[32];
        int ndigits = 0;
        while (p < end && *p != 'e') {
            if (*p != '.' && ndigits < static_cast<int>(sizeof(digits))) digits[ndigits++] = *p;
            ++p;
        }
        int exponent = 0;
        // from_chars accepts a minus sign but no plus sign, so a plus has to be stepped over.
        if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
        // Position of the decimal point relative to the first digit.
        const int decpt = exponent + 1;
        // 0.0001 has decpt -3 and stays plain, while 0.00001 has -4 and prints as "1e-05". With
        // one digit the upper limit is 16: 1e15 is written out, 1e16 prints as "1e+16".
        if (decpt <= -4 || decpt > ndigits + 15) {
            put(digits[0]);
            if (ndigits > 1) {
                put('.');
                for (int i = 1; i < ndigits; ++i) put(digits[i]);
            }
            put('e');
            int e = decpt - 1;
            put(e < 0 ? '-' : '+');
            if (e < 0) e = -e;
            char exp[8];
            int n = 0;
            do {
                exp[n++] = static_cast<char>('0' + e % 10);
                e /= 10;
            } while (e != 0);
            // The exponent digits are collected in reverse and padded to two, so 7 is stored as
            // '7', '0' and comes out as "07".
            if (n < 2) exp[n++] = '0';
            while (n > 0) put(exp[--n]);
        } else if (decpt <= 0) {
            put('0');
            put('.');
            // Adds -decpt zeros after the point: 0.00123 has decpt -2 and gets two.
            for (int i = decpt; i < 0; ++i) put('0');
            for (int i = 0; i < ndigits; ++i) put(digits[i]);
        } else {
            // Covers both the digits and the point position. "15" with decpt 4 is filled up to
            // "1500"; "125" with decpt 2 becomes "12.5".
            for (int i = 0; i < ndigits || i < decpt; ++i) {
                if (i == decpt) put('.');
                put(i < ndigits ? digits[i] : '0');
            }
        }
    }
    text[length] = '\0';
    // Without room for even a terminator nothing is written, and the full length is returned.
    if (size <= 0) return length;
    // Longer text is cut to fit: "12345" in a buffer of 4 leaves "123" and returns 3.
    const int copied = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, text, static_cast<size_t>(copied));
    buffer[copied] = '\0';
    return copied;
}

// ---------------------------------------------------------------------------
// Text helpers

uint32_t CCodepointIterator_UTF8::GetNext()
{
    // A zero code point inside the text also returns 0, so loops should test AtEnd and not the
    // result.
    if (AtEnd()) return 0;
    uint32_t codepoint = 0;
    const int used = JS_DecodeUtf8(m_pCurrent, static_cast<size_t>(m_pStart + m_length - m_pCurrent), codepoint);
    // A sequence cut by the end of the text ends the walk.
    m_pCurrent = used > 0 ? m_pCurrent + used : m_pStart + m_length;
    return codepoint;
}

int CodepointToUTF16(uint32_t codepoint, uint16_t* out)
{
    if (codepoint > 0xFFFF) {
        // Adding 0xF0000 and keeping ten bits has the effect of subtracting 0x10000. For 0x1F600
        // the pair is 0xD83D, 0xDE00; out needs room for two units.
        out[0] = static_cast<uint16_t>(0xD800 | (((codepoint + 0xF0000) >> 10) & 0x3FF));
        out[1] = static_cast<uint16_t>(0xDC00 | (codepoint & 0x3FF));
        return 2;
    }
    out[0] = static_cast<uint16_t>(codepoint);
    return 1;
}

int getRadixChar(int c, int radix)
{
    static const char kLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    static const char kUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The search stops at the radix, so 'f' is 15 in radix 16 but -1 in radix 10. Radixes above 36
    // act as 36.
    for (int i = 0; i < radix && i < 36; ++i)
        if (kLower[i] == c || kUpper[i] == c) return i;
    return -1;
}

bool isValidRadixChar(int c, int radix) { return getRadixChar(c, radix) >= 0; }

bool IsNotCompatibleKind(uint32_t a, uint32_t b)
{
    if (a == b) return false;
    if (!JSIsNumberKind(a) && a != VALUE_BOOL) return true;
    // This limit must stay ahead of the shift, which indexes the mask by b; a set bit means the
    // kinds do not combine.
    if (b > 15) return true;
    return ((23422u >> b) & 1u) != 0;
}
