// Run-time errors in bytecode: the error text with the entry and line, a VM
// error leaving the run at once, exceptions through nested runs, and the
// helpers of the error path.
#include "Files/Code/VM_Debug.h"
#include "object-model/Javascript_Error.h"
#include "vm_fixture.h"

namespace vm_test {
namespace {

// Debug pairs over a code entry: the fixture's entries carry none.
class DebugPairs {
public:
    // Takes over the words and points the entry's debug buffer straight at them. The buffer holds
    // bytes, so four words give a size of 16. This object must outlive the runs that read the
    // buffer.
    DebugPairs(CCode* code, const char* source, std::vector<uint32_t> words) : m_words(std::move(words))
    {
        auto* buffer = new VMBuffer();
        buffer->m_pCode = reinterpret_cast<unsigned char*>(m_words.data());
        buffer->m_size = static_cast<int32_t>(m_words.size() * 4);
        code->m_pVMDebugInfo = buffer;
        code->m_pDebugText = source;
        m_code = code;
    }
    // The bytes belong to m_words, so the buffer lets go of them before it is deleted. Clearing
    // the entry's pointer afterwards keeps it from dangling once the buffer is gone.
    ~DebugPairs()
    {
        m_code->m_pVMDebugInfo->m_pCode = nullptr;
        delete m_code->m_pVMDebugInfo;
        m_code->m_pVMDebugInfo = nullptr;
    }

private:
    std::vector<uint32_t> m_words;
    // Not owned. The entry has to outlive this object, because the destructor still writes through
    // the pointer.
    CCode* m_code;
};

class Errors : public VMTest {};

TEST_F(Errors, RuntimeErrorNamesTheEntryAndTheLine)
{
    static const char kSource[] = "x = 1;\ny = missing;\nz = 2;";
    // push.d at 0, conv at 12, pop at 16, the failing read at 24.
    CCode* code = Code("push.d 1\n conv.d.v\n pop.v.v self.x\n push.v self.missing\n pop.v.v self.y");
    DebugPairs pairs(code, kSource, {0, 0, 24, 11});
    RValue result = Undefined();
    try {
        VM::Exec(code, m_self, m_other, &result, nullptr, 0, nullptr);
        FAIL() << "the read should have failed";
    } catch (const ZTHVLException& e) {
        const std::string message = MessageOf(e);
        // A find that may start only at position 0 is a prefix test. The pieces are matched
        // separately, so the text between them is left open.
        EXPECT_EQ(message.rfind("Variable ", 0), 0u) << message;
        EXPECT_NE(message.find(".missing("), std::string::npos) << message;
        EXPECT_NE(message.find(") not set before reading it."), std::string::npos) << message;
        const std::string longMessage = MessageOf(e, "longMessage");
        EXPECT_NE(longMessage.find(message), std::string::npos);
        // The long message carries the short one plus the place: entry name, line number and the
        // source line without its own newline.
        EXPECT_NE(longMessage.find("\n at gml_Script_test (line 2) - y = missing;\n"), std::string::npos)
            << longMessage;
        EXPECT_EQ(MessageOf(e, "script"), "gml_Script_test");
        const RValue* line = e.GetExceptionObject().pObj->FindValue("line");
        ASSERT_NE(line, nullptr);
        EXPECT_DOUBLE_EQ(line->val, 2);
    }
    // The exception must not leave the finished run registered as the current one.
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(Errors, WithoutDebugInformationTheRunIsNamed)
{
    CCode* code = Code("push.v self.missing\n popz.v", "gml_Object_obj_a_Step_0");
    try {
        RValue result = Undefined();
        VM::Exec(code, m_self, m_other, &result, nullptr, 0, nullptr);
        FAIL();
    } catch (const ZTHVLException& e) {
        // With no pairs to look up, the place is the bare entry name on its own line, with neither
        // a line number nor source text.
        EXPECT_NE(MessageOf(e, "longMessage").find("\nat gml_Object_obj_a_Step_0\n"), std::string::npos)
            << MessageOf(e, "longMessage");
    }
}

TEST_F(Errors, SuppressedVMErrorLeavesTheRunAtOnce)
{
    DeclareScripts({"inner"});
    DefineScript("inner", "push.v self.missing\n popz.v\n push.d 1\n conv.d.v\n pop.v.v self.inner_after");
    CCode* code = Code("push.s \"kept\"\n pop.v.s local.s\n push.v local.s\n call.i inner 1\n popz.v\n"
                       " push.d 1\n conv.d.v\n pop.v.v self.outer_after");
    // Errors are collected here instead of thrown, so the run has to stop by itself. One message
    // shows that inner failed once and that nothing after it reported again.
    std::vector<std::string> errors = RunCaptured(code);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("not set before reading it."), std::string::npos);
    EXPECT_TRUE(Code_Error_Occured);
    // Unset means the store was never reached, as both stores come after the failing read in
    // execution order.
    EXPECT_EQ(Get(m_self, "inner_after").kind, VALUE_UNSET);
    EXPECT_EQ(Get(m_self, "outer_after").kind, VALUE_UNSET) << "the caller does not go on either";
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(Errors, ExceptionsPassThroughNestedRunsAndTheirCaller)
{
    CCode* failing = Code("push.s \"deep trouble\"\n pop.v.s local.m\n push.v local.m\n call.i vm_fail 1\n popz.v");
    // The inner entry travels as a raw pointer value, which the outer code hands to the built-in
    // that starts the nested run.
    Set(g_pGlobal, "inner", RValue{{.ptr = failing}, 0, VALUE_PTR});
    CCode* outer = Code("push.v global.inner\n call.i vm_run 1\n popz.v\n push.d 1\n conv.d.v\n pop.v.v self.after");
    // Kept to check that unwinding through both runs restores the global argument pointer.
    RValue* const savedArgs = Argument;
    try {
        RValue result = Undefined();
        VM::Exec(outer, m_self, m_other, &result, nullptr, 0, nullptr);
        FAIL() << "the error should have reached the native caller";
    } catch (const ZTHVLException& e) {
        EXPECT_EQ(MessageOf(e), "deep trouble");
    }
    EXPECT_EQ(Get(m_self, "after").kind, VALUE_UNSET);
    EXPECT_EQ(g_pCurrentExec, nullptr);
    EXPECT_EQ(Argument, savedArgs);
    // The interpreter runs again afterwards.
    RValue again = Run(Code("push.d 3\n ret.d"));
    EXPECT_DOUBLE_EQ(again.val, 3);
}

// --- try records as the try hook leaves them

bool g_sawHandler = false;

// Runs as a built-in called from bytecode, so the search starts at the frame of the script that
// called it. The answer goes back as 1 or 0 for the bytecode to return.
void F_VmHasHandler(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_sawHandler = HasHVLExceptionHandler();
    CheckAllVMCallStackFrames();
    result = Real(g_sawHandler ? 1 : 0);
}

void RegisterHandlerProbe()
{
    // More than one test calls this in the same process, and the function should be added only
    // once.
    static bool registered = false;
    if (!registered) {
        Function_Add("vm_has_handler", F_VmHasHandler, 0, false);
        registered = true;
    }
}

TEST_F(Errors, HandlerSearchWalksOutwardThroughFrames)
{
    RegisterHandlerProbe();
    DeclareScripts({"probe"});
    DefineScript("probe", "call.i vm_has_handler 0\n ret.v");

    RValue none = Run(Code("call.i probe 0\n ret.v"));
    EXPECT_DOUBLE_EQ(none.val, 0);

    // The hook gets -1 for the absent finally and the offset of label c for the catch. The probe
    // script has no try block of its own, so a 1 can only come from the frame that called it.
    RValue inside = Run(Code("push.i -1\n conv.i.v\n push.i @c\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
                             " call.i probe 0\n ret.v\nc:\n popz.v\n push.d 0\n ret.d"));
    EXPECT_DOUBLE_EQ(inside.val, 1) << "the caller's frame holds a try block with a catch";

    RValue neither = Run(Code("push.i -1\n conv.i.v\n push.i -1\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
                              " call.i probe 0\n ret.v"));
    EXPECT_DOUBLE_EQ(neither.val, 0) << "a record with neither catch nor finally takes nothing";
    EXPECT_FALSE(HasHVLExceptionHandler()) << "no run is active";
}

// A call frame keeps no try list until a try block opens in it: the frames
// of calls made where earlier calls left 8-byte numbers on the stack must
// still read as holding none to the handler search, the throw's unwinding,
// the try hook and its end, and their returns.
TEST_F(Errors, FramesOverOldStackEntriesHoldNoTryBlocks)
{
    RegisterHandlerProbe();
    DeclareScripts({"litter", "between", "thrower", "tidy", "look"});
    DefineScript("litter", "push.d 0\n ret.d");
    DefineScript("thrower", "push.s \"deep\"\n conv.s.v\n call.i @@throw@@ 1\n popz.v\n push.d 0\n ret.d");
    // The search result is stored before thrower is called, since the throw abandons this frame
    // and the lines after the call never run.
    DefineScript("between", "call.i vm_has_handler 0\n pop.v.v self.seen\n call.i thrower 0\n popz.v\n"
                            " push.d 0\n ret.d");
    // Opens a record with neither catch nor finally and closes it again, so the list is both
    // created and emptied inside a called frame.
    DefineScript("tidy", "push.i -1\n conv.i.v\n push.i -1\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
                         " call.i @@try_unhook@@ 0\n popz.v\n push.d 5\n ret.d");
    DefineScript("look", "call.i vm_has_handler 0\n ret.v");
    // 24 arguments whose both halves are bit patterns no pointer has.
    std::string litter;
    for (int i = 0; i < 24; ++i) litter += " push.l 8680820740569200760\n conv.l.v\n";
    litter += " call.i litter 24\n popz.v\n";

    // The litter call is repeated before between, so that the frames of between and thrower also
    // lie over leftover entries. The 7 is what the catch path of TryAround yields.
    RValue caught =
        Run(Code(".locals 1\n" + TryAround(litter + " call.i tidy 0\n popz.v\n" + litter + " call.i between 0\n")));
    EXPECT_DOUBLE_EQ(REAL_RValue(&caught), 7) << "the throw two frames down reaches the entry's catch";
    EXPECT_EQ(TextOf(g_exceptionVar), "deep");
    EXPECT_DOUBLE_EQ(Get(m_self, "seen").val, 1) << "the search passed the frames between";

    RValue closed = Run(Code(litter + " call.i tidy 0\n ret.v"));
    EXPECT_DOUBLE_EQ(REAL_RValue(&closed), 5) << "a try block opened and closed in a called function";
    RValue none = Run(Code(litter + " call.i look 0\n ret.v"));
    EXPECT_DOUBLE_EQ(REAL_RValue(&none), 0) << "no frame holds a try block";
}

TEST_F(Errors, StackStringsConvertInPlace)
{
    unsigned char entry[8];
    RefString* text = RefString::Create("12.5");
    std::memcpy(entry, &text, sizeof text);
    double out = 0;
    int type = 0, slot = 0;
    VMExec run{};
    // A stack entry for a string holds just the pointer, hence the 8 bytes copied above. On
    // success the result points at the caller's double, and both type outputs change to the real
    // type.
    unsigned char* at = ConvertStackEntryStringToDouble(entry, &out, &type, &slot, VMT_Real64, &run, "DoSub :: bad");
    EXPECT_EQ(at, reinterpret_cast<unsigned char*>(&out));
    EXPECT_DOUBLE_EQ(out, 12.5);
    EXPECT_EQ(type, VMT_Real64);
    EXPECT_EQ(slot, VMT_Real64);
    // The conversion leaves the reference with the test, which releases it here. The same holds
    // after the failed conversion below.
    text->dec();

    RefString* word = RefString::Create("abc");
    std::memcpy(entry, &word, sizeof word);
    ZTErrorCapture capture;
    // "abc" is no number, so the result is null and two errors follow in order: the one quoting
    // the string, then the text the caller passed in.
    EXPECT_EQ(ConvertStackEntryStringToDouble(entry, &out, &type, &slot, VMT_Real64, &run, "DoSub :: bad"), nullptr);
    ASSERT_EQ(capture.messages().size(), 2u);
    EXPECT_EQ(capture.messages()[0], "unable to convert string \"abc\" to float");
    EXPECT_EQ(capture.messages()[1], "DoSub :: bad");
    word->dec();
}

TEST_F(Errors, LocalsObjectsAreBareStructs)
{
    ZTObjectBase* locals = ZTAllocLocalStackNew(5);
    EXPECT_STREQ(locals->m_class, "Locals");
    EXPECT_EQ(locals->m_numVars, 5u);
    EXPECT_EQ(locals->m_pScope, nullptr);
    EXPECT_EQ(locals->m_pPrototype, nullptr);
    VM_FreeLocals(locals);
}

}  // namespace
}  // namespace vm_test
