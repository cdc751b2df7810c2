/*
 * Checks the runner's hash maps, chained hash table, arrays and linked lists, along with the key
 * hashes and fwrap, by comparing both results and internal fields such as sizes, thresholds and
 * links. A global test environment starts the memory manager before the first test, since several
 * tests allocate blocks from it. Ownership is tested with Tracked objects, whose destructor writes
 * their id to one shared static log; a test has to clear that log before it relies on it. The hash
 * map tests call ExpectConsistent after growing, deleting or shrinking, because a broken probe run
 * can stay hidden from single lookups.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Platform/cARRAY_MEMORY.h"
#include "Files/Platform/cARRAY_STRUCTURE.h"
#include "Files/Platform/cArray.h"
#include "Platform/CHashMap.h"
#include "Platform/Hash.h"
#include "Platform/LinkedList.h"
#include "Platform/List.h"
#include "Platform/MemoryManager.h"
#include "support/manager_locked.h"
#include "Platform/SLinkedList.h"

namespace {

// The pools serve the containers as they do in the runner.
struct PoolsOn : ::testing::Environment {
    // Runs once, after main has started the tests and before the first of them, not while static
    // objects are being built.
    void SetUp() override { MemoryManager::Init(); }
};
// The variable exists only so that the registration runs during static initialisation. GoogleTest
// takes ownership of the environment and deletes it.
const auto* const kPools = ::testing::AddGlobalTestEnvironment(new PoolsOn);

using test_support::ManagerLocked;

// Walks the map's slots and checks the Robin Hood invariants: every entry can be reached
// from its home slot without passing an empty slot, and used counts the occupied slots.
template <typename M>
void ExpectConsistent(const M& map)
{
    int occupied = 0;
    for (int i = 0; i < map.m_curSize; ++i) {
        const auto& e = map.m_elements[i];
        // A stored hash of 0 or below marks an empty slot, so occupied slots hold positive values.
        if (e.hash <= 0) continue;
        ++occupied;
        // Starts at the home slot and wraps round by the mask until it reaches the entry. With 8
        // slots, an entry in slot 1 whose home is 6 needs slots 6, 7 and 0 to be occupied.
        for (int j = e.hash & map.m_curMask; j != i; j = (j + 1) & map.m_curMask)
            ASSERT_GT(map.m_elements[j].hash, 0) << "gap before slot " << i;
    }
    EXPECT_EQ(occupied, map.m_numUsed);
}

TEST(Murmurhash, KnownValues)
{
    struct Case {
        const char* text;
        uint32_t hash;
    } const kCases[] = {
        {"", 0u},
        {"hello", 0x248bfa47u},
        {"The quick brown fox jumps over the lazy dog", 0x2e4ff723u},
    };
    for (const Case& c : kCases) EXPECT_EQ(murmurhash(c.text, int(strlen(c.text)), 0), c.hash) << c.text;
    // String keys use the murmur hash with seed 0 as it is, without the 1 that the integer and
    // pointer hashes add.
    EXPECT_EQ(CHashMapCalculateHash("hello"), 0x248bfa47u);
}

TEST(CHashMapHash, KeyHashes)
{
    // The added 1 moves key 0 away from hash 0, which would look like an empty slot.
    EXPECT_EQ(CHashMapCalculateHash(0), 1u);
    EXPECT_EQ(CHashMapCalculateHash(1), 0x9E3779B1u + 1u);
    // A 64-bit key is multiplied in 64 bits and only the upper half is kept, again plus 1.
    EXPECT_EQ(CHashMapCalculateHash(uint64_t(1)), uint32_t(0x9E3779B97F4A7C55ull >> 32) + 1u);
    auto* p = reinterpret_cast<int*>(uintptr_t(0x123456789A00ull));
    // A general pointer drops its low 8 bits and is then cut to 32 bits: 0x123456789A00 becomes
    // 0x3456789A, plus 1.
    EXPECT_EQ(CHashMapCalculateHash(p), uint32_t(0x123456789A00ull >> 8) + 1u);
    auto* obj = reinterpret_cast<ZTObjectBase*>(uintptr_t(0x7f0012345640ull));
    // The static pointer type picks the formula. Object pointers drop 6 bits and are multiplied by
    // 7, while byte pointers below keep all their low bits, so neighbouring addresses get
    // different hashes.
    EXPECT_EQ(CHashMapCalculateHash(obj), uint32_t((0x7f0012345640ull >> 6) * 7) + 1u);
    auto* bytes = reinterpret_cast<unsigned char*>(uintptr_t(0x7f0012345641ull));
    EXPECT_EQ(CHashMapCalculateHash(bytes), uint32_t(0x12345641u + 1u));
    EXPECT_EQ(CHashMapCalculateHash(static_cast<int*>(nullptr)), 1u);
}

TEST(CHashMap, InitialSizesAndThresholds)
{
    // The template argument is the base-2 logarithm of the first size: 0 gives 1 slot, 3 gives 8,
    // 7 gives 128. The thresholds match six tenths of the size rounded down: 0.6 to 0, 4.8 to 4,
    // 9.6 to 9, 76.8 to 76.
    CHashMap<int, int, 0> n0;
    CHashMap<int, int, 3> n3;
    CHashMap<int, int, 4> n4;
    CHashMap<int, int, 7> n7;
    EXPECT_EQ(n0.m_curSize, 1);
    EXPECT_EQ(n0.m_growThreshold, 0);
    EXPECT_EQ(n3.m_curSize, 8);
    EXPECT_EQ(n3.m_curMask, 7);
    EXPECT_EQ(n3.m_growThreshold, 4);
    EXPECT_EQ(n4.m_growThreshold, 9);
    EXPECT_EQ(n7.m_curSize, 128);
    EXPECT_EQ(n7.m_growThreshold, 76);
    // Starting from a single slot, twenty entries force several growths in a row, and each one has
    // to carry the earlier entries over.
    for (int i = 0; i < 20; ++i) n0.Insert(i, i * 3);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(n0.m_elements[n0.FindPositionCheckKey(i)].v, i * 3);
}

TEST(CHashMap, GrowsOnTheSixthInsertOfEight)
{
    CHashMap<int, int, 3> map;
    for (int i = 0; i < 5; ++i) map.Insert(i, i);
    EXPECT_EQ(map.m_curSize, 8) << "the fifth insertion finds 4 used, not above the threshold";
    // This insertion finds 5 entries, which is above the threshold of 4, so the table doubles to
    // 16 before the key goes in.
    map.Insert(5, 5);
    EXPECT_EQ(map.m_curSize, 16);
    EXPECT_EQ(map.m_curMask, 15);
    EXPECT_EQ(map.m_growThreshold, 9);
    EXPECT_EQ(map.m_numUsed, 6);
    for (int i = 0; i < 6; ++i) EXPECT_GE(map.FindPositionCheckKey(i), 0);
    ExpectConsistent(map);
}

// The map takes a plain function pointer, so the log has to be static. Record copies the key and
// value at once, because the pointers lead to an entry that the map is about to change.
struct CallbackLog {
    static std::vector<std::pair<int, int>> calls;
    static void Record(int* key, int* value) { calls.emplace_back(*key, *value); }
};
std::vector<std::pair<int, int>> CallbackLog::calls;

TEST(CHashMap, ReplaceCallsTheCallbackWithTheOldEntry)
{
    CHashMap<int, int, 3> map;
    map.m_DeleteValue = CallbackLog::Record;
    CallbackLog::calls.clear();
    map.Insert(7, 70);
    map.Insert(8, 80);
    // The key is already present, so its value is replaced: the callback sees the old 70, and the
    // count stays at 2.
    map.Insert(7, 71);
    ASSERT_EQ(CallbackLog::calls.size(), 1u);
    EXPECT_EQ(CallbackLog::calls[0], std::make_pair(7, 70));
    EXPECT_EQ(map.m_numUsed, 2);
    EXPECT_EQ(map.m_elements[map.FindPositionCheckKey(7)].v, 71);

    CallbackLog::calls.clear();
    map.Delete(8);
    map.Delete(12345);   // absent: nothing happens
    ASSERT_EQ(CallbackLog::calls.size(), 1u);
    EXPECT_EQ(CallbackLog::calls[0], std::make_pair(8, 80));
    EXPECT_EQ(map.FindPosition(8), -1);
    EXPECT_EQ(map.m_numUsed, 1);
}

TEST(CHashMap, DeletionInAProbeRunKeepsTheRestFindable)
{
    // Keys sharing one home slot of an 8-slot map form a probe run.
    std::vector<int> run;
    // Collects the first four keys with home slot 3. The sign bit is masked off as the map does,
    // and the last three bits pick one of 8 slots.
    for (int k = 0; run.size() < 4; ++k)
        if ((CHashMapCalculateHash(k) & 0x7FFFFFFF & 7) == 3) run.push_back(k);
    CHashMap<int, int, 3> map;
    for (int k : run) map.Insert(k, k + 1000);
    // The premise of the test: the fourth insertion finds only 3 entries, so the map has not grown
    // and all four keys still share one home slot.
    ASSERT_EQ(map.m_curSize, 8);
    // Removes an entry from inside the run. Merely emptying its slot would end later searches
    // there and lose the keys stored behind it.
    map.DeleteCheckKey(run[1]);
    EXPECT_EQ(map.FindPositionCheckKey(run[1]), -1);
    for (int k : {run[0], run[2], run[3]}) EXPECT_EQ(map.m_elements[map.FindPositionCheckKey(k)].v, k + 1000);
    ExpectConsistent(map);

    // At scale, with deletes interleaved.
    CHashMap<int, int, 3> big;
    for (int k = 0; k < 5000; ++k) big.Insert(k * 7919, k);
    // Removes indices 0, 3, 6 and so on up to 4998, which is 1667 entries, and leaves 3333. The
    // loop below expects -1 for exactly those.
    for (int k = 0; k < 5000; k += 3) big.DeleteCheckKey(k * 7919);
    for (int k = 0; k < 5000; ++k) {
        int i = big.FindPositionCheckKey(k * 7919);
        if (k % 3 == 0) {
            ASSERT_EQ(i, -1) << k;
        }
        else ASSERT_EQ(big.m_elements[i].v, k) << k;
    }
    ExpectConsistent(big);
}

TEST(CHashMap, KeysWhoseHashMasksToZeroAreKept)
{
    CHashMap<int, int, 3> map;
    // This key hashes to 0x80000000 and the next one to 0. With the sign bit masked off both
    // become 0, the mark of an empty slot, so the map must store another value for them.
    map.Insert(1903481007, 1);
    map.Insert(-244002641, 2);
    map.Insert(5, 3);
    EXPECT_EQ(map.m_numUsed, 3);
    EXPECT_EQ(map.m_elements[map.FindPositionCheckKey(1903481007)].v, 1);
    EXPECT_EQ(map.m_elements[map.FindPositionCheckKey(-244002641)].v, 2);
    map.DeleteCheckKey(1903481007);
    EXPECT_EQ(map.FindPositionCheckKey(1903481007), -1);
    EXPECT_EQ(map.m_elements[map.FindPositionCheckKey(-244002641)].v, 2);
    ExpectConsistent(map);
}

TEST(CHashMap, StringKeysWithOneHash)
{
    // Two texts whose murmur hashes agree in the low 31 bits.
    const char* a = "key58187";
    const char* b = "key79314";
    // Fatal, because the checks below prove nothing unless the two texts really collide.
    ASSERT_EQ(CHashMapCalculateHash(a) & 0x7FFFFFFF, CHashMapCalculateHash(b) & 0x7FFFFFFF);
    CHashMap<const char*, int, 3> map;
    map.Insert(a, 1);
    map.Insert(b, 2);
    EXPECT_EQ(map.m_numUsed, 2) << "insertion compares keys";
    EXPECT_EQ(map.FindPosition(a), map.FindPosition(b)) << "the hash-only lookup sees one entry";
    EXPECT_EQ(map.m_elements[map.FindPositionCheckKey(a)].v, 1);
    EXPECT_EQ(map.m_elements[map.FindPositionCheckKey(b)].v, 2);

    // Keys compare by content, not address.
    char copy[16];
    // The same text at another address: a map that compared pointers would not find it.
    strcpy(copy, "key79314");
    EXPECT_EQ(map.m_elements[map.FindPositionCheckKey(copy)].v, 2);
    EXPECT_EQ(map.FindPositionCheckKey("key00000"), -1);
}

TEST(CHashMap, ShrinkToTheSmallestFittingPowerOfTwo)
{
    // Of 60 inserted entries, 10 still fit in 16 slots, because the tenth insertion finds 9, not
    // above the threshold of 9. Three would fit in 8, but with N=4 the map does not go below its
    // first size of 16.
    struct Case {
        int grownTo;       // entries inserted to grow the map
        int keep;          // entries left before Shrink
        int initialLog2;   // N
        int expected;
    } const kCases[] = {
        {60, 10, 3, 16},
        {60, 3, 3, 8},
        {60, 3, 4, 16},
        {9, 9, 4, 16},
        {10, 10, 4, 16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.grownTo << " grown, " << c.keep << " kept, N=" << c.initialLog2);
        // Generic because the initial size is a template argument, so the two maps are of
        // different types. The branch below turns the run-time value into the matching type.
        auto check = [&](auto& map) {
            for (int k = 0; k < c.grownTo; ++k) map.Insert(k, k);
            for (int k = c.keep; k < c.grownTo; ++k) map.DeleteCheckKey(k);
            map.Shrink();
            EXPECT_EQ(map.m_curSize, c.expected);
            EXPECT_EQ(map.m_curMask, c.expected - 1);
            for (int k = 0; k < c.keep; ++k) EXPECT_GE(map.FindPositionCheckKey(k), 0);
            ExpectConsistent(map);
        };
        if (c.initialLog2 == 3) {
            CHashMap<int, int, 3> map;
            check(map);
        } else {
            CHashMap<int, int, 4> map;
            check(map);
        }
    }
    // Shows that the cases above had something to shrink: by the six-tenths rule, 60 entries pass
    // the thresholds 4, 9, 19 and 38, which doubles the table from 8 to 128.
    CHashMap<int, int, 3> grown;
    for (int k = 0; k < 60; ++k) grown.Insert(k, k);
    EXPECT_EQ(grown.m_curSize, 128);
}

TEST(CHashMap, PointerAndWideKeys)
{
    CHashMap<ZTObjectBase*, int, 4> objects;
    CHashMap<uint64_t, int, 3> wide;
    CHashMap<unsigned char*, int, 3> code;
    static unsigned char buffer[64];
    for (int i = 0; i < 64; ++i) {
        // The addresses are made up, 64 bytes apart, and serve only as numbers; the map must not
        // read through them.
        objects.Insert(reinterpret_cast<ZTObjectBase*>(uintptr_t(0x10000) + uintptr_t(i) * 64), i);
        // These keys differ only from bit 40 upwards. A hash that used just the low 32 bits would
        // treat them all as 0.
        wide.Insert(uint64_t(i) << 40, i);
        code.Insert(buffer + i, i);
    }
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(objects.m_elements[objects.FindPositionCheckKey(reinterpret_cast<ZTObjectBase*>(
                                         uintptr_t(0x10000) + uintptr_t(i) * 64))].v, i);
        EXPECT_EQ(wide.m_elements[wide.FindPositionCheckKey(uint64_t(i) << 40)].v, i);
        EXPECT_EQ(code.m_elements[code.FindPositionCheckKey(buffer + i)].v, i);
    }
    ExpectConsistent(objects);
}

// Counts destructions, and the order they happen in.
struct Tracked {
    static std::vector<int> destroyed;
    explicit Tracked(int id = 0) : id(id) {}
    ~Tracked() { destroyed.push_back(id); }
    int id;
    // LinkedList links objects through these two fields of their own, so an object can be in one
    // such list at a time.
    Tracked* m_pNext = nullptr;
    Tracked* m_pPrev = nullptr;
};
std::vector<int> Tracked::destroyed;

// Places the object in a block from the memory manager. It must therefore go back through the
// manager, after an explicit destructor call where one is wanted, and not through delete.
Tracked* NewTrackedBlock(int id)
{
    return new (MemoryManager::Alloc(sizeof(Tracked), __FILE__, __LINE__, true)) Tracked(id);
}

TEST(Hash, InsertFindDeleteAndClear)
{
    Tracked::destroyed.clear();
    {
        // With eight buckets, keys 5 and 13 meet in bucket 5, since 13 modulo 8 is 5.
        Hash<Tracked> table(8);
        Tracked* a = new Tracked(1);
        Tracked* b = new Tracked(2);
        Tracked* c = new Tracked(3);
        table.Insert(5, a);
        table.Insert(13, b);   // same bucket as 5
        table.Insert(5, c);    // repeat key: found after a
        EXPECT_EQ(table.m_Count, 3);
        EXPECT_EQ(table.Find(5), a);
        EXPECT_EQ(table.Find(13), b);
        EXPECT_EQ(table.Find(6), nullptr);
        EXPECT_EQ(table.m_pHashingTable[5].m_pFirst->m_pObj, a);
        EXPECT_EQ(table.m_pHashingTable[5].m_pLast->m_pObj, c);

        table.DeleteNode(table.FindNode(13), eDelete_Delete);   // middle of the chain
        EXPECT_EQ(Tracked::destroyed, std::vector<int>{2});
        EXPECT_EQ(table.m_pHashingTable[5].m_pFirst->m_pNext->m_pObj, c);
        EXPECT_EQ(table.m_pHashingTable[5].m_pLast->m_pPrev->m_pObj, a);
        // Unlinks the node but leaves its object alone, so a stays alive and the test deletes it
        // below. The next lookup of 5 then reaches c, the second entry under that key.
        table.DeleteNode(table.FindNode(5), eDelete_None);
        EXPECT_EQ(table.Find(5), c);
        EXPECT_EQ(table.m_Count, 1);
        delete a;
        Tracked::destroyed.clear();

        // Goes to bucket 2 while object 3 sits in bucket 5, so the order of destruction shows the
        // direction in which Clear walks the buckets.
        table.Insert(2, NewTrackedBlock(4));
        table.Clear(eDelete_DestructFree);
        EXPECT_EQ(Tracked::destroyed, (std::vector<int>{3, 4})) << "buckets from the last down";
        EXPECT_EQ(table.m_Count, 0);
        EXPECT_EQ(table.Find(5), nullptr);

        Tracked::destroyed.clear();
        table.Insert(1, NewTrackedBlock(5));
        table.Clear(eDelete_Free);
        EXPECT_TRUE(Tracked::destroyed.empty()) << "type 2 runs nothing";
        // Left in the table on purpose. It comes from plain new because the table's destructor
        // removes leftovers with delete.
        table.Insert(9, new Tracked(6));
    }
    EXPECT_EQ(Tracked::destroyed, std::vector<int>{6}) << "destruction deletes what is left";
}

TEST(cArray, GrowInsertAndOwnership)
{
    Tracked::destroyed.clear();
    // Objects on the stack: an array that tried to delete them would corrupt memory, and would
    // also show up in the log.
    Tracked keep[3] = {Tracked(10), Tracked(11), Tracked(12)};
    {
        cArray<Tracked*> plain;
        plain.setLength(2);
        EXPECT_EQ(plain.Length, 2u);
        EXPECT_EQ(plain[0], nullptr);
        EXPECT_EQ(plain[1], nullptr);
        plain[0] = &keep[0];
        plain[1] = &keep[2];
        // Inserting in the middle moves the later elements up by one and adds 1 to the length.
        plain.Insert(1, &keep[1]);
        ASSERT_EQ(plain.Length, 3u);
        EXPECT_EQ(plain[0], &keep[0]);
        EXPECT_EQ(plain[1], &keep[1]);
        EXPECT_EQ(plain[2], &keep[2]);
        EXPECT_TRUE(plain.ClearElement(2));
        EXPECT_EQ(plain[2], nullptr);
        // An index past the end is answered with false here, whereas operator[] ends the program.
        EXPECT_FALSE(plain.ClearElement(3));
    }
    EXPECT_TRUE(Tracked::destroyed.empty()) << "a plain array never deletes";

    {
        cOwningArrayDelete<Tracked*> owning;
        // The insertions run 3, then 1 in front, then 2 between them, giving 1, 2, 3. The order of
        // destruction thus reflects the index and not the time of insertion.
        owning.Insert(0, new Tracked(3));
        owning.Insert(0, new Tracked(1));
        owning.Insert(1, new Tracked(2));
        // Adds an empty fourth element, so the destructor also meets a null pointer, which must
        // add nothing to the log.
        owning.setLength(4);
    }
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{1, 2, 3})) << "ascending index order";

    Tracked::destroyed.clear();
    {
        cOwningArrayFree<Tracked*> freeing;
        Tracked* element = NewTrackedBlock(7);
        freeing.Insert(0, element);
        void* reused;
        {
            // Covers both the release and the next allocation. The second gets the same block back
            // only if nobody else allocates in between.
            ManagerLocked locked;
            freeing.setLength(0);
            reused = MemoryManager::Alloc(sizeof(Tracked), __FILE__, __LINE__, false);
        }
        EXPECT_EQ(freeing.Elements, nullptr);
        EXPECT_EQ(reused, element) << "the element's block went back to its pool";
        MemoryManager::Free(reused);
    }
    EXPECT_TRUE(Tracked::destroyed.empty()) << "freeing runs no destructor";
    // The objects in keep are destroyed after this line, in reverse order, so the log still
    // receives 12, 11 and 10. That is why the other tests clear it before use.
    Tracked::destroyed.clear();
}

TEST(cArray, OutOfRangeAccessIsFatal)
{
    cArray<int*> a;
    a.setLength(2);
    // The statement runs in a child process, so the array in this process stays usable after the
    // expected abort.
    EXPECT_DEATH(a[2], "i < Length");
    // Built without a growth step, so it cannot grow: once its single slot is taken, another
    // pointer is a fatal error.
    cARRAY_OF_POINTERS<int> fixed;
    fixed.setLength(1);
    int x = 0;
    fixed.AddPointer(&x);
    EXPECT_DEATH(fixed.AddPointer(&x), "i < Length");
}

TEST(cArray, PointerArrayReusesTheLowestFreeSlot)
{
    int values[6] = {};
    // The argument is the growth step. The first pointer takes the array from 0 to 2 slots and the
    // third from 2 to 4.
    cARRAY_OF_POINTERS<int> ptrs(2);
    EXPECT_EQ(ptrs.AddPointer(&values[0]), 0);
    EXPECT_EQ(ptrs.AddPointer(&values[1]), 1);
    EXPECT_EQ(ptrs.m_Length, 2);
    EXPECT_EQ(ptrs.AddPointer(&values[2]), 2) << "grows by the step when full";
    EXPECT_EQ(ptrs.m_Length, 4);
    // Writing null is how a slot is given up. The next pointer fills this hole rather than the
    // free slot 3.
    ptrs[0] = nullptr;
    EXPECT_EQ(ptrs.AddPointer(&values[3]), 0);
    EXPECT_EQ(ptrs.m_Count, 3);
    EXPECT_EQ(ptrs.AddPointer(&values[4]), 3);
    EXPECT_EQ(ptrs.m_Count, 4);
}

TEST(cARRAY_MEMORY, FreesOnlyWhatTheManagerMade)
{
    // Memory that did not come from the manager. The array must recognise this and leave it alone,
    // as it would be an error to free it.
    static char staticText[] = "static";
    // One large and one small block, so that both ways in which the manager keeps its blocks are
    // covered.
    char* large = static_cast<char*>(MemoryManager::Alloc(2000, __FILE__, __LINE__, false));
    char* pooled = static_cast<char*>(MemoryManager::Alloc(100, __FILE__, __LINE__, false));
    cARRAY_MEMORY<char*> blocks;
    blocks.setLength(3);
    EXPECT_EQ(blocks[2], nullptr);
    blocks[0] = large;
    blocks[1] = staticText;
    blocks[2] = pooled;
    bool largeKept;
    void* reused;
    {
        ManagerLocked locked;
        blocks.setLength(0);   // what the destructor does
        // The state is read into locals while the lock is held and compared after it is released,
        // so nothing else can reuse the blocks before they are examined.
        largeKept = MemoryManager::IsAllocated(large);
        reused = MemoryManager::Alloc(100, __FILE__, __LINE__, false);
    }
    EXPECT_EQ(blocks.Elements, nullptr);
    EXPECT_FALSE(largeKept);
    EXPECT_EQ(reused, pooled) << "pool blocks are the manager's too";
    MemoryManager::Free(reused);
    EXPECT_STREQ(staticText, "static");
}

TEST(cARRAY_STRUCTURE, RegistersWhileAlive)
{
    struct Record {
        int a;
        double b;
    };
    // Searches the global registry by the array's own address. It returns 0 when the array is not
    // listed, which no registered array has as its number.
    auto registered = [](void* array) -> int64_t {
        for (const auto& r : __reflist)
            if (r.address == array) return r.number;
        return 0;
    };
    // Other arrays may already be registered, so the checks compare with this starting count
    // rather than with 0.
    const int32_t count = __refcount;
    int64_t first;
    {
        cARRAY_STRUCTURE<Record> one;
        cARRAY_STRUCTURE<Record> two;
        first = registered(&one);
        EXPECT_GT(first, 0);
        EXPECT_EQ(registered(&two), first + 1);
        EXPECT_EQ(__current, first + 1);
        EXPECT_EQ(__refcount, count + 2);
        // New elements start zeroed. Growing again to 5 has to keep the value written at index 2
        // and zero only the added ones.
        one.setLength(3);
        EXPECT_EQ(one[2].a, 0);
        one[2].b = 2.5;
        one.setLength(5);
        EXPECT_EQ(one[2].b, 2.5);
        EXPECT_EQ(one[4].a, 0);
        one.setLength(0);
        EXPECT_EQ(one.Elements, nullptr);
    }
    EXPECT_EQ(__refcount, count);
    EXPECT_EQ(__current, first + 1) << "numbers are never reused";
    for (const auto& r : __reflist) EXPECT_NE(r.number, first);
}

TEST(LinkedList, AddRemoveClear)
{
    Tracked::destroyed.clear();
    LinkedList<Tracked> list;
    Tracked* a = new Tracked(1);
    Tracked* b = new Tracked(2);
    Tracked* c = new Tracked(3);
    list.Add(a);
    list.Add(b);
    list.Add(c);
    EXPECT_EQ(list.m_Count, 3);
    EXPECT_EQ(list.m_pFirst, a);
    EXPECT_EQ(list.m_pLast, c);
    EXPECT_EQ(b->m_pPrev, a);

    // Takes out the middle object and joins its neighbours. The list gives up b without deleting
    // it, so the test can add it again later.
    list.Remove(b);
    EXPECT_EQ(a->m_pNext, c);
    EXPECT_EQ(c->m_pPrev, a);
    list.Remove(a);
    EXPECT_EQ(list.m_pFirst, c);
    EXPECT_EQ(c->m_pPrev, nullptr);
    list.Add(b);
    EXPECT_EQ(list.m_pLast, b);
    EXPECT_EQ(list.m_Count, 2);

    // By now the list holds c and then b, so the log reads 3, 2. The removed a is no longer the
    // list's and is deleted by hand.
    list.Clear(eDelete_Delete);
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{3, 2}));
    EXPECT_EQ(list.m_pFirst, nullptr);
    EXPECT_EQ(list.m_pLast, nullptr);
    EXPECT_EQ(list.m_Count, 0);
    delete a;
    Tracked::destroyed.clear();

    // The list is empty here, so removing any object breaks its count check and must end the
    // program.
    Tracked stray(9);
    EXPECT_DEATH(list.Remove(&stray), "m_Count > 0");
}

TEST(SLinkedList, DestructionDeletesTheObjects)
{
    Tracked::destroyed.clear();
    {
        // No explicit Clear: leaving the scope has to delete both objects, from first to last.
        SLinkedList<Tracked> list;
        list.Add(new Tracked(1));
        list.Add(new Tracked(2));
        EXPECT_EQ(list.m_Count, 2);
        EXPECT_EQ(list.m_pFirst->m_pNext, list.m_pLast);
        EXPECT_EQ(list.m_pLast->m_pPrev, list.m_pFirst);
    }
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{1, 2}));
    Tracked::destroyed.clear();
}

TEST(List, DoublesWhenFull)
{
    List<int> list;
    EXPECT_EQ(list.m_Capacity, 32);
    // Only the addresses are stored, so the values need no initialisation. Seventy entries
    // overflow 32 and then 64 slots, which leads to a capacity of 128.
    int values[70];
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(list.Add(&values[i]));
    EXPECT_EQ(list.m_Count, 70);
    EXPECT_EQ(list.m_Capacity, 128);
    for (int i = 0; i < 70; ++i) ASSERT_EQ(list[i], &values[i]);
}

TEST(Fwrap, WrapsIntoTheRange)
{
    struct Case {
        float x, m, expected;
    } const kCases[] = {
        {-1, 360, 359}, {725, 360, 5}, {5, 0, 5}, {5, -3, 5}, {360, 360, 0}, {-720, 360, 0}, {2.5f, 1, 0.5f},
    };
    // A range of 0 or below returns x unchanged. Otherwise the result is at least 0 and below m:
    // 725 minus two turns gives 5, -1 gives 359, and whole multiples give 0.
    for (const Case& c : kCases) EXPECT_FLOAT_EQ(fwrap(c.x, c.m), c.expected) << c.x << " mod " << c.m;
    // Adding 360 to such a small negative number rounds to exactly 360 in float, which lies
    // outside the range. The result has to stay below the upper bound all the same.
    const float tiny = fwrap(-1e-8f, 360.0f);
    EXPECT_GE(tiny, 0.0f);
    EXPECT_LT(tiny, 360.0f);
}

} // namespace
