// A stand-in for the relay service on 127.0.0.1, driven by the test's own
// loop: it answers pings, gives rooms (or rejects), acknowledges what clients
// send reliably, numbers the start and preference messages of each client,
// forwards the peers' datagrams with byte 0 rewritten to the sender's player
// index, and carries state requests and responses for players who join late.
// Nothing runs between two calls of Pump().
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "multiplayer/lib/network/udp_relay_msg.h"

namespace rollback_test {

// Owns one non-blocking UDP socket that Pump drains, sorting datagrams by their first eight bytes:
// a match with the relay magic goes to OnRelayDatagram, anything else to OnPeerDatagram. A sender
// becomes a client when OnRequestInfo accepts its request; from then on its address identifies it,
// and its position in clients is its player index. MaybeStart starts the game once enough clients
// have asked, and a client accepted later is served as a late joiner. The test sets the public
// options before the traffic they affect, and reads the public records between pumps.
class RelayStandIn {
public:
    struct Client {
        sockaddr_in address;
        uint32_t client_id;
        int player;
        uint8_t token[16];
        int64_t room_id;
        bool use_player_prefs;
        // Starts at 1 because Send takes id 0 to mean "not numbered yet".
        uint32_t next_message_id = 1;
        // Counts the chat messages sent to this client, whoever wrote them, so each recipient sees
        // an unbroken sequence.
        uint32_t chat_sequence = 0;
        // Player preferences and start orders share one sequence.
        uint32_t prefs_sequence = 0;
        // A flag rather than a count, so a client that repeats its request still counts once
        // towards the start.
        bool start_requested = false;
        // Set when the client joins a started game, and cleared when the first StateResponse to
        // arrive is passed on to it.
        bool waiting_for_state = false;
        std::set<uint32_t> acked;  // ids of the stand-in's messages the client acknowledged
    };
    // One datagram that carried the relay magic, logged before it is handled, so pings,
    // acknowledgements, repeats and refused requests appear here too. The bytes are the whole
    // datagram, magic included.
    struct Received {
        int from;  // player index, -1 for an unknown sender
        sockaddr_in address;
        UdpRelayMsg::Type type;
        uint32_t message_id;
        std::vector<uint8_t> bytes;
    };
    struct ChecksumReport {
        int player;
        int frame;
        uint32_t checksum;
    };

    // The room: its size, how many start requests start it (0: the room
    // size; StartGame starts it at once), and what joiners after the start
    // are told.
    int room_size = 2;
    int start_after = 0;
    int late_join_frame = 300;
    // The marker is -2 rather than -1 so that a test can have -1 itself sent as the frame.
    int late_state_frame = -2;  // -2: the late join frame
    // A reason >= 0 rejects every request for a room.
    int reject_reason = -1;
    std::string reject_text;
    // The room size response-info names (-1: the real one).
    int told_room_size = -1;
    bool forward_peer_traffic = true;
    bool answer_pings = true;
    // Off: a relay that takes the clients' messages and acknowledges none.
    bool acknowledge = true;

    // Port 0 lets the system pick a free port, which Port() then reports. If the bind fails, the
    // socket is closed, IsOpen() gives false and Port() stays 0.
    explicit RelayStandIn(const char* ip = "127.0.0.1", uint16_t port = 0)
    {
        _socket = socket(AF_INET, SOCK_DGRAM, 0);
        // Pump reads until nothing is left, so on a blocking socket its last recvfrom would hang
        // the test's loop.
        fcntl(_socket, F_SETFL, fcntl(_socket, F_GETFL, 0) | O_NONBLOCK);
        sockaddr_in address = Make(ip, port);
        if (bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(_socket);
            _socket = -1;
            return;
        }
        socklen_t length = sizeof address;
        // Reads the bound address back, since with port 0 the real number is known only after the
        // bind.
        getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
    }
    ~RelayStandIn()
    {
        if (_socket != -1) close(_socket);
    }
    RelayStandIn(const RelayStandIn&) = delete;
    RelayStandIn& operator=(const RelayStandIn&) = delete;

    bool IsOpen() const { return _socket != -1; }
    uint16_t Port() const { return _port; }

    static sockaddr_in Make(const char* ip, uint16_t port)
    {
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        a.sin_port = htons(port);
        return a;
    }

    // Handles everything that has arrived.
    void Pump()
    {
        uint8_t buffer[2048];
        for (;;) {
            sockaddr_in from;
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // The usual way out: the queue is empty. Any other receive error ends the pump as
            // well. An empty datagram gives 0, not a negative value, so it goes on to
            // OnPeerDatagram, which drops it as too short.
            if (n < 0) return;
            // The length is tested first, so a short datagram is never compared with stale bytes
            // left in the buffer by an earlier one.
            if (n >= 8 && memcmp(buffer, kRelayMagic, 8) == 0) {
                OnRelayDatagram(from, buffer, int(n));
            } else {
                OnPeerDatagram(from, buffer, int(n));
            }
        }
    }

    // Sends a message to a client, reliably numbered unless it is a ping,
    // pong or msg-ack; message_id, when not 0, is kept.
    void Send(Client& client, UdpRelayMsg msg)
    {
        const bool unreliable = msg.type == UdpRelayMsg::Ping || msg.type == UdpRelayMsg::Pong ||
                                msg.type == UdpRelayMsg::MsgAck;
        // The message was taken by value, so the id is set on this copy only. Code that passes on
        // a client's message sets its id to 0 first, to get a number from the recipient's counter
        // instead of keeping the sender's.
        if (!unreliable && msg.message_id == 0) msg.message_id = client.next_message_id++;
        uint8_t datagram[kRelayDatagramSize];
        Buffer buffer(datagram, uint32_t(sizeof datagram));
        msg.Write(buffer);
        SendBytes(client.address, datagram, buffer.GetPosition());
    }
    void SendBytes(const sockaddr_in& to, const void* data, size_t length)
    {
        sendto(_socket, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // The pointer leads into the clients vector, so it holds only until another client is
    // accepted.
    Client* ByPlayer(int player)
    {
        for (Client& c : clients) {
            if (c.player == player) return &c;
        }
        return nullptr;
    }
    // A negative from counts the messages of every sender, unknown ones included.
    int CountReceived(UdpRelayMsg::Type type, int from = -1) const
    {
        int n = 0;
        for (const Received& r : received) n += r.type == type && (from < 0 || r.from == from) ? 1 : 0;
        return n;
    }

    // In order of acceptance and never shortened, so clients[i].player is i.
    std::vector<Client> clients;
    std::vector<Received> received;
    std::vector<ChecksumReport> checksums;
    int peer_datagrams_forwarded = 0;
    bool started = false;

private:
    // Compares the port as well as the address, because clients on one machine differ only in
    // their port.
    Client* ByAddress(const sockaddr_in& a)
    {
        for (Client& c : clients) {
            if (c.address.sin_addr.s_addr == a.sin_addr.s_addr && c.address.sin_port == a.sin_port) return &c;
        }
        return nullptr;
    }

    // One bit for each accepted client: players 0, 1 and 2 give 1 | 2 | 4 = 7.
    uint32_t RoomMask() const
    {
        uint32_t mask = 0;
        for (const Client& c : clients) mask |= 1u << c.player;
        return mask;
    }

    void OnRelayDatagram(const sockaddr_in& from, const uint8_t* data, int length)
    {
        UdpRelayMsg msg;
        Buffer buffer(data, uint32_t(length));
        msg.Read(buffer);
        Client* client = ByAddress(from);
        // Logged before any early return below, so a test can count messages that get no answer.
        received.push_back(Received{client ? client->player : -1, from, msg.type, msg.message_id,
                                    std::vector<uint8_t>(data, data + length)});

        switch (msg.type) {
        case UdpRelayMsg::Ping: {
            if (!answer_pings) return;
            UdpRelayMsg pong(UdpRelayMsg::Pong);
            pong.u.pong.time = msg.u.ping.time;
            uint8_t datagram[kRelayDatagramSize];
            Buffer out(datagram, uint32_t(sizeof datagram));
            pong.Write(out);
            SendBytes(from, datagram, out.GetPosition());
            return;
        }
        case UdpRelayMsg::Pong: return;
        case UdpRelayMsg::MsgAck:
            if (client) client->acked.insert(msg.u.msg_ack.id);
            return;
        case UdpRelayMsg::FrameReport: return;
        default: break;
        }

        // Sent before the message is acted on, and to unknown senders too. It is built here rather
        // than through Send because the sender may have no Client yet.
        if (acknowledge) {
            UdpRelayMsg ack(UdpRelayMsg::MsgAck);
            ack.u.msg_ack.id = msg.message_id;
            uint8_t datagram[kRelayDatagramSize];
            Buffer out(datagram, uint32_t(sizeof datagram));
            ack.Write(out);
            SendBytes(from, datagram, out.GetPosition());
        }

        if (msg.type == UdpRelayMsg::RequestInfo) {
            // A repeated request from an accepted client is acknowledged but takes no second place
            // in the room.
            if (!client) OnRequestInfo(from, msg);
            return;
        }
        if (!client) return;
        switch (msg.type) {
        case UdpRelayMsg::StartGameRequest:
            client->start_requested = true;
            MaybeStart();
            break;
        case UdpRelayMsg::ChatMsg:
            for (Client& c : clients) {
                // Read as signed: a negative destination reaches everyone but the sender, while 0
                // or more reaches that player alone.
                const int to = int(msg.u.chat.destination);
                if (&c == client || (to >= 0 && c.player != to)) continue;
                UdpRelayMsg chat = msg;
                chat.message_id = 0;
                chat.u.chat.source = uint32_t(client->player);
                chat.u.chat.sequence = c.chat_sequence++;
                Send(c, chat);
            }
            break;
        case UdpRelayMsg::PlayerPrefs:
            // Unlike chat, preferences also go back to the client that sent them.
            for (Client& c : clients) {
                UdpRelayMsg prefs = msg;
                prefs.message_id = 0;
                prefs.u.player_prefs.player = uint32_t(client->player);
                prefs.u.player_prefs.sequence = c.prefs_sequence++;
                Send(c, prefs);
            }
            break;
        case UdpRelayMsg::ChecksumReport:
            checksums.push_back(ChecksumReport{client->player, int(msg.u.checksum_report.frame),
                                               msg.u.checksum_report.checksum});
            break;
        case UdpRelayMsg::StateResponse:
            // One response serves every client still waiting, so two late joiners can both start
            // from the same upload.
            for (Client& c : clients) {
                if (!c.waiting_for_state) continue;
                c.waiting_for_state = false;
                UdpRelayMsg state = msg;
                state.message_id = 0;
                Send(c, state);
            }
            break;
        default: break;
        }
    }

    void OnRequestInfo(const sockaddr_in& from, const UdpRelayMsg& msg)
    {
        Client client;
        client.address = from;
        client.client_id = msg.u.request_info.client_id;
        memcpy(client.token, msg.u.request_info.player_token, sizeof client.token);
        client.room_id = msg.u.request_info.room_id;
        client.use_player_prefs = msg.u.request_info.use_player_prefs != 0;
        client.player = int(clients.size());

        // The room size also limits late joiners. With room_size 3 and start_after 2, two requests
        // start the game and a third client can still come in.
        if (reject_reason >= 0 || client.player >= room_size) {
            UdpRelayMsg reject(UdpRelayMsg::ConnectionRejected);
            reject.u.connection_rejected.reason = uint8_t(reject_reason >= 0 ? reject_reason : 7);
            memcpy(reject.u.connection_rejected.text, reject_text.data(),
                   std::min(reject_text.size(), sizeof reject.u.connection_rejected.text));
            // This client is never stored, so a later request from the same address is judged
            // afresh.
            client.player = -1;
            Send(client, reject);
            return;
        }
        clients.push_back(client);
        // From here on the stored client is used, not the local copy, so that the ids Send takes
        // and the waiting flag stay with it.
        Client& added = clients.back();
        UdpRelayMsg info(UdpRelayMsg::ResponseInfo);
        info.u.response_info.room_size = uint8_t(told_room_size >= 0 ? told_room_size : room_size);
        info.u.response_info.you = uint8_t(added.player);
        // A start frame of -1 tells the client that the game has not started. In a started game
        // the mask already includes the joiner, which was stored above.
        info.u.response_info.start_frame = started ? late_join_frame : -1;
        info.u.response_info.connected_mask = started ? RoomMask() : 0;
        Send(added, info);
        if (!started) return;

        // A late joiner: the others take it in at the join frame, and the
        // first player uploads the state the joiner starts from.
        added.waiting_for_state = true;
        for (Client& c : clients) {
            if (&c == &added) continue;
            UdpRelayMsg join(UdpRelayMsg::JoinPlayer);
            join.u.join_player.player = uint8_t(added.player);
            join.u.join_player.frame = uint32_t(late_join_frame);
            Send(c, join);
        }
        UdpRelayMsg request(UdpRelayMsg::StateRequested);
        request.u.state_requested.frame = late_state_frame == -2 ? late_join_frame : late_state_frame;
        Send(clients.front(), request);
    }

    void MaybeStart()
    {
        int requested = 0;
        for (const Client& c : clients) requested += c.start_requested ? 1 : 0;
        // With room_size 2 and start_after 0, two clients must ask; with start_after 1, the first
        // request is enough. Once the game has started, further requests change nothing.
        if (started || requested < (start_after > 0 ? start_after : room_size)) return;
        StartGame();
    }

public:
    // Starts the room with the clients it has (the others are left out).
    void StartGame()
    {
        started = true;
        for (Client& c : clients) {
            UdpRelayMsg start(UdpRelayMsg::StartGame);
            start.u.start_game.peers_mask = RoomMask();
            // Takes the next number after the preferences already sent to this client: after two
            // of them, numbered 0 and 1, the start order is number 2.
            start.u.start_game.sequence = c.prefs_sequence++;
            Send(c, start);
        }
    }

private:
    // Byte 4 names the target player, and byte 0 is overwritten in the caller's buffer before
    // sending. A datagram from player 1 with byte 4 equal to 0 reaches player 0 with byte 0 set to
    // 1. Datagrams under 12 bytes, from unknown senders, or aimed at the sender or at nobody are
    // dropped and not counted.
    void OnPeerDatagram(const sockaddr_in& from, uint8_t* data, int length)
    {
        Client* sender = ByAddress(from);
        if (!forward_peer_traffic || !sender || length < 12) return;
        Client* target = ByPlayer(data[4]);
        if (!target || target == sender) return;
        data[0] = uint8_t(sender->player);
        SendBytes(target->address, data, size_t(length));
        ++peer_datagrams_forwarded;
    }

    int _socket = -1;
    uint16_t _port = 0;
};

}  // namespace rollback_test
