#include "multiplayer/lib/network/udp_relay_msg.h"

#include <algorithm>
#include <cstring>

void Buffer::WriteByteArray(uint32_t n, const void* source)
{
    if (!_data || uint64_t(_position) + n > _size) return;
    if (n) memcpy(_data + _position, source, n);
    _position += n;
}

void Buffer::ReadByteArray(uint32_t n, void* destination)
{
    if (uint64_t(_position) + n > _size) return;
    if (n) memcpy(destination, _read + _position, n);
    _position += n;
}

void Buffer::WriteU32(uint32_t v)
{
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(v >> (8 * i));
    WriteByteArray(4, bytes);
}

void Buffer::WriteU64(uint64_t v)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(v >> (8 * i));
    WriteByteArray(8, bytes);
}

void Buffer::ReadU32(uint32_t& v)
{
    if (uint64_t(_position) + 4 > _size) return;
    uint8_t bytes[4];
    ReadByteArray(4, bytes);
    v = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

void Buffer::ReadI32(int32_t& v)
{
    uint32_t word = uint32_t(v);
    ReadU32(word);
    v = int32_t(word);
}

void Buffer::ReadU64(uint64_t& v)
{
    if (uint64_t(_position) + 8 > _size) return;
    uint8_t bytes[8];
    ReadByteArray(8, bytes);
    v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(bytes[i]) << (8 * i);
}

UdpRelayMsg::UdpRelayMsg(Type t)
{
    memset(static_cast<void*>(this), 0, sizeof *this);
    memcpy(magic, kRelayMagic, sizeof magic);
    memcpy(version, kRelayVersion, sizeof version);
    type = t;
}

void UdpRelayMsg::Read(Buffer& b)
{
    b.ReadByteArray(sizeof magic, magic);
    b.ReadByteArray(sizeof version, version);
    uint8_t t = type;
    b.ReadU8(t);
    type = Type(t);
    b.ReadU32(message_id);
    switch (type) {
    case RequestInfo: {
        b.ReadU32(u.request_info.client_id);
        uint64_t room = uint64_t(u.request_info.room_id);
        b.ReadU64(room);
        u.request_info.room_id = int64_t(room);
        b.ReadByteArray(sizeof u.request_info.player_token, u.request_info.player_token);
        b.ReadU8(u.request_info.use_player_prefs);
        b.ReadU32(u.request_info.average_ping);
        break;
    }
    case ConnectionRejected:
        b.ReadU8(u.connection_rejected.reason);
        b.ReadByteArray(kRelayTextSize, u.connection_rejected.text);
        break;
    case ResponseInfo:
        b.ReadU8(u.response_info.room_size);
        b.ReadU8(u.response_info.you);
        b.ReadI32(u.response_info.start_frame);
        b.ReadU32(u.response_info.connected_mask);
        break;
    case Ping: b.ReadU64(u.ping.time); break;
    case Pong: b.ReadU64(u.pong.time); break;
    case MsgAck: b.ReadU32(u.msg_ack.id); break;
    case StartGameRequest:
    case StartGame:
        b.ReadU32(u.start_game.peers_mask);
        b.ReadU32(u.start_game.sequence);
        break;
    case EndGame: b.ReadByteArray(kRelayTextSize, u.end_game.text); break;
    case ChecksumReport:
        b.ReadU32(u.checksum_report.frame);
        b.ReadU32(u.checksum_report.checksum);
        break;
    case ChatMsg:
        b.ReadU32(u.chat.source);
        b.ReadU32(u.chat.destination);
        b.ReadU32(u.chat.sequence);
        b.ReadByteArray(kRelayChatTextSize, u.chat.text);
        break;
    case PlayerPrefs:
        b.ReadU32(u.player_prefs.player);
        b.ReadU32(u.player_prefs.sequence);
        b.ReadU32(u.player_prefs.length);
        b.ReadByteArray(std::min<uint32_t>(u.player_prefs.length, kRelayPrefsDataSize), u.player_prefs.data);
        break;
    case DropPlayer:
    case PlayerDropped: b.ReadU32(u.player.player); break;
    case JoinPlayer:
        b.ReadU8(u.join_player.player);
        b.ReadU32(u.join_player.frame);
        break;
    case FrameReport: b.ReadU32(u.frame.frame); break;
    case StateRequested: b.ReadI32(u.state_requested.frame); break;
    case StateResponse:
        b.ReadU8(u.state_response.compressed);
        b.ReadU32(u.state_response.length);
        b.ReadU32(u.state_response.frame);
        b.ReadU32(u.state_response.generation);
        b.ReadByteArray(std::min<uint32_t>(u.state_response.length, kRelayStateDataSize), u.state_response.data);
        break;
    default: break;
    }
}

void UdpRelayMsg::Write(Buffer& b) const
{
    b.WriteByteArray(sizeof magic, magic);
    b.WriteByteArray(sizeof version, version);
    b.WriteU8(type);
    b.WriteU32(message_id);
    switch (type) {
    case RequestInfo:
        b.WriteU32(u.request_info.client_id);
        b.WriteU64(uint64_t(u.request_info.room_id));
        b.WriteByteArray(sizeof u.request_info.player_token, u.request_info.player_token);
        b.WriteU8(u.request_info.use_player_prefs);
        b.WriteU32(u.request_info.average_ping);
        break;
    case ConnectionRejected:
        b.WriteU8(u.connection_rejected.reason);
        b.WriteByteArray(kRelayTextSize, u.connection_rejected.text);
        break;
    case ResponseInfo:
        b.WriteU8(u.response_info.room_size);
        b.WriteU8(u.response_info.you);
        b.WriteU32(uint32_t(u.response_info.start_frame));
        b.WriteU32(u.response_info.connected_mask);
        break;
    case Ping: b.WriteU64(u.ping.time); break;
    case Pong: b.WriteU64(u.pong.time); break;
    case MsgAck: b.WriteU32(u.msg_ack.id); break;
    case StartGameRequest:
    case StartGame:
        b.WriteU32(u.start_game.peers_mask);
        b.WriteU32(u.start_game.sequence);
        break;
    case EndGame: b.WriteByteArray(kRelayTextSize, u.end_game.text); break;
    case ChecksumReport:
        b.WriteU32(u.checksum_report.frame);
        b.WriteU32(u.checksum_report.checksum);
        break;
    case ChatMsg:
        b.WriteU32(u.chat.source);
        b.WriteU32(u.chat.destination);
        b.WriteU32(u.chat.sequence);
        b.WriteByteArray(kRelayChatTextSize, u.chat.text);
        break;
    case PlayerPrefs:
        b.WriteU32(u.player_prefs.player);
        b.WriteU32(u.player_prefs.sequence);
        b.WriteU32(u.player_prefs.length);
        b.WriteByteArray(std::min<uint32_t>(u.player_prefs.length, kRelayPrefsDataSize), u.player_prefs.data);
        break;
    case DropPlayer:
    case PlayerDropped: b.WriteU32(u.player.player); break;
    case JoinPlayer:
        b.WriteU8(u.join_player.player);
        b.WriteU32(u.join_player.frame);
        break;
    case FrameReport: b.WriteU32(u.frame.frame); break;
    case StateRequested: b.WriteU32(uint32_t(u.state_requested.frame)); break;
    case StateResponse:
        b.WriteU8(u.state_response.compressed);
        b.WriteU32(u.state_response.length);
        b.WriteU32(u.state_response.frame);
        b.WriteU32(u.state_response.generation);
        b.WriteByteArray(std::min<uint32_t>(u.state_response.length, kRelayStateDataSize), u.state_response.data);
        break;
    default: break;
    }
}
