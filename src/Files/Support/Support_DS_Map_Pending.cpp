/*
 * Keeps script values in a chained hash table and hands out maps by id from a shared table.
 * Lookups and inserts both start from a hash of the key, and a match then needs equal hashes and
 * an equal comparison. Emptying a map first destroys the structures its values name, which can
 * come back here by id to destroy further maps.
 */
#include "Files/Support/Support_DS_Map_Pending.h"

#include <cstring>

#include "Files/Code/RefString.h"
#include "Files/Function/Function_DS_Internal.h"
#include "Files/Runner/Runner_Pending.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Hash.h"

namespace {

// The key's hash by kind: strings by their text, references by their
// address, numbers by the bits of their value as a double.
int KeyHash(const RValue* key)
{
    switch (key->kind & MASK_KIND_RVALUE) {
    case VALUE_STRING: return int(CalcCRC_string(key->pRefString ? key->pRefString->get() : nullptr));
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR: return int(CalcCRC(uint64_t(key->v64)));
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return 0;
    case VALUE_REAL: return int(CalcCRC(uint64_t(key->v64)));
    default: {
        // Bits above the kind mask are dropped from a copy, leaving the caller's key untouched.
        // Hashing the value as a double puts an integer 1 in the same bucket as a real 1.0, whose
        // bits the case above hashes directly.
        RValue plain = *key;
        plain.kind &= MASK_KIND_RVALUE;
        const double d = REAL_RValue_Ex(&plain);
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return int(CalcCRC(bits));
    }
    }
}

}  // namespace

MapStore::MapStore(const RValue* key, const RValue* value)
{
    SetUndefined(&m_key);
    SetUndefined(&m_value);
    DS_CopyValue(&m_key, key);
    DS_CopyValue(&m_value, value);
}

MapStore::~MapStore()
{
    DS_FreeValue(&m_key);
    DS_FreeValue(&m_value);
}

CDS_Map::CDS_Map() : m_pTable(new Hash<MapStore>(256)), m_ClearStamp(0), m_pProxy(nullptr)
{
    InitFastCRC();
}

CDS_Map::~CDS_Map()
{
    Clear();
    delete m_pTable;
}

MapStore* CDS_Map::Find(RValue* key)
{
    const int hash = KeyHash(key);
    for (HashNode<MapStore>* node = m_pTable->m_pHashingTable[hash & m_pTable->m_HashingMask].m_pFirst; node;
         node = node->m_pNext) {
        // The stored full hash is tested first, so the costlier comparison runs only on likely
        // matches.
        if (node->m_ID == hash && ZTCompareVal(node->m_pObj->m_key, *key, theprec, false) == 0) return node->m_pObj;
    }
    return nullptr;
}

bool CDS_Map::Add(RValue* key, RValue* value)
{
    if (Find(key)) return false;
    m_pTable->Insert(KeyHash(key), new MapStore(key, value));
    return true;
}

void CDS_Map::Clear()
{
    // Nested structures must go while the entries naming them still exist, since the table's own
    // clear deletes those entries.
    for (int b = 0; b <= m_pTable->m_HashingMask; ++b)
        for (HashNode<MapStore>* node = m_pTable->m_pHashingTable[b].m_pFirst; node; node = node->m_pNext)
            DS_DestroyNested(&node->m_pObj->m_value);
    m_pTable->Clear(eDelete_Delete);
}

int FindFreeDsMapIndex()
{
    DS_AutoMutex lock;
    return DS_TakeId(themaps, mapnumb);
}

CDS_Map* GetDsMap(int id)
{
    return DS_Find(themaps, mapnumb, id);
}

void DS_DestroyNestedMap(int id)
{
    CDS_Map* map = DS_Find(themaps, mapnumb, id);
    if (!map) return;
    // Out of the table first, so a nesting cycle cannot reach it again.
    themaps.m_slots[id] = nullptr;
    delete map;
}

void DS_DestroyAllMaps()
{
    DS_AutoMutex lock;
    // A map already destroyed as another's nested value has a null slot by now and is skipped.
    for (int32_t id = 0; id < mapnumb; ++id) DS_DestroyNestedMap(id);
}
