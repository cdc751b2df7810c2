// Object definitions: the object chunk, parents with their inherited and
// collision events, instance lists, the object table, the per-event object
// lists and the collision pairs.
#include "Files/Object/Object_Main.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/AssetNameIndex.h"
#include "Files/Object/Object_Event.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

// Builds the object table from the game data and derives from it the tables that events and
// collisions look up at run time. Object_Load reads the records, PatchParents links parents and
// children and spreads inherited and collision events, and Create_Object_Lists then indexes
// objects by event and calls CreateColPairs. That order matters, as each stage reads what the one
// before it wrote. Event maps share CEvent records between objects, and m_owner decides which
// object disposes of one. Instances enter and leave the lists of their object and its ancestors
// through AddInstance and RemoveInstance.
Hash<CObjectHV>* g_ObjectHash = nullptr;
// One past the highest index handed out, not a count of live objects: a zero record offset leaves
// a gap and Object_Delete does not lower it, so Object_Data may be null for an index below it.
int32_t g_ObjectNumber = 0;
int32_t g_DummyObjectIndex = -1;
bool g_AnyManagedObject = false;
// Raised by the methods here that change an event map and by a rebuild of the lists. Nothing here
// sets it back, so a stored copy that differs means events may have changed since.
uint32_t g_ObjectEventsVersion = 0;

// Highest sub-number that gets a list, inclusive, by event type; -1 gives the type no lists at
// all. Draw, type 8, stops at 77, which is EVENT_DRAW_POST, while collision, type 4, has -1.
const int g_ObjectEventListMax[15] = {0, 0, 12, 16, -1, 128, 128, 128, 77, 128, 128, -1, -1, 128, 0};
// Number of valid entries in the matching obj_has_event list. The list's capacity may be larger,
// so readers go by this count.
int32_t obj_numb_event[15][256];
SObjectEventList obj_has_event[15][256];
CCollisionPairSet* g_col_pairs = nullptr;

namespace {

constexpr int kObjectBuckets = 512;
constexpr const char* kInternalObjectPrefix = "__ZTInternalObject__";
// PatchParents treats a parent index above this as no parent.
constexpr int kHighestParentIndex = 99999;
constexpr int kEventListGrowth = 5;
constexpr unsigned kClassificationCollisionPairs = 57;

// Object record layout (byte offsets).
constexpr uint32_t kRecName = 0, kRecSprite = 4, kRecVisible = 8, kRecManaged = 12, kRecSolid = 16,
                   kRecDepth = 20, kRecPersistent = 24, kRecParent = 28, kRecMask = 32, kRecPhysics = 36;
constexpr int kPhysicsVersion = 6;
constexpr int kFrictionVersion = 9;
constexpr float kDefaultFriction = 0.2f;

// Empties a map at its starting size.
template <typename Map>
void EmptyMap(Map& map, int startSize)
{
    // Values are dropped, not deleted. A map of owned pointers needs its objects disposed of
    // first, as DeleteOwnEvents does.
    MemoryManager::Free(map.m_elements);
    map.m_curSize = startSize;
    map.Init();
}

// Goes through the slots in storage order, so the order of keys means nothing. The visitor must
// not insert into or delete from the same map, since that can move the elements under the loop;
// callers collect keys first or change another map.
template <typename Map, typename Visit>
void ForEachEntry(const Map& map, Visit visit)
{
    for (int i = 0; i < map.m_curSize; ++i)
        if (map.m_elements[i].hash > 0) visit(map.m_elements[i].k, map.m_elements[i].v);
}

bool HasKey(const CEventMap& map, uint64_t key) { return map.FindPositionCheckKey(key) >= 0; }

// Words of the object chunk, read by file offset and refused outside the chunk.
class ChunkWords {
public:
    explicit ChunkWords(const CWadChunk& chunk) : m_chunk(chunk) {}
    bool U32(uint64_t fileOffset, uint32_t& out) const
    {
        // The comparison comes first because the subtraction is unsigned: with a chunk starting at
        // 1000, offset 400 would wrap to a huge position instead of being refused.
        return fileOffset >= m_chunk.Start() && m_chunk.U32(static_cast<size_t>(fileOffset - m_chunk.Start()), out);
    }
    bool I32(uint64_t fileOffset, int32_t& out) const
    {
        uint32_t v = 0;
        if (!U32(fileOffset, v)) return false;
        out = static_cast<int32_t>(v);
        return true;
    }
    bool F32(uint64_t fileOffset, float& out) const
    {
        uint32_t v = 0;
        if (!U32(fileOffset, v)) return false;
        // Copies the bits without converting the number: the word 0x3E4CCCCD becomes 0.2, not
        // about a billion.
        std::memcpy(&out, &v, sizeof out);
        return true;
    }
    bool Bool(uint64_t fileOffset, bool& out) const
    {
        uint32_t v = 0;
        if (!U32(fileOffset, v)) return false;
        out = v != 0;
        return true;
    }

private:
    const CWadChunk& m_chunk;
};

// Why the last object record was refused (for the load error line).
const char* s_recordError = nullptr;

// Returns false so that a failed check can note its reason and leave in one statement. Only the
// pointer is kept, so why must outlive the load, as a string literal does.
bool Refuse(const char* why)
{
    s_recordError = why;
    return false;
}

// Gives a parent only when it names an object in the table, which also keeps FindParentCycle's
// index into its state array in range.
int32_t ParentIndexOf(const CObjectHV* object)
{
    const int32_t parent = object->m_ParentIndex;
    return (parent >= 0 && parent < g_ObjectNumber && Object_Data(parent) != nullptr) ? parent : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Instance lists

namespace {

uint64_t InstanceKey(const CInstance* instance)
{
    // The address alone is the key, so looking an instance up never reads the instance itself.
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(instance));
}

}  // namespace

// Adds at the tail, so the list keeps the order of arrival. m_Index maps each instance to its
// earliest node and to the number of nodes it has, which lets Remove and Holds find it without
// walking the list.
void CObjectInstanceList::Append(CInstance* instance)
{
    auto* node = static_cast<SInstanceListNode*>(
        MemoryManager::Alloc(sizeof(SInstanceListNode), __FILE__, __LINE__, true));
    if (node == nullptr) return;
    const uint64_t key = InstanceKey(instance);
    const int at = m_Index.FindPositionCheckKey(key);
    if (at >= 0) {
        // Listed already: the earlier node stays the first one.
        ++m_Index.m_elements[at].v.m_Nodes;
    } else {
        // Insert's outcome is read from m_numUsed: a new key must raise it. If it stays the same
        // the node is given up, so the list never holds an instance that the index does not know.
        const int used = m_Index.m_numUsed;
        m_Index.Insert(key, SNodeRef{node, 1});
        if (m_Index.m_numUsed == used) {  // the index could not grow
            MemoryManager::Free(node);
            return;
        }
    }
    node->m_pInstance = instance;
    node->m_pNext = nullptr;
    node->m_pPrev = m_pLast;
    if (m_pLast != nullptr) m_pLast->m_pNext = node;
    else m_pFirst = node;
    m_pLast = node;
    ++m_Count;
}

// Takes out the earliest node of the instance and returns false when it is not listed. With A, B,
// A in the list, the index holds A's first node and the count 2; removing A lowers the count to 1,
// points the index at the third node and leaves B, A.
bool CObjectInstanceList::Remove(const CInstance* instance)
{
    const int at = m_Index.FindPositionCheckKey(InstanceKey(instance));
    if (at < 0) return false;
    SNodeRef& ref = m_Index.m_elements[at].v;
    // Kept in a local because ref refers to the index slot, which CommonDelete does away with
    // below.
    SInstanceListNode* node = ref.m_pNode;
    if (--ref.m_Nodes > 0) {
        // Listed more than once: its next node, later in the list, becomes the first.
        SInstanceListNode* next = node->m_pNext;
        while (next != nullptr && next->m_pInstance != instance) next = next->m_pNext;
        ref.m_pNode = next;
        // A count that promises a node the list does not have ends here: the entry goes, so the
        // index is not left with a null node.
        if (next == nullptr) m_Index.CommonDelete(at);
    } else {
        m_Index.CommonDelete(at);
    }
    // Unlinking comes after the search above, which starts from this node's m_pNext.
    if (node->m_pPrev != nullptr) node->m_pPrev->m_pNext = node->m_pNext;
    else m_pFirst = node->m_pNext;
    if (node->m_pNext != nullptr) node->m_pNext->m_pPrev = node->m_pPrev;
    else m_pLast = node->m_pPrev;
    MemoryManager::Free(node);
    --m_Count;
    // An emptied list gives its index back; one down to an eighth of its
    // index rebuilds it at a size it fills to less than the growth mark, so
    // that growing and shrinking again each wait for many more changes.
    constexpr int kStartSize = 1 << kIndexStartBits;
    if (m_Count == 0) {
        if (m_Index.m_curSize != kStartSize) EmptyMap(m_Index, kStartSize);
    } else if (m_Index.m_curSize > kStartSize && m_Index.m_numUsed * 8 < m_Index.m_curSize) {
        // The test counts distinct instances, not nodes. If the index had 1024 slots and that was
        // above the start size, 128 keys would leave it alone (128 * 8 = 1024) and 127 would
        // shrink it (1016).
        m_Index.Shrink();
    }
    return true;
}

bool CObjectInstanceList::Holds(const CInstance* instance) const
{
    return m_Index.FindPositionCheckKey(InstanceKey(instance)) >= 0;
}

void CObjectInstanceList::Clear()
{
    for (SInstanceListNode* node = m_pFirst; node != nullptr;) {
        // Read before the node is freed, since the loop needs it afterwards.
        SInstanceListNode* next = node->m_pNext;
        MemoryManager::Free(node);
        node = next;
    }
    m_pFirst = m_pLast = nullptr;
    m_Count = 0;
    // A list that was never used, or is already back at its start size and empty, skips the
    // rebuild.
    if (m_Index.m_numUsed != 0 || m_Index.m_curSize != (1 << kIndexStartBits)) EmptyMap(m_Index, 1 << kIndexStartBits);
}

// ---------------------------------------------------------------------------
// Objects

CObjectHV::CObjectHV(int index)
    : m_pName(nullptr),
      m_pParent(nullptr),
      m_pChildren(new CObjectChildMap()),
      m_pEvents(new CEventMap()),
      m_pShapePoints(nullptr),
      m_UsesPhysics(false),
      m_Sensor(false),
      m_Awake(true),
      m_Kinematic(false),
      m_Shape(0),
      m_Group(0),
      m_Density(0.0f),
      m_Restitution(0.0f),
      m_LinearDamping(0.0f),
      m_AngularDamping(0.0f),
      m_Friction(kDefaultFriction),
      m_PointCount(0),
      m_Flags(OBJECT_FLAG_VISIBLE | OBJECT_FLAG_COLLISION_ENABLED),
      m_SpriteIndex(-1),
      m_Depth(0),
      m_ParentIndex(-1),
      m_MaskIndex(-1),
      m_ObjectIndex(index)
{
}

CObjectHV::~CObjectHV()
{
    AssetNames_Changed();
    // Must run while m_pEvents still exists, because the map is where the object's own events are
    // found.
    DeleteOwnEvents();
    delete m_pEvents;
    delete m_pChildren;
    MemoryManager::Free(m_pShapePoints);
    ClearInstanceInfo();
    MemoryManager::Free(m_pName);
    m_pName = nullptr;
}

// Every event in a map belongs to a live object (inherited entries are purged
// before their definer goes), so owners can be read here. An own collision
// event may sit under several keys; it is deleted once.
void CObjectHV::DeleteOwnEvents()
{
    // All owners are read before anything is retired. Deleting during the walk would make a second
    // key of the same event read a freed record.
    std::vector<CEvent*> own;
    ForEachEntry(*m_pEvents, [&](uint64_t, CEvent* event) {
        if (event != nullptr && event->m_owner == m_ObjectIndex) own.push_back(event);
    });
    // Sorting puts equal pointers side by side so that unique can drop them. An event against
    // object 4 that was also spread to children 5 and 6 is found three times and retired once.
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    // Retire, not delete, because the handler may be running at this moment; its last Use then
    // deletes it.
    for (CEvent* event : own) CEvent::Retire(event);
    EmptyMap(*m_pEvents, 1 << 3);
    ++g_ObjectEventsVersion;
}

void CObjectHV::Clear()
{
    AssetNames_Changed();
    m_Flags = OBJECT_FLAG_VISIBLE | OBJECT_FLAG_COLLISION_ENABLED;
    m_SpriteIndex = -1;
    m_Depth = 0;
    m_ParentIndex = -1;
    m_MaskIndex = -1;
    m_pParent = nullptr;
    ClearInstanceInfo();
    MemoryManager::Free(m_pName);
    m_pName = nullptr;
    // Drops the inherited entries as well, without retiring them, since their definers still own
    // those records.
    DeleteOwnEvents();
    EmptyMap(*m_pChildren, 1 << 2);
}

// Stores a copy. A null or empty name becomes null, which Object_Name shows as "<undefined>" and
// Object_Find skips. The old name is freed before the copy is made, so name must not point into
// it.
void CObjectHV::SetName(const char* name)
{
    AssetNames_Changed();
    MemoryManager::Free(m_pName);
    m_pName = (name != nullptr && name[0] != '\0') ? zt_strdup(name) : nullptr;
}

// Takes ownership of name instead of copying it, so it must come from the allocator that
// MemoryManager::Free serves. Passing the present name returns early, as freeing it would destroy
// the very string to be kept.
void CObjectHV::SetNameRef(char* name)
{
    if (name == m_pName) return;
    AssetNames_Changed();
    MemoryManager::Free(m_pName);
    m_pName = name;
}

// Frees the list nodes only; the instances themselves are untouched.
void CObjectHV::ClearInstanceInfo()
{
    m_Instances.Clear();
    m_InstancesRecursive.Clear();
}

// Reads a fixed part of 36 bytes, then a physics block whose size depends on g_wadVersion, then
// the event table, with at carrying the position from the physics block on. On false the object
// may be partly filled and s_recordError holds the reason; Object_Load then gives up the load.
bool CObjectHV::LoadFromChunk(const CWadChunk& chunk, uint32_t record)
{
    const ChunkWords words(chunk);
    uint32_t nameOffset = 0;
    const char* name = nullptr;
    bool visible = false, managed = false, solid = false, persistent = false;
    // The offsets are widened to 64 bits so that record plus a field offset cannot wrap round to a
    // small value that passes the range check.
    if (!words.U32(uint64_t(record) + kRecName, nameOffset) || !words.I32(uint64_t(record) + kRecSprite, m_SpriteIndex) ||
        !words.Bool(uint64_t(record) + kRecVisible, visible) || !words.Bool(uint64_t(record) + kRecManaged, managed) ||
        !words.Bool(uint64_t(record) + kRecSolid, solid) || !words.I32(uint64_t(record) + kRecDepth, m_Depth) ||
        !words.Bool(uint64_t(record) + kRecPersistent, persistent) ||
        !words.I32(uint64_t(record) + kRecParent, m_ParentIndex) || !words.I32(uint64_t(record) + kRecMask, m_MaskIndex))
        return Refuse("the record runs past the chunk");
    if (!chunk.Text(nameOffset, name)) return Refuse("its name lies outside the game data");
    SetName(name);
    m_Flags = (visible ? OBJECT_FLAG_VISIBLE : 0) | (solid ? OBJECT_FLAG_SOLID : 0) |
              (persistent ? OBJECT_FLAG_PERSISTENT : 0) | (managed ? OBJECT_FLAG_MANAGED : 0) |
              OBJECT_FLAG_COLLISION_ENABLED;

    uint64_t at = uint64_t(record) + kRecPhysics;
    // Defaults for data that lacks these fields: below version 6 there is no physics block, and
    // below 9 the block has no friction, awake or kinematic words.
    m_UsesPhysics = m_Sensor = m_Kinematic = false;
    m_Awake = true;
    m_Friction = kDefaultFriction;
    m_PointCount = 0;
    if (g_wadVersion >= kPhysicsVersion) {
        int32_t points = 0;
        if (!words.Bool(at, m_UsesPhysics) || !words.Bool(at + 4, m_Sensor) || !words.I32(at + 8, m_Shape) ||
            !words.F32(at + 12, m_Density) || !words.F32(at + 16, m_Restitution) || !words.I32(at + 20, m_Group) ||
            !words.F32(at + 24, m_LinearDamping) || !words.F32(at + 28, m_AngularDamping) ||
            !words.I32(at + 32, points))
            return Refuse("the physics block runs past the chunk");
        at += 36;
        if (g_wadVersion >= kFrictionVersion) {
            if (!words.F32(at, m_Friction) || !words.Bool(at + 4, m_Awake) || !words.Bool(at + 8, m_Kinematic))
                return Refuse("the physics block runs past the chunk");
            at += 12;
        }
        // The sign is tested before the cast, which would turn -1 into an enormous count. A point
        // is two 4-byte floats, hence 8 bytes, and checking the whole run here also limits the
        // allocation below to what the chunk can hold.
        if (points < 0 || at < chunk.Start() || !chunk.HasRecords(static_cast<size_t>(at - chunk.Start()),
                                                                   static_cast<uint64_t>(points), 8))
            return Refuse("the shape points run past the chunk");
        MemoryManager::Free(m_pShapePoints);
        m_pShapePoints = nullptr;
        if (points > 0) {
            m_pShapePoints = static_cast<float*>(
                MemoryManager::Alloc(sizeof(float) * 2 * size_t(points), __FILE__, __LINE__, false));
            if (m_pShapePoints == nullptr) return Refuse("no memory for its shape points");
            // The results can be ignored because HasRecords has already accepted the whole range.
            for (int32_t i = 0; i < points * 2; ++i) words.F32(at + 4 * uint64_t(i), m_pShapePoints[i]);
        }
        m_PointCount = points;
        at += 8 * uint64_t(points);
    }

    // The table is a count followed by one list offset per event type. For a record at 1000 it
    // starts at 1036 without a physics block; from version 9 on, with three shape points, it
    // starts at 1036 + 36 + 12 + 24 = 1108.
    uint32_t types = 0;
    if (!words.U32(at, types)) return Refuse("its event table runs past the chunk");
    if (types > NUM_EVENT_TYPES) return Refuse("its event table names more than 15 event types");
    for (uint32_t type = 0; type < types; ++type) {
        uint32_t list = 0, count = 0;
        if (!words.U32(at + 4 + 4 * uint64_t(type), list)) return Refuse("its event table runs past the chunk");
        // A zero offset means the object has no events of this type.
        if (list == 0) continue;
        if (!words.U32(list, count)) return Refuse("an event list lies outside the chunk");
        // count is not checked in advance: a value that is too large ends the load at the first
        // entry whose offset falls outside the chunk.
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t eventRecord = 0;
            int32_t sub = 0;
            if (!words.U32(uint64_t(list) + 4 + 4 * uint64_t(k), eventRecord) || !words.I32(eventRecord, sub))
                return Refuse("an event record lies outside the chunk");
            auto* event = new CEvent();
            // Ownership is what later tells an own event from an inherited one, in
            // ClearParentEvents and DeleteOwnEvents alike.
            event->m_owner = m_ObjectIndex;
            // The action list follows the 4-byte sub-number. The sum is 32 bits wide, so an offset
            // too close to the limit is refused before it can wrap.
            if (eventRecord > UINT32_MAX - 4 || !event->LoadFromChunk(chunk, eventRecord + 4)) {
                // The event is not in the map yet, so no destructor would reach it.
                delete event;
                return Refuse("an event's action list lies outside the chunk");
            }
            const uint64_t key = EventKey(static_cast<int>(type), sub);
            // A repeated key keeps the last record; the one it replaces is this object's own.
            const int position = m_pEvents->FindPositionCheckKey(key);
            // A plain delete will do because nothing shares the record yet: PatchParents hands
            // events to children only after every object has been read.
            if (position >= 0) delete m_pEvents->m_elements[position].v;
            m_pEvents->Insert(key, event);
            ++g_ObjectEventsVersion;
        }
    }
    return true;
}

// One lookup covers inherited events too, because CopyParentEvents has put them into this map;
// before that step only the object's own events are found.
CEvent* CObjectHV::GetEventRecursive(int type, int sub) const
{
    const uint64_t key = EventKey(type, sub);
    // A handler asks for one event of every instance of an object in a row:
    // the slot of the last key found is tried first, and trusted only while it
    // still holds that key (the map may have been rebuilt or changed since).
    const int last = m_LastEventSlot;
    if (last >= 0 && last < m_pEvents->m_curSize && m_pEvents->m_elements != nullptr) {
        const CEventMap::Element& slot = m_pEvents->m_elements[last];
        if (slot.hash != 0 && slot.k == key) return slot.v;
    }
    const int position = m_pEvents->FindPositionCheckKey(key);
    if (position < 0) return nullptr;
    // Only a hint for the next call, so a slot that goes stale costs a normal lookup and nothing
    // more. A failed search leaves the old hint in place.
    m_LastEventSlot = position;
    return m_pEvents->m_elements[position].v;
}

// The same lookup limited to events this object defines itself; an inherited one gives null.
CEvent* CObjectHV::GetEventDirect(int type, int sub) const
{
    CEvent* event = GetEventRecursive(type, sub);
    return (event != nullptr && event->m_owner == m_ObjectIndex) ? event : nullptr;
}

bool CObjectHV::HasEventRecursive(int etype, int sub) const
{
    ZT_ASSERT(((etype < 0) || (etype > MAX_EVENT_TYPE)) == false);
    // Stands beside the assert so that a type out of range still gives false wherever the assert
    // lets execution go on.
    if (etype < 0 || etype > MAX_EVENT_TYPE) return false;
    return GetEventRecursive(etype, sub) != nullptr;
}

// Walks upward and inserts only missing keys, so the object's own event wins, then the nearest
// ancestor's. If the parent has a step event and the grandparent has step and alarm, the child
// gets the parent's step and the grandparent's alarm. Pointers are shared, not copied. Objects may
// be handled in any order, because an ancestor that already holds inherited entries holds the same
// ones this walk would find.
void CObjectHV::CopyParentEvents()
{
    ++g_ObjectEventsVersion;
    // Limits the walk to the number of objects, so a chain that loops still ends.
    int steps = g_ObjectNumber;
    for (int parent = m_ParentIndex; parent >= 0 && steps-- > 0;) {
        const CObjectHV* ancestor = Object_Data(parent);
        if (ancestor == nullptr || ancestor == this) break;
        ForEachEntry(*ancestor->m_pEvents, [&](uint64_t key, CEvent* event) {
            if (!HasKey(*m_pEvents, key)) m_pEvents->Insert(key, event);
        });
        parent = ancestor->m_ParentIndex;
    }
}

// Leaves only entries this object owns, including its own collision events spread to further keys.
// The keys are gathered first because deleting during the walk would disturb the map being read.
void CObjectHV::ClearParentEvents()
{
    std::vector<uint64_t> inherited;
    ForEachEntry(*m_pEvents, [&](uint64_t key, CEvent* event) {
        if (event == nullptr || event->m_owner != m_ObjectIndex) inherited.push_back(key);
    });
    for (uint64_t key : inherited) m_pEvents->DeleteCheckKey(key);
    ++g_ObjectEventsVersion;
}

// Files a collision event against other under all of other's descendants as well, so a hit on a
// child finds the handler directly. With 5 a child of 4 and 6 a child of 5, an event against 4
// gains the keys 5 and 6. If this object already has an event for 5, that branch is left alone,
// and the event for 5 reaches 6 in its own turn.
void CObjectHV::AddEventForChildrenRecursively(CEvent* event, CObjectHV* other, int type)
{
    ++g_ObjectEventsVersion;
    std::vector<CObjectHV*> pending{other};
    // Each object is entered at most once: parents form no cycle.
    size_t visits = 0;
    while (!pending.empty() && visits++ <= size_t(std::max(g_ObjectNumber, 0))) {
        CObjectHV* object = pending.back();
        pending.pop_back();
        ForEachEntry(*object->m_pChildren, [&](int index, CObjectHV* child) {
            const uint64_t key = EventKey(type, index);
            if (HasKey(*m_pEvents, key)) return;  // a nearer event covers this subtree
            m_pEvents->Insert(key, event);
            if (child != nullptr) pending.push_back(child);
        });
    }
}

// Completes the collision entries of this object and of ancestors not yet done. It needs
// m_pChildren and m_pParent in place, and the flag makes later calls return at once.
void CObjectHV::ExpandCollisionEvents()
{
    if ((m_Flags & OBJECT_FLAG_EXPANDED) != 0) return;
    ++g_ObjectEventsVersion;
    // Ancestors first, the farthest first, so each takes an expanded parent's entries.
    std::vector<CObjectHV*> chain{this};
    for (CObjectHV* parent = m_pParent; parent != nullptr && (parent->m_Flags & OBJECT_FLAG_EXPANDED) == 0 &&
                                        chain.size() <= size_t(std::max(g_ObjectNumber, 0));
         parent = parent->m_pParent)
        chain.push_back(parent);

    // Static so that its storage is reused between calls, which means two threads must not run
    // this at the same time. Events are collected first because spreading them inserts into the
    // map being walked.
    static std::vector<std::pair<CEvent*, CObjectHV*>> s_collected;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        CObjectHV* object = *it;
        s_collected.clear();
        s_collected.reserve(256);
        ForEachEntry(*object->m_pEvents, [&](uint64_t key, CEvent* event) {
            if (EventKeyType(key) != EVENT_COLLISION) return;
            CObjectHV* other = Object_Data(EventKeySub(key));
            // An object without children has nobody to spread the event to.
            if (other != nullptr && other->m_pChildren->m_numUsed > 0) s_collected.emplace_back(event, other);
        });
        for (const auto& [event, other] : s_collected) object->AddEventForChildrenRecursively(event, other, EVENT_COLLISION);
        // The parent was expanded earlier in this loop or in a former call, so its added keys are
        // complete. The test against itself prevents inserting into the map being walked.
        if (object->m_pParent != nullptr && object->m_pParent != object) {
            ForEachEntry(*object->m_pParent->m_pEvents, [&](uint64_t key, CEvent* event) {
                if (EventKeyType(key) == EVENT_COLLISION && Object_Exists(EventKeySub(key)) &&
                    !HasKey(*object->m_pEvents, key))
                    object->m_pEvents->Insert(key, event);
            });
        }
        object->m_Flags |= OBJECT_FLAG_EXPANDED;
    }
}

// Marks this object and its descendants as in the tree. An object that already has either flag is
// skipped along with everything below it, and setting the flag before the children are queued
// stops repeated visits.
void CObjectHV::SetInCollisionRecursive()
{
    std::vector<CObjectHV*> pending{this};
    while (!pending.empty()) {
        CObjectHV* object = pending.back();
        pending.pop_back();
        if ((object->m_Flags & (OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_TREE)) != 0) continue;
        object->m_Flags |= OBJECT_FLAG_IN_TREE;
        ForEachEntry(*object->m_pChildren, [&](int, CObjectHV* child) {
            if (child != nullptr) pending.push_back(child);
        });
    }
}

// Strict: an object does not descend from itself. With 7 under 3 and 3 under 1, object 7 descends
// from 3 and 1 but not from 7. It follows the stored indexes, so it does not need m_pParent to be
// linked, and a missing ancestor ends the search with false.
bool CObjectHV::IsDecendentOf(int object) const
{
    // A parent chain is never longer than the number of objects; the bound
    // keeps a damaged chain from looping.
    int steps = g_ObjectNumber;
    for (int parent = m_ParentIndex; parent >= 0 && steps-- > 0;) {
        const CObjectHV* ancestor = Object_Data(parent);
        if (ancestor == nullptr) return false;
        if (parent == object) return true;
        parent = ancestor->m_ParentIndex;
    }
    return false;
}

// m_Instances holds only instances created of exactly this object, m_InstancesRecursive also those
// of its descendants. An instance of a child therefore appears in the recursive list of the child,
// its parent and so on up.
void CObjectHV::AddInstance(CInstance* instance)
{
    m_Instances.Append(instance);
    int steps = g_ObjectNumber + 1;
    for (CObjectHV* object = this; object != nullptr && steps-- > 0; object = object->m_pParent)
        object->m_InstancesRecursive.Append(instance);
}

void CObjectHV::RemoveInstance(CInstance* instance)
{
    // Remove ignores an instance that is not listed, so a call for one that was never added
    // changes nothing.
    m_Instances.Remove(instance);
    int steps = g_ObjectNumber + 1;
    for (CObjectHV* object = this; object != nullptr && steps-- > 0; object = object->m_pParent)
        object->m_InstancesRecursive.Remove(instance);
}

// ---------------------------------------------------------------------------
// The table

namespace {

// Goes by ascending index and skips gaps; Create_Object_Lists relies on the same order for its
// sorted lists.
template <typename Visit>
void ForEachObject(Visit visit)
{
    for (int index = 0; index < g_ObjectNumber; ++index)
        if (CObjectHV* object = Object_Data(index)) visit(object);
}

// Every object the table holds, in table order (buckets in order, each chain
// from its head), whatever its index.
template <typename Visit>
void ForEachTableNode(Visit visit)
{
    if (g_ObjectHash == nullptr) return;
    for (int bucket = 0; bucket <= g_ObjectHash->m_HashingMask; ++bucket)
        for (HashNode<CObjectHV>* node = g_ObjectHash->m_pHashingTable[bucket].m_pFirst; node != nullptr;
             node = node->m_pNext)
            if (node->m_pObj != nullptr) visit(node);
}

// Objects deleted while instances of theirs lived: out of the table, kept
// whole so that those instances never point at freed memory, and destroyed
// with the rest when the game ends.
std::vector<CObjectHV*>& RetiredObjects()
{
    static std::vector<CObjectHV*> s_retired;
    return s_retired;
}

// format must take an int and then a string, in that order.
bool FailLoad(const char* format, int index, const char* why)
{
    rel_csol->Output(format, index, why);
    return false;
}

// The first object found on a cycle of parent indexes, or -1.
int FindParentCycle()
{
    const int count = g_ObjectNumber;
    // 0 not visited, 1 on the chain being walked, 2 known to end.
    std::vector<uint8_t> state(size_t(std::max(count, 0)), 0);
    std::vector<int> chain;
    for (int start = 0; start < count; ++start) {
        if (state[size_t(start)] != 0 || Object_Data(start) == nullptr) continue;
        chain.clear();
        int index = start;
        // Follows one chain until it ends or meets a visited object. With 0 under 2, 2 under 1 and
        // 1 under 2, the walk from 0 marks 0, 2 and 1, comes back to 2 in state 1 and returns 2.
        while (index >= 0 && state[size_t(index)] == 0) {
            state[size_t(index)] = 1;
            chain.push_back(index);
            index = ParentIndexOf(Object_Data(index));
        }
        if (index >= 0 && state[size_t(index)] == 1) return index;
        // The whole chain is known to end, so later walks stop on reaching it and each object is
        // followed only once.
        for (int walked : chain) state[size_t(walked)] = 2;
    }
    return -1;
}

}  // namespace

void Object_Init()
{
    AssetNames_Changed();
    // Any earlier table is destroyed first, so calling this again does not leave old objects
    // behind. It copes with there being no table yet.
    FINALIZE_Object_Main();
    g_ObjectNumber = 0;
    g_AnyManagedObject = false;
    g_ObjectHash = new Hash<CObjectHV>(kObjectBuckets);
}

bool Object_Load(uint8_t* chunk, uint32_t length, uint8_t* base)
{
    const CWadChunk reader(chunk, length, base);
    uint32_t count = 0;
    if (!reader.Fits()) return FailLoad("Object %d: %s\n", -1, "the object chunk lies outside the game data");
    // Also limits count to what fits g_ObjectNumber, which is a signed 32-bit value.
    if (!reader.U32(0, count) || !reader.HasRecords(4, count, 4) || count > INT32_MAX)
        return FailLoad("Object %d: %s\n", -1, "the object table runs past the chunk");
    // An empty table from an earlier Object_Init is used as it is; one that holds objects is
    // replaced.
    if (g_ObjectHash == nullptr || g_ObjectHash->m_Count > 0) Object_Init();

    g_ObjectNumber = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        reader.U32(4 + 4 * size_t(i), record);
        // A zero offset leaves this index without an object, and the following objects keep their
        // numbers.
        if (record == 0) continue;
        const int index = static_cast<int>(i);
        auto* object = new CObjectHV(index);
        // Inserted before it is read, so that if the record is refused the table already owns the
        // object and destroys it with the rest.
        g_ObjectHash->Insert(index, object);
        AssetNames_Changed();
        if (!object->LoadFromChunk(reader, record)) return FailLoad("Object %d: %s\n", index, s_recordError);
        if ((object->m_Flags & OBJECT_FLAG_MANAGED) != 0) g_AnyManagedObject = true;
    }
    // Waits until every record is read, because a parent may have a higher index than its child.
    if (!PatchParents()) return false;
    // Comes last so that the dummy takes the first index after the game data's: with three table
    // entries it becomes 3 and g_ObjectNumber becomes 4.
    CreateDummyObject();
    return true;
}

// Links parents and then runs two passes over all objects. Copying comes before expanding, because
// expansion also spreads inherited collision events, and both need the cycle check and the links
// to be finished.
bool PatchParents()
{
    const int cycle = FindParentCycle();
    if (cycle >= 0) {
        rel_csol->Output("Object %s (%d) is its own ancestor: its parents form a cycle\n", Object_Name(cycle), cycle);
        return false;
    }
    ForEachObject([](CObjectHV* object) {
        const int parent = object->m_ParentIndex;
        CObjectHV* definition = (parent >= 0 && parent <= kHighestParentIndex) ? Object_Data(parent) : nullptr;
        if (definition == nullptr) return;
        object->m_pParent = definition;
        // The child map is filled only here, so AddEventForChildrenRecursively finds no
        // descendants before this pass has gone through every object.
        definition->m_pChildren->Insert(object->m_ObjectIndex, object);
    });

    const auto started = std::chrono::steady_clock::now();
    ForEachObject([](CObjectHV* object) { object->CopyParentEvents(); });
    ForEachObject([](CObjectHV* object) { object->ExpandCollisionEvents(); });
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    dbg_csol->Output("Collision Event time(microsecs)=%ld\n", static_cast<long>(took.count()));
    return true;
}

// Adds an object at the next free index, creating the table if there is none. The index in the
// name keeps such names distinct from one another. The object has no parent and no events.
int Object_Add()
{
    if (g_ObjectHash == nullptr) Object_Init();
    const int index = g_ObjectNumber;
    auto* object = new CObjectHV(index);
    char name[64];
    std::snprintf(name, sizeof name, "%s%d", kInternalObjectPrefix, index);
    object->SetName(name);
    g_ObjectHash->Insert(index, object);
    AssetNames_Changed();
    ++g_ObjectNumber;
    return index;
}

void CreateDummyObject() { g_DummyObjectIndex = Object_Add(); }

// Null when there is no table or no object at the index, negative indexes such as a missing parent
// included; callers must test for it.
CObjectHV* Object_Data(int index)
{
    return g_ObjectHash != nullptr ? g_ObjectHash->Find(index) : nullptr;
}

bool Object_Exists(int index) { return Object_Data(index) != nullptr; }

const char* Object_Name(int index)
{
    const CObjectHV* object = Object_Data(index);
    return (object != nullptr && object->m_pName != nullptr) ? object->m_pName : "<undefined>";
}

int Object_Find(const char* name)
{
    if (name == nullptr) return -1;
    static AssetNameIndex s_index;
    // The callback supplies the name and index pairs in table order and leaves out unnamed
    // objects. Code here that changes a name or the table calls AssetNames_Changed, and new code
    // that does so must too.
    return s_index.Find(name, [](auto add) {
        ForEachTableNode([&add](HashNode<CObjectHV>* node) {
            if (node->m_pObj->m_pName != nullptr) add(node->m_pObj->m_pName, node->m_ID);
        });
    });
}

bool Object_Delete(int index)
{
    if (g_ObjectHash == nullptr) return true;
    HashNode<CObjectHV>* node = g_ObjectHash->FindNode(index);
    if (node == nullptr) return true;
    CObjectHV* going = node->m_pObj;
    if (going != nullptr) {
        // No map may keep an event of the object, and no child its parent link.
        const auto forget = [&](CObjectHV* object) {
            if (object == going) return;
            std::vector<uint64_t> keys;
            ForEachEntry(*object->m_pEvents, [&](uint64_t key, CEvent* event) {
                if (event != nullptr && event->m_owner == index) keys.push_back(key);
            });
            for (uint64_t key : keys) object->m_pEvents->DeleteCheckKey(key);
            ++g_ObjectEventsVersion;
            if (object->m_pParent == going) object->m_pParent = nullptr;
        };
        ForEachTableNode([&](HashNode<CObjectHV>* other) { forget(other->m_pObj); });
        // Retired objects keep their event maps for the instances they still have, so they may
        // share this object's events and must forget them as well.
        for (CObjectHV* retired : RetiredObjects()) forget(retired);
        if (going->m_pParent != nullptr) going->m_pParent->m_pChildren->DeleteCheckKey(index);
    }
    // Instances of the object outlive it: they keep reading it until they go.
    const bool inUse = going != nullptr && going->m_Instances.m_pFirst != nullptr;
    // Only direct instances count here, as they are the ones that belong to this object.
    // g_ObjectNumber stays as it is either way, so the index becomes a gap.
    if (inUse) RetiredObjects().push_back(going);
    // eDelete_None takes the node out but leaves the object to RetiredObjects. Otherwise the
    // object is destroyed here, which is why the other maps had to forget its events first.
    g_ObjectHash->DeleteNode(node, inUse ? eDelete_None : eDelete_Delete);
    AssetNames_Changed();
    ++g_ObjectEventsVersion;
    return true;
}

void Object_ClearAllInstanceInfo()
{
    ForEachTableNode([](HashNode<CObjectHV>* node) { node->m_pObj->ClearInstanceInfo(); });
}

bool Object_Prepare()
{
    init_csol->Output("Preparing %d objects:\n", g_ObjectNumber);
    return true;
}

void FINALIZE_Object_Main()
{
    AssetNames_Changed();
    if (g_ObjectHash != nullptr) {
        // Shared entries go first, from every object the table holds: each event
        // is then in its definer's map alone, and objects go in any order.
        ForEachTableNode([](HashNode<CObjectHV>* node) { node->m_pObj->ClearParentEvents(); });
        // Must happen before the table goes, since these maps may share events with objects that
        // are about to be destroyed.
        for (CObjectHV* retired : RetiredObjects()) retired->ClearParentEvents();
        if (g_DummyObjectIndex >= 0) Object_Delete(g_DummyObjectIndex);
        delete g_ObjectHash;  // destroys every object
        g_ObjectHash = nullptr;
    }
    // Outside the test for the table, so retired objects are destroyed even if there is none.
    for (CObjectHV* retired : RetiredObjects()) delete retired;
    RetiredObjects().clear();
    g_DummyObjectIndex = -1;
    g_ObjectNumber = 0;
}

// ---------------------------------------------------------------------------
// Per-event lists and collision pairs

void Create_Object_Lists()
{
    ++g_ObjectEventsVersion;
    for (int type = 0; type < NUM_EVENT_TYPES; ++type) {
        // Only the counts are reset; the buffers and their capacities stay and are filled again.
        for (int sub = 0; sub < 256; ++sub) obj_numb_event[type][sub] = 0;
        for (int sub = 0; sub <= g_ObjectEventListMax[type]; ++sub) {
            SObjectEventList& list = obj_has_event[type][sub];
            int32_t& count = obj_numb_event[type][sub];
            // Ascending order is a rule of these lists, not a habit: Object_EventListResume
            // searches them by halves.
            for (int index = 0; index < g_ObjectNumber; ++index) {
                const CObjectHV* object = Object_Data(index);
                if (object == nullptr || !object->HasEventRecursive(type, sub)) continue;
                if (count >= list.m_Capacity) {
                    // Room grows by five entries at a time, so seven objects with the event take
                    // the capacity to 5 and then to 10.
                    const int32_t capacity = list.m_Capacity + kEventListGrowth;
                    void* grown = MemoryManager::ReAlloc(list.m_pObjects, sizeof(int32_t) * size_t(capacity),
                                                         __FILE__, __LINE__);
                    // Tested before the list takes the new pointer, so on failure the list keeps
                    // the entries gathered so far and simply ends there.
                    if (grown == nullptr) break;
                    list.m_pObjects = static_cast<int32_t*>(grown);
                    list.m_Capacity = capacity;
                }
                list.m_pObjects[count++] = index;
            }
        }
    }
    CreateColPairs();
}

// Position of the first listed object whose index is greater than after, so that a walk can go on
// even if the list was rebuilt meanwhile. For the list 2, 5, 9, both after 5 and after 6 give
// position 2, and after 9 gives 3, the count, meaning none is left.
int Object_EventListResume(int type, int sub, int32_t after)
{
    const int32_t* first = obj_has_event[type][sub].m_pObjects;
    const int count = obj_numb_event[type][sub];
    if (first == nullptr || count <= 0) return 0;
    return static_cast<int>(std::upper_bound(first, first + count, after) - first);
}

void CreateColPairs()
{
    const auto started = std::chrono::steady_clock::now();
    for (int sub = 0; sub < 256; ++sub) obj_numb_event[EVENT_COLLISION][sub] = 0;
    if (g_col_pairs == nullptr) g_col_pairs = new CCollisionPairSet();
    else EmptyMap(*g_col_pairs, 1 << 7);

    int physicsObjects = 0;
    ForEachObject([&](CObjectHV* object) {
        if (object->m_UsesPhysics || (object->m_Flags & OBJECT_FLAG_MANAGED) != 0) ++physicsObjects;
    });
    // The pairs are stored only if some object uses physics or is managed, or if the
    // classification bit is set. Otherwise the set stays empty, while the collision flags below
    // are still given.
    const bool keepPairs =
        physicsObjects > 0 || ((static_cast<uint64_t>(g_FunctionClassifications) >> kClassificationCollisionPairs) & 1u);

    int pairs = 0;
    int resizes = 0;
    ForEachObject([&](CObjectHV* object) {
        ForEachEntry(*object->m_pEvents, [&](uint64_t key, CEvent*) {
            if (EventKeyType(key) != EVENT_COLLISION) return;
            // Set before the other object is looked up, so an object with a collision event gets
            // the flag even when the event names an object that does not exist.
            object->m_Flags |= OBJECT_FLAG_COLLISION;
            const int otherIndex = EventKeySub(key);
            CObjectHV* other = Object_Data(otherIndex);
            if (other == nullptr) return;
            other->m_Flags |= OBJECT_FLAG_COLLISION;
            if (!keepPairs) return;
            const uint64_t pair = CollisionPairKey(object->m_ObjectIndex, otherIndex);
            // A pair already stored is skipped, so pairs counts distinct keys.
            if (g_col_pairs->FindPositionCheckKey(pair) >= 0) return;
            const int size = g_col_pairs->m_curSize;
            g_col_pairs->Insert(pair, true);
            // Insert does not say that it grew the map, so the size before and after is compared;
            // the number serves only the log line.
            if (g_col_pairs->m_curSize != size) ++resizes;
            ++pairs;
        });
    });
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    dbg_csol->Output(
        "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size %d\n",
        static_cast<double>(took.count()) / 1e6, static_cast<long long>(took.count()), g_ObjectNumber, pairs,
        physicsObjects, resizes, g_col_pairs->m_curSize);
}

void FINALIZE_Object_Lists()
{
    for (int type = 0; type < NUM_EVENT_TYPES; ++type) {
        for (int sub = 0; sub < 256; ++sub) {
            SObjectEventList& list = obj_has_event[type][sub];
            // Pointer, capacity and count are all reset together, so Create_Object_Lists can start
            // again from empty lists without using freed storage.
            MemoryManager::Free(list.m_pObjects);
            list.m_pObjects = nullptr;
            list.m_Capacity = 0;
            obj_numb_event[type][sub] = 0;
        }
    }
    delete g_col_pairs;
    g_col_pairs = nullptr;
}
