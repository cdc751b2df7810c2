/*
 * Encodes an input as its difference from a reference input and applies such a difference to a
 * target. The encoder writes a changed flag, then a 2-bit mode, then a list of changed bits, a
 * list of changed bytes, or all bytes. Because only differences are sent, the decoder's target
 * must already hold the same reference bytes and the same size. The size is not in the stream, yet
 * it sets the index widths and the length of the full form, so both sides have to derive these
 * alike.
 */
#include "multiplayer/lib/game_input_compressor.h"

#include <bit>
#include <cstring>

namespace {

// Index widths: 4 bits while every index fits, else 8.
bool SmallBitIndex(int size)
{
    // Two bytes have bit indexes 0 to 15, which just fit 4 bits; a third byte brings indexes up to
    // 23. The full capacity of 30 bytes ends at 239, within 8 bits.
    return size < 3;
}

bool SmallByteIndex(int size)
{
    // Sixteen bytes have indexes 0 to 15; a seventeenth needs index 16.
    return size < 17;
}

uint32_t IndexBits(bool small)
{
    return small ? 4 : 8;
}

int ClampedSize(int size)
{
    if (size < 0) return 0;
    return size > kGameInputCapacity ? kGameInputCapacity : size;
}

}  // namespace

void GameInputCompressor::CalculateChanges(const GameInput& input, const GameInput& reference,
                                           uint32_t& changed_bits, uint32_t& changed_bytes)
{
    changed_bits = 0;
    changed_bytes = 0;
    const int size = ClampedSize(input.size);
    for (int i = 0; i < size; ++i) {
        // XOR leaves a one for each differing bit: 0110 against 0011 gives 0101, which is one
        // changed byte and two changed bits.
        const uint8_t diff = input.bits[i] ^ reference.bits[i];
        if (diff) {
            ++changed_bytes;
            changed_bits += uint32_t(std::popcount(diff));
        }
    }
}

GameInputCompressor::Mode GameInputCompressor::ChooseMode(const GameInput& input, const GameInput& reference,
                                                          uint32_t& changed_bits, uint32_t& changed_bytes)
{
    CalculateChanges(input, reference, changed_bits, changed_bytes);
    const uint32_t size = uint32_t(ClampedSize(input.size));
    // These costs are estimates for picking a mode and leave out the flag bit before each entry;
    // EncodedBits gives the exact length. The decoder reads the mode from the stream, so the
    // choice can be tuned without touching it, unlike the index widths.
    const uint32_t bits_cost = changed_bits * (IndexBits(SmallBitIndex(input.size)) + 1);
    const uint32_t bytes_cost = changed_bytes * (SmallByteIndex(input.size) ? 12u : 16u);
    const uint32_t full_cost = size * 8;
    // For a 4-byte input, one changed bit costs 9 against 12 and 32, so bits win. Two changed bits
    // in one byte cost 18 against 12, so bytes win. With all four bytes changed, bytes cost 48
    // against 32 and the full form is taken if the bits cost no less. Ties go to the later mode.
    if (bits_cost < bytes_cost && bits_cost < full_cost) return ModeBits;
    if (bytes_cost < full_cost) return ModeBytes;
    return ModeFull;
}

uint32_t GameInputCompressor::EncodedBits(const GameInput& input, const GameInput& reference)
{
    const int size = ClampedSize(input.size);
    if (memcmp(input.bits, reference.bits, size_t(size)) == 0) return 1;
    uint32_t changed_bits = 0;
    uint32_t changed_bytes = 0;
    switch (ChooseMode(input, reference, changed_bits, changed_bytes)) {
    // The 3 is the changed flag plus the mode. Each entry has a flag, an index and a value bit,
    // and the last 1 is the closing flag. One changed bit in 4 bytes takes 3 + 10 + 1 = 14 bits.
    // These sums must follow any change to the encoders.
    case ModeBits: return 3 + changed_bits * (2 + IndexBits(SmallBitIndex(input.size))) + 1;
    case ModeBytes: return 3 + changed_bytes * (9 + IndexBits(SmallByteIndex(input.size))) + 1;
    default: return 3 + uint32_t(size) * 8;
    }
}

void GameInputCompressor::EncodeGameInput(const GameInput& input, const GameInput& reference,
                                          BitVectorWriter& writer)
{
    const int size = ClampedSize(input.size);
    const bool changed = memcmp(input.bits, reference.bits, size_t(size)) != 0;
    // An unchanged input takes this single bit and no mode.
    writer.Write(changed ? 1 : 0, 1);
    if (!changed) return;
    uint32_t changed_bits = 0;
    uint32_t changed_bytes = 0;
    switch (ChooseMode(input, reference, changed_bits, changed_bytes)) {
    case ModeBits: EncodeGameInputAsBits(input, reference, writer); break;
    case ModeBytes: EncodeGameInputAsBytes(input, reference, writer); break;
    default: EncodeGameInputAsFull(input, writer); break;
    }
}

void GameInputCompressor::EncodeGameInputAsBits(const GameInput& input, const GameInput& reference,
                                                BitVectorWriter& writer)
{
    writer.Write(ModeBits, 2);
    const bool small = SmallBitIndex(input.size);
    const int count = ClampedSize(input.size) * 8;
    for (int i = 0; i < count; ++i) {
        if (input.value(i) == reference.value(i)) continue;
        // A 1 announces another entry; the decoder then reads index and value in this same order.
        writer.Write(1, 1);
        WriteIndex(writer, uint32_t(i), small);
        writer.Write(input.value(i) ? 1 : 0, 1);
    }
    // The 0 ends the list, as no entry count is sent.
    writer.Write(0, 1);
}

void GameInputCompressor::EncodeGameInputAsBytes(const GameInput& input, const GameInput& reference,
                                                 BitVectorWriter& writer)
{
    writer.Write(ModeBytes, 2);
    const bool small = SmallByteIndex(input.size);
    const int size = ClampedSize(input.size);
    for (int i = 0; i < size; ++i) {
        if (input.bits[i] == reference.bits[i]) continue;
        writer.Write(1, 1);
        WriteIndex(writer, uint32_t(i), small);
        // The new byte itself is sent, not the XOR, so the decoder simply stores it.
        writer.Write(input.bits[i], 8);
    }
    writer.Write(0, 1);
}

void GameInputCompressor::EncodeGameInputAsFull(const GameInput& input, BitVectorWriter& writer)
{
    writer.Write(ModeFull, 2);
    const int size = ClampedSize(input.size);
    // No closing flag is needed, because the size fixes the number of bytes.
    for (int i = 0; i < size; ++i) writer.Write(input.bits[i], 8);
}

void GameInputCompressor::WriteIndex(BitVectorWriter& writer, uint32_t index, bool small)
{
    writer.Write(index, IndexBits(small));
}

uint32_t GameInputCompressor::ReadIndex(BitVectorReader& reader, bool small)
{
    return reader.Read(IndexBits(small));
}

// Returns false when the stream runs out or an index lies outside the target. With apply false it
// makes the same checks and moves the reader just as far, but leaves the target untouched.
bool GameInputCompressor::DecodeGameInput(GameInput& target, BitVectorReader& reader, bool apply)
{
    // A read past the end also gives 0, which looks like an unchanged input; Failed tells the two
    // apart.
    if (!reader.Read(1)) return !reader.Failed();
    switch (reader.Read(2)) {
    case ModeBits: return DecodeGameInputAsBits(target, reader, apply);
    case ModeBytes: return DecodeGameInputAsBytes(target, reader, apply);
    case ModeFull: return DecodeGameInputAsFull(target, reader, apply);
    default: return !reader.Failed();  // never written; nothing follows it
    }
}

bool GameInputCompressor::DecodeGameInputAsBits(GameInput& target, BitVectorReader& reader, bool apply)
{
    const bool small = SmallBitIndex(target.size);
    const uint32_t count = uint32_t(ClampedSize(target.size)) * 8;
    while (reader.Read(1)) {
        const uint32_t index = ReadIndex(reader, small);
        const bool on = reader.Read(1) != 0;
        // The index field can hold more than the size allows: a 4-byte input has 32 bits, while 8
        // bits reach 255. The check comes before set or clear, which do not test their index.
        if (reader.Failed() || index >= count) return false;
        if (!apply) continue;
        if (on) {
            target.set(int(index));
        } else {
            target.clear(int(index));
        }
    }
    // The loop also stops on the 0 of a failed read, so a list without its closing flag is
    // reported here.
    return !reader.Failed();
}

bool GameInputCompressor::DecodeGameInputAsBytes(GameInput& target, BitVectorReader& reader, bool apply)
{
    const bool small = SmallByteIndex(target.size);
    const uint32_t size = uint32_t(ClampedSize(target.size));
    while (reader.Read(1)) {
        const uint32_t index = ReadIndex(reader, small);
        const uint8_t value = uint8_t(reader.Read(8));
        // A 10-byte input uses 4-bit indexes, so 10 to 15 can be read but must be refused.
        if (reader.Failed() || index >= size) return false;
        if (apply) target.bits[index] = value;
    }
    return !reader.Failed();
}

bool GameInputCompressor::DecodeGameInputAsFull(GameInput& target, BitVectorReader& reader, bool apply)
{
    const int size = ClampedSize(target.size);
    for (int i = 0; i < size; ++i) {
        const uint8_t value = uint8_t(reader.Read(8));
        // Checked for each byte, so the 0 of a failed read is never stored as input.
        if (reader.Failed()) return false;
        if (apply) target.bits[i] = value;
    }
    return true;
}
