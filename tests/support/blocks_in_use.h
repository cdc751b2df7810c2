// Blocks the memory manager has handed out and not taken back (pool blocks
// and large blocks), and their bytes, for tests that check a path frees what
// it took or keeps within a bound. Blocks inside pool pages are out of the
// leak checker's sight.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Platform/MemoryManager.h"
#include "support/manager_locked.h"

namespace test_support {

inline int32_t PoolBlocksInUse()
{
    ManagerLocked locked;
    int32_t n = 0;
    for (const CBucketBase* b : std::initializer_list<const CBucketBase*>{
             &__8byte, &__16byte, &__32byte, &__64byte, &__128byte, &__256byte, &__512byte, &__16Kbyte})
        n += b->m_InUse;
    return n;
}

inline int64_t BlocksInUse()
{
    ManagerLocked locked;
    return int64_t{MemoryManager::m_StandardCount} + PoolBlocksInUse();
}

// Bytes of every block handed out and not taken back, pool blocks at their block size.
inline int64_t HeapBytesInUse()
{
    ManagerLocked locked;
    int64_t bytes = int64_t(MemoryManager::m_InUse);
    for (const CBucketBase* b : std::initializer_list<const CBucketBase*>{
             &__8byte, &__16byte, &__32byte, &__64byte, &__128byte, &__256byte, &__512byte, &__16Kbyte})
        bytes += int64_t(b->m_InUse) * b->GetSize();
    return bytes;
}

}  // namespace test_support
