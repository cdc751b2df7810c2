// A framed echo server under a flood, beside the same server left in peace.
// The server is a script server in this process, stepped at 60 steps a
// second as a game steps it (each step pumps the network and runs the
// script, then the step sleeps until its tick), whose script echoes every
// packet back. A child process runs 8 well-behaved clients that each send a
// 64-byte packet and wait for its echo, over and over, for 10 seconds once
// all have logged in. In the soak another child process, at the same
// priority, runs the hostile side on 4 threads, each on a core of its own
// (the server and the well-behaved clients share the other cores): 20
// clients that flood tiny packets as fast as the server reads them (and
// drop the echoes), one that sends 64 KiB packets and never reads their
// echoes, 32 connections that never log in (they time out and come back),
// and one that sends garbage instead of logging in, over and over.
//
// Reported for both runs (quiet_ and soak_): the well-behaved clients'
// round trips per second, the steps per second, the server thread's CPU
// time per step (median, 99th percentile and worst, milliseconds) with the
// pages the worst step touched first and the times it was preempted, data
// events per step and the server process's peak resident memory; the ratio
// of the round trips; the hostile process's CPU seconds (that it loaded the
// server) and the machine's load average (on a shared machine they tell a
// server that works more from one that was given less time).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "network_bench.h"
#include "Files/Networking/ztServer.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Support/Support_DS_Map.h"

namespace socket_soak_bench {

namespace {

using namespace network_bench;

constexpr int kGoodClients = 8;
constexpr int kFlooders = 20;
constexpr int kHostileThreads = 4;
constexpr int kIdleConnections = 32;
constexpr int kSeconds = 10;
constexpr int kRoundTripPayload = 64;
constexpr auto kStep = std::chrono::nanoseconds(1000000000 / 60);

using Clock = std::chrono::steady_clock;

std::string Word(uint32_t w)
{
    std::string s(4, '\0');
    for (int b = 0; b < 4; ++b) s[size_t(b)] = char(w >> (8 * b));
    return s;
}
std::string Framed(const std::string& payload)
{
    return Word(kFramedMagic) + Word(kFramedHeaderSize) + Word(uint32_t(payload.size())) + payload;
}
std::string ClientAnswer() { return Word(kHandshakeClientWord1) + Word(kHandshakeClientWord2) + Word(16) + Word(0); }

// ---------------------------------------------------------------------------
// Cores: the hostile side has cores of its own, a thread on each; the server
// and the well-behaved clients share the others, where the system may move
// them away from other work on a shared machine.

std::vector<int> AllowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
    return cores;
}

// Pins the calling thread to the cores (none: left as it is); false when refused.
bool Pin(const std::vector<int>& cores)
{
    if (cores.empty()) return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cores) CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

struct Cores {
    std::vector<int> others;                // the server's and the well-behaved clients'
    std::vector<std::vector<int>> hostile;  // one per hostile thread
};

Cores PlanCores()
{
    const std::vector<int> allowed = AllowedCores();
    Cores plan;
    plan.hostile.resize(kHostileThreads);
    if (allowed.size() < size_t(2 + kHostileThreads)) return plan;
    plan.others.assign(allowed.begin(), allowed.end() - kHostileThreads);
    for (int t = 0; t < kHostileThreads; ++t) plan.hostile[size_t(t)] = {allowed[allowed.size() - kHostileThreads + size_t(t)]};
    return plan;
}

// ---------------------------------------------------------------------------
// The clients (child processes)

// A connection on its way: the clients never wait for one.
int Connect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// One connection of a client: what it read so far, and where it is.
struct Peer {
    enum Kind { Good, Flood, NeverReads, Idle, Garbage };
    Kind kind;
    int fd = -1;
    int stage = 0;  // 0 waiting for the hello, 1 for the reply, 2 logged in
    std::string in;
    std::string out;  // bytes the socket has not taken yet
};

// Sends what the socket takes now; false when the stream broke.
bool Queue(Peer& p, const std::string& bytes)
{
    p.out += bytes;
    while (!p.out.empty()) {
        const ssize_t n = send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN) return false;
        if (n <= 0) break;
        p.out.erase(0, size_t(n));
    }
    return true;
}

void Reconnect(Peer& p, int port)
{
    if (p.fd >= 0) close(p.fd);
    p = Peer{p.kind};
    p.fd = Connect(port);
}

// Moves every peer on until the time ends: reads, logins, round trips of the
// well-behaved, the hostile ones' misdeeds; the round trips made.
long Drive(std::vector<Peer>& peers, int port, Clock::time_point end)
{
    const std::string ping = Framed(std::string(kRoundTripPayload, 'r'));
    const std::string tiny = Framed("ping!!");
    std::string flood;
    while (flood.size() < 65536) flood += tiny;
    const std::string big = Framed(std::string(65536, 'b'));
    std::string garbage(4096, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char(i * 2654435761u >> 13);

    long roundTrips = 0;
    std::vector<pollfd> ready(peers.size());
    std::vector<char> buffer(65536);
    while (Clock::now() < end) {
        for (size_t i = 0; i < peers.size(); ++i) {
            const Peer& p = peers[i];
            // A peer that never reads does not wait for input: what waits would wake it at once, for ever.
            const bool reads = p.kind != Peer::NeverReads || p.stage < 2;
            ready[i] = pollfd{p.fd, short((reads ? POLLIN : 0) | (p.out.empty() ? 0 : POLLOUT)), 0};
        }
        poll(ready.data(), nfds_t(ready.size()), 1);
        for (size_t i = 0; i < peers.size(); ++i) {
            Peer& p = peers[i];
            // Closed by the server (a hostile one): it comes back.
            if (p.fd < 0 || !Queue(p, "") || (ready[i].revents & (POLLHUP | POLLERR)) != 0) {
                Reconnect(p, port);
                continue;
            }
            const bool reads = p.kind != Peer::NeverReads || p.stage < 2;
            if (reads && (ready[i].revents & POLLIN) != 0) {
                const ssize_t n = recv(p.fd, buffer.data(), buffer.size(), 0);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    Reconnect(p, port);
                    continue;
                }
                // The flood's echoes are dropped unread, once it has logged in.
                if (n > 0 && (p.kind != Peer::Flood || p.stage < 2)) p.in.append(buffer.data(), size_t(n));
            }
            if (p.kind == Peer::Idle) continue;
            if (p.stage == 0 && p.kind == Peer::Garbage) {
                Queue(p, garbage);
                p.stage = 3;
            } else if (p.stage == 0 && p.in.size() >= 18) {
                p.in.erase(0, 18);
                Queue(p, ClientAnswer());
                p.stage = 1;
            } else if (p.stage == 1 && p.in.size() >= 12) {
                p.in.erase(0, 12);
                p.stage = 2;
                if (p.kind == Peer::Good) Queue(p, ping);
            } else if (p.stage == 2) {
                if (p.kind == Peer::Good) {
                    while (p.in.size() >= ping.size()) {
                        p.in.erase(0, ping.size());
                        ++roundTrips;
                        Queue(p, ping);
                    }
                } else if (p.out.size() < 65536) {
                    Queue(p, p.kind == Peer::Flood ? flood : big);
                }
            }
        }
    }
    return roundTrips;
}

// The well-behaved clients: all logged in first (then a byte goes to
// loggedInPipe), then kSeconds of round trips; their number.
long RunGoodClients(int port, int loggedInPipe)
{
    std::vector<Peer> peers;
    const auto loggedIn = [&] {
        return std::all_of(peers.begin(), peers.end(), [](const Peer& p) { return p.stage == 2; });
    };
    for (const auto deadline = Clock::now() + std::chrono::seconds(30);
         (peers.size() < size_t(kGoodClients) || !loggedIn()) && Clock::now() < deadline;) {
        while (peers.size() < size_t(kGoodClients)) {
            peers.push_back(Peer{Peer::Good});
            Reconnect(peers.back(), port);
        }
        Drive(peers, port, Clock::now() + std::chrono::milliseconds(1));
    }
    const char ready = 1;
    if (write(loggedInPipe, &ready, 1) != 1) return 0;
    const long roundTrips = Drive(peers, port, Clock::now() + std::chrono::seconds(kSeconds));
    for (Peer& p : peers) close(p.fd);
    return roundTrips;
}

// The hostile clients, in a process of their own at the game's own
// priority, a thread on each of its cores, until it is ended.
[[noreturn]] void RunHostileClients(int port, const Cores& cores)
{
    std::vector<std::vector<Peer>> sets(kHostileThreads);
    for (int i = 0; i < kFlooders; ++i) sets[size_t(i % kHostileThreads)].push_back(Peer{Peer::Flood});
    sets[0].push_back(Peer{Peer::NeverReads});
    sets[0].push_back(Peer{Peer::Garbage});
    for (int i = 0; i < kIdleConnections; ++i) sets[0].push_back(Peer{Peer::Idle});
    std::vector<std::thread> threads;
    for (int t = 0; t < kHostileThreads; ++t) {
        threads.emplace_back([&, t] {
            Pin(cores.hostile[size_t(t)]);
            std::vector<Peer>& peers = sets[size_t(t)];
            for (Peer& p : peers) Reconnect(p, port);
            Drive(peers, port, Clock::now() + std::chrono::minutes(2));
        });
    }
    for (std::thread& t : threads) t.join();
    _exit(0);
}

// ---------------------------------------------------------------------------
// The server (this process)

// The peak resident memory since the last reset, in bytes.
long PeakResident()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    return 0;
}

void ResetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

double LoadAverage()
{
    std::ifstream load("/proc/loadavg");
    double oneMinute = 0;
    load >> oneMinute;
    return oneMinute;
}

// The script of the server: every data event's packet goes back to where it
// came from. The number of data events.
long EchoEvents()
{
    long events = 0;
    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c != nullptr; c = c->m_pNext) {
        if (c->m_pProcess != PB_DSMap) continue;
        const auto* payload = static_cast<const SAsyncDSMapPayload*>(c->m_pUser);
        if (payload->m_buffer < 0) continue;
        ++events;
        CDS_Map* map = GetDsMap(payload->m_map);
        if (map == nullptr) continue;
        double id = -1, size = 0;
        map->ForEach([&](MapStore* entry) {
            const RefString* key = entry->m_key.pRefString;
            if (key == nullptr) return;
            if (std::strcmp(key->get(), "id") == 0) id = entry->m_value.val;
            else if (std::strcmp(key->get(), "size") == 0) size = entry->m_value.val;
        });
        Call("network_send_packet", {ZTRValue(id), ZTRValue(double(payload->m_buffer)), ZTRValue(size)});
    }
    HandleAsyncEvents();
    return events;
}

// CPU seconds of the calling thread.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double CpuSeconds(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Run {
    double roundTripsPerSecond;
    double peakMiB;
    double stepsPerSecond;
    double medianStepCpuMs;
    double p99StepCpuMs;
    double worstStepCpuMs;
    // What the worst step met besides its work: pages it touched first, times it was preempted.
    double worstStepPageFaults;
    double worstStepPreemptions;
    double messagesPerStep;
    double hostileCpuSeconds;
};

// One step's CPU time (milliseconds) and what it met.
struct StepCost {
    double cpuMs;
    long pageFaults;
    long preemptions;
};

Run Soak(bool hostile, const Cores& cores)
{
    const double server = Call("network_create_server", {ZTRValue(0.0), ZTRValue(0.0), ZTRValue(200.0)});
    const int port = g_SocketPool[int(server)].m_pServer->m_pSocket->m_port;
    int results[2], loggedIn[2];
    if (pipe(results) != 0 || pipe2(loggedIn, O_NONBLOCK) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        const long roundTrips = RunGoodClients(port, loggedIn[1]);
        if (write(results[1], &roundTrips, sizeof roundTrips) != ssize_t(sizeof roundTrips)) _exit(1);
        _exit(0);
    }
    close(results[1]);
    close(loggedIn[1]);
    int status = 0;
    long messages = 0;
    std::vector<StepCost> stepCosts;
    pid_t hostiles = -1;
    bool counting = false;
    auto begin = Clock::now();
    rusage goodUsage{}, hostileUsage{};
    for (auto tick = Clock::now(); wait4(child, &status, WNOHANG, &goodUsage) == 0; tick += kStep) {
        // The count starts with the clients logged in; so do the hostile
        // ones, in a process of their own.
        char ready = 0;
        if (read(loggedIn[0], &ready, 1) == 1) {
            ResetPeakResident();
            counting = true;
            begin = Clock::now();
            tick = begin;
            if (hostile) {
                hostiles = fork();
                if (hostiles == 0) RunHostileClients(port, cores);
            }
        }
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        const double cpu = ThreadCpuSeconds();
        ProcessNetworking();
        const long events = EchoEvents();
        if (counting) {
            getrusage(RUSAGE_THREAD, &after);
            stepCosts.push_back({(ThreadCpuSeconds() - cpu) * 1e3, after.ru_minflt - before.ru_minflt,
                                 after.ru_nivcsw - before.ru_nivcsw});
            messages += events;
        }
        // A step that overran its tick starts the next at once, as a game's would.
        if (Clock::now() < tick + kStep) std::this_thread::sleep_until(tick + kStep);
        else tick = Clock::now() - kStep;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (hostiles > 0) {
        kill(hostiles, SIGKILL);
        wait4(hostiles, &status, 0, &hostileUsage);
    }
    long roundTrips = 0;
    if (read(results[0], &roundTrips, sizeof roundTrips) != ssize_t(sizeof roundTrips)) roundTrips = 0;
    close(results[0]);
    close(loggedIn[0]);
    const long peak = PeakResident();
    // The server's connections notice their peers went.
    for (int i = 0; i < 20; ++i) {
        ProcessNetworking();
        EchoEvents();
    }
    Call("network_destroy", {ZTRValue(server)});
    HandleAsyncEvents();
    const size_t steps = stepCosts.size();
    if (steps == 0) return {};
    std::sort(stepCosts.begin(), stepCosts.end(), [](const StepCost& a, const StepCost& b) { return a.cpuMs < b.cpuMs; });
    const StepCost& worst = stepCosts.back();
    return {double(roundTrips) / kSeconds,
            double(peak) / (1 << 20),
            double(steps) / seconds,
            stepCosts[steps / 2].cpuMs,
            stepCosts[steps * 99 / 100].cpuMs,
            worst.cpuMs,
            double(worst.pageFaults),
            double(worst.preemptions),
            double(messages) / double(steps),
            CpuSeconds(hostileUsage)};
}

void BM_FramedServerSoak(benchmark::State& state)
{
    Setup();
    // Connections that never log in are dropped within the run.
    g_network_connect_timeout = 2000;
    const Cores cores = PlanCores();
    const std::vector<int> allowed = AllowedCores();
    Pin(cores.others);
    Run quiet{}, soaked{};
    double load = 0;
    for (auto _ : state) {
        quiet = Soak(false, cores);
        load = LoadAverage();
        soaked = Soak(true, cores);
    }
    Pin(allowed);
    // Each figure of both runs, as quiet_<name> and soak_<name>.
    static constexpr std::pair<const char*, double Run::*> kFigures[] = {
        {"rtt_per_s", &Run::roundTripsPerSecond},
        {"peak_MiB", &Run::peakMiB},
        {"steps_per_s", &Run::stepsPerSecond},
        {"step_cpu_ms_median", &Run::medianStepCpuMs},
        {"step_cpu_ms_p99", &Run::p99StepCpuMs},
        {"step_cpu_ms_worst", &Run::worstStepCpuMs},
        {"worst_step_page_faults", &Run::worstStepPageFaults},
        {"worst_step_preemptions", &Run::worstStepPreemptions},
        {"messages_per_step", &Run::messagesPerStep},
    };
    for (const auto& [name, figure] : kFigures) {
        state.counters[std::string("quiet_") + name] = quiet.*figure;
        state.counters[std::string("soak_") + name] = soaked.*figure;
    }
    state.counters["ratio"] = quiet.roundTripsPerSecond > 0 ? soaked.roundTripsPerSecond / quiet.roundTripsPerSecond : 0;
    state.counters["soak_hostile_cpu_s"] = soaked.hostileCpuSeconds;
    state.counters["load_avg_1m"] = load;
    state.counters["pinned"] = cores.others.empty() ? 0 : 1;
    g_network_connect_timeout = 50000;
}
BENCHMARK(BM_FramedServerSoak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

}  // namespace socket_soak_bench
