// Objects of the script-object model: struct literals, construction with
// `new`, static copies, accessor objects, the standard and generic object
// setups and the default text of structs.
#pragma once

#include <string>

#include "Files/Code/RValue.h"

class CInstance;
class ZTObjectBase;

// Variable id that marks a filled static object; never copied.
extern int g_staticSlotIndex;
// Shared "[[Object]]" prototype of generic structs, made on first use.
extern ZTObjectBase* g_pHVLPrototype;

void F_JSNewObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSNewHVLObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_NewHVLArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSNewProperty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CopyStatic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Copies every variable of source but the static marker into destination,
// which becomes self's prototype.
void ZTHVL_CopyStatic(ZTObjectBase* self, ZTObjectBase* destination, ZTObjectBase* source);

void JS_StandardBuiltInObjectConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void JS_StandardScriptRefConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The result already holds the object to set up.
void JS_GenericObjectConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The generic setup itself: class "Object", extensible, default hooks, the "[[Object]]" prototype.
void JS_GenericObjectSetup(ZTObjectBase* object);
// Calls the object's "dispose" method (found through the property model) when it has one.
bool JS_RunDispose(ZTObjectBase* object);
void F_JSObjectConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// "{ name : value, ... }" of self's own variables.
void F_HVL_Object_prototype_toString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Appends "name : value" for each set variable of holder's map, ", " between
// them, reading the values for self; strings show quoted, a struct already
// being rendered shows the recursion warning. Gives how many were written.
int JS_AppendMembersText(std::string& text, ZTObjectBase* holder, ZTObjectBase* self);
