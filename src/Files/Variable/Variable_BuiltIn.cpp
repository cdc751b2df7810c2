// The built-in variable table: registration, lookup by name and by index.
#include "Files/Variable/Variable_BuiltIn.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"

// Registers native getters and setters under names in a fixed array, where the order of
// registration gives a variable its index, and keeps a hash map from name to index beside it.
// INITIALIZE_Variable_BuiltIn empties both and then registers the per-instance variables before
// the global ones. The map borrows its key text from the array's name copies, so both are released
// together. Number helpers for the getters and setters and the working folder follow.
void ShowMessage(const char* text);

RVariableRoutine builtin_variables[BUILTIN_VARIABLE_MAX];
int32_t builtin_numb = 0;
CHashMap<const char*, int, 7>* g_builtinVarLookup = nullptr;
int32_t g_nStartGlobalVariables = 0;

namespace {

using NameMap = CHashMap<const char*, int, 7>;

// Made on first use, so a registration that comes before INITIALIZE_Variable_BuiltIn finds a map
// too.
NameMap& LookupMap()
{
    if (g_builtinVarLookup == nullptr) g_builtinVarLookup = new NameMap();
    return *g_builtinVarLookup;
}

// The map's keys are the table's name copies, so it goes before the names do.
void ReleaseTable()
{
    delete g_builtinVarLookup;
    g_builtinVarLookup = nullptr;
    for (RVariableRoutine& entry : builtin_variables) {
        ZTStrFree(entry.f_name);
        entry = RVariableRoutine{};
    }
    builtin_numb = 0;
}

bool ReadsPlainNumber(const char* name)
{
    // The comparison is exact and sees the name alone, so a getter registered under one of these
    // names has to meet the terms of f_plainread.
    static const char* const kPlain[] = {"x", "y", "xprevious", "yprevious", "xstart", "ystart"};
    for (const char* plain : kPlain) {
        if (std::strcmp(name, plain) == 0) return true;
    }
    return false;
}

// Frees the table when the program's static objects are destroyed. ReleaseTable leaves a null map
// and cleared entries, so it does no harm after FINALIZE_Variable_BuiltIn.
struct BuiltInTableRelease {
    ~BuiltInTableRelease() { ReleaseTable(); }
} s_builtInTableRelease;

}  // namespace

void Variable_BuiltIn_Add(const char* name, PFUNC_GetVariable getter, PFUNC_SetVariable setter, bool /*flag*/)
{
    if (builtin_numb >= BUILTIN_VARIABLE_MAX) {
        ShowMessage("INTERNAL ERROR: Adding too many variables");
        return;
    }
    // A null name uses up no index, so the entries after it follow on without a gap.
    if (name == nullptr) return;
    RVariableRoutine& entry = builtin_variables[builtin_numb];
    ZTStrFree(entry.f_name);
    entry.f_name = ZTStrDup(name);
    entry.f_getroutine = getter;
    entry.f_setroutine = setter;
    entry.f_canset = setter != nullptr;
    entry.f_plainread = getter != nullptr && ReadsPlainNumber(name);

    // A name registered twice answers with its latest index; the key stays
    // the first entry's copy, which lives as long as the map.
    NameMap& map = LookupMap();
    const int position = map.FindPositionCheckKey(entry.f_name);
    if (position >= 0)
        map.m_elements[position].v = builtin_numb;
    else
        map.Insert(entry.f_name, builtin_numb);
    ++builtin_numb;
}

void Variable_BuiltIn_AddRows(const SBuiltInVariableRow* rows, int count)
{
    for (int i = 0; i < count; ++i) Variable_BuiltIn_Add(rows[i].name, rows[i].get, rows[i].set);
}

bool BuiltIn_Real(RValue* out, double value)
{
    FREE_RValue(out);
    MakeReal(out, value);
    return true;
}

int32_t BuiltIn_RoundedInt(double value)
{
    const double rounded = std::nearbyint(value);
    // NaN is the one value unequal to itself. It and the two bounds are settled before the cast,
    // which is undefined for a double outside the int range. Ties go to even: 2.5 gives 2 and 3.5
    // gives 4.
    if (!(rounded == rounded)) return 0;
    if (rounded <= -2147483648.0) return INT32_MIN;
    return rounded >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(rounded);
}

uint32_t BuiltIn_RoundedColour(double value)
{
    const double rounded = std::nearbyint(value);
    if (!(rounded == rounded)) return 0;
    if (rounded >= 4294967295.0) return UINT32_MAX;
    // 3000000000 fits unsigned and is cast directly; a negative value takes the signed road, so -2
    // becomes 0xFFFFFFFE and anything below the int range 0x80000000.
    return rounded >= 0.0 ? static_cast<uint32_t>(rounded) : static_cast<uint32_t>(BuiltIn_RoundedInt(rounded));
}

void INITIALIZE_Variable_BuiltIn()
{
    // The release comes first so that indices start again at 0.
    ReleaseTable();
    LookupMap();
    InitLocalVariables();
    InitGlobalVariables();
}

void FINALIZE_Variable_BuiltIn() { ReleaseTable(); }

// ---------------------------------------------------------------------------
// The working folder

char* g_pWorkingDirectory = nullptr;

void SetWorkingDirectory()
{
    if (g_pWorkingDirectory != nullptr || g_pGameName == nullptr) return;
    const char* cut = std::strrchr(g_pGameName, '/');
    if (cut == nullptr) cut = std::strrchr(g_pGameName, '\\');
    // Without a separator, or with the leading one as the last, no folder is set. Otherwise
    // "/games/demo/data.bin" gives "/games/demo/".
    if (cut == nullptr || cut == g_pGameName) return;
    const size_t length = static_cast<size_t>(cut - g_pGameName) + 1;
    g_pWorkingDirectory = static_cast<char*>(ZTAlloc(length + 1));
    if (g_pWorkingDirectory == nullptr) return;
    std::memcpy(g_pWorkingDirectory, g_pGameName, length);
    g_pWorkingDirectory[length] = '\0';
    dbg_csol->Output("#########################################################################\n");
    dbg_csol->Output("####!!!!$$$$$$ pwd - %s\n", g_pWorkingDirectory);
    dbg_csol->Output("#########################################################################\n");
}
