// A script error raised between the push that names a store's holder and the
// pop after the store must leave the collector's context stack as it was.
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_Main.h"
#include "compiled_fixture.h"

namespace {

class ContextStack : public CompiledTest {
protected:
    void SetUp() override
    {
        CompiledTest::SetUp();
        Code_Variable_Init(0, 0, 0);  // loaded: errors are thrown as script exceptions
    }
};

// Raises "invalid type for +=".
ZTRValue Failing()
{
    ZTRValue bad = Undef();
    bad += Real(1);
    return bad;
}

// As compiled code writes list[0] = <expression that fails>.
ZTRValue& hvl_Script_element_write(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    SZTArrayOwner owner;
    SZTStackTrace trace("hvl_Script_element_write", 0);
    g_CurrentArrayOwner = self;
    ZTRValue list;
    trace.line = 1;
    ZTRValue* element = list(0);
    *element = Failing();
    PopContextStack(1);
    return result;
}

// As compiled code writes self.field = <expression that fails>.
ZTRValue& hvl_Script_variable_write(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    SZTArrayOwner owner;
    SZTStackTrace trace("hvl_Script_variable_write", 0);
    g_CurrentArrayOwner = self;
    ZTObjectBase* holder = reinterpret_cast<ZTObjectBase*>(self);
    trace.line = 1;
    PushContextStack(holder);
    static_cast<ZTRValue&>(holder->GetZTVarRefL(Code_Variable_FindAlloc_Slot_From_Name(holder, "field"))) =
        Failing();
    PopContextStack(1);
    return result;
}

// A caller that catches the error of a callee and goes on storing.
ZTRValue& hvl_Script_catching_caller(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    SZTArrayOwner owner;
    SZTStackTrace trace("hvl_Script_catching_caller", 0);
    const int depth = g_ContextStackTop;
    try {
        hvl_Script_element_write(self, other, result, argc, args);
    } catch (const ZTHVLException&) {
    }
    result = Real(g_ContextStackTop - depth);
    return result;
}

}  // namespace

TEST_F(ContextStack, ErrorsInCompiledWritesLeaveItAsItWas)
{
    ZTObjectBase* self = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    CInstance* instance = reinterpret_cast<CInstance*>(self);
    PushContextStack(self);  // an enclosing store's holder stays where it is
    using Script = ZTRValue& (*)(CInstance*, CInstance*, ZTRValue&, int, ZTRValue**);
    const Script kWrites[] = {hvl_Script_element_write, hvl_Script_variable_write};
    for (Script write : kWrites) {
        ZTRValue result;
        EXPECT_THROW(write(instance, instance, result, 0, nullptr), ZTHVLException);
        EXPECT_EQ(g_ContextStackTop, 1);
        EXPECT_EQ(GetContextStackTop(), self);
    }

    ZTRValue result;
    hvl_Script_catching_caller(instance, instance, result, 0, nullptr);
    EXPECT_EQ(result.val, 0.0);
    PopContextStack(1);
}

TEST_F(ContextStack, ErrorsInRunnerStoresLeaveItAsItWas)
{
    extern ZTObjectBase* g_pGlobal;
    ZTObjectBase* saved = g_pGlobal;
    g_pGlobal = ZTObjectBase::Alloc(1, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // Writing an element far beyond the largest array size fails inside the store.
    ZTRValue value = Real(1);
    EXPECT_THROW(Variable_Global_SetVar(0, 1 << 30, &value), ZTHVLException);
    EXPECT_EQ(g_ContextStackTop, 0);
    g_pGlobal = saved;
}
