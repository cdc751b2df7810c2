/*
 * Checks that the game is deterministic by running each frame twice and comparing checksums. The
 * game's own SyncInput and IncrementFrame make the first run; IncrementFrame then records its
 * input, state and checksum and calls Verify, which loads the previous frame and has the listener
 * advance again. That second run comes back through the same two methods, and _rollingback tells
 * them to replay the recorded input and to record nothing. Frames around a synchronisation are
 * left unchecked.
 */
#include "multiplayer/lib/backends/synctest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "multiplayer/lib/platform.h"

SyncTestBackend::SyncTestBackend(SessionListener* callbacks, const char*, int num_players, int input_size,
                                 bool manual_start, bool use_player_prefs)
    : _callbacks(callbacks),
      _sync(nullptr),
      _gate(callbacks, manual_start, use_player_prefs),
      _num_players(num_players),
      _input_size(input_size)
{
    // The Sync only saves and loads states here: it has no input queues.
    Sync::Config config{callbacks, MAX_PREDICTION_FRAMES, 0, input_size};
    _sync.Init(config);
    _current_input.assign(size_t(num_players) * size_t(input_size), 0);
    _last_input = _current_input;
    _saved.frame = -1;
    _saved.checksum = 0;
}

int SyncTestBackend::DoPoll()
{
    _gate.Poll();
    return RESULT_OK;
}

int SyncTestBackend::AddPlayer(Player& player, int& handle)
{
    if (player.player_num < 1 || player.player_num > _num_players) return RESULT_PLAYER_OUT_OF_RANGE;
    handle = player.player_num - 1;
    return RESULT_OK;
}

int SyncTestBackend::AddLocalInput(int handle, void* values, int size)
{
    if (!_gate.IsRunning()) return RESULT_NOT_SYNCHRONIZED;
    if (handle < 0 || handle >= _num_players) return RESULT_PLAYER_OUT_OF_RANGE;
    if (size < 0 || size > _input_size || (size && !values)) return RESULT_INVALID_REQUEST;
    const unsigned char* bytes = static_cast<const unsigned char*>(values);
    // Players lie side by side: with 4-byte inputs, handle 1 starts at byte 4.
    unsigned char* slot = _current_input.data() + size_t(handle) * size_t(_input_size);
    for (int i = 0; i < size; ++i) slot[i] |= bytes[i];
    return RESULT_OK;
}

int SyncTestBackend::SyncInput(void* values, int size, int& disconnect_flags)
{
    const size_t needed = _current_input.size();
    if (size < 0 || size_t(size) < needed || !values) return RESULT_INVALID_REQUEST;
    // The second run gets the recorded input, so neither new local input nor rand() can make it
    // differ from the first.
    const std::vector<unsigned char>* inputs = &_saved.input;
    if (!_rollingback) {
        // The first check loads frame 0, as _last_verified starts at 0, so that state has to exist
        // before the game changes it.
        if (_sync.GetFrameCount() == 0) _sync.SaveCurrentFrame();
        // On by default: bytes added for players 2 and up are overwritten here unless
        // UseRandomInput(false) was called.
        if (_random_input) {
            // Player 1 keeps what the game added; the others press at random.
            for (size_t i = size_t(_input_size); i < needed; ++i) _current_input[i] = uint8_t(rand());
        }
        // Kept apart because IncrementFrame clears _current_input before it records the frame's
        // input.
        _last_input = _current_input;
        inputs = &_last_input;
    }
    memcpy(values, inputs->data(), needed);
    disconnect_flags = 0;
    return RESULT_OK;
}

int SyncTestBackend::IncrementFrame()
{
    _sync.IncrementFrame();
    std::fill(_current_input.begin(), _current_input.end(), 0);
    // The call made by the second run ends here. Going on would overwrite the record it is to be
    // compared with and enter Verify again.
    if (_rollingback) return RESULT_OK;

    const int frame = _sync.GetFrameCount();
    const Sync::SavedFrame& saved = _sync.GetLastSavedFrame();
    _saved.frame = frame;
    _saved.input = _last_input;
    // Copied, because ReportMismatch needs the first run's bytes next to those the second run
    // saves.
    _saved.state.assign(saved.buf, saved.buf + saved.cbuf);
    _saved.checksum = saved.checksum;

    // Loading across the frame of a synchronisation (a room change) would
    // replay a timeline that no longer exists.
    const int completed = frame - 1;
    // With SyncOnFrame called at count 10, completed frames 10 and 11 go unchecked. _last_verified
    // still moves on to 12, so the next check, for frame 13, loads 12 and does not reach back
    // across the synchronisation.
    if (_sync_on_frame >= 0 && (completed == _sync_on_frame || completed == _sync_on_frame + 1)) {
        _last_verified = frame;
        return RESULT_OK;
    }
    if (_last_verified < frame) Verify(frame);
    return RESULT_OK;
}

void SyncTestBackend::Verify(int frame)
{
    if (!_sync.HasSavedState(_last_verified)) {
        // The game failed to save that frame: there is nothing to run again
        // from, and the test goes on from the new frame.
        fprintf(stderr, "Frame %d cannot be verified: no state was saved for frame %d\n", frame, _last_verified);
        _last_verified = frame;
        return;
    }
    _sync.LoadFrame(_last_verified);
    _rollingback = true;
    // The listener must call SyncInput and IncrementFrame in here, just as in a normal frame,
    // while _rollingback is set.
    _callbacks->advance_frame();
    _rollingback = false;

    // The counts differ if the second run did not advance the session by exactly the one frame.
    if (_sync.GetFrameCount() != _saved.frame) {
        fprintf(stderr, "Frame number %d does not match saved frame number %d\n", _sync.GetFrameCount(), _saved.frame);
        RollbackPlatform::DebugBreak();
    }
    const uint32_t checksum = _sync.GetLastSavedFrame().checksum;
    if (checksum != _saved.checksum) ReportMismatch(_saved.frame, checksum);
    // The next check starts from this frame, so each one normally reruns a single frame.
    _last_verified = frame;
}

void SyncTestBackend::ReportMismatch(int frame, uint32_t checksum)
{
    // Must be read right after the second run, while the last saved frame is still the one that
    // run produced.
    Sync::SavedFrame& rerun = _sync.GetLastSavedFrame();
    _callbacks->log_game_state("state-original.log", _saved.state.data(), int(_saved.state.size()));
    _callbacks->log_game_state("state-rollback.log", rerun.buf, rerun.cbuf);
    _callbacks->log_game_state_diff(_saved.state.data(), int(_saved.state.size()), rerun.buf, rerun.cbuf);
    fprintf(stderr, "Checksum for frame %d does not match saved (%u != %u)\n", frame, checksum, _saved.checksum);
    RollbackPlatform::DebugBreak();
}

int SyncTestBackend::UseRandomInput(bool enabled)
{
    _random_input = enabled;
    return RESULT_OK;
}

int SyncTestBackend::SyncOnFrame(bool)
{
    _sync_on_frame = _sync.GetFrameCount();
    return RESULT_OK;
}

int SyncTestBackend::GetLastConfirmedFrame()
{
    // Between frames the count is one ahead of the last completed frame: count 5 gives 4. During
    // the second run the count itself is the frame being replayed. Before the first frame the
    // result is held at 0.
    const int frame = _rollingback ? _sync.GetFrameCount() : _sync.GetFrameCount() - 1;
    return frame < 0 ? 0 : frame;
}
