// The misc area of the built-ins: the diagnostic debug_event, variables by
// name, and the area's registration.
#pragma once

#include "Files/Function/Function_Support.h"

class ZTObjectBase;

void InitMiscFunctions();

// --- debug_event
// Set by "BreakOnError"; nothing clears it.
extern bool g_ForceBreakOnError;
ZT_BUILTIN(F_DebugEvent);
// Adds a 64-bit integer member to the struct at report; a null report adds
// nothing. The memory manager's dump calls it for each figure.
void AddEntryToStruct(void* report, const char* name, unsigned long long value);

// --- variables by name
ZT_BUILTIN(F_VariableGlobalExists);
ZT_BUILTIN(F_VariableGlobalGet);
ZT_BUILTIN(F_VariableGlobalSet);
ZT_BUILTIN(F_VariableInstanceExists);
ZT_BUILTIN(F_VariableInstanceGet);
ZT_BUILTIN(F_VariableInstanceSet);
ZT_BUILTIN(F_VariableInstanceSetPre);
ZT_BUILTIN(F_VariableInstanceSetPost);
ZT_BUILTIN(F_VariableInstanceRemove);
ZT_BUILTIN(F_VariableInstanceGetNames);
ZT_BUILTIN(F_VariableInstanceNamesCount);
// Whether the object (an instance, struct or other script object) has the variable.
bool DoVariableInstanceExists(ZTObjectBase* object, const char* name);
// Compiled-code forms of variable_struct_set and variable_struct_remove; the
// target is a struct value or an instance id as the built-ins take it.
void ZTHVL_variable_struct_set(CInstance* self, CInstance* other, RValue* target, const char* name, RValue* value);
void ZTHVL_variable_struct_remove(CInstance* self, CInstance* other, RValue* target, const char* name);
