// The application delegate's HTTP layer: script requests go to the host's
// HTTP client tagged with their record's id; the client's reports come back
// on the main thread, where they complete records in the asynchronous queue
// or end the delegate's own game-asset download.
#include <cstdint>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/IO/LoadSave.h"
#include "Platform/Mutex.h"
#include "host/host_http.h"
#include "macos/Mac_HTTP.h"
#include "macos/Mac_RunnerAppDelegate.h"

namespace {

// Reports for the delegate; without one (no application) a report still
// completes its record.
class DelegateListener : public HostHttpListener {
public:
    void OnHttpReceived(HostHttpTransfer*, int tag, int64_t count, int64_t contentLength) override
    {
        if (macRunnerDelegate != nullptr) macRunnerDelegate->requestReceivedBytes(tag, count, contentLength);
    }
    void OnHttpFinished(HostHttpTransfer* transfer, int tag, HostHttpResult& result) override
    {
        if (macRunnerDelegate != nullptr) macRunnerDelegate->requestFinished(transfer, tag, result);
        else if (result.failed) httpResult(result.error.c_str(), 0, nullptr, tag, int(result.error.size()), nullptr, true);
    }
};
DelegateListener s_listener;

// A request the client refused to start completes at once as failed.
void Start(const HostHttpRequest& request, int id)
{
    if (Host_Http_Start(request, id, &s_listener) != nullptr) return;
    static const char kRefused[] = "the request could not be started";
    dbg_csol->Output("Download Error : %s\n", kRefused);
    httpResult(kRefused, 0, nullptr, id, int(sizeof kRefused - 1), nullptr, true);
}

void NoClient(int id)
{
    static const char kNoClient[] = "no HTTP client";
    httpResult(kNoClient, 0, nullptr, id, int(sizeof kNoClient - 1), nullptr, true);
}

}  // namespace

void httpGet(const char* url, int id)
{
    if (macRunnerDelegate == nullptr) return NoClient(id);
    macRunnerDelegate->httpGet(url, id);
}

void httpPost(const char* url, const char* body, int id)
{
    if (macRunnerDelegate == nullptr) return NoClient(id);
    macRunnerDelegate->httpPost(url, body, id);
}

void httpRequest(const char* url, const char* method, const char* headers, const char* body, int id, int bodyLength)
{
    if (macRunnerDelegate == nullptr) return NoClient(id);
    macRunnerDelegate->httpRequest(url, method, headers, body, bodyLength, id);
}

void Mac_RunnerAppDelegate::httpGet(const char* url, int id)
{
    HostHttpRequest request;
    request.url = url != nullptr ? url : "";
    request.reportProgress = true;
    Start(request, id);
}

void Mac_RunnerAppDelegate::httpPost(const char* url, const char* body, int id)
{
    HostHttpRequest request;
    request.url = url != nullptr ? url : "";
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    if (body != nullptr) request.body.assign(body, body + std::strlen(body));
    request.hasBody = true;
    Start(request, id);
}

void Mac_RunnerAppDelegate::httpRequest(const char* url, const char* method, const char* headers, const char* body,
                                        int bodyLength, int id)
{
    HostHttpRequest request;
    request.url = url != nullptr ? url : "";
    request.method = method != nullptr ? method : "";
    if (body != nullptr) {
        const size_t length = bodyLength < 0 ? std::strlen(body) : size_t(bodyLength);
        request.body.assign(body, body + length);
        request.hasBody = true;
    }
    // Lines that split at ": " into exactly a name and a value become headers.
    const std::string text = headers != nullptr ? headers : "";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        const size_t split = line.find(": ");
        if (split == std::string::npos || line.find(": ", split + 2) != std::string::npos) continue;
        request.headers.emplace_back(line.substr(0, split), line.substr(split + 2));
    }
    Start(request, id);
}

void Mac_RunnerAppDelegate::requestFinished(HostHttpTransfer* transfer, int tag, HostHttpResult& result)
{
    if (transfer == currentRequest && currentRequest != nullptr) {
        if (result.failed)
            downloadFailed(result);
        else
            downloadFinished(result);
        return;
    }
    if (result.failed) dbg_csol->Output("Download Error : %s\n", result.error.c_str());
    const char* url = result.finalUrl.empty() ? nullptr : result.finalUrl.c_str();
    if (result.failed) {
        httpResult(result.error.c_str(), int(result.status), result.headers.c_str(), tag, int(result.error.size()), url,
                   true);
        return;
    }
    httpResult(reinterpret_cast<const char*>(result.body.data()), int(result.status), result.headers.c_str(), tag,
               int(result.body.size()), url);
}

void Mac_RunnerAppDelegate::requestReceivedBytes(int tag, int64_t count, int64_t contentLength)
{
    // Other threads queue records meanwhile: the walk holds the queue's lock.
    // The block is not sized from the announced length: the body grows in
    // the client as it arrives, and is copied in once complete.
    MutexLock http(HttpMutex());
    for (HTTP_REQ_CONTEXT* context = FindAsyncRecord(tag); context != nullptr;
         context = FindAsyncRecord(tag, context)) {
        if (!context->m_bActive) continue;
        if (context->m_state == HTTP_STATE_PENDING) context->m_state = HTTP_STATE_RECEIVING;
        const int64_t length = int64_t(context->m_length) + count;
        context->m_length = int32_t(length < INT32_MAX ? length : INT32_MAX);
        if (contentLength >= 0) context->m_expectedLength = int32_t(contentLength < INT32_MAX ? contentLength : INT32_MAX);
    }
}

void Mac_RunnerAppDelegate::restartDownload()
{
    Host_Http_Cancel(currentRequest);
    currentRequest = nullptr;
    invalidSettingsShown = false;
    downloadRetryDue = 0;
    enterState(kStateDownloadSetup);
}
