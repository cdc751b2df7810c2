// What the asynchronous stage frees after an event: the map and buffer it
// made, never an object a handler made in their place under the same id.
#include <gtest/gtest.h>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_DS_Map.h"
#include "rooms/rooms_fixture.h"
#include "support/builtin_call.h"

namespace {

using namespace rooms_test;
using test_support::CallBuiltin;
using test_support::Str;

// The loaded game handles just the two event kinds the tests raise: 68, passed to the queue with a
// map and a buffer, and 62, returned by HeadersEvent. Each test sets g_action to the handler's
// work, queues one event and runs one frame, so handler and clean-up are both over when the checks
// start.
class AsyncCleanupTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        gamedata::GameDataWriter w;
        Load(LegacyGame(w, {Ev(7, 68, 0), Ev(7, 62, 1)}));
        Start();
    }
};

TEST_F(AsyncCleanupTest, AHandlerThatReplacesTheEventsObjectsKeepsItsOwn)
{
    struct Case {
        const char* what;
        bool replaceBuffer;
        bool replaceMap;
    } const kCases[] = {{"the buffer", true, false}, {"the map", false, true}, {"both", true, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The old and new ids start at different values, so a handler that never ran cannot pass
        // the id checks below.
        int newBuffer = -1, newMap = -1, oldBuffer = -2, oldMap = -2;
        g_action = [&](int, CInstance*) {
            oldMap = g_HTTP_AsyncLoad;
            // The handler learns the buffer's id only from the event's map, so this lookup has to
            // come before the map is destroyed.
            oldBuffer = int(CallBuiltin("ds_map_find_value", {ZTRValue(double(oldMap)), Str("buffer")}).val);
            // The lowest free id is the one just given back.
            if (c.replaceBuffer) {
                CallBuiltin("buffer_delete", {ZTRValue(double(oldBuffer))});
                newBuffer = int(CallBuiltin("buffer_create", {ZTRValue(16.0), ZTRValue(1.0), ZTRValue(1.0)}).val);
            }
            if (c.replaceMap) {
                CallBuiltin("ds_map_destroy", {ZTRValue(double(oldMap))});
                newMap = int(CallBuiltin("ds_map_create").val);
            }
        };
        const int buffer = CreateBuffer(8, eBuffer_Format_Fixed, 1);
        const int map = CreateDsMap(1, "buffer", double(buffer), nullptr);
        CreateAsynEventWithDSMapAndBuffer(map, buffer, 68);
        Frames(1);
        ASSERT_EQ(oldMap, map);
        ASSERT_EQ(oldBuffer, buffer);
        // The new buffer has the old id, so a clean-up that went by id alone would delete it.
        // Nothing else frees it now, hence the delete here. The other branch checks that an
        // untouched buffer is still freed: in the first case the buffer survives and the map goes.
        if (c.replaceBuffer) {
            ASSERT_EQ(newBuffer, buffer) << "the new buffer took the old id";
            EXPECT_NE(GetIBuffer(newBuffer), nullptr) << "the handler's buffer lives on";
            CallBuiltin("buffer_delete", {ZTRValue(double(newBuffer))});
        } else {
            EXPECT_EQ(GetIBuffer(buffer), nullptr) << "the event's buffer went";
        }
        if (c.replaceMap) {
            ASSERT_EQ(newMap, map) << "the new map took the old id";
            EXPECT_NE(GetDsMap(newMap), nullptr) << "the handler's map lives on";
            CallBuiltin("ds_map_destroy", {ZTRValue(double(newMap))});
        } else {
            EXPECT_EQ(GetDsMap(map), nullptr) << "the event's map went";
        }
    }
}

// Plays the part of a request's callback: the event's map names the record's own header map, and
// the return value 62 picks the event to raise.
int HeadersEvent(HTTP_REQ_CONTEXT* context, void*, int* mapOut)
{
    *mapOut = CreateDsMap(1, "response_headers", double(context->m_headerMap), nullptr);
    return 62;
}

TEST_F(AsyncCleanupTest, AHandlerThatReplacesAResponsesHeaderMapKeepsIt)
{
    int headers = -2, replaced = -1;
    g_action = [&](int, CInstance*) {
        headers = int(CallBuiltin("ds_map_find_value", {ZTRValue(double(g_HTTP_AsyncLoad)), Str("response_headers")}).val);
        CallBuiltin("ds_map_destroy", {ZTRValue(double(headers))});
        replaced = int(CallBuiltin("ds_map_create").val);
    };
    CreateCompletedHTTPRequest(HeadersEvent, nullptr);
    Frames(1);
    // Without the reused id the next check would prove nothing, because the clean-up would have no
    // cause to touch the new map.
    ASSERT_EQ(replaced, headers) << "the new map took the header map's id";
    EXPECT_NE(GetDsMap(replaced), nullptr) << "the handler's map lives on";
    CallBuiltin("ds_map_destroy", {ZTRValue(double(replaced))});
}

}  // namespace
