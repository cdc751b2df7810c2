// Feeds relay datagrams to a peer-to-peer backend as its socket would:
// through the transport's routing, UdpRelayMsg::Read and OnRelayMsg into the
// relay protocol and the backend's handling of the relay's events, while the
// game polls, adds inputs and advances frames.
//
// The first four bytes choose the room the relay answers with (size, this
// side's index, a start frame for a late join). The rest is a list of
// records: a flags byte, a length byte and that many bytes. Flags choose the
// sender (bits 0-1: the relay, another port, another address), build a
// well-formed relay message of a type from the bytes (bit 2) or send the
// bytes raw with the relay magic stamped on (bit 3), move the clock (bit 4),
// and play a frame (bit 5), so that deep states are reachable from short
// inputs.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "multiplayer/lib/backends/p2p.h"
#include "multiplayer/lib/network/udp_relay_msg.h"
#include "multiplayer/lib/platform.h"
#include "multiplayer/rollback_fixtures.h"

namespace {

using rollback_test::Address;
using rollback_test::Datagram;

constexpr int kInputSize = 2;
uint32_t s_now = 0;

void Check(bool condition)
{
    if (!condition) std::abort();
}

const sockaddr_in kRelay = Address("127.0.0.9", 9000);
const sockaddr_in kOtherPort = Address("127.0.0.9", 9001);
const sockaddr_in kOtherHost = Address("127.0.0.8", 9000);

class FuzzSocket : public rollback_test::InboxSocket {
public:
    void Send(char* data, int len, int, sockaddr*, int) override { Check(len > 0 && len <= kRelayDatagramSize * 4); }
};

// A game whose state is its frame and a sum of its inputs, padded by the
// fuzzer's choice so that uploads near the datagram's limit happen.
class Game : public SessionListener {
public:
    bool save_game_state(unsigned char*& buf, int& len, unsigned char*& extra, int& extra_len) override
    {
        buf = new unsigned char[state.size()];
        memcpy(buf, state.data(), state.size());
        len = int(state.size());
        extra = nullptr;
        extra_len = 0;
        return true;
    }
    bool load_game_state(unsigned char* buf, int len, unsigned char*, int) override
    {
        Check(buf && len > 0);
        state.assign(buf, buf + len);
        if (state.size() < 8) state.resize(8);
        return true;
    }
    bool compress_game_state(unsigned char* data, unsigned len, unsigned char*& out, unsigned& out_len) override
    {
        out = new unsigned char[len ? len : 1];
        if (len) memcpy(out, data, len);
        out_len = len;
        return true;
    }
    bool decompress_game_state(unsigned char* data, unsigned len, unsigned char*& out, unsigned& out_len) override
    {
        return compress_game_state(data, len, out, out_len);
    }
    bool log_game_state(const char*, unsigned char*, int) override { return true; }
    bool log_game_state_diff(unsigned char*, int, unsigned char*, int) override { return true; }
    unsigned char* allocate_buffer(unsigned size) override { return new unsigned char[size ? size : 1]; }
    void free_buffer(unsigned char* buffer) override { delete[] buffer; }
    bool advance_frame() override
    {
        Simulate();
        return true;
    }
    bool on_event(const Event& event) override
    {
        if (event.code == Event::ConnectedToRelay) {
            local = event.u.connected_to_relay.player_index;
            players = event.u.connected_to_relay.num_players;
            Check(players >= 1 && players <= 4 && local >= 0 && local < players);
        }
        return true;
    }
    bool is_ready_to_start() override { return true; }

    void Simulate()
    {
        unsigned char values[4 * kInputSize] = {};
        int flags = 0;
        backend->SyncInput(values, int(sizeof values), flags);
        uint32_t sum;
        memcpy(&sum, state.data() + 4, 4);
        for (unsigned char v : values) sum = sum * 31 + v;
        memcpy(state.data() + 4, &sum, 4);
        backend->IncrementFrame();
    }
    void Frame(uint8_t seed)
    {
        backend->DoPoll();
        if (local < 0) return;
        unsigned char input[kInputSize] = {seed, uint8_t(seed * 7)};
        if (backend->AddLocalInput(local, input, kInputSize) == RESULT_OK) Simulate();
    }

    std::vector<uint8_t> state = std::vector<uint8_t>(8, 0);
    Peer2PeerBackend* backend = nullptr;
    int local = -1;
    int players = 0;
};

std::vector<unsigned char> Encode(const UdpRelayMsg& msg)
{
    uint8_t datagram[kRelayDatagramSize];
    Buffer buffer(datagram, uint32_t(sizeof datagram));
    msg.Write(buffer);
    return std::vector<unsigned char>(datagram, datagram + buffer.GetPosition());
}

uint32_t Word(const uint8_t* p, size_t size, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < size; ++i) v |= uint32_t(p[at + i]) << (8 * i);
    return v;
}

// A well-formed relay message of the type the first byte names, its fields
// taken from the bytes that follow; small numbers stay likely.
UdpRelayMsg Build(const uint8_t* p, size_t size, uint32_t id)
{
    UdpRelayMsg msg(UdpRelayMsg::Type(size > 0 ? p[0] % 20 : 0));
    msg.message_id = id;
    const uint32_t a = Word(p, size, 1) % 512;
    const uint32_t b = Word(p, size, 5);
    const uint8_t small = size > 9 ? p[9] : 0;
    switch (msg.type) {
    case UdpRelayMsg::ConnectionRejected: msg.u.connection_rejected.reason = uint8_t(a); break;
    case UdpRelayMsg::ResponseInfo:
        msg.u.response_info.room_size = uint8_t(a % 6);
        msg.u.response_info.you = small % 5;
        msg.u.response_info.start_frame = int32_t(b % 400) - 1;
        msg.u.response_info.connected_mask = b >> 28;
        break;
    case UdpRelayMsg::Pong: msg.u.pong.time = s_now - a; break;
    case UdpRelayMsg::MsgAck: msg.u.msg_ack.id = a % 16; break;
    case UdpRelayMsg::StartGame:
        msg.u.start_game.peers_mask = b & 15;
        msg.u.start_game.sequence = small % 4;
        break;
    case UdpRelayMsg::ChatMsg:
        msg.u.chat.source = a % 5;
        msg.u.chat.sequence = small % 4;
        memset(msg.u.chat.text, 'c', sizeof msg.u.chat.text);
        break;
    case UdpRelayMsg::PlayerPrefs:
        msg.u.player_prefs.player = a % 5;
        msg.u.player_prefs.sequence = small % 4;
        msg.u.player_prefs.length = b % 1100;
        break;
    case UdpRelayMsg::DropPlayer: msg.u.player.player = a % 6; break;
    case UdpRelayMsg::JoinPlayer:
        msg.u.join_player.player = small % 5;
        msg.u.join_player.frame = a;
        break;
    case UdpRelayMsg::StateRequested: msg.u.state_requested.frame = int32_t(a) - 2; break;
    case UdpRelayMsg::StateResponse:
        msg.u.state_response.compressed = small & 1;
        msg.u.state_response.length = b % 1300;
        msg.u.state_response.frame = a;
        msg.u.state_response.generation = b >> 24;
        for (size_t i = 0; i < sizeof msg.u.state_response.data; ++i) msg.u.state_response.data[i] = uint8_t(i * 13);
        break;
    default: break;
    }
    return msg;
}

struct Harness {
    explicit Harness(const uint8_t* setup)
    {
        auto owned = std::make_unique<FuzzSocket>();
        socket = owned.get();
        backend = std::make_unique<Peer2PeerBackend>(&game, "game", kInputSize, 7, "127.0.0.9", 9000, 1, false, false,
                                                     std::move(owned));
        Check(backend->IsReady());
        game.backend = backend.get();
        game.state.resize(8 + setup[3] * 5);  // up to 1283 bytes
        // Three ping round trips, then the room.
        for (int i = 0; i < 4; ++i) {
            backend->DoPoll();
            UdpRelayMsg pong(UdpRelayMsg::Pong);
            pong.u.pong.time = s_now;
            Push(kRelay, Encode(pong));
            s_now += 5;
        }
        UdpRelayMsg info(UdpRelayMsg::ResponseInfo);
        info.message_id = 1;
        info.u.response_info.room_size = uint8_t(setup[0] % 4 + 1);
        info.u.response_info.you = uint8_t(setup[1] % info.u.response_info.room_size);
        info.u.response_info.start_frame = (setup[2] & 1) ? int32_t(setup[2]) * 2 : -1;
        info.u.response_info.connected_mask = setup[2] >> 4;
        Push(kRelay, Encode(info));
        backend->DoPoll();
        backend->DoPoll();
    }
    void Push(const sockaddr_in& from, std::vector<unsigned char> bytes)
    {
        socket->inbox.push_back(Datagram{from, from, std::move(bytes)});
    }

    Game game;
    FuzzSocket* socket = nullptr;
    std::unique_ptr<Peer2PeerBackend> backend;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 8192) return 0;
    s_now = 10000;
    RollbackPlatform::SetClockSource([] { return s_now; });
    srand(1);
    {
        Harness h(data);
        h.backend->SetReportChecksum(true);
        uint32_t next_id = 2;
        size_t at = 4;
        while (at + 2 <= size) {
            const uint8_t flags = data[at];
            const size_t length = data[at + 1];
            at += 2;
            const size_t take = length < size - at ? length : size - at;
            const uint8_t* bytes = data + at;
            at += take;

            const sockaddr_in senders[] = {kRelay, kOtherPort, kOtherHost, kRelay};
            std::vector<unsigned char> datagram;
            if (flags & 4) {
                datagram = Encode(Build(bytes, take, next_id++));
                // The datagram may be cut short.
                if ((flags & 8) && take > 1) datagram.resize(datagram.size() * bytes[1] / 256);
            } else {
                datagram.assign(bytes, bytes + take);
                if ((flags & 8) && datagram.size() >= 8) memcpy(datagram.data(), kRelayMagic, 8);
            }
            h.Push(senders[flags & 3], std::move(datagram));
            if (flags & 16) s_now += 250;
            if (flags & 32) {
                h.game.Frame(uint8_t(at));
            } else {
                h.backend->DoPoll();
            }
            if (flags & 64) h.backend->SyncOnFrame((flags & 128) != 0);
            Stats stats;
            h.backend->UpdateStats(stats);
            NetworkStats network;
            h.backend->GetNetworkStats(network, flags % 5);
        }
    }
    RollbackPlatform::SetClockSource(nullptr);
    return 0;
}
