/*
 * Turns relay messages into datagram bytes and back through a bounds-checked cursor. A message's
 * header goes first, then the body that its type selects, so the type must be known before the
 * body is touched. One shared field list drives both directions, with a small adapter that either
 * reads or writes each field. Integers are split and joined by shifts, which makes the bytes the
 * same on hosts of either byte order.
 */
#include "multiplayer/lib/network/udp_relay_msg.h"

#include <algorithm>
#include <cstring>

void Buffer::WriteByteArray(uint32_t n, const void* source)
{
    // The sum is taken in 64 bits because a 32-bit one could wrap: position 1000 plus n 0xFFFFFFFF
    // would give 999 and pass the test. A field that is left out is not reported; only the
    // unchanged position shows it.
    if (!_data || uint64_t(_position) + n > _size) return;
    if (n) memcpy(_data + _position, source, n);
    _position += n;
}

bool Buffer::ReadByteArray(uint32_t n, void* destination)
{
    if (uint64_t(_position) + n > _size) return false;
    if (n) memcpy(destination, _read + _position, n);
    _position += n;
    return true;
}

// Lowest byte first: 0x01020304 goes out as 04 03 02 01.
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
    uint8_t bytes[4];
    if (!ReadByteArray(4, bytes)) return;
    // Each byte is widened before its shift, since a plain int would overflow when a byte of 0x80
    // or more moves up by 24.
    v = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

void Buffer::ReadI32(int32_t& v)
{
    // Seeded with the old value, so a failed read hands back what v held.
    uint32_t word = uint32_t(v);
    ReadU32(word);
    v = int32_t(word);
}

void Buffer::ReadU64(uint64_t& v)
{
    uint8_t bytes[8];
    if (!ReadByteArray(8, bytes)) return;
    // Cleared only after the bytes have arrived, because the loop ORs them in and a failed read
    // must leave v alone.
    v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(bytes[i]) << (8 * i);
}

UdpRelayMsg::UdpRelayMsg(Type t)
{
    // Wipes the union and the padding too, so it has to run before the magic, version and type are
    // set.
    memset(static_cast<void*>(this), 0, sizeof *this);
    memcpy(magic, kRelayMagic, sizeof magic);
    memcpy(version, kRelayVersion, sizeof version);
    type = t;
}

namespace {

// One list of fields serves both directions, so that reading and writing stay
// exact mirrors.
struct FieldReader {
    Buffer& b;
    void u8(uint8_t& v) { b.ReadU8(v); }
    void u32(uint32_t& v) { b.ReadU32(v); }
    void i32(int32_t& v) { b.ReadI32(v); }
    void i64(int64_t& v)
    {
        uint64_t word = uint64_t(v);
        b.ReadU64(word);
        v = int64_t(word);
    }
    void u64(uint64_t& v) { b.ReadU64(v); }
    void bytes(uint32_t n, void* p) { b.ReadByteArray(n, p); }
};

// Takes const references, because writing passes a const body to the shared field list.
struct FieldWriter {
    Buffer& b;
    void u8(const uint8_t& v) { b.WriteU8(v); }
    void u32(const uint32_t& v) { b.WriteU32(v); }
    void i32(const int32_t& v) { b.WriteU32(uint32_t(v)); }
    void i64(const int64_t& v) { b.WriteU64(uint64_t(v)); }
    void u64(const uint64_t& v) { b.WriteU64(v); }
    void bytes(uint32_t n, const void* p) { b.WriteByteArray(n, p); }
};

// The order of the calls is the wire format, and struct padding never travels: a RequestInfo body
// takes 4 + 8 + 16 + 1 + 4 = 33 bytes. Changing a line here changes reading and writing together.
template <class Io, class Body>
void TransferBody(Io io, UdpRelayMsg::Type type, Body& u)
{
    switch (type) {
    case UdpRelayMsg::RequestInfo:
        io.u32(u.request_info.client_id);
        io.i64(u.request_info.room_id);
        io.bytes(sizeof u.request_info.player_token, u.request_info.player_token);
        io.u8(u.request_info.use_player_prefs);
        io.u32(u.request_info.average_ping);
        break;
    case UdpRelayMsg::ConnectionRejected:
        io.u8(u.connection_rejected.reason);
        io.bytes(kRelayTextSize, u.connection_rejected.text);
        break;
    case UdpRelayMsg::ResponseInfo:
        io.u8(u.response_info.room_size);
        io.u8(u.response_info.you);
        io.i32(u.response_info.start_frame);
        io.u32(u.response_info.connected_mask);
        break;
    case UdpRelayMsg::Ping: io.u64(u.ping.time); break;
    case UdpRelayMsg::Pong: io.u64(u.pong.time); break;
    case UdpRelayMsg::MsgAck: io.u32(u.msg_ack.id); break;
    case UdpRelayMsg::StartGameRequest:
    case UdpRelayMsg::StartGame:
        io.u32(u.start_game.peers_mask);
        io.u32(u.start_game.sequence);
        break;
    case UdpRelayMsg::EndGame: io.bytes(kRelayTextSize, u.end_game.text); break;
    case UdpRelayMsg::ChecksumReport:
        io.u32(u.checksum_report.frame);
        io.u32(u.checksum_report.checksum);
        break;
    case UdpRelayMsg::ChatMsg:
        io.u32(u.chat.source);
        io.u32(u.chat.destination);
        io.u32(u.chat.sequence);
        io.bytes(kRelayChatTextSize, u.chat.text);
        break;
    case UdpRelayMsg::PlayerPrefs:
        io.u32(u.player_prefs.player);
        io.u32(u.player_prefs.sequence);
        // Must come before the data: when reading, the value just received decides how many bytes
        // follow. A length of 1000 moves 800 bytes.
        io.u32(u.player_prefs.length);
        // The length is the full one; at most the data area travels.
        io.bytes(std::min<uint32_t>(u.player_prefs.length, kRelayPrefsDataSize), u.player_prefs.data);
        break;
    case UdpRelayMsg::DropPlayer:
    case UdpRelayMsg::PlayerDropped: io.u32(u.player.player); break;
    case UdpRelayMsg::JoinPlayer:
        io.u8(u.join_player.player);
        io.u32(u.join_player.frame);
        break;
    case UdpRelayMsg::FrameReport: io.u32(u.frame.frame); break;
    case UdpRelayMsg::StateRequested: io.i32(u.state_requested.frame); break;
    case UdpRelayMsg::StateResponse:
        io.u8(u.state_response.compressed);
        io.u32(u.state_response.length);
        io.u32(u.state_response.frame);
        io.u32(u.state_response.generation);
        io.bytes(std::min<uint32_t>(u.state_response.length, kRelayStateDataSize), u.state_response.data);
        break;
    // Invalid and unlisted types have no body, so just the 16 header bytes travel.
    default: break;
    }
}

}  // namespace

void UdpRelayMsg::Read(Buffer& b)
{
    FieldReader io{b};
    io.bytes(sizeof magic, magic);
    io.bytes(sizeof version, version);
    // Read through a plain byte, as the enum cannot bind to the reader's reference. A value
    // outside the list is still valid for an enum with a fixed underlying type, and ends in the
    // default case above.
    uint8_t t = type;
    io.u8(t);
    type = Type(t);
    io.u32(message_id);
    TransferBody(io, type, u);
}

void UdpRelayMsg::Write(Buffer& b) const
{
    FieldWriter io{b};
    io.bytes(sizeof magic, magic);
    io.bytes(sizeof version, version);
    io.u8(type);
    io.u32(message_id);
    TransferBody(io, type, u);
}
