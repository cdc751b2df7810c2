/*
 * Carries bytes through a fixed circular block. Writes advance only the write index and reads only
 * the read index, both modulo the capacity, and the fill level is derived from the two. A transfer
 * takes the mutex once to measure and again to copy.
 */
#include "Platform/RingBuffer.h"

#include <cstdint>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

// Indices are 32-bit, so a ring larger than that range cannot be addressed.
constexpr uint64_t kMaxCapacity = INT32_MAX;

} // namespace

ZTRingBuffer::ZTRingBuffer(uint64_t capacity)
    : m_pMutex(nullptr), m_pData(nullptr), m_Capacity(0), m_ReadIndex(0), m_WriteIndex(0)
{
    if (capacity > 0 && capacity <= kMaxCapacity) {
        m_pData = static_cast<uint8_t*>(
            MemoryManager::Alloc(static_cast<size_t>(capacity), __FILE__, __LINE__, true));
        if (m_pData != nullptr) m_Capacity = capacity;
    }
    m_pMutex = new Mutex("ZTRingBufferMutex");
}

ZTRingBuffer::~ZTRingBuffer()
{
    MemoryManager::Free(m_pData);
    delete m_pMutex;
}

int ZTRingBuffer::LengthUsed()
{
    MutexLock lock(m_pMutex);
    if (m_Capacity == 0) return 0;
    // Adding the capacity first keeps the unsigned difference from wrapping below zero: with
    // capacity 8, read index 6 and write index 2, (8 + 2 - 6) % 8 gives 4.
    return static_cast<int>((m_Capacity + m_WriteIndex - m_ReadIndex) % m_Capacity);
}

int ZTRingBuffer::LengthFree()
{
    MutexLock lock(m_pMutex);
    if (m_Capacity == 0) return 0;
    return static_cast<int>((m_Capacity + m_ReadIndex - m_WriteIndex - 1) % m_Capacity);
}

int ZTRingBuffer::Write(const void* source, int length)
{
    if (length <= 0 || source == nullptr) return 0;
    // The count still holds after LengthFree drops the lock, because a concurrent reader can only
    // add room.
    int n = LengthFree();
    if (length < n) n = length;
    if (n == 0) return 0;

    MutexLock lock(m_pMutex);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    // Bytes up to the end of the block go first and the rest to its start: capacity 8, index 6 and
    // n 5 copy 2, then 3, and leave the index at 3.
    uint64_t first = m_Capacity - static_cast<uint64_t>(m_WriteIndex);
    if (first > static_cast<uint64_t>(n)) first = n;
    std::memcpy(m_pData + m_WriteIndex, from, first);
    std::memcpy(m_pData, from + first, n - first);
    m_WriteIndex = static_cast<int32_t>((m_WriteIndex + static_cast<uint64_t>(n)) % m_Capacity);
    return n;
}

int ZTRingBuffer::Read(void* destination, int length)
{
    if (length <= 0 || destination == nullptr) return 0;
    int n = LengthUsed();
    if (length < n) n = length;
    if (n == 0) return 0;

    MutexLock lock(m_pMutex);
    uint8_t* to = static_cast<uint8_t*>(destination);
    uint64_t first = m_Capacity - static_cast<uint64_t>(m_ReadIndex);
    if (first > static_cast<uint64_t>(n)) first = n;
    std::memcpy(to, m_pData + m_ReadIndex, first);
    std::memcpy(to + first, m_pData, n - first);
    m_ReadIndex = static_cast<int32_t>((m_ReadIndex + static_cast<uint64_t>(n)) % m_Capacity);
    return n;
}
