// Listening servers: accepting and refusing clients, the server half of the
// framed handshake, the WebSocket upgrade, datagram servers, and the
// debugger's connections.
#include "Files/Networking/ztServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debugger.h"
#include "Files/Networking/Networking.h"
#include "Files/Networking/WebSocketUtil.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"

const char* g_pszDebuggerServerAddress = "127.0.0.1";

namespace {

constexpr int kReceiveBufferSize = 65536;
constexpr int kDebugBufferSize = 131072;
constexpr int kDefaultMaxClients = 1014;

void PutWords(uint8_t* out, std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words) {
        NetPutWord(out, w);
        out += 4;
    }
}

void SendRefusal(ztSocket* client)
{
    rel_csol->Output("Client Refused: %s\n", client->m_ip);
    if (client->SendNow(kHandshakeRefusal, kHandshakeRefusalSize) < kHandshakeRefusalSize) rel_csol->Output("send error");
}

// Still in the framed login or waiting for the WebSocket upgrade.
bool LoggingIn(const ztSocket* socket)
{
    return socket->m_state == eSocketState_HelloSent || socket->m_state == eSocketState_WSUpgrade;
}

// How a connection that has not done its part within the connect time-out
// is dropped: one still logging in, or a raw one whose peer has sent nothing
// (it holds a script id, and would hold it for as long as it stays).
const char* Overdue(const ztServer& server, const ztSocket* socket)
{
    if (!NetworkTimedOut(socket->m_connectStart)) return nullptr;
    if (LoggingIn(socket)) return "no login within the connect time-out";
    if (server.m_raw && server.m_kind != eSocketType_ws && !socket->m_debugger && !socket->m_bHeard)
        return "nothing sent within the connect time-out";
    return nullptr;
}

}  // namespace

ztServer::ztServer(bool raw)
    : m_pSocket(nullptr),
      m_pClients(nullptr),
      m_pScratch(nullptr),
      m_pScratchSockets(nullptr),
      m_pRecvBuffer(static_cast<uint8_t*>(MemoryManager::Alloc(kReceiveBufferSize, __FILE__, __LINE__, true))),
      m_recvBufferSize(kReceiveBufferSize),
      m_debugBufferSize(kDebugBufferSize),
      m_id(-1),
      m_raw(raw),
      m_kind(eSocketType_tcp),
      m_maxClients(kDefaultMaxClients),
      m_clientCount(0),
      m_highestEntry(0)
{
    NetworkStartup();
}

ztServer::~ztServer()
{
    // Connections without a slot (still logging in, or the debugger's) are the server's own.
    if (m_pClients != nullptr) {
        for (int i = 0; i < m_highestEntry; ++i) {
            ztSocket* socket = m_pClients->m_pSockets[i];
            if (socket != nullptr && socket != m_pSocket && socket->m_id < 0) delete socket;
        }
    }
    delete m_pSocket;
    delete m_pClients;
    delete[] m_pScratch;
    delete[] m_pScratchSockets;
    MemoryManager::Free(m_pRecvBuffer);
}

int ztServer::Init(eSocketType kind, int port, int maxClients, bool debugger)
{
    m_maxClients = maxClients;
    m_kind = kind;
    if (kind < 0 || kind > 7 || kind == eSocketType_bluetooth) return -1;

    delete m_pSocket;
    m_pSocket = nullptr;
    auto* listener = new ztSocket(kind);
    listener->m_debugger = debugger;
    listener->Create();
    if (listener->m_socket < 0) {
        rel_csol->Output("Error: Can't open main server socket\n");
        delete listener;
        return -1;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The debugger answers on loopback unless told otherwise.
    if (debugger && (g_pszDebuggerServerAddress == nullptr ||
                     inet_pton(AF_INET, g_pszDebuggerServerAddress, &address.sin_addr) != 1))
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int bound = listener->Bind(reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (bound != 0) {
        rel_csol->Output("cannot bind port ");
        delete listener;
        return bound;
    }
    if (IsStreamSocketType(kind)) {
        const int listening = listener->Listen(kListenBacklog);
        if (listening != 0) {
            rel_csol->Output("cannot listen on selected port");
            delete listener;
            return listening;
        }
        // Accepts never wait: a step takes the connections that are there.
        fcntl(listener->m_socket, F_SETFL, fcntl(listener->m_socket, F_GETFL, 0) | O_NONBLOCK);
    } else {
        listener->m_pDebugBuffer = new Buffer_Standard(m_debugBufferSize, eBuffer_Format_Grow, 1);
    }

    m_pSocket = listener;
    // Port 0 takes any free port: the one the system chose is the server's.
    socklen_t length = sizeof address;
    getsockname(listener->m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    listener->m_port = ntohs(address.sin_port);
    delete m_pClients;
    m_pClients = new SClientSet();
    m_pClients->m_pSockets[0] = listener;
    m_highestEntry = 1;
    if (m_pScratch == nullptr) {
        m_pScratch = new pollfd[SClientSet::kCapacity];
        m_pScratchSockets = new ztSocket*[SClientSet::kCapacity];
    }
    return 0;
}

void ztServer::SetSocketID(int id)
{
    m_id = id;
    if (m_pSocket != nullptr) m_pSocket->m_id = id;
}

void ztServer::Process()
{
    if (m_pSocket == nullptr) return;
    if (IsStreamSocketType(m_kind)) ProcessTCP();
    else ProcessUDP();
}

bool ztServer::DeleteSocket(ztSocket* socket)
{
    if (m_pClients == nullptr || socket == nullptr) return false;
    for (int i = 0; i < m_highestEntry; ++i) {
        if (m_pClients->m_pSockets[i] != socket) continue;
        m_pClients->m_pSockets[i] = nullptr;
        --m_clientCount;
        while (m_highestEntry > 0 && m_pClients->m_pSockets[m_highestEntry - 1] == nullptr) --m_highestEntry;
        return true;
    }
    return false;
}

bool ztServer::AddClient(ztSocket* client)
{
    for (int i = 0; i < SClientSet::kCapacity; ++i) {
        if (m_pClients->m_pSockets[i] != nullptr) continue;
        m_pClients->m_pSockets[i] = client;
        if (i >= m_highestEntry) m_highestEntry = i + 1;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Stream servers

void ztServer::ProcessTCP()
{
    SOCKET_AutoMutex lock;
    if (m_pClients == nullptr) return;
    int watched = 0;
    bool backlog = false;
    for (int i = 0; i < m_highestEntry; ++i) {
        ztSocket* socket = m_pClients->m_pSockets[i];
        if (socket == nullptr) continue;
        backlog = backlog || socket->HasBacklog();
        if (socket != m_pSocket) {
            // A send that failed is seen by the read as the peer's end.
            if (socket->HasOutput()) socket->FlushOutput();
            if (!socket->IsDropped())
                if (const char* overdue = Overdue(*this, socket)) socket->Drop(overdue);
            // Dropped by a send or a time-out: it goes now, read or not.
            if (socket->IsDropped()) {
                RemoveClient(socket, false);
                continue;
            }
        }
        if (socket->m_socket < 0) continue;
        m_pScratch[watched] = pollfd{socket->m_socket, POLLIN, 0};
        m_pScratchSockets[watched] = socket;
        ++watched;
    }
    if (watched == 0 || (poll(m_pScratch, nfds_t(watched), 0) <= 0 && !backlog)) return;

    for (int k = 0; k < watched; ++k) {
        ztSocket* socket = m_pScratchSockets[k];
        if ((m_pScratch[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0 && !socket->HasBacklog()) continue;
        if (socket == m_pSocket) {
            for (int n = 0; n < kMaxAcceptsPerStep && Accept(); ++n) {
            }
            continue;
        }
        const bool read = socket->ReadAndProcessDataStream(this);
        if (socket->IsDropped()) RemoveClient(socket, false);
        else if (!read) RemoveClient(socket, true);
    }
}

void ztServer::Refuse(ztSocket* client)
{
    client->ResolveIP();
    SendRefusal(client);
    client->Close();
    delete client;
}

bool ztServer::TakeSlot(ztSocket* client)
{
    const int index = AllocAcceptedSocket();
    if (index < 0) {
        // No id for it: refused as at the accept, and taken out by the next pass.
        SendRefusal(client);
        client->Drop("no free socket id");
        return false;
    }
    g_SocketPool[index].m_pSocket = client;
    client->m_id = index;
    return true;
}

bool ztServer::Accept()
{
    const int accepted = m_pSocket->Accept();
    if (accepted < 0) return false;
    ztSocket* client = m_pSocket->m_debugger ? new DbgSocket(accepted, m_kind, true) : new ztSocket(accepted, m_kind, true);
    client->m_pServer = this;
    if (m_clientCount >= m_maxClients) {
        Refuse(client);
        return true;
    }
    client->m_debugger = m_pSocket->m_debugger;
    if (!AddClient(client)) {
        Refuse(client);
        return true;
    }
    ++m_clientCount;
    client->ResolveIP();
    client->m_port = m_pSocket->m_port;
    client->m_connectStart = Timing_Time();
    // A connection takes a script id when scripts hear of it: a raw one at
    // once, others once they log in. Until then it has none, so connections
    // that never log in take no ids; and those that have ids hold at most
    // kMaxAcceptedSockets of them, so the game's own sockets always find some.
    const bool connectsNow = m_raw && m_kind != eSocketType_ws && !client->m_debugger;
    if (connectsNow && !TakeSlot(client)) {
        RemoveClient(client, false);
        return true;
    }
    rel_csol->Output("Client(%d) Connected: %s\n", client->m_id, client->m_ip);

    if (!m_raw && m_kind != eSocketType_ws) {
        client->m_state = eSocketState_HelloSent;
        if (client->Write(kHandshakeHello, int(sizeof kHandshakeHello)) < int(sizeof kHandshakeHello)) {
            rel_csol->Output("send error");
            // A client that cannot take the hello gives its place back at once.
            RemoveClient(client, false);
            return true;
        }
    }
    if (client->m_debugger) client->m_pDebugBuffer = new Buffer_Standard(m_debugBufferSize, eBuffer_Format_Grow, 1);
    if (m_kind == eSocketType_ws) {
        client->m_state = eSocketState_WSUpgrade;
    } else if (m_raw) {
        client->m_state = eSocketState_Connected;
        if (!client->m_debugger)
            ThrowConnectingSocketNetworkEvent(m_id, client->m_id, client->m_port, client->m_otherPort, client->m_ip, true);
    }
    return true;
}

void ztServer::RemoveClient(ztSocket* client, bool peerWent)
{
    const int keptState = client->m_state;
    const int port = client->m_port;
    const int otherPort = client->m_otherPort;
    const std::string ip = client->m_ip;
    if (peerWent) rel_csol->Output("Client(%d) Disconnected: %s\n", client->m_id, client->m_ip);
    // A peer that went is reported once it had connected or was upgrading; a
    // dropped one only when scripts had seen it connect. Either way only a
    // connection that scripts know by an id is reported.
    const bool report = peerWent ? keptState > eSocketState_HelloSent : keptState == eSocketState_Connected;
    if (client->m_debugger && (peerWent || keptState == eSocketState_Connected)) {
        Debug_DeleteALLBreakPoints();
        Debug_StartStopTarget(false);
        DebuggerSetConnected(false);
    }
    DeleteSocket(client);
    client->Close();
    client->m_state = eSocketState_Closed;
    const int freed = client->m_id >= 0 ? FreeSocket(client) : -1;
    if (freed < 0) {
        delete client;
        return;
    }
    if (report) ThrowConnectingSocketNetworkEvent(m_id, freed, port, otherPort, ip.c_str(), false);
}

// ---------------------------------------------------------------------------
// Datagram servers

void ztServer::ProcessUDP()
{
    ztSocket* listener = m_pSocket;
    if (listener == nullptr || listener->m_socket < 0) return;
    // Read while readable (an empty datagram counts as no bytes and would
    // otherwise stay at the head of the queue), within the step's share.
    int64_t bytes = 0;
    for (int n = 0; n < g_netMessagesPerRead && bytes < g_netBytesPerRead; ++n) {
        pollfd readable{listener->m_socket, POLLIN, 0};
        if (poll(&readable, 1, 0) <= 0 || (readable.revents & POLLIN) == 0) return;
        if (listener->Peek() > m_recvBufferSize) {
            const int grown = m_recvBufferSize + 32768;
            void* block = MemoryManager::ReAlloc(m_pRecvBuffer, size_t(grown), __FILE__, __LINE__, false);
            if (block != nullptr) {
                m_pRecvBuffer = static_cast<uint8_t*>(block);
                m_recvBufferSize = grown;
            }
        }
        const char* from = nullptr;
        int fromPort = 0;
        const int got = listener->ReadFrom(m_pRecvBuffer, m_recvBufferSize, 0, &from, &fromPort);
        if (got < 0) return;
        bytes += got;
        CopyAddressText(listener->m_ip, from);
        listener->m_port = fromPort;
        listener->m_otherPort = fromPort;
        if (got > 0) ProcessDataPacket(listener, m_pRecvBuffer, got, kNetMessageNone);
    }
}

// ---------------------------------------------------------------------------
// Messages

void ztServer::DebuggerRecord(ztSocket* socket, uint8_t* data, int size)
{
    // A record's size word must be the size that came.
    if (NetReadWord(data + 8) != uint32_t(size)) {
        rel_csol->Output("Socket(%d): debugger record says %u bytes, %d came; dropped\n", socket->m_id, NetReadWord(data + 8),
                         size);
        if (IsStreamSocketType(m_kind)) socket->Drop("debugger record size disagrees");
        return;
    }
    auto* reply = static_cast<Buffer_Standard*>(socket->m_pDebugBuffer);
    if (reply == nullptr) return;
    reply->Seek(eBuffer_Start, 0);
    ProcessDebugPacket(static_cast<DbgSocket*>(socket), reply, reinterpret_cast<SNetwork_Packet*>(data), size);
}

void ztServer::ProcessDataPacket(ztSocket* socket, uint8_t* data, int size, int messageType)
{
    const bool datagramListener = socket == m_pSocket && IsDatagramSocketType(m_kind);
    if (socket->m_state == eSocketState_HelloSent && !datagramListener) {
        if (size >= 12 && NetReadWord(data) == kHandshakeClientWord1 && NetReadWord(data + 4) == kHandshakeClientWord2 &&
            NetReadWord(data + 8) == 16) {
            if (!socket->m_debugger && !TakeSlot(socket)) return;
            uint8_t answer[12];
            PutWords(answer, {kHandshakeServerWord1, kHandshakeServerWord2, 12});
            if (m_kind == eSocketType_ws) socket->SendWSPacket(answer, 12, false, false);
            else socket->Write(answer, 12);
            if (socket->m_debugger) {
                DebuggerDestroyIPSocket();
                DebuggerSetConnected(true);
            } else {
                ThrowConnectingSocketNetworkEvent(m_id, socket->m_id, socket->m_port, socket->m_otherPort, socket->m_ip,
                                                  true);
            }
            socket->m_state = eSocketState_Connected;
            return;
        }
        rel_csol->Output("ERROR: login failed\n");
        socket->Drop("the handshake failed");
        return;
    }
    if (socket->m_state == eSocketState_WSUpgrade && !datagramListener) {
        ProcessWSLogin(socket, data, size);
        return;
    }
    if (socket->m_state == eSocketState_Connected || datagramListener) {
        if (socket->m_debugger && size >= int(kDebugRecordMinSize) && NetReadWord(data) == kDebugRecordMagic &&
            NetReadWord(data + 4) == kDebugRecordHeaderSize) {
            DebuggerRecord(socket, data, size);
            return;
        }
        socket->SendDataToEvent(size, data, messageType);
    }
    // Other states on a stream server: the message is dropped.
}

void ztServer::ProcessWSLogin(ztSocket* socket, const uint8_t* request, int size)
{
    const char* key = nullptr;
    int keyLength = 0;
    const char* failure =
        WebSocketUtil::ParseUpgradeRequest(reinterpret_cast<const char*>(request), size, &key, &keyLength);
    if (failure != nullptr) {
        rel_csol->Output("Socket(%d): WS handshake failed (%s).\n", socket->m_id, failure);
        if (size < 4 || std::memcmp(request, "GET", 3) != 0) {
            std::string dump = "Request data:";
            char item[8];
            for (int i = 0; i < size; ++i) {
                const uint8_t c = request[i];
                if (c < 32 || c > 127) std::snprintf(item, sizeof item, " %02x", c);
                else std::snprintf(item, sizeof item, " %c", char(c));
                dump += item;
            }
            rel_csol->Output("%s\n", dump.c_str());
        }
        socket->Drop("the WebSocket upgrade failed");
        return;
    }
    // A raw server's connection is connected by the upgrade: it needs its id first.
    if (m_raw && !TakeSlot(socket)) return;
    char accept[29];
    WebSocketUtil::AcceptValue(key, keyLength, accept);
    std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
    response += accept;
    response += "\r\n\r\n";
    socket->Write(response.data(), int(response.size()));
    rel_csol->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", socket->m_id);
    if (m_raw) {
        socket->m_state = eSocketState_Connected;
        ThrowConnectingSocketNetworkEvent(m_id, socket->m_id, socket->m_port, socket->m_otherPort, socket->m_ip, true);
    } else {
        socket->m_state = eSocketState_HelloSent;
        socket->SendWSPacket(kHandshakeHello, int(sizeof kHandshakeHello), false, false);
    }
}

void ztServer::SendCommand(ztSocket* socket, int command)
{
    uint8_t record[44] = {};
    PutWords(record, {kDebugRecordMagic, kDebugRecordHeaderSize, 0, uint32_t(command)});
    socket->Write(record, sizeof record);
}
