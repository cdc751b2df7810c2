// Feeds arbitrary datagrams to the reliable UDP filter of a socket that does
// not exist (so acknowledgements it owes go nowhere). The first input byte's
// low bit makes the checksum right, so that the types behind it are read; the
// rest of the input is split into datagrams at the byte 0xFF. With the
// second bit, each datagram comes from eight new ports in turn, 160 ports a
// host, so that a short input goes past the share of one host and the cap of
// all; without it, from one of three ports of one host. A payload must lie
// inside its datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Files/Networking/ReliableUDP.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Support/Support_Hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    const bool fixChecksum = (data[0] & 1) != 0;
    const bool manySenders = (data[0] & 2) != 0;
    static const char* const kHosts[] = {"127.0.0.1", "127.0.0.2", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4",
                                         "10.0.0.5",  "10.0.0.6",  "10.0.0.7", "10.0.0.8", "10.0.0.9", "::1"};
    int senders = 0;
    std::vector<uint8_t> datagram;
    for (size_t at = 1; at <= size; ++at) {
        if (at < size && data[at] != 0xFF) {
            datagram.push_back(data[at]);
            continue;
        }
        if (fixChecksum && datagram.size() >= 4)
            NetPutWord(datagram.data(), CalcCRC(datagram.data() + 4, int(datagram.size()) - 4));
        for (int copy = 0; copy < (manySenders ? 8 : 1); ++copy) {
            int length = int(datagram.size());
            const int sender = senders++;
            const char* host = manySenders ? kHosts[(sender / 160) % 12] : "127.0.0.1";
            const int port = manySenders ? 4000 + sender % 160 : 4000 + int(at % 3);
            const uint8_t* payload = RelyFilterIncomingPacket(-1, datagram.data(), &length, host, port);
            if (payload != nullptr &&
                (payload < datagram.data() || length < 0 || payload + length != datagram.data() + datagram.size()))
                std::abort();
        }
        datagram.clear();
    }
    RelyClearList();
    RelyClearPeers();
    return 0;
}
