// Maps: the hash table of entries, its walks, its clear with the nested
// destroy, its copy, its collector hooks and its text forms.
#include "Files/Support/Support_DS_Map.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Support/Support_Stream.h"

namespace {

constexpr int32_t kMapVersion = 403;

// A new map's table: an event's map holds a handful of entries, and many
// maps stay empty.
constexpr int kFirstTableBuckets = 8;

int BucketCount(int requested) { return requested < 1 ? CDS_Map::DEFAULT_BUCKETS : requested; }

// The mask of as many low bits as walkMask has bits: the walk buckets of a
// placed hash.
int BucketMask(int walkMask) { return int((uint64_t(1) << __builtin_popcount(uint32_t(walkMask))) - 1); }

// Key kinds that can name an entry: real, string, array, pointer, undefined,
// struct or method, int32, int64, bool and reference.
bool LegalKey(const RValue* key)
{
    switch (DS_Kind(key)) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: return true;
    default: return false;
    }
}

// The CRC table is made once, whichever thread builds the first map.
void EnsureCRCTable()
{
    static const bool s_ready = (InitFastCRC(), true);
    (void)s_ready;
}

// --- the colon form: hex digits are upper-case; anything else counts as 0

inline int Digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

inline bool IsSeparator(char c) { return c == ',' || c == ':'; }

// The 8 bytes of a real, most significant first; missing digits are 0 and
// digits past the sixteenth are ignored.
double ColonReal(const char* field, size_t length)
{
    uint64_t bits = 0;
    for (size_t i = 0; i < 16; ++i) bits = (bits << 4) | static_cast<uint64_t>(i < length ? Digit(field[i]) : 0);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void ColonValue(RValue* value, const char* field, size_t length, bool isString)
{
    if (!isString) {
        MakeReal(value, ColonReal(field, length));
        return;
    }
    // Pairs of digits; an odd last digit is ignored.
    std::string text(length / 2, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(Digit(field[2 * i]) << 4 | Digit(field[2 * i + 1]));
    SetUndefined(value);
    ZTSetString(value, text.c_str());
}

}  // namespace

int DS_MapKeyHash(const RValue* key)
{
    switch (DS_Kind(key)) {
    case VALUE_STRING: return int(CalcCRC_string(key->pRefString != nullptr ? key->pRefString->get() : nullptr));
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
    case VALUE_REAL: return int(CalcCRC(static_cast<uint64_t>(key->v64)));
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return 0;
    default: {
        RValue plain = *key;
        plain.kind &= MASK_KIND_RVALUE;
        const double d = REAL_RValue_Ex(&plain);
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return int(CalcCRC(bits));
    }
    }
}

MapStore::MapStore(const RValue* key, const RValue* value)
{
    DS_CopyValue(&m_key, key);
    DS_CopyValue(&m_value, value);
}

MapStore::~MapStore()
{
    DS_FreeValue(&m_key);
    DS_FreeValue(&m_value);
}

CDS_Map::CDS_Map() : CDS_Map(DEFAULT_BUCKETS) {}

CDS_Map::CDS_Map(int buckets)
    : m_pTable(nullptr),
      m_ClearStamp(0),
      m_pProxy(nullptr),
      m_Clearing(false),
      m_Serial(NextObjectSerial()),
      m_WalkMask(BucketCount(buckets) - 1),
      m_BucketMask(BucketMask(m_WalkMask))
{
    m_pTable = new Hash<MapStore>(m_BucketMask + 1 < kFirstTableBuckets ? m_BucketMask + 1 : kFirstTableBuckets);
    EnsureCRCTable();
}

int CDS_Map::Place(int hash) const
{
    if (m_WalkMask == m_BucketMask) return hash;
    uint32_t walk = 0, rest = 0;
    int w = 0, r = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t b = (uint32_t(hash) >> bit) & 1u;
        if ((uint32_t(m_WalkMask) >> bit) & 1u) walk |= b << w++;
        else rest |= b << r++;
    }
    return int(walk | rest << w);
}

int CDS_Map::Unplace(int placed) const
{
    if (m_WalkMask == m_BucketMask) return placed;
    uint32_t hash = 0;
    int w = 0, r = __builtin_popcount(uint32_t(m_WalkMask));
    for (int bit = 0; bit < 32; ++bit) {
        const int from = (uint32_t(m_WalkMask) >> bit) & 1u ? w++ : r++;
        hash |= ((uint32_t(placed) >> from) & 1u) << bit;
    }
    return int(hash);
}

int CDS_Map::KeyHash(const RValue* key) const { return Place(DS_MapKeyHash(key)); }

CDS_Map::~CDS_Map()
{
    Clear();
    DropEntries();
    delete m_pTable;
    m_pTable = nullptr;
    DS_DetachProxy(m_pProxy);
    for (GuardedWalk* walk = m_pGuardedWalk; walk != nullptr; walk = walk->m_pOuter) walk->m_pMap = nullptr;
}

namespace {

// The smallest index. An index keeps at least two slots for every entry, and
// a map gets one once it holds more than two entries for each bucket.
constexpr uint32_t kIndexMinSlots = 64;

inline uint32_t IndexHome(int hash, uint32_t mask)
{
    uint32_t x = static_cast<uint32_t>(hash) * 0x9E3779B1u;
    x ^= x >> 15;
    return x & mask;
}

}  // namespace

void CDS_Map::BuildIndex(uint32_t slots)
{
    if (slots < kIndexMinSlots) slots = kIndexMinSlots;
    auto* index = static_cast<IndexSlot*>(
        MemoryManager::Alloc(sizeof(IndexSlot) * size_t(slots), __FILE__, __LINE__, true));
    // Without a new index the old one (or the chains) still answer every
    // lookup, only slower.
    if (index == nullptr) return;
    IndexSlot* old = m_pIndex;
    const uint32_t oldMask = m_IndexMask;
    m_pIndex = index;
    m_IndexMask = slots - 1;
    if (old == nullptr) {
        // Bucket by bucket, each chain in order: nodes of one hash enter the
        // index in their chain's order.
        ForEachNode([this](HashNode<MapStore>* node) { IndexInsert(node, node->m_ID); });
        return;
    }
    // From the old index, without touching the nodes. Read on from an empty
    // slot (there is one: the index is at most half full), every probe run
    // comes whole and in order, so nodes of one hash keep their order.
    uint32_t start = 0;
    while (old[start].node != nullptr) ++start;
    for (uint32_t k = 1; k <= oldMask; ++k) {
        const IndexSlot& slot = old[(start + k) & oldMask];
        if (slot.node != nullptr) IndexInsert(slot.node, slot.hash);
    }
    MemoryManager::Free(old);
}

void CDS_Map::DropIndex()
{
    MemoryManager::Free(m_pIndex);
    m_pIndex = nullptr;
    m_IndexMask = 0;
}

void CDS_Map::IndexInsert(HashNode<MapStore>* node, int hash)
{
    uint32_t i = IndexHome(hash, m_IndexMask);
    while (m_pIndex[i].node != nullptr) i = (i + 1) & m_IndexMask;
    m_pIndex[i] = IndexSlot{node, hash};
}

void CDS_Map::IndexRemove(HashNode<MapStore>* node)
{
    uint32_t hole = IndexHome(node->m_ID, m_IndexMask);
    while (m_pIndex[hole].node != node) hole = (hole + 1) & m_IndexMask;
    m_pIndex[hole].node = nullptr;
    // Backward shift: every later entry of the run whose home does not lie
    // after the hole moves into it, which keeps each probe's order.
    for (uint32_t j = (hole + 1) & m_IndexMask; m_pIndex[j].node != nullptr; j = (j + 1) & m_IndexMask) {
        const uint32_t home = IndexHome(m_pIndex[j].hash, m_IndexMask);
        if (((j - home) & m_IndexMask) < ((j - hole) & m_IndexMask)) continue;
        m_pIndex[hole] = m_pIndex[j];
        m_pIndex[j].node = nullptr;
        hole = j;
    }
}

namespace {

// An entry and its node in one block: a lookup that reaches the node finds
// the key beside it. The node comes first, so the block is freed through it.
struct MapEntryBlock {
    HashNode<MapStore> node;
    MapStore store;
};

void FreeEntry(HashNode<MapStore>* node)
{
    node->m_pObj->~MapStore();
    MemoryManager::Free(node);
}

}  // namespace

MapStore* CDS_Map::InsertEntry(int hash, const RValue* key, const RValue* value)
{
    void* memory = MemoryManager::Alloc(sizeof(MapEntryBlock), __FILE__, __LINE__, false);
    if (memory == nullptr) return nullptr;
    auto* block = static_cast<MapEntryBlock*>(memory);
    MapStore* store = new (&block->store) MapStore(key, value);
    HashNode<MapStore>* node = &block->node;
    static_assert(offsetof(MapEntryBlock, node) == 0);
    node->m_ID = hash;
    node->m_pObj = store;
    m_pTable->Link(node);
    const auto count = static_cast<uint32_t>(m_pTable->m_Count);
    // A table below its largest doubles once it holds more entries than
    // chains; without room to grow, the chains only get longer.
    const int tableMask = m_pTable->m_HashingMask;
    if (tableMask < m_BucketMask && count > static_cast<uint32_t>(tableMask) + 1) m_pTable->Grow(2 * (tableMask + 1));
    if (m_pIndex != nullptr) {
        IndexInsert(node, hash);
        if (count * 2 > m_IndexMask + 1) BuildIndex((m_IndexMask + 1) * 2);
    } else if (count > 2 * static_cast<uint32_t>(m_pTable->m_HashingMask + 1)) {
        uint32_t slots = kIndexMinSlots;
        while (slots < 4 * count) slots *= 2;
        BuildIndex(slots);
    }
    return store;
}

void CDS_Map::RetireEntry(HashNode<MapStore>* node)
{
    if (m_pGuardedWalk == nullptr) {
        FreeEntry(node);
        return;
    }
    GuardedWalk* outermost = m_pGuardedWalk;
    while (outermost->m_pOuter != nullptr) outermost = outermost->m_pOuter;
    node->m_pObj->~MapStore();
    node->m_pObj = nullptr;
    node->m_pNext = outermost->m_pRetired;
    outermost->m_pRetired = node;
}

void CDS_Map::DeleteEntry(HashNode<MapStore>* node)
{
    if (m_pIndex != nullptr) IndexRemove(node);
    m_pTable->Unlink(node);
    RetireEntry(node);
    if (m_pIndex == nullptr) return;
    // Back to the chains once the map is small again, else a smaller index.
    const auto count = static_cast<uint32_t>(m_pTable->m_Count);
    if (2 * count < static_cast<uint32_t>(m_pTable->m_HashingMask + 1)) DropIndex();
    else if (8 * count < m_IndexMask + 1 && m_IndexMask + 1 > kIndexMinSlots) BuildIndex((m_IndexMask + 1) / 2);
}

HashNode<MapStore>* CDS_Map::FindNode(RValue* key, int hash)
{
    if (m_pIndex != nullptr) {
        for (uint32_t i = IndexHome(hash, m_IndexMask);; i = (i + 1) & m_IndexMask) {
            const IndexSlot& slot = m_pIndex[i];
            if (slot.node == nullptr) return nullptr;
            if (slot.hash == hash && ZTCompareVal(slot.node->m_pObj->m_key, *key, theprec, false) == 0)
                return slot.node;
        }
    }
    for (HashNode<MapStore>* node = m_pTable->m_pHashingTable[hash & m_pTable->m_HashingMask].m_pFirst; node;
         node = node->m_pNext)
        if (node->m_ID == hash && ZTCompareVal(node->m_pObj->m_key, *key, theprec, false) == 0) return node;
    return nullptr;
}

MapStore* CDS_Map::Find(RValue* key)
{
    HashNode<MapStore>* node = FindNode(key, KeyHash(key));
    return node != nullptr ? node->m_pObj : nullptr;
}

bool CDS_Map::Add(RValue* key, RValue* value)
{
    const int hash = KeyHash(key);
    if (FindNode(key, hash) != nullptr) return false;
    if (DS_NeedsProxy(key) || DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_MAP, this);
    DS_StoreScope scope(m_pProxy);
    InsertEntry(hash, key, value);
    return true;
}

bool CDS_Map::Add(const char* name, double number, const char* text)
{
    RValue key;
    SetUndefined(&key);
    ZTSetString(&key, name);
    RValue value;
    SetUndefined(&value);
    if (text != nullptr) ZTSetString(&value, text);
    else MakeReal(&value, number);
    const bool added = Add(&key, &value);
    FREE_RValue(&key);
    FREE_RValue(&value);
    return added;
}

void CDS_Map::Set(RValue* key, RValue* value, RValue* out)
{
    const bool collected = DS_NeedsProxy(key) || DS_NeedsProxy(value);
    if (!LegalKey(key)) ZTError("Illegal key type for ds_map");
    if (collected) DS_EnsureProxy(m_pProxy, DS_KIND_MAP, this);
    const int hash = KeyHash(key);
    if (HashNode<MapStore>* node = FindNode(key, hash)) {
        if (out != nullptr) DS_CopyOut(out, &node->m_pObj->m_value);
        DS_StoreScope scope(collected ? m_pProxy : nullptr);
        DS_SetValue(&node->m_pObj->m_key, key);
        DS_SetValue(&node->m_pObj->m_value, value);
        return;
    }
    if (out != nullptr) DS_CopyOut(out, value);
    DS_StoreScope scope(collected ? m_pProxy : nullptr);
    InsertEntry(hash, key, value);
}

bool CDS_Map::Replace(RValue* key, RValue* value)
{
    MapStore* store = Find(key);
    if (store == nullptr) {
        Add(key, value);
        return false;
    }
    if (DS_NeedsProxy(value)) DS_EnsureProxy(m_pProxy, DS_KIND_MAP, this);
    DS_StoreScope scope(m_pProxy);
    DS_SetValue(&store->m_value, value);
    return true;
}

void CDS_Map::Delete(RValue* key)
{
    if (HashNode<MapStore>* node = FindNode(key, KeyHash(key))) DeleteEntry(node);
}

void CDS_Map::DropEntries()
{
    DropIndex();
    for (int b = 0; b <= m_pTable->m_HashingMask; ++b) {
        HashBucket<MapStore>& bucket = m_pTable->m_pHashingTable[b];
        for (HashNode<MapStore>* node = bucket.m_pFirst; node != nullptr;) {
            HashNode<MapStore>* next = node->m_pNext;
            RetireEntry(node);
            node = next;
        }
        bucket.m_pFirst = nullptr;
        bucket.m_pLast = nullptr;
    }
    m_pTable->m_Count = 0;
}

void CDS_Map::Clear()
{
    DS_AutoMutex lock;
    if (m_Clearing) return;
    m_Clearing = true;
    // Values are taken out one by one, so what a nested destroy reaches
    // never sees a value twice.
    ForEach([](MapStore* store) { DS_DestroyNested(&store->m_value); });
    ForEach([](MapStore* store) { DS_ClearValue(&store->m_key); });
    DropEntries();
    m_Clearing = false;
    DS_DetachProxy(m_pProxy);
}

void CDS_Map::Assign(CDS_Map* source)
{
    if (source == this || source == nullptr) return;
    DropEntries();
    if (source->m_pProxy != nullptr) DS_EnsureProxy(m_pProxy, DS_KIND_MAP, this);
    DS_StoreScope scope(m_pProxy);
    // The source's nodes hold hashes placed for its own bucket count.
    source->ForEachNode([this, source](HashNode<MapStore>* node) {
        const int hash = Place(source->Unplace(node->m_ID));
        if (MapStore* copy = InsertEntry(hash, &node->m_pObj->m_key, &node->m_pObj->m_value))
            copy->m_value.kind &= MASK_KIND_RVALUE;
    });
}

// ---------------------------------------------------------------------------
// Walks

CDS_Map::WalkOrder::WalkOrder(const CDS_Map& map) : m_pNodes(m_Few), m_Count(map.m_pTable->m_Count)
{
    // Sort keys: the walk bucket above the place gathered, chain by chain,
    // so that nodes of one bucket keep their chain's order.
    uint64_t fewKeys[16];
    uint64_t* keys = fewKeys;
    if (m_Count > 16) {
        m_pNodes = new HashNode<MapStore>*[size_t(m_Count)];
        keys = new uint64_t[size_t(m_Count)];
    }
    HashNode<MapStore>** gathered = m_Count > 16 ? new HashNode<MapStore>*[size_t(m_Count)] : m_Few;
    int n = 0;
    for (int b = 0; b <= map.m_pTable->m_HashingMask; ++b)
        for (HashNode<MapStore>* node = map.m_pTable->m_pHashingTable[b].m_pFirst; node != nullptr && n < m_Count;
             node = node->m_pNext) {
            keys[n] = uint64_t(uint32_t(node->m_ID & map.m_BucketMask)) << 32 | uint32_t(n);
            gathered[n++] = node;
        }
    m_Count = n;
    std::sort(keys, keys + n);
    if (gathered == m_Few) {
        HashNode<MapStore>* copy[16];
        std::copy(m_Few, m_Few + n, copy);
        for (int i = 0; i < n; ++i) m_Few[i] = copy[uint32_t(keys[i])];
    } else {
        for (int i = 0; i < n; ++i) m_pNodes[i] = gathered[uint32_t(keys[i])];
        delete[] gathered;
        delete[] keys;
    }
}

CDS_Map::WalkOrder::~WalkOrder()
{
    if (m_pNodes != m_Few) delete[] m_pNodes;
}

CDS_Map::GuardedWalk::GuardedWalk(CDS_Map* map) : m_pMap(map), m_pOuter(map->m_pGuardedWalk), m_Order(*map)
{
    SetUndefined(&m_key);
    SetUndefined(&m_value);
    map->m_pGuardedWalk = this;
}

CDS_Map::GuardedWalk::~GuardedWalk()
{
    DS_ClearValue(&m_key);
    DS_ClearValue(&m_value);
    if (m_pMap != nullptr) m_pMap->m_pGuardedWalk = m_pOuter;
    for (HashNode<MapStore>* node = m_pRetired; node != nullptr;) {
        HashNode<MapStore>* next = node->m_pNext;
        MemoryManager::Free(node);
        node = next;
    }
}

bool CDS_Map::GuardedWalk::Next()
{
    DS_ClearValue(&m_key);
    DS_ClearValue(&m_value);
    while (m_At < m_Order.m_Count) {
        const HashNode<MapStore>* node = m_Order.m_pNodes[m_At++];
        if (node->m_pObj == nullptr) continue;  // deleted since the walk began
        DS_CopyValue(&m_key, &node->m_pObj->m_key);
        DS_CopyValue(&m_value, &node->m_pObj->m_value);
        return true;
    }
    return false;
}

// The node after node in walk order goes by buckets for as many buckets as
// the table has chains, then, if there are more, by one look at every entry:
// a map of many buckets and few entries costs its entries, not its buckets.
HashNode<MapStore>* CDS_Map::WalkNext(HashNode<MapStore>* node) const
{
    if (m_pTable->m_Count == 0) return nullptr;
    const int tableMask = m_pTable->m_HashingMask;
    int bucket = 0;
    if (node != nullptr) {
        bucket = node->m_ID & m_BucketMask;
        for (HashNode<MapStore>* next = node->m_pNext; next; next = next->m_pNext)
            if ((next->m_ID & m_BucketMask) == bucket) return next;
        if (bucket == m_BucketMask) return nullptr;
        ++bucket;
    }
    // First as many buckets in turn as the table has chains (each chain is
    // looked at once at most): in a full map the next bucket is near.
    const int last = m_BucketMask - bucket <= tableMask ? m_BucketMask : bucket + tableMask;
    for (; bucket <= last; ++bucket)
        for (HashNode<MapStore>* next = m_pTable->m_pHashingTable[bucket & tableMask].m_pFirst; next;
             next = next->m_pNext)
            if ((next->m_ID & m_BucketMask) == bucket) return next;
    if (last == m_BucketMask) return nullptr;
    // A walk bucket lies in one chain, in insertion order: the first node
    // found of the nearest bucket ahead is that bucket's first.
    HashNode<MapStore>* best = nullptr;
    int bestBucket = 0;
    for (int chain = 0; chain <= tableMask; ++chain)
        for (HashNode<MapStore>* next = m_pTable->m_pHashingTable[chain].m_pFirst; next; next = next->m_pNext) {
            const int b = next->m_ID & m_BucketMask;
            if (b < bucket || (best != nullptr && b >= bestBucket)) continue;
            if (b == bucket) return next;
            best = next;
            bestBucket = b;
        }
    return best;
}

HashNode<MapStore>* CDS_Map::WalkPrevious(HashNode<MapStore>* node) const
{
    if (m_pTable->m_Count == 0) return nullptr;
    const int tableMask = m_pTable->m_HashingMask;
    int bucket = m_BucketMask;
    if (node != nullptr) {
        bucket = node->m_ID & m_BucketMask;
        for (HashNode<MapStore>* previous = node->m_pPrev; previous; previous = previous->m_pPrev)
            if ((previous->m_ID & m_BucketMask) == bucket) return previous;
        if (bucket == 0) return nullptr;
        --bucket;
    }
    const int first = bucket <= tableMask ? 0 : bucket - tableMask;
    for (; bucket >= first; --bucket)
        for (HashNode<MapStore>* previous = m_pTable->m_pHashingTable[bucket & tableMask].m_pLast; previous;
             previous = previous->m_pPrev)
            if ((previous->m_ID & m_BucketMask) == bucket) return previous;
    if (first == 0) return nullptr;
    HashNode<MapStore>* best = nullptr;
    int bestBucket = 0;
    for (int chain = 0; chain <= tableMask; ++chain)
        for (HashNode<MapStore>* previous = m_pTable->m_pHashingTable[chain].m_pLast; previous;
             previous = previous->m_pPrev) {
            const int b = previous->m_ID & m_BucketMask;
            if (b > bucket || (best != nullptr && b <= bestBucket)) continue;
            if (b == bucket) return previous;
            best = previous;
            bestBucket = b;
        }
    return best;
}

MapStore* CDS_Map::FindFirst()
{
    HashNode<MapStore>* node = WalkNext(nullptr);
    return node != nullptr ? node->m_pObj : nullptr;
}

MapStore* CDS_Map::FindLast()
{
    HashNode<MapStore>* node = WalkPrevious(nullptr);
    return node != nullptr ? node->m_pObj : nullptr;
}

MapStore* CDS_Map::FindNext(RValue* key)
{
    HashNode<MapStore>* node = FindNode(key, KeyHash(key));
    if (node == nullptr) return nullptr;
    HashNode<MapStore>* next = WalkNext(node);
    return next != nullptr ? next->m_pObj : nullptr;
}

MapStore* CDS_Map::FindPrevious(RValue* key)
{
    HashNode<MapStore>* node = FindNode(key, KeyHash(key));
    if (node == nullptr) return nullptr;
    HashNode<MapStore>* previous = WalkPrevious(node);
    return previous != nullptr ? previous->m_pObj : nullptr;
}

// ---------------------------------------------------------------------------
// Collector hooks: key and value lie side by side in a store.

bool CDS_Map::MarkOnlyChildren4GC(unsigned* bits, int numSlots)
{
    ForEach([&](MapStore* store) { DS_MarkChildren(&store->m_key, 2, bits, numSlots); });
    return true;
}

void CDS_Map::Add4GC(CGCGeneration* generation)
{
    ForEach([&](MapStore* store) { DS_AddRoots(&store->m_key, 2, generation); });
}

void CDS_Map::AddGCRefs(ZTObjectBase* holder)
{
    ForEach([&](MapStore* store) { DS_AddGCRefs(&store->m_key, 2, holder); });
}

// ---------------------------------------------------------------------------
// Text forms

char* CDS_Map::WriteToString()
{
    CStream stream;
    stream.WriteInteger(kMapVersion);
    stream.WriteInteger(Size());
    ForEach([&](MapStore* store) {
        WriteValue(&stream, &store->m_key);
        WriteValue(&stream, &store->m_value);
    });
    return DS_StreamText(stream);
}

bool CDS_Map::ReadFromString(const char* text, bool)
{
    Clear();
    if (text == nullptr || text[0] == '\0' || text[1] == '\0') return false;
    if (text[1] == ':') {
        // Entries: flags (bit 0 string key, bit 1 string value), one more
        // character, key field, separator, value field, separator.
        const size_t length = std::strlen(text);
        size_t at = 0;
        while (at + 2 <= length) {
            const auto flags = static_cast<unsigned char>(text[at]);
            at += 2;
            const size_t keyStart = at;
            while (at < length && !IsSeparator(text[at])) ++at;
            const size_t keyEnd = at;
            if (at < length) ++at;
            const size_t valueStart = at;
            while (at < length && !IsSeparator(text[at])) ++at;
            RValue key;
            RValue value;
            ColonValue(&key, text + keyStart, keyEnd - keyStart, (flags & 1) != 0);
            ColonValue(&value, text + valueStart, at - valueStart, (flags & 2) != 0);
            // Appended as read: the form may name one key twice.
            InsertEntry(KeyHash(&key), &key, &value);
            FREE_RValue(&key);
            FREE_RValue(&value);
            if (at >= length) break;
            ++at;
        }
        return true;
    }
    CStream stream;
    stream.ConvertFromString(text);
    const int32_t version = stream.ReadInteger();
    if (version != kMapVersion && version != kMapVersion - 1 && version != kMapVersion - 2) return false;
    const int mode = DS_ReadModeOf(version, false);
    // A pair of records takes at least 8 bytes.
    const int32_t count = DS_BoundCount(stream, stream.ReadInteger(), 8);
    for (int32_t i = 0; i < count; ++i) {
        RValue key;
        RValue value;
        SetUndefined(&key);
        SetUndefined(&value);
        ReadValue(&key, &stream, mode);
        ReadValue(&value, &stream, mode);
        Add(&key, &value);
        DS_ClearValue(&key);
        DS_ClearValue(&value);
    }
    return true;
}
