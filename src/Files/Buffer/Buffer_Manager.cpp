// The buffer table: slot reservation under "Buffer_Alloc", lookups, release
// and the game-end sweep.
#include "Files/Buffer/Buffer_Manager.h"

#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// The position in this table is the buffer's id. A slot is null when free, kReserved between
// AllocBuffer and BufferManager_Store, and otherwise points to a live buffer.
BufferTable g_Buffers;
Mutex* g_pBufferMutex = nullptr;

namespace {

constexpr int kManagerFirstTableSize = 32;

// What a reserved slot holds until its buffer is stored: never handed out.
unsigned char s_reservation;
// The address of a private byte cannot equal that of a real buffer. It serves for comparison only
// and must not be followed, so raw slots go through Live first.
IBuffer* const kReserved = reinterpret_cast<IBuffer*>(&s_reservation);

inline bool Live(IBuffer* buffer) { return buffer != nullptr && buffer != kReserved; }

Mutex* AllocMutex() { return BufferAllocMutex(); }

}  // namespace

Mutex* BufferAllocMutex()
{
    // Made on the first call, which C++ guarantees happens once even with several threads, and not
    // destroyed at exit.
    static Mutex* const s_mutex = new Mutex("Buffer_Alloc");
    return s_mutex;
}

IBuffer* GetIBuffer(int id)
{
    if (id < 0 || id >= g_Buffers.m_Size) return nullptr;
    IBuffer* buffer = g_Buffers.m_pSlots[id];
    return Live(buffer) ? buffer : nullptr;
}

IBuffer* GetIBuffer(const void* address)
{
    if (address == nullptr) return nullptr;
    // Matches only the start of a buffer's data, not an address inside it, by a walk through the
    // whole table.
    for (int i = 0; i < g_Buffers.m_Size; ++i) {
        IBuffer* buffer = g_Buffers.m_pSlots[i];
        if (Live(buffer) && buffer->GetData() == address) return buffer;
    }
    return nullptr;
}

int BufferManager_GetBufferCount() { return g_Buffers.m_Size; }

int AllocBuffer()
{
    MutexLock lock(AllocMutex());
    const int free = g_Buffers.m_free.LowestEmpty(0, g_Buffers.m_Size, [](int i) { return g_Buffers.m_pSlots[i] == nullptr; });
    if (free >= 0) {
        // Reserved before the lock is let go, so a second caller cannot be given the same id.
        g_Buffers.m_pSlots[free] = kReserved;
        g_Buffers.m_free.Unmark(free);
        return free;
    }
    const int old = g_Buffers.m_Size;
    if (old > INT32_MAX / 2) return -1;
    // The table starts with 32 slots and doubles when full: the first call returns id 0, and the
    // call that finds all 32 taken grows the table to 64 and returns 32.
    const int size = old == 0 ? kManagerFirstTableSize : old * 2;
    auto** slots = static_cast<IBuffer**>(
        MemoryManager::ReAlloc(g_Buffers.m_pSlots, sizeof(IBuffer*) * static_cast<size_t>(size), __FILE__, __LINE__));
    if (slots == nullptr) return -1;
    for (int i = old; i < size; ++i) slots[i] = nullptr;
    slots[old] = kReserved;
    // Marking starts at old + 1 because slot old is the one being returned.
    for (int i = old + 1; i < size; ++i) g_Buffers.m_free.Mark(i);
    g_Buffers.m_pSlots = slots;
    g_Buffers.m_Size = size;
    return old;
}

void BufferManager_Store(int id, IBuffer* buffer)
{
    // A negative id means AllocBuffer found no slot. The buffer is deleted here, so creators can
    // pass the id on unchecked and return it as their own failure.
    if (id < 0) {
        delete buffer;
        return;
    }
    MutexLock lock(AllocMutex());
    if (id >= g_Buffers.m_Size) return;
    g_Buffers.m_pSlots[id] = buffer;
    // Storing null gives a reserved slot back for reuse.
    if (buffer == nullptr) g_Buffers.m_free.Mark(id);
}

int CreateBuffer(int size, eBuffer_Format format, int alignment)
{
    IBuffer* buffer = nullptr;
    switch (format) {
    case eBuffer_Format_Fixed:
    case eBuffer_Format_Grow:
    case eBuffer_Format_Wrap:
    case eBuffer_Format_VBuffer: buffer = new Buffer_Standard(size, format, alignment); break;
    case eBuffer_Format_Fast: buffer = new Buffer_Fast(size, format, alignment); break;
    default:
        ZTError("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                "buffer_vbuffer");
        return -1;
    }
    // The slot is reserved only after the buffer is built, so an unknown format returns without
    // having taken one.
    const int id = AllocBuffer();
    BufferManager_Store(id, buffer);
    return id;
}

int AllocateIBuffer(void* memory, int size, bool owns, eBuffer_Format format, int alignment)
{
    IBuffer* buffer;
    if (format == eBuffer_Format_Fast) {
        buffer = new Buffer_Fast(size, format, alignment);
        // A fast buffer receives the bytes by a write, and the seek then puts the position back at
        // the start.
        buffer->WriteArray(eBuffer_U8, static_cast<const unsigned char*>(memory), size);
        buffer->Seek(eBuffer_Start, 0);
    } else {
        buffer = new Buffer_Standard(memory, size, format, alignment, owns);
    }
    // The block arrives already filled, so its full size counts as used.
    buffer->m_UsedSize = buffer->GetSize();
    const int id = AllocBuffer();
    BufferManager_Store(id, buffer);
    return id;
}

void FreeIBuffer(int id)
{
    IBuffer* buffer = GetIBuffer(id);
    if (buffer == nullptr) return;
    // Buffer sounds play the bytes in place: the buffer goes when the last of them is freed.
    if (buffer->m_AudioUseCount > 0) {
        // The slot is kept, so the id goes on working until the sounds are done.
        buffer->m_FreeWhenUnused = true;
        return;
    }
    {
        MutexLock lock(AllocMutex());
        g_Buffers.m_pSlots[id] = nullptr;
        g_Buffers.m_free.Mark(id);
    }
    // The slot is emptied first, so lookups no longer find the buffer, and the delete runs outside
    // the lock.
    delete buffer;
}

BufferHandle BufferHandleOf(int id)
{
    const IBuffer* buffer = GetIBuffer(id);
    return buffer != nullptr ? BufferHandle{id, buffer->m_Serial} : BufferHandle{};
}

IBuffer* GetIBuffer(const BufferHandle& handle)
{
    IBuffer* buffer = GetIBuffer(handle.id);
    // The serial catches an id that has been reused: if slot 3 was freed and now holds another
    // buffer, a handle whose serial differs gives null instead of the newcomer.
    return buffer != nullptr && buffer->m_Serial == handle.serial ? buffer : nullptr;
}

void FreeIBuffer(const BufferHandle& handle)
{
    if (GetIBuffer(handle) != nullptr) FreeIBuffer(handle.id);
}

// With live buffers at 0 and 5 in a table of 32, this returns 2 and sets last to 5 and tableSize
// to 32. Reserved slots are not counted, and last stays -1 when nothing is live.
int CountBuffers(int& last, int& tableSize)
{
    int live = 0;
    last = -1;
    for (int i = 0; i < g_Buffers.m_Size; ++i)
        if (Live(g_Buffers.m_pSlots[i])) {
            ++live;
            last = i;
        }
    tableSize = g_Buffers.m_Size;
    return live;
}

void FreeAllBuffers()
{
    // Empty slots are passed over by FreeIBuffer, and buffers still used by sounds are only marked
    // for release.
    for (int i = 0; i < g_Buffers.m_Size; ++i) FreeIBuffer(i);
}

void TestBuffers() {}

int Buffer_Write_Array(int id, const unsigned char* bytes, int length)
{
    IBuffer* buffer = GetIBuffer(id);
    if (buffer == nullptr) {
        ZTError("Illegal Buffer Index %d", id);
        return -1;
    }
    return buffer->WriteArray(eBuffer_U8, bytes, length);
}

int ZTHVL_BUFFER_Write(int id, int type, RValue* value)
{
    IBuffer* buffer = GetIBuffer(id);
    if (buffer == nullptr) {
        ZTError("Illegal Buffer Index %d", id);
        return -1;
    }
    // A result of 0 means the value was written, which is what BufferFieldWriter tests for.
    return buffer->Write(static_cast<eBuffer_Type>(type), value);
}
