/*
 * Checks the conversion between JSON text and the maps and lists that script code addresses by id.
 * The tests decode a text into an id, look at the stored values through the helpers, and encode
 * the id again. A nested container is stored as a real number holding its id, with a mark bit in
 * the kind that tells whether the id is a map or a list. The id tables are global, so they are
 * emptied after each test. Later tests edit the structures from a callback in the middle of an
 * encode, and fill the list table from a second thread.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_DS_Internal.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Support/Support_Data_Structures.h"
#include "json_fixture.h"
#include "support/script_struct.h"

namespace {

// Member and ListOf return pointers into the live tables, so a result can be used only while the
// entry or list it came from still exists.
class JsonStructures : public JsonTest {
protected:
    void TearDown() override
    {
        // Maps and lists go before the base class releases leftover objects, since an entry can
        // still refer to one, as the struct keys below do.
        FreeAllDataStructures();
        JsonTest::TearDown();
    }

    // json_decode of a value; the new map's id or -1.
    static int Decode(RValue argument)
    {
        // Nothing here releases the argument; that stays with the caller, which is why DecodeText
        // frees its string afterwards.
        RValue result = Call(F_JsonDecode, argument);
        EXPECT_EQ(result.kind, VALUE_REAL);
        return int(result.val);
    }
    static int DecodeText(const std::string& text)
    {
        RValue argument = String(text.c_str());
        const int id = Decode(argument);
        FREE_RValue(&argument);
        return id;
    }

    static std::string Encode(int id)
    {
        RValue result = Call(F_JsonEncode, Real(id));
        EXPECT_EQ(result.kind, VALUE_STRING);
        // The string record and its text are tested apart: encoding an id that has no map gives a
        // record whose text is null.
        std::string text = result.pRefString && result.pRefString->get() ? result.pRefString->get() : "<no text>";
        FREE_RValue(&result);
        return text;
    }

    // The value stored under a string key.
    static const RValue* Member(int mapId, const char* name)
    {
        // Returns null both for an unknown map and for a missing key. The key string serves only
        // the lookup and can be freed before the entry is read.
        CDS_Map* map = GetDsMap(mapId);
        if (!map) return nullptr;
        RValue key = String(name);
        MapStore* store = map->Find(&key);
        FREE_RValue(&key);
        return store ? &store->m_value : nullptr;
    }

    static std::string TextOf(const RValue* v)
    {
        // The kind is masked because mark bits may be set on top of the basic kind.
        return v && (v->kind & MASK_KIND_RVALUE) == VALUE_STRING && v->pRefString ? v->pRefString->get() : "<none>";
    }

    static CDS_List* ListOf(const RValue* v)
    {
        // Only the mark tells a list id from a plain number: a stored 4 without it gives null,
        // even if list 4 exists.
        if (!v || !(v->kind & KIND_MARK_DS_LIST)) return nullptr;
        return DS_Find(thelists, listnumb, int(v->val));
    }
};

}  // namespace

TEST_F(JsonStructures, DecodeWrapsWhatIsNoObjectUnderDefault)
{
    struct Case {
        const char* name;
        std::string text;
        std::string member;   // the string under "default"
    };
    // A text that is not exactly one valid object or array is kept whole as a string. "[1] [2]"
    // starts with a valid array but goes on after it, so it stays text, and quotes and backslashes
    // are stored as they came. Only the three bytes of the byte-order mark are dropped.
    const Case cases[] = {
        {"plain text", "hello", "hello"},
        {"quotes stay text", "say \"x\", \"y\": 1 }", "say \"x\", \"y\": 1 }"},
        {"escapes stay text", "a\\nb", "a\\nb"},
        {"open bracket only", "[1, 2", "[1, 2"},
        {"two arrays", "[1] [2]", "[1] [2]"},
        {"broken object", "{oops}", "{oops}"},
        {"byte-order mark", "\xEF\xBB\xBFword", "word"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = DecodeText(c.text);
        ASSERT_GE(id, 0);
        EXPECT_EQ(GetDsMap(id)->Size(), 1);
        EXPECT_EQ(TextOf(Member(id, "default")), c.member);
    }

    // json-c reads "//" as a comment up to the end; what follows the array is still checked safely.
    const int commented = DecodeText("[]" + std::string(50, '/') + "[]]");
    // Only the id and the single entry are checked here, not whether that entry is a list or a
    // text.
    ASSERT_GE(commented, 0);
    EXPECT_EQ(GetDsMap(commented)->Size(), 1);

    // A number is turned into text first and lands in the map as the string "3.00", not as a real.
    const int number = Decode(Real(3));
    EXPECT_EQ(TextOf(Member(number, "default")), "3.00");

    // A string without a record makes no map at all, unlike the empty text above, which gives a
    // map with an empty string.
    RValue noRecord = MakeValue(VALUE_STRING);
    noRecord.pRefString = nullptr;
    EXPECT_EQ(Decode(noRecord), -1);
}

TEST_F(JsonStructures, ArraysBecomeMarkedListsAndObjectsMarkedMaps)
{
    // The blanks around the brackets do not stop the text from counting as an array.
    const int id = DecodeText("  [1, [\"a\", null], {\"k\": null}]  ");
    const RValue* list = Member(id, "default");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->kind & MASK_KIND_RVALUE, VALUE_REAL);
    CDS_List* outer = ListOf(list);
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->Size(), 3);
    EXPECT_EQ(outer->GetValue(0)->val, 1.0);
    CDS_List* inner = ListOf(outer->GetValue(1));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(TextOf(inner->GetValue(0)), "a");
    // A null element of a list is undefined; a null member of a map is a null pointer.
    EXPECT_EQ(inner->GetValue(1)->kind, VALUE_UNDEFINED);
    const RValue* nested = outer->GetValue(2);
    ASSERT_TRUE(nested->kind & KIND_MARK_DS_MAP);
    const RValue* k = Member(int(nested->val), "k");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->kind, VALUE_PTR);
    EXPECT_EQ(k->ptr, nullptr);
}

TEST_F(JsonStructures, MapsEncodeAndDecodeRoundTrip)
{
    // Whole numbers are written as 8.0 because decoded numbers encode as doubles, and
    // json_object_equal treats an integer and a double as different. The text under "huge" is the
    // wrapped form of a 64-bit integer: it decodes to VALUE_INT64 and must encode to the same
    // wrapped text.
    const std::string text =
        "{ \"name\": \"profile\", \"dose\": 12.5, \"hours\": [ 8.0, 20.0, [ 1.5 ] ], \"kind\": { \"psy\": 0.5, "
        "\"list\": [ ] }, \"none\": null, \"huge\": \"@i64@7fffffffffffffff$i64$\" }";
    const int id = DecodeText(text);
    ASSERT_GE(id, 0);
    EXPECT_EQ(Member(id, "huge")->kind, VALUE_INT64);

    // Comparing parsed objects leaves spacing and the order of keys out of the result.
    ParsedJson expected(text);
    ParsedJson encoded(Encode(id));
    EXPECT_TRUE(json_object_equal(expected.json, encoded.json)) << json_object_to_json_string(encoded.json);

    // The same map as a marked value inside json_stringify.
    RValue marked = Real(id);
    // Without the mark the value would be an ordinary number, and json_stringify would write the
    // id itself.
    marked.kind |= KIND_MARK_DS_MAP;
    ParsedJson stringified(Stringify(marked));
    EXPECT_TRUE(json_object_equal(expected.json, stringified.json));

    char* out = ZTStrDup("old");
    DSMapToJSON(id, &out);
    ParsedJson fromText(out);
    EXPECT_TRUE(json_object_equal(expected.json, fromText.json));
    // An unknown id leaves the earlier text in place, so the parse below still matches the map.
    DSMapToJSON(-1, &out);
    ParsedJson unchanged(out);
    EXPECT_TRUE(json_object_equal(expected.json, unchanged.json));
    ZTFree(out);
}

TEST_F(JsonStructures, EncodeOfNoMapIsAStringWithNoText)
{
    for (int id : {-1, 100000}) {
        RValue result = Call(F_JsonEncode, Real(id));
        EXPECT_EQ(result.kind, VALUE_STRING);
        ASSERT_NE(result.pRefString, nullptr);
        // A null text, not an empty one: callers of json_encode have to tell the two apart.
        EXPECT_EQ(result.pRefString->get(), nullptr);
        FREE_RValue(&result);
    }
    // A marked id with no list behind it is written as null, not as the number 123456.
    RValue marked = Real(123456);
    marked.kind |= KIND_MARK_DS_LIST;
    EXPECT_EQ(Stringify(marked), "null");
}

TEST_F(JsonStructures, KeysThatAreNoStringsEncodeAsTheirText)
{
    const int id = DecodeText("{}");
    CDS_Map* map = GetDsMap(id);
    RValue key = Real(7);
    RValue value = String("seven");
    EXPECT_TRUE(map->Add(&key, &value));
    // A key already present is refused and the first value stays.
    EXPECT_FALSE(map->Add(&key, &value));
    RValue other = Real(2.5);
    map->Add(&other, &other);
    FREE_RValue(&value);
    ParsedJson encoded(Encode(id));
    // A whole number used as a key loses its decimals, 7 giving "7", while 2.5 gives "2.50". The
    // value stored under it stays the number 2.5.
    EXPECT_STREQ(json_object_get_string(json_object_object_get(encoded.json, "7")), "seven");
    EXPECT_EQ(json_object_get_double(json_object_object_get(encoded.json, "2.50")), 2.5);
}

// What the toString of a struct key does to the structures being encoded.
enum class KeyEdit { DeleteTheOthers, DeleteItself, DestroyTheMap, DestroyTheList, ReplaceTheList };
// These globals carry the test's choice into the callback, whose signature has no room for it. An
// id of -1 means there is nothing to edit.
KeyEdit g_keyEdit = KeyEdit::DeleteTheOthers;
int g_editedMap = -1;
int g_editedList = -1;

// Serves as the toString method of a struct key, so it runs while the encoder is in the middle of
// a map walk. It gives the text "S" and then makes the edit chosen in g_keyEdit.
void EditWhileRendered(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    ZTCreateString(&result, "S");
    if (g_keyEdit == KeyEdit::DestroyTheList || g_keyEdit == KeyEdit::ReplaceTheList) {
        DestroyDsList(g_editedList);
        if (g_keyEdit == KeyEdit::ReplaceTheList) {
            // A new list takes the freed id, and its memory most likely too.
            const int id = FindFreeDsListIndex();
            thelists.m_slots[id] = new CDS_List();
            // Four items, as many as the old list had, so a walk that merely went on by index
            // would pick up "new3" and "new4".
            for (const char* text : {"new1", "new2", "new3", "new4"}) {
                RValue item = String(text);
                thelists.m_slots[id]->Add(&item);
                FREE_RValue(&item);
            }
        }
        return;
    }
    CDS_Map* map = GetDsMap(g_editedMap);
    if (map == nullptr) return;
    // The keys are collected first and deleted afterwards, so that the table does not change under
    // ForEach.
    std::vector<RValue> keys;
    map->ForEach([&](MapStore* store) { keys.push_back(store->m_key); });
    const auto isSelf = [self](const RValue& k) {
        return k.kind == VALUE_OBJECT && k.pObj == reinterpret_cast<ZTObjectBase*>(self);
    };
    switch (g_keyEdit) {
    case KeyEdit::DeleteTheOthers:
        for (RValue& k : keys)
            if (!isSelf(k)) map->Delete(&k);
        break;
    case KeyEdit::DeleteItself:
        for (RValue& k : keys)
            if (isSelf(k)) map->Delete(&k);
        break;
    case KeyEdit::DestroyTheMap: DestroyDsMap(g_editedMap); break;
    // Both list edits returned above; the cases are listed only to keep the switch complete.
    case KeyEdit::DestroyTheList:
    case KeyEdit::ReplaceTheList: break;
    }
}

// A key whose text comes from script code that edits the map (or the list
// holding it) as json_encode walks them: what it deleted never comes back,
// and the entry being encoded keeps its value. Both with the table as large
// as the walk and smaller.
TEST_F(JsonStructures, KeyTextsThatEditTheMapNeverBringBackWhatTheyDeleted)
{
    struct Case {
        const char* what;
        KeyEdit edit;
        bool laterKeys;  // whether the keys after S in walk order are encoded
    } const kCases[] = {
        {"deletes every other key", KeyEdit::DeleteTheOthers, false},
        {"deletes its own key", KeyEdit::DeleteItself, true},
        {"destroys the map", KeyEdit::DestroyTheMap, false},
    };
    // Thirteen entries go in, twelve named keys and the struct key, so one map starts with fewer
    // buckets than entries and the other with far more.
    for (int buckets : {8, 256}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + ", buckets " + std::to_string(buckets));
            const int id = FindFreeDsMapIndex();
            themaps.m_slots[id] = new CDS_Map(buckets);
            CDS_Map* map = themaps.m_slots[id];
            for (int i = 0; i < 12; ++i) map->Add(("k" + std::to_string(i)).c_str(), i, nullptr);
            RValue structKey = Object(test_support::StructWithMethod("toString", EditWhileRendered));
            RValue one = Real(1);
            map->Add(&structKey, &one);
            std::vector<std::string> expected;
            bool afterS = false;
            // Where S falls in the walk depends on the table, so the expected names come from a
            // walk made before the edit. If S came third, deleting the others would leave the two
            // keys before it and S, while deleting S itself would still give all thirteen names.
            map->ForEach([&](MapStore* store) {
                const bool isS = store->m_key.kind == VALUE_OBJECT;
                if (!afterS || c.laterKeys) expected.push_back(isS ? "S" : store->m_key.pRefString->get());
                afterS = afterS || isS;
            });
            g_keyEdit = c.edit;
            g_editedMap = id;
            ParsedJson encoded(Encode(id));
            g_editedMap = -1;
            std::vector<std::string> names;
            json_object_object_foreach(encoded.json, name, member)
            {
                names.push_back(name);
                if (std::strcmp(name, "S") == 0) {
                    // The value must survive even when its own entry was deleted while the key
                    // text was being made.
                    EXPECT_EQ(json_object_get_double(member), 1.0);
                }
            }
            // json-c iterates an object in insertion order, so this checks the order as well as
            // the names.
            EXPECT_EQ(names, expected);
            if (c.edit != KeyEdit::DestroyTheMap) DestroyDsMap(id);
        }
    }

    // A list destroyed while one of its items is encoded ends there, also
    // when a new list takes its id (and its memory) at once.
    for (KeyEdit edit : {KeyEdit::DestroyTheList, KeyEdit::ReplaceTheList}) {
        SCOPED_TRACE(edit == KeyEdit::DestroyTheList ? "destroyed" : "replaced");
        // The empty map at index 1 receives the struct key, so the list disappears while its
        // second item is being encoded. Items 0 and 1 are written, and neither the old nor the new
        // items after them may appear.
        const int id = DecodeText("{ \"l\": [ 1, { }, \"old1\", \"old2\" ] }");
        const RValue* list = Member(id, "l");
        ASSERT_NE(ListOf(list), nullptr);
        const int listId = int(list->val);
        const int inner = int(ListOf(list)->GetValue(1)->val);
        RValue structKey = Object(test_support::StructWithMethod("toString", EditWhileRendered));
        RValue one = Real(1);
        GetDsMap(inner)->Add(&structKey, &one);
        g_keyEdit = edit;
        g_editedList = listId;
        ParsedJson encoded(Encode(id));
        g_editedList = -1;
        EXPECT_STREQ(json_object_to_json_string(json_object_object_get(encoded.json, "l")),
                     "[ 1.0, { \"S\": 1.0 } ]");
        if (edit == KeyEdit::ReplaceTheList) DestroyDsList(listId);
        DestroyDsMap(id);
    }
}

TEST_F(JsonStructures, AListHoldingItselfEncodesTheInnerReferenceAsNull)
{
    const int id = DecodeText("[1]");
    CDS_List* list = ListOf(Member(id, "default"));
    ASSERT_NE(list, nullptr);
    // Copying the whole value keeps the list mark, so the list gains a reference to itself and not
    // just a number.
    RValue self = *Member(id, "default");
    list->Add(&self);
    ParsedJson encoded(Encode(id));
    EXPECT_STREQ(json_object_to_json_string(json_object_object_get(encoded.json, "default")), "[ 1.0, null ]");
}

TEST_F(JsonStructures, TextToMapAndToListEntryPoints)
{
    char good[] = "{\"a\": 1, \"a2\": [2, 3]}";
    const int id = JSONToDSMap(good, -1);
    ASSERT_GE(id, 0);
    EXPECT_EQ(GetDsMap(id)->Size(), 2);
    char more[] = "{\"a\": 9, \"b\": true}";
    // Filling an existing map returns -1 although it worked; only the entries show the outcome.
    EXPECT_EQ(JSONToDSMap(more, id), -1);
    // An existing key keeps its first value.
    EXPECT_EQ(Member(id, "a")->val, 1.0);
    EXPECT_EQ(Member(id, "b")->val, 1.0);
    char bad[] = "{\"a\":";
    char array[] = "[1]";
    EXPECT_EQ(JSONToDSMap(bad, -1), -1);
    EXPECT_EQ(JSONToDSMap(array, -1), -1);

    char listText[] = "{\"items\": [4, 5], \"none\": []}";
    char items[] = "items";
    char none[] = "none";
    char missing[] = "missing";
    const int listId = JSONToDSList(listText, items, -1);
    ASSERT_GE(listId, 0);
    CDS_List* list = DS_Find(thelists, listnumb, listId);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Size(), 2);
    // Filling an existing list also returns -1, and appends: 2 items become 4.
    EXPECT_EQ(JSONToDSList(listText, items, listId), -1);
    EXPECT_EQ(list->Size(), 4);
    // An empty array and a missing member both give -1 and cannot be told apart by the result.
    EXPECT_EQ(JSONToDSList(listText, none, -1), -1);
    EXPECT_EQ(JSONToDSList(listText, missing, -1), -1);
    char top[] = "[7, 8, 9]";
    const int topId = JSONToDSList(top, nullptr, -1);
    ASSERT_GE(topId, 0);
    EXPECT_EQ(DS_Find(thelists, listnumb, topId)->Size(), 3);
    EXPECT_EQ(JSONToDSList(bad, nullptr, -1), -1);
}

TEST_F(JsonStructures, AListFromTextTakesItsIdAndItsSlotUnderOneHold)
{
    // Other threads take the lock at any moment: none may find an id handed
    // out whose slot is still empty, or hand the same id out twice.
    constexpr int kLists = 3000;
    FreeAllDataStructures();
    listnumb = 0;  // the lists to come fill the table from slot 0, without gaps
    // Only the flag is shared while both threads run; ids is read after the join.
    std::atomic<bool> done{false};
    std::vector<int> ids;
    std::thread maker([&ids, &done] {
        for (int i = 0; i < kLists; ++i) {
            char text[] = "[1]";
            ids.push_back(JSONToDSList(text, nullptr, -1));
        }
        done = true;
    });
    int emptySeen = 0;
    while (!done) {
        DS_AutoMutex lock;
        // With no gaps in the table, the last slot belongs to the newest id, which is where a
        // half-made list would show. The lock is released on each round, so the maker can go on.
        if (listnumb > 0 && thelists.m_slots[listnumb - 1] == nullptr) ++emptySeen;
    }
    maker.join();
    EXPECT_EQ(emptySeen, 0);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    // After the sort the front is the smallest id, so this shows that none of the calls returned
    // -1.
    EXPECT_GE(ids.front(), 0);
}
