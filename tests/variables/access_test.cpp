/*
 * Runs variable reads and writes at three levels: the Direct calls on a given object, the
 * interpreter's calls, and the ZTHVL_ calls of compiled code, where the last two first turn a
 * target number or value into objects. The tests lean on three instances of obj_a, ids 100001 to
 * 100003, with hp 10, 20 and 30; messages are collected in Errors(). On a missing instance the
 * interpreter's read fails, while the compiled one succeeds and leaves its output alone. Globals
 * such as g_pCurrentExec and the pending lists steer the lookup.
 */
#include <gtest/gtest.h>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Instance/ScriptRef.h"
#include "variables_fixture.h"

namespace {

// --- direct access ---------------------------------------------------------

TEST_F(VariablesTest, BuiltInIdsAreServedOnInstancesOnly)
{
    CInstance* instance = m_instances[0];
    RValue v = Real(42);
    // On an instance this id names the field m_x, so the write goes there and no variable cell may
    // appear; a second copy could drift from the field.
    EXPECT_TRUE(Variable_SetValue_Direct(instance, kBuiltinX, kNoIndex, &v));
    EXPECT_FLOAT_EQ(instance->m_x, 42.0f);
    EXPECT_EQ(instance->InternalReadZTVar(kBuiltinX), nullptr);  // no variable cell took the write
    EXPECT_DOUBLE_EQ(ReadReal(instance, kBuiltinX), 42);
    EXPECT_DOUBLE_EQ(ReadReal(instance, kBuiltinId), 100001);

    // On a struct the same ids are ordinary variables.
    ZTObjectBase* st = NewStruct();
    RValue seven = Real(7);
    // The same id is read-only on an instance, as the next test shows, but a struct takes the
    // write.
    EXPECT_TRUE(Variable_SetValue_Direct(st, kBuiltinId, kNoIndex, &seven));
    EXPECT_DOUBLE_EQ(ReadReal(st, kBuiltinId), 7);
    // An id at or past the global range is no per-instance built-in.
    RValue eight = Real(8);
    EXPECT_TRUE(Variable_SetValue_Direct(instance, kBuiltinScore, kNoIndex, &eight));
    EXPECT_DOUBLE_EQ(ReadReal(instance, kBuiltinScore), 8);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(VariablesTest, ReadOnlyBuiltInRefusesTheWrite)
{
    RValue v = Real(5);
    EXPECT_FALSE(Variable_SetValue_Direct(m_instances[0], kBuiltinId, kNoIndex, &v));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "unable to set built in variable id\n");
    EXPECT_EQ(m_instances[0]->m_ID, 100001);
    EXPECT_FALSE(Variable_SetBuiltIn_Direct(m_instances[0], kBuiltinId, 0, &v));
    EXPECT_FALSE(Variable_SetBuiltIn_Direct(m_instances[0], 10000, 0, &v));
    RValue out = Real(1);
    EXPECT_FALSE(Variable_GetBuiltIn_Direct(m_instances[0], 10000, 0, &out));
    // A failed read does not keep the old real 1; the output is reset to unset.
    EXPECT_EQ(out.kind, VALUE_UNSET);
}

TEST_F(VariablesTest, StructReadFallsBackToPrototypeThenStatic)
{
    ZTObjectBase* proto = NewStruct();
    ZTObjectBase* st = NewStruct();
    st->m_pPrototype = proto;
    RValue v = Real(3);
    Variable_SetValue_Direct(proto, kHp, kNoIndex, &v);
    EXPECT_DOUBLE_EQ(ReadReal(st, kHp), 3);
    EXPECT_EQ(st->InternalReadZTVar(kHp), nullptr);  // reading made nothing

    // The static object of the running code entry is the last place looked.
    CCode entry(0, false);
    entry.m_pStatic = NewStruct();
    RValue s = Real(9);
    Variable_SetValue_Direct(entry.m_pStatic, kName, kNoIndex, &s);
    RValue out = Unset();
    // No code is running yet, so there is no static object to look in and the read fails.
    EXPECT_FALSE(Variable_GetValue_Direct(st, kName, kNoIndex, &out));
    VMExec run{};
    run.pCode = &entry;
    g_pCurrentExec = &run;
    EXPECT_DOUBLE_EQ(ReadReal(st, kName), 9);
    // run and entry are locals, so the global must let go of them before they end.
    g_pCurrentExec = nullptr;
}

TEST_F(VariablesTest, ReadForWriteGivesAMissingVariableAnEmptyArray)
{
    ZTObjectBase* st = NewStruct();
    RValue out = Unset();
    EXPECT_FALSE(Variable_GetValue_Direct(st, kHp, kNoIndex, &out, false, false));
    EXPECT_EQ(st->InternalReadZTVar(kHp), nullptr);

    // The first flag asks for a read that a write will follow. It turns the miss above into a
    // success by creating the variable as an array of length 0.
    EXPECT_TRUE(Variable_GetValue_Direct(st, kHp, kNoIndex, &out, true, false));
    const RValue* cell = st->InternalReadZTVar(kHp);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->kind, VALUE_ARRAY);
    EXPECT_EQ(cell->pRefArray->m_length, 0);
    FREE_RValue(&out);
}

TEST_F(VariablesTest, WriteCreatesOwnVariableButGoesThroughInheritedProperty)
{
    ZTObjectBase* proto = NewStruct();
    ZTObjectBase* st = NewStruct();
    st->m_pPrototype = proto;
    RValue one = Real(1);
    Variable_SetValue_Direct(proto, kHp, kNoIndex, &one);
    RValue two = Real(2);
    EXPECT_TRUE(Variable_SetValue_Direct(st, kHp, kNoIndex, &two));
    EXPECT_DOUBLE_EQ(ReadReal(st, kHp), 2);
    EXPECT_DOUBLE_EQ(ReadReal(proto, kHp), 1);  // the prototype's plain value is left alone

    // A native property on the prototype takes the write instead of a new own variable.
    static double s_stored = 0;
    // A lambda can become a plain function pointer only if it captures nothing, so the written
    // value leaves through the static s_stored.
    PFUNC_ZTProperty setter = [](CInstance*, CInstance*, ZTRValue& result, int argc, ZTRValue** args) -> ZTRValue& {
        if (argc > 0) s_stored = reinterpret_cast<RValue*>(args[0])->val;
        return result;
    };
    // InternalGetZTVar makes the cell when it is missing, where InternalReadZTVar returns null.
    // The cell lies on the prototype, so the test can tell an inherited setter from an own
    // variable.
    RValue* cell = proto->InternalGetZTVar(kName);
    cell->kind = VALUE_UNDEFINED;
    RValue_AssignProperty(cell, nullptr, nullptr, setter);
    RValue five = Real(5);
    EXPECT_TRUE(Variable_SetValue_Direct(st, kName, kNoIndex, &five));
    EXPECT_DOUBLE_EQ(s_stored, 5);
    EXPECT_EQ(st->InternalReadZTVar(kName), nullptr);
}

TEST_F(VariablesTest, ManagedObjectGuard)
{
    CObjectHV* managed = Object_Data(m_objB);
    managed->m_Flags |= OBJECT_FLAG_MANAGED;
    CInstance* guarded = NewInstance(100010, m_objB);
    guarded->m_stateFlags |= INSTANCE_STATE_ROLLBACK;
    RValue v = Real(1);

    // Off unless the multiplayer turns it on.
    EXPECT_TRUE(Variable_SetValue_Direct(guarded, kHp, kNoIndex, &v));

    g_enableManagedObjects = true;
    g_nManagedObjectGuard = 1;
    g_managedObjectGuardError = "In rollback";
    RValue two = Real(2);
    EXPECT_FALSE(Variable_SetValue_Direct(guarded, kHp, kNoIndex, &two));
    // With the guard back at 0, the refusal below comes from the reference check alone.
    g_nManagedObjectGuard = 0;

    RValue ref{};
    ref.kind = VALUE_REF;
    // The low 32 bits carry the instance id and the upper half is the same in both references, so
    // the id alone decides the outcome.
    ref.v64 = (int64_t{0x7FF80000} << 32) | 100001;  // obj_a's instance is not managed
    EXPECT_FALSE(Variable_SetValue_Direct(guarded, kName, kNoIndex, &ref));
    ref.v64 = (int64_t{0x7FF80000} << 32) | 100010;  // a managed instance may be referenced
    EXPECT_TRUE(Variable_SetValue_Direct(guarded, kName, kNoIndex, &ref));

    ASSERT_EQ(Errors().size(), 2u);
    EXPECT_EQ(Errors()[0], "Writing to variable 'hp' in managed object 'obj_b' which is read-only. In rollback");
    EXPECT_EQ(Errors()[1], "Writing reference to unmanaged object 'obj_a' to variable 'name' in managed object 'obj_b'.");
    EXPECT_DOUBLE_EQ(ReadReal(guarded, kHp), 1);
}

// --- targets ---------------------------------------------------------------

// Compiled-code reads by every kind of target. hp is 10, 20, 30 on the three
// instances of obj_a; obj_b has none; the global slot 1 holds 77.
TEST_F(VariablesTest, CompiledReadByTarget)
{
    RValue g = Real(77);
    Variable_Global_SetVar(1, kNoIndex, &g);
    struct Case {
        const char* what;
        int target;
        int id;
        bool result;
        uint32_t kind;      // of the out value; VALUE_INT32 marks "left as it was"
        double value;
        const char* error;  // null: none
    };
    // The result and the output are separate: an object or id without an instance gives true with
    // the output untouched, while a missing variable gives false. Targets 0 and 1 are the indices
    // of obj_a and obj_b.
    const Case kCases[] = {
        {"global", -5, 1, true, VALUE_REAL, 77, nullptr},
        {"noone", -4, kHp, true, VALUE_UNDEFINED, 0, nullptr},
        {"all reads every instance, the last counts", -3, kHp, true, VALUE_REAL, 30, nullptr},
        {"object index takes its first instance", 0, kHp, true, VALUE_REAL, 10, nullptr},
        {"object without instances leaves out alone", 1, kHp, true, VALUE_INT32, 0, nullptr},
        {"instance id", 100002, kHp, true, VALUE_REAL, 20, nullptr},
        {"missing instance id leaves out alone", 100099, kHp, true, VALUE_INT32, 0, nullptr},
        {"missing variable", 100002, kName, false, VALUE_INT32, 0, nullptr},
        {"self is resolved by the caller", -1, kHp, false, VALUE_INT32, 0, nullptr},
        {"other", -2, kHp, false, VALUE_INT32, 0, nullptr},
    };
    for (const Case& c : kCases) {
        m_errors.clear();
        RValue out{};
        out.kind = VALUE_INT32;
        // A payload that none of the cases yields, so finding it afterwards shows that the call
        // wrote nothing.
        out.v32 = 12345;
        EXPECT_EQ(ZTHVL_Variable_GetValue(c.target, c.id, kNoIndex, &out), c.result) << c.what;
        EXPECT_EQ(out.kind, c.kind) << c.what;
        if (c.kind == VALUE_REAL) {
            EXPECT_DOUBLE_EQ(out.val, c.value) << c.what;
        }
        if (c.kind == VALUE_INT32) {
            EXPECT_EQ(out.v32, 12345) << c.what;
        }
        // In these cases false comes with a message and true without one, so a caller must not
        // take true to mean that a value was found.
        EXPECT_EQ(Errors().empty(), c.result) << c.what;
        FREE_RValue(&out);
    }
}

TEST_F(VariablesTest, CompiledReadFailuresAreReported)
{
    RValue out = Unset();
    EXPECT_FALSE(ZTHVL_Variable_GetValue(-1, kHp, 3, &out));
    // The current self stands in for -1 when there is one.
    VMExec run{};
    run.pSelf = CInstance::ms_ID2Instance.Find(100003);
    g_pCurrentExec = &run;
    // The running self only supplies the id for the message. The read still fails, although
    // instance 100003 has hp 30.
    EXPECT_FALSE(ZTHVL_Variable_GetValue(-1, kHp, kNoIndex, &out));
    EXPECT_FALSE(ZTHVL_Variable_GetValue(-7, kHp, kNoIndex, &out));
    g_pCurrentExec = nullptr;

    // An element past the end of an array.
    RValue* cell = m_instances[1]->InternalGetZTVar(kName);
    RValue element = Real(1);
    // Setting index 0 turns the cell into an array of one element, so index 5 is past the end and
    // the message names length 1.
    SET_RValue(cell, &element, m_instances[1], 0);
    EXPECT_FALSE(ZTHVL_Variable_GetValue(100002, kName, 5, &out));

    ASSERT_EQ(Errors().size(), 4u);
    EXPECT_EQ(Errors()[0], "Variable Get -1 (" + std::to_string(kHp) + ", 3)");
    EXPECT_EQ(Errors()[1], "Variable Get 100003 (" + std::to_string(kHp) + ", -2147483648)");
    EXPECT_EQ(Errors()[2], "Variable Get -7 (" + std::to_string(kHp) + ", -2147483648)");
    const std::string id = std::to_string(kName);
    // rfind with position 0 can match only at the start, so this is a prefix test; what follows
    // the prefix is left open.
    EXPECT_EQ(Errors()[3].rfind("Variable Index [5] out of range [1] - 100002." + id + "(" + id + ",5)", 0), 0u)
        << Errors()[3];
    FREE_RValue(&out);
}

TEST_F(VariablesTest, CompiledReadThroughValueTargets)
{
    ZTObjectBase* st = NewStruct();
    RValue v = Real(4);
    Variable_SetValue_Direct(st, kHp, kNoIndex, &v);
    RValue target{};
    target.kind = VALUE_OBJECT;
    target.pObj = st;
    RValue out = Unset();
    EXPECT_TRUE(ZTHVL_Variable_GetValue(target, kHp, kNoIndex, &out));
    EXPECT_DOUBLE_EQ(out.val, 4);

    // A miss on an object target is reported with the variable's name, where number targets report
    // its id.
    EXPECT_FALSE(ZTHVL_Variable_GetValue(target, kName, kNoIndex, &out));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind("Unable to get variable name from object ", 0), 0u) << Errors()[0];

    RValue byId = Real(100003);
    EXPECT_TRUE(ZTHVL_Variable_GetValue(byId, kHp, kNoIndex, &out));
    EXPECT_DOUBLE_EQ(out.val, 30);
    FREE_RValue(&out);
}

TEST_F(VariablesTest, InterpreterReadByTarget)
{
    RValue out = Unset();
    // The interpreter stops at the first instance it finds for -3, where the compiled read goes
    // through them all and ends with 30.
    EXPECT_TRUE(Variable_GetValue(-3, kHp, kNoIndex, &out));
    EXPECT_DOUBLE_EQ(out.val, 10);  // the first room instance
    EXPECT_TRUE(Variable_GetValue(m_objA, kHp, kNoIndex, &out));
    EXPECT_DOUBLE_EQ(out.val, 10);

    // A missing instance fails here, unlike the compiled-code read.
    EXPECT_FALSE(Variable_GetValue(100099, kHp, kNoIndex, &out));
    EXPECT_TRUE(g_fInstanceNotFound);
    EXPECT_FALSE(Variable_GetValue(m_objB, kHp, kNoIndex, &out));
    EXPECT_TRUE(g_fInstanceNotFound);
    // Target -4 fails without counting as a missing instance. The flag was true from the read
    // before, so this call must have cleared it.
    EXPECT_FALSE(Variable_GetValue(-4, kHp, kNoIndex, &out));
    EXPECT_FALSE(g_fInstanceNotFound);

    // Passed-over instances: the scans skip a deactivated one, the lookup by id does not.
    m_instances[0]->m_instFlags |= INSTANCE_FLAG_DEACTIVATED;
    EXPECT_TRUE(Variable_GetValue(m_objA, kHp, kNoIndex, &out));
    EXPECT_DOUBLE_EQ(out.val, 20);
    EXPECT_TRUE(Variable_GetValue(-3, kHp, kNoIndex, &out));
    EXPECT_DOUBLE_EQ(out.val, 20);
    EXPECT_TRUE(Variable_GetValue(100001, kHp, kNoIndex, &out));
    EXPECT_DOUBLE_EQ(out.val, 10);
    // Marked is stronger than deactivated: with it even the lookup by id passes the instance over.
    m_instances[0]->m_instFlags |= INSTANCE_FLAG_MARKED;
    EXPECT_FALSE(Variable_GetValue(100001, kHp, kNoIndex, &out));

    g_pRunRoomInstances = nullptr;
    // Without a room list there is nothing to scan for -3, and the call fails like any missing
    // instance instead of following the null pointer.
    EXPECT_FALSE(Variable_GetValue(-3, kHp, kNoIndex, &out));
    EXPECT_TRUE(g_fInstanceNotFound);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(VariablesTest, InterpreterReadFindsInstancesChangingObject)
{
    // An instance of obj_b becoming an obj_a is found through the change list.
    CInstance* changing = NewInstance(100020, m_objB);
    RValue v = Real(99);
    Variable_SetValue_Direct(changing, kName, kNoIndex, &v);
    // With the three obj_a instances passed over, a hit can come only from the change list. The
    // first read still fails because changing belongs to obj_b.
    for (CInstance* instance : m_instances) instance->m_instFlags |= INSTANCE_FLAG_DEACTIVATED;
    RValue out = Unset();
    EXPECT_FALSE(Variable_GetValue(m_objA, kName, kNoIndex, &out));
    changing->m_pObject = Object_Data(m_objA);
    g_InstanceChangeArray.AddUnique(changing);
    EXPECT_TRUE(Variable_GetValue(m_objA, kName, kNoIndex, &out));
    EXPECT_DOUBLE_EQ(out.val, 99);
    changing->m_pObject = Object_Data(m_objB);
}

TEST_F(VariablesTest, InterpreterWriteByTarget)
{
    RValue v = Real(5);
    EXPECT_TRUE(Variable_SetValue(m_objA, kName, kNoIndex, &v));
    for (CInstance* instance : m_instances) EXPECT_DOUBLE_EQ(ReadReal(instance, kName), 5);

    RValue six = Real(6);
    EXPECT_TRUE(Variable_SetValue(-3, kHp, kNoIndex, &six));
    for (CInstance* instance : m_instances) EXPECT_DOUBLE_EQ(ReadReal(instance, kHp), 6);
    RValue byId = Real(100002);
    RValue seven = Real(7);
    EXPECT_TRUE(Variable_SetValue(byId, kHp, kNoIndex, &seven));
    EXPECT_DOUBLE_EQ(ReadReal(m_instances[1], kHp), 7);
    EXPECT_TRUE(Errors().empty());

    // Of the five failing writes from here on, the one to -4 leaves no message, which is why four
    // are expected below.
    EXPECT_FALSE(Variable_SetValue(-4, kHp, kNoIndex, &v));
    EXPECT_FALSE(Variable_SetValue(100099, kHp, kNoIndex, &v));
    EXPECT_FALSE(Variable_SetValue(m_objB, kHp, kNoIndex, &v));
    EXPECT_FALSE(Variable_SetValue(4321, kHp, kNoIndex, &v));
    for (CInstance* instance : m_instances) instance->m_instFlags |= INSTANCE_FLAG_DEACTIVATED;
    EXPECT_FALSE(Variable_SetValue(-3, kHp, kNoIndex, &v));
    ASSERT_EQ(Errors().size(), 4u);
    EXPECT_EQ(Errors()[0], "Unable to find any instance for object index '100099'");
    EXPECT_EQ(Errors()[1], "Unable to find any instance for object index '1' name 'obj_b'");
    // 4321 is taken as an object index and so gets a name part, printed as (null) because no
    // object has it; 100099 is taken as an instance id and gets none.
    EXPECT_EQ(Errors()[2], "Unable to find any instance for object index '4321' name '(null)'");
    EXPECT_EQ(Errors()[3], "Unable to find any instance for object index '-3'");

    g_pRunRoomInstances = nullptr;
    // With no room at all the write fails without a message, so the count stays at 4.
    EXPECT_FALSE(Variable_SetValue(-3, kHp, kNoIndex, &v));
    EXPECT_EQ(Errors().size(), 4u);
}

TEST_F(VariablesTest, CompiledWriteByTarget)
{
    RValue v = Real(8);
    EXPECT_TRUE(ZTHVL_Variable_SetValue(m_objA, kName, kNoIndex, &v));
    for (CInstance* instance : m_instances) EXPECT_DOUBLE_EQ(ReadReal(instance, kName), 8);
    RValue nine = Real(9);
    EXPECT_TRUE(ZTHVL_Variable_SetValue(100003, kHp, kNoIndex, &nine));
    EXPECT_DOUBLE_EQ(ReadReal(m_instances[2], kHp), 9);
    EXPECT_TRUE(ZTHVL_Variable_SetValue(100099, kHp, kNoIndex, &nine));  // nobody, but no failure
    RValue x = Real(3);
    EXPECT_TRUE(ZTHVL_Variable_SetValue(-3, kBuiltinX, kNoIndex, &x));
    for (CInstance* instance : m_instances) EXPECT_FLOAT_EQ(instance->m_x, 3.0f);
    // Target -5 works for the compiled read but not for this write, and both refusals are silent,
    // as the empty Errors() below shows.
    EXPECT_FALSE(ZTHVL_Variable_SetValue(-5, kHp, kNoIndex, &v));
    EXPECT_FALSE(ZTHVL_Variable_SetValue(-1, kHp, kNoIndex, &v));

    ZTObjectBase* st = NewStruct();
    RValue target{};
    target.kind = VALUE_OBJECT;
    target.pObj = st;
    EXPECT_TRUE(ZTHVL_Variable_SetValue(target, kHp, kNoIndex, &v));
    EXPECT_DOUBLE_EQ(ReadReal(st, kHp), 8);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(VariablesTest, ErrCheckReportsWhyTheReadFailed)
{
    RValue out = Unset();
    ZTHVL_ErrCheck_Variable_GetValue(m_objA, kHp, kNoIndex, &out);
    EXPECT_DOUBLE_EQ(out.val, 10);
    // The plain compiled read succeeds silently on an object without instances; this form reports
    // it.
    ZTHVL_ErrCheck_Variable_GetValue(m_objB, kHp, kNoIndex, &out);
    ZTHVL_ErrCheck_Variable_GetValue(100002, kName, 2, &out);
    RValue text{};
    text.kind = VALUE_UNDEFINED;
    ZTHVL_ErrCheck_Variable_GetValue(text, kHp, kNoIndex, &out);  // no number, no object: nothing
    ASSERT_EQ(Errors().size(), 2u);
    EXPECT_EQ(Errors()[0], "Unable to find any instance for object index '1' name 'obj_b'");
    EXPECT_EQ(Errors()[1], "Variable Get 100002 (" + std::to_string(kName) + ", 2)");
}

TEST_F(VariablesTest, FindInstancePrefersPendingLists)
{
    CInstance* activating = NewInstance(100030, m_objA);
    CInstance* changing = NewInstance(100031, m_objA);
    EXPECT_EQ(ZTHVL_FindInstance(m_objA), m_instances[0]);
    // The lists are filled in reverse order of preference, so each addition has to displace the
    // previous answer: first the change list over the object's usual instances, then the
    // activation list over both.
    g_InstanceChangeArray.AddUnique(changing);
    EXPECT_EQ(ZTHVL_FindInstance(m_objA), changing);
    g_InstanceActivateDeactive.AddUnique(activating);
    EXPECT_EQ(ZTHVL_FindInstance(m_objA), activating);
    EXPECT_EQ(ZTHVL_FindInstance(100002), m_instances[1]);
    EXPECT_TRUE(Errors().empty());

    EXPECT_EQ(ZTHVL_FindInstance(m_objB), nullptr);
    EXPECT_EQ(ZTHVL_FindInstance(777), nullptr);
    ASSERT_EQ(Errors().size(), 2u);
    EXPECT_EQ(Errors()[0], "Unable to find any instance for object index '1' name 'obj_b'");
    EXPECT_EQ(Errors()[1], "Unable to find any instance for object index '777' name '(null)'");
}

TEST_F(VariablesTest, ObjectNameForMessages)
{
    struct Case {
        const char* className;
        const char* name;
    };
    // hvl_Script_ is cut off as a prefix, last underscore included, so the stem alone stays whole
    // and the prefix with nothing after it gives an empty name. The anonymous struct's class name
    // becomes plain struct.
    const Case kCases[] = {
        {"Object", "Object"},
        {"hvl_Script_scr_calc", "scr_calc"},
        {"hvl_Script_", ""},
        {"hvl_Script", "hvl_Script"},  // the bare stem is no prefix
        {"___struct___anon_12", "struct"},
    };
    for (const Case& c : kCases) {
        g_pGlobal->m_class = c.className;
        EXPECT_STREQ(Variable_GetObjectName(nullptr, nullptr, -5, kHp), c.name) << c.className;
    }

    // Target -1 takes the first argument and -2 the second; an instance id or object index is
    // looked up, so both may be null there.
    EXPECT_STREQ(Variable_GetObjectName(m_instances[1], nullptr, -1, kHp), "obj_a");
    EXPECT_STREQ(Variable_GetObjectName(nullptr, m_instances[2], -2, kHp), "obj_a");
    EXPECT_STREQ(Variable_GetObjectName(nullptr, nullptr, 100003, kHp), "obj_a");
    EXPECT_STREQ(Variable_GetObjectName(nullptr, nullptr, m_objA, kHp), "obj_a");
    EXPECT_FALSE(g_fInstanceNotFound);

    g_pGlobal->m_class = nullptr;
    EXPECT_STREQ(Variable_GetObjectName(nullptr, nullptr, -5, kHp), "<unknown_object>");
    EXPECT_TRUE(g_fInstanceNotFound);
    // Cleared by hand so that the next true can come only from the lookup of obj_b.
    g_fInstanceNotFound = false;
    EXPECT_STREQ(Variable_GetObjectName(nullptr, nullptr, m_objB, kHp), "<unknown_object>");
    EXPECT_TRUE(g_fInstanceNotFound);
}

}  // namespace
