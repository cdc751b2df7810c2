// Maps: chained hash tables from script values to script values. Keys hash by
// kind (strings by their text, references by their address, numbers by the
// bits of their value as a double) and match through the one comparison of
// two values; a walk goes bucket by bucket, each bucket in insertion order.
// The walk's bucket count n is fixed when the map is made, so that the walk
// order is too: a key lies in walk bucket hash & (n - 1), whatever n is. A
// node holds its key's hash placed: the bits of n - 1 gathered, in order,
// into its low bits, the others above them (for n a power of two nothing
// moves), so the walk buckets in order are the values of those low bits. The
// table behind it starts small and doubles as the map grows, up to a chain
// for each walk bucket: each of its chains holds, in insertion order, the
// walk buckets that share its low bits, so a walk bucket is the subsequence
// of one chain with its own bits. Once a map holds many more entries than
// chains, lookups go through an index by hash that grows with the map
// instead of along the chains.
// Every operation on a map runs under "DsMutex": the runner's other threads
// build and fill event maps too.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Platform/Hash.h"

class DS_GCProxy;
class CGCGeneration;
class ZTObjectBase;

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
    static constexpr int DEFAULT_BUCKETS = 256;

    CDS_Map();
    // Walks as a table of that many buckets would; counts below 1 take the default.
    explicit CDS_Map(int buckets);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    MapStore* Find(RValue* key);
    bool Exists(RValue* key) { return Find(key) != nullptr; }
    // Appends counted copies when the key is absent (true); else changes nothing (false).
    bool Add(RValue* key, RValue* value);
    // The string name with the text when given, else with the real number.
    bool Add(const char* name, double number, const char* text);
    // Inserts or overwrites; out, when given, receives the old value when the
    // key existed, else the new one. Keys of a kind that cannot name an entry
    // raise "Illegal key type for ds_map".
    void Set(RValue* key, RValue* value, RValue* out);
    // Present: the value only changes (true). Absent: Add (false).
    bool Replace(RValue* key, RValue* value);
    // Releases the entry; the structures its value names stay alive.
    void Delete(RValue* key);
    // Empties the map, destroying the maps and lists its values own.
    void Clear();
    // Becomes a copy of source holding plain ids: only source owns its nested structures.
    void Assign(CDS_Map* source);
    bool Empty() const { return m_pTable->m_Count == 0; }
    int Size() const { return m_pTable->m_Count; }
    // The buckets of the walk order, as the map was made with.
    int WalkBuckets() const { return m_WalkMask + 1; }

    MapStore* FindFirst();
    MapStore* FindLast();
    // The entry after (before) the one matching key; null when key is absent or last (first).
    MapStore* FindNext(RValue* key);
    MapStore* FindPrevious(RValue* key);

    char* WriteToString();
    // Clears first; the hex form (versions 401 to 403) or the colon form.
    bool ReadFromString(const char* text, bool legacy);

    bool MarkOnlyChildren4GC(unsigned* bits, int numSlots);
    void Add4GC(CGCGeneration* generation);
    void AddGCRefs(ZTObjectBase* holder);

    // Calls f(store) for every entry in walk order. f runs no script code:
    // the walk trusts the map to stay as it is.
    template <typename F> void ForEach(F f)
    {
        ForEachNode([&f](HashNode<MapStore>* node) { f(node->m_pObj); });
    }
    template <typename F> void ForEachNode(F f)
    {
        if (m_pTable->m_Count == 0) return;
        if (m_pTable->m_HashingMask == m_BucketMask) {
            for (int b = 0; b <= m_BucketMask; ++b)
                for (HashNode<MapStore>* node = m_pTable->m_pHashingTable[b].m_pFirst; node; node = node->m_pNext)
                    f(node);
            return;
        }
        const WalkOrder order(*this);
        for (int i = 0; i < order.m_Count; ++i) f(order.m_pNodes[i]);
    }

    class GuardedWalk;
    // Calls f(key, value) for every entry in walk order, for walkers that run
    // script code between entries (a key's toString, a value's valueOf): f
    // gets counted copies, marks included, so what it reads stays whole
    // whatever the script does to the map. An entry deleted before the walk
    // reaches it is not reached; entries added meanwhile are not either; a
    // clear or destroy of the map ends the walk. The caller holds DsMutex.
    template <typename F> void ForEachGuarded(F f);

    Hash<MapStore>* m_pTable;
    uint32_t m_ClearStamp;
    DS_GCProxy* m_pProxy;
    // Set while the map's own clear runs, so that a nesting cycle back to it
    // does not destroy it from under the clear.
    bool m_Clearing;
    // Unique to this map for the program's life: ids are reused, this is not.
    uint64_t m_Serial;

private:
    // The nodes of a map whose table is smaller than its walk, in walk
    // order: sorted by walk bucket, each bucket in its chain's order.
    struct WalkOrder {
        explicit WalkOrder(const CDS_Map& map);
        ~WalkOrder();
        WalkOrder(const WalkOrder&) = delete;
        WalkOrder& operator=(const WalkOrder&) = delete;

        HashNode<MapStore>* m_Few[16];
        HashNode<MapStore>** m_pNodes;
        int m_Count;
    };

    // One entry of the index: the node and its hash, empty when node is null.
    struct IndexSlot {
        HashNode<MapStore>* node;
        int hash;
    };

    // A hash placed for this map's walk (see above), and back.
    int Place(int hash) const;
    int Unplace(int placed) const;
    // The placed hash of a key.
    int KeyHash(const RValue* key) const;
    // hash: the placed hash.
    HashNode<MapStore>* FindNode(RValue* key, int hash);
    // The node after (before) node in walk order; the first (last) for null.
    HashNode<MapStore>* WalkNext(HashNode<MapStore>* node) const;
    HashNode<MapStore>* WalkPrevious(HashNode<MapStore>* node) const;
    // Appends an entry of copies of key and value at the tail of its
    // bucket, and to the index; the entry, or null when out of memory.
    MapStore* InsertEntry(int hash, const RValue* key, const RValue* value);
    // Unlinks and releases the entry of node.
    void DeleteEntry(HashNode<MapStore>* node);
    // Frees an unlinked entry, or, while a guarded walk may still hold its
    // node, releases its key and value and keeps the node for the walk.
    void RetireEntry(HashNode<MapStore>* node);
    // Releases every entry without touching what they name.
    void DropEntries();
    void BuildIndex(uint32_t slots);
    void DropIndex();
    void IndexInsert(HashNode<MapStore>* node, int hash);
    void IndexRemove(HashNode<MapStore>* node);

    // Open addressing with linear probing, at most half full. Nodes of one
    // hash share a home slot, so they lie along its probe in the order they
    // were inserted, which is their order in their bucket: the first match
    // along the probe is the first match of the bucket's chain.
    IndexSlot* m_pIndex = nullptr;
    uint32_t m_IndexMask = 0;
    // The walk's bucket count less one.
    int m_WalkMask;
    // The walk bucket of a placed hash: as many low bits as the walk's mask
    // has; also the largest table mask.
    int m_BucketMask;
    // The innermost guarded walk of this map, or null.
    GuardedWalk* m_pGuardedWalk = nullptr;
};

// A walk of a map that stays whole under script code (ForEachGuarded): the
// nodes in walk order are taken when it starts, and a node deleted while any
// guarded walk of its map runs keeps its memory, marked empty, until the
// outermost of them ends.
class CDS_Map::GuardedWalk {
public:
    explicit GuardedWalk(CDS_Map* map);
    ~GuardedWalk();
    GuardedWalk(const GuardedWalk&) = delete;
    GuardedWalk& operator=(const GuardedWalk&) = delete;

    // Copies the next entry still in the map into m_key and m_value; false at
    // the end, or once the map was cleared or destroyed.
    bool Next();

    RValue m_key;
    RValue m_value;

private:
    friend class CDS_Map;
    // Null once the map is cleared or destroyed.
    CDS_Map* m_pMap;
    GuardedWalk* m_pOuter;
    WalkOrder m_Order;
    int m_At = 0;
    // Nodes deleted while this is the outermost walk, chained through m_pNext.
    HashNode<MapStore>* m_pRetired = nullptr;
};

template <typename F> void CDS_Map::ForEachGuarded(F f)
{
    GuardedWalk walk(this);
    while (walk.Next()) f(&walk.m_key, &walk.m_value);
}

// The map's hash of a key.
int DS_MapKeyHash(const RValue* key);
