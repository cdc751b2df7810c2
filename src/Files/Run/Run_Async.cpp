// The asynchronous event queue and the asynchronous stage of a step.
#include "Files/Run/Run_Async.h"

#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Object/Object_Event.h"
#include "Files/Run/Run_Handlers.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Pending.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

HTTP_REQ_CONTEXT* g_pHttpHead = nullptr;
Mutex* g_pHTTPMutex = nullptr;
int32_t g_HTTP_ID = 0;
int32_t g_HTTP_AsyncLoad = -1;

namespace {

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

}  // namespace

Mutex* HttpMutex()
{
    if (g_pHTTPMutex == nullptr) g_pHTTPMutex = new Mutex("HttpMutex");
    return g_pHTTPMutex;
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
      m_pPoll(nullptr),
      m_bActive(true),
      m_state(HTTP_STATE_PENDING),
      m_id(0),
      m_httpStatus(200),
      m_headerMap(-1),
      m_extra(0),
      m_capacity(capacity > 0 ? capacity : 0),
      m_length(0),
      m_expectedLength(-1)
{
    MutexLock http(HttpMutex());
    DS_AutoMutex ds;
    if (m_capacity > 0) {
        m_pData = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(m_capacity), __FILE__, __LINE__, false));
        if (m_pData != nullptr) std::memset(m_pData, 0xFF, size_t(m_capacity));
    }
    if (append && g_pHttpHead != nullptr) {
        HTTP_REQ_CONTEXT* tail = g_pHttpHead;
        while (tail->m_pNext != nullptr) tail = tail->m_pNext;
        tail->m_pNext = this;
    } else {
        m_pNext = g_pHttpHead;
        g_pHttpHead = this;
    }
    m_id = g_HTTP_ID++;
    m_headerMap = CreateDsMap(0);
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT()
{
    MutexLock http(HttpMutex());
    MemoryManager::Free(m_pData);
    m_pData = nullptr;
    ZTFree(m_pURL);
    m_pURL = nullptr;
    if (m_headerMap >= 0) {
        DS_AutoMutex ds;
        DestroyDsMap(m_headerMap);
        m_headerMap = -1;
    }
}

// ---------------------------------------------------------------------------
// Events that carry a map made elsewhere

namespace {

class ASYNC_DSMAP_EVENT_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    ASYNC_DSMAP_EVENT_CONTEXT(int map, int kind)
        : HTTP_REQ_CONTEXT(nullptr, 0, Deliver, nullptr, nullptr, true), m_map(map), m_kind(kind)
    {
    }
    // A map never handed over goes with the request.
    ~ASYNC_DSMAP_EVENT_CONTEXT() override
    {
        if (m_map >= 0) DestroyDsMap(m_map);
    }

private:
    // Hands the map to the stage, which destroys it once the event is raised.
    static int Deliver(HTTP_REQ_CONTEXT* context, void*, int* mapOut)
    {
        auto* self = static_cast<ASYNC_DSMAP_EVENT_CONTEXT*>(context);
        if (mapOut != nullptr) *mapOut = self->m_map;
        self->m_map = -1;
        return self->m_kind;
    }

    int m_map;
    int m_kind;
};

}  // namespace

void CreateAsynEventWithDSMap(int map, int kind)
{
    // The stage walks the queue under "HttpMutex": made and marked done
    // under it, the request is never seen half made.
    MutexLock http(HttpMutex());
    auto* context = new ASYNC_DSMAP_EVENT_CONTEXT(map, kind);
    context->m_state = HTTP_STATE_COMPLETE;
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
    SequenceManager_PerformInstanceEvents(Run_Room, EVENT_OTHER, k);
    ForEachWithEvent(EVENT_OTHER, k, TakeMark(), [k](CInstance* instance) {
        Perform_Event_Object_ASync(instance, instance, instance->m_ObjectIndex, EVENT_OTHER, k);
    });
}

void HandleAsyncEvents()
{
    MutexLock http(HttpMutex());
    DS_AutoMutex ds;
    RunQueuedMethods();

    HTTP_REQ_CONTEXT* previous = nullptr;
    for (HTTP_REQ_CONTEXT* context = g_pHttpHead; context != nullptr;) {
        if (!context->m_bActive) {
            previous = context;
            context = context->m_pNext;
            continue;
        }
        if (context->m_pPoll != nullptr) context->m_pPoll(context);
        if (context->m_state == HTTP_STATE_COMPLETE) {
            if (previous != nullptr) previous->m_pNext = context->m_pNext;
            else g_pHttpHead = context->m_pNext;
            g_HTTP_AsyncLoad = -1;
            if (context->m_pProcess != nullptr) {
                const int kind = context->m_pProcess(context, context->m_pUser, &g_HTTP_AsyncLoad);
                if (kind >= kAsyncFirst) HandleWebEvent(kind);
            }
            if (g_HTTP_AsyncLoad >= 0) DestroyDsMap(g_HTTP_AsyncLoad);
            g_HTTP_AsyncLoad = -1;
            if (context->m_pCleanup != nullptr) context->m_pCleanup(context);
            delete context;
            // Callbacks may have changed the queue: start again from its head.
            previous = nullptr;
            context = g_pHttpHead;
            continue;
        }
        if (context->m_state == HTTP_STATE_RECEIVING && context->m_pProcess != nullptr) {
            HttpCreateUpdateMap(context, context->m_pUser, &g_HTTP_AsyncLoad);
            HandleWebEvent(kAsyncHttp);
            if (g_HTTP_AsyncLoad >= 0) DestroyDsMap(g_HTTP_AsyncLoad);
        }
        g_HTTP_AsyncLoad = -1;
        previous = context;
        context = context->m_pNext;
    }
}
