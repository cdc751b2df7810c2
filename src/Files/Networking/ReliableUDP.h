// What the socket layer calls of reliable UDP, which its own unit builds.
#pragma once

#include <cstdint>

// Acknowledgements and resends, once per step from the pump.
void RelyTick();
// Sends size bytes of the buffer reliably: the payload bytes sent, or a negative code.
int RelySendReliable(int socketId, const char* host, int port, int bufferId, int size);
// Checks one received datagram: its payload's start, *size shrunk by the
// header; null when the datagram is consumed or rejected.
uint8_t* RelyFilterIncomingPacket(int socketId, uint8_t* data, int* size, const char* address, int port);
