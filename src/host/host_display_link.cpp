/*
 * Runs a callback once per refresh period on a thread of its own. Start spawns the thread, Run
 * sleeps on a condition variable until each due time, and Stop sets the flag, wakes the thread and
 * joins it. The joinable thread handle doubles as the running state and has no lock, so Start,
 * Stop and Destroy must not overlap. The callback must not stop its own link, since a thread
 * cannot join itself.
 */
#include "host/host_display_link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/host_window.h"

namespace {

constexpr double kDefaultRefresh = 60.0;

double PeriodOf(int display)
{
    const double rate = Host_Display_RefreshRate(display);
    return 1.0 / (rate > 0.0 ? rate : kDefaultRefresh);
}

}  // namespace

struct HostDisplayLink {
    HostDisplayLinkCallback callback;
    void* context;
    // Written on the main thread, read by the link's thread at each tick.
    std::atomic<double> period;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;

    void Run()
    {
        using Clock = std::chrono::steady_clock;
        auto due = Clock::now();
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            const double seconds = period.load(std::memory_order_relaxed);
            // Each due time builds on the previous one, not on the wake-up time, so small delays
            // do not add up; at 60 Hz a step is about 16.67 ms.
            due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            // A link that fell behind (a suspended process) restarts from now instead of catching up.
            if (due < Clock::now()) due = Clock::now();
            if (wake.wait_until(lock, due, [this] { return stopping; })) break;
            // The callback runs unlocked, so Stop can set the flag during a tick; its join then
            // waits for that tick to return.
            lock.unlock();
            callback(context, seconds);
            lock.lock();
        }
    }
};

HostDisplayLink* Host_DisplayLink_Create(int display, HostDisplayLinkCallback callback, void* context)
{
    if (callback == nullptr || display < 0 || display >= Host_Display_Count()) return nullptr;
    auto* link = new HostDisplayLink{callback, context, {PeriodOf(display)}};
    return link;
}

void Host_DisplayLink_Destroy(HostDisplayLink* link)
{
    if (link == nullptr) return;
    Host_DisplayLink_Stop(link);
    delete link;
}

void Host_DisplayLink_Start(HostDisplayLink* link)
{
    if (link == nullptr || link->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        link->stopping = false;
    }
    link->thread = std::thread([link] { link->Run(); });
}

void Host_DisplayLink_Stop(HostDisplayLink* link)
{
    if (link == nullptr || !link->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        link->stopping = true;
    }
    link->wake.notify_all();
    link->thread.join();
}

bool Host_DisplayLink_IsRunning(const HostDisplayLink* link) { return link != nullptr && link->thread.joinable(); }

void Host_DisplayLink_SetDisplay(HostDisplayLink* link, int display)
{
    if (link != nullptr && display >= 0) link->period.store(PeriodOf(display), std::memory_order_relaxed);
}
