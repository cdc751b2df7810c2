// The datagrams of the peer protocol, in memory, with their little-endian
// wire form: a 12-byte header and a payload whose length follows from the
// type.
#pragma once

#include <cstdint>

constexpr int UDP_MSG_MAX_PLAYERS = 4;
constexpr int MAX_COMPRESSED_BITS = 4096;
constexpr int kUdpMsgHeaderSize = 12;
constexpr int kUdpMsgInputFixedSize = 51;

struct UdpMsg {
    enum MsgType {
        Invalid = 0,
        SyncRequest = 1,
        SyncReply = 2,
        Input = 3,
        QualityReport = 4,
        QualityReply = 5,
        KeepAlive = 6,
        InputAck = 7,
    };

    // One player as a participant sees it. On the wire: a u32 holding the
    // disconnected bit and the 31-bit generation above it, then last_frame.
    struct connect_status {
        bool disconnected;
        int generation;
        int last_frame;
    };

    struct {
        uint32_t client_id;
        uint8_t queue;
        uint16_t magic;
        uint16_t sequence_number;
        uint8_t type;
    } hdr;
    union {
        struct {
            uint32_t random_request;
            uint8_t reserved[3];
        } sync_request;
        struct {
            uint32_t random_reply;
        } sync_reply;
        struct {
            int8_t frame_rate;
            int8_t frame_delay;
            uint32_t ping;
        } quality_report;
        struct {
            uint32_t pong;
        } quality_reply;
        struct {
            connect_status peer_connect_status[UDP_MSG_MAX_PLAYERS];
            int start_generation;
            int start_frame;
            int ack_generation;
            bool disconnect_requested;
            int ack_frame;  // 31 bits on the wire
            uint16_t num_bits;
            uint8_t input_size;
            uint8_t bits[MAX_COMPRESSED_BITS];
        } input;
        struct {
            int ack_generation;
            int ack_frame;  // 31 bits on the wire
        } input_ack;
    } u;

    UdpMsg() : UdpMsg(Invalid) {}
    explicit UdpMsg(MsgType type);

    // The payload length of a type; -1 for a type that has none defined.
    static int PayloadSizeOf(int type, int num_bits);
    int PayloadSize() const;
    int PacketSize() const { return kUdpMsgHeaderSize + PayloadSize(); }

    // Writes PacketSize() bytes; gives the length, or 0 when out is too small.
    int Write(unsigned char* out, int capacity) const;
    // Decodes a datagram. False when it is shorter than its header, than its
    // type's payload or than the bits it announces; unknown types keep only
    // their header.
    bool Read(const unsigned char* data, int len);
};
