// Scripts: loading, binding, the global-script initialisers, queries and calls.
#include "Files/Script/Script_Main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/AssetNameIndex.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debugger.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "macos/Mac_Runner.h"
#include "object-model/Javascript_Property.h"

// Keeps the table of scripts read from the game data, binds them to bytecode entries or compiled
// functions, and answers lookups and calls on them. Script_Load fills the parallel item and name
// arrays, Script_Prepare then binds the scripts and runs the global-script initialisers, and after
// that the queries and Script_Perform work on the table until Script_Free. Lookups give a table
// index or an id, which is the index plus SCRIPT_ID_BASE. A slot may be empty, so code that walks
// the table tests the pointer. Changes to the table are announced to the name index and to the VM.
extern ZTObjectBase* g_pGlobal;
extern int New_Room;

// Items and names share one index and have Script_Main_number slots. The name strings are private
// copies, freed apart from the scripts.
CScript** Script_Main_items = nullptr;
char** Script_Main_names = nullptr;
int32_t Script_Main_number = 0;
int32_t* g_pGlobalScripts = nullptr;
int32_t g_numGlobalScripts = 0;
CCode** g_ppGlobalScripts = nullptr;
ZTObjectBase* JS_Standard_Builtin_Function_Prototype = nullptr;

namespace {

constexpr int kGameEndRoom = -100;
const char kHvlScriptPrefix[] = "hvl_Script_";
// sizeof counts the closing null, so one is taken off: 12 - 1 = 11 characters, the part
// Script_Id_Name skips.
constexpr size_t kHvlScriptPrefixLength = sizeof kHvlScriptPrefix - 1;

// The range is tested before the array is touched, so with no scripts loaded the count of 0 keeps
// the null table from being read.
bool ScriptPresent(int index)
{
    return index >= 0 && index < Script_Main_number && Script_Main_items[index] != nullptr;
}

void FreeScriptTables()
{
    // Serves a half-filled table after a failed load as well as a full one, hence the null tests
    // on both arrays. Pointers and count are reset together, so a second call finds nothing to
    // free.
    AssetNames_Changed();
    for (int32_t i = 0; i < Script_Main_number; ++i) {
        if (Script_Main_items != nullptr && Script_Main_items[i] != nullptr) Script_Main_items[i]->Free();
        if (Script_Main_names != nullptr) ZTFree(Script_Main_names[i]);
    }
    MemoryManager::Free(Script_Main_items);
    MemoryManager::Free(Script_Main_names);
    Script_Main_items = nullptr;
    Script_Main_names = nullptr;
    Script_Main_number = 0;
    VM_CodeChanged();
    Code_Call_ResetScriptArray();
    // The method cache points at the scripts just freed.
    delete g_pHashScriptRef;
    g_pHashScriptRef = nullptr;
}

// Entries made for the initialisers; the count the array was made for, which
// stays right when g_numGlobalScripts changes afterwards.
int32_t s_numGlobalScriptEntries = 0;

// The null test is part of the loop condition, so a call before entries exist, or a second call in
// a row, deletes nothing.
void FreeGlobalScriptEntries()
{
    for (int32_t i = 0; g_ppGlobalScripts != nullptr && i < s_numGlobalScriptEntries; ++i) delete g_ppGlobalScripts[i];
    MemoryManager::Free(g_ppGlobalScripts);
    g_ppGlobalScripts = nullptr;
    s_numGlobalScriptEntries = 0;
}

bool LoadFailed(const char* reason, uint32_t index)
{
    // The tables go before the report, so no half-loaded script stays reachable however ZTError
    // ends.
    FreeScriptTables();
    ZTError("Error on load\nScript chunk: %s (entry %u)\n", reason, index);
    return false;
}

// --- services the method-value maker asks of the scripts

CScript* FindScriptOfFunction(PFUNC_ZTScript function) { return Script_FindCallZTC(reinterpret_cast<void*>(function)); }

// Gives a method value the constructor mark of its script and the one static struct shared by the
// script's methods. The script must not be null.
void BindMethodToScript(CScriptRef* ref, CScript* script)
{
    if ((script->m_codeIndex & SCRIPT_CONSTRUCTOR_BIT) != 0) ref->m_flags |= ZTOBJ_FLAG_CONSTRUCTOR;
    ref->m_pStatic = Script_SharedStatic(script);
}

// The constant exists for the side effect of its initialiser, which installs both hooks during
// static initialisation, without a call from start-up code.
[[maybe_unused]] const bool s_hooksInstalled = [] {
    g_ZTScriptRefHooks.findScriptOfFunction = FindScriptOfFunction;
    g_ZTScriptRefHooks.bindScript = BindMethodToScript;
    return true;
}();

}  // namespace

// ---------------------------------------------------------------------------
// CScript

CScript::CScript()
    : m_pCode(nullptr),
      m_pFunc(nullptr),
      m_pStatic(nullptr),
      m_codeIndex(0),
      m_pScriptText(nullptr),
      m_pName(""),
      m_spare(0)
{
    // It may take a place in the script table that calls have checked.
    VM_CodeChanged();
}

CScript::~CScript() { Clear(); }

void CScript::Clear()
{
    // Announced first, because calls may have checked this script and would otherwise go on using
    // the code deleted below.
    VM_CodeChanged();
    delete m_pCode;
    m_pCode = nullptr;
    // The compiled record and the static struct are not owned, so their pointers are dropped
    // without a delete.
    m_pFunc = nullptr;
    m_pStatic = nullptr;
    m_codeIndex = 0;
    ZTFree(m_pScriptText);
    m_pScriptText = nullptr;
}

bool CScript::LoadFromChunk(const ZTImageReader& image, size_t recordOffset)
{
    // Clearing first makes a reload release the old code and text instead of leaking them.
    Clear();
    uint32_t nameOffset = 0;
    uint32_t second = 0;
    if (!image.U32(recordOffset, nameOffset) || !image.U32(recordOffset + 4, second)) return false;
    const char* name = image.Text(nameOffset);
    if (name == nullptr) return false;
    // Points into the image without a copy, so the image has to outlive the script.
    m_pName = name;
    // The second word of the record has two meanings: a code index when the game has bytecode or
    // compiled code, otherwise the offset of the script's text.
    if (g_fCompiledToVM || g_fZTC) {
        m_codeIndex = second;
        return true;
    }
    // Data without code keeps the script's text instead.
    const char* text = image.Text(second);
    if (text == nullptr) return false;
    m_pScriptText = ZTStrDup(text);
    return true;
}

bool CScript::Compile()
{
    // The constructor mark is stripped to get a plain record number: 0x80000005 becomes 5.
    const int index = static_cast<int>(m_codeIndex & ~SCRIPT_CONSTRUCTOR_BIT);
    if (g_fZTC) {
        // The record must exist: a script bound to nothing could not be called.
        m_pFunc = Code_CompiledRecord(index);
        return m_pFunc != nullptr;
    }
    // Without loaded bytecode there is nothing to bind to, so a script that has only text fails
    // here and stops Script_Prepare.
    if (g_ppZTCode == nullptr) return false;
    // Deleting the earlier entry lets Compile run again on the same script without a leak.
    delete m_pCode;
    m_pCode = new CCode(static_cast<int>(m_codeIndex), false);
    return true;
}

// ---------------------------------------------------------------------------
// Loading and preparing

bool Script_Load(const uint8_t* chunk, uint32_t length, const uint8_t* base, size_t baseSize)
{
    AssetNames_Changed();
    FreeScriptTables();
    const ZTImageReader in(chunk, length);
    const ZTImageReader image(base, baseSize);
    uint32_t count = 0;
    // A successful read proves that the chunk holds at least 4 bytes, so the subtraction in the
    // next test cannot go below zero. A 20-byte chunk gives a limit of (20 - 4) / 4 = 4 scripts.
    if (!in.U32(0, count)) return LoadFailed("no script count", 0);
    // Every script takes a 4-byte offset word after the count.
    if (static_cast<uint64_t>(count) > (static_cast<uint64_t>(in.Size()) - 4) / 4)
        return LoadFailed("more scripts than the chunk holds", count);
    if (count == 0) return true;

    Script_Main_items =
        static_cast<CScript**>(MemoryManager::Alloc(sizeof(CScript*) * count, __FILE__, __LINE__, true));
    Script_Main_names = static_cast<char**>(MemoryManager::Alloc(sizeof(char*) * count, __FILE__, __LINE__, true));
    // The count is still 0 here, so the clean-up frees whichever array was allocated without
    // walking its slots.
    if (Script_Main_items == nullptr || Script_Main_names == nullptr) return LoadFailed("out of memory", count);
    Script_Main_number = static_cast<int32_t>(count);

    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        in.U32(4 + static_cast<size_t>(i) * 4, offset);
        // An offset of 0 leaves the slot empty but keeps its place, so the indices of later
        // scripts do not shift.
        if (offset == 0) continue;
        auto* script = new CScript();
        // Stored before its record is read, so that a failed read frees this script together with
        // the rest of the table.
        Script_Main_items[i] = script;
        if (!script->LoadFromChunk(image, offset)) return LoadFailed("script record outside the game data", i);
        Script_Main_names[i] = ZTStrDup(script->m_pName);
    }
    return true;
}

namespace {

void MakeMethodPrototype()
{
    // Made once; a second Script_Prepare keeps the prototype that earlier method values were
    // given.
    if (JS_Standard_Builtin_Function_Prototype != nullptr) return;
    ZTObjectBase* prototype = JS_NewPrototypeObject("[[Method]]", F_HVL_Method_toString);
    AddGlobalObject(prototype);
    JS_Standard_Builtin_Function_Prototype = prototype;
}

bool EndOfGameRequested() { return New_Room == kGameEndRoom; }

}  // namespace

bool Script_Prepare()
{
    MakeMethodPrototype();
    Code_Call_ResetScriptArray();

    for (int32_t i = 0; i < Script_Main_number; ++i) {
        CScript* script = Script_Main_items[i];
        // Empty slots and scripts that bind are passed over; the first script that fails to bind
        // ends the preparation with false.
        if (script == nullptr || script->Compile()) continue;
        const char* codeError = Code_Error_String != nullptr ? Code_Error_String->m_thing : nullptr;
        char message[ZT_ERROR_MESSAGE_SIZE];
        std::snprintf(message, sizeof message, "COMPILATION ERROR in Script: %s\n%s", script->m_pName,
                      codeError != nullptr ? codeError : "");
        // Reported without a script exception: start-up answers the failure itself.
        ZTErrorNoThrow(message);
        return false;
    }

    if (g_bWaitForDebuggerConnect) {
        rel_csol->Output("Waiting for debugger to connect...\n");
        // The debugger's client resumes the game and sends its breakpoints
        // first; a quit request ends the wait, and the game ends before its first step.
        while ((g_bWaitForDebuggerConnect || !bDebug_GotBreakpoints) && g_pServer != nullptr && !Mac_QuitRequested()) {
            TickDebugger();
            CThread::Sleep(1);
        }
    }

    if (g_numGlobalScripts > 0) {
        // Entries of an earlier run are released with the count they were made for, before the
        // array pointer is replaced.
        FreeGlobalScriptEntries();
        g_ppGlobalScripts = static_cast<CCode**>(MemoryManager::Alloc(
            sizeof(CCode*) * static_cast<size_t>(g_numGlobalScripts), __FILE__, __LINE__, true));
        if (g_ppGlobalScripts != nullptr) s_numGlobalScriptEntries = g_numGlobalScripts;
        // The end-of-game test runs before each entry, so an initialiser that asks for the end
        // keeps the later ones from running.
        for (int32_t i = 0; g_ppGlobalScripts != nullptr && i < g_numGlobalScripts && !EndOfGameRequested(); ++i) {
            CCode* entry = new CCode(g_pGlobalScripts[i], false);
            // The array takes ownership before the code runs; the entry lives until the next
            // Script_Prepare or Script_Free.
            g_ppGlobalScripts[i] = entry;
            // The global object is a struct; compiled code takes it as an instance pointer.
            auto* global = reinterpret_cast<CInstance*>(g_pGlobal);
            ZTRValue result;
            SetUndefined(&result);
            Code_Execute(global, global, entry, &result, 0);
        }
    }
    return true;
}

void Script_Init()
{
    // Leaves the global-script entries alone; Script_Free is the call that drops those too.
    if (Script_Main_items == nullptr) return;
    rel_csol->Output("Script_Init called with Script_Main_number %d\n", Script_Main_number);
    FreeScriptTables();
}

void Script_Free()
{
    rel_csol->Output("Script_Free called with %d and global %d\n", Script_Main_number, g_numGlobalScripts);
    FreeScriptTables();
    FreeGlobalScriptEntries();
    g_numGlobalScripts = 0;
}

void FINALIZE_Script_Main() { Script_Free(); }

// ---------------------------------------------------------------------------
// Queries

namespace {

// The last script holding the text as its name; -1 when none.
int LastScriptNamed(const char* name)
{
    static AssetNameIndex s_index;
    // Names are offered from the highest index down, which is what makes the last of several equal
    // names win. Slots lacking a name or a script are left out.
    return s_index.Find(name, [](auto add) {
        for (int32_t i = Script_Main_number - 1; i >= 0; --i)
            if (Script_Main_names[i] != nullptr && Script_Main_items[i] != nullptr) add(Script_Main_names[i], i);
    });
}

}  // namespace

int Script_Find(const char* name) { return name != nullptr ? LastScriptNamed(name) : -1; }

int Script_Find_Id(const char* name)
{
    if (name == nullptr) return -1;
    char prefixed[1024];
    // A name too long for the buffer is cut by snprintf, never written past the end.
    std::snprintf(prefixed, sizeof prefixed, "%s%s", kHvlScriptPrefix, name);
    // The last script holding either text.
    const int found = std::max(LastScriptNamed(prefixed), LastScriptNamed(name));
    // With "foo" at index 3 and "hvl_Script_foo" at index 7, the larger index gives 7 +
    // SCRIPT_ID_BASE. Both lookups must miss for the result to be -1.
    return found >= 0 ? found + SCRIPT_ID_BASE : -1;
}

CScript* Script_Find_Parent(const char* name)
{
    // Looks for the script that starts at entry 0 of the same bytecode block as the named one. In
    // compiled games m_pCode is null, so the answer is null.
    const int index = Script_Find(name);
    if (index < 0) return nullptr;
    const CCode* found = Script_Main_items[index]->m_pCode;
    if (found == nullptr) return nullptr;
    for (int32_t i = Script_Main_number - 1; i >= 0; --i) {
        CScript* script = Script_Main_items[i];
        if (script == nullptr || script->m_pCode == nullptr) continue;
        const CCode* code = script->m_pCode;
        if (code->m_entry == 0 && code->m_pVM != nullptr && found->m_pVM != nullptr &&
            code->m_pVM->m_pCode == found->m_pVM->m_pCode)
            return script;
    }
    return nullptr;
}

CScript* Script_Data(int index)
{
    if (index < 0 || index >= Script_Main_number) return nullptr;
    return Script_Main_items[index];
}

int Script_Number() { return Script_Main_number; }

bool Script_Exists(int id)
{
    // Ids and plain indices are both accepted; a number below the base is taken as an index
    // unchanged.
    if (id >= SCRIPT_ID_BASE) id -= SCRIPT_ID_BASE;
    return ScriptPresent(id);
}

const char* Script_Name(int index)
{
    if (!ScriptPresent(index) || Script_Main_names[index] == nullptr) return "<undefined>";
    return Script_Main_names[index];
}

const char* Script_Id_Name(int id)
{
    if (id >= SCRIPT_ID_BASE) id -= SCRIPT_ID_BASE;
    if (!ScriptPresent(id) || Script_Main_names[id] == nullptr) return "<undefined>";
    const char* name = Script_Main_names[id];
    // The result points into the name table, past the prefix if there is one, and is valid until
    // the tables are freed.
    return std::strncmp(name, kHvlScriptPrefix, kHvlScriptPrefixLength) == 0 ? name + kHvlScriptPrefixLength : name;
}

CScript* Script_FindCompileIndex(int codeIndex)
{
    for (int32_t i = 0; i < Script_Main_number; ++i) {
        CScript* script = Script_Main_items[i];
        if (script != nullptr && script->m_pCode != nullptr && script->m_pCode->m_index == codeIndex) return script;
    }
    return nullptr;
}

CScript* Script_FindCallZTC(void* function)
{
    // Without this test a null function could not be told apart from a record whose own function
    // pointer is null.
    if (function == nullptr) return nullptr;
    for (int32_t i = 0; i < Script_Main_number; ++i) {
        CScript* script = Script_Main_items[i];
        if (script != nullptr && script->m_pFunc != nullptr && reinterpret_cast<void*>(script->m_pFunc->pFunc) == function) return script;
    }
    return nullptr;
}

ZTObjectBase* Script_SharedStatic(CScript* script)
{
    CCode* code = script->GetCode();
    ZTObjectBase* statics = script->m_pStatic;
    if (statics == nullptr && code != nullptr) statics = code->m_pStatic;
    if (statics == nullptr) {
        statics = Code_CreateStatic();
        statics->m_class = script->m_pName;
    }
    // Written back to both places, so a later request through the script or its code entry finds
    // the same struct.
    script->m_pStatic = statics;
    if (code != nullptr) code->m_pStatic = statics;
    return statics;
}

// ---------------------------------------------------------------------------
// Performing a script

bool Script_Perform(int id, CInstance* self, CInstance* other, int argc, RValue& result,
                    DynamicArrayOfRValue* arguments)
{
    if (id >= SCRIPT_ID_BASE) id -= SCRIPT_ID_BASE;
    if (!ScriptPresent(id)) return false;
    CScript* script = Script_Main_items[id];

    // The arguments never run past the block that holds them.
    RValue* values = arguments != nullptr ? arguments->arr : nullptr;
    if (argc < 0 || values == nullptr) argc = 0;
    if (arguments != nullptr && argc > arguments->length) argc = arguments->length > 0 ? arguments->length : 0;

    if (CCode* code = script->m_pCode) {
        // A script with an empty body counts as performed: the answer is true and result is left
        // as the caller set it.
        if (code->m_pVM == nullptr || code->m_pVM->m_size <= 0) return true;
        {
            // The inner block ends the argument scope before the values it refers to are released
            // below.
            const ZTArgumentScope scope(values, argc);
            Code_Execute_Special(self, other, code, &result, 0);
        }
        // The bytecode path uses up the arguments and leaves them undefined in the caller's block.
        // The compiled path below does not touch them after the call.
        for (int i = 0; i < argc; ++i) {
            FREE_RValue(&values[i]);
            SetUndefined(&values[i]);
        }
        return true;
    }

    PFUNC_ZTScript function = script->m_pFunc != nullptr ? script->m_pFunc->pFunc : nullptr;
    if (function == nullptr) return true;
    const ZTArgumentScope scope(values, argc);
    // The pointer array lives on the stack; a call takes at most this many arguments.
    constexpr int kMaxStackArgs = 64;
    ZTRValue* pointers[kMaxStackArgs];
    ZTRValue** args = pointers;
    ZTRValue** spilled = nullptr;
    // Up to 64 pointers fit on the stack; a call with 65 arguments takes a heap block instead.
    if (argc > kMaxStackArgs) {
        spilled = static_cast<ZTRValue**>(ZTAlloc(sizeof(ZTRValue*) * static_cast<size_t>(argc)));
        args = spilled;
    }
    // Frees the heap block on every way out, including an exception thrown by the script. For the
    // stack case the pointer is null.
    struct SpillGuard {
        ZTRValue** block;
        ~SpillGuard() { ZTFree(block); }
    } spillGuard{spilled};
    // Compiled functions take an array of pointers, so these point straight at the caller's values
    // and a script's writes to its arguments land there.
    for (int i = 0; i < argc; ++i) args[i] = static_cast<ZTRValue*>(&values[i]);
    function(self, other, static_cast<ZTRValue&>(result), argc, args);
    return true;
}
