// Script objects: record, pooled allocation and release, variables.
#include "Files/Instance/ObjectBase.h"

#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Instance/ValueCell.h"

// Heads of one pool per kind, linked through m_pNext, with m_pScope of a pooled object pointing
// back at its predecessor. Only the kinds IsRecycledKind accepts are pushed here, so the other
// lists stay empty.
ZTObjectBase* ZTObjectBase::ms_pFreeList[OBJECT_KIND_MAX] = {};
// Number of the current marking pass. It starts at 1 because a constructed object has
// m_markCounter 0, and so counts as not yet marked.
uint32_t ZTObjectBase::ms_currentCounter = 1;

// Index of a built-in variable of that exact name, -1 when none (the variables unit).
int Variable_BuiltIn_Find(const char* name);

ZTObjectHooks g_ZTObjectHooks;
bool g_ShouldDispose = true;

namespace {

// A kind may be listed here only if its virtual Free leaves the object's memory alone. One that
// deletes itself there would put a dangling pointer into the pool.
inline bool IsRecycledKind(int kind)
{
    return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
}

// Overwrites the cells without releasing what they held, so it is only for new memory or for cells
// whose values were already released.
inline void SetCellsKind(RValue* cells, unsigned count, int kind)
{
    for (unsigned i = 0; i < count; ++i) {
        cells[i].v64 = 0;
        cells[i].flags = 0;
        cells[i].kind = static_cast<uint32_t>(kind);
    }
}

// The map cell of a slot id, or null.
inline RValue* MapFind(const CVarMap* map, int slot)
{
    if (map == nullptr) return nullptr;
    // A negative position means the key is absent. The lookup never inserts, so it also serves the
    // read-only paths.
    const int index = map->FindPositionCheckKey(slot);
    return index >= 0 ? map->m_elements[index].v : nullptr;
}

inline RValue* NewCell(int initKind)
{
    RValue* cell = GetRValue();
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = static_cast<uint32_t>(initKind);
    return cell;
}

// Such a cell holds a getter and setter pair rather than a plain value. InternalGetZTVarRef uses
// this test to decide whether a getter must run.
inline bool IsNativeProperty(const RValue* cell)
{
    return cell->kind == VALUE_OBJECT && cell->pObj != nullptr && cell->pObj->m_kind == OBJECT_KIND_PROPERTY;
}

// Releases every cell of a map and hands the cells back; marks entries empty when asked.
void ReleaseMapCells(CVarMap* map, GCContext* context, bool clearEntries)
{
    // The whole table is walked, not m_numUsed entries, because used entries lie scattered over
    // it. A hash of 0 or below marks a position without a live entry.
    for (int i = 0; i < map->m_curSize; ++i) {
        auto& entry = map->m_elements[i];
        if (entry.hash <= 0) continue;
        RValue* cell = entry.v;
        if (cell != nullptr) {
            const uint32_t kind = cell->kind;
            if (context != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
                // Off the main thread: the reference drop and the cell's return wait for the main thread.
                context->AddRValToDecRef(cell, true);
            } else {
                // The value is released before its cell, since the cell must still be readable
                // while its contents are dropped.
                FREE_RValue(cell);
                FreeRValue(cell, context);
            }
        }
        // Needed when the map may outlive this call: an entry left in place would still lead to a
        // cell that was already handed back.
        if (clearEntries) entry.hash = 0;
    }
    if (clearEntries) map->m_numUsed = 0;
}

// Fatal internal assertion with a fixed condition text.
[[noreturn]] void AssertFailed(const char* condition)
{
    ZTAssertFailed(condition, __FILE__, __LINE__);
    // Keeps the noreturn promise even if the report above returns.
    std::abort();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

ZTObjectBase::ZTObjectBase(int numVars, int initKind)
    : m_slots(nullptr),
      m_pNext(nullptr),
      m_pScope(nullptr),
      m_pPrototype(nullptr),
      m_class(nullptr),
      m_getOwnProperty(nullptr),
      m_deleteProperty(nullptr),
      m_defineOwnProperty(nullptr),
      m_pVarMap(nullptr),
      m_pWeakRefs(nullptr),
      m_numWeakRefs(0),
      m_numVars(static_cast<uint32_t>(numVars < 0 ? 0 : numVars)),
      m_flags(ZTOBJ_FLAG_EXTENSIBLE),
      m_capacity(static_cast<uint32_t>(numVars < 0 ? 0 : numVars)),
      m_markCounter(0),
      m_gcGen(0),
      m_createCounter(0),
      m_slot(-1),
      m_kind(OBJECT_KIND_STRUCT),
      m_initKind(initKind)
{
}

// Releases whatever the object still owns, at once and without a GCContext. The slot id is not
// given back here, so the release path has to do that before the delete.
ZTObjectBase::~ZTObjectBase()
{
    if (m_pVarMap != nullptr) {
        ReleaseMapCells(m_pVarMap, nullptr, false);
        delete m_pVarMap;
        m_pVarMap = nullptr;
    }
    if (m_slots != nullptr) {
        // Both bounds are needed, because m_numVars and m_capacity are separate fields and only
        // cells below both are sure to exist.
        for (uint32_t i = 0; i < m_numVars && i < m_capacity; ++i) FREE_RValue(&m_slots[i]);
        ZTFree(m_slots);
        m_slots = nullptr;
    }
    // An object deleted while weak references still name it leaves them empty
    // rather than pointing at freed memory.
    for (uint32_t i = 0; i < m_numWeakRefs; ++i)
        if (m_pWeakRefs[i] != nullptr && m_pWeakRefs[i]->m_pTarget == this) m_pWeakRefs[i]->m_pTarget = nullptr;
    ZTFree(m_pWeakRefs);
    m_pWeakRefs = nullptr;
    m_numWeakRefs = 0;
    m_pPrototype = nullptr;
}

// Registers the object with the collector. The slot must be taken first, as the generation's range
// is then widened to include it. The generation is range-checked because it indexes g_GCGens.
void ZTObjectBase::TakeSlotAndGeneration()
{
    m_slot = g_slotObjects.allocSlot(this);
    m_gcGen = g_NewObjGCgen;
    m_createCounter = ms_currentCounter;
    if (g_fGarbageCollection && m_gcGen >= 0 && m_gcGen < GC_NUM_GENERATIONS) g_GCGens[m_gcGen].UpdateRange(m_slot);
}

// Takes an object from the kind's pool if there is one, otherwise constructs it, then gives it
// cells, a slot and a generation. A map that FreeVars left attached to a pooled object is empty
// and is simply reused.
ZTObjectBase* ZTObjectBase::Alloc(unsigned numVars, int initKind, int objectKind, bool withSlots)
{
    ZTObjectBase* object = nullptr;
    if (objectKind >= 0 && objectKind < OBJECT_KIND_MAX) object = ms_pFreeList[objectKind];

    if (object != nullptr) {
        ms_pFreeList[objectKind] = object->m_pNext;
        // The new head has no predecessor, so its back link is cleared.
        if (object->m_pNext != nullptr) object->m_pNext->m_pScope = nullptr;
        // FreeVars leaves a pooled object with capacity 0 and no array. A request for 4 variables
        // then only records capacity 4 here, and the array itself is allocated further down.
        if (object->m_capacity < numVars) {
            if (withSlots && object->m_slots != nullptr)
                object->m_slots = static_cast<RValue*>(ZTRealloc(object->m_slots, numVars * sizeof(RValue)));
            object->m_capacity = numVars;
        }
        object->m_numVars = numVars;
        object->m_initKind = initKind;
        object->m_kind = objectKind;
        object->m_pNext = nullptr;
        object->m_pScope = nullptr;
        object->m_pPrototype = nullptr;
        // A recycled object starts with the hooks of a new one; its previous
        // life's property model must not answer for it.
        object->m_getOwnProperty = nullptr;
        object->m_deleteProperty = nullptr;
        object->m_defineOwnProperty = nullptr;
        object->m_class = nullptr;
        if (object->m_slots != nullptr) SetCellsKind(object->m_slots, numVars, initKind);
    } else {
        object = new ZTObjectBase(static_cast<int>(numVars), initKind);
        // The constructor presets the struct kind, so the requested kind has to be written
        // afterwards.
        object->m_kind = objectKind;
    }

    // Serves both new and recycled objects. Without an array, m_numVars may still be above 0,
    // which is why each access tests m_slots before trusting the count.
    if (withSlots && object->m_slots == nullptr && numVars > 0) {
        object->m_slots = static_cast<RValue*>(ZTAlloc(numVars * sizeof(RValue)));
        object->m_capacity = numVars;
        SetCellsKind(object->m_slots, numVars, initKind);
    }

    // Comes last, so that the slot table receives an object whose kind and cells are already
    // valid.
    object->TakeSlotAndGeneration();
    // Also drops the disposed mark, so a recycled struct can have its dispose run again.
    object->m_flags = ZTOBJ_FLAG_EXTENSIBLE;
    return object;
}

// ---------------------------------------------------------------------------
// Release

bool ZTObjectBase::RunDispose(ZTObjectBase* object, bool afterDisposeFunction)
{
    // Only structs without a slot array qualify. The disposed flag stops a second call, except
    // when afterDisposeFunction says that the flag may stem from the dispose function rather than
    // the method.
    if (object == nullptr || object->m_kind != OBJECT_KIND_STRUCT || object->m_slots != nullptr || !g_ShouldDispose ||
        g_ZTObjectHooks.runDispose == nullptr || (!afterDisposeFunction && (object->m_flags & ZTOBJ_FLAG_DISPOSED) != 0))
        return false;
    // When the hook called nothing the flag stays as it was, so a later release may try again.
    if (!g_ZTObjectHooks.runDispose(object)) return false;
    object->m_flags |= ZTOBJ_FLAG_DISPOSED;
    return true;
}

void ZTObjectBase::Free(ZTObjectBase* object, bool final)
{
    if (object == nullptr) return;
    // A struct's slot goes back before its dispose runs. Setting m_slot to -1 keeps
    // FreeWithoutDispose from freeing the same slot a second time.
    if (object->m_kind == OBJECT_KIND_STRUCT && object->m_slot >= 0) {
        g_slotObjects.freeSlot(object->m_slot);
        object->m_slot = -1;
        object->m_gcGen = 0;
    }
    // The result is not needed: the object is released whether or not a dispose was called.
    RunDispose(object);
    FreeWithoutDispose(object, final);
}

void ZTObjectBase::FreeWithoutDispose(ZTObjectBase* object, bool final)
{
    if (object == nullptr) return;

    // Script references are never pooled and bypass the virtual Free. PreFree empties their weak
    // references before the memory goes.
    if (object->m_kind == OBJECT_KIND_SCRIPTREF) {
        g_slotObjects.freeSlot(object->m_slot);
        object->m_slot = -1;
        object->PreFree();
        delete object;
        return;
    }

    if (object->m_slot >= 0) {
        g_slotObjects.freeSlot(object->m_slot);
        object->m_slot = -1;
        object->m_gcGen = 0;
    }

    object->m_pPrototype = nullptr;
    object->m_class = nullptr;
    object->m_flags = ZTOBJ_FLAG_EXTENSIBLE;

    // Read before the virtual Free, because a kind that deletes itself there leaves no object to
    // ask afterwards.
    const int kind = object->m_kind;
    object->Free(final);  // non-recycled kinds delete themselves here
    // Pushes the object at the head and sets the old head's back link, the mirror of what Alloc
    // undoes.
    if (IsRecycledKind(kind)) {
        ZTObjectBase* head = ms_pFreeList[kind];
        object->m_pNext = head;
        object->m_pScope = nullptr;
        if (head != nullptr) head->m_pScope = object;
        ms_pFreeList[kind] = object;
    }
}

void ZTObjectBase::ThreadFree(ZTObjectBase* object, bool final, GCContext* context)
{
    if (object == nullptr) return;
    // Copied first for the same reason as in FreeWithoutDispose: the object may be gone after the
    // next call.
    const int kind = object->m_kind;
    object->ThreadFree(final, context);  // non-recycled kinds delete themselves here
    if (!IsRecycledKind(kind)) return;
    // The main thread moves these lists onto ms_pFreeList when it takes the batch back.
    object->m_pNext = g_pObjectGCFreeList[kind];
    // Pushes go to the head, so the first object put into an empty list stays its tail. Releasing
    // A, B, C gives C, B, A with tail A, and the batch can be joined to another list without
    // walking it.
    if (g_pObjectGCFreeList[kind] == nullptr) g_pObjectGCFreeListTail[kind] = object;
    g_pObjectGCFreeList[kind] = object;
}

void ZTObjectBase::PreFree(ZTObjectBase* object)
{
    if (object != nullptr) object->PreFree();
}

RValue* ZTObjectBase::GetDispose(ZTObjectBase* object)
{
    return object != nullptr ? object->GetDispose() : nullptr;
}

void ZTObjectBase::Free(bool final)
{
    // Must precede FreeVars, which aborts if a weak-reference array is still attached.
    PreFree();
    FreeVars(this, final, nullptr);
}

void ZTObjectBase::ThreadFree(bool final, GCContext* context)
{
    // Does not call PreFree, so the weak references must have been emptied beforehand; otherwise
    // the assertions in FreeVars fail.
    FreeVars(this, final, context);
}

// Makes each weak reference to this object read as empty, then drops the array. An entry that
// names a different target means the bookkeeping is broken, and the program stops.
void ZTObjectBase::PreFree()
{
    for (uint32_t i = 0; i < m_numWeakRefs; ++i) {
        CWeakRef* ref = m_pWeakRefs[i];
        if (ref == nullptr) continue;
        if (ref->m_pTarget != this) AssertFailed("_pRef == pWeakRef");
        ref->m_pTarget = nullptr;
    }
    ZTFree(m_pWeakRefs);
    m_pWeakRefs = nullptr;
    m_numWeakRefs = 0;
}

// Strips the object of its variables but keeps the record itself, so that it can be pooled. With
// final set, the map's entries are also cleared.
void ZTObjectBase::FreeVars(ZTObjectBase* object, bool final, GCContext* context)
{
    if (object == nullptr) return;

    if (object->m_slots != nullptr) {
        for (uint32_t i = 0; i < object->m_numVars && i < object->m_capacity; ++i) {
            FREE_RValue(&object->m_slots[i]);
            SetUndefined(&object->m_slots[i]);
        }
        ZTFree(object->m_slots);
    }
    object->m_slots = nullptr;
    // Together with the null array, this makes Alloc allocate fresh cells for the next life.
    object->m_capacity = 0;
    object->m_numVars = 0;

    if (CVarMap* map = object->m_pVarMap) {
        // Has to be read before the release, which resets m_numUsed to 0 when final is set. A map
        // that held even one variable is therefore deleted, not kept.
        const bool wasEmpty = map->m_numUsed == 0;
        ReleaseMapCells(map, context, final);
        if (final && wasEmpty && map->m_curSize <= 8) {
            // A small empty map stays attached for the object's next life.
        } else {
            delete map;
            object->m_pVarMap = nullptr;
        }
    }

    object->m_pPrototype = nullptr;
    // The array must be gone, not merely empty: DetachWeakReference can bring the count to 0 while
    // leaving the array allocated. Only PreFree clears both.
    if (object->m_pWeakRefs != nullptr) AssertFailed("_pO->m_pWeakRefs == NULL");
    if (object->m_numWeakRefs != 0) AssertFailed("_pO->m_numWeakRefs == 0");
}

void ZTObjectBase::FreeAll()
{
    for (int kind = 0; kind < OBJECT_KIND_MAX; ++kind) {
        ZTObjectBase* object = ms_pFreeList[kind];
        // The list is detached before its objects are deleted, and each m_pNext is read before its
        // owner goes. Objects still in use are not in these lists and are not touched.
        ms_pFreeList[kind] = nullptr;
        while (object != nullptr) {
            ZTObjectBase* next = object->m_pNext;
            delete object;
            object = next;
        }
    }
}

// ---------------------------------------------------------------------------
// Marking

bool ZTObjectBase::Mark4GC(unsigned* bits, int numSlots)
{
    // Objects older than the collected generations are not traced, unless the
    // queue entry asked for this one whatever its generation.
    if (m_gcGen > g_MaxGen && !g_IgnoreGen) return false;
    // The exemption holds for one object only. Left on, it would let the next older object through
    // the generation test too.
    g_IgnoreGen = false;
    // Already reached in this pass. With the stamp below this ends cycles: for A to B to A, the
    // second visit to A stops here.
    if (m_markCounter >= ms_currentCounter) return false;
    m_markCounter = ms_currentCounter;
    ++g_objectstouched;
    // Found reachable again: its dispose function runs again when it next dies.
    m_flags &= ~ZTOBJ_FLAG_DISPOSED;

    // These three references are fields of the script reference, not variables, so the walks below
    // would miss them.
    if (m_kind == OBJECT_KIND_SCRIPTREF) {
        auto* method = static_cast<CScriptRef*>(this);
        AddGCRefRValue(&method->m_boundScope, this);
        AddGCRefRValue(&method->m_boundSelf, this);
        AddGCRefObj(method->m_pStatic, false, this, false);
    }
    // One bit per slot in 32-bit words: slot 70 sets bit 6 of word 2. The bit array may be null,
    // and slots outside it are skipped.
    if (bits != nullptr && m_slot >= 0 && m_slot < numSlots) bits[m_slot >> 5] |= 1u << (m_slot & 31);

    AddGCRefObj(m_pPrototype, false, this, false);
    if (m_pVarMap != nullptr) {
        for (int i = 0; i < m_pVarMap->m_curSize; ++i) {
            const auto& entry = m_pVarMap->m_elements[i];
            if (entry.hash > 0 && entry.v != nullptr) AddGCRefRValue(entry.v, this);
        }
    }
    for (uint32_t i = 0; m_slots != nullptr && i < m_numVars && i < m_capacity; ++i) AddGCRefRValue(&m_slots[i], this);
    // A weak reference lives as long as its target does.
    for (uint32_t i = 0; i < m_numWeakRefs; ++i)
        AddGCRefObj(m_pWeakRefs[i], false, this, false);
    return true;
}

// Stamps this object without queueing what it refers to and without looking at its generation.
// Mark4GC then refuses it for the rest of the pass, so its children need marking by other means,
// such as MarkOnlyChildren4GC.
bool ZTObjectBase::MarkThisOnly4GC(unsigned* bits, int numSlots)
{
    if (m_markCounter == ms_currentCounter) return false;
    m_markCounter = ms_currentCounter;
    if (bits != nullptr && m_slot >= 0 && m_slot < numSlots) bits[m_slot >> 5] |= 1u << (m_slot & 31);
    return true;
}

// Goes one level deep: the prototype and the values of the variables are marked, but not this
// object itself. The result is true even if nothing new was marked.
bool ZTObjectBase::MarkOnlyChildren4GC(unsigned* bits, int numSlots)
{
    if (m_pPrototype != nullptr) m_pPrototype->MarkThisOnly4GC(bits, numSlots);
    if (m_pVarMap != nullptr) {
        for (int i = 0; i < m_pVarMap->m_curSize; ++i) {
            const auto& entry = m_pVarMap->m_elements[i];
            if (entry.hash > 0 && entry.v != nullptr) RVALUE_GC_THISONLY(entry.v, bits, numSlots);
        }
    }
    for (uint32_t i = 0; m_slots != nullptr && i < m_numVars && i < m_capacity; ++i)
        RVALUE_GC_THISONLY(&m_slots[i], bits, numSlots);
    return true;
}

// ---------------------------------------------------------------------------
// Variables

RValue* ZTObjectBase::InternalGetZTVar(int slot)
{
    // The map is created on first use. Asking for a missing variable adds it with a cell of kind
    // m_initKind, so the result is never null; use InternalReadZTVar to look without adding.
    if (m_pVarMap == nullptr) AllocVars();
    if (RValue* cell = MapFind(m_pVarMap, slot)) return cell;
    RValue* cell = NewCell(m_initKind);
    m_pVarMap->Insert(slot, cell);
    return cell;
}

// Looks only in this object's own map, not in the slot array or the prototype, and gives null when
// the variable is absent.
RValue* ZTObjectBase::InternalReadZTVar(int slot) const { return MapFind(m_pVarMap, slot); }

void ZTObjectBase::AllocVars()
{
    if (m_pVarMap == nullptr) m_pVarMap = new CVarMap();
}

// Access for reading: the slot array, then the own map, then the direct prototype's map, and only
// then a new own cell. The result may be the prototype's cell, so writing through it would change
// every object sharing that prototype; InternalGetZTVarRefL is the one for writing.
RValue* ZTObjectBase::InternalGetZTVarRef(int slot)
{
    if (m_slots != nullptr && slot >= 0 && static_cast<uint32_t>(slot) < m_numVars) return &m_slots[slot];

    RValue* cell = MapFind(m_pVarMap, slot);
    if (cell == nullptr && m_pPrototype != nullptr) cell = MapFind(m_pPrototype->m_pVarMap, slot);
    if (cell == nullptr) cell = InternalGetZTVar(slot);

    if (IsNativeProperty(cell)) {
        // The getter's value lives until the next nursery reset, like any
        // temporary handed to script code.
        RValue* temporary = static_cast<RValue*>(NurseryAlloc(sizeof(RValue)));
        SetUndefined(temporary);
        // The getter runs with this object as the owner, even when the property cell was found on
        // the prototype.
        GET_RValue(temporary, cell, this, ARRAY_INDEX_NO_INDEX, false, false);
        return temporary;
    }
    return cell;
}

// Access for writing: the returned cell belongs to this object. An own native property comes back
// as its raw cell, without running the getter.
RValue* ZTObjectBase::InternalGetZTVarRefL(int slot)
{
    if (m_slots != nullptr && slot >= 0 && static_cast<uint32_t>(slot) < m_numVars) return &m_slots[slot];

    if (RValue* own = MapFind(m_pVarMap, slot)) return own;
    RValue* inherited = m_pPrototype != nullptr ? MapFind(m_pPrototype->m_pVarMap, slot) : nullptr;
    RValue* cell = InternalGetZTVar(slot);
    // The new cell starts with the inherited value, so that a read-modify-write works. If the
    // prototype holds 5 and the code adds 1, this object gets 6 and the prototype keeps 5.
    if (inherited != nullptr) {
        PushContextStack(this);
        COPY_RValue(cell, inherited);
        PopContextStack(1);
    }
    return cell;
}

void ZTObjectBase::AssignVars(ZTObjectBase* from)
{
    // Assigning an object to itself must stop here, or its map would be released before it could
    // be copied.
    if (from == nullptr || from == this) return;
    if (m_pVarMap != nullptr) {
        ReleaseMapCells(m_pVarMap, nullptr, false);
        delete m_pVarMap;
    }
    m_pVarMap = new CVarMap();
    // A source without a map leaves this object with an empty one; its old variables are gone by
    // now.
    if (from->m_pVarMap == nullptr) return;

    PushContextStack(this);
    for (int i = 0; i < from->m_pVarMap->m_curSize; ++i) {
        const auto& entry = from->m_pVarMap->m_elements[i];
        if (entry.hash <= 0 || entry.v == nullptr) continue;
        // Each variable gets a cell of its own, as both maps later release the cells they hold.
        RValue* cell = NewCell(m_initKind);
        COPY_RValue(cell, entry.v);
        m_pVarMap->Insert(entry.k, cell);
    }
    PopContextStack(1);
}

bool ZTObjectBase::HasValue(const char* name) const
{
    if (m_pVarMap == nullptr || name == nullptr) return false;
    const int slot = Code_Variable_Find_Slot_From_Name(const_cast<ZTObjectBase*>(this), name);
    if (slot < 0) return false;
    const RValue* cell = MapFind(m_pVarMap, slot);
    // A cell may exist without ever having been given a value, so an unset one counts as missing.
    return cell != nullptr && cell->kind != VALUE_UNSET;
}

RValue* ZTObjectBase::FindValue(const char* name)
{
    if (name == nullptr) return nullptr;
    const int slot = Code_Variable_Find_Slot_From_Name(this, name);
    if (slot < 0) return nullptr;
    if (m_slots != nullptr && static_cast<uint32_t>(slot) < m_numVars) return &m_slots[slot];
    // A known name that this object lacks gets a new cell here. A non-null result therefore does
    // not prove that the variable existed before; null means that the name is null or has no slot
    // id.
    return InternalGetZTVar(slot);
}

RValue* ZTObjectBase::FindOrAllocValue(const char* name)
{
    const int slot = name != nullptr ? Code_Variable_FindAlloc_Slot_From_Name(this, name) : -1;
    // A null name ends here as well, through the -1 chosen above.
    if (slot == -1) AssertFailed("slot != -1");
    if (m_slots != nullptr && slot >= 0 && static_cast<uint32_t>(slot) < m_numVars) return &m_slots[slot];
    return InternalGetZTVar(slot);
}

namespace {

// The cell of a named variable with its old value released, or null when the
// object takes no new variables.
inline RValue* ReleasedCell(ZTObjectBase* object, const char* name)
{
    // On an object that is not extensible the Add methods do nothing at all, even for a variable
    // it already has.
    if (!object->IsExtensible()) return nullptr;
    RValue* cell = object->FindOrAllocValue(name);
    // The callers overwrite the cell's fields directly, so the old value has to be released first
    // or its reference would be lost.
    FREE_RValue(cell);
    return cell;
}

}  // namespace

void ZTObjectBase::Add(const char* name, ZTObjectBase* value, int flags)
{
    RValue* cell = ReleasedCell(this, name);
    if (cell == nullptr) return;
    cell->pObj = value;
    cell->kind = VALUE_OBJECT;
    cell->flags = static_cast<uint32_t>(flags);
    // The pointer was stored by hand, so the collector must be told of the new link: Mark4GC does
    // not trace objects of older generations, and a young value held only by one could be missed.
    DeterminePotentialRoot(this, value);
}

void ZTObjectBase::Add(const char* name, bool value, int flags)
{
    RValue* cell = ReleasedCell(this, name);
    if (cell == nullptr) return;
    // Booleans share the real number field, as 1.0 or 0.0; only the kind tells them apart.
    cell->val = value ? 1.0 : 0.0;
    cell->kind = VALUE_BOOL;
    cell->flags = static_cast<uint32_t>(flags);
}

// Integers are stored as reals, so 3 becomes 3.0. Only the long long overload produces a 64-bit
// integer value.
void ZTObjectBase::Add(const char* name, int value, int flags) { Add(name, static_cast<double>(value), flags); }

void ZTObjectBase::Add(const char* name, double value, int flags)
{
    RValue* cell = ReleasedCell(this, name);
    if (cell == nullptr) return;
    cell->val = value;
    cell->kind = VALUE_REAL;
    cell->flags = static_cast<uint32_t>(flags);
}

void ZTObjectBase::Add(const char* name, long long value, int flags)
{
    RValue* cell = ReleasedCell(this, name);
    if (cell == nullptr) return;
    cell->v64 = value;
    cell->kind = VALUE_INT64;
    cell->flags = static_cast<uint32_t>(flags);
}

void ZTObjectBase::Add(const char* name, const char* value, int flags)
{
    RValue* cell = ReleasedCell(this, name);
    if (cell == nullptr) return;
    // The kind is not set here, as ZTSetString fills in the cell as a string.
    ZTSetString(cell, value);
    cell->flags = static_cast<uint32_t>(flags);
}

void ZTObjectBase::Add(const char* name, void* value, int flags)
{
    RValue* cell = ReleasedCell(this, name);
    if (cell == nullptr) return;
    cell->ptr = value;
    cell->kind = VALUE_PTR;
    cell->flags = static_cast<uint32_t>(flags);
}

void ZTObjectBase::Add(const char* name, RValue& value, int flags)
{
    RValue* cell = ReleasedCell(this, name);
    if (cell == nullptr) return;
    PushContextStack(this);
    COPY_RValue(cell, &value);
    PopContextStack(1);
    // Written after the copy, so that the caller's flags are the ones that stay.
    cell->flags = static_cast<uint32_t>(flags);
}

// The variable exists afterwards and holds null, which HasValue reports as present, unlike an
// unset one.
void ZTObjectBase::AddNull(const char* name, int flags)
{
    RValue* cell = ReleasedCell(this, name);
    if (cell == nullptr) return;
    cell->v64 = 0;
    cell->kind = VALUE_NULL;
    cell->flags = static_cast<uint32_t>(flags);
}

void ZTObjectBase::SetProperty(const char* name, bool shared, PFUNC_ZTProperty getter, PFUNC_ZTProperty setter,
                               int flags)
{
    // A built-in variable of the same name lends its id, so the property takes that variable's
    // place on this object. Other names get an ordinary slot id, allocated if needed.
    int slot = name != nullptr ? Variable_BuiltIn_Find(name) : -1;
    if (slot < 0 && name != nullptr) slot = Code_Variable_FindAlloc_Slot_From_Name(this, name);
    if (slot == -1) AssertFailed("slot != -1");

    RValue* cell = (m_slots != nullptr && slot >= 0 && static_cast<uint32_t>(slot) < m_numVars) ? &m_slots[slot]
                                                                                               : InternalGetZTVar(slot);
    FREE_RValue(cell);
    // A shared property is created without an owner; otherwise it is tied to this object.
    ZTObjectBase* property = CreateProperty(shared ? nullptr : this, getter, setter);
    cell->pObj = property;
    cell->kind = VALUE_OBJECT;
    cell->flags = static_cast<uint32_t>(flags);
    DeterminePotentialRoot(this, property);
}

RValue* ZTObjectBase::GetDispose()
{
    if (g_ZTObjectHooks.gameRunning == nullptr || !g_ZTObjectHooks.gameRunning()) return nullptr;
    // The hidden name exists once the game's code is loaded; a miss before
    // that is not remembered.
    static int s_disposeSlot = -1;
    // The id is looked up once and shared by all objects.
    if (s_disposeSlot < 0) s_disposeSlot = Code_Variable_Find_Slot_From_Local_Name("@@Dispose@@");
    if (s_disposeSlot < 0) return nullptr;
    // The read-only lookup is used so that asking for a dispose function does not add an empty
    // variable to the object.
    RValue* cell = InternalReadZTVar(s_disposeSlot);
    return (cell != nullptr && cell->kind == VALUE_OBJECT) ? cell : nullptr;
}

// ---------------------------------------------------------------------------
// Weak references

void ZTObjectBase::AddWeakReference(CWeakRef* ref)
{
    // Only records the reference. Its m_pTarget is not set here, yet it must name this object by
    // the time PreFree checks it. Registering the same reference twice stops the program.
    if (ref == nullptr) return;
    for (uint32_t i = 0; i < m_numWeakRefs; ++i)
        if (m_pWeakRefs[i] == ref) AssertFailed("false");
    m_pWeakRefs = static_cast<CWeakRef**>(ZTRealloc(m_pWeakRefs, (m_numWeakRefs + 1) * sizeof(CWeakRef*)));
    m_pWeakRefs[m_numWeakRefs++] = ref;
    DeterminePotentialRoot(this, ref);
}

void ZTObjectBase::DetachWeakReference(CWeakRef* ref)
{
    for (uint32_t i = 0; i < m_numWeakRefs; ++i) {
        if (m_pWeakRefs[i] != ref) continue;
        // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
        // The array keeps its size, and the reference's m_pTarget is left to the caller.
        m_pWeakRefs[i] = m_pWeakRefs[m_numWeakRefs - 1];
        --m_numWeakRefs;
        return;
    }
}

float ZTObjectBase::GetInstanceDepth(ZTObjectBase* object)
{
    // Anything that is not an instance, null included, gets the current drawing depth, or 0 while
    // no drawDepth hook is installed.
    if (object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE && g_ZTObjectHooks.instanceDepth != nullptr)
        return g_ZTObjectHooks.instanceDepth(object);
    return g_ZTObjectHooks.drawDepth != nullptr ? g_ZTObjectHooks.drawDepth() : 0.0f;
}
