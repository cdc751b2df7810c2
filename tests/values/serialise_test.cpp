/*
 * Checks the byte form of values from both ends: what Serialise writes is compared with images
 * built by hand, and images, good or damaged, are fed to DeSerialise. Cat joins the pieces made by
 * U32, F64, U64 and Text; Serialised runs the writer over a growing buffer, and Reader offers
 * bytes to the reading side. A value read back has arrays and strings of its own, so it is
 * disposed of apart from the original.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "value_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Shifting puts the lowest byte first on any host: U32(0xFFFFFFFE) is FE FF FF FF. F64 and U64
// copy memory as it lies, so the images hold together on a little-endian host.
Bytes U32(uint32_t n) { return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}; }

Bytes F64(double d)
{
    Bytes b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
}

Bytes U64(uint64_t n)
{
    Bytes b(8);
    std::memcpy(b.data(), &n, 8);
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }

Bytes Serialised(const RValue& v)
{
    Buffer_Standard buffer(0, eBuffer_Format_Grow, 1);
    v.Serialise(&buffer);
    // Tell bounds the copy, not the buffer's size, because a growing buffer can reserve more than
    // it has written.
    return Bytes(buffer.GetData(), buffer.GetData() + buffer.Tell());
}

// A fixed buffer over a copy of bytes, so reads past them are refused.
struct Reader {
    explicit Reader(const Bytes& bytes) : buffer(static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1)
    {
        // Copying straight into the memory leaves the read position at 0. The guard covers an
        // empty vector, whose data() may be null.
        if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
    }
    Buffer_Standard buffer;
};

RValue Nested(int depth)
{
    RValue v = Real(1);
    for (int i = 0; i < depth; ++i) {
        // The new array takes over v without raising a count, so disposing of the outermost value
        // releases the whole chain.
        v = Array({v});
    }
    return v;
}

}  // namespace

TEST(ValueSerialise, WritesTheByteImages)
{
    RValue text = Str("hi");
    RValue pair = Array({Real(1), Str("a")});
    // An image opens with the kind as a 32-bit word. An array follows it with a count and then
    // whole images of its elements, so pair is 2, 2, then a real, then a string. Kinds without a
    // payload stop after the word: the undefined value holds 9, yet only its 5 is written.
    struct ImageCase {
        const char* label;
        RValue value;
        Bytes expected;
    } cases[] = {
        {"real 2.5", Real(2.5), Cat({U32(0), F64(2.5)})},
        {"bool", Real(1.0, VALUE_BOOL), Cat({U32(13), F64(1.0)})},
        {"string", text, Cat({U32(1), Text("hi")})},
        {"string without record", Int(0, VALUE_STRING), Cat({U32(1), Text("")})},
        {"int32", Int32(-2), Cat({U32(7), U32(0xFFFFFFFE)})},
        {"int64", Int(-3, VALUE_INT64), Cat({U32(10), U64(uint64_t(-3))})},
        {"ref", Int(0x1234, VALUE_REF), Cat({U32(15), U64(0x1234)})},
        {"array of real and string", pair, Cat({U32(2), U32(2), U32(0), F64(1.0), U32(1), Text("a")})},
        {"null array as empty", Int(0, VALUE_ARRAY), Cat({U32(2), U32(0)})},
        {"map-marked real", Real(7, KIND_MARK_DS_MAP | VALUE_REAL), U32(0x80000000)},
        {"undefined", Int(9, VALUE_UNDEFINED), U32(5)},
        {"object", Int(0, VALUE_OBJECT), U32(6)},
        {"unset", Int(0, VALUE_UNSET), U32(0xFFFFFF)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Serialised(c.value), c.expected);
    }
    FREE_RValue(&text);
    Dispose(&pair);
}

TEST(ValueSerialise, ReadsBackWhatItWrote)
{
    RValue original = Array({Real(1), Str("a"), Int32(-7), Int(1LL << 40, VALUE_INT64), Array({Str("")})});
    Reader r(Serialised(original));
    RValue back = Int(0, VALUE_UNDEFINED);
    ASSERT_TRUE(back.DeSerialise(&r.buffer));
    EXPECT_EQ(r.buffer.Tell(), r.buffer.GetSize());

    ASSERT_EQ(back.kind, static_cast<uint32_t>(VALUE_ARRAY));
    RefDynamicArrayOfRValue* array = back.pRefArray;
    ASSERT_NE(array, original.pRefArray);
    EXPECT_EQ(Array_GetRef(array), 1);
    EXPECT_EQ(Array_GetOwner(array), nullptr);
    ASSERT_EQ(Array_GetLength(array), 5);
    EXPECT_EQ(Array_GetEntry(array, 0)->val, 1.0);
    EXPECT_STREQ(Array_GetEntry(array, 1)->pRefString->get(), "a");
    EXPECT_EQ(Array_GetEntry(array, 1)->pRefString->m_refCount, 1);
    EXPECT_EQ(Array_GetEntry(array, 2)->v32, -7);
    EXPECT_EQ(Array_GetEntry(array, 3)->v64, 1LL << 40);
    RValue* inner = Array_GetEntry(array, 4);
    ASSERT_EQ(inner->kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_STREQ(Array_GetEntry(inner->pRefArray, 0)->pRefString->get(), "");

    Dispose(&back);
    Dispose(&original);
}

TEST(ValueSerialise, PayloadlessKindsReadBackSafely)
{
    struct BackCase {
        const char* label;
        Bytes bytes;
        uint32_t kind;
    } cases[] = {
        {"marked real keeps its word", U32(0x80000000), 0x80000000},
        {"list-marked real", U32(0x40000000), 0x40000000},
        {"object becomes undefined", U32(6), VALUE_UNDEFINED},
        {"accessor becomes undefined", U32(11), VALUE_UNDEFINED},
        {"vec3", U32(4), VALUE_VEC3},
        {"unset", U32(0xFFFFFF), VALUE_UNSET},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reader r(c.bytes);
        // A non-zero start shows that the reader clears the payload even for a kind that brings
        // none.
        RValue v = Int(0x7777, VALUE_INT64);
        ASSERT_TRUE(v.DeSerialise(&r.buffer));
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.v64, 0);
    }
}

TEST(ValueSerialise, PointerReadFromBytesOwnsNothing)
{
    Reader r(Cat({U32(3), U64(0xDEADBEEF)}));
    RValue v = Int(0, VALUE_UNDEFINED);
    // The owned bit makes FREE_RValue__Pre destroy the target. It must go when the pointer comes
    // from bytes, or releasing v would treat 0xDEADBEEF as a live object.
    v.flags = RVALUE_FLAG_OWNED | 1;
    ASSERT_TRUE(v.DeSerialise(&r.buffer));
    EXPECT_EQ(v.kind, static_cast<uint32_t>(VALUE_PTR));
    EXPECT_EQ(v.flags, 1u);  // other flags belong to the holder and stay
    EXPECT_EQ(v.v64, 0xDEADBEEF);
}

TEST(ValueSerialise, RefusesShortAndCorruptBytes)
{
    RValue sample = Array({Real(2), Str("text"), Array({Int32(1), Int(5, VALUE_INT64)})});
    Bytes good = Serialised(sample);
    Dispose(&sample);

    // Every cut of a good image fails cleanly (the leak checker sees partial arrays).
    for (size_t n = 0; n < good.size(); ++n) {
        Reader r(Bytes(good.begin(), good.begin() + n));
        RValue v = Real(3);
        EXPECT_FALSE(v.DeSerialise(&r.buffer)) << "cut at " << n;
        EXPECT_EQ(v.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    }

    // 0xFFFFFFFF is read as a count of -1. A mark bit is accepted on a real above but refused on a
    // string or array. In the last case the string "ok" is already made when the inner count of
    // -16 fails, so the reader has to release it along with the outer array.
    struct BadCase {
        const char* label;
        Bytes bytes;
    } cases[] = {
        {"negative count", Cat({U32(2), U32(0xFFFFFFFF)})},
        {"count beyond the bytes", Cat({U32(2), U32(3), U32(5), U32(5)})},
        {"huge count", Cat({U32(2), U32(0x7FFFFFFF)})},
        {"string without terminator", Cat({U32(1), Bytes{'a', 'b'}})},
        {"marked string word", Cat({U32(0x80000001), Text("x")})},
        {"marked array word", Cat({U32(0x40000002), U32(0)})},
        {"bad element after good ones", Cat({U32(2), U32(2), U32(1), Text("ok"), U32(2), U32(0xFFFFFFF0)})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reader r(c.bytes);
        RValue v = Real(3);
        EXPECT_FALSE(v.DeSerialise(&r.buffer));
        EXPECT_EQ(v.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    }
}

TEST(ValueSerialise, WrapBufferCannotReadForever)
{
    // An array of two arrays, each of which reads the same eight bytes again.
    Bytes loop = Cat({U32(2), U32(2)});
    // The image is eight bytes long, so after the outer header the position is back at 0 and the
    // first element reads as another array of two, and so on without end. Running out of bytes
    // cannot stop this; the reader needs a limit of its own.
    Buffer_Standard wrap(static_cast<int>(loop.size()), eBuffer_Format_Wrap, 1);
    std::memcpy(wrap.GetData(), loop.data(), loop.size());
    RValue v = Int(0, VALUE_UNDEFINED);
    EXPECT_FALSE(v.DeSerialise(&wrap));
    EXPECT_EQ(v.kind, static_cast<uint32_t>(VALUE_UNDEFINED));

    // A real that starts near the end and continues at the start reads back.
    Bytes split = Cat({F64(6.5), U32(0)});
    Buffer_Standard around(static_cast<int>(split.size()), eBuffer_Format_Wrap, 1);
    std::memcpy(around.GetData(), split.data(), split.size());
    // Offset 8 holds the kind word 0. Reading it reaches the end at 12, and the wrap takes the
    // payload from offsets 0 to 7.
    around.Seek(eBuffer_Start, 8);
    ASSERT_TRUE(v.DeSerialise(&around));
    EXPECT_EQ(v.val, 6.5);
}

TEST(ValueSerialise, NestingIsCappedOnBothSides)
{
    // 256 levels of arrays read back; 257 are refused.
    RValue deep = Nested(256);
    Reader ok(Serialised(deep));
    RValue back = Int(0, VALUE_UNDEFINED);
    EXPECT_TRUE(back.DeSerialise(&ok.buffer));
    Dispose(&back);
    Dispose(&deep);

    Bytes tooDeep;
    // The headers are all alike, so appending them gives the same bytes as wrapping, and the
    // undefined added last is the innermost value.
    for (int i = 0; i < 257; ++i) tooDeep = Cat({tooDeep, U32(2), U32(1)});
    tooDeep = Cat({tooDeep, U32(5)});
    Reader refused(tooDeep);
    RValue v = Int(0, VALUE_UNDEFINED);
    EXPECT_FALSE(v.DeSerialise(&refused.buffer));

    // The writer cuts what the reader would refuse, so its output always reads back.
    RValue deeper = Nested(300);
    Reader cut(Serialised(deeper));
    EXPECT_TRUE(v.DeSerialise(&cut.buffer));
    Dispose(&v);
    Dispose(&deeper);
}

TEST(ValueSerialise, ArrayHoldingItselfIsWrittenOnce)
{
    RValue self = Array({Real(1), Real(2)});
    RValue* slot = Array_GetEntry(self.pRefArray, 1);
    // The slot now points at the array it lies in. The writer puts undefined (5) there instead of
    // going in again, and Dispose empties such a slot before freeing the array.
    COPY_RValue(slot, &self);
    EXPECT_EQ(Serialised(self), Cat({U32(2), U32(2), U32(0), F64(1), U32(5)}));
    Dispose(&self);
}

TEST(Buffer, TypedAccessRespectsTheEnd)
{
    Buffer_Standard fixed(6, eBuffer_Format_Fixed, 1);
    RValue n = Int32(-1);
    EXPECT_EQ(fixed.Write(eBuffer_S32, &n), 0);
    EXPECT_EQ(fixed.Write(eBuffer_S32, &n), -2);  // two bytes left
    EXPECT_EQ(fixed.Tell(), 4);

    fixed.Seek(eBuffer_Start, 0);
    RValue out;
    EXPECT_EQ(fixed.Read(eBuffer_U32, &out), 0);
    EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(out.v64, 0xFFFFFFFF);
    EXPECT_EQ(fixed.Read(eBuffer_F64, &out), -1);
    // A refused read still writes to out, here -3.0, so the return code has to be checked; the
    // position stays at 4.
    EXPECT_EQ(out.val, -3.0);
    EXPECT_EQ(fixed.Tell(), 4);

    Buffer_Standard grow(0, eBuffer_Format_Grow, 1);
    RValue d = Real(0.25);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(grow.Write(eBuffer_F64, &d), 0);
    EXPECT_EQ(grow.GetSize(), 32);  // 4, doubled until 24 bytes fit
    EXPECT_EQ(grow.GetUsedSize(), 24);

    Buffer_Standard aligned(16, eBuffer_Format_Fixed, 4);
    RValue byte = Int32(7);
    aligned.Write(eBuffer_U8, &byte);
    aligned.Write(eBuffer_S32, &n);
    EXPECT_EQ(aligned.Tell(), 8);  // the s32 starts at the next multiple of 4
}

TEST(Buffer, StringsAndMissingText)
{
    Buffer_Standard b(0, eBuffer_Format_Grow, 1);
    b.Write("ab");
    b.Write(static_cast<const char*>(nullptr));
    Bytes image(b.GetData(), b.GetData() + b.Tell());
    // Null text goes out as the byte 4 and a terminator, so a reader gets a one-character string
    // where the caller had none.
    EXPECT_EQ(image, (Bytes{'a', 'b', 0, 4, 0}));

    b.Seek(eBuffer_Start, 0);
    char* first = b.ReadString();
    EXPECT_STREQ(first, "ab");
    ZTFree(first);
    b.Seek(eBuffer_End, 0);
    EXPECT_EQ(b.ReadString(), nullptr);
}
