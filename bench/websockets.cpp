// WebSocket messages of 64 B, 16 KiB and 1 MiB (many TLS records) sent by a
// script socket and echoed back by a loopback peer, over ws and over wss,
// each raised as a data event through the pool and the pump; beside the same
// bytes echoed over a plain TCP loopback pair. And reliable datagrams between
// two script sockets beside plain datagrams between two script sockets.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "network_bench.h"
#include "Files/Networking/ztSocket.h"
#include "networking/tls_test_server.h"

namespace websockets_bench {

namespace {

constexpr int kBatch = 64;

using namespace network_bench;

// One message out and its echo back as an event, per item.
void WebSocketEcho(benchmark::State& state, bool secure)
{
    Setup();
    const int size = int(state.range(0));
    tls_test::TlsEchoServer server("localhost", secure);
    const double client = Call("network_create_socket", {ZTRValue(double(secure ? eSocketType_wss : eSocketType_ws))});
    const std::string url = std::string(secure ? "wss" : "ws") + "://localhost/";
    if (Call("network_connect_raw", {ZTRValue(client), Str(url.c_str()), ZTRValue(double(server.port()))}) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    const double buffer = CreateBuffer(size, eBuffer_Format_Fixed, 1);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            Call("network_send_raw", {ZTRValue(client), ZTRValue(buffer), ZTRValue(double(size))});
            PumpEvents(1);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * size);
    CloseRun({client}, buffer);
}
void BM_WebSocketEcho(benchmark::State& state) { WebSocketEcho(state, false); }
void BM_SecureWebSocketEcho(benchmark::State& state) { WebSocketEcho(state, true); }
BENCHMARK(BM_WebSocketEcho)->Arg(64)->Arg(16384)->Arg(1 << 20);
BENCHMARK(BM_SecureWebSocketEcho)->Arg(64)->Arg(16384)->Arg(1 << 20);

// The same bytes echoed by a thread over a plain TCP loopback pair.
void BM_EchoOverATcpPair(benchmark::State& state)
{
    const int size = int(state.range(0));
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int peer = accept(listener, nullptr, nullptr);
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread echo([peer] {
        char chunk[65536];
        for (ssize_t n; (n = recv(peer, chunk, sizeof chunk, 0)) > 0;)
            for (ssize_t sent = 0; sent < n;) sent += send(peer, chunk + sent, size_t(n - sent), MSG_NOSIGNAL);
    });
    std::vector<uint8_t> message(size_t(size), 'x');
    std::vector<uint8_t> received(static_cast<size_t>(size));
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            send(client, message.data(), message.size(), MSG_NOSIGNAL);
            size_t got = 0;
            while (got < received.size()) got += size_t(recv(client, received.data() + got, received.size() - got, 0));
            benchmark::DoNotOptimize(received.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * size);
    shutdown(client, SHUT_RDWR);
    echo.join();
    close(client);
    close(peer);
    close(listener);
}
BENCHMARK(BM_EchoOverATcpPair)->Arg(64)->Arg(16384)->Arg(1 << 20);

// 64-byte datagrams between two script sockets, reliable (1) or plain (0),
// each raised as a data event.
void BM_DatagramsBetweenScriptSockets(benchmark::State& state)
{
    Setup();
    const bool reliable = state.range(0) != 0;
    const double a = Call("network_create_socket_ext", {ZTRValue(1.0), ZTRValue(0.0)});
    const double b = Call("network_create_socket_ext", {ZTRValue(1.0), ZTRValue(0.0)});
    if (reliable) {
        Call("network_set_config", {ZTRValue(2.0), ZTRValue(a)});
        Call("network_set_config", {ZTRValue(2.0), ZTRValue(b)});
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(g_SocketPool[int(b)].m_pSocket->m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    const double port = ntohs(address.sin_port);
    const double buffer = CreateBuffer(64, eBuffer_Format_Fixed, 1);
    const char* send = reliable ? "network_send_udp" : "network_send_udp_raw";
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            Call(send, {ZTRValue(a), Str("127.0.0.1"), ZTRValue(port), ZTRValue(buffer), ZTRValue(64.0)});
        PumpEvents(kBatch);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    CloseRun({a, b}, buffer);
    QuitNetworkingFunctions();
}
BENCHMARK(BM_DatagramsBetweenScriptSockets)->Arg(0)->Arg(1);

}  // namespace

}  // namespace websockets_bench
