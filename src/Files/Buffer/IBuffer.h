// Typed binary buffer: a block of bytes with a position, a used size, an
// alignment and a behaviour at its end. Every access is checked against the size.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

// Value types; all multi-byte values are little-endian.
enum eBuffer_Type : int {
    eBuffer_None = 0,
    eBuffer_U8 = 1,
    eBuffer_S8 = 2,
    eBuffer_U16 = 3,
    eBuffer_S16 = 4,
    eBuffer_U32 = 5,
    eBuffer_S32 = 6,
    eBuffer_F16 = 7,
    eBuffer_F32 = 8,
    eBuffer_F64 = 9,
    eBuffer_Bool = 10,
    eBuffer_String = 11,  // zero-terminated text
    eBuffer_U64 = 12,
    eBuffer_Text = 13,    // text without its terminator
};

// Behaviour at the end of the buffer.
enum eBuffer_Format : int {
    eBuffer_Format_Fixed = 0,
    eBuffer_Format_Grow = 1,
    eBuffer_Format_Wrap = 2,
    eBuffer_Format_Fast = 3,
    eBuffer_Format_VBuffer = 4,
};

enum eBuffer_Seek : int {
    eBuffer_Start = 0,
    eBuffer_Relative = 1,
    eBuffer_End = 2,
};

class IBuffer {
public:
    // No memory, grow format, alignment 1.
    IBuffer();
    // size zero-filled bytes, data aligned to the power-of-two alignment.
    IBuffer(int size, eBuffer_Format format, int alignment);
    // Over memory that the caller gives (not copied); freed with the buffer when owns.
    IBuffer(void* memory, int size, eBuffer_Format format, int alignment, bool owns);
    virtual ~IBuffer();

    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Writes value converted to type at the aligned position: 0, -1 for a bad
    // type or a value that cannot be written as it, -2 when there is no room.
    virtual int Write(eBuffer_Type type, RValue* value);
    // Raw bytes (type 1 only, else -4) at the position, without alignment.
    virtual int WriteArray(eBuffer_Type type, const unsigned char* bytes, int length);
    // Reads one item into out: 0, or -1 (out the real -3) when it is not all there.
    // u32 and u64 give int64 values, the small integers and s32 int32 values,
    // floats reals, strings string values.
    virtual int Read(eBuffer_Type type, RValue* out);
    // Returns the new position.
    virtual int Seek(eBuffer_Seek base, int offset);
    // Resizes the block, keeping the bytes that fit; false for a negative size.
    virtual bool Resize(int newSize);

    // A type-11 string through the scratch value.
    int Write(const char* text);
    // The next type-11 string as a new block (ZTFree), or null when none was read.
    char* ReadString();

    int Tell() const { return m_Position; }
    int GetSize() const { return m_Size; }
    int GetUsedSize() const { return m_UsedSize; }
    unsigned char* GetData() const { return m_pData; }
    eBuffer_Format GetFormat() const { return m_Format; }
    // Bytes between the position and the end (0 when the position is past it).
    int BytesLeft() const { return m_Position < m_Size ? m_Size - m_Position : 0; }

    static int SizeOf(eBuffer_Type type);
    static int GetPOW2Alignment(int n);

    unsigned char* m_pBlock;  // the allocation
    int m_BlockSize;          // size + alignment
    unsigned char* m_pData;   // first byte, the block rounded up to the alignment
    int m_Size;               // usable bytes
    int m_Alignment;          // a power of two
    eBuffer_Format m_Format;
    int m_Position;           // may lie past m_Size; the next access treats that as the end
    int m_UsedSize;           // highest position written, never above m_Size
    int m_WrapPhase;          // wrap buffers: bytes passed over the end, modulo the alignment
    RValue m_Temp;            // scratch value for typed access
    bool m_OwnsBlock;
    int m_UserCount;          // pending asynchronous loads

protected:
    void AlignPosition();
    // Makes room for length bytes at the position; false when the buffer cannot.
    bool EnsureRoom(int length);
    void CopyIn(const void* bytes, int length);
    void CopyOut(void* bytes, int length);
};

// The plain buffer.
class Buffer_Standard : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Standard() override;
};
