// A networked rollback game through the relay service: the relay names the
// room's size and this side's player index; one peer endpoint per player,
// all talking through the relay, exchanges inputs; predictions that fail are
// rolled back through the Sync; saved states are uploaded for players who
// join late.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "multiplayer/lib/backends/backend.h"
#include "multiplayer/lib/network/udp.h"
#include "multiplayer/lib/network/udp_msg.h"
#include "multiplayer/lib/network/udp_proto.h"
#include "multiplayer/lib/network/udp_relay_proto.h"
#include "multiplayer/lib/poll.h"
#include "multiplayer/lib/sync.h"

constexpr int kMaxSpectators = 32;
constexpr int kMaxGameStateSize = 1200;

class Peer2PeerBackend : public Backend, public Udp::Callbacks {
public:
    // Frame rates over the last ten samples, 60 until measured.
    class FrameRateCalculator {
    public:
        FrameRateCalculator();
        void Add(int frame, uint32_t time);
        int GetAverage() const;

    private:
        int _default;
        uint32_t _count;
        int _last_frame;
        uint32_t _last_time;
        int _samples[10];
    };

    // socket: the transport's socket when given (tests); otherwise one is
    // opened on any free port.
    Peer2PeerBackend(SessionListener* callbacks, const char* game, int input_size, unsigned client_id,
                     const char* relay_address, unsigned short relay_port, long long room_id, bool manual_start,
                     bool use_player_prefs, std::unique_ptr<UdpSocket> socket = nullptr);
    ~Peer2PeerBackend() override;

    // False when the relay address did not resolve or the socket could not be
    // bound: the backend could never reach the relay.
    bool IsReady() const { return _ready; }

    int DoPoll() override;
    int AddPlayer(Player& player, int& handle) override;
    int AddLocalInput(int player, void* values, int size) override;
    int SyncInput(void* values, int size, int& disconnect_flags) override;
    int IncrementFrame() override;
    int DisconnectPlayer(int player) override;
    int GetNetworkStats(NetworkStats& stats, int player) override;
    int SetFrameDelay(int delay) override;
    int SetDisconnectTimeout(int timeout) override;
    int SetDisconnectNotifyStart(int timeout) override;
    int SetReportChecksum(bool report) override;
    int SyncOnFrame(bool do_sync) override;
    int StartGame() override;
    int SendChatMsg(const char* text, int to) override;
    int SetPlayerPrefs(char* data, unsigned length) override;
    using Backend::SetPlayerPrefs;
    int SetPlayerToken(const char* token) override;
    int SetExtraNetworkLatency(int ms) override;
    int GetLastConfirmedFrame() override;
    void UpdateStats(Stats& stats) override;

    virtual void OnMsg(sockaddr_in& from, UdpMsg* msg, int len) override;
    virtual void OnRelayMsg(sockaddr_in& from, UdpRelayMsg* msg, int len) override;
    virtual void OnUdpProtocolEvent(UdpProtocol::Event& event, int queue);
    virtual void OnUdpProtocolPeerEvent(UdpProtocol::Event& event, int player);
    virtual void OnUdpProtocolSpectatorEvent(UdpProtocol::Event& event, int spectator);

    // Player slots: a reset slot synchronises afresh with whoever takes it.
    void ResetRemotePlayer(int player);
    int AddRemotePlayer(uint32_t ip, uint16_t port, int player);
    int AddSpectator(uint32_t ip, uint16_t port);
    void SendInputsToSpectators(int frame);
    int CalculateAdaptiveFrameDelay();
    uint32_t GetConnectedPeers() const;

    // For tests: what the relay taught this side.
    int GetNumPlayers() const { return _num_players; }
    int GetLocalPlayer() const { return _local_player; }
    bool IsSynchronizing() const { return _synchronizing; }
    const Sync& GetSync() const { return _sync; }
    const UdpRelayProtocol& GetRelay() const { return *_relay; }
    const UdpMsg::connect_status& GetLocalConnectStatus(int player) const { return _local_connect_status[player]; }
    size_t RequestedStateCount() const { return _requested_states.size(); }

private:
    void DelayedInit(int num_players, int local_player, uint32_t connected_mask);
    void PurgeUnconnectedPeers(uint32_t mask);
    void CheckInitialSync();
    int Poll2Players();
    int PollNPlayers();
    std::vector<bool>& GetActivePlayers(int frame);
    void DisconnectPlayerQueue(int player, int frame);
    void JoinPlayer(int player, int frame);
    void SendGameState();
    void ReportChecksum(int min_confirmed);
    void PollUdpProtocolEvents();
    void PollUdpRelayProtocolEvents();
    void OnUdpRelayProtocolEvent(UdpRelayProtocol::Event& event);
    void OnGameState(const UdpRelayProtocol::Event& event);
    void RaiseEvent(Event& event);
    bool IsPlayer(int player) const { return player >= 0 && player < _num_players; }

    // Declared before the Sync, which reads it.
    UdpMsg::connect_status _local_connect_status[UDP_MSG_MAX_PLAYERS];
    SessionListener* _callbacks;
    std::unique_ptr<UdpRelayProtocol> _relay;
    Poll _poll;
    Sync _sync;
    Udp _udp;
    std::unique_ptr<UdpProtocol[]> _endpoints;
    UdpProtocol _spectators[kMaxSpectators];
    int _num_spectators = 0;
    int _input_size;
    bool _synchronizing = true;
    bool _delayed_init_done = false;
    bool _running_event_sent = false;
    bool _start_requested = false;
    int _num_players = 0;
    int _next_recommended_sleep = 0;
    int _timesync_wait_frames = 0;
    int _next_spectator_frame = 0;
    int _next_checksum_frame = 0;
    bool _report_checksums = false;
    int _disconnect_timeout = 5000;
    int _disconnect_notify_start = 750;
    unsigned _client_id;
    uint32_t _relay_ip = 0;
    uint16_t _relay_port;
    bool _ready = false;

    struct {
        bool started = false;
        uint32_t time = 0;
        uint32_t packets_sent = 0;
        uint32_t packets_received = 0;
        uint32_t bytes_sent = 0;
        uint32_t bytes_received = 0;
    } _stats_base;

    int _local_player = -1;
    long long _room_id;
    bool _manual_start;
    bool _use_player_prefs;
    bool _game_started = false;
    bool _have_game_state = true;
    bool _adaptive_frame_delay = false;
    // A delay asked for before the local queue existed.
    int _requested_frame_delay = -1;
    // Adaptive delay moves once per frame, however often the frame is polled.
    int _last_adapted_frame = -1;
    FrameRateCalculator _frame_rate;
    std::set<int> _requested_states;
    int _start_frames[UDP_MSG_MAX_PLAYERS] = {};
    std::vector<bool> _active_players;
};
