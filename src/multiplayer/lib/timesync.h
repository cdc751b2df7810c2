// The window that tells a side running ahead of its peers how many frames to
// wait.
#pragma once

#include "multiplayer/lib/game_input.h"

constexpr int FRAME_WINDOW_SIZE = 40;
constexpr int MIN_UNIQUE_FRAMES = 10;
constexpr int MIN_FRAME_ADVANTAGE = 3;
constexpr int MAX_FRAME_ADVANTAGE = 9;

class TimeSync {
public:
    TimeSync();
    void add_local_frames_ahead(const GameInput& input, int frames_ahead);
    // With require_idle_input, waiting is recommended only while the last
    // inputs are all alike.
    int recommend_frame_wait_duration(bool require_idle_input);

private:
    int _local[FRAME_WINDOW_SIZE];
    GameInput _last_inputs[MIN_UNIQUE_FRAMES];
};
