// The microsecond clock, the frame wait's sleep, the game timer and the
// two-state random generator.
#include "Files/Time/Timing.h"

#include <sys/time.h>
#include <time.h>

#include "Files/Run/Run_Main.h"

// Keeps time in microseconds by subtracting a start moment from the system's time of day, and
// builds on that the sleep that paces frames and a timer that is advanced by Update. Timing_Init
// has to store the start first, or Timing_Time counts from the system's own epoch. The timer adds
// either a fixed step taken from its set rate or the measured gap since the last Update, and
// GetFPS turns the same numbers back into a rate.
CTimingSource g_GameTimer;
int64_t g_TimingStart = 0;

namespace {

// A sleep is never longer than this.
constexpr int64_t kMaxSleep = 3000000;

int64_t WallMicroseconds()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

void SleepFor(int64_t microseconds)
{
    if (microseconds <= 0) return;
    timespec want{static_cast<time_t>(microseconds / 1000000), static_cast<long>((microseconds % 1000000) * 1000)};
    // A signal can end nanosleep early with the unslept rest in left; sleeping that rest keeps the
    // requested length.
    timespec left{};
    while (nanosleep(&want, &left) != 0) want = left;
}

}  // namespace

void Timing_Init() { g_TimingStart = WallMicroseconds(); }

int64_t Timing_Time() { return WallMicroseconds() - g_TimingStart; }

void Timing_Sleep(int64_t microseconds, bool precise)
{
    if (microseconds <= 0) return;
    if (microseconds > kMaxSleep) microseconds = kMaxSleep;
    if (!precise) {
        SleepFor(microseconds);
        return;
    }
    const int64_t start = Timing_Time();
    // A negative margin counts as none: the sleep never outlasts the wait.
    const int64_t margin = g_SleepMargin > 0 ? static_cast<int64_t>(g_SleepMargin) * 1000 : 0;
    // For 16000 microseconds and a g_SleepMargin of 2 this sleeps 14000 and leaves 2000 to the
    // spin; a margin as long as the wait means spinning throughout.
    if (margin < microseconds) SleepFor(microseconds - margin);
    // The clock may step back: a time below the start ends the spin too.
    for (;;) {
        const int64_t now = Timing_Time();
        if (now >= start + microseconds || now < start) break;
    }
}

double Timing_UsableFrameRate(double rate)
{
    // The negated test also sends NaN to 0, because NaN compares false.
    if (!(rate > 0.0)) return 0.0;
    if (rate < kMinFrameRate) return kMinFrameRate;
    return rate > kMaxFrameRate ? kMaxFrameRate : rate;
}

void CTimingSource::Update()
{
    const double rate = m_frameRate.load(std::memory_order_relaxed);
    // At a rate of 60 the step is 1000000 / 60 cut to 16666 microseconds, however long the frame
    // really took.
    const int64_t now = rate > 0.0 ? m_lastTime + static_cast<int64_t>(1.0 / rate * 1000000.0) : Timing_Time();
    const int64_t duration = now - m_lastTime;
    // A paused timer still moves m_lastTime on, so the paused span is not added in one jump
    // afterwards.
    if (!m_paused) m_time += duration;
    m_lastDuration.store(duration, std::memory_order_relaxed);
    m_lastTime = now;
}

void CTimingSource::Reset()
{
    m_time = 0;
    m_lastTime = m_frameRate.load(std::memory_order_relaxed) > 0.0 ? Timing_Time() : 0;
    m_lastDuration.store(0, std::memory_order_relaxed);
    m_paused = false;
}

void CTimingSource::SetFrameRate(double rate)
{
    m_frameRate.store(Timing_UsableFrameRate(rate), std::memory_order_relaxed);
    Reset();
}

double CTimingSource::GetFPS() const
{
    const double rate = m_frameRate.load(std::memory_order_relaxed);
    if (rate > 0.0) return rate;
    const int64_t duration = m_lastDuration.load(std::memory_order_relaxed);
    // Guards the division: no duration is known after Reset, and a clock stepping back can make it
    // negative.
    if (duration < 1) return 30.0;
    return 1000000.0 / static_cast<double>(duration);
}

uint32_t LocalRandom(uint32_t& a, uint32_t& b)
{
    // The low half is multiplied and the high half is the carry: a = 0x00010002 gives 36969 * 2 +
    // 1 = 73939.
    a = 36969u * (a & 0xFFFFu) + (a >> 16);
    b = 18000u * (b & 0xFFFFu) + (b >> 16);
    return (a << 16) | (b & 0xFFFFu);
}
