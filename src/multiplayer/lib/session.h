// The one object through which the engine drives a rollback game: it holds
// the backend of the kind of game being played and forwards every call to it.
// Without a backend every call gives RESULT_INVALID_SESSION.
#pragma once

#include <cstdint>
#include <memory>

#include "multiplayer/lib/types.h"

class Backend;

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Each start replaces any earlier game. A start whose sizes cannot be
    // carried gives RESULT_INVALID_REQUEST, a spectator that cannot bind its
    // port or resolve its host gives RESULT_GENERAL_FAILURE; the session then
    // has no game.
    int start_singleplayer(SessionListener* listener, bool manual_start, bool use_player_prefs);
    int start_synctest(SessionListener* listener, const char* game, int num_players, int input_size,
                       bool manual_start, bool use_player_prefs);
    int start_spectating(SessionListener* listener, const char* game, int num_players, int input_size,
                         unsigned short local_port, char* host_address, unsigned short host_port);
    // Gives the result of setting the player token (the game stays when the
    // token is refused); a relay address that does not resolve or a socket
    // that cannot be bound gives RESULT_GENERAL_FAILURE and no game.
    int start_relay(SessionListener* listener, const char* game, int input_size, unsigned client_id,
                    const char* relay_address, unsigned short relay_port, long long room_id, const char* player_token,
                    bool manual_start, bool use_player_prefs);

    int add_player(Player& player, int& handle);
    int add_local_input(int handle, void* values, int size);
    int synchronize_input(void* values, int size, int& disconnect_flags);
    int advance_frame();
    int disconnect_player(int player);
    int get_network_stats(int player, NetworkStats& stats);
    int set_frame_delay(int frame_delay);
    int set_disconnect_timeout(int timeout);
    int set_disconnect_notify_start(int timeout);
    int set_report_checksum(bool report);
    int use_random_input(bool enabled);
    int sync_on_frame(bool do_sync);
    int start_game();
    int send_chat_message(const char* text, int to);
    int set_player_prefs(char* data, unsigned length);
    int set_player_prefs(char* data, unsigned length, unsigned player);
    int set_extra_network_latency(int ms);
    int get_last_confirmed_frame();

    // Polls the backend and refreshes the statistics; gives the poll's result.
    int idle();
    int close();

    const Stats& GetStats() const { return _stats; }

private:
    void Replace(std::unique_ptr<Backend> backend);

    std::unique_ptr<Backend> _backend;
    Stats _stats;
};
