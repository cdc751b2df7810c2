// One end of the conversation with one remote participant: the nonce
// handshake, the local inputs as delta-compressed runs resent until
// acknowledged, the peer's inputs decoded into events, quality reports and the
// silence timeouts. Talks to the peer directly or, in relay mode, through the
// relay.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <memory>

#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/network/udp.h"
#include "multiplayer/lib/network/udp_msg.h"
#include "multiplayer/lib/poll.h"
#include "multiplayer/lib/timesync.h"
#include "multiplayer/lib/types.h"

class UdpProtocol : public IPollSink {
public:
    struct Event {
        enum Type {
            Unknown = -1,
            Connected = 0,
            Synchronizing = 1,
            Synchronized = 2,
            Input = 3,
            Disconnected = 4,
            NetworkInterrupted = 5,
            NetworkResumed = 6,
        };
        Type type;
        union {
            GameInput input;
            struct {
                int total;
                int count;
            } synchronizing;
            struct {
                int disconnect_timeout;
            } network_interrupted;
        } u;

        explicit Event(Type t = Unknown) : type(t) { u.input = GameInput{}; }
    };

    struct QueueEntry {
        uint32_t queue_time;
        sockaddr_in dest_addr;
        std::unique_ptr<UdpMsg> msg;
    };

    enum State { Syncing = 0, Synchronzied = 1, Running = 2, Disconnected = 3 };

    UdpProtocol();
    ~UdpProtocol() override;
    UdpProtocol(const UdpProtocol&) = delete;
    UdpProtocol& operator=(const UdpProtocol&) = delete;

    void Init(Udp* udp, Poll& poll, int queue, uint32_t ip, uint16_t port, UdpMsg::connect_status* status,
              int* start_frames, uint32_t client_id);
    void Synchronize();
    void Reset();
    // Hands a reset slot to a new peer: the transport comes back, and nothing
    // of the former peer (its magic number, inputs still owed to it) stays.
    void Revive(Udp* udp);
    void SetStartState(int frame);
    void ResetPeerConnectStatus(int player);

    // Appends the input to the pending output (while running, from the start
    // frame on) and sends what is pending at once; the poll resends it until
    // acknowledged.
    void SendInput(const GameInput& input);
    void SendInputAck();
    // Takes the message.
    void SendMsg(UdpMsg* msg);

    bool OnLoopPoll() override;
    // Borrows the message.
    void OnMsg(UdpMsg* msg, int len);
    bool HandlesMsg(const sockaddr_in& from, const UdpMsg* msg) const;
    bool GetEvent(Event& event);
    void Disconnect();

    bool GetPeerConnectStatus(int player, int* last_frame) const;
    void GetNetworkStats(NetworkStats& stats) const;
    void SetLocalFrameDelay(int local_frame, int frame_delay);
    int RecommendFrameDelay();
    void OnNewGeneration(int generation);
    void SetDisconnectTimeout(int timeout) { _disconnect_timeout = uint32_t(timeout); }
    void SetDisconnectNotifyStart(int timeout) { _disconnect_notify_start = uint32_t(timeout); }
    // The size every received input must have (a spectator's host sends every
    // player's input at once); 0 accepts any valid size.
    void SetInputSize(int size) { _input_size = size; }
    void SetSendLatency(int ms) { _send_latency = ms > 0 ? ms : 0; }
    void SetLocalFrameRate(int rate) { _local_frame_rate = rate; }
    void SetLocal(bool local) { _local = local; }

    void DropAckedInputs(int ack_generation, int ack_frame);
    void UpdateNetworkStats();
    int GetJitter();
    void ClearSendQueue();
    void ClearReceiveQueue();
    void LogEvent(const char* prefix, const Event& event) const;

    bool IsInitialized() const { return _udp != nullptr; }
    bool IsSynchronized() const { return _current_state == Running; }
    bool IsRunning() const { return _current_state == Running; }
    bool IsConnected() const { return _connected; }
    bool IsLocal() const { return _local; }
    State GetState() const { return _current_state; }
    int GetQueue() const { return _queue; }
    int GetRoundTripTime() const { return _round_trip_time; }
    int GetLocalFrameAdvantage() const { return _local_frame_advantage; }
    int GetRemoteFrameRate() const { return _remote_frame_rate; }
    int GetRemoteFrameDelay() const { return _remote_frame_delay; }
    size_t GetPendingOutputSize() const { return _pending_output.size(); }
    const std::deque<GameInput>& GetPendingOutput() const { return _pending_output; }
    const GameInput& GetLastAckedInput() const { return _last_acked_input; }
    const GameInput& GetLastReceivedInput() const { return _last_received_input; }

private:
    void HandleMsg(UdpMsg* msg, int len);
    void SendSyncRequest();
    void SendPendingOutput();
    void PumpSendQueue();
    void PumpReceiveQueue(uint32_t now);
    void SendEntry(QueueEntry& entry);
    void QueueEvent(const Event& event);
    void LogMsg(const char* prefix, const UdpMsg* msg) const;
    bool CheckInput(const UdpMsg* msg) const;
    uint16_t NewMagic() const;

    bool OnInvalid(UdpMsg* msg, int len);
    bool OnSyncRequest(UdpMsg* msg, int len);
    bool OnSyncReply(UdpMsg* msg, int len);
    bool OnInput(UdpMsg* msg, int len);
    bool OnQualityReport(UdpMsg* msg, int len);
    bool OnQualityReply(UdpMsg* msg, int len);
    bool OnKeepAlive(UdpMsg* msg, int len);
    bool OnInputAck(UdpMsg* msg, int len);

    // Network transmission information.
    Udp* _udp;
    sockaddr_in _peer_addr;
    uint16_t _magic_number;
    int _queue;
    bool _local;
    uint16_t _remote_magic_number;
    bool _connected;
    int _start_frame;

    // Simulated latency and reordering.
    int _send_latency;
    int _oop_percent;
    struct {
        uint32_t send_time;
        sockaddr_in dest_addr;
        std::unique_ptr<UdpMsg> msg;
    } _oo_packet;

    std::deque<QueueEntry> _send_queue;
    std::deque<QueueEntry> _receive_queue;

    // Statistics.
    int _round_trip_time;
    uint32_t _packets_sent;
    uint32_t _bytes_sent;
    int _kbps_sent;
    uint32_t _stats_start_time;

    // The backend's arrays (four entries each), not owned.
    UdpMsg::connect_status* _local_connect_status;
    int* _start_frames;
    UdpMsg::connect_status _peer_connect_status[UDP_MSG_MAX_PLAYERS];

    State _current_state;
    struct {
        uint32_t roundtrips_remaining;
        uint32_t random;
        bool sync_request_received;
    } _sync_state;
    struct {
        uint32_t last_quality_report_time;
        uint32_t last_network_stats_interval;
        uint32_t last_input_packet_recv_time;
    } _running_state;

    int _local_frame_advantage;
    int _local_frame_rate;
    int _remote_frame_rate;
    int _local_frame_delay;
    int _remote_frame_delay;

    std::deque<GameInput> _pending_output;
    // An input was refused with the ring full: every later one is refused
    // too, since pending inputs must follow one another without a hole.
    bool _output_refused;
    GameInput _last_received_input;
    uint32_t _last_input_recv_time;
    GameInput _last_sent_input;
    GameInput _last_acked_input;
    int _input_size;

    uint32_t _last_send_time;
    uint32_t _last_recv_time;
    uint32_t _last_sync_request_time;
    uint32_t _shutdown_timeout;
    bool _disconnect_event_sent;
    uint32_t _disconnect_timeout;
    uint32_t _disconnect_notify_start;
    bool _disconnect_notify_sent;

    uint16_t _next_send_seq;
    uint16_t _next_recv_seq;

    TimeSync _timesync;
    std::deque<Event> _event_queue;
    uint32_t _client_id;
    // Init again (a slot re-used) must not run the endpoint twice per poll.
    bool _registered = false;
};
