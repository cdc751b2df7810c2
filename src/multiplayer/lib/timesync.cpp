/*
 * Averages how many frames this side ran ahead over a window of 40 frames and turns the mean into
 * a number of frames to wait, from 3 to 9, or 0 for none.
 */
#include "multiplayer/lib/timesync.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "multiplayer/lib/platform.h"

TimeSync::TimeSync()
{
    memset(_local, 0, sizeof _local);
    memset(_last_inputs, 0, sizeof _last_inputs);
}

void TimeSync::add_local_frames_ahead(const GameInput& input, int frames_ahead)
{
    // A frame below 0 is filed under slot 0, since a negative remainder would index before the
    // arrays.
    const int frame = input.frame < 0 ? 0 : input.frame;
    _last_inputs[frame % MIN_UNIQUE_FRAMES] = input;
    _local[frame % FRAME_WINDOW_SIZE] = frames_ahead;
}

int TimeSync::recommend_frame_wait_duration(bool require_idle_input)
{
    int64_t sum = 0;
    for (int ahead : _local) sum += ahead;
    // Slots not yet filled count as 0 and damp the mean: twenty entries of 5 give 100 / 40 = 2.5,
    // which rounds to 3, just enough for a wait.
    const long rounded = std::lround(double(sum) / FRAME_WINDOW_SIZE);
    if (rounded < MIN_FRAME_ADVANTAGE) return 0;
    const int advantage = int(std::min<long>(rounded, MAX_FRAME_ADVANTAGE));

    if (require_idle_input) {
        for (int i = 1; i < MIN_UNIQUE_FRAMES; ++i) {
            // Slots never filled hold no input and count as alike.
            if (_last_inputs[i].size == 0 || _last_inputs[0].size == 0) continue;
            if (!_last_inputs[i].equal(_last_inputs[0], true)) {
                Log("iteration %d:  rejecting due to input stuff at position %d...!!!\n",
                    int(std::min<long>(rounded, INT_MAX)), i);
                return 0;
            }
        }
    }
    return advantage;
}
