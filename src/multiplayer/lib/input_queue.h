// One player's inputs: a ring of the last 128 frames, the frame delay applied
// to what is added, and the prediction handed out for frames not yet known.
#pragma once

#include <vector>

#include "multiplayer/lib/game_input.h"

constexpr int INPUT_QUEUE_LENGTH = 128;
constexpr int MAX_FRAME_DELAY = 20;

class InputQueue {
public:
    explicit InputQueue(int input_size = 4);

    void Init(int id, int input_size);
    int GetLastConfirmedFrame();
    int GetFirstIncorrectFrame() const { return _first_incorrect_frame; }
    int GetFirstServedFrame() const { return _first_served_frame; }
    int GetFrameDelay() const { return _frame_delay; }

    // Negative selects 5, 0 selects 1, at most MAX_FRAME_DELAY.
    void SetFrameDelay(int delay);
    // Moves toward target by at most 5, and only by steps of 3 or more.
    void AdjustFrameDelay(int target);
    void ResetPredictionAfter(int frame);
    void DiscardFrames(int start_frame, int generation);
    bool GetConfirmedInput(int requested_frame, GameInput* input);
    // False when the input is predicted (or the frame is not served: then
    // input is untouched).
    bool GetInput(int generation, int requested_frame, GameInput* input);
    // Stores the input frame-delay frames later, padding any gap. Gives the
    // inputs stored, paddings first; empty when the input was dropped (too
    // late for the delay, or out of order with what the queue holds).
    const std::vector<GameInput>& AddInput(GameInput& input);
    void SetLastAddedFrame(int frame);
    void SetLastAddedGenerationForFrame(int generation, int frame);
    void WriteQueueToLog();

private:
    int PrepareQueueForFrame(int generation, int frame);
    void AddDelayedInputToQueue(GameInput& input, int frame_number);
    bool BreaksOrder(const GameInput& input) const;
    GameInput& Slot(int frame) { return _inputs[(frame % INPUT_QUEUE_LENGTH + INPUT_QUEUE_LENGTH) % INPUT_QUEUE_LENGTH]; }
    const GameInput& Slot(int frame) const
    {
        return _inputs[(frame % INPUT_QUEUE_LENGTH + INPUT_QUEUE_LENGTH) % INPUT_QUEUE_LENGTH];
    }

    int _id;
    bool _first_frame;
    int _first_served_frame;
    int _last_user_added_frame;
    int _last_user_added_generation;
    int _last_added_frame;
    int _last_added_frame_generation;
    int _first_incorrect_frame;
    int _last_frame_requested;
    int _frame_delay;
    GameInput _inputs[INPUT_QUEUE_LENGTH];
    GameInput _prediction;
    // The result of AddInput, kept so that adding allocates nothing once warm.
    std::vector<GameInput> _stored;
};
