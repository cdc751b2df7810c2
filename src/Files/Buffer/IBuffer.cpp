// Typed binary buffer.
#include "Files/Buffer/IBuffer.h"

#include <climits>
#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/RefString.h"

namespace {

constexpr int kMaxAlignment = 1024;

inline bool IsWrap(eBuffer_Format format) { return format == eBuffer_Format_Wrap; }

inline void SetReal(RValue* value, double d)
{
    value->v64 = 0;
    value->flags = 0;
    value->kind = VALUE_REAL;
    value->val = d;
}

// Allocates size + alignment zeroed bytes and points data at the first aligned byte.
bool AllocateBlock(int size, int alignment, unsigned char*& block, int& blockSize, unsigned char*& data)
{
    int64_t bytes = int64_t{size} + alignment;
    if (bytes > INT_MAX) return false;
    auto* p = static_cast<unsigned char*>(ZTAlloc(static_cast<size_t>(bytes)));
    if (p == nullptr) return false;
    std::memset(p, 0, static_cast<size_t>(bytes));
    uintptr_t address = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (address + static_cast<uintptr_t>(alignment) - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    block = p;
    blockSize = static_cast<int>(bytes);
    data = p + (aligned - address);
    return true;
}

}  // namespace

IBuffer::IBuffer()
    : m_pBlock(nullptr), m_BlockSize(0), m_pData(nullptr), m_Size(0), m_Alignment(1),
      m_Format(eBuffer_Format_Grow), m_Position(0), m_UsedSize(0), m_WrapPhase(0), m_OwnsBlock(true),
      m_UserCount(0)
{
    SetReal(&m_Temp, 0.0);
}

IBuffer::IBuffer(int size, eBuffer_Format format, int alignment) : IBuffer()
{
    m_Format = format;
    m_Alignment = GetPOW2Alignment(alignment);
    if (size < 0) size = 0;
    if (AllocateBlock(size, m_Alignment, m_pBlock, m_BlockSize, m_pData)) m_Size = size;
}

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
    if (m_OwnsBlock && m_pBlock != nullptr) ZTFree(m_pBlock);
    FREE_RValue(&m_Temp);
    m_pBlock = nullptr;
    m_pData = nullptr;
    m_Size = 0;
    m_BlockSize = 0;
    m_UsedSize = 0;
}

Buffer_Standard::~Buffer_Standard() = default;

int IBuffer::SizeOf(eBuffer_Type type)
{
    static const int kSizes[] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8};
    return type >= 1 && type <= 12 ? kSizes[type] : 0;
}

int IBuffer::GetPOW2Alignment(int n)
{
    if (n < 2) return 1;
    int a = 2;
    while (a < n && a < kMaxAlignment) a <<= 1;
    return a;
}

void IBuffer::AlignPosition()
{
    int64_t a = m_Alignment;
    int64_t position = m_Position < 0 ? 0 : m_Position;
    position = ((position + m_WrapPhase + a - 1) & ~(a - 1)) - m_WrapPhase;
    if (IsWrap(m_Format) && m_Size > 0) {
        while (position >= m_Size) {
            position -= m_Size;
            m_WrapPhase = static_cast<int>((m_WrapPhase + m_Size % a) % a);
        }
    }
    m_Position = position > INT_MAX ? INT_MAX : static_cast<int>(position);
}

bool IBuffer::Resize(int newSize)
{
    if (newSize < 0) return false;
    unsigned char* block = nullptr;
    unsigned char* data = nullptr;
    int blockSize = 0;
    if (!AllocateBlock(newSize, m_Alignment, block, blockSize, data)) return false;
    if (m_pData != nullptr) std::memcpy(data, m_pData, static_cast<size_t>(m_Size < newSize ? m_Size : newSize));
    if (m_OwnsBlock && m_pBlock != nullptr) ZTFree(m_pBlock);
    m_pBlock = block;
    m_BlockSize = blockSize;
    m_pData = data;
    m_Size = newSize;
    m_OwnsBlock = true;
    if (m_Position >= newSize) {
        m_Position = 0;
        m_WrapPhase = 0;
    }
    if (m_UsedSize < m_Position) m_UsedSize = m_Position;
    if (m_UsedSize > newSize) m_UsedSize = newSize;
    return true;
}

bool IBuffer::EnsureRoom(int length)
{
    int64_t needed = int64_t{m_Position} + length;
    if (needed <= m_Size) return true;
    if (IsWrap(m_Format)) return m_Size > 0;
    if (m_Format != eBuffer_Format_Grow) return false;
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
    if (int64_t{m_Position} + length <= m_Size) {
        std::memcpy(m_pData + m_Position, source, static_cast<size_t>(length));
        m_Position += length;
    } else {
        // Only wrap buffers get here: the value continues at offset 0.
        for (int i = 0; i < length; ++i) {
            if (m_Position >= m_Size) {
                m_Position = 0;
                m_WrapPhase = (m_WrapPhase + m_Size % m_Alignment) % m_Alignment;
            }
            m_pData[m_Position++] = source[i];
        }
    }
    if (m_UsedSize < m_Position) m_UsedSize = m_Position > m_Size ? m_Size : m_Position;
}

void IBuffer::CopyOut(void* bytes, int length)
{
    auto* target = static_cast<unsigned char*>(bytes);
    if (int64_t{m_Position} + length <= m_Size) {
        std::memcpy(target, m_pData + m_Position, static_cast<size_t>(length));
        m_Position += length;
        return;
    }
    for (int i = 0; i < length; ++i) {
        if (m_Position >= m_Size) {
            m_Position = 0;
            m_WrapPhase = (m_WrapPhase + m_Size % m_Alignment) % m_Alignment;
        }
        target[i] = m_pData[m_Position++];
    }
}

int IBuffer::Write(eBuffer_Type type, RValue* value)
{
    if (type < eBuffer_U8 || type > eBuffer_Text) return -1;
    AlignPosition();
    if (m_Position >= m_Size && !IsWrap(m_Format) && m_Format != eBuffer_Format_Grow) return -2;

    unsigned char bytes[8];
    const void* source = bytes;
    int length = SizeOf(type);
    switch (type) {
    case eBuffer_U8:
    case eBuffer_S8:
        bytes[0] = static_cast<unsigned char>(ZTGetInt32(value, 0));
        break;
    case eBuffer_U16: {
        auto n = static_cast<uint16_t>(ZTGetUint32(value, 0));
        std::memcpy(bytes, &n, 2);
        break;
    }
    case eBuffer_S16: {
        auto n = static_cast<uint16_t>(ZTGetInt32(value, 0));
        std::memcpy(bytes, &n, 2);
        break;
    }
    case eBuffer_U32: {
        uint32_t n = ZTGetUint32(value, 0);
        std::memcpy(bytes, &n, 4);
        break;
    }
    case eBuffer_S32: {
        int32_t n = ZTGetInt32(value, 0);
        std::memcpy(bytes, &n, 4);
        break;
    }
    case eBuffer_F32: {
        float f = ZTGetFloat(value, 0);
        std::memcpy(bytes, &f, 4);
        break;
    }
    case eBuffer_F64: {
        double d = ZTGetReal(value, 0);
        std::memcpy(bytes, &d, 8);
        break;
    }
    case eBuffer_Bool:
        bytes[0] = ZTGetBool(value, 0) ? 1 : 0;
        break;
    case eBuffer_U64: {
        int64_t n = INT64_RValue(value);
        std::memcpy(bytes, &n, 8);
        break;
    }
    case eBuffer_String:
    case eBuffer_Text: {
        const char* text;
        if ((value->kind & MASK_KIND_RVALUE) == VALUE_STRING)
            text = value->pRefString != nullptr && value->pRefString->get() != nullptr ? value->pRefString->get() : "";
        else
            text = ZTGetString(value, 0);
        size_t textLength = std::strlen(text) + (type == eBuffer_String ? 1 : 0);
        if (textLength > INT_MAX) return -2;
        source = text;
        length = static_cast<int>(textLength);
        break;
    }
    default:
        // Half floats come with the full buffer functions.
        return -1;
    }

    if (length == 0) return 0;
    if (!EnsureRoom(length)) return -2;
    CopyIn(source, length);
    return 0;
}

int IBuffer::WriteArray(eBuffer_Type type, const unsigned char* bytes, int length)
{
    if (type != eBuffer_U8) return -4;
    if (bytes == nullptr || length <= 0) return 0;
    if (m_Position < 0) m_Position = 0;
    int64_t needed = int64_t{m_Position} + length;
    if (needed > m_Size) {
        if (m_Format != eBuffer_Format_Grow) return -2;
        int64_t size = int64_t{m_Size} * 2;
        if (size < needed) size = needed;
        if (size > INT_MAX || !Resize(static_cast<int>(size))) return -2;
    }
    std::memcpy(m_pData + m_Position, bytes, static_cast<size_t>(length));
    m_Position += length;
    if (m_UsedSize < m_Position) m_UsedSize = m_Position;
    return 0;
}

int IBuffer::Read(eBuffer_Type type, RValue* out)
{
    SetReal(out, 0.0);
    if (type < eBuffer_U8 || type > eBuffer_Text) return -1;
    AlignPosition();
    if (m_Position >= m_Size) {
        out->val = -3.0;
        return -1;
    }

    if (type == eBuffer_String || type == eBuffer_Text) {
        // The text ends at its zero byte or at the end of the buffer; strings never wrap.
        const char* text = reinterpret_cast<const char*>(m_pData + m_Position);
        size_t length = ZTstrnlen(text, static_cast<size_t>(m_Size - m_Position));
        char* copy = static_cast<char*>(ZTAlloc(length + 1));
        if (copy != nullptr) {
            std::memcpy(copy, text, length);
            copy[length] = 0;
        }
        // The record takes the copy over; lengths here fit the buffer's int size.
        out->pRefString = new RefString{copy, 1, copy != nullptr ? static_cast<int32_t>(length) : 0};
        out->kind = VALUE_STRING;
        m_Position += static_cast<int>(length) + 1;
        return 0;
    }

    int length = SizeOf(type);
    if (length == 0) return -1;  // half floats come with the full buffer functions
    if (int64_t{m_Position} + length > m_Size && !IsWrap(m_Format)) {
        out->val = -3.0;
        return -1;
    }
    unsigned char bytes[8];
    CopyOut(bytes, length);

    switch (type) {
    case eBuffer_U8:
        out->kind = VALUE_INT32;
        out->v32 = bytes[0];
        break;
    case eBuffer_S8:
        out->kind = VALUE_INT32;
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
    case eBuffer_F32: {
        float f;
        std::memcpy(&f, bytes, 4);
        out->val = f;
        break;
    }
    case eBuffer_F64:
        std::memcpy(&out->val, bytes, 8);
        break;
    case eBuffer_Bool:
        out->kind = VALUE_INT32;
        out->v32 = bytes[0];
        break;
    case eBuffer_U64:
        out->kind = VALUE_INT64;
        std::memcpy(&out->v64, bytes, 8);
        break;
    default:
        break;
    }
    return 0;
}

int IBuffer::Seek(eBuffer_Seek base, int offset)
{
    switch (base) {
    case eBuffer_Start:
        m_Position = offset < 0 ? 0 : offset;
        m_WrapPhase = 0;
        break;
    case eBuffer_Relative: {
        int64_t position = int64_t{m_Position} + offset;
        if (IsWrap(m_Format) && m_Size > 0) {
            int64_t a = m_Alignment;
            while (position < 0) {
                position += m_Size;
                m_WrapPhase = static_cast<int>((a + m_WrapPhase - m_Size % a) % a);
            }
            while (position >= m_Size) {
                position -= m_Size;
                m_WrapPhase = static_cast<int>((m_Size + m_WrapPhase) % a);
            }
        } else if (position < 0) {
            position = 0;
        }
        m_Position = position > INT_MAX ? INT_MAX : static_cast<int>(position);
        break;
    }
    case eBuffer_End:
        m_Position = offset > m_Size ? 0 : m_Size - (offset < 0 ? 0 : offset);
        m_WrapPhase = 0;
        break;
    default:
        break;
    }
    return m_Position;
}

int IBuffer::Write(const char* text)
{
    // A missing text goes out as the one-byte text 0x04, the buffer's mark for "no text".
    ZTCreateString(&m_Temp, text != nullptr ? text : "\x04");
    int result = Write(eBuffer_String, &m_Temp);
    FREE_RValue(&m_Temp);
    SetReal(&m_Temp, 0.0);
    return result;
}

char* IBuffer::ReadString()
{
    if (Read(eBuffer_String, &m_Temp) != 0 || m_Temp.kind != VALUE_STRING) {
        FREE_RValue(&m_Temp);
        SetReal(&m_Temp, 0.0);
        return nullptr;
    }
    char* copy = ZTStrDup(m_Temp.pRefString != nullptr ? m_Temp.pRefString->get() : nullptr);
    FREE_RValue(&m_Temp);
    SetReal(&m_Temp, 0.0);
    return copy;
}
