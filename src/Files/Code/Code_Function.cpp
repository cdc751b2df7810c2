// The built-in function registry and the constants unit.
#include "Files/Code/Code_Function.h"

#include <cstring>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Zantor_Functions.h"
#include "Platform/MemoryManager.h"

// Registers built-in routines in a growing table and resolves names and ids across scripts,
// extensions and that table; it also looks up asset constants and handles name text. A built-in's
// id is its position in the table, so records must keep their order until FINALIZE_Code_Function.
// Growth can move the table, so a record pointer must not be held across Function_Add.
enum eAssetType : int;

// Services of the script and asset units.
int Script_Find(const char* name);
int ResourceGetTypeIndex(const char* name, eAssetType& kind);

RFunction* the_functions = nullptr;
int32_t the_numb = 0;

namespace {

// The first registration makes room for 500 records, and the 501st grows the table to 1,000.
constexpr int32_t kFunctionTableStep = 500;
int32_t s_functionCapacity = 0;

// A null name becomes empty text, which Code_Function_Find rejects before it searches.
char* CopyName(const char* name) { return ZTStrDup(name != nullptr ? name : ""); }

}  // namespace

// Duplicates are not refused: a second record of the same name gets its own id, but lookups by
// name stop at the first.
void Function_Add(const char* name, TRoutine routine, int argc, bool /*flag*/)
{
    if (the_numb >= s_functionCapacity) {
        const int32_t capacity = s_functionCapacity + kFunctionTableStep;
        // Kept apart from the_functions so that a failed growth does not lose the old table.
        auto* grown = static_cast<RFunction*>(
            MemoryManager::ReAlloc(the_functions, sizeof(RFunction) * static_cast<size_t>(capacity), __FILE__, __LINE__));
        if (grown == nullptr) return;  // the memory manager has reported the failure; the table stays as it was
        the_functions = grown;
        s_functionCapacity = capacity;
    }
    RFunction& record = the_functions[the_numb];
    record.f_name = CopyName(name);
    record.f_routine = routine;
    record.f_argnumb = argc;
    record.f_spare = -1;
    ++the_numb;
}

void Function_AddRows(const FunctionRow* rows, int count)
{
    for (int i = 0; i < count; ++i) Function_Add(rows[i].name, rows[i].routine, rows[i].argc, false);
}

// The id and argument count stay the same, so ids resolved earlier run the new routine.
void Function_Replace(const char* name, TRoutine routine)
{
    if (name == nullptr) return;
    for (int32_t i = 0; i < the_numb; ++i) {
        if (std::strcmp(the_functions[i].f_name, name) == 0) {
            the_functions[i].f_routine = routine;
            return;
        }
    }
}

int32_t Function_GetArguments(int id)
{
    // Tested from the highest range down, because extension ids also exceed the script base.
    // 500002 asks for extension function 2, 100007 gives -1, and -1 gives -100.
    if (id >= FUNCTION_ID_EXTENSION_BASE) return Extension_Function_GetArguments(id - FUNCTION_ID_EXTENSION_BASE);
    if (id >= FUNCTION_ID_SCRIPT_BASE) return -1;
    if (!Code_Function_IsBuiltin(id)) return FUNCTION_ARGUMENTS_NONE;
    return the_functions[id].f_argnumb;
}

bool Code_Function_Find(const char* name, int* id)
{
    int found = -1;
    bool result = false;
    if (name != nullptr && name[0] != '\0') {
        // An index that would not fit its range is no match: it must never
        // reach another range's ids.
        const int script = Script_Find(name);
        const int extension = script >= 0 ? -1 : Extension_Function_GetId(name);
        // The last usable script index is 399999, giving id 499999; 400000 would land on the first
        // extension id.
        if (script >= 0 && script < FUNCTION_ID_EXTENSION_BASE - FUNCTION_ID_SCRIPT_BASE) {
            found = script + FUNCTION_ID_SCRIPT_BASE;
            result = true;
        } else if (script < 0 && extension >= 0 && extension <= INT32_MAX - FUNCTION_ID_EXTENSION_BASE) {
            found = extension + FUNCTION_ID_EXTENSION_BASE;
            result = true;
        } else if (script < 0 && extension < 0) {
            // Reached only when neither a script nor an extension has the name. A script whose
            // index is out of range ends as no match and does not fall back to a built-in.
            for (int32_t i = 0; i < the_numb; ++i) {
                if (std::strcmp(the_functions[i].f_name, name) == 0) {
                    found = i;
                    result = true;
                    break;
                }
            }
        }
    }
    if (id != nullptr) *id = found;
    return result;
}

bool Code_Function_GET_the_function(int id, const char** name, TRoutine* routine, int* argc)
{
    RFunction* record = Code_Function_GetRecord(id);
    if (record == nullptr) return false;
    // This is the table's own text, valid until FINALIZE_Code_Function frees it.
    if (name != nullptr) *name = record->f_name;
    if (routine != nullptr) *routine = record->f_routine;
    if (argc != nullptr) *argc = record->f_argnumb;
    return true;
}

void FINALIZE_Code_Function()
{
    for (int32_t i = 0; i < the_numb; ++i) ZTFree(the_functions[i].f_name);
    MemoryManager::Free(the_functions);
    the_functions = nullptr;
    the_numb = 0;
    // Without this reset the next Function_Add would write through the null table instead of
    // allocating one.
    s_functionCapacity = 0;
}

// --- constants

bool Code_Constant_Find(const char* name, RValue* value)
{
    // Filled before the name is checked, so each failure leaves the real -1; value itself must not
    // be null.
    value->v64 = 0;
    value->flags = 0;
    value->kind = VALUE_REAL;
    value->val = -1.0;
    if (name == nullptr) return false;
    eAssetType kind{};
    const int index = ResourceGetTypeIndex(name, kind);
    if (index < 0) return false;
    value->val = static_cast<double>(index);
    return true;
}

bool Code_Constant_Prepare() { return true; }

void INITIALIZE_Code_Constant() { InitZantorFunctionConstants(); }

void FINALIZE_Code_Constant() {}

void Trim(char** dest, const char* text)
{
    char* trimmed = nullptr;
    if (text != nullptr) {
        // The terminator also counts as blank, so the forward scan needs its own test for the end.
        auto blank = [](char c) { return static_cast<signed char>(c) < 33; };
        const char* first = text;
        while (*first != '\0' && blank(*first)) ++first;
        const char* end = first + std::strlen(first);
        while (end > first && blank(end[-1])) --end;
        // Blanks inside stay: " a b " becomes "a b". Text of blanks alone gives length 0 and so an
        // empty string, while null text makes *dest null.
        const size_t length = static_cast<size_t>(end - first);
        trimmed = static_cast<char*>(ZTAlloc(length + 1));
        if (trimmed != nullptr) {
            std::memcpy(trimmed, first, length);
            trimmed[length] = '\0';
        }
    }
    // The copy is made before the old text goes: text may be *dest itself.
    ZTFree(*dest);
    *dest = trimmed;
}

bool CheckConstName(const char* text)
{
    // Plain ASCII ranges, independent of the locale. "_a1" passes; "1a" and the empty string fail
    // on the first character.
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (text == nullptr || !letter(text[0])) return false;
    for (const char* p = text + 1; *p != '\0'; ++p) {
        if (!letter(*p) && !(*p >= '0' && *p <= '9')) return false;
    }
    return true;
}
