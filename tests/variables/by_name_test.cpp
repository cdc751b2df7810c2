// The variable_* built-ins: variables by name on structs, instances and the
// global struct.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Runner/Runner_Form.h"
#include "variables_fixture.h"

namespace {

// Wraps the pointer without making a new object, so it serves for structs, instances and the
// global struct alike.
RValue Object(ZTObjectBase* object)
{
    RValue r{};
    r.pObj = object;
    r.kind = VALUE_OBJECT;
    return r;
}

// Makes a string value that holds a reference; Run releases it when it is passed as an argument.
RValue Text(const char* text)
{
    RValue r{};
    r.kind = VALUE_UNDEFINED;
    ZTCreateString(&r, text);
    return r;
}

// The result of one call as text: "number 3", "undefined", "bool 1", or the
// names of an array of strings joined by commas.
std::string Shown(const RValue& r)
{
    // Reals are cut to whole numbers, so the tables below use only whole values. Booleans become
    // "true" or "false", which keeps them apart from a real 1 or 0, and unset is kept apart from
    // undefined.
    switch (r.kind & MASK_KIND_RVALUE) {
    case VALUE_REAL: return "number " + std::to_string(static_cast<long long>(r.val));
    case VALUE_BOOL: return r.val != 0 ? "true" : "false";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_UNSET: return "unset";
    case VALUE_STRING: return std::string("string ") + r.pRefString->get();
    // The elements are read as strings without looking at their kind, so this suits only the name
    // lists that the handlers return.
    case VALUE_ARRAY: {
        std::string names = "[";
        for (int i = 0; i < r.pRefArray->m_length; ++i)
            names += std::string(i > 0 ? "," : "") + r.pRefArray->m_Array[i].pRefString->get();
        return names + "]";
    }
    default: return "kind " + std::to_string(r.kind);
    }
}

class ByName : public VariablesTest {
protected:
    // Calls the handler as a script call does (result preset undefined), then
    // releases the arguments; the result's text.
    std::string Run(TRoutine handler, std::vector<RValue> args, CInstance* self = nullptr)
    {
        // Some handlers leave the result alone, and the preset then shows up as "undefined" in the
        // tables.
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        handler(result, self, nullptr, static_cast<int>(args.size()), args.data());
        // The text is made before the result and the arguments are released, as a string or array
        // result may no longer exist afterwards. Each argument list is used up by one call, so
        // callers build new values for every call.
        std::string shown = Shown(result);
        FREE_RValue(&result);
        for (RValue& a : args) FREE_RValue(&a);
        return shown;
    }
};

TEST_F(ByName, StructVariablesAreSetReadCountedAndRemoved)
{
    // Game data of this layout names members from the member name table.
    const bool savedLayout = g_subFunctionsOption;
    // The switch is global and affects how names are looked up, so it is set before the struct
    // gets any member and put back at the end.
    g_subFunctionsOption = true;
    ZTObjectBase* s = NewStruct();
    struct Step {
        TRoutine handler;
        std::vector<RValue> args;
        const char* expected;
    };
    // The steps form one sequence on the same struct. The three setters differ only in what they
    // return: the post form gives the old value, undefined at first and then 3; the pre form gives
    // the new one, 7; the plain form gives undefined. Removing a brings the count from 2 to 1, and
    // removing a name that was never set leaves it at 1 without an error.
    std::vector<Step> steps = {
            {F_VariableInstanceNamesCount, {Object(s)}, "number 0"},
            {F_VariableInstanceExists, {Object(s), Text("a")}, "false"},
            {F_VariableInstanceGet, {Object(s), Text("a")}, "undefined"},
            {F_VariableInstanceSetPost, {Object(s), Text("a"), Real(3)}, "undefined"},
            {F_VariableInstanceSetPost, {Object(s), Text("a"), Real(5)}, "number 3"},
            {F_VariableInstanceGet, {Object(s), Text("a")}, "number 5"},
            {F_VariableInstanceSetPre, {Object(s), Text("a"), Real(7)}, "number 7"},
            {F_VariableInstanceSet, {Object(s), Text("b"), Text("text")}, "undefined"},
            {F_VariableInstanceGet, {Object(s), Text("b")}, "string text"},
            {F_VariableInstanceExists, {Object(s), Text("a")}, "true"},
            {F_VariableInstanceNamesCount, {Object(s)}, "number 2"},
            {F_VariableInstanceGetNames, {Object(s)}, "[a,b]"},
            {F_VariableInstanceRemove, {Object(s), Text("a")}, "undefined"},
            {F_VariableInstanceNamesCount, {Object(s)}, "number 1"},
            {F_VariableInstanceExists, {Object(s), Text("a")}, "false"},
            {F_VariableInstanceGet, {Object(s), Text("a")}, "undefined"},
            {F_VariableInstanceRemove, {Object(s), Text("never")}, "undefined"},
            {F_VariableInstanceNamesCount, {Object(s)}, "number 1"},
            // Members named like built-in variables live on the struct like any other.
            {F_VariableInstanceSet, {Object(s), Text("x"), Real(9)}, "undefined"},
            {F_VariableInstanceGet, {Object(s), Text("x")}, "number 9"},
            {F_VariableInstanceExists, {Object(s), Text("x")}, "true"},
    };
    int i = 0;
    for (Step& step : steps) {
        // Moving the arguments out leaves the step empty, which is fine because each step runs
        // once.
        EXPECT_EQ(Run(step.handler, std::move(step.args)), step.expected) << "step " << i;
        ++i;
    }
    EXPECT_TRUE(Errors().empty());
    g_subFunctionsOption = savedLayout;
}

TEST_F(ByName, InheritedVariablesAreReadButNeitherListedNorRemoved)
{
    ZTObjectBase* proto = NewStruct();
    ZTObjectBase* s = NewStruct();
    // Lookups that miss on s continue in proto, so hp can be found through s although s has no
    // variable of its own.
    s->m_pPrototype = proto;
    RValue v = Real(4);
    Variable_SetValue_Direct(proto, kHp, ARRAY_INDEX_NO_INDEX, &v);
    EXPECT_EQ(Run(F_VariableInstanceGet, {Object(s), Text("hp")}), "number 4");
    EXPECT_EQ(Run(F_VariableInstanceExists, {Object(s), Text("hp")}), "true");
    EXPECT_EQ(Run(F_VariableInstanceGetNames, {Object(s)}), "[]");
    EXPECT_EQ(Run(F_VariableInstanceNamesCount, {Object(s)}), "number 0");
    // The removal is asked of s but the name lives on proto, so the value there has to survive.
    Run(F_VariableInstanceRemove, {Object(s), Text("hp")});
    EXPECT_EQ(ReadReal(proto, kHp), 4);
}

// Internal names are refused with an error, yet the assignment still happens
// when the error handler returns.
TEST_F(ByName, InternalNamesAreReportedAndStillAssigned)
{
    ZTObjectBase* s = NewStruct();
    const TRoutine setters[] = {F_VariableInstanceSet, F_VariableInstanceSetPre, F_VariableInstanceSetPost};
    for (TRoutine setter : setters) {
        // Cleared for each setter, so every one of the three has to report the error itself.
        m_errors.clear();
        Run(setter, {Object(s), Text("@@hidden@@"), Real(2)});
        EXPECT_EQ(Errors(), std::vector<std::string>{"illegal to use internal names (names that start with @@)"});
        EXPECT_EQ(Run(F_VariableInstanceGet, {Object(s), Text("@@hidden@@")}), "number 2");
    }
}

TEST_F(ByName, InstancesByIdObjectAndKeyword)
{
    CInstance* first = m_instances[0];
    // The id 100500 belongs to no instance, and each handler has its own answer for that:
    // undefined for a read, false for exists, -1 for the count and an empty list for the names.
    // Built-ins such as id exist on an instance but are not counted or listed, so 100001 reports
    // only hp.
    const struct {
        TRoutine handler;
        double target;
        const char* name;
        const char* expected;
    } cases[] = {
        {F_VariableInstanceGet, 100002, "hp", "number 20"},
        {F_VariableInstanceGet, 100002, "x", "number 0"},  // a built-in through its getter
        {F_VariableInstanceGet, TARGET_SELF, "hp", "number 10"},
        {F_VariableInstanceGet, 100500, "hp", "undefined"},
        {F_VariableInstanceGet, 100002, "mana", "undefined"},
        {F_VariableInstanceExists, 100003, "hp", "true"},
        {F_VariableInstanceExists, 100500, "hp", "false"},
        {F_VariableInstanceExists, 100001, "id", "true"},
        {F_VariableInstanceNamesCount, 100500, nullptr, "number -1"},
        {F_VariableInstanceNamesCount, 100001, nullptr, "number 1"},
        {F_VariableInstanceGetNames, 100500, nullptr, "[]"},
        {F_VariableInstanceGetNames, 100001, nullptr, "[hp]"},
    };
    for (const auto& c : cases) {
        std::vector<RValue> args{Real(c.target)};
        if (c.name != nullptr) args.push_back(Text(c.name));
        // The first instance is passed as self, which is what TARGET_SELF resolves to, hence the
        // 10 for its hp.
        EXPECT_EQ(Run(c.handler, std::move(args), first), c.expected) << c.target << " " << (c.name ? c.name : "");
    }

    // Mana is not there beforehand, so the write creates it on this instance.
    Run(F_VariableInstanceSet, {Real(100003), Text("mana"), Real(6)});
    EXPECT_EQ(Run(F_VariableInstanceGet, {Real(100003), Text("mana")}), "number 6");
    // A built-in takes the write through its setter.
    Run(F_VariableInstanceSet, {Real(100002), Text("x"), Real(12)});
    EXPECT_FLOAT_EQ(m_instances[1]->m_x, 12.0f);
    // The value went into the field m_x, and no variable with the index of x was made on the
    // instance beside it, which would give x two values.
    EXPECT_EQ(m_instances[1]->InternalReadZTVar(kBuiltinX), nullptr);
    // A target that selects no instance changes nothing.
    Run(F_VariableInstanceSet, {Real(100500), Text("mana"), Real(1)});
    Run(F_VariableInstanceRemove, {Real(100500), Text("hp")});
    EXPECT_TRUE(Errors().empty());
}

// By object, exists looks at every active instance; get and set take the first.
TEST_F(ByName, ExistsLooksAtEveryActiveInstanceOfTheObject)
{
    // Only this instance gets mana, so a search that stopped at the first instance of the object
    // would answer false.
    Run(F_VariableInstanceSet, {Real(m_instances[2]->m_ID), Text("mana"), Real(1)});
    EXPECT_EQ(Run(F_VariableInstanceExists, {Real(m_objA), Text("mana")}), "true");
    EXPECT_EQ(Run(F_VariableInstanceExists, {Real(m_objB), Text("hp")}), "false");

    // Deactivated and marked are tried one at a time, with the first flag cleared before the
    // second is set, so each has to hide the instance by itself.
    m_instances[2]->m_instFlags |= INSTANCE_FLAG_DEACTIVATED;
    EXPECT_EQ(Run(F_VariableInstanceExists, {Real(m_objA), Text("mana")}), "false");
    m_instances[2]->m_instFlags &= ~INSTANCE_FLAG_DEACTIVATED;
    m_instances[2]->m_instFlags |= INSTANCE_FLAG_MARKED;
    EXPECT_EQ(Run(F_VariableInstanceExists, {Real(m_objA), Text("mana")}), "false");
    m_instances[2]->m_instFlags &= ~INSTANCE_FLAG_MARKED;
    // Both flags are clear again by now, so the instance counts as active and the search over all
    // instances finds mana.
    EXPECT_EQ(Run(F_VariableInstanceExists, {Real(TARGET_ALL), Text("mana")}), "true");
}

TEST_F(ByName, GlobalVariables)
{
    // The steps run in order on the global struct: level is missing until it is set to 3, and only
    // then do the checks for it find anything.
    const struct {
        TRoutine handler;
        const char* name;
        double value;  // for the setter
        const char* expected;
    } steps[] = {
        {F_VariableGlobalExists, "level", 0, "false"},
        {F_VariableGlobalGet, "level", 0, "undefined"},
        {F_VariableGlobalSet, "level", 3, "undefined"},
        {F_VariableGlobalExists, "level", 0, "true"},
        {F_VariableGlobalGet, "level", 0, "number 3"},
        // A per-instance built-in is no global: reads give undefined, writes change nothing.
        {F_VariableGlobalGet, "x", 0, "undefined"},
        {F_VariableGlobalSet, "x", 1, "undefined"},
        {F_VariableGlobalExists, "x", 0, "false"},
        // A global built-in name is a variable of the global struct.
        {F_VariableGlobalSet, "score", 8, "undefined"},
        {F_VariableGlobalGet, "score", 0, "number 8"},
    };
    for (const auto& s : steps) {
        std::vector<RValue> args{Text(s.name)};
        // Only the setter takes a second argument; for the other rows the value 0 is a filler that
        // is never passed.
        if (s.handler == F_VariableGlobalSet) args.push_back(Real(s.value));
        EXPECT_EQ(Run(s.handler, std::move(args)), s.expected) << s.name;
    }
    // The write to the global x must not have been sent on to the instances, which all still stand
    // at 0.
    for (CInstance* instance : m_instances) EXPECT_FLOAT_EQ(instance->m_x, 0.0f);
    // The global struct is reachable by keyword and as a struct too.
    EXPECT_EQ(Run(F_VariableInstanceGet, {Real(TARGET_GLOBAL), Text("level")}), "number 3");
    EXPECT_EQ(Run(F_VariableInstanceGet, {Object(g_pGlobal), Text("level")}), "number 3");
    EXPECT_TRUE(Errors().empty());
}

// The value inspection built-ins on instances.
TEST_F(ByName, InstancesAreNoStructs)
{
    const RValue instance = Object(m_instances[0]);
    RValue args[] = {instance};
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    // The answer is a real 0 and not a boolean, which is why the text below reads "number 0".
    F_IsStruct(result, nullptr, nullptr, 1, args);
    EXPECT_EQ(Shown(result), "number 0");
    F_Instanceof(result, nullptr, nullptr, 1, args);
    EXPECT_EQ(Shown(result), "string instance");
    // The result now holds the string from the call above, so it is released before it is used
    // again.
    FREE_RValue(&result);
    // method(id, f) binds the instance; method_get_self gives its id.
    FINALIZE_Code_Function();
    // The function table was emptied just above, so noop gets index 0, the function number passed
    // in the next line.
    Function_Add("noop", [](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0, false);
    RValue methodArgs[] = {Real(100002), Real(0)};
    RValue method{};
    method.kind = VALUE_UNDEFINED;
    F_Method(method, m_instances[0], nullptr, 2, methodArgs);
    ASSERT_EQ(method.kind, VALUE_OBJECT);
    F_MethodGetObject(result, nullptr, nullptr, 1, &method);
    EXPECT_EQ(Shown(result), "number 100002");
    // With the keyword as target the method binds the instance passed as self, now the third one,
    // so the id read back is 100003.
    methodArgs[0] = Real(TARGET_SELF);
    F_Method(method, m_instances[2], nullptr, 2, methodArgs);
    F_MethodGetObject(result, nullptr, nullptr, 1, &method);
    EXPECT_EQ(Shown(result), "number 100003");
    // Empties the function table again, so that noop does not stay registered for later tests.
    FINALIZE_Code_Function();
    EXPECT_TRUE(Errors().empty());
}

}  // namespace
