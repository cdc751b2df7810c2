// A struct with one method that is a handler of the test's own, standing
// for a script's method (toString, valueOf): it runs wherever the runner
// renders or converts the struct.
#pragma once

#include "Files/Code/RValue.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"

namespace test_support {

inline ZTObjectBase* StructWithMethod(const char* name, PFUNC_ZTBuiltin handler)
{
    RValue made;
    SetUndefined(&made);
    ZTSetInstance(&made);
    RValue method;
    SetUndefined(&method);
    ZTSetScriptRef(&method);
    static_cast<CScriptRef*>(method.pObj)->m_builtin = handler;
    made.pObj->Add(name, method, 0);
    return made.pObj;
}

}  // namespace test_support
