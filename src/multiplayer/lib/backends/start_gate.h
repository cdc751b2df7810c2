// When a local game (single player or sync test) may run: at once, or with
// manual start or player preferences only once the start was asked for.
#pragma once

#include "multiplayer/lib/types.h"

class StartGate {
public:
    StartGate(SessionListener* callbacks, bool manual_start, bool use_player_prefs)
        : _callbacks(callbacks), _manual_start(manual_start), _use_player_prefs(use_player_prefs) {}

    // Raises the running event once the game may start.
    void Poll();
    bool IsRunning() const { return _running; }
    int StartGame();
    int SetPlayerPrefs(const char* data, unsigned length, int player);
    int SendChatMsg(const char* text, int to);

private:
    SessionListener* _callbacks;
    bool _manual_start;
    bool _use_player_prefs;
    bool _prefs_set = false;
    bool _start_requested = false;
    bool _running = false;
};
