// Walks over the variables of a script object as the snapshot, the input
// definitions and the checks see them: the occupied entries of its variable
// map, each read from the slot array when the object has that slot there.
#pragma once

#include "Files/Code/Code_Variable.h"
#include "Files/Instance/ObjectBase.h"

namespace Rollback {

inline RValue* VarCell(ZTObjectBase* object, int id, RValue* mapped)
{
    if (object->m_slots != nullptr && id >= 0 && static_cast<uint32_t>(id) < object->m_numVars)
        return &object->m_slots[id];
    return mapped;
}

template <typename Visit> void ForEachVar(ZTObjectBase* object, Visit&& visit)
{
    CVarMap* map = object->m_pVarMap;
    if (map == nullptr) return;
    for (int i = 0; i < map->m_curSize; ++i) {
        auto& entry = map->m_elements[i];
        if (entry.hash == 0) continue;
        RValue* cell = VarCell(object, entry.k, entry.v);
        if (cell == nullptr) continue;
        visit(static_cast<int>(entry.k), cell);
    }
}

inline const char* VarName(int id)
{
    const char* name = Code_Variable_Find_Name(-1, id);
    return name != nullptr ? name : "";
}

}  // namespace Rollback
