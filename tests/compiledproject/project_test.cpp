// A small compiled project run over the runner's own units with no game data
// file: its variable, built-in and function tables are bound by name, then its
// functions run as the compiled output would run them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "support/collector.h"
#include "support/running_room.h"
#include "support/script_image.h"

// SetUp saves this value and TearDown writes it back, so a room change made while a test runs does
// not carry over to the next one.
extern int New_Room;

namespace {

// ---------------------------------------------------------------------------
// The project's tables, as its variables unit declares them. Ids hold the
// values written into the project; binding replaces them.

ZTVAR g_VAR_score{"score", -1};
ZTVAR g_VAR_hits{"hits", -1};
ZTVAR g_VAR_hp{"hp", -1};
// The nullptr ends the table. The reset loop in SetUp runs until it meets it, so new variables go
// in front of it.
ZTVAR* g_Vars[] = {&g_VAR_score, &g_VAR_hits, &g_VAR_hp, nullptr};
// The two counts add up to the three entries of g_Vars before its nullptr. A variable added to the
// table has to raise one of them, since InitLLVM reports their sum.
constexpr int kGlobalVariables = 2;
constexpr int kInstanceVariables = 1;

ZTVAR g_FUNC_add_numbers{"add_numbers", 0};
ZTVAR g_FUNC_string_length{"string_length", 0};
// The order here differs from the order in which SetUp registers the built-ins, so binding by
// position would give wrong ids: add_numbers is entry 0 here but ends up with id 2.
ZTVAR* g_Funcs[] = {&g_FUNC_add_numbers, &g_FUNC_string_length, nullptr};

// Script records start at 100000 + their position in g_HVLFuncs.
ZTVAR g_Script_scr_describe{"hvl_Script_scr_describe", 100001};
ZTVAR g_Script_scr_double{"hvl_Script_scr_double", 100002};
ZTVAR g_Script_scr_fail{"hvl_Script_scr_fail", 100003};
ZTVAR g_Script_scr_guarded{"hvl_Script_scr_guarded", 100004};
ZTVAR g_Script_scr_damage_all{"hvl_Script_scr_damage_all", 100005};

// Object index of obj_enemy, a constant of the compiled code.
int g_objEnemy = -1;

// --- what the project's built-ins saw
struct BuiltinCall {
    std::string running;  // g_pFunction during the call
    std::vector<double> numbers;
    std::string text;
};
// File-scope log that outlives a test. SetUp clears it, and each built-in appends one record per
// completed call, so its order is the call order.
std::vector<BuiltinCall> g_builtinCalls;

// Adds up however many arguments arrive; with none the sum is 0. The record is pushed only after
// the loop, so if reading an argument throws, the failed call leaves nothing in the log.
void F_AddNumbers(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // g_pFunction is null outside a built-in call, and a std::string must not be built from a null
    // pointer, hence the fallback to an empty text.
    BuiltinCall call{g_pFunction != nullptr ? g_pFunction : "", {}, {}};
    double sum = 0;
    for (int i = 0; i < argc; ++i) {
        const double n = ZTGetReal(args, i);
        call.numbers.push_back(n);
        sum += n;
    }
    g_builtinCalls.push_back(call);
    result.kind = VALUE_REAL;
    result.val = sum;
}

// Measures the logged copy of the text in bytes up to the first zero, so "hello" gives 5. Without
// an argument the text is empty and the result is 0.
void F_StringLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinCall call{g_pFunction != nullptr ? g_pFunction : "", {}, argc > 0 ? ZTGetString(args, 0) : ""};
    g_builtinCalls.push_back(call);
    result.kind = VALUE_REAL;
    result.val = static_cast<double>(std::strlen(call.text.c_str()));
}

// Does nothing but occupy index 0 of the function table, which pushes string_length to 1 and
// add_numbers to 2. A binding that left an id at its initial 0 would then show up.
void F_Unused(RValue&, CInstance*, CInstance*, int, RValue*) {}

// --- variable access as the compiled code does it: by slot, with the holder
// on the collector's context stack around each store
ZTObjectBase* Holder(CInstance* self) { return reinterpret_cast<ZTObjectBase*>(self); }

// Returns a reference to the holder's own slot, not a copy, so a later Store to the same variable
// is seen through it. Uses the id that binding wrote into the ZTVAR.
ZTRValue& Read(ZTObjectBase* holder, const ZTVAR& var)
{
    return static_cast<ZTRValue&>(holder->GetZTVarRef(var.id));
}

// The holder is pushed before the slot is fetched for writing and popped after the assignment.
// Each push needs its one pop: the tests expect g_ContextStackTop to be 0 once a call is over.
void Store(ZTObjectBase* holder, const ZTVAR& var, const ZTRValue& value)
{
    PushContextStack(holder);
    static_cast<ZTRValue&>(holder->GetZTVarRefL(var.id)) = value;
    PopContextStack(1);
}

ZTRValue Text(const char* text) { return ZTRValue(text, true); }

// ---------------------------------------------------------------------------
// The compiled functions

// obj_enemy Create: hp = 100; global.score = 10; global.hits = 0;
void hvl_Object_obj_enemy_Create_0(CInstance* self, CInstance*)
{
    // Declared before g_CurrentArrayOwner is overwritten below. The tests expect that global to be
    // null again after a call, also when an exception ends the function, so the clean-up hangs on
    // this object's scope.
    SZTArrayOwner owner;
    // Links a frame into the list headed by SZTStackTrace::s_pStart for as long as this scope
    // lasts. Its name and current line are what an error's stack trace prints.
    SZTStackTrace trace("hvl_Object_obj_enemy_Create_0", 0);
    g_CurrentArrayOwner = self;
    // The line is set before each statement runs, so an error raised inside the statement is
    // reported with that statement's number.
    trace.line = 1;
    Store(Holder(self), g_VAR_hp, ZTRValue(100));
    trace.line = 2;
    Store(g_pGlobal, g_VAR_score, ZTRValue(10));
    trace.line = 3;
    Store(g_pGlobal, g_VAR_hits, ZTRValue(0));
}

// scr_double(n): return n * 2;
ZTRValue& hvl_Script_scr_double(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    SZTArrayOwner owner;
    SZTStackTrace trace("hvl_Script_scr_double", 0);
    g_CurrentArrayOwner = self;
    // The argument is copied into a local, so the caller's value is not touched. When no argument
    // is passed, n keeps its default-constructed value.
    ZTRValue n;
    if (argc > 0) n = *args[0];
    trace.line = 1;
    result = n * 2;
    return result;
}

// scr_describe(n, text): return add_numbers(scr_double(n), string_length(text)) + global.score;
ZTRValue& hvl_Script_scr_describe(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    SZTArrayOwner owner;
    SZTStackTrace trace("hvl_Script_scr_describe", 0);
    g_CurrentArrayOwner = self;
    // Each nested call gets its own result slot. The three locals stay alive until the return
    // because the later calls receive pointers to them.
    ZTRValue doubled;
    ZTRValue length;
    ZTRValue sum;
    trace.line = 1;
    ZTRValue* doubleArgs[] = {argc > 0 ? args[0] : nullptr};
    // The id is read at call time because binding changes it: scr_double starts as 100002 and
    // becomes 100000, its index in the script chunk.
    ZTHVL_CallScriptFunction(self, other, doubled, 1, g_Script_scr_double.id, doubleArgs);
    ZTRValue* lengthArgs[] = {argc > 1 ? args[1] : nullptr};
    ZTHVL_CallLegacyFunction(self, other, length, 1, g_FUNC_string_length.id, lengthArgs);
    // Built only after both calls have filled their slots. For scr_describe(5, "hello") the array
    // points at 10 and 5, add_numbers returns 15, and a score of 10 makes the result 25.
    ZTRValue* addArgs[] = {&doubled, &length};
    ZTHVL_CallLegacyFunction(self, other, sum, 2, g_FUNC_add_numbers.id, addArgs);
    result = sum + Read(g_pGlobal, g_VAR_score);
    return result;
}

// scr_fail(): return add_numbers("ten", 1);
ZTRValue& hvl_Script_scr_fail(CInstance* self, CInstance* other, ZTRValue& result, int, ZTRValue**)
{
    SZTArrayOwner owner;
    SZTStackTrace trace("hvl_Script_scr_fail", 0);
    g_CurrentArrayOwner = self;
    trace.line = 1;
    // Both arguments are locals of this function, so the unwinding that follows the error destroys
    // them together with the trace frame and the owner guard.
    ZTRValue ten = Text("ten");
    ZTRValue one(1);
    ZTRValue* addArgs[] = {&ten, &one};
    // The text in the first position makes add_numbers raise an error, which leaves as a C++
    // exception. It passes straight through this function, which has no handler, and is caught in
    // scr_guarded.
    ZTHVL_CallLegacyFunction(self, other, result, 2, g_FUNC_add_numbers.id, addArgs);
    return result;
}

// scr_guarded(): try { scr_fail(); global.score = 0; } catch (e) { global.score = -1; return e; } return undefined;
ZTRValue& hvl_Script_scr_guarded(CInstance* self, CInstance* other, ZTRValue& result, int, ZTRValue**)
{
    SZTArrayOwner owner;
    SZTStackTrace trace("hvl_Script_scr_guarded", 0);
    g_CurrentArrayOwner = self;
    try {
        trace.line = 2;
        // Receives the return value that the script throws away. It lives inside the try block, so
        // it is gone before the handler runs.
        ZTRValue ignored;
        ZTHVL_CallScriptFunction(self, other, ignored, 0, g_Script_scr_fail.id, nullptr);
        trace.line = 3;
        Store(g_pGlobal, g_VAR_score, ZTRValue(0));
    } catch (const ZTHVLException& e) {
        trace.line = 5;
        Store(g_pGlobal, g_VAR_score, ZTRValue(-1));
        result = e.GetExceptionObject();
        return result;
    }
    // The old content of result is released before the value is marked undefined; in the reverse
    // order the reference it held could no longer be found. This path is reached only when nothing
    // was thrown.
    FREE_RValue(&result);
    SetUndefined(&result);
    return result;
}

// scr_damage_all(): global.hits = 0; with (obj_enemy) { global.hits += 1; hp -= global.hits; } hp = global.hits;
ZTRValue& hvl_Script_scr_damage_all(CInstance* self, CInstance* other, ZTRValue& result, int, ZTRValue**)
{
    SZTArrayOwner owner;
    SZTStackTrace trace("hvl_Script_scr_damage_all", 0);
    g_CurrentArrayOwner = self;
    trace.line = 1;
    Store(g_pGlobal, g_VAR_hits, ZTRValue(0));
    {
        trace.line = 2;
        // Holds the state of the with loop. The same object has to go to the start, next and
        // delete calls below.
        SWithIterator with;
        // Takes the addresses of self and other because the loop replaces them with each visited
        // instance. The body is a do-while and runs before the first step, so the count must be
        // above 0 to enter it.
        if (ZTHVL_NewWithIterator(&with, &self, &other, ZTRValue(g_objEnemy)) > 0) {
            do {
                trace.line = 3;
                // The sum is worked out into a temporary before Store pushes the global object, so
                // reading and writing the same variable do not interfere.
                Store(g_pGlobal, g_VAR_hits, Read(g_pGlobal, g_VAR_hits) + 1);
                trace.line = 4;
                // Holder(self) is evaluated again on each pass because self now names another
                // enemy. Starting from hp 100, the three passes subtract 1, 2 and 3 and leave 99,
                // 98 and 97.
                Store(Holder(self), g_VAR_hp, Read(Holder(self), g_VAR_hp) - Read(g_pGlobal, g_VAR_hits));
            } while (ZTHVL_WithIteratorNext(&with, &self, &other));
        }
        // Called even if no enemy was found, and before self is used again. Without the restored
        // self, the store to hp below would hit an enemy instead of the calling instance.
        ZTHVL_DeleteWithIterator(&with, &self, &other);
    }
    trace.line = 6;
    Store(Holder(self), g_VAR_hp, Read(g_pGlobal, g_VAR_hits));
    result = Read(g_pGlobal, g_VAR_hits);
    return result;
}

// An event function has no result or argument parameters, yet shares the table with scripts. The
// step through void (*)() is the generic form that compilers accept without a cast warning.
// Whoever calls the entry must convert it back to the event type first.
PFUNC_ZTScript AsTableEntry(PFUNC_ZTEvent event)
{
    return reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(event));
}

// The order must match the rows of g_HVLFuncs: these constants index the table, form the initial
// script ids, and tell CCode which function to run.
enum : int { kFnCreate, kFnDescribe, kFnDouble, kFnFail, kFnGuarded, kFnDamageAll, kFnCount };

// The Create event has no script record, so its last field is null and each loop over the records
// has to skip it.
ZTHVLFuncs g_HVLFuncs[kFnCount] = {
    {"hvl_Object_obj_enemy_Create_0", AsTableEntry(hvl_Object_obj_enemy_Create_0), nullptr},
    {"hvl_Script_scr_describe", hvl_Script_scr_describe, &g_Script_scr_describe},
    {"hvl_Script_scr_double", hvl_Script_scr_double, &g_Script_scr_double},
    {"hvl_Script_scr_fail", hvl_Script_scr_fail, &g_Script_scr_fail},
    {"hvl_Script_scr_guarded", hvl_Script_scr_guarded, &g_Script_scr_guarded},
    {"hvl_Script_scr_damage_all", hvl_Script_scr_damage_all, &g_Script_scr_damage_all},
};

// The script chunk lists the scripts in another order than g_HVLFuncs, so a
// script's id differs from the one its record starts with.
constexpr int kScriptChunkOrder[] = {kFnDouble, kFnDescribe, kFnFail, kFnGuarded, kFnDamageAll};

}  // namespace

// The project's hand-over routine.
void InitLLVM(SLLVMVars* vars)
{
    // No game data is embedded; the fixture builds its own image and hands it to Script_Load.
    vars->pGameData = nullptr;
    vars->nGameDataLength = 0;
    // Both counts carry the full total of 3, because globals and instance variables are listed in
    // one table and share one range of slots.
    vars->nGlobalVarCount = kGlobalVariables + kInstanceVariables;
    vars->nInstanceVarCount = kGlobalVariables + kInstanceVariables;
    vars->nFunctions = kFnCount;
    vars->pVars = g_Vars;
    vars->pFuncs = g_Funcs;
    vars->pCompiledFunctions = g_HVLFuncs;
    // Passes the address of the head pointer, not its present value, so frames linked in later are
    // visible through it.
    vars->ppStackTraceHead = &SZTStackTrace::s_pStart;
}

namespace {

// Builds the script chunk of a game data image: texts and records first.
std::vector<uint8_t> ScriptChunkImage(uint32_t& chunkOffset)
{
    test_support::ScriptImageBuilder image;
    std::vector<uint32_t> records;
    // Pairs each name with its position in g_HVLFuncs, not with its place in the chunk. The first
    // record is therefore scr_double with position 2.
    for (int position : kScriptChunkOrder)
        records.push_back(image.Script(g_HVLFuncs[position].pName, static_cast<uint32_t>(position)));
    chunkOffset = image.Chunk(records);
    // The builder is about to be destroyed, so its buffer is moved out rather than copied.
    return std::move(image.bytes());
}

// Turns a position in g_HVLFuncs into the index in the script chunk, which is the offset of the
// bound id. Position 2 (scr_double) gives 0, and kFnCreate gives -1 because events are not in the
// chunk.
int ScriptIndexOf(int position)
{
    for (int i = 0; i < static_cast<int>(std::size(kScriptChunkOrder)); ++i)
        if (kScriptChunkOrder[i] == position) return i;
    return -1;
}

// Returns an empty string for a null pointer, a value of another kind or a string without text, so
// a failed lookup shows up as a mismatch rather than a crash.
std::string TextOf(const RValue* v)
{
    return v != nullptr && (v->kind & MASK_KIND_RVALUE) == VALUE_STRING && v->pRefString != nullptr &&
                   v->pRefString->get() != nullptr
               ? v->pRefString->get()
               : "";
}

// Returns -999 for anything that is not a real number. No test expects that value, so a missing
// variable cannot pass by chance.
double NumberOf(const RValue* v) { return v != nullptr && v->kind == VALUE_REAL ? v->val : -999; }

// Loads the project as the loader does for a compiled game, over an image that
// holds only the script chunk, and sets up a running room with obj_enemy.
class CompiledProject : public ::testing::Test, protected test_support::RunningRoom {
protected:
    void SetUp() override
    {
        g_fSuppressErrors = false;
        Code_Error_Occured = false;
        aborterror = false;
        option_aborterrors = false;
        g_fNoErrorWindow = true;
        m_savedRoom = New_Room;
        test_support::ResetCollector();
        // Pops as many entries as the stack holds, which leaves it empty whatever the previous
        // test did.
        PopContextStack(g_ContextStackTop);
        g_CurrentArrayOwner = nullptr;
        g_pFunction = nullptr;
        Argument = nullptr;
        g_ArgumentCount = 0;
        g_builtinCalls.clear();

        // The tables are file-scope objects and keep the ids bound by the previous test. Without
        // this reset, a binding that did nothing could still pass.
        for (ZTVAR** var = g_Vars; *var != nullptr; ++var) (*var)->id = -1;
        for (ZTVAR** func = g_Funcs; *func != nullptr; ++func) (*func)->id = 0;
        for (int i = 0; i < kFnCount; ++i)
            if (g_HVLFuncs[i].pScript != nullptr) g_HVLFuncs[i].pScript->id = FUNCTION_ID_SCRIPT_BASE + i;

        // The runner's built-ins; the project's are not the first ones.
        FINALIZE_Code_Function();
        Function_Add("unused_builtin", F_Unused, 0, false);
        Function_Add("string_length", F_StringLength, 1, false);
        Function_Add("add_numbers", F_AddNumbers, -1, false);

        // g_pLLVMVars is about to point at a member of this fixture, so the old pointer is kept
        // for TearDown to put back before the member is destroyed.
        m_savedVars = g_pLLVMVars;
        m_vars = {};
        InitLLVM(&m_vars);
        g_pLLVMVars = &m_vars;
        g_fZTC = true;
        g_nZTCode = m_vars.nFunctions;
        g_ppZTStackTrace = m_vars.ppStackTraceHead;

        // Set before Code_Variable_Init and before the global object is allocated, as both are
        // sized from these counts.
        g_nGlobalVariables = m_vars.nGlobalVarCount;
        g_nInstanceVariables = m_vars.nInstanceVarCount;
        Code_Variable_Init(g_nGlobalVariables, g_nInstanceVariables, 0);
        // A fatal failure here leaves SetUp at once. GoogleTest then skips the test body but still
        // calls TearDown.
        ASSERT_TRUE(LLVM_BindGlobalVariables(&m_vars));
        g_pGlobal = ZTObjectBase::Alloc(static_cast<unsigned>(g_nGlobalVariables), VALUE_UNSET, OBJECT_KIND_STRUCT,
                                        false);
        g_pGlobal->m_pScope = nullptr;
        g_pScopeHead = g_pGlobal;
        Variable_Global_Init();

        uint32_t chunk = 0;
        // Kept in a member, so pointers into the image stay valid for the whole test.
        m_image = ScriptChunkImage(chunk);
        // Receives two ranges: the chunk from its offset to the end, and the whole image, because
        // the texts and records lie in front of the chunk.
        ASSERT_TRUE(Script_Load(m_image.data() + chunk, static_cast<uint32_t>(m_image.size() - chunk),
                                m_image.data(), m_image.size()));
        // Comes after Script_Load and the Function_Add calls: script ids follow from the loaded
        // chunk and built-in ids from the registered functions, so both must exist by now.
        ASSERT_TRUE(LLVM_BindProjectNames(&m_vars));
        ASSERT_TRUE(Script_Prepare());

        Object_Init();
        m_objController = Object_Add();
        // scr_damage_all reads this index as its with target, so it has to be set before any
        // script runs.
        g_objEnemy = Object_Add();
        Object_Data(g_objEnemy)->SetName("obj_enemy");
        EnterRoom();
    }

    void TearDown() override
    {
        LeaveRoom();
        Script_Free();
        JS_Standard_Builtin_Function_Prototype = nullptr;
        g_pZTHVLMethodPrototype = nullptr;
        PopContextStack(g_ContextStackTop);
        // Nothing collects here: holders go before the arrays they hold.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < g_slotObjects.m_capacity; ++i) {
                ZTObjectBase* object = g_slotObjects.m_slots[i];
                // The first pass skips arrays and frees everything else, and the second frees only
                // arrays. Empty slots are skipped in both.
                if (object == nullptr || (object->m_kind == OBJECT_KIND_ARRAY) != (pass == 1)) continue;
                ZTObjectBase::Free(object, true);
            }
        ZTObjectBase::FreeAll();
        test_support::ForgetGenerations();
        // The objects have just been freed, so the globals that pointed at them are cleared to
        // keep the next SetUp from meeting dangling pointers.
        g_pGlobal = nullptr;
        g_pScopeHead = nullptr;
        g_nGlobalVariables = 0;
        g_nInstanceVariables = 0;
        FINALIZE_Variable_Main();
        FINALIZE_Code_Function();
        g_pLLVMVars = m_savedVars;
        g_fZTC = false;
        g_nZTCode = 0;
        g_ppZTStackTrace = nullptr;
        g_CurrentArrayOwner = nullptr;
        New_Room = m_savedRoom;
    }

    // Three enemies, each through the compiled Create event.
    std::vector<CInstance*> SpawnEnemies()
    {
        // Refers to the function by its index in g_HVLFuncs. One CCode serves all three enemies,
        // since it names the code and not the instance.
        CCode create(kFnCreate, false);
        std::vector<CInstance*> enemies;
        for (int i = 0; i < 3; ++i) {
            CInstance* enemy = Spawn(g_objEnemy);
            // The enemy is both self and other. Each run also sets score back to 10 and hits to 0,
            // so three spawns leave the same globals as one.
            Code_Execute(enemy, enemy, &create, nullptr, 0);
            enemies.push_back(enemy);
        }
        return enemies;
    }

    // Takes the arguments by value and passes pointers to the vector's elements. The vector does
    // not grow after the pointers are taken, so they hold until the call returns. The instance
    // serves as both self and other, and may be null for a script that does not use it.
    static ZTRValue Call(const ZTVAR& script, CInstance* self, std::vector<ZTRValue> arguments = {})
    {
        std::vector<ZTRValue*> pointers;
        for (ZTRValue& argument : arguments) pointers.push_back(&argument);
        ZTRValue result;
        ZTHVL_CallScriptFunction(self, self, result, static_cast<int>(pointers.size()), script.id, pointers.data());
        return result;
    }

    // g_pLLVMVars points here while the test runs.
    SLLVMVars m_vars{};
    SLLVMVars* m_savedVars = nullptr;
    std::vector<uint8_t> m_image;
    int m_objController = -1;
    int m_savedRoom = -1;
};

TEST_F(CompiledProject, TablesBindByNameAndScriptsCallBuiltinsAndScripts)
{
    // Variables share the slot space that lookups by name use.
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, "score"), g_VAR_score.id);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, "hp"), g_VAR_hp.id);
    EXPECT_NE(g_VAR_score.id, g_VAR_hits.id);
    EXPECT_NE(g_VAR_hits.id, g_VAR_hp.id);
    EXPECT_EQ(g_FUNC_string_length.id, 1);
    EXPECT_EQ(g_FUNC_add_numbers.id, 2);
    for (int i = 0; i < kFnCount; ++i) {
        // Only the Create event has no record, and so no id to check.
        if (g_HVLFuncs[i].pScript == nullptr) continue;
        EXPECT_EQ(g_HVLFuncs[i].pScript->id, FUNCTION_ID_SCRIPT_BASE + ScriptIndexOf(i)) << g_HVLFuncs[i].pName;
    }

    const std::vector<CInstance*> enemies = SpawnEnemies();
    for (CInstance* enemy : enemies) EXPECT_EQ(NumberOf(enemy->FindValue("hp")), 100.0);
    EXPECT_EQ(NumberOf(g_pGlobal->FindValue("score")), 10.0);

    // (5 * 2) + length("hello") + score
    const ZTRValue result = Call(g_Script_scr_describe, enemies[0], {ZTRValue(5), Text("hello")});
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 25.0);
    // Only two records, because scr_double is a compiled script and does not go through the
    // built-ins' log.
    ASSERT_EQ(g_builtinCalls.size(), 2u);
    EXPECT_EQ(g_builtinCalls[0].running, "string_length");
    EXPECT_EQ(g_builtinCalls[0].text, "hello");
    EXPECT_EQ(g_builtinCalls[1].running, "add_numbers");
    EXPECT_EQ(g_builtinCalls[1].numbers, (std::vector<double>{10, 5}));

    // Every call path left the shared state as it found it.
    EXPECT_EQ(SZTStackTrace::s_pStart, nullptr);
    EXPECT_EQ(g_pFunction, nullptr);
    EXPECT_EQ(g_CurrentArrayOwner, nullptr);
    EXPECT_EQ(g_ContextStackTop, 0);
    EXPECT_FALSE(Code_Error_Occured);
}

TEST_F(CompiledProject, WithVisitsEveryEnemyLastCreatedFirst)
{
    const std::vector<CInstance*> enemies = SpawnEnemies();
    // The controller belongs to another object, so the with loop passes it by. The compiled Create
    // event is not run for it; its hp comes from the last store in the script.
    CInstance* controller = Spawn(m_objController);

    const ZTRValue hits = Call(g_Script_scr_damage_all, controller);
    EXPECT_EQ(hits.val, 3.0);
    // The n-th visit takes n off: the last created is visited first.
    EXPECT_EQ(NumberOf(enemies[2]->FindValue("hp")), 99.0);
    EXPECT_EQ(NumberOf(enemies[1]->FindValue("hp")), 98.0);
    EXPECT_EQ(NumberOf(enemies[0]->FindValue("hp")), 97.0);
    // After the with, self is the caller again.
    EXPECT_EQ(NumberOf(controller->FindValue("hp")), 3.0);
    EXPECT_EQ(CountInstances(), 0);
    EXPECT_EQ(SZTStackTrace::s_pStart, nullptr);
}

TEST_F(CompiledProject, CompiledTryCatchesAnErrorRaisedInACalledScript)
{
    // Called for its effect on score: starting from 10, the final -1 can come only from the catch
    // block, and a 0 would mean the statement after the call had run.
    SpawnEnemies();
    RValue* const savedArgument = Argument;
    // scr_guarded and scr_fail access only global variables, so no instance is needed.
    const ZTRValue error = Call(g_Script_scr_guarded, nullptr);

    ASSERT_EQ(error.kind, VALUE_OBJECT);
    ZTObjectBase* form = error.pObj;
    EXPECT_EQ(TextOf(form->FindValue("message")),
              "add_numbers argument 1 incorrect type (string) expecting a Number (ZTGR)");
    EXPECT_EQ(TextOf(form->FindValue("script")), "hvl_Script_scr_fail");
    const RValue* trace = form->FindValue("stacktrace");
    // Fatal checks, because the loop below reads through both the pointer and its array.
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(trace->kind, VALUE_ARRAY);
    std::vector<std::string> frames;
    for (int i = 0; i < Array_GetLength(trace->pRefArray); ++i)
        frames.push_back(TextOf(Array_GetEntry(trace->pRefArray, i)));
    // The innermost frame comes first. The lines are those last set in each function: 1 in
    // scr_fail, and 2 in scr_guarded just before its call.
    EXPECT_EQ(frames, (std::vector<std::string>{"hvl_Script_scr_fail (line 1)", "hvl_Script_scr_guarded (line 2)"}));

    // The catch block ran and the statement after the failing call did not.
    EXPECT_EQ(NumberOf(g_pGlobal->FindValue("score")), -1.0);
    EXPECT_EQ(SZTStackTrace::s_pStart, nullptr);
    EXPECT_EQ(g_pFunction, nullptr);
    EXPECT_EQ(Argument, savedArgument);
    EXPECT_EQ(g_CurrentArrayOwner, nullptr);
    EXPECT_EQ(g_ContextStackTop, 0);
}

TEST_F(CompiledProject, ABuiltinTheRunnerLacksFailsTheLoad)
{
    ZTVAR missing{"no_such_builtin", 0};
    ZTVAR* funcs[] = {&g_FUNC_add_numbers, &missing, nullptr};
    // Works on a copy with its own function table, so the project that g_pLLVMVars points at keeps
    // its tables.
    SLLVMVars project = m_vars;
    project.pFuncs = funcs;

    // Must exist before the binding runs, or the error message would not be collected.
    ZTErrorCapture capture;
    EXPECT_FALSE(LLVM_BindProjectNames(&project));
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Error on load\nUnable to find function no_such_builtin\n"}));
    EXPECT_EQ(missing.id, 0);
}

}  // namespace
