// The asynchronous event queue: request contexts that producers on any
// thread append under "HttpMutex", turned into asynchronous events (other
// sub-kinds 60 to 75) with a data-structure map in the step's asynchronous
// stage, and the queued method calls run first in that stage.
#pragma once

#include <atomic>
#include <cstdint>

#include "Files/Code/RValue.h"

class Mutex;
class HTTP_REQ_CONTEXT;

// Tells the stage that a record's state, activity or poller changed, so that
// its next stage looks at the record. Any thread may call it.
void AsyncRecordChanged(HTTP_REQ_CONTEXT* context);

// A field of a record that decides what the stage does with it. Every write
// tells the stage, whoever writes and on whichever thread: the stage looks
// only at records that changed or that it must visit every step, never at
// every record queued.
template <typename T> class CAsyncWatched {
public:
    CAsyncWatched(HTTP_REQ_CONTEXT* owner, T value) : m_pOwner(owner), m_value(value) {}
    CAsyncWatched(const CAsyncWatched&) = delete;
    CAsyncWatched& operator=(const CAsyncWatched&) = delete;
    CAsyncWatched& operator=(T value)
    {
        m_value.store(value, std::memory_order_relaxed);
        AsyncRecordChanged(m_pOwner);
        return *this;
    }
    operator T() const { return m_value.load(std::memory_order_relaxed); }

private:
    HTTP_REQ_CONTEXT* m_pOwner;
    std::atomic<T> m_value;
};

// Builds the event's map (its id through the out argument, -1 for none) and
// returns the asynchronous sub-kind to raise.
using PFUNC_async = int (*)(HTTP_REQ_CONTEXT* context, void* user, int* mapOut);
using PFUNC_cleanup = void (*)(HTTP_REQ_CONTEXT* context);
using PFUNC_poll = void (*)(HTTP_REQ_CONTEXT* context);

// Context states.
constexpr int32_t HTTP_STATE_PENDING = 1;
constexpr int32_t HTTP_STATE_RECEIVING = 3;
constexpr int32_t HTTP_STATE_COMPLETE = 7;

// One queued request or result. HTTP, buffers, audio, dialogs and networking
// create it and derive their own contexts from it.
class HTTP_REQ_CONTEXT {
public:
    // Under "HttpMutex": a data block of capacity bytes filled with 0xFF (none
    // for 0), state pending, active, the next request id, status 200, a new
    // header map; at the tail when append and the queue is not empty, else
    // at the head.
    HTTP_REQ_CONTEXT(const char* url, int capacity, PFUNC_async process, PFUNC_cleanup cleanup, void* user,
                     bool append);
    // Frees the block, the URL and the header map; a record still queued
    // leaves the queue first.
    virtual ~HTTP_REQ_CONTEXT();
    // Adds each "Name: value" line of text to the header map as strings;
    // lines end at CR or LF, lines without ": " are skipped, a name already
    // there keeps its first value. Null text does nothing.
    void SetResponseHeaders(const char* text);
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    HTTP_REQ_CONTEXT* m_pNext;
    uint8_t* m_pData;
    void* m_pUser;
    char* m_pURL;
    PFUNC_async m_pProcess;
    PFUNC_cleanup m_pCleanup;
    CAsyncWatched<PFUNC_poll> m_pPoll;
    CAsyncWatched<bool> m_bActive;
    CAsyncWatched<int32_t> m_state;
    int32_t m_id;
    int32_t m_httpStatus;
    int32_t m_headerMap;
    uint32_t m_extra;
    int32_t m_capacity;
    int32_t m_length;          // bytes received so far
    int32_t m_expectedLength;  // content length, -1 until announced
    // The request got no response or the client gave up on it: its event
    // reports "status" -1 whatever the body holds.
    bool m_bFailed;
    // Cloud results: the data holds the description up to here, the result text after it.
    int32_t m_dataOffset;
    // The header map this record made: only that map is destroyed with it.
    uint64_t m_headerMapSerial;
    // The record before this one in the queue (null at the head).
    HTTP_REQ_CONTEXT* m_pPrev;
    // The place in the queue: lower is nearer the head. Records joining at
    // the head take ever lower ones, at the tail ever higher ones.
    int64_t m_order;
    // In the queue (under the stage's own lock, which writers take).
    bool m_bQueued;
};

extern HTTP_REQ_CONTEXT* g_pHttpHead;
extern Mutex* g_pHTTPMutex;
extern int32_t g_HTTP_ID;
// The map of the asynchronous event running now (async_load); -1 otherwise.
extern int32_t g_HTTP_AsyncLoad;

// "HttpMutex", made on first use.
Mutex* HttpMutex();

// The first record in queue order with id after the record after (from the
// head when null); null when none. Call under "HttpMutex".
HTTP_REQ_CONTEXT* FindAsyncRecord(int32_t id, const HTTP_REQ_CONTEXT* after = nullptr);
// Drops every queued record, unfreed, at game end.
void DropAsyncQueue();

// Queues a method call for the next asynchronous stage; a JSON text becomes
// its one argument (and is released with free), else the argument is 0.
void AddAsyncMethod(const RValue* method, char* json);
void HandleAsyncEvents();
// Raises asynchronous sub-kind k (60 to 75, not 65) on every instance that has it.
void HandleWebEvent(int k);
// Download progress: the map {"id", "status" 1, "url", "contentLength", "sizeDownloaded"}.
int HttpCreateUpdateMap(HTTP_REQ_CONTEXT* context, void* data, int* mapOut);
// Queues an asynchronous event of sub-kind kind whose data is map: the stage
// of a later step raises it with the map as async_load, then destroys the
// map. Any thread may queue one; such events run in the order queued.
void CreateAsynEventWithDSMap(int map, int kind);
// The same carrying a buffer, which is freed once the event has run: map and
// buffer belong to the queue from the call on.
void CreateAsynEventWithDSMapAndBuffer(int map, int buffer, int kind);
// As CreateAsynEventWithDSMapAndBuffer; done(owner) is called once the
// event has run, or has gone unrun with its map (null: nothing to call).
void CreateAsynEventOwned(int map, int buffer, int kind, void (*done)(uint64_t owner), uint64_t owner);
// The user data of a map event: {map, kind, buffer} (buffer -1 for none),
// the serials of the map and the buffer it was given, and what to tell the
// one who raised it when it is over.
struct SAsyncDSMapPayload {
    int32_t m_map;
    int32_t m_kind;
    int32_t m_buffer;
    uint64_t m_mapSerial;
    uint64_t m_bufferSerial;
    void (*m_pDone)(uint64_t owner) = nullptr;
    uint64_t m_owner = 0;
};
// Process and cleanup of map events: the map goes to async_load; afterwards
// the map and the buffer are destroyed, each only while its id still names
// the object the event was given (a handler may free one and make another).
int PB_DSMap(HTTP_REQ_CONTEXT* context, void* user, int* mapOut);
void PB_DSMapCleanup(HTTP_REQ_CONTEXT* context);
// A record complete at once, pushed at the head, delivered through process.
HTTP_REQ_CONTEXT* CreateCompletedHTTPRequest(PFUNC_async process, void* user);
// Drops every queued method call (game end).
void FreeAsyncMethods();
