// Byte ring between one writer thread and one reader thread.
#pragma once

#include <cstdint>

class Mutex;

// Empty when the indices are equal; holds at most capacity - 1 bytes, so that one free byte
// tells full from empty. A ring of capacity 0 (or one whose block could not be allocated)
// holds nothing: every transfer moves 0 bytes.
// Several writers or several readers must be serialised by the owner.
class ZTRingBuffer {
public:
    explicit ZTRingBuffer(uint64_t capacity);
    ~ZTRingBuffer();

    ZTRingBuffer(const ZTRingBuffer&) = delete;
    ZTRingBuffer& operator=(const ZTRingBuffer&) = delete;

    int LengthUsed();
    int LengthFree();
    // Never block: they move as many bytes as fit or as are stored, possibly none.
    int Write(const void* source, int length);
    int Read(void* destination, int length);

    Mutex* m_pMutex;
    uint8_t* m_pData;
    uint64_t m_Capacity;
    int32_t m_ReadIndex;
    int32_t m_WriteIndex;
};
