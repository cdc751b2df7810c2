// The misc area of the built-ins: events raised from scripts, native
// functions, debug output, the diagnostic debug_event, GIF recording,
// alarms, variables by name, the game speed, extension options, and the
// area's registration.
#pragma once

#include "Files/Function/Function_Support.h"

class ZTObjectBase;

void InitMiscFunctions();

// --- events; the fast paths run on self with other, as the built-ins do
ZT_BUILTIN(F_EventInherited);
ZT_BUILTIN(F_EventPerform);
ZT_BUILTIN(F_EventPerformAsync);
ZT_BUILTIN(F_EventUser);
ZT_BUILTIN(F_EventObject);
// The running event as its object's parent defines it.
void ZTHVL_event_inherited(CInstance* self, CInstance* other);
void ZTHVL_event_perform(CInstance* self, CInstance* other, int type, int number);
// Queues an asynchronous event of that kind carrying the map, which the queue
// then owns: a later asynchronous stage raises it and destroys the map.
void ZTHVL_event_perform_async(CInstance* self, CInstance* other, int type, int map);
// User event n: other event 10 + n.
void ZTHVL_event_user(CInstance* self, CInstance* other, int n);
void ZTHVL_event_object(CInstance* self, CInstance* other, int object, int type, int number);

// --- native functions
ZT_BUILTIN(F_ExternalDefine);
ZT_BUILTIN(F_ExternalCall);
ZT_BUILTIN(F_ExternalFree);

// --- debug output: one console line, written in 1,023-byte pieces past 1,024 bytes
ZT_BUILTIN(F_ShowDebugMessage);
ZT_BUILTIN(F_ShowDebugMessageExt);
ZT_BUILTIN(F_ShowDebugOverlay);
void ZTHVL_show_debug_message(RValue* value);

// --- GIF recording
ZT_BUILTIN(F_GifOpen);
ZT_BUILTIN(F_GifAddSurface);
ZT_BUILTIN(F_GifSave);
ZT_BUILTIN(F_GifSaveBuffer);

// --- alarms, game speed, extension options
ZT_BUILTIN(F_AlarmSet);
ZT_BUILTIN(F_AlarmGet);
ZT_BUILTIN(F_GameSetSpeed);
ZT_BUILTIN(F_GameGetSpeed);
ZT_BUILTIN(F_ExtensionExists);
ZT_BUILTIN(F_ExtensionGetOptionValue);
ZT_BUILTIN(F_ExtensionGetOptions);
ZT_BUILTIN(F_ExtensionGetOptionCount);
ZT_BUILTIN(F_ExtensionGetOptionNames);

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
