// Feeds datagrams to the peer protocol as a socket would: through the
// transport's routing and the message decoder to three endpoints (one still
// synchronising, one running directly with a peer, one running through a
// relay), and the inputs they accept into the input queues of a two-player
// game that keeps simulating, predicting and rolling back.
//
// The input is a list of records: a flags byte, a length byte and that many
// bytes. Flags choose the sender (bits 0-1), build a well-formed input run
// from the bytes (bit 2), change one byte of it or stamp the peer's magic
// number on raw bytes (bit 3), move the clock (bit 4) and make the local side
// send one to four inputs (bits 5-7), so that deep states are reachable from
// short inputs.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "multiplayer/lib/bitvector.h"
#include "multiplayer/lib/game_input_compressor.h"
#include "multiplayer/lib/network/udp.h"
#include "multiplayer/lib/network/udp_msg.h"
#include "multiplayer/lib/network/udp_proto.h"
#include "multiplayer/lib/platform.h"
#include "multiplayer/lib/sync.h"
#include "multiplayer/rollback_fixtures.h"

namespace {

using rollback_test::Address;
using rollback_test::Datagram;

constexpr uint16_t kPeerMagic = 0x4242;
uint32_t s_now = 0;

void Check(bool condition)
{
    if (!condition) std::abort();
}

const sockaddr_in kPeer = Address("10.0.0.2", 7000);
const sockaddr_in kRelay = Address("10.0.0.9", 9000);
const sockaddr_in kOther = Address("10.0.0.3", 7000);

// Receives what the harness queued; remembers the last sync request sent to
// each address, so that the harness can answer it.
class FuzzSocket : public rollback_test::InboxSocket {
public:
    void Send(char* data, int len, int, sockaddr* to, int) override
    {
        Check(len >= kUdpMsgHeaderSize && len <= kUdpMsgHeaderSize + kUdpMsgInputFixedSize + MAX_COMPRESSED_BITS);
        if (data[9] == UdpMsg::SyncRequest) {
            last_request[reinterpret_cast<sockaddr_in*>(to)->sin_addr.s_addr].assign(data, data + len);
        }
    }
    std::map<uint32_t, std::vector<unsigned char>> last_request;  // by destination
};

// Two players of one byte; player 0 is local, player 1 the peer.
class Game : public SessionListener {
public:
    Game() : sync(nullptr) { sync.Init(Sync::Config{this, MAX_PREDICTION_FRAMES, 2, 1}); }

    bool save_game_state(unsigned char*& state, int& len, unsigned char*& extra, int& extra_len) override
    {
        state = new unsigned char[sizeof sum];
        memcpy(state, &sum, sizeof sum);
        len = int(sizeof sum);
        extra = nullptr;
        extra_len = 0;
        return true;
    }
    bool load_game_state(unsigned char* state, int len, unsigned char*, int) override
    {
        Check(len == int(sizeof sum));
        memcpy(&sum, state, sizeof sum);
        return true;
    }
    bool compress_game_state(unsigned char*, unsigned, unsigned char*&, unsigned&) override { return false; }
    bool decompress_game_state(unsigned char*, unsigned, unsigned char*&, unsigned&) override { return false; }
    bool log_game_state(const char*, unsigned char*, int) override { return true; }
    bool log_game_state_diff(unsigned char*, int, unsigned char*, int) override { return true; }
    unsigned char* allocate_buffer(unsigned size) override { return new unsigned char[size ? size : 1]; }
    void free_buffer(unsigned char* buffer) override { delete[] buffer; }
    bool advance_frame() override
    {
        Simulate();
        return true;
    }
    bool on_event(const Event&) override { return true; }
    bool is_ready_to_start() override { return true; }

    void Simulate()
    {
        unsigned char values[2];
        sync.SynchronizeInputs(values, sizeof values);
        sum = sum * 31 + values[0] * 7 + values[1];
        sync.IncrementFrame();
    }
    // One frame of the game loop: roll back if needed, then advance unless
    // the peer lags too far behind.
    void Frame(unsigned char local)
    {
        sync.CheckSimulation();
        GameInput input;
        input.init(&local, 1);
        if (sync.AddLocalInput(0, input, active) == RESULT_OK) Simulate();
    }

    Sync sync;
    uint32_t sum = 0;
    std::vector<bool> active{true, true};
};

struct Harness : Udp::Callbacks {
    Harness()
    {
        auto owned = std::make_unique<FuzzSocket>();
        socket = owned.get();
        udp.InitWithSocket(std::move(owned), &poll, this);
        for (auto& s : status) s = UdpMsg::connect_status{false, -1, -1};
        syncing.Init(&udp, poll, 1, kOther.sin_addr.s_addr, ntohs(kOther.sin_port), status, start_frames, 0);
        direct.Init(&udp, poll, 1, kPeer.sin_addr.s_addr, ntohs(kPeer.sin_port), status, start_frames, 0);
        relayed.Init(&udp, poll, 1, kRelay.sin_addr.s_addr, ntohs(kRelay.sin_port), status, start_frames, 5);
        direct.SetInputSize(1);
        relayed.SetInputSize(1);
        direct.SetDisconnectTimeout(5000);
        direct.SetDisconnectNotifyStart(750);
        syncing.Synchronize();
        Handshake(direct, kPeer);
        Handshake(relayed, kRelay);
    }

    // Answers the endpoint's five sync requests as its peer would.
    void Handshake(UdpProtocol& endpoint, const sockaddr_in& from)
    {
        endpoint.Synchronize();
        for (int i = 0; i < 5; ++i) {
            UdpMsg request;
            const std::vector<unsigned char>& sent = socket->last_request[from.sin_addr.s_addr];
            Check(request.Read(sent.data(), int(sent.size())));
            UdpMsg reply(UdpMsg::SyncReply);
            reply.hdr.magic = kPeerMagic;
            reply.hdr.client_id = 1;  // the relay's mark of the sender
            reply.u.sync_reply.random_reply = request.u.sync_request.random_request;
            Push(from, reply);
            poll.Pump();
        }
        Check(endpoint.IsRunning());
    }

    void Push(const sockaddr_in& from, const UdpMsg& msg)
    {
        std::vector<unsigned char> bytes(size_t(msg.PacketSize()));
        msg.Write(bytes.data(), int(bytes.size()));
        socket->inbox.push_back(Datagram{from, from, std::move(bytes)});
    }

    void OnMsg(sockaddr_in& from, UdpMsg* msg, int len) override
    {
        Check(len >= kUdpMsgHeaderSize);
        for (UdpProtocol* endpoint : {&syncing, &direct, &relayed}) {
            if (endpoint->HandlesMsg(from, msg)) {
                endpoint->OnMsg(msg, len);
                return;
            }
        }
    }

    void DrainEvents()
    {
        UdpProtocol::Event event;
        for (UdpProtocol* endpoint : {&syncing, &direct, &relayed}) {
            while (endpoint->GetEvent(event)) {
                if (event.type != UdpProtocol::Event::Input) continue;
                Check(event.u.input.size == 1);
                Check(event.u.input.frame >= 0);
                game.sync.AddRemoteInput(1, event.u.input);
            }
        }
    }

    Poll poll;
    Udp udp;
    FuzzSocket* socket = nullptr;
    UdpMsg::connect_status status[UDP_MSG_MAX_PLAYERS];
    int start_frames[UDP_MSG_MAX_PLAYERS] = {};
    UdpProtocol syncing;
    UdpProtocol direct;
    UdpProtocol relayed;
    Game game;
};

// A well-formed input run of one-byte inputs described by the bytes: start
// generation and frame, then the inputs.
UdpMsg InputRun(const uint8_t* data, size_t size)
{
    UdpMsg msg(UdpMsg::Input);
    msg.hdr.magic = kPeerMagic;
    msg.u.input.start_generation = size > 0 ? data[0] % 4 : 0;
    msg.u.input.start_frame = size > 1 ? data[1] : 0;
    msg.u.input.ack_generation = size > 2 ? data[2] % 4 : -1;
    msg.u.input.ack_frame = size > 3 ? data[3] : -1;
    msg.u.input.input_size = 1;
    BitVectorWriter writer(msg.u.input.bits, MAX_COMPRESSED_BITS * 8);
    GameInput last;
    last.init(nullptr, 1);
    for (size_t i = 4; i < size && writer.GetOffset() < 3000; ++i) {
        GameInput input;
        input.init(&data[i], 1);
        GameInputCompressor::EncodeGameInput(input, last, writer);
        last = input;
    }
    msg.u.input.num_bits = uint16_t(writer.GetOffset());
    return msg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192) return 0;
    s_now = 10000;
    RollbackPlatform::SetClockSource([] { return s_now; });
    srand(1);
    Harness h;

    int local_frame = 0;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t flags = data[at];
        const size_t length = data[at + 1];
        at += 2;
        const size_t take = length < size - at ? length : size - at;
        const uint8_t* bytes = data + at;
        at += take;

        const sockaddr_in senders[] = {kPeer, kRelay, kOther, kPeer};
        const sockaddr_in from = senders[flags & 3];
        std::vector<unsigned char> datagram;
        if (flags & 4) {
            UdpMsg msg = InputRun(bytes, take);
            msg.hdr.sequence_number = uint16_t(at);
            msg.hdr.client_id = 1;
            datagram.resize(size_t(msg.PacketSize()));
            msg.Write(datagram.data(), int(datagram.size()));
            // One byte of the well-formed message may be changed.
            if ((flags & 8) && take > 0) datagram[bytes[0] % datagram.size()] ^= bytes[take - 1] | 1;
        } else {
            datagram.assign(bytes, bytes + take);
            if ((flags & 8) && datagram.size() >= 7) {
                datagram[5] = uint8_t(kPeerMagic);
                datagram[6] = uint8_t(kPeerMagic >> 8);
            }
        }
        h.socket->inbox.push_back(Datagram{from, from, std::move(datagram)});

        if (flags & 16) s_now += 250;
        if (flags & 32) {
            for (int i = 0; i <= (flags >> 6); ++i) {
                unsigned char value = uint8_t(local_frame * 3);
                GameInput input;
                input.init(&value, 1);
                input.generation = 0;
                input.frame = local_frame++;
                h.direct.SendInput(input);
                h.relayed.SendInput(input);
            }
        }
        h.poll.Pump();
        h.DrainEvents();
        h.game.Frame(uint8_t(at));
        NetworkStats stats;
        for (UdpProtocol* endpoint : {&h.syncing, &h.direct, &h.relayed}) {
            endpoint->SetLocalFrameDelay(h.game.sync.GetFrameCount(), 2);
            Check(endpoint->RecommendFrameDelay() >= 0);
            endpoint->GetNetworkStats(stats);
        }
    }
    RollbackPlatform::SetClockSource(nullptr);
    return 0;
}
