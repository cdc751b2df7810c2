// The reserved built-ins through which compiled and bytecode code reaches the
// object model, and their registration.
#pragma once

#include "Files/Code/RValue.h"

// A forward declaration is enough here, since the prototypes pass CInstance only by pointer; code
// that reads its members needs the full type.
class CInstance;

// The F_ functions share one parameter list, in the order in which Call_ScriptRef passes values to
// a function's m_builtin: result, self, other, argc, args. Keep them identical, or they no longer
// fit one function pointer type. The return type is void, so an answer can only go out through
// result.
void F_JSThis(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSOther(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSGlobal(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSGlobalScope(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSNull(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSNullObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// args holds argc values and can be null when argc is 0, so an implementation has to test argc
// before it reads args[0], as F_JS_Array_isArray does.
void F_JSGetInstance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSTypeof(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSNew(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSInstanceOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

void F_JSTryHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSTryUnHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSThrow(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSFinishCatch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSFinishFinally(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSError(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSPrint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The first instance a with-iteration over id yields for self and other, or null.
CInstance* ZTHVL_GetObject(CInstance* self, CInstance* other, int id);

// Returns nothing, so the caller gets no status to check.
void InitJavaScriptFunctions();
