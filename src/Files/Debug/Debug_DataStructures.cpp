// The debugger's view of the data structures: the table sizes, paged dumps
// and single-element pokes.
#include <algorithm>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/Debug_Dumps.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

using namespace Function_Data_Structures;

namespace {

// Largest run of elements one reply carries. A negative start asks for the whole structure, and
// one with more elements than this answers with its size and a count of 0, so it has to be fetched
// in pages.
constexpr int kPage = 50;
// Cell limit for sending a grid whole: 20 by 20 just fits, 21 by 20 makes 420 and does not.
constexpr int64_t kWholeGridCells = 400;
// Takes the place of the size word when the id finds no structure; no count and no elements follow
// it.
constexpr uint32_t kMissing = 0xFFFFFFFFu;

// These numbers travel in requests and replies, so they must stay as the other end of the
// connection knows them.
enum eDebugDSKind : uint32_t { kList = 0, kMap = 1, kStack = 2, kQueue = 3, kPriority = 4, kGrid = 5 };

// The old element is released and the new one copied in while the
// structure's proxy holds what is stored.
void PokeSlot(RValue* slot, RValue& value, DS_GCProxy*& proxy, int kind, void* structure)
{
    // Has to come before the store scope below, which is built from whatever the proxy field holds
    // by then.
    if (DS_NeedsProxy(&value)) DS_EnsureProxy(proxy, kind, structure);
    DS_ClearValue(slot);
    DS_StoreScope scope(proxy);
    COPY_RValue(slot, &value);
}

}  // namespace

void VM::GetStructureCounts(Buffer_Standard* out)
{
    // The order on the wire is list, stack, map, queue, priority, grid, which is not the numbering
    // of eDebugDSKind: maps are third here but have number 1 there. The figures are the same table
    // lengths that DS_Find receives.
    for (int32_t size : {listnumb, stacknumb, mapnumb, queuenumb, prionumb, gridnumb}) DebugPut32(out, uint32_t(size));
}

// Writes the size and count words that open a page and returns the number of elements the caller
// still has to write. A negative start is changed to 0 in the caller's variable, so it can be used
// as an index afterwards. Size 30 with start -1 gives 30, size 120 with start -1 gives 0, and size
// 120 with start 100 gives min(20, 50) = 20.
int VM::WriteDSSizeCount(Buffer_Standard* out, int size, int& start)
{
    int count;
    if (start < 0) {
        start = 0;
        count = size <= kPage ? size : 0;
    } else {
        count = std::min(size - start, kPage);
    }
    DebugPut32(out, uint32_t(size));
    DebugPut32(out, uint32_t(count));
    return count;
}

void VM::GetDSList(Buffer_Standard* out, int id, int start)
{
    CDS_List* list = DS_Find(thelists, listnumb, id);
    if (list == nullptr) return DebugPut32(out, kMissing);
    const int count = WriteDSSizeCount(out, list->m_Count, start);
    for (int i = 0; i < count; ++i) WriteRValueToBuffer(&list->m_pItems[start + i], out);
}

void VM::GetDSStack(Buffer_Standard* out, int id, int start)
{
    CDS_Stack* stack = DS_Find(thestacks, stacknumb, id);
    if (stack == nullptr) return DebugPut32(out, kMissing);
    const int count = WriteDSSizeCount(out, stack->m_Count, start);
    // Pages run from the top of the stack downwards: with 5 elements and start 0, the first one
    // written is slot 5 - 1 - 0 - 0 = 4.
    for (int i = 0; i < count; ++i) WriteRValueToBuffer(&stack->m_pItems[stack->m_Count - 1 - start - i], out);
}

void VM::GetDSQueue(Buffer_Standard* out, int id, int start)
{
    CDS_Queue* queue = DS_Find(thequeues, queuenumb, id);
    if (queue == nullptr) return DebugPut32(out, kMissing);
    const int count = WriteDSSizeCount(out, queue->Size(), start);
    // Position 0 is the slot at m_Head, not the start of the array; PokeDSQueue counts the same
    // way.
    for (int i = 0; i < count; ++i) WriteRValueToBuffer(&queue->m_pItems[queue->m_Head + start + i], out);
}

void VM::GetDSPriority(Buffer_Standard* out, int id, int start)
{
    CDS_Priority* priority = DS_Find(theprio, prionumb, id);
    if (priority == nullptr) return DebugPut32(out, kMissing);
    const int count = WriteDSSizeCount(out, priority->m_Count, start);
    for (int i = 0; i < count; ++i) {
        WriteRValueToBuffer(&priority->m_pValues[start + i], out);
        // The priority follows its value as a bare 8-byte double, without the kind word that
        // WriteRValueToBuffer puts before a value.
        const double p = REAL_RValue(&priority->m_pPriorities[start + i]);
        out->Write(&p, 8, 1);
    }
}

void VM::GetDSMap(Buffer_Standard* out, int id, int start)
{
    // Held until return, so the lookup, the size and the walk all happen under one lock.
    DS_AutoMutex lock;
    CDS_Map* map = DS_Find(themaps, mapnumb, id);
    if (map == nullptr) return DebugPut32(out, kMissing);
    const int size = map->Size();
    const int count = WriteDSSizeCount(out, size, start);
    if (count <= 0) return;
    int position = 0;
    int written = 0;
    map->ForEach([&](MapStore* entry) {
        // Entries are reached by counting them in walk order. With start 50 and count 50 the first
        // 50 are skipped and the next 50 written; the return leaves only the lambda, so the walk
        // still visits the remaining entries without writing them.
        if (position++ < start || written >= count) return;
        WriteRValueToBuffer(&entry->m_key, out);
        WriteRValueToBuffer(&entry->m_value, out);
        ++written;
    });
    // The count went out before the walk, so the reader expects that many pairs. A map whose Size
    // and walk disagree is reported here.
    if (written < count) {
        dbg_csol->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, start, count);
        ZTAssertFailed("map walk ran out", __FILE__, __LINE__);
    }
}

void VM::GetDSGrid(Buffer_Standard* out, int id, int start)
{
    CDS_Grid* grid = DS_Find(thegrids, gridnumb, id);
    if (grid == nullptr) return DebugPut32(out, kMissing);
    const int width = grid->m_Width;
    const int height = grid->m_Height;
    int columns;
    // The product is taken in 64 bits because width times height can exceed an int. With a start
    // of 0 or more, a page is a single column of any height, and a column past the width gives
    // none.
    if (start < 0) columns = int64_t(width) * height <= kWholeGridCells ? width : 0;
    else columns = start < width ? 1 : 0;
    DebugPut32(out, uint32_t(width));
    DebugPut32(out, uint32_t(height));
    DebugPut32(out, uint32_t(columns));
    const int first = std::max(start, 0);
    // Cells go out column by column, so in the page the cell at column c and the given row is
    // element c * height + row.
    for (int c = 0; c < columns; ++c)
        for (int row = 0; row < height; ++row) WriteRValueToBuffer(grid->Cell(first + c, row), out);
}

bool VM::PokeDSList(int id, int index, RValue& value)
{
    CDS_List* list = DS_Find(thelists, listnumb, id);
    // As in the other pokes, false means that the id or the position matched nothing and that no
    // element was touched.
    if (list == nullptr || index < 0 || index >= list->m_Count) return false;
    PokeSlot(&list->m_pItems[index], value, list->m_pProxy, DS_KIND_LIST, list);
    return true;
}

bool VM::PokeDSStack(int id, int index, RValue& value)
{
    CDS_Stack* stack = DS_Find(thestacks, stacknumb, id);
    if (stack == nullptr || index < 0 || index >= stack->m_Count) return false;
    // Mirrors the top-down numbering of GetDSStack, so an index taken from a dump reaches the same
    // element.
    PokeSlot(&stack->m_pItems[stack->m_Count - 1 - index], value, stack->m_pProxy, DS_KIND_STACK, stack);
    return true;
}

bool VM::PokeDSQueue(int id, int index, RValue& value)
{
    CDS_Queue* queue = DS_Find(thequeues, queuenumb, id);
    if (queue == nullptr || index < 0 || index >= queue->Size()) return false;
    PokeSlot(&queue->m_pItems[queue->m_Head + index], value, queue->m_pProxy, DS_KIND_QUEUE, queue);
    return true;
}

bool VM::PokeDSPriority(int id, int index, RValue& value)
{
    CDS_Priority* priority = DS_Find(theprio, prionumb, id);
    if (priority == nullptr || index < 0 || index >= priority->m_Count) return false;
    // Only the value is replaced; the priority stored at the same index stays, and so does the
    // element's place.
    PokeSlot(&priority->m_pValues[index], value, priority->m_pProxy, DS_KIND_PRIORITY, priority);
    return true;
}

bool VM::PokeDSMap(int id, int index, RValue& value)
{
    DS_AutoMutex lock;
    CDS_Map* map = DS_Find(themaps, mapnumb, id);
    if (map == nullptr || index < 0 || index >= map->Size()) return false;
    MapStore* target = nullptr;
    int position = 0;
    map->ForEach([&](MapStore* entry) {
        // The index is a position in walk order, as in GetDSMap, so it fits a dump only while that
        // order is unchanged.
        if (position++ == index) target = entry;
    });
    if (target == nullptr) return false;
    // The key stays untouched, so the entry does not have to move within the map.
    PokeSlot(&target->m_value, value, map->m_pProxy, DS_KIND_MAP, map);
    return true;
}

bool VM::PokeDSGrid(int id, int column, int row, RValue& value)
{
    CDS_Grid* grid = DS_Find(thegrids, gridnumb, id);
    if (grid == nullptr || !grid->InBounds(column, row)) return false;
    grid->Set(column, row, &value);
    return true;
}

void Debug_GetStructures(Buffer_Standard* request, Buffer_Standard* reply)
{
    // Each item is three 4-byte words: kind, id and start.
    const uint32_t count = Debug_ReadItemCount(request, reply, 12);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t kind = 0;
        uint32_t id = 0;
        uint32_t startWord = 0;
        DebugGet32(request, kind);
        DebugGet32(request, id);
        DebugGet32(request, startWord);
        const int start = int32_t(startWord);
        DebugPut32(reply, kind);
        DebugPut32(reply, id);
        // The echoed start is the clamped one, while the getters below receive the signed value,
        // since a negative start is how the whole structure is requested.
        DebugPut32(reply, start < 0 ? 0 : uint32_t(start));
        // Ids beyond the signed range name no structure.
        const int sid = id > uint32_t(INT32_MAX) ? -1 : int(id);
        switch (kind) {
        case kList: VM::GetDSList(reply, sid, start); break;
        case kMap: VM::GetDSMap(reply, sid, start); break;
        case kStack: VM::GetDSStack(reply, sid, start); break;
        case kQueue: VM::GetDSQueue(reply, sid, start); break;
        case kPriority: VM::GetDSPriority(reply, sid, start); break;
        case kGrid: VM::GetDSGrid(reply, sid, start); break;
        default: break;
        }
    }
}

void Debug_PokeStructure(Buffer_Standard* request, Buffer_Standard* reply)
{
    uint32_t words[5] = {};
    bool whole = true;
    // The read stands to the left of &&, so all five words are consumed even after one has failed.
    for (uint32_t& w : words) whole = DebugGet32(request, w) && whole;
    const auto [kind, idWord, indexWord, rowWord, valueType] = words;
    RValue value;
    // FREE_RValue at the end runs on every path, including those that read no value, so the kind
    // has to be set first.
    SetUndefined(&value);
    // Value type 1 is followed by a length-prefixed string; any other type word is followed by an
    // 8-byte double.
    if (whole && valueType == 1) {
        char* text = ReadString(request);
        whole = text != nullptr;
        if (whole) ZTCreateString(&value, text);
        MemoryManager::Free(text);
    } else if (whole) {
        double number = 0;
        whole = request->Read(&number, 8, 1) == 8;
        MakeReal(&value, number);
    }
    bool written = false;
    if (whole) {
        const int id = int32_t(idWord);
        const int index = int32_t(indexWord);
        switch (kind) {
        case kList: written = VM::PokeDSList(id, index, value); break;
        case kMap: written = VM::PokeDSMap(id, index, value); break;
        case kStack: written = VM::PokeDSStack(id, index, value); break;
        case kQueue: written = VM::PokeDSQueue(id, index, value); break;
        case kPriority: written = VM::PokeDSPriority(id, index, value); break;
        case kGrid: written = VM::PokeDSGrid(id, index, int32_t(rowWord), value); break;
        default: break;
        }
    }
    FREE_RValue(&value);
    DebugPut32(reply, written ? 1 : 0);
}
