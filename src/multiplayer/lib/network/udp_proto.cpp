/*
 * Runs one side of a peer link: a handshake, an input stream resent until acknowledged, link
 * measurements and the detection of a silent peer. OnLoopPoll drives it, pumping the two packet
 * queues and then the timers of the current state, while arriving packets go through HandleMsg to
 * a handler for their type. Inputs enter _pending_output in SendInput and leave it in
 * DropAckedInputs, so a lost datagram is made good by the next one. The owner learns of progress
 * and trouble through events, which it takes with GetEvent. Init has to supply the socket before
 * Synchronize, because without _udp nothing is sent.
 */
#include "multiplayer/lib/network/udp_proto.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "multiplayer/lib/bitvector.h"
#include "multiplayer/lib/game_input_compressor.h"
#include "multiplayer/lib/input_queue.h"
#include "multiplayer/lib/platform.h"

namespace {

constexpr int kUdpHeaderSize = 28;  // IPv4 and UDP headers, for the bandwidth figures
// Matching replies needed before Running. A reply that does not match leaves the count as it is.
constexpr int kNumSyncPackets = 5;
// These intervals are milliseconds, compared with differences of GetCurrentTimeMS().
constexpr uint32_t kSyncRetryInterval = 2000;
constexpr uint32_t kRunningRetryInterval = 200;
constexpr uint32_t kKeepAliveInterval = 200;
constexpr uint32_t kQualityReportInterval = 1000;
constexpr uint32_t kNetworkStatsInterval = 1000;
constexpr uint32_t kShutdownTimer = 5000;
// Half of the 16-bit sequence space. HandleMsg takes a forward distance up to this as newer and a
// larger one as a packet from the past.
constexpr int kMaxSeqDistance = 1 << 15;
// The writer's room: the message holds up to 4096 bytes of bits.
constexpr uint64_t kWriterCapacityBits = uint64_t(MAX_COMPRESSED_BITS) * 8;

void ResetInput(GameInput& input)
{
    input.init(nullptr, 1);
}

void ResetStatus(UdpMsg::connect_status& status)
{
    status.disconnected = false;
    status.generation = GameInput::NullFrame;
    status.last_frame = GameInput::NullFrame;
}

}  // namespace

UdpProtocol::UdpProtocol()
    : _udp(nullptr),
      _magic_number(0),
      _queue(-1),
      _local(false),
      _remote_magic_number(0),
      _connected(false),
      _start_frame(GameInput::NullFrame),
      // Negative settings simulate nothing.
      _send_latency(std::max(0, RollbackPlatform::GetConfigInt("ggpo_network_delay"))),
      _oop_percent(std::max(0, RollbackPlatform::GetConfigInt("ggpo_oop_percent"))),
      _round_trip_time(0),
      _packets_sent(0),
      _bytes_sent(0),
      _kbps_sent(0),
      _stats_start_time(0),
      _local_connect_status(nullptr),
      _start_frames(nullptr),
      _current_state(Syncing),
      _local_frame_advantage(0),
      _local_frame_rate(60),
      _remote_frame_rate(60),
      _local_frame_delay(0),
      _remote_frame_delay(0),
      _output_refused(false),
      _last_input_recv_time(0),
      _input_size(0),
      _last_send_time(0),
      _last_recv_time(0),
      _last_sync_request_time(0),
      _shutdown_timeout(0),
      _disconnect_event_sent(false),
      _disconnect_timeout(0),
      _disconnect_notify_start(0),
      _disconnect_notify_sent(false),
      _next_send_seq(0),
      _next_recv_seq(0),
      _client_id(0)
{
    memset(&_peer_addr, 0, sizeof _peer_addr);
    memset(&_sync_state, 0, sizeof _sync_state);
    memset(&_running_state, 0, sizeof _running_state);
    _oo_packet.send_time = 0;
    memset(&_oo_packet.dest_addr, 0, sizeof _oo_packet.dest_addr);
    // Gives the input records and the peer statuses their starting values too, which the
    // initializer list does not cover.
    Reset();
}

UdpProtocol::~UdpProtocol()
{
    ClearSendQueue();
    ClearReceiveQueue();
}

// Zero is kept out because _remote_magic_number uses it for a peer whose number is not known yet.
uint16_t UdpProtocol::NewMagic() const
{
    uint16_t magic = 0;
    while (magic == 0) magic = uint16_t(rand());
    return magic;
}

// ip is expected in network byte order and port in host order, as only the port is converted.
// status and start_frames are kept as pointers and read later, so they must outlive this object's
// use of them and hold an entry for each of the UDP_MSG_MAX_PLAYERS players.
void UdpProtocol::Init(Udp* udp, Poll& poll, int queue, uint32_t ip, uint16_t port,
                       UdpMsg::connect_status* status, int* start_frames, uint32_t client_id)
{
    _udp = udp;
    _queue = queue;
    _local_connect_status = status;
    _start_frames = start_frames;
    _client_id = client_id;
    memset(&_peer_addr, 0, sizeof _peer_addr);
    _peer_addr.sin_family = AF_INET;
    _peer_addr.sin_addr.s_addr = ip;
    _peer_addr.sin_port = htons(port);
    _magic_number = NewMagic();
    // Init may run again on the same object; the flag keeps it to one registration with the poll
    // loop.
    if (!_registered) poll.RegisterLoop(this);
    _registered = true;
}

// Gives a socket back to an endpoint whose shutdown dropped it. Forgetting the remote magic lets
// OnSyncRequest accept a peer that comes back with another number. The state is untouched, so
// Synchronize must follow to leave Disconnected, and the counters and one-time flags are left to
// Reset.
void UdpProtocol::Revive(Udp* udp)
{
    _udp = udp;
    _remote_magic_number = 0;
    _pending_output.clear();
}

// Clears the traffic, timing and input records but keeps the socket, the state, both magic
// numbers, queued events and _pending_output. The disconnect timeouts are settings and stay as
// well.
void UdpProtocol::Reset()
{
    ClearSendQueue();
    ClearReceiveQueue();
    // A packet held back by the out-of-order simulation is no longer in _send_queue, so it has to
    // be dropped separately.
    _oo_packet.msg.reset();
    _connected = false;
    _start_frame = GameInput::NullFrame;
    _round_trip_time = 0;
    _packets_sent = 0;
    _bytes_sent = 0;
    _kbps_sent = 0;
    _stats_start_time = 0;
    _local_frame_advantage = 0;
    _local_frame_delay = 0;
    _remote_frame_delay = 0;
    _local_frame_rate = 60;
    _remote_frame_rate = 60;
    _output_refused = false;
    _last_input_recv_time = 0;
    _last_send_time = 0;
    _last_recv_time = 0;
    _shutdown_timeout = 0;
    _disconnect_event_sent = false;
    _disconnect_notify_sent = false;
    _next_send_seq = 0;
    _next_recv_seq = 0;
    ResetInput(_last_received_input);
    ResetInput(_last_sent_input);
    ResetInput(_last_acked_input);
    for (UdpMsg::connect_status& status : _peer_connect_status) ResetStatus(status);
}

// Marks the frame before the start as already sent, received and acknowledged. With frame 100 the
// records say 99, so input 100 counts as the direct successor wherever continuity is checked.
void UdpProtocol::SetStartState(int frame)
{
    _start_frame = frame;
    _last_sent_input.frame = frame - 1;
    _last_received_input.frame = frame - 1;
    _last_acked_input.frame = frame - 1;
}

void UdpProtocol::ResetPeerConnectStatus(int player)
{
    if (player >= 0 && player < UDP_MSG_MAX_PLAYERS) ResetStatus(_peer_connect_status[player]);
}

// Starts the handshake from any state, with the full number of round trips. _connected is not
// cleared here, so a repeated handshake queues another Connected event only if Reset or Disconnect
// came before.
void UdpProtocol::Synchronize()
{
    if (!_udp) return;
    _current_state = Syncing;
    _sync_state.roundtrips_remaining = kNumSyncPackets;
    _sync_state.sync_request_received = false;
    SendSyncRequest();
}

void UdpProtocol::SendSyncRequest()
{
    // A new nonce replaces the previous one, so OnSyncReply turns away an answer to an earlier
    // request unless the two numbers happen to be equal.
    _sync_state.random = uint32_t(rand()) & 0xFFFF;
    _last_sync_request_time = RollbackPlatform::GetCurrentTimeMS();
    UdpMsg* msg = new UdpMsg(UdpMsg::SyncRequest);
    msg->u.sync_request.random_request = _sync_state.random;
    SendMsg(msg);
}

// The result is true while the player counts as connected. last_frame is filled in for a
// disconnected player too, but stays unwritten when the index is out of range.
bool UdpProtocol::GetPeerConnectStatus(int player, int* last_frame) const
{
    if (player < 0 || player >= UDP_MSG_MAX_PLAYERS) return false;
    *last_frame = _peer_connect_status[player].last_frame;
    return !_peer_connect_status[player].disconnected;
}

bool UdpProtocol::OnLoopPoll()
{
    if (!_udp) return true;
    const uint32_t now = RollbackPlatform::GetCurrentTimeMS();
    // Delayed packets are handled before the timers below, so one that has just come due refreshes
    // _last_recv_time before the silence is measured.
    PumpReceiveQueue(now);
    PumpSendQueue();

    switch (_current_state) {
    case Syncing:
        // A cleared request time means the peer has asked first: answer with
        // this side's own request at once.
        if (_last_sync_request_time == 0 || _last_sync_request_time + kSyncRetryInterval < now) {
            Log("No luck syncing after %d ms... Re-queueing sync packet.\n", int(kSyncRetryInterval));
            SendSyncRequest();
        }
        break;

    case Running:
        // Zero means resend at once. Otherwise the wait runs from the last new input received or
        // from the last resend here.
        if (!_running_state.last_input_packet_recv_time ||
            _running_state.last_input_packet_recv_time + kRunningRetryInterval < now) {
            Log("Haven't exchanged packets in a while (last received:%d  last sent:%d).  Resending.\n",
                _last_received_input.frame, _last_sent_input.frame);
            SendPendingOutput();
            // Stamped although nothing arrived: the field also paces the resends, which without it
            // would go out at every poll while the peer is quiet.
            _running_state.last_input_packet_recv_time = now;
        }
        if (!_running_state.last_quality_report_time ||
            _running_state.last_quality_report_time + kQualityReportInterval < now) {
            UdpMsg* msg = new UdpMsg(UdpMsg::QualityReport);
            // This side's own clock, which the peer returns unchanged in its reply, so the two
            // clocks need not agree.
            msg->u.quality_report.ping = RollbackPlatform::GetCurrentTimeMS();
            msg->u.quality_report.frame_rate = int8_t(_local_frame_rate);
            msg->u.quality_report.frame_delay = int8_t(_local_frame_delay);
            SendMsg(msg);
            _running_state.last_quality_report_time = now;
        }
        if (!_running_state.last_network_stats_interval ||
            _running_state.last_network_stats_interval + kNetworkStatsInterval < now) {
            UpdateNetworkStats();
            _running_state.last_network_stats_interval = now;
        }
        // SendMsg renews _last_send_time for every message type, so a keep alive goes out only
        // when nothing else has been sent for the interval.
        if (_last_send_time && _last_send_time + kKeepAliveInterval < now) {
            Log("Sending keep alive packet\n");
            SendMsg(new UdpMsg(UdpMsg::KeepAlive));
        }
        // A timeout of zero turns off both the warning and the disconnection.
        if (_disconnect_timeout) {
            if (_disconnect_notify_start && !_disconnect_notify_sent &&
                _last_recv_time + _disconnect_notify_start < now) {
                Log("Endpoint has stopped receiving packets for %d ms.  Sending notification.\n",
                    int(_disconnect_notify_start));
                Event event(Event::NetworkInterrupted);
                // The event carries the time left after the warning: with a notify start of 1000
                // and a timeout of 5000 it is queued after more than 1000 ms of silence and says
                // 4000.
                event.u.network_interrupted.disconnect_timeout = int(_disconnect_timeout - _disconnect_notify_start);
                QueueEvent(event);
                _disconnect_notify_sent = true;
            }
            if (_last_recv_time + _disconnect_timeout < now && !_disconnect_event_sent) {
                Log("Endpoint has stopped receiving packets for %d ms.  Disconnecting.\n", int(_disconnect_timeout));
                // Only reports the loss. The endpoint stays in Running until the owner calls
                // Disconnect, and the flag keeps the event from being queued again at each poll.
                QueueEvent(Event(Event::Disconnected));
                _disconnect_event_sent = true;
            }
        }
        break;

    case Disconnected:
        // Until the deadline the socket remains usable, so Input messages can still tell the peer
        // of the disconnection. Afterwards the pointer is dropped, not deleted, and later polls
        // return early.
        if (_shutdown_timeout < now) {
            Log("Shutting down udp connection.\n");
            _udp = nullptr;
            _shutdown_timeout = 0;
        }
        break;

    default:
        break;
    }
    return true;
}

void UdpProtocol::SendInput(const GameInput& input)
{
    if (!_udp) return;
    // Input given before Running or for a frame before the start frame is not queued; the call
    // then merely resends what is already pending.
    if (_current_state == Running && input.frame >= _start_frame) {
        // A peer that acknowledges nothing for a whole input ring is gone:
        // its pending output grows no further, even when an acknowledgement
        // comes later and empties it (what was refused would be missing).
        if (_output_refused || _pending_output.size() >= size_t(INPUT_QUEUE_LENGTH)) {
            _output_refused = true;
            if (!_disconnect_event_sent) {
                Log("Endpoint has acknowledged no input for %d frames.  Disconnecting.\n", INPUT_QUEUE_LENGTH);
                QueueEvent(Event(Event::Disconnected));
                _disconnect_event_sent = true;
            }
            return;
        }
        // Pairs the input with the advantage last computed by SetLocalFrameDelay;
        // RecommendFrameDelay later draws on these samples.
        _timesync.add_local_frames_ahead(input, _local_frame_advantage);
        _pending_output.push_back(input);
    }
    // The peer's lockstep waits on this input: it leaves now, with every input
    // not yet acknowledged, not at the next resend.
    if (!_pending_output.empty()) SendPendingOutput();
}

// Sends the oldest unacknowledged inputs as one run, each encoded against the one before it and
// the first against the last acknowledged input. With nothing pending the message still goes out
// with num_bits 0, because it also carries the acknowledgement, the player statuses and the
// disconnect flag.
void UdpProtocol::SendPendingOutput()
{
    UdpMsg* msg = new UdpMsg(UdpMsg::Input);
    auto& input = msg->u.input;

    if (!_pending_output.empty()) {
        const GameInput& first = _pending_output.front();
        GameInput last = _last_acked_input;
        if (last.generation != first.generation) {
            // A new timeline starts from empty input on both sides.
            last.erase();
        } else {
            RB_ASSERT(last.frame == -1 || last.generation != first.generation || (last.frame + 1) == first.frame);
        }
        input.start_generation = first.generation;
        input.start_frame = first.frame;
        input.input_size = uint8_t(first.size);

        BitVectorWriter writer(input.bits, kWriterCapacityBits);
        size_t sent = 0;
        for (const GameInput& current : _pending_output) {
            // A message names a single generation, so the run ends where it changes. Of pending
            // (3,10), (3,11), (4,12) the first two are sent, and the third follows once they are
            // acknowledged.
            if (current.generation != first.generation) break;
            // The run must stay below MAX_COMPRESSED_BITS; what does not fit
            // waits for the next message, oldest first.
            if (writer.GetOffset() + GameInputCompressor::EncodedBits(current, last) >= uint32_t(MAX_COMPRESSED_BITS)) {
                Log("pending output of %d inputs does not fit one message; sending %d.\n", int(_pending_output.size()),
                    int(sent));
                break;
            }
            GameInputCompressor::EncodeGameInput(current, last, writer);
            last = current;
            _last_sent_input = current;
            ++sent;
        }
        input.num_bits = uint16_t(writer.GetOffset());
    } else {
        input.start_generation = 0;
        input.start_frame = 0;
        input.input_size = 0;
        input.num_bits = 0;
    }

    // Acknowledges what this side has received, whether or not inputs travel along, so the peer
    // can shorten its own pending output.
    input.ack_generation = _last_received_input.generation;
    input.ack_frame = _last_received_input.frame;
    // Tells the peer that this side has left; its OnInput turns the flag into a Disconnected
    // event.
    input.disconnect_requested = _current_state == Disconnected;
    if (_local_connect_status) {
        // Copies the status of all UDP_MSG_MAX_PLAYERS players, so the array given to Init must be
        // at least that long.
        memcpy(input.peer_connect_status, _local_connect_status, sizeof input.peer_connect_status);
    } else {
        memset(input.peer_connect_status, 0, sizeof input.peer_connect_status);
    }
    RB_ASSERT(msg->u.input.num_bits < MAX_COMPRESSED_BITS);
    SendMsg(msg);
}

// Acknowledges without repeating pending inputs or statuses. The receiving side treats it like the
// acknowledgement inside an Input message, through DropAckedInputs.
void UdpProtocol::SendInputAck()
{
    UdpMsg* msg = new UdpMsg(UdpMsg::InputAck);
    msg->u.input_ack.ack_generation = _last_received_input.generation;
    msg->u.input_ack.ack_frame = _last_received_input.frame & 0x7FFFFFFF;
    SendMsg(msg);
}

// Hands out events in the order they were queued; event is left unchanged when there is none.
bool UdpProtocol::GetEvent(Event& event)
{
    if (_event_queue.empty()) return false;
    event = _event_queue.front();
    _event_queue.pop_front();
    return true;
}

void UdpProtocol::QueueEvent(const Event& event)
{
    LogEvent("Queuing event", event);
    _event_queue.push_back(event);
}

void UdpProtocol::LogEvent(const char* prefix, const Event& event) const
{
    if (event.type == Event::Synchronized) Log("%s (event: Synchronized).\n", prefix);
}

// Takes ownership at once, so a message built while the socket is gone is freed here. The payload
// must be filled in before the call, since PacketSize depends on the type and on num_bits.
void UdpProtocol::SendMsg(UdpMsg* msg)
{
    std::unique_ptr<UdpMsg> owned(msg);
    if (!_udp) return;
    LogMsg("send", msg);
    ++_packets_sent;
    // Leaves out the IP and UDP headers, which UpdateNetworkStats adds per packet.
    _bytes_sent += msg->PacketSize();
    const uint32_t now = RollbackPlatform::GetCurrentTimeMS();
    _last_send_time = now;
    msg->hdr.magic = _magic_number;
    // Numbers are given in queue order and wrap after 65535, which the distance check in HandleMsg
    // allows for.
    msg->hdr.sequence_number = _next_send_seq++;
    _send_queue.push_back(QueueEntry{now, _peer_addr, std::move(owned)});
    // Pumping here lets a message leave during this call when no delay is simulated, instead of at
    // the next poll.
    PumpSendQueue();
}

// Gives a delay from two thirds to just under four thirds of the setting: for 90, the sum is 90 to
// 179 and the result 60 to 119 ms. The 64-bit sum keeps a large setting from overflowing.
int UdpProtocol::GetJitter()
{
    if (_send_latency <= 0) return 0;
    return int((int64_t(rand() % _send_latency) + _send_latency) * 2 / 3);
}

// Fills in the routing fields of the header and sends the datagram. It releases the message but
// leaves the queue entry, which PumpSendQueue removes.
void UdpProtocol::SendEntry(QueueEntry& entry)
{
    RB_ASSERT(entry.dest_addr.sin_addr.s_addr);
    entry.msg->hdr.client_id = _client_id;
    entry.msg->hdr.queue = uint8_t(_queue);
    unsigned char datagram[kUdpMsgHeaderSize + kUdpMsgInputFixedSize + MAX_COMPRESSED_BITS];
    const int length = entry.msg->Write(datagram, int(sizeof datagram));
    _udp->SendTo(reinterpret_cast<char*>(datagram), length, 0, reinterpret_cast<sockaddr*>(&entry.dest_addr),
                 int(sizeof entry.dest_addr));
    entry.msg.reset();
}

// Sends from the front of the queue, where an entry that is not yet due also holds back those
// behind it. The simulated disorder comes solely from the one packet kept in _oo_packet while
// later ones pass it.
void UdpProtocol::PumpSendQueue()
{
    while (!_send_queue.empty() && _udp) {
        QueueEntry& entry = _send_queue.front();
        if (_send_latency > 0) {
            // The delay is drawn anew at every look, as a jittery link would.
            if (RollbackPlatform::GetCurrentTimeMS() < entry.queue_time + uint32_t(GetJitter())) break;
        }
        if (_oop_percent > 0 && !_oo_packet.msg && (rand() % 100) < _oop_percent) {
            // With a latency of 50 this gives 0 to 1499 ms, as the range is 50 * 10 + 1000.
            const int delay = int(rand() % (int64_t(_send_latency) * 10 + 1000));
            Log("creating rogue oop (seq: %d  delay: %d)\n", entry.msg->hdr.sequence_number, delay);
            _oo_packet.send_time = RollbackPlatform::GetCurrentTimeMS() + uint32_t(delay);
            _oo_packet.dest_addr = entry.dest_addr;
            _oo_packet.msg = std::move(entry.msg);
        } else {
            SendEntry(entry);
        }
        // Right for both branches: the message has been sent or moved out, so the entry is empty
        // by now.
        _send_queue.pop_front();
    }
    if (_oo_packet.msg && _udp && _oo_packet.send_time < RollbackPlatform::GetCurrentTimeMS()) {
        Log("sending rogue oop!");
        // The move empties _oo_packet.msg, which allows another packet to be held back.
        QueueEntry entry{0, _oo_packet.dest_addr, std::move(_oo_packet.msg)};
        SendEntry(entry);
    }
}

void UdpProtocol::PumpReceiveQueue(uint32_t now)
{
    while (!_receive_queue.empty() && _udp) {
        QueueEntry& entry = _receive_queue.front();
        // The queue keeps arrival order: an earlier packet with a longer delay holds back later
        // ones, so jitter alone does not reorder what is received.
        if (now < entry.queue_time) break;
        std::unique_ptr<UdpMsg> msg = std::move(entry.msg);
        // The message was moved out first, because popping destroys the entry and leaves the
        // reference to it dangling.
        _receive_queue.pop_front();
        // The queue does not store the received length, so it is worked out again from the type. A
        // type without a defined payload gives -1, which counts as 0.
        const int payload = UdpMsg::PayloadSizeOf(msg->hdr.type, msg->u.input.num_bits);
        HandleMsg(msg.get(), kUdpMsgHeaderSize + std::max(payload, 0));
    }
}

void UdpProtocol::ClearSendQueue()
{
    _send_queue.clear();
}

void UdpProtocol::ClearReceiveQueue()
{
    _receive_queue.clear();
}

// Decides whether a datagram belongs to this endpoint. Address and port are compared in network
// byte order. Behind a relay, endpoints can share its address, so the low byte of client_id must
// also match this queue.
bool UdpProtocol::HandlesMsg(const sockaddr_in& from, const UdpMsg* msg) const
{
    if (!_udp) return false;
    const bool from_peer =
        _peer_addr.sin_addr.s_addr == from.sin_addr.s_addr && _peer_addr.sin_port == from.sin_port;
    if (_client_id) {
        // Through the relay: the relay names the sender in the first byte,
        // and only the relay itself may speak for it.
        return from_peer && (msg->hdr.client_id & 0xFF) == uint32_t(_queue);
    }
    return from_peer;
}

void UdpProtocol::OnMsg(UdpMsg* msg, int len)
{
    if (_send_latency > 0) {
        const uint32_t due = RollbackPlatform::GetCurrentTimeMS() + uint32_t(GetJitter());
        // Stores a copy, since the message still belongs to the caller after this returns.
        _receive_queue.push_back(QueueEntry{due, _peer_addr, std::make_unique<UdpMsg>(*msg)});
        return;
    }
    HandleMsg(msg, len);
}

void UdpProtocol::HandleMsg(UdpMsg* msg, int len)
{
    const uint16_t seq = msg->hdr.sequence_number;
    // Handshake messages skip both checks, because the peer's magic number is not known until the
    // last reply has arrived.
    if (msg->hdr.type != UdpMsg::SyncRequest && msg->hdr.type != UdpMsg::SyncReply) {
        if (msg->hdr.magic != _remote_magic_number) {
            LogMsg("recv rejecting", msg);
            return;
        }
        // Despite its name, _next_recv_seq holds the last accepted number. The 16-bit difference
        // copes with wrapping: after 65535, number 2 is 3 ahead and accepted; after 10, number 8
        // comes out as 65534 and is dropped. A repeated number gives 0 and passes, and OnInput
        // skips the frames it already has.
        const uint16_t skipped = uint16_t(int(seq) - int(_next_recv_seq));
        if (skipped > kMaxSeqDistance) {
            Log("dropping out of order packet (seq: %d, last seq:%d)\n", seq, _next_recv_seq);
            return;
        }
    }
    _next_recv_seq = seq;
    LogMsg("recv", msg);
    bool handled = false;
    switch (msg->hdr.type) {
    case UdpMsg::Invalid: handled = OnInvalid(msg, len); break;
    case UdpMsg::SyncRequest: handled = OnSyncRequest(msg, len); break;
    case UdpMsg::SyncReply: handled = OnSyncReply(msg, len); break;
    case UdpMsg::Input: handled = OnInput(msg, len); break;
    case UdpMsg::QualityReport: handled = OnQualityReport(msg, len); break;
    case UdpMsg::QualityReply: handled = OnQualityReply(msg, len); break;
    case UdpMsg::KeepAlive: handled = OnKeepAlive(msg, len); break;
    case UdpMsg::InputAck: handled = OnInputAck(msg, len); break;
    default: return;  // types above 7 are not this protocol's
    }
    // Messages that a handler refuses do not count as a sign of life. Clearing the notify flag
    // lets a later silence be reported again.
    if (handled) {
        _last_recv_time = RollbackPlatform::GetCurrentTimeMS();
        if (_disconnect_notify_sent && _current_state == Running) {
            QueueEvent(Event(Event::NetworkResumed));
            _disconnect_notify_sent = false;
        }
    }
}

bool UdpProtocol::OnInvalid(UdpMsg*, int)
{
    return false;
}

// Answers while Running as well, since the peer may still be finishing its half of the handshake
// after this side is done.
bool UdpProtocol::OnSyncRequest(UdpMsg* msg, int)
{
    if (_current_state == Disconnected) {
        Log("Ignoring sync request as current_state is Disconnected.\n");
        return false;
    }
    if (_remote_magic_number != 0 && msg->hdr.magic != _remote_magic_number) {
        Log("Ignoring sync request from unknown endpoint (%d != %d).\n", msg->hdr.magic, _remote_magic_number);
        return false;
    }
    UdpMsg* reply = new UdpMsg(UdpMsg::SyncReply);
    reply->u.sync_reply.random_reply = msg->u.sync_request.random_request;
    SendMsg(reply);
    // Limited to the first request of a handshake. Otherwise each request from the peer would make
    // the next poll replace the nonce whose reply may be on its way.
    if (_current_state == Syncing && !_sync_state.sync_request_received) {
        _sync_state.sync_request_received = true;
        _last_sync_request_time = 0;
    }
    return true;
}

bool UdpProtocol::OnSyncReply(UdpMsg* msg, int)
{
    if (_current_state != Syncing) {
        Log("Ignoring SyncReply while not synching.\n");
        // A late reply is useless for the handshake but still shows that the known peer is alive.
        return msg->hdr.magic == _remote_magic_number;
    }
    if (msg->u.sync_reply.random_reply != _sync_state.random) {
        Log("sync reply %d != %d.  Keep looking...\n", int(msg->u.sync_reply.random_reply), int(_sync_state.random));
        return false;
    }
    if (!_connected) {
        QueueEvent(Event(Event::Connected));
        _connected = true;
    }
    Log("Checking sync state (%d round trips remaining).\n", int(_sync_state.roundtrips_remaining));
    const uint32_t remaining_before = _sync_state.roundtrips_remaining;
    if (--_sync_state.roundtrips_remaining == 0) {
        Log("Synchronized!\n");
        QueueEvent(Event(Event::Synchronized));
        _current_state = Running;
        _last_received_input.frame = -1;
        // From here on other message types are accepted, provided they carry this number. Before,
        // they fail the comparison in HandleMsg, as NewMagic never gives 0.
        _remote_magic_number = msg->hdr.magic;
        // The running timers start from what the handshake left: the first
        // quality report goes out at once, the first statistics wait a second
        // past the last nonce, and inputs are sent at the next poll.
        _running_state.last_quality_report_time = _sync_state.roundtrips_remaining;
        _running_state.last_network_stats_interval = _sync_state.random;
        _running_state.last_input_packet_recv_time = _sync_state.sync_request_received ? 1 : 0;
    } else {
        Event event(Event::Synchronizing);
        event.u.synchronizing.total = kNumSyncPackets;
        // Counts completed round trips: the first matching reply finds 5 remaining and reports 1
        // of 5, the fourth finds 2 and reports 4. The fifth takes the branch above and reports
        // Synchronized instead.
        event.u.synchronizing.count = kNumSyncPackets + 1 - int(remaining_before);
        QueueEvent(event);
        SendSyncRequest();
    }
    return true;
}

// Everything a received run must satisfy before any of it is used: the
// negotiated input size, bits that decode within the message and indices
// within the input, and frames that continue what was received.
bool UdpProtocol::CheckInput(const UdpMsg* msg) const
{
    const auto& input = msg->u.input;
    const char* problem = nullptr;
    const int size = input.input_size;
    const bool new_generation = _last_received_input.generation != input.start_generation;
    // A new generation sets its own starting point, so its first frame is not measured against the
    // frames of the old one.
    const int last_frame = new_generation ? input.start_frame - 1 : _last_received_input.frame;
    int frames = 0;

    if (size < 1 || size > kGameInputCapacity || (_input_size && size != _input_size)) {
        // An _input_size of zero means no size has been agreed, and then any size within the
        // capacity passes.
        problem = "input size";
    } else if (input.start_frame < 0 || input.start_frame < _start_frame || input.start_frame > INT_MAX - 65536) {
        // The margin below INT_MAX leaves room to count frames upwards from start_frame, as
        // num_bits is a 16-bit field and cannot announce more than 65535 bits.
        problem = "start frame";
    } else if (input.start_frame > last_frame + 1) {
        // If frame 20 was the last received, a run may start at 21 or overlap from an earlier
        // frame, but one from 22 is refused because 21 would be lost.
        problem = "frames missing before the start frame";
    } else {
        // The trial decoding works on a copy, so a refused message leaves the real input state
        // unchanged. OnInput decodes the same bits again once they have passed.
        GameInput scratch = _last_received_input;
        scratch.size = size;
        BitVectorReader reader(input.bits, input.num_bits);
        while (!reader.AtEnd()) {
            if (!GameInputCompressor::DecodeGameInput(scratch, reader, false)) {
                problem = "bits";
                break;
            }
            ++frames;
        }
        // A new generation may start below the last received frame but has to catch up with it.
        // With frame 50 received, a run from 40 with 5 inputs ends at 44 and is refused, while 11
        // inputs reach 50 and pass. OnInput asserts the same rule after decoding.
        const int received_up_to = std::max(last_frame, input.start_frame + frames - 1);
        if (!problem && received_up_to < _last_received_input.frame) problem = "frames going backwards";
    }
    if (!problem) return true;
    Log("dropping input message (%d, %d) (+ %d bits, size %d): %s.\n", input.start_generation, input.start_frame,
        input.num_bits, size, problem);
    return false;
}

// Takes in the peer's statuses, its inputs and its acknowledgement. A message without bits skips
// the check and the decoding, yet the other parts still count.
bool UdpProtocol::OnInput(UdpMsg* msg, int)
{
    auto& input = msg->u.input;
    if (input.num_bits && !CheckInput(msg)) return false;

    if (input.disconnect_requested) {
        if (_current_state != Disconnected && !_disconnect_event_sent) {
            Log("Disconnecting endpoint on remote request.\n");
            QueueEvent(Event(Event::Disconnected));
            _disconnect_event_sent = true;
        }
    } else {
        for (int i = 0; i < UDP_MSG_MAX_PLAYERS; ++i) {
            const UdpMsg::connect_status& remote = input.peer_connect_status[i];
            UdpMsg::connect_status& known = _peer_connect_status[i];
            const int start_frame = _start_frames ? _start_frames[i] : 0;
            // The disconnected mark is never taken back here. It is believed only when the report
            // reaches the player's start frame: with a start of 100, a report that ends at frame
            // 90 does not mark the player.
            if (remote.last_frame >= start_frame) known.disconnected = known.disconnected || remote.disconnected;
            // A newer generation replaces the frame even with a lower one: known (2,80) and remote
            // (3,60) give (3,60). Otherwise the frame can only rise, so a delayed report of (2,70)
            // leaves 80 in place.
            if (remote.generation > known.generation) {
                known.generation = remote.generation;
                known.last_frame = remote.last_frame;
            } else {
                known.last_frame = std::max(known.last_frame, remote.last_frame);
            }
        }
    }

    const int last_received_frame_number = _last_received_input.frame;
    if (input.num_bits) {
        const uint32_t now = RollbackPlatform::GetCurrentTimeMS();
        RB_ASSERT((int)msg->u.input.start_frame >= _start_frame);
        _last_received_input.size = input.input_size;
        if (_last_received_input.generation != input.start_generation) {
            _last_received_input.generation = input.start_generation;
            _last_received_input.frame = input.start_frame - 1;
            // Must match the sender, which encodes the first input of a new generation against an
            // erased one.
            _last_received_input.erase();
        }
        BitVectorReader reader(input.bits, input.num_bits);
        int currentFrame = input.start_frame;
        bool taken = false;
        // Inputs already received are decoded too, because each is encoded against its
        // predecessor, but only the next expected frame becomes an event. With frame 20 received,
        // a run of 18 to 22 skips 18, 19 and 20 and queues 21 and 22.
        while (!reader.AtEnd()) {
            RB_ASSERT(currentFrame <= (_last_received_input.frame + 1));
            const bool use_input = currentFrame == _last_received_input.frame + 1;
            GameInputCompressor::DecodeGameInput(_last_received_input, reader, true);
            if (use_input) {
                RB_ASSERT(currentFrame == _last_received_input.frame + 1);
                _last_received_input.frame = currentFrame;
                _running_state.last_input_packet_recv_time = now;
                char text[1024];
                _last_received_input.desc(text, sizeof text, false);
                Log("Sending frame (%d, %d) to queue %d (%s).\n", _last_received_input.generation,
                    _last_received_input.frame, _queue, text);
                Event event(Event::Input);
                event.u.input = _last_received_input;
                QueueEvent(event);
                taken = true;
            } else {
                Log("Skipping past frame:(%d, %d) current is (%d, %d).\n", input.start_generation, currentFrame,
                    _last_received_input.generation, _last_received_input.frame);
            }
            ++currentFrame;
        }
        RB_ASSERT(_last_received_input.frame >= last_received_frame_number);
        // Repeated inputs leave the time alone, since SetLocalFrameDelay uses it to estimate how
        // far the peer has moved on since its newest frame.
        if (taken) _last_input_recv_time = now;
    }

    DropAckedInputs(input.ack_generation, input.ack_frame);
    return true;
}

// An acknowledgement covers everything up to its position, with the generation compared before the
// frame. One for (4,10) removes (3,50), (4,9) and (4,10) and stops at (4,11).
void UdpProtocol::DropAckedInputs(int ack_generation, int ack_frame)
{
    while (!_pending_output.empty()) {
        const GameInput& front = _pending_output.front();
        if (front.generation < ack_generation || (front.generation == ack_generation && front.frame <= ack_frame)) {
            Log("Throwing away acked pending output frame (%d, %d)\n", front.generation, front.frame);
            // The last input removed becomes the base for the next run. It is copied before the
            // pop, as front refers into the queue.
            _last_acked_input = front;
            _pending_output.pop_front();
        } else {
            break;
        }
    }
}

bool UdpProtocol::OnInputAck(UdpMsg* msg, int)
{
    DropAckedInputs(msg->u.input_ack.ack_generation, msg->u.input_ack.ack_frame);
    return true;
}

bool UdpProtocol::OnQualityReport(UdpMsg* msg, int)
{
    UdpMsg* reply = new UdpMsg(UdpMsg::QualityReply);
    reply->u.quality_reply.pong = msg->u.quality_report.ping;
    SendMsg(reply);
    _remote_frame_rate = msg->u.quality_report.frame_rate;
    _remote_frame_delay = msg->u.quality_report.frame_delay;
    return true;
}

bool UdpProtocol::OnQualityReply(UdpMsg* msg, int)
{
    // Both times come from this side's clock, and the unsigned difference stays right when that
    // clock wraps. It includes the time the peer took to answer.
    _round_trip_time = int(RollbackPlatform::GetCurrentTimeMS() - msg->u.quality_reply.pong);
    return true;
}

bool UdpProtocol::OnKeepAlive(UdpMsg*, int)
{
    // Returning true is the whole effect: HandleMsg then renews _last_recv_time.
    return true;
}

// Queues no event, as the caller is the one who decides. The socket is kept for kShutdownTimer,
// after which OnLoopPoll lets go of it.
void UdpProtocol::Disconnect()
{
    _connected = false;
    _current_state = Disconnected;
    _shutdown_timeout = RollbackPlatform::GetCurrentTimeMS() + kShutdownTimer;
}

void UdpProtocol::GetNetworkStats(NetworkStats& stats) const
{
    // Counts inputs the peer has not acknowledged, not datagrams waiting in _send_queue.
    stats.send_queue_len = int(_pending_output.size());
    stats.ping = _round_trip_time;
    stats.kbps_sent = _kbps_sent;
    stats.local_frames_behind = _local_frame_advantage;
}

// Averages over the whole time since the first call, which just sets the start and returns as
// nothing has elapsed. For 100 packets and 20000 bytes in 2000 ms, the total with headers is 22800
// bytes, _kbps_sent becomes 11 and the overhead 14 percent.
void UdpProtocol::UpdateNetworkStats()
{
    const uint32_t now = RollbackPlatform::GetCurrentTimeMS();
    if (_stats_start_time == 0) _stats_start_time = now;
    const uint32_t elapsed = now - _stats_start_time;
    const double total_bytes_sent = double(_bytes_sent) + double(kUdpHeaderSize) * _packets_sent;
    if (elapsed == 0) return;
    const double seconds = elapsed / 1000.0;
    const double overhead = _bytes_sent ? 100.0 * (double(kUdpHeaderSize) * _packets_sent) / _bytes_sent : 0.0;
    _kbps_sent = int(total_bytes_sent / seconds / 1024);
    Log("Network Stats -- Bandwidth: %.2f KBps   Packets Sent: %5d (%.2f pps)   KB Sent: %.2f    UDP Overhead: "
        "%.2f %%.\n",
        double(_kbps_sent), int(_packets_sent), _packets_sent * 1000.0 / elapsed, total_bytes_sent / 1024.0, overhead);
}

// Records the delay and estimates how many frames this side is ahead of the peer. With local frame
// 210, last received frame 200 that came 50 ms ago, a round trip of 100 ms and a remote rate of
// 60, the peer is put at 200 + 6 and this side at 210 + 3, which gives 7.
void UdpProtocol::SetLocalFrameDelay(int local_frame, int frame_delay)
{
    _local_frame_delay = frame_delay;
    // Before the first input there is nothing to estimate from, so the advantage keeps its value.
    if (_last_input_recv_time == 0) return;
    // The peer's round trip and frame rate are its own word: the sums wrap
    // rather than overflow.
    const int half_rtt = _round_trip_time / 2;
    const uint32_t now = RollbackPlatform::GetCurrentTimeMS();
    const uint32_t remote_ahead =
        ((now - _last_input_recv_time + uint32_t(half_rtt)) * uint32_t(_remote_frame_rate)) / 1000u;
    const uint32_t local = uint32_t(local_frame) + uint32_t(int64_t(half_rtt) * 60 / 1000);
    const uint32_t remote = uint32_t(_last_received_input.frame) + remote_ahead;
    _local_frame_advantage = int(local - remote);
}

int UdpProtocol::RecommendFrameDelay()
{
    return _timesync.recommend_frame_wait_duration(false);
}

// Drops pending inputs that the new timeline replaces, using the generation number as the frame
// from which it applies. For generation 50, older entries at frames 48 and 49 stay to be sent,
// while those at 50 and 51 go. The scan ends at the first entry that already belongs to the new
// generation.
void UdpProtocol::OnNewGeneration(int generation)
{
    Log("OnNewGeneration generation: %d.\n", generation);
    _last_acked_input.erase();
    auto it = _pending_output.begin();
    while (it != _pending_output.end()) {
        if (it->generation == generation) break;
        if (it->frame >= generation) {
            Log("Throwing away old generation pending output frame (%d, %d)\n", it->generation, it->frame);
            _pending_output.erase(it);
            // Erasing invalidates the iterator, so the scan starts over from the front.
            it = _pending_output.begin();
            continue;
        }
        ++it;
    }
}

void UdpProtocol::LogMsg(const char* prefix, const UdpMsg* msg) const
{
    switch (msg->hdr.type) {
    case UdpMsg::SyncRequest: Log("%s sync-request (%d).\n", prefix, int(msg->u.sync_request.random_request)); break;
    case UdpMsg::SyncReply: Log("%s sync-reply (%d).\n", prefix, int(msg->u.sync_reply.random_reply)); break;
    case UdpMsg::QualityReport: Log("%s quality report.\n", prefix); break;
    case UdpMsg::QualityReply: Log("%s quality reply.\n", prefix); break;
    case UdpMsg::KeepAlive: Log("%s keep alive.\n", prefix); break;
    case UdpMsg::Input:
        Log("%s game-compressed-input (%d, %d) (+ %d bits).\n", prefix, msg->u.input.start_generation,
            msg->u.input.start_frame, int(msg->u.input.num_bits));
        break;
    case UdpMsg::InputAck: Log("%s input ack.\n", prefix); break;
    default: break;
    }
}
