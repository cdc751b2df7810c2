// The microsecond clock, the frame wait's sleep and the game timer.
#pragma once

#include <atomic>
#include <cstdint>

void Timing_Init();
// Time of day in microseconds when the clock started.
extern int64_t g_TimingStart;
// Microseconds since Timing_Init.
int64_t Timing_Time();
// Sleeps up to 3 s; precise: sleeps all but the margin, then spins to the due time.
void Timing_Sleep(int64_t microseconds, bool precise);

// A clock of frames: fixed steps at a set rate, or measured from the clock.
class CTimingSource {
public:
    void Reset();
    void Update();
    void SetFrameRate(double rate);
    double GetFPS() const;

    int64_t m_time = 0;
    int64_t m_lastTime = 0;
    bool m_paused = false;
    // The collector's thread paces itself by GetFPS while the main thread
    // updates the timer: the two values GetFPS reads are atomic.
    std::atomic<double> m_frameRate{0.0};  // 0: measured
    std::atomic<int64_t> m_lastDuration{0};
};

// A frame rate from a file or a script as the timer takes it: 0 (measured)
// for anything not above 0, else within [kMinFrameRate, kMaxFrameRate], so
// that every conversion of a rate or of one frame's microseconds is defined.
constexpr double kMinFrameRate = 0.001;
constexpr double kMaxFrameRate = 1000000.0;
double Timing_UsableFrameRate(double rate);

// The game timer; its rate is the header's game speed in Varnel mode.
extern CTimingSource g_GameTimer;

// Multiply-with-carry generator over two caller-held states.
uint32_t LocalRandom(uint32_t& a, uint32_t& b);
