// The id tables, the shared ds built-ins, the game-end sweep, the nested
// destroy, and the stack, queue and priority-queue built-ins.
#include <cstdarg>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_DS_Internal.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_DS_Map.h"

using namespace Function_Data_Structures;

namespace Function_Data_Structures {
// Holds one slot table per kind of structure beside the number of ids in use, and the built-ins
// that work on them. A call turns its id argument into a structure through the table, does its
// work on that structure, and leaves the result as the caller set it when the lookup gives null.
// Creating takes an id first and then fills the slot; destroying empties the slot first and then
// deletes. Results either move out of the structure (pop, dequeue) or are copied from it (top,
// head, tail), and the kind is masked so that nesting marks stay inside.
DSTable<CDS_Stack> thestacks;
int32_t stacknumb = 0;
DSTable<CDS_Queue> thequeues;
int32_t queuenumb = 0;
DSTable<CDS_Priority> theprio;
int32_t prionumb = 0;
DSTable<CDS_Grid> thegrids;
int32_t gridnumb = 0;
}  // namespace Function_Data_Structures

// Lists and maps stand outside the namespace, yet follow the same scheme: the table does not know
// how many ids are in use, so the count has to travel with it to DS_Find, DS_TakeId and the
// sweeps.
DSTable<CDS_List> thelists;
int32_t listnumb = 0;
DSTable<CDS_Map> themaps;
int32_t mapnumb = 0;

namespace {

// Nested-destroy stamps: one counter, the latest stamp given to a map and to a list.
uint32_t s_stampCounter = 1;
// Maps and lists keep separate latest stamps but draw from the one counter: if a map takes 2, a
// list destroyed next takes 3, and s_latestMapStamp stays at 2.
uint32_t s_latestMapStamp = 1;
uint32_t s_latestListStamp = 1;

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

void DS_ReportBadId() { ZTError("Data structure with index does not exist."); }

// Takes ownership of text: the result string is made first and the buffer is freed afterwards, so
// the caller must not use or free it again. A null text gives an empty string.
void DS_SetText(RValue& result, char* text)
{
    ZTCreateString(&result, text != nullptr ? text : "");
    ZTFree(text);
}

// True for exactly three arguments with a third above zero. The count is tested first, so args[2]
// is not read in a two-argument call.
bool DS_LegacyArgument(int argc, RValue* args) { return argc == 3 && ZTGetInt32(args, 2) > 0; }

// Releases a value that may own a structure. A mark bit in the kind says that the number is the id
// of a nested map or list, which is then destroyed along with the value; a value without marks is
// just cleared. An id that is no longer live is passed over quietly.
void DS_DestroyNested(RValue* value)
{
    // Should both marks be set, the map branch below is the one taken.
    const uint32_t marks = value->kind & (KIND_MARK_DS_MAP | KIND_MARK_DS_LIST);
    if (marks != 0) {
        // The id is read from a copy without marks, because the marks share the kind field with
        // the type. The original keeps its marks until it is cleared at the end.
        RValue plain = *value;
        plain.kind &= MASK_KIND_RVALUE;
        const int id = INT32_RValue(&plain);
        if ((marks & KIND_MARK_DS_MAP) != 0) {
            CDS_Map* map = DS_Find(themaps, mapnumb, id);
            // A map being cleared is on the path that led here: it is not destroyed under its clear.
            if (map != nullptr && !map->m_Clearing && map->m_ClearStamp < s_latestMapStamp) {
                // The new stamp equals the latest one, so the strict comparison above turns the
                // same map away if it is met again at once. From the starting state, a map with
                // stamp 0 passes 0 < 1 and takes 2; a second visit would test 2 < 2 and stop.
                s_latestMapStamp = ++s_stampCounter;
                map->m_ClearStamp = s_latestMapStamp;
                // Out of the table first, so a nesting cycle cannot reach it again.
                themaps.Vacate(id);
                delete map;
            }
        } else {
            CDS_List* list = DS_Find(thelists, listnumb, id);
            // A list being cleared is on the path that led here: it is not destroyed under its clear.
            if (list != nullptr && !list->m_Clearing && list->m_Stamp < s_latestListStamp) {
                // The same step as for maps, measured against the latest list stamp, so a map
                // destroyed in between does not change which lists qualify.
                s_latestListStamp = ++s_stampCounter;
                list->m_Stamp = s_latestListStamp;
                // Out of the table first, so a nesting cycle cannot reach it again.
                thelists.Vacate(id);
                delete list;
            }
        }
    }
    // Runs on every path, also when the id found nothing or the structure was being cleared, so
    // the slot that held the value is emptied in each case.
    DS_ClearValue(value);
}

// ---------------------------------------------------------------------------
// Tables

CDS_Stack** GetTheStacks(int& count)
{
    count = stacknumb;
    return thestacks.m_slots;
}

CDS_Queue** GetTheQueues(int& count)
{
    count = queuenumb;
    return thequeues.m_slots;
}

CDS_Priority** GetThePriorityQueues(int& count)
{
    count = prionumb;
    return theprio.m_slots;
}

CDS_Grid** GetTheGrids(int& count)
{
    count = gridnumb;
    return thegrids.m_slots;
}

CDS_List** GetTheLists(int& count)
{
    count = listnumb;
    return thelists.m_slots;
}

// The five counters differ in their table and its used count alone; these two must belong to the
// same kind.
int CountDsStackEntries(int& highest, int& count) { return DS_LiveCount(thestacks, stacknumb, highest, count); }
int CountDsQueueEntries(int& highest, int& count) { return DS_LiveCount(thequeues, queuenumb, highest, count); }
int CountDsListEntries(int& highest, int& count) { return DS_LiveCount(thelists, listnumb, highest, count); }
int CountDsPrioEntries(int& highest, int& count) { return DS_LiveCount(theprio, prionumb, highest, count); }
int CountDsGridEntries(int& highest, int& count) { return DS_LiveCount(thegrids, gridnumb, highest, count); }

// The creates in this file test for a negative id before they store, and a caller of this function
// has to do the same. The lock covers the choice of the id and ends on return.
int FindFreeDsListIndex()
{
    DS_AutoMutex lock;
    return DS_TakeId(thelists, listnumb);
}

namespace {

// Visits the slots below the used count and skips the null ones left by destroyed structures.
// Slots past the used count hold nothing to mark.
template <typename T> void MarkTable(const DSTable<T>& table, int32_t used, unsigned* bits, int numSlots)
{
    for (int32_t i = 0; i < used; ++i)
        if (T* structure = table.m_slots[i]) structure->MarkOnlyChildren4GC(bits, numSlots);
}

}  // namespace

// One lock spans all six tables, so a thread that takes the same mutex cannot move a structure or
// change a table halfway through the pass.
void DS_MarkOnlyChildren(unsigned* bits, int numSlots)
{
    DS_AutoMutex lock;
    MarkTable(themaps, mapnumb, bits, numSlots);
    MarkTable(thelists, listnumb, bits, numSlots);
    MarkTable(thestacks, stacknumb, bits, numSlots);
    MarkTable(thequeues, queuenumb, bits, numSlots);
    MarkTable(thegrids, gridnumb, bits, numSlots);
    MarkTable(theprio, prionumb, bits, numSlots);
}

// Holds the lock over the whole sweep. The async map id is reset at the end because it would
// otherwise name a slot that is now empty; -1 lies below the range that DS_Find accepts.
void FreeAllDataStructures()
{
    DS_AutoMutex lock;
    DS_DeleteAll(themaps, mapnumb);
    DS_DeleteAll(thelists, listnumb);
    DS_DeleteAll(thestacks, stacknumb);
    DS_DeleteAll(thequeues, queuenumb);
    DS_DeleteAll(thegrids, gridnumb);
    DS_DeleteAll(theprio, prionumb);
    // The asynchronous event's map, if one is being raised, is gone with the others.
    g_HTTP_AsyncLoad = -1;
}

// ---------------------------------------------------------------------------
// ds_set_precision, ds_exists

namespace {

void F_DsSetPrecision(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DS_SetPrecision(ZTGetReal(args, 0));
}

// The same number can be live in several tables at once, so the kind argument picks which one is
// asked: id 3 may be a list while no map 3 exists. An unknown kind gives 0, and a dead id is an
// ordinary answer here, hence the plain DS_Find.
void F_DsExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int id = ZTGetInt32(args, 0);
    const int kind = ZTGetInt32(args, 1);
    // Taken after both arguments are converted, so the lock is held for the lookup and not for the
    // argument handling.
    DS_AutoMutex lock;
    bool exists = false;
    switch (kind) {
    case DS_KIND_MAP: exists = DS_Find(themaps, mapnumb, id) != nullptr; break;
    case DS_KIND_LIST: exists = DS_Find(thelists, listnumb, id) != nullptr; break;
    case DS_KIND_STACK: exists = DS_Find(thestacks, stacknumb, id) != nullptr; break;
    case DS_KIND_QUEUE: exists = DS_Find(thequeues, queuenumb, id) != nullptr; break;
    case DS_KIND_GRID: exists = DS_Find(thegrids, gridnumb, id) != nullptr; break;
    case DS_KIND_PRIORITY: exists = DS_Find(theprio, prionumb, id) != nullptr; break;
    default: break;
    }
    Result_SetReal(result, exists ? 1.0 : 0.0);
}

}  // namespace

// A row is the script name, its handler and an argument count. The count is -1 for the push and
// enqueue rows in the tables below, whose handlers loop over as many values as they are given.
const FunctionRow g_DsCoreRows[] = {
    {"ds_set_precision", F_DsSetPrecision, 1},
    {"ds_exists", F_DsExists, 2},
};
// Derived from the array, so a row added above is registered without a second edit.
const int g_DsCoreRowCount = sizeof g_DsCoreRows / sizeof g_DsCoreRows[0];

// Adding a built-in to one of these tables needs no change here; a new table does, together with
// its count.
void InitDataStructuresFunctions()
{
    Function_AddRows(g_DsCoreRows, g_DsCoreRowCount);
    Function_AddRows(g_DsStackRows, g_DsStackRowCount);
    Function_AddRows(g_DsQueueRows, g_DsQueueRowCount);
    Function_AddRows(g_DsListRows, g_DsListRowCount);
    Function_AddRows(g_DsMapRows, g_DsMapRowCount);
    Function_AddRows(g_DsPriorityRows, g_DsPriorityRowCount);
    Function_AddRows(g_DsGridRows, g_DsGridRowCount);
}

// ---------------------------------------------------------------------------
// Stacks

namespace {

// The value handed out by the last compiled pop; it lives until the next one.
ZTRValue s_popped;

// Lookup for the stack calls below. They treat null as nothing to do, which is why none of them
// uses the pointer without a test.
CDS_Stack* Stack(int id) { return DS_Checked(thestacks, stacknumb, id); }

}  // namespace

// Shared by the script built-in and compiled code. When no id can be had, nothing is allocated and
// the negative id goes back to the caller.
int ZTHVL_ds_stack_create()
{
    const int id = DS_TakeId(thestacks, stacknumb);
    if (id >= 0) thestacks.m_slots[id] = new CDS_Stack();
    return id;
}

// Pushes the values in argument order, so the last one ends up on top: after pushing 1, 2, 3 the
// next pop gives 3.
void ZTHVL_ds_stack_push(int argc, ZTRValue** args)
{
    // The id is read only when at least one value follows it; a shorter call is reported on the
    // next line and leaves every stack as it was.
    CDS_Stack* stack = argc >= 2 ? Stack(INT32_RValue(args[0])) : nullptr;
    if (argc < 2) DS_ReportBadId();
    if (stack == nullptr) return;
    for (int i = 1; i < argc; ++i) stack->Push(args[i]);
}

// Returns a reference to one slot shared by all stacks, so a pop from another stack also replaces
// it. A caller that needs the value for longer has to copy it.
ZTRValue& ZTHVL_ds_stack_pop(int id)
{
    // Releases the previous popped value. It comes before the lookup, so a bad id or an empty
    // stack yields a cleared value and not the last one.
    DS_ClearValue(&s_popped);
    if (CDS_Stack* stack = Stack(id)) stack->Pop(&s_popped);
    // Drops the nesting marks: the value has left the stack, so the receiver gets a plain id that
    // does not own the structure it names.
    s_popped.kind &= MASK_KIND_RVALUE;
    return s_popped;
}

namespace {

void F_DsStackCreate(RValue& result, CInstance*, CInstance*, int, RValue*) { Result_SetReal(result, ZTHVL_ds_stack_create()); }

void F_DsStackDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    if (CDS_Stack* stack = Stack(id)) {
        // The id stops resolving before the destructor runs, so a lookup made during the delete
        // finds null and not a half-destroyed stack. The queue and priority destroys keep the same
        // order.
        thestacks.Vacate(id);
        delete stack;
    }
}

void F_DsStackClear(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Stack* stack = Stack(ZTGetInt32(args, 0))) stack->Clear();
}

// The first argument is the destination. If it is not live the call ends there and the source is
// not looked up.
void F_DsStackCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CDS_Stack* dest = Stack(ZTGetInt32(args, 0));
    if (dest == nullptr) return;
    if (CDS_Stack* source = Stack(ZTGetInt32(args, 1))) dest->Assign(source);
}

void F_DsStackSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Stack* stack = Stack(ZTGetInt32(args, 0))) Result_SetReal(result, stack->Size());
}

void F_DsStackEmpty(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Stack* stack = Stack(ZTGetInt32(args, 0))) Result_SetReal(result, stack->Empty() ? 1.0 : 0.0);
}

// Needs the id and at least one value; a call with the id alone is reported like a bad id. The
// queue version below accepts it.
void F_DsStackPush(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 2) {
        DS_ReportBadId();
        return;
    }
    CDS_Stack* stack = Stack(ZTGetInt32(args, 0));
    if (stack == nullptr) return;
    for (int i = 1; i < argc; ++i) stack->Push(&args[i]);
}

void F_DsStackPop(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CDS_Stack* stack = Stack(ZTGetInt32(args, 0));
    if (stack == nullptr) return;
    // Popped into a local first, so an empty stack leaves the result as the caller set it.
    RValue popped;
    if (stack->Pop(&popped)) {
        FREE_RValue(&result);
        // The content moves to the result, whose old content was freed just before. The local is
        // not freed, as that would release what the result now holds.
        result = popped;
        result.kind &= MASK_KIND_RVALUE;
    }
}

void F_DsStackTop(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CDS_Stack* stack = Stack(ZTGetInt32(args, 0));
    if (stack == nullptr) return;
    // The element stays on the stack, so the result gets a copy; moving it as pop does would leave
    // two owners.
    if (RValue* top = stack->Top()) {
        FREE_RValue(&result);
        DS_CopyOut(&result, top);
    }
}

void F_DsStackWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // WriteToString hands over its buffer, and DS_SetText frees it once the result string is made.
    if (CDS_Stack* stack = Stack(ZTGetInt32(args, 0))) DS_SetText(result, stack->WriteToString());
}

// The arguments are converted before the lookup. The optional third argument selects the legacy
// reading of the text.
void F_DsStackRead(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int id = ZTGetInt32(args, 0);
    const char* text = ZTGetString(args, 1);
    const bool legacy = DS_LegacyArgument(argc, args);
    if (CDS_Stack* stack = Stack(id)) stack->ReadFromString(text, legacy);
}

}  // namespace

const FunctionRow g_DsStackRows[] = {
    {"ds_stack_create", F_DsStackCreate, 0}, {"ds_stack_destroy", F_DsStackDestroy, 1},
    {"ds_stack_clear", F_DsStackClear, 1},   {"ds_stack_copy", F_DsStackCopy, 2},
    {"ds_stack_size", F_DsStackSize, 1},     {"ds_stack_empty", F_DsStackEmpty, 1},
    {"ds_stack_push", F_DsStackPush, -1},    {"ds_stack_pop", F_DsStackPop, 1},
    {"ds_stack_top", F_DsStackTop, 1},       {"ds_stack_write", F_DsStackWrite, 1},
    {"ds_stack_read", F_DsStackRead, 2},
};
const int g_DsStackRowCount = sizeof g_DsStackRows / sizeof g_DsStackRows[0];

// ---------------------------------------------------------------------------
// Queues

namespace {

CDS_Queue* Queue(int id) { return DS_Checked(thequeues, queuenumb, id); }

// count items of (double, text) from the argument list; a text is enqueued as
// a string copy, or as a pointer value when asPointer is set.
void EnqueueItems(int id, int count, va_list items, bool asPointer)
{
    // A negative id, such as a failed create returns, is ignored here without a lookup. Other ids
    // go through the checked lookup.
    if (id < 0) return;
    CDS_Queue* queue = Queue(id);
    if (queue == nullptr) return;
    for (int i = 0; i < count; ++i) {
        // Both halves of a pair are fetched even though one is used, since skipping one would put
        // the next va_arg out of step. The number has to be passed as a double: a literal 5 would
        // travel as an int and be misread.
        const double number = va_arg(items, double);
        const char* text = va_arg(items, const char*);
        RValue item;
        // Starts as a real zero, so payload, flags and kind are all defined before one of the
        // three branches fills the item.
        item.v64 = 0;
        item.flags = 0;
        item.kind = VALUE_REAL;
        if (text == nullptr) {
            item.val = number;
        } else if (asPointer) {
            // The address itself is the value and the characters are not copied, so the caller has
            // to keep them alive for as long as a reader may follow the pointer.
            item.ptr = const_cast<char*>(text);
            item.kind = VALUE_PTR;
        } else {
            ZTSetString(&item, text);
        }
        queue->Enqueue(&item);
        // Releases the local item after each enqueue; without this the string made for a text item
        // would leak on every round.
        DS_FreeValue(&item);
    }
}

}  // namespace

int DsQueueCreate()
{
    const int id = DS_TakeId(thequeues, queuenumb);
    if (id >= 0) thequeues.m_slots[id] = new CDS_Queue();
    return id;
}

// Takes count pairs of number and text. With count 2 and the pairs (5.0, null), (0.0, "abc") the
// queue receives the real 5 and then the string abc.
void DsQueueEnqueue(int id, int count, ...)
{
    va_list items;
    va_start(items, count);
    EnqueueItems(id, count, items, false);
    va_end(items);
}

void DsQueueEnqueuePtr(int id, int count, ...)
{
    va_list items;
    va_start(items, count);
    EnqueueItems(id, count, items, true);
    va_end(items);
}

// The out value is replaced only when an item was taken. On an empty queue or a bad id it keeps
// its content, so the caller should set it beforehand.
void DsQueueDequeue(int id, RValue& out)
{
    if (id < 0) return;
    CDS_Queue* queue = Queue(id);
    if (queue == nullptr) return;
    RValue head;
    if (queue->Dequeue(&head)) {
        FREE_RValue(&out);
        out = head;
        out.kind &= MASK_KIND_RVALUE;
    }
}

// Gives 0 for a negative or dead id, so the result does not tell an empty queue from a missing
// one.
int DsQueueSize(int id)
{
    if (id < 0) return 0;
    CDS_Queue* queue = Queue(id);
    return queue != nullptr ? queue->GetSize() : 0;
}

void DsQueueClear(int id)
{
    if (id < 0) return;
    if (CDS_Queue* queue = Queue(id)) queue->Clear();
}

namespace {

void F_DsQueueCreate(RValue& result, CInstance*, CInstance*, int, RValue*) { Result_SetReal(result, DsQueueCreate()); }

void F_DsQueueDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    if (CDS_Queue* queue = Queue(id)) {
        thequeues.Vacate(id);
        delete queue;
    }
}

void F_DsQueueClear(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Queue* queue = Queue(ZTGetInt32(args, 0))) queue->Clear();
}

void F_DsQueueCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CDS_Queue* dest = Queue(ZTGetInt32(args, 0));
    if (dest == nullptr) return;
    if (CDS_Queue* source = Queue(ZTGetInt32(args, 1))) dest->Assign(source);
}

void F_DsQueueSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Queue* queue = Queue(ZTGetInt32(args, 0))) Result_SetReal(result, queue->Size());
}

void F_DsQueueEmpty(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Queue* queue = Queue(ZTGetInt32(args, 0))) Result_SetReal(result, queue->Empty() ? 1.0 : 0.0);
}

// An id without values is allowed and adds nothing. Values go in by argument order, so enqueueing
// 1, 2, 3 makes 1 the first to come out.
void F_DsQueueEnqueue(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1) {
        DS_ReportBadId();
        return;
    }
    CDS_Queue* queue = Queue(ZTGetInt32(args, 0));
    if (queue == nullptr) return;
    for (int i = 1; i < argc; ++i) queue->Enqueue(&args[i]);
}

void F_DsQueueDequeue(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CDS_Queue* queue = Queue(ZTGetInt32(args, 0));
    if (queue == nullptr) return;
    RValue head;
    // As with the stack's pop, the result is freed and replaced only after an item has come out,
    // and ownership passes to it.
    if (queue->Dequeue(&head)) {
        FREE_RValue(&result);
        result = head;
        result.kind &= MASK_KIND_RVALUE;
    }
}

// Copies an element that stays in its structure, for the queue and priority lookups. With null it
// writes nothing, so the result remains what the caller put there. The value must not lie inside
// the result, which is freed before the copy.
void CopyOutOrUndefined(RValue& result, RValue* value)
{
    if (value == nullptr) return;
    FREE_RValue(&result);
    DS_CopyOut(&result, value);
}

void F_DsQueueHead(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Queue* queue = Queue(ZTGetInt32(args, 0))) CopyOutOrUndefined(result, queue->Head());
}

void F_DsQueueTail(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Queue* queue = Queue(ZTGetInt32(args, 0))) CopyOutOrUndefined(result, queue->Tail());
}

void F_DsQueueWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Queue* queue = Queue(ZTGetInt32(args, 0))) DS_SetText(result, queue->WriteToString());
}

void F_DsQueueRead(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int id = ZTGetInt32(args, 0);
    const char* text = ZTGetString(args, 1);
    const bool legacy = DS_LegacyArgument(argc, args);
    if (CDS_Queue* queue = Queue(id)) queue->ReadFromString(text, legacy);
}

}  // namespace

const FunctionRow g_DsQueueRows[] = {
    {"ds_queue_create", F_DsQueueCreate, 0},   {"ds_queue_destroy", F_DsQueueDestroy, 1},
    {"ds_queue_clear", F_DsQueueClear, 1},     {"ds_queue_copy", F_DsQueueCopy, 2},
    {"ds_queue_size", F_DsQueueSize, 1},       {"ds_queue_empty", F_DsQueueEmpty, 1},
    {"ds_queue_enqueue", F_DsQueueEnqueue, -1}, {"ds_queue_dequeue", F_DsQueueDequeue, 1},
    {"ds_queue_head", F_DsQueueHead, 1},       {"ds_queue_tail", F_DsQueueTail, 1},
    {"ds_queue_write", F_DsQueueWrite, 1},     {"ds_queue_read", F_DsQueueRead, 2},
};
const int g_DsQueueRowCount = sizeof g_DsQueueRows / sizeof g_DsQueueRows[0];

// ---------------------------------------------------------------------------
// Priority queues

namespace {

CDS_Priority* Priority(int id) { return DS_Checked(theprio, prionumb, id); }

// Stores the id in the result even when it is negative, so a script can see that the create
// failed.
void F_DsPriorityCreate(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    const int id = DS_TakeId(theprio, prionumb);
    if (id >= 0) theprio.m_slots[id] = new CDS_Priority();
    Result_SetReal(result, id);
}

void F_DsPriorityDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    if (CDS_Priority* queue = Priority(id)) {
        theprio.Vacate(id);
        delete queue;
    }
}

void F_DsPriorityClear(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Priority* queue = Priority(ZTGetInt32(args, 0))) queue->Clear();
}

void F_DsPriorityCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CDS_Priority* dest = Priority(ZTGetInt32(args, 0));
    if (dest == nullptr) return;
    if (CDS_Priority* source = Priority(ZTGetInt32(args, 1))) dest->Assign(source);
}

void F_DsPrioritySize(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Priority* queue = Priority(ZTGetInt32(args, 0))) Result_SetReal(result, queue->Size());
}

void F_DsPriorityEmpty(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Priority* queue = Priority(ZTGetInt32(args, 0))) Result_SetReal(result, queue->Empty() ? 1.0 : 0.0);
}

// Takes the id, then the value, then its priority; the change built-in below uses the same order.
void F_DsPriorityAdd(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (CDS_Priority* queue = Priority(ZTGetInt32(args, 0))) queue->Add(&args[1], &args[2]);
}

void F_DsPriorityChangePriority(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (CDS_Priority* queue = Priority(ZTGetInt32(args, 0))) queue->Change(&args[1], &args[2]);
}

// Looks up by value and returns a copy of the stored priority. A value that is not found leaves
// the result as it was.
void F_DsPriorityFindPriority(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CDS_Priority* queue = Priority(ZTGetInt32(args, 0))) CopyOutOrUndefined(result, queue->Find(&args[1]));
}

void F_DsPriorityDeleteValue(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CDS_Priority* queue = Priority(ZTGetInt32(args, 0))) queue->Delete(&args[1]);
}

void F_DsPriorityDeleteMin(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // DeleteMin writes straight into the result, so the old content is freed first. This differs
    // from dequeue, which goes through a local and frees only on success.
    if (CDS_Priority* queue = Priority(ZTGetInt32(args, 0))) {
        FREE_RValue(&result);
        queue->DeleteMin(&result);
    }
}

// Looks without removing, so the result is a copy and the queue keeps its entry. FindMax works the
// same way.
void F_DsPriorityFindMin(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Priority* queue = Priority(ZTGetInt32(args, 0))) CopyOutOrUndefined(result, queue->FindMin());
}

void F_DsPriorityDeleteMax(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Priority* queue = Priority(ZTGetInt32(args, 0))) {
        FREE_RValue(&result);
        queue->DeleteMax(&result);
    }
}

void F_DsPriorityFindMax(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Priority* queue = Priority(ZTGetInt32(args, 0))) CopyOutOrUndefined(result, queue->FindMax());
}

void F_DsPriorityWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_Priority* queue = Priority(ZTGetInt32(args, 0))) DS_SetText(result, queue->WriteToString());
}

void F_DsPriorityRead(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int id = ZTGetInt32(args, 0);
    const char* text = ZTGetString(args, 1);
    // Reads the third argument as a boolean, where the stack and queue versions use
    // DS_LegacyArgument and its integer test.
    const bool legacy = argc == 3 && ZTGetBool(args, 2);
    if (CDS_Priority* queue = Priority(id)) queue->ReadFromString(text, legacy);
}

}  // namespace

// The handlers repeat the argument check with ZTTooFewArgs, so a count changed here has to be
// changed in the handler too.
const FunctionRow g_DsPriorityRows[] = {
    {"ds_priority_create", F_DsPriorityCreate, 0},
    {"ds_priority_destroy", F_DsPriorityDestroy, 1},
    {"ds_priority_clear", F_DsPriorityClear, 1},
    {"ds_priority_copy", F_DsPriorityCopy, 2},
    {"ds_priority_size", F_DsPrioritySize, 1},
    {"ds_priority_empty", F_DsPriorityEmpty, 1},
    {"ds_priority_add", F_DsPriorityAdd, 3},
    {"ds_priority_change_priority", F_DsPriorityChangePriority, 3},
    {"ds_priority_find_priority", F_DsPriorityFindPriority, 2},
    {"ds_priority_delete_value", F_DsPriorityDeleteValue, 2},
    {"ds_priority_delete_min", F_DsPriorityDeleteMin, 1},
    {"ds_priority_find_min", F_DsPriorityFindMin, 1},
    {"ds_priority_delete_max", F_DsPriorityDeleteMax, 1},
    {"ds_priority_find_max", F_DsPriorityFindMax, 1},
    {"ds_priority_write", F_DsPriorityWrite, 1},
    {"ds_priority_read", F_DsPriorityRead, 2},
};
const int g_DsPriorityRowCount = sizeof g_DsPriorityRows / sizeof g_DsPriorityRows[0];
