// HTTP forwarding: the records of requests and the platform client's report.
#include <cstring>

#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "macos/Mac_HTTP.h"

namespace {

// Each new record gets a block of 131072 bytes to start with. This is no limit on the body:
// httpResult swaps the block for a larger one when needed.
constexpr int kRequestBlock = 131072;

// A new record at the head of the queue; its id.
int NewRequest(const char* url, PFUNC_async process, PFUNC_cleanup cleanup, void* user)
{
    auto* context = new HTTP_REQ_CONTEXT(url, kRequestBlock, process, cleanup, user, false);
    return context->m_id;
}

}  // namespace

int LoadSave::HTTP_Get(const char* url, int, PFUNC_async process, PFUNC_cleanup cleanup, void* user)
{
    // The record is queued before the client is called, so even a result that comes back at once
    // finds its id.
    const int id = NewRequest(url, process, cleanup, user);
    httpGet(url, id);
    return id;
}

int LoadSave::HTTP_Post(const char* url, const char* body, PFUNC_async process, PFUNC_cleanup cleanup, void* user)
{
    const int id = NewRequest(url, process, cleanup, user);
    httpPost(url, body, id);
    return id;
}

// The body's length goes to the client along with the pointer, whereas HTTP_Post passes the
// pointer alone.
int LoadSave::HTTP_Request(const char* url, const char* method, const char* headers, const char* body,
                           PFUNC_async process, PFUNC_cleanup cleanup, void* user, int bodyLength, bool)
{
    const int id = NewRequest(url, process, cleanup, user);
    httpRequest(url, method, headers, body, id, bodyLength);
    return id;
}

void httpResult(const char* body, int status, const char* headers, int id, int length, const char* url, bool failed)
{
    // Other threads queue records meanwhile: the walk holds the queue's lock.
    MutexLock http(HttpMutex());
    // A negative length counts as an empty body; cast to size_t below, -1 would become a huge
    // count.
    if (length < 0) length = 0;
    // Several records may share the id, so the search goes on from the last match and each one
    // gets its own copy of the result.
    for (HTTP_REQ_CONTEXT* context = FindAsyncRecord(id); context != nullptr; context = FindAsyncRecord(id, context)) {
        context->m_state = HTTP_STATE_COMPLETE;
        context->m_httpStatus = status;
        context->m_bFailed = failed;
        context->SetResponseHeaders(headers);
        if (url != nullptr) {
            ZTFree(context->m_pURL);
            context->m_pURL = ZTStrDup(url);
        }
        if (body == nullptr) {
            // Bytes counted while they arrived are not in the block.
            context->m_length = 0;
            continue;
        }
        // The old bytes are not kept, so the block is replaced, not grown: at capacity 131072 a
        // body of 200000 bytes gets a new block, one of 500 reuses the old.
        if (context->m_capacity < length) {
            MemoryManager::Free(context->m_pData);
            context->m_pData = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(length), __FILE__, __LINE__, true));
        }
        if (length > 0) std::memcpy(context->m_pData, body, size_t(length));
        context->m_capacity = length;
        context->m_length = length;
    }
}
