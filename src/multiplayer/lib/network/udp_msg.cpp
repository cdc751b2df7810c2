/*
 * Converts a UdpMsg to and from its datagram form. Fields are placed byte by byte, lowest byte
 * first, so neither the struct's layout nor the host's byte order reaches the wire. Write and Read
 * mirror each other field for field, with hdr.type choosing the part of u that is used, and
 * PayloadSizeOf gives the payload length for each type; a change to one needs the same change in
 * the others.
 */
#include "multiplayer/lib/network/udp_msg.h"

#include <cstring>

#include "multiplayer/lib/platform.h"

namespace {

uint16_t GetU16(const unsigned char* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t GetU32(const unsigned char* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutU16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutU32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A 31-bit signed field stored above a one-bit flag.
uint32_t PackHigh31(int value, bool low_bit)
{
    // The value's top bit is lost, so it must lie within -2^30 to 2^30 - 1. A value of 5 with the
    // flag set gives 11.
    return (uint32_t(value) << 1) | (low_bit ? 1u : 0u);
}

int UnpackHigh31(uint32_t word)
{
    // The arithmetic shift drops the flag and keeps the sign: 11 gives 5, and 0xFFFFFFFF gives -1.
    return int32_t(word) >> 1;
}

int SignExtend31(uint32_t word)
{
    // Here the number sits in the low 31 bits. Shifting up and back copies bit 30 into the sign,
    // so 0x7FFFFFFF gives -1, and whatever bit 31 held is ignored.
    return int32_t(word << 1) >> 1;
}

// These offsets count from the start of the datagram, not of the payload. The status entries take
// 8 bytes each, so the 32 bytes up to the next field hold four of them.
constexpr int kStatusOffset = 12;
constexpr int kStartGenerationOffset = 44;
constexpr int kStartFrameOffset = 48;
constexpr int kAckGenerationOffset = 52;
constexpr int kAckFrameOffset = 56;
constexpr int kNumBitsOffset = 60;
constexpr int kInputSizeOffset = 62;
constexpr int kBitsOffset = 63;

}  // namespace

UdpMsg::UdpMsg(MsgType type)
{
    memset(static_cast<void*>(this), 0, sizeof *this);
    hdr.type = uint8_t(type);
}

// num_bits matters only for Input, whose bits are rounded up to whole bytes: 9 bits take 2. An
// unknown type gives -1, which Read tolerates and PayloadSize asserts against.
int UdpMsg::PayloadSizeOf(int type, int num_bits)
{
    switch (type) {
    case SyncRequest: return 7;
    case SyncReply: return 4;
    case Input: return kUdpMsgInputFixedSize + (num_bits + 7) / 8;
    case QualityReport: return 6;
    case QualityReply: return 4;
    case KeepAlive: return 0;
    case InputAck: return 8;
    default: return -1;
    }
}

int UdpMsg::PayloadSize() const
{
    const int size = PayloadSizeOf(hdr.type, u.input.num_bits);
    RB_ASSERT(size >= 0);
    return size;
}

int UdpMsg::Write(unsigned char* out, int capacity) const
{
    const int length = PacketSize();
    // Nothing is written when the message does not fit, and 0 tells the caller so.
    if (capacity < length) return 0;
    // Zeroing first gives the three reserved bytes at the end of a SyncRequest a fixed value, as
    // its case below does not set them.
    memset(out, 0, size_t(length));
    PutU32(out, hdr.client_id);
    out[4] = hdr.queue;
    PutU16(out + 5, hdr.magic);
    PutU16(out + 7, hdr.sequence_number);
    out[9] = hdr.type;
    out[10] = 1;
    out[11] = 0;
    unsigned char* p = out + kUdpMsgHeaderSize;
    switch (hdr.type) {
    case SyncRequest:
        PutU32(p, u.sync_request.random_request);
        break;
    case SyncReply:
        PutU32(p, u.sync_reply.random_reply);
        break;
    case QualityReport:
        p[0] = uint8_t(u.quality_report.frame_rate);
        p[1] = uint8_t(u.quality_report.frame_delay);
        PutU32(p + 2, u.quality_report.ping);
        break;
    case QualityReply:
        PutU32(p, u.quality_reply.pong);
        break;
    case InputAck:
        PutU32(p, uint32_t(u.input_ack.ack_generation));
        // The top bit is sent as zero, and Read gets a negative frame back through SignExtend31.
        PutU32(p + 4, uint32_t(u.input_ack.ack_frame) & 0x7FFFFFFFu);
        break;
    case Input:
        for (int i = 0; i < UDP_MSG_MAX_PLAYERS; ++i) {
            const connect_status& s = u.input.peer_connect_status[i];
            PutU32(out + kStatusOffset + 8 * i, PackHigh31(s.generation, s.disconnected));
            PutU32(out + kStatusOffset + 8 * i + 4, uint32_t(s.last_frame));
        }
        PutU32(out + kStartGenerationOffset, uint32_t(u.input.start_generation));
        PutU32(out + kStartFrameOffset, uint32_t(u.input.start_frame));
        PutU32(out + kAckGenerationOffset, uint32_t(u.input.ack_generation));
        PutU32(out + kAckFrameOffset, PackHigh31(u.input.ack_frame, u.input.disconnect_requested));
        PutU16(out + kNumBitsOffset, u.input.num_bits);
        out[kInputSizeOffset] = u.input.input_size;
        memcpy(out + kBitsOffset, u.input.bits, size_t((u.input.num_bits + 7) / 8));
        break;
    default:
        break;
    }
    return length;
}

bool UdpMsg::Read(const unsigned char* data, int len)
{
    // Zeroed before any test, so a message that is refused, or has an unknown type, holds no
    // leftovers from earlier use.
    memset(static_cast<void*>(this), 0, sizeof *this);
    if (!data || len < kUdpMsgHeaderSize) return false;
    hdr.client_id = GetU32(data);
    hdr.queue = data[4];
    hdr.magic = GetU16(data + 5);
    hdr.sequence_number = GetU16(data + 7);
    hdr.type = data[9];

    const unsigned char* p = data + kUdpMsgHeaderSize;
    const int available = len - kUdpMsgHeaderSize;
    int num_bits = 0;
    if (hdr.type == Input) {
        // The fixed part must be present before num_bits can be read from it. The count is then
        // held against the size of u.input.bits, and further down against the bytes received, so
        // the final memcpy stays inside both buffers.
        if (available < kUdpMsgInputFixedSize) return false;
        num_bits = GetU16(data + kNumBitsOffset);
        if ((num_bits + 7) / 8 > int(sizeof u.input.bits)) return false;
    }
    const int needed = PayloadSizeOf(hdr.type, num_bits);
    // An unknown type succeeds with the header filled and the payload zero; the caller has to look
    // at hdr.type.
    if (needed < 0) return true;
    // Only a shortage is refused: bytes beyond the needed length are ignored.
    if (available < needed) return false;

    switch (hdr.type) {
    case SyncRequest:
        u.sync_request.random_request = GetU32(p);
        memcpy(u.sync_request.reserved, p + 4, 3);
        break;
    case SyncReply:
        u.sync_reply.random_reply = GetU32(p);
        break;
    case QualityReport:
        // The cast through int8_t restores the sign, so a byte of 0xFF reads as -1.
        u.quality_report.frame_rate = int8_t(p[0]);
        u.quality_report.frame_delay = int8_t(p[1]);
        u.quality_report.ping = GetU32(p + 2);
        break;
    case QualityReply:
        u.quality_reply.pong = GetU32(p);
        break;
    case InputAck:
        u.input_ack.ack_generation = int32_t(GetU32(p));
        u.input_ack.ack_frame = SignExtend31(GetU32(p + 4));
        break;
    case Input:
        for (int i = 0; i < UDP_MSG_MAX_PLAYERS; ++i) {
            connect_status& s = u.input.peer_connect_status[i];
            const uint32_t word = GetU32(data + kStatusOffset + 8 * i);
            s.disconnected = (word & 1u) != 0;
            s.generation = UnpackHigh31(word);
            s.last_frame = int32_t(GetU32(data + kStatusOffset + 8 * i + 4));
        }
        u.input.start_generation = int32_t(GetU32(data + kStartGenerationOffset));
        u.input.start_frame = int32_t(GetU32(data + kStartFrameOffset));
        u.input.ack_generation = int32_t(GetU32(data + kAckGenerationOffset));
        {
            const uint32_t word = GetU32(data + kAckFrameOffset);
            u.input.disconnect_requested = (word & 1u) != 0;
            u.input.ack_frame = UnpackHigh31(word);
        }
        u.input.num_bits = uint16_t(num_bits);
        u.input.input_size = data[kInputSizeOffset];
        memcpy(u.input.bits, data + kBitsOffset, size_t((num_bits + 7) / 8));
        break;
    default:
        break;
    }
    return true;
}
