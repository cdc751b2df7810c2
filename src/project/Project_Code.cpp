// Variable access, element writes and built-in calls of the calculator's
// compiled functions.
#include "project/Project_Code.h"

#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_File.h"

namespace project {

void Store(ZTObjectBase* holder, const ZTVAR& var, const ZTRValue& value)
{
    CContextStackScope scope(holder);
    static_cast<ZTRValue&>(holder->GetZTVarRefL(var.id)) = value;
}

void Set(ZTObjectBase* holder, const ZTVAR& var, double value)
{
    static_cast<ZTRValue&>(holder->GetZTVarRefL(var.id)) = value;
}

void AddToElement(ZTRValue& array, int index, const ZTRValue& value)
{
    *array(index) += value;
    PopContextStack(1);
}

void SubtractFromElement(ZTRValue& array, int index, const ZTRValue& value)
{
    *array(index) -= value;
    PopContextStack(1);
}

void SetElement(ZTRValue& array, int index, const ZTRValue& value)
{
    *array(index) = value;
    PopContextStack(1);
}

void SetElement2(ZTRValue& array, int a, int b, const ZTRValue& value)
{
    ZTRValue* inner = array(a);
    *(*inner)(b) = value;
    PopContextStack(2);
}

ZTRValue Element(const ZTRValue& array, int index)
{
    const ZTRValue* element = array[index];
    return element != nullptr ? *element : Undefined();
}

ZTRValue BuiltIn(CInstance* self, const ZTVAR& var, int index)
{
    ZTRValue value;
    Variable_GetBuiltIn_Direct(Holder(self), var.id, index, &value);
    return value;
}

void SetBuiltIn(CInstance* self, const ZTVAR& var, int index, const ZTRValue& value)
{
    ZTRValue copy(value);
    Variable_SetBuiltIn_Direct(Holder(self), var.id, index, &copy);
}

ZTRValue Builtin(CInstance* self, CInstance* other, const ZTVAR& func, std::initializer_list<ZTRValue> args)
{
    // The project passes at most six arguments to any built-in.
    ZTRValue* pointers[8];
    int count = 0;
    for (const ZTRValue& arg : args) {
        if (count == 8) break;
        pointers[count++] = const_cast<ZTRValue*>(&arg);
    }
    ZTRValue result;
    ZTHVL_CallLegacyFunction(self, other, result, count, func.id, pointers);
    return result;
}

void SkipLine(ZTRValue& file, int64_t count) { ZTHVL_file_text_readln_unused(&file, count); }

ZTRValue Argument(int argc, ZTRValue** args, int n)
{
    if (n < argc && args != nullptr && args[n] != nullptr) return *args[n];
    return Undefined();
}

void MakeUndefined(ZTRValue& value)
{
    FREE_RValue(&value);
    SetUndefined(&value);
}

TextFileGuard::~TextFileGuard()
{
    // Handles run from 1 to 31; -1 is a failed open.
    if (m_handle.kind != VALUE_REAL || !(m_handle.val >= 1.0 && m_handle.val < 32.0)) return;
    // Only reached on a way out that skipped the function's own close; a
    // report from the close must not escape a destructor.
    try {
        Builtin(m_self, m_other, g_FUNC_file_text_close, {m_handle});
    } catch (...) {
    }
}

}  // namespace project
