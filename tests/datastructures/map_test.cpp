// Maps: the key rule, adds, sets and replaces, bucket-order walks, arrays of
// keys and values, nested structures with copies and cycles, the text forms,
// the secure forms, the runner's helpers and the registry's rows.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Array.h"
#include "Files/Function/Function_DS_MapSecure.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Support/Support_Stream.h"
#include "ds_fixture.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

namespace {

using namespace ds_test;


// The value is built as a real and then relabelled, so a boolean carries its 1.0 or 0.0 in the
// same field as a real.
ZTRValue B(bool b)
{
    ZTRValue v(b ? 1.0 : 0.0);
    v.kind = VALUE_BOOL;
    return v;
}

class MapTest : public DsTest {
protected:
    // Maps and lists number their ids separately, so the two checks can give different answers for
    // the same id.
    bool MapExists(double id) { return Real("ds_exists", {N(id), N(DS_KIND_MAP)}) == 1; }
    bool ListExists(double id) { return Real("ds_exists", {N(id), N(DS_KIND_LIST)}) == 1; }

    // The keys from find_first through find_next, as display texts.
    std::vector<ZTRValue> Walk(const ZTRValue& map)
    {
        // Despite the note above, the keys come back as values, not as texts. An undefined result
        // ends the walk, so a key that is itself undefined would cut it short. The limit of 100000
        // keys stops a walk that runs in circles.
        std::vector<ZTRValue> keys;
        for (ZTRValue key = Call("ds_map_find_first", {map}); key.kind != VALUE_UNDEFINED && keys.size() < 100000;
             key = Call("ds_map_find_next", {map, key}))
            keys.push_back(key);
        return keys;
    }
};

TEST_F(MapTest, NumbersOfEveryKindAreOneKeyByTheirValue)
{
    struct Case {
        const char* what;
        ZTRValue first;
        ZTRValue second;
        bool sameEntry;
    };
    // The kind of a number does not matter, but its value must match exactly: 0.1 + 0.2 is
    // 0.30000000000000004 and so another key than 0.3, and 0 and -0 are apart although they
    // compare equal in C++. A string does not match the number it spells.
    const Case cases[] = {
        {"real 1 and int32 1", N(1), I32(1), true},
        {"real 1 and true", N(1), B(true), true},
        {"int64 5 and real 5", I64(5), N(5), true},
        {"real 1 and the string 1", N(1), Str("1"), false},
        {"0 and -0", N(0.0), N(-0.0), false},
        {"0.1 + 0.2 and 0.3", N(0.1 + 0.2), N(0.3), false},
        {"two strings of one text", Str("ab"), Str("ab"), true},
        {"undefined and undefined", Undef(), Undef(), true},
    };
    for (const Case& c : cases) {
        const ZTRValue m = Call("ds_map_create");
        EXPECT_EQ(Real("ds_map_add", {m, c.first, Str("first")}), 1) << c.what;
        // An add whose key is present returns 0 and leaves the old value, so looking up the second
        // key then finds "first". The map is new for each case, which makes the size 1 or 2.
        EXPECT_EQ(Real("ds_map_add", {m, c.second, Str("second")}), c.sameEntry ? 0 : 1) << c.what;
        EXPECT_EQ(Text("ds_map_find_value", {m, c.second}), c.sameEntry ? "first" : "second") << c.what;
        EXPECT_EQ(Real("ds_map_size", {m}), c.sameEntry ? 1 : 2) << c.what;
    }
}

TEST_F(MapTest, AddSetAndReplaceChangeWhatTheyShould)
{
    const ZTRValue m = Call("ds_map_create");
    EXPECT_EQ(Real("ds_map_add", {m, Str("a"), N(1)}), 1);
    EXPECT_EQ(Real("ds_map_add", {m, Str("a"), N(9)}), 0);
    EXPECT_EQ(Real("ds_map_find_value", {m, Str("a")}), 1);
    Call("ds_map_set", {m, Str("a"), N(2)});
    EXPECT_EQ(Real("ds_map_find_value", {m, Str("a")}), 2);
    // The result of a replace tells what happened: 0 when the key was absent and has been added, 1
    // when a value was overwritten. Add, in contrast, returns 1 for a new key.
    EXPECT_EQ(Real("ds_map_replace", {m, Str("b"), N(3)}), 0) << "an absent key is added";
    EXPECT_EQ(Real("ds_map_replace", {m, Str("b"), N(4)}), 1);
    EXPECT_EQ(Real("ds_map_find_value", {m, Str("b")}), 4);

    // The post form returns the value it replaced. For an absent key there is none, and it returns
    // the new value, so both calls give 5 while the map ends up holding 6.
    EXPECT_EQ(Real("ds_map_set_post", {m, Str("x"), N(5)}), 5);
    EXPECT_EQ(Real("ds_map_set_post", {m, Str("x"), N(6)}), 5);
    EXPECT_EQ(Real("ds_map_find_value", {m, Str("x")}), 6);
    EXPECT_EQ(Real("ds_map_set_pre", {m, Str("y"), N(7)}), 7);
    EXPECT_EQ(Real("ds_map_set_pre", {m, Str("y"), N(8)}), 8);

    // A deleted key and one that was not added look the same to a script: exists gives 0 and the
    // lookup gives undefined.
    Call("ds_map_delete", {m, Str("a")});
    EXPECT_EQ(Real("ds_map_exists", {m, Str("a")}), 0);
    EXPECT_EQ(Call("ds_map_find_value", {m, Str("a")}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(Real("ds_map_empty", {m}), 0);
    Call("ds_map_clear", {m});
    EXPECT_EQ(Real("ds_map_empty", {m}), 1);

    ZTErrorCapture capture;
    // A value of this kind cannot be a key. The set is turned down with a message, and the two
    // calls after it fail on their ids: 5 has no map and -1 is negative.
    ZTRValue vec;
    vec.kind = VALUE_VEC3;
    vec.ptr = nullptr;
    Call("ds_map_set", {m, vec, N(1)});
    Call("ds_map_size", {N(5)});
    Call("ds_map_destroy", {N(-1)});
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Illegal key type for ds_map",
                                                             "Data structure with index does not exist.",
                                                             "Data structure with index does not exist."}));
}

TEST_F(MapTest, WalksVisitEveryKeyOnceInBucketOrder)
{
    // For 256 the map is made without an argument, so that round also checks that 256 is the
    // default count.
    for (int buckets : {256, 64}) {
        const ZTRValue m = buckets == 256 ? Call("ds_map_create") : Call("ds_map_create", {N(buckets)});
        // The script's id is the index into the table of maps, which gives the test direct access
        // to the object.
        CDS_Map* map = themaps.m_slots[int(m.val)];
        EXPECT_EQ(map->WalkBuckets(), buckets);
        for (int i = 0; i < 50; ++i) Call("ds_map_add", {m, N(i), N(i * 10)});
        Call("ds_map_add", {m, Str("k"), N(1)});

        const std::vector<ZTRValue> keys = Walk(m);
        ASSERT_EQ(keys.size(), 51u);
        // Bucket order: the hashes' low bits never go down along the walk.
        int previousBucket = -1;
        for (const ZTRValue& k : keys) {
                // A bucket is the hash masked with the count less one. Several keys may share a
                // bucket, so along the walk the number may stay the same but must not fall.
                const int bucket = DS_MapKeyHash(&k) & (map->WalkBuckets() - 1);
            EXPECT_GE(bucket, previousBucket);
            previousBucket = bucket;
        }
        // Past either end the answer is undefined, and so it is for a key the map does not hold,
        // because the step starts by finding the given key.
        EXPECT_EQ(Call("ds_map_find_next", {m, keys.back()}).kind, VALUE_UNDEFINED);
        EXPECT_EQ(Call("ds_map_find_next", {m, Str("absent")}).kind, VALUE_UNDEFINED);
        EXPECT_EQ(Call("ds_map_find_previous", {m, keys.front()}).kind, VALUE_UNDEFINED);
        EXPECT_EQ(DS_Compare(Call("ds_map_find_previous", {m, keys[1]}), keys[0]), 0);
        EXPECT_EQ(DS_Compare(Call("ds_map_find_last", {m}), keys.back()), 0);
    }
}

// The bytes of n, lowest first, as upper-case hex digits.
template <typename T> std::string HexBytes(T n)
{
    // The bytes are copied as they lie in memory, which is lowest first on a little-endian
    // machine. The 32-bit number 403 is 0x193 and comes out as 93010000.
    unsigned char bytes[sizeof n];
    std::memcpy(bytes, &n, sizeof n);
    std::string out;
    // Two digits and the terminating zero that snprintf writes.
    char digits[3];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        out += digits;
    }
    return out;
}

// Many entries per bucket: what scripts see of a map (the walks both ways,
// the text form, every lookup) is the chains' bucket-by-bucket order,
// however far the map grew and shrank.
TEST_F(MapTest, LargeMapsKeepTheirWalkAndTextFormThroughGrowthAndDeletes)
{
    // 100 and 0x1FF801 buckets: masks of scattered bits, gathered into the table's chains.
    for (int buckets : {256, 1, 100, 0x1FF801}) {
        // The count reaches the walk only as a mask. For 1 the mask is 0, so the walk is plain
        // insertion order; for 100 it is 99, binary 1100011, which has four bits set.
        const ZTRValue m = Call("ds_map_create", {N(buckets)});
        // Keys in the order they went in, each with its value.
        std::vector<std::pair<double, double>> entries;
        // Compares the map with the model in entries. A failed ASSERT inside the lambda ends the
        // lambda and not the test, so later checks still run after a failure.
        const auto check = [&](const char* when) {
            SCOPED_TRACE(std::string(when) + ", buckets " + std::to_string(buckets));
            std::vector<std::pair<double, double>> expected = entries;
            // The sort must be stable: entries of one bucket keep the order they went in, which is
            // the order of their chain.
            std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
                const ZTRValue ka(a.first), kb(b.first);
                return (DS_MapKeyHash(&ka) & (buckets - 1)) < (DS_MapKeyHash(&kb) & (buckets - 1));
            });
            const std::vector<ZTRValue> walk = Walk(m);
            ASSERT_EQ(walk.size(), expected.size());
            // The text form is the version 403, the number of entries, and then the key and the
            // value of each entry in walk order. A real is written as eight zero digits for its
            // kind and sixteen for its bytes, so an entry takes 48 digits.
            std::string text = "93010000" + HexBytes(int32_t(expected.size()));
            for (size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(walk[i].val, expected[i].first) << "walk position " << i;
                ASSERT_EQ(Real("ds_map_find_value", {m, N(expected[i].first)}), expected[i].second);
                text += "00000000" + HexBytes(expected[i].first) + "00000000" + HexBytes(expected[i].second);
            }
            EXPECT_EQ(Text("ds_map_write", {m}), text);
            std::vector<double> back;
            // The bound lets the backward walk collect one key more than the forward walk, so one
            // that does not end fails the size check below instead of hanging the test.
            for (ZTRValue key = Call("ds_map_find_last", {m}); key.kind != VALUE_UNDEFINED && back.size() <= walk.size();
                 key = Call("ds_map_find_previous", {m, key}))
                back.push_back(key.val);
            ASSERT_EQ(back.size(), walk.size());
            for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], walk[walk.size() - 1 - i].val);
        };
        // The two lambdas change the map and the model together; a direct call to the map between
        // checks would make them disagree. The key given to add must be new, since the model
        // appends it without looking.
        const auto add = [&](double key, double value) {
            Call("ds_map_add", {m, N(key), N(value)});
            entries.emplace_back(key, value);
        };
        const auto remove = [&](double key) {
            Call("ds_map_delete", {m, N(key)});
            entries.erase(std::find_if(entries.begin(), entries.end(), [key](const auto& e) { return e.first == key; }));
        };

        // The keys run from -700 to 3798.5 in steps of 1.5, so negative, whole and half numbers
        // are all hashed.
        for (int i = 0; i < 3000; ++i) add(i * 1.5 - 700, i);
        check("grown");
        for (int i = 0; i < 3000; i += 3) remove(i * 1.5 - 700);
        // Of the 1000 keys just removed, 100 return with new values, which leaves 2100 entries.
        // The model appends them, so they must come after the survivors of their bucket.
        for (int i = 0; i < 600; i += 6) add(i * 1.5 - 700, -i);  // back in, at their buckets' ends
        check("after deletes and re-adds");
        // The key -698.25 lies between -698.5 and -697, so it was not added at any point.
        EXPECT_EQ(Call("ds_map_find_value", {m, N(1.5 - 700 + 0.25)}).kind, VALUE_UNDEFINED);
        while (entries.size() > 20) remove(entries[entries.size() / 2].first);
        // The entries were taken from the middle of the model down to 20, so the few that remain
        // come from the first and the last ones added.
        check("shrunk");
        Call("ds_map_clear", {m});
        entries.clear();
        // The keys go in from 1000 down to 1, against the order of their values, so a walk sorted
        // by key would not pass for insertion order within a bucket.
        for (int i = 0; i < 1000; ++i) add(1000 - i, i);
        check("refilled after a clear");
    }
}

// However few low bits a bucket count less one has, the table grows to a
// chain for each walk bucket as the map fills: each step of a walk then
// looks along one walk bucket, never at every entry.
TEST_F(MapTest, TheTableGrowsToAChainPerWalkBucketWhateverTheBucketCount)
{
    // The mask, count less one, decides how many walk buckets can be in use: two to the power of
    // its set bits. 0x1FF800 has ten bits, giving 1024; 65536 has one, giving 2; 99 has four,
    // giving 16. A count of 1 << 21 would give 2097152 and is held at 32768.
    struct Case {
        int buckets;
        int chains;  // for 30,000 entries: as many as the walk has buckets, up to 32768
    } const kCases[] = {{0x1FF801, 1024}, {65537, 2}, {100, 16}, {3, 2}, {256, 256}, {1 << 21, 32768}, {1, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.buckets);
        const ZTRValue m = Call("ds_map_create", {N(c.buckets)});
        CDS_Map* map = GetDsMap(int(m.val));
        // The entries go in through the object itself, not by script calls. The key and the value
        // are locals that end with each round.
        for (int i = 0; i < 30000; ++i) {
            ZTRValue key{i * 1.5 - 700}, value{double(i)};
            map->Add(&key, &value);
        }
        // The hashing mask is one less than the number of chains, so adding 1 gives the count.
        EXPECT_EQ(map->m_pTable->m_HashingMask + 1, c.chains);
        EXPECT_EQ(map->WalkBuckets(), c.buckets);
        // Where there are at least as many chains as the walk has buckets in
        // use, a chain holds one walk bucket: a step passes no other entry.
        if (c.chains < 32768) {
            // Every entry is compared with the first of its own chain. If the walk bucket is the
            // same throughout a chain, the count stays 0. In an empty chain the inner loop does
            // not run, so the null first node is not read.
            int mixed = 0;
            for (int b = 0; b <= map->m_pTable->m_HashingMask; ++b) {
                const HashNode<MapStore>* first = map->m_pTable->m_pHashingTable[b].m_pFirst;
                for (const HashNode<MapStore>* n = first; n != nullptr; n = n->m_pNext)
                    if ((DS_MapKeyHash(&n->m_pObj->m_key) & (c.buckets - 1)) !=
                        (DS_MapKeyHash(&first->m_pObj->m_key) & (c.buckets - 1)))
                        ++mixed;
            }
            EXPECT_EQ(mixed, 0) << "entries in a chain of another walk bucket";
        }
        Call("ds_map_destroy", {m});
    }
}

// A map's table starts small and grows with it, but what scripts see (both
// walks and the text form) is the order of a table of all its buckets made
// at once: bucket by bucket, each bucket in insertion order, through deletes,
// re-adds and replaced values, at every size up to 300 keys. A bucket count
// that is no power of two still masks with count - 1, and a count of millions
// costs no more than the entries.
TEST_F(MapTest, SmallMapsWalkAsATableOfAllTheirBucketsWould)
{
    // The large and the odd counts are tried at every tenth size and the rest at every size from 0
    // to 300, so a change of table size cannot fall between two tries for those.
    struct Case {
        int buckets;  // 0: the default
        bool strings;
        int step = 1;  // between the sizes tried
    } const kCases[] = {{0, false},    {0, true},      {16, true},      {1024, false},
                        {1024, true},  {3, false, 10}, {100, true, 10}, {1 << 21, false, 10}};
    for (const Case& c : kCases) {
        // A case with count 0 calls create without an argument, but the expected order still needs
        // the real number of buckets for its mask.
        const int walkBuckets = c.buckets == 0 ? CDS_Map::DEFAULT_BUCKETS : c.buckets;
        // Makes the same key for the same number each time, so an entry can be deleted, added
        // again and replaced by its index alone.
        const auto key = [&](int i) {
            return c.strings ? Str(("key" + std::to_string(i)).c_str()) : N(i * 1.5 - 100);
        };
        for (int n = 0; n <= 300; n += c.step) {
            SCOPED_TRACE("buckets " + std::to_string(walkBuckets) + (c.strings ? ", strings, " : ", reals, ") +
                         std::to_string(n) + " keys");
            const ZTRValue m = c.buckets == 0 ? Call("ds_map_create") : Call("ds_map_create", {N(c.buckets)});
            // Entries in the order they went in: the chains' order.
            std::vector<std::pair<ZTRValue, ZTRValue>> entries;
            for (int i = 0; i < n; ++i) {
                Call("ds_map_add", {m, key(i), N(i)});
                entries.emplace_back(key(i), N(i));
            }
            for (int i = 0; i < n; i += 3) Call("ds_map_delete", {m, key(i)});
            // The value of an entry is still its index here, so testing the value drops the same
            // entries from the model as the loop above deleted by key.
            std::erase_if(entries, [](const auto& e) { return int(e.second.val) % 3 == 0; });
            // Every second deleted key returns at the end of its bucket, with a value that is zero
            // or negative.
            for (int i = 0; i < n; i += 6) {
                Call("ds_map_add", {m, key(i), N(-i)});
                entries.emplace_back(key(i), N(-i));
            }
            for (auto& [k, value] : entries) {
                // Picks the values 1, 11, 16, 26 and so on. The re-added entries have values of
                // zero or below, whose remainder in C++ is not positive, so they are left out.
                if (int(value.val) % 5 != 1) continue;
                Call("ds_map_replace", {m, k, N(value.val + 0.5)});
                // The model changes the value in place, because a replace must not move the entry
                // within its chain.
                value = N(value.val + 0.5);
            }

            std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
                return (DS_MapKeyHash(&a.first) & (walkBuckets - 1)) < (DS_MapKeyHash(&b.first) & (walkBuckets - 1));
            });
            const std::vector<ZTRValue> walk = Walk(m);
            ASSERT_EQ(walk.size(), entries.size());
            // The keys may be strings here, so they are compared with DS_Compare and not through
            // the number field.
            for (size_t i = 0; i < walk.size(); ++i) ASSERT_EQ(DS_Compare(walk[i], entries[i].first), 0) << i;
            std::vector<ZTRValue> back;
            for (ZTRValue k = Call("ds_map_find_last", {m}); k.kind != VALUE_UNDEFINED && back.size() <= walk.size();
                 k = Call("ds_map_find_previous", {m, k}))
                back.push_back(k);
            ASSERT_EQ(back.size(), walk.size());
            for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(DS_Compare(back[i], walk[walk.size() - 1 - i]), 0) << i;

            // The expected text is built from the model with the stream functions, in the order
            // version, count, then key and value by turns. This way string keys need no hex
            // written by hand.
            CStream stream;
            stream.WriteInteger(403);
            stream.WriteInteger(int32_t(entries.size()));
            for (const auto& [k, value] : entries) {
                WriteValue(&stream, &k);
                WriteValue(&stream, &value);
            }
            // The text is handed over to the caller and has to be released with ZTFree once it has
            // been compared.
            char* expected = DS_StreamText(stream);
            EXPECT_EQ(Text("ds_map_write", {m}), expected);
            ZTFree(expected);
            // The map goes before the next size is tried, so the rounds do not pile up live maps.
            Call("ds_map_destroy", {m});
        }
    }
}

// A walk whose visits may run script code reads only entries still in the
// map and gives each visit copies that stay whole, whatever the visit does:
// with a table as large as the walk (chains walked in place) and smaller
// (nodes gathered first).
TEST_F(MapTest, AGuardedWalkReadsOnlyEntriesStillInTheMap)
{
    // What the callback does to the map in the middle of the walk. The first four take entries
    // away, up to the map itself, and the last one adds.
    enum class Edit { DeleteTheRest, DeleteItself, Clear, Destroy, AddMore };
    struct Case {
        const char* what;
        Edit edit;
        // Removing the other entries, or the map, ends the walk after the fifth visit. Deleting
        // the entry being visited costs none of the others, and added entries are not visited, so
        // those two cases stay at 20.
        int visited;  // of the 20 entries; the edit is made on the fifth visit
    } const kCases[] = {
        {"deletes every other entry", Edit::DeleteTheRest, 5}, {"deletes its own entry", Edit::DeleteItself, 20},
        {"clears the map", Edit::Clear, 5},                    {"destroys the map", Edit::Destroy, 5},
        {"adds entries", Edit::AddMore, 20},
    };
    // With 20 entries, 8 buckets means fewer buckets than entries and 256 far more, which brings
    // up both ways of walking named above.
    for (int buckets : {8, 256}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + ", buckets " + std::to_string(buckets));
            const ZTRValue m = Call("ds_map_create", {N(buckets)});
            for (int i = 0; i < 20; ++i) Call("ds_map_add", {m, N(i), Str(std::to_string(i * 10).c_str())});
            // The order is taken by a plain walk before anything is changed, as the deletes in the
            // callback and the final comparison both need it.
            const std::vector<ZTRValue> order = Walk(m);
            std::vector<double> visited;
            // The callback makes its edit through script calls, as a script run by a visit would,
            // while the object's own walk is still on the stack.
            GetDsMap(int(m.val))->ForEachGuarded([&](RValue* key, RValue* value) {
                visited.push_back(key->val);
                // The key has just been recorded, so this holds on the fifth visit alone and the
                // edit is made once.
                if (visited.size() == 5) {
                    switch (c.edit) {
                    case Edit::DeleteTheRest:
                        for (const ZTRValue& k : order)
                            if (k.val != key->val) Call("ds_map_delete", {m, k});
                        break;
                    case Edit::DeleteItself: Call("ds_map_delete", {m, N(key->val)}); break;
                    case Edit::Clear: Call("ds_map_clear", {m}); break;
                    case Edit::Destroy: Call("ds_map_destroy", {m}); break;
                    case Edit::AddMore:
                        for (int i = 20; i < 60; ++i) Call("ds_map_add", {m, N(i), Str("new")});
                        break;
                    }
                }
                // This comes after the edit, so on the fifth visit it reads a value whose entry
                // may be gone along with the map. The text must still be ten times the key.
                EXPECT_EQ(TextOf(*value), std::to_string(int(key->val) * 10));
            });
            ASSERT_EQ(visited.size(), size_t(c.visited));
            for (size_t i = 0; i < visited.size(); ++i) EXPECT_EQ(visited[i], order[i].val) << i;
            // The destroying case has already given up its id; a second destroy of it is left out.
            if (c.edit != Edit::Destroy) Call("ds_map_destroy", {m});
        }
    }
}

// A read text may name a key twice: both entries stay, and a lookup finds
// the first, as with few entries.
TEST_F(MapTest, OfTwoEqualKeysALargeMapFindsTheFirst)
{
    // Gives the 64 bits of a double as sixteen hex digits, highest first, as the colon form of a
    // map text wants them. 1.0 becomes 3FF0000000000000. The version 403 form writes the bytes the
    // other way round.
    const auto bits = [](double d) {
        uint64_t n;
        std::memcpy(&n, &d, sizeof n);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(n));
        return std::string(hex);
    };
    std::string text;
    // 700 entries with the keys 0 to 699, each with its key as value, and then the key 5 once more
    // with 99. Add would refuse the second 5, so the pair can only be brought in by reading a
    // text.
    for (int i = 0; i < 700; ++i) text += "0:" + bits(i) + "," + bits(i) + ",";
    text += "0:" + bits(5) + "," + bits(99);
    const ZTRValue m = Call("ds_map_create");
    Call("ds_map_read", {m, Str(text.c_str())});
    EXPECT_EQ(Real("ds_map_size", {m}), 701);
    EXPECT_EQ(Real("ds_map_find_value", {m, N(5)}), 5);
    // A delete takes out the entry a lookup would find, so the second entry with the value 99
    // comes to light. After the next delete 699 of the 701 entries remain.
    Call("ds_map_delete", {m, N(5)});
    EXPECT_EQ(Real("ds_map_find_value", {m, N(5)}), 99);
    Call("ds_map_delete", {m, N(5)});
    EXPECT_EQ(Call("ds_map_find_value", {m, N(5)}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(Real("ds_map_size", {m}), 699);
}

TEST_F(MapTest, KeysAndValuesToArrays)
{
    const ZTRValue m = Call("ds_map_create");
    EXPECT_EQ(Call("ds_map_keys_to_array", {m}).kind, VALUE_UNDEFINED) << "an empty map and no array: undefined";
    Call("ds_map_add", {m, Str("a"), N(1)});
    Call("ds_map_add", {m, Str("b"), N(2)});
    Call("ds_map_add", {m, Str("c"), N(3)});

    const ZTRValue values = Call("ds_map_values_to_array", {m});
    ASSERT_EQ(values.kind, VALUE_ARRAY);
    EXPECT_EQ(Array_GetLength(values.pRefArray), 3);

    // The array to be passed in comes from a second map, so it already holds two elements before
    // the three keys of the first map are appended.
    const ZTRValue pair = Call("ds_map_create");
    Call("ds_map_add", {pair, N(1), N(1)});
    Call("ds_map_add", {pair, N(2), N(2)});
    const ZTRValue given = Call("ds_map_values_to_array", {pair});
    ASSERT_EQ(Array_GetLength(given.pRefArray), 2);
    const ZTRValue keys = Call("ds_map_keys_to_array", {m, given});
    // The pointers are compared, not the contents: the call returns the array it was given, so
    // whoever holds that array sees it grow to five elements.
    EXPECT_EQ(keys.pRefArray, given.pRefArray) << "the given array itself grows";
    EXPECT_EQ(Array_GetLength(given.pRefArray), 5);

    ZTErrorCapture capture;
    // A second argument that is no array is refused with a message and not taken as absent.
    Call("ds_map_keys_to_array", {m, N(4)});
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"expected array got number\n"}));
}

TEST_F(MapTest, NestedStructuresAreMarkedAndDestroyedWithTheMap)
{
    const ZTRValue outer = Call("ds_map_create");
    const ZTRValue inner = Call("ds_map_create");
    const ZTRValue list = Call("ds_list_create");
    const ZTRValue kept = Call("ds_map_create");
    // The add functions for maps and lists store the id and mark the entry, and the mark is what
    // makes outer the owner. The is functions give a boolean for a present key and undefined for
    // an absent one.
    EXPECT_EQ(Real("ds_map_add_map", {outer, Str("m"), inner}), 1);
    EXPECT_EQ(Real("ds_map_add_list", {outer, Str("l"), list}), 1);
    EXPECT_EQ(Real("ds_map_add_map", {outer, Str("k"), kept}), 1);
    EXPECT_EQ(Real("ds_map_is_map", {outer, Str("m")}), 1);
    EXPECT_EQ(Call("ds_map_is_map", {outer, Str("m")}).kind, VALUE_BOOL);
    EXPECT_EQ(Real("ds_map_is_list", {outer, Str("m")}), 0);
    EXPECT_EQ(Real("ds_map_is_list", {outer, Str("l")}), 1);
    EXPECT_EQ(Call("ds_map_is_map", {outer, Str("absent")}).kind, VALUE_UNDEFINED);
    const ZTRValue plain = Call("ds_map_find_value", {outer, Str("m")});
    EXPECT_EQ(plain.kind, VALUE_REAL) << "handed out without its mark";
    EXPECT_EQ(plain.val, inner.val);

    Call("ds_map_delete", {outer, Str("k")});
    EXPECT_TRUE(MapExists(kept.val)) << "a deleted entry leaves what it named alive";

    ZTErrorCapture capture;
    // The list is live, but its id is passed as a 32-bit integer, which this function turns down.
    // ds_map_replace_list takes the same kind of id, as the next test shows.
    EXPECT_EQ(Real("ds_map_add_list", {outer, Str("x"), I32(int(list.val))}), 0);
    Call("ds_map_add_map", {outer, Str("x"), N(99)});
    // A map cannot replace an entry with itself. The refused replaces leave the old entries and
    // their marks, so the destroy below still reaches inner and the list.
    Call("ds_map_replace_map", {outer, Str("m"), outer});
    Call("ds_map_replace_list", {outer, Str("l"), N(99)});
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"Invalid list index for value", "Invalid map index for value",
                                        "Unable to use same map for replace", "Invalid list index for value"}));

    Call("ds_map_destroy", {outer});
    EXPECT_FALSE(MapExists(outer.val));
    EXPECT_FALSE(MapExists(inner.val));
    EXPECT_FALSE(ListExists(list.val));
    // outer had id 0 and is gone, so the next map gets that id although kept is still live under a
    // higher one.
    EXPECT_EQ(Real("ds_map_create"), 0) << "the freed ids are taken again, lowest first";
}

TEST_F(MapTest, ReplacingWithANestedStructureMarksTheValue)
{
    const ZTRValue m = Call("ds_map_create");
    const ZTRValue nested = Call("ds_map_create");
    const ZTRValue list = Call("ds_list_create");
    EXPECT_EQ(Real("ds_map_replace_map", {m, Str("n"), nested}), 0) << "absent: added";
    // The entry now owns the list in place of the map. Overwriting a marked entry drops its claim
    // without destroying what it named, so the clear reaches the list and leaves the map alive.
    EXPECT_EQ(Real("ds_map_replace_list", {m, Str("n"), I32(int(list.val))}), 1);
    EXPECT_EQ(Real("ds_map_is_list", {m, Str("n")}), 1);
    Call("ds_map_clear", {m});
    EXPECT_TRUE(MapExists(nested.val)) << "replaced before the clear, no longer owned";
    EXPECT_FALSE(ListExists(list.val));
}

// A copy between maps of other bucket counts finds every key and walks in
// the order of the map it lands in: the source's walk order, by its own buckets.
TEST_F(MapTest, ACopyWalksAsItsOwnBucketCountSays)
{
    // The pairs go from scattered mask bits to a full mask, back again, and to a much wider mask,
    // so the order in the copy differs from that in the source.
    for (const auto& [from, to] : {std::pair{100, 256}, std::pair{256, 100}, std::pair{100, 0x1FF801}}) {
        SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
        const ZTRValue source = Call("ds_map_create", {N(from)});
        const ZTRValue copy = Call("ds_map_create", {N(to)});
        for (int i = 0; i < 500; ++i) Call("ds_map_add", {source, N(i * 0.75), N(i)});
        Call("ds_map_copy", {copy, source});
        for (int i = 0; i < 500; i += 7) EXPECT_EQ(Real("ds_map_find_value", {copy, N(i * 0.75)}), i);
        // The copy takes the entries in the source's walk order, so that order, sorted stably by
        // the target's buckets, is what the walk must give. Starting from the order of the adds
        // could differ within a bucket.
        std::vector<ZTRValue> expected = Walk(source);
        const int mask = to - 1;
        std::stable_sort(expected.begin(), expected.end(), [mask](const ZTRValue& a, const ZTRValue& b) {
            return (DS_MapKeyHash(&a) & mask) < (DS_MapKeyHash(&b) & mask);
        });
        const std::vector<ZTRValue> walk = Walk(copy);
        ASSERT_EQ(walk.size(), expected.size());
        for (size_t i = 0; i < walk.size(); ++i) ASSERT_EQ(walk[i].val, expected[i].val) << i;
        for (const ZTRValue& m : {source, copy}) Call("ds_map_destroy", {m});
    }
}

TEST_F(MapTest, CopiesNameTheSameStructuresWhichGoOnce)
{
    const ZTRValue a = Call("ds_map_create");
    const ZTRValue b = Call("ds_map_create");
    const ZTRValue nested = Call("ds_map_create");
    const ZTRValue list = Call("ds_list_create");
    Call("ds_map_add_map", {b, Str("m"), nested});
    Call("ds_map_add_list", {b, Str("l"), list});
    // The target holds an entry beforehand. The size of 2 after the copy shows that the old
    // content was dropped and not merged.
    Call("ds_map_add", {a, Str("old"), N(1)});

    Call("ds_map_copy", {a, b});
    EXPECT_EQ(Real("ds_map_size", {a}), 2);
    EXPECT_EQ(Real("ds_map_find_value", {a, Str("m")}), nested.val);
    EXPECT_EQ(Real("ds_map_is_map", {a, Str("m")}), 0) << "a copy holds plain ids";

    // Copying first empties the target, which here is the source as well; without a check for this
    // the entries and their marks would be lost.
    Call("ds_map_copy", {b, b});
    EXPECT_EQ(Real("ds_map_size", {b}), 2) << "a map copied onto itself stays as it was";

    // Destroying both frees each nested structure once (the sanitizer sees a second free).
    Call("ds_map_destroy", {a});
    // The copy had no marks, so its end leaves the nested map alone. The marks in b are still
    // there, and b takes both structures with it.
    EXPECT_TRUE(MapExists(nested.val));
    Call("ds_map_destroy", {b});
    EXPECT_FALSE(MapExists(nested.val));
    EXPECT_FALSE(ListExists(list.val));
}

TEST_F(MapTest, CyclesOfNestedStructuresAreDestroyedOnce)
{
    // throughList puts a list between the map and itself in place of a direct entry, and
    // clearFirst empties the map before it is destroyed.
    struct Case {
        const char* what;
        bool throughList;
        bool clearFirst;
    };
    for (const Case& c : {Case{"a map nested in itself", false, false}, Case{"a map in a cycle through a list", true, false},
                          Case{"a cleared map in a cycle through a list", true, true}}) {
        const ZTRValue m = Call("ds_map_create");
        ZTRValue list;
        if (c.throughList) {
            list = Call("ds_list_create");
            Call("ds_map_add_list", {m, Str("l"), list});
            // The exported add stores the map's id with its mark, so the list owns the map that
            // owns the list.
            dsListAddMap(int(list.val), int(m.val));
        } else {
            Call("ds_map_add_map", {m, Str("self"), m});
        }
        if (c.clearFirst) {
            // The clear destroys the list, and the list's mark points back at the map being
            // cleared. The map must come through that alive and empty, and still be destroyed
            // properly afterwards.
            Call("ds_map_clear", {m});
            EXPECT_TRUE(MapExists(m.val)) << c.what;
            EXPECT_EQ(Real("ds_map_size", {m}), 0) << c.what;
        }
        Call("ds_map_destroy", {m});
        EXPECT_FALSE(MapExists(m.val)) << c.what;
        if (c.throughList) {
            EXPECT_FALSE(ListExists(list.val)) << c.what;
        }
    }
}

TEST_F(MapTest, TextFormsRoundTripAndOldFormsRead)
{
    const ZTRValue m = Call("ds_map_create");
    Call("ds_map_add", {m, Str("name"), Str("value")});
    Call("ds_map_add", {m, N(2), N(0.5)});
    Call("ds_map_add", {m, I64(7), Undef()});
    const std::string text = Text("ds_map_write", {m});
    // The first eight digits are the version with its lowest byte first: 403 is 0x193.
    EXPECT_EQ(text.substr(0, 8), "93010000") << "version 403";

    const ZTRValue copy = Call("ds_map_create");
    Call("ds_map_read", {copy, Str(text.c_str())});
    // Writing the copy again gives the same text, which covers the order of the entries as well as
    // the kinds of the keys and values.
    EXPECT_EQ(Text("ds_map_write", {copy}), text);
    EXPECT_EQ(Text("ds_map_find_value", {copy, Str("name")}), "value");

    struct Case {
        const char* text;
        int size;
    };
    // In the colon form the leading digit tells which fields are strings: 0 for neither, 1 for the
    // key, 3 for both. Strings are given as hex codes, 41 for "A", and numbers as the hex of a
    // double, highest digit first. The later form starts with its version and count, lowest byte
    // first, so FFFFFF7F is a count of 2147483647.
    const Case cases[] = {
        {"1:41,3FF0000000000000", 1},                           // colon form: "A" -> 1
        {"1:41,3FF0000000000000,3:42:43", 2},                   // and "B" -> "C"
        {"0:4000000000000000:3FF", 1},                          // short numeric fields
        {"91010000"                            // version 401
         "01000000"                            // one entry
         "00000000" "000000000000F03F"         // key: the real 1
         "00000000" "000000000000F03F", 1},    // value: the real 1
        {"not a map", 0},
        {"", 0},
        {"93010000FFFFFF7F", 0},  // a count the text cannot hold
    };
    // The cases share one map, so a read has to drop what the map held: after the case with two
    // entries the next one must give 1. A text that cannot be read leaves the map empty.
    for (const Case& c : cases) {
        Call("ds_map_read", {copy, Str(c.text)});
        EXPECT_EQ(Real("ds_map_size", {copy}), c.size) << c.text;
    }
    Call("ds_map_read", {copy, Str("1:41,3FF0000000000000")});
    EXPECT_EQ(Real("ds_map_find_value", {copy, Str("A")}), 1);
}

TEST_F(MapTest, RunnerHelpersBuildAndFillMaps)
{
    // After the count of 2 come groups of key, number and text. A null text means the number is
    // the value, so "id" gets 0; otherwise the text is used and the number is passed over, so
    // "status" gets "ok".
    const int id = CreateDsMap(2, "id", 0.0, nullptr, "status", 1.0, "ok");
    EXPECT_EQ(Real("ds_map_find_value", {N(id), Str("id")}), 0);
    EXPECT_EQ(Text("ds_map_find_value", {N(id), Str("status")}), "ok");
    EXPECT_TRUE(AddToDsMap(id, "n", 3.0));
    EXPECT_TRUE(AddToDsMap(id, "n", 4.0)) << "true even when the key was there";
    EXPECT_EQ(Real("ds_map_find_value", {N(id), Str("n")}), 3);
    EXPECT_TRUE(AddToDsMap(id, "t", "text"));
    EXPECT_TRUE(AddBoolToDsMap(id, "b", true));
    EXPECT_EQ(Call("ds_map_find_value", {N(id), Str("b")}).kind, VALUE_BOOL);
    // Without a key or without a live map the helpers return false, and GetDsMap answers an id
    // outside the table with a null pointer, so its result must be checked before use.
    EXPECT_FALSE(AddToDsMap(id, nullptr, 1.0));
    EXPECT_FALSE(AddToDsMap(99, "n", 1.0));
    EXPECT_EQ(GetDsMap(99), nullptr);
    EXPECT_EQ(GetDsMap(-1), nullptr);

    // The value 1 << 40 is beyond 32 bits and keeps its integer kind. Unlike AddToDsMap, this
    // function returns false when the key is already there, and the first value stays.
    EXPECT_TRUE(F_DsMapAdd_Internal(id, "i64", int64_t{1} << 40));
    EXPECT_TRUE(F_DsMapAdd_Internal(id, 2.5, "by real"));
    EXPECT_FALSE(F_DsMapAdd_Internal(id, 2.5, 1.0));
    EXPECT_EQ(Text("ds_map_find_value", {N(id), N(2.5)}), "by real");
    EXPECT_EQ(Call("ds_map_find_value", {N(id), Str("i64")}).kind, VALUE_INT64);

    ZTErrorCapture capture;
    // The first call succeeds silently, so the one message recorded comes from map 42.
    EXPECT_TRUE(ZTHVL_ds_map_add(id, ZTRValue(9.0), ZTRValue(1.0)));
    EXPECT_FALSE(ZTHVL_ds_map_add(42, ZTRValue(9.0), ZTRValue(1.0)));
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Data structure with index 42, does not exist"}));

    int highest = 0;
    int count = 0;
    const int second = dsMapCreate();
    dsMapAddInt(second, "i", 3);
    dsMapAddString(second, "s", "x");
    // The exported add for lists marks the entry, just as ds_map_add_list does.
    dsMapAddList(second, "l", dsListCreate());
    EXPECT_EQ(Real("ds_map_is_list", {N(second), Str("l")}), 1);
    DestroyDsMap(id);
    EXPECT_EQ(CountDsMapEntries(highest, count), 1);
    EXPECT_EQ(highest, second);
    EXPECT_EQ(count, 2);
}

// However a slot was emptied (destroy, a nested destroy, the game-end sweep),
// a create takes the lowest empty one, also past the table's first growths.
TEST_F(MapTest, CreatesTakeTheLowestEmptyIdHoweverItWasEmptied)
{
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Real("ds_map_create"), i);
    // The ids are freed out of order, so handing out the one freed last, or first, would not give
    // 3, 20, 35. With the gaps filled, the next create appends as 40.
    for (int id : {35, 3, 20}) Call("ds_map_destroy", {N(id)});
    for (int expected : {3, 20, 35, 40}) EXPECT_EQ(Real("ds_map_create"), expected);

    // A map owned by a list goes with the list.
    const ZTRValue list = Call("ds_list_create");
    Call("ds_map_destroy", {N(7)});
    // The list takes the number 7 while no map has it. The create after it brings a map 7 to life,
    // and marking the element then makes the list its owner.
    Call("ds_list_add", {list, N(7)});
    ASSERT_EQ(Real("ds_map_create"), 7);
    Call("ds_list_mark_as_map", {list, N(0)});
    Call("ds_map_destroy", {N(30)});
    Call("ds_list_destroy", {list});
    EXPECT_FALSE(MapExists(7));
    // Map 30 was destroyed by a script call and map 7 along with its list. The creates must find
    // both gaps, so a nested destroy has to report its slot as free too.
    EXPECT_EQ(Real("ds_map_create"), 7);
    EXPECT_EQ(Real("ds_map_create"), 30);

    // A free id handed out without a map stored stays free.
    Call("ds_map_destroy", {N(12)});
    // The function only tells which id is free and does not take it: asked twice it gives the same
    // answer, and storing a map is what uses up the slot.
    EXPECT_EQ(FindFreeDsMapIndex(), 12);
    EXPECT_EQ(FindFreeDsMapIndex(), 12);
    EXPECT_EQ(dsMapCreate(), 12);

    FreeAllDataStructures();
    EXPECT_EQ(Real("ds_map_create"), 0) << "the sweep empties every slot";
    EXPECT_EQ(Real("ds_map_create"), 1);
}

// Every kind of structure takes its lowest empty id among thousands live,
// wherever the empty ones lie, then appends.
TEST_F(MapTest, EveryKindTakesTheLowestEmptyIdAmongThousands)
{
    // The names and arguments of one kind of structure. The arguments are for create, as destroy
    // gets nothing but the id; a grid needs its width and height.
    struct Case {
        const char* create;
        const char* destroy;
        std::vector<ZTRValue> args;
    };
    const Case cases[] = {
        {"ds_map_create", "ds_map_destroy", {}},        {"ds_list_create", "ds_list_destroy", {}},
        {"ds_stack_create", "ds_stack_destroy", {}},    {"ds_queue_create", "ds_queue_destroy", {}},
        {"ds_priority_create", "ds_priority_destroy", {}}, {"ds_grid_create", "ds_grid_destroy", {N(1), N(1)}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 5000; ++i) ASSERT_EQ(Real(c.create, c.args), i) << c.create;
        // The gaps include the first and the last id and neighbours on both sides of 64, freed in
        // mixed order. The creates must return them sorted, and 5000 is the first new id.
        for (int id : {4999, 17, 4096, 64, 63, 2048, 0}) Call(c.destroy, {N(id)});
        for (int expected : {0, 17, 63, 64, 2048, 4096, 4999, 5000}) EXPECT_EQ(Real(c.create, c.args), expected) << c.create;
    }
}

TEST_F(MapTest, TheRegistryHoldsTheMapRowsBetweenListsAndPriorityQueues)
{
    int list = -1;
    int first = -1;
    int last = -1;
    int priority = -1;
    ASSERT_TRUE(Code_Function_Find("ds_list_set_pre", &list));
    ASSERT_TRUE(Code_Function_Find("ds_map_create", &first));
    ASSERT_TRUE(Code_Function_Find("ds_map_secure_load_buffer", &last));
    ASSERT_TRUE(Code_Function_Find("ds_priority_create", &priority));
    // The numbers fix the order of registration: the maps start right after the last list function
    // and take 32 rows, first to first + 31, with the priority queues following at once. A row
    // added or moved changes these figures.
    EXPECT_EQ(first, list + 1);
    EXPECT_EQ(last, first + 31);
    EXPECT_EQ(priority, last + 1);
    EXPECT_EQ(the_numb, 136);
    EXPECT_EQ(Function_GetArguments(first), 0);
    // The count of -1 goes with a varying number of arguments: the function is called above with a
    // map alone and with a map and an array.
    EXPECT_EQ(Function_GetArguments(first + 17), -1) << "ds_map_keys_to_array";
}

// --- secure forms

class SecureMapTest : public MapTest {
protected:
    // The base class sets up first. The roots object already exists and names these two folders,
    // but they are made here, before a test saves or loads.
    void SetUp() override
    {
        MapTest::SetUp();
        std::filesystem::create_directories(m_folder / "save");
        std::filesystem::create_directories(m_folder / "game");
    }
    // The buffers made by a test are freed before the base class takes down its own state.
    void TearDown() override
    {
        FreeAllBuffers();
        MapTest::TearDown();
    }

    // The folder must be declared before the roots, as members are set up in this order and the
    // roots take their paths from it.
    TempFolder m_folder;
    FileRoots m_roots{m_folder / "game", m_folder / "save"};
};

TEST_F(SecureMapTest, FilesRoundTripOnThisDeviceOnly)
{
    const ZTRValue m = Call("ds_map_create");
    Call("ds_map_add", {m, Str("hp"), N(12)});
    Call("ds_map_add", {m, Str("name"), Str("Ada")});
    // Saving returns 0 for success and -1 for failure, while loading returns the id of a new map
    // or -1. Since 0 is a valid id, a load is tested with >= 0.
    EXPECT_EQ(Real("ds_map_secure_save", {m, Str("slot.dat")}), 0);
    const std::string form = m_folder.Read("save/slot.dat");
    ASSERT_GT(form.size(), DS_SECURE_PREFIX_LENGTH);
    EXPECT_EQ(form.substr(0, DS_SECURE_PREFIX_LENGTH), DS_MapSecurePrefix());
    for (size_t i = 0; i < DS_SECURE_PREFIX_LENGTH; ++i) EXPECT_TRUE(std::isxdigit(form[i]) && !std::isupper(form[i]));

    const double loaded = Real("ds_map_secure_load", {Str("slot.dat")});
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Real("ds_map_find_value", {N(loaded), Str("hp")}), 12);
    EXPECT_EQ(Text("ds_map_find_value", {N(loaded), Str("name")}), "Ada");

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string otherDevice = form;
    // The replacement depends on the character found, so it differs from the original whatever the
    // prefix is. The same goes for the last prefix digit at index 79.
    otherDevice[0] = otherDevice[0] == 'a' ? 'b' : 'a';
    std::string lastPrefixDigit = form;
    lastPrefixDigit[79] = lastPrefixDigit[79] == '0' ? '1' : '0';
    // Each entry spoils one part: the two ends of the prefix, its length, and the content behind a
    // correct prefix. A load must give -1 for all four and not a map filled in part.
    const Case bad[] = {
        {"a changed first prefix character", otherDevice},
        {"a changed last prefix character", lastPrefixDigit},
        {"a file cut inside the prefix", form.substr(0, 40)},
        {"Base64 of no JSON object", form.substr(0, 80) + "bm90IGpzb24A"},
    };
    for (const Case& c : bad) {
        m_folder.Write("save/bad.dat", c.bytes);
        EXPECT_EQ(Real("ds_map_secure_load", {Str("bad.dat")}), -1) << c.what;
    }
    EXPECT_EQ(Real("ds_map_secure_load", {Str("missing.dat")}), -1);

    // No map: the prefix, then the Base64 of "{ }" and its zero byte.
    EXPECT_EQ(Real("ds_map_secure_save", {N(77), Str("none.dat")}), 0);
    EXPECT_EQ(m_folder.Read("save/none.dat"), DS_MapSecurePrefix() + "eyB9AA==");
}

TEST_F(SecureMapTest, AFailedWriteIsReported)
{
    const ZTRValue m = Call("ds_map_create");
    // A folder where the file would go.
    std::filesystem::create_directories(m_folder / "save/taken.dat");
    // The folder has the name of the file, so the file cannot be opened for writing and the save
    // returns -1.
    EXPECT_EQ(Real("ds_map_secure_save", {m, Str("taken.dat")}), -1);
}

TEST_F(SecureMapTest, BuffersRoundTripAndReadOnlyTheirOwnBytes)
{
    const ZTRValue m = Call("ds_map_create");
    Call("ds_map_add", {m, Str("k"), N(3)});
    // The buffer starts with size 0 and may grow, so the save has to enlarge it.
    const int buffer = CreateBuffer(0, eBuffer_Format_Grow, 1);
    EXPECT_EQ(Real("ds_map_secure_save_buffer", {m, N(buffer)}), 0);
    IBuffer* b = GetIBuffer(buffer);
    const std::string form = DS_MapSecureForm(int(m.val));
    EXPECT_EQ(b->Tell(), int(form.size())) << "written as text, without a terminator";
    // The save leaves the position behind the text, and the load reads from the current position,
    // so it has to be put back to the start first.
    b->Seek(eBuffer_Start, 0);
    const double loaded = Real("ds_map_secure_load_buffer", {N(buffer)});
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Real("ds_map_find_value", {N(loaded), Str("k")}), 3);

    // A position near the end: fewer than 80 bytes remain.
    b->Seek(eBuffer_Start, b->GetSize() - 10);
    EXPECT_EQ(Real("ds_map_secure_load_buffer", {N(buffer)}), -1);
    // A fixed buffer holding only the form at a later position: nothing past its end is read.
    const int fixed = CreateBuffer(int(form.size()) + 5, eBuffer_Format_Fixed, 1);
    IBuffer* f = GetIBuffer(fixed);
    std::memcpy(f->GetData() + 5, form.data(), form.size());
    f->Seek(eBuffer_Start, 5);
    EXPECT_GE(Real("ds_map_secure_load_buffer", {N(fixed)}), 0);
    EXPECT_EQ(Real("ds_map_secure_load_buffer", {N(999)}), -1) << "no buffer: -1 and no message";

    ZTErrorCapture capture;
    // Saving to an index without a buffer gives -1 like loading does, but it raises a message as
    // well.
    EXPECT_EQ(Real("ds_map_secure_save_buffer", {m, N(999)}), -1);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Illegal Buffer Index 999"}));
}

}  // namespace
