// Shared by the data-structure built-in files: id-table access, result
// helpers and each family's registration rows.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Result.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

// "Data structure with index does not exist." through the error path.
void DS_ReportBadId();

// The first empty slot, else a new one at the end (the capacity grows by 16
// slots); -1 when memory runs out. The caller stores the structure there.
template <typename T> int DS_TakeId(DSTable<T>& table, int32_t& used)
{
    const int empty =
        table.m_free.LowestEmpty(table.m_lowestFree, used, [&table](int i) { return table.m_slots[i] == nullptr; });
    if (empty >= 0) {
        table.m_lowestFree = empty;
        return empty;
    }
    if (used >= table.m_capacity) {
        const int32_t capacity = used + 16;
        if (capacity > table.m_allocated) {
            const int32_t allocated = std::max(capacity, table.m_allocated * 2);
            auto** grown = static_cast<T**>(MemoryManager::ReAlloc(
                table.m_slots, sizeof(T*) * static_cast<size_t>(allocated), __FILE__, __LINE__));
            if (grown == nullptr) return -1;
            for (int32_t i = table.m_allocated; i < allocated; ++i) grown[i] = nullptr;
            table.m_slots = grown;
            table.m_allocated = allocated;
        }
        table.m_capacity = capacity;
    }
    table.m_lowestFree = used;
    // Empty until the caller fills it.
    table.m_free.Mark(used);
    return used++;
}

// The structure of a live id, or null after the bad-id error.
template <typename T> inline T* DS_Checked(const DSTable<T>& table, int32_t used, int id)
{
    T* structure = DS_Find(table, used, id);
    if (structure == nullptr) DS_ReportBadId();
    return structure;
}

template <typename T> int DS_LiveCount(const DSTable<T>& table, int32_t used, int& highest, int& count)
{
    int live = 0;
    highest = -1;
    for (int32_t i = 0; i < used; ++i) {
        if (table.m_slots[i] == nullptr) continue;
        ++live;
        highest = i;
    }
    count = used;
    return live;
}

// Each structure leaves its slot before it goes, so that the nested destroys
// it starts skip it.
template <typename T> void DS_DeleteAll(DSTable<T>& table, int32_t used)
{
    for (int32_t i = 0; i < used; ++i) delete table.Vacate(i);
}

// --- results
// A string of text (a block from a text-form writer), which is then freed.
void DS_SetText(RValue& result, char* text);
// The optional legacy flag of the read built-ins: argument 2 when exactly three are passed.
bool DS_LegacyArgument(int argc, RValue* args);

// --- the secure map forms, registered with the map rows
void F_DsMapSecureSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSecureLoad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSecureSaveBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapSecureLoadBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// --- registration rows of each family, in the registry's order
extern const FunctionRow g_DsCoreRows[];
extern const int g_DsCoreRowCount;
extern const FunctionRow g_DsStackRows[];
extern const int g_DsStackRowCount;
extern const FunctionRow g_DsQueueRows[];
extern const int g_DsQueueRowCount;
extern const FunctionRow g_DsListRows[];
extern const int g_DsListRowCount;
extern const FunctionRow g_DsMapRows[];
extern const int g_DsMapRowCount;
extern const FunctionRow g_DsPriorityRows[];
extern const int g_DsPriorityRowCount;
extern const FunctionRow g_DsGridRows[];
extern const int g_DsGridRowCount;
