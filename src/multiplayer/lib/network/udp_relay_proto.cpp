/*
 * Runs the client's side of the talk with the relay: it measures the round trip, asks for the room
 * and turns what the relay sends into events. OnLoopPoll drives it all, handling delayed arrivals
 * first, then sending, then moving the connection state on. Messages that need an acknowledgement
 * wait in _msg_by_id and go out again at each pump until OnMsgAck removes them. Incoming messages
 * pass from OnMsg through HandleMsg to QueueEvent, where numbered kinds are put in order before
 * GetEvent hands them out. A simulated extra latency can hold back traffic in both directions.
 */
#include "multiplayer/lib/network/udp_relay_proto.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "multiplayer/lib/platform.h"
#include "multiplayer/uuid.h"

namespace {

// Milliseconds, like the other times here: the pause between pings once the relay has answered the
// room request.
constexpr uint32_t kPingInterval = 1000;
// How long a ping of the opening handshake may stay unanswered before the handshake starts over.
constexpr uint32_t kPingTimeout = 2000;
// A chat message goes out only when more than this many milliseconds have passed since the last
// one.
constexpr uint32_t kChatSpacing = 99;
constexpr int kRttSamples = 10;
// How far ahead of the next in order a chat or preferences number may be kept.
constexpr uint32_t kOrderingWindow = 64;
// Messages kept for resending until the relay acknowledges them: a relay
// that acknowledges nothing has a new one dropped past this many, so that
// what is kept, and resent at every pump, stays bounded.
constexpr size_t kMaxSendQueue = 128;

// The sequence number an ordered event is delivered by; 0 for the others.
uint32_t OrderingKey(const UdpRelayProtocol::Event& e)
{
    switch (e.type) {
    case UdpRelayProtocol::Event::kStartGame: return e.u.start_game.sequence;
    case UdpRelayProtocol::Event::kChatMsg: return e.u.chat.sequence;
    case UdpRelayProtocol::Event::kPlayerPrefs: return e.u.player_prefs.sequence;
    default: return 0;
    }
}

// Texts from the wire may fill their field without a terminator.
void CopyText(char* to, const char* from, size_t field)
{
    memcpy(to, from, strnlen(from, field));
}

}  // namespace

// Reversed on purpose: the standard heap keeps its greatest element in front, so comparing with >
// brings the smallest sequence number there.
bool UdpRelayProtocol::CmpOrderingBufferEntries(const Event& a, const Event& b)
{
    return OrderingKey(a) > OrderingKey(b);
}

UdpRelayProtocol::Event::Event(Type t)
{
    // Zeroing the whole union first means that texts copied in later without a terminator are
    // followed by zeros wherever they leave room. The type is set afterwards, since this wipes it
    // too.
    memset(static_cast<void*>(this), 0, sizeof *this);
    type = t;
}

// Expects relay_ip in network byte order, as it is stored unchanged, but relay_port in host order,
// as it is converted here. Nothing is sent yet: the first poll starts the handshake.
UdpRelayProtocol::UdpRelayProtocol(Udp* udp, unsigned client_id, unsigned relay_ip, unsigned short relay_port,
                                   long long room_id, bool use_player_prefs)
    : _udp(udp),
      _client_id(client_id),
      _room_id(room_id),
      _use_player_prefs(use_player_prefs),
      _next_msg_id(0),
      _last_chat_send_time(0),
      _chat_sent(false),
      _state(kStart),
      _last_ping_time(0),
      _pings_sent(0),
      _rtt_count(0),
      _rtt_sum(0),
      _avg_ping(0),
      _extra_latency(0),
      _packets_sent(0),
      _bytes_sent(0),
      _kbps_sent(0),
      _stats_start_time(0)
{
    memset(&_relay_addr, 0, sizeof _relay_addr);
    _relay_addr.sin_family = AF_INET;
    _relay_addr.sin_addr.s_addr = relay_ip;
    _relay_addr.sin_port = htons(relay_port);
    memset(_player_token, 0, sizeof _player_token);
    memset(_rtt_samples, 0, sizeof _rtt_samples);
    // Two counters serve three numbered event kinds, since start orders are counted together with
    // the preferences. Both begin at 0, so the first event delivered of each sequence must carry
    // number 0.
    _recv_sequence[Event::kChatMsg] = 0;
    _recv_sequence[Event::kPlayerPrefs] = 0;
    _send_sequence[UdpRelayMsg::ChatMsg] = 0;
    _send_sequence[UdpRelayMsg::PlayerPrefs] = 0;
}

UdpRelayProtocol::~UdpRelayProtocol()
{
    ClearSendQueue();
    ClearReceiveQueue();
}

const char* UdpRelayProtocol::GetEventName(int type)
{
    // Indexed by the event type's numeric value, so the order here must follow the enum; a new
    // type needs its name at the same place.
    static const char* const kNames[] = {
        "kConnected",  "kConnectionRejected", "kGameFull",    "kStartGame", "kEndGame",
        "kNotSupportedProtocolVersion", "kChatMsg", "kPlayerPrefs", "kHighLatency", "kDropPlayer",
        "kJoinPlayer", "kStateRequest",       "kGameState",
    };
    if (type < 0 || type >= int(sizeof kNames / sizeof kNames[0])) return "unknown event";
    return kNames[type];
}

// Leaves the former token in place when the text is null or does not parse. The token is copied
// into the room request when that is built, so setting it later does not alter a request already
// queued.
int UdpRelayProtocol::SetPlayerToken(const char* text)
{
    if (!text) return RESULT_INVALID_PLAYER_TOKEN;
    const auto bytes = Rollback::string_to_uuid_bytes(text);
    if (!bytes) return RESULT_INVALID_PLAYER_TOKEN;
    memcpy(_player_token, bytes->data(), sizeof _player_token);
    return RESULT_OK;
}

bool UdpRelayProtocol::OnLoopPoll()
{
    if (!_udp) return true;
    // Receiving comes before sending, so that an acknowledgement released here removes its message
    // before the send queue would repeat it, and a pong can move the state on within the same
    // poll.
    ProcessReceiveQueue();
    ProcessSendQueue();

    switch (_state) {
    case kStart:
        // Each start of the handshake counts its pings anew. The state is moved to kBetweenPings
        // before SendPing because only in that state does SendPing count the ping and begin to
        // wait for the pong.
        _pings_sent = 0;
        _state = kBetweenPings;
        SendPing();
        break;
    case kBetweenPings:
        // Three answered pings are needed: the count is 1 after kStart, each pong returns the
        // state to kBetweenPings, and the polls that find 1 and 2 send another. The poll that
        // finds 3 asks for the room.
        if (_pings_sent > 2) {
            SendRoomInfoRequest();
            _state = kRoomRequested;
        } else {
            SendPing();
        }
        break;
    default:
        break;
    }

    const uint32_t now = RollbackPlatform::GetCurrentTimeMS();
    // Read after the switch, so a ping sent there is not older than it looks. Once answered, pings
    // continue at the interval without changing the state. An unanswered handshake ping drops back
    // to kStart, and the next poll begins again; the round-trip samples gathered so far are kept.
    if (_state == kAnswered && now > _last_ping_time + kPingInterval) {
        SendPing();
    } else if (_state == kPingOutstanding && now > _last_ping_time + kPingTimeout) {
        _state = kStart;
    }
    return true;
}

void UdpRelayProtocol::SendRoomInfoRequest()
{
    UdpRelayMsg* msg = new UdpRelayMsg(UdpRelayMsg::RequestInfo);
    msg->u.request_info.client_id = _client_id;
    msg->u.request_info.room_id = _room_id;
    memcpy(msg->u.request_info.player_token, _player_token, sizeof _player_token);
    msg->u.request_info.use_player_prefs = _use_player_prefs ? 1 : 0;
    // The fraction is cut off, so 42.7 is sent as 42. It passes through int first because
    // converting a negative float directly to an unsigned type is undefined.
    msg->u.request_info.average_ping = uint32_t(int(_avg_ping));
    SendReliableMsg(msg);
}

// Picks a random due time around the simulated latency: for 90 ms the delay lies between 60 and
// 119 ms. The latency must be above zero, as it is the divisor of the remainder; callers test that
// first. The 64-bit type keeps the doubling from overflowing.
uint32_t UdpRelayProtocol::DelayedTime(uint32_t now) const
{
    const int64_t latency = _extra_latency;
    return now + uint32_t(((rand() % latency) + latency) * 2 / 3);
}

// Takes ownership of the message, also when the queue is full and it is deleted. Otherwise the
// message gets the next id, which the relay's acknowledgement must name, and is pumped at once.
// That pump also repeats every other due message still waiting, apart from chats held back by
// their spacing.
void UdpRelayProtocol::SendReliableMsg(UdpRelayMsg* msg)
{
    if (_msg_by_id.size() >= kMaxSendQueue) {
        Log("relay send queue holds %u unacknowledged messages: message of type %d dropped.\n",
            unsigned(_msg_by_id.size()), int(msg->type));
        delete msg;
        return;
    }
    LogMsg("relay-send", msg);
    ++_packets_sent;
    _bytes_sent += uint32_t(sizeof *msg);
    msg->message_id = _next_msg_id++;
    RB_ASSERT(_msg_by_id.find(msg->message_id) == _msg_by_id.end());
    const uint32_t now = RollbackPlatform::GetCurrentTimeMS();
    const uint32_t send_time = _extra_latency > 0 ? DelayedTime(now) : now;
    _msg_by_id[msg->message_id] = MsgEntry{send_time, std::unique_ptr<UdpRelayMsg>(msg)};
    Log("Added msg: %u to _msg_by_id. size: %u.\n", msg->message_id, unsigned(_msg_by_id.size()));
    ProcessSendQueue();
}

// Sends only the bytes actually written, not the whole array: an acknowledgement is 16 bytes of
// header plus a 4-byte id, 20 in all. Needs a transport, which the callers check beforehand.
void UdpRelayProtocol::Transmit(const UdpRelayMsg* msg)
{
    uint8_t datagram[kRelayDatagramSize];
    Buffer buffer(datagram, uint32_t(sizeof datagram));
    msg->Write(buffer);
    _udp->SendTo(reinterpret_cast<char*>(datagram), int(buffer.GetPosition()), 0,
                 reinterpret_cast<sockaddr*>(&_relay_addr), int(sizeof _relay_addr));
}

// One pass over all waiting messages. A message that is due is sent and stays for the next pass,
// unless its type is one that is not acknowledged; that one leaves the queue after a single
// sending.
void UdpRelayProtocol::ProcessSendQueue()
{
    if (!_udp) return;
    const uint32_t now = RollbackPlatform::GetCurrentTimeMS();
    for (auto it = _msg_by_id.begin(); it != _msg_by_id.end();) {
        MsgEntry& entry = it->second;
        // Send times are compared as the wrapping clock's distance.
        if (int32_t(entry.time - now) > 0) {
            ++it;
            continue;
        }
        const UdpRelayMsg::Type type = entry.msg->type;
        if (type == UdpRelayMsg::ChatMsg) {
            // At most one chat message leaves per pass, because the one just sent sets the time to
            // now and the next sees a distance of 0. Repeats obey the same spacing as first
            // sendings. The flag lets the first chat go at once, without measuring from a time
            // that was never set.
            if (_chat_sent && now - _last_chat_send_time <= kChatSpacing) {
                ++it;
                continue;
            }
            _chat_sent = true;
            _last_chat_send_time = now;
        }
        Transmit(entry.msg.get());
        if (type == UdpRelayMsg::Ping || type == UdpRelayMsg::Pong || type == UdpRelayMsg::MsgAck) {
            it = _msg_by_id.erase(it);
        } else {
            ++it;
        }
    }
}

void UdpRelayProtocol::SendUnreliableMsg(UdpRelayMsg* msg)
{
    std::unique_ptr<UdpRelayMsg> owned(msg);
    if (!_udp) return;
    if (_extra_latency > 0 && _msg_by_id.size() < kMaxSendQueue) {
        // The queue owns it from here and sends it again once its delay is up.
        SendReliableMsg(owned.release());
    }
    LogMsg("relay-send-unreliable-msg", msg);
    ++_packets_sent;
    _bytes_sent += uint32_t(sizeof *msg);
    Transmit(msg);
}

void UdpRelayProtocol::SendPing()
{
    const uint32_t now = RollbackPlatform::GetCurrentTimeMS();
    // Both the repeat interval and the handshake timeout are measured from here, whatever the
    // state.
    _last_ping_time = now;
    UdpRelayMsg* msg = new UdpRelayMsg(UdpRelayMsg::Ping);
    msg->u.ping.time = now;
    SendUnreliableMsg(msg);
    // Only handshake pings are counted and waited for. The pings sent after the relay's answer
    // must leave the state as it is, or the client would ask for the room again.
    if (_state == kBetweenPings) {
        ++_pings_sent;
        _state = kPingOutstanding;
    }
}

void UdpRelayProtocol::SendMsgAck(unsigned& id)
{
    UdpRelayMsg* msg = new UdpRelayMsg(UdpRelayMsg::MsgAck);
    msg->u.msg_ack.id = id;
    LogMsg("relay-send-msg-ack", msg);
    SendUnreliableMsg(msg);
}

void UdpRelayProtocol::SendFrameReport(int frame)
{
    UdpRelayMsg* msg = new UdpRelayMsg(UdpRelayMsg::FrameReport);
    msg->u.frame.frame = uint32_t(frame);
    SendUnreliableMsg(msg);
}

void UdpRelayProtocol::SendStartGameRequest(unsigned peers_mask)
{
    UdpRelayMsg* msg = new UdpRelayMsg(UdpRelayMsg::StartGameRequest);
    msg->u.start_game.peers_mask = peers_mask;
    msg->u.start_game.sequence = _send_sequence[UdpRelayMsg::StartGameRequest]++;
    SendReliableMsg(msg);
}

void UdpRelayProtocol::SendChecksumReport(int frame, int checksum)
{
    UdpRelayMsg* msg = new UdpRelayMsg(UdpRelayMsg::ChecksumReport);
    msg->u.checksum_report.frame = uint32_t(frame);
    msg->u.checksum_report.checksum = uint32_t(checksum);
    SendReliableMsg(msg);
}

void UdpRelayProtocol::SendPlayerDropped(int player)
{
    UdpRelayMsg* msg = new UdpRelayMsg(UdpRelayMsg::PlayerDropped);
    msg->u.player.player = uint32_t(player);
    SendReliableMsg(msg);
}

// Sends at most kRelayStateDataSize bytes and states the clamped length; a negative length counts
// as 0, and then data is not touched.
void UdpRelayProtocol::SendGameState(int frame, int generation, unsigned char* data, int length, bool compressed)
{
    UdpRelayMsg* msg = new UdpRelayMsg(UdpRelayMsg::StateResponse);
    const int copied = std::clamp(length, 0, kRelayStateDataSize);
    msg->u.state_response.compressed = compressed ? 1 : 0;
    msg->u.state_response.length = uint32_t(copied);
    msg->u.state_response.frame = uint32_t(frame);
    msg->u.state_response.generation = uint32_t(generation);
    if (copied) memcpy(msg->u.state_response.data, data, size_t(copied));
    SendReliableMsg(msg);
}

void UdpRelayProtocol::SendChatMsg(const char* text, int to)
{
    UdpRelayMsg* msg = new UdpRelayMsg(UdpRelayMsg::ChatMsg);
    msg->u.chat.source = uint32_t(-1);
    msg->u.chat.destination = uint32_t(to);
    msg->u.chat.sequence = _send_sequence[UdpRelayMsg::ChatMsg]++;
    // Longer text is cut to 128 characters and then fills the field without a terminator, so a
    // reader must limit itself to the field's size. Null text sends an empty message.
    if (text) CopyText(msg->u.chat.text, text, kRelayChatTextSize);
    SendReliableMsg(msg);
}

void UdpRelayProtocol::SetPlayerPrefs(const char* data, unsigned length)
{
    UdpRelayMsg* msg = new UdpRelayMsg(UdpRelayMsg::PlayerPrefs);
    // The stated length is the clamped one, so 1000 bytes given travel as 800 with a length of
    // 800.
    const unsigned copied = std::min<unsigned>(length, kRelayPrefsDataSize);
    msg->u.player_prefs.player = uint32_t(-1);
    msg->u.player_prefs.sequence = _send_sequence[UdpRelayMsg::PlayerPrefs]++;
    msg->u.player_prefs.length = copied;
    if (copied && data) memcpy(msg->u.player_prefs.data, data, copied);
    SendReliableMsg(msg);
}

bool UdpRelayProtocol::HandlesMsg(const sockaddr_in& from) const
{
    // Both sides are in network byte order, so they compare without conversion. Address and port
    // must both match, and without a transport nothing is accepted.
    return _udp && from.sin_addr.s_addr == _relay_addr.sin_addr.s_addr && from.sin_port == _relay_addr.sin_port;
}

// The caller keeps the message: when latency is simulated a copy is queued, otherwise it is
// handled before this returns.
void UdpRelayProtocol::OnMsg(UdpRelayMsg* msg)
{
    LogMsg("relay-recv", msg);
    if (_extra_latency > 0) {
        _receive_queue.push_back(
            MsgEntry{DelayedTime(RollbackPlatform::GetCurrentTimeMS()), std::make_unique<UdpRelayMsg>(*msg)});
        return;
    }
    HandleMsg(msg);
}

void UdpRelayProtocol::ProcessReceiveQueue()
{
    const uint32_t now = RollbackPlatform::GetCurrentTimeMS();
    while (!_receive_queue.empty()) {
        // Only the front is tested, so a message with a long random delay holds back those behind
        // it and arrival order is kept. With the latency set back to zero, whatever is still
        // queued is handled at once.
        if (_extra_latency > 0 && int32_t(_receive_queue.front().time - now) > 0) break;
        std::unique_ptr<UdpRelayMsg> msg = std::move(_receive_queue.front().msg);
        // Taken off the queue before it is handled; the local pointer keeps the message alive
        // until the handler is done.
        _receive_queue.pop_front();
        HandleMsg(msg.get());
    }
}

// Pings, pongs and acknowledgements are split off because they must not be acknowledged
// themselves: answering an acknowledgement with another would never end.
void UdpRelayProtocol::HandleMsg(UdpRelayMsg* msg)
{
    switch (msg->type) {
    case UdpRelayMsg::Ping:
    case UdpRelayMsg::Pong:
    case UdpRelayMsg::MsgAck: HandleUnreliableMsg(msg); break;
    default: HandleReliableMsg(msg); break;
    }
}

void UdpRelayProtocol::HandleUnreliableMsg(UdpRelayMsg* msg)
{
    switch (msg->type) {
    case UdpRelayMsg::MsgAck: OnMsgAck(msg->u.msg_ack.id); break;
    case UdpRelayMsg::Pong:
        // A ping's time came from a 32-bit clock, so cutting an echoed value to 32 bits loses
        // nothing.
        OnPong(unsigned(msg->u.pong.time));
        if (_state == kPingOutstanding) _state = kBetweenPings;
        break;
    default: break;  // a ping is not the client's to answer
    }
}

void UdpRelayProtocol::HandleReliableMsg(UdpRelayMsg* msg)
{
    // Acknowledged before anything is examined, so a repeat, an unknown type or an answer that
    // comes in the wrong state is confirmed as well, even when it raises no event.
    SendMsgAck(msg->message_id);

    switch (msg->type) {
    case UdpRelayMsg::ConnectionRejected: {
        // An answer counts only while the request is open. The state change below makes a repeated
        // answer, or a second one of the other kind, end here without another event.
        if (_state != kRoomRequested) return;
        _state = kAnswered;
        // The starting type holds for every reason not listed below, so a reason of 1 or 9 is
        // reported as kGameFull.
        Event event(Event::kGameFull);
        switch (msg->u.connection_rejected.reason) {
        case 2:
        case 3:
        case 5: event.type = Event::kConnectionRejected; break;
        case 4:
            event.type = Event::kNotSupportedProtocolVersion;
            event.u.not_supported.code = 4;
            CopyText(event.u.not_supported.text, msg->u.connection_rejected.text, kRelayTextSize - 1);
            break;
        case 6: event.type = Event::kHighLatency; break;
        default: break;
        }
        QueueEvent(event);
        return;
    }
    case UdpRelayMsg::ResponseInfo: {
        if (_state != kRoomRequested) return;
        _state = kAnswered;
        Event event(Event::kConnected);
        event.u.connected.room_size = msg->u.response_info.room_size;
        event.u.connected.you = msg->u.response_info.you;
        event.u.connected.start_frame = msg->u.response_info.start_frame;
        event.u.connected.connected_mask = msg->u.response_info.connected_mask;
        QueueEvent(event);
        return;
    }
    case UdpRelayMsg::StartGame: {
        Event event(Event::kStartGame);
        event.u.start_game.peers_mask = msg->u.start_game.peers_mask;
        event.u.start_game.sequence = msg->u.start_game.sequence;
        QueueEvent(event);
        return;
    }
    case UdpRelayMsg::EndGame: {
        Event event(Event::kEndGame);
        CopyText(event.u.end_game.text, msg->u.end_game.text, kRelayTextSize);
        QueueEvent(event);
        return;
    }
    case UdpRelayMsg::ChatMsg: {
        Event event(Event::kChatMsg);
        // Casting back to int restores negative ids: -1 travels as 0xFFFFFFFF and becomes -1
        // again.
        event.u.chat.source = int(msg->u.chat.source);
        event.u.chat.destination = int(msg->u.chat.destination);
        event.u.chat.sequence = msg->u.chat.sequence;
        CopyText(event.u.chat.text, msg->u.chat.text, kRelayChatTextSize);
        QueueEvent(event);
        return;
    }
    case UdpRelayMsg::PlayerPrefs: {
        Event event(Event::kPlayerPrefs);
        event.u.player_prefs.player = int(msg->u.player_prefs.player);
        // Bounds the copy below by the message's data area: a stated length of 1000 becomes 800.
        event.u.player_prefs.length = std::min<uint32_t>(msg->u.player_prefs.length, kRelayPrefsDataSize);
        event.u.player_prefs.sequence = msg->u.player_prefs.sequence;
        memcpy(event.u.player_prefs.data, msg->u.player_prefs.data, event.u.player_prefs.length);
        QueueEvent(event);
        return;
    }
    case UdpRelayMsg::DropPlayer: {
        Event event(Event::kDropPlayer);
        event.u.drop_player.player = int(msg->u.player.player);
        QueueEvent(event);
        return;
    }
    case UdpRelayMsg::JoinPlayer: {
        Event event(Event::kJoinPlayer);
        event.u.join_player.player = msg->u.join_player.player;
        event.u.join_player.frame = int(msg->u.join_player.frame);
        QueueEvent(event);
        return;
    }
    case UdpRelayMsg::StateRequested: {
        Event event(Event::kStateRequest);
        event.u.state_request.frame = msg->u.state_requested.frame;
        QueueEvent(event);
        return;
    }
    case UdpRelayMsg::StateResponse: {
        Event event(Event::kGameState);
        const uint32_t copied = std::min<uint32_t>(msg->u.state_response.length, kRelayStateDataSize);
        event.u.game_state.compressed = msg->u.state_response.compressed;
        event.u.game_state.length = msg->u.state_response.length;
        event.u.game_state.frame = int(msg->u.state_response.frame);
        event.u.game_state.generation = int(msg->u.state_response.generation);
        memcpy(event.u.game_state.data, msg->u.state_response.data, copied);
        QueueEvent(event);
        return;
    }
    default:
        return;  // the client's own kinds, and unknown types, raise nothing
    }
}

void UdpRelayProtocol::OnMsgAck(unsigned id)
{
    // An id that is no longer waiting, as after a repeated acknowledgement, changes nothing.
    // Erasing also frees the message.
    _msg_by_id.erase(id);
}

// Keeps a running average over the last ten round trips. The sum is corrected by the difference
// between the new sample and the one it replaces; slots begin at 0, so the first ten simply add.
// Samples of 40 and 60 give a sum of 100 and an average of 50, as the divisor is the number of
// samples until ten are reached. The unsigned subtraction survives a wrap of the clock.
void UdpRelayProtocol::OnPong(unsigned time)
{
    const int sample = int(RollbackPlatform::GetCurrentTimeMS() - time);
    int& slot = _rtt_samples[_rtt_count % kRttSamples];
    _rtt_sum += sample - slot;
    slot = sample;
    ++_rtt_count;
    _avg_ping = float(_rtt_sum) / float(std::min<uint32_t>(_rtt_count, kRttSamples));
}

void UdpRelayProtocol::QueueEvent(const Event& event)
{
    LogEvent("relay-event", event);
    // These kinds carry no sequence number and are delivered in the order they are handled,
    // without waiting for numbered ones.
    if (event.type != Event::kStartGame && event.type != Event::kChatMsg && event.type != Event::kPlayerPrefs) {
        _event_queue.push_back(event);
        return;
    }
    // Only a window of numbers ahead of the next in order waits: a relay that
    // skips a number cannot fill the buffer.
    const uint32_t counter = _recv_sequence[event.type == Event::kChatMsg ? Event::kChatMsg : Event::kPlayerPrefs];
    const uint32_t key = OrderingKey(event);
    // With 10 next in order, numbers 10 to 73 may wait and 74 is dropped. Testing key >= counter
    // first keeps the unsigned subtraction from wrapping. Numbers below the counter are let
    // through, since ProcessOrderingBuffer discards them without delivery.
    if (key >= counter && (key - counter >= kOrderingWindow || _ordering_buffer.size() >= 2 * kOrderingWindow)) {
        Log("Dropping relay event %u, the next in order is %u.\n", key, counter);
        return;
    }
    _ordering_buffer.push_back(event);
    std::push_heap(_ordering_buffer.begin(), _ordering_buffer.end(), CmpOrderingBufferEntries);
    ProcessOrderingBuffer();
}

// Delivers from the front of the heap while its number has been reached. With chat number 4 due,
// an early 5 waits; when 4 arrives both are delivered and the counter stands at 6. Another 4 is
// then below the counter and is removed without an event.
void UdpRelayProtocol::ProcessOrderingBuffer()
{
    while (!_ordering_buffer.empty()) {
        const Event& top = _ordering_buffer.front();
        // Player preferences and start orders share one sequence.
        uint32_t& counter = _recv_sequence[top.type == Event::kChatMsg ? Event::kChatMsg : Event::kPlayerPrefs];
        const uint32_t key = OrderingKey(top);
        if (key > counter) break;
        if (key == counter) {
            // Copied out before the heap is changed, because top refers to the front element,
            // which pop_heap moves.
            _event_queue.push_back(top);
            ++counter;
        }
        std::pop_heap(_ordering_buffer.begin(), _ordering_buffer.end(), CmpOrderingBufferEntries);
        _ordering_buffer.pop_back();
    }
}

// Returns one event per call and leaves the caller's event untouched when there is none, so
// callers can loop until it is false.
bool UdpRelayProtocol::GetEvent(Event& event)
{
    if (_event_queue.empty()) return false;
    event = _event_queue.front();
    _event_queue.pop_front();
    return true;
}

void UdpRelayProtocol::GetNetworkStats(NetworkStats& stats) const
{
    // Counts messages waiting for an acknowledgement as well as those held back by the simulated
    // latency or the chat spacing.
    stats.send_queue_len = int(_msg_by_id.size());
    stats.ping = -1;
    stats.kbps_sent = _kbps_sent;
    stats.local_frames_behind = -1;
}

void UdpRelayProtocol::UpdateNetworkStats()
{
    const uint32_t now = RollbackPlatform::GetCurrentTimeMS();
    // The first call just starts the clock: elapsed is then 0, and the return below also avoids
    // dividing by it.
    if (_stats_start_time == 0) _stats_start_time = now;
    const uint32_t elapsed = now - _stats_start_time;
    if (elapsed == 0) return;
    // Kilobytes per second averaged since that first call: 20480 bytes over 2000 ms give 10. The
    // stored figure drops the fraction.
    const double rate = double(_bytes_sent) / (elapsed / 1000.0) / 1024.0;
    _kbps_sent = int(rate);
    Log("Network Stats -- Bandwidth: %.2f KBps   Packets Sent: %5d (%.2f pps)   KB Sent: %.2f %%.\n", rate,
        int(_packets_sent), _packets_sent * 1000.0 / elapsed, _bytes_sent / 1024.0);
}

void UdpRelayProtocol::ClearSendQueue()
{
    // The entries own their messages, so this frees them, and what was not yet acknowledged is not
    // sent again.
    _msg_by_id.clear();
}

void UdpRelayProtocol::ClearReceiveQueue()
{
    _receive_queue.clear();
}

void UdpRelayProtocol::LogEvent(const char* prefix, const Event& event) const
{
    Log("%s (event: %s).\n", prefix, GetEventName(event.type));
}

void UdpRelayProtocol::LogMsg(const char* prefix, const UdpRelayMsg* msg) const
{
    // Wholly zeroed and one byte longer than the longest text field, so a text that fills its
    // field still ends in a zero when printed.
    char text[kRelayTextSize + 1] = "";
    switch (msg->type) {
    // The request's player token is a secret: it is never logged.
    case UdpRelayMsg::RequestInfo: Log("%s request-info (%d).\n", prefix, int(msg->u.request_info.client_id)); break;
    case UdpRelayMsg::ConnectionRejected: Log("%s connection-rejected.\n", prefix); break;
    case UdpRelayMsg::ResponseInfo:
        Log("%s response-info room_size: %d, you: %d.\n", prefix, msg->u.response_info.room_size,
            msg->u.response_info.you);
        break;
    case UdpRelayMsg::Ping: Log("%s ping (%d).\n", prefix, int(msg->u.ping.time)); break;
    case UdpRelayMsg::Pong: Log("%s pong (%d).\n", prefix, int(msg->u.pong.time)); break;
    case UdpRelayMsg::MsgAck: Log("%s msg-ack (%d).\n", prefix, int(msg->u.msg_ack.id)); break;
    case UdpRelayMsg::StartGameRequest:
        Log("%s start-game-request (peers: %d).\n", prefix, int(msg->u.start_game.peers_mask));
        break;
    case UdpRelayMsg::StartGame: Log("%s start-game (peers: %d).\n", prefix, int(msg->u.start_game.peers_mask)); break;
    case UdpRelayMsg::EndGame:
        CopyText(text, msg->u.end_game.text, kRelayTextSize);
        Log("%s end-game (message: %s).\n", prefix, text);
        break;
    case UdpRelayMsg::ChatMsg:
        CopyText(text, msg->u.chat.text, kRelayChatTextSize);
        Log("%s chat-msg (content: %s, src: %d, dest: %d).\n", prefix, text, int(msg->u.chat.source),
            int(msg->u.chat.destination));
        break;
    case UdpRelayMsg::PlayerPrefs:
        Log("%s player-prefs (player: %d, length: %d).\n", prefix, int(msg->u.player_prefs.player),
            int(msg->u.player_prefs.length));
        break;
    case UdpRelayMsg::DropPlayer: Log("%s drop-player (player: %d).\n", prefix, int(msg->u.player.player)); break;
    case UdpRelayMsg::PlayerDropped:
        Log("%s player-dropped (player: %d).\n", prefix, int(msg->u.player.player));
        break;
    case UdpRelayMsg::JoinPlayer:
        Log("%s join-player (player: %d, frame: %d).\n", prefix, msg->u.join_player.player,
            int(msg->u.join_player.frame));
        break;
    case UdpRelayMsg::FrameReport: Log("%s frame-report (frame: %d).\n", prefix, int(msg->u.frame.frame)); break;
    case UdpRelayMsg::StateRequested:
        Log("%s state-requested (frame: %d).\n", prefix, msg->u.state_requested.frame);
        break;
    case UdpRelayMsg::StateResponse:
        Log("%s state-response (frame: %d, generation: %d, is_compressed: %d, length: %d).\n", prefix,
            int(msg->u.state_response.frame), int(msg->u.state_response.generation),
            msg->u.state_response.compressed, int(msg->u.state_response.length));
        break;
    default: Log("Unknown UdpRelayMsg type: %u.\n", unsigned(msg->type)); break;
    }
}
