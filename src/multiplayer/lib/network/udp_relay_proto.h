// The client side of the conversation with the relay service: ping round
// trips, the request to join a room, a small reliability layer of message ids,
// acknowledgements and resends, an ordering buffer for chat, player
// preferences and start orders, and the events the backend takes from it.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "multiplayer/lib/network/udp.h"
#include "multiplayer/lib/network/udp_relay_msg.h"
#include "multiplayer/lib/poll.h"
#include "multiplayer/lib/types.h"

// Hashes an enumeration by its value.
struct EnumHash {
    template <class T>
    size_t operator()(T value) const
    {
        return static_cast<size_t>(value);
    }
};

// The most state data one relay datagram carries beside the 16-byte header and
// the state response's 13 bytes of fields.
constexpr int kMaxRelayStateData = kRelayDatagramSize - 16 - 13;

class UdpRelayProtocol : public IPollSink {
public:
    struct Event {
        enum Type {
            kConnected = 0,
            kConnectionRejected = 1,
            kGameFull = 2,
            kStartGame = 3,
            kEndGame = 4,
            kNotSupportedProtocolVersion = 5,
            kChatMsg = 6,
            kPlayerPrefs = 7,
            kHighLatency = 8,
            kDropPlayer = 9,
            kJoinPlayer = 10,
            kStateRequest = 11,
            kGameState = 12,
        };
        Type type;
        union {
            struct {
                int room_size;
                int you;
                int start_frame;
                uint32_t connected_mask;
            } connected;
            struct {
                uint32_t peers_mask;
                uint32_t sequence;
            } start_game;
            struct {
                char text[kRelayTextSize];
            } end_game;
            struct {
                uint8_t code;
                char text[kRelayTextSize];
            } not_supported;
            struct {
                int source;
                int destination;
                uint32_t sequence;
                char text[kRelayChatTextSize];
            } chat;
            struct {
                int player;
                uint32_t length;
                uint32_t sequence;
                uint8_t data[kRelayPrefsDataSize];
            } player_prefs;
            struct {
                int player;
            } drop_player;
            struct {
                int player;
                int frame;
            } join_player;
            struct {
                int frame;
            } state_request;
            struct {
                uint8_t compressed;
                uint32_t length;
                int frame;
                int generation;
                uint8_t data[kRelayStateDataSize];
            } game_state;
        } u;

        explicit Event(Type t = kConnected);
    };

    // When a message may next be sent (send queue) or handled (receive queue).
    struct MsgEntry {
        uint32_t time;
        std::unique_ptr<UdpRelayMsg> msg;
    };

    // 0: joining starts; 1: between pings; 2: a ping is out; 3: the room was
    // asked for; 4: the relay has answered, either way.
    enum State { kStart = 0, kBetweenPings = 1, kPingOutstanding = 2, kRoomRequested = 3, kAnswered = 4 };

    // relay_ip in network order, relay_port in host order.
    UdpRelayProtocol(Udp* udp, unsigned client_id, unsigned relay_ip, unsigned short relay_port, long long room_id,
                     bool use_player_prefs);
    ~UdpRelayProtocol() override;
    UdpRelayProtocol(const UdpRelayProtocol&) = delete;
    UdpRelayProtocol& operator=(const UdpRelayProtocol&) = delete;

    bool OnLoopPoll() override;
    // Borrows the message; a copy waits when extra latency is on.
    void OnMsg(UdpRelayMsg* msg);
    bool HandlesMsg(const sockaddr_in& from) const;
    bool GetEvent(Event& event);
    static const char* GetEventName(int type);
    // The ordering buffer's heap order: the top holds the smallest sequence.
    static bool CmpOrderingBufferEntries(const Event& a, const Event& b);

    // RESULT_INVALID_PLAYER_TOKEN when the text is not a UUID; the token
    // stays as it was.
    int SetPlayerToken(const char* text);

    void SendStartGameRequest(unsigned peers_mask);
    void SendChecksumReport(int frame, int checksum);
    void SendPlayerDropped(int player);
    void SendFrameReport(int frame);
    // The caller keeps the length within one datagram's room.
    void SendGameState(int frame, int generation, unsigned char* data, int length, bool compressed);
    void SendChatMsg(const char* text, int to);
    void SetPlayerPrefs(const char* data, unsigned length);

    void GetNetworkStats(NetworkStats& stats) const;
    void UpdateNetworkStats();
    // Takes the message.
    void SendUnreliableMsg(UdpRelayMsg* msg);
    void SendRoomInfoRequest();

    int GetState() const { return _state; }
    float GetAveragePing() const { return _avg_ping; }
    void SetExtraLatency(int ms) { _extra_latency = ms > 0 ? ms : 0; }
    size_t GetSendQueueSize() const { return _msg_by_id.size(); }
    size_t OrderingBufferSize() const { return _ordering_buffer.size(); }

private:
    // Takes the message.
    void SendReliableMsg(UdpRelayMsg* msg);
    void SendPing();
    void SendMsgAck(unsigned& id);
    void ProcessSendQueue();
    void ProcessReceiveQueue();
    void HandleMsg(UdpRelayMsg* msg);
    void HandleUnreliableMsg(UdpRelayMsg* msg);
    void HandleReliableMsg(UdpRelayMsg* msg);
    void OnMsgAck(unsigned id);
    void OnPong(unsigned time);
    void QueueEvent(const Event& event);
    void ProcessOrderingBuffer();
    void LogMsg(const char* prefix, const UdpRelayMsg* msg) const;
    void LogEvent(const char* prefix, const Event& event) const;
    void ClearSendQueue();
    void ClearReceiveQueue();
    void Transmit(const UdpRelayMsg* msg);
    uint32_t DelayedTime(uint32_t now) const;

    Udp* _udp;
    unsigned _client_id;
    sockaddr_in _relay_addr;
    long long _room_id;
    bool _use_player_prefs;
    uint8_t _player_token[16];
    uint32_t _next_msg_id;
    std::unordered_map<Event::Type, uint32_t, EnumHash> _recv_sequence;
    std::unordered_map<UdpRelayMsg::Type, uint32_t, EnumHash> _send_sequence;
    uint32_t _last_chat_send_time;
    bool _chat_sent;
    int _state;
    std::map<uint32_t, MsgEntry> _msg_by_id;
    std::deque<MsgEntry> _receive_queue;
    std::deque<Event> _event_queue;
    std::vector<Event> _ordering_buffer;
    uint32_t _last_ping_time;
    uint32_t _pings_sent;
    uint32_t _rtt_count;
    int _rtt_sum;
    float _avg_ping;
    int _rtt_samples[10];
    int _extra_latency;
    uint32_t _packets_sent;
    uint32_t _bytes_sent;
    int _kbps_sent;
    uint32_t _stats_start_time;
};
