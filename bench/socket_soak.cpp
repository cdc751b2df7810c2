// A framed server under a soak, beside the same server left in peace. The
// server is a script server in this process, pumped as the game's step pumps
// it, whose script echoes every packet back. A child process runs 60
// well-behaved clients that each send a 64-byte packet and wait for its
// echo, over and over, for 10 seconds once all have logged in; in the soak
// another (at the lowest priority, as peers on other machines) runs 4 hostile ones:
// one floods tiny packets, one sends 64 KiB packets and never reads their
// echoes (the server reads it no further while they wait), one keeps 32 connections that never
// log in (they time out and come back), one sends garbage instead of logging
// in, over and over. Reported: the well-behaved clients' round trips per
// second in both runs, their ratio, the server process's peak memory in each
// run, and CPU times: the server's per step, the client processes' in all
// (on a shared machine they tell a server that works more from one that
// was given less time).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
#include <utility>
#include <vector>

#include "network_bench.h"
#include "Files/Networking/ztServer.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Support/Support_DS_Map.h"

namespace socket_soak_bench {

namespace {

using namespace network_bench;

constexpr int kGoodClients = 60;
constexpr int kIdleConnections = 32;
constexpr int kSeconds = 10;
constexpr int kRoundTripPayload = 64;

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
// The clients (child process)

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
    char buffer[65536];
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
                const ssize_t n = recv(p.fd, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    Reconnect(p, port);
                    continue;
                }
                // The flood's echoes are dropped unread, once it has logged in.
                if (n > 0 && (p.kind != Peer::Flood || p.stage < 2)) p.in.append(buffer, size_t(n));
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
    // Logins take a few steps each: the count starts once all have logged in.
    // The clients come a few at a time, as the server's short accept queue
    // would otherwise drop connects and leave them to the system's slow retries.
    for (const auto deadline = Clock::now() + std::chrono::seconds(30);
         (peers.size() < size_t(kGoodClients) || !loggedIn()) && Clock::now() < deadline;) {
        if (peers.size() < size_t(kGoodClients) && loggedIn()) {
            for (int i = 0; i < 4 && peers.size() < size_t(kGoodClients); ++i) {
                peers.push_back(Peer{Peer::Good});
                Reconnect(peers.back(), port);
            }
        }
        Drive(peers, port, Clock::now() + std::chrono::milliseconds(1));
    }
    const char ready = 1;
    if (write(loggedInPipe, &ready, 1) != 1) return 0;
    const long roundTrips = Drive(peers, port, Clock::now() + std::chrono::seconds(kSeconds));
    for (Peer& p : peers) close(p.fd);
    return roundTrips;
}

// The hostile clients, in a process of their own, until it is ended.
[[noreturn]] void RunHostileClients(int port)
{
    // They stand for peers on other machines: their own work yields to the measured clients'.
    if (setpriority(PRIO_PROCESS, 0, 19) != 0) _exit(1);
    std::vector<Peer> peers = {Peer{Peer::Flood}, Peer{Peer::NeverReads}, Peer{Peer::Garbage}};
    for (int i = 0; i < kIdleConnections; ++i) peers.push_back(Peer{Peer::Idle});
    for (Peer& p : peers) Reconnect(p, port);
    Drive(peers, port, Clock::now() + std::chrono::minutes(2));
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
    double slowestStepMs;
    // Data events per step, of all clients.
    double messagesPerStep;
    // CPU times: the server thread's per step and per data event, and in all; the client processes' in all.
    double serverCpuUsPerStep;
    double serverCpuUsPerMessage;
    double serverCpuSeconds;
    double goodClientsCpuSeconds;
    double hostileCpuSeconds;
};

Run Soak(bool hostile)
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
    long steps = 0, messages = 0;
    double slowest = 0;
    pid_t hostiles = -1;
    auto begin = Clock::now();
    double cpuBegin = ThreadCpuSeconds();
    rusage goodUsage{}, hostileUsage{};
    while (wait4(child, &status, WNOHANG, &goodUsage) == 0) {
        // The count starts with the clients logged in; so do the hostile
        // ones, in a process of their own.
        char ready = 0;
        if (read(loggedIn[0], &ready, 1) == 1) {
            ResetPeakResident();
            steps = 0;
            messages = 0;
            slowest = 0;
            begin = Clock::now();
            cpuBegin = ThreadCpuSeconds();
            if (hostile) {
                hostiles = fork();
                if (hostiles == 0) RunHostileClients(port);
            }
        }
        const auto start = Clock::now();
        ProcessNetworking();
        messages += EchoEvents();
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++steps;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double serverCpu = ThreadCpuSeconds() - cpuBegin;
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
    return {double(roundTrips) / kSeconds,
            double(peak) / (1 << 20),
            double(steps) / seconds,
            slowest,
            steps > 0 ? double(messages) / double(steps) : 0,
            steps > 0 ? serverCpu * 1e6 / double(steps) : 0,
            messages > 0 ? serverCpu * 1e6 / double(messages) : 0,
            serverCpu,
            CpuSeconds(goodUsage),
            CpuSeconds(hostileUsage)};
}

void BM_FramedServerSoak(benchmark::State& state)
{
    Setup();
    // Connections that never log in are dropped within the run.
    g_network_connect_timeout = 2000;
    Run quiet{}, soaked{};
    for (auto _ : state) {
        quiet = Soak(false);
        soaked = Soak(true);
    }
    // Each figure of both runs, as quiet_<name> and soak_<name>.
    static constexpr std::pair<const char*, double Run::*> kFigures[] = {
        {"rtt_per_s", &Run::roundTripsPerSecond},
        {"peak_MiB", &Run::peakMiB},
        {"steps_per_s", &Run::stepsPerSecond},
        {"slowest_step_ms", &Run::slowestStepMs},
        {"messages_per_step", &Run::messagesPerStep},
        {"server_cpu_us_per_step", &Run::serverCpuUsPerStep},
        {"server_cpu_us_per_message", &Run::serverCpuUsPerMessage},
        {"server_cpu_s", &Run::serverCpuSeconds},
        {"clients_cpu_s", &Run::goodClientsCpuSeconds},
    };
    for (const auto& [name, figure] : kFigures) {
        state.counters[std::string("quiet_") + name] = quiet.*figure;
        state.counters[std::string("soak_") + name] = soaked.*figure;
    }
    state.counters["ratio"] = quiet.roundTripsPerSecond > 0 ? soaked.roundTripsPerSecond / quiet.roundTripsPerSecond : 0;
    state.counters["soak_hostile_cpu_s"] = soaked.hostileCpuSeconds;
    g_network_connect_timeout = 50000;
}
BENCHMARK(BM_FramedServerSoak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

}  // namespace socket_soak_bench
