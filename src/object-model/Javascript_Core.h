// Object-model conversions and comparisons: ToBoolean, ToNumber, ToPrimitive,
// ToString, the integer conversions, [[DefaultValue]], the three comparisons,
// the instance test, the console printer of values and small text helpers.
// The number kinds real, int32, int64 and ref all count as one Number.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class ZTObjectBase;
struct tagIConsole;

// Status codes of the conversions, comparisons and method calls.
constexpr int JS_STATUS_OK = 0;
constexpr int JS_STATUS_NO_VALUE = 1;   // no usable value; the caller reports
constexpr int JS_STATUS_UNWINDING = 2;  // a script exception is unwinding

bool JS_ToBoolean(const RValue& value);

// out receives a real (an int64 for long hexadecimal text, or with preferInt64).
// Kinds with no number (array, pointer, vectors, accessor, iterator, unset)
// leave out as the caller set it. out must hold no reference.
int F_JS_ToNumber(RValue& out, const RValue& value, bool preferInt64);

// Hints: a number kind asks for a number, VALUE_STRING for a string, anything
// else for the default (string for class "Date", number otherwise).
int F_JS_ToPrimitive(RValue& out, const RValue& value, int hint);
// Calls "valueOf" and "toString" (in the hint's order) until one gives a
// primitive, which replaces out's content.
int F_JS_Object_DefaultValue(ZTObjectBase* object, RValue& out, int hint);

// out (released first) receives the text of a value: numbers in their
// shortest round-trip form, objects through their default value.
int F_JS_ToString(RValue& out, const RValue& value);

// On success out becomes a real holding the integer; on failure out is untouched.
int F_JS_ToInt32(RValue& out, const RValue& value);
int F_JS_ToUint32(RValue& out, const RValue& value);
double F_JS_ToInteger(const RValue& value);

bool F_JS_IsPrimitive(const RValue& value);
bool JS_IsCallable(const RValue& value);
bool JS_IsCallable_Object(ZTObjectBase* object);
// True when the exponent bits are all set (infinity or NaN).
bool ztisinf(double value);

// Writes 1.0 or 0.0 into out's payload.
int JS_Global_abstractEqualityComparison(RValue& out, const RValue& x, const RValue& y);
bool JS_Global_abstractStrictEqualityComparison(const RValue& x, const RValue& y);
// out becomes a real 1.0 (x < y) or 0.0, or undefined when a NaN is involved.
int JS_Global_abstractRelationalComparison(RValue& out, const RValue& x, const RValue& y, bool leftFirst);

// Instance test of function objects: 0 no, 1 yes, 2 the function's prototype is no object.
int HasInstance(ZTObjectBase* function, const RValue& value);

void OutputValue(tagIConsole* console, const RValue& value);

// Writes the shortest decimal text that reads back to the same double, in the
// runner's number layout ("1e+21", "0.001", "1.5e-07"); returns the length.
int JS_NumberToText(double number, char* buffer, int size);

// --- text helpers

// Walks the code points of UTF-8 text; the length of each sequence is read
// from its lead byte alone, without validation.
class CCodepointIterator_UTF8 {
public:
    CCodepointIterator_UTF8(const char* text, int length) : m_pStart(text), m_pCurrent(text), m_length(length) {}
    // The next code point, 0 at the end.
    uint32_t GetNext();
    void Reset() { m_pCurrent = m_pStart; }
    bool AtEnd() const { return m_pCurrent >= m_pStart + m_length; }

private:
    const char* m_pStart;
    const char* m_pCurrent;
    int m_length;
};

// Stores the code point as one UTF-16 unit or a surrogate pair; returns the units written.
int CodepointToUTF16(uint32_t codepoint, uint16_t* out);
// Digit value of c in the radix, -1 when it is no digit of it.
int getRadixChar(int c, int radix);
bool isValidRadixChar(int c, int radix);
// Whether a value of kind a cannot be combined with one of kind b.
bool IsNotCompatibleKind(uint32_t a, uint32_t b);

// Services of the instances unit; null until it installs them.
struct JSCoreHooks {
    // Id of an instance (object kind instance).
    int (*instanceId)(ZTObjectBase* instance) = nullptr;
};
extern JSCoreHooks g_JSCoreHooks;
