// Waits bounded in time rather than in turns of a loop: a loaded machine runs
// far fewer turns a second, and a quiet one far more.
#pragma once

#include <chrono>

namespace test_support {

// Long enough for anything a test waits for on a busy two-core machine, short
// enough that a test running in a process of its own fails by itself, saying
// what it waited for, before that process is killed.
inline constexpr std::chrono::seconds kWaitBound{50};

// Calls `turn` until `done` holds; false when `bound` passes first.
template <typename Done, typename Turn>
bool TurnUntil(Done done, Turn turn, std::chrono::milliseconds bound = kWaitBound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        turn();
    }
    return true;
}

}  // namespace test_support
