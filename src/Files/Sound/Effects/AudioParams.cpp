#include "Files/Sound/Effects/AudioParams.h"

#include "Files/Time/Timing.h"

int64_t (*TimeRampedParamLinear::ms_pClock)() = Timing_Time;

namespace {

// Durations come from scripts: in microseconds they must stay far from the
// 64-bit limit when added to the clock (this is still over 70,000 years).
constexpr long long kMaxDuration = INT64_MAX / 4000;

}  // namespace

void TimeRampedParamLinear::Set(float value, long long duration)
{
    const int64_t now = ms_pClock();
    if (duration <= 0) {
        current = target = value;
        endTime = now;
        return;
    }
    if (duration > kMaxDuration) duration = kMaxDuration;
    start = current;
    target = value;
    delta = value - start;
    startTime = now;
    const int64_t microseconds = static_cast<int64_t>(duration) * 1000;
    invDuration = 1.0f / static_cast<float>(microseconds);
    endTime = now + microseconds;
}

void TimeRampedParamLinear::Update()
{
    const int64_t now = ms_pClock();
    if (now >= endTime) {
        current = target;
        return;
    }
    float t = static_cast<float>(now - startTime) * invDuration;
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    current = t * delta + start;
}
