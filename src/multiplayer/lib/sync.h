// The frame counter, the saved states and the rollback: inputs go to one
// queue per player; when a prediction turns out wrong the last good state is
// loaded and the frames since are simulated again through the listener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "multiplayer/lib/input_queue.h"
#include "multiplayer/lib/network/udp_msg.h"
#include "multiplayer/lib/types.h"

constexpr int MAX_PREDICTION_FRAMES = 8;
constexpr int kSavedStateSlots = 22;

uint32_t fletcher32_checksum(const void* data, size_t length);

class Sync {
public:
    struct Config {
        SessionListener* callbacks;
        int num_prediction_frames;
        int num_players;
        int input_size;
    };

    // Buffers come from the listener and go back to it through free_buffer.
    struct SavedFrame {
        unsigned char* buf;
        int cbuf;
        unsigned char* extra;
        int cextra;
        int frame;
        int generation;
        uint32_t checksum;
    };

    // The ring of saved frames, slot = frame mod 22.
    struct SavedState {
        SavedFrame frames[kSavedStateSlots];
    };

    // connect_status: the backend's view of every player (null: none).
    explicit Sync(UdpMsg::connect_status* connect_status);
    ~Sync();
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    void Init(const Config& config);

    // RESULT_OK with the inputs stored (stored may be null), or
    // RESULT_PREDICTION_THRESHOLD when the other players lag too far behind.
    int AddLocalInput(int queue, GameInput& input, const std::vector<bool>& player_is_active,
                      const std::vector<GameInput>** stored = nullptr);
    void AddRemoteInput(int queue, GameInput& input);
    int GetMinFrameWithAllInputs(const std::vector<bool>& player_is_active);
    // Both give the disconnect mask; values receives num_players * input_size
    // bytes.
    int GetConfirmedInputs(void* values, int size, int frame);
    int SynchronizeInputs(void* values, int size);

    // Rolls back when a prediction failed or a re-run was asked for.
    void CheckSimulation();
    void AdjustSimulation(int seek_to);
    void IncrementFrame();
    void SaveCurrentFrame();
    void LoadFrame(int frame);
    bool SyncOnFrame(bool do_sync, const std::vector<bool>& player_is_active);

    // A state received whole: it becomes the saved state of frame.
    bool SetSavedState(int generation, int frame, const unsigned char* data, int size);
    SavedFrame& GetSavedState(int frame);
    SavedFrame& GetLastSavedFrame();
    int GetLastSavedFrameNumber() const { return _last_saved_frame; }
    bool TryGetChecksum(int frame, uint32_t& checksum) const;
    // True when the slot of frame holds that frame with a state to load (the
    // listener may have failed to save one).
    bool HasSavedState(int frame) const;

    void ResetPredictionAfter(int frame);
    void ResetQueue(int player);
    void SetLastAddedFrame(int player, int frame);
    void SetLastAddedGenerationForFrame(int player, int generation, int frame);
    void SetStartFrame(int frame) { _framecount = frame; }
    void SetStartGeneration(int generation) { _current_generation = generation; }
    void SetLastConfirmedFrame(int frame) { _last_confirmed_frame = frame; }
    int GetLastConfirmedFrame() const { return _last_confirmed_frame; }
    void SetFrameDelay(int player, int delay);
    void AdjustFrameDelay(int player, int delay);
    int GetFrameDelay(int player) const;

    int GetFrameCount() const { return _framecount; }
    int GetCurrentGeneration() const { return _current_generation; }
    bool InRollback() const { return _rollingback; }
    int GetRollbackFrames() const { return _rollback_frames; }
    int GetRejectedInputs() const { return _rejected_inputs; }

private:
    SavedFrame& Slot(int frame)
    {
        return _savedstate.frames[(frame % kSavedStateSlots + kSavedStateSlots) % kSavedStateSlots];
    }
    const SavedFrame& Slot(int frame) const
    {
        return _savedstate.frames[(frame % kSavedStateSlots + kSavedStateSlots) % kSavedStateSlots];
    }
    bool PlayerDisconnectedAt(int player, int frame) const;
    void FreeBuffers(SavedFrame& saved);

    SessionListener* _callbacks;
    SavedState _savedstate;
    int _last_saved_frame;
    Config _config;
    bool _rollingback;
    int _last_confirmed_frame;
    int _current_generation;
    int _reset_on_frame;
    int _rerun_frame;
    int _framecount;
    int _max_prediction_frames;
    int _rollback_frames;
    int _rejected_inputs;
    std::vector<InputQueue> _input_queues;
    UdpMsg::connect_status* _local_connect_status;
};
