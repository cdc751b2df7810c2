// Reliable delivery for datagram sockets (network_set_config option 2): one
// global layer shared by every socket. Packets carry a checksum and an id and
// are resent until the receiver acknowledges them; received ids are kept per
// peer, acknowledged in batches and filtered for duplicates. Main thread only,
// under "SocketMutex".
#pragma once

#include <cstdint>

// Packet types, byte 4 of every header.
constexpr uint8_t kRelyUnreliable = 0;
constexpr uint8_t kRelyReliable = 1;
constexpr uint8_t kRelyAck = 2;
constexpr int kRelyHeaderSize = 12;
constexpr int kRelyUnreliableHeaderSize = 8;
// Slots of a peer's ring of received ids; at most one less are pending.
constexpr int kRelyRingSize = 255;

// One sent, unacknowledged packet.
struct SRelyEntry {
    int32_t m_packetId;
    int32_t m_bufferId;  // the whole packet as sent, kept for resending
    char* m_pAddress;    // the destination's dotted address (owned)
    int32_t m_port;
    int32_t m_socketId;
    int64_t m_sendTime;  // microseconds
    SRelyEntry* m_pNext;
    SRelyEntry* m_pPrev;
    int32_t m_failedSends;  // resends in a row that failed for a passing reason
    int32_t m_resends;      // resends so far; past a limit the packet is given up
    uint64_t m_socketSerial;  // the socket that sent it (its id may pass to another)
    int32_t m_size;           // bytes of the kept packet
    // Which buffer m_bufferId named when the packet was kept: a script may
    // delete the id and a later buffer take it.
    uint64_t m_bufferSerial = 0;
};

// Packets kept for one destination of one socket, and for all of them, and
// their bytes; resends of one packet. A send past a cap is refused.
constexpr int kRelyMaxPerPeer = 1024;
constexpr int kRelyMaxKept = 8192;
constexpr int64_t kRelyMaxKeptBytes = int64_t(32) << 20;
constexpr int kRelyMaxResends = 10;
// Peers whose received ids are remembered. The one heard from longest ago
// makes room for a new one once it can send no more copies; until then a new
// sender's packets are dropped.
constexpr int kRelyMaxPeers = 1024;
// Peers of one address (its ports, on any socket): a host that keeps many
// ports talking holds this part of the table and no more, so that it never
// locks other senders out. Past it, the address's own peer heard from
// longest ago makes room for its newcomer, on the same terms.
constexpr int kRelyMaxPeersPerAddress = kRelyMaxPeers / 8;

// The peers of one address (the layer's own record).
struct SRelyAddressPeers;

// One peer that sent reliable packets. The ids from the read index up to the
// write index are pending; every slot also remembers an id already received.
struct SRelyAck {
    char* from_addr;  // owned
    int32_t from_port;
    int32_t socket_id;
    uint32_t m_ids[kRelyRingSize];
    uint8_t m_readIndex;
    uint8_t m_writeIndex;
    SRelyAck* m_pNext;
    SRelyAck* m_pPrev;
    int64_t m_lastAckTime;  // microseconds
    int64_t m_lastHeard;    // microseconds; an idle peer's record goes
    // Slots written so far, up to all of them: only those remember an id
    // (any id may come, 0 and the largest too).
    int32_t m_written;
    // The peers of the same address, from the one heard from longest ago.
    SRelyAddressPeers* m_pHost;
    SRelyAck* m_pHostNext;
    SRelyAck* m_pHostPrev;
};

// The next packet id; it goes round past the largest word to the smallest.
extern int32_t g_nextPacketId;
extern float g_rely_resend_time;
extern float g_ack_send_time;
extern SRelyEntry* g_reliableHead;
extern SRelyEntry* g_reliableTail;
extern SRelyAck* g_ack_head;
extern SRelyAck* g_ack_tail;

// Loss on the wire, for tests: a received datagram for which it returns true
// is dropped before the layer sees it.
extern bool (*g_pRelyDropIncoming)(int socketId, const uint8_t* data, int size);

// Sends size bytes of the buffer reliably: the payload bytes sent, or -4
// when the send moved 12 bytes or fewer.
int RelySendReliable(int socketId, const char* host, int port, int bufferId, int size);
int RelySendUnreliable(int socketId, const char* host, int port, int bufferId);
// One unframed datagram of size bytes of the buffer (-1: its used size).
int RelySendData(int socketId, const char* host, int port, int bufferId, int size);
int RelySendAckPacket(int socketId, const char* host, int port, int idsBufferId);
// Checks one received datagram: its payload's start, *size shrunk by the
// header; null when the datagram is consumed or rejected.
uint8_t* RelyFilterIncomingPacket(int socketId, uint8_t* data, int* size, const char* address, int port);
// Records a received id; false for a duplicate.
bool RelyAckAdd(int socketId, const char* address, int port, int packetId);
// A new buffer of the peer's pending ids in ring order; -1 when none are pending.
int RelyAckBuildPacket(SRelyAck* peer);
// Acknowledgements and resends, once per step from the pump.
void RelyTick();
void RelyConfig(const char* name, const char* value);

SRelyAck* RelyAckFindClient(const char* address, int port, int socketId);
int RelyAckNumPackets(const SRelyAck* peer);
void RelyAckClearPackets(SRelyAck* peer);
void RelyAckSendToClient(SRelyAck* peer);
void RelyAddPacket(SRelyEntry* entry);
void RelyAddPacket(int socketId, const char* host, int port, int bufferId, int packetId);
SRelyEntry* RelyFindPacket(int packetId);
void RelyRemovePacket(SRelyEntry* entry);
void RelyDeletePacket(SRelyEntry* entry);
bool RelyDeletePacket(int packetId);
void RelyClearList();
// Forgets every peer (the layer's end).
void RelyClearPeers();
// Forgets the packets a socket sent and the peers it heard from (the socket is freed).
void RelyForgetSocket(int socketId);
