/*
 * Holds back the running event of a local game until its start conditions are met, and passes
 * preferences and chat straight back to the listener as events, since there is no peer to send
 * them to.
 */
#include "multiplayer/lib/backends/start_gate.h"

#include <cstring>

void StartGate::Poll()
{
    if (_running) return;
    if ((_manual_start || _use_player_prefs) && !_start_requested) return;
    // Set before the callback, so a Poll made from inside it cannot raise the event twice.
    _running = true;
    Event event;
    memset(&event, 0, sizeof event);
    event.code = Event::Running;
    _callbacks->on_event(event);
}

int StartGate::StartGame()
{
    // With preferences in use, SetPlayerPrefs must have succeeded once before the start can be
    // requested.
    if (_use_player_prefs && !_prefs_set) return RESULT_INVALID_REQUEST;
    _start_requested = true;
    return RESULT_OK;
}

int StartGate::SetPlayerPrefs(const char* data, unsigned length, int player)
{
    // Null data is accepted only with length 0.
    if (!_use_player_prefs || _running || (!data && length)) return RESULT_INVALID_REQUEST;
    if (length > unsigned(kMaxPlayerPrefsSize)) return RESULT_PLAYER_PREFS_TOO_LONG;
    Event event;
    memset(&event, 0, sizeof event);
    event.code = Event::PlayerPrefs;
    event.u.player_prefs.player = player;
    event.u.player_prefs.length = int(length);
    if (length) memcpy(event.u.player_prefs.data, data, length);
    _callbacks->on_event(event);
    _prefs_set = true;
    return RESULT_OK;
}

int StartGate::SendChatMsg(const char* text, int to)
{
    Event event;
    memset(&event, 0, sizeof event);
    event.code = Event::ChatMessage;
    event.u.chat.from = 0;
    event.u.chat.to = to;
    // The field holds up to 128 bytes; a full field carries no terminator.
    if (text) memcpy(event.u.chat.text, text, strnlen(text, kMaxChatSize));
    _callbacks->on_event(event);
    return RESULT_OK;
}
