// Assembles arbitrary bytes into an instruction stream, makes it the code of
// a script, and translates and runs it for a self and an other struct, as a
// game file's code entry would run. Most words are put together from their
// fields so that many streams pass the checks and reach the handlers: the
// generator follows the kinds on the stack and picks operand types that fit
// them, unless a byte says otherwise. Branches go forward only, so every run
// ends. Whatever the stream, translation refuses it or the run ends in a
// result, a reported error or a script exception; nothing may read or write
// outside the interpreter's own values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debugger.h"
#include "Files/Function/Function_Math.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "object-model/Function_Javascript.h"
#include "object-model/Javascript_Error.h"
#include "object-model/Javascript_Object.h"
#include "object-model/Javascript_Property.h"

namespace {

void F_FuzzSum(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    double sum = 0;
    for (int i = 0; i < argc; ++i) sum += REAL_RValue(&args[i]);
    result.v64 = 0;
    result.flags = 0;
    result.val = sum;
    result.kind = VALUE_REAL;
}

// "fuzz_enter": true for the first runs of the script in one input. The
// stream calls its own script; without a bound, calls in a row at every level
// would make the work grow without end.
int s_entries = 0;
void F_FuzzEnter(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result.v64 = 0;
    result.flags = 0;
    result.val = s_entries-- > 0 ? 1.0 : 0.0;
    result.kind = VALUE_BOOL;
}

void F_FuzzSelf(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    result.v64 = 0;
    result.flags = 0;
    result.pObj = reinterpret_cast<ZTObjectBase*>(self);
    result.kind = self != nullptr ? VALUE_OBJECT : VALUE_UNDEFINED;
}

// The string table: each entry a length word, the text and a terminator.
std::vector<uint8_t> s_strings;
std::vector<uint32_t> s_stringOffsets;

void Setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    g_fInhibitDefaultOutput = true;  // the consoles stay quiet: a long run would write gigabytes
    g_fNoErrorWindow = true;
    aborterror = false;
    option_aborterrors = false;
    InitJavaScriptFunctions();
    Function_Add("fuzz_sum", F_FuzzSum, -1, false);
    Function_Add("fuzz_self", F_FuzzSelf, 0, false);
    Function_Add("fuzz_enter", F_FuzzEnter, 0, false);
    s_strings.assign(4, 0);
    for (const char* text : {"", "1.5", "abc", "true", "length", "k"}) {
        s_stringOffsets.push_back(static_cast<uint32_t>(s_strings.size()));
        const auto n = static_cast<uint32_t>(std::strlen(text));
        for (int i = 0; i < 4; ++i) s_strings.push_back(static_cast<uint8_t>(n >> (8 * i)));
        s_strings.insert(s_strings.end(), text, text + n);
        s_strings.push_back(0);
        while (s_strings.size() % 4 != 0) s_strings.push_back(0);
    }
    g_VMStackLimit = 48 * 1024;  // a few dozen frames reach it
}

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    uint8_t U8() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

enum Kind : uint8_t { K4, K8, KS, KV };

class Generator {
public:
    // breakpoints: whether break words may stop at a breakpoint. A run with a
    // debug server waits at one for a debugger, which never comes here.
    Generator(Bytes& in, bool breakpoints) : m_in(in), m_breakpoints(breakpoints) {}

    std::vector<uint32_t> Build()
    {
        int hook = -1, sum = -1, self = -1, enter = -1;
        Code_Function_Find("@@try_hook@@", &hook);
        Code_Function_Find("fuzz_sum", &sum);
        Code_Function_Find("fuzz_self", &self);
        Code_Function_Find("fuzz_enter", &enter);
        // The script returns at once once its entries are used up.
        Start();
        Emit(Word(VMO_Call, VMT_Int32, 0, 0, true));
        Emit(static_cast<uint32_t>(enter));
        Start();
        Emit(Word(VMO_Conv, VMT_Value, VMT_Bool, 0, false));
        Start();
        Emit((static_cast<uint32_t>(VMO_BranchTrue) << 24) | 2u);
        Start();
        Emit(static_cast<uint32_t>(VMO_Exit) << 24);
        for (int n = 0; n < 200 && !m_in.Empty(); ++n) Instruction(hook, sum, self);
        // Branches past the last instruction land on the exit that ends the
        // stream; the catch handlers follow it.
        const size_t count = m_starts.size();
        Start();
        Emit(static_cast<uint32_t>(VMO_Exit) << 24);
        // Each handler closes its try block first, so that a report inside it
        // goes on outward instead of resuming at the handler again.
        int unhook = -1, finish = -1;
        Code_Function_Find("@@try_unhook@@", &unhook);
        Code_Function_Find("@@finish_catch@@", &finish);
        for (Fixup& f : m_fixups) {
            if (!f.constant) continue;
            f.target = m_starts.size();
            for (const int id : {unhook, finish}) {
                Start();
                Emit(Word(VMO_Call, VMT_Int32, 0, 0, true));
                Emit(static_cast<uint32_t>(id));
                Start();
                Emit(Word(VMO_PopNull, VMT_Value, 0, 0, false));
            }
            Start();
            Emit(Word(VMO_PopNull, VMT_Value, 0, 0, false));  // the exception
            Start();
            Emit(static_cast<uint32_t>(VMO_Exit) << 24);
        }
        // Forward targets: instruction numbers, resolved to offsets now.
        for (const Fixup& f : m_fixups) {
            const size_t target = m_starts[f.constant ? f.target : std::min(f.target, count)];
            const auto words = static_cast<int32_t>(target) - static_cast<int32_t>(m_starts[f.from]);
            if (f.constant)
                m_words[f.at] = static_cast<uint32_t>(target * 4);
            else
                m_words[f.at] = (m_words[f.at] & 0xFF800000u) | (static_cast<uint32_t>(words) & 0x7FFFFFu);
        }
        return m_words;
    }

private:
    struct Fixup {
        size_t at;      // the word to write
        size_t from;    // the instruction the branch belongs to
        size_t target;  // an instruction number
        bool constant;  // a pushed offset (a try target) rather than a branch field
    };

    static uint32_t Word(int opcode, int type1, int type2, uint32_t low, bool operand)
    {
        return (static_cast<uint32_t>(opcode) << 24) | (operand ? VM_OPERAND_BIT : 0u) |
               (static_cast<uint32_t>(type1 & 0xF) << 16) | (static_cast<uint32_t>(type2 & 0xF) << 20) | (low & 0xFFFF);
    }
    void Start() { m_starts.push_back(m_words.size()); }
    void Emit(uint32_t word) { m_words.push_back(word); }
    size_t Later() { return m_starts.size() + 1 + m_in.U8() % 8; }

    static int TypeOf(Kind k) { return k == K4 ? VMT_Int32 : k == K8 ? VMT_Real64 : k == KS ? VMT_String : VMT_Value; }
    // The type of the entry depth places down, as the generator believes it; random on request.
    int FittingType(size_t depth)
    {
        const uint8_t pick = m_in.U8();
        if (pick < 200 && depth < m_kinds.size()) return TypeOf(m_kinds[m_kinds.size() - 1 - depth]);
        static const int kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 15};
        return kTypes[pick % 10];
    }
    void Pop(size_t n)
    {
        while (n-- > 0 && !m_kinds.empty()) m_kinds.pop_back();
    }
    void PushKind(int type)
    {
        switch (type) {
        case VMT_Real64: case VMT_Int64: m_kinds.push_back(K8); break;
        case VMT_Real32: case VMT_Int32: case VMT_Bool: case VMT_Short: m_kinds.push_back(K4); break;
        case VMT_String: m_kinds.push_back(KS); break;
        case VMT_Value: m_kinds.push_back(KV); break;
        default: break;
        }
    }
    uint32_t Reference()
    {
        static const uint32_t kSlots[] = {100000, 100001, 100002, 0, 1, 5};
        const uint8_t flags = m_in.U8();
        uint32_t ref = kSlots[flags % 6] & 0x7FFFFFF;
        if ((flags & 0x08) != 0) ref |= 0x80000000u;  // no index
        if ((flags & 0x10) != 0) ref |= 0x20000000u;  // scope in the word
        if ((flags & 0x20) != 0) ref |= 0x10000000u;  // prepare
        if ((flags & 0xC0) == 0xC0) ref |= 0x40000000u;
        return ref;
    }
    // For a reference with an array index and its scope in the word, now and
    // then the index pushed just before it: -1 to 4, below, inside and past
    // the arrays that stores grow.
    void ElementIndex(uint32_t ref)
    {
        if ((ref & 0xA0000000u) != 0x20000000u || (m_in.U8() & 3) == 0) return;
        Start();
        Emit(Word(VMO_Push, VMT_Int32, 0, 0, true));
        Emit(static_cast<uint32_t>(static_cast<int>(m_in.U8() % 6) - 1));
        m_kinds.push_back(K4);
    }
    int Scope()
    {
        static const int kScopes[] = {-1, -2, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16, 0, 3, -3, -4};
        return kScopes[m_in.U8() % 18];
    }
    void PushValue()
    {
        Start();
        Emit(Word(VMO_Push, VMT_Int32, 0, 0, true));
        Emit(m_in.U8() % 4);
        Start();
        Emit(Word(VMO_Conv, VMT_Int32, VMT_Value, 0, false));
        m_kinds.push_back(KV);
    }

    void Instruction(int hook, int sum, int self)
    {
        const uint8_t form = m_in.U8();
        switch (form % 20) {
        case 0: case 1: {  // constants
            const int type = FittingType(100);
            Start();
            switch (type) {
            case VMT_Real64: Emit(Word(VMO_Push, type, 0, 0, true)); Emit(0); Emit(m_in.U8() % 2 ? 0x3FF80000u : 0x40590000u); break;
            case VMT_Int64: Emit(Word(VMO_Push, type, 0, 0, true)); Emit(m_in.U32()); Emit(m_in.U8() % 2 ? 0 : 0xFFFFFFFFu); break;
            case VMT_String: Emit(Word(VMO_Push, type, 0, 0, true)); Emit(m_in.U8() % 7); break;
            case VMT_Short: Emit(Word(VMO_Push, type, 0, m_in.U16(), false)); break;
            case VMT_Value: Emit(Word(VMO_Push, VMT_Int32, 0, 0, true)); Emit(static_cast<uint32_t>(static_cast<int8_t>(m_in.U8()))); Start(); Emit(Word(VMO_Conv, VMT_Int32, VMT_Value, 0, false)); break;
            default: Emit(Word(VMO_Push, type, 0, 0, true)); Emit(static_cast<uint32_t>(static_cast<int8_t>(m_in.U8()))); break;
            }
            PushKind(type == VMT_Value ? VMT_Value : type);
            break;
        }
        case 2: case 3: {  // variable reads
            const uint32_t ref = Reference();
            const int scope = Scope();
            ElementIndex(ref);
            if ((ref & 0x20000000u) == 0) {
                Start();
                Emit(Word(VMO_PushImmediate, VMT_Short, 0, static_cast<uint32_t>(scope), false));
            }
            Start();
            Emit(Word(VMO_Push, VMT_Value, 0, static_cast<uint32_t>(scope), true));
            Emit(ref);
            Pop(2);
            m_kinds.push_back(KV);
            break;
        }
        case 4: case 5: {  // stores
            const uint32_t ref = Reference();
            const int scope = Scope();
            const bool valueFirst = (m_in.U8() & 1) != 0;
            if (!valueFirst) ElementIndex(ref);
            const int type2 = FittingType(0);
            Start();
            Emit(Word(VMO_Pop, valueFirst ? VMT_Int32 : VMT_Value, type2, static_cast<uint32_t>(scope), true));
            Emit(ref);
            Pop(2);
            break;
        }
        case 6: {  // rearranging pops and duplicates
            const uint8_t pick = m_in.U8();
            Start();
            if ((pick & 1) != 0) {
                Emit(Word(VMO_Pop, VMT_Short, FittingType(0), m_in.U16(), false));
            } else {
                const int type = FittingType(0);
                const uint32_t low = (pick & 2) != 0 ? (0x8000u | (m_in.U8() % 3) | ((m_in.U8() % 3u) << 11)) : m_in.U8() % 3u;
                Emit((static_cast<uint32_t>(VMO_Dup) << 24) | (static_cast<uint32_t>(type) << 16) | low);
                if ((low & 0x8000u) == 0) for (uint32_t i = 0; i <= low; ++i) PushKind(type);
            }
            break;
        }
        case 7: {  // conversions
            const int from = FittingType(0);
            static const int kTo[] = {0, 1, 2, 3, 4, 5, 6, 9};
            const int to = kTo[m_in.U8() % 8];
            const uint32_t variant = m_in.U8() < 200 ? 0u : m_in.U8() % 4u;
            Start();
            Emit(Word(VMO_Conv, from, to, variant << 8, false));
            Pop(1);
            PushKind(variant == 0 ? to : (variant & 1) != 0 ? VMT_Int32 : VMT_Value);
            break;
        }
        case 8: case 9: {  // operators
            static const int kOps[] = {VMO_Mul, VMO_Div, VMO_Rem, VMO_Mod, VMO_Add, VMO_Sub, VMO_And, VMO_Or, VMO_Xor, VMO_Shl, VMO_Shr};
            const int op = kOps[m_in.U8() % 11];
            const int right = FittingType(0), left = FittingType(1);
            const uint32_t variant = m_in.U8() < 200 ? 0u : m_in.U8() % 3u;
            Start();
            Emit(Word(op, right, left, variant << 8, false));
            Pop(2);
            m_kinds.push_back(right == VMT_Value || left == VMT_Value || variant != 0 ? KV : right == VMT_Int32 && left == VMT_Int32 ? K4 : K8);
            break;
        }
        case 10: {  // unary operators and comparisons
            const uint8_t pick = m_in.U8();
            const int type = FittingType(0);
            Start();
            if ((pick & 1) != 0) {
                Emit(Word((pick & 2) != 0 ? VMO_Neg : VMO_Not, type, 0, (m_in.U8() % 3u) << 8, false));
            } else {
                Emit(Word(VMO_Set, type, FittingType(1), (m_in.U8() % 11u) << 8, false));
                Pop(2);
                m_kinds.push_back(K4);
            }
            break;
        }
        case 11: {  // forward branches
            const int opcode = VMO_Branch + m_in.U8() % 3;
            Start();
            m_fixups.push_back(Fixup{m_words.size(), m_starts.size() - 1, Later(), false});
            Emit(static_cast<uint32_t>(opcode) << 24);
            if (opcode != VMO_Branch) Pop(1);
            break;
        }
        case 12: case 13: {  // calls
            const uint8_t pick = m_in.U8();
            const int argc = pick % 4;
            for (int i = 0; i < argc && (pick & 0x80) == 0; ++i) PushValue();
            if ((pick & 0x30) == 0x30) {
                PushValue();  // target
                Start();
                Emit(Word(VMO_Push, VMT_Int32, 0, 0, true));  // function: a built-in or script id
                Emit((pick & 0x40) != 0 ? static_cast<uint32_t>(sum) : 100000u);
                Start();
                Emit(Word(VMO_Conv, VMT_Int32, VMT_Value, 0, false));
                Start();
                Emit(Word(VMO_Call, VMT_Value, 0, static_cast<uint32_t>(argc), false));
                Pop(static_cast<size_t>(argc) + 2);
            } else {
                static const uint32_t kIds[] = {100000, 499999, 500001, 100005};
                const uint32_t id = (pick & 0x30) == 0 ? static_cast<uint32_t>(sum)
                                    : (pick & 0x30) == 0x10 ? (argc == 0 ? static_cast<uint32_t>(self) : static_cast<uint32_t>(sum))
                                                            : kIds[pick % 4];
                Start();
                Emit(Word(VMO_Call, VMT_Int32, 0, static_cast<uint32_t>(argc), true));
                Emit(id);
                Pop(static_cast<size_t>(argc));
            }
            m_kinds.push_back(KV);
            break;
        }
        case 14: {  // a try block whose catch handler follows the stream
            for (int i = 0; i < 2; ++i) {
                Start();
                Emit(Word(VMO_Push, VMT_Int32, 0, 0, true));
                if (i == 1) {
                    m_fixups.push_back(Fixup{m_words.size(), m_starts.size() - 1, 0, true});
                    Emit(0);
                } else {
                    Emit(0xFFFFFFFFu);  // no finally
                }
                Start();
                Emit(Word(VMO_Conv, VMT_Int32, VMT_Value, 0, false));
            }
            Start();
            Emit(Word(VMO_Call, VMT_Int32, 0, 2, true));
            Emit(static_cast<uint32_t>(hook));
            m_kinds.push_back(KV);
            break;
        }
        case 15: {  // with
            const uint8_t pick = m_in.U8();
            if ((pick & 1) != 0) {
                Start();
                Emit(Word(VMO_PushImmediate, VMT_Short, 0, (pick & 2) != 0 ? 0xFFF7u : 0xFFFFu, false));
            }
            Start();
            m_fixups.push_back(Fixup{m_words.size(), m_starts.size() - 1, Later(), false});
            Emit((static_cast<uint32_t>(VMO_PushEnv) << 24) | ((pick & 4) != 0 ? 0x00800000u : 0u));
            Start();
            Emit((static_cast<uint32_t>(VMO_PopEnv) << 24) | ((pick & 8) != 0 ? 0x00F00000u : 0u));
            break;
        }
        case 16: {  // ends
            Start();
            Emit((static_cast<uint32_t>(m_in.U8() % 2 ? VMO_Ret : VMO_Exit) << 24) |
                 (static_cast<uint32_t>(FittingType(0)) << 16));
            m_kinds.clear();
            break;
        }
        case 17: {  // discards and break codes
            const uint8_t pick = m_in.U8();
            Start();
            if ((pick & 1) != 0) {
                Emit(Word(VMO_PopNull, FittingType(0), 0, 0, false));
                Pop(1);
            } else {
                const int code = -static_cast<int>(m_in.U8() % 12);
                Emit(0xFFFF0000u | static_cast<uint16_t>(code == 0 && !m_breakpoints ? -1 : code));
            }
            break;
        }
        case 18: {  // the other pushes
            static const int kOps[] = {VMO_PushLocal, VMO_PushGlobal, VMO_PushBuiltin};
            Start();
            Emit(Word(kOps[m_in.U8() % 3], VMT_Value, 0, 0, true));
            Emit(m_in.U8() % 8);
            m_kinds.push_back(KV);
            break;
        }
        default: {  // any word at all, but for the ways back: branches go forward, try blocks are the generator's
            const uint32_t word = m_in.U32();
            const int opcode = VM_Opcode(word);
            Start();
            if (word < VM_BREAK_WORD_MIN && opcode >= VMO_Branch && opcode <= VMO_BranchFalse)
                m_fixups.push_back(Fixup{m_words.size(), m_starts.size() - 1, Later(), false});
            else if (word < VM_BREAK_WORD_MIN && (opcode == VMO_PushEnv || opcode == VMO_PopEnv))
                m_fixups.push_back(Fixup{m_words.size(), m_starts.size() - 1, Later(), false});
            Emit(word >= VM_BREAK_WORD_MIN && (word & 0xFFFFu) == 0 && !m_breakpoints ? word | 0xFFFFu : word);
            const int operand = VM_InstructionSize(word) - 4;
            for (int i = 0; i < operand; i += 4) {
                const uint32_t value = m_in.U32();
                const bool opensTry = opcode == VMO_Call && i == 0 && value == static_cast<uint32_t>(hook);
                Emit(opensTry ? static_cast<uint32_t>(sum) : value);
            }
            break;
        }
        }
    }

    Bytes& m_in;
    bool m_breakpoints;
    std::vector<uint32_t> m_words;
    std::vector<size_t> m_starts;  // first word of each instruction
    std::vector<Fixup> m_fixups;
    std::vector<Kind> m_kinds;
};

// The program's state between inputs: no object, variable or script survives one.
void Reset()
{
    PopContextStack(g_ContextStackTop);
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < g_slotObjects.m_capacity; ++i) {
            ZTObjectBase* object = g_slotObjects.m_slots[i];
            if (object == nullptr || (object->m_kind == OBJECT_KIND_ARRAY) != (pass == 1)) continue;
            if (pass == 1) {
                auto* array = static_cast<RefDynamicArrayOfRValue*>(object);
                for (int e = 0; e < array->m_length; ++e) {
                    const uint32_t kind = array->m_Array[e].kind & MASK_KIND_RVALUE;
                    if (kind == VALUE_ARRAY || kind == VALUE_OBJECT) SetUndefined(&array->m_Array[e]);
                }
            }
            // Wiped in slot order: a dispose run here could read an object
            // freed just before.
            ZTObjectBase::FreeWithoutDispose(object, true);
        }
    ZTObjectBase::FreeAll();
    for (auto& gen : g_GCGens) gen.Reset();
    ResetGCRefs();
    FREE_RValue(&g_exceptionVar);
    SetUndefined(&g_exceptionVar);
    g_fThrownExceptionUnwinding = false;
    g_fDoExceptionUnwind = false;
    g_caughtExec = nullptr;
    g_pGlobal = nullptr;
    g_pScopeHead = nullptr;
    // The shared objects made on first use went with everything else, as
    // at the engine's own teardown: the next input makes its own.
    g_pGCObjectContainer = nullptr;
    g_pZTHVLMethodPrototype = nullptr;
    g_pHVLPrototype = nullptr;
    g_ZTJSStandardBuiltInObjectPrototype = nullptr;
    JS_Standard_Builtin_Function_Prototype = nullptr;
    g_CurrentArrayOwner = nullptr;
    g_pArraySetContainer = nullptr;
    g_pSavedArraySetContainer = nullptr;
    Argument = nullptr;
    g_ArgumentCount = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4096) return 0;
    Setup();
    Bytes in(data, size);
    // The first byte: whether reports are thrown as script exceptions (as in
    // a loaded game) or only recorded, what the code declares, and the loop it
    // runs in: the fast loop, the debugging loop (a debug server exists) or
    // the traced one (every read and store through the general road).
    const uint8_t mode = in.U8();
    s_entries = 24;
    Generator generator(in, (mode & 0x40) == 0);
    const std::vector<uint32_t> words = generator.Build();

    g_fSuppressErrors = false;
    Code_Error_Occured = false;
    g_fGarbageCollection = true;
    Code_Variable_Init(0, 0, 0);
    g_nLocalVariables = 8;
    g_pWADBaseAddress = s_strings.data();
    g_GameFileSize = static_cast<int32_t>(s_strings.size());
    g_pWADEndAddress = g_pWADBaseAddress + g_GameFileSize;
    g_pStringOffsets = s_stringOffsets.data();
    g_nStrings = static_cast<int32_t>(s_stringOffsets.size());
    g_pGlobal = ZTObjectBase::Alloc(16, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    g_pScopeHead = g_pGlobal;
    ZTObjectBase* self = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZTObjectBase* other = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);

    // One script, whose code is the stream: calls of script 0 call it again.
    Script_Main_number = 1;
    Script_Main_items = static_cast<CScript**>(ZTAlloc(sizeof(CScript*)));
    Script_Main_names = static_cast<char**>(ZTAlloc(sizeof(char*)));
    Script_Main_items[0] = new CScript();
    Script_Main_names[0] = ZTStrDup("fuzz");
    Script_Main_items[0]->m_pName = Script_Main_names[0];
    auto* code = new CCode(0, false);
    auto* buffer = new VMBuffer();
    buffer->m_size = static_cast<int32_t>(words.size() * 4);
    buffer->m_pCode = static_cast<unsigned char*>(
        MemoryManager::Alloc(words.empty() ? 4 : words.size() * 4, __FILE__, __LINE__, true));
    if (!words.empty()) std::memcpy(buffer->m_pCode, words.data(), words.size() * 4);
    code->m_pVM = buffer;
    code->m_pName = Script_Main_names[0];
    code->m_argsCount = mode & 3;
    code->m_localsCount = 4;
    code->m_flags |= (mode & 4) != 0 ? CODE_FLAG_HAS_STATICS : 0u;
    Script_Main_items[0]->m_pCode = code;

    {
        ZTErrorCapture capture;
        if ((mode & 8) == 0) g_fSuppressErrors = false;  // reports become script exceptions
        RValue args[2];
        for (RValue& a : args) {
            a.v64 = 0;
            a.flags = 0;
            a.val = 2;
            a.kind = VALUE_REAL;
        }
        RValue result;
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNDEFINED;
        static DbgServer* const s_server = new DbgServer(true);
        g_pServer = (mode & 0x40) != 0 ? s_server : nullptr;
        g_fVMDebug = (mode & 0xC0) == 0x80;
        try {
            VM::Exec(code, self, other, &result, nullptr, ((mode >> 4) & 3) % 3, args);
        } catch (const ZTHVLException&) {
        }
        g_pServer = nullptr;
        g_fVMDebug = false;
        FREE_RValue(&result);
        for (RValue& a : args) FREE_RValue(&a);
        g_fSuppressErrors = true;
    }
    if (g_pCurrentExec != nullptr) __builtin_trap();  // a run left linked

    Script_Free();
    Reset();
    g_fSuppressErrors = false;
    return 0;
}
