// Event maps built and queued on another thread while the main thread uses
// maps and runs the asynchronous stage: every map is delivered and destroyed
// once, and nothing races (this program also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"
#include "support/builtin_call.h"

namespace {

using test_support::Str;

constexpr int kEvents = 200;

TEST(EventMapsThread, MapsFilledBesideTheMainThreadArriveOnce)
{
    FINALIZE_Code_Function();
    InitDataStructuresFunctions();
    std::atomic<bool> done{false};

    std::thread producer([&] {
        for (int i = 0; i < kEvents; ++i) {
            const int map = CreateDsMap(2, "id", double(i), nullptr, "status", 0.0, "ok");
            AddToDsMap(map, "count", double(i));
            AddBoolToDsMap(map, "last", i == kEvents - 1);
            F_DsMapAdd_Internal(map, "big", int64_t{i} << 33);
            CreateAsynEventWithDSMap(map, 70);
        }
        done = true;
    });

    // The main thread's own map work, and the stage that delivers the events.
    const ZTRValue own = test_support::CallBuiltin("ds_map_create");
    auto queued = [] {
        MutexLock http(HttpMutex());
        return g_pHttpHead != nullptr;
    };
    int rounds = 0;
    while (!done || queued()) {
        test_support::CallBuiltin("ds_map_set", {own, ZTRValue(double(rounds % 17)), Str("x")});
        test_support::CallBuiltin("ds_map_find_value", {own, ZTRValue(3.0)});
        if (rounds % 5 == 0) test_support::CallBuiltin("ds_map_clear", {own});
        HandleAsyncEvents();
        ++rounds;
        std::this_thread::yield();
    }
    producer.join();
    HandleAsyncEvents();

    test_support::CallBuiltin("ds_map_destroy", {own});
    int highest = 0;
    int count = 0;
    EXPECT_EQ(CountDsMapEntries(highest, count), 0) << "each event map went with its event";
    EXPECT_FALSE(queued());
    FreeAllDataStructures();
    FINALIZE_Code_Function();
}

int g_finishedDelivered = 0;

int CountDelivery(HTTP_REQ_CONTEXT*, void*, int* mapOut)
{
    ++g_finishedDelivered;
    *mapOut = -1;
    return 0;
}

// Records queued on the main thread and finished from another, without the
// queue's lock, in an order of its own while the main thread runs stages:
// every write reaches the stage, so each record is delivered once.
TEST(EventMapsThread, RecordsFinishedOnAnotherThreadAreEachDeliveredOnce)
{
    FINALIZE_Code_Function();
    InitDataStructuresFunctions();
    constexpr int kRecords = 300;
    std::vector<HTTP_REQ_CONTEXT*> records;
    for (int i = 0; i < kRecords; ++i)
        records.push_back(new HTTP_REQ_CONTEXT(nullptr, 0, CountDelivery, nullptr, nullptr, i % 2 == 0));
    g_finishedDelivered = 0;
    std::atomic<bool> done{false};
    std::thread finisher([&] {
        for (int i = 0; i < kRecords; ++i) {
            records[size_t((i * 7) % kRecords)]->m_state = HTTP_STATE_COMPLETE;
            if (i % 16 == 0) std::this_thread::yield();
        }
        done = true;
    });
    while (!done) {
        HandleAsyncEvents();
        std::this_thread::yield();
    }
    finisher.join();
    HandleAsyncEvents();
    EXPECT_EQ(g_finishedDelivered, kRecords);
    {
        MutexLock http(HttpMutex());
        EXPECT_EQ(g_pHttpHead, nullptr);
    }
    FreeAllDataStructures();
    FINALIZE_Code_Function();
}

}  // namespace
