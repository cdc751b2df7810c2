/*
 * Checks how variables are found, written, deleted and saved when they live in the scope chain or
 * in the global object. The scope test hangs small objects from g_pScopeHead and compares what the
 * scope functions return with the cells read straight from those objects. The global tests work
 * through g_pGlobal and globdecl, which the fixture's SetUp prepares anew for each test.
 * SavedGlobals turns globals and declarations into bytes, damages some copies and loads them
 * again, so that a load is checked both for what it restores and for what it leaves alone when it
 * fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ScriptRef.h"
#include "variables_fixture.h"

namespace {

// Lookups start at g_pScopeHead and climb m_pScope, so the enclosing object is searched after this
// one. With numVars 0 the result is a scope that lookups pass over. TearDown frees the objects
// left in g_slotObjects, so a test need not.
ZTObjectBase* NewScope(ZTObjectBase* enclosing, unsigned numVars)
{
    ZTObjectBase* scope = ZTObjectBase::Alloc(numVars, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    scope->m_pScope = enclosing;
    return scope;
}

TEST_F(VariablesTest, LocalsResolveInnermostFirstAndSkipEmptyScopes)
{
    ZTObjectBase* outer = NewScope(g_pGlobal, 4);
    ZTObjectBase* empty = NewScope(outer, 0);
    ZTObjectBase* inner = NewScope(empty, 4);
    g_pScopeHead = inner;

    RValue out = Unset();
    // The chain is inner, empty, outer, then the global object, and none of them holds kHp: the
    // instances that SetUp gave an hp are not part of it.
    EXPECT_FALSE(Variable_Scope_GetVar(kHp, kNoIndex, &out));

    // Nobody holds it: the innermost scope receives it, flagged as a new variable.
    RValue one = Real(1);
    Variable_Scope_SetVar(kHp, kNoIndex, &one);
    ASSERT_NE(inner->InternalReadZTVar(kHp), nullptr);
    EXPECT_EQ(inner->InternalReadZTVar(kHp)->flags, VARIABLE_FLAGS_NEW);

    // A variable of an outer scope is written where it lives; an empty scope is passed over.
    RValue* outerCell = outer->InternalGetZTVar(kName);
    *outerCell = Real(5);
    // The value 1 lacks the configurable bit (mask 2), which makes the delete of kName fail
    // further down.
    outerCell->flags = 1;
    // Even a real planted under the same id does not make this scope a holder. Otherwise the 6
    // would land here and outerCell would still read 5.
    empty->InternalGetZTVar(kName)->kind = VALUE_REAL;
    RValue six = Real(6);
    Variable_Scope_SetVar(kName, kNoIndex, &six);
    EXPECT_DOUBLE_EQ(outerCell->val, 6);
    EXPECT_EQ(outerCell->flags, 1u);  // an existing variable keeps its flags
    EXPECT_EQ(inner->InternalReadZTVar(kName), nullptr);

    EXPECT_TRUE(Variable_Scope_GetVar(kName, kNoIndex, &out));
    EXPECT_DOUBLE_EQ(out.val, 6);
    EXPECT_TRUE(Variable_Scope_GetVar(kHp, kNoIndex, &out));
    EXPECT_DOUBLE_EQ(out.val, 1);

    // Delete honours the configurable flag (bit 1).
    EXPECT_FALSE(Variable_Scope_DeleteVar(kName, kNoIndex));
    EXPECT_DOUBLE_EQ(outerCell->val, 6);
    EXPECT_TRUE(Variable_Scope_DeleteVar(kHp, kNoIndex));
    EXPECT_FALSE(Variable_Scope_GetVar(kHp, kNoIndex, &out));
    EXPECT_TRUE(Variable_Scope_DeleteVar(kHp, kNoIndex));  // nothing there is no failure
}

TEST_F(VariablesTest, GlobalsKeepFlagsAndGrowArraysForWrites)
{
    RValue v = Real(3);
    Variable_Global_SetVar(2, kNoIndex, &v);
    RValue* cell = g_pGlobal->InternalReadZTVar(2);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->flags, VARIABLE_FLAGS_NEW);
    cell->flags = 1;
    RValue w = Real(4);
    Variable_Global_SetVar(2, kNoIndex, &w);
    EXPECT_EQ(cell->flags, 1u);

    RValue out = Unset();
    EXPECT_TRUE(Variable_Global_GetVar(2, kNoIndex, &out));
    EXPECT_DOUBLE_EQ(out.val, 4);

    // A read for an element write replaces a non-array by an array that can take it.
    EXPECT_TRUE(Variable_Global_GetVar(2, 3, &out, true, true));
    ASSERT_EQ(cell->kind, VALUE_ARRAY);
    // Writing element 3 needs a length of 3 + 1 = 4. The array takes the place of the real 4 in
    // the same cell, so the pointer fetched earlier still reads it.
    EXPECT_EQ(cell->pRefArray->m_length, 4);
    FREE_RValue(&out);
    SetUndefined(&out);

    // The global reads of the interpreter and of compiled code agree.
    EXPECT_TRUE(ZTHVL_Variable_GetValue(-5, 2, 0, &out));
    EXPECT_EQ(out.kind, VALUE_REAL);
    FREE_RValue(&out);

    ZTObjectBase* saved = g_pGlobal;
    // An object with no variables at all takes the place of the global object: the read of global
    // 2 has to report failure. The fixture's object is put back afterwards.
    ZTObjectBase* none = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    g_pGlobal = none;
    EXPECT_FALSE(Variable_Global_GetVar(2, kNoIndex, &out));
    g_pGlobal = saved;
}

// Serves as an address to compare with m_builtin. The test does not call it, so the 11 is not
// looked at.
void FnHandler(RValue& result, CInstance*, CInstance*, int, RValue*) { result = Real(11); }

TEST_F(VariablesTest, UnsetGlobalNamedLikeABuiltInFunctionReadsAsThatFunction)
{
    FINALIZE_Code_Function();
    Function_Add("sqrt_of", FnHandler, 1, false);
    Code_Variable_Init(kGlobals, 0, 0);
    // Global ids follow the order of adding: "sqrt_of" becomes 0 and "plain" 1, as the reads below
    // assume. The names go in after Code_Variable_Init, which resets the name tables.
    g_VarNamesGlobal.AddPointer(ZTStrDup("sqrt_of"));
    g_VarNamesGlobal.AddPointer(ZTStrDup("plain"));

    RValue out = Unset();
    EXPECT_TRUE(Variable_Global_GetVar(0, kNoIndex, &out));
    ASSERT_EQ(out.kind, VALUE_OBJECT);
    ASSERT_EQ(out.pObj->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(static_cast<CScriptRef*>(out.pObj)->m_builtin, &FnHandler);
    // The method keeps the built-in's name; any count reaches the handler.
    EXPECT_STREQ(static_cast<CScriptRef*>(out.pObj)->m_name, "sqrt_of");

    RValue plain = Unset();
    Variable_Global_GetVar(1, kNoIndex, &plain);
    EXPECT_EQ(plain.kind, VALUE_UNSET);

    // Once set, the global is itself.
    RValue v = Real(2);
    Variable_Global_SetVar(0, kNoIndex, &v);
    RValue again = Unset();
    EXPECT_TRUE(Variable_Global_GetVar(0, kNoIndex, &again));
    EXPECT_EQ(again.kind, VALUE_REAL);
    // Drops the names and the registered function again, so that they do not reach later tests.
    Code_Variable_Init(0, 0, 0);
    FINALIZE_Code_Function();
}

TEST_F(VariablesTest, GlobalvarTableGrowsInSteps)
{
    ASSERT_EQ(globdecl.Length, 10000);
    // Declared ids count from 100000: 99999 lies before the table and is ignored, while 100003
    // marks entry 3.
    Variable_Global_Declare(99999);
    Variable_Global_Declare(100003);
    EXPECT_TRUE(Variable_Global_Declared(100003));
    EXPECT_FALSE(Variable_Global_Declared(100004));
    EXPECT_FALSE(Variable_Global_Declared(99999));

    Variable_Global_Declare(125000);
    // Entry 25000 does not fit in 10000 entries, so the table grows to 26000, more than the entry
    // itself needs. Older marks survive the growth and new entries start undeclared.
    EXPECT_EQ(globdecl.Length, 26000);
    EXPECT_TRUE(Variable_Global_Declared(125000));
    EXPECT_FALSE(Variable_Global_Declared(125001));
    EXPECT_FALSE(Variable_Global_Declared(200000));  // beyond the table
    EXPECT_TRUE(Variable_Global_Declared(100003));

    Variable_Global_Init();
    EXPECT_EQ(globdecl.Length, 10000);
    EXPECT_FALSE(Variable_Global_Declared(100003));
}

// --- saved-game form -------------------------------------------------------

class SavedGlobals : public VariablesTest {
protected:
    // Global 2 is left without a cell on purpose; ExpectOriginal relies on that gap.
    void FillGlobals()
    {
        RValue n = Real(1.5);
        Variable_Global_SetVar(0, kNoIndex, &n);
        RValue s{};
        ZTSetString(&s, "dose");
        Variable_Global_SetVar(1, kNoIndex, &s);
        FREE_RValue(&s);
        RValue e = Real(7);
        Variable_Global_SetVar(3, 2, &e);  // an array [0, 0, 7]
        Variable_Global_Declare(100001);
    }

    std::vector<unsigned char> Save()
    {
        Buffer_Standard buffer(16, eBuffer_Format_Grow, 1);
        EXPECT_TRUE(Variable_Global_Serialise(&buffer));
        return std::vector<unsigned char>(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize());
    }

    // The fixed buffer is exactly as long as the bytes, so a shortened block really ends at the
    // cut. The copy is skipped for an empty vector, whose data() may be null.
    static bool Load(std::vector<unsigned char> bytes)
    {
        Buffer_Standard buffer(static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1);
        if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
        return Variable_Global_DeSerialise(&buffer);
    }

    static void PutS32(std::vector<unsigned char>& bytes, size_t at, int32_t n)
    {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(uint32_t(n) >> (8 * i));
    }

    // The state that a failed load must leave untouched.
    void ExpectOriginal()
    {
        EXPECT_DOUBLE_EQ(ReadReal(g_pGlobal, 0), 1.5);
        // A successful load gives global 2 a cell even when its value is unset, as RoundTrip
        // shows. A null here therefore tells that the values were not applied, which the 1.5 alone
        // could not, since the block holds the same number.
        EXPECT_EQ(g_pGlobal->InternalReadZTVar(2), nullptr);
        EXPECT_EQ(globdecl.Length, 10000);
        EXPECT_TRUE(Variable_Global_Declared(100001));
    }
};

TEST_F(SavedGlobals, RoundTrip)
{
    FillGlobals();
    const std::vector<unsigned char> bytes = Save();
    // The block opens with the global count, little-endian.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], kGlobals);
    EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);

    // Overwrites the values and resets the declarations, so that what is checked after the load
    // must come from the block.
    RValue other = Real(-1);
    Variable_Global_SetVar(0, kNoIndex, &other);
    Variable_Global_SetVar(1, kNoIndex, &other);
    Variable_Global_Init();
    ASSERT_TRUE(Load(bytes));

    EXPECT_DOUBLE_EQ(ReadReal(g_pGlobal, 0), 1.5);
    const RValue* text = g_pGlobal->InternalReadZTVar(1);
    ASSERT_EQ(text->kind, VALUE_STRING);
    EXPECT_STREQ(text->pRefString->m_thing, "dose");
    EXPECT_EQ(g_pGlobal->InternalReadZTVar(2)->kind, VALUE_UNSET);
    const RValue* array = g_pGlobal->InternalReadZTVar(3);
    ASSERT_EQ(array->kind, VALUE_ARRAY);
    ASSERT_EQ(array->pRefArray->m_length, 3);
    EXPECT_DOUBLE_EQ(array->pRefArray->m_Array[2].val, 7);
    EXPECT_EQ(globdecl.Length, 10000);
    EXPECT_TRUE(Variable_Global_Declared(100001));
    EXPECT_FALSE(Variable_Global_Declared(100002));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SavedGlobals, EmptyDeclarationTableIsFreed)
{
    FillGlobals();
    // Variable_Global_Init brings the table back to 10000 entries after the save, so the length of
    // 0 below can only come from the load.
    globdecl.setLength(0);
    const std::vector<unsigned char> bytes = Save();
    Variable_Global_Init();
    ASSERT_TRUE(Load(bytes));
    EXPECT_EQ(globdecl.Length, 0);
    EXPECT_FALSE(Variable_Global_Declared(100001));
}

TEST_F(SavedGlobals, DamagedBlocksChangeNothing)
{
    FillGlobals();
    const std::vector<unsigned char> good = Save();
    // The block ends with the declaration count and four bytes for each of the 10000 entries, so
    // the count starts 4 * (1 + 10000) = 40004 bytes before the end.
    const size_t declCountAt = good.size() - 4 * 10001;

    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"another game's global count", good});
    PutS32(cases.back().bytes, 0, kGlobals + 1);
    cases.push_back({"no bytes", {}});
    cases.push_back({"cut inside the values", std::vector<unsigned char>(good.begin(), good.begin() + 20)});
    cases.push_back({"cut inside the flags", std::vector<unsigned char>(good.begin(), good.end() - 2)});
    cases.push_back({"declaration count past the end", good});
    // At four bytes an entry, the size of this many flags wraps to -4 in 32-bit arithmetic, so the
    // case also covers a count whose byte size overflows.
    PutS32(cases.back().bytes, declCountAt, 0x7FFFFFFF);
    cases.push_back({"negative declaration count", good});
    PutS32(cases.back().bytes, declCountAt, -5);
    cases.push_back({"bad value kind", good});
    // Offset 4 follows the global count directly and holds the kind of global 0.
    PutS32(cases.back().bytes, 4, 0x40000001);

    for (const Case& c : cases) {
        m_errors.clear();
        EXPECT_FALSE(Load(c.bytes)) << c.what;
        ASSERT_EQ(Errors().size(), 1u) << c.what;
        EXPECT_EQ(Errors()[0], "Save game format has changed") << c.what;
        ExpectOriginal();
    }
}

}  // namespace
