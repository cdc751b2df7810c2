// Typed fields of saved-state blocks over a buffer (saved games, rooms,
// instances, cameras). The writer remembers the first write that found no
// room; the reader the first short read, after which the block counts as
// damaged and every further read gives 0.
#pragma once

#include <cstdint>

#include "Files/Buffer/IBuffer.h"

class BufferFieldWriter {
public:
    explicit BufferFieldWriter(IBuffer* buffer) : m_pBuffer(buffer) {}

    void S32(int32_t value) { Put(eBuffer_S32, value); }
    void U32(uint32_t value) { Put(eBuffer_U32, value); }
    void F32(float value) { Put(eBuffer_F32, value); }
    void F64(double value) { Put(eBuffer_F64, value); }
    void Bool(bool value) { Put(eBuffer_S32, value ? 1.0 : 0.0); }
    // A null text is written as an empty one.
    void String(const char* text);
    bool Ok() const { return m_ok; }

private:
    void Put(eBuffer_Type type, double value);
    IBuffer* m_pBuffer;
    bool m_ok = true;
};

class BufferFieldReader {
public:
    explicit BufferFieldReader(IBuffer* buffer) : m_pBuffer(buffer) {}

    int32_t S32() { return int32_t(Get(eBuffer_S32)); }
    uint32_t U32() { return uint32_t(Get(eBuffer_U32)); }
    float F32() { return float(Get(eBuffer_F32)); }
    double F64() { return Get(eBuffer_F64); }
    bool Bool() { return S32() != 0; }
    // A new block (ZTFree); null once the block is damaged.
    char* String();
    // A count of records of at least minBytes each that must also stay within
    // cap: the count, or -1 with the block damaged.
    int32_t Count(int minBytes, int64_t cap);
    // Bytes between the position and the buffer's end.
    int64_t Left() const { return m_ok ? m_pBuffer->BytesLeft() : 0; }
    bool Ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    IBuffer* Buffer() const { return m_pBuffer; }

private:
    double Get(eBuffer_Type type);
    IBuffer* m_pBuffer;
    bool m_ok = true;
};
