// Watches a game: the host streams every player's confirmed inputs, which are
// handed out frame by frame in order.
#pragma once

#include <cstdint>

#include "multiplayer/lib/backends/backend.h"
#include "multiplayer/lib/network/udp.h"
#include "multiplayer/lib/network/udp_proto.h"
#include "multiplayer/lib/poll.h"

constexpr int SPECTATOR_FRAME_BUFFER_SIZE = 64;

class SpectatorBackend : public Backend, public Udp::Callbacks {
public:
    SpectatorBackend(SessionListener* callbacks, const char* game, uint16_t local_port, int num_players,
                     int input_size, const char* host_address, uint16_t host_port);

    // False when the socket could not be bound or the host address not
    // resolved: the backend then never reaches the host.
    bool IsReady() const { return _ready; }

    int DoPoll() override;
    int AddPlayer(Player&, int&) override { return RESULT_UNSUPPORTED; }
    int AddLocalInput(int, void*, int) override { return RESULT_OK; }
    int SyncInput(void* values, int size, int& disconnect_flags) override;
    int IncrementFrame() override;
    int DisconnectPlayer(int) override { return RESULT_UNSUPPORTED; }
    int GetNetworkStats(NetworkStats&, int) override { return RESULT_UNSUPPORTED; }
    int SetFrameDelay(int) override { return RESULT_UNSUPPORTED; }
    int SetDisconnectTimeout(int) override { return RESULT_UNSUPPORTED; }
    int SetDisconnectNotifyStart(int) override { return RESULT_UNSUPPORTED; }

    void OnMsg(sockaddr_in& from, UdpMsg* msg, int len) override;

private:
    void PollUdpProtocolEvents();
    void OnUdpProtocolEvent(UdpProtocol::Event& event);

    SessionListener* _callbacks;
    Poll _poll;
    Udp _udp;
    UdpProtocol _host;
    bool _ready = false;
    bool _synchronizing = true;
    int _input_size;
    int _num_players;
    int _next_input_to_send = 0;
    GameInput _inputs[SPECTATOR_FRAME_BUFFER_SIZE];
};
