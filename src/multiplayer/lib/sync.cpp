/*
 * Keeps the simulated frames in step with the inputs of all players. Local and remote inputs are
 * filed in the queue of their player, SynchronizeInputs hands out the set for the current frame,
 * and IncrementFrame counts the frame and saves the state reached. CheckSimulation looks for the
 * earliest frame run with a wrong input, and AdjustSimulation loads that frame's state and runs
 * forward again. _framecount and the ring of saved states tie these steps together. Init has to
 * come first, since it supplies the listener and creates the queues.
 */
#include "multiplayer/lib/sync.h"

#include <cstring>

#include "multiplayer/lib/platform.h"

// Fletcher-32 over little-endian 16-bit words read as signed values. The sums
// are 32-bit and wrap as two's complement, so that every participant computes
// the same value for the same state.
uint32_t fletcher32_checksum(const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    int32_t sum1 = 0xFFFF;
    int32_t sum2 = 0xFFFF;
    size_t words = length / 2;
    while (words) {
        // The sums are folded after every 360 words. As they may wrap within a block, the fold
        // positions are part of the result: another block size can give another checksum for the
        // same state.
        size_t block = words > 360 ? 360 : words;
        words -= block;
        do {
            const int16_t word = int16_t(uint16_t(p[0] | (p[1] << 8)));
            sum1 = int32_t(uint32_t(sum1) + uint32_t(int32_t(word)));
            sum2 = int32_t(uint32_t(sum2) + uint32_t(sum1));
            p += 2;
        } while (--block);
        sum1 = (sum1 >> 16) + (sum1 & 0xFFFF);
        sum2 = (sum2 >> 16) + (sum2 & 0xFFFF);
    }
    if (length & 1) {
        sum1 = int32_t(uint32_t(sum1) + *p);
        sum2 = int32_t(uint32_t(sum2) + uint32_t(sum1));
    }
    // Without data both sums are still 0xFFFF, so the result is 0xFFFFFFFF; data may then be null,
    // as it is not read.
    const uint32_t high = uint32_t((sum2 & 0xFFFF) + (sum2 >> 16)) & 0xFFFF;
    const uint32_t low = uint32_t((sum1 >> 16) + (sum1 & 0xFFFF));
    return (high << 16) | low;
}

Sync::Sync(UdpMsg::connect_status* connect_status)
    : _callbacks(nullptr),
      _last_saved_frame(GameInput::NullFrame),
      _config{},
      _rollingback(false),
      _last_confirmed_frame(GameInput::NullFrame),
      _current_generation(0),
      _reset_on_frame(GameInput::NullFrame),
      _rerun_frame(GameInput::NullFrame),
      _framecount(0),
      _max_prediction_frames(0),
      _rollback_frames(0),
      _rejected_inputs(0),
      _local_connect_status(connect_status)
{
    // Frame numbers start at NullFrame because a zero would make an unused slot pass for a saved
    // frame 0.
    for (SavedFrame& saved : _savedstate.frames) saved = SavedFrame{nullptr, 0, nullptr, 0, GameInput::NullFrame, 0, 0};
}

// Buffers go back to the listener here, so the listener has to outlive this object.
Sync::~Sync()
{
    for (SavedFrame& saved : _savedstate.frames) FreeBuffers(saved);
}

void Sync::FreeBuffers(SavedFrame& saved)
{
    if (saved.buf && _callbacks) _callbacks->free_buffer(saved.buf);
    if (saved.extra && _callbacks) _callbacks->free_buffer(saved.extra);
    saved.buf = nullptr;
    saved.cbuf = 0;
    saved.extra = nullptr;
    saved.cextra = 0;
}

void Sync::Init(const Config& config)
{
    _config = config;
    _callbacks = config.callbacks;
    _max_prediction_frames = config.num_prediction_frames;
    _framecount = 0;
    _rollingback = false;
    _rollback_frames = 0;
    _rejected_inputs = 0;
    _input_queues.assign(size_t(config.num_players > 0 ? config.num_players : 0), InputQueue(config.input_size));
    for (int i = 0; i < int(_input_queues.size()); ++i) _input_queues[size_t(i)].Init(i, config.input_size);
}

int Sync::GetMinFrameWithAllInputs(const std::vector<bool>& player_is_active)
{
    RB_ASSERT(player_is_active.size() == (size_t)_config.num_players);
    // A player with no input yet has confirmed nothing: the minimum is then
    // -1 whatever the order of the queues, so the barrier holds this side
    // back instead of letting it run past every state it could roll back to.
    int result = GameInput::NullFrame;
    bool first = true;
    for (int i = 0; i < _config.num_players; ++i) {
        // Inactive players are skipped so that they cannot hold the others back: with 12, 9 and 15
        // confirmed and the second player inactive the result is 12.
        if (!player_is_active[size_t(i)]) continue;
        const int frame = _input_queues[size_t(i)].GetLastConfirmedFrame();
        Log("considering last confirmed frame %d reported by queue %d.\n", frame, i);
        if (first || frame < result) result = frame;
        first = false;
    }
    return result;
}

int Sync::AddLocalInput(int queue, GameInput& input, const std::vector<bool>& player_is_active,
                        const std::vector<GameInput>** stored)
{
    const int min_confirmed = GetMinFrameWithAllInputs(player_is_active);
    // The first test lets the opening frames through while nothing is confirmed yet. With a limit
    // of 8, frame 7 passes by it, but frame 8 needs a confirmed frame of at least 1, since 8 - 1 =
    // 7 is below 8.
    if (_framecount < _max_prediction_frames || _framecount - min_confirmed < _max_prediction_frames) {
        // IncrementFrame saves only after counting up, so the state of frame 0 has to be saved
        // here for a rollback to reach it.
        if (_framecount == 0) SaveCurrentFrame();
        Log("Sending undelayed local frame (%d, %d) to queue %d.\n", _current_generation, _framecount, queue);
        input.generation = _current_generation;
        input.frame = _framecount;
        const std::vector<GameInput>& added = _input_queues[size_t(queue)].AddInput(input);
        if (stored) *stored = &added;
        return RESULT_OK;
    }
    ++_rejected_inputs;
    Log("Rejecting input from emulator: reached prediction barrier.\n");
    return RESULT_PREDICTION_THRESHOLD;
}

void Sync::AddRemoteInput(int queue, GameInput& input)
{
    // A new generation begins when SyncOnFrame restarts the timeline; an input from before that
    // belongs to frames already settled.
    if (input.generation < _current_generation) {
        Log("Dropping received input from old generation frame (%d, %d).\n", input.generation, input.frame);
        return;
    }
    _input_queues[size_t(queue)].AddInput(input);
}

bool Sync::PlayerDisconnectedAt(int player, int frame) const
{
    if (!_local_connect_status || player >= UDP_MSG_MAX_PLAYERS) return false;
    // Inputs up to last_frame still count: with last_frame 50, frame 50 uses the player's input
    // and frame 51 does not.
    return _local_connect_status[player].disconnected && frame > _local_connect_status[player].last_frame;
}

int Sync::GetConfirmedInputs(void* values, int size, int frame)
{
    RB_ASSERT(size >= _config.num_players * _config.input_size);
    int disconnect_flags = 0;
    unsigned char* out = static_cast<unsigned char*>(values);
    memset(out, 0, size_t(size));
    for (int i = 0; i < _config.num_players; ++i) {
        GameInput input;
        // Only a disconnected player gets a flag; one whose input is merely not confirmed leaves
        // zeros without one. With two players, 4-byte inputs and player 1 gone, bytes 4 to 7 are
        // zero and the mask is 2.
        if (PlayerDisconnectedAt(i, frame)) {
            disconnect_flags |= 1 << i;
            continue;
        }
        if (_input_queues[size_t(i)].GetConfirmedInput(frame, &input)) {
            memcpy(out + i * _config.input_size, input.bits, size_t(_config.input_size));
        }
    }
    return disconnect_flags;
}

int Sync::SynchronizeInputs(void* values, int size)
{
    RB_ASSERT(size >= _config.num_players * _config.input_size);
    int disconnect_flags = 0;
    unsigned char* out = static_cast<unsigned char*>(values);
    memset(out, 0, size_t(size));
    for (int i = 0; i < _config.num_players; ++i) {
        InputQueue& queue = _input_queues[size_t(i)];
        // Frames before the queue's first served frame count as disconnected too, so the player is
        // flagged until that frame is reached.
        if (PlayerDisconnectedAt(i, _framecount) || _framecount < queue.GetFirstServedFrame()) {
            disconnect_flags |= 1 << i;
            continue;
        }
        GameInput input;
        queue.GetInput(_current_generation, _framecount, &input);
        memcpy(out + i * _config.input_size, input.bits, size_t(_config.input_size));
    }
    return disconnect_flags;
}

void Sync::CheckSimulation()
{
    int first_incorrect = GameInput::NullFrame;
    for (int i = 0; i < _config.num_players; ++i) {
        const int incorrect = _input_queues[size_t(i)].GetFirstIncorrectFrame();
        Log("considering incorrect frame %d reported by queue %d.\n", incorrect, i);
        if (incorrect != GameInput::NullFrame && (first_incorrect == GameInput::NullFrame || incorrect < first_incorrect)) {
            first_incorrect = incorrect;
        }
    }
    int seek_to = first_incorrect;
    // The earliest frame wins, as running from there covers the later ones: with 14 and 11
    // reported by the queues and a re-run asked for 12, seek_to is 11.
    if (_rerun_frame != GameInput::NullFrame && (seek_to == GameInput::NullFrame || _rerun_frame < seek_to)) {
        seek_to = _rerun_frame;
    }
    if (seek_to != GameInput::NullFrame) {
        Log("rerunning frame. first_incorrect: %d, _rerun_frame: %d.\n", first_incorrect, _rerun_frame);
    } else {
        Log("prediction ok.  proceeding.\n");
    }
    // Cleared before the re-run, because SyncOnFrame may ask for another one while the frames are
    // being simulated.
    _rerun_frame = GameInput::NullFrame;
    if (seek_to != GameInput::NullFrame) AdjustSimulation(seek_to);
}

void Sync::AdjustSimulation(int seek_to)
{
    if (!HasSavedState(seek_to)) {
        // Inputs out of step with every frame this side still holds (a peer
        // re-sending a timeline long gone), or a state the listener failed to
        // save, lead here: the frame cannot be simulated again, so the
        // prediction error is dropped instead.
        Log("Cannot roll back to frame %d: its state is no longer saved.\n", seek_to);
        ResetPredictionAfter(seek_to);
        return;
    }
    // Both values are taken before LoadFrame sets _framecount back. At frame 20 with seek_to 16,
    // four frames are run again, 16 to 19.
    const int framecount = _framecount;
    const int count = _framecount - seek_to;
    Log("Reset from: %d, to: %d. Now catching up one frame at the time!\n", framecount, seek_to);
    _rollback_frames += count;
    _rollingback = true;

    LoadFrame(seek_to);
    RB_ASSERT(_framecount == seek_to);
    ResetPredictionAfter(seek_to);
    // Forgets a restart marked before this rollback, so that the loop stops only for one that
    // happens during it.
    _reset_on_frame = GameInput::NullFrame;

    for (int i = 0; i < count; ++i) {
        _callbacks->advance_frame();
        if (_reset_on_frame != GameInput::NullFrame) {
            // The timeline restarted during the re-run; the frames after it
            // belong to the new generation and are simulated normally.
            RB_ASSERT(_reset_on_frame == _framecount - 1);
            break;
        }
    }
    RB_ASSERT(_framecount <= framecount);
    _rollingback = false;
    Log("---\n");
}

void Sync::IncrementFrame()
{
    ++_framecount;
    // Saving after the count means that the slot of a frame holds the state before that frame is
    // simulated, which is what a re-run of it starts from.
    SaveCurrentFrame();
}

void Sync::SaveCurrentFrame()
{
    // The ring reuses its slots: frame 30 goes to slot 8 and displaces frame 8, whose buffers are
    // given back first.
    SavedFrame& saved = Slot(_framecount);
    FreeBuffers(saved);
    saved.frame = _framecount;
    saved.generation = _current_generation;
    _callbacks->save_game_state(saved.buf, saved.cbuf, saved.extra, saved.cextra);
    // The callback's result is not looked at; a missing buffer or a negative length becomes length
    // 0, so the checksum reads nothing and HasSavedState refuses the frame.
    if (!saved.buf || saved.cbuf < 0) saved.cbuf = 0;
    if (!saved.extra || saved.cextra < 0) saved.cextra = 0;
    saved.checksum = fletcher32_checksum(saved.buf, size_t(saved.cbuf));
    Log("=== Saved frame info %d (size: %d  checksum: %08x).\n", saved.frame, saved.cbuf, saved.checksum);
    _last_saved_frame = _framecount;
}

void Sync::LoadFrame(int frame)
{
    SavedFrame& saved = Slot(frame);
    RB_ASSERT(saved.frame == frame);
    RB_ASSERT(saved.buf && saved.cbuf);
    Log("=== Loading frame info %d (size: %d  checksum: %08x).\n", saved.frame, saved.cbuf, saved.checksum);
    _callbacks->load_game_state(saved.buf, saved.cbuf, saved.extra, saved.cextra);
    _framecount = frame;
    _last_saved_frame = frame;
}

bool Sync::SyncOnFrame(bool do_sync, const std::vector<bool>& player_is_active)
{
    const int min_confirmed = GetMinFrameWithAllInputs(player_is_active);
    Log("SyncOnFrame _framecount: %d, min_confirmed_frame: %d.\n", _framecount, min_confirmed);
    if (min_confirmed >= _framecount) {
        Log("SyncOnFrame sync succeeded!.\n");
        if (do_sync) {
            const int frame = _framecount;
            // A restart at frame 100 gives generation 101, so AddRemoteInput drops what was sent
            // under earlier generations; _reset_on_frame ends a rollback loop that is under way.
            _reset_on_frame = frame;
            _last_confirmed_frame = frame;
            _current_generation = frame + 1;
            for (InputQueue& queue : _input_queues) {
                queue.DiscardFrames(frame + 1, frame + 1);
                queue.ResetPredictionAfter(frame);
            }
        }
        return true;
    }
    // A request still waiting is kept; CheckSimulation takes it up and runs again from that frame.
    if (_rerun_frame == GameInput::NullFrame) _rerun_frame = _framecount;
    return false;
}

bool Sync::SetSavedState(int generation, int frame, const unsigned char* data, int size)
{
    // A size of 0 is accepted and marks the frame without a state to load. Neither _framecount nor
    // _last_saved_frame moves here.
    if (frame < 0 || size < 0 || (size > 0 && !data)) return false;
    SavedFrame& saved = Slot(frame);
    FreeBuffers(saved);
    if (size > 0) {
        saved.buf = _callbacks->allocate_buffer(unsigned(size));
        if (!saved.buf) return false;
        memcpy(saved.buf, data, size_t(size));
        saved.cbuf = size;
    }
    saved.frame = frame;
    saved.generation = generation;
    saved.checksum = fletcher32_checksum(data, size_t(size));
    return true;
}

Sync::SavedFrame& Sync::GetSavedState(int frame)
{
    SavedFrame& saved = Slot(frame);
    RB_ASSERT(saved.frame == frame);
    return saved;
}

Sync::SavedFrame& Sync::GetLastSavedFrame()
{
    return Slot(_last_saved_frame);
}

bool Sync::HasSavedState(int frame) const
{
    const SavedFrame& saved = Slot(frame);
    return frame >= 0 && saved.frame == frame && saved.buf && saved.cbuf > 0;
}

bool Sync::TryGetChecksum(int frame, uint32_t& checksum) const
{
    // Only the frame number has to match: a state that failed to save gives the checksum of no
    // data.
    if (frame < 0 || Slot(frame).frame != frame) return false;
    checksum = Slot(frame).checksum;
    return true;
}

void Sync::ResetPredictionAfter(int frame)
{
    for (InputQueue& queue : _input_queues) queue.ResetPredictionAfter(frame);
}

void Sync::ResetQueue(int player)
{
    // Like the setters below, this indexes without a range check: player has to be from 0 to one
    // below the count given to Init.
    _input_queues[size_t(player)].Init(player, _config.input_size);
}

void Sync::SetLastAddedFrame(int player, int frame)
{
    _input_queues[size_t(player)].SetLastAddedFrame(frame);
}

void Sync::SetLastAddedGenerationForFrame(int player, int generation, int frame)
{
    _input_queues[size_t(player)].SetLastAddedGenerationForFrame(generation, frame);
}

void Sync::SetFrameDelay(int player, int delay)
{
    _input_queues[size_t(player)].SetFrameDelay(delay);
}

void Sync::AdjustFrameDelay(int player, int delay)
{
    _input_queues[size_t(player)].AdjustFrameDelay(delay);
}

int Sync::GetFrameDelay(int player) const
{
    return _input_queues[size_t(player)].GetFrameDelay();
}
