/*
 * Sets up, prints and compares the input record of a frame, logging through the platform layer.
 */
#include "multiplayer/lib/game_input.h"

#include <cstdio>
#include <cstring>

#include "multiplayer/lib/platform.h"

void GameInput::init(const void* source, int new_size)
{
    RB_ASSERT(new_size);
    RB_ASSERT(new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS);
    generation = NullFrame;
    // The frame number is reset too, so callers have to assign it after init, not before.
    frame = NullFrame;
    size = new_size;
    memset(bits, 0, sizeof bits);
    if (source) memcpy(bits, source, size_t(new_size));
}

void GameInput::erase()
{
    memset(bits, 0, sizeof bits);
}

void GameInput::desc(char* buf, size_t buf_size, bool show_frame) const
{
    RB_ASSERT(buf);
    RB_ASSERT(size);
    if (buf_size == 0) return;
    int written = show_frame
                      ? snprintf(buf, buf_size, "(gen: %d, frame: %d, size: %d, bits:", generation, frame, size)
                      : snprintf(buf, buf_size, "(size:%d, bits:", size);
    // snprintf returns the length it wanted, which may exceed the buffer.
    size_t at = written < 0 ? 0 : size_t(written);
    auto put = [&](char c) {
        // Counts every character but stores it only while room for the terminator remains, so long
        // text is cut off and never overruns.
        if (at + 1 < buf_size) buf[at] = c;
        ++at;
    };
    const int count = size <= kGameInputCapacity ? size : kGameInputCapacity;
    for (int i = 0; i < count * 8; ++i) {
        if (i % 8 == 0) put(' ');
        put(value(i) ? '1' : '0');
    }
    put(')');
    buf[at < buf_size ? at : buf_size - 1] = '\0';
}

void GameInput::log(const char* prefix, bool show_frame) const
{
    // A full 30-byte input needs 240 digits and 30 spaces, so it fits along with the header.
    char text[1024];
    desc(text, sizeof text, show_frame);
    Log("%s%s\n", prefix, text);
}

bool GameInput::equal(const GameInput& other, bool bits_only) const
{
    RB_ASSERT(size && other.size);
    // There is no early return, so one call logs every kind of mismatch.
    bool same = true;
    if (!bits_only && generation != other.generation) {
        Log("generations don't match: %d, %d\n", generation, other.generation);
        same = false;
    }
    if (!bits_only && frame != other.frame) {
        Log("frames don't match: %d, %d\n", frame, other.frame);
        same = false;
    }
    // The size counts even when bits_only is set.
    if (size != other.size) {
        Log("sizes don't match: %d, %d\n", size, other.size);
        same = false;
    }
    // The clamp keeps memcmp inside both arrays when a size is too large.
    const int count = size <= kGameInputCapacity ? size : kGameInputCapacity;
    if (memcmp(bits, other.bits, size_t(count)) != 0) {
        Log("bits don't match\n");
        same = false;
    }
    return same;
}
