/*
 * Runs a rollback game between players whose packets go by way of a relay. The relay's room answer
 * leads to DelayedInit, which sizes Sync and creates one endpoint per player. DoPoll then drives
 * everything: it pumps the sockets, drains relay events before player events, and while
 * _synchronizing is set goes no further than CheckInitialSync. Once running, local and remote
 * inputs go into Sync, and _local_connect_status, which Sync also reads, records how far each
 * player's input has come. The minimum over those records is the confirmed frame that drives
 * checksums, spectators and Sync.
 */
#include "multiplayer/lib/backends/p2p.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "multiplayer/lib/network/address.h"
#include "multiplayer/lib/platform.h"

namespace {

// Above every frame a game reaches: the minimum confirmed frame starts here.
constexpr int kNoConfirmedFrame = 0x0EFFFFFF;
// Frames between two looks at how far this side runs ahead; at 60 frames per second this is four
// seconds.
constexpr int kRecommendationInterval = 240;
constexpr int kFrameRateInterval = 30;
constexpr int kFrameDelayInterval = 60;
constexpr int kFrameReportInterval = 60;
constexpr int kChecksumInterval = 60;
// ReportChecksum goes frame by frame over this span at the start of a generation, then falls back
// to multiples of kChecksumInterval.
constexpr int kChecksumEveryFrameSpan = 10;
// In milliseconds, unlike the frame counts above.
constexpr uint32_t kStatsInterval = 500;
// The furthest ahead of the current frame a requested state may lie: ten seconds of frames.
constexpr int kMaxStateRequestAhead = 600;

// The memset clears the whole payload union, so fields a case leaves unset reach the listener as
// zero rather than as stray stack bytes.
Event MakeEvent(int code)
{
    Event event;
    memset(&event, 0, sizeof event);
    event.code = code;
    return event;
}

// The state of a connected player from whom no input has come; PurgeUnconnectedPeers relies on
// NullFrame to tell such a player from one with inputs.
void ResetStatus(UdpMsg::connect_status& status)
{
    status = UdpMsg::connect_status{false, GameInput::NullFrame, GameInput::NullFrame};
}

// A state the relay asked for that cannot travel; the relay keeps waiting, so
// the engine's developer is told on standard error as well as in the log.
void ReportUnsentState(int frame, const char* reason)
{
    Log("Game state of frame %d not uploaded: %s.\n", frame, reason);
    fprintf(stderr, "Game state of frame %d not uploaded: %s.\n", frame, reason);
}

}  // namespace

// All samples start at 60, so the average is usable at once and moves gradually: after one real
// sample of 50 it is (9 * 60 + 50) / 10 = 59.
Peer2PeerBackend::FrameRateCalculator::FrameRateCalculator()
    : _default(60), _count(0), _last_frame(-1), _last_time(0)
{
    for (int& sample : _samples) sample = _default;
}

// Turns the frames and milliseconds since the previous call into a rate and stores it in a ring of
// ten samples: 30 frames in 500 ms give 60. A frame not above the last one is ignored, because
// DoPoll can run several times on the same frame.
void Peer2PeerBackend::FrameRateCalculator::Add(int frame, uint32_t time)
{
    if (frame <= _last_frame) return;
    // Two samples in one millisecond give no rate.
    if (_last_frame != -1 && time != _last_time) {
        _samples[_count % 10] = int(std::lround((frame - _last_frame) * 1000.0 / double(time - _last_time)));
        ++_count;
    }
    // The baseline moves even when no sample was stored. The first call only sets it, since there
    // is nothing earlier to measure from.
    _last_frame = frame;
    _last_time = time;
}

int Peer2PeerBackend::FrameRateCalculator::GetAverage() const
{
    double sum = 0;
    for (int sample : _samples) sum += sample;
    return int(std::lround(sum / 10));
}

// Sets up the socket and the relay protocol only. Sync and the player endpoints wait for
// DelayedInit, because the number of players is unknown until the relay answers. A bad address
// does not stop construction; it is logged and leaves _ready false.
Peer2PeerBackend::Peer2PeerBackend(SessionListener* callbacks, const char*, int input_size, unsigned client_id,
                                   const char* relay_address, unsigned short relay_port, long long room_id,
                                   bool manual_start, bool use_player_prefs, std::unique_ptr<UdpSocket> socket)
    : _local_connect_status{},
      _callbacks(callbacks),
      _sync(_local_connect_status),
      _input_size(input_size),
      _client_id(client_id),
      _relay_port(relay_port),
      _room_id(room_id),
      _manual_start(manual_start),
      _use_player_prefs(use_player_prefs)
{
    for (UdpMsg::connect_status& status : _local_connect_status) ResetStatus(status);
    const bool given_socket = socket != nullptr;
    if (given_socket) {
        _udp.InitWithSocket(std::move(socket), &_poll, this);
    } else {
        _udp.InitSocket(0, &_poll, this);
    }

    const bool parsed = relay_address && ParseAddress(relay_address, _relay_ip);
    // The unspecified address and port 0 name no relay.
    if (!parsed || _relay_ip == 0 || relay_port == 0) {
        Log("Failed to parse relay address %s\n", relay_address ? relay_address : "(null)");
    }
    _relay = std::make_unique<UdpRelayProtocol>(&_udp, client_id, _relay_ip, relay_port, room_id, use_player_prefs);
    _poll.RegisterLoop(_relay.get());
    // A socket handed in by the caller is taken as open; only one opened here is asked whether
    // opening worked.
    _ready = parsed && _relay_ip != 0 && relay_port != 0 && (given_socket || _udp.HasOpenSocket());
}

Peer2PeerBackend::~Peer2PeerBackend() = default;

void Peer2PeerBackend::RaiseEvent(Event& event)
{
    _callbacks->on_event(event);
}

// Called by the host and at the end of IncrementFrame. The steps build on each other: events
// first, then the simulation check, then whatever depends on the confirmed frame. The early
// returns report RESULT_OK, so the result does not tell whether the game is running.
int Peer2PeerBackend::DoPoll()
{
    // Until the relay has answered there are no endpoints to poll and no frame to work on, so only
    // the poll loop runs.
    if (_relay->GetState() != UdpRelayProtocol::kAnswered) {
        _poll.Pump();
        return RESULT_OK;
    }
    // IncrementFrame ends in DoPoll, so a frame advanced during a rollback comes through here as
    // well. Without this return it would handle new packets and start another simulation check
    // inside the running one.
    if (_sync.InRollback()) return RESULT_OK;

    _poll.Pump();
    PollUdpRelayProtocolEvents();
    PollUdpProtocolEvents();
    if (!_delayed_init_done) return RESULT_OK;
    if (_synchronizing) {
        CheckInitialSync();
        return RESULT_OK;
    }

    const int frame = _sync.GetFrameCount();
    // Several polls can fall on one frame, so _last_adapted_frame keeps the delay from being
    // adjusted more than once for it. A target of 0 is not applied; the delay then stays as it
    // was.
    if (_adaptive_frame_delay && _local_player >= 0 && frame % kFrameDelayInterval == 0 &&
        frame != _last_adapted_frame) {
        _last_adapted_frame = frame;
        const int target = CalculateAdaptiveFrameDelay();
        if (target > 0) _sync.AdjustFrameDelay(_local_player, target);
    }

    // Peer inputs drained above are in Sync before this call, and saved states are uploaded and
    // checksummed only after it.
    _sync.CheckSimulation();
    SendGameState();

    if (frame % kFrameRateInterval == 0) {
        _frame_rate.Add(frame, RollbackPlatform::GetCurrentTimeMS());
        const int rate = _frame_rate.GetAverage();
        for (int i = 0; i < _num_players; ++i) _endpoints[i].SetLocalFrameRate(rate);
    }
    const int delay = _local_player >= 0 ? _sync.GetFrameDelay(_local_player) : 0;
    for (int i = 0; i < _num_players; ++i) _endpoints[i].SetLocalFrameDelay(frame, delay);

    // With two players there is no third party whose input one side may hold and the other lack,
    // so the local records are enough. With more, the peers' own reports have to be counted in.
    const int total_min_confirmed = _num_players < 3 ? Poll2Players() : PollNPlayers();
    // Nobody lowered the start value: every player is gone.
    const bool confirmed = total_min_confirmed >= 0 && total_min_confirmed != kNoConfirmedFrame;
    if (_report_checksums && confirmed) ReportChecksum(total_min_confirmed);

    Log("last confirmed frame in p2p backend is %d.\n", total_min_confirmed);
    if (confirmed) {
        RB_ASSERT(total_min_confirmed != INT_MAX);
        // Spectators are served before Sync learns of the confirmed frame, because
        // GetConfirmedInputs must read these frames while Sync still holds their inputs.
        SendInputsToSpectators(total_min_confirmed);
        Log("setting confirmed frame in sync to %d.\n", total_min_confirmed);
        _sync.SetLastConfirmedFrame(total_min_confirmed);
    }

    // The furthest-ahead figure among the running endpoints decides, so one event covers all
    // peers. After a look at frame 300 the next one comes at frame 541, whether or not an event
    // was raised.
    if (frame > _next_recommended_sleep) {
        _next_recommended_sleep = frame + kRecommendationInterval;
        int interval = 0;
        for (int i = 0; i < _num_players; ++i) {
            if (_endpoints[i].IsRunning()) interval = std::max(interval, _endpoints[i].RecommendFrameDelay());
        }
        if (interval > 0) {
            _timesync_wait_frames += interval;
            Event event = MakeEvent(Event::TimeSync);
            event.u.timesync.frames_ahead = interval;
            RaiseEvent(event);
        }
    }
    return RESULT_OK;
}

// Sends confirmed frames only, so a spectator never has to take an input back. One cursor serves
// all spectators, and the loop catches up when the confirmed frame jumps: with the cursor at 10
// and frame 12, frames 10, 11 and 12 go out and the cursor ends at 13.
void Peer2PeerBackend::SendInputsToSpectators(int frame)
{
    if (_num_spectators == 0) return;
    const int size = _num_players * _input_size;
    // Every player's input travels in one record; a game too wide for it
    // cannot be watched.
    if (size > kGameInputCapacity) return;
    while (_next_spectator_frame <= frame) {
        Log("pushing frame %d to spectators.\n", _next_spectator_frame);
        GameInput input;
        // The record starts without values but with room for all players; GetConfirmedInputs fills
        // the bits directly.
        input.init(nullptr, size);
        input.generation = GameInput::NullFrame;
        input.frame = _next_spectator_frame;
        _sync.GetConfirmedInputs(input.bits, size, _next_spectator_frame);
        for (int i = 0; i < _num_spectators; ++i) _spectators[i].SendInput(input);
        ++_next_spectator_frame;
    }
}

// Reports up to the confirmed frame and no further than the last saved one, since a frame that can
// still be rolled back has no final checksum. A frame whose checksum Sync cannot give is passed
// over, not retried.
void Peer2PeerBackend::ReportChecksum(int min_confirmed)
{
    while (_next_checksum_frame <= min_confirmed && _next_checksum_frame <= _sync.GetLastSavedFrameNumber()) {
        uint32_t checksum = 0;
        if (_sync.TryGetChecksum(_next_checksum_frame, checksum)) {
            Log("Report checksum of confirmed frame: %i, checksum: %i.\n", _next_checksum_frame, int(checksum));
            _relay->SendChecksumReport(_next_checksum_frame, int(checksum));
        }
        // With generation 130, frames 130 to 140 come one after another; at 140 the difference
        // reaches 10, and (140 / 60 + 1) * 60 moves the cursor to 180, then 240 and so on.
        if (_next_checksum_frame - _sync.GetCurrentGeneration() < kChecksumEveryFrameSpan) {
            ++_next_checksum_frame;
        } else {
            _next_checksum_frame = (_next_checksum_frame / kChecksumInterval + 1) * kChecksumInterval;
        }
    }
}

// Gives the delay in frames, at 60 per second, that covers half the shortest known round trip,
// where the way over the relay counts as twice its average ping. With a relay ping of 50 ms and a
// peer at 80 ms, half of 80 is 40 ms, and 40 * 60 / 1000 gives 2 frames. Integer division rounds
// down, so 16 ms give 0.
int Peer2PeerBackend::CalculateAdaptiveFrameDelay()
{
    int half_trip_source = int(2 * _relay->GetAveragePing());
    for (int i = 0; i < _num_players; ++i) {
        if (_endpoints[i].IsConnected()) half_trip_source = std::min(half_trip_source, _endpoints[i].GetRoundTripTime());
    }
    const int delay = (half_trip_source / 2) * 60 / 1000;
    int extra = 0;
    for (int i = 0; i < _num_players; ++i) {
        const int peer_delay = _endpoints[i].GetRemoteFrameDelay();
        // A peer using less delay than this side's target makes this side take on the difference.
        // With a target of 2 and a peer at 1 the result is 3; only the largest shortfall counts.
        if (_endpoints[i].IsConnected() && peer_delay < delay) extra = std::max(extra, delay - peer_delay);
    }
    return delay + extra;
}

// Bit i stands for player i, and this side's own slot is included: local player 0 with player 2
// connected gives 1 + 4 = 5.
uint32_t Peer2PeerBackend::GetConnectedPeers() const
{
    uint32_t mask = 0;
    for (int i = 0; i < _num_players; ++i) {
        if (_endpoints[i].IsLocal() || _endpoints[i].IsConnected()) mask |= 1u << i;
    }
    return mask;
}

// Returns the lowest last frame among players not disconnected here, and carries out a disconnect
// that an endpoint reports about its own player. With last frames 100 and 97 the result is 97.
// When both players are gone, kNoConfirmedFrame comes back and DoPoll skips the confirmed-frame
// work.
int Peer2PeerBackend::Poll2Players()
{
    int total_min_confirmed = kNoConfirmedFrame;
    for (int i = 0; i < _num_players; ++i) {
        bool queue_connected = true;
        if (_endpoints[i].IsRunning()) {
            int ignore = 0;
            queue_connected = _endpoints[i].GetPeerConnectStatus(i, &ignore);
        }
        const UdpMsg::connect_status& local = _local_connect_status[i];
        // The minimum is lowered before the disconnect below, so the player is cut no later than
        // the last input held from them.
        if (!local.disconnected) total_min_confirmed = std::min(local.last_frame, total_min_confirmed);
        Log("  local endp: connected = %d, last_received = %d, total_min_confirmed = %d.\n", !local.disconnected,
            local.last_frame, total_min_confirmed);
        if (!queue_connected && !local.disconnected) {
            Log("disconnecting i %d by remote request.\n", i);
            DisconnectPlayerQueue(i, total_min_confirmed);
        }
        Log("  total_min_confirmed = %d.\n", total_min_confirmed);
    }
    return total_min_confirmed;
}

// For each player, takes the lowest last frame known to this side or to a running peer, then the
// minimum of those over the connected players. If this side holds player 2 up to frame 120 but a
// peer only up to 117, frame 117 is the most that can be confirmed, since that peer may still be
// predicting 118.
int Peer2PeerBackend::PollNPlayers()
{
    int total_min_confirmed = kNoConfirmedFrame;
    for (int queue = 0; queue < _num_players; ++queue) {
        bool queue_connected = true;
        int queue_min_confirmed = kNoConfirmedFrame;
        Log("considering queue %d.\n", queue);
        for (int i = 0; i < _num_players; ++i) {
            if (_endpoints[i].IsRunning()) {
                int last_received = 0;
                const bool connected = _endpoints[i].GetPeerConnectStatus(queue, &last_received);
                // One peer reporting the player as gone is enough to drop them here too.
                queue_connected = queue_connected && connected;
                queue_min_confirmed = std::min(last_received, queue_min_confirmed);
                Log("  endpoint %d: connected = %d, last_received = %d, queue_min_confirmed = %d.\n", i, connected,
                    last_received, queue_min_confirmed);
            } else {
                Log("  endpoint %d: ignoring... not running.\n", i);
            }
        }
        const UdpMsg::connect_status& local = _local_connect_status[queue];
        if (!local.disconnected) queue_min_confirmed = std::min(local.last_frame, queue_min_confirmed);
        Log("  local endp: connected = %d, last_received = %d, queue_min_confirmed = %d.\n", !local.disconnected,
            local.last_frame, queue_min_confirmed);
        if (queue_connected) {
            total_min_confirmed = std::min(queue_min_confirmed, total_min_confirmed);
        } else if (!local.disconnected || local.last_frame > queue_min_confirmed) {
            Log("disconnecting queue %d by remote request.\n", queue);
            DisconnectPlayerQueue(queue, queue_min_confirmed);
        }
        Log("  total_min_confirmed = %d.\n", total_min_confirmed);
    }
    return total_min_confirmed;
}

// Returns a member that the next call overwrites, so the result must not be kept. A remote player
// counts from the frame after their start frame: one who joined at 200 is inactive at frame 200
// and active at 201.
std::vector<bool>& Peer2PeerBackend::GetActivePlayers(int frame)
{
    _active_players.resize(size_t(_num_players));
    for (int i = 0; i < _num_players; ++i) {
        _active_players[size_t(i)] =
            _endpoints[i].IsLocal() || (_endpoints[i].IsRunning() && _start_frames[i] < frame);
    }
    return _active_players;
}

// Builds the game for a known room size. It replaces all endpoints and connection records, so it
// must run only once; the caller checks _delayed_init_done for that. The flag is set last, because
// the other entry points take it as proof that Sync and the endpoints exist.
void Peer2PeerBackend::DelayedInit(int num_players, int local_player, uint32_t connected_mask)
{
    Log("Delayed Init num_players: %u, local_player: %u.\n", unsigned(num_players), unsigned(local_player));
    _num_players = num_players;
    _local_player = local_player;
    _sync.Init(Sync::Config{_callbacks, MAX_PREDICTION_FRAMES, num_players, _input_size});
    _endpoints.reset(new UdpProtocol[size_t(num_players)]);
    for (UdpMsg::connect_status& status : _local_connect_status) ResetStatus(status);
    for (int& start : _start_frames) start = 0;
    // The endpoints are all aimed at the relay's address, so player traffic goes there too.
    // AddRemotePlayer also sets _synchronizing, which holds the game back until the handshakes are
    // done.
    for (int i = 0; i < num_players; ++i) AddRemotePlayer(_relay_ip, _relay_port, i);
    // A mask of zero skips the purge; applied, it would disconnect every slot.
    if (connected_mask) PurgeUnconnectedPeers(connected_mask);
    // This side's own slot talks to nobody.
    _endpoints[local_player].Revive(nullptr);
    _endpoints[local_player].SetLocal(true);
    // A delay chosen before the room was known was only remembered; Sync can take it now.
    if (_requested_frame_delay >= 0) _sync.SetFrameDelay(local_player, _requested_frame_delay);
    _delayed_init_done = true;
}

// Marks the slots directly instead of going through DisconnectPlayerQueue: a player without inputs
// leaves nothing to roll back, and no disconnect event is raised for a slot that was never filled.
void Peer2PeerBackend::PurgeUnconnectedPeers(uint32_t mask)
{
    for (int i = 0; i < _num_players; ++i) {
        if (mask & (1u << i)) continue;
        if (_local_connect_status[i].last_frame != GameInput::NullFrame) {
            // A player with inputs is in the game; only the relay thinks not.
            Log("Not disconnecting endpoint %u: it has inputs up to frame %d.\n", unsigned(i),
                _local_connect_status[i].last_frame);
            continue;
        }
        Log("Disconnecting endpoint: %u.\n", unsigned(i));
        _endpoints[i].Disconnect();
        _local_connect_status[i].disconnected = true;
    }
}

// The gate between synchronizing and running. It is called from several places whenever something
// it waits for may have changed, and each unmet condition simply returns, so calling it too often
// does no harm.
void Peer2PeerBackend::CheckInitialSync()
{
    if (!_synchronizing || !_delayed_init_done) return;
    // With a manual start or player preferences the relay is not asked from here; the game waits
    // for the start message that follows StartGame.
    if ((_manual_start || _use_player_prefs) && !_game_started) return;
    // Cleared only for a side entering a running game, and set again once OnGameState has stored
    // the state.
    if (!_have_game_state) return;
    for (int i = 0; i < _num_players; ++i) {
        // Disconnected players do not hold up the start, which is why DisconnectPlayerQueue calls
        // this method at its end.
        if (_endpoints[i].IsInitialized() && !_endpoints[i].IsRunning() && !_local_connect_status[i].disconnected) {
            return;
        }
    }
    for (int i = 0; i < _num_spectators; ++i) {
        if (_spectators[i].IsInitialized() && !_spectators[i].IsRunning()) return;
    }
    if (!_callbacks->is_ready_to_start()) return;

    if (!_game_started) {
        // One request: the relay acknowledges it and answers with the start.
        if (!_start_requested) {
            _start_requested = true;
            _relay->SendStartGameRequest(GetConnectedPeers());
        }
        return;
    }
    // A player joining later sets _synchronizing again and the game passes through here a second
    // time; the flag keeps Running from being raised twice.
    if (!_running_event_sent) {
        _running_event_sent = true;
        Event event = MakeEvent(Event::Running);
        RaiseEvent(event);
    }
    // Cleared after the event, so a listener that adds input from inside the Running event still
    // gets RESULT_NOT_SYNCHRONIZED.
    _synchronizing = false;
}

// player_num counts from 1 while handles and arrays count from 0, so player_num 2 gives handle 1.
// Spectators have no player number, so they are taken first and leave handle untouched.
int Peer2PeerBackend::AddPlayer(Player& player, int& handle)
{
    if (player.type == Player::Spectator) return AddSpectator(player.ip_address, player.port);
    const int index = player.player_num - 1;
    if (!IsPlayer(index)) return RESULT_PLAYER_OUT_OF_RANGE;
    handle = index;
    if (player.type == Player::Remote) return AddRemotePlayer(player.ip_address, player.port, index);
    _local_player = index;
    _endpoints[index].SetLocal(true);
    if (_requested_frame_delay >= 0) _sync.SetFrameDelay(index, _requested_frame_delay);
    return RESULT_OK;
}

// Stops the simulation until the new endpoint has finished its handshake. The timeouts come from
// the stored settings, so they apply even when they were set before the endpoint existed.
int Peer2PeerBackend::AddRemotePlayer(uint32_t ip, uint16_t port, int player)
{
    _synchronizing = true;
    UdpProtocol& endpoint = _endpoints[player];
    endpoint.Init(&_udp, _poll, player, ip, port, _local_connect_status, _start_frames, _client_id);
    endpoint.SetInputSize(_input_size);
    endpoint.SetDisconnectTimeout(_disconnect_timeout);
    endpoint.SetDisconnectNotifyStart(_disconnect_notify_start);
    endpoint.Synchronize();
    return RESULT_OK;
}

// Spectators can join only while the game is synchronizing, as the input stream reaches them from
// one shared cursor. The width of all players' inputs can be checked only once the room size is
// known; before that SendInputsToSpectators makes the same test.
int Peer2PeerBackend::AddSpectator(uint32_t ip, uint16_t port)
{
    if (_num_spectators == kMaxSpectators) return RESULT_TOO_MANY_SPECTATORS;
    if (!_synchronizing) return RESULT_INVALID_REQUEST;
    if (_delayed_init_done && _num_players * _input_size > kGameInputCapacity) return RESULT_INVALID_REQUEST;
    // Spectators are numbered from 1000 so that their events cannot be mistaken for a player's;
    // the first two are 1000 and 1001. OnUdpProtocolSpectatorEvent builds the same number.
    const int queue = 1000 + _num_spectators;
    UdpProtocol& spectator = _spectators[_num_spectators++];
    spectator.Init(&_udp, _poll, queue, ip, port, _local_connect_status, nullptr, 0);
    spectator.SetDisconnectTimeout(_disconnect_timeout);
    spectator.SetDisconnectNotifyStart(_disconnect_notify_start);
    spectator.Synchronize();
    return RESULT_OK;
}

// Hands the input to Sync and sends on what Sync stored, not what came in: with a frame delay the
// stored frame differs from the current one, and one call can yield several inputs or none.
int Peer2PeerBackend::AddLocalInput(int player, void* values, int size)
{
    if (_sync.InRollback()) return RESULT_IN_ROLLBACK;
    if (_synchronizing) return RESULT_NOT_SYNCHRONIZED;
    if (!IsPlayer(player)) return RESULT_PLAYER_OUT_OF_RANGE;
    if (!values || size != _input_size) return RESULT_INVALID_REQUEST;

    const int frame = _sync.GetFrameCount();
    GameInput input;
    input.init(values, size);
    const std::vector<GameInput>* stored = nullptr;
    const int result = _sync.AddLocalInput(player, input, GetActivePlayers(frame), &stored);
    if (result != RESULT_OK) return result;
    // With nothing stored the connection status must stay as it is, and back() on an empty vector
    // would be undefined.
    if (!stored || stored->empty()) return RESULT_OK;

    const GameInput& last = stored->back();
    Log("setting local connect status for local queue %d to (%d, %d).\n", player, last.generation, last.frame);
    // The local player's progress is recorded like a remote one's, so the confirmed frame cannot
    // pass the last input stored here.
    _local_connect_status[player].generation = last.generation;
    _local_connect_status[player].last_frame = last.frame;
    for (int i = 0; i < _num_players; ++i) {
        if (!_endpoints[i].IsRunning()) continue;
        for (const GameInput& each : *stored) _endpoints[i].SendInput(each);
    }
    if (frame % kFrameReportInterval == 0) _relay->SendFrameReport(last.frame);
    return RESULT_OK;
}

// The buffer must hold one input for each player, so 4 players with 8 bytes each need 32. There is
// no rollback check as in AddLocalInput, so inputs can also be fetched for replayed frames.
int Peer2PeerBackend::SyncInput(void* values, int size, int& disconnect_flags)
{
    if (_synchronizing) return RESULT_NOT_SYNCHRONIZED;
    if (!values || size < _num_players * _input_size) return RESULT_INVALID_REQUEST;
    disconnect_flags = _sync.SynchronizeInputs(values, size);
    return RESULT_OK;
}

// Called once the host has simulated the frame. The poll that follows lets inputs that have
// arrived meanwhile take effect before the next frame begins.
int Peer2PeerBackend::IncrementFrame()
{
    if (!_delayed_init_done) return RESULT_NOT_SYNCHRONIZED;
    Log("End of frame (%d)...\n", _sync.GetFrameCount());
    _sync.IncrementFrame();
    DoPoll();
    return RESULT_OK;
}

// A second call for the same player changes nothing and gives RESULT_PLAYER_DISCONNECTED. A remote
// player is cut at their last received input, so frames predicted beyond it are replayed without
// them.
int Peer2PeerBackend::DisconnectPlayer(int player)
{
    if (!_delayed_init_done) return RESULT_NOT_SYNCHRONIZED;
    if (!IsPlayer(player)) return RESULT_PLAYER_OUT_OF_RANGE;
    if (_local_connect_status[player].disconnected) return RESULT_PLAYER_DISCONNECTED;
    if (player == _local_player) {
        const int frame = _sync.GetFrameCount();
        Log("Disconnecting local player %d at frame %d by user request.\n", player, frame);
        // Leaving oneself ends the connection to all initialised endpoints at the current frame.
        // As that frame is not below the frame count, DisconnectPlayerQueue replays nothing.
        for (int i = 0; i < _num_players; ++i) {
            if (_endpoints[i].IsInitialized()) DisconnectPlayerQueue(i, frame);
        }
    } else {
        Log("Disconnecting queue %d at frame %d by user request.\n", player, _local_connect_status[player].last_frame);
        DisconnectPlayerQueue(player, _local_connect_status[player].last_frame);
    }
    return RESULT_OK;
}

// The single place where a player leaves the simulation. Both callers in the polling methods pass
// a frame the sides can agree on, since the simulation is replayed from it.
void Peer2PeerBackend::DisconnectPlayerQueue(int player, int frame)
{
    const int framecount = _sync.GetFrameCount();
    _endpoints[player].Disconnect();
    Log("Changing queue %d local connect status for last frame from %d to %d on disconnect request (current: %d).\n",
        player, _local_connect_status[player].last_frame, frame, framecount);
    // The record must be changed before AdjustSimulation, because Sync shares this array and the
    // replay has to see the player as gone from that frame on.
    _local_connect_status[player].disconnected = true;
    _local_connect_status[player].last_frame = frame;
    // With frame 95 and a current frame of 100 the frames after 95 were built on predicted input
    // and are run again. A player without any input, or one cut at the current frame, needs no
    // replay.
    if (frame >= 0 && frame < framecount) {
        Log("adjusting simulation to account for the fact that %d disconnected @ %d.\n", player, frame);
        _sync.AdjustSimulation(frame);
        Log("finished adjusting simulation.\n");
    }
    Event event = MakeEvent(Event::DisconnectedFromPeer);
    event.u.disconnected.player = player;
    RaiseEvent(event);
    CheckInitialSync();
}

// Frees a slot for a new connection by the same player or another one. Sync's queue, the status
// and the start frame are cleared before the endpoint starts a new handshake.
void Peer2PeerBackend::ResetRemotePlayer(int player)
{
    _sync.ResetQueue(player);
    ResetStatus(_local_connect_status[player]);
    _start_frames[player] = 0;
    // The other endpoints still hold what their peers said about the previous occupant. Left in
    // place, an old disconnected flag would make PollNPlayers cut the new player at once.
    for (int i = 0; i < _num_players; ++i) _endpoints[i].ResetPeerConnectStatus(player);
    UdpProtocol& endpoint = _endpoints[player];
    endpoint.Reset();
    endpoint.Revive(&_udp);
    endpoint.Synchronize();
}

// Prepares a slot for a player entering at a future frame, and pauses the game until the handshake
// is done. The reset must come first, since it clears the values set after it.
void Peer2PeerBackend::JoinPlayer(int player, int frame)
{
    _synchronizing = true;
    ResetRemotePlayer(player);
    // Joining at frame 300 records 299 as the last frame, so the first input expected is 300 and
    // the frames before it do not wait for this player.
    _local_connect_status[player].last_frame = frame - 1;
    _start_frames[player] = frame;
    _sync.SetLastAddedFrame(player, frame - 1);
    _endpoints[player].SetStartState(frame);
}

// Uploads requested states that have been saved. It stops at the first frame not saved yet and
// leaves that request, with those behind it, for a later poll.
void Peer2PeerBackend::SendGameState()
{
    while (!_requested_states.empty()) {
        const int frame = *_requested_states.begin();
        if (frame > _sync.GetLastSavedFrameNumber()) return;  // not saved yet
        // Removed before the upload is tried, so a state that cannot travel is reported once
        // instead of on each poll.
        _requested_states.erase(_requested_states.begin());
        if (!_sync.HasSavedState(frame)) {
            ReportUnsentState(frame, "its state is no longer saved");
            continue;
        }
        Sync::SavedFrame& saved = _sync.GetSavedState(frame);
        unsigned char* compressed = nullptr;
        unsigned compressed_size = 0;
        const bool ok = _callbacks->compress_game_state(saved.buf, unsigned(saved.cbuf), compressed, compressed_size);
        // The callback allocates the buffer, so it goes back through free_buffer on each path,
        // even when compression failed but left a buffer behind.
        if (!ok || !compressed) {
            if (compressed) _callbacks->free_buffer(compressed);
            ReportUnsentState(frame, "the game could not compress it");
            continue;
        }
        // One datagram carries the state; the relay reassembles nothing, so a
        // state that does not fit is refused rather than cut.
        if (compressed_size > unsigned(kMaxRelayStateData)) {
            char reason[96];
            snprintf(reason, sizeof reason, "%u bytes compressed, more than the %d of one relay datagram",
                     compressed_size, kMaxRelayStateData);
            _callbacks->free_buffer(compressed);
            ReportUnsentState(frame, reason);
            continue;
        }
        // The buffer is released right after this call, so nothing may hold on to it once
        // SendGameState has returned.
        _relay->SendGameState(frame, saved.generation, compressed, int(compressed_size), true);
        _callbacks->free_buffer(compressed);
    }
}

void Peer2PeerBackend::PollUdpProtocolEvents()
{
    UdpProtocol::Event event;
    for (int i = 0; i < _num_players; ++i) {
        while (_endpoints[i].GetEvent(event)) OnUdpProtocolPeerEvent(event, i);
    }
    for (int i = 0; i < _num_spectators; ++i) {
        while (_spectators[i].GetEvent(event)) OnUdpProtocolSpectatorEvent(event, i);
    }
}

// Translates the events that players and spectators have in common. Disconnected and Input fall
// through to the default, because the two callers treat them differently.
void Peer2PeerBackend::OnUdpProtocolEvent(UdpProtocol::Event& evt, int queue)
{
    Event event = MakeEvent(0);
    switch (evt.type) {
    case UdpProtocol::Event::Connected:
        event.code = Event::ConnectedToPeer;
        event.u.connected.player = queue;
        RaiseEvent(event);
        break;
    case UdpProtocol::Event::Synchronizing:
        event.code = Event::SynchronizingWithPeer;
        event.u.synchronizing.player = queue;
        event.u.synchronizing.count = evt.u.synchronizing.count;
        event.u.synchronizing.total = evt.u.synchronizing.total;
        RaiseEvent(event);
        break;
    case UdpProtocol::Event::Synchronized:
        event.code = Event::SynchronizedWithPeer;
        event.u.synchronized.player = queue;
        RaiseEvent(event);
        // Runs after the event was raised, so the listener hears that the peer has synchronized
        // before it can hear Running.
        CheckInitialSync();
        break;
    case UdpProtocol::Event::NetworkInterrupted:
        event.code = Event::ConnectionInterrupted;
        event.u.connection_interrupted.player = queue;
        event.u.connection_interrupted.disconnect_timeout = evt.u.network_interrupted.disconnect_timeout;
        RaiseEvent(event);
        break;
    case UdpProtocol::Event::NetworkResumed:
        event.code = Event::ConnectionResumed;
        event.u.connection_resumed.player = queue;
        RaiseEvent(event);
        break;
    default: break;
    }
}

// Inputs from a player already disconnected are dropped: the frame they were cut at is settled
// with the other peers, and later input would move it.
void Peer2PeerBackend::OnUdpProtocolPeerEvent(UdpProtocol::Event& evt, int player)
{
    OnUdpProtocolEvent(evt, player);
    if (evt.type == UdpProtocol::Event::Disconnected) {
        // DisconnectPlayer returns early for a player already marked as gone, so a disconnect
        // first learnt from a peer is not carried out again.
        DisconnectPlayer(player);
        return;
    }
    if (evt.type != UdpProtocol::Event::Input || _local_connect_status[player].disconnected) return;

    UdpMsg::connect_status& status = _local_connect_status[player];
    const int new_generation = evt.u.input.generation;
    const int new_frame = evt.u.input.frame;
    // An input of an older generation is taken only if it directly continues the stored frames.
    // With the status at generation 120, frame 130, an input (60, 131) is accepted and (60, 133)
    // is dropped.
    if (status.generation > new_generation && new_frame != status.last_frame + 1) {
        Log("Dropping input (%d, %d) of player %d: an older generation than (%d, %d) out of order.\n", new_generation,
            new_frame, player, status.generation, status.last_frame);
        return;
    }
    // Sync receives the input before the status names its frame; otherwise a frame could count as
    // confirmed while its input is still missing.
    _sync.AddRemoteInput(player, evt.u.input);
    Log("setting remote connect status for queue %d to %d\n", player, new_frame);
    status.generation = new_generation;
    status.last_frame = new_frame;
}

// A leaving spectator never affects the simulation, so there is no replay here. The slot is not
// given back, and _num_spectators goes on counting it.
void Peer2PeerBackend::OnUdpProtocolSpectatorEvent(UdpProtocol::Event& evt, int spectator)
{
    OnUdpProtocolEvent(evt, 1000 + spectator);
    if (evt.type != UdpProtocol::Event::Disconnected) return;
    _spectators[spectator].Disconnect();
    Event event = MakeEvent(Event::DisconnectedFromPeer);
    event.u.disconnected.player = 1000 + spectator;
    RaiseEvent(event);
}

// Drained before the player events, so that a room answer creates the endpoints before DoPoll goes
// through them.
void Peer2PeerBackend::PollUdpRelayProtocolEvents()
{
    UdpRelayProtocol::Event event;
    while (_relay->GetEvent(event)) OnUdpRelayProtocolEvent(event);
}

// Cases that leave the switch by break raise the event they filled in; those that return have
// either raised it themselves or have nothing to tell the listener.
void Peer2PeerBackend::OnUdpRelayProtocolEvent(UdpRelayProtocol::Event& evt)
{
    using RelayEvent = UdpRelayProtocol::Event;
    Event event = MakeEvent(0);
    switch (evt.type) {
    case RelayEvent::kConnected: {
        const int n = evt.u.connected.room_size;
        const int you = evt.u.connected.you;
        const int start = evt.u.connected.start_frame;
        // An answer is taken once only, because DelayedInit would wipe a running game. The range
        // checks keep the room size and own index within the per-player arrays, and the start
        // frame below the value that stands for no confirmed frame.
        if (_delayed_init_done || n < 1 || n > UDP_MSG_MAX_PLAYERS || you < 0 || you >= n ||
            start >= kNoConfirmedFrame) {
            Log("Dropping room answer (room size %d, you %d, start frame %d).\n", n, you, start);
            return;
        }
        const uint32_t mask = evt.u.connected.connected_mask;
        DelayedInit(n, you, mask);
        if (start >= 0) {
            // The game runs already: this side enters at the start frame and
            // waits for the state of it.
            _game_started = true;
            _have_game_state = false;
            _sync.SetStartFrame(start);
            _start_frames[you] = start;
            for (int i = 0; i < n; ++i) {
                if (!(mask & (1u << i))) continue;
                // Players in the mask are taken as having delivered everything before the start:
                // with a start at 500 their last frame is 499, so the first input awaited from
                // them is 500. Purged slots keep their empty status.
                _local_connect_status[i].last_frame = start - 1;
                _sync.SetLastAddedFrame(i, start - 1);
                _endpoints[i].SetStartState(start);
            }
            // The state of the start frame itself comes from elsewhere, so checksums begin with
            // the first frame after it.
            _next_checksum_frame = start + 1;
        }
        event.code = Event::ConnectedToRelay;
        event.u.connected_to_relay.player_index = you;
        event.u.connected_to_relay.num_players = n;
        RaiseEvent(event);
        return;
    }
    case RelayEvent::kConnectionRejected: event.code = Event::ConnectionRejected; break;
    case RelayEvent::kGameFull: event.code = Event::GameFull; break;
    case RelayEvent::kHighLatency: event.code = Event::LatencyTooHigh; break;
    case RelayEvent::kNotSupportedProtocolVersion:
        event.code = Event::UnsupportedProtocolVersion;
        event.u.unsupported_protocol.reason = evt.u.not_supported.code;
        memcpy(event.u.unsupported_protocol.message, evt.u.not_supported.text, kMaxEventTextSize);
        break;
    case RelayEvent::kEndGame:
        event.code = Event::GameEnded;
        memcpy(event.u.game_ended.message, evt.u.end_game.text, kMaxEventTextSize);
        break;
    case RelayEvent::kChatMsg:
        event.code = Event::ChatMessage;
        event.u.chat.from = evt.u.chat.source;
        event.u.chat.to = evt.u.chat.destination;
        memcpy(event.u.chat.text, evt.u.chat.text, kMaxChatSize);
        break;
    case RelayEvent::kPlayerPrefs:
        event.code = Event::PlayerPrefs;
        event.u.player_prefs.player = evt.u.player_prefs.player;
        // The length came in a message, so it is capped before the copy; taking the minimum while
        // it is still unsigned keeps a huge value from turning negative.
        event.u.player_prefs.length = int(std::min<uint32_t>(evt.u.player_prefs.length, kMaxPlayerPrefsSize));
        memcpy(event.u.player_prefs.data, evt.u.player_prefs.data, size_t(event.u.player_prefs.length));
        break;
    case RelayEvent::kStartGame:
        if (!_synchronizing || !_delayed_init_done) return;
        _game_started = true;
        // Players the relay does not list are dropped first, so CheckInitialSync does not wait for
        // their handshakes.
        PurgeUnconnectedPeers(evt.u.start_game.peers_mask);
        CheckInitialSync();
        return;
    case RelayEvent::kDropPlayer: {
        const int player = evt.u.drop_player.player;
        if (!_synchronizing || !_delayed_init_done) return;
        if (!IsPlayer(player) || player == _local_player) {
            Log("Dropping drop-player for player %d: not a remote player of the room.\n", player);
            return;
        }
        // Only while synchronizing: the slot is made ready for a newcomer, and the relay is told
        // when that is done. A running game loses players through the disconnect path instead.
        ResetRemotePlayer(player);
        _relay->SendPlayerDropped(player);
        return;
    }
    case RelayEvent::kJoinPlayer: {
        const int player = evt.u.join_player.player;
        const int frame = evt.u.join_player.frame;
        if (!_delayed_init_done) return;
        // A relay resending a join whose acknowledgement it lost lands here
        // with the player already back.
        if (!IsPlayer(player) || player == _local_player || _endpoints[player].IsConnected() ||
            _endpoints[player].IsRunning() || frame <= _sync.GetFrameCount() || frame >= kNoConfirmedFrame) {
            Log("Dropping join-player (player: %d, frame: %d) at frame %d.\n", player, frame, _sync.GetFrameCount());
            return;
        }
        JoinPlayer(player, frame);
        event.code = Event::PlayerJoined;
        event.u.player_joined.player = player;
        event.u.player_joined.frame = frame;
        break;
    }
    case RelayEvent::kStateRequest: {
        if (!_delayed_init_done) return;
        // A negative frame asks for the newest frame whose inputs are all known, the one state
        // that will not be rolled back any more. It can still be negative when nothing is
        // confirmed, and is then ignored below.
        const int frame = evt.u.state_request.frame < 0 ? _sync.GetLastConfirmedFrame() : evt.u.state_request.frame;
        // Requests wait until their frame is saved: a frame far ahead would
        // wait for ever, and no more requests wait than there are saved states.
        if (frame > _sync.GetFrameCount() + kMaxStateRequestAhead ||
            (_requested_states.size() >= size_t(kSavedStateSlots) && _requested_states.count(frame) == 0)) {
            Log("Dropping state request for frame %d at frame %d.\n", frame, _sync.GetFrameCount());
            return;
        }
        if (frame >= 0) _requested_states.insert(frame);
        return;
    }
    case RelayEvent::kGameState: OnGameState(evt); return;
    default: return;
    }
    RaiseEvent(event);
}

// Takes the state that a late player needs to enter the game. Nothing in Sync changes until the
// state has passed its checks, been decompressed and been stored, so a dropped one leaves this
// side waiting as before.
void Peer2PeerBackend::OnGameState(const UdpRelayProtocol::Event& evt)
{
    const auto& state = evt.u.game_state;
    const int framecount = _sync.GetFrameCount();
    if (!_delayed_init_done) return;
    // A state ahead of this side cannot be rolled back to; a generation is
    // the frame its timeline began, never after the state's own frame.
    if (state.frame < framecount - 1 || state.frame > framecount || state.generation < 0 || state.generation > state.frame ||
        state.length > uint32_t(kRelayStateDataSize)) {
        Log("Dropping game state (frame: %d, generation: %d, length: %u) at frame %d.\n", state.frame,
            state.generation, unsigned(state.length), framecount);
        return;
    }
    const unsigned char* data = state.data;
    unsigned length = state.length;
    unsigned char* decompressed = nullptr;
    if (state.compressed) {
        unsigned decompressed_size = 0;
        unsigned char* in = const_cast<unsigned char*>(state.data);
        // A failed call may still have left a buffer, which has to be released as well.
        if (!_callbacks->decompress_game_state(in, length, decompressed, decompressed_size) || !decompressed) {
            if (decompressed) _callbacks->free_buffer(decompressed);
            Log("Dropping game state of frame %d: it does not decompress.\n", state.frame);
            return;
        }
        data = decompressed;
        length = decompressed_size;
    }
    // The length is tested before the cast, since a decompressed size above INT_MAX would become
    // negative.
    const bool stored = length <= unsigned(INT_MAX) && _sync.SetSavedState(state.generation, state.frame, data,
                                                                           int(length));
    if (decompressed) _callbacks->free_buffer(decompressed);
    if (!stored) {
        Log("Dropping game state of frame %d: it could not be stored.\n", state.frame);
        return;
    }
    // Lifts the wait in CheckInitialSync. The steps after it need the stored state, because
    // AdjustSimulation goes back to exactly that frame.
    _have_game_state = true;
    _sync.SetStartGeneration(state.generation);
    _sync.AdjustSimulation(state.frame);
    for (int i = 0; i < _num_players; ++i) _sync.SetLastAddedGenerationForFrame(i, state.generation, state.frame);
}

// The first endpoint that claims the message gets it, and a message nobody claims is dropped.
// Player endpoints share the relay's address, so the sender alone does not tell them apart and
// HandlesMsg is given the message too.
void Peer2PeerBackend::OnMsg(sockaddr_in& from, UdpMsg* msg, int len)
{
    for (int i = 0; i < _num_players; ++i) {
        if (_endpoints[i].HandlesMsg(from, msg)) {
            _endpoints[i].OnMsg(msg, len);
            return;
        }
    }
    for (int i = 0; i < _num_spectators; ++i) {
        if (_spectators[i].HandlesMsg(from, msg)) {
            _spectators[i].OnMsg(msg, len);
            return;
        }
    }
}

void Peer2PeerBackend::OnRelayMsg(sockaddr_in& from, UdpRelayMsg* msg, int len)
{
    Log("Received relay msg: %u, type: %u.\n", msg->message_id, unsigned(msg->type));
    if (!_relay->HandlesMsg(from)) {
        Log("Dropping relay msg from another address than the relay's.\n");
        return;
    }
    if (msg->type == UdpRelayMsg::StateResponse) {
        // The length must be carried whole: 29 bytes of header and fields
        // come before the data.
        const int arrived = std::clamp(len - 29, 0, kRelayStateDataSize);
        // A datagram of 129 bytes carries 100 data bytes, so a stated length of 100 passes and 101
        // is dropped. One shorter than 29 bytes counts as carrying none. Without this test a
        // reader trusting the length would go past what arrived.
        if (msg->u.state_response.length > uint32_t(arrived)) {
            Log("Dropping state response of length %u: %d data bytes arrived.\n", msg->u.state_response.length,
                arrived);
            return;
        }
    }
    _relay->OnMsg(msg);
}

// The struct is cleared first, so figures the endpoint does not fill in read as zero.
int Peer2PeerBackend::GetNetworkStats(NetworkStats& stats, int player)
{
    if (!IsPlayer(player)) return RESULT_PLAYER_OUT_OF_RANGE;
    stats = NetworkStats{};
    _endpoints[player].GetNetworkStats(stats);
    return RESULT_OK;
}

// A negative delay switches to the adaptive mode, in which DoPoll picks the value; the current
// delay holds until then. A fixed delay is remembered as well, for DelayedInit to apply if the
// room is not known yet.
int Peer2PeerBackend::SetFrameDelay(int delay)
{
    if (delay < 0) {
        _adaptive_frame_delay = true;
        return RESULT_OK;
    }
    _adaptive_frame_delay = false;
    _requested_frame_delay = delay;
    if (_delayed_init_done && _local_player >= 0) _sync.SetFrameDelay(_local_player, delay);
    return RESULT_OK;
}

// Stored as well as applied, so endpoints and spectators added later start with the same value.
int Peer2PeerBackend::SetDisconnectTimeout(int timeout)
{
    _disconnect_timeout = timeout;
    for (int i = 0; i < _num_players; ++i) {
        if (_endpoints[i].IsInitialized()) _endpoints[i].SetDisconnectTimeout(timeout);
    }
    for (int i = 0; i < _num_spectators; ++i) {
        if (_spectators[i].IsInitialized()) _spectators[i].SetDisconnectTimeout(timeout);
    }
    return RESULT_OK;
}

int Peer2PeerBackend::SetDisconnectNotifyStart(int timeout)
{
    _disconnect_notify_start = timeout;
    for (int i = 0; i < _num_players; ++i) {
        if (_endpoints[i].IsInitialized()) _endpoints[i].SetDisconnectNotifyStart(timeout);
    }
    for (int i = 0; i < _num_spectators; ++i) {
        if (_spectators[i].IsInitialized()) _spectators[i].SetDisconnectNotifyStart(timeout);
    }
    return RESULT_OK;
}

// Takes effect at the next poll. The checksum cursor stands still while reporting is off, so
// switching it on resumes from where it stood.
int Peer2PeerBackend::SetReportChecksum(bool report)
{
    _report_checksums = report;
    return RESULT_OK;
}

// Lets Sync begin a new generation, then brings the connection records and the peers in line with
// it. When do_sync is false, or Sync refuses, the records stay untouched.
int Peer2PeerBackend::SyncOnFrame(bool do_sync)
{
    if (!_delayed_init_done) return RESULT_NOT_SYNCHRONIZED;
    const int frame = _sync.GetFrameCount();
    if (!_sync.SyncOnFrame(do_sync, GetActivePlayers(frame))) return RESULT_SYNC_ON_FRAME_FAILED;
    if (!do_sync) return RESULT_OK;
    const int generation = _sync.GetCurrentGeneration();
    for (int i = 0; i < _num_players; ++i) {
        if (!_endpoints[i].IsRunning()) continue;
        // A player whose record is of another generation has sent nothing for the new one yet, so
        // their progress is set to the frame it begins at.
        if (_local_connect_status[i].generation != generation) _local_connect_status[i].last_frame = frame;
        _endpoints[i].OnNewGeneration(generation);
    }
    // Checksums restart with the new generation, which also makes ReportChecksum go frame by frame
    // again for its first frames.
    _next_checksum_frame = generation;
    return RESULT_OK;
}

// Only asks the relay. The start comes back as kStartGame, which sets _game_started and lets
// CheckInitialSync go on, so a success here does not mean the game is running.
int Peer2PeerBackend::StartGame()
{
    if (!_delayed_init_done) return RESULT_NOT_SYNCHRONIZED;
    if (!_synchronizing) return RESULT_INVALID_REQUEST;
    _relay->SendStartGameRequest(GetConnectedPeers());
    return RESULT_OK;
}

int Peer2PeerBackend::SendChatMsg(const char* text, int to)
{
    if (!text) return RESULT_INVALID_REQUEST;
    _relay->SendChatMsg(text, to);
    return RESULT_OK;
}

// A null pointer is allowed only with length 0. Once the game runs, the call is accepted but has
// no effect.
int Peer2PeerBackend::SetPlayerPrefs(char* data, unsigned length)
{
    if (!_use_player_prefs || (!data && length)) return RESULT_INVALID_REQUEST;
    if (!_synchronizing) return RESULT_OK;
    if (length > unsigned(kMaxPlayerPrefsSize)) return RESULT_PLAYER_PREFS_TOO_LONG;
    _relay->SetPlayerPrefs(data, length);
    return RESULT_OK;
}

int Peer2PeerBackend::SetPlayerToken(const char* token)
{
    return _relay->SetPlayerToken(token);
}

// The value is not remembered: it reaches the relay and the endpoints running now, not those that
// start later.
int Peer2PeerBackend::SetExtraNetworkLatency(int ms)
{
    for (int i = 0; i < _num_players; ++i) {
        if (_endpoints[i].IsRunning()) _endpoints[i].SetSendLatency(ms);
    }
    _relay->SetExtraLatency(ms);
    return RESULT_OK;
}

int Peer2PeerBackend::GetLastConfirmedFrame()
{
    return _delayed_init_done ? _sync.GetLastConfirmedFrame() : -1;
}

// Rates are measured between two calls. The first call only records the counters, and one that
// comes too early leaves the caller's earlier figures in place.
void Peer2PeerBackend::UpdateStats(Stats& stats)
{
    if (!_delayed_init_done || _num_players == 0) return;
    const uint32_t now = RollbackPlatform::GetCurrentTimeMS();
    if (!_stats_base.started) {
        _stats_base.started = true;
        _stats_base.time = now;
        _stats_base.packets_sent = _udp.packets_sent;
        _stats_base.packets_received = _udp.packets_received;
        _stats_base.bytes_sent = _udp.bytes_sent;
        _stats_base.bytes_received = _udp.bytes_received;
        return;
    }
    const uint32_t elapsed = now - _stats_base.time;
    // Besides smoothing the rates, this keeps the divisions below from dividing by zero.
    if (elapsed < kStatsInterval) return;

    // Counter deltas wrap with the counters.
    stats.packets_sent_per_second = int(uint64_t(_udp.packets_sent - _stats_base.packets_sent) * 1000 / elapsed);
    stats.packets_received_per_second =
        int(uint64_t(_udp.packets_received - _stats_base.packets_received) * 1000 / elapsed);
    // Bits per millisecond are the same as kilobits per second, so no factor of 1000 appears here:
    // 50000 bytes in 500 ms give 800.
    stats.kbps_sent = int(uint64_t(_udp.bytes_sent - _stats_base.bytes_sent) * 8 / elapsed);
    stats.kbps_received = int(uint64_t(_udp.bytes_received - _stats_base.bytes_received) * 8 / elapsed);
    stats.frame_rate = _frame_rate.GetAverage();
    stats.rolled_back_frames = _sync.GetRollbackFrames();
    stats.local_frame_delay = _local_player >= 0 ? _sync.GetFrameDelay(_local_player) : 0;
    stats.timesync_wait_frames = _timesync_wait_frames;
    stats.refused_local_inputs = _sync.GetRejectedInputs();
    stats.relay_ping = int(_relay->GetAveragePing());

    int peers = 0;
    // Counts with the same test the loop below uses, so the index into the resized peer list
    // cannot run past its end.
    for (int i = 0; i < _num_players; ++i) peers += _endpoints[i].IsInitialized() ? 1 : 0;
    stats.ResizePeers(peers);
    int at = 0;
    for (int i = 0; i < _num_players; ++i) {
        const UdpProtocol& endpoint = _endpoints[i];
        if (!endpoint.IsInitialized()) continue;
        PeerStats& peer = stats.peers[at++];
        peer.player_index = i;
        peer.local_frame_advantage = endpoint.GetLocalFrameAdvantage();
        peer.round_trip_time = endpoint.GetRoundTripTime();
        peer.frame_rate = endpoint.GetRemoteFrameRate();
        peer.frame_delay = endpoint.GetRemoteFrameDelay();
    }

    // The base moves only after a full report, so each set of rates covers just the time since the
    // previous one.
    _stats_base.time = now;
    _stats_base.packets_sent = _udp.packets_sent;
    _stats_base.packets_received = _udp.packets_received;
    _stats_base.bytes_sent = _udp.bytes_sent;
    _stats_base.bytes_received = _udp.bytes_received;
}
