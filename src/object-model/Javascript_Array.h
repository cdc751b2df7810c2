// Objects of class "Array": their elements live in the slot array of an
// elements object held in hidden variable 1; other names are variables.
#pragma once

#include "Files/Code/RValue.h"

class CInstance;
class ZTObjectBase;

// Stores element key (a non-negative whole real) or the variable named by key (a string).
void JSArrayPut(RValue& array, RValue& key, RValue& value);
// out (released first) receives a counted copy of the element or variable.
void JSArrayGet(RValue& array, RValue& key, RValue& out);
// Stores one element, growing the storage; flags 6.
void SetArrayEntry(ZTObjectBase* elements, int index, RValue& value);

int JS_Array_DefineOwnProperty(ZTObjectBase* object, const char* name, RValue& descriptor, bool throwFlag);
void JS_Array_GetOwnProperty(ZTObjectBase* object, RValue& out, const char* name);
void JS_Array_Put(ZTObjectBase* object, RValue& value, const char* name);

void F_JS_Array_isArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JS_Array_getLength(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JS_Array_setLength(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
