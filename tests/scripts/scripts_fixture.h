// A small compiled project without a game data file: a function table, a
// script chunk image built in memory, and records of what the functions saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Script/Script_Main.h"
#include "support/script_image.h"

// Gives script tests a five-entry function table to bind against and watches calls through g_seen,
// which the fake functions overwrite. SetUp points g_pLLVMVars at that table and clears the shared
// records. LoadProject then loads a three-slot chunk and prepares it, in that order, and a call
// made afterwards leaves its self, other and arguments in g_seen for the test to check. TearDown
// frees the scripts while the table is still installed, then puts the saved globals back.
extern int New_Room;

namespace scripts_test {

using ImageBuilder = test_support::ScriptImageBuilder;

// What the last compiled function saw.
struct CallRecord {
    // Adds up over all calls until SetUp clears the record; the other fields describe the last
    // call.
    int calls = 0;
    std::string function;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    int argc = -1;
    std::vector<double> args;
    RValue* argument = nullptr;  // Argument during the call
    int argumentCount = -1;      // g_ArgumentCount during the call
};
inline CallRecord g_seen;

inline void Record(const char* function, CInstance* self, CInstance* other, int argc, ZTRValue** args)
{
    ++g_seen.calls;
    g_seen.function = function;
    g_seen.self = self;
    g_seen.other = other;
    g_seen.argc = argc;
    g_seen.args.clear();
    // With argc 0 the loop never touches args, so a null array is fine. Values are copied as
    // doubles and stay readable after the call.
    for (int i = 0; i < argc; ++i) g_seen.args.push_back(REAL_RValue(args[i]));
    // Both globals must be copied while the call runs: hvl_Script_scr_throw overwrites them as
    // soon as Record returns.
    g_seen.argument = Argument;
    g_seen.argumentCount = g_ArgumentCount;
}

// scr_sum: the sum of its arguments.
inline ZTRValue& hvl_Script_scr_sum(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    Record("scr_sum", self, other, argc, args);
    double sum = 0;
    for (int i = 0; i < argc; ++i) sum += REAL_RValue(args[i]);
    result = sum;
    return result;
}

// scr_throw: changes its first argument, then raises a script exception.
inline ZTRValue& hvl_Script_scr_throw(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    Record("scr_throw", self, other, argc, args);
    // The exception leaves with these two globals changed, so a caller that does not restore them
    // is left with null and 99.
    Argument = nullptr;
    g_ArgumentCount = 99;
    // result is not written; the value 7 travels only inside the exception.
    throw ZTHVLException(ZTRValue(7));
}

inline void hvl_Object_obj_grid_Create_0(CInstance* self, CInstance* other)
{
    ++g_seen.calls;
    g_seen.function = "obj_grid_Create_0";
    g_seen.self = self;
    g_seen.other = other;
    // An event has no argument list. -1 tells it apart from a script called with no arguments,
    // which records 0; args, argument and argumentCount keep what the last Record stored.
    g_seen.argc = -1;
}

// Global-script initialisers: the first asks the game to end.
inline int g_initialisersRun = 0;
inline ZTRValue& hvl_GlobalScript_init_end(CInstance* self, CInstance* other, ZTRValue& result, int argc,
                                           ZTRValue** args)
{
    Record("init_end", self, other, argc, args);
    ++g_initialisersRun;
    // With the initialisers listed as more, end, more, Script_Prepare runs two and stops after
    // this one. TearDown restores the room.
    New_Room = -100;
    return result;
}
inline ZTRValue& hvl_GlobalScript_init_more(CInstance* self, CInstance* other, ZTRValue& result, int argc,
                                            ZTRValue** args)
{
    Record("init_more", self, other, argc, args);
    ++g_initialisersRun;
    return result;
}

// Lets a two-parameter event share the table with the scripts. The pointer must be cast back to
// PFUNC_ZTEvent before it is called, because calling through the wrong function type is undefined.
inline PFUNC_ZTScript AsTableEntry(PFUNC_ZTEvent event)
{
    return reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(event));
}

// Positions in the compiled function table.
enum : int { kFnSum = 0, kFnEvent = 1, kFnThrow = 2, kFnInitEnd = 3, kFnInitMore = 4, kFnCount = 5 };

class ScriptsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The row index is the code index written into a chunk image, so a row and its kFn
        // constant must move together.
        m_functions[kFnSum] = {"hvl_Script_scr_sum", hvl_Script_scr_sum, nullptr};
        m_functions[kFnEvent] = {"hvl_Object_obj_grid_Create_0", AsTableEntry(hvl_Object_obj_grid_Create_0), nullptr};
        m_functions[kFnThrow] = {"hvl_Script_scr_throw", hvl_Script_scr_throw, nullptr};
        m_functions[kFnInitEnd] = {"hvl_GlobalScript_init_end", hvl_GlobalScript_init_end, nullptr};
        m_functions[kFnInitMore] = {"hvl_GlobalScript_init_more", hvl_GlobalScript_init_more, nullptr};
        m_vars = {};
        // Valid code indices are 0 to 4. A script bound to kFnCount + 3 = 8 falls outside, and
        // Script_Prepare fails.
        m_vars.nFunctions = kFnCount;
        m_vars.pCompiledFunctions = m_functions;
        m_savedVars = g_pLLVMVars;
        g_pLLVMVars = &m_vars;
        g_fZTC = true;
        g_seen = {};
        g_initialisersRun = 0;
        m_savedRoom = New_Room;
        Argument = nullptr;
        g_ArgumentCount = 0;
    }

    void TearDown() override
    {
        Script_Free();
        // A test may have pointed this at an array on its own stack, which is gone by now.
        g_pGlobalScripts = nullptr;
        // m_vars dies with the fixture object, so the global must stop pointing at it here.
        g_pLLVMVars = m_savedVars;
        g_fZTC = false;
        New_Room = m_savedRoom;
    }

    // Scripts 0 "hvl_Script_scr_sum", 1 empty, 2 "hvl_Script_scr_throw", loaded and bound.
    void LoadProject()
    {
        ImageBuilder image;
        const uint32_t sum = image.Script("hvl_Script_scr_sum", kFnSum);
        const uint32_t thrower = image.Script("hvl_Script_scr_throw", kFnThrow);
        const uint32_t chunk = image.Chunk({sum, 0, thrower});
        // The builder ends with this function, so the bytes are copied into a member first. chunk
        // is an offset from the image start and stays valid in the copy.
        m_image = image.bytes();
        ASSERT_TRUE(Script_Load(m_image.data() + chunk, static_cast<uint32_t>(m_image.size() - chunk),
                                m_image.data(), m_image.size()));
        // A failed ASSERT returns from LoadProject only; the calling test carries on.
        ASSERT_TRUE(Script_Prepare());
    }

    ZTHVLFuncs m_functions[kFnCount]{};
    SLLVMVars m_vars{};
    SLLVMVars* m_savedVars = nullptr;
    int m_savedRoom = 0;
    std::vector<uint8_t> m_image;
};

// The tag becomes an address with no object behind it: compare the result, never dereference it.
inline CInstance* FakeInstance(uintptr_t tag) { return reinterpret_cast<CInstance*>(tag); }

}  // namespace scripts_test
