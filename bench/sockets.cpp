// Script networking on loopback: framed messages of 64 bytes and 4 KiB sent
// by a script socket to a script server and raised as data events through the
// pool and the pump, and datagrams to a datagram server; beside a plain socket
// pair and a plain datagram pair moving the same bytes; and one reliable-UDP
// acknowledgement of many ids read against no kept packets and against the
// most one peer may have kept.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "network_bench.h"
#include "Files/Networking/ReliableUDP.h"
#include "Files/Networking/ztServer.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Support/Support_Hash.h"

namespace {

constexpr int kBatch = 64;

using namespace network_bench;

void BM_FramedThroughThePool(benchmark::State& state)
{
    Setup();
    const int size = int(state.range(0));
    const double server = Call("network_create_server", {ZTRValue(0.0), ZTRValue(0.0), ZTRValue(4.0)});
    const int port = g_SocketPool[int(server)].m_pServer->m_pSocket->m_port;
    const double client = Call("network_create_socket", {ZTRValue(0.0)});
    Call("network_connect", {ZTRValue(client), Str("127.0.0.1"), ZTRValue(double(port))});
    PumpEvents(1);
    const double buffer = CreateBuffer(size, eBuffer_Format_Fixed, 1);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            Call("network_send_packet", {ZTRValue(client), ZTRValue(buffer), ZTRValue(double(size))});
        PumpEvents(kBatch);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * size);
    CloseRun({client, server}, buffer);
}
BENCHMARK(BM_FramedThroughThePool)->Arg(64)->Arg(4096);

// The same framed bytes over a plain socket pair, each message copied out whole.
void BM_FramedOverASocketPair(benchmark::State& state)
{
    const int size = int(state.range(0));
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    std::vector<uint8_t> packet(size_t(size) + 12, 'x');
    std::vector<uint8_t> received(packet.size());
    std::vector<uint8_t> message(static_cast<size_t>(size));
    for (auto _ : state) {
        // One message at a time: a whole batch of 4 KiB messages would fill the pair's buffer.
        for (int i = 0; i < kBatch; ++i) {
            send(pair[0], packet.data(), packet.size(), MSG_NOSIGNAL);
            size_t got = 0;
            while (got < received.size()) got += size_t(recv(pair[1], received.data() + got, received.size() - got, 0));
            std::memcpy(message.data(), received.data() + 12, size_t(size));
            benchmark::DoNotOptimize(message.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * size);
    close(pair[0]);
    close(pair[1]);
}
BENCHMARK(BM_FramedOverASocketPair)->Arg(64)->Arg(4096);

void BM_DatagramsThroughThePool(benchmark::State& state)
{
    Setup();
    const double server = Call("network_create_server", {ZTRValue(1.0), ZTRValue(0.0), ZTRValue(4.0)});
    const int port = g_SocketPool[int(server)].m_pServer->m_pSocket->m_port;
    const double client = Call("network_create_socket", {ZTRValue(1.0)});
    const double buffer = CreateBuffer(64, eBuffer_Format_Fixed, 1);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            Call("network_send_udp_raw",
                 {ZTRValue(client), Str("127.0.0.1"), ZTRValue(double(port)), ZTRValue(buffer), ZTRValue(64.0)});
        PumpEvents(kBatch);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    CloseRun({client, server}, buffer);
}
BENCHMARK(BM_DatagramsThroughThePool);

// A datagram socket bound to a free loopback port; its address in address.
int BoundLoopbackDatagram(sockaddr_in& address)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return fd;
}

void BM_DatagramsOverPlainSockets(benchmark::State& state)
{
    sockaddr_in address;
    const int receiver = BoundLoopbackDatagram(address);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    uint8_t datagram[64] = {};
    uint8_t in[65536];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            sendto(sender, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(recv(receiver, in, sizeof in, 0));
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    close(sender);
    close(receiver);
}
BENCHMARK(BM_DatagramsOverPlainSockets);

// An acknowledgement that carries 16,000 ids, none of them kept, read with
// the argument's number of packets kept for its sender: the cost should not
// grow with what is kept (0 is the plain twin).
void BM_AcknowledgementOfManyIds(benchmark::State& state)
{
    Setup();
    constexpr int kIds = 16000;
    const double socket = Call("network_create_socket_ext", {ZTRValue(1.0), ZTRValue(0.0)});
    Call("network_set_config", {ZTRValue(2.0), ZTRValue(socket)});
    // A peer that never reads or acknowledges.
    sockaddr_in address;
    const int silent = BoundLoopbackDatagram(address);
    const int port = ntohs(address.sin_port);
    const double one = CreateBuffer(1, eBuffer_Format_Fixed, 1);
    for (int i = 0; i < state.range(0); ++i)
        Call("network_send_udp", {ZTRValue(socket), Str("127.0.0.1"), ZTRValue(double(port)), ZTRValue(one), ZTRValue(1.0)});
    std::vector<uint8_t> ack(size_t(kRelyHeaderSize + 4 * kIds));
    ack[4] = kRelyAck;
    for (int i = 0; i < kIds; ++i) NetPutWord(ack.data() + kRelyHeaderSize + 4 * i, uint32_t(0x40000000 + i));
    uint32_t ackId = 0x7f000000;
    for (auto _ : state) {
        // Each acknowledgement has an id of its own, or it would be a duplicate.
        NetPutWord(ack.data() + 8, ++ackId);
        NetPutWord(ack.data(), CalcCRC(ack.data() + 4, int(ack.size()) - 4));
        int size = int(ack.size());
        benchmark::DoNotOptimize(RelyFilterIncomingPacket(int(socket), ack.data(), &size, "127.0.0.1", port));
    }
    state.SetItemsProcessed(state.iterations() * kIds);
    Call("network_destroy", {ZTRValue(socket)});
    FreeIBuffer(int(one));
    close(silent);
}
BENCHMARK(BM_AcknowledgementOfManyIds)->Arg(0)->Arg(kRelyMaxPerPeer);

}  // namespace
