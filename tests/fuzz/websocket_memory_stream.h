// A WebSocket client stream over bytes in memory for the client's fuzz
// targets: the input is cut into reads of sizes the input chooses; every
// write is taken whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Networking/WebSocketClient.h"

class MemoryStream : public RawWebSocketClient::Stream {
public:
    // Queues the bytes as reads of cut bytes each (the last may be shorter).
    void Queue(const uint8_t* data, size_t size, size_t cut)
    {
        for (size_t at = 0; at < size; at += cut)
            m_reads.emplace_back(data + at, data + (at + cut < size ? at + cut : size));
    }
    int ProcessConnection() override { return 1; }
    int Read(uint8_t* buffer, int size) override
    {
        if (m_next >= m_reads.size() || size <= 0) return 0;
        std::vector<uint8_t>& read = m_reads[m_next];
        const size_t n = read.size() - m_offset < size_t(size) ? read.size() - m_offset : size_t(size);
        std::memcpy(buffer, read.data() + m_offset, n);
        m_offset += n;
        if (m_offset == read.size()) {
            ++m_next;
            m_offset = 0;
        }
        return int(n);
    }
    bool ReadWaiting() override { return m_next < m_reads.size(); }
    int Write(const uint8_t*, int size) override { return size; }

private:
    std::vector<std::vector<uint8_t>> m_reads;
    size_t m_next = 0;
    size_t m_offset = 0;
};
