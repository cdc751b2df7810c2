// Bit streams, least significant bit first: bit k is bit k % 8 of byte k / 8,
// and an n-bit value is written and read from its lowest bit up.
#pragma once

#include <cstdint>

class BitVectorWriter {
public:
    BitVectorWriter(uint8_t* data, uint64_t capacity_bits)
        : _data(data), _total_number_of_bits(capacity_bits), _offset(0) {}

    // At most 8 bits of a value below 2^n, within the capacity.
    void Write(uint32_t val, uint32_t number_of_bits);
    uint32_t GetOffset() const { return _offset; }
    uint64_t GetCapacity() const { return _total_number_of_bits; }

private:
    uint8_t* _data;
    uint64_t _total_number_of_bits;
    uint32_t _offset;
};

// Reads bytes that came from outside: a read past the last bit gives 0 and
// marks the reader failed instead of reading on.
class BitVectorReader {
public:
    BitVectorReader(const uint8_t* data, uint32_t total_bits)
        : _data(data), _total_number_of_bits(total_bits), _offset(0), _failed(false) {}

    uint32_t Read(uint32_t number_of_bits);
    uint32_t GetOffset() const { return _offset; }
    uint32_t GetTotal() const { return _total_number_of_bits; }
    bool Failed() const { return _failed; }
    bool AtEnd() const { return _offset >= _total_number_of_bits; }

private:
    const uint8_t* _data;
    uint32_t _total_number_of_bits;
    uint32_t _offset;
    bool _failed;
};
