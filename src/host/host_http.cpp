/*
 * Runs HTTP requests on one libcurl multi handle, created by the first Host_Http_Start that passes
 * its checks. Start builds a transfer, adds its easy handle to the multi handle and lists it in
 * s_transfers. Host_Http_Pump then drives the listed transfers, with OnBody and OnHeader filling
 * the result as data comes in, reports progress, and passes the ended ones to Finish, which calls
 * the listener and frees them. The shared state has no lock, so calls belong on one thread, and
 * being in s_transfers decides whether a transfer can still be cancelled or report progress.
 */
#include "host/host_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <strings.h>

// Holds what one request needs from start to end. libcurl keeps pointers into it (request body,
// error buffer, the object itself), so it must stay at one address until its easy handle is gone.
struct HostHttpTransfer {
    CURL* m_pEasy = nullptr;
    curl_slist* m_pHeaderList = nullptr;
    HostHttpListener* m_pListener = nullptr;
    int m_tag = 0;
    bool m_reportProgress = false;
    std::vector<uint8_t> m_requestBody;
    HostHttpResult m_result;
    size_t m_reported = 0;  // body bytes already reported as received
    bool m_tooLarge = false;
    char m_errorText[CURL_ERROR_SIZE] = {};

    // The easy handle goes first, since it still refers to the header list and the members. If it
    // was added to the multi handle, it must be out of it by now.
    ~HostHttpTransfer()
    {
        if (m_pEasy != nullptr) curl_easy_cleanup(m_pEasy);
        curl_slist_free_all(m_pHeaderList);
    }
};

// Read when a transfer starts; a change does not reach those already running.
int g_HostHttpStallSeconds = 30;

namespace {

CURLM* s_pMulti = nullptr;
std::vector<HostHttpTransfer*> s_transfers;

CURLM* Multi()
{
    if (s_pMulti == nullptr) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        s_pMulti = curl_multi_init();
    }
    return s_pMulti;
}

// The explicit length 3 keeps the NUL in the set; without it the literal would end there.
bool HasLineBreak(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Whether url begins with prefix (lower case), whatever the case of its scheme.
bool StartsWithScheme(const std::string& url, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return url.size() >= n && std::equal(prefix, prefix + n, url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

bool IsHttpUrl(const std::string& url) { return StartsWithScheme(url, "http://") || StartsWithScheme(url, "https://"); }

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<HostHttpTransfer*>(user);
    const size_t n = size * count;
    std::vector<uint8_t>& body = transfer->m_result.body;
    // Compared by subtraction so that no sum can overflow; body never exceeds the limit, so the
    // difference cannot wrap. With 100 bytes of room left, a chunk of 101 is refused whole.
    if (n > HOST_HTTP_MAX_BODY - body.size()) {
        transfer->m_tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    body.insert(body.end(), data, data + n);
    return n;
}

// Keeps the header lines of the latest response only: a redirect or an
// interim response starts the list again.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<HostHttpTransfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        transfer->m_result.headers.clear();
        return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.find('\0') != std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::string& headers = transfer->m_result.headers;
    headers.append(line.substr(0, colon)).append(": ").append(value).append("\r\n");
    return n;
}

// Completes the result, then takes the transfer off the multi handle and s_transfers before the
// report, so that a listener cancelling it from OnHttpFinished does not free it a second time. The
// result dies with the transfer on return; the listener must copy or move what it keeps.
void Finish(HostHttpTransfer* transfer, CURLcode code)
{
    HostHttpResult& result = transfer->m_result;
    long status = 0;
    curl_easy_getinfo(transfer->m_pEasy, CURLINFO_RESPONSE_CODE, &status);
    result.status = status;
    const char* url = nullptr;
    if (curl_easy_getinfo(transfer->m_pEasy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
        result.finalUrl = url;
    // An HTTP error status is not a failure here: a 404 received whole comes with CURLE_OK,
    // leaving failed false and status 404.
    if (code != CURLE_OK) {
        result.failed = true;
        if (transfer->m_tooLarge)
            result.error = "the response is larger than " + std::to_string(HOST_HTTP_MAX_BODY) + " bytes";
        else
            result.error = transfer->m_errorText[0] != '\0' ? transfer->m_errorText : curl_easy_strerror(code);
    }
    curl_multi_remove_handle(Multi(), transfer->m_pEasy);
    s_transfers.erase(std::remove(s_transfers.begin(), s_transfers.end(), transfer), s_transfers.end());
    std::unique_ptr<HostHttpTransfer> owned(transfer);
    transfer->m_pListener->OnHttpFinished(transfer, transfer->m_tag, result);
}

}  // namespace

HostHttpTransfer* Host_Http_Start(const HostHttpRequest& request, int tag, HostHttpListener* listener)
{
    // A CR or LF in these would break up the lines of the request, and a NUL would cut short the C
    // strings given to libcurl.
    if (listener == nullptr || !IsHttpUrl(request.url) || HasLineBreak(request.url) || request.method.empty() ||
        HasLineBreak(request.method))
        return nullptr;
    for (const auto& [name, value] : request.headers)
        if (name.empty() || HasLineBreak(name) || HasLineBreak(value)) return nullptr;

    auto transfer = std::make_unique<HostHttpTransfer>();
    CURL* easy = curl_easy_init();
    if (easy == nullptr || Multi() == nullptr) {
        if (easy != nullptr) curl_easy_cleanup(easy);
        return nullptr;
    }
    transfer->m_pEasy = easy;
    transfer->m_pListener = listener;
    transfer->m_tag = tag;
    transfer->m_reportProgress = request.reportProgress;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // An https URL keeps redirects on https even when the request did not ask for it; only an http
    // URL with redirectsHttpsOnly unset may lead to http.
    const bool httpsOnly = request.redirectsHttpsOnly || StartsWithScheme(request.url, "https://");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, httpsOnly ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
    // Less than 1 byte a second for the whole stall time ends the transfer. The total time has no
    // limit, so a slow download that keeps moving goes on.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(g_HostHttpStallSeconds));
    // The trust store is the TLS library's default, which SSL_CERT_FILE names when set.
    if (const char* trusted = std::getenv("SSL_CERT_FILE"); trusted != nullptr && *trusted != '\0')
        curl_easy_setopt(easy, CURLOPT_CAINFO, trusted);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->m_errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    // Leads Host_Http_Pump from a finished easy handle back to its transfer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());

    // The body goes as it is, without waiting for the server's go-ahead.
    transfer->m_pHeaderList = curl_slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : request.headers) {
        // The length announced is always that of the body sent.
        if (strcasecmp(name.c_str(), "Content-Length") == 0) continue;
        // "Name;" is libcurl's form of a header sent with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        transfer->m_pHeaderList = curl_slist_append(transfer->m_pHeaderList, line.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->m_pHeaderList);

    if (request.hasBody) {
        // libcurl does not copy POSTFIELDS, so the transfer keeps its own copy of the body,
        // independent of the caller's request.
        transfer->m_requestBody = request.body;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer->m_requestBody.size()));
        // An empty vector may have a null data pointer, which libcurl would take as a sign to read
        // the body through a callback; the empty string gives a body of length 0.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                         transfer->m_requestBody.empty() ? "" : reinterpret_cast<const char*>(transfer->m_requestBody.data()));
    }
    // NOBODY stops libcurl from waiting for a body after the headers. Otherwise the options so far
    // already imply POST or GET, and only a different method is named: PUT with a body, or POST
    // without one.
    if (request.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else if (request.method != (request.hasBody ? "POST" : "GET"))
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    // On failure the unique_ptr still owns the transfer and frees it together with its handle;
    // ownership is given up only once it is listed.
    if (curl_multi_add_handle(s_pMulti, easy) != CURLM_OK) return nullptr;
    s_transfers.push_back(transfer.get());
    return transfer.release();
}

void Host_Http_Cancel(HostHttpTransfer* transfer)
{
    if (transfer == nullptr) return;
    const auto it = std::find(s_transfers.begin(), s_transfers.end(), transfer);
    if (it == s_transfers.end()) return;
    s_transfers.erase(it);
    curl_multi_remove_handle(Multi(), transfer->m_pEasy);
    delete transfer;
}

void Host_Http_Shutdown()
{
    while (!s_transfers.empty()) Host_Http_Cancel(s_transfers.back());
    // Without a multi handle there was no global init either, so there is nothing to balance.
    if (s_pMulti == nullptr) return;
    curl_multi_cleanup(s_pMulti);
    s_pMulti = nullptr;
    curl_global_cleanup();
}

void Host_Http_Pump()
{
    if (s_pMulti == nullptr || s_transfers.empty()) return;
    int running = 0;
    curl_multi_perform(s_pMulti, &running);

    // Progress first: a transfer that ends in this pump still reports what arrived.
    // Reports may start or cancel transfers, so walk a copy.
    const std::vector<HostHttpTransfer*> active = s_transfers;
    for (HostHttpTransfer* transfer : active) {
        // Only the address is compared, since a listener called earlier in this loop may have
        // freed the transfer.
        if (std::find(s_transfers.begin(), s_transfers.end(), transfer) == s_transfers.end()) continue;
        if (!transfer->m_reportProgress) continue;
        const size_t received = transfer->m_result.body.size();
        if (received == transfer->m_reported) continue;
        const int64_t count = int64_t(received - transfer->m_reported);
        // Noted before the report, because the listener may cancel the transfer and so free it.
        // With 1000 bytes reported and 1500 held, count is 500.
        transfer->m_reported = received;
        curl_off_t length = -1;
        if (curl_easy_getinfo(transfer->m_pEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
        transfer->m_pListener->OnHttpReceived(transfer, transfer->m_tag, count, int64_t(length));
    }

    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(s_pMulti, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        HostHttpTransfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
        // Copied out first: the message is no longer valid once Finish removes the handle.
        const CURLcode code = message->data.result;
        if (transfer != nullptr) Finish(transfer, code);
    }
}

// Returns at once when no transfer is running, so a loop around it gets no pause then.
void Host_Http_Wait(int milliseconds)
{
    if (s_pMulti == nullptr || s_transfers.empty()) return;
    curl_multi_poll(s_pMulti, nullptr, 0, milliseconds, nullptr);
}

int Host_Http_Active() { return int(s_transfers.size()); }
