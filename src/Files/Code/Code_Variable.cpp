// Variable names and their slot ids.
#include "Files/Code/Code_Variable.h"

#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

// Services of the built-in variable unit and the game data loader. The
// definitions below stand in until those units are linked; theirs replace these.
int Variable_BuiltIn_Find(const char* name);
const char* Variable_BuiltIn_Find_Name(int index);
// Set by the loader for bytecode newer than version 14.

const char UNKNOWN_VARIABLE_NAME[] = "<unknown variable>";

cARRAY_OF_POINTERS<char> g_VarNamesGlobal(8);
cARRAY_OF_POINTERS<char> g_VarNamesInstance(8);
cARRAY_OF_POINTERS<char> g_VarNamesLocal(8);
CHashMap<const char*, int, 7>* g_instanceVarLookup = nullptr;

// Holds exactly VarNumb pointers to owned texts. Variable_FindName lengthens it by one pointer per
// new name, and the entry at index i has id 100000 + i.
char** VarNames = nullptr;
int32_t VarNumb = 0;

SLocalVariableNames* g_localVariableNamesForFunctions = nullptr;
int32_t g_numFunctionsForLocalVars = 0;

namespace {

using NameMap = CHashMap<const char*, int, 7>;

NameMap& InstanceMap()
{
    // Creating the map on demand lets an insert work before Code_Variable_Init has run. Lookups
    // don't come through here, so a failed search never creates the map.
    if (g_instanceVarLookup == nullptr) g_instanceVarLookup = new NameMap();
    return *g_instanceVarLookup;
}

void FreeInstanceMap()
{
    if (g_instanceVarLookup == nullptr) return;
    NameMap& map = *g_instanceVarLookup;
    // The walk covers each slot of the table, and a hash above zero marks a slot in use. The keys
    // are the copies made by InsertInstance, so they must be freed before the map that points at
    // them.
    for (int i = 0; i < map.m_curSize; ++i)
        if (map.m_elements[i].hash > 0) ZTStrFree(map.m_elements[i].k);
    delete g_instanceVarLookup;
    g_instanceVarLookup = nullptr;
}

// Lookups compare the text, never the hash alone: two names with one hash
// are two variables.
int LookupInstance(const char* name)
{
    if (g_instanceVarLookup == nullptr || name == nullptr) return -1;
    const int pos = g_instanceVarLookup->FindPositionCheckKey(name);
    return pos < 0 ? -1 : g_instanceVarLookup->m_elements[pos].v;
}

void InsertInstance(const char* name, int id)
{
    NameMap& map = InstanceMap();
    const int pos = map.FindPositionCheckKey(name);
    // A known name only gets the new id. The stored key stays, so no second copy is made that
    // would then have no owner.
    if (pos >= 0) {
        map.m_elements[pos].v = id;
        return;
    }
    char* key = ZTStrDup(name);
    map.Insert(key, id);
    // Searching again is how a failed insert is noticed. Without an entry the map doesn't own the
    // copy, so it is freed here.
    if (map.FindPositionCheckKey(key) < 0) ZTStrFree(key);  // the map could not grow
}

void FreeNames(cARRAY_OF_POINTERS<char>& names)
{
    for (int i = 0; i < names.m_Count; ++i) ZTStrFree(names.m_pItems[i]);
    names.setLength(0);
}

// Gives the array room for count names and no names.
void ResetNames(cARRAY_OF_POINTERS<char>& names, int count)
{
    FreeNames(names);
    if (count > 0) names.setLength(count);
}

// Linear search by text that gives the array index or -1. Null entries are skipped, but name
// itself must not be null, so callers test it first.
int FindIn(const cARRAY_OF_POINTERS<char>& names, const char* name)
{
    for (int i = 0; i < names.m_Count; ++i) {
        const char* stored = names.m_pItems[i];
        if (stored != nullptr && std::strcmp(stored, name) == 0) return i;
    }
    return -1;
}

int FindInVarNames(const char* name)
{
    for (int32_t i = 0; i < VarNumb; ++i)
        if (VarNames[i] != nullptr && std::strcmp(VarNames[i], name) == 0) return i;
    return -1;
}

// Turns an id back into a name, for example 100003 into index 3. Callers must rule out ids below
// the base, because a negative index would pass the upper-bound tests below.
const char* NameOfInstanceId(int id)
{
    const int index = id - VARIABLE_ID_INSTANCE_BASE;
    // g_subFunctionsOption decides which table the id belongs to. Both tables number from the same
    // base, so one id can stand for different names in each.
    if (!g_subFunctionsOption) {
        if (index < VarNumb && VarNames[index] != nullptr) return VarNames[index];
        return UNKNOWN_VARIABLE_NAME;
    }
    if (index < g_VarNamesInstance.m_Count && g_VarNamesInstance.m_pItems[index] != nullptr)
        return g_VarNamesInstance.m_pItems[index];
    // Ids registered only through InsertToInstanceVarLookup have no entry in the array, so the map
    // is searched by value. This visits every slot in the worst case, unlike the direct index
    // above.
    if (g_instanceVarLookup != nullptr) {
        const NameMap& map = *g_instanceVarLookup;
        for (int i = map.m_curSize - 1; i >= 0; --i)
            if (map.m_elements[i].hash > 0 && map.m_elements[i].v == id) return map.m_elements[i].k;
    }
    return UNKNOWN_VARIABLE_NAME;
}

// Frees the pointer arrays and the table but not the texts, which lie inside the game data image.
// It relies on g_numFunctionsForLocalVars counting only entries whose m_ppNames has been set.
void FreeLocalNames()
{
    for (int32_t i = 0; i < g_numFunctionsForLocalVars; ++i)
        MemoryManager::Free(static_cast<void*>(g_localVariableNamesForFunctions[i].m_ppNames));
    MemoryManager::Free(g_localVariableNamesForFunctions);
    g_localVariableNamesForFunctions = nullptr;
    g_numFunctionsForLocalVars = 0;
}

// Releases every table at program exit (before the arrays themselves go).
struct VariableTablesRelease {
    // The object is defined after the name arrays in this file, and statics are destroyed in
    // reverse order, so the arrays still exist when this runs.
    ~VariableTablesRelease()
    {
        FreeNames(g_VarNamesGlobal);
        FreeNames(g_VarNamesInstance);
        FreeNames(g_VarNamesLocal);
        FreeInstanceMap();
        for (int32_t i = 0; i < VarNumb; ++i) ZTStrFree(VarNames[i]);
        MemoryManager::Free(static_cast<void*>(VarNames));
        VarNames = nullptr;
        VarNumb = 0;
        FreeLocalNames();
    }
} s_variableTablesRelease;

}  // namespace

namespace {
uint32_t s_tablesGeneration = 0;
}  // namespace

uint32_t Code_Variable_Generation() { return s_tablesGeneration; }

// Rebuilds the global and instance tables with room for the given counts and starts an empty
// lookup map. Raising the generation tells holders of cached slots to look them up again. VarNames
// and g_VarNamesLocal are left as they are.
void Code_Variable_Init(int globalCount, int instanceCount, int /*localCount*/)
{
    ++s_tablesGeneration;
    ResetNames(g_VarNamesGlobal, globalCount);
    ResetNames(g_VarNamesInstance, instanceCount);
    FreeInstanceMap();
    InstanceMap();
}

// Searches globals, then instance names, then built-ins, and the first match wins. A global comes
// back as its bare slot, such as 5, while a new instance name gets base plus index, such as 100003
// for the fourth one.
int Code_Variable_Find_Set(const char* name, int /*kind*/, int /*id*/)
{
    if (name == nullptr) return -1;
    const int global = FindIn(g_VarNamesGlobal, name);
    if (global >= 0) return global;
    const int instance = LookupInstance(name);
    if (instance >= 0) return instance;
    const int builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;

    // More names than the loader made room for: the array grows rather than
    // writing past its end.
    cARRAY_OF_POINTERS<char>& names = g_VarNamesInstance;
    const int index = names.m_Count;
    if (index >= names.m_Length) {
        // With a full array of 8 and a grow step of 8 this makes room for 16. If the length did
        // not increase, the function gives up before anything is written.
        names.setLength(names.m_Length + (names.m_GrowBy > 0 ? names.m_GrowBy : 8));
        if (index >= names.m_Length) return -1;
    }
    names.m_pItems[index] = ZTStrDup(name);
    // The entry was written straight into the reserved room, so the count has to be raised by
    // hand. The next new name takes its index from it.
    names.m_Count = index + 1;
    const int id = VARIABLE_ID_INSTANCE_BASE + index;
    // InsertInstance makes its own copy of the text, so the array and the map can each free
    // theirs.
    InsertInstance(name, id);
    return id;
}

void InsertToInstanceVarLookup(const char* name, int id)
{
    if (name != nullptr) InsertInstance(name, id);
}

int Code_Variable_Find_Slot_From_Name(ZTObjectBase* /*obj*/, const char* name) { return LookupInstance(name); }

int Code_Variable_Find_Slot_From_Local_Name(const char* name) { return LookupInstance(name); }

// Unlike Code_Variable_Find_Set, this doesn't look at the globals, so a member may share its name
// with a global and still get an instance id.
int Code_Variable_FindAlloc_Slot_From_Name(ZTObjectBase* /*obj*/, const char* name)
{
    if (name == nullptr) return -1;
    const int instance = LookupInstance(name);
    if (instance >= 0) return instance;
    // Built-in names are matched by text: a member whose name merely shares
    // a built-in's hash is a member of its own.
    const int builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;

    const int slot = g_VarNamesInstance.AddPointer(ZTStrDup(name));
    const int id = VARIABLE_ID_INSTANCE_BASE + slot;
    InsertInstance(name, id);
    return id;
}

int Code_Variable_Find_Slot_From_Global_Name(const char* name)
{
    return name == nullptr ? -1 : FindIn(g_VarNamesGlobal, name);
}

// Built-ins win whatever the kind. Kinds 0, 1, 2 and 4 share the instance name space, and other
// kinds give -1. Nothing is added for an unknown name.
int New_Code_Variable_Find(const char* name, EVariableType kind)
{
    if (name == nullptr) return -1;
    const int builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    switch (static_cast<int32_t>(kind)) {
    case 0:
    case 1:
    case 2:
    case 4: return LookupInstance(name);
    default: return -1;
    }
}

const char* Code_Variable_Find_Name(int /*scope*/, int id)
{
    if (id < VARIABLE_ID_INSTANCE_BASE) return Variable_BuiltIn_Find_Name(id);
    return NameOfInstanceId(id);
}

const char* Variable_GetName_Scope(int /*scope*/, int id)
{
    if (id < VARIABLE_ID_INSTANCE_BASE) return UNKNOWN_VARIABLE_NAME;
    return NameOfInstanceId(id);
}

// --- run-time name table

int Variable_FindName(const char* name)
{
    if (name == nullptr) return -1;
    const int found = FindInVarNames(name);
    if (found >= 0) return VARIABLE_ID_INSTANCE_BASE + found;

    // The result goes into a separate variable so that VarNames isn't overwritten with null when
    // the call fails. The count is then unchanged too, and the caller gets -1.
    auto** grown = static_cast<char**>(MemoryManager::ReAlloc(
        static_cast<void*>(VarNames), sizeof(char*) * (static_cast<size_t>(VarNumb) + 1), __FILE__, __LINE__));
    if (grown == nullptr) return -1;
    VarNames = grown;
    VarNames[VarNumb] = ZTStrDup(name);
    // The id uses the count before it is raised, so the first name added gets 100000.
    return VARIABLE_ID_INSTANCE_BASE + VarNumb++;
}

int Variable_FindNameNoAlloc(const char* name)
{
    if (name == nullptr) return -1;
    const int found = FindInVarNames(name);
    return found < 0 ? -1 : VARIABLE_ID_INSTANCE_BASE + found;
}

const char* Variable_GetName(int id)
{
    if (id < VARIABLE_ID_INSTANCE_BASE) return UNKNOWN_VARIABLE_NAME;
    const int index = id - VARIABLE_ID_INSTANCE_BASE;
    if (index >= VarNumb || VarNames[index] == nullptr) return UNKNOWN_VARIABLE_NAME;
    return VarNames[index];
}

// Built-ins take precedence. A name found nowhere is added to the run-time table, so asking for it
// changes that table; Variable_FindNameNoAlloc is the lookup that doesn't add.
int Code_Variable_Find(const char* name)
{
    if (name == nullptr) return -1;
    const int builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    return Variable_FindName(name);
}

// --- local names of functions

namespace {

// Reads little-endian words and zero-terminated texts from the game data
// image, refusing anything that does not lie wholly inside it.
class ImageReader {
public:
    // position must not exceed size. U32 and Remaining subtract the two as unsigned numbers, and a
    // larger position would wrap to a huge remainder.
    ImageReader(const uint8_t* image, size_t size, size_t position) : m_image(image), m_size(size), m_pos(position) {}

    bool U32(uint32_t& out)
    {
        if (m_size - m_pos < 4) return false;
        const uint8_t* b = m_image + m_pos;
        // Each byte is widened before its shift, so the top byte can't overflow a signed int. The
        // bytes 2A 01 00 00 give 0x12A, which is 298.
        out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        m_pos += 4;
        return true;
    }
    // The text at an image offset, or null when it is not terminated inside the image.
    const char* Text(uint32_t offset) const
    {
        // Offsets count from the start of the image, not from the read position, and reading a
        // text doesn't move that position.
        if (offset >= m_size) return nullptr;
        const void* end = std::memchr(m_image + offset, 0, m_size - offset);
        return end == nullptr ? nullptr : reinterpret_cast<const char*>(m_image + offset);
    }
    size_t Remaining() const { return m_size - m_pos; }
    size_t Position() const { return m_pos; }

private:
    const uint8_t* m_image;
    size_t m_size;
    size_t m_pos;
};

constexpr size_t kPairBytes = 8;  // {u32 slot, u32 name offset}

// Fills table and count step by step and may return false with both partly filled. The caller must
// take them over in either case, or the blocks allocated so far are lost.
bool ReadLocalNames(ImageReader& in, SLocalVariableNames*& table, int32_t& count)
{
    uint32_t functions = 0;
    if (!in.U32(functions)) return false;
    // Each function takes at least its count and name words.
    if (functions > in.Remaining() / 8) return false;
    table = static_cast<SLocalVariableNames*>(
        MemoryManager::Alloc(sizeof(SLocalVariableNames) * (functions ? functions : 1), __FILE__, __LINE__, true));
    if (table == nullptr) return false;
    count = 0;
    for (uint32_t f = 0; f < functions; ++f) {
        uint32_t locals = 0;
        uint32_t nameOffset = 0;
        if (!in.U32(locals) || !in.U32(nameOffset)) return false;
        SLocalVariableNames& entry = table[f];
        entry.m_pName = in.Text(nameOffset);
        if (entry.m_pName == nullptr) return false;
        if (locals > in.Remaining() / kPairBytes) return false;
        entry.m_count = static_cast<int32_t>(locals);
        entry.m_ppNames = nullptr;
        // The entry is counted only once m_ppNames is null, so a failure from here on leaves a
        // table that FreeLocalNames can walk.
        ++count;
        if (locals == 0) continue;
        entry.m_ppNames = static_cast<const char**>(
            MemoryManager::Alloc(sizeof(const char*) * locals, __FILE__, __LINE__, true));
        if (entry.m_ppNames == nullptr) return false;
        // The slot word is read only to step past it. Names are stored in the order they appear,
        // so index i is not the slot number.
        for (uint32_t i = 0; i < locals; ++i) {
            uint32_t slot = 0;
            uint32_t localOffset = 0;
            if (!in.U32(slot) || !in.U32(localOffset)) return false;
            entry.m_ppNames[i] = in.Text(localOffset);
            if (entry.m_ppNames[i] == nullptr) return false;
        }
    }
    return true;
}

}  // namespace

const uint8_t* Code_Variable_Read_Local_Names(const uint8_t* section, const uint8_t* image, size_t imageSize)
{
    FreeLocalNames();
    const auto start = reinterpret_cast<uintptr_t>(section);
    const auto base = reinterpret_cast<uintptr_t>(image);
    // The addresses are compared as integers because ordering pointers into unrelated blocks is
    // not defined. A section starting exactly at the image's end passes here and then fails on its
    // first word.
    bool ok = image != nullptr && section != nullptr && start >= base && start - base <= imageSize;

    SLocalVariableNames* table = nullptr;
    int32_t count = 0;
    ImageReader in(image, imageSize, ok ? start - base : 0);
    // The short circuit keeps the reader from touching the image when the pointer checks failed.
    ok = ok && ReadLocalNames(in, table, count);
    // Published even after a failure, so that FreeLocalNames below can release a partly built
    // table through the globals.
    g_localVariableNamesForFunctions = table;
    g_numFunctionsForLocalVars = count;
    if (!ok) {
        FreeLocalNames();
        ZTError("Error on load\nThe local variable names of the function chunk are damaged\n");
        return nullptr;
    }
    return image + in.Position();
}

// Empty because the tables are released by the destructor of s_variableTablesRelease.
void FINALIZE_Code_Variable() {}
