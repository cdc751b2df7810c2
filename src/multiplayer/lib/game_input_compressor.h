// Each input of a run is written against the one before it: one bit when
// unchanged, else the cheapest of the changed bits, the changed bytes or all
// bytes.
#pragma once

#include <cstdint>

#include "multiplayer/lib/bitvector.h"
#include "multiplayer/lib/game_input.h"

class GameInputCompressor {
public:
    enum Mode { ModeBits = 0, ModeBytes = 1, ModeFull = 2 };

    // Both inputs are compared over input.size bytes.
    static void EncodeGameInput(const GameInput& input, const GameInput& reference, BitVectorWriter& writer);
    // The number of bits EncodeGameInput writes for the pair.
    static uint32_t EncodedBits(const GameInput& input, const GameInput& reference);
    // target holds the reference on entry and its size gives the widths. With
    // apply false the bits are consumed and target stays. False when the bits
    // run out or an index lies outside target's size.
    static bool DecodeGameInput(GameInput& target, BitVectorReader& reader, bool apply);

    static void CalculateChanges(const GameInput& input, const GameInput& reference, uint32_t& changed_bits,
                                 uint32_t& changed_bytes);
    static void EncodeGameInputAsBits(const GameInput& input, const GameInput& reference, BitVectorWriter& writer);
    static void EncodeGameInputAsBytes(const GameInput& input, const GameInput& reference, BitVectorWriter& writer);
    static void EncodeGameInputAsFull(const GameInput& input, BitVectorWriter& writer);
    static bool DecodeGameInputAsBits(GameInput& target, BitVectorReader& reader, bool apply);
    static bool DecodeGameInputAsBytes(GameInput& target, BitVectorReader& reader, bool apply);
    static bool DecodeGameInputAsFull(GameInput& target, BitVectorReader& reader, bool apply);
    static void WriteIndex(BitVectorWriter& writer, uint32_t index, bool small);
    static uint32_t ReadIndex(BitVectorReader& reader, bool small);

private:
    static Mode ChooseMode(const GameInput& input, const GameInput& reference, uint32_t& changed_bits,
                           uint32_t& changed_bytes);
};
