// Input compression: the mode chosen for a change, the exact bits written,
// decoding with and without applying, and the checked reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multiplayer/lib/game_input_compressor.h"
#include "rollback_fixtures.h"

namespace {

using namespace rollback_test;

// Writes out bits in stream order, the lowest bit of each byte first: bit i is bit i % 8 of byte i
// / 8. A byte of 3 therefore reads as "11000000", which is how the expected strings below have to
// be read.
std::string Bits(const uint8_t* data, uint32_t count)
{
    std::string s;
    for (uint32_t i = 0; i < count; ++i) s += (data[i / 8] >> (i % 8)) & 1 ? '1' : '0';
    return s;
}

TEST(InputCompression, ChangesTakeTheCheapestForm)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> input;
        std::vector<unsigned char> reference;
        const char* bits;  // in stream order
    };
    // A changed input starts with 1, followed by two mode bits, low bit first: "00" lists single
    // bits, "10" lists whole bytes, "01" sends the full input. In the last case, byte index 1
    // reads "1000" and the value 7 reads "11100000".
    const Case kCases[] = {
        {"unchanged", {0x12, 0x34}, {0x12, 0x34}, "0"},
        // changed, mode 0, one entry: continue, index 9, value 1; end
        {"one bit", {0x00, 0x02}, {0x00, 0x00}, "1" "00" "1" "1001" "1" "0"},
        {"all four bytes", {1, 2, 3, 4}, {0xFE, 0xFD, 0xFC, 0xFB},
         "1" "01" "10000000" "01000000" "11000000" "00100000"},
        // bits would cost 3 x 9 = 27, bytes 12, full 48: one byte entry
        {"three bits of one byte", {0, 0x07, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, "1" "10" "1" "1000" "11100000" "0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        GameInput input = MakeInput(0, 1, c.input);
        GameInput reference = MakeInput(0, 0, c.reference);
        uint8_t buffer[64] = {};
        BitVectorWriter writer(buffer, sizeof buffer * 8);
        GameInputCompressor::EncodeGameInput(input, reference, writer);
        EXPECT_EQ(Bits(buffer, writer.GetOffset()), c.bits);
        // EncodedBits predicts the size without writing, so it has to agree with the writer to the
        // bit.
        EXPECT_EQ(GameInputCompressor::EncodedBits(input, reference), writer.GetOffset());

        // Decoding without applying must read exactly as many bits as decoding with it and leave
        // the target untouched; otherwise whatever follows in the stream would be read from the
        // wrong place.
        for (bool apply : {false, true}) {
            GameInput target = reference;
            BitVectorReader reader(buffer, writer.GetOffset());
            EXPECT_TRUE(GameInputCompressor::DecodeGameInput(target, reader, apply));
            EXPECT_EQ(reader.GetOffset(), writer.GetOffset()) << "apply " << apply;
            EXPECT_TRUE(target.equal(apply ? input : reference, true));
        }
    }
}

TEST(InputCompression, FourBytesAllChangedTake35Bits)
{
    GameInput input = MakeInput(0, 1, {1, 2, 3, 4});
    GameInput reference = MakeInput(0, 0, {5, 6, 7, 8});
    // One changed bit, two mode bits and 4 x 8 bits of input make 35. Just five bits differ
    // between the two inputs, but they are spread over all four bytes.
    EXPECT_EQ(GameInputCompressor::EncodedBits(input, reference), 35u);
}

TEST(InputCompression, ReaderStopsAtItsLastBit)
{
    // 263 bytes hold 2104 bits, four more than the reader is told of, so the stop must come from
    // the bit count and not from the end of the memory. The last of the 525 reads covers bits 2096
    // to 2099 and returns 8.
    std::vector<uint8_t> message(263, 0);
    message[262] = 0x08;  // bit 2099
    BitVectorReader reader(message.data(), 2100);
    uint32_t last = 0;
    for (int i = 0; i < 2100 / 4; ++i) last = reader.Read(4);
    EXPECT_EQ(last, 0x8u);
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.Read(1), 0u);
    EXPECT_TRUE(reader.Failed());
}

TEST(InputCompression, DecodingRefusesWhatLiesOutsideTheInput)
{
    struct Case {
        const char* what;
        int size;
        const char* bits;
    };
    // The first two cases are complete in length but point outside the input: bit 9 where one byte
    // has bits 0 to 7, and byte 2 ("0100", low bit first) where two bytes end at index 1. The
    // other two run out of bits.
    const Case kCases[] = {
        {"a bit index past one byte", 1, "1" "00" "1" "1001" "1" "0"},
        {"a byte index past two bytes", 2, "1" "10" "1" "0100" "11111111" "0"},
        {"bits that end inside an entry", 2, "1" "00" "1" "10"},
        {"a full input cut short", 2, "1" "01" "1111"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        uint8_t buffer[16] = {};
        const std::string bits = c.bits;
        // The reverse of Bits: character i of the string becomes bit i % 8 of byte i / 8.
        for (size_t i = 0; i < bits.size(); ++i) {
            if (bits[i] == '1') buffer[i / 8] |= uint8_t(1 << (i % 8));
        }
        GameInput target = MakeInput(0, 0, std::vector<unsigned char>(size_t(c.size), 0));
        BitVectorReader reader(buffer, uint32_t(bits.size()));
        // The checks must hold with apply false too, as a caller may decode just to find out
        // whether the data is sound.
        EXPECT_FALSE(GameInputCompressor::DecodeGameInput(target, reader, false));
    }
}

}  // namespace
