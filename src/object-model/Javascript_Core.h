// Object-model conversions: callability and the number of a value.
#pragma once

#include "Files/Code/RValue.h"

class ZTObjectBase;

// Status codes of the conversions.
constexpr int JS_STATUS_OK = 0;
constexpr int JS_STATUS_NO_VALUE = 1;    // the caller reports
constexpr int JS_STATUS_UNWINDING = 2;   // a script exception is unwinding

bool JS_IsCallable_Object(ZTObjectBase* object);

// out receives a real (an int64 for long hexadecimal text). Values of kinds
// with no number (array, pointer, vectors, accessor, iterator, unset) leave out
// as the caller set it.
int F_JS_ToNumber(RValue& out, const RValue& value, bool preferInt64);

// out receives the text of a value: numbers in their shortest round-trip form,
// objects through their default value with the string hint. Returns a status.
int F_JS_ToString(RValue& out, const RValue& value);

// Writes the shortest decimal text that reads back to the same double, in the
// runner's number layout ("1e+21", "0.001", "1.5e-07"); returns the length.
int JS_NumberToText(double number, char* buffer, int size);

// Neighbouring services the conversions use; null until installed.
struct JSCoreHooks {
    // Id of an instance (object kind instance).
    int (*instanceId)(ZTObjectBase* instance) = nullptr;
    // [[DefaultValue]] of an object with a hint kind; returns a status.
    int (*objectDefaultValue)(ZTObjectBase* object, RValue& out, int hint) = nullptr;
};
extern JSCoreHooks g_JSCoreHooks;
