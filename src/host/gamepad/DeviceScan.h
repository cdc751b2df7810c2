// When a gamepad back end with no device open looks for new ones. Finding
// devices costs the system calls of the platform's hotplug detection, which a
// frame need not pay while nothing is plugged in: idle, the scan runs at most
// once per kInterval of a monotonic clock. An open device is read, and its
// loss found, every frame as before; a new device is found one interval late
// at most.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock.
using TDeviceScanClock = uint64_t (*)();

class CDeviceScanSchedule {
public:
    static constexpr uint64_t kInterval = 100;

    explicit CDeviceScanSchedule(TDeviceScanClock system) : m_system(system), m_clock(system) {}

    // Another clock (nullptr: the system's again); the next idle scan is due at once.
    void SetClock(TDeviceScanClock clock)
    {
        m_clock = clock != nullptr ? clock : m_system;
        m_scanned = false;
    }
    // The next idle scan is due at once (the back end starts afresh).
    void Restart() { m_scanned = false; }
    // A scan was made now.
    void Scanned()
    {
        m_last = m_clock();
        m_scanned = true;
    }
    // Whether an idle scan is due now; if so it counts as made.
    bool TakeDue()
    {
        const uint64_t now = m_clock();
        if (m_scanned && now - m_last < kInterval) return false;
        m_last = now;
        m_scanned = true;
        return true;
    }

private:
    TDeviceScanClock m_system;
    TDeviceScanClock m_clock;
    uint64_t m_last = 0;
    bool m_scanned = false;
};
