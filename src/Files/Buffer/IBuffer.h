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

// The first 20 bytes of a buffer file: "BUFF", version 1, three more words.
struct BufferFileHeader {
    uint32_t m_Magic;
    uint32_t m_Version;
    uint32_t m_Words[3];
};
constexpr uint32_t BUFFER_FILE_MAGIC = 0x46465542;  // "BUFF"

// Where surfaces come from: the renderer installs these. While any is null,
// no surface exists for a buffer.
struct BufferSurfaceHooks {
    bool (*exists)(int surface) = nullptr;
    // The whole surface as width x height 32-bit pixels, rows top first, in a
    // new block (ZTFree); null when it cannot be read.
    uint8_t* (*grab)(int surface, int* width, int* height) = nullptr;
    // The surface's size, and an upload of width x height 32-bit pixels into it.
    bool (*size)(int surface, int* width, int* height) = nullptr;
    void (*upload)(int surface, const uint8_t* pixels, int width, int height) = nullptr;
};
extern BufferSurfaceHooks g_BufferSurfaceHooks;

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

    // --- virtual operations, in slot order
    // Writes value converted to type at the aligned position: 0, -1 for a bad
    // type, -2 when there is no room (nothing written, the aligned position kept).
    virtual int Write(eBuffer_Type type, RValue* value);
    // Raw bytes (type 1 only, else -4) at the position, without alignment.
    virtual int WriteArray(eBuffer_Type type, const unsigned char* bytes, int length);
    // Reads one item into out: 0, or -1 (out the real -3) when it is not all there.
    // u32 and u64 give int64 values, the small integers and s32 int32 values,
    // floats reals, strings string values.
    virtual int Read(eBuffer_Type type, RValue* out);
    // Returns the new position.
    virtual int Seek(eBuffer_Seek base, int offset);
    // At an explicit offset, without alignment and without moving the position.
    virtual void Peek(int offset, eBuffer_Type type, RValue* out);
    virtual void Poke(int offset, eBuffer_Type type, RValue* value);
    // Bytes offset .. offset + size of the used range to a save-area file.
    virtual bool Save(const char* name, int offset, int size);
    // A file (save area, else bundle) copied in at destOffset.
    virtual bool Load(const char* name, int sourceOffset, int size, int destOffset);
    virtual void Base64encode(RValue* out, int offset, int size);
    virtual bool Base64decode(const char* text, int destOffset, int size);
    virtual void MD5(RValue* out, int offset, int size);
    virtual void SHA1(RValue* out, int offset, int size);
    virtual void CRC32(RValue* out, int offset, int size);
    // Resizes the block, keeping the bytes that fit; false for a negative size
    // and while buffer sounds play the bytes in place.
    virtual bool Resize(int newSize);
    virtual int Copy(int sourceOffset, int size, IBuffer* dest, int destOffset);
    virtual void Fill(int offset, int size, eBuffer_Type type, RValue* value, int stride, bool zeroGaps);
    virtual void GetSurface(int surface);
    virtual void SetSurface(int surface, int offset);
    // A new zlib stream (ZTFree) of the used range, or null.
    virtual uint8_t* Compress(int offset, int size, int& length);
    // The used range inflated into a new block (ZTFree), or null.
    virtual uint8_t* Decompress(int& length);

    // --- typed and raw helpers
    // A type-11 string through the scratch value.
    int Write(const char* text);
    // The next type-11 string as a new block (ZTFree), or null when none was read.
    char* ReadString();
    // size x count raw bytes at the position, without alignment; returns the bytes written.
    int Write(const void* bytes, int size, int count);
    // size x count raw bytes at the position; returns the bytes read.
    int Read(void* dest, int size, int count);

    // The range as a new block (ZTFree): from the used size, or with wraps from
    // the whole size continuing at 0 (size -1: the whole size).
    bool SaveToFileInMemory(uint8_t** bytes, int* length, int offset, int size, bool wraps);
    bool LoadFromFileInMemory(const uint8_t* bytes, int length, int sourceOffset, int size, int destOffset);

    int Tell() const { return m_Position; }
    int GetSize() const { return m_Size; }
    int GetUsedSize() const { return m_UsedSize; }
    unsigned char* GetData() const { return m_pData; }
    eBuffer_Format GetFormat() const { return m_Format; }
    // Bytes between the position and the end (0 when the position is past it).
    int BytesLeft() const { return m_Position < m_Size ? m_Size - m_Position : 0; }

    static int SizeOf(eBuffer_Type type);
    static int GetPOW2Alignment(int n);
    // Copies bytes into a buffer: the destination end offset, or -1.
    static int CopyMemoryToBuffer(IBuffer* dest, const uint8_t* bytes, int byteCount, int sourceOffset, int size,
                                  int destOffset, bool allowGrow, bool destWraps, bool sourceWraps);
    static int CopyMemoryToMemory(uint8_t* dest, int destSize, const uint8_t* bytes, int byteCount, int sourceOffset,
                                  int size, int destOffset, bool destWraps, bool sourceWraps);
    // Whether a file (save area, else bundle) or Base64 text begins with a buffer file header.
    static bool GetBufferFileHeader(const char* name, BufferFileHeader* header);
    static bool GetBufferFileHeaderFromBase64(const char* text, BufferFileHeader* header);

    unsigned char* m_pBlock;  // the allocation; every byte of it past the size is zero
    int m_BlockSize;          // at least size + alignment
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
    int m_AudioUseCount = 0;  // buffer sounds made from the buffer
    bool m_FreeWhenUnused = false;  // freed while sounds held it: goes with the last of them
    // Unique to this buffer for the program's life: ids are reused, this is not.
    uint64_t m_Serial;

protected:
    bool IsWrap() const { return m_Format == eBuffer_Format_Wrap; }
    void AlignPosition();
    // A wrap buffer's position at (or past) its size goes to 0, the phase advancing by the size.
    void WrapAtEnd();
    // Makes room for length bytes at the position; false when the buffer cannot.
    bool EnsureRoom(int length);
    // Raises the size to size, the new bytes zero; false when there is no room.
    bool Extend(int size);
    // Moves the bytes to a new zeroed block with room for capacity bytes,
    // keeping the first keep of them; false, with nothing changed, when no such
    // block can be had. The size is the caller's to set.
    bool MoveToNewBlock(int capacity, int keep);
    void CopyIn(const void* bytes, int length);
    void CopyOut(void* bytes, int length);
    void NoteUsed(int64_t end);
    // The used range [offset, offset + size) after clamping; false when empty.
    bool UsedRange(int& offset, int& size) const;
};

// The plain buffer.
class Buffer_Standard : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Standard() override;
};

// Bytes only (type 1), no alignment.
class Buffer_Fast : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Fast() override;

    int Write(eBuffer_Type type, RValue* value) override;
    int Read(eBuffer_Type type, RValue* out) override;
    void Peek(int offset, eBuffer_Type type, RValue* out) override;
    void Poke(int offset, eBuffer_Type type, RValue* value) override;
};

// IEEE binary16 conversions and arithmetic on the raw 16 bits.
uint16_t half_from_float(uint32_t bits);
uint32_t half_to_float(uint16_t half);
uint16_t half_add(uint16_t a, uint16_t b);
uint16_t half_mul(uint16_t a, uint16_t b);
