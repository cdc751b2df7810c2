// Well-formed code on the interpreter's edges: references of member reads,
// the stack margin of generic handlers, catches after the stack grew,
// arguments handed back when an exception leaves, nesting through built-ins,
// statics of a method with its own self, the "length" slot of another game
// and calls that fail part way.
#include "Files/Code/RefString.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "object-model/Javascript_Error.h"
#include "object-model/Javascript_Object.h"
#include "support/blocks_in_use.h"
#include "vm_fixture.h"

namespace vm_test {
namespace {

class Exits : public VMTest {};

TEST_F(Exits, MemberReadsKeepNoReference)
{
    // A struct of the object model, whose members go by name.
    RValue made = Undefined();
    JS_StandardBuiltInObjectConstructor(made, nullptr, nullptr, 0, nullptr);
    ZTObjectBase* object = made.pObj;
    object->Add("k", "text", 0);
    Set(m_self, "o", made);
    const std::string read = "push.s \"k\"\n conv.s.v\n push.v self.o\n push.v member.x\n";
    RValue result = Run(Code(read + " popz.v\n" + read + " popz.v\n" + read + " popz.v\n" + read + " ret.v"));
    EXPECT_EQ(TextOf(result), "text");
    FREE_RValue(&result);
    const RValue* member = object->FindValue("k");
    ASSERT_NE(member, nullptr);
    ASSERT_EQ(member->kind, VALUE_STRING);
    EXPECT_EQ(member->pRefString->m_refCount, 1) << "three reads released what they read";
}

TEST_F(Exits, GenericHandlersKeepTheStackMargin)
{
    // An array literal of 1,100 strings: every push goes through a handler.
    std::string program;
    for (int i = 0; i < 1100; ++i) program += "push.s \"x\"\n conv.s.v\n";
    RValue result = Run(Code(program + " call.i vm_count 1100\n ret.v"));
    EXPECT_DOUBLE_EQ(REAL_RValue(&result), 1100);
}

TEST_F(Exits, CatchesFindTheirStackAfterItGrew)
{
    DeclareScripts({"thrower", "dive", "forever"});
    DefineScript("thrower", "push.s \"deep\"\n conv.s.v\n call.i @@throw@@ 1\n popz.v\n push.d 0\n ret.d");
    const std::string a0 = ArgRef(0);
    DefineScript("dive", ".args 1\n push.v " + a0 + "\n push.e 0\n cmp.i.v GT\n bt more\n call.i thrower 0\n ret.v\n" +
                             "more:\n push.v " + a0 + "\n push.e 1\n sub.i.v\n call.i dive 1\n ret.v");
    DefineScript("forever", "push.e 0\n conv.i.v\n call.i forever 1\n ret.v");

    // Thrown 300 calls down, after the stack moved to larger blocks.
    RValue deep = Run(Code(".locals 1\n" + TryAround("push.d 300\n conv.d.v\n call.i dive 1\n")));
    EXPECT_DOUBLE_EQ(REAL_RValue(&deep), 7);
    EXPECT_EQ(TextOf(g_exceptionVar), "deep");

    // The stack overflow is caught where it was tried, however far the stack grew.
    g_VMStackLimit = 64 * 1024;
    RValue overflow = Run(Code(".locals 1\n" + TryAround("push.e 0\n conv.i.v\n call.i forever 1\n")));
    EXPECT_DOUBLE_EQ(REAL_RValue(&overflow), 7);
    ASSERT_EQ(g_exceptionVar.kind, VALUE_OBJECT);
    const RValue* message = g_exceptionVar.pObj->FindValue("message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(TextOf(*message).rfind("Stack overflow in forever", 0), 0u) << TextOf(*message);
}

TEST_F(Exits, ACatchReleasesWhatTheTryAndTheFramesItLeftHeld)
{
    DeclareScripts({"thrower", "middle", "holder", "erring"});
    DefineScript("thrower", "push.s \"deep\"\n conv.s.v\n call.i @@throw@@ 1\n popz.v\n push.d 0\n ret.d");
    // A frame between the try and the throw holds the string and a number.
    DefineScript("middle", "push.v global.g\n push.d 2.5\n call.i thrower 0\n popz.v\n popz.d\n popz.v\n"
                           " push.d 0\n ret.d");
    // The throwing frame holds the string under the throw; an error raised there
    // instead comes out of the instruction's handler.
    DefineScript("holder", "push.v global.g\n push.s \"deep\"\n conv.s.v\n call.i @@throw@@ 1\n popz.v\n popz.v\n"
                           " push.d 0\n ret.d");
    DefineScript("erring", "push.v global.g\n push.d 2.5\n push.v self.vm_never_set\n popz.v\n popz.d\n popz.v\n"
                           " push.d 0\n ret.d");
    RValue text = Undefined();
    ZTCreateString(&text, "held");
    RefString* held = text.pRefString;
    Set(g_pGlobal, "g", text);
    ASSERT_EQ(held->m_refCount, 1);
    struct Case {
        const char* what;
        std::string body;
    } const kCases[] = {
        {"thrown two frames down", "push.v global.g\n push.i 4\n push.v global.g\n call.i middle 0\n"},
        {"thrown one frame down", "push.v global.g\n push.v global.g\n call.i thrower 0\n"},
        {"thrown in the try's own frame",
         "push.v global.g\n push.v global.g\n push.s \"x\"\n conv.s.v\n call.i @@throw@@ 1\n"},
        {"a string entry", "push.s \"k\"\n push.v global.g\n call.i middle 0\n"},
        {"thrown by a frame that holds the string", "push.v global.g\n call.i holder 0\n"},
        {"an error raised one frame down", "push.v global.g\n push.s \"k\"\n call.i erring 0\n"},
        {"an error raised in the try's own frame", "push.v global.g\n push.v global.g\n push.v self.vm_never_set\n"},
        {"an error an instruction reports in the try's own frame", "push.v global.g\n push.s \"k\"\n dup.s 0 0\n"},
    };
    for (const Case& c : kCases) {
        RValue result = Run(Code(".locals 1\n" + TryAround(c.body)));
        EXPECT_DOUBLE_EQ(REAL_RValue(&result), 7) << c.what;
        EXPECT_EQ(held->m_refCount, 1) << c.what;
        FREE_RValue(&result);
    }
}

TEST_F(Exits, WhatAFunctionLeavesOnItsStackGoesWithIt)
{
    RValue text = Undefined();
    ZTCreateString(&text, "held");
    RefString* held = text.pRefString;
    Set(g_pGlobal, "g", text);
    DeclareScripts({"returner", "exiter", "ender", "failer", "caller", "diver"});
    // Each leaves the global's string (and a string entry) under what it ends with.
    DefineScript("returner", "push.v global.g\n push.s \"k\"\n push.v global.g\n push.v global.g\n ret.v");
    DefineScript("exiter", "push.v global.g\n push.s \"k\"\n push.v global.g\n exit.i");
    DefineScript("ender", "push.v global.g\n push.s \"k\"\n push.v global.g\n");
    // Fails on a read of a variable never set, and a caller holding the same under its call.
    const std::string failing = "push.v global.g\n push.s \"k\"\n push.v global.g\n push.v self.vm_never_set\n ret.v";
    DefineScript("failer", failing);
    DefineScript("caller", "push.v global.g\n push.s \"k\"\n call.i failer 0\n ret.v");
    // Calls itself with the string until the stack's limit stops the call.
    DefineScript("diver", "push.v global.g\n push.s \"k\"\n conv.s.v\n call.i diver 1\n ret.v");
    g_VMStackLimit = 64 * 1024;
    // An unbound method: its self comes from the target under it.
    RValue method = Undefined();
    ZTSetScriptRef(&method);
    static_cast<CScriptRef*>(method.pObj)->m_builtin = [](RValue& result, CInstance*, CInstance*, int, RValue*) {
        result = Real(0);
    };
    Set(g_pGlobal, "m", method);
    RValue pointer = MakeValue(VALUE_PTR);
    pointer.ptr = Code(failing);
    Set(m_self, "failing_code", pointer);
    struct Case {
        const char* what;
        std::string code;
        bool heldResult;     // the result is the global's string
        bool fails = false;  // an error no script catches ends the run (thrown, or recorded)
        bool makesArray = false;  // leaves a local array, which lives until the collector takes it
    } const kCases[] = {
        {"a return", "push.v global.g\n push.s \"k\"\n push.v global.g\n ret.v", true},
        {"an exit with a value on top", "push.v global.g\n push.s \"k\"\n push.v global.g\n exit.i", true},
        {"an exit with a number on top", "push.v global.g\n push.s \"k\"\n push.i 3\n exit.i", false},
        {"the end with a value on top", "push.v global.g\n push.s \"k\"\n push.v global.g\n", true},
        {"the end with a string on top", "push.v global.g\n push.s \"k\"\n", false},
        {"called functions that return, exit and end",
         "call.i returner 0\n popz.v\n call.i exiter 0\n popz.v\n call.i ender 0\n popz.v\n"
         "call.i returner 0\n ret.v",
         true},
        {"an error in the run's own frame", failing, false, true},
        {"an error two calls down", "push.v global.g\n push.s \"k\"\n call.i caller 0\n ret.v", false, true},
        {"an error in a with block",
         "push.v global.g\n push.s \"k\"\n push.i -1\n pushenv end\ntop:\n push.d 1\n push.v global.g\n"
         " push.v self.vm_never_set\n popz.v\n popz.v\n popz.d\nend:\n popenv top\n conv.s.v\n ret.v",
         false, true},
        {"an error in a run a built-in started",
         "push.v global.g\n push.s \"k\"\n push.v self.failing_code\n call.i vm_run 1\n ret.v", false, true},
        {"calls past the stack's limit", "push.v global.g\n push.s \"k\"\n call.i diver 0\n ret.v", false, true},
        {"a store that fails",
         "push.v global.g\n push.s \"k\"\n push.v global.g\n pop.v.v outer.vm_none\n conv.s.v\n ret.v", false, true},
        {"a string store that fails",
         "push.v global.g\n push.s \"k\"\n push.v global.g\n conv.v.s\n pop.v.s outer.vm_none\n conv.s.v\n ret.v",
         false, true},
        {"a store outside a local array",
         ".locals 1\n push.v global.g\n push.s \"k\"\n push.v global.g\n push.i -1\n pop.v.v local.a[]\n conv.s.v\n"
         " ret.v",
         false, true, true},
        {"a store whose scope the checks could not follow",
         "push.v global.g\n push.s \"k\"\n push.d -10\n conv.d.i\n push.v global.g\n conv.v.s\n pop.i.s *.x\n"
         " conv.s.v\n ret.v",
         false, true},
        {"a call of a value that is no function",
         "push.v global.g\n push.s \"k\"\n push.v global.g\n push.v global.g\n push.v global.g\n call.v 1\n ret.v",
         false, true},
        {"a method called for a target that is no instance",
         "push.v global.g\n push.s \"k\"\n push.v global.g\n push.v global.g\n push.v global.m\n call.v 1\n ret.v",
         false, true},
        {"a method called for an instance that does not exist",
         "push.v global.g\n push.s \"k\"\n push.v global.g\n push.d 123456\n conv.d.v\n push.v global.m\n call.v 1\n"
         " ret.v",
         false, true},
        {"an error a built-in raised",
         "push.v global.g\n push.s \"k\"\n push.s \"boom\"\n conv.s.v\n call.i vm_fail 1\n ret.v", false, true},
    };
    for (const Case& c : kCases) {
        CCode* code = Code(c.code);
        for (const bool traced : {false, true})
            for (const bool recorded : {false, true}) {
                if (recorded && !c.fails) continue;
                SCOPED_TRACE(std::string(c.what) + (traced ? ", traced" : "") + (recorded ? ", errors recorded" : ""));
                g_fVMDebug = traced;
                auto exec = [&](RValue* result) {
                    if (recorded) {
                        ZTErrorCapture capture;
                        VM::Exec(code, m_self, m_other, result, nullptr, 0, nullptr);
                        return;
                    }
                    try {
                        VM::Exec(code, m_self, m_other, result, nullptr, 0, nullptr);
                        EXPECT_FALSE(c.fails) << "the error should have left the run";
                    } catch (const ZTHVLException& e) {
                        EXPECT_TRUE(c.fails) << MessageOf(e);
                    }
                };
                // A first run readies the code for the mode; the strings "k" are
                // made anew each run, in pool blocks out of the leak checker's sight.
                exec(nullptr);
                const int64_t blocks = test_support::BlocksInUse();
                RValue result = Undefined();
                exec(&result);
                EXPECT_EQ(held->m_refCount, c.heldResult ? 2 : 1);
                FREE_RValue(&result);
                // With no place for a result, the value on top goes too.
                exec(nullptr);
                g_fVMDebug = false;
                EXPECT_EQ(held->m_refCount, 1);
                // A raised error's exception object lives until the collector takes it.
                if ((recorded || !c.fails) && !c.makesArray) {
                    EXPECT_EQ(test_support::BlocksInUse(), blocks) << "every string the runs made was freed";
                }
            }
    }
}

TEST_F(Exits, AnInstructionThatRefusesItsOperandGivesItUpHoweverTheReportEnds)
{
    // global.a holds an array, global.s a string; each program pushes the
    // value twice and refuses the second push. Afterwards the globals alone
    // hold them, whether the report is caught, recorded or leaves the run.
    const std::string with = " pushenv.struct end\ntop:\n push.e 1\n popz.i\nend:\n popenv top\n";
    const struct {
        const char* what;
        std::string body;
    } kCases[] = {
        {"neg.v of an array", "push.v global.a\n push.v global.a\n neg.v\n"},
        {"not.v of an array", "push.v global.a\n push.v global.a\n not.v\n"},
        {"conv.v.d of an array", "push.v global.a\n push.v global.a\n conv.v.d\n conv.d.v\n"},
        {"conv.v.i of an array", "push.v global.a\n push.v global.a\n conv.v.i\n conv.i.v\n"},
        {"conv.v.b of an array", "push.v global.a\n push.v global.a\n conv.v.b\n conv.b.v\n"},
        {"conv.v.l of an array", "push.v global.a\n push.v global.a\n conv.v.l\n conv.l.v\n"},
        // To no stack type the checks leave the value to the frame: released once.
        {"a conversion of an array to no stack type", "push.v global.a\n push.v global.a\n conv.v.ps\n"},
        {"the struct form of with over a string", "push.v global.s\n push.v global.s\n" + with},
        {"the struct form of with over an array", "push.v global.a\n push.v global.a\n" + with},
        {"an element read of a string", "push.v global.s\n push.v global.s\n push.i 0\n brk -2\n"},
        {"an element pointer into a string", "push.v global.s\n push.v global.s\n push.i 0\n brk -4\n"},
        {"an element pointer at a negative index", "push.v global.a\n push.v global.a\n push.i -1\n brk -4\n"},
        {"an element write through a string", "push.v global.s\n push.v global.s\n push.v global.s\n push.i 0\n"
                                              " brk -3\n"},
    };
    enum class Mode { Caught, Recorded, Leaves };
    const char* const kModeNames[] = {", caught", ", recorded", ", leaving"};
    for (const auto& c : kCases) {
        Set(g_pGlobal, "a", MakeValue(VALUE_ARRAY));
        RValue* list = g_pGlobal->InternalGetZTVar(Slot("a"));
        list->pRefArray = ARRAY_RefAlloc();
        list->pRefArray->m_refCount = 1;
        RValue text = Undefined();
        ZTCreateString(&text, "held");
        Set(g_pGlobal, "s", text);
        RefDynamicArrayOfRValue* const array = list->pRefArray;
        RefString* const held = text.pRefString;
        CCode* caught = Code(".locals 1\n" + TryAround(c.body));
        CCode* plain = Code(c.body + " ret.v");
        for (const Mode mode : {Mode::Caught, Mode::Recorded, Mode::Leaves})
            for (const bool debugging : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + kModeNames[static_cast<int>(mode)] +
                             (debugging ? ", debugging loop" : ", fast loop"));
                LoopChoice loop(debugging);
                RValue result = Undefined();
                if (mode == Mode::Caught) {
                    result = Run(caught);
                    EXPECT_DOUBLE_EQ(REAL_RValue(&result), 7);
                } else if (mode == Mode::Recorded) {
                    EXPECT_FALSE(RunCaptured(plain, &result).empty());
                } else {
                    EXPECT_THROW(VM::Exec(plain, m_self, m_other, &result, nullptr, 0, nullptr), ZTHVLException);
                }
                FREE_RValue(&result);
                EXPECT_EQ(array->m_refCount, 1);
                EXPECT_EQ(held->m_refCount, 1);
            }
    }
}

TEST_F(Exits, AScriptIdThatIsNoNumberIsGivenUp)
{
    RValue text = Undefined();
    ZTCreateString(&text, "held");
    RefString* held = text.pRefString;
    Set(g_pGlobal, "g", text);
    // The string is the id of the script to call: its report leaves the run.
    CCode* code = Code("push.v global.g\n conv.v.s\n conv.s.v\n call.i 499999 1\n ret.v");
    RValue result = Undefined();
    EXPECT_THROW(VM::Exec(code, m_self, m_other, &result, nullptr, 0, nullptr), ZTHVLException);
    EXPECT_EQ(held->m_refCount, 1);
    FREE_RValue(&result);
}

TEST_F(Exits, ArgumentsComeBackWhenAnExceptionLeavesTheRun)
{
    // The script replaces its argument (releasing the caller's string), then fails.
    CCode* code = Code(".args 1\n push.d 42\n conv.d.v\n pop.v.v " + ArgRef(0) +
                       "\n push.s \"boom\"\n conv.s.v\n call.i vm_fail 1\n popz.v\n exit.i");
    RValue args[1] = {Str("old")};
    RValue result = Undefined();
    try {
        VM::Exec(code, m_self, m_other, &result, nullptr, 1, args);
        ADD_FAILURE() << "the failure should have left the run";
    } catch (const ZTHVLException& e) {
        EXPECT_EQ(MessageOf(e), "boom");
    }
    EXPECT_EQ(args[0].kind, VALUE_REAL) << "the caller holds what the script left, not the released string";
    EXPECT_DOUBLE_EQ(args[0].val, 42);
    FREE_RValue(&args[0]);
}

TEST_F(Exits, AnExceptionNoScriptCatchesLeavesEachFrameOnce)
{
    // Thrown two calls down with no try block anywhere: the frames, with the
    // locals they own, are left once, by the way out of the run.
    DeclareScripts({"outer", "inner"});
    DefineScript("outer", ".locals 1\n push.d 1\n conv.d.v\n pop.v.v local.a\n call.i inner 0\n ret.v");
    DefineScript("inner", ".locals 1\n push.s \"x\"\n conv.s.v\n call.i @@throw@@ 1\n ret.v");
    RValue result = Undefined();
    try {
        VM::Exec(Code("call.i outer 0\n ret.v"), m_self, m_other, &result, nullptr, 0, nullptr);
        ADD_FAILURE() << "the exception should have left the run";
    } catch (const ZTHVLException& e) {
        EXPECT_EQ(MessageOf(e), "Unable to find a handler for exception x\n");
    }
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(Exits, RunsNestedThroughBuiltInsHaveADepthLimit)
{
    // The code runs itself through a built-in, without end.
    CCode* code = Code("push.v self.code\n call.i vm_run 1\n ret.v");
    RValue pointer = MakeValue(VALUE_PTR);
    pointer.ptr = code;
    Set(m_self, "code", pointer);
    RValue result = Undefined();
    try {
        VM::Exec(code, m_self, m_other, &result, nullptr, 0, nullptr);
        ADD_FAILURE() << "the nesting should have been stopped";
    } catch (const ZTHVLException& e) {
        EXPECT_EQ(MessageOf(e).rfind("Stack overflow in gml_Script_test", 0), 0u) << MessageOf(e);
    }
    EXPECT_EQ(g_pCurrentExec, nullptr);
    // The count goes down again: runs work afterwards.
    RValue again = Run(Code("push.d 3\n ret.d"));
    EXPECT_DOUBLE_EQ(again.val, 3);
}

TEST_F(Exits, StaticsOfAMethodWithItsOwnSelfChangeThatSelf)
{
    DeclareScripts({"statics"});
    DefineScript("statics", "call.i vm_proto 0\n ret.v");
    CCode* code = Script_Data(0)->m_pCode;
    code->m_flags |= CODE_FLAG_HAS_STATICS;
    ZTObjectBase* selfPrototype = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZTObjectBase* boundPrototype = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    m_self->m_pPrototype = selfPrototype;
    m_other->m_pPrototype = boundPrototype;

    RValue method = Undefined();
    ZTSetScriptRef(&method);
    auto* ref = static_cast<CScriptRef*>(method.pObj);
    ref->m_callScript = Script_Data(0);
    ref->m_boundSelf.kind = VALUE_OBJECT;
    ref->m_boundSelf.pObj = m_other;
    Set(g_pGlobal, "m", method);
    Set(g_pGlobal, "target", ObjectValue(m_self));

    RValue during = Run(Code("push.v global.target\n push.v global.m\n call.v 0\n ret.v"));
    ASSERT_EQ(during.kind, VALUE_OBJECT);
    EXPECT_EQ(during.pObj, code->GetStatic()) << "the bound self sees the statics while the method runs";
    EXPECT_EQ(m_other->m_pPrototype, boundPrototype) << "and gets its own prototype back";
    EXPECT_EQ(m_self->m_pPrototype, selfPrototype) << "the caller's self is not touched";
}

TEST_F(Exits, ACalleeWithStaticsLeftInsideAWithGivesItsSelfItsPrototypeBack)
{
    // with (global.record) { <way out> } in code with statics: however the
    // callee is left, self gets back its prototype and the record keeps its own.
    ZTObjectBase* selfPrototype = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZTObjectBase* recordPrototype = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZTObjectBase* record = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Set(g_pGlobal, "record", ObjectValue(record));
    const std::string with = "push.v global.record\n pushenv.struct end\ntop:\n";
    const std::string after = "end:\n popenv top\n push.d 0\n conv.d.v\n ret.v";
    const std::string caught = ".locals 1\n" + TryAround("call.i ctor 0\n");
    struct Case {
        const char* what;
        std::string body;    // inside the with
        std::string caller;
        bool leaves;         // the error leaves the run
        bool recorded = false;
    } const kCases[] = {
        {"a throw caught by the caller", "push.s \"x\"\n conv.s.v\n call.i @@throw@@ 1\n popz.v\n", caught, false},
        {"an error caught by the caller", "push.v self.vm_never_set\n popz.v\n", caught, false},
        {"an error no script catches", "push.v self.vm_never_set\n popz.v\n", "call.i ctor 0\n ret.v", true},
        {"an error recorded", "push.v self.vm_never_set\n popz.v\n", "call.i ctor 0\n ret.v", false, true},
        {"an exit", "exit.i\n", "call.i ctor 0\n ret.v", false},
        {"a return", "push.d 5\n conv.d.v\n ret.v\n", "call.i ctor 0\n ret.v", false},
        {"the with left, then a return", "", "call.i ctor 0\n ret.v", false},
    };
    DeclareScripts({"ctor"});
    for (const Case& c : kCases) {
        DefineScript("ctor", with + c.body + after);
        Script_Data(0)->m_pCode->m_flags |= CODE_FLAG_HAS_STATICS;
        CCode* code = Code(c.caller);
        for (const bool debugging : {false, false, true}) {
            SCOPED_TRACE(std::string(c.what) + (debugging ? ", debugging loop" : ", fast loop"));
            m_self->m_pPrototype = selfPrototype;
            record->m_pPrototype = recordPrototype;
            LoopChoice loop(debugging);
            RValue result = Undefined();
            if (c.recorded) {
                RunCaptured(code, &result);
            } else {
                try {
                    VM::Exec(code, m_self, m_other, &result, nullptr, 0, nullptr);
                    EXPECT_FALSE(c.leaves);
                } catch (const ZTHVLException&) {
                    EXPECT_TRUE(c.leaves);
                }
            }
            FREE_RValue(&result);
            EXPECT_EQ(m_self->m_pPrototype, selfPrototype);
            EXPECT_EQ(record->m_pPrototype, recordPrototype);
        }
    }
}

TEST_F(Exits, TheLengthSlotFollowsTheLoadedGame)
{
    DeclareScripts({"argc"});
    DefineScript("argc", "call.i vm_arg_count 0\n ret.v");
    Set(g_pGlobal, "target", ObjectValue(m_self));
    auto methodCall = [this](const char* name, double length) {
        RValue method = Undefined();
        ZTSetScriptRef(&method);
        auto* ref = static_cast<CScriptRef*>(method.pObj);
        ref->m_callScript = Script_Data(0);
        ref->Add(name, length, 0);
        Set(g_pGlobal, "m", method);
        RValue seen = Run(Code("push.d 1\n conv.d.v\n push.v global.target\n push.v global.m\n call.v 1\n ret.v"));
        return REAL_RValue(&seen);
    };
    EXPECT_DOUBLE_EQ(methodCall("length", 3), 3);

    // Another game's tables: the old slot of "length" now names another variable.
    const int oldSlot = Slot("length");
    Code_Variable_Init(0, 0, 0);
    for (int i = 0; Slot(("decoy" + std::to_string(i)).c_str()) != oldSlot; ++i) ASSERT_LT(i, oldSlot + 8);
    Set(g_pGlobal, "target", ObjectValue(m_self));
    RValue method = Undefined();
    ZTSetScriptRef(&method);
    auto* ref = static_cast<CScriptRef*>(method.pObj);
    ref->m_callScript = Script_Data(0);
    *ref->InternalGetZTVar(oldSlot) = Real(7);
    ref->Add("length", 2.0, 0);
    Set(g_pGlobal, "m", method);
    RValue seen = Run(Code("push.d 1\n conv.d.v\n push.v global.target\n push.v global.m\n call.v 1\n ret.v"));
    EXPECT_DOUBLE_EQ(REAL_RValue(&seen), 2) << "the method's own \"length\", not the variable in its old slot";
}

TEST_F(Exits, FailedCallsLeaveOneValue)
{
    // A method with neither script nor handler: reported, and its operands
    // give way to one undefined value.
    RValue method = Undefined();
    ZTSetScriptRef(&method);
    Set(g_pGlobal, "m", method);
    Set(g_pGlobal, "target", ObjectValue(m_self));
    RValue result = Undefined();
    std::vector<std::string> errors = RunCaptured(
        Code("push.d 9\n conv.d.v\n push.d 5\n conv.d.v\n push.d 6\n conv.d.v\n push.v global.target\n"
             " push.v global.m\n call.v 2\n popz.v\n ret.v"),
        &result);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Invalid callv target #1");
    EXPECT_DOUBLE_EQ(REAL_RValue(&result), 9) << "the value under the call is on top again";

    // Arguments left on a 4-byte boundary are copied aligned below the stack
    // pointer; at the stack limit there is no room, and nothing is written outside.
    g_VMStackLimit = 16384;
    std::string program = "push.i 1\n";
    for (int i = 0; i < 600; ++i) program += "push.d 1\n conv.d.v\n";
    errors = RunCaptured(Code(program + " call.i vm_count 600\n popz.v\n popz.i\n exit.i"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Stack overflow in gml_Script_test", 0), 0u) << errors[0];
}

}  // namespace
}  // namespace vm_test
