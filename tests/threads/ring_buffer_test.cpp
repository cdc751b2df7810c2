/*
 * Checks ZTRingBuffer as a byte queue, first from one thread and then between one writer and one
 * reader. One byte of the block stays unused, so equal indexes mean empty and a full ring remains
 * distinguishable. Write and Read move as many bytes as they can and return that number, so
 * callers must advance by the result and not by the length they asked for.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "Platform/RingBuffer.h"
#include "Platform/Thread.h"

namespace {

TEST(RingBuffer, HoldsOneByteLessThanItsCapacity)
{
    ZTRingBuffer ring(8);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(7, ring.LengthFree());
    // A short write: 8 bytes are offered, 7 are stored, and the last one is left to the caller.
    EXPECT_EQ(7, ring.Write(bytes, 8));
    EXPECT_EQ(7, ring.LengthUsed());
    EXPECT_EQ(0, ring.LengthFree());
    EXPECT_EQ(0, ring.Write(bytes + 7, 1));

    uint8_t out[8] = {};
    EXPECT_EQ(1, ring.Read(out, 1));
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(1, ring.Write(bytes + 7, 1));   // room again after a read
}

TEST(RingBuffer, TransfersWrapAroundTheEndInOrder)
{
    ZTRingBuffer ring(8);
    const uint8_t first[5] = {10, 11, 12, 13, 14};
    uint8_t out[8] = {};
    ASSERT_EQ(5, ring.Write(first, 5));
    // Asking for more than is stored returns just the 5 bytes there, and both indexes now stand at
    // 5.
    ASSERT_EQ(5, ring.Read(out, 8));
    EXPECT_EQ(5, ring.m_ReadIndex);

    const uint8_t second[6] = {20, 21, 22, 23, 24, 25};   // crosses the end of the block
    ASSERT_EQ(6, ring.Write(second, 6));
    // (5 + 6) % 8 is 3: values 20 to 22 fill slots 5 to 7, and 23 to 25 go into slots 0 to 2.
    EXPECT_EQ(3, ring.m_WriteIndex);
    EXPECT_EQ(6, ring.LengthUsed());
    EXPECT_EQ(1, ring.LengthFree());

    ASSERT_EQ(6, ring.Read(out, 8));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(second[k], out[k]) << k;
    EXPECT_EQ(ring.m_WriteIndex, ring.m_ReadIndex);
}

TEST(RingBuffer, ReadingAnEmptyRingMovesNothing)
{
    ZTRingBuffer ring(8);
    const uint8_t bytes[3] = {1, 2, 3};
    uint8_t out[4] = {9, 9, 9, 9};
    ring.Write(bytes, 3);
    ring.Read(out, 3);
    int32_t read = ring.m_ReadIndex;
    int32_t write = ring.m_WriteIndex;
    EXPECT_EQ(0, ring.Read(out, 4));
    EXPECT_EQ(read, ring.m_ReadIndex);
    EXPECT_EQ(write, ring.m_WriteIndex);
}

TEST(RingBuffer, DegenerateRingsAndLengthsMoveNothing)
{
    struct Case {
        uint64_t capacity;
        const char* what;
    };
    const Case kCases[] = {
        {0, "capacity 0"},
        {1, "capacity 1 has no usable byte"},
        {uint64_t{1} << 40, "capacity past the index range"},
    };
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t out[4] = {};
    for (const Case& c : kCases) {
        ZTRingBuffer ring(c.capacity);
        EXPECT_EQ(0, ring.LengthUsed()) << c.what;
        EXPECT_EQ(0, ring.LengthFree()) << c.what;
        EXPECT_EQ(0, ring.Write(bytes, 4)) << c.what;
        EXPECT_EQ(0, ring.Read(out, 4)) << c.what;
    }
    ZTRingBuffer ring(8);
    EXPECT_EQ(0, ring.Write(bytes, -1));
    EXPECT_EQ(0, ring.Write(bytes, 0));
    ring.Write(bytes, 4);
    EXPECT_EQ(0, ring.Read(out, -5));
    // The negative read took nothing from the four stored bytes.
    EXPECT_EQ(4, ring.LengthUsed());
}

// One writer thread and one reader (this thread) see every byte once, in order.
TEST(RingBuffer, OneWriterOneReaderKeepTheStream)
{
    constexpr int kTotal = 200000;
    // 97 is prime, so chunks of 13 and 31 bytes keep meeting the end of the block at different
    // offsets.
    ZTRingBuffer ring(97);
    CThread writer;
    auto produce = [](CThread* thread) -> int64_t {
        auto* r = static_cast<ZTRingBuffer*>(thread->m_pArgument);
        int next = 0;
        uint8_t chunk[13];
        while (next < kTotal) {
            int n = 0;
            while (n < 13 && next + n < kTotal) {
                // The factor 7 is odd, so values repeat only after 256 bytes, and a lost, doubled
                // or swapped byte shows in the final comparison.
                chunk[n] = static_cast<uint8_t>((next + n) * 7);
                ++n;
            }
            const int written = r->Write(chunk, n);
            // A full ring waits for the reader, which may share this core.
            if (written == 0) std::this_thread::yield();
            // Advances only past the accepted bytes; the next turn builds the rest again from
            // next.
            next += written;
        }
        return 0;
    };
    ASSERT_TRUE(writer.Start(produce, &ring, "RingWriter", 1));
    std::vector<uint8_t> got;
    got.reserve(kTotal);
    uint8_t chunk[31];
    while (static_cast<int>(got.size()) < kTotal) {
        int n = ring.Read(chunk, sizeof chunk);
        if (n == 0) std::this_thread::yield();  // an empty ring waits for the writer
        got.insert(got.end(), chunk, chunk + n);
    }
    // The writer uses the ring on this stack, so it must have ended before the test returns.
    writer.WaitForExit();
    for (int k = 0; k < kTotal; ++k) ASSERT_EQ(static_cast<uint8_t>(k * 7), got[k]) << k;
    EXPECT_EQ(0, ring.LengthUsed());
}

} // namespace
