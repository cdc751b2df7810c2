// Interpreter tests: programs written with the test assembler become code
// entries and scripts, run for a self and an other struct, with a string
// table, a global object and a few test built-ins. The variable tables exist,
// so reports become script exceptions as in a loaded game.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Debug/Debugger.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"
#include "object-model/Function_Javascript.h"
#include "support/value_makers.h"
#include "support/vm_assembler.h"

extern int New_Room;

namespace vm_test {

// The reference to argument k (scope -15).
inline std::string ArgRef(int k) { return "arg.#" + std::to_string(g_nStartGlobalVariables + 2 + k); }

// try { <body> } catch (e) { return what the stack held under the try }: the
// caught value goes (into local e: the code needs one local), the real 7
// pushed before the hook is returned.
inline std::string TryAround(const std::string& body)
{
    return "push.d 7\n conv.d.v\n push.i -1\n conv.i.v\n push.i @caught\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n" +
           body + " ret.v\ncaught:\n pop.v.v local.e\n call.i @@finish_catch@@ 0\n popz.v\n ret.v";
}

inline RValue Undefined() { return MakeValue(VALUE_UNDEFINED); }
inline RValue Str(const char* text) { return String(text); }
inline RValue ObjectValue(ZTObjectBase* object)
{
    RValue v = MakeValue(VALUE_OBJECT);
    v.pObj = object;
    return v;
}
inline std::string TextOf(const RValue& v)
{
    return (v.kind & MASK_KIND_RVALUE) == VALUE_STRING && v.pRefString != nullptr && v.pRefString->get() != nullptr
               ? v.pRefString->get()
               : "";
}

// --- test built-ins
// "vm_sum": the real sum of its arguments.
inline void F_VmSum(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    double sum = 0;
    for (int i = 0; i < argc; ++i) sum += REAL_RValue(&args[i]);
    result = Real(sum);
}
// "vm_fail": reports its string argument as a run-time error.
inline void F_VmFail(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    ZTError("%s", argc > 0 ? TextOf(args[0]).c_str() : "");
}
// "vm_self": the object self arrives as.
inline void F_VmSelf(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    result.v64 = 0;
    result.flags = 0;
    result.pObj = reinterpret_cast<ZTObjectBase*>(self);
    result.kind = VALUE_OBJECT;
}
// "vm_aligned": the real 1 when the arguments arrive 8-byte aligned.
inline void F_VmAligned(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = Real((reinterpret_cast<uintptr_t>(args) & 7) == 0 ? 1 : 0);
}
// "vm_run": runs the code entry whose address is argument 0 (nested run).
inline void F_VmRun(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    auto* code = static_cast<CCode*>(args[0].ptr);
    RValue out = Undefined();
    VM::Exec(code, reinterpret_cast<ZTObjectBase*>(self), reinterpret_cast<ZTObjectBase*>(other), &out, nullptr, 0,
             nullptr);
    result = out;
}

// "vm_count": the number of its arguments.
inline void F_VmCount(RValue& result, CInstance*, CInstance*, int argc, RValue*) { result = Real(argc); }
// "vm_arg_count": the argument count of the script that calls it.
inline void F_VmArgCount(RValue& result, CInstance*, CInstance*, int, RValue*) { result = Real(g_ArgumentCount); }
// "vm_proto": the prototype of the object self arrives as.
inline void F_VmProto(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    result.v64 = 0;
    result.flags = 0;
    result.pObj = self != nullptr ? reinterpret_cast<ZTObjectBase*>(self)->m_pPrototype : nullptr;
    result.kind = VALUE_OBJECT;
}

// Turns the bytecode machine's trace on (a true argument) or off.
inline void F_VmTrace(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    g_fVMDebug = BOOL_RValue(&args[0]);
    result = Real(0);
}

inline void RegisterTestBuiltins()
{
    static bool registered = false;
    if (registered) return;
    registered = true;
    // The reserved built-ins: throw, the try hooks.
    InitJavaScriptFunctions();
    Function_Add("vm_sum", F_VmSum, -1, false);
    Function_Add("vm_fail", F_VmFail, 1, false);
    Function_Add("vm_self", F_VmSelf, 0, false);
    Function_Add("vm_aligned", F_VmAligned, -1, false);
    Function_Add("vm_run", F_VmRun, 1, false);
    Function_Add("vm_count", F_VmCount, -1, false);
    // The same handler recorded with one argument, as built-ins with optional ones are.
    Function_Add("vm_count_one", F_VmCount, 1, false);
    Function_Add("vm_arg_count", F_VmArgCount, 0, false);
    Function_Add("vm_proto", F_VmProto, 0, false);
    Function_Add("vm_trace", F_VmTrace, 1, false);
}

// Runs take the debugging loop for the life of the scope (a debug server
// exists, no debugger is connected); otherwise the fast loop.
class LoopChoice {
public:
    explicit LoopChoice(bool debugging) : m_server(debugging ? new DbgServer(true) : nullptr) { g_pServer = m_server; }
    ~LoopChoice()
    {
        g_pServer = nullptr;
        delete m_server;
    }
    LoopChoice(const LoopChoice&) = delete;
    LoopChoice& operator=(const LoopChoice&) = delete;

private:
    DbgServer* m_server;
};

class VMTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fSuppressErrors = false;
        Code_Error_Occured = false;
        aborterror = false;
        option_aborterrors = false;
        g_fNoErrorWindow = true;
        New_Room = -1;
        g_fGarbageCollection = true;
        g_NewObjGCgen = 0;
        for (auto& gen : g_GCGens) gen.Reset();
        ResetGCRefs();
        PopContextStack(g_ContextStackTop);
        g_CurrentArrayOwner = nullptr;
        g_HVLMathEpsilon = 0.00001;
        Code_Variable_Init(0, 0, 0);
        m_savedSubFunctions = g_subFunctionsOption;
        g_subFunctionsOption = true;  // names of variable ids come from the instance name table
        RegisterTestBuiltins();
        g_nLocalVariables = 8;
        g_pGlobal = ZTObjectBase::Alloc(16, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        g_pScopeHead = g_pGlobal;
        m_self = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        m_other = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        Argument = nullptr;
        g_ArgumentCount = 0;
    }

    void TearDown() override
    {
        m_codes.clear();
        Script_Free();
        g_pWADBaseAddress = g_pWADEndAddress = nullptr;
        g_GameFileSize = 0;
        g_pStringOffsets = nullptr;
        g_nStrings = 0;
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
                ZTObjectBase::Free(object, true);
            }
        ZTObjectBase::FreeAll();
        for (auto& gen : g_GCGens) gen.Reset();
        ResetGCRefs();
        g_pGlobal = nullptr;
        g_pScopeHead = nullptr;
        g_CurrentArrayOwner = nullptr;
        g_VMStackLimit = 4 * 1024 * 1024;
        g_fSuppressErrors = false;
        g_subFunctionsOption = m_savedSubFunctions;
    }

    // --- programs

    // Names scripts before their code exists, so programs can call each other.
    void DeclareScripts(const std::vector<std::string>& names)
    {
        Script_Free();
        Script_Main_number = static_cast<int32_t>(names.size());
        Script_Main_items = static_cast<CScript**>(ZTAlloc(sizeof(CScript*) * names.size()));
        Script_Main_names = static_cast<char**>(ZTAlloc(sizeof(char*) * names.size()));
        for (size_t i = 0; i < names.size(); ++i) {
            Script_Main_items[i] = new CScript();
            Script_Main_names[i] = ZTStrDup(names[i].c_str());
            Script_Main_items[i]->m_pName = Script_Main_names[i];
            m_scriptIndex[names[i]] = static_cast<int>(i);
        }
    }

    test_support::VMAssembled Assemble(const std::string& text)
    {
        test_support::VMAssembler assembler(test_support::GameNames(m_scriptIndex, m_strings));
        test_support::VMAssembled out = assembler.Assemble(text);
        m_gameStrings.Install(m_strings);
        return out;
    }

    // A code entry over the program; the fixture owns it.
    CCode* Code(const std::string& text, const char* name = "gml_Script_test")
    {
        test_support::VMAssembled program = Assemble(text);
        EXPECT_EQ(program.error, "") << text;
        auto code = std::make_unique<CCode>(static_cast<int>(m_codes.size()), false);
        Fill(code.get(), program, name);
        m_codes.push_back(std::move(code));
        return m_codes.back().get();
    }

    // Gives a declared script its code.
    void DefineScript(const std::string& name, const std::string& text)
    {
        test_support::VMAssembled program = Assemble(text);
        ASSERT_EQ(program.error, "") << text;
        CScript* script = Script_Main_items[m_scriptIndex.at(name)];
        script->m_pCode = new CCode(m_scriptIndex.at(name), false);
        Fill(script->m_pCode, program, script->m_pName);
    }

    static void Fill(CCode* code, test_support::VMAssembled& program, const char* name)
    {
        code->m_pVM = program.buffer.release();
        code->m_pName = name;
        code->m_argsCount = program.args;
        code->m_localsCount = program.locals;
        code->m_entry = program.entry;
        code->m_flags |= static_cast<uint32_t>(program.flags);
    }

    // Runs code for self and other; the value it leaves.
    RValue Run(CCode* code, std::vector<RValue> args = {})
    {
        RValue result = Undefined();
        try {
            VM::Exec(code, m_self, m_other, &result, nullptr, static_cast<int>(args.size()), args.data());
        } catch (const ZTHVLException& e) {
            ADD_FAILURE() << "script error: " << MessageOf(e);
        }
        for (RValue& arg : args) FREE_RValue(&arg);
        return result;
    }

    // Runs a program; it must return a number, expected.
    void ExpectNumber(const char* name, const std::string& program, double expected)
    {
        SCOPED_TRACE(name);
        RValue result = Run(Code(program));
        EXPECT_TRUE(KindInSet(result.kind, KIND_MASK_NUMERIC)) << result.kind;
        EXPECT_DOUBLE_EQ(REAL_RValue(&result), expected);
        FREE_RValue(&result);
    }

    // The "message" of a script exception's value.
    static std::string MessageOf(const ZTHVLException& e, const char* field = "message")
    {
        const RValue& value = e.GetExceptionObject();
        if ((value.kind & MASK_KIND_RVALUE) != VALUE_OBJECT || value.pObj == nullptr) return "<not a struct>";
        const RValue* text = value.pObj->FindValue(field);
        return text != nullptr ? TextOf(*text) : "<none>";
    }

    // Runs code with errors recorded instead of raised; the messages.
    std::vector<std::string> RunCaptured(CCode* code, RValue* result = nullptr)
    {
        ZTErrorCapture capture;
        RValue out = Undefined();
        VM::Exec(code, m_self, m_other, &out, nullptr, 0, nullptr);
        if (result != nullptr)
            *result = out;
        else
            FREE_RValue(&out);
        return capture.messages();
    }

    static int Slot(const char* name) { return Code_Variable_FindAlloc_Slot_From_Name(nullptr, name); }

    // A variable of an object, or unset.
    static RValue Get(ZTObjectBase* object, const char* name)
    {
        const RValue* cell = object->InternalReadZTVar(Slot(name));
        if (cell != nullptr) return *cell;
        RValue unset;
        unset.v64 = 0;
        unset.flags = 0;
        unset.kind = VALUE_UNSET;
        return unset;
    }
    static void Set(ZTObjectBase* object, const char* name, RValue value)
    {
        RValue* cell = object->InternalGetZTVar(Slot(name));
        FREE_RValue(cell);
        *cell = value;
    }

    ZTObjectBase* m_self = nullptr;
    ZTObjectBase* m_other = nullptr;
    bool m_savedSubFunctions = false;

private:
    std::vector<std::unique_ptr<CCode>> m_codes;
    std::map<std::string, int> m_scriptIndex;
    test_support::VMStringTable m_strings;
    test_support::VMGameStrings m_gameStrings;
};

}  // namespace vm_test
