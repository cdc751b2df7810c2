// What the networking tests share: a fixture that registers the built-ins and
// frees every slot, buffer and queued event afterwards; the network events the
// pump queued, read back from their maps; and plain loopback peers (a
// listener, a stream client, a datagram socket) whose every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Networking/Networking.h"
#include "Files/Networking/ztServer.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_DS_Map.h"
#include "Platform/MemoryManager.h"
#include "support/blocks_in_use.h"
#include "support/builtin_call.h"

namespace net_test {

using test_support::Str;
inline ZTRValue N(double d) { return ZTRValue(d); }

// One network event: its map's numbers and "ip", and the bytes of its buffer.
struct NetEvent {
    std::map<std::string, double> numbers;
    std::string ip;
    std::string bytes;
    double operator[](const char* key) const
    {
        auto it = numbers.find(key);
        return it != numbers.end() ? it->second : -999;
    }
    bool Has(const char* key) const { return numbers.count(key) != 0; }
};

inline sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline int PortOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Reads up to want bytes, waiting at most two seconds in all.
inline std::string ReadSome(int fd, size_t want)
{
    std::string got;
    for (int tries = 0; tries < 2000 && got.size() < want; ++tries) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 1) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, want - got.size()), MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

// Whether the peer closed the stream within two seconds (bytes before the end are skipped).
inline bool SeesClose(int fd)
{
    for (int tries = 0; tries < 2000; ++tries) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 1) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
    return false;
}

// A plain stream client of a loopback port.
class PeerClient {
public:
    explicit PeerClient(int port) : m_fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        const sockaddr_in address = Loopback(port);
        m_connected = connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~PeerClient() { Close(); }
    PeerClient(const PeerClient&) = delete;
    PeerClient& operator=(const PeerClient&) = delete;

    void Send(const std::string& bytes) { ASSERT_EQ(send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    std::string Read(size_t want) { return ReadSome(m_fd, want); }
    void Close()
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    // Closes with a reset instead of an orderly end.
    void Reset()
    {
        const linger now{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        Close();
    }
    int fd() const { return m_fd; }
    bool connected() const { return m_connected; }

private:
    int m_fd;
    bool m_connected = false;
};

// A plain stream listener on a free loopback port.
class PeerListener {
public:
    PeerListener() : m_fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        const sockaddr_in address = Loopback(0);
        bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        listen(m_fd, 8);
        m_port = PortOf(m_fd);
    }
    ~PeerListener()
    {
        for (int fd : m_accepted) close(fd);
        close(m_fd);
    }
    PeerListener(const PeerListener&) = delete;
    PeerListener& operator=(const PeerListener&) = delete;

    // The next connection, waiting at most two seconds; -1 when none came.
    int Accept()
    {
        pollfd ready{m_fd, POLLIN, 0};
        if (poll(&ready, 1, 2000) <= 0) return -1;
        const int fd = accept(m_fd, nullptr, nullptr);
        if (fd >= 0) m_accepted.push_back(fd);
        return fd;
    }
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
    std::vector<int> m_accepted;
};

// A plain datagram socket on a free loopback port.
class PeerDatagram {
public:
    PeerDatagram() : m_fd(socket(AF_INET, SOCK_DGRAM, 0))
    {
        const sockaddr_in address = Loopback(0);
        bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        m_port = PortOf(m_fd);
    }
    ~PeerDatagram() { close(m_fd); }
    PeerDatagram(const PeerDatagram&) = delete;
    PeerDatagram& operator=(const PeerDatagram&) = delete;

    void SendTo(int port, const std::string& bytes)
    {
        const sockaddr_in address = Loopback(port);
        ASSERT_EQ(sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  ssize_t(bytes.size()));
    }
    // The next datagram within two seconds, or "<none>".
    std::string Receive()
    {
        pollfd ready{m_fd, POLLIN, 0};
        if (poll(&ready, 1, 2000) <= 0) return "<none>";
        char buffer[65536];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        return n >= 0 ? std::string(buffer, size_t(n)) : "<none>";
    }
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

// Reads a peer's end on a thread of its own: nothing until GiveIn() is called
// or startAfterMs has passed (a peer that does not read), then up to chunk
// bytes every intervalMs (0: as fast as they come), keeping what it read. A
// call that blocks on the peer therefore returns once reading starts, even on
// code that blocks: a test that gives in itself only after the call checks
// Reading() to tell whether the call waited, whatever the machine's load. It
// stops by itself 30 seconds after it starts reading. Room for `expected`
// bytes is made at once, so that the reader's own memory does not count in a
// test's heap.
class PeerReader {
public:
    PeerReader(int fd, int startAfterMs, size_t chunk = 65536, int intervalMs = 0, size_t expected = 0)
        : m_bytes(ReservedString(expected)),
          m_thread([=, this] { Run(fd, startAfterMs, chunk, intervalMs); })
    {
    }
    ~PeerReader() { Stop(); }
    PeerReader(const PeerReader&) = delete;
    PeerReader& operator=(const PeerReader&) = delete;

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    // Starts reading now, if it has not yet.
    void GiveIn()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_givenIn = true;
        }
        m_wake.notify_all();
    }
    // Whether reading has started.
    bool Reading() const { return m_reading; }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes.size();
    }
    std::string Bytes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    // Whether the stream ended (closed or reset by the other side).
    bool Ended() const { return m_ended; }

private:
    static std::string ReservedString(size_t expected)
    {
        std::string s;
        s.reserve(expected);
        return s;
    }
    void Run(int fd, int startAfterMs, size_t chunk, int intervalMs)
    {
        using Clock = std::chrono::steady_clock;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_until(lock, Clock::now() + std::chrono::milliseconds(startAfterMs),
                              [this] { return m_stop || m_givenIn; });
        }
        m_reading = true;
        const auto end = Clock::now() + std::chrono::seconds(30);
        std::vector<char> buffer(chunk);
        while (!m_stop && !m_ended && Clock::now() < end) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 5) <= 0) continue;
            const ssize_t n = recv(fd, buffer.data(), chunk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                m_ended = true;
                break;
            }
            if (n > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_bytes.append(buffer.data(), size_t(n));
            }
            if (intervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_reading{false};
    bool m_givenIn = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_bytes;
    std::thread m_thread;
};

inline std::string Word(uint32_t w)
{
    std::string s(4, '\0');
    for (int b = 0; b < 4; ++b) s[size_t(b)] = char(w >> (8 * b));
    return s;
}

inline std::string Framed(const std::string& payload)
{
    return Word(kFramedMagic) + Word(kFramedHeaderSize) + Word(uint32_t(payload.size())) + payload;
}

// A client frame: masked with a fixed key, as clients must send them.
inline std::string ClientFrame(int opcode, bool final, const std::string& payload, uint64_t claimedLength = UINT64_MAX)
{
    const uint64_t length = claimedLength == UINT64_MAX ? payload.size() : claimedLength;
    std::string frame(1, char((final ? 0x80 : 0) | opcode));
    if (length < 126) {
        frame += char(0x80 | length);
    } else if (length <= 0xFFFF) {
        frame += char(0x80 | 126);
        frame += char(length >> 8);
        frame += char(length);
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += char(length >> shift);
    }
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(key, 4);
    for (size_t i = 0; i < payload.size(); ++i) frame += char(payload[i] ^ key[i & 3]);
    return frame;
}

// How many times what appears in text.
inline int Occurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

inline std::string ClientAnswer() { return Word(kHandshakeClientWord1) + Word(kHandshakeClientWord2) + Word(16) + Word(0); }
inline std::string ServerReply() { return Word(kHandshakeServerWord1) + Word(kHandshakeServerWord2) + Word(12); }
inline std::string Hello() { return std::string(kHandshakeHello, sizeof kHandshakeHello); }

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FINALIZE_Code_Function();
        InitBufferFunctions();
        InitNetworkingFunctions();
        g_network_connect_timeout = 5000;
        g_network_async_connect = false;
    }
    void TearDown() override
    {
        QuitNetworkingFunctions();
        HandleAsyncEvents();
        while (HTTP_REQ_CONTEXT* context = g_pHttpHead) {
            g_pHttpHead = context->m_pNext;
            delete context;
        }
        FreeAllBuffers();
        MemoryManager::Free(g_Buffers.m_pSlots);
        g_Buffers = BufferTable{};
        FreeAllDataStructures();
        FINALIZE_Code_Function();
    }

    static ZTRValue Call(const char* name, std::vector<ZTRValue> args = {})
    {
        return test_support::CallBuiltin(name, std::move(args));
    }
    static double Real(const char* name, std::vector<ZTRValue> args = {}) { return Call(name, std::move(args)).val; }

    // A buffer holding bytes.
    static int BufferOf(const std::string& bytes)
    {
        const int id = CreateBuffer(int(bytes.size()), eBuffer_Format_Fixed, 1);
        if (!bytes.empty()) std::memcpy(GetIBuffer(id)->GetData(), bytes.data(), bytes.size());
        return id;
    }

    // The listening port of the server in a slot.
    static int ServerPort(int slot) { return g_SocketPool[slot].m_pServer->m_pSocket->m_port; }

    // The network events queued so far, oldest first; the queue is emptied.
    std::vector<NetEvent> TakeEvents()
    {
        std::vector<NetEvent> events;
        for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c != nullptr; c = c->m_pNext) {
            if (c->m_pProcess != PB_DSMap) continue;
            const auto* payload = static_cast<const SAsyncDSMapPayload*>(c->m_pUser);
            if (payload->m_kind != kNetworkAsyncEvent) continue;
            NetEvent event;
            if (CDS_Map* map = GetDsMap(payload->m_map)) {
                map->ForEach([&](MapStore* entry) {
                    const std::string key = test_support::TextOf(entry->m_key);
                    if ((entry->m_value.kind & MASK_KIND_RVALUE) == VALUE_STRING) event.ip = test_support::TextOf(entry->m_value);
                    else event.numbers[key] = entry->m_value.val;
                });
            }
            if (IBuffer* buffer = GetIBuffer(payload->m_buffer))
                event.bytes.assign(reinterpret_cast<const char*>(buffer->GetData()), size_t(buffer->GetUsedSize()));
            events.push_back(event);
        }
        HandleAsyncEvents();
        m_seen.insert(m_seen.end(), events.begin(), events.end());
        return events;
    }

    // Pumps the network, a step at a time, until done holds for the events
    // gathered or about two seconds have passed; returns the events gathered.
    std::vector<NetEvent> PumpUntil(const std::function<bool(const std::vector<NetEvent>&)>& done)
    {
        std::vector<NetEvent> gathered;
        for (int step = 0; step < 2000; ++step) {
            ProcessNetworking();
            for (NetEvent& e : TakeEvents()) gathered.push_back(e);
            if (done(gathered)) break;
            poll(nullptr, 0, 1);
        }
        return gathered;
    }
    std::vector<NetEvent> PumpForEvents(size_t count)
    {
        return PumpUntil([count](const std::vector<NetEvent>& e) { return e.size() >= count; });
    }
    // A few steps with nothing expected: what they raised.
    std::vector<NetEvent> PumpQuietly(int steps = 20)
    {
        std::vector<NetEvent> gathered;
        for (int step = 0; step < steps; ++step) {
            ProcessNetworking();
            for (NetEvent& e : TakeEvents()) gathered.push_back(e);
            poll(nullptr, 0, 1);
        }
        return gathered;
    }

    // Pumps until want bytes came from the server's side to peer (at most about two seconds).
    std::string PumpRead(int fd, size_t want)
    {
        std::string got;
        for (int step = 0; step < 2000 && got.size() < want; ++step) {
            ProcessNetworking();
            TakeEvents();
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, want - got.size()), MSG_DONTWAIT);
            if (n > 0) got.append(buffer, size_t(n));
            else if (n == 0) break;
            else poll(nullptr, 0, 1);
        }
        return got;
    }
    // Pumps until the server's side closed peer; false when it did not within about two seconds.
    bool PumpUntilClosed(int fd)
    {
        for (int step = 0; step < 2000; ++step) {
            ProcessNetworking();
            TakeEvents();
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
            if (n < 0) poll(nullptr, 0, 1);
        }
        return false;
    }

    // Steps watched for their time and the heap they hold: the slowest step
    // (milliseconds) and the most heap above the start (bytes) so far.
    void StartWatch()
    {
        m_heapAtStart = test_support::HeapBytesInUse();
        m_slowestStepMs = 0;
        m_peakHeapGrowth = 0;
    }
    // One pump step, watched, and its events delivered; what it raised. The
    // heap is read once the events are gone: what stays from step to step.
    // Events that are not kept are freed without a copy, which would count.
    std::vector<NetEvent> WatchedStep(bool keepEvents = true)
    {
        const auto start = std::chrono::steady_clock::now();
        ProcessNetworking();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms > m_slowestStepMs) m_slowestStepMs = ms;
        std::vector<NetEvent> events;
        if (keepEvents) events = TakeEvents();
        else HandleAsyncEvents();
        const int64_t growth = test_support::HeapBytesInUse() - m_heapAtStart;
        if (growth > m_peakHeapGrowth) m_peakHeapGrowth = growth;
        return events;
    }
    // Watched steps until done holds or seconds have passed; the events raised.
    std::vector<NetEvent> WatchUntil(const std::function<bool()>& done, double seconds = 5)
    {
        std::vector<NetEvent> gathered;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < end) {
            for (NetEvent& e : WatchedStep()) gathered.push_back(e);
            poll(nullptr, 0, 1);
        }
        return gathered;
    }

    int64_t m_heapAtStart = 0;
    double m_slowestStepMs = 0;
    int64_t m_peakHeapGrowth = 0;

    // Every network event taken so far.
    std::vector<NetEvent> m_seen;
};

}  // namespace net_test
