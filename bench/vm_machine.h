// The runner state the interpreter's benchmarks run bytecode in: the memory
// manager's pools as start-up switches them on, the collector on as a game
// has it (the global object and self its roots), variable names, scripts by
// name, and code entries assembled from text with the game data's string
// table their pushes name.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "support/vm_assembler.h"

namespace bench {

class VMMachine {
public:
    // scripts: the names of the scripts, in index order; Script gives each its code.
    explicit VMMachine(const std::vector<std::string>& scripts)
    {
        MemoryManager::Init();
        // Arrays and structs live until a collection finds them unreachable:
        // with no collector, every run would leave what it made behind and
        // the next would make its memory afresh.
        g_fGarbageCollection = true;
        g_fDoGC = true;
        g_UseMultithreadedGC = g_TargetMultithreadedGC = false;
        ResetGC();
        Code_Variable_Init(0, 0, 0);
        g_nLocalVariables = 8;
        // The roots are of the oldest generation, as what a game's load makes.
        g_NewObjGCgen = GC_NUM_GENERATIONS - 1;
        g_pGlobal = ZTObjectBase::Alloc(16, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        g_pScopeHead = g_pGlobal;
        self = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        g_GCGens[GC_NUM_GENERATIONS - 1].AddRoot(g_pGlobal);
        g_GCGens[GC_NUM_GENERATIONS - 1].AddRoot(self);
        g_NewObjGCgen = 0;

        Script_Main_number = static_cast<int32_t>(scripts.size());
        Script_Main_items = static_cast<CScript**>(ZTAlloc(sizeof(CScript*) * scripts.size()));
        Script_Main_names = static_cast<char**>(ZTAlloc(sizeof(char*) * scripts.size()));
        for (size_t i = 0; i < scripts.size(); ++i) {
            Script_Main_names[i] = ZTStrDup(scripts[i].c_str());
            Script_Main_items[i] = new CScript();
            Script_Main_items[i]->m_pName = Script_Main_names[i];
            m_scripts[scripts[i]] = static_cast<int>(i);
        }
    }

    // A code entry over text; its calls name the machine's scripts or built-ins.
    CCode* Entry(const std::string& text, int index)
    {
        test_support::VMAssembler assembler(test_support::GameNames(m_scripts, m_strings));
        test_support::VMAssembled program = assembler.Assemble(text);
        m_gameStrings.Install(m_strings);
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

    // Gives script index its code.
    void Script(int index, const std::string& text) { Script_Main_items[index]->m_pCode = Entry(text, index); }

    // Runs code for self; the real it leaves.
    double Run(CCode* code)
    {
        RValue result;
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNDEFINED;
        VM::Exec(code, self, self, &result, nullptr, 0, nullptr);
        const double value = REAL_RValue(&result);
        FREE_RValue(&result);
        return value;
    }

    // A collection of every generation, as a game's steps make between runs:
    // what the runs made and nothing holds any more goes back.
    void Collect() { DoGenerationalGC(GC_NUM_GENERATIONS - 1); }

    ZTObjectBase* self = nullptr;

private:
    std::map<std::string, int> m_scripts;  // name -> script index
    test_support::VMStringTable m_strings;
    test_support::VMGameStrings m_gameStrings;
};

}  // namespace bench
