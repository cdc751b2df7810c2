// The socket pool behind script socket ids, its lock, the per-step pump and
// the network asynchronous events (other-event kind 68).
#pragma once

#include <cstdint>

class Mutex;
class ztSocket;
class ztServer;

constexpr int kMaxSockets = 64;
// Ids that connections servers accept may hold in all: the others are the
// game's own, however many peers connect and however they behave.
constexpr int kMaxAcceptedSockets = kMaxSockets - 8;
// The other-event kind of network events.
constexpr int kNetworkAsyncEvent = 68;

enum eNetworkingEventType : int32_t {
    eNetworkingEventType_Connect = 1,
    eNetworkingEventType_Disconnect = 2,
    eNetworkingEventType_Data = 3,
    eNetworkingEventType_NonBlockingConnect = 4,
};

// A slot holds a socket or a server, never both; the pool owns them.
struct SSocketSlot {
    bool m_bInUse;
    bool m_bAccepted;  // a server filled the slot with a connection it accepted
    ztSocket* m_pSocket;
    ztServer* m_pServer;
};
extern SSocketSlot g_SocketPool[kMaxSockets];

// "SocketMutex": taken before "HttpMutex" and "DsMutex"; recursive.
extern Mutex* g_SocketMutex;
Mutex* SocketMutex();
struct SOCKET_AutoMutex {
    SOCKET_AutoMutex();
    ~SOCKET_AutoMutex();
    SOCKET_AutoMutex(const SOCKET_AutoMutex&) = delete;
    SOCKET_AutoMutex& operator=(const SOCKET_AutoMutex&) = delete;
};

extern bool g_SocketInitDone;
// Milliseconds that connects and handshakes may take.
extern int32_t g_network_connect_timeout;
extern bool g_network_async_connect;

// Whether more than the connect time-out has passed since start (microseconds).
bool NetworkTimedOut(int64_t start);

// Runs the socket layer's start-up hook once.
void NetworkStartup();
void InitNetworking();
void InitNetworkingFunctions();
void QuitNetworkingFunctions();

// The lowest free slot, now in use and empty; -1 when all are taken.
int AllocSocket();
// AllocSocket for a connection a server accepted, marked so; -1 also when
// accepted connections hold kMaxAcceptedSockets ids already.
int AllocAcceptedSocket();
void FreeSocket(int index);
// The index of the slot that held socket, or -1.
int FreeSocket(ztSocket* socket);
int GetSocketIndex(ztSocket* socket);
// The slot's socket, or its server's listening socket; null for a free or bad index.
ztSocket* GetSlotSocket(int index);

void ProcessNetworking();
void PollServersOnly();

// Whether a console line about what a peer sent may go out now: one per
// socket and pump step, however much a peer sends (sockets without an id
// share one), so that a flood of refused bytes never floods the console.
bool NetworkMayReport(int socketId);

void ThrowConnectingSocketNetworkEvent(int serverId, int socketId, int port, int otherPort, const char* ip,
                                       bool connected);
void ThrowNonBlockingConnectSocketNetworkEvent(int id, bool succeeded);
void ThrowNetworkEvent(int id, int buffer, int size, int messageType);
void ThrowNetworkUpDownEvent(eNetworkingEventType event);
