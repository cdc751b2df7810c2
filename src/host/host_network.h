// Whether the machine has a network connection.
#pragma once

// True when an interface other than the loopback is up with an address.
bool Host_Network_Reachable();
