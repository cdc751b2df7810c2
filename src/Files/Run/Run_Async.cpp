// The asynchronous event queue and the asynchronous stage of a step.
#include "Files/Run/Run_Async.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Object/Object_Event.h"
#include "Files/Run/Run_Handlers.h"
#include "Files/Run/Run_Room.h"
#include "sequences/Sequence_Manager.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

HTTP_REQ_CONTEXT* g_pHttpHead = nullptr;
Mutex* g_pHTTPMutex = nullptr;
int32_t g_HTTP_ID = 0;
int32_t g_HTTP_AsyncLoad = -1;

namespace {

// The last record of the queue (null when empty), so that appending never
// walks it. Valid whenever g_pHttpHead is not null; only the constructor and
// the stage link and unlink records.
HTTP_REQ_CONTEXT* s_pHttpTail = nullptr;

// Places given to records joining at the head and at the tail.
int64_t s_headOrder = 0;
int64_t s_tailOrder = 0;

// Queued records by id, for the answers and reports that name a record.
// Under "HttpMutex".
std::unordered_multimap<int32_t, HTTP_REQ_CONTEXT*> s_byId;

// The records the next stage looks at, by place in the queue: those whose
// state, activity or poller was written since the stage last looked, and
// those it visits every step (a poller, a download reporting progress).
// Writers on other threads need not hold "HttpMutex": this has its own lock,
// taken last and held only to add or take a record.
std::mutex s_dueLock;
std::map<int64_t, HTTP_REQ_CONTEXT*> s_due;

// Takes a record out of the queue and everything that finds it. Under "HttpMutex".
void Unlink(HTTP_REQ_CONTEXT* context)
{
    {
        std::lock_guard<std::mutex> due(s_dueLock);
        if (!context->m_bQueued) return;
        context->m_bQueued = false;
        s_due.erase(context->m_order);
    }
    if (context->m_pPrev != nullptr) context->m_pPrev->m_pNext = context->m_pNext;
    else if (g_pHttpHead == context) g_pHttpHead = context->m_pNext;
    if (context->m_pNext != nullptr && context->m_pNext->m_pPrev == context)
        context->m_pNext->m_pPrev = context->m_pPrev;
    if (s_pHttpTail == context) s_pHttpTail = context->m_pPrev;
    auto [first, last] = s_byId.equal_range(context->m_id);
    for (auto it = first; it != last; ++it)
        if (it->second == context) {
            s_byId.erase(it);
            break;
        }
    context->m_pPrev = nullptr;
}

constexpr int kAsyncFirst = 60;
constexpr int kAsyncLast = 75;
constexpr int kAsyncNotRaised = 65;
constexpr int kAsyncHttp = 62;

// Queued method calls, first in, first out.
struct SAsyncMethod {
    SAsyncMethod* m_pNext;
    RValue m_method;    // owned copy
    RValue m_argument;  // owned
};
SAsyncMethod* g_pAsyncMethodList = nullptr;
SAsyncMethod* s_pAsyncMethodTail = nullptr;

void RunQueuedMethods()
{
    CInstance* global = reinterpret_cast<CInstance*>(g_pGlobal);
    while (SAsyncMethod* node = g_pAsyncMethodList) {
        g_pAsyncMethodList = node->m_pNext;
        if (g_pAsyncMethodList == nullptr) s_pAsyncMethodTail = nullptr;
        ZTRValue result;
        ZTRValue* args[1] = {static_cast<ZTRValue*>(&node->m_argument)};
        try {
            ZTHVL_CallMethod(global, global, result, 1, static_cast<const ZTRValue&>(node->m_method), args);
        } catch (const ZTHVLException& e) {
            ZTCatchHVLException(e);
        }
        FREE_RValue(&node->m_method);
        FREE_RValue(&node->m_argument);
        delete node;
    }
}

// The serial of the map an id names now; 0 for none.
uint64_t DsMapSerial(int id)
{
    const CDS_Map* map = id >= 0 ? GetDsMap(id) : nullptr;
    return map != nullptr ? map->m_Serial : 0;
}

// Destroys the map of id only while it is still the map of that serial.
void DestroyDsMapMade(int id, uint64_t serial)
{
    if (serial != 0 && DsMapSerial(id) == serial) DestroyDsMap(id);
}

}  // namespace

Mutex* HttpMutex()
{
    if (g_pHTTPMutex == nullptr) g_pHTTPMutex = new Mutex("HttpMutex");
    return g_pHTTPMutex;
}

void AsyncRecordChanged(HTTP_REQ_CONTEXT* context)
{
    std::lock_guard<std::mutex> due(s_dueLock);
    if (context->m_bQueued) s_due.emplace(context->m_order, context);
}

HTTP_REQ_CONTEXT* FindAsyncRecord(int32_t id, const HTTP_REQ_CONTEXT* after)
{
    HTTP_REQ_CONTEXT* found = nullptr;
    auto [first, last] = s_byId.equal_range(id);
    for (auto it = first; it != last; ++it) {
        HTTP_REQ_CONTEXT* context = it->second;
        if (after != nullptr && context->m_order <= after->m_order) continue;
        if (found == nullptr || context->m_order < found->m_order) found = context;
    }
    return found;
}

void DropAsyncQueue()
{
    MutexLock http(HttpMutex());
    {
        std::lock_guard<std::mutex> due(s_dueLock);
        for (HTTP_REQ_CONTEXT* context = g_pHttpHead; context != nullptr; context = context->m_pNext)
            context->m_bQueued = false;
        s_due.clear();
    }
    s_byId.clear();
    g_pHttpHead = nullptr;
    s_pHttpTail = nullptr;
}

// ---------------------------------------------------------------------------
// Contexts

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url, int capacity, PFUNC_async process, PFUNC_cleanup cleanup,
                                   void* user, bool append)
    : m_pNext(nullptr),
      m_pData(nullptr),
      m_pUser(user),
      m_pURL(url != nullptr ? ZTStrDup(url) : nullptr),
      m_pProcess(process),
      m_pCleanup(cleanup),
      m_pPoll(this, nullptr),
      m_bActive(this, true),
      m_state(this, HTTP_STATE_PENDING),
      m_id(0),
      m_httpStatus(200),
      m_headerMap(-1),
      m_extra(0),
      m_capacity(capacity > 0 ? capacity : 0),
      m_length(0),
      m_expectedLength(-1),
      m_bFailed(false),
      m_dataOffset(0),
      m_headerMapSerial(0),
      m_pPrev(nullptr),
      m_order(0),
      m_bQueued(false)
{
    MutexLock http(HttpMutex());
    DS_AutoMutex ds;
    if (m_capacity > 0) {
        m_pData = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(m_capacity), __FILE__, __LINE__, false));
        if (m_pData != nullptr) std::memset(m_pData, 0xFF, size_t(m_capacity));
    }
    if (append && g_pHttpHead != nullptr) {
        s_pHttpTail->m_pNext = this;
        m_pPrev = s_pHttpTail;
        s_pHttpTail = this;
        m_order = ++s_tailOrder;
    } else {
        m_pNext = g_pHttpHead;
        if (g_pHttpHead == nullptr) s_pHttpTail = this;
        else g_pHttpHead->m_pPrev = this;
        g_pHttpHead = this;
        m_order = --s_headOrder;
    }
    m_id = g_HTTP_ID++;
    s_byId.emplace(m_id, this);
    {
        std::lock_guard<std::mutex> due(s_dueLock);
        m_bQueued = true;
    }
    m_headerMap = CreateDsMap(0);
    m_headerMapSerial = DsMapSerial(m_headerMap);
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT()
{
    MutexLock http(HttpMutex());
    Unlink(this);
    MemoryManager::Free(m_pData);
    m_pData = nullptr;
    ZTFree(m_pURL);
    m_pURL = nullptr;
    if (m_headerMap >= 0) {
        DS_AutoMutex ds;
        DestroyDsMapMade(m_headerMap, m_headerMapSerial);
        m_headerMap = -1;
    }
}

void HTTP_REQ_CONTEXT::SetResponseHeaders(const char* text)
{
    if (text == nullptr) return;
    DS_AutoMutex ds;
    std::string name, value;
    for (const char* line = text; *line != '\0';) {
        const size_t length = std::strcspn(line, "\r\n");
        const std::string_view view(line, length);
        line += length;
        while (*line == '\r' || *line == '\n') ++line;
        const size_t colon = view.find(": ");
        if (colon == std::string_view::npos) continue;
        name.assign(view.substr(0, colon));
        value.assign(view.substr(colon + 2));
        F_DsMapAdd_Internal(m_headerMap, name.c_str(), value.c_str());
    }
}

// ---------------------------------------------------------------------------
// Events that carry a map made elsewhere

int PB_DSMap(HTTP_REQ_CONTEXT*, void* user, int* mapOut)
{
    const auto* payload = static_cast<const SAsyncDSMapPayload*>(user);
    if (mapOut != nullptr) *mapOut = payload->m_map;
    return payload->m_kind;
}

void PB_DSMapCleanup(HTTP_REQ_CONTEXT* context)
{
    auto* payload = static_cast<SAsyncDSMapPayload*>(context->m_pUser);
    if (payload == nullptr) return;
    DestroyDsMapMade(payload->m_map, payload->m_mapSerial);
    const IBuffer* buffer = payload->m_buffer >= 0 ? GetIBuffer(payload->m_buffer) : nullptr;
    if (buffer != nullptr && buffer->m_Serial == payload->m_bufferSerial) FreeIBuffer(payload->m_buffer);
    if (payload->m_pDone != nullptr) payload->m_pDone(payload->m_owner);
    delete payload;
    context->m_pUser = nullptr;
}

void CreateAsynEventWithDSMapAndBuffer(int map, int buffer, int kind) { CreateAsynEventOwned(map, buffer, kind, nullptr, 0); }

void CreateAsynEventOwned(int map, int buffer, int kind, void (*done)(uint64_t), uint64_t owner)
{
    const IBuffer* given = buffer >= 0 ? GetIBuffer(buffer) : nullptr;
    auto* payload = new SAsyncDSMapPayload{map,  kind, buffer, DsMapSerial(map), given != nullptr ? given->m_Serial : 0,
                                           done, owner};
    // The stage walks the queue under "HttpMutex": made and marked done
    // under it, the record is never seen half made.
    MutexLock http(HttpMutex());
    auto* context = new HTTP_REQ_CONTEXT(nullptr, 0, PB_DSMap, PB_DSMapCleanup, payload, true);
    context->m_state = HTTP_STATE_COMPLETE;
}

void CreateAsynEventWithDSMap(int map, int kind) { CreateAsynEventWithDSMapAndBuffer(map, -1, kind); }

HTTP_REQ_CONTEXT* CreateCompletedHTTPRequest(PFUNC_async process, void* user)
{
    MutexLock http(HttpMutex());
    auto* context = new HTTP_REQ_CONTEXT(nullptr, 0, process, nullptr, user, false);
    context->m_state = HTTP_STATE_COMPLETE;
    return context;
}

// ---------------------------------------------------------------------------
// Queued methods

void AddAsyncMethod(const RValue* method, char* json)
{
    auto* node = new SAsyncMethod{nullptr, {}, {}};
    SetUndefined(&node->m_method);
    if (method != nullptr) COPY_RValue(&node->m_method, method);
    if (json != nullptr) {
        SetUndefined(&node->m_argument);
        JsonParse(node->m_argument, json);
        std::free(json);
    } else {
        node->m_argument.val = 0.0;
        node->m_argument.flags = 0;
        node->m_argument.kind = VALUE_REAL;
    }
    if (s_pAsyncMethodTail != nullptr) s_pAsyncMethodTail->m_pNext = node;
    else g_pAsyncMethodList = node;
    s_pAsyncMethodTail = node;
}

void FreeAsyncMethods()
{
    while (SAsyncMethod* node = g_pAsyncMethodList) {
        g_pAsyncMethodList = node->m_pNext;
        FREE_RValue(&node->m_method);
        FREE_RValue(&node->m_argument);
        delete node;
    }
    s_pAsyncMethodTail = nullptr;
}

// ---------------------------------------------------------------------------
// The stage

int HttpCreateUpdateMap(HTTP_REQ_CONTEXT* context, void*, int* mapOut)
{
    const int map = CreateDsMap(5, "id", static_cast<double>(context->m_id), nullptr, "status", 1.0, nullptr, "url",
                                0.0, context->m_pURL != nullptr ? context->m_pURL : "", "contentLength",
                                static_cast<double>(context->m_expectedLength), nullptr, "sizeDownloaded",
                                static_cast<double>(context->m_length), nullptr);
    if (mapOut != nullptr) *mapOut = map;
    return kAsyncHttp;
}

void HandleWebEvent(int k)
{
    if (k < kAsyncFirst || k > kAsyncLast || k == kAsyncNotRaised) return;
    g_SequenceManager.PerformInstanceEvents(Run_Room, EVENT_OTHER, k);
    ForEachWithEvent(EVENT_OTHER, k, TakeMark(), [k](CInstance* instance, const SObjectEvent&) {
        Perform_Event_Object_ASync(instance, instance, instance->m_ObjectIndex, EVENT_OTHER, k);
    });
}

void HandleAsyncEvents()
{
    MutexLock http(HttpMutex());
    DS_AutoMutex ds;
    RunQueuedMethods();

    // The stage acts as a walk of the queue from the head would, looking
    // only at the records due: each record it reaches is handled once, in
    // queue order. The walk stands after the last record it passed that
    // stays queued (before the head when none), and goes on to the next due
    // record after that place. So a record finishing ahead of the walk is
    // delivered in this stage, one finishing behind it waits for the next;
    // records joining at the tail meanwhile are reached in this stage, and
    // those joining at the head only while no record passed stays queued.
    int64_t place = INT64_MIN;
    for (;;) {
        HTTP_REQ_CONTEXT* context;
        {
            std::lock_guard<std::mutex> due(s_dueLock);
            auto next = s_due.upper_bound(place);
            if (next == s_due.end()) break;
            context = next->second;
            // Out until looked at again: a write while it is handled puts it back.
            s_due.erase(next);
        }
        if (!context->m_bActive) {
            place = context->m_order;
            continue;
        }
        // The place a delivery leaves the walk at is taken before the poll:
        // a record the poll queues at the head is then still ahead of it.
        const int64_t before = context->m_pPrev != nullptr ? context->m_pPrev->m_order : INT64_MIN;
        if (context->m_pPoll != nullptr) context->m_pPoll(context);
        if (context->m_state == HTTP_STATE_COMPLETE) {
            place = before;
            Unlink(context);
            g_HTTP_AsyncLoad = -1;
            uint64_t loadSerial = 0;
            if (context->m_pProcess != nullptr) {
                const int kind = context->m_pProcess(context, context->m_pUser, &g_HTTP_AsyncLoad);
                loadSerial = DsMapSerial(g_HTTP_AsyncLoad);
                if (kind >= kAsyncFirst) HandleWebEvent(kind);
            }
            DestroyDsMapMade(g_HTTP_AsyncLoad, loadSerial);
            g_HTTP_AsyncLoad = -1;
            if (context->m_pCleanup != nullptr) context->m_pCleanup(context);
            delete context;
            continue;
        }
        const bool receiving = context->m_state == HTTP_STATE_RECEIVING && context->m_pProcess != nullptr;
        if (receiving) {
            HttpCreateUpdateMap(context, context->m_pUser, &g_HTTP_AsyncLoad);
            const uint64_t loadSerial = DsMapSerial(g_HTTP_AsyncLoad);
            HandleWebEvent(kAsyncHttp);
            DestroyDsMapMade(g_HTTP_AsyncLoad, loadSerial);
        }
        g_HTTP_AsyncLoad = -1;
        place = context->m_order;
        // Pollers and downloads in progress are looked at every step.
        if (context->m_pPoll != nullptr || receiving) AsyncRecordChanged(context);
    }
}
