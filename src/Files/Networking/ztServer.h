// A listening server: TCP (framed or raw), UDP or WebSocket, and the
// debugger's server. Stream servers accept connections into pool slots, run
// the server half of the framed handshake or the WebSocket upgrade, and raise
// connect, disconnect and data events; a datagram server raises a data event
// per datagram. Debugger connections take no slot, raise no script events and
// hand their command records to the debugger.
#pragma once

#include <cstdint>

#include "Files/Networking/ztSocket.h"

struct pollfd;
class Buffer_Standard;
struct SNetwork_Packet;

// The connections a server watches; the listening socket is the first entry.
struct SClientSet {
    static constexpr int kCapacity = 1024;
    int32_t m_capacity = kCapacity;
    int32_t m_count = 0;  // not maintained
    ztSocket* m_pSockets[kCapacity] = {};
};

// Where the debugger's server listens: loopback unless an option names another address.
extern const char* g_pszDebuggerServerAddress;

class ztServer {
public:
    explicit ztServer(bool raw);
    ~ztServer();
    ztServer(const ztServer&) = delete;
    ztServer& operator=(const ztServer&) = delete;

    // 0, or a negative result with no listening socket.
    int Init(eSocketType kind, int port, int maxClients, bool debugger);
    void Process();
    void ProcessTCP();
    void ProcessUDP();
    // Takes socket out of the client set (and the client count); false when it is not there.
    bool DeleteSocket(ztSocket* socket);
    void SetSocketID(int id);
    // The sources of peer bytes it reads each step (Networking's shares):
    // each connection of a stream server, or a datagram server's one socket.
    int Sources() const { return IsStreamSocketType(m_kind) ? m_clientCount : 1; }
    void ProcessDataPacket(ztSocket* socket, uint8_t* data, int size, int messageType);
    void ProcessWSLogin(ztSocket* socket, const uint8_t* request, int size);
    void SendCommand(ztSocket* socket, int command);
    void Render() {}
    void Quit() {}

    ztSocket* m_pSocket;
    SClientSet* m_pClients;
    // The readiness test's copy of the client set.
    pollfd* m_pScratch;
    ztSocket** m_pScratchSockets;
    uint8_t* m_pRecvBuffer;
    int32_t m_recvBufferSize;
    int32_t m_debugBufferSize;
    int32_t m_id;
    bool m_raw;
    eSocketType m_kind;
    int32_t m_maxClients;
    int32_t m_clientCount;

private:
    // Takes one connection waiting to be accepted; false when none waited.
    bool Accept();
    // Writes the refusal and destroys the connection.
    void Refuse(ztSocket* client);
    // Gives a connection that scripts are about to hear of a pool slot; when
    // none is free it is refused and dropped (false).
    bool TakeSlot(ztSocket* client);
    bool AddClient(ztSocket* client);
    // Takes a connection out: disconnected (its peer went) or dropped (it broke the protocol).
    void RemoveClient(ztSocket* client, bool peerWent);
    void DebuggerRecord(ztSocket* socket, uint8_t* data, int size);

    int32_t m_highestEntry;  // one past the last used entry of the client set
};

