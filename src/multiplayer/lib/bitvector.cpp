/*
 * Packs and unpacks small values at a running bit offset, so reads must repeat the widths and
 * order of the writes.
 */
#include "multiplayer/lib/bitvector.h"

#include "multiplayer/lib/platform.h"

void BitVectorWriter::Write(uint32_t val, uint32_t number_of_bits)
{
    RB_ASSERT(number_of_bits <= 8);
    RB_ASSERT(val < (1u << number_of_bits));
    RB_ASSERT((_offset + number_of_bits) <= _total_number_of_bits);
    for (uint32_t i = 0; i < number_of_bits; ++i, ++_offset) {
        const uint8_t mask = uint8_t(1u << (_offset % 8));
        // Zero bits are cleared explicitly, so the buffer needs no zeroing first. Writing 5 in 3
        // bits at offset 6 sets bit 6, clears bit 7 and sets bit 0 of the next byte.
        if (val & (1u << i)) {
            _data[_offset / 8] |= mask;
        } else {
            _data[_offset / 8] &= uint8_t(~mask);
        }
    }
}

uint32_t BitVectorReader::Read(uint32_t number_of_bits)
{
    RB_ASSERT(number_of_bits <= 8);
    // Failure sticks, and the 64-bit sum cannot wrap.
    if (_failed || uint64_t(_offset) + number_of_bits > _total_number_of_bits) {
        _failed = true;
        return 0;
    }
    uint32_t val = 0;
    for (uint32_t i = 0; i < number_of_bits; ++i, ++_offset) {
        if (_data[_offset / 8] & (1u << (_offset % 8))) val |= 1u << i;
    }
    return val;
}
