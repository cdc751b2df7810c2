// Typed binary buffer: construction, typed and raw access, seeking,
// resizing, peek and poke, half floats and the byte-only buffer.
#include "Files/Buffer/IBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/RefString.h"

BufferSurfaceHooks g_BufferSurfaceHooks;

namespace {

// The doubling in GetPOW2Alignment stops here, so a request for 5000 is served with 1024.
constexpr int kIBufferMaxAlignment = 1024;

// Allocates size + alignment zeroed bytes and points data at the first aligned byte.
bool AllocateBlock(int size, int alignment, unsigned char*& block, int& blockSize, unsigned char*& data)
{
    // The extra bytes leave room to move the start up to an aligned address. That move takes at
    // most alignment - 1 bytes, so at least one zero byte remains past the requested size. On
    // failure the output parameters are not touched.
    int64_t bytes = int64_t{size} + alignment;
    if (bytes > INT_MAX) return false;
    auto* p = static_cast<unsigned char*>(ZTAlloc(static_cast<size_t>(bytes)));
    if (p == nullptr) return false;
    std::memset(p, 0, static_cast<size_t>(bytes));
    uintptr_t address = reinterpret_cast<uintptr_t>(p);
    // Rounds up by masking, which needs a power of two. For address 0x1009 and alignment 16 this
    // gives 0x1010, so data starts 7 bytes into the block.
    uintptr_t aligned = (address + static_cast<uintptr_t>(alignment) - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    block = p;
    blockSize = static_cast<int>(bytes);
    data = p + (aligned - address);
    return true;
}

// A value in its stored form: up to 8 bytes, or a text (with its zero byte for strings).
struct Encoded {
    unsigned char bytes[8];
    // Points at this object's own bytes or at the text of the value. A copied Encoded would still
    // point into the first one, and a text is valid only as long as the value behind it.
    const void* source;
    int length;
};

bool Encode(eBuffer_Type type, RValue* value, Encoded& e)
{
    // Set up for the fixed-size types; the text case replaces both fields.
    e.source = e.bytes;
    e.length = IBuffer::SizeOf(type);
    switch (type) {
    case eBuffer_U8:
    case eBuffer_S8:
        // Keeps the low 8 bits for both signs: -1 is stored as 0xFF and 300 as 44.
        e.bytes[0] = static_cast<unsigned char>(ZTGetInt32(value, 0));
        break;
    case eBuffer_U16: {
        auto n = static_cast<uint16_t>(ZTGetUint32(value, 0));
        std::memcpy(e.bytes, &n, 2);
        break;
    }
    case eBuffer_S16: {
        // Going through uint16_t keeps the low 16 bits of a negative number, so -2 is stored as
        // 0xFFFE. Decode reads them back as int16_t and restores the sign.
        auto n = static_cast<uint16_t>(ZTGetInt32(value, 0));
        std::memcpy(e.bytes, &n, 2);
        break;
    }
    case eBuffer_U32: {
        uint32_t n = ZTGetUint32(value, 0);
        std::memcpy(e.bytes, &n, 4);
        break;
    }
    case eBuffer_S32: {
        int32_t n = ZTGetInt32(value, 0);
        std::memcpy(e.bytes, &n, 4);
        break;
    }
    case eBuffer_F16: {
        // The value is narrowed to float first, since half_from_float works on the bits of a
        // 32-bit float.
        const float f = static_cast<float>(ZTGetReal(value, 0));
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        const uint16_t h = half_from_float(bits);
        std::memcpy(e.bytes, &h, 2);
        break;
    }
    case eBuffer_F32: {
        float f = ZTGetFloat(value, 0);
        std::memcpy(e.bytes, &f, 4);
        break;
    }
    case eBuffer_F64: {
        double d = ZTGetReal(value, 0);
        std::memcpy(e.bytes, &d, 8);
        break;
    }
    case eBuffer_Bool:
        e.bytes[0] = ZTGetBool(value, 0) ? 1 : 0;
        break;
    case eBuffer_U64: {
        int64_t n = INT64_RValue(value);
        std::memcpy(e.bytes, &n, 8);
        break;
    }
    case eBuffer_String:
    case eBuffer_Text: {
        const char* text;
        // A string value without a record or without characters is written as an empty string.
        if ((value->kind & MASK_KIND_RVALUE) == VALUE_STRING)
            text = value->pRefString != nullptr && value->pRefString->get() != nullptr ? value->pRefString->get() : "";
        else
            text = ZTGetString(value, 0);
        // A string includes its zero byte and a text does not: "abc" takes 4 bytes as
        // eBuffer_String and 3 as eBuffer_Text. An empty text has length 0, which Write treats as
        // nothing to do.
        const size_t length = std::strlen(text) + (type == eBuffer_String ? 1 : 0);
        if (length > INT_MAX) return false;
        e.source = text;
        e.length = static_cast<int>(length);
        break;
    }
    default:
        return false;
    }
    return true;
}

// The value of a fixed-size type from its stored bytes.
void Decode(eBuffer_Type type, const unsigned char* bytes, RValue* out)
{
    switch (type) {
    case eBuffer_U8:
    case eBuffer_Bool:
        out->kind = VALUE_INT32;
        // A Bool gives back the stored byte as it is, so a byte of 7 reads as 7, not as 1.
        out->v32 = bytes[0];
        break;
    case eBuffer_S8:
        out->kind = VALUE_INT32;
        // The cast to int8_t brings the sign back: 0xFF reads as -1.
        out->v32 = static_cast<int8_t>(bytes[0]);
        break;
    case eBuffer_U16: {
        uint16_t n;
        std::memcpy(&n, bytes, 2);
        out->kind = VALUE_INT32;
        out->v32 = n;
        break;
    }
    case eBuffer_S16: {
        int16_t n;
        std::memcpy(&n, bytes, 2);
        out->kind = VALUE_INT32;
        out->v32 = n;
        break;
    }
    case eBuffer_U32: {
        uint32_t n;
        std::memcpy(&n, bytes, 4);
        // Needs the 64-bit kind, because values above 2147483647 do not fit VALUE_INT32.
        out->kind = VALUE_INT64;
        out->v64 = n;
        break;
    }
    case eBuffer_S32: {
        int32_t n;
        std::memcpy(&n, bytes, 4);
        out->kind = VALUE_INT32;
        out->v32 = n;
        break;
    }
    case eBuffer_F16: {
        uint16_t h;
        std::memcpy(&h, bytes, 2);
        const uint32_t bits = half_to_float(h);
        float f;
        std::memcpy(&f, &bits, 4);
        // The floating types set only val, not kind, so the caller must have made out a real
        // first. Read and Peek both do so with MakeReal.
        out->val = f;
        break;
    }
    case eBuffer_F32: {
        float f;
        std::memcpy(&f, bytes, 4);
        out->val = f;
        break;
    }
    case eBuffer_F64:
        std::memcpy(&out->val, bytes, 8);
        break;
    case eBuffer_U64:
        // The 64 bits are held as a signed number, so a stored value of 2^63 or more shows up
        // negative.
        out->kind = VALUE_INT64;
        std::memcpy(&out->v64, bytes, 8);
        break;
    default:
        break;
    }
}

// A string value of the text at bytes, up to its zero byte or n bytes.
void StringOf(const unsigned char* bytes, size_t n, RValue* out, size_t* consumed)
{
    const char* text = reinterpret_cast<const char*>(bytes);
    // The search is bounded by n, so a text without a zero byte ends at the buffer's end instead
    // of running past it.
    const size_t length = ZTstrnlen(text, n);
    char* copy = static_cast<char*>(ZTAlloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
        copy[length] = 0;
    }
    // The record takes the copy over; lengths here fit the buffer's int size.
    out->pRefString = new RefString{copy, 1, copy != nullptr ? static_cast<int32_t>(length) : 0};
    out->flags = 0;
    out->kind = VALUE_STRING;
    // The count leaves out the zero byte; Read adds it when it moves the position.
    if (consumed != nullptr) *consumed = length;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

IBuffer::IBuffer()
    : m_pBlock(nullptr), m_BlockSize(0), m_pData(nullptr), m_Size(0), m_Alignment(1),
      m_Format(eBuffer_Format_Grow), m_Position(0), m_UsedSize(0), m_WrapPhase(0), m_OwnsBlock(true),
      m_UserCount(0), m_Serial(NextObjectSerial())
{
    // m_Temp must hold a proper value from the start, because the destructor passes it to
    // FREE_RValue even if no text was ever written or read.
    MakeReal(&m_Temp, 0.0);
}

IBuffer::IBuffer(int size, eBuffer_Format format, int alignment) : IBuffer()
{
    m_Format = format;
    // Alignments of 512 and 1024 are kept as asked.
    m_Alignment = GetPOW2Alignment(alignment);
    if (size < 0) size = 0;
    // If the allocation fails the size stays 0 and the data pointer null, and the typed reads and
    // writes take their size checks from there. The alignment has to be set before this call.
    if (AllocateBlock(size, m_Alignment, m_pBlock, m_BlockSize, m_pData)) m_Size = size;
}

// Works on the caller's memory in place: nothing is copied, zeroed or moved to an aligned address,
// and the used size starts at 0. A null pointer or a negative size gives an empty buffer. With
// owns set, the memory is later released with ZTFree, so it has to come from the matching
// allocator.
IBuffer::IBuffer(void* memory, int size, eBuffer_Format format, int alignment, bool owns) : IBuffer()
{
    m_Format = format;
    m_Alignment = GetPOW2Alignment(alignment);
    m_pBlock = static_cast<unsigned char*>(memory);
    m_pData = m_pBlock;
    m_Size = memory != nullptr && size > 0 ? size : 0;
    m_BlockSize = m_Size;
    m_OwnsBlock = owns;
}

IBuffer::~IBuffer()
{
    // Memory lent to the buffer is left to its owner.
    if (m_OwnsBlock && m_pBlock != nullptr) ZTFree(m_pBlock);
    FREE_RValue(&m_Temp);
    m_pBlock = nullptr;
    m_pData = nullptr;
    m_Size = 0;
    m_BlockSize = 0;
    m_UsedSize = 0;
}

Buffer_Standard::~Buffer_Standard() = default;

// Gives 0 for strings, texts and unknown types, which have no fixed size. The table is indexed by
// the enum's value, so its order must follow eBuffer_Type.
int IBuffer::SizeOf(eBuffer_Type type)
{
    static const int kSizes[] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8};
    return type >= 1 && type <= 12 ? kSizes[type] : 0;
}

// Rounds up to a power of two, as the masks in AlignPosition and AllocateBlock require: 3 gives 4,
// 5 gives 8, and anything below 2, negative numbers included, gives 1.
int IBuffer::GetPOW2Alignment(int n)
{
    if (n < 2) return 1;
    int a = 2;
    while (a < n && a < kIBufferMaxAlignment) a <<= 1;
    return a;
}

// ---------------------------------------------------------------------------
// Position and size

void IBuffer::AlignPosition()
{
    // Alignment in a wrap buffer counts along the endless stream, not from offset 0, and
    // m_WrapPhase is the stream position of offset 0 modulo the alignment. With size 10 and
    // alignment 4 the phase after one lap is 2, so position 1 is stream byte 11; it rounds up to
    // 12, which is position 2.
    int64_t a = m_Alignment;
    int64_t position = m_Position < 0 ? 0 : m_Position;
    position = ((position + m_WrapPhase + a - 1) & ~(a - 1)) - m_WrapPhase;
    if (IsWrap() && m_Size > 0 && position >= m_Size) {
        // Every lap at once: a start seek may leave the position any distance past the end.
        const int64_t laps = position / m_Size;
        position -= laps * m_Size;
        // Taking both factors modulo the alignment first keeps the product small. With size 10,
        // alignment 4 and phase 0, position 25 rounds to 28, which is two laps and position 8; the
        // phase becomes 2 * 2 % 4 = 0.
        m_WrapPhase = static_cast<int>((m_WrapPhase + laps % a * (m_Size % a)) % a);
    }
    m_Position = position > INT_MAX ? INT_MAX : static_cast<int>(position);
}

void IBuffer::WrapAtEnd()
{
    // Does nothing until the position has reached the end, so callers can run it before each byte.
    if (!IsWrap() || m_Size <= 0 || m_Position < m_Size) return;
    m_Position = 0;
    // One lap adds the size to the stream position, and only its remainder matters for alignment.
    m_WrapPhase = (m_WrapPhase + m_Size % m_Alignment) % m_Alignment;
}

// Raises the high-water mark of written bytes, capped at the size. It does not lower it, so
// writing again near the start keeps the bytes behind it counted as used.
void IBuffer::NoteUsed(int64_t end)
{
    if (end > m_Size) end = m_Size;
    if (end > m_UsedSize) m_UsedSize = static_cast<int>(end);
}

bool IBuffer::UsedRange(int& offset, int& size) const
{
    // Clamps a request to the bytes in use instead of refusing it. With 10 bytes used, offset 12
    // becomes 9, and a size of -1, meaning "to the end", becomes 1. The result is false when
    // nothing is used or the size comes out as 0.
    if (m_UsedSize <= 0) return false;
    if (offset < 0) offset = 0;
    if (offset > m_UsedSize - 1) offset = m_UsedSize - 1;
    if (size < 0 || size > m_UsedSize - offset) size = m_UsedSize - offset;
    return size > 0;
}

// The new block is allocated before the old one is released, so a failure leaves the buffer as it
// was. m_Size is left for the caller to set, and keep must not exceed the old size or the new
// capacity. Afterwards the buffer owns its block, even if the old memory was borrowed.
bool IBuffer::MoveToNewBlock(int capacity, int keep)
{
    unsigned char* block = nullptr;
    unsigned char* data = nullptr;
    int blockSize = 0;
    if (!AllocateBlock(capacity, m_Alignment, block, blockSize, data)) return false;
    if (m_pData != nullptr && keep > 0) std::memcpy(data, m_pData, static_cast<size_t>(keep));
    if (m_OwnsBlock && m_pBlock != nullptr) ZTFree(m_pBlock);
    m_pBlock = block;
    m_BlockSize = blockSize;
    m_pData = data;
    m_OwnsBlock = true;
    return true;
}

bool IBuffer::Resize(int newSize)
{
    // Buffer sounds play the bytes in place: the block may not move under them.
    if (m_AudioUseCount > 0) return false;
    // Copies the smaller of the two sizes; the rest of a larger block is already zero.
    if (newSize < 0 || !MoveToNewBlock(newSize, m_Size < newSize ? m_Size : newSize)) return false;
    m_Size = newSize;
    // A position outside the new size goes back to the start, together with its wrap phase.
    // Shrinking from 100 to 50 bytes with position 60 and 80 bytes used gives position 0 and 50
    // used.
    if (m_Position >= newSize) {
        m_Position = 0;
        m_WrapPhase = 0;
    }
    // The used size is first raised to cover the position, then capped, so it ends up no larger
    // than the buffer.
    if (m_UsedSize < m_Position) m_UsedSize = m_Position;
    if (m_UsedSize > newSize) m_UsedSize = newSize;
    return true;
}

bool IBuffer::Extend(int size)
{
    // A size that already fits counts as success; this function does not shrink the buffer.
    if (size <= m_Size) return true;
    // A run of small writes must not copy the whole buffer each time: the block
    // grows geometrically and the size follows inside it. At least one zero byte
    // stays past the size, as a text's terminator.
    const int64_t room = m_OwnsBlock && m_pBlock != nullptr ? m_BlockSize - (m_pData - m_pBlock) : 0;
    if (size < room) {
        m_Size = size;
        return true;
    }
    // Doubling applies to the block, not to m_Size. Extending a full 100-byte buffer to 101
    // allocates 200, and the next writes only move m_Size up inside that block. Close to the int
    // limit it falls back to the exact size.
    int64_t capacity = std::max<int64_t>(size, int64_t{m_Size} * 2);
    if (capacity + m_Alignment > INT_MAX) capacity = size;
    if (!MoveToNewBlock(static_cast<int>(capacity), m_Size)) return false;
    m_Size = size;
    return true;
}

bool IBuffer::EnsureRoom(int length)
{
    // The sum is 64-bit, so a position near INT_MAX cannot wrap around and look as if it fits.
    int64_t needed = int64_t{m_Position} + length;
    if (needed <= m_Size) return true;
    // A wrap buffer takes a value of any length, because CopyIn carries on at offset 0; only an
    // empty one has nowhere to put it.
    if (IsWrap()) return m_Size > 0;
    if (m_Format != eBuffer_Format_Grow) return false;
    // Doubles from the current size, or from 4 when empty: with size 4, position 3 and 8 bytes to
    // write, 11 are needed and the size becomes 16. Unlike Extend, the doubled number becomes the
    // buffer's visible size.
    int64_t size = m_Size > 0 ? m_Size : 4;
    while (size < needed) size *= 2;
    if (size > INT_MAX) {
        if (needed > INT_MAX) return false;
        size = INT_MAX;
    }
    return Resize(static_cast<int>(size));
}

void IBuffer::CopyIn(const void* bytes, int length)
{
    const auto* source = static_cast<const unsigned char*>(bytes);
    // The caller must have made room with EnsureRoom. A value that fits is copied in one piece and
    // may leave the position exactly at the size.
    if (int64_t{m_Position} + length <= m_Size) {
        std::memcpy(m_pData + m_Position, source, static_cast<size_t>(length));
        m_Position += length;
    } else {
        // Only wrap buffers get here: the value continues at offset 0.
        for (int i = 0; i < length; ++i) {
            // Wrapping before the byte is stored keeps the index inside the data. With size 10 and
            // position 8, four bytes go to 8, 9, 0 and 1, and the position ends at 2.
            WrapAtEnd();
            m_pData[m_Position++] = source[i];
        }
    }
    NoteUsed(m_Position);
}

void IBuffer::CopyOut(void* bytes, int length)
{
    auto* target = static_cast<unsigned char*>(bytes);
    // Mirrors CopyIn without touching the used size, since reading adds no data.
    if (int64_t{m_Position} + length <= m_Size) {
        std::memcpy(target, m_pData + m_Position, static_cast<size_t>(length));
        m_Position += length;
        return;
    }
    // Only wrap buffers get here: the value continues at offset 0.
    for (int i = 0; i < length; ++i) {
        WrapAtEnd();
        target[i] = m_pData[m_Position++];
    }
}

int IBuffer::Seek(eBuffer_Seek base, int offset)
{
    switch (base) {
    case eBuffer_Start:
        // There is no upper limit here. A position past the end is folded by AlignPosition in a
        // wrap buffer; in other buffers reads refuse it.
        m_Position = offset < 0 ? 0 : offset;
        m_WrapPhase = 0;
        break;
    case eBuffer_Relative: {
        int64_t position = int64_t{m_Position} + offset;
        if (IsWrap() && m_Size > 0) {
            int64_t a = m_Alignment;
            if (position < 0 || position >= m_Size) {
                // Whole laps at once: a relative seek may be large.
                const int64_t laps = position < 0 ? (-position + m_Size - 1) / m_Size : position / m_Size;
                // The phase moves by this much per lap and has to follow the position, or later
                // aligned accesses would land on different bytes.
                const int64_t step = m_Size % a;
                if (position < 0) {
                    // Laps were rounded up so that the sum is not negative: with size 10, position
                    // 3 and offset -25, -22 needs 3 laps and becomes 8.
                    position += laps * m_Size;
                    // The remainder of a negative number is negative in C++, so the alignment is
                    // added before the last modulo. With alignment 4, phase 0 and 3 laps of step 2
                    // this gives -2 and then 2.
                    m_WrapPhase = static_cast<int>(((m_WrapPhase - laps % a * step) % a + a) % a);
                } else {
                    position -= laps * m_Size;
                    m_WrapPhase = static_cast<int>((m_WrapPhase + laps % a * step) % a);
                }
            }
        } else if (position < 0) {
            position = 0;
        }
        m_Position = position > INT_MAX ? INT_MAX : static_cast<int>(position);
        break;
    }
    case eBuffer_End:
        // The offset counts back from the end: 0 or a negative number gives the end itself, and
        // more than the size gives the start.
        m_Position = offset > m_Size ? 0 : m_Size - (offset < 0 ? 0 : offset);
        m_WrapPhase = 0;
        break;
    default:
        break;
    }
    return m_Position;
}

// ---------------------------------------------------------------------------
// Typed access

int IBuffer::Write(eBuffer_Type type, RValue* value)
{
    // Returns 0 on success, -1 for an unknown type and -2 when the value cannot be encoded or does
    // not fit.
    if (type < eBuffer_U8 || type > eBuffer_Text) return -1;
    // Alignment comes before the room checks because the padding uses space too. The position
    // stays aligned even if the write then fails.
    AlignPosition();
    if (m_Position >= m_Size && !IsWrap() && m_Format != eBuffer_Format_Grow) return -2;
    Encoded e;
    if (!Encode(type, value, e)) return -2;
    // An empty text stores nothing, so it must not make the buffer grow.
    if (e.length == 0) return 0;
    // Has to come before the copy, both for the space and because growing replaces m_pData.
    if (!EnsureRoom(e.length)) return -2;
    CopyIn(e.source, e.length);
    // A value that ends at the size of a wrap buffer wraps the position with it;
    // a one-byte value leaves it there for the next access to wrap.
    if (SizeOf(type) != 1) WrapAtEnd();
    return 0;
}

int IBuffer::WriteArray(eBuffer_Type type, const unsigned char* bytes, int length)
{
    // Bulk form for single bytes only. It neither aligns nor wraps: a wrap buffer without enough
    // room gets -2, like a fixed one.
    if (type != eBuffer_U8) return -4;
    if (bytes == nullptr || length <= 0) return 0;
    if (m_Position < 0) m_Position = 0;
    int64_t needed = int64_t{m_Position} + length;
    if (needed > m_Size) {
        if (m_Format != eBuffer_Format_Grow) return -2;
        // Takes the larger of double the size and what is needed: 5 bytes at the end of a 10-byte
        // buffer give 20, and 30 bytes give 40. The new size lies past the position, so Resize
        // does not move it back to 0.
        int64_t size = int64_t{m_Size} * 2;
        if (size < needed) size = needed;
        if (size > INT_MAX || !Resize(static_cast<int>(size))) return -2;
    }
    std::memcpy(m_pData + m_Position, bytes, static_cast<size_t>(length));
    m_Position += length;
    NoteUsed(m_Position);
    return 0;
}

int IBuffer::Read(eBuffer_Type type, RValue* out)
{
    // out is overwritten without being freed, and it must be a real before Decode runs. An unknown
    // type leaves it at 0.0, while reading past the end leaves -3.0; both return -1.
    MakeReal(out, 0.0);
    if (type < eBuffer_U8 || type > eBuffer_Text) return -1;
    AlignPosition();
    if (m_Position >= m_Size) {
        out->val = -3.0;
        return -1;
    }

    if (type == eBuffer_String || type == eBuffer_Text) {
        // The text ends at its zero byte or at the end of the buffer; strings never wrap.
        size_t length = 0;
        StringOf(m_pData + m_Position, static_cast<size_t>(m_Size - m_Position), out, &length);
        // The extra one steps over the zero byte, so the next read starts at the following value.
        m_Position += static_cast<int>(length) + 1;
        return 0;
    }

    const int length = SizeOf(type);
    // Refused before anything is copied, so the position stays at the aligned offset and a smaller
    // type can still be read there.
    if (int64_t{m_Position} + length > m_Size && !IsWrap()) {
        out->val = -3.0;
        return -1;
    }
    // Eight bytes hold the largest fixed-size type.
    unsigned char bytes[8];
    CopyOut(bytes, length);
    Decode(type, bytes, out);
    return 0;
}

void IBuffer::Peek(int offset, eBuffer_Type type, RValue* out)
{
    // A negative offset, or one that does not fit, leaves out exactly as the caller passed it;
    // only an unknown type turns it into 0. Peek does not align the offset or move the position.
    if (offset < 0) return;
    if (type < eBuffer_U8 || type > eBuffer_Text) {
        FREE_RValue(out);
        MakeReal(out, 0.0);
        return;
    }
    if (m_Size <= 0) return;
    if (IsWrap()) offset %= m_Size;
    if (type == eBuffer_String || type == eBuffer_Text) {
        if (offset >= m_Size) return;
        FREE_RValue(out);
        StringOf(m_pData + offset, static_cast<size_t>(m_Size - offset), out, nullptr);
        return;
    }
    const int length = SizeOf(type);
    unsigned char bytes[8];
    if (int64_t{offset} + length <= m_Size) {
        std::memcpy(bytes, m_pData + offset, static_cast<size_t>(length));
    } else if (IsWrap()) {
        // The modulo is taken for each byte, so this also works when the buffer is smaller than
        // the value and goes round more than once.
        for (int i = 0; i < length; ++i) bytes[i] = m_pData[(offset + i) % m_Size];
    } else {
        return;
    }
    // The old value is released only once the new one is certain, and out must be a real again
    // before Decode sets val alone.
    FREE_RValue(out);
    MakeReal(out, 0.0);
    Decode(type, bytes, out);
}

void IBuffer::Poke(int offset, eBuffer_Type type, RValue* value)
{
    // Poke neither grows the buffer nor aligns the offset, and failures are silent.
    if (offset < 0 || type < eBuffer_U8 || type > eBuffer_Text || m_Size <= 0) return;
    Encoded e;
    if (!Encode(type, value, e)) return;
    const auto* source = static_cast<const unsigned char*>(e.source);
    if (IsWrap()) {
        offset %= m_Size;
        // NoteUsed caps the end, so a poke that wraps marks the whole buffer as used: offset 8
        // plus 4 bytes gives 12, which becomes 10 in a 10-byte buffer.
        NoteUsed(int64_t{offset} + e.length);
        for (int i = 0; i < e.length; ++i) m_pData[(int64_t{offset} + i) % m_Size] = source[i];
        return;
    }
    // A value that would cross the end is dropped whole, not cut short.
    if (int64_t{offset} + e.length > m_Size) return;
    NoteUsed(int64_t{offset} + e.length);
    if (e.length > 0) std::memcpy(m_pData + offset, source, static_cast<size_t>(e.length));
}

int IBuffer::Write(const char* text)
{
    // A missing text goes out as the one-byte text 0x04, the buffer's mark for "no text".
    ZTCreateString(&m_Temp, text != nullptr ? text : "\x04");
    int result = Write(eBuffer_String, &m_Temp);
    // m_Temp is shared with ReadString, so it is emptied after use and set back to a plain real.
    FREE_RValue(&m_Temp);
    MakeReal(&m_Temp, 0.0);
    return result;
}

char* IBuffer::ReadString()
{
    // Read can put a number in m_Temp when it fails, so both the result and the kind are tested
    // before the string is used.
    if (Read(eBuffer_String, &m_Temp) != 0 || m_Temp.kind != VALUE_STRING) {
        FREE_RValue(&m_Temp);
        MakeReal(&m_Temp, 0.0);
        return nullptr;
    }
    // The copy has to be made before FREE_RValue releases the string. It belongs to the caller.
    // The 0x04 mark for a missing text comes back as an ordinary one-character string.
    char* copy = ZTStrDup(m_Temp.pRefString != nullptr ? m_Temp.pRefString->get() : nullptr);
    FREE_RValue(&m_Temp);
    MakeReal(&m_Temp, 0.0);
    return copy;
}

// ---------------------------------------------------------------------------
// Raw access

int IBuffer::Write(const void* bytes, int size, int count)
{
    // Returns the number of bytes written, not of items, and 0 when nothing could be written. Raw
    // access ignores the alignment.
    if (bytes == nullptr || size <= 0 || count <= 0) return 0;
    int64_t n = int64_t{size} * count;
    if (m_Position < 0) m_Position = 0;
    const auto* source = static_cast<const unsigned char*>(bytes);
    if (IsWrap()) {
        if (m_Size <= 0) return 0;
        if (n > INT_MAX) n = INT_MAX;
        int64_t done = 0;
        int64_t position = m_Position % m_Size;
        while (done < n) {
            // Each round copies up to the end of the buffer or to the end of the data, whichever
            // is nearer. With size 10, position 8 and 15 bytes the pieces are 2, 10 and 3, and the
            // position ends at 3. Later pieces overwrite earlier ones.
            const int64_t piece = n - done < m_Size - position ? n - done : m_Size - position;
            std::memcpy(m_pData + position, source + done, static_cast<size_t>(piece));
            done += piece;
            position += piece;
            // Must run before the modulo: a piece that ends exactly at the size would otherwise be
            // noted as 0.
            NoteUsed(position);
            position %= m_Size;
        }
        m_Position = static_cast<int>(position);
        return static_cast<int>(n);
    }
    if (m_Format == eBuffer_Format_Grow) {
        // A growing buffer writes everything or nothing, while the other branch cuts the data to
        // the room left and returns the shorter count.
        if (int64_t{m_Position} + n > INT_MAX) return 0;
        if (!Extend(static_cast<int>(m_Position + n))) return 0;
    } else {
        if (m_Position >= m_Size) return 0;
        if (n > m_Size - m_Position) n = m_Size - m_Position;
    }
    std::memcpy(m_pData + m_Position, source, static_cast<size_t>(n));
    m_Position += static_cast<int>(n);
    NoteUsed(m_Position);
    return static_cast<int>(n);
}

int IBuffer::Read(void* dest, int size, int count)
{
    if (dest == nullptr || size <= 0 || count <= 0) return 0;
    int64_t n = int64_t{size} * count;
    if (m_Position < 0) m_Position = 0;
    auto* target = static_cast<unsigned char*>(dest);
    if (IsWrap()) {
        if (m_Size <= 0) return 0;
        if (n > INT_MAX) n = INT_MAX;
        int64_t done = 0;
        int64_t position = m_Position % m_Size;
        while (done < n) {
            // Goes round like the raw write, so asking for more than the buffer holds repeats its
            // bytes: 10 bytes from a buffer of 4 come as 4, 4 and 2.
            const int64_t piece = n - done < m_Size - position ? n - done : m_Size - position;
            std::memcpy(target + done, m_pData + position, static_cast<size_t>(piece));
            done += piece;
            position = (position + piece) % m_Size;
        }
        m_Position = static_cast<int>(position);
        return static_cast<int>(n);
    }
    if (m_Position >= m_Size) return 0;
    // The limit is the size, not the used size, so bytes that were never written can be read too.
    if (n > m_Size - m_Position) n = m_Size - m_Position;
    std::memcpy(target, m_pData + m_Position, static_cast<size_t>(n));
    m_Position += static_cast<int>(n);
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// The byte-only buffer

Buffer_Fast::~Buffer_Fast() = default;

int Buffer_Fast::Write(eBuffer_Type type, RValue* value)
{
    // Takes single bytes only: -4 for another type, -2 outside the buffer. There is no alignment,
    // growth or wrapping, which keeps the path short.
    if (type != eBuffer_U8) return -4;
    if (m_Position < 0 || m_Position >= m_Size) return -2;
    // Tested before the position moves on, so the used size becomes the offset just written plus
    // one.
    if (m_Position >= m_UsedSize) m_UsedSize = m_Position + 1;
    m_pData[m_Position++] = static_cast<unsigned char>(ZTGetInt32(value, 0));
    return 0;
}

int Buffer_Fast::Read(eBuffer_Type type, RValue* out)
{
    // out is 0 on each failure; unlike in IBuffer::Read, only the return value reports the end of
    // the buffer.
    MakeReal(out, 0.0);
    if (type != eBuffer_U8) return -4;
    if (m_Position < 0 || m_Position >= m_Size) return -2;
    out->val = m_pData[m_Position++];
    return 0;
}

void Buffer_Fast::Peek(int offset, eBuffer_Type type, RValue* out)
{
    // out is reset before the checks, so a bad type or offset gives 0 here, where IBuffer::Peek
    // may leave the old value.
    FREE_RValue(out);
    MakeReal(out, 0.0);
    if (type == eBuffer_U8 && offset >= 0 && offset < m_Size) out->val = m_pData[offset];
}

void Buffer_Fast::Poke(int offset, eBuffer_Type type, RValue* value)
{
    if (type != eBuffer_U8 || offset < 0 || offset >= m_Size) return;
    // Poking past the used bytes extends the used size but does not move the position.
    if (offset >= m_UsedSize) m_UsedSize = offset + 1;
    m_pData[offset] = static_cast<unsigned char>(ZTGetInt32(value, 0));
}

// ---------------------------------------------------------------------------
// Half floats

uint16_t half_from_float(uint32_t bits)
{
    const uint32_t sign = (bits >> 16) & 0x8000u;
    // A float NaN with its quiet bit set becomes the half NaN 0x7E00 with the sign kept; its
    // remaining payload bits are dropped.
    if ((bits & 0x7FC00000u) == 0x7FC00000u) return static_cast<uint16_t>(sign | 0x7E00u);
    const uint32_t e = (bits >> 23) & 0xFFu;
    // Rounding: twice bit 12 carries one into bit 13.
    const uint32_t m = (bits & 0x7FFFFFu) + ((bits & 0x1000u) << 1);
    uint32_t h;
    if (e < 113) {
        const uint32_t shift = 113 - e;
        // Values too small for a normal half get their implicit leading bit made explicit and are
        // shifted into place: 2^-15 has exponent 112, so 0x800000 is shifted by 1 and then 13,
        // giving 0x200. The shift is tested first because shifting by 64 or more is undefined.
        const uint64_t wide = uint64_t{m | 0x800000u};
        h = shift >= 64 ? 0 : static_cast<uint32_t>((wide >> shift) >> 13);
    } else if (e < 144) {
        // Rounding can carry out of the 23 mantissa bits; the half mantissa is then 0 and the
        // exponent one higher, so 0x3FFFFFFF gives 0x4000, which is 2.0. Without a carry, 1.0 has
        // exponent 127 and gives 15 << 10 = 0x3C00.
        h = (m & 0x800000u) != 0 ? (e - 111) << 10 : ((e - 112) << 10) | (m >> 13);
    } else {
        h = 0x7C00u;
    }
    return static_cast<uint16_t>(sign | h);
}

uint32_t half_to_float(uint16_t half)
{
    const uint32_t sign = uint32_t{half & 0x8000u} << 16;
    // Signed, because normalising a subnormal below takes it under zero.
    int32_t e = (half >> 10) & 0x1F;
    uint32_t m = half & 0x3FFu;
    // Infinity and NaN keep their mantissa bits, moved to the top of the float's mantissa.
    if (e == 31) return sign | 0x7F800000u | (m << 13);
    if (e == 0) {
        if (m == 0) return sign;
        e = 1;
        // Every half subnormal is a normal float, so the mantissa is shifted until its leading bit
        // reaches bit 10. For 0x0001 that takes 10 steps and e ends at -9, which gives a float
        // exponent of 103, or 2^-24.
        while ((m & 0x400u) == 0) {
            m <<= 1;
            --e;
        }
        m &= 0x3FFu;
    }
    // 112 is the difference of the exponent biases, 127 - 15: 0x3C00 has exponent 15 and becomes
    // 127, which is 1.0.
    return sign | (static_cast<uint32_t>(e + 112) << 23) | (m << 13);
}

namespace {

double HalfToDouble(uint16_t h)
{
    const uint32_t bits = half_to_float(h);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Round to nearest, ties to even, from a double (exact for sums and products of two halves).
uint16_t HalfFromDouble(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, 8);
    const auto sign = static_cast<uint16_t>((b >> 48) & 0x8000u);
    const int e = static_cast<int>((b >> 52) & 0x7FF);
    const uint64_t m = b & ((uint64_t{1} << 52) - 1);
    if (e == 0x7FF) return static_cast<uint16_t>(sign | (m != 0 ? 0x7E00u : 0x7C00u));
    // Zero and the subnormal doubles lie far below the smallest half, so only the sign is left.
    if (e == 0) return sign;
    int exponent = e - 1023 + 15;
    const uint64_t significand = m | (uint64_t{1} << 52);
    // A normal result keeps 11 of the 53 significand bits, hence 42. Below exponent 1 each step
    // shifts one more bit away, so exponent 0 uses 43.
    const int shift = exponent >= 1 ? 42 : 42 + 1 - exponent;
    if (shift >= 64) return sign;
    uint64_t mantissa = significand >> shift;
    const uint64_t rest = significand & ((uint64_t{1} << shift) - 1);
    const uint64_t halfway = uint64_t{1} << (shift - 1);
    // Compares the bits shifted out with exactly half a unit; on a tie it rounds up only when the
    // mantissa is odd.
    if (rest > halfway || (rest == halfway && (mantissa & 1) != 0)) ++mantissa;
    if (exponent < 1) return static_cast<uint16_t>(sign | mantissa);  // subnormal, or the smallest normal
    // Rounding up 0x7FF gives 0x800, one bit too many, so it is halved and the exponent raised.
    // This has to happen before the overflow test, because the carry can push the exponent to 31.
    if (mantissa == 0x800) {
        mantissa >>= 1;
        ++exponent;
    }
    // Too large for a half: 65504 + 65504 = 131008 has exponent 31 here and becomes infinity.
    if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
    // The mask removes the implicit leading bit, which the exponent already stands for.
    return static_cast<uint16_t>(sign | (exponent << 10) | (mantissa & 0x3FFu));
}

}  // namespace

// Works in double so that rounding happens once, at the end: 0x3C00 + 0x3C00 is 1.0 + 1.0 and
// gives 0x4000.
uint16_t half_add(uint16_t a, uint16_t b) { return HalfFromDouble(HalfToDouble(a) + HalfToDouble(b)); }
// Same path as the sum: 0x3E00 times 0x4000 is 1.5 * 2.0 and gives 0x4200, which is 3.0.
uint16_t half_mul(uint16_t a, uint16_t b) { return HalfFromDouble(HalfToDouble(a) * HalfToDouble(b)); }
