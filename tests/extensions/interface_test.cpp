// The runner interface table a native library receives, and the adapters
// among its entries.
#include <cstring>
#include <string>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_DS_Map.h"
#include "Platform/MemoryManager.h"
#include "extensions_fixture.h"
#include "support/collector.h"
#include "support/extension_image.h"
#include "support/value_makers.h"

namespace extensions_test {
namespace {

using test_support::Function;
using test_support::Package;

// Calls the entries of the table directly, as a library would, without having to load one for most
// tests.
class Interface : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        InitBufferFunctions();
        Extension_BuildInterface(&m_table);
    }
    // Queued events refer to maps by number, so they go before the data structures. FreeAllBuffers
    // is followed by freeing the slot array and emptying the table, which leaves no pointer to the
    // old slots for the next test.
    void TearDown() override
    {
        HandleAsyncEvents();
        FreeAllBuffers();
        MemoryManager::Free(g_Buffers.m_pSlots);
        g_Buffers = BufferTable{};
        FreeAllDataStructures();
        test_support::FreeLeftoverObjects();
    }

    // Zeroed at the start, so an entry that Extension_BuildInterface does not set stays null.
    ZTRunnerInterface m_table{};
};

TEST_F(Interface, EachLibraryReceivesTheWholeTableOnce)
{
    auto handed = Export<const ZTRunnerInterface* (*)(size_t*, int*)>("ext_interface");
    ASSERT_NE(handed, nullptr);
    int before = 0;
    // The size may be passed as null when only the number of calls is wanted.
    handed(nullptr, &before);
    test_support::ExtensionImage image;
    // Two files of one package: each library file is initialised.
    gamedata::ExtensionPackage package = Package("Native", kLibrary, {Function("add", 0, {2, 2}, 2, "ext_r_dd")});
    package.files.push_back(package.files[0]);
    package.files[1]->functions.clear();
    ASSERT_TRUE(image.Load({package}));
    Extension_PrePrepare();

    size_t size = 0;
    int calls = 0;
    const ZTRunnerInterface* table = handed(&size, &calls);
    // Both files name the same library, so its one counter rises by two: once for each file.
    EXPECT_EQ(calls, before + 2);
    // With pointers of 8 bytes, 776 bytes are 97 entries.
    EXPECT_EQ(size, 776u);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(std::memcmp(table, &m_table, sizeof m_table), 0);
    const void* const* entries = reinterpret_cast<const void* const*>(table);
    // The table is read as a plain array of pointers. The comparison works both ways: entry 31 has
    // to be null and each of the others has to be set.
    for (size_t i = 0; i < ZT_RUNNER_INTERFACE_ENTRIES; ++i)
        EXPECT_EQ(entries[i] == nullptr, i == 31) << "entry " << i;
}

TEST_F(Interface, ValuesCopyReleasingWhatTheyHeldAndKindsLoseTheirMarks)
{
    RValue held = String("old");
    RefString* old = held.pRefString;
    old->inc();  // kept alive to read its count
    RValue source = String("new");
    // The copy gives up the reference to the old string, whose count falls from 2 to 1, and shares
    // the new one, whose count rises from 1 to 2.
    m_table.COPY_RValue(&held, &source);
    EXPECT_EQ(old->m_refCount, 1);
    EXPECT_EQ(TextOf(held), "new");
    EXPECT_EQ(source.pRefString->m_refCount, 2);
    // Copying a value onto itself must neither drop nor add a reference.
    m_table.COPY_RValue(&held, &held);
    EXPECT_EQ(source.pRefString->m_refCount, 2);
    // Gives back the extra reference taken above. After the release that follows, source is the
    // only holder of the new string.
    RefString::remove(old);
    m_table.ReleaseToUndefined(&held);
    EXPECT_EQ(held.kind, VALUE_UNDEFINED);
    EXPECT_EQ(source.pRefString->m_refCount, 1);
    FREE_RValue(&source);

    RValue map = Real(3.0);
    // A mark is an extra bit beside the kind. KIND_RValue takes it off, so a library can compare
    // the answer with the plain kinds.
    map.kind |= KIND_MARK_DS_MAP;
    EXPECT_EQ(m_table.KIND_RValue(&map), VALUE_REAL);
    EXPECT_EQ(m_table.KIND_RValue(&held), VALUE_UNDEFINED);

    RValue reals = MakeValue(VALUE_UNDEFINED);
    const double values[3] = {1.5, -2, 8};
    m_table.CreateRealArray(&reals, values, 3);
    ASSERT_EQ(reals.kind, VALUE_ARRAY);
    ASSERT_EQ(reals.pRefArray->m_length, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reals.pRefArray->m_Array[i].val, values[i]);
    FREE_RValue(&reals);
}

TEST_F(Interface, Base64FitsTheBufferOrIsRefused)
{
    // The cases put the smallest accepted size at the encoded length plus 4: "abc" encodes to 4
    // characters and needs 8, "abcd" to 8 and needs 12, and the empty text still needs 4.
    struct Case {
        const char* data;
        int size;
        bool encoded;
        const char* text;
    } const kCases[] = {
        {"abc", 8, true, "YWJj"},   {"abc", 7, false, ""}, {"abcd", 12, true, "YWJjZA=="},
        {"abcd", 11, false, ""},    {"", 4, true, ""},     {"a", 3, false, ""},
    };
    for (const Case& c : kCases) {
        char out[32];
        // Cleared so that the text compared below ends in a zero even if the encoder writes none.
        std::memset(out, 0, sizeof out);
        EXPECT_EQ(m_table.EncodeBase64Bounded(c.data, static_cast<int>(std::strlen(c.data)), out, c.size), c.encoded)
            << c.data << " " << c.size;
        if (c.encoded) {
            EXPECT_STREQ(out, c.text);
        }
    }
}

TEST_F(Interface, StructsAreMadeFilledAndRead)
{
    // Member names as a game of this format keeps them.
    const bool savedOption = g_subFunctionsOption;
    g_subFunctionsOption = true;
    RValue object = MakeValue(VALUE_UNDEFINED);
    m_table.MakeEmptyStruct(&object);
    ASSERT_EQ(object.kind, VALUE_OBJECT);
    m_table.StructSetBool(&object, "b", true);
    m_table.StructSetReal(&object, "r", 2.5);
    m_table.StructSetInt(&object, "i", -3);
    m_table.StructSetIntAgain(&object, "j", 4);
    m_table.StructSetInt64(&object, "l", 1LL << 40);
    m_table.StructSetString(&object, "s", "text");
    RValue value = Real(7.0);
    m_table.StructSetValue(&object, "v", &value);
    RValue notStruct = Real(1.0);
    m_table.StructSetReal(&notStruct, "r", 1.0);  // ignored

    // Each setter keeps its own kind instead of turning the value into a real.
    EXPECT_EQ(m_table.StructFindValue(&object, "b")->kind, VALUE_BOOL);
    EXPECT_EQ(m_table.StructFindValue(&object, "r")->val, 2.5);
    EXPECT_EQ(m_table.StructFindValue(&object, "i")->kind, VALUE_INT32);
    EXPECT_EQ(m_table.StructFindValue(&object, "i")->v32, -3);
    // 1 << 40 does not fit in 32 bits, so a setter that narrowed the value would show here.
    EXPECT_EQ(m_table.StructFindValue(&object, "l")->v64, 1LL << 40);
    EXPECT_EQ(TextOf(*m_table.StructFindValue(&object, "s")), "text");
    EXPECT_EQ(m_table.StructFindValue(&object, "v")->val, 7.0);
    // An absent member and a value that is no struct give the same answer, null.
    EXPECT_EQ(m_table.StructFindValue(&object, "absent"), nullptr);
    EXPECT_EQ(m_table.StructFindValue(&notStruct, "r"), nullptr);

    const char* names[4] = {};
    int room = 4;
    // Seven members were set above but the array has room for four. The return value is the full
    // number, while room comes back as the number of names written, so a caller sees from 7 > 4
    // that the list was cut.
    EXPECT_EQ(m_table.StructListMemberNames(&object, names, &room), 7);
    EXPECT_EQ(room, 4);
    // Looks each name up instead of expecting an order of the members.
    for (const char* name : names) EXPECT_NE(m_table.StructFindValue(&object, name), nullptr) << name;

    EXPECT_EQ(m_table.ArgumentAsStruct(&object, 0), &object);
    ZTErrorCapture capture;
    RValue args[2] = {object, Real(1.0)};
    // The index counts from 0 but the message counts from 1, so index 1 is reported as argument 2.
    EXPECT_EQ(m_table.ArgumentAsStruct(args, 1), nullptr);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_NE(capture.messages()[0].find("argument 2 incorrect type (number) expecting a struct (object)"),
              std::string::npos)
        << capture.messages()[0];
    g_subFunctionsOption = savedOption;
}

TEST_F(Interface, BuffersAndMapsAreReachedUnderTheirLocks)
{
    const int buffer = m_table.CreateBuffer(4, eBuffer_Format_Grow, 1);
    ASSERT_GE(buffer, 0);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // Six bytes from offset 2 end at 8, past the 4 bytes the buffer was made with. The first two
    // bytes are not compared below, since nothing was written to them.
    EXPECT_EQ(m_table.WriteIntoBuffer(buffer, bytes, 6, 2), 8);  // grows to take them
    uint8_t* copy = nullptr;
    int length = 0;
    ASSERT_TRUE(m_table.CopyBufferContents(buffer, &copy, &length));
    ASSERT_EQ(length, 8);
    EXPECT_EQ(std::memcmp(copy + 2, bytes, 6), 0);
    // The copy belongs to the caller and has to go back through the table's own free routine.
    m_table.ZTFree(copy);
    EXPECT_FALSE(m_table.CopyBufferContents(buffer + 50, &copy, &length));
    EXPECT_EQ(m_table.WriteIntoBuffer(buffer + 50, bytes, 6, 0), -1);
    IBuffer* object = m_table.GetIBuffer(buffer);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(m_table.BufferData(object), object->GetData());
    // WriteIntoBuffer takes its offset as an argument and leaves the buffer's position where it
    // was.
    EXPECT_EQ(m_table.BufferPosition(object), 0);

    const int map = m_table.CreateDsMap(1, "a", 1.0, nullptr);
    RValue value = Real(5.0);
    m_table.AddValueToDsMapLocked(map, nullptr, &value);  // no key: nothing
    m_table.AddValueToDsMapLocked(map, "v", &value);
    m_table.AddValueToDsMapLocked(map + 99, "v", &value);  // no map: nothing
    EXPECT_TRUE(m_table.DsMapAddInt64(map, "big", 1LL << 40));
    EXPECT_TRUE(m_table.AddBoolToDsMapLocked(map, "yes", true));
    ASSERT_NE(GetDsMap(map), nullptr);
    // The entries are "a", "v", "big" and "yes"; the add without a key and the one to an unknown
    // map left nothing behind.
    EXPECT_EQ(GetDsMap(map)->Size(), 4);
    m_table.DestroyDsMapLocked(map);
    EXPECT_EQ(GetDsMap(map), nullptr);
}

TEST_F(Interface, ALibraryQueuesAMapEventThroughTheTable)
{
    test_support::ExtensionImage image;
    ASSERT_TRUE(image.Load({Package("Native", kLibrary, {Function("queue", 0, {2, 1}, 2, "ext_queue_event")})}));
    // Hands the library its table, which ext_queue_event needs, so it has to come before the call.
    Extension_PrePrepare();
    RValue args[2] = {Real(2.5), String("hello")};
    RValue result = Real(0.0);
    ASSERT_TRUE(Extension_Call_DLL_Function(nullptr, nullptr, 0, 2, args, result));
    // The call does not take over its arguments. The text is released before the map is read, so
    // the map has to hold it on its own.
    FREE_RValue(&args[1]);
    const int map = static_cast<int>(result.val);
    ASSERT_NE(GetDsMap(map), nullptr);
    ASSERT_NE(g_pHttpHead, nullptr);
    // The event is only queued at this point, not run. TearDown empties the queue after each test,
    // so the head is the event queued by this call.
    const auto* payload = static_cast<const SAsyncDSMapPayload*>(g_pHttpHead->m_pUser);
    EXPECT_EQ(payload->m_map, map);
    EXPECT_EQ(payload->m_kind, 70);
    RValue key = String("text");
    EXPECT_EQ(TextOf(GetDsMap(map)->Find(&key)->m_value), "hello");
    FREE_RValue(&key);
}

}  // namespace
}  // namespace extensions_test
