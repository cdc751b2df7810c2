/*
 * Follows script exceptions from the report that raises them to the end of the program, and checks
 * the static objects attached to scripts and instances. Raise produces an exception as a failing
 * script would, and EndWith passes it to the last-resort handler and returns the exit status. That
 * handler first calls the script function in g_unhandledException, if one is set, and otherwise
 * shows the error and ends with 1. The end of the program is replaced by a C++ throw, so most
 * tests can go on and inspect the globals left behind.
 */
#include <cstring>
#include <string>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Script/Script_Main.h"
#include "compiled_fixture.h"
#include "object-model/Javascript_Error.h"

namespace {

// Carries the exit status out of ZTCatchHVLException. It is unrelated to ZTHVLException, so a
// catch of script exceptions does not swallow it.
struct ProgramEnded {
    int status;
};
[[noreturn]] void ThrowEnded(int status) { throw ProgramEnded{status}; }

int HandlerCalls = 0;
std::string HandlerSawMessage;

// Stands for a script's own handler: it records the message of the exception object it receives,
// and its return value 3 is expected to become the exit status.
ZTRValue& HandlerReturning3(CInstance*, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    ++HandlerCalls;
    if (argc == 1 && args[0]->kind == VALUE_OBJECT) {
        const RValue* message = args[0]->pObj->FindValue("message");
        HandlerSawMessage = message != nullptr ? TextOf(*message) : "";
    }
    result = 3;
    return result;
}

class Exceptions : public CompiledTest {
protected:
    void SetUp() override
    {
        CompiledTest::SetUp();
        // With the variables initialised, errors are thrown as script exceptions, which Raise and
        // the try blocks here rely on.
        Code_Variable_Init(0, 0, 0);
        g_pZTEndProgram = ThrowEnded;
        g_ZTExitStatus = 0;
        HandlerCalls = 0;
        HandlerSawMessage.clear();
        SetUndefined(&g_unhandledException);
        FINALIZE_Code_Exception();
    }
    void TearDown() override
    {
        // The handler value is dropped before the base TearDown frees all objects, so the global
        // does not outlive something it refers to.
        SetUndefined(&g_unhandledException);
        g_pZTEndProgram = nullptr;
        FINALIZE_Code_Exception();
        CompiledTest::TearDown();
    }

    // The exception a report raises once the game data is loaded.
    static ZTHVLException Raise(const char* message)
    {
        SZTStackTrace frame("hvl_Script_thrower", 4);
        SZTStackTrace** saved = g_ppZTStackTrace;
        g_ppZTStackTrace = &SZTStackTrace::s_pStart;
        try {
            ZTError("%s", message);
        } catch (const ZTHVLException& e) {
            // The trace pointer is put back on both ways out. The frame is gone once Raise
            // returns, so the exception has to carry its stack text by then.
            g_ppZTStackTrace = saved;
            return e;
        }
        g_ppZTStackTrace = saved;
        // FAIL cannot be used in a function that returns a value, so the failure is recorded and
        // an exception holding an empty value is returned.
        ADD_FAILURE() << "no exception";
        return ZTHVLException(ZTRValue());
    }

    static int EndWith(const ZTHVLException& e)
    {
        try {
            ZTCatchHVLException(e);
        } catch (const ProgramEnded& ended) {
            return ended.status;
        }
        // An impossible status, telling the caller that the handler returned instead of ending the
        // program.
        return -1000;
    }
};

TEST_F(Exceptions, CopiesShareTheValue)
{
    ZTRValue text = Str("thrown");
    ZTHVLException e(text);
    EXPECT_EQ(text.pRefString->m_refCount, 2);
    {
        ZTHVLException copy = e;
        // One reference each for text, e and copy. The string itself is not duplicated, and
        // leaving the block gives one reference back.
        EXPECT_EQ(text.pRefString->m_refCount, 3);
        EXPECT_EQ(copy.GetExceptionObject().pRefString, text.pRefString);
    }
    EXPECT_EQ(text.pRefString->m_refCount, 2);
}

TEST_F(Exceptions, CompiledTryBlocksCatchReports)
{
    int reached = 0;
    try {
        ZTRValue undefined = Undef();
        undefined += Real(1);
        // Reached only if the addition does not throw; the final value 2 shows that the catch
        // block ran instead.
        reached = 1;
    } catch (const ZTHVLException& e) {
        reached = 2;
        const RValue* message = e.GetExceptionObject().pObj->FindValue("message");
        EXPECT_EQ(TextOf(*message), "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)");
    }
    EXPECT_EQ(reached, 2);
}

TEST_F(Exceptions, UncaughtWithoutHandlerShowsTheLongMessageAndEndsWithOne)
{
    const ZTHVLException e = Raise("uncaught failure");
    EXPECT_EQ(EndWith(e), 1);
    EXPECT_EQ(g_ZTExitStatus, 1);
    ASSERT_TRUE(Display_Error_Occurred);
    const std::string shown = Display_Error_Message->get();
    const std::string rule(92, '#');
    const std::string longMessage = TextOf(*e.GetExceptionObject().pObj->FindValue("longMessage"));
    // rfind with position 0 matches only at the start, so this asks whether the text begins with
    // the rule and the long message.
    EXPECT_EQ(shown.rfind(rule + "\n" + longMessage, 0), 0u) << shown;
    EXPECT_NE(shown.find(rule + "\nhvl_Script_thrower (line 4)\n"), std::string::npos) << shown;
    // Together with the checks above, this fixes the rule at exactly 92 characters: no run of 93
    // exists.
    EXPECT_EQ(shown.find(std::string(93, '#')), std::string::npos);
}

TEST_F(Exceptions, UncaughtPlainValuesShowTheirText)
{
    EXPECT_EQ(EndWith(ZTHVLException(Str("just text"))), 1);
    // A thrown string has no message or stack fields, so just its text and a line break are shown,
    // without the rule.
    EXPECT_STREQ(Display_Error_Message->get(), "just text\n");
}

TEST_F(Exceptions, TheScriptHandlerDecidesTheStatus)
{
    ZTRValue handler(HandlerReturning3, nullptr);
    COPY_RValue(&g_unhandledException, &handler);
    const ZTHVLException e = Raise("handled failure");
    EXPECT_EQ(EndWith(e), 3);
    EXPECT_EQ(HandlerCalls, 1);
    EXPECT_EQ(HandlerSawMessage, "handled failure");
    // A handler that returns takes over the report: nothing is displayed, and further errors are
    // suppressed.
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_TRUE(g_fSuppressErrors);
}

ZTRValue& HandlerFailing(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    ++HandlerCalls;
    ZTError("the handler failed too");
    return result;
}

// An error raised inside the handler must not call it again. The count stays at 1, the text shown
// contains the first failure and not just the handler's own, and the status falls back to 1.
TEST_F(Exceptions, AFailingHandlerFallsBackToShowingTheError)
{
    ZTRValue handler(HandlerFailing, nullptr);
    COPY_RValue(&g_unhandledException, &handler);
    const ZTHVLException e = Raise("first failure");
    EXPECT_EQ(EndWith(e), 1);
    EXPECT_EQ(HandlerCalls, 1);
    ASSERT_TRUE(Display_Error_Occurred);
    EXPECT_NE(std::string(Display_Error_Message->get()).find("first failure"), std::string::npos);
}

TEST_F(Exceptions, UncaughtExceptionsEndTheProcess)
{
    // Without the hook the process really exits, so the call runs in the child process that
    // EXPECT_EXIT starts.
    g_pZTEndProgram = nullptr;
    EXPECT_EXIT(ZTCatchHVLException(ZTHVLException(Str("fatal"))), ::testing::ExitedWithCode(1), "");
}

TEST_F(Exceptions, StaticObjectsAreFoundByScriptIdOnce)
{
    EXPECT_EQ(ZTHVL_GetStaticObject(99999), nullptr);
    EXPECT_EQ(ZTHVL_GetStaticObject(-5), nullptr);

    CScript script;
    script.m_pName = "scr_statics";
    CScript* items[] = {&script};
    CScript** savedItems = Script_Main_items;
    const int32_t savedNumber = Script_Main_number;
    // Installs a table of one script. The id FUNCTION_ID_SCRIPT_BASE + 0 selects index 0, while +
    // 7 lies past its end. The table lives on the stack, so the saved globals must return before
    // the test ends.
    Script_Main_items = items;
    Script_Main_number = 1;

    CInstance* first = ZTHVL_GetStaticObject(FUNCTION_ID_SCRIPT_BASE);
    ASSERT_NE(first, nullptr);
    // The first call creates the static object and stores it in the script; the second must return
    // that same object.
    EXPECT_EQ(ZTHVL_GetStaticObject(FUNCTION_ID_SCRIPT_BASE), first);
    EXPECT_EQ(reinterpret_cast<ZTObjectBase*>(first), script.m_pStatic);
    EXPECT_STREQ(script.m_pStatic->m_class, "scr_statics") << "named after its script, as the script unit names it";
    // A script index with nothing behind it keeps its null answer.
    EXPECT_EQ(ZTHVL_GetStaticObject(FUNCTION_ID_SCRIPT_BASE + 7), nullptr);
    // Asked twice, so that a first miss cannot leave something behind that changes the second
    // answer.
    EXPECT_EQ(ZTHVL_GetStaticObject(FUNCTION_ID_SCRIPT_BASE + 7), nullptr);

    Script_Main_items = savedItems;
    Script_Main_number = savedNumber;
    script.m_pStatic = nullptr;
}

TEST_F(Exceptions, StaticLinksAndConstructorNames)
{
    ZTObjectBase* object = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZTObjectBase* statics = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    auto* instance = reinterpret_cast<CInstance*>(object);
    ZTHVL_SetStaticObject(instance, reinterpret_cast<CInstance*>(statics));
    // The static object is linked as the instance's prototype, and the getter taking an instance
    // reads that link back.
    EXPECT_EQ(object->m_pPrototype, statics);
    EXPECT_EQ(ZTHVL_GetStaticObject(instance), reinterpret_cast<CInstance*>(statics));
    EXPECT_EQ(ZTHVL_GetStaticObject(static_cast<CInstance*>(nullptr)), nullptr);

    ZTHVL_SetObjectConstructorName(instance, "first");
    ZTHVL_SetObjectConstructorName(instance, "second");
    EXPECT_STREQ(object->m_class, "first");
    // A null instance is accepted and ignored; returning normally is the whole check.
    ZTHVL_SetObjectConstructorName(nullptr, "ignored");
}

}  // namespace
