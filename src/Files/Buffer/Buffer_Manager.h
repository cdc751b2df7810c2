// The buffer table: scripts and the runner's other subsystems name buffers by
// their index here. The first allocation makes 32 slots and a full table
// doubles; the lowest free slot is taken first. A slot is reserved under
// "Buffer_Alloc" before its buffer is made, so that a buffer may be created
// from another thread; lookups take no lock and belong to the main thread,
// inside the step that holds the buffer mutex.
#pragma once

#include <cstdint>

#include "Files/Buffer/IBuffer.h"
#include "Platform/FreeIds.h"

class Mutex;

struct BufferTable {
    IBuffer** m_pSlots = nullptr;
    int m_Size = 0;  // slots, not live buffers
    // Marks every empty slot, so that a reservation finds the lowest at once.
    FreeIds m_free;
};
extern BufferTable g_Buffers;

// The buffer mutex: the frame holds it around each step. Made by InitBufferFunctions.
extern Mutex* g_pBufferMutex;

// "Buffer_Alloc", made on first use whichever thread comes first.
Mutex* BufferAllocMutex();

// The buffer of a valid id, or null (outside the table, free or reserved).
IBuffer* GetIBuffer(int id);
// The buffer whose data starts at address, or null.
IBuffer* GetIBuffer(const void* address);
int BufferManager_GetBufferCount();
// Reserves the lowest free slot (growing the table); -1 when memory runs out.
int AllocBuffer();
// A new buffer of format 0, 1, 2 or 4 (standard) or 3 (fast); any other
// format is reported and gives -1 with no slot taken.
int CreateBuffer(int size, eBuffer_Format format, int alignment);
// A buffer over memory: a fast buffer copies it (the memory stays the
// caller's); other formats use the memory itself, freed with the buffer when
// owns. The used size is size.
int AllocateIBuffer(void* memory, int size, bool owns, eBuffer_Format format, int alignment);
// Stores buffer in the reserved slot id (a later allocation's), or frees the slot for null.
void BufferManager_Store(int id, IBuffer* buffer);
// Frees the buffer, unless buffer sounds still play its bytes.
void FreeIBuffer(int id);

// A buffer of the table that the runner keeps between calls (a video's
// frames, a recording's output, a packet kept for resending). A script may
// delete its id by mistake (a stale id deleted twice) and a later buffer may
// take the id; the handle then names no buffer, never the newcomer.
struct BufferHandle {
    int id = -1;
    uint64_t serial = 0;
};
// The handle of the buffer that id names now (id -1 when none).
BufferHandle BufferHandleOf(int id);
// The buffer while the handle's slot still holds it, else null.
IBuffer* GetIBuffer(const BufferHandle& handle);
// Frees the buffer while the slot still holds it; another buffer there is left alone.
void FreeIBuffer(const BufferHandle& handle);
// Live buffers; last = the highest live id (-1 when none), tableSize = the slot count.
int CountBuffers(int& last, int& tableSize);
// Game end: every buffer goes, every slot is freed.
void FreeAllBuffers();
void TestBuffers();

// Raw bytes at the buffer's position; "Illegal Buffer Index %d" and -1 for a bad id.
int Buffer_Write_Array(int id, const unsigned char* bytes, int length);
// buffer_write for compiled code: the write's result, or the error and -1.
int ZTHVL_BUFFER_Write(int id, int type, RValue* value);

// Makes both mutexes and registers the buffer built-ins.
void InitBufferFunctions();
