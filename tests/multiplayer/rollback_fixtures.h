// Shared fixtures of the rollback library's tests: a clock the test moves, a
// transport of in-memory datagrams between fake sockets, and a small game
// whose state is a frame counter and a running sum of the inputs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "multiplayer/lib/network/udp.h"
#include "multiplayer/lib/network/udp_msg.h"
#include "multiplayer/lib/network/udp_proto.h"
#include "multiplayer/lib/platform.h"
#include "multiplayer/lib/poll.h"
#include "multiplayer/lib/types.h"

namespace rollback_test {

// Installs a clock that only moves when the test says so.
class TestClock {
public:
    explicit TestClock(uint32_t start = 10000)
    {
        s_now = start;
        RollbackPlatform::SetClockSource([] { return s_now; });
    }
    ~TestClock() { RollbackPlatform::SetClockSource(nullptr); }
    void Advance(uint32_t ms) { s_now += ms; }
    uint32_t Now() const { return s_now; }

private:
    static inline uint32_t s_now = 0;
};

inline sockaddr_in Address(const char* ip, uint16_t port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    a.sin_port = htons(port);
    return a;
}

inline uint32_t Ip(const char* ip)
{
    return Address(ip, 0).sin_addr.s_addr;
}

struct Datagram {
    sockaddr_in from;
    sockaddr_in to;
    std::vector<unsigned char> bytes;
};

// A socket that receives what was put in its inbox.
class InboxSocket : public UdpSocket {
public:
    int Receive(unsigned char* buf, sockaddr_in& from, int size) override
    {
        if (inbox.empty()) return -1;
        Datagram d = std::move(inbox.front());
        inbox.pop_front();
        const int n = int(d.bytes.size()) < size ? int(d.bytes.size()) : size;
        if (n) memcpy(buf, d.bytes.data(), size_t(n));
        from = d.from;
        return n;
    }
    std::deque<Datagram> inbox;
};

inline std::vector<UdpProtocol::Event> TakeEvents(UdpProtocol& proto)
{
    std::vector<UdpProtocol::Event> out;
    UdpProtocol::Event e;
    while (proto.GetEvent(e)) out.push_back(e);
    return out;
}

class FakeNet;

// A socket whose datagrams travel through a FakeNet.
class FakeSocket : public InboxSocket {
public:
    FakeSocket(FakeNet* net, sockaddr_in self) : _net(net), _self(self) {}
    void Send(char* data, int len, int flags, sockaddr* to, int tolen) override;

private:
    FakeNet* _net;
    sockaddr_in _self;
};

class FakeNet {
public:
    void Attach(const sockaddr_in& where, FakeSocket* socket) { _sockets[Key(where)] = socket; }
    void Deliver(const sockaddr_in& from, const sockaddr_in& to, const char* data, int len)
    {
        Datagram d{from, to, std::vector<unsigned char>(data, data + len)};
        sent.push_back(d);
        if (dropping) return;
        auto it = _sockets.find(Key(to));
        if (it != _sockets.end()) it->second->inbox.push_back(std::move(d));
    }
    // Every datagram sent, delivered or not.
    std::vector<Datagram> sent;
    bool dropping = false;

private:
    static std::pair<uint32_t, uint16_t> Key(const sockaddr_in& a) { return {a.sin_addr.s_addr, a.sin_port}; }
    std::map<std::pair<uint32_t, uint16_t>, FakeSocket*> _sockets;
};

inline void FakeSocket::Send(char* data, int len, int, sockaddr* to, int)
{
    _net->Deliver(_self, *reinterpret_cast<sockaddr_in*>(to), data, len);
}

// One participant: a transport on a fake socket and one endpoint talking to
// the peer at peer_ip:peer_port.
struct Endpoint : Udp::Callbacks {
    Endpoint(FakeNet& net, const char* ip, uint16_t port, const char* peer_ip, uint16_t peer_port,
             uint32_t client_id = 0, int queue = 0)
    {
        auto socket = std::make_unique<FakeSocket>(&net, Address(ip, port));
        net.Attach(Address(ip, port), socket.get());
        udp.InitWithSocket(std::move(socket), &poll, this);
        proto.Init(&udp, poll, queue, Ip(peer_ip), peer_port, status, start_frames, client_id);
        for (auto& s : status) s = UdpMsg::connect_status{false, -1, -1};
    }
    void OnMsg(sockaddr_in& from, UdpMsg* msg, int len) override
    {
        ++messages;
        if (proto.HandlesMsg(from, msg)) proto.OnMsg(msg, len);
    }
    void OnRelayMsg(sockaddr_in&, UdpRelayMsg*, int) override { ++relay_messages; }
    std::vector<UdpProtocol::Event> Events() { return TakeEvents(proto); }

    Poll poll;
    Udp udp;
    UdpProtocol proto;
    UdpMsg::connect_status status[UDP_MSG_MAX_PLAYERS];
    int start_frames[UDP_MSG_MAX_PLAYERS] = {};
    int messages = 0;
    int relay_messages = 0;
};

// A port of 127.0.0.1 that was free a moment ago.
inline uint16_t FreeUdpPort()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Address("127.0.0.1", 0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

// One endpoint on a real socket; the test binds it (udp.InitSocket) and
// starts the endpoint (proto.Init).
struct LoopbackEndpoint : Udp::Callbacks {
    void OnMsg(sockaddr_in& from, UdpMsg* msg, int len) override
    {
        if (proto.HandlesMsg(from, msg)) proto.OnMsg(msg, len);
    }
    std::vector<UdpProtocol::Event> Events() { return TakeEvents(proto); }

    Poll poll;
    Udp udp;
    UdpProtocol proto;
};

inline std::vector<unsigned char> Encode(const UdpMsg& msg)
{
    std::vector<unsigned char> bytes(size_t(msg.PacketSize()));
    msg.Write(bytes.data(), int(bytes.size()));
    return bytes;
}

inline GameInput MakeInput(int generation, int frame, std::vector<unsigned char> bytes)
{
    GameInput input;
    input.init(bytes.data(), int(bytes.size()));
    input.generation = generation;
    input.frame = frame;
    return input;
}

// Buffers the library receives are counted so that tests can see every one
// come back.
class BufferListener : public SessionListener {
public:
    bool compress_game_state(unsigned char*, unsigned, unsigned char*&, unsigned&) override { return false; }
    bool decompress_game_state(unsigned char*, unsigned, unsigned char*&, unsigned&) override { return false; }
    bool log_game_state(const char* name, unsigned char*, int) override
    {
        logged.push_back(name);
        return true;
    }
    bool log_game_state_diff(unsigned char*, int, unsigned char*, int) override
    {
        ++diffs;
        return true;
    }
    unsigned char* allocate_buffer(unsigned size) override
    {
        ++live_buffers;
        return new unsigned char[size ? size : 1];
    }
    void free_buffer(unsigned char* buffer) override
    {
        if (!buffer) return;
        --live_buffers;
        delete[] buffer;
    }
    bool on_event(const Event& event) override
    {
        events.push_back(event);
        return true;
    }
    bool is_ready_to_start() override { return true; }

    std::vector<int> EventCodes() const
    {
        std::vector<int> codes;
        for (const Event& e : events) codes.push_back(e.code);
        return codes;
    }

    int live_buffers = 0;
    int diffs = 0;
    std::vector<std::string> logged;
    std::vector<Event> events;
};

// The game: its state is the frame number and a sum of every input byte seen,
// so a wrong input changes the state and a reload restores it.
struct GameState {
    int32_t frame;
    uint32_t sum;
};

class StateListener : public BufferListener {
public:
    bool save_game_state(unsigned char*& buf, int& len, unsigned char*& extra, int& extra_len) override
    {
        extra = nullptr;
        extra_len = 0;
        if (fail_saves) {
            buf = nullptr;
            len = 0;
            return false;
        }
        buf = allocate_buffer(sizeof state);
        memcpy(buf, &state, sizeof state);
        len = int(sizeof state);
        extra = nullptr;
        extra_len = 0;
        return true;
    }
    bool load_game_state(unsigned char* buf, int len, unsigned char*, int) override
    {
        memcpy(&state, buf, size_t(len));
        loads.push_back(state.frame);
        return true;
    }

    GameState state{0, 0};
    std::vector<int> loads;  // the frames loaded
    bool fail_saves = false;
};

}  // namespace rollback_test
