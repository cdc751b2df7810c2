// A tiny HTTP/1.1 server on 127.0.0.1 for tests of the HTTP client: one
// connection at a time, each closed after its response. Responses come from
// a route table by request target (404 otherwise); every request is recorded.
// A route may hold its body back after some bytes until Release(), or close
// without answering. The server stops itself when the object goes; every wait
// in it is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_listener.h"

namespace test_support {

// Plays canned HTTP responses to a client under test and keeps what the client sent. The
// constructor opens the listener and starts one thread, which accepts a connection, reads head and
// body, records the request, looks its target up and writes the reply. The test's thread meanwhile
// adds routes, copies the recorded requests and releases held bodies. The route table, the record
// and the release flag are shared between the two under one mutex, while the stop flag is atomic.
// A route has to be in the table before its request has been read, or the answer is 404.
class TestHttpServer {
public:
    // Handle adds Content-Length only when headers has none, so a route can announce a length that
    // differs from its body.
    struct Response {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Sends the head and this many body bytes, then waits for Release().
        bool hold = false;
        // Cut to the body's size in Handle: 10 for a body of 4 bytes sends all 4 and still waits
        // for Release().
        size_t partial = 0;
        // Closes the connection without a response.
        bool hangUp = false;
    };

    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        // The first value of a header, by name without regard to case; "" when absent.
        std::string Header(const std::string& name) const
        {
            for (const auto& [n, v] : headers)
                if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
            return "";
        }
        int Count(const std::string& name) const
        {
            int count = 0;
            // A match adds 1: with "Accept", "accept" and "Host" received, Count("ACCEPT") is 2.
            for (const auto& header : headers) count += strcasecmp(header.first.c_str(), name.c_str()) == 0;
            return count;
        }
    };

    TestHttpServer()
    {
        m_listener = ListenOnLoopback(8, &m_port);
        if (m_listener < 0) return;
        // Started in the constructor's body because the thread uses the mutex, the flags and the
        // maps, which are declared after m_thread. The port is already set and stays as it is, so
        // Running and Url read it without the lock.
        m_thread = std::thread([this] { Serve(); });
    }

    ~TestHttpServer()
    {
        m_stop = true;
        m_released.notify_all();
        // The join comes before the close, since Serve polls the listener until it sees m_stop.
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) close(m_listener);
    }

    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool Running() const { return m_port != 0; }
    std::string Url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(m_port) + target; }

    void Route(const std::string& target, Response response)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Replaces an earlier response for this target. The match is exact, query included:
        // "/a?x=1" does not find "/a".
        m_routes[target] = std::move(response);
    }

    std::vector<Request> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    // Lets a held response send the rest of its body.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stays set until a held response uses it up, so a Release() that comes before the hold
        // still counts, and two of them count as one.
        m_release = true;
        m_released.notify_all();
    }

private:
    // Longer waits are cut into slices of this length, so that m_stop is looked at in between.
    static constexpr int kPollMilliseconds = 50;
    static constexpr auto kPeerTimeout = std::chrono::seconds(10);
    static constexpr size_t kMaxHead = 64 * 1024;
    static constexpr size_t kMaxBody = 16 * 1024 * 1024;

    void Serve()
    {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (poll(&p, 1, kPollMilliseconds) <= 0) continue;
            const int connection = accept(m_listener, nullptr, nullptr);
            if (connection < 0) continue;
            Handle(connection);
            close(connection);
        }
    }

    // Reads into data until it holds at least want bytes, the peer closes, or time runs out.
    bool ReadUntil(int connection, std::string& data, size_t want)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
        char chunk[4096];
        while (data.size() < want && !m_stop && std::chrono::steady_clock::now() < deadline) {
            pollfd p{connection, POLLIN, 0};
            if (poll(&p, 1, kPollMilliseconds) <= 0) continue;
            const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            data.append(chunk, size_t(n));
        }
        return data.size() >= want;
    }

    void Handle(int connection)
    {
        std::string data;
        size_t headEnd = std::string::npos;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            // Asking for one byte more than is there returns as soon as anything new arrives, and
            // the blank line is searched for again. An oversized head, or a peer that closes or
            // stalls, ends the connection unrecorded.
            if (data.size() > kMaxHead || !ReadUntil(connection, data, data.size() + 1)) return;
        }
        Request request;
        size_t lineEnd = data.find("\r\n");
        const std::string first = data.substr(0, lineEnd);
        const size_t space = first.find(' ');
        request.method = first.substr(0, space);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // position 4.
        request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
        size_t bodyLength = 0;
        for (size_t at = lineEnd + 2; at < headEnd; at = lineEnd + 2) {
            lineEnd = data.find("\r\n", at);
            const std::string line = data.substr(at, lineEnd - at);
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        const std::string announced = request.Header("Content-Length");
        if (!announced.empty()) bodyLength = std::min<size_t>(std::strtoull(announced.c_str(), nullptr, 10), kMaxBody);
        // Bytes that arrived behind the blank line are already the start of the body and stay in
        // data.
        data.erase(0, headEnd + 4);
        ReadUntil(connection, data, bodyLength);
        request.body = data.substr(0, bodyLength);

        Response response;
        response.status = 404;
        {
            // The response is copied out so that no lock is held while sending. Recording comes
            // before the hang-up test, so a request left unanswered is listed too.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
            const auto route = m_routes.find(request.target);
            if (route != m_routes.end()) response = route->second;
        }
        if (response.hangUp) return;
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\n";
        bool hasLength = false;
        for (const auto& [name, value] : response.headers) {
            head += name + ": " + value + "\r\n";
            hasLength = hasLength || strcasecmp(name.c_str(), "Content-Length") == 0;
        }
        if (!hasLength) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        const size_t firstPart = response.hold ? std::min(response.partial, response.body.size()) : response.body.size();
        if (!Send(connection, head + response.body.substr(0, firstPart))) return;
        if (response.hold) {
            std::unique_lock<std::mutex> lock(m_mutex);
            const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
            while (!m_release && !m_stop && std::chrono::steady_clock::now() < deadline)
                m_released.wait_for(lock, std::chrono::milliseconds(kPollMilliseconds));
            // Used up here, so the next held response needs a Release() of its own.
            m_release = false;
        }
        Send(connection, response.body.substr(firstPart));
    }

    static bool Send(int connection, const std::string& bytes)
    {
        for (size_t sent = 0; sent < bytes.size();) {
            // MSG_NOSIGNAL turns a connection closed by the client into an error result instead of
            // a SIGPIPE that would end the test program.
            const ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += size_t(n);
        }
        return true;
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    std::map<std::string, Response> m_routes;
    std::vector<Request> m_requests;
};

}  // namespace test_support
