// Calls from compiled project code: built-ins, scripts, method values and
// extension functions, each with self, other, a result and an array of
// pointers to the argument values (the caller keeps them).
#pragma once

#include "Files/Code/Code_LLVM.h"  // ZTHVL_CallLegacyFunction, the built-in call by index
#include "Files/Code/RValue.h"

#include <cstdint>

class CInstance;
class CScriptRef;
struct ZTRValue;


// Script index or id (100000 + index); out of range calls nothing. Ids of
// 500000 and above name extension functions and are called as such.
ZTRValue& ZTHVL_CallScriptFunction(CInstance* self, CInstance* other, ZTRValue& result, int argc, int id,
                                   ZTRValue** args);
// A method value, or a number naming a built-in or a script.
ZTRValue& ZTHVL_CallMethod(CInstance* self, CInstance* other, ZTRValue& result, int argc, const ZTRValue& method,
                           ZTRValue** args);
// Extension id (500000 + the function's id).
ZTRValue& ZTHVL_CallExtensionFunction(CInstance* self, CInstance* other, ZTRValue& result, int argc, int id,
                                      ZTRValue** args);

bool RValue_IsCallable(const RValue* value);

// The range a function id falls in, whether or not anything holds that id.
enum class EFunctionIdKind { Invalid, Builtin, Script, Extension };
EFunctionIdKind FunctionIdKind(int64_t id);

// Scripts by compiled index, built on the first script call; forget it when
// the scripts change (load, free).
void Code_Call_ResetScriptArray();
