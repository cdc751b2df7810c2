/*
 * Walks the addresses getifaddrs lists and stops at the first IPv4 or IPv6 one on an interface
 * that is up and not a loopback.
 */
#include "host/host_network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

bool Host_Network_Reachable()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool reachable = false;
    for (const ifaddrs* a = list; a != nullptr && !reachable; a = a->ifa_next) {
        // An interface without an address may be listed with a null ifa_addr.
        if (a->ifa_addr == nullptr) continue;
        const int family = a->ifa_addr->sa_family;
        reachable = (family == AF_INET || family == AF_INET6) && (a->ifa_flags & IFF_UP) != 0 &&
                    (a->ifa_flags & IFF_LOOPBACK) == 0;
    }
    freeifaddrs(list);
    return reachable;
}
