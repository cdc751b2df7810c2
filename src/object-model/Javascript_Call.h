// Calls of method values from the object model, and the arguments objects
// that bytecode functions read their arguments through.
#pragma once

#include "Files/Code/RValue.h"

class CInstance;
class CScriptRef;
class ZTObjectBase;

// Variable id of "length", looked up on the first call that needs it; -1
// until then and again once every object is freed.
extern int length_slot;

// Calls function with self (the function's bound self when it has one) and
// other. 2 when a script exception is unwinding afterwards, else 0.
int Call_ScriptRef(CInstance* self, CInstance* other, RValue& result, CScriptRef* function, int argc, RValue* args);
// Calls value with self as self and other when it is a function object;
// 1 without a call otherwise.
int Call_RValue(CInstance* self, RValue& result, RValue* value, int argc, RValue* args);

// out (not released) becomes a new arguments object over count values of args
// (copied, references taken) for function; "callee" unless noCallee.
void CreateArgumentsObject(RValue& out, ZTObjectBase* function, int count, RValue* args, bool noCallee);
// Get-own-property hook of arguments objects: names of decimal digits read
// the elements (borrowed, as every get-own-property hook hands back).
void JS_Argument_Get(ZTObjectBase* object, RValue& out, const char* name);
// Digit names write the elements; other names are defined on the object.
void JS_Argument_Put(ZTObjectBase* object, RValue& value, const char* name);

// Frees a locals object made for one call.
void JS_FreeLocals(ZTObjectBase* locals);
