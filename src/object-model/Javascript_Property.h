// The property model of script objects: own and inherited properties,
// [[Get]], [[CanPut]], [[Put]], [[DefineOwnProperty]] and [[Delete]] over the
// objects' variables, accessor properties and property descriptors.
//
// A property is a variable of the object; its attributes live in the flags
// word of the stored value: bit 0 enumerable, bit 1 configurable, bit 2
// writable. An accessor property holds an object of kind accessor whose hidden
// variable 0 is the getter and 1 the setter (function pointers, kind accessor).
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Instance/ObjectBase.h"

class CInstance;

constexpr uint32_t JS_PROP_ENUMERABLE = 1;
constexpr uint32_t JS_PROP_CONFIGURABLE = 2;
constexpr uint32_t JS_PROP_WRITABLE = 4;
constexpr uint32_t JS_PROP_ALL = 7;

// Hidden variable ids of objects that are not instances.
constexpr int JS_HIDDEN_GETTER = 0;     // accessor objects
constexpr int JS_HIDDEN_SETTER = 1;
constexpr int JS_HIDDEN_PROTOTYPE = 0;  // function objects: the prototype the instance test looks for
constexpr int JS_HIDDEN_ELEMENTS = 1;   // arguments and array-class objects

// Result codes of define and put.
constexpr int JS_DEFINE_REJECTED = 0;
constexpr int JS_DEFINE_DONE = 1;
constexpr int JS_DEFINE_THROWN = 2;  // rejected while the caller's throw flag is set

// Prototype of plain objects; nothing assigns it, so plain objects have none
// unless their constructor sets one.
extern ZTObjectBase* g_ZTJSStandardBuiltInObjectPrototype;

// --- reads. Data values are handed back as borrowed 16-byte copies: valid
// while the owner keeps the property; a caller copies what it keeps.
void JS_DefaultGetOwnProperty(ZTObjectBase* object, RValue& out, const char* name);
void JS_GetOwnProperty(ZTObjectBase* object, RValue& out, const char* name);
void JS_GetProperty(ZTObjectBase* object, RValue& out, const char* name);
bool JS_HasProperty(ZTObjectBase* object, const char* name);
// [[Get]]: an accessor's getter runs with object as receiver. Unlike the reads
// above, out is always owned (references taken): the caller releases it.
// out's old content is not released.
void F_JS_Object_Get(ZTObjectBase* object, RValue& out, const char* name);

// --- writes
bool JS_CanPut(ZTObjectBase* object, const char* name);
void JS_Object_Put(ZTObjectBase* object, RValue& value, const char* name, bool throwFlag);
int JS_DefineOwnProperty(ZTObjectBase* object, const char* name, RValue& descriptor, bool throwFlag);
int JS_DefineOwnPropertyRV(ZTObjectBase* object, const RValue& name, RValue& descriptor, bool throwFlag);
int JS_DefineOwnProperty_Internal(ZTObjectBase* object, const char* name, RValue& descriptor, bool throwFlag);
double JS_DeleteProperty(ZTObjectBase* object, RValue& out, const char* name, bool strict);

// --- accessors; accessor is an object value of kind accessor, anything else calls nothing
void Call_Accessor_Get(ZTObjectBase* receiver, RValue* out, RValue* accessor);
void Call_Accessor_Set(ZTObjectBase* receiver, RValue* value, RValue* accessor);
// A new accessor object with empty getter and setter.
ZTObjectBase* JS_NewAccessorObject();
// Stores a function object in hidden variable slot of an accessor object.
void JS_SetAccessorFunction(ZTObjectBase* accessor, int slot, ZTObjectBase* function);

// --- descriptors
int F_JS_ToPropertyDescriptor(RValue& descriptor, const RValue& source);
void F_JS_FromPropertyDescriptor(RValue& out, const RValue& descriptor);
bool JS_IsDataDescriptor(const RValue& descriptor);
bool JS_IsAccessorDescriptor(const RValue& descriptor);
bool JS_IsGenericDescriptor(const RValue& descriptor);
bool JS_SameValue(const RValue& x, const RValue& y);

// --- objects the model makes
using PFUNC_JSBuiltin = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// A function object over a native handler, with "length" = argc.
ZTObjectBase* JS_SetupFunction(PFUNC_JSBuiltin handler, int argc, bool isConstructor);
// An accessor object over two native functions.
ZTObjectBase* JS_SetupProperty(PFUNC_JSBuiltin getter, PFUNC_JSBuiltin setter);
// The three default hooks of the property model.
void JS_SetDefaultHooks(ZTObjectBase* object);
// Class "Object", extensible, the default hooks, the standard prototype.
void JS_StandardObjectSetup(ZTObjectBase* object);
// A new function object: the Function prototype, class "Function",
// extensible, the default hooks.
ZTObjectBase* JS_NewFunctionObject();
// A prototype struct: no prototype of its own, class className, extensible,
// "toString" (flags 6) over a native function, the default get-own-property
// hook. The caller roots it.
ZTObjectBase* JS_NewPrototypeObject(const char* className, PFUNC_JSBuiltin toString);
// Stores a counted copy of value (kind, flags, payload) into cell, releasing
// what it held; value may be the cell's own content.
void JS_AssignVariable(RValue* cell, const RValue& value);
// A new struct with the standard setup.
ZTObjectBase* JS_NewPlainObject();

// Hooks up the prototype chain: the object's own, else the nearest ancestor's.
PFUNC_GetOwnProperty JS_FindGetOwnPropertyHook(ZTObjectBase* object);
PFUNC_DefineOwnProperty JS_FindDefineOwnPropertyHook(ZTObjectBase* object);

// True for a text of ASCII decimal digits only, the empty text included;
// value gets its number (the empty text reads as 0).
bool JS_IsIndexName(const char* name, double* value);
// True when the object's class name is exactly className.
bool JS_HasClass(const ZTObjectBase* object, const char* className);
// The cell of a variable id without creating it: the slot array's, else the map's.
RValue* JS_FindVariable(ZTObjectBase* object, int id);
// The cell of a variable id, made (with the object's initial kind) when missing.
RValue* JS_MakeVariable(ZTObjectBase* object, int id);
// True for an object value whose object is of kind accessor.
bool JS_IsAccessorValue(const RValue& value);
