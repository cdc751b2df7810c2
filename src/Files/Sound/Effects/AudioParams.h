// Parameters that move smoothly: per sample (linear ramps and one-pole
// smoothing inside the effects) and on the microsecond clock (the gains of
// sounds, voices, groups and streams).
#pragma once

#include <cstddef>
#include <cstdint>

// Moves linearly to a new target over a fixed number of samples; a new value
// during a ramp starts a fresh ramp from wherever the value stands.
struct SampleRampedParamLinear {
    explicit SampleRampedParamLinear(float value) : target(value), current(value) {}

    // The value is already clamped by the caller.
    void Set(float value)
    {
        target = value;
        step = (value - current) / static_cast<float>(length);
        remaining = length;
    }

    // Once per frame, before the frame is processed; returns the frame's value.
    float Advance()
    {
        if (remaining > 0) {
            current += step;
            --remaining;
        } else {
            current = target;
            step = 0.0f;
            remaining = 0;
        }
        return current;
    }

    float target;
    float current;
    float step = 0.0f;
    size_t remaining = 0;
    size_t length = 720;
};

// Follows its target through a one-pole low-pass, one step per frame. The
// coefficients are fixed constants, not derived from the engine's rate.
struct SmoothedParamOnePole {
    SmoothedParamOnePole(float value, float hold) : target(value), coeffIn(1.0f - hold), coeffHold(hold), current(value) {}

    void Set(float value) { target = value; }

    float Advance()
    {
        current = target * coeffIn + current * coeffHold;
        return current;
    }

    float target;
    float coeffIn;
    float coeffHold;
    float current;
};

// A value that moves linearly to a target over a duration on the microsecond clock.
class TimeRampedParamLinear {
public:
    explicit TimeRampedParamLinear(float value) : current(value), start(value), target(value) {}

    // The value as of the last Set or Update; the clock is not consulted.
    float Get() const { return current; }
    // Duration in milliseconds; 0 or less sets the value at once.
    void Set(float value, long long duration);
    void Update();

    // The clock the ramps read (microseconds); the runner's clock unless a test stands in its own.
    static int64_t (*ms_pClock)();

    float current;
    float start;
    float target;
    float delta = 0.0f;
    int64_t startTime = 0;
    int64_t endTime = 0;
    float invDuration = 0.0f;
};
