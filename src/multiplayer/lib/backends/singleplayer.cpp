/*
 * Runs a session for one local player by gathering input bytes into a single buffer, copying them
 * out on SyncInput and clearing them on IncrementFrame, while the start gate refuses input until a
 * poll has raised the running event.
 */
#include "multiplayer/lib/backends/singleplayer.h"

#include <cstring>

SinglePlayerBackend::SinglePlayerBackend(SessionListener* callbacks, bool manual_start, bool use_player_prefs)
    : _gate(callbacks, manual_start, use_player_prefs)
{
}

int SinglePlayerBackend::DoPoll()
{
    _gate.Poll();
    return RESULT_OK;
}

int SinglePlayerBackend::AddPlayer(Player& player, int& handle)
{
    if (player.player_num != 1) return RESULT_PLAYER_OUT_OF_RANGE;
    handle = 0;
    return RESULT_OK;
}

int SinglePlayerBackend::AddLocalInput(int, void* values, int size)
{
    if (!_gate.IsRunning()) return RESULT_NOT_SYNCHRONIZED;
    if (size < 0 || size > kGameInputCapacity || (size && !values)) return RESULT_INVALID_REQUEST;
    const unsigned char* bytes = static_cast<const unsigned char*>(values);
    // OR merges several calls within one frame: 0x01 and then 0x04 leave 0x05.
    for (int i = 0; i < size; ++i) _input[i] |= bytes[i];
    return RESULT_OK;
}

int SinglePlayerBackend::SyncInput(void* values, int size, int& disconnect_flags)
{
    if (size < 0 || size > kGameInputCapacity || (size && !values)) return RESULT_INVALID_REQUEST;
    if (size) memcpy(values, _input, size_t(size));
    disconnect_flags = 0;
    return RESULT_OK;
}

int SinglePlayerBackend::IncrementFrame()
{
    // The count starts at -1, so the first call makes frame 0 the last confirmed one.
    ++_frame;
    memset(_input, 0, sizeof _input);
    return RESULT_OK;
}
