// What a caught throw and a return that leaves a value under the returned one
// cost as the code entry they happen in grows: 1,000 of each in a code entry
// of a few hundred bytes and in one of 400 KB (filler after the code that
// runs, as the other functions of a large script share its buffer). Both
// release what the frame holds as the checks followed it; the counter "ratio"
// is the large entry's time over the small one's, which stays near 1 when a
// catch costs what its frame holds rather than what its code holds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "object-model/Function_Javascript.h"
#include "support/vm_assembler.h"

namespace {

constexpr int kRepeats = 1000;
constexpr int kLargeBytes = 400 * 1024;

// 1,000 times try { throw "x" } catch {}.
const std::string kThrows =
    ".locals 2\n push.e 0\n conv.i.v\n pop.v.v local.i\n"
    "top:\n push.v local.i\n push.i " + std::to_string(kRepeats) + "\n cmp.i.v LT\n bf done\n"
    " push.i -1\n conv.i.v\n push.i @caught\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
    " push.s \"x\"\n conv.s.v\n call.i @@throw@@ 1\n popz.v\n call.i @@try_unhook@@ 0\n popz.v\n b next\n"
    "caught:\n pop.v.v local.e\n call.i @@try_unhook@@ 0\n popz.v\n call.i @@finish_catch@@ 0\n popz.v\n"
    "next:\n push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\n"
    "done:\n push.d 0\n ret.d\n";

// 1,000 calls of a script that returns a string with a string under it.
const std::string kCalls =
    ".locals 1\n push.e 0\n conv.i.v\n pop.v.v local.i\n"
    "top:\n push.v local.i\n push.i " + std::to_string(kRepeats) + "\n cmp.i.v LT\n bf done\n"
    " call.i callee 0\n popz.v\n"
    " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\n"
    "done:\n push.d 0\n ret.d\n";
const std::string kCallee = " push.s \"under\"\n conv.s.v\n push.s \"kept\"\n conv.s.v\n ret.v\n";

// Instructions that never run, bringing the code to about bytes.
std::string Filler(int bytes)
{
    std::string filler;
    for (int i = 0; i < bytes / 8; ++i) filler += " push.e 1\n popz.i\n";
    return filler;
}

struct Machine {
    Machine()
    {
        MemoryManager::Init();
        g_fGarbageCollection = false;
        Code_Variable_Init(0, 0, 0);
        InitJavaScriptFunctions();
        g_nLocalVariables = 8;
        g_pGlobal = ZTObjectBase::Alloc(16, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        g_pScopeHead = g_pGlobal;
        self = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);

        // Scripts 0 and 1: the callee in a small entry and in a large one.
        Script_Main_number = 2;
        Script_Main_items = static_cast<CScript**>(ZTAlloc(sizeof(CScript*) * 2));
        Script_Main_names = static_cast<char**>(ZTAlloc(sizeof(char*) * 2));
        for (int i = 0; i < 2; ++i) {
            Script_Main_names[i] = ZTStrDup(i == 0 ? "small" : "large");
            Script_Main_items[i] = new CScript();
            Script_Main_items[i]->m_pName = Script_Main_names[i];
        }
        Script_Main_items[0]->m_pCode = Entry(kCallee, 0, 0);
        Script_Main_items[1]->m_pCode = Entry(kCallee + Filler(kLargeBytes), 1, 0);
        throwsSmall = Entry(kThrows, 2, 0);
        throwsLarge = Entry(kThrows + Filler(kLargeBytes), 3, 0);
        callsSmall = Entry(kCalls, 4, 100000);
        callsLarge = Entry(kCalls, 5, 100001);
    }

    // The code entry of text; "callee" names script id callee.
    CCode* Entry(const std::string& text, int index, int callee)
    {
        test_support::VMAssemblerNames names;
        names.variable = [](const std::string& name) {
            return Code_Variable_FindAlloc_Slot_From_Name(nullptr, name.c_str());
        };
        names.function = [callee](const std::string& name) {
            if (name == "callee") return callee;
            int id = -1;
            Code_Function_Find(name.c_str(), &id);
            return id;
        };
        names.strings = &strings;
        test_support::VMAssembler assembler(names);
        test_support::VMAssembled program = assembler.Assemble(text);
        strings.Build(stringImage, stringOffsets);
        g_pWADBaseAddress = stringImage.data();
        g_GameFileSize = static_cast<int32_t>(stringImage.size());
        g_pWADEndAddress = g_pWADBaseAddress + g_GameFileSize;
        g_pStringOffsets = stringOffsets.data();
        g_nStrings = static_cast<int32_t>(stringOffsets.size());
        if (!program.error.empty()) std::fprintf(stderr, "%s\n", program.error.c_str());
        auto* code = new CCode(index, false);
        code->m_pVM = program.buffer.release();
        code->m_pName = "bench";
        code->m_argsCount = program.args;
        code->m_localsCount = program.locals;
        code->m_entry = program.entry;
        code->m_flags |= static_cast<uint32_t>(program.flags);
        return code;
    }

    // Seconds one run of code takes.
    double Run(CCode* code)
    {
        RValue result;
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNDEFINED;
        const auto start = std::chrono::steady_clock::now();
        VM::Exec(code, self, self, &result, nullptr, 0, nullptr);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        FREE_RValue(&result);
        return took.count();
    }

    ZTObjectBase* self = nullptr;
    CCode* throwsSmall = nullptr;
    CCode* throwsLarge = nullptr;
    CCode* callsSmall = nullptr;
    CCode* callsLarge = nullptr;
    test_support::VMStringTable strings;
    std::vector<uint8_t> stringImage;
    std::vector<uint32_t> stringOffsets;
};

Machine& TheMachine()
{
    static Machine machine;
    return machine;
}

// Runs the small and the large form in turn; the time of each per repeat and their ratio.
void SmallAgainstLarge(benchmark::State& state, CCode* small, CCode* large, int smallBytes, int largeBytes)
{
    Machine& m = TheMachine();
    m.Run(small);  // translates the code and follows its checks once
    m.Run(large);
    double smallTime = 0, largeTime = 0;
    for (auto _ : state) {
        smallTime += m.Run(small);
        largeTime += m.Run(large);
    }
    const double repeats = static_cast<double>(state.iterations()) * kRepeats;
    state.counters["small_us"] = smallTime / repeats * 1e6;
    state.counters["large_us"] = largeTime / repeats * 1e6;
    state.counters["ratio"] = smallTime > 0 ? largeTime / smallTime : 0;
    state.counters["small_bytes"] = smallBytes;
    state.counters["large_bytes"] = largeBytes;
    state.SetItemsProcessed(state.iterations() * kRepeats * 2);
}

void BM_CaughtThrowSmallAgainstLargeCode(benchmark::State& state)
{
    Machine& m = TheMachine();
    SmallAgainstLarge(state, m.throwsSmall, m.throwsLarge, m.throwsSmall->m_pVM->m_size,
                      m.throwsLarge->m_pVM->m_size);
}
BENCHMARK(BM_CaughtThrowSmallAgainstLargeCode)->Unit(benchmark::kMillisecond);

void BM_ReturnOverAValueSmallAgainstLargeCallee(benchmark::State& state)
{
    Machine& m = TheMachine();
    SmallAgainstLarge(state, m.callsSmall, m.callsLarge, Script_Main_items[0]->m_pCode->m_pVM->m_size,
                      Script_Main_items[1]->m_pCode->m_pVM->m_size);
}
BENCHMARK(BM_ReturnOverAValueSmallAgainstLargeCallee)->Unit(benchmark::kMillisecond);

}  // namespace
