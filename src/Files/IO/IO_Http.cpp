/*
 * Starts HTTP requests for scripts and turns their completed records into event maps. The Http_
 * entry points check the URL, prepare headers, a body or a target path, and pass LoadSave a
 * callback together with a user pointer. When the request completes, that callback reads the
 * status and body from the HTTP_REQ_CONTEXT, builds a map, hands it out through mapOut and returns
 * the event number. The user pointer carries state from start to completion, and the callback
 * releases it, so callback and pointer type must be paired as they are here.
 */
#include "Files/IO/IO_Http.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Mac/Support_FileM.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"

namespace {

constexpr int kHttpEvent = 62;
constexpr int kPathCapacity = 1024;

// The empty buffer an http_request fills: found again by id at delivery, and
// only used when that id still names the same buffer.
struct SHttpBufferTarget {
    int m_id;
    IBuffer* m_pBuffer;
};

const char* UrlText(const HTTP_REQ_CONTEXT* context) { return context->m_pURL != nullptr ? context->m_pURL : ""; }

// The entries every HTTP event's map starts with.
int NewEventMap(const HTTP_REQ_CONTEXT* context, const char* resultText, double resultNumber)
{
    // Entries go in as name, number, text. Callers give either a text with 0.0 or a null text with
    // a meaningful number, as the buffer callback does for its end position.
    return CreateDsMap(4, "id", double(context->m_id), nullptr, "url", 0.0, UrlText(context), "result", resultNumber,
                       resultText, "http_status", double(context->m_httpStatus), nullptr);
}

void AddHeadersAndStatus(int map, const HTTP_REQ_CONTEXT* context, bool ok)
{
    AddToDsMap(map, "response_headers", double(context->m_headerMap));
    AddToDsMap(map, "status", ok ? 0.0 : -1.0);
}

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// A record that completes at once as failed, with nothing sent.
int QueueFailedRequest(const char* url, PFUNC_async process, void* user)
{
    // Held until the record is marked failed and complete, so code taking the same mutex cannot
    // meet it half set up.
    MutexLock http(HttpMutex());
    auto* context = new HTTP_REQ_CONTEXT(url, 0, process, nullptr, user, false);
    context->m_bFailed = true;
    context->m_httpStatus = 0;
    context->m_state = HTTP_STATE_COMPLETE;
    return context->m_id;
}

}  // namespace

int Http_BodyLength(const HTTP_REQ_CONTEXT* context)
{
    if (context->m_pData == nullptr) return 0;
    // Keeps the length within the storage held: a length of 500 with a capacity of 256 gives 256,
    // and a negative length gives 0.
    return std::clamp(context->m_length, 0, context->m_capacity);
}

// Here "id" is the caller's index, not the request's own id as in the HTTP event maps.
int Http_ImageLoadedMap(const HTTP_REQ_CONTEXT* context, int index, bool arrived)
{
    return CreateDsMap(4, "filename", 0.0, UrlText(context), "id", double(index), nullptr, "http_status",
                       double(context->m_httpStatus), nullptr, "status", arrived ? 0.0 : -1.0, nullptr);
}

bool Http_IsRequestURL(const char* url)
{
    return url != nullptr && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

int Http_Get(const char* url)
{
    if (!Http_IsRequestURL(url)) return -1;
    return LoadSave::HTTP_Get(url, 0, HttpRequestCallback, nullptr, nullptr);
}

int Http_PostString(const char* url, const char* body)
{
    if (!Http_IsRequestURL(url)) return -1;
    return LoadSave::HTTP_Post(url, body, HttpRequestCallback, nullptr, nullptr);
}

int Http_GetFile(const char* url, const char* name)
{
    if (!Http_IsRequestURL(url)) return -1;
    char path[kPathCapacity] = {};
    LoadSave::_GetSaveFileName(path, kPathCapacity, name);
    // A refused name maps to no path: no folder is made and nothing is fetched.
    if (path[0] == '\0') return QueueFailedRequest(url, HttpGetFileCallback, ZTStrDup(""));
    EnsureDirectoryIsCreated(path);
    // The path is duplicated because the local array is gone by the time the callback runs;
    // HttpGetFileCallback frees the copy.
    return LoadSave::HTTP_Get(url, 0, HttpGetFileCallback, nullptr, ZTStrDup(path));
}

int Http_Request(const char* url, const char* method, int headerMap, const char* bodyText, int bodyBuffer)
{
    // A text body takes precedence: the buffer is looked up only without one. A buffer holding
    // bytes is the body to send, while an empty one receives the response.
    IBuffer* buffer = bodyText == nullptr ? GetIBuffer(bodyBuffer) : nullptr;
    // -1 means no limit is known yet. With a 100-byte buffer it starts at 100; a Content-Length of
    // 40 lowers it to 40, and one of 500 leaves it at 100.
    int limit = -1;
    if (buffer != nullptr && buffer->GetUsedSize() > 0) limit = buffer->GetUsedSize();

    std::string headers;
    bool refused = false;
    {
        // The lock covers just the walk over the map and is released before the request starts. An
        // id with no map simply yields no headers.
        DS_AutoMutex ds;
        if (CDS_Map* map = GetDsMap(headerMap)) {
            // Rendering runs a struct's toString, which may change the map.
            map->ForEachGuarded([&](RValue* entryKey, RValue* entryValue) {
                ZTRenderBuffer key(64), value(64);
                key.Render(entryKey);
                value.Render(entryValue);
                // A line break inside a name or value would end its header line early. The walk
                // still finishes, then the whole request is dropped.
                if (HasLineBreak(key.Text()) || HasLineBreak(value.Text())) refused = true;
                const bool stringKey = (entryKey->kind & MASK_KIND_RVALUE) == VALUE_STRING;
                if (stringKey && strcasecmp(key.Text(), "Content-Length") == 0) {
                    const long long announced = std::strtoll(value.Text(), nullptr, 10);
                    // Clamped before narrowing to int, so 5000000000 becomes 2147483647 instead of
                    // wrapping. Text without leading digits parses as 0.
                    const int clamped = int(std::clamp<long long>(announced, INT32_MIN, INT32_MAX));
                    if (limit == -1 || clamped < limit) limit = clamped;
                }
                headers += key.Text();
                headers += ": ";
                // The limit replaces the script's own figure, so that the header agrees with the
                // number of bytes sent from a buffer.
                if (stringKey && std::strcmp(key.Text(), "Content-Length") == 0) headers += std::to_string(limit);
                else headers += value.Text();
                headers += "\r\n";
            });
        }
    }
    if (refused) {
        dbg_csol->Output("http_request: a header name or value holds a line break; nothing was sent\n");
        return -1;
    }
    // Must stay ahead of the user count increment below: returning after it would leave the count
    // raised with no callback to lower it.
    if (!Http_IsRequestURL(url)) return -1;

    if (bodyText != nullptr)
        return LoadSave::HTTP_Request(url, method, headers.c_str(), bodyText, HttpRequestCallback, nullptr, nullptr, -1,
                                      false);
    if (buffer != nullptr && buffer->GetUsedSize() > 0) {
        // The limit was taken before rendering, which can run script code, so it is clamped again
        // to the size the buffer has now.
        const int length = std::clamp(limit, 0, buffer->GetUsedSize());
        return LoadSave::HTTP_Request(url, method, headers.c_str(), reinterpret_cast<const char*>(buffer->GetData()),
                                      HttpRequestCallback, nullptr, nullptr, length, false);
    }
    if (buffer != nullptr) {
        // Marks the buffer as in use while the request is pending; HttpBufferRequestCallback
        // lowers the count and deletes the target.
        ++buffer->m_UserCount;
        auto* target = new SHttpBufferTarget{bodyBuffer, buffer};
        return LoadSave::HTTP_Request(url, method, headers.c_str(), nullptr, HttpBufferRequestCallback, nullptr, target,
                                      -1, false);
    }
    return LoadSave::HTTP_Request(url, method, headers.c_str(), nullptr, HttpRequestCallback, nullptr, nullptr, -1,
                                  false);
}

int HttpRequestCallback(HTTP_REQ_CONTEXT* context, void* user, int* mapOut)
{
    const int length = Http_BodyLength(context);
    // The body as text ends at its first NUL, if it has one.
    const std::string text = length > 0 ? std::string(reinterpret_cast<const char*>(context->m_pData), size_t(length)) : "";
    const int map = NewEventMap(context, text.c_str(), 0.0);
    // Success means that body bytes arrived, whatever the HTTP status: a 404 with a page reports
    // 0, an empty 204 reports -1.
    AddHeadersAndStatus(map, context, length > 0 && !context->m_bFailed);
    if (mapOut != nullptr) *mapOut = map;
    ZTFree(user);
    return kHttpEvent;
}

int HttpGetFileCallback(HTTP_REQ_CONTEXT* context, void* user, int* mapOut)
{
    char* path = static_cast<char*>(user);
    const char* target = path != nullptr ? path : "";
    bool written = false;
    // The path was mapped when the request was made: it is written as it stands.
    if (!context->m_bFailed && target[0] != '\0') {
        EnsureDirectoryIsCreated(target);
        // The write's outcome decides "status", so a download that arrives but cannot be stored is
        // reported as -1.
        written = LoadSave::_WriteFile(target, context->m_pData, Http_BodyLength(context));
    }
    const int map = NewEventMap(context, target, 0.0);
    AddHeadersAndStatus(map, context, written);
    if (mapOut != nullptr) *mapOut = map;
    // Freed last, since target points into the same memory and is still read while the map is
    // built.
    ZTFree(path);
    return kHttpEvent;
}

int HttpBufferRequestCallback(HTTP_REQ_CONTEXT* context, void* user, int* mapOut)
{
    auto* target = static_cast<SHttpBufferTarget*>(user);
    // The id may have been freed or reused since the request began. Comparing pointers first means
    // the stored one is not dereferenced unless the id still leads to it.
    IBuffer* buffer = target != nullptr && GetIBuffer(target->m_id) == target->m_pBuffer ? target->m_pBuffer : nullptr;
    const int length = context->m_bFailed ? 0 : Http_BodyLength(context);
    // Becomes "result": the buffer's position after the copy, its unchanged position if nothing
    // was copied, or -1 if the buffer is gone.
    int end = buffer != nullptr ? buffer->Tell() : -1;
    if (buffer != nullptr && length > 0) {
        const int copied = IBuffer::CopyMemoryToBuffer(buffer, context->m_pData, length, 0, length, buffer->Tell(), true,
                                                       buffer->GetFormat() == eBuffer_Format_Wrap, false);
        // A negative return leaves both the position and the reported end where they were.
        if (copied >= 0) {
            end = copied;
            buffer->Seek(eBuffer_Start, end);
        }
    }
    const int map = NewEventMap(context, nullptr, double(end));
    AddHeadersAndStatus(map, context, length > 0);
    AddToDsMap(map, "contentLength", double(length));
    AddToDsMap(map, "sizeDownloaded", double(length));
    if (mapOut != nullptr) *mapOut = map;
    // The count is lowered only on the buffer it was raised on; the target record is deleted
    // either way.
    if (buffer != nullptr) {
        if (buffer->m_UserCount <= 0) dbg_csol->Output("Decrementing buffer ref count to less than zero\n");
        --buffer->m_UserCount;
    }
    delete target;
    return kHttpEvent;
}
