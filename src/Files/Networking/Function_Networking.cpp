// The network built-ins and their registration.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Support.h"
#include "Files/Networking/Networking.h"
#include "Files/Networking/ReliableUDP.h"
#include "Files/Networking/ztServer.h"
#include "Files/Networking/ztSocket.h"

namespace {

// CreateServer accepts counts from 1 up to this value: 1014 passes, 1015 is refused.
constexpr int kMaxServerClients = 1014;
// Bits of the options argument of network_send_raw. With neither set the value is 0; both together
// make 3, which that function refuses.
constexpr int kSendBinary = 1;
constexpr int kSendText = 2;

// Checks the range only. An index that passes may still name a free slot, so callers go on to test
// the slot's pointer or its m_bInUse.
bool ValidIndex(int index) { return index >= 0 && index < kMaxSockets; }

// The bytes a script send may take from a buffer: never past its end.
int ClampedSize(const IBuffer* buffer, int size)
{
    // For a buffer of 200 bytes, a request for 500 gives 200 and a request for -5 gives 0.
    if (size < 0) return 0;
    return size < buffer->GetSize() ? size : buffer->GetSize();
}

// True means the error has been raised and the caller has only to return. Callers ask before they
// allocate a slot, so a refusal leaves nothing to undo.
bool RefuseBluetooth(int kind)
{
    if (kind != eSocketType_bluetooth) return false;
    ZTError("Error: Bluetooth not yet implemented");
    return true;
}

// A new socket of the kind in the lowest free slot, or -1 after the error.
int NewSocket(int kind)
{
    // Only the first call does any work; later ones return at once, so each function that may be
    // the first to need the network can call it.
    NetworkStartup();
    // Callers may hold this lock already, and AllocSocket takes it again, so the mutex has to
    // allow nested locking by one thread.
    SOCKET_AutoMutex lock;
    // The slot is marked in use on return. Ids that queued events still name are passed over, so
    // -1 can come back while some slots are not in use.
    const int index = AllocSocket();
    if (index < 0) {
        ZTError("Cannot allocate any more sockets");
        return -1;
    }
    auto* socket = new ztSocket(static_cast<eSocketType>(kind));
    socket->m_id = index;
    socket->AllocateBuffer(65536);
    // From here the pool owns the socket, and FreeSocket is what closes and deletes it.
    g_SocketPool[index].m_pSocket = socket;
    return index;
}

void F_NETWORK_Create_Socket(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Set before anything can fail, so each early return below reports -1 without setting it
    // again.
    Result_SetReal(result, -1.0);
    const int kind = ZTGetInt32(args, 0);
    if (RefuseBluetooth(kind)) return;
    const int index = NewSocket(kind);
    if (index < 0) return;
    ztSocket* socket = g_SocketPool[index].m_pSocket;
    // A datagram socket gets its OS socket at once, as it can send and receive without a connect.
    // The other kinds are given none here.
    if (IsDatagramSocketType(kind)) socket->m_socket = socket->CreateSocket();
    Result_SetReal(result, index);
}

void F_NETWORK_Create_Socket_Ext(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    const int kind = ZTGetInt32(args, 0);
    const int port = ZTGetInt32(args, 1);
    if (RefuseBluetooth(kind)) return;
    // Held until the socket is bound, because the pump takes the same lock and would otherwise
    // find a socket that is only half set up.
    SOCKET_AutoMutex lock;
    const int index = NewSocket(kind);
    if (index < 0) return;
    ztSocket* socket = g_SocketPool[index].m_pSocket;
    socket->m_socket = socket->CreateSocket();
    // Kind 3 is returned unbound, and its port argument has no effect.
    if (kind != 3) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The cast keeps the low 16 bits, so 65537 would become port 1. Port and address both go
        // in network byte order, and INADDR_ANY binds on every local interface.
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (socket->Bind(reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // Gives back the slot along with the socket; the result is still -1 from the top.
            FreeSocket(index);
            return;
        }
    }
    Result_SetReal(result, index);
}

// Shared body of the two server built-ins, which differ only in the raw flag passed to ztServer.
// The caller has already checked that three arguments exist. All refusals by value come before
// AllocSocket, so they leave the pool untouched.
void CreateServer(RValue& result, RValue* args, bool raw)
{
    Result_SetReal(result, -1.0);
    const int kind = ZTGetInt32(args, 0);
    const int port = ZTGetInt32(args, 1);
    const int clients = ZTGetInt32(args, 2);
    if (clients >= kMaxServerClients + 1) {
        ZTError("Maximum number of clients for server must be less than %d on this platform", kMaxServerClients);
        return;
    }
    if (clients < 1) {
        ZTError("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (kind == eSocketType_wss) {
        ZTError("Error: WSS not yet implemented");
        return;
    }
    if (RefuseBluetooth(kind)) return;
    NetworkStartup();
    SOCKET_AutoMutex lock;
    const int index = AllocSocket();
    if (index < 0) {
        ZTError("Cannot allocate anymore sockets");
        return;
    }
    auto* server = new ztServer(raw);
    // Stored before Init so that FreeSocket, on failure, finds the server in the slot and deletes
    // it. A server fills m_pServer and leaves m_pSocket null, which is how the rest of the code
    // tells the two apart.
    g_SocketPool[index].m_pServer = server;
    if (server->Init(static_cast<eSocketType>(kind), port, clients, false) != 0) {
        FreeSocket(index);
        return;
    }
    // The server learns its id only once Init has succeeded.
    server->SetSocketID(index);
    Result_SetReal(result, index);
}

void F_NETWORK_Create_Server(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    CreateServer(result, args, false);
}

void F_NETWORK_Create_Server_Raw(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    CreateServer(result, args, true);
}

// The socket of a script index given to a connect, or null after "Illegal socket index".
ztSocket* ConnectTarget(int index)
{
    // A server's slot has a null m_pSocket, so connecting through a server id is refused like a
    // bad index. The pointer stays valid only while the caller holds the socket lock, since
    // FreeSocket deletes the socket under it.
    ztSocket* socket = ValidIndex(index) ? g_SocketPool[index].m_pSocket : nullptr;
    if (socket == nullptr) ZTError("Illegal socket index");
    return socket;
}

void F_NETWORK_Connect(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // A wrong argument count or an illegal socket leaves 0 here, where network_connect_raw gives
    // -1 for an illegal socket.
    Result_SetReal(result, 0.0);
    if (argc != 3) {
        ZTError("Illegal argument count");
        return;
    }
    SOCKET_AutoMutex lock;
    ztSocket* socket = ConnectTarget(ZTGetInt32(args, 0));
    if (socket == nullptr) return;
    Result_SetReal(result, socket->ConnectWrap(ZTGetString(args, 1), ZTGetInt32(args, 2), true));
}

void F_NETWORK_Connect_ex(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, -1.0);
    SOCKET_AutoMutex lock;
    ztSocket* socket = ConnectTarget(ZTGetInt32(args, 0));
    if (socket == nullptr) return;
    const char* host = ZTGetString(args, 1);
    const int port = ZTGetInt32(args, 2);
    // WebSocket kinds go through ConnectWrap even in the raw form, with the handshake argument
    // false; other kinds call Connect directly.
    Result_SetReal(result, IsWebSocketType(socket->m_Type) ? socket->ConnectWrap(host, port, false)
                                                           : socket->Connect(host, port));
}

// Body of both asynchronous connects. The caller has set the result to -1 and made sure of three
// arguments.
void ConnectAsync(RValue& result, RValue* args, bool handshake)
{
    SOCKET_AutoMutex lock;
    const int index = ZTGetInt32(args, 0);
    ztSocket* socket = ConnectTarget(index);
    if (socket == nullptr) return;
    // ConnectAsync has no parameter for the mode, so the global is switched on for this one call
    // and then put back. Without the restore, later plain connects would lose the choice made
    // through option 1 of network_set_config.
    const bool previous = g_network_async_connect;
    g_network_async_connect = true;
    const int connected = socket->ConnectWrap(ZTGetString(args, 1), ZTGetInt32(args, 2), handshake);
    g_network_async_connect = previous;
    // The script gets the socket's id, not the connect code: for socket 4, a code of 0 gives 4 and
    // a negative code gives -1.
    Result_SetReal(result, connected >= 0 ? index : -1);
}

void F_NETWORK_Connect_ASync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Result_SetReal(result, -1.0);
    if (argc != 3) {
        ZTError("Illegal argument count");
        return;
    }
    ConnectAsync(result, args, true);
}

void F_NETWORK_Connect_ASync_ex(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, -1.0);
    ConnectAsync(result, args, false);
}

void F_NETWORK_Send_Packet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, -1.0);
    SOCKET_AutoMutex lock;
    // GetSlotSocket also accepts a server id and then yields the server's own socket. A missing
    // socket or buffer gives -1 with no error raised.
    ztSocket* socket = GetSlotSocket(ZTGetInt32(args, 0));
    IBuffer* buffer = GetIBuffer(ZTGetInt32(args, 1));
    if (socket == nullptr || buffer == nullptr) return;
    const int size = ClampedSize(buffer, ZTGetInt32(args, 2));
    Result_SetReal(result, IsWebSocketType(socket->m_Type) ? socket->SendWSPacket(buffer->GetData(), size, true, false)
                                                           : socket->SendPacket(buffer->GetData(), size));
}

void F_NETWORK_Send_Raw(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Result_SetReal(result, -1.0);
    if (argc < 3 || argc > 4) {
        ZTError("Illegal argument count");
        return;
    }
    const int options = argc > 3 ? ZTGetInt32(args, 3) : 0;
    // Tested before the range so that 3 gets its own message. A value such as 4 has neither bit
    // and is caught by the next check; what passes both is 0, 1 or 2.
    if ((options & (kSendBinary | kSendText)) == (kSendBinary | kSendText)) {
        ZTError("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
        return;
    }
    if (options < 0 || options >= 4) {
        ZTError("network_send_raw() - Invalid 'options' parameter");
        return;
    }
    SOCKET_AutoMutex lock;
    ztSocket* socket = GetSlotSocket(ZTGetInt32(args, 0));
    IBuffer* buffer = GetIBuffer(ZTGetInt32(args, 1));
    if (socket == nullptr || buffer == nullptr) return;
    const int size = ClampedSize(buffer, ZTGetInt32(args, 2));
    if (IsWebSocketType(socket->m_Type)) {
        Result_SetReal(result, socket->SendWSPacket(buffer->GetData(), size, false, (options & kSendText) != 0));
        return;
    }
    // The options mean something only for WebSocket kinds. On other sockets these messages do not
    // end the call, and the bytes are still written below.
    if ((options & kSendBinary) != 0)
        ZTError("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    else if ((options & kSendText) != 0)
        ZTError("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    const int sent = socket->Write(buffer->GetData(), size);
    // Any negative code from Write reaches the script as -1.
    Result_SetReal(result, sent >= 0 ? sent : -1);
}

void F_NETWORK_Send_Broadcast(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    Result_SetReal(result, -1.0);
    IBuffer* buffer = GetIBuffer(ZTGetInt32(args, 2));
    if (buffer == nullptr) {
        ZTError("Illegal Buffer ID");
        return;
    }
    SOCKET_AutoMutex lock;
    ztSocket* socket = GetSlotSocket(ZTGetInt32(args, 0));
    if (socket == nullptr) return;
    const int size = ClampedSize(buffer, ZTGetInt32(args, 3));
    const int sent = socket->Broadcast(ZTGetInt32(args, 1), buffer->GetData(), size);
    // A return of 0 from Broadcast is reported as the number of bytes, so sending 32 bytes gives
    // 32; other values pass through unchanged.
    Result_SetReal(result, sent == 0 ? size : sent);
}

// Shared by the two UDP sends. The framed flag is passed on to SendUDPPacket and also opens the
// reliable route, which the raw form therefore never takes.
void SendUDP(RValue& result, RValue* args, bool framed)
{
    Result_SetReal(result, -1.0);
    SOCKET_AutoMutex lock;
    const int index = ZTGetInt32(args, 0);
    ztSocket* socket = GetSlotSocket(index);
    const int bufferId = ZTGetInt32(args, 3);
    IBuffer* buffer = GetIBuffer(bufferId);
    if (socket == nullptr || buffer == nullptr) return;
    const char* host = ZTGetString(args, 1);
    const int port = ZTGetInt32(args, 2);
    const int size = ClampedSize(buffer, ZTGetInt32(args, 4));
    // Looks at the slot's own m_pSocket because the socket found above may belong to a server, and
    // option 2 of network_set_config does not set the reliable flag on servers.
    if (framed && g_SocketPool[index].m_pSocket != nullptr && g_SocketPool[index].m_pSocket->m_bReliable) {
        Result_SetReal(result, RelySendReliable(index, host, port, bufferId, size));
        return;
    }
    Result_SetReal(result, socket->SendUDPPacket(host, port, buffer->GetData(), size, framed));
}

void F_NETWORK_Send_UDP(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    SendUDP(result, args, true);
}

void F_NETWORK_Send_UDP_Raw(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    SendUDP(result, args, false);
}

void F_NETWORK_Resolve(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    NetworkStartup();
    // Needs no socket id and takes no socket lock. The returned text belongs to this function,
    // which frees it after setting the result; a null address gives the script an empty string.
    char* address = ztSocket::ResolveToString(ZTGetString(args, 0));
    Result_SetString(result, address != nullptr ? address : "");
    ZTFree(address);
}

void F_NETWORK_Destroy_Socket(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // FreeSocket takes the lock and checks the range itself, only logging a bad index. Destroying
    // a server also deletes its accepted connections, without disconnect events.
    FreeSocket(ZTGetInt32(args, 0));
}

void F_NETWORK_Set_Timeout(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    // Stays 0 when the id names no live socket or server; otherwise the value of SetTimeout
    // replaces it.
    Result_SetReal(result, 0.0);
    SOCKET_AutoMutex lock;
    if (ztSocket* socket = GetSlotSocket(ZTGetInt32(args, 0)))
        Result_SetReal(result, socket->SetTimeout(ZTGetInt32(args, 1), ZTGetInt32(args, 2)));
}

void F_NETWORK_Set_Config(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Result_SetReal(result, 0.0);
    // Every option reads a value after itself; option 5 also a text.
    const int option = argc > 0 ? ZTGetInt32(args, 0) : -1;
    // A call with no arguments arrives here as option -1 and is reported as an unknown parameter.
    if (option < 0 || option > 5) {
        ZTError("network_set_config : unknown parameter");
        Result_SetReal(result, -1.0);
        return;
    }
    if (argc < 2 || (option == 5 && argc < 3)) {
        ZTError("Illegal argument count");
        Result_SetReal(result, -1.0);
        return;
    }
    // Options 0 and 1 set values shared by all sockets, so they are handled before the second
    // argument is read as a socket index.
    if (option == 0) {
        g_network_connect_timeout = ZTGetInt32(args, 1);
        return;
    }
    if (option == 1) {
        g_network_async_connect = ZTGetBool(args, 1);
        return;
    }
    SOCKET_AutoMutex lock;
    const int index = ZTGetInt32(args, 1);
    // An index out of range or a free slot is ignored, with the result left at 0.
    if (!ValidIndex(index) || !g_SocketPool[index].m_bInUse) return;
    SSocketSlot& slot = g_SocketPool[index];
    switch (option) {
    // Option 2 turns reliable UDP on and option 3 turns it off. SendUDP reads the flag at each
    // framed send, so a change applies from the next one.
    case 2:
    case 3:
        if (slot.m_pServer != nullptr) {
            ZTError(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                : "unable to disable reliable UDP on a server it must be a socket");
            return;
        }
        if (slot.m_pSocket != nullptr) slot.m_pSocket->m_bReliable = option == 2;
        return;
    case 4:
        // Unlike the options around it, this one works on a server too, through the server's own
        // socket.
        if (ztSocket* socket = GetSlotSocket(index)) Result_SetReal(result, socket->AvoidTimeWait());
        return;
    case 5:
        if (slot.m_pServer != nullptr) {
            ZTError("unable to set WS Protocol on a server it must be a socket");
            return;
        }
        if (slot.m_pSocket != nullptr) {
            // The socket owns its protocol text: the old one is freed first, and the new one is a
            // duplicate that does not depend on the script's argument.
            ZTFree(slot.m_pSocket->m_pSubProtocol);
            slot.m_pSocket->m_pSubProtocol = ZTStrDup(ZTGetString(args, 2));
        }
        return;
    }
}

// The number is the fewest arguments each function accepts. network_set_config has -1 because its
// count depends on the option, and it checks that itself.
const FunctionRow kNetworkingRows[] = {
    {"network_create_socket", F_NETWORK_Create_Socket, 1},
    {"network_create_socket_ext", F_NETWORK_Create_Socket_Ext, 2},
    {"network_create_server", F_NETWORK_Create_Server, 3},
    {"network_create_server_raw", F_NETWORK_Create_Server_Raw, 3},
    {"network_connect", F_NETWORK_Connect, 3},
    {"network_connect_raw", F_NETWORK_Connect_ex, 3},
    {"network_connect_async", F_NETWORK_Connect_ASync, 3},
    {"network_connect_raw_async", F_NETWORK_Connect_ASync_ex, 3},
    {"network_send_packet", F_NETWORK_Send_Packet, 3},
    {"network_send_raw", F_NETWORK_Send_Raw, 3},
    {"network_send_broadcast", F_NETWORK_Send_Broadcast, 3},
    {"network_send_udp", F_NETWORK_Send_UDP, 5},
    {"network_send_udp_raw", F_NETWORK_Send_UDP_Raw, 5},
    {"network_resolve", F_NETWORK_Resolve, 1},
    {"network_destroy", F_NETWORK_Destroy_Socket, 1},
    {"network_set_timeout", F_NETWORK_Set_Timeout, 3},
    {"network_set_config", F_NETWORK_Set_Config, -1},
};

}  // namespace

void InitNetworkingFunctions()
{
    // Resets every slot to empty without deleting what the slots pointed to, so it must run before
    // any socket or server is created.
    InitNetworking();
    RegisterBuiltins(kNetworkingRows);
}
