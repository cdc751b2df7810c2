// Where variables live: a store and a read through each scope, the scopes
// that refuse a store, and try blocks in bytecode catching what is thrown.
#include "Files/Instance/Instance.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "object-model/Function_Javascript.h"
#include "object-model/Javascript_Object.h"
#include "vm_fixture.h"

namespace vm_test {
namespace {

// Fixture that adds two globals to the base set-up, so that a program can push an instance or a
// struct onto the stack and use it as the scope of a store or read.
class Scopes : public VMTest {
protected:
    void SetUp() override
    {
        // Runs first because the lines below use m_other, which the base fixture provides.
        VMTest::SetUp();
        // The same instance is reachable as other and as global.target, so a store through either
        // one ends in m_other's v.
        Set(g_pGlobal, "target", ObjectValue(m_other));
        // A struct of the object model, whose members go by name.
        RValue made = Undefined();
        JS_StandardBuiltInObjectConstructor(made, nullptr, nullptr, 0, nullptr);
        // The struct case pushes global.made as the target and local.k, holding the text "v", as
        // the member's key.
        Set(g_pGlobal, "made", made);
    }
};

TEST_F(Scopes, StoresAndReadsThroughEachScope)
{
    // Store and read usually name the same scope. The built-in case differs: it stores through
    // builtin and reads through self, which shows where the value landed. The popped scope case
    // takes its scope, -1, from the stack.
    const struct {
        const char* scope;
        const char* store;  // leaves 5 where the read finds it
        const char* read;
    } cases[] = {
        {"self", "push.d 5\n conv.d.v\n pop.v.v self.v", "push.v self.v"},
        {"other", "push.d 5\n conv.d.v\n pop.v.v other.v", "push.v other.v"},
        {"global", "push.d 5\n conv.d.v\n pop.v.v global.v", "push.v global.v"},
        {"built-in scope, a member id", "push.d 5\n conv.d.v\n pop.v.v builtin.v", "push.v self.v"},
        {"local or self", "push.d 5\n conv.d.v\n pop.v.v localself.v", "push.v localself.v"},
        {"value on the stack", "push.d 5\n conv.d.v\n push.v global.target\n pop.v.v stacktop.v",
         "push.v global.target\n push.v stacktop.v"},
        {"scope chain", "push.d 5\n conv.d.v\n pop.v.v chain.v", "push.v chain.v"},
        {"enclosing locals", "push.d 1\n conv.d.v\n pop.v.v local.v\n push.d 5\n conv.d.v\n pop.v.v outer.v",
         "push.v outer.v"},
        {"popped scope", "push.d 5\n conv.d.v\n push.i -1\n pop.v.v *.v", "push.i -1\n push.v *.v"},
        {"static", "push.d 5\n conv.d.v\n pop.v.v static.v", "push.v static.v"},
        {"member of a struct by key",
         "push.s \"v\"\n pop.v.s local.k\n push.d 5\n conv.d.v\n push.v local.k\n push.v global.made\n"
         " pop.v.v member.#0",
         "push.v local.k\n push.v global.made\n push.v member.#0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        RValue result = Run(Code(std::string(c.store) + "\n" + c.read + "\n ret.v"));
        // The kind is checked as well because val is read directly as a double, which only suits a
        // real.
        EXPECT_EQ(result.kind, VALUE_REAL);
        EXPECT_DOUBLE_EQ(result.val, 5);
    }
    // Looks at the instances themselves: a store and a read that agreed on a wrong place would
    // pass the loop but fail here.
    EXPECT_DOUBLE_EQ(Get(m_self, "v").val, 5);
    EXPECT_DOUBLE_EQ(Get(m_other, "v").val, 5);
}

TEST_F(Scopes, InstancesByIdAndArgumentsOfTheRun)
{
    CInstance* instance = CInstance::Alloc(0, 0, 100007, 0, true);
    // The program names the instance only by its number, so the map needs an entry under the same
    // 100007 that Alloc was given.
    CInstance::ms_ID2Instance.Insert(100007, instance);
    RValue viaId = Run(Code("push.d 5\n conv.d.v\n pop.v.v 100007.w\n push.v 100007.w\n ret.v"));
    EXPECT_DOUBLE_EQ(viaId.val, 5);
    EXPECT_DOUBLE_EQ(Get(instance, "w").val, 5);
    // The map is static and outlives the test, so it is emptied to keep 100007 from being found by
    // later tests.
    CInstance::ms_ID2Instance.Clear(eDelete_None);

    // Argument 1 through the enclosing-argument scope (depth 0) and the argument scope.
    CCode* code = Code("push.v outerarg.#1\n push.v arg.#" + std::to_string(g_nStartGlobalVariables + 2) +
                       "\n add.v.v\n ret.v");
    // outerarg.#1 gives the second argument, 3, and the arg read gives the first, 2. Reading one
    // argument twice would give 4 or 6 instead of 5.
    RValue sum = Run(code, {Real(2), Real(3)});
    EXPECT_DOUBLE_EQ(sum.val, 5);
}

TEST_F(Scopes, ReadsOfNothingAndStoresToNoScopeAreReported)
{
    const struct {
        const char* program;
        const char* message;  // the start of the report
    } cases[] = {
        {"push.v self.never\n popz.v", "Variable "},
        {"push.v notset.v\n popz.v", "Variable "},
        {"push.d 1\n conv.d.v\n pop.v.v noone.v", "Pop :: Execution Error - Variable references invalid object (-4)."},
        {"push.d 1\n conv.d.v\n pop.v.v all.v", "Pop :: Execution Error - Variable references invalid object (-3)."},
        {"pushloc.v never\n popz.v", "local variable never("},
        {"pushglb.v 3\n popz.v", "global variable name '"},
        {"pushbltn.v 9999\n popz.v", "DoPushBuiltin :: variable index is out of range 9999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> errors = RunCaptured(Code(c.program));
        // Stops the test here when nothing was reported, since errors[0] would not exist.
        ASSERT_FALSE(errors.empty());
        // rfind limited to position 0 is a starts-with test: it gives 0 on a match and npos
        // otherwise, leaving the rest of the report free.
        EXPECT_EQ(errors[0].rfind(c.message, 0), 0u) << errors[0];
    }
}

TEST_F(Scopes, TryBlocksCatchWhatIsThrownInsideThem)
{
    DeclareScripts({"thrower", "failer"});
    // Were the throw to return, the script would go on to return 1, which the checks below would
    // not accept.
    DefineScript("thrower", ".locals 1\n push.s \"thrown\"\n pop.v.s local.m\n push.v local.m\n call.i @@throw@@ 1\n popz.v\n"
                            " push.d 1\n ret.d");
    DefineScript("failer", ".locals 1\n push.s \"reported\"\n pop.v.s local.m\n push.v local.m\n call.i vm_fail 1\n popz.v\n"
                           " push.d 1\n ret.d");
    // try { x = <call>; } catch (e) { return e; }
    auto program = [](const char* call) {
        // The hook takes -1 and the offset of caught. Without a throw the program unhooks and
        // returns "no exception". After a throw it resumes at caught with the thrown value on the
        // stack, which is popped into e before finish_catch runs.
        return std::string("push.i -1\n conv.i.v\n push.i @caught\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
                           " call.i ") + call + " 0\n pop.v.v local.x\n call.i @@try_unhook@@ 0\n popz.v\n"
                           " push.s \"no exception\"\n pop.v.s local.e\n push.v local.e\n ret.v\n"
                           "caught:\n pop.v.v local.e\n call.i @@finish_catch@@ 0\n popz.v\n push.v local.e\n ret.v";
    };
    // A value thrown two frames down comes back as the value itself.
    RValue thrown = Run(Code(program("thrower")));
    EXPECT_EQ(TextOf(thrown), "thrown");
    FREE_RValue(&thrown);
    // A run-time error raised by a built-in arrives as the error struct.
    RValue error = Run(Code(program("failer")));
    // pObj is read next and is only meaningful for an object, so another kind ends the test.
    ASSERT_EQ(error.kind, VALUE_OBJECT);
    const RValue* message = error.pObj->FindValue("message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(TextOf(*message), "reported");
    // The throws left the scripts' frames without reaching their return instructions, yet no
    // execution may remain current once the runs are over.
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

}  // namespace
}  // namespace vm_test
