// Reliable delivery for datagram sockets: checksummed headers, one id counter,
// per-peer acknowledgement rings, resends one per step.
#include "Files/Networking/ReliableUDP.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/RefString.h"
#include "Files/Networking/Networking.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Time/Timing.h"

int32_t g_nextPacketId = 1;
float g_rely_resend_time = 3.0f;
float g_ack_send_time = 1.0f;
SRelyEntry* g_reliableHead = nullptr;
SRelyEntry* g_reliableTail = nullptr;
SRelyAck* g_ack_head = nullptr;
SRelyAck* g_ack_tail = nullptr;
bool (*g_pRelyDropIncoming)(int, const uint8_t*, int) = nullptr;

namespace {

// A peer heard from for this long is forgotten, so that senders of forged
// addresses cannot grow the peer list without end. It is far beyond the
// longest resend time, so a live peer's duplicates are still recognised.
constexpr int64_t kPeerIdleMicros = int64_t{300} * 1000000;
// Resends that fail for a passing reason are tried this many times in a row.
constexpr int kMaxFailedSends = 5;

// The errno of the last failed send in RelySendData.
int g_lastSendErrno = 0;

int32_t TakePacketId()
{
    const int32_t id = g_nextPacketId;
    g_nextPacketId = int32_t(uint32_t(id) + 1);
    return id;
}

// A destination (of kept packets) or a sender (of received ids): socket id, address, port.
struct PeerKey {
    int32_t socketId;
    int32_t port;
    std::string address;
    bool operator==(const PeerKey& other) const
    {
        return socketId == other.socketId && port == other.port && address == other.address;
    }
};
struct PeerKeyHash {
    size_t operator()(const PeerKey& key) const
    {
        return std::hash<std::string>()(key.address) ^ (size_t(uint32_t(key.socketId)) << 16) ^ size_t(uint32_t(key.port));
    }
};

// The kept packets by id, and their count and bytes per destination and in all.
std::unordered_map<int32_t, SRelyEntry*> s_keptById;
std::unordered_map<PeerKey, int, PeerKeyHash> s_keptPerPeer;
int64_t s_keptBytes = 0;
// The peers by key.
std::unordered_map<PeerKey, SRelyAck*, PeerKeyHash> s_peers;

}  // namespace

struct SRelyAddressPeers {
    int count = 0;
    SRelyAck* oldest = nullptr;
    SRelyAck* newest = nullptr;
};

namespace {

// The addresses that have peers; an address goes with its last peer.
std::unordered_map<std::string, SRelyAddressPeers> s_hosts;

PeerKey KeyOf(const SRelyEntry* entry) { return PeerKey{entry->m_socketId, entry->m_port, entry->m_pAddress}; }
PeerKey KeyOf(const SRelyAck* peer) { return PeerKey{peer->socket_id, peer->from_port, peer->from_addr}; }

int64_t Micros(float seconds) { return int64_t(double(seconds) * 1000000.0); }

// The list alone: moving an entry in it keeps the index as it is.
void Unlink(SRelyEntry* entry)
{
    (entry->m_pPrev != nullptr ? entry->m_pPrev->m_pNext : g_reliableHead) = entry->m_pNext;
    (entry->m_pNext != nullptr ? entry->m_pNext->m_pPrev : g_reliableTail) = entry->m_pPrev;
    entry->m_pNext = entry->m_pPrev = nullptr;
}
void LinkTail(SRelyEntry* entry)
{
    entry->m_pNext = nullptr;
    entry->m_pPrev = g_reliableTail;
    (g_reliableTail != nullptr ? g_reliableTail->m_pNext : g_reliableHead) = entry;
    g_reliableTail = entry;
}

// Whether one more packet of size bytes may be kept for the destination.
bool RoomToKeep(const PeerKey& key, int64_t size)
{
    const auto found = s_keptPerPeer.find(key);
    const int forPeer = found != s_keptPerPeer.end() ? found->second : 0;
    return forPeer < kRelyMaxPerPeer && int64_t(s_keptById.size()) < kRelyMaxKept && s_keptBytes + size <= kRelyMaxKeptBytes;
}

// Makes a packet of the given type around payload: a new buffer, or -1.
int MakePacket(uint8_t type, int packetId, const uint8_t* payload, int size)
{
    const int bufferId = CreateBuffer(size + kRelyHeaderSize, eBuffer_Format_Fast, 1);
    IBuffer* buffer = GetIBuffer(bufferId);
    if (buffer == nullptr) return -1;
    uint8_t* bytes = buffer->GetData();
    std::memset(bytes, 0, kRelyHeaderSize);
    bytes[4] = type;
    NetPutWord(bytes + 8, uint32_t(packetId));
    if (size > 0) std::memcpy(bytes + kRelyHeaderSize, payload, size_t(size));
    NetPutWord(bytes, CalcCRC(bytes + 4, size + kRelyHeaderSize - 4));
    // A resend sends the buffer's used bytes: all of them.
    buffer->m_UsedSize = size + kRelyHeaderSize;
    return bufferId;
}

// The socket of the id when it is still the one that sent (serial) and a datagram socket.
ztSocket* SendingSocket(int socketId, uint64_t serial)
{
    ztSocket* socket = GetSlotSocket(socketId);
    if (socket == nullptr || !IsDatagramSocketType(socket->m_Type)) return nullptr;
    return serial == 0 || socket->m_serial == serial ? socket : nullptr;
}

bool PassingFailure(int result)
{
    return result == -2 && (g_lastSendErrno == EAGAIN || g_lastSendErrno == EWOULDBLOCK || g_lastSendErrno == ENOBUFS ||
                            g_lastSendErrno == EINTR);
}

BufferHandle KeptBuffer(const SRelyEntry* entry) { return BufferHandle{entry->m_bufferId, entry->m_bufferSerial}; }

void LinkToHost(SRelyAck* peer, SRelyAddressPeers* host)
{
    peer->m_pHost = host;
    peer->m_pHostNext = nullptr;
    peer->m_pHostPrev = host->newest;
    (host->newest != nullptr ? host->newest->m_pHostNext : host->oldest) = peer;
    host->newest = peer;
}
void UnlinkFromHost(SRelyAck* peer)
{
    SRelyAddressPeers* host = peer->m_pHost;
    (peer->m_pHostPrev != nullptr ? peer->m_pHostPrev->m_pHostNext : host->oldest) = peer->m_pHostNext;
    (peer->m_pHostNext != nullptr ? peer->m_pHostNext->m_pHostPrev : host->newest) = peer->m_pHostPrev;
    peer->m_pHostNext = peer->m_pHostPrev = nullptr;
}

void FreePeer(SRelyAck* peer)
{
    s_peers.erase(KeyOf(peer));
    (peer->m_pPrev != nullptr ? peer->m_pPrev->m_pNext : g_ack_head) = peer->m_pNext;
    (peer->m_pNext != nullptr ? peer->m_pNext->m_pPrev : g_ack_tail) = peer->m_pPrev;
    UnlinkFromHost(peer);
    if (--peer->m_pHost->count == 0) s_hosts.erase(peer->from_addr);
    ZTFree(peer->from_addr);
    delete peer;
}

// Moves a peer to the tails: the lists run from the one heard from longest ago.
void HeardFrom(SRelyAck* peer, int64_t now)
{
    peer->m_lastHeard = now;
    if (peer != peer->m_pHost->newest) {
        SRelyAddressPeers* host = peer->m_pHost;
        UnlinkFromHost(peer);
        LinkToHost(peer, host);
    }
    if (peer == g_ack_tail) return;
    (peer->m_pPrev != nullptr ? peer->m_pPrev->m_pNext : g_ack_head) = peer->m_pNext;
    peer->m_pNext->m_pPrev = peer->m_pPrev;
    peer->m_pPrev = g_ack_tail;
    peer->m_pNext = nullptr;
    g_ack_tail->m_pNext = peer;
    g_ack_tail = peer;
}

bool Pending(const SRelyAck* peer, uint32_t id)
{
    for (int slot = peer->m_readIndex; slot != peer->m_writeIndex; slot = (slot + 1) % kRelyRingSize)
        if (peer->m_ids[slot] == id) return true;
    return false;
}

// Whether the peer may still send a copy we must know for one: it is owed an
// acknowledgement, or it was heard from within the time a sender of this
// layer (every peer runs it, with its start values) goes on resending.
bool Live(const SRelyAck* peer, int64_t now)
{
    return RelyAckNumPackets(peer) > 0 || now - peer->m_lastHeard <= Micros(g_rely_resend_time) * (kRelyMaxResends + 1);
}

void Record(SRelyAck* peer, uint32_t id)
{
    peer->m_ids[peer->m_writeIndex] = id;
    peer->m_writeIndex = uint8_t((peer->m_writeIndex + 1) % kRelyRingSize);
    if (peer->m_written < kRelyRingSize) ++peer->m_written;
    if (RelyAckNumPackets(peer) == kRelyRingSize - 1) RelyAckSendToClient(peer);
}

// A received id: new, a copy of one received, or from a newcomer there is no room for.
enum class Heard { New, Copy, NoRoom };

Heard NoteReceived(int socketId, const char* address, int port, int packetId)
{
    const int64_t now = Timing_Time();
    if (address == nullptr) address = "";
    SRelyAck* peer = RelyAckFindClient(address, port, socketId);
    if (peer == nullptr) {
        // The lists run from the peer heard from longest ago: while even that
        // one is live, the newcomer's packet is dropped (its resend comes back
        // later), never a live peer's record. An address at its share makes
        // room among its own peers only.
        const auto host = s_hosts.find(address);
        const bool hostFull = host != s_hosts.end() && host->second.count >= kRelyMaxPeersPerAddress;
        if (hostFull || int(s_peers.size()) >= kRelyMaxPeers) {
            SRelyAck* oldest = hostFull ? host->second.oldest : g_ack_head;
            if (Live(oldest, now)) {
                if (NetworkMayReport(socketId))
                    rel_csol->Output(hostFull ? "RELY: packet %d from %s:%d dropped, too many peers from that address\n"
                                              : "RELY: packet %d from %s:%d dropped, too many peers\n",
                                     packetId, address, port);
                return Heard::NoRoom;
            }
            FreePeer(oldest);
        }
        peer = new SRelyAck{};
        peer->from_addr = ZTStrDup(address);
        peer->from_port = port;
        peer->socket_id = socketId;
        peer->m_lastAckTime = now;
        peer->m_pPrev = g_ack_tail;
        (g_ack_tail != nullptr ? g_ack_tail->m_pNext : g_ack_head) = peer;
        g_ack_tail = peer;
        s_peers.emplace(KeyOf(peer), peer);
        SRelyAddressPeers& peers = s_hosts[peer->from_addr];
        ++peers.count;
        LinkToHost(peer, &peers);
    } else {
        HeardFrom(peer, now);
        for (int slot = 0; slot < peer->m_written; ++slot) {
            const uint32_t id = peer->m_ids[slot];
            if (id != uint32_t(packetId)) continue;
            if (NetworkMayReport(socketId)) rel_csol->Output("Already received packet %d from %s:%d\n", packetId, address, port);
            // A copy comes when the acknowledgement was lost: it is owed again.
            if (!Pending(peer, id)) Record(peer, id);
            return Heard::Copy;
        }
    }
    peer->m_lastHeard = now;
    Record(peer, uint32_t(packetId));
    return Heard::New;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sending

int RelySendData(int socketId, const char* host, int port, int bufferId, int size)
{
    IBuffer* buffer = GetIBuffer(bufferId);
    if (buffer == nullptr) return -1;
    if (size == -1) size = buffer->GetUsedSize();
    if (size < 0) size = 0;
    if (size > buffer->GetSize()) size = buffer->GetSize();
    // Nothing of this layer is ever written to a stream.
    ztSocket* socket = SendingSocket(socketId, 0);
    if (socket == nullptr) return -1;
    errno = 0;
    const int sent = socket->SendUDPPacket(host, port, buffer->GetData(), size, false);
    g_lastSendErrno = errno;
    return sent;
}

int RelySendReliable(int socketId, const char* host, int port, int bufferId, int size)
{
    IBuffer* buffer = GetIBuffer(bufferId);
    ztSocket* socket = SendingSocket(socketId, 0);
    if (buffer == nullptr || socket == nullptr) return -1;
    if (size < 0) size = 0;
    if (size > buffer->GetSize()) size = buffer->GetSize();
    // Acknowledgements come from the peer's address: keep the destination in
    // that form so that only that peer's acknowledgement matches.
    char* address = ztSocket::ResolveToString(host);
    if (address == nullptr) address = ZTStrDup(host != nullptr ? host : "");
    if (!RoomToKeep(PeerKey{socketId, port, address}, size + kRelyHeaderSize)) {
        if (NetworkMayReport(socketId))
            rel_csol->Output("RELY: packet to %s:%d not sent, too many unacknowledged packets\n", address, port);
        ZTFree(address);
        return -1;
    }
    const int packetId = TakePacketId();
    const int bufferKept = MakePacket(kRelyReliable, packetId, buffer->GetData(), size);
    if (bufferKept < 0) {
        ZTFree(address);
        return -1;
    }
    const int sent = RelySendData(socketId, host, port, bufferKept, size + kRelyHeaderSize);
    RelyAddPacket(new SRelyEntry{packetId, bufferKept, address, port, socketId, Timing_Time(), nullptr, nullptr, 0, 0,
                                 socket->m_serial, size + kRelyHeaderSize, BufferHandleOf(bufferKept).serial});
    return sent > kRelyHeaderSize ? sent - kRelyHeaderSize : -4;
}

int RelySendAckPacket(int socketId, const char* host, int port, int idsBufferId)
{
    IBuffer* ids = GetIBuffer(idsBufferId);
    if (ids == nullptr) return -1;
    // Sent once and not kept: a lost acknowledgement is repaired by the
    // peer's resend, which the duplicate filter acknowledges again.
    const int bufferId = MakePacket(kRelyAck, TakePacketId(), ids->GetData(), ids->GetSize());
    if (bufferId < 0) return -1;
    const int sent = RelySendData(socketId, host, port, bufferId, ids->GetSize() + kRelyHeaderSize);
    FreeIBuffer(bufferId);
    return sent;
}

int RelySendUnreliable(int socketId, const char* host, int port, int bufferId)
{
    IBuffer* buffer = GetIBuffer(bufferId);
    if (buffer == nullptr) return -1;
    const int size = buffer->GetSize();
    const int packetId = CreateBuffer(size + kRelyUnreliableHeaderSize, eBuffer_Format_Fast, 1);
    IBuffer* packet = GetIBuffer(packetId);
    if (packet == nullptr) return -1;
    uint8_t* bytes = packet->GetData();
    std::memset(bytes, 0, kRelyUnreliableHeaderSize);
    bytes[4] = kRelyUnreliable;
    if (size > 0) std::memcpy(bytes + kRelyUnreliableHeaderSize, buffer->GetData(), size_t(size));
    NetPutWord(bytes, CalcCRC(bytes + 4, size + kRelyUnreliableHeaderSize - 4));
    const int sent = RelySendData(socketId, host, port, packetId, size + kRelyUnreliableHeaderSize);
    FreeIBuffer(packetId);
    return sent;
}

// ---------------------------------------------------------------------------
// Receiving

uint8_t* RelyFilterIncomingPacket(int socketId, uint8_t* data, int* size, const char* address, int port)
{
    if (g_pRelyDropIncoming != nullptr && g_pRelyDropIncoming(socketId, data, *size)) return nullptr;
    const int length = *size;
    if (length < kRelyUnreliableHeaderSize) return nullptr;
    if (CalcCRC(data + 4, length - 4) != NetReadWord(data)) {
        if (NetworkMayReport(socketId))
            rel_csol->Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", address, port);
        return nullptr;
    }
    const uint8_t type = data[4];
    if (type == kRelyUnreliable) {
        *size = length - kRelyUnreliableHeaderSize;
        return data + kRelyUnreliableHeaderSize;
    }
    if (type != kRelyReliable && type != kRelyAck) {
        if (NetworkMayReport(socketId))
            rel_csol->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", address, port);
        return nullptr;
    }
    if (length < kRelyHeaderSize) return nullptr;
    const int packetId = int(NetReadWord(data + 8));
    if (type == kRelyReliable) {
        if (!RelyAckAdd(socketId, address, port, packetId)) return nullptr;
        *size = length - kRelyHeaderSize;
        return data + kRelyHeaderSize;
    }
    // An acknowledgement is itself acknowledged; it cancels only packets that
    // went to the peer it came from, on the socket it came in on. One whose
    // sender finds no room is still read: it only lets go of what we keep.
    if (NoteReceived(socketId, address, port, packetId) == Heard::Copy || length <= 15) return nullptr;
    const int count = length / 4 - 3;
    for (int i = 0; i < count; ++i) {
        const auto found = s_keptById.find(int32_t(NetReadWord(data + kRelyHeaderSize + i * 4)));
        if (found == s_keptById.end()) continue;
        SRelyEntry* entry = found->second;
        if (entry->m_socketId == socketId && entry->m_port == port && std::strcmp(entry->m_pAddress, address) == 0)
            RelyDeletePacket(entry);
    }
    return nullptr;
}

bool RelyAckAdd(int socketId, const char* address, int port, int packetId)
{
    return NoteReceived(socketId, address, port, packetId) == Heard::New;
}

int RelyAckBuildPacket(SRelyAck* peer)
{
    const int count = RelyAckNumPackets(peer);
    if (count == 0) return -1;
    const int bufferId = CreateBuffer(count * 4, eBuffer_Format_Fast, 1);
    IBuffer* buffer = GetIBuffer(bufferId);
    if (buffer == nullptr) return -1;
    int slot = peer->m_readIndex;
    for (int i = 0; i < count; ++i) {
        NetPutWord(buffer->GetData() + i * 4, peer->m_ids[slot]);
        slot = (slot + 1) % kRelyRingSize;
    }
    return bufferId;
}

// ---------------------------------------------------------------------------
// The step

void RelyTick()
{
    SOCKET_AutoMutex lock;
    const int64_t now = Timing_Time();
    for (SRelyAck* peer = g_ack_head; peer != nullptr;) {
        SRelyAck* next = peer->m_pNext;
        if (now - peer->m_lastAckTime > Micros(g_ack_send_time) && RelyAckNumPackets(peer) > 0) RelyAckSendToClient(peer);
        else if (RelyAckNumPackets(peer) == 0 && now - peer->m_lastHeard > kPeerIdleMicros) FreePeer(peer);
        peer = next;
    }

    while (SRelyEntry* entry = g_reliableHead) {
        // The clock is monotonic; a send time ahead of it counts as just sent.
        const int64_t age = now > entry->m_sendTime ? now - entry->m_sendTime : 0;
        if (age <= Micros(g_rely_resend_time)) break;
        // A peer that acknowledges nothing has its packets given up; the
        // console hears of it as of other peers' doings, once a step.
        if (entry->m_resends >= kRelyMaxResends) {
            if (NetworkMayReport(entry->m_socketId))
                rel_csol->Output("RELY: packet %d to %s:%d given up after %d resends\n", entry->m_packetId,
                                 entry->m_pAddress, entry->m_port, entry->m_resends);
            RelyDeletePacket(entry);
            continue;
        }
        // Only through the socket that sent it, and only its own bytes: an id taken by
        // another socket never carries it, and a kept buffer that is gone is not resent.
        const int sent = SendingSocket(entry->m_socketId, entry->m_socketSerial) != nullptr &&
                                 GetIBuffer(KeptBuffer(entry)) != nullptr
                             ? RelySendData(entry->m_socketId, entry->m_pAddress, entry->m_port, entry->m_bufferId, -1)
                             : -1;
        if (sent >= 0) {
            entry->m_sendTime = now;
            entry->m_failedSends = 0;
            ++entry->m_resends;
            Unlink(entry);
            LinkTail(entry);
            break;
        }
        // A passing failure leaves it at the head: the next step tries it first.
        if (PassingFailure(sent) && ++entry->m_failedSends < kMaxFailedSends) break;
        if (NetworkMayReport(entry->m_socketId))
            rel_csol->Output("RELY: packet %d to %s:%d dropped, its resend failed (%d)\n", entry->m_packetId,
                             entry->m_pAddress, entry->m_port, sent);
        RelyDeletePacket(entry);
    }
}

void RelyConfig(const char* name, const char* value)
{
    if (name == nullptr || value == nullptr) return;
    const double number = std::strtod(value, nullptr);
    if (strcasecmp(name, "resend_time") == 0 && number <= 30.0) g_rely_resend_time = float(number);
    else if (strcasecmp(name, "ack_send_time") == 0 && number <= 10.0) g_ack_send_time = float(number);
}

// ---------------------------------------------------------------------------
// Lists

SRelyAck* RelyAckFindClient(const char* address, int port, int socketId)
{
    const auto found = s_peers.find(PeerKey{socketId, port, address != nullptr ? address : ""});
    return found != s_peers.end() ? found->second : nullptr;
}

int RelyAckNumPackets(const SRelyAck* peer)
{
    return (int(peer->m_writeIndex) - int(peer->m_readIndex) + kRelyRingSize) % kRelyRingSize;
}

void RelyAckClearPackets(SRelyAck* peer) { peer->m_readIndex = peer->m_writeIndex; }

void RelyAckSendToClient(SRelyAck* peer)
{
    const int ids = RelyAckBuildPacket(peer);
    if (ids < 0) return;
    RelySendAckPacket(peer->socket_id, peer->from_addr, peer->from_port, ids);
    FreeIBuffer(ids);
    RelyAckClearPackets(peer);
    peer->m_lastAckTime = Timing_Time();
}

void RelyAddPacket(SRelyEntry* entry)
{
    LinkTail(entry);
    s_keptById[entry->m_packetId] = entry;
    ++s_keptPerPeer[KeyOf(entry)];
    s_keptBytes += entry->m_size;
}

void RelyAddPacket(int socketId, const char* host, int port, int bufferId, int packetId)
{
    const IBuffer* buffer = GetIBuffer(bufferId);
    const ztSocket* socket = GetSlotSocket(socketId);
    RelyAddPacket(new SRelyEntry{packetId, bufferId, ZTStrDup(host != nullptr ? host : ""), port, socketId, Timing_Time(),
                                 nullptr, nullptr, 0, 0, socket != nullptr ? socket->m_serial : 0,
                                 buffer != nullptr ? buffer->GetSize() : 0, BufferHandleOf(bufferId).serial});
}

SRelyEntry* RelyFindPacket(int packetId)
{
    const auto found = s_keptById.find(packetId);
    return found != s_keptById.end() ? found->second : nullptr;
}

void RelyRemovePacket(SRelyEntry* entry)
{
    Unlink(entry);
    const auto found = s_keptById.find(entry->m_packetId);
    if (found != s_keptById.end() && found->second == entry) s_keptById.erase(found);
    const auto peer = s_keptPerPeer.find(KeyOf(entry));
    if (peer != s_keptPerPeer.end() && --peer->second <= 0) s_keptPerPeer.erase(peer);
    s_keptBytes -= entry->m_size;
}

void RelyDeletePacket(SRelyEntry* entry)
{
    RelyRemovePacket(entry);
    FreeIBuffer(KeptBuffer(entry));
    ZTFree(entry->m_pAddress);
    delete entry;
}

bool RelyDeletePacket(int packetId)
{
    SRelyEntry* entry = RelyFindPacket(packetId);
    if (entry == nullptr) return false;
    RelyDeletePacket(entry);
    return true;
}

void RelyClearList()
{
    while (g_reliableHead != nullptr) RelyDeletePacket(g_reliableHead);
}

void RelyClearPeers()
{
    while (g_ack_head != nullptr) FreePeer(g_ack_head);
}

void RelyForgetSocket(int socketId)
{
    for (SRelyEntry* entry = g_reliableHead; entry != nullptr;) {
        SRelyEntry* next = entry->m_pNext;
        if (entry->m_socketId == socketId) RelyDeletePacket(entry);
        entry = next;
    }
    for (SRelyAck* peer = g_ack_head; peer != nullptr;) {
        SRelyAck* next = peer->m_pNext;
        if (peer->socket_id == socketId) FreePeer(peer);
        peer = next;
    }
}
