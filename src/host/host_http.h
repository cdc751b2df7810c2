// The HTTP client: requests started at once and run by Host_Http_Pump on the
// thread that calls it (the main thread, once per frame), which is also where
// every report arrives. Only http and https are spoken, redirects included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct HostHttpTransfer;

struct HostHttpRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<uint8_t> body;
    bool hasBody = false;
    // Received bytes are reported on every pump that got some.
    bool reportProgress = false;
    // Redirects lead to https only: one to plain http ends the transfer as
    // failed, so a request made over https never falls back to an unchecked
    // connection. A request whose URL is https always keeps to https.
    bool redirectsHttpsOnly = false;
};

struct HostHttpResult {
    bool failed = false;
    long status = 0;                 // of the final response; 0 when none came
    std::vector<uint8_t> body;
    std::string headers;             // "Name: value\r\n" per header of the final response
    std::string finalUrl;
    std::string error;               // what went wrong, when failed
};

class HostHttpListener {
public:
    virtual ~HostHttpListener() = default;
    // count new body bytes; contentLength -1 while the response announces none.
    virtual void OnHttpReceived(HostHttpTransfer* transfer, int tag, int64_t count, int64_t contentLength) = 0;
    // The transfer is over and freed after this returns.
    virtual void OnHttpFinished(HostHttpTransfer* transfer, int tag, HostHttpResult& result) = 0;
};

// Bodies larger than this end the transfer as failed.
constexpr size_t HOST_HTTP_MAX_BODY = size_t(256) << 20;
// A transfer that moves no byte for this many seconds ends as failed, so that
// a server that accepts and then stalls cannot keep a request for ever.
extern int g_HostHttpStallSeconds;

// Starts a request; a Content-Length among the headers gives way to the
// length of the body sent. Null, with nothing reported, when it cannot be started:
// a scheme other than http or https, or a method, header name or value
// holding CR, LF or NUL.
HostHttpTransfer* Host_Http_Start(const HostHttpRequest& request, int tag, HostHttpListener* listener);
// Ends a transfer without a report.
void Host_Http_Cancel(HostHttpTransfer* transfer);
// Ends every transfer without a report and lets the client go (its name
// lookups included); a later request starts it again.
void Host_Http_Shutdown();
// Moves every transfer on as far as it goes without waiting, then reports.
void Host_Http_Pump();
// Waits until a transfer has work for the next pump, at most milliseconds.
void Host_Http_Wait(int milliseconds);
int Host_Http_Active();
