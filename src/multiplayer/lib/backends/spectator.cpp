/*
 * Plays back a game from inputs that a remote host sends. Polling pumps the socket, OnMsg passes
 * the host's packets to the protocol object, and the events this yields are either translated for
 * the session listener or, for inputs, stored in a ring indexed by frame number. SyncInput then
 * hands out one frame per successful call, strictly in order, and refuses until the synchronized
 * event has been seen.
 */
#include "multiplayer/lib/backends/spectator.h"

#include <cstring>

#include "multiplayer/lib/network/address.h"
#include "multiplayer/lib/platform.h"

SpectatorBackend::SpectatorBackend(SessionListener* callbacks, const char*, uint16_t local_port, int num_players,
                                   int input_size, const char* host_address, uint16_t host_port)
    : _callbacks(callbacks), _input_size(input_size), _num_players(num_players)
{
    for (GameInput& input : _inputs) {
        input.init(nullptr, 1);
        // Frame -1 lies below every frame asked for, so SyncInput takes an unfilled slot as not
        // arrived yet.
        input.frame = -1;
    }
    _udp.InitSocket(local_port, &_poll, this);

    uint32_t ip = 0;
    const bool parsed = ParseAddress(host_address, ip);
    if (!parsed) Log("Failed to parse host address %s\n", host_address ? host_address : "(null)");

    // The unspecified address names no host: nothing could ever be sent to it.
    if (parsed && ip == 0) Log("Failed to parse host address %s\n", host_address);
    _ready = parsed && ip != 0 && _udp.HasOpenSocket();
    if (!_ready) return;
    _host.Init(&_udp, _poll, 0, ip, host_port, nullptr, nullptr, 0);
    // One received input holds all players side by side: 2 players of 4 bytes make 8 bytes.
    _host.SetInputSize(num_players * input_size);
    _host.Synchronize();
}

int SpectatorBackend::DoPoll()
{
    _poll.Pump();
    PollUdpProtocolEvents();
    return RESULT_OK;
}

int SpectatorBackend::SyncInput(void* values, int size, int& disconnect_flags)
{
    if (_synchronizing) return RESULT_NOT_SYNCHRONIZED;
    // Frames 64 apart share a slot: 6 and 70 both map to slot 6.
    const GameInput& input = _inputs[_next_input_to_send % SPECTATOR_FRAME_BUFFER_SIZE];
    if (input.frame < _next_input_to_send) return RESULT_PREDICTION_THRESHOLD;  // not arrived yet
    // A newer frame has taken the slot, for example 70 while 6 is wanted. The position does not
    // move, so frame 6 is not skipped silently.
    if (input.frame > _next_input_to_send) return RESULT_GENERAL_FAILURE;
    const int needed = _input_size * _num_players;
    if (!values || size < needed) return RESULT_INVALID_REQUEST;
    memcpy(values, input.bits, size_t(needed));
    disconnect_flags = 0;
    // Advances only after a successful copy, so a refused call can be repeated for the same frame,
    // while a second successful call in one frame consumes the next one.
    ++_next_input_to_send;
    return RESULT_OK;
}

int SpectatorBackend::IncrementFrame()
{
    // SyncInput has already moved on to the next frame, hence the minus one.
    Log("End of frame (%d)...\n", _next_input_to_send - 1);
    DoPoll();
    return RESULT_OK;
}

void SpectatorBackend::PollUdpProtocolEvents()
{
    UdpProtocol::Event event;
    while (_host.GetEvent(event)) OnUdpProtocolEvent(event);
}

void SpectatorBackend::OnUdpProtocolEvent(UdpProtocol::Event& event)
{
    Event info;
    memset(&info, 0, sizeof info);
    switch (event.type) {
    case UdpProtocol::Event::Connected:
        info.code = Event::ConnectedToPeer;
        info.u.connected.player = 0;
        _callbacks->on_event(info);
        break;
    case UdpProtocol::Event::Synchronizing:
        info.code = Event::SynchronizingWithPeer;
        info.u.synchronizing.player = 0;
        info.u.synchronizing.count = event.u.synchronizing.count;
        info.u.synchronizing.total = event.u.synchronizing.total;
        _callbacks->on_event(info);
        break;
    case UdpProtocol::Event::Synchronized:
        // The flag lets the running event through only once. It is cleared after both callbacks,
        // so a SyncInput made from inside them is still refused.
        if (_synchronizing) {
            info.code = Event::SynchronizedWithPeer;
            info.u.synchronized.player = 0;
            _callbacks->on_event(info);
            info.code = Event::Running;
            _callbacks->on_event(info);
            _synchronizing = false;
        }
        break;
    case UdpProtocol::Event::NetworkInterrupted:
        info.code = Event::ConnectionInterrupted;
        info.u.connection_interrupted.player = 0;
        info.u.connection_interrupted.disconnect_timeout = event.u.network_interrupted.disconnect_timeout;
        _callbacks->on_event(info);
        break;
    case UdpProtocol::Event::NetworkResumed:
        info.code = Event::ConnectionResumed;
        info.u.connection_resumed.player = 0;
        _callbacks->on_event(info);
        break;
    case UdpProtocol::Event::Disconnected:
        info.code = Event::DisconnectedFromPeer;
        info.u.disconnected.player = 0;
        _callbacks->on_event(info);
        break;
    case UdpProtocol::Event::Input: {
        const GameInput& input = event.u.input;
        // Each input event is acknowledged as it is taken in, whether or not the game has consumed
        // the earlier frames.
        _host.SendInputAck();
        _inputs[input.frame % SPECTATOR_FRAME_BUFFER_SIZE] = input;
        break;
    }
    default:
        break;
    }
}

void SpectatorBackend::OnMsg(sockaddr_in& from, UdpMsg* msg, int len)
{
    if (_host.HandlesMsg(from, msg)) _host.OnMsg(msg, len);
}
