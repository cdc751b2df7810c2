/*
 * Holds at most one running backend and forwards the game's calls to it. A start function ends the
 * earlier game, builds the backend for its mode and installs it; from then on the other calls
 * reach that backend until close or another start. Without a backend they return
 * RESULT_INVALID_SESSION, except get_last_confirmed_frame, which returns -1. The game has to call
 * idle regularly, since that is where the backend is polled and the statistics are refreshed.
 */
#include "multiplayer/lib/session.h"

#include "multiplayer/lib/backends/backend.h"
#include "multiplayer/lib/backends/p2p.h"
#include "multiplayer/lib/backends/singleplayer.h"
#include "multiplayer/lib/backends/spectator.h"
#include "multiplayer/lib/backends/synctest.h"
#include "multiplayer/lib/game_input.h"

// Both are defined here, where backend.h has made Backend a complete type, because deleting the
// owned backend needs its full definition.
Session::Session() = default;
Session::~Session() = default;

// The argument is already built when this body runs, so the reset below cannot free a port for the
// new backend's constructor. Starters that need the old game gone before they build call
// Replace(nullptr) first.
void Session::Replace(std::unique_ptr<Backend> backend)
{
    // The earlier game goes first: its socket may hold the port the new one
    // asks for.
    _backend.reset();
    _backend = std::move(backend);
}

int Session::start_singleplayer(SessionListener* listener, bool manual_start, bool use_player_prefs)
{
    Replace(std::make_unique<SinglePlayerBackend>(listener, manual_start, use_player_prefs));
    return RESULT_OK;
}

int Session::start_synctest(SessionListener* listener, const char* game, int num_players, int input_size,
                            bool manual_start, bool use_player_prefs)
{
    // Runs before the checks, so a rejected request still ends the earlier game and leaves no
    // session.
    Replace(nullptr);
    if (num_players < 1 || input_size < 1 || input_size > kGameInputCapacity) return RESULT_INVALID_REQUEST;
    Replace(std::make_unique<SyncTestBackend>(listener, game, num_players, input_size, manual_start,
                                              use_player_prefs));
    return RESULT_OK;
}

// The limit applies to all players together: 4 players with 10 bytes each need room for 40. The
// product is taken in 64 bits because 65536 * 65536 does not fit an int and could otherwise slip
// past the check.
int Session::start_spectating(SessionListener* listener, const char* game, int num_players, int input_size,
                              unsigned short local_port, char* host_address, unsigned short host_port)
{
    Replace(nullptr);
    // The host sends every player's input in one record.
    if (num_players < 1 || input_size < 1 || int64_t(num_players) * input_size > kGameInputCapacity) {
        return RESULT_INVALID_REQUEST;
    }
    auto backend = std::make_unique<SpectatorBackend>(listener, game, local_port, num_players, input_size,
                                                      host_address, host_port);
    // The backend is still a local here, so a failed start destroys it on return and the session
    // stays empty.
    if (!backend->IsReady()) return RESULT_GENERAL_FAILURE;
    _backend = std::move(backend);
    return RESULT_OK;
}

int Session::start_relay(SessionListener* listener, const char* game, int input_size, unsigned client_id,
                         const char* relay_address, unsigned short relay_port, long long room_id,
                         const char* player_token, bool manual_start, bool use_player_prefs)
{
    Replace(nullptr);
    if (input_size < 1 || input_size > kGameInputCapacity) return RESULT_INVALID_REQUEST;
    auto backend = std::make_unique<Peer2PeerBackend>(listener, game, input_size, client_id, relay_address,
                                                      relay_port, room_id, manual_start, use_player_prefs);
    if (!backend->IsReady()) return RESULT_GENERAL_FAILURE;
    _backend = std::move(backend);
    // The backend is already installed at this point. An error from the token is returned with the
    // session open, unlike the failures above, and close() is still needed to end it.
    return _backend->SetPlayerToken(player_token);
}

int Session::add_player(Player& player, int& handle)
{
    return _backend ? _backend->AddPlayer(player, handle) : RESULT_INVALID_SESSION;
}

int Session::add_local_input(int handle, void* values, int size)
{
    if (!_backend) return RESULT_INVALID_SESSION;
    // A null pointer is accepted only with size 0. The upper bound keeps the input within the
    // capacity of one game input before the backend sees it.
    if (size < 0 || size > kGameInputCapacity || (size && !values)) return RESULT_INVALID_REQUEST;
    return _backend->AddLocalInput(handle, values, size);
}

int Session::synchronize_input(void* values, int size, int& disconnect_flags)
{
    if (!_backend) return RESULT_INVALID_SESSION;
    // Only negative sizes and a missing buffer are refused here; an upper limit is left to the
    // backend. On either early return disconnect_flags is not written.
    if (size < 0 || (size && !values)) return RESULT_INVALID_REQUEST;
    return _backend->SyncInput(values, size, disconnect_flags);
}

int Session::advance_frame()
{
    return _backend ? _backend->IncrementFrame() : RESULT_INVALID_SESSION;
}

int Session::disconnect_player(int player)
{
    return _backend ? _backend->DisconnectPlayer(player) : RESULT_INVALID_SESSION;
}

int Session::get_network_stats(int player, NetworkStats& stats)
{
    return _backend ? _backend->GetNetworkStats(stats, player) : RESULT_INVALID_SESSION;
}

int Session::set_frame_delay(int frame_delay)
{
    return _backend ? _backend->SetFrameDelay(frame_delay) : RESULT_INVALID_SESSION;
}

int Session::set_disconnect_timeout(int timeout)
{
    return _backend ? _backend->SetDisconnectTimeout(timeout) : RESULT_INVALID_SESSION;
}

int Session::set_disconnect_notify_start(int timeout)
{
    return _backend ? _backend->SetDisconnectNotifyStart(timeout) : RESULT_INVALID_SESSION;
}

int Session::set_report_checksum(bool report)
{
    return _backend ? _backend->SetReportChecksum(report) : RESULT_INVALID_SESSION;
}

int Session::use_random_input(bool enabled)
{
    return _backend ? _backend->UseRandomInput(enabled) : RESULT_INVALID_SESSION;
}

int Session::sync_on_frame(bool do_sync)
{
    return _backend ? _backend->SyncOnFrame(do_sync) : RESULT_INVALID_SESSION;
}

int Session::start_game()
{
    return _backend ? _backend->StartGame() : RESULT_INVALID_SESSION;
}

int Session::send_chat_message(const char* text, int to)
{
    return _backend ? _backend->SendChatMsg(text, to) : RESULT_INVALID_SESSION;
}

int Session::set_player_prefs(char* data, unsigned length)
{
    return _backend ? _backend->SetPlayerPrefs(data, length) : RESULT_INVALID_SESSION;
}

int Session::set_player_prefs(char* data, unsigned length, unsigned player)
{
    return _backend ? _backend->SetPlayerPrefs(data, length, player) : RESULT_INVALID_SESSION;
}

int Session::set_extra_network_latency(int ms)
{
    return _backend ? _backend->SetExtraNetworkLatency(ms) : RESULT_INVALID_SESSION;
}

int Session::get_last_confirmed_frame()
{
    return _backend ? _backend->GetLastConfirmedFrame() : -1;
}

int Session::idle()
{
    if (!_backend) return RESULT_INVALID_SESSION;
    // The backend is used again after the poll, so nothing that runs inside DoPoll may close or
    // restart this session. The statistics are refreshed even when the poll reports an error, and
    // the poll's result is what the caller gets.
    const int result = _backend->DoPoll();
    _backend->UpdateStats(_stats);
    return result;
}

int Session::close()
{
    // A second close in a row finds no backend and returns RESULT_INVALID_SESSION.
    if (!_backend) return RESULT_INVALID_SESSION;
    _backend.reset();
    return RESULT_OK;
}
