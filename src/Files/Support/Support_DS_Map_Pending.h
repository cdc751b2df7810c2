// Stand-in for the map unit until it is built: a map that holds counted
// copies of keys and values in 256 hash buckets, the map id table's free-id
// search, and the map destroys that the other structures call. Only what
// JSON decoding and encoding need; the map unit replaces this file whole,
// keeping the names.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Platform/Hash.h"

class DS_GCProxy;

// One entry: the key and the value, each holding its own reference.
struct MapStore {
    MapStore(const RValue* key, const RValue* value);
    ~MapStore();
    MapStore(const MapStore&) = delete;
    MapStore& operator=(const MapStore&) = delete;

    RValue m_key;
    RValue m_value;
};

class CDS_Map {
public:
    CDS_Map();
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    // Appends counted copies when the key is absent (true); else changes nothing (false).
    bool Add(RValue* key, RValue* value);
    MapStore* Find(RValue* key);
    int Size() const { return m_pTable->m_Count; }
    // Empties the map, destroying the maps and lists its values name.
    void Clear();

    // Entries in iteration order: bucket by bucket, each in insertion order.
    Hash<MapStore>* m_pTable;
    uint32_t m_ClearStamp;
    DS_GCProxy* m_pProxy;
};

// The id a new map takes (appending a slot when needed); the caller stores the map there.
int FindFreeDsMapIndex();
// The map of a live id, or null.
CDS_Map* GetDsMap(int id);
