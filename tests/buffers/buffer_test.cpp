// The buffer object: typed access with alignment and wrapping, half floats,
// peek and poke, raw access, seeking, resizing, copies, fills, digests,
// Base64 and compression.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "support/builtin_call.h"

namespace {

using test_support::Str;
using test_support::TextOf;

// Drives small buffers of each format and compares status codes, raw bytes, position and used size
// with values worked out by hand. Typed values go in through the Write helper, while Bytes looks
// at the storage itself, so checking the content never moves the position. Tests share no buffers,
// but within a test the order of steps matters: most expectations start from the position and
// bytes the earlier steps left.
std::vector<int> Bytes(const IBuffer& b, int from, int count)
{
    std::vector<int> out;
    for (int i = from; i < from + count; ++i) out.push_back(b.GetData()[i]);
    return out;
}

// The value is taken by copy so that a temporary can be passed, since the buffer wants a pointer
// to it.
int Write(IBuffer& b, eBuffer_Type type, ZTRValue value) { return b.Write(type, &value); }

TEST(Buffer, TypedWritesAlignAndStopAtTheEnd)
{
    Buffer_Standard grow(0, eBuffer_Format_Grow, 4);
    EXPECT_EQ(Write(grow, eBuffer_U8, ZTRValue(1)), 0);
    // The position is 1 after the u8, so alignment 4 moves this value to offset 4; bytes 1 to 3
    // become zero padding and the position ends at 8.
    EXPECT_EQ(Write(grow, eBuffer_U32, ZTRValue(2)), 0);
    EXPECT_EQ(Bytes(grow, 0, 8), (std::vector<int>{1, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(grow.Tell(), 8);
    EXPECT_EQ(grow.GetUsedSize(), 8);

    Buffer_Standard fixed(4, eBuffer_Format_Fixed, 1);
    fixed.Seek(eBuffer_Start, 1);
    // Four bytes from position 1 would need offsets 1 to 4, one more than the buffer has. The
    // write is refused whole with -2, so no leading bytes may appear.
    EXPECT_EQ(Write(fixed, eBuffer_S32, ZTRValue(-1)), -2);
    EXPECT_EQ(Bytes(fixed, 0, 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(Write(fixed, eBuffer_None, ZTRValue(1)), -1);
    ZTRValue out;
    fixed.Seek(eBuffer_Start, 4);
    // A failed read reports twice: -1 as the return value and -3 stored in the output value.
    EXPECT_EQ(fixed.Read(eBuffer_U8, &out), -1);
    EXPECT_EQ(out.val, -3);

    Buffer_Standard wrap(5, eBuffer_Format_Wrap, 1);
    // Seven bytes go into five: f and g land on a and b, and the position is 7 mod 5 = 2. Text
    // writes no closing zero, or the position would be 3.
    EXPECT_EQ(Write(wrap, eBuffer_Text, Str("abcdefg")), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wrap.GetData()), 5), "fgcde");
    EXPECT_EQ(wrap.Tell(), 2);

    // A value that ends exactly at the size wraps the position to 0 (phase 2 here).
    Buffer_Standard phased(6, eBuffer_Format_Wrap, 4);
    Write(phased, eBuffer_U16, ZTRValue(0x1111));
    // Position 2 is aligned up to 4, so the value fills bytes 4 and 5 and ends at 6. The phase
    // keeps what the wrap would lose for alignment: 6 mod 4 = 2.
    Write(phased, eBuffer_U16, ZTRValue(0x2222));
    EXPECT_EQ(Bytes(phased, 4, 2), (std::vector<int>{0x22, 0x22}));
    EXPECT_EQ(phased.Tell(), 0) << "the second u16 ends at the size";
    EXPECT_EQ(phased.m_WrapPhase, 2);
    Write(phased, eBuffer_U32, ZTRValue(0x44332211));
    EXPECT_EQ(phased.Tell(), 0) << "aligned to absolute offset 8, that is position 2, and ends at the size";
    // The value ends at absolute offset 8 + 4 = 12, a multiple of the alignment, so the phase
    // returns to 0.
    EXPECT_EQ(phased.m_WrapPhase, 0);
    EXPECT_EQ(Bytes(phased, 0, 6), (std::vector<int>{0x11, 0x11, 0x11, 0x22, 0x33, 0x44}));
    // Other kinds wrap the same way; a one-byte value stays at the size until the next access.
    struct Case {
        eBuffer_Type type;
        int size;
        int tell;
    };
    for (const Case& c : {Case{eBuffer_F64, 8, 0}, Case{eBuffer_String, 3, 0}, Case{eBuffer_Text, 2, 0},
                          Case{eBuffer_U8, 1, 1}, Case{eBuffer_S8, 1, 1}}) {
        Buffer_Standard ring(c.size, eBuffer_Format_Wrap, 1);
        // The same two letters need size 3 as a string, which stores a closing zero, and size 2 as
        // text. Each ring is exactly as large as its value.
        EXPECT_EQ(Write(ring, c.type, c.type == eBuffer_String || c.type == eBuffer_Text ? Str("ab") : ZTRValue(7)), 0);
        EXPECT_EQ(ring.Tell(), c.tell) << c.type;
        EXPECT_EQ(ring.GetUsedSize(), c.size) << c.type;
    }
}

TEST(Buffer, ReadsGiveTheirKinds)
{
    struct Case {
        const char* what;
        eBuffer_Type type;
        ZTRValue written;
        uint32_t kind;
        double value;
    };
    // An unsigned 32-bit value may exceed a signed 32-bit one, so u32 comes back as VALUE_INT64. A
    // u64 of all one bits reads as -1 because that kind is signed, and 200 as s8 is 200 - 256 =
    // -56.
    const Case kCases[] = {
        {"u32 of -1", eBuffer_U32, ZTRValue(-1), VALUE_INT64, 4294967295.0},
        {"s8 of 200", eBuffer_S8, ZTRValue(200), VALUE_INT32, -56},
        {"u8", eBuffer_U8, ZTRValue(255), VALUE_INT32, 255},
        {"u16", eBuffer_U16, ZTRValue(65535), VALUE_INT32, 65535},
        {"s16", eBuffer_S16, ZTRValue(-2), VALUE_INT32, -2},
        {"s32", eBuffer_S32, ZTRValue(-70000), VALUE_INT32, -70000},
        {"bool", eBuffer_Bool, ZTRValue(0.7), VALUE_INT32, 1},
        {"f32", eBuffer_F32, ZTRValue(0.5), VALUE_REAL, 0.5},
        {"f64", eBuffer_F64, ZTRValue(0.1), VALUE_REAL, 0.1},
        {"f16", eBuffer_F16, ZTRValue(1.0), VALUE_REAL, 1.0},
        {"u64", eBuffer_U64, ZTRValue(-1), VALUE_INT64, -1},
    };
    for (const Case& c : kCases) {
        Buffer_Standard b(0, eBuffer_Format_Grow, 1);
        ZTRValue written = c.written;
        ASSERT_EQ(b.Write(c.type, &written), 0) << c.what;
        b.Seek(eBuffer_Start, 0);
        ZTRValue out;
        ASSERT_EQ(b.Read(c.type, &out), 0) << c.what;
        EXPECT_EQ(out.kind, c.kind) << c.what;
        // The kind decides which member of the value holds the result; reading another one would
        // reinterpret its bits.
        const double value = out.kind == VALUE_INT32 ? out.v32 : out.kind == VALUE_INT64 ? out.v64 : out.val;
        EXPECT_EQ(value, c.value) << c.what;
    }

    Buffer_Standard hi(2, eBuffer_Format_Fixed, 1);
    // Filling the storage directly leaves the position at 0 and puts no zero byte after the text.
    std::memcpy(hi.GetData(), "hi", 2);
    ZTRValue text;
    EXPECT_EQ(hi.Read(eBuffer_String, &text), 0);
    EXPECT_EQ(TextOf(text), "hi");
    EXPECT_EQ(hi.Tell(), 3) << "one past the size when no zero byte ends the text";
    // The string is released before the variable is reused, because the failing read below stores
    // -3 over it.
    FREE_RValue(&text);
    EXPECT_EQ(hi.Read(eBuffer_String, &text), -1);
    EXPECT_EQ(text.val, -3);
}

TEST(Buffer, HalfFloats)
{
    struct Case {
        double value;
        uint16_t half;
    };
    // The largest finite half is 65504, and 65520 lies midway to 65536, so it rounds to infinity.
    // 1e-30 is too small even for a subnormal and becomes 0, while 6.1035156e-05 is 2^-14, the
    // smallest normal half.
    const Case kCases[] = {{1.0, 0x3C00}, {65520, 0x7C00}, {1e-30, 0}, {-2.0, 0xC000}, {6.1035156e-05, 0x0400}};
    for (const Case& c : kCases) {
        const float f = static_cast<float>(c.value);
        uint32_t bits;
        // The conversion works on the bit pattern, so the float's bytes are copied instead of its
        // value being converted to an integer.
        std::memcpy(&bits, &f, 4);
        EXPECT_EQ(half_from_float(bits), c.half) << c.value;
    }
    EXPECT_EQ(half_from_float(0x7FC00000u), 0x7E00);
    EXPECT_EQ(half_to_float(0x0001), 0x33800000u) << "the smallest subnormal, normalised";
    EXPECT_EQ(half_to_float(0x7C00), 0x7F800000u);
    EXPECT_EQ(half_add(0x3C00, 0x3C00), 0x4000);
    EXPECT_EQ(half_mul(0x3800, 0x3800), 0x3400);
    EXPECT_EQ(half_mul(0x7BFF, 0x4000), 0x7C00) << "overflow is infinity";
    // The mask keeps the exponent and the top fraction bit, so the sign and the remaining payload
    // of the result may be anything.
    EXPECT_EQ(half_add(0x7C00, 0xFC00) & 0x7E00, 0x7E00) << "inf - inf is not a number";
}

TEST(Buffer, SeekResizeAndAlignments)
{
    Buffer_Standard fixed(10, eBuffer_Format_Fixed, 1);
    EXPECT_EQ(fixed.Seek(eBuffer_End, 2), 8);
    // 8 - 20 is below zero, and a fixed buffer stops at 0 where the wrap buffer below counts back
    // from its end.
    EXPECT_EQ(fixed.Seek(eBuffer_Relative, -20), 0);
    EXPECT_EQ(fixed.Seek(eBuffer_Relative, 25), 25) << "the position may pass the end";
    Buffer_Standard wrap(10, eBuffer_Format_Wrap, 1);
    wrap.Seek(eBuffer_End, 2);
    // 8 - 20 = -12, and two laps of 10 bring it to 8. The next seek gives (8 + 2000000003) mod 10
    // = 1.
    EXPECT_EQ(wrap.Seek(eBuffer_Relative, -20), 8);
    EXPECT_EQ(wrap.Seek(eBuffer_Relative, 2000000003), 1);

    fixed.Seek(eBuffer_Start, 8);
    // The position 8 lies outside the new size of 4 and goes back to 0, not to the new end.
    EXPECT_TRUE(fixed.Resize(4));
    EXPECT_EQ(fixed.Tell(), 0);
    EXPECT_FALSE(fixed.Resize(-1));

    EXPECT_EQ(Buffer_Standard(8, eBuffer_Format_Fixed, 512).m_Alignment, 512);
    EXPECT_EQ(Buffer_Standard(8, eBuffer_Format_Fixed, 1024).m_Alignment, 1024);
    // An alignment that is no power of two is raised to the next one: 600 to 1024, 3 to 4.
    EXPECT_EQ(Buffer_Standard(8, eBuffer_Format_Fixed, 600).m_Alignment, 1024);
    EXPECT_EQ(Buffer_Standard(8, eBuffer_Format_Fixed, 3).m_Alignment, 4);
    Buffer_Standard wide(8, eBuffer_Format_Fixed, 1024);
    // Checks the address of the storage itself, as offsets inside the buffer are only aligned in
    // memory if its base is.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.GetData()) % 1024, 0u);
}

// A start seek far past the end of a wrap buffer lands where the same
// relative seek from 0 does, and costs no more: the next access reduces the
// position in one step, not a lap at a time.
TEST(Buffer, AFarStartSeekInAWrapBufferActsAsTheSameRelativeSeek)
{
    struct Case {
        int size;
        int alignment;
        int offset;
    };
    // The larger rings have sizes that are no multiple of their alignment, so the phase changes
    // from lap to lap and a reduction by the size alone would misplace aligned writes.
    for (const Case& c : {Case{1, 1, INT_MAX}, Case{6, 4, INT_MAX}, Case{7, 8, INT_MAX - 5}, Case{3, 2, 1000003}}) {
        // Sixteen consecutive offsets reach every remainder of each size and of each alignment.
        // They count downwards, as adding to INT_MAX would overflow.
        for (int round = 0; round < 16; ++round) {
            Buffer_Standard far(c.size, eBuffer_Format_Wrap, c.alignment);
            Buffer_Standard near(c.size, eBuffer_Format_Wrap, c.alignment);
            far.Seek(eBuffer_Start, c.offset - round);
            near.Seek(eBuffer_Relative, c.offset - round);
            for (eBuffer_Type type : {eBuffer_U8, eBuffer_U16, eBuffer_U32}) {
                ASSERT_EQ(Write(far, type, ZTRValue(0x5A)), 0);
                ASSERT_EQ(Write(near, type, ZTRValue(0x5A)), 0);
                // Positions are compared only after a write: right after the seeks they may
                // differ, since the start seek leaves the reduction to the next access.
                ASSERT_EQ(far.Tell(), near.Tell()) << c.size << " " << c.alignment << " " << round;
            }
            ZTRValue a, b;
            far.Seek(eBuffer_Start, c.offset);
            // A relative seek counts from the current position, so the buffer goes to 0 first to
            // match the start seek.
            near.Seek(eBuffer_Start, 0);
            near.Seek(eBuffer_Relative, c.offset);
            EXPECT_EQ(far.Read(eBuffer_U16, &a), near.Read(eBuffer_U16, &b));
            EXPECT_EQ(a.v32, b.v32);
            EXPECT_EQ(far.Tell(), near.Tell());
            EXPECT_EQ(Bytes(far, 0, c.size), Bytes(near, 0, c.size));
        }
    }
}

TEST(Buffer, PeekAndPokeLeaveThePosition)
{
    Buffer_Standard wrap(4, eBuffer_Format_Wrap, 4);
    ZTRValue v = ZTRValue(0x0A0B0C0D);
    // Offset 6 is position 2 in four bytes. The low bytes 0D 0C go to 2 and 3, then 0B 0A to 0 and
    // 1. The alignment of 4 is not applied, or offset 6 would become 8 and the value would start
    // at 0.
    wrap.Poke(6, eBuffer_U32, &v);
    EXPECT_EQ(Bytes(wrap, 0, 4), (std::vector<int>{0x0B, 0x0A, 0x0D, 0x0C}));
    EXPECT_EQ(wrap.Tell(), 0);
    ZTRValue out;
    wrap.Peek(2, eBuffer_U32, &out);
    EXPECT_EQ(out.v64, 0x0A0B0C0D);

    Buffer_Standard fixed(4, eBuffer_Format_Fixed, 1);
    fixed.Poke(2, eBuffer_U32, &v);
    EXPECT_EQ(fixed.GetUsedSize(), 0) << "a poke that does not fit does nothing";
    fixed.Poke(0, eBuffer_U16, &v);
    EXPECT_EQ(fixed.GetUsedSize(), 2);
    ZTRValue untouched = ZTRValue(77.0);
    // A negative offset leaves the output as it was, whereas an unknown type at a valid offset
    // sets it to 0.
    fixed.Peek(-1, eBuffer_U8, &untouched);
    EXPECT_EQ(untouched.val, 77);
    fixed.Peek(0, eBuffer_None, &untouched);
    EXPECT_EQ(untouched.val, 0);
}

TEST(Buffer, RawAccessAndCopies)
{
    Buffer_Standard wrap(4, eBuffer_Format_Wrap, 1);
    const unsigned char six[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(wrap.Write(six, 1, 6), 6);
    EXPECT_EQ(Bytes(wrap, 0, 4), (std::vector<int>{5, 6, 3, 4}));
    EXPECT_EQ(wrap.Tell(), 2);

    Buffer_Standard fixed(4, eBuffer_Format_Fixed, 1);
    fixed.Seek(eBuffer_Start, 2);
    // Three elements of two bytes make six, but only two bytes remain after position 2. The result
    // counts bytes, not elements.
    EXPECT_EQ(fixed.Write(six, 2, 3), 2) << "cut to the bytes left";
    unsigned char back[8] = {};
    fixed.Seek(eBuffer_Start, 1);
    EXPECT_EQ(fixed.Read(back, 1, 8), 3);

    Buffer_Standard dest(0, eBuffer_Format_Grow, 1);
    // The source holds 5 6 3 4, so four bytes from offset 2 are 3 4 5 6. The destination grows to
    // 1 + 4 = 5 bytes, and 5 mod 5 gives 0.
    EXPECT_EQ(wrap.Copy(2, 4, &dest, 1), 0) << "the end offset, taken modulo the size";
    EXPECT_EQ(Bytes(dest, 0, 5), (std::vector<int>{0, 3, 4, 5, 6})) << "the source continues at its start";

    Buffer_Standard ring(3, eBuffer_Format_Wrap, 1);
    // The source is now 0 0 1 2. Its bytes go to positions 2, 0, 1 and 2 again, so the last byte,
    // 2, replaces the first one written there.
    EXPECT_EQ(fixed.Copy(0, 4, &ring, 2), 0);
    EXPECT_EQ(Bytes(ring, 0, 3), (std::vector<int>{0, 1, 2})) << "later bytes write over earlier ones";
    EXPECT_EQ(IBuffer::CopyMemoryToBuffer(nullptr, six, 6, 0, 1, 0, true, false, false), -1);
    EXPECT_EQ(IBuffer::CopyMemoryToBuffer(&fixed, six, 6, 0, -1, 9, false, false, false), -1);

    unsigned char memory[4] = {};
    // Both sides wrap: bytes 5 6 1 2 are read from offset 4 on and written to positions 3, 0, 1
    // and 2. The end is (3 + 4) mod 4 = 3.
    EXPECT_EQ(IBuffer::CopyMemoryToMemory(memory, 4, six, 6, 4, 4, 3, true, true), 3);
    EXPECT_EQ(std::vector<int>(memory, memory + 4), (std::vector<int>{6, 1, 2, 5}));
}

TEST(Buffer, AGrowBufferCopiedOntoItselfPastItsEndCopiesItsOwnBytes)
{
    // The copy grows the buffer, which moves its bytes while they are the source.
    const unsigned char four[] = {1, 2, 3, 4};
    Buffer_Standard grow(4, eBuffer_Format_Grow, 1);
    ASSERT_EQ(grow.Write(four, 1, 4), 4);
    // Offset 3 is both the last source byte and the first one written. The final 4 shows that the
    // source is taken as it was before the copy. No wrap buffer is involved, so the end offset 7
    // comes back unreduced.
    EXPECT_EQ(grow.Copy(0, 4, &grow, 3), 7);
    EXPECT_EQ(grow.GetSize(), 7);
    EXPECT_EQ(Bytes(grow, 0, 7), (std::vector<int>{1, 2, 3, 1, 2, 3, 4}));
    // From the middle to far past the end.
    EXPECT_EQ(grow.Copy(2, 3, &grow, 20), 23);
    EXPECT_EQ(Bytes(grow, 20, 3), (std::vector<int>{3, 1, 2}));
}

// Written byte by byte, a grow buffer's size follows the writes exactly while
// its bytes move only now and then, not at every write.
TEST(Buffer, ByteByByteWritesKeepTheExactSizeAndRarelyMoveTheBytes)
{
    Buffer_Standard grow(0, eBuffer_Format_Grow, 1);
    constexpr int kBytes = 20000;
    int moves = 0;
    const unsigned char* data = grow.GetData();
    for (int i = 0; i < kBytes; ++i) {
        // The values repeat only every 256 bytes, so bytes lost or shifted during a move show up
        // in the final comparison.
        const auto byte = static_cast<unsigned char>(i * 7);
        ASSERT_EQ(grow.Write(&byte, 1, 1), 1);
        ASSERT_EQ(grow.GetSize(), i + 1);
        if (grow.GetData() != data) ++moves;
        data = grow.GetData();
    }
    // The limit leaves the growth policy free but rules out small fixed steps: moving every 256
    // bytes would already take about 78 moves.
    EXPECT_LT(moves, 40);
    for (int i = 0; i < kBytes; ++i) ASSERT_EQ(grow.GetData()[i], static_cast<unsigned char>(i * 7)) << i;

    // A write past the end: the bytes between are zero, and so is the one past the size.
    grow.Seek(eBuffer_Start, kBytes + 3);
    const unsigned char last = 0xAB;
    ASSERT_EQ(grow.Write(&last, 1, 1), 1);
    EXPECT_EQ(grow.GetSize(), kBytes + 4);
    EXPECT_EQ(Bytes(grow, kBytes, 5), (std::vector<int>{0, 0, 0, 0xAB, 0}));

    // Shrunk and grown again, the bytes that come back are zero.
    ASSERT_TRUE(grow.Resize(2));
    grow.Seek(eBuffer_Start, 4);
    // Offsets 2, 3 and 5 held 14, 21 and 35 before the shrink. They must read as zero now, so old
    // content may not come back with the regrown space.
    ASSERT_EQ(grow.Write(&last, 1, 1), 1);
    EXPECT_EQ(Bytes(grow, 0, 6), (std::vector<int>{0, 7, 0, 0, 0xAB, 0}));
}

TEST(Buffer, FillsElementsAndGaps)
{
    struct Case {
        const char* what;
        int alignment;
        eBuffer_Type type;
        int size;
        int stride;
        std::vector<int> expected;
    };
    // With stride -1 the step follows from type and alignment, 4 in both of the first two cases. A
    // third u32 at offset 8 would not fit in 10 bytes, so the rest is zeroed. With stride 2 the
    // second u32 overwrites the end of the first and is cut at the fill size.
    const Case kCases[] = {
        {"u32 over 10 bytes, alignment 1", 1, eBuffer_U32, 10, -1, {9, 0, 0, 0, 9, 0, 0, 0, 0, 0}},
        {"u8 over 8 bytes, alignment 4", 4, eBuffer_U8, 8, -1, {9, 0, 0, 0, 9, 0, 0, 0, 7, 7}},
        {"u16 every 3 bytes", 1, eBuffer_U16, 9, 3, {9, 0, 0, 9, 0, 0, 9, 0, 0, 7}},
        {"stride shorter than the element", 1, eBuffer_U32, 4, 2, {9, 0, 9, 0, 7, 7, 7, 7, 7, 7}},
    };
    for (const Case& c : kCases) {
        Buffer_Standard b(10, eBuffer_Format_Fixed, c.alignment);
        // The sevens mark what the fill leaves alone: bytes inside its size become element or
        // zero, bytes beyond stay 7.
        std::memset(b.GetData(), 7, 10);
        ZTRValue nine = ZTRValue(9);
        b.Fill(0, c.size, c.type, &nine, c.stride, true);
        EXPECT_EQ(Bytes(b, 0, 10), c.expected) << c.what;
        EXPECT_EQ(b.GetUsedSize(), c.size) << c.what;
        EXPECT_EQ(b.Tell(), 0) << c.what;
    }
    Buffer_Standard b(4, eBuffer_Format_Fixed, 1);
    ZTRValue empty = Str("");
    b.Fill(0, 4, eBuffer_Text, &empty, -1, true);
    EXPECT_EQ(b.GetUsedSize(), 4) << "an empty element fills only gaps";
}

TEST(Buffer, DigestsBase64AndCompression)
{
    Buffer_Standard b(0, eBuffer_Format_Grow, 1);
    b.Write("abc", 1, 3);
    ZTRValue out;
    b.CRC32(&out, 0, -1);
    // The usual CRC-32 of abc is 891568578; this is its bitwise complement, 4294967295 -
    // 891568578, so the checksum comes without the customary final inversion.
    EXPECT_EQ(out.val, 3403398717.0);
    b.MD5(&out, 0, -1);
    EXPECT_EQ(TextOf(out), "900150983cd24fb0d6963f7d28e17f72");
    b.SHA1(&out, 0, -1);
    EXPECT_EQ(TextOf(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
    b.Base64encode(&out, 0, -1);
    EXPECT_EQ(TextOf(out), "YWJj");

    Buffer_Standard wrap(3, eBuffer_Format_Wrap, 1);
    std::memcpy(wrap.GetData(), "cab", 3);
    // Starting at offset 1, the three bytes are a, b and then c from the start, so the checksum
    // equals that of abc.
    wrap.CRC32(&out, 1, 3);
    EXPECT_EQ(out.val, 3403398717.0) << "a range across the end continues at the start";

    Buffer_Standard decoded(0, eBuffer_Format_Grow, 1);
    EXPECT_TRUE(decoded.Base64decode("QlVGRgEAAAA=", 0, -1));
    // Twelve Base64 characters with one padding sign hold 3 * 3 - 1 = 8 bytes.
    EXPECT_EQ(decoded.GetSize(), 8);
    EXPECT_FALSE(decoded.Base64decode("=", 0, -1));
    BufferFileHeader header;
    EXPECT_FALSE(IBuffer::GetBufferFileHeaderFromBase64("QlVGRgEAAAA=", &header)) << "shorter than a header";
    // Twenty-eight characters with one padding sign give 20 bytes, enough for the header that the
    // 8 bytes above could not fill.
    EXPECT_TRUE(IBuffer::GetBufferFileHeaderFromBase64("QlVGRgEAAAACAAAAAwAAAAQAAAA=", &header));
    EXPECT_EQ(header.m_Words[2], 4u);

    Buffer_Standard text(0, eBuffer_Format_Grow, 1);
    const std::string repeated(5000, 'z');
    text.Write(repeated.data(), 1, static_cast<int>(repeated.size()));
    int length = 0;
    uint8_t* packed = text.Compress(0, -1, length);
    ASSERT_NE(packed, nullptr);
    EXPECT_LT(length, 100);
    Buffer_Standard inflate(packed, length, eBuffer_Format_Fixed, 1, true);
    // Decompress takes its input length from the used size, so it is set to the packed length here
    // and halved below to cut the stream short.
    inflate.m_UsedSize = length;
    int unpackedLength = 0;
    uint8_t* unpacked = inflate.Decompress(unpackedLength);
    ASSERT_NE(unpacked, nullptr);
    // The length is passed explicitly, so the comparison covers every unpacked byte and relies on
    // no closing zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unpacked), unpackedLength), repeated);
    ZTFree(unpacked);

    inflate.m_UsedSize = length / 2;
    // The failure is reported on standard output as well as by the null result, so capturing has
    // to begin before the call.
    testing::internal::CaptureStdout();
    EXPECT_EQ(inflate.Decompress(unpackedLength), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("inflate failed with error:"), std::string::npos);
}

TEST(Buffer, FastBuffersTakeBytesOnly)
{
    Buffer_Fast fast(2, eBuffer_Format_Fast, 1);
    ZTRValue v = ZTRValue(300);
    // A type other than a byte has its own code, -4, and uses no space: both u8 writes after it
    // still fit, and only the third gives -2.
    EXPECT_EQ(fast.Write(eBuffer_U16, &v), -4);
    EXPECT_EQ(fast.Write(eBuffer_U8, &v), 0);
    EXPECT_EQ(fast.Write(eBuffer_U8, &v), 0);
    EXPECT_EQ(fast.Write(eBuffer_U8, &v), -2);
    EXPECT_EQ(fast.GetUsedSize(), 2);
    ZTRValue out;
    fast.Peek(1, eBuffer_U8, &out);
    // 300 is cut to its low byte, 300 - 256 = 44.
    EXPECT_EQ(out.val, 44);
    fast.Seek(eBuffer_Start, 0);
    EXPECT_EQ(fast.Read(eBuffer_U8, &out), 0);
    // A fast buffer returns its bytes as VALUE_REAL, while the standard buffer gives VALUE_INT32
    // for the same type.
    EXPECT_EQ(out.kind, VALUE_REAL);
}

}  // namespace
