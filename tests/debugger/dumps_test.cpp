// What the debugger reads as bytes: values, variable lists, an instance's
// built-in block, the running state and the commands that carry them.
#include "Files/Code/Code_Array.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/Debug_Dumps.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Support.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ScriptRef.h"
#include "debugger_fixture.h"
#include "support/running_room.h"

namespace debugger_test {
namespace {

using vm_test::ObjectValue;
using vm_test::Str;
using vm_test::Undefined;

std::string F64(double d) { return std::string(reinterpret_cast<const char*>(&d), 8); }
std::string F32(float f) { return std::string(reinterpret_cast<const char*>(&f), 4); }
std::string U64(uint64_t w) { return std::string(reinterpret_cast<const char*>(&w), 8); }

std::string Bytes(const Buffer_Standard& out) { return std::string(reinterpret_cast<const char*>(out.GetData()), size_t(out.Tell())); }

class DumpsTest : public DebuggerTest, public test_support::RunningRoom {
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        g_DebugVarNamesInst_Max = VARIABLE_ID_INSTANCE_BASE;
        g_bSendDebuggerOutput = true;
        TakeMirror();
        g_bSendDebuggerOutput = false;
    }
    void TearDown() override
    {
        LeaveRoom();
        DebuggerTest::TearDown();
    }
    // The structure counts as they stand: list, stack, map, queue, priority, grid.
    static std::string Counts()
    {
        using namespace Function_Data_Structures;
        return Word(uint32_t(listnumb)) + Word(uint32_t(stacknumb)) + Word(uint32_t(mapnumb)) + Word(uint32_t(queuenumb)) +
               Word(uint32_t(prionumb)) + Word(uint32_t(gridnumb));
    }
    Buffer_Standard m_out{256, eBuffer_Format_Grow, 1};
    CapturedSocket m_socket;
};

TEST_F(DumpsTest, ValuesAreTheirKindWordAndPayload)
{
    RValue noText;
    ZTCreateString(&noText, "x");
    RefString* record = noText.pRefString;
    noText.pRefString = nullptr;
    RValue marked = Real(3);
    marked.kind |= KIND_MARK_DS_LIST;
    RValue nullObject = ObjectValue(nullptr);
    RValue i32 = MakeValue(VALUE_INT32);
    i32.v32 = -2;
    RValue i64 = MakeValue(VALUE_INT64);
    i64.v64 = 0x123456789A;
    struct Case {
        const char* what;
        RValue value;
        std::string bytes;
    } const cases[] = {
        {"real", Real(1.5), Word(0) + F64(1.5)},
        {"string", Str("ab"), Word(1) + Text("ab")},
        {"string without text", noText, Word(1) + Text("<null>")},
        {"undefined", Undefined(), Word(5)},
        {"int32", i32, Word(7) + Word(0xFFFFFFFEu)},
        {"int64", i64, Word(10) + U64(0x123456789A)},
        {"null object", nullObject, Word(6) + U64(0) + Word(0)},
        {"marked real keeps its whole kind word", marked, Word(0x40000000u) + F64(3)},
    };
    for (const Case& c : cases) {
        Buffer_Standard out(16, eBuffer_Format_Grow, 1);
        RValue v = c.value;
        VM::WriteRValueToBuffer(&v, &out);
        EXPECT_EQ(Bytes(out), c.bytes) << c.what;
    }
    noText.pRefString = record;
    FREE_RValue(&noText);
}

TEST_F(DumpsTest, TextsAreCutAt256AndReadBackWithATerminator)
{
    const std::string longText(300, 'a');
    WriteStringTruncated(&m_out, longText.c_str());
    WriteStringTruncated(&m_out, "short");
    WriteString(&m_out, nullptr);
    EXPECT_EQ(Bytes(m_out), Word(256) + std::string(255, 'a') + std::string(1, '\0') + Text("short") + Text("<null>"));

    // A text as sent, one without its terminator, and lengths the bytes do not hold.
    struct Case {
        std::string bytes;
        const char* read;  // null: nothing read
    } const cases[] = {
        {Text("abc"), "abc"}, {Word(3) + "xyz", "xy"}, {Word(9) + "abc", nullptr}, {Word(0), nullptr}, {"\x01", nullptr},
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        Buffer_Standard in(bytes.data(), int(bytes.size()), eBuffer_Format_Fixed, 1, false);
        char* text = ReadString(&in);
        if (c.read == nullptr) {
            EXPECT_EQ(text, nullptr) << c.bytes.size();
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.read);
        }
        MemoryManager::Free(text);
    }
}

TEST_F(DumpsTest, VariableListsTakeIdsOrNames)
{
    // Globals: ids from 100000 are the scripts' own, sent less 100000.
    g_pGlobal->InternalGetZTVar(99999)->kind = VALUE_REAL;
    *g_pGlobal->InternalGetZTVar(100000) = Real(4);
    VM::GetGlobalVariables(&m_out, true);
    EXPECT_EQ(Bytes(m_out), Word(1) + Word(0) + Word(0) + F64(4));

    // Instance variables: ids the structure reply named go by id, later ones by name.
    ZTObjectBase* object = m_self;
    Set(object, "known", Real(1));
    Set(object, "added_later", Real(2));
    const int known = Slot("known");
    const int later = Slot("added_later");
    g_DebugVarNamesInst_Max = later;
    Buffer_Standard out(64, eBuffer_Format_Grow, 1);
    VM::GetInstanceVariables(&out, object, true);
    const std::string bytes = Bytes(out);
    EXPECT_EQ(WordAt(bytes, 0), 2u);
    EXPECT_NE(bytes.find(Word(uint32_t(known)) + Word(0) + F64(1)), std::string::npos);
    EXPECT_NE(bytes.find(Word(0xFFFFFFFFu) + Text("added_later") + Word(0) + F64(2)), std::string::npos);

    // Without entries, or without an object, only the count 0.
    Buffer_Standard none(16, eBuffer_Format_Grow, 1);
    VM::GetInstanceVariables(&none, object, false);
    VM::GetLocalVariables(&none, nullptr, true);
    VM::GetObjectBaseVariables(&none, nullptr, true);
    EXPECT_EQ(Bytes(none), Word(0) + Word(0) + Word(0));
}

TEST_F(DumpsTest, AnInstanceWithoutPathOrTimelineSendsTheirEmptyForms)
{
    EnterRoom();
    CInstance* instance = Spawn(-1);
    instance->m_x = 12.5f;
    instance->m_alarm[3] = 7;
    VM::WriteInstanceBuiltInVariables(&m_out, instance);
    const std::string bytes = Bytes(m_out);
    struct Field {
        const char* name;
        size_t offset;
        std::string bytes;
    } const fields[] = {
        {"id", 0, Word(uint32_t(instance->m_ID))},
        {"x", 8, F32(12.5f)},
        {"alarm 0", 88, Word(0xFFFFFFFFu)},
        {"alarm 3", 100, Word(7)},
        {"path_index and six zeros", 136, Word(0xFFFFFFFFu) + std::string(24, '\0')},
        {"no physics body", 224, std::string(72, '\0')},
        {"timeline", 296, Word(0xFFFFFFFFu) + Word(0) + F32(-1) + F32(-1) + Word(0)},
        {"sequence_instance, then no variables", 316, Word(5) + Word(0)},
    };
    ASSERT_EQ(bytes.size(), 324u);
    for (const Field& f : fields) EXPECT_EQ(bytes.substr(f.offset, f.bytes.size()), f.bytes) << f.name;
}

TEST_F(DumpsTest, TheHeldStateWithFlagsZeroHasNoEntries)
{
    EnterRoom();
    Spawn(-1);
    Run_Paused = true;
    m_socket.Serve(Request(11, Word(0)));
    const std::string reply = m_socket.Written();
    ASSERT_GE(reply.size(), 28u);
    EXPECT_EQ(WordAt(reply, 4), reply.size());
    EXPECT_EQ(WordAt(reply, 12), 1u);
    // No run is current: all ones; then globals, output, counts, instances,
    // render states, surfaces and the error message, all empty.
    EXPECT_EQ(reply.substr(28), U64(~uint64_t{0}) + Word(0) + Text("") + Counts() + Word(0) + Word(0) + Word(0) +
                                    Word(0) + Text(""));

    // Running: the brief state lists the instances when bit 0 asks.
    Run_Paused = false;
    m_socket.Serve(Request(11, Word(1)));
    const CInstance* only = g_pRunRoomInstances->m_Active.m_pFirst;
    EXPECT_EQ(m_socket.Written(), Word(0xBE11C0DEu) + Word(56) + Word(11) + Word(0) + Word(0) + Counts() + Word(1) +
                                      Word(uint32_t(only->m_ID)) + Word(uint32_t(only->m_ObjectIndex)));
}

TEST_F(DumpsTest, InstancesArraysAndObjectsAreReadOnlyWhenLive)
{
    EnterRoom();
    CInstance* instance = Spawn(-1);
    RValue array = Undefined();
    RefDynamicArrayOfRValue* elements = Result_NewArray(array);
    RValue two = Real(2);
    AddRValueToArray(elements, &two);
    const uint64_t arrayAddress = reinterpret_cast<uintptr_t>(elements);
    Set(m_self, "field", Real(9));
    const uint64_t objectAddress = reinterpret_cast<uintptr_t>(m_self);
    const uint64_t dead = 0x1000;

    // Instances: a known id and an unknown one.
    m_socket.Serve(Request(7, Word(2) + Word(uint32_t(instance->m_ID)) + Word(12345)));
    std::string reply = m_socket.Written();
    EXPECT_EQ(WordAt(reply, 12), 2u);
    EXPECT_EQ(WordAt(reply, 16), uint32_t(instance->m_ID));
    EXPECT_EQ(WordAt(reply, 20), 1u);
    EXPECT_EQ(reply.substr(reply.size() - 8), Word(12345) + Word(0));

    // Arrays: a live one sends its elements; any other address none.
    m_socket.Serve(Request(12, Word(2) + U64(arrayAddress) + Word(0) + U64(dead) + Word(0)));
    EXPECT_EQ(m_socket.Written(), Word(0xBE11C0DEu) + Word(68) + Word(12) + Word(2) + U64(arrayAddress) + Word(1) +
                                      Word(0) + Word(1) + Word(0) + F64(2) + U64(dead) + Word(0) + Word(0) + Word(0));

    // Objects: a live one sends its variables by name; a dead one is missing.
    m_socket.Serve(Request(8, Word(2) + U64(objectAddress) + U64(dead)));
    EXPECT_EQ(m_socket.Written(), Word(0xBE11C0DEu) + Word(uint32_t(12 + 4 + 8 + 4 + 4 + 10 + 12 + 8 + 4)) + Word(8) +
                                      Word(2) + U64(objectAddress) + Word(1) + Word(1) + Text("field") + Word(0) +
                                      F64(9) + U64(dead) + Word(0));

    // Counts beyond the request's bytes are cut to what came.
    m_socket.Serve(Request(12, Word(1000)));
    EXPECT_EQ(m_socket.Written(), Word(0xBE11C0DEu) + Word(16) + Word(12) + Word(0));
    FREE_RValue(&array);
}

TEST_F(DumpsTest, WatchesRunTheirSnippets)
{
    test_support::VMAssembled program = Assemble("push.d 6\n ret.d");
    const std::string code(reinterpret_cast<const char*>(program.buffer->m_pCode), size_t(program.buffer->Written()));
    const std::string watch = SnippetBytes({code, {}, {}, {}});
    m_socket.Serve(Request(10, Word(2) + Word(41) + watch + Word(42) + Word(7)));
    const std::string reply = m_socket.Written();
    EXPECT_EQ(reply.substr(12, 4 + 4 + 12), Word(2) + Word(41) + Word(0) + F64(6));
    // A watch whose snippet does not fit its bytes cannot be evaluated.
    EXPECT_EQ(reply.substr(32), Word(42) + Word(1) + Text("Unable to evaluate"));
}

// A watch that never ends is stopped after its share of instructions, with
// or without a debug server, in its own code, a script it calls or a run a
// built-in started: it cannot be evaluated, what its runs held is given up,
// and the next watch of the request is evaluated.
TEST_F(DumpsTest, AWatchThatNeverEndsIsStoppedAndTheNextIsEvaluated)
{
    RValue text = Undefined();
    ZTCreateString(&text, "held");
    RefString* held = text.pRefString;
    Set(g_pGlobal, "g", text);
    DeclareScripts({"spin"});
    DefineScript("spin", "push.v global.g\n push.s \"k\"\ntop:\n push.v global.g\n popz.v\n b top\n");
    RValue pointer = MakeValue(VALUE_PTR);
    pointer.ptr = Code("push.v global.g\ntop:\n b top\n");
    Set(g_pGlobal, "spinning", pointer);
    const auto snippet = [this](const char* program) {
        test_support::VMAssembled assembled = Assemble(program);
        return SnippetBytes({std::string(reinterpret_cast<const char*>(assembled.buffer->m_pCode),
                                         size_t(assembled.buffer->Written()))});
    };
    const std::string six = snippet("push.d 6\n ret.d");
    struct Case {
        const char* what;
        std::string watch;
    } const kCases[] = {
        {"a loop", snippet("push.v global.g\n push.v global.g\ntop:\n b top\n")},
        {"a loop in a called script", snippet("push.v global.g\n call.i spin 0\n ret.v")},
        {"a loop in a run a built-in started",
         snippet("push.v global.g\n push.v global.spinning\n call.i vm_run 1\n ret.v")},
    };
    const int64_t limit = g_VMSnippetInstructionLimit;
    for (const Case& c : kCases)
        for (const bool server : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (server ? "" : ", no debug server"));
            // The first at the game's own limit; the others need not take as long.
            g_VMSnippetInstructionLimit = &c == kCases && server ? limit : 100000;
            g_pServer = server ? m_server : nullptr;
            m_socket.Serve(Request(10, Word(2) + Word(41) + c.watch + Word(42) + six));
            g_pServer = m_server;
            const std::string reply = m_socket.Written();
            EXPECT_EQ(reply.substr(12), Word(2) + Word(41) + Word(1) + Text("Unable to evaluate") + Word(42) + Word(0) +
                                            F64(6));
            EXPECT_EQ(held->m_refCount, 1) << "what the stopped runs held is given up";
            EXPECT_EQ(g_VMSnippetInstructionsLeft, -1);
        }
    g_VMSnippetInstructionLimit = limit;
}

// Statics a watch makes are left to the collector: they are no root of the
// game's, and a watch evaluated again and again does not keep one each time.
TEST_F(DumpsTest, StaticsAWatchMakesAreNoRoot)
{
    auto* container = new GCObjectContainer();
    g_pGCObjectContainer = container;
    test_support::VMAssembled program = Assemble("brk -7\n push.d 6\n ret.d");
    const std::string watch = SnippetBytes(
        {std::string(reinterpret_cast<const char*>(program.buffer->m_pCode), size_t(program.buffer->Written()))});
    // The first evaluation may make the instance snippets run for without a
    // current run, which the container keeps.
    int before = 0;
    for (int i = 0; i < 4; ++i) {
        if (i == 1) before = container->m_pObjectMap->m_numUsed;
        m_socket.Serve(Request(10, Word(1) + Word(41) + watch));
        EXPECT_EQ(m_socket.Written().substr(12), Word(1) + Word(41) + Word(0) + F64(6));
    }
    EXPECT_EQ(container->m_pObjectMap->m_numUsed, before);
    g_pGCObjectContainer = nullptr;
}

}  // namespace
}  // namespace debugger_test

namespace debugger_test {
namespace {

Buffer_Standard* g_stackOut = nullptr;

void F_DumpStack(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    VM::WriteCallStack(g_stackOut, g_pCurrentExec, true);
    MakeReal(&result, 0);
}

// The call stack as "dump_stack" writes it where the code calls it.
class CallStackTest : public DumpsTest {
protected:
    void SetUp() override
    {
        DumpsTest::SetUp();
        static bool registered = false;
        if (!registered) Function_Add("dump_stack", F_DumpStack, 0, false);
        registered = true;
    }
    std::string CallStackOf(CCode* main)
    {
        Buffer_Standard out(256, eBuffer_Format_Grow, 1);
        g_stackOut = &out;
        Run(main);
        g_stackOut = nullptr;
        return Bytes(out);
    }
};

TEST_F(CallStackTest, TheCallStackNamesEachCallerOfTheCurrentPosition)
{
    DeclareScripts({"inner"});
    DefineScript("inner", ".args 1\n call.i dump_stack 0\n popz.v\n push.d 1\n ret.d");
    CCode* main = Code("push.d 7\n conv.d.v\n call.i inner 1\n ret.v");
    const std::string bytes = CallStackOf(main);
    // The running script's argument, then one caller: the code that called it, as self.
    ASSERT_GE(bytes.size(), 36u);
    EXPECT_EQ(bytes.substr(0, 20), Word(1) + Word(0) + F64(7) + Word(1));
    EXPECT_EQ(bytes.substr(20, 8), U64(reinterpret_cast<uintptr_t>(main->m_pVM->m_pCode)));
    EXPECT_EQ(bytes.substr(32, 4), Word(0xFFFFFFFFu)) << "self is a struct";

    Buffer_Standard none(8, eBuffer_Format_Grow, 1);
    VM::WriteCallStack(&none, nullptr, false);
    EXPECT_EQ(Bytes(none), Word(0xFFFFFFFFu));
}

// Each caller's record carries that caller's own arguments, however many the
// frames above it were given.
TEST_F(CallStackTest, EachCallerOfTheCallStackHasItsOwnArguments)
{
    DeclareScripts({"inner", "middle"});
    DefineScript("inner", ".args 1\n .flags 4\n call.i dump_stack 0\n popz.v\n push.d 1\n ret.d");
    DefineScript("middle", ".args 2\n .flags 4\n push.d 5\n conv.d.v\n call.i inner 1\n ret.v");
    CCode* main = Code("push.d 3\n conv.d.v\n push.d 2\n conv.d.v\n call.i middle 2\n ret.v");
    const std::string bytes = CallStackOf(main);
    Buffer_Standard ids(64, eBuffer_Format_Grow, 1);
    VM::WriteInstanceID(&ids, m_self);
    VM::WriteInstanceID(&ids, m_other);
    const std::string scope = Bytes(ids);
    // The running script's argument, then two callers, each after its code,
    // return offset, self and other: middle with its two, the entry with none.
    const std::string middleCode = U64(reinterpret_cast<uintptr_t>(Script_Data(1)->GetCode()->m_pVM->m_pCode));
    const size_t middleArgs = 20 + 12 + scope.size();
    ASSERT_GE(bytes.size(), middleArgs + 28);
    EXPECT_EQ(bytes.substr(0, 20), Word(1) + Word(0) + F64(5) + Word(2));
    EXPECT_EQ(bytes.substr(20, 8), middleCode);
    EXPECT_EQ(bytes.substr(32, scope.size()), scope);
    EXPECT_EQ(bytes.substr(middleArgs, 28), Word(2) + Word(0) + F64(2) + Word(0) + F64(3));
    const size_t entry = bytes.find(U64(reinterpret_cast<uintptr_t>(main->m_pVM->m_pCode)), middleArgs + 28);
    ASSERT_NE(entry, std::string::npos) << "the entry's record";
    EXPECT_EQ(bytes.substr(entry + 12 + scope.size(), 4), Word(0)) << "the entry was given no arguments";
}

}  // namespace
}  // namespace debugger_test
