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

namespace {

class JsonStructures : public JsonTest {
protected:
    void TearDown() override
    {
        FreeAllDataStructures();
        JsonTest::TearDown();
    }

    // json_decode of a value; the new map's id or -1.
    static int Decode(RValue argument)
    {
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
        std::string text = result.pRefString && result.pRefString->get() ? result.pRefString->get() : "<no text>";
        FREE_RValue(&result);
        return text;
    }

    // The value stored under a string key.
    static const RValue* Member(int mapId, const char* name)
    {
        CDS_Map* map = GetDsMap(mapId);
        if (!map) return nullptr;
        RValue key = String(name);
        MapStore* store = map->Find(&key);
        FREE_RValue(&key);
        return store ? &store->m_value : nullptr;
    }

    static std::string TextOf(const RValue* v)
    {
        return v && (v->kind & MASK_KIND_RVALUE) == VALUE_STRING && v->pRefString ? v->pRefString->get() : "<none>";
    }

    static CDS_List* ListOf(const RValue* v)
    {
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
    ASSERT_GE(commented, 0);
    EXPECT_EQ(GetDsMap(commented)->Size(), 1);

    const int number = Decode(Real(3));
    EXPECT_EQ(TextOf(Member(number, "default")), "3.00");

    RValue noRecord = MakeValue(VALUE_STRING);
    noRecord.pRefString = nullptr;
    EXPECT_EQ(Decode(noRecord), -1);
}

TEST_F(JsonStructures, ArraysBecomeMarkedListsAndObjectsMarkedMaps)
{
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
    const std::string text =
        "{ \"name\": \"profile\", \"dose\": 12.5, \"hours\": [ 8.0, 20.0, [ 1.5 ] ], \"kind\": { \"psy\": 0.5, "
        "\"list\": [ ] }, \"none\": null, \"huge\": \"@i64@7fffffffffffffff$i64$\" }";
    const int id = DecodeText(text);
    ASSERT_GE(id, 0);
    EXPECT_EQ(Member(id, "huge")->kind, VALUE_INT64);

    ParsedJson expected(text);
    ParsedJson encoded(Encode(id));
    EXPECT_TRUE(json_object_equal(expected.json, encoded.json)) << json_object_to_json_string(encoded.json);

    // The same map as a marked value inside json_stringify.
    RValue marked = Real(id);
    marked.kind |= KIND_MARK_DS_MAP;
    ParsedJson stringified(Stringify(marked));
    EXPECT_TRUE(json_object_equal(expected.json, stringified.json));

    char* out = ZTStrDup("old");
    DSMapToJSON(id, &out);
    ParsedJson fromText(out);
    EXPECT_TRUE(json_object_equal(expected.json, fromText.json));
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
        EXPECT_EQ(result.pRefString->get(), nullptr);
        FREE_RValue(&result);
    }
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
    EXPECT_FALSE(map->Add(&key, &value));
    RValue other = Real(2.5);
    map->Add(&other, &other);
    FREE_RValue(&value);
    ParsedJson encoded(Encode(id));
    EXPECT_STREQ(json_object_get_string(json_object_object_get(encoded.json, "7")), "seven");
    EXPECT_EQ(json_object_get_double(json_object_object_get(encoded.json, "2.50")), 2.5);
}

TEST_F(JsonStructures, AListHoldingItselfEncodesTheInnerReferenceAsNull)
{
    const int id = DecodeText("[1]");
    CDS_List* list = ListOf(Member(id, "default"));
    ASSERT_NE(list, nullptr);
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
    EXPECT_EQ(JSONToDSList(listText, items, listId), -1);
    EXPECT_EQ(list->Size(), 4);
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
        if (listnumb > 0 && thelists.m_slots[listnumb - 1] == nullptr) ++emptySeen;
    }
    maker.join();
    EXPECT_EQ(emptySeen, 0);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_GE(ids.front(), 0);
}
