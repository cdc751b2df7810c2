// The messages exchanged with the relay service and their wire form: an
// 8-byte magic, three version bytes, the type, a message id and the body of
// the type, little-endian and unpadded, at most 1200 bytes.
#pragma once

#include <cstdint>

constexpr int kRelayDatagramSize = 1200;
constexpr int kRelayStateDataSize = 1200;
constexpr int kRelayPrefsDataSize = 800;
constexpr int kRelayChatTextSize = 128;
constexpr int kRelayTextSize = 256;
constexpr char kRelayMagic[8] = {'k', 'w', 't', 'r', 'e', 'l', 'a', 'y'};
constexpr uint8_t kRelayVersion[3] = {1, 8, 0};

// A cursor over bytes. A field that does not fit wholly is skipped and the
// position stays, so that smaller fields after it may still fit.
class Buffer {
public:
    Buffer(uint8_t* data, uint32_t size) : _data(data), _read(data), _size(size), _position(0) {}
    // Over bytes that are only read: writes do nothing.
    Buffer(const uint8_t* data, uint32_t size) : _data(nullptr), _read(data), _size(size), _position(0) {}

    void WriteByteArray(uint32_t n, const void* source);
    // A field that does not fit wholly is not read: false, and the
    // destination and the position stay as they were.
    bool ReadByteArray(uint32_t n, void* destination);
    void WriteU8(uint8_t v) { WriteByteArray(1, &v); }
    void WriteU32(uint32_t v);
    void WriteU64(uint64_t v);
    void ReadU8(uint8_t& v) { ReadByteArray(1, &v); }
    void ReadU32(uint32_t& v);
    void ReadI32(int32_t& v);
    void ReadU64(uint64_t& v);
    uint32_t GetPosition() const { return _position; }
    uint32_t GetSize() const { return _size; }

private:
    uint8_t* _data;
    const uint8_t* _read;
    uint32_t _size;
    uint32_t _position;
};

struct UdpRelayMsg {
    enum Type : uint8_t {
        Invalid = 0,
        RequestInfo = 1,
        ConnectionRejected = 2,
        ResponseInfo = 3,
        Ping = 4,
        Pong = 5,
        MsgAck = 6,
        StartGameRequest = 7,
        StartGame = 8,
        EndGame = 9,
        ChecksumReport = 10,
        ChatMsg = 11,
        PlayerPrefs = 12,
        DropPlayer = 13,
        PlayerDropped = 14,
        JoinPlayer = 15,
        FrameReport = 16,
        StateRequested = 17,
        StateResponse = 18,
    };

    uint8_t magic[8];
    uint8_t version[3];
    Type type;
    uint32_t message_id;
    union {
        struct {
            uint32_t client_id;
            int64_t room_id;
            uint8_t player_token[16];
            uint8_t use_player_prefs;
            uint32_t average_ping;
        } request_info;
        struct {
            uint8_t reason;
            char text[kRelayTextSize];
        } connection_rejected;
        struct {
            uint8_t room_size;
            uint8_t you;
            int32_t start_frame;
            uint32_t connected_mask;
        } response_info;
        struct {
            uint64_t time;
        } ping;
        struct {
            uint64_t time;
        } pong;
        struct {
            uint32_t id;
        } msg_ack;
        struct {
            uint32_t peers_mask;
            uint32_t sequence;
        } start_game;  // start-game-request and start-game
        struct {
            char text[kRelayTextSize];
        } end_game;
        struct {
            uint32_t frame;
            uint32_t checksum;
        } checksum_report;
        struct {
            uint32_t source;
            uint32_t destination;
            uint32_t sequence;
            char text[kRelayChatTextSize];
        } chat;
        struct {
            uint32_t player;
            uint32_t sequence;
            uint32_t length;
            uint8_t data[kRelayPrefsDataSize];
        } player_prefs;
        struct {
            uint32_t player;
        } player;  // drop-player and player-dropped
        struct {
            uint8_t player;
            uint32_t frame;
        } join_player;
        struct {
            uint32_t frame;
        } frame;  // frame-report
        struct {
            int32_t frame;
        } state_requested;
        struct {
            uint8_t compressed;
            uint32_t length;
            uint32_t frame;
            uint32_t generation;
            uint8_t data[kRelayStateDataSize];
        } state_response;
    } u;

    // Zero-filled with the magic and the version set.
    explicit UdpRelayMsg(Type type = Invalid);

    // Exact mirrors. Read starts at the buffer's position; fields that the
    // bytes do not hold keep what the record held.
    void Read(Buffer& buffer);
    void Write(Buffer& buffer) const;
};
