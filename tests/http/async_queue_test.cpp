// The asynchronous queue: where records of each kind join it, what its
// stage destroys after an event, and how response headers fill a record's map.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_DS_Map.h"
#include "Platform/MemoryManager.h"
#include "support/builtin_call.h"

namespace {

class AsyncQueueTest : public ::testing::Test {
protected:
    void SetUp() override { InitBufferFunctions(); }
    void TearDown() override
    {
        HandleAsyncEvents();
        // Records left pending by a test.
        while (HTTP_REQ_CONTEXT* context = g_pHttpHead) {
            g_pHttpHead = context->m_pNext;
            delete context;
        }
        FreeAllBuffers();
        MemoryManager::Free(g_Buffers.m_pSlots);
        g_Buffers = BufferTable{};
        FreeAllDataStructures();
        mapnumb = 0;
    }

    // The ids along the queue, relative to first.
    static std::vector<int> Order(int first)
    {
        std::vector<int> ids;
        for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c != nullptr; c = c->m_pNext) ids.push_back(c->m_id - first);
        return ids;
    }
};

int g_delivered[8];
int g_deliveredCount = 0;

int LogDelivery(HTTP_REQ_CONTEXT* context, void*, int* mapOut)
{
    g_delivered[g_deliveredCount++ & 7] = context->m_id;
    *mapOut = -1;
    return 0;
}

TEST_F(AsyncQueueTest, MapEventsJoinTheTailAndRequestsTheHead)
{
    // 'e' a map event, 'r' a finished request, 'p' a request still pending.
    struct Case {
        const char* made;
        std::vector<int> order;
    } const kCases[] = {
        {"eee", {0, 1, 2}}, {"rrr", {2, 1, 0}}, {"erer", {3, 1, 0, 2}}, {"ree", {0, 1, 2}}, {"pee", {0, 1, 2}},
    };
    for (const Case& c : kCases) {
        const int first = g_HTTP_ID;
        for (const char* k = c.made; *k != '\0'; ++k) {
            if (*k == 'e') CreateAsynEventWithDSMap(CreateDsMap(0), 70);
            else if (*k == 'r') CreateCompletedHTTPRequest(LogDelivery, nullptr);
            else new HTTP_REQ_CONTEXT("http://x/", 0, LogDelivery, nullptr, nullptr, false);
        }
        EXPECT_EQ(Order(first), c.order) << c.made;
        g_deliveredCount = 0;
        HandleAsyncEvents();
        // Delivery follows the queue: the pending request stays.
        std::vector<int> delivered;
        for (int i = 0; i < g_deliveredCount; ++i) delivered.push_back(g_delivered[i] - first);
        std::vector<int> requests;
        for (int id : c.order)
            if (c.made[id] == 'r') requests.push_back(id);
        EXPECT_EQ(delivered, requests) << c.made;
        if (c.made[0] == 'p') {
            EXPECT_EQ(Order(first), std::vector<int>{0}) << c.made;
            // The tail went with the last event: a new one follows the pending request.
            CreateAsynEventWithDSMap(CreateDsMap(0), 70);
            EXPECT_EQ(Order(first), (std::vector<int>{0, 3})) << c.made;
            HTTP_REQ_CONTEXT* pending = g_pHttpHead;
            pending->m_state = HTTP_STATE_COMPLETE;
            HandleAsyncEvents();
        }
        EXPECT_EQ(g_pHttpHead, nullptr) << c.made;
    }
}

int g_polls = 0;

void CountPoll(HTTP_REQ_CONTEXT*) { ++g_polls; }

// A stage handles every record once, however many complete behind it: a
// pending record ahead of completed ones is polled once per stage.
TEST_F(AsyncQueueTest, EachRecordIsHandledOncePerStage)
{
    for (int completed : {0, 1, 5}) {
        auto* pending = new HTTP_REQ_CONTEXT("http://x/", 0, LogDelivery, nullptr, nullptr, false);
        pending->m_pPoll = CountPoll;
        for (int i = 0; i < completed; ++i) CreateAsynEventWithDSMap(CreateDsMap(0), 70);
        g_polls = 0;
        HandleAsyncEvents();
        EXPECT_EQ(g_polls, 1) << completed << " completed behind it";
        EXPECT_EQ(g_pHttpHead, pending);
        EXPECT_EQ(pending->m_pNext, nullptr);
        pending->m_pPoll = nullptr;
        pending->m_state = HTTP_STATE_COMPLETE;
        HandleAsyncEvents();
        EXPECT_EQ(g_pHttpHead, nullptr);
    }
}

// Records by label for the delivery-order cases: the record whose delivery
// acts, what it does, and the labels delivered so far.
std::map<char, HTTP_REQ_CONTEXT*> g_orderRecords;
char g_orderActor = 0;
const char* g_orderAction = "";
std::string g_orderDeliveries;

int DeliverInOrder(HTTP_REQ_CONTEXT* context, void* user, int* mapOut);

HTTP_REQ_CONTEXT* MakeLabelled(char label, bool atTail)
{
    auto* context = new HTTP_REQ_CONTEXT(nullptr, 0, DeliverInOrder, nullptr,
                                         reinterpret_cast<void*>(static_cast<intptr_t>(label)), atTail);
    g_orderRecords[label] = context;
    return context;
}

// The actor's action: a label finishes that record; 'H' ('T') queues the
// finished record 'h' ('t') at the head (tail).
void Act()
{
    for (const char* a = g_orderAction; *a != '\0'; ++a) {
        if (*a == 'H' || *a == 'T') MakeLabelled(*a == 'H' ? 'h' : 't', *a == 'T')->m_state = HTTP_STATE_COMPLETE;
        else g_orderRecords[*a]->m_state = HTTP_STATE_COMPLETE;
    }
}

char LabelOf(void* user) { return static_cast<char>(reinterpret_cast<intptr_t>(user)); }

int DeliverInOrder(HTTP_REQ_CONTEXT*, void* user, int* mapOut)
{
    const char label = LabelOf(user);
    g_orderDeliveries += label;
    *mapOut = -1;
    if (label == g_orderActor) Act();
    return 0;
}

// An actor that polls acts in its first poll instead.
void PollInOrder(HTTP_REQ_CONTEXT* context)
{
    if (LabelOf(context->m_pUser) != g_orderActor) return;
    g_orderActor = 0;
    Act();
}

// Records finishing in one step reach scripts in queue order, whatever order
// they finished in. A record that an event or a poll finishes or queues is
// delivered in the same stage when it lies ahead of the walk, and in the next
// when behind: the walk stands after the last record it passed that stays
// queued.
TEST_F(AsyncQueueTest, RecordsAreDeliveredInQueueOrderWhateverOrderTheyFinishIn)
{
    struct Case {
        const char* made;      // per record a, b, c...: 'T' queued at the tail, 'H' at the head
        const char* finished;  // the records finished before the first stage, in that order
        char actor;
        const char* action;
        std::vector<std::string> stages;  // the labels delivered by each of two stages
        bool inPoll = false;              // the actor acts in its poll, not in its delivery
    } const kCases[] = {
        {"TTTT", "dbca", 0, "", {"abcd", ""}},
        {"THTH", "abcd", 0, "", {"dbac", ""}},
        {"TTTT", "bc", 'b', "da", {"bcd", "a"}},
        {"TTTT", "d", 'd', "c", {"d", "c"}},
        {"TT", "ab", 'a', "H", {"ahb", ""}},
        {"TTT", "bc", 'b', "H", {"bc", "h"}},
        {"TTT", "bc", 'b', "T", {"bct", ""}},
        {"TTT", "ab", 'b', "Hc", {"abhc", ""}},
        {"TTT", "c", 'c', "aHb", {"c", "hab"}},
        {"T", "", 'a', "Ha", {"ah", ""}, true},
        {"TT", "", 'b', "Hb", {"b", "h"}, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.made) + " finished " + c.finished + " action " + c.action);
        g_orderRecords.clear();
        for (int i = 0; c.made[i] != '\0'; ++i) {
            HTTP_REQ_CONTEXT* record = MakeLabelled(char('a' + i), c.made[i] == 'T');
            if (c.inPoll && record->m_pUser == reinterpret_cast<void*>(static_cast<intptr_t>(c.actor)))
                record->m_pPoll = PollInOrder;
        }
        for (const char* f = c.finished; *f != '\0'; ++f) g_orderRecords[*f]->m_state = HTTP_STATE_COMPLETE;
        g_orderActor = c.actor;
        g_orderAction = c.action;
        std::vector<std::string> stages;
        for (int stage = 0; stage < 2; ++stage) {
            g_orderDeliveries.clear();
            HandleAsyncEvents();
            stages.push_back(g_orderDeliveries);
        }
        EXPECT_EQ(stages, c.stages);
        g_orderActor = 0;
        // What stays pending goes.
        for (HTTP_REQ_CONTEXT* context = g_pHttpHead; context != nullptr; context = context->m_pNext)
            context->m_state = HTTP_STATE_COMPLETE;
        HandleAsyncEvents();
        EXPECT_EQ(g_pHttpHead, nullptr);
    }
}

TEST_F(AsyncQueueTest, MapsAndBuffersOfAnEventDieAfterIt)
{
    const int map = CreateDsMap(1, "a", 1.0, nullptr);
    const int plain = CreateDsMap(0);
    const int buffer = CreateBuffer(8, eBuffer_Format_Grow, 1);
    CreateAsynEventWithDSMapAndBuffer(map, buffer, 73);
    CreateAsynEventWithDSMap(plain, 75);
    ASSERT_NE(g_pHttpHead, nullptr);
    const auto* payload = static_cast<const SAsyncDSMapPayload*>(g_pHttpHead->m_pUser);
    EXPECT_EQ(payload->m_map, map);
    EXPECT_EQ(payload->m_kind, 73);
    EXPECT_EQ(payload->m_buffer, buffer);
    EXPECT_EQ(g_pHttpHead->m_state, HTTP_STATE_COMPLETE);
    int out = -2;
    EXPECT_EQ(PB_DSMap(g_pHttpHead, g_pHttpHead->m_pUser, &out), 73);
    EXPECT_EQ(out, map);
    EXPECT_NE(GetDsMap(map), nullptr);
    EXPECT_NE(GetIBuffer(buffer), nullptr);

    HandleAsyncEvents();
    EXPECT_EQ(GetDsMap(map), nullptr);
    EXPECT_EQ(GetDsMap(plain), nullptr);
    EXPECT_EQ(GetIBuffer(buffer), nullptr);
    EXPECT_EQ(g_pHttpHead, nullptr);
}

TEST_F(AsyncQueueTest, ResponseHeadersFillTheMapLineByLine)
{
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> entries;
    } const kCases[] = {
        {"A: 1\r\nB: 2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"A: first\r\nA: second\r\n", {{"A", "first"}}},
        {"A: 1\nB: 2\rC: 3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        {"\r\n\r\nA: 1\r\n\r\n", {{"A", "1"}}},
        {"NoSeparator\r\nB:2\r\nC: ", {{"C", ""}}},
        {"Set: a: b\r\n", {{"Set", "a: b"}}},
        {": empty name\r\n", {{"", "empty name"}}},
        {"", {}},
    };
    for (const Case& c : kCases) {
        auto* context = new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, false);
        context->SetResponseHeaders(c.text);
        context->SetResponseHeaders(nullptr);
        CDS_Map* map = GetDsMap(context->m_headerMap);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->Size(), int(c.entries.size())) << c.text;
        for (const auto& [name, value] : c.entries) {
            ZTRValue key = test_support::Str(name.c_str());
            MapStore* entry = map->Find(&key);
            ASSERT_NE(entry, nullptr) << c.text << " " << name;
            EXPECT_EQ(test_support::TextOf(entry->m_value), value) << c.text << " " << name;
        }
        g_pHttpHead = context->m_pNext;
        const int headers = context->m_headerMap;
        delete context;
        EXPECT_EQ(GetDsMap(headers), nullptr) << "the record's map goes with it";
    }
}

}  // namespace
