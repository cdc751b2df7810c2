// One frame's input of one player (or, for spectators, of every player side
// by side), tagged with its frame and the generation of its timeline.
#pragma once

#include <cstddef>

constexpr int GAMEINPUT_MAX_BYTES = 30;
constexpr int GAMEINPUT_MAX_PLAYERS = 1;
constexpr int kGameInputCapacity = GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS;

struct GameInput {
    enum Constants { NullFrame = -1 };

    // The frame at which this input's timeline began; NullFrame when unset.
    int generation;
    int frame;
    // Meaningful bytes, 1 to kGameInputCapacity.
    int size;
    unsigned char bits[kGameInputCapacity];

    bool is_null() const { return frame == NullFrame; }
    // Generation and frame unset; the bytes zeroed, then size bytes copied
    // when bits is given.
    void init(const void* bits, int size);
    bool value(int i) const { return (bits[i / 8] & (1 << (i % 8))) != 0; }
    void set(int i) { bits[i / 8] |= (1 << (i % 8)); }
    void clear(int i) { bits[i / 8] &= ~(1 << (i % 8)); }
    void erase();
    void desc(char* buf, size_t buf_size, bool show_frame = true) const;
    void log(const char* prefix, bool show_frame = true) const;
    // Mismatches are logged.
    bool equal(const GameInput& other, bool bits_only = false) const;
};
