/*
 * Drives exception handling without an interpreter loop: the tests build VM runs by hand, call the
 * try, throw, catch and finally builtins directly, and inspect where execution would resume. A
 * hook adds a try record to the current run's frame, and a throw searches those records, then the
 * calling runs, and stores its choice in globals such as g_caughtExec. With no handler found, the
 * value is either reported or leaves as a native C++ exception, which is also how compiled
 * functions pass it on. Later tests cover error objects, the unhandled exception handler,
 * instanceof and new. Since g_pCurrentExec selects the run, it must be set before hooking or
 * throwing.
 */
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/ZTRValue.h"
#include "object-model/Function_Javascript.h"
#include "objectmodel_fixture.h"

namespace objectmodel_test {
namespace {

// Owns the stacks, runs and index map that the globals point into during a test. Both runs share
// one index map, and each has its own stack.
class Exceptions : public ObjectModelTest {
protected:
    void TearDown() override
    {
        // Releases records a test left hooked, for instance after a failed ASSERT. The stacks
        // start zeroed, so a frame that Run never set up has an empty list.
        for (int i = 0; i < 2; ++i) JS_FreeTryRecords(FrameOf(i).pTryList);
        // The current run is a member of this fixture, so the global must not outlive it.
        g_pCurrentExec = nullptr;
        ObjectModelTest::TearDown();
    }

    // Run i: a stack block with one base frame at its middle, its two
    // arguments just above it, and 256 bytes of code whose index map entry for offset o is o / 4 * 10.
    VMExec& Run(int i)
    {
        // Calling this again for the same i overwrites the frame along with its try list, so
        // records still hooked there have to be freed first.
        VMExec& run = m_runs[i];
        run = VMExec{};
        unsigned char* stack = m_stacks[i];
        run.pStack = stack;
        run.stackSize = kStackBytes;
        auto* frame = reinterpret_cast<VMCallFrame*>(stack + kFrameAt);
        *frame = VMCallFrame{};
        frame->marker = VM_FRAME_MARKER;
        frame->callerFrameDistance = -1;
        // Must agree with the argument count that a catch reports in g_caughtArgCount.
        frame->argCount = 2;
        run.pBP = stack + kFrameAt;
        for (int o = 0; o < 64; ++o) m_indexMap[o] = o * 10;
        run.pIndexMap = m_indexMap;
        // 64 map entries times 4 bytes per entry; offsets from 256 on have no entry.
        run.bufferSize = 256;
        return run;
    }

    VMCallFrame& FrameOf(int i) { return *reinterpret_cast<VMCallFrame*>(m_stacks[i] + kFrameAt); }

    // The try hook's two argument values, at byteOffset in run i's stack.
    RValue* HookArgs(int i, int byteOffset, double catchTarget, double finallyTarget)
    {
        // Where the arguments lie matters, not just their values: the hook remembers this position
        // as the stack level to return to. The offset must stay below the frame at 512. A target
        // of -1 means the block has no such part.
        auto* args = reinterpret_cast<RValue*>(m_stacks[i] + byteOffset);
        args[0] = Real(catchTarget);
        args[1] = Real(finallyTarget);
        return args;
    }

    static constexpr int kStackBytes = 1024;
    static constexpr int kFrameAt = 512;
    // Aligned because frames and values are accessed in place through casts; kFrameAt is a
    // multiple of 16 and so keeps the alignment.
    alignas(16) unsigned char m_stacks[2][kStackBytes]{};
    VMExec m_runs[2]{};
    int32_t m_indexMap[64]{};
};

TEST_F(Exceptions, ThrowSelectsTheCatchOfTheNewestTryBlock)
{
    VMExec& run = Run(0);
    g_pCurrentExec = &run;
    ZTObjectBase* self = JS_NewPlainObject();
    RValue result = MakeValue(VALUE_UNDEFINED);
    // Catch at offset 40, no finally. The object passed as self is kept with the record, for the
    // unhook at the end.
    F_JSTryHook(result, reinterpret_cast<CInstance*>(self), nullptr, 2, HookArgs(0, 304, 40, -1));
    ASSERT_NE(FrameOf(0).pTryList, nullptr);

    RValue five = Real(5);
    // Returns normally: with a handler found, the throw only records where to resume and raises
    // flags for the interpreter to act on.
    F_JSThrow(result, nullptr, nullptr, 1, &five);
    EXPECT_TRUE(g_fDoExceptionUnwind);
    EXPECT_TRUE(g_fThrownExceptionUnwinding);
    EXPECT_EQ(g_caughtExec, &run);
    EXPECT_EQ(run.offs, 40);
    // Entry 40 / 4 = 10 of the index map, which holds 10 * 10 = 100.
    EXPECT_EQ(run.index, 100);
    // The two hook arguments begin at 304 and take 16 bytes each, so the stack resumes just past
    // them at 336.
    EXPECT_EQ(g_pExceptionSP, run.pStack + 304 + 32) << "the stack resets to the hook's position";
    EXPECT_EQ(g_caughtArgCount, 2);
    // The arguments of the function that catches start directly after its frame header.
    EXPECT_EQ(g_caughtArg, reinterpret_cast<RValue*>(run.pStack + kFrameAt + VM_FRAME_SIZE));
    EXPECT_EQ(g_exceptionVar.val, 5.0);

    // Ends the unwinding state but leaves the try record hooked; removing that is the separate
    // unhook call below.
    F_JSFinishCatch(result, nullptr, nullptr, 0, nullptr);
    EXPECT_FALSE(g_fThrownExceptionUnwinding);
    EXPECT_EQ(g_caughtExec, nullptr);
    // Cleared so that the later check can only pass if unhooking puts the object back.
    run.pSelf = nullptr;
    F_JSTryUnHook(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(FrameOf(0).pTryList, nullptr);
    EXPECT_EQ(run.pSelf, self) << "unhooking restores the hook's self";
}

TEST_F(Exceptions, ACatchTargetOutsideTheCodeIsNotLookedUp)
{
    // Targets come from the bytecode: only one inside the code indexes the map.
    for (const double target : {256.0, 4000.0, -8.0, 6.0}) {
        SCOPED_TRACE(target);
        // 256 is the first offset past the code and 4000 lies far beyond it, -8 is negative, and 6
        // is inside but not on a 4-byte boundary.
        VMExec& run = Run(0);
        g_pCurrentExec = &run;
        RValue result = MakeValue(VALUE_UNDEFINED);
        F_JSTryHook(result, nullptr, nullptr, 2, HookArgs(0, 304, target, -1));
        RValue five = Real(5);
        F_JSThrow(result, nullptr, nullptr, 1, &five);
        // The handler is still chosen, as only -1 stands for no catch; the bad target shows up
        // solely as index -1.
        EXPECT_EQ(g_caughtExec, &run);
        EXPECT_EQ(run.index, -1) << "the resume refuses it";
        // Must happen before the next round, where Run replaces the frame and would lose the list.
        JS_FreeTryRecords(FrameOf(0).pTryList);
        FrameOf(0).pTryList = nullptr;
        // The flag stays raised after a throw, as no interpreter is here to consume it.
        g_fDoExceptionUnwind = false;
    }
}

TEST_F(Exceptions, FinallyRethrowsToTheNextHandler)
{
    VMExec& outer = Run(1);
    VMExec& inner = Run(0);
    // Links the runs so that a search finding nothing in inner goes on to outer.
    inner.pCaller = &outer;
    RValue result = MakeValue(VALUE_UNDEFINED);
    // The hook attaches to whichever run is current, so the global is switched between the two
    // calls.
    g_pCurrentExec = &outer;
    F_JSTryHook(result, nullptr, nullptr, 2, HookArgs(1, 200, 80, -1));
    g_pCurrentExec = &inner;
    // Catch is -1 and finally is 60, so the exception may pause here but is not caught.
    F_JSTryHook(result, nullptr, nullptr, 2, HookArgs(0, 200, -1, 60));

    RValue text = String("thrown");
    F_JSThrow(result, nullptr, nullptr, 1, &text);
    EXPECT_EQ(g_caughtExec, &inner);
    EXPECT_EQ(inner.offs, 60) << "a block with only finally resumes at its finally";

    // Leaving the finally block: its record is gone, the exception goes on.
    F_JSTryUnHook(result, nullptr, nullptr, 0, nullptr);
    // Comes after the unhook: with inner's record still in place, the new search would stop at the
    // same finally again. Now it reaches outer's catch at 80.
    F_JSFinishFinally(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(g_caughtExec, &outer);
    EXPECT_EQ(outer.offs, 80);
    EXPECT_EQ(TextOf(result), "thrown");
    FREE_RValue(&result);
    FREE_RValue(&text);
}

TEST_F(Exceptions, NoHandlerLeavesTheScriptWorld)
{
    VMExec& run = Run(0);
    // An arbitrary offset that differs from the default, so that a change made by the failed
    // search would be seen.
    run.offs = 12;
    g_pCurrentExec = &run;
    {
        ZTErrorCapture capture;
        // A plain number without a handler is turned into an error message, and the call returns.
        ZTThrow(Real(5));
        EXPECT_EQ(capture.messages(), std::vector<std::string>{"Unable to find a handler for exception 5\n"});
    }
    EXPECT_FALSE(g_fDoExceptionUnwind);
    EXPECT_EQ(run.offs, 12) << "the current run is left as it was";
    // The report ends the exception: a finally block that finishes later throws nothing.
    EXPECT_FALSE(g_fThrownExceptionUnwinding);
    {
        // A fresh capture, so the report from the first throw is not counted again.
        ZTErrorCapture capture;
        // The 1 must survive: with no exception pending, finishing a finally block leaves the
        // result alone.
        RValue result = Real(1);
        F_JSFinishFinally(result, nullptr, nullptr, 0, nullptr);
        EXPECT_EQ(result.val, 1.0);
        EXPECT_TRUE(capture.messages().empty());
    }

    ZTObjectBase* error = JS_NewPlainObject();
    // This class name makes the difference from the number above: the object leaves as a C++
    // ZTHVLException instead of being reported.
    error->m_class = "ZTHVLException";
    error->Add("message", "boom", 0);
    try {
        ZTThrow(Obj(error));
        // Reached only if the throw returns normally.
        FAIL() << "the native exception leaves";
    } catch (const ZTHVLException& exception) {
        EXPECT_EQ(exception.GetExceptionObject().pObj, error);
    }
}

// Compiled functions: inner throws its argument, outer catches what comes out.
ZTRValue& hvl_inner(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    // Without an argument the thrown value is undefined, so args is not read when argc is 0.
    RValue thrown = argc > 0 ? *args[0] : MakeValue(VALUE_UNDEFINED);
    F_JSThrow(result, self, other, 1, &thrown);
    // Satisfies the signature; in the test below the throw leaves this function as a C++ exception
    // before this line.
    return result;
}

// Carries the caught object out of hvl_outer, whose signature is fixed by the call mechanism. The
// test clears it before calling.
ZTObjectBase* g_caught = nullptr;

ZTRValue& hvl_outer(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    try {
        // Wraps the function pointer as a callable value, so the call goes through
        // ZTHVL_CallMethod and the exception has to cross that layer too.
        ZTRValue method(hvl_inner, nullptr);
        ZTHVL_CallMethod(self, other, result, argc, method, args);
    } catch (const ZTHVLException& exception) {
        // The exception ends here, so the caller of hvl_outer gets an ordinary return.
        g_caught = exception.GetExceptionObject().pObj;
    }
    return result;
}

TEST_F(Exceptions, ThrowCrossesCompiledFrames)
{
    ZTObjectBase* error = JS_NewPlainObject();
    error->m_class = "ZTHVLException";
    ZTRValue value;
    value.pObj = error;
    value.kind = VALUE_OBJECT;
    ZTRValue* args[] = {&value};
    ZTRValue method(hvl_outer, nullptr);
    ZTRValue result;
    g_caught = nullptr;
    ZTHVL_CallMethod(nullptr, nullptr, result, 1, method, args);
    EXPECT_EQ(g_caught, error);
    // Catching natively does not clear the global copy of the exception.
    EXPECT_EQ(g_exceptionVar.pObj, error);
}

TEST_F(Exceptions, ErrorObjects)
{
    RValue error = MakeValue(VALUE_UNDEFINED);
    // With no argument the message is an empty text rather than missing. The specific kind appears
    // only in "name"; the class is plain "Error".
    F_JSRangeErrorCall(error, nullptr, nullptr, 0, nullptr);
    ZTObjectBase* object = error.pObj;
    EXPECT_STREQ(object->m_class, "Error");
    EXPECT_EQ(TextOf(*object->FindValue("message")), "");
    EXPECT_EQ(TextOf(*object->FindValue("name")), "RangeError");
    // The prototype is kept in a hidden variable of the object; its "constructor" leads back to
    // that same error object.
    const RValue* record = JS_FindVariable(object, JS_HIDDEN_PROTOTYPE);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(record->pObj->FindValue("constructor")->pObj, object);

    // A message that is not text is converted, so the number 12 is stored as "12".
    RValue message = Real(12);
    F_JSTypeErrorCall(error, nullptr, nullptr, 1, &message);
    EXPECT_EQ(TextOf(*error.pObj->FindValue("message")), "12");

    // instanceof with nothing on the left throws a reference error.
    RValue args[2] = {Obj(nullptr), MakeValue(VALUE_UNSET)};
    RValue result = MakeValue(VALUE_UNDEFINED);
    F_JSInstanceOf(result, nullptr, nullptr, 2, args);
    // The thrown error is read from the global, and its kind is asserted first because the next
    // lines follow pObj.
    ASSERT_EQ(g_exceptionVar.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(TextOf(*g_exceptionVar.pObj->FindValue("name")), "ReferenceError");
    EXPECT_EQ(TextOf(*g_exceptionVar.pObj->FindValue("message")), "lhs of instanceof does not exist");
}

TEST_F(Exceptions, UnhandledHandlerSwapsAndReturnsThePrevious)
{
    // Empties the function table so that record_call gets index 0, the index passed below.
    FINALIZE_Code_Function();
    Function_Add("record_call", RecordCall, 0, false);
    RValue index = Real(0);
    RValue previous = MakeValue(VALUE_UNDEFINED);
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &index);
    EXPECT_EQ(previous.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    ASSERT_EQ(g_unhandledException.kind, static_cast<uint32_t>(VALUE_OBJECT));
    // Kept for the second call, which must return this same object as the previous handler.
    ZTObjectBase* handler = g_unhandledException.pObj;
    // A function index is not stored as a number: it is resolved to a method object that wraps the
    // builtin.
    EXPECT_EQ(static_cast<CScriptRef*>(handler)->m_builtin, RecordCall);

    // Passing undefined removes the handler.
    RValue none = MakeValue(VALUE_UNDEFINED);
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &none);
    EXPECT_EQ(previous.pObj, handler);
    EXPECT_EQ(g_unhandledException.kind, static_cast<uint32_t>(VALUE_UNDEFINED));

    RValue text = String("no");
    struct Case {
        RValue argument;
        const char* message;
    };
    // Index 5 fails because only one function is registered. In each row the handler must remain
    // undefined, so a refused argument installs nothing.
    const Case kCases[] = {
        {Real(5), "attempting to call invalid function with script index 5"},
        {text, "argument needs to be callable"},
        {Obj(JS_NewPlainObject()), "argument needs to be callable"},
    };
    for (const Case& c : kCases) {
        ZTErrorCapture capture;
        // A modifiable copy, as the builtin takes a non-const pointer and the table row is const.
        RValue argument = c.argument;
        F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &argument);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(g_unhandledException.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    }
    FREE_RValue(&text);
    // Leaves no registered function behind for tests that count on their own indices.
    FINALIZE_Code_Function();
}

TEST_F(Exceptions, InstanceTestAndNew)
{
    ZTObjectBase* prototype = JS_NewPlainObject();
    ZTObjectBase* function = JS_SetupFunction(RecordCall, 0, true);
    *function->InternalGetZTVar(JS_HIDDEN_PROTOTYPE) = Obj(prototype);
    ZTObjectBase* instance = JS_NewPlainObject();
    // Puts two links between instance and prototype, so a match requires walking the chain beyond
    // the direct parent.
    ZTObjectBase* middle = JS_NewPlainObject();
    middle->m_pPrototype = prototype;
    instance->m_pPrototype = middle;
    ZTObjectBase* stranger = JS_NewPlainObject();
    ZTObjectBase* noPrototype = JS_SetupFunction(RecordCall, 0, false);
    RValue bareMethod = MakeValue(VALUE_UNDEFINED);
    // A method value with no function behind it; its message ends in (1), while a plain object
    // gives (2).
    ZTSetScriptRef(&bareMethod);

    struct Case {
        RValue constructor;
        RValue value;
        bool result;
        const char* message;  // null: none
    };
    // The first three rows are ordinary answers, including a plain false for a number. The rest
    // are refused with a message and also read as false.
    const Case kCases[] = {
        {Obj(function), Obj(instance), true, nullptr},
        {Obj(function), Obj(stranger), false, nullptr},
        {Obj(function), Real(1), false, nullptr},
        {Real(1), Obj(instance), false, "Trying to look for instances of something which isn't an object"},
        {Obj(stranger), Obj(instance), false, "Trying to find instances of something which isn't a function (2)"},
        {bareMethod, Obj(instance), false, "Trying to find instances of something which isn't a function (1)"},
        {Obj(noPrototype), Obj(instance), false, "Left-hand side of instanceof is not an object"},
    };
    for (const Case& c : kCases) {
        ZTErrorCapture capture;
        RValue args[2] = {c.constructor, c.value};
        RValue result = MakeValue(VALUE_UNDEFINED);
        F_JSInstanceOf(result, nullptr, nullptr, 2, args);
        EXPECT_EQ(result.val != 0.0, c.result) << (&c - kCases);
        // Checks both directions: a refusal must report something, and an ordinary answer must
        // stay silent.
        EXPECT_EQ(capture.messages().empty(), c.message == nullptr) << (&c - kCases);
        // Guards the index below, as reading element 0 of an empty list would be undefined
        // behaviour.
        if (c.message != nullptr && !capture.messages().empty()) {
            EXPECT_EQ(capture.messages()[0], c.message);
        }
    }

    RValue made = MakeValue(VALUE_UNDEFINED);
    RValue constructor = Obj(function);
    // The constructor is passed as argument 0, and the new object is returned through made.
    F_JSNew(made, nullptr, nullptr, 1, &constructor);
    ASSERT_EQ(made.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_STREQ(made.pObj->m_class, "Object");
    struct Refused {
        RValue constructor;
        const char* message;
    };
    // Each row fails at a different stage: a function created without a constructor, an object
    // that is no function, and a value that is no object.
    const Refused kRefused[] = {
        {Obj(noPrototype), "Trying to construct something that does not have a constructor"},
        {Obj(stranger), "Trying to construct something that isn't a function"},
        {Real(3), "Trying to construct something which isn't an object"},
    };
    for (const Refused& r : kRefused) {
        ZTErrorCapture capture;
        RValue argument = r.constructor;
        F_JSNew(made, nullptr, nullptr, 1, &argument);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{r.message});
    }
}

}  // namespace
}  // namespace objectmodel_test
