// The socket pool, its lock, the per-step pump and the network events.
#include "Files/Networking/Networking.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Networking/ReliableUDP.h"
#include "Files/Networking/ztServer.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Time/Timing.h"
#include "Platform/Mutex.h"

SSocketSlot g_SocketPool[kMaxSockets];
Mutex* g_SocketMutex = nullptr;
bool g_SocketInitDone = false;
int32_t g_network_connect_timeout = 50000;
bool g_network_async_connect = false;

namespace {

// Events still queued that name each id: an id goes to no new socket or
// server until they have run, so that what its last owner raised is never
// taken for the new owner's. They are counted per pool (a new pool starts
// at zero, and what the last one left is not counted against it).
std::atomic<int> s_waitingEvents[kMaxSockets];
std::atomic<uint32_t> s_poolEpoch{0};

void ClearPool()
{
    SOCKET_AutoMutex lock;
    for (SSocketSlot& slot : g_SocketPool) slot = SSocketSlot{false, false, nullptr, nullptr};
    for (std::atomic<int>& waiting : s_waitingEvents) waiting = 0;
    ++s_poolEpoch;
}

bool ValidSlot(int index) { return index >= 0 && index < kMaxSockets; }

// The pump's step, and the last step each socket reported a peer's bytes in
// (the last entry serves every socket without an id).
uint64_t s_step = 1;
uint64_t s_reportedStep[kMaxSockets + 1] = {};

}  // namespace

Mutex* SocketMutex()
{
    static std::once_flag made;
    std::call_once(made, [] { g_SocketMutex = new Mutex("SocketMutex"); });
    return g_SocketMutex;
}

SOCKET_AutoMutex::SOCKET_AutoMutex() { SocketMutex()->Lock(); }
SOCKET_AutoMutex::~SOCKET_AutoMutex() { g_SocketMutex->Unlock(); }

bool NetworkMayReport(int socketId)
{
    SOCKET_AutoMutex lock;
    uint64_t& reported = s_reportedStep[ValidSlot(socketId) ? socketId : kMaxSockets];
    if (reported == s_step) return false;
    reported = s_step;
    return true;
}

bool NetworkTimedOut(int64_t start) { return Timing_Time() - start > int64_t{g_network_connect_timeout} * 1000; }

void NetworkStartup()
{
    if (g_SocketInitDone) return;
    ztSocket::Startup();
    g_SocketInitDone = true;
}

void InitNetworking() { ClearPool(); }

void QuitNetworkingFunctions()
{
    for (int i = 0; i < kMaxSockets; ++i) FreeSocket(i);
    SOCKET_AutoMutex lock;
    RelyClearList();
    RelyClearPeers();
}

// ---------------------------------------------------------------------------
// Slots

int AllocSocket()
{
    SOCKET_AutoMutex lock;
    for (int i = 0; i < kMaxSockets; ++i) {
        SSocketSlot& slot = g_SocketPool[i];
        if (slot.m_bInUse || s_waitingEvents[i] > 0) continue;
        slot = SSocketSlot{true, false, nullptr, nullptr};
        return i;
    }
    return -1;
}

int AllocAcceptedSocket()
{
    SOCKET_AutoMutex lock;
    int accepted = 0;
    for (const SSocketSlot& slot : g_SocketPool) accepted += slot.m_bInUse && slot.m_bAccepted;
    if (accepted >= kMaxAcceptedSockets) return -1;
    const int index = AllocSocket();
    if (index >= 0) g_SocketPool[index].m_bAccepted = true;
    return index;
}

void FreeSocket(int index)
{
    if (!ValidSlot(index)) {
        rel_csol->Output("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    SOCKET_AutoMutex lock;
    SSocketSlot& slot = g_SocketPool[index];
    if (slot.m_bInUse) {
        slot.m_bInUse = false;
        slot.m_bAccepted = false;
    }
    if (ztServer* server = slot.m_pServer) {
        // The server's accepted connections go with it, without disconnect events.
        for (SSocketSlot& other : g_SocketPool) {
            if (!other.m_bAccepted || other.m_pSocket == nullptr || !server->DeleteSocket(other.m_pSocket)) continue;
            other.m_bInUse = false;
            other.m_bAccepted = false;
            delete other.m_pSocket;
            other.m_pSocket = nullptr;
        }
        delete server;
    }
    if (ztSocket* socket = slot.m_pSocket) {
        // What reliable UDP keeps for the socket goes with it, before another takes its id.
        if (IsDatagramSocketType(socket->m_Type)) RelyForgetSocket(index);
        for (SSocketSlot& other : g_SocketPool)
            if (other.m_bInUse && other.m_pServer != nullptr) other.m_pServer->DeleteSocket(socket);
        // What the socket still holds to send goes now, as far as the OS takes it.
        if (socket->HasOutput() && !socket->IsDropped()) socket->FlushOutput();
        socket->Close();
        socket->m_state = eSocketState_Closed;
        delete socket;
    }
    slot.m_pSocket = nullptr;
    slot.m_pServer = nullptr;
}

int FreeSocket(ztSocket* socket)
{
    SOCKET_AutoMutex lock;
    const int index = GetSocketIndex(socket);
    if (index >= 0) FreeSocket(index);
    return index;
}

int GetSocketIndex(ztSocket* socket)
{
    SOCKET_AutoMutex lock;
    for (int i = 0; i < kMaxSockets; ++i)
        if (g_SocketPool[i].m_bInUse && g_SocketPool[i].m_pSocket == socket) return i;
    return -1;
}

ztSocket* GetSlotSocket(int index)
{
    if (!ValidSlot(index) || !g_SocketPool[index].m_bInUse) return nullptr;
    const SSocketSlot& slot = g_SocketPool[index];
    if (slot.m_pSocket != nullptr) return slot.m_pSocket;
    return slot.m_pServer != nullptr ? slot.m_pServer->m_pSocket : nullptr;
}

// ---------------------------------------------------------------------------
// The pump

void ProcessNetworking()
{
    ztSocket::CheckNetworkConnectionState();
    {
        SOCKET_AutoMutex lock;
        ++s_step;
        // Each source's share of the messages and bytes one step takes: a
        // socket of the pool, or what a server reads (each of its
        // connections, or its datagrams). Only connections with a slot can
        // raise events, and those still logging in read little: the shares
        // of all keep the step within its totals.
        int sources = 0;
        for (const SSocketSlot& slot : g_SocketPool) {
            if (!slot.m_bInUse) continue;
            if (slot.m_pServer != nullptr) sources += slot.m_pServer->Sources();
            else sources += slot.m_pSocket != nullptr && !slot.m_bAccepted;
        }
        sources = std::max(sources, 1);
        g_netMessagesPerRead = std::max(kMinMessagesPerRead, kMaxMessagesPerStep / sources);
        g_netBytesPerRead = int(std::clamp<int64_t>(kMaxBytesPerStep / sources, kMinBytesPerRead, kMaxStreamRead));
        for (int i = 0; i < kMaxSockets; ++i) {
            SSocketSlot& slot = g_SocketPool[i];
            if (!slot.m_bInUse) continue;
            if (slot.m_pSocket != nullptr) slot.m_pSocket->ProcessWrap();
            if (slot.m_pServer != nullptr) {
                slot.m_pServer->Process();
                continue;
            }
            ztSocket* socket = slot.m_pSocket;
            // An accepted connection is read by its server.
            if (socket == nullptr || socket->m_pBuffer == nullptr || slot.m_bAccepted || socket->m_bSocketConnecting ||
                socket->m_bWSConnecting || socket->m_bHandshaking)
                continue;
            if (socket->HasOutput()) socket->FlushOutput();
            if (IsStreamSocketType(socket->m_Type)) socket->ReadAndProcessDataStream(nullptr);
            else if (IsDatagramSocketType(socket->m_Type)) socket->ProcessUDP();
        }
    }
    RelyTick();
}

void PollServersOnly()
{
    SOCKET_AutoMutex lock;
    for (SSocketSlot& slot : g_SocketPool)
        if (slot.m_bInUse && slot.m_pServer != nullptr) slot.m_pServer->Process();
}

// ---------------------------------------------------------------------------
// Events

namespace {

// The slot's address and port as events report them.
void SlotAddress(int id, const char*& ip, int& port)
{
    ip = "";
    port = 0;
    if (const ztSocket* socket = GetSlotSocket(id)) {
        ip = socket->m_ip;
        port = socket->m_port;
    }
}

RValue TextValue(const char* text)
{
    RValue value;
    SetUndefined(&value);
    ZTSetString(&value, text);
    return value;
}

// The keys of data events, made once: every event's map holds counted
// references to them rather than copies of their text. Network events are
// raised and run on the game's thread only.
struct DataEventKeys {
    RValue type, id, buffer, size, ip, port, messageType;
};

DataEventKeys& DataKeys()
{
    static DataEventKeys keys{TextValue("type"), TextValue("id"),   TextValue("buffer"),      TextValue("size"),
                              TextValue("ip"),   TextValue("port"), TextValue("message_type")};
    return keys;
}

// Counts an event as waiting on the ids it names (-1: none); what it owes when it is over.
uint64_t HoldIds(int id, int other = -1)
{
    uint64_t owner = uint64_t(s_poolEpoch.load()) << 16;
    int shift = 0;
    for (const int index : {id, other}) {
        if (ValidSlot(index)) {
            ++s_waitingEvents[index];
            owner |= uint64_t(index + 1) << shift;
        }
        shift += 8;
    }
    return owner;
}

void ReleaseIds(uint64_t owner)
{
    if (uint32_t(owner >> 16) != s_poolEpoch.load()) return;
    for (const int shift : {0, 8}) {
        const int index = int((owner >> shift) & 0xFF) - 1;
        if (ValidSlot(index)) --s_waitingEvents[index];
    }
}

// The address as a text value, shared by events while it stays the same.
RValue* AddressValue(const char* ip)
{
    static RValue last = TextValue("");
    const char* text = last.pRefString != nullptr ? last.pRefString->get() : nullptr;
    if (text == nullptr || std::strcmp(text, ip) != 0) {
        FREE_RValue(&last);
        last = TextValue(ip);
    }
    return &last;
}

}  // namespace

void ThrowConnectingSocketNetworkEvent(int serverId, int socketId, int port, int otherPort, const char* ip,
                                       bool connected)
{
    int map;
    {
        DS_AutoMutex ds;
        map = CreateDsMap(6, "type", double(connected ? eNetworkingEventType_Connect : eNetworkingEventType_Disconnect),
                          nullptr, "id", double(serverId), nullptr, "socket", double(socketId), nullptr, "port",
                          double(port), nullptr, "other_port", double(otherPort), nullptr, "ip", 0.0,
                          ip != nullptr ? ip : "");
    }
    // "DsMutex" is released before the queue takes "HttpMutex".
    CreateAsynEventOwned(map, -1, kNetworkAsyncEvent, ReleaseIds, HoldIds(serverId, socketId));
}

void ThrowNonBlockingConnectSocketNetworkEvent(int id, bool succeeded)
{
    SOCKET_AutoMutex lock;
    const char* ip;
    int port;
    SlotAddress(id, ip, port);
    int map;
    {
        DS_AutoMutex ds;
        map = CreateDsMap(6, "type", double(eNetworkingEventType_NonBlockingConnect), nullptr, "socket", double(id),
                          nullptr, "id", double(id), nullptr, "succeeded", succeeded ? 1.0 : 0.0, nullptr, "ip", 0.0, ip,
                          "port", double(port), nullptr);
    }
    CreateAsynEventOwned(map, -1, kNetworkAsyncEvent, ReleaseIds, HoldIds(id));
}

void ThrowNetworkEvent(int id, int buffer, int size, int messageType)
{
    SOCKET_AutoMutex lock;
    const char* ip;
    int port;
    SlotAddress(id, ip, port);
    int map;
    {
        DS_AutoMutex ds;
        map = CreateDsMap(0);
        if (CDS_Map* entries = GetDsMap(map)) {
            DataEventKeys& keys = DataKeys();
            RValue number;
            const auto add = [&](RValue& key, double value) {
                MakeReal(&number, value);
                entries->Add(&key, &number);
            };
            add(keys.type, eNetworkingEventType_Data);
            add(keys.id, id);
            add(keys.buffer, buffer);
            add(keys.size, size);
            entries->Add(&keys.ip, AddressValue(ip));
            add(keys.port, port);
            if (messageType != kNetMessageNone) add(keys.messageType, messageType);
        }
    }
    CreateAsynEventOwned(map, buffer, kNetworkAsyncEvent, ReleaseIds, HoldIds(id));
}

void ThrowNetworkUpDownEvent(eNetworkingEventType event)
{
    int map;
    {
        DS_AutoMutex ds;
        map = CreateDsMap(1, "type", double(event), nullptr);
    }
    CreateAsynEventWithDSMap(map, kNetworkAsyncEvent);
}
