// Instances: construction, identity, object link, activation and release.
#include "Files/Instance/Instance.h"

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "object-model/Javascript_Core.h"

// The pending lists outlive the id table: instances it still holds at exit
// purge themselves from these lists as they are deleted.
CInstanceArray g_InstanceChangeArray;
CInstanceArray g_InstanceActivateDeactive;
CInstanceArray g_InstanceChangeDepth;

// Static objects of one file are destroyed in reverse order of definition. Moving this table above
// the three arrays would destroy the arrays first, while instances in the table may still need
// them.
Hash<CInstance> CInstance::ms_ID2Instance(512);
int64_t CInstance::ms_CurrentCreateCounter = 0;
// Raised when Command_Destroy marks an instance and when Assign copies a mark; code that sets the
// flag elsewhere has to raise it too.
int32_t CInstance::ms_markedCount = 0;
int32_t CInstance::ms_provisionallyDeadCount = 0;
int32_t CInstance::ms_alarmsSet[12] = {};
int32_t CInstance::ms_movingCount = 0;

ZTObjectBase* g_pInstancePrototype = nullptr;
SRoomInstanceLists* g_pRunRoomInstances = nullptr;
bool g_ActiveListDirty = false;
bool g_DeactiveListDirty = false;
// Its entries may be null, so they are tested before each call.
ZTInstanceHooks g_ZTInstanceHooks;

namespace {

constexpr int kPendingInitialCapacity = 32;

// Does nothing without a physics object or without an installed hook, so callers need no test of
// their own.
inline void ReleasePhysics(CInstance* instance)
{
    if (instance->m_pPhysicsObject != nullptr && g_ZTScriptRefHooks.releaseInstancePhysics != nullptr)
        g_ZTScriptRefHooks.releaseInstancePhysics(instance);
}

inline void ReleaseSkeleton(CInstance* instance)
{
    if (instance->m_pSkeleton != nullptr && g_ZTInstanceHooks.deleteSkeleton != nullptr)
        g_ZTInstanceHooks.deleteSkeleton(instance);
}

// Changes one bit and leaves the others alone: with word 5 and bit 4, off gives 1 and on gives 5.
inline void InstanceSetFlag(uint32_t& word, uint32_t bit, bool on)
{
    if (on) word |= bit;
    else word &= ~bit;
}

// Services this unit gives the object model: an instance's depth and id.
struct InstallInstanceHooks {
    // Runs during static initialisation through the object defined below. Both casts are
    // unchecked, so the hooks may only be handed objects that really are instances.
    InstallInstanceHooks()
    {
        g_ZTObjectHooks.instanceDepth = [](ZTObjectBase* object) {
            return static_cast<CInstance*>(object)->m_depth;
        };
        g_JSCoreHooks.instanceId = [](ZTObjectBase* object) { return static_cast<CInstance*>(object)->m_ID; };
    }
} s_installInstanceHooks;

}  // namespace

// ---------------------------------------------------------------------------
// Construction and release

CInstance::CInstance(float x, float y, int id, int objectIndex, bool addToLists)
    : ZTObjectBase(g_nInstanceVariables, VALUE_UNSET),
      m_pNext(nullptr),
      m_pPathAndTimeline(nullptr),
      m_createStamp(ms_CurrentCreateCounter),
      m_instFlags(INSTANCE_FLAG_DRAWN_BY_SEQUENCE),
      m_ObjectIndex(0),
      m_SpriteIndex(-1),
      m_imageIndex(0.0f),
      m_imageSpeed(1.0f),
      m_x(x),
      m_y(y),
      m_xprevious(x),
      m_yprevious(y),
      m_hspeed(0.0f),
      m_vspeed(0.0f),
      m_friction(0.0f),
      m_gravity(0.0f),
      m_stepCounted(0),
      m_mouseOver(2),
      m_pSkeleton(nullptr),
      m_pPrev(nullptr),
      m_pObject(nullptr),
      m_pPhysicsObject(nullptr),
      m_pSequenceInstance(nullptr),
      m_sequencePosition(0.0f),
      m_sequencePositionPrevious(0.0f),
      m_sequenceSpeedScale(1.0f),
      m_imageScaleX(1.0f),
      m_imageScaleY(1.0f),
      m_imageAngle(0.0f),
      m_imageAlpha(1.0f),
      m_imageBlend(0xFFFFFF),
      m_xstart(x),
      m_ystart(y),
      m_direction(0.0f),
      m_speed(0.0f),
      m_gravityDirection(270.0f),
      m_bboxLeft(0.0f),
      m_bboxTop(0.0f),
      m_bboxRight(0.0f),
      m_bboxBottom(0.0f),
      m_deferredDestroyFrame(-1),
      m_pCreationCode(nullptr),
      m_pPreCreationCode(nullptr),
      m_pPreviousObject(nullptr),
      m_layerID(-1),
      m_MaskIndex(-1),
      m_ID(id),
      m_stateFlags(0),
      m_depth(0.0f),
      m_sortedDepth(0.0f),
      m_skeletonFrameCount(-1.0f),
      m_collisionStamp(-1),
      m_preFreed(false)
{
    // -1 stands for an alarm that is not set; 0 would be a count.
    for (int32_t& alarm : m_alarm) alarm = -1;
    // The cached instance lists of the built-ins must see every new instance
    // and must drop every released one before they are read again.
    g_ActiveListDirty = g_DeactiveListDirty = true;
    // Needs m_pObject to be null already, as the initialiser list leaves it; otherwise the call
    // would try to unlink the new instance from a garbage pointer. It also overwrites the depth,
    // mask and sprite defaults with those of the object.
    SetObjectIndex(objectIndex, addToLists);
    TakeSlotAndGeneration();
    m_kind = OBJECT_KIND_INSTANCE;
    // The first instance creates the prototype and all later ones share it.
    if (g_pInstancePrototype == nullptr) {
        g_pInstancePrototype = Code_CreateStatic();
        g_pInstancePrototype->m_class = "[[Instance]]";
    }
    m_pPrototype = g_pInstancePrototype;
}

static_assert(sizeof(CInstance) <= 512, "an instance no longer fits the memory manager's 512-byte blocks");

// The id is stored as given; the constructor does not go through SetID, which is where an id is
// entered in ms_ID2Instance.
CInstance* CInstance::Alloc(float x, float y, int id, int objectIndex, bool addToLists)
{
    return new CInstance(x, y, id, objectIndex, addToLists);
}

// Works in two ways. Without a prior PreFree it also unlinks the instance from the pending lists,
// the collision data and its object. After PreFree those steps are skipped, and what remains is
// the path record and a slot that is still held.
CInstance::~CInstance()
{
    // After PreFree the instance may be destroyed on the collector's free
    // thread: it then touches only its own memory.
    if (!m_preFreed) {
        g_ActiveListDirty = g_DeactiveListDirty = true;
        RemoveFromActiveLists(this);
        ReleasePhysics(this);
        ForgetStepFields();
    }
    delete m_pPathAndTimeline;
    m_pPathAndTimeline = nullptr;
    if (!m_preFreed) {
        CollisionRemove(this);
        if (m_pObject != nullptr) m_pObject->RemoveInstance(this);
        m_pObject = nullptr;
        ReleaseSkeleton(this);
    }
    m_pSequenceInstance = nullptr;
    // The slot is given back once: a negative m_slot means none is held, and it is reset right
    // after the release.
    if (m_slot >= 0) {
        g_slotObjects.freeSlot(m_slot);
        m_slot = -1;
    }
    if (!m_preFreed) CollisionRemove(this);
}

// A false result from the base ends the marking here, so the sequence instance is not queued.
// Otherwise it is reported as a reference of this instance, which keeps it from being collected
// while the instance is reachable.
bool CInstance::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    if (m_pSequenceInstance != nullptr) AddGCRefObj(m_pSequenceInstance, false, this, false);
    return true;
}

// The variables are released while the object still exists, then it deletes itself; the caller
// must not touch the pointer afterwards.
void CInstance::Free(bool final)
{
    FreeVars(this, final, nullptr);
    delete this;
}

// Same as Free, except that the variables are released through the collector's context.
void CInstance::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}

// Does ahead of time the part of the destructor that reaches shared data: lists, physics,
// collision, the object's instance list and the skeleton. The instance stays allocated but has no
// object any more, so m_pObject is null from here on.
void CInstance::PreFree()
{
    g_ActiveListDirty = g_DeactiveListDirty = true;
    RemoveFromActiveLists(this);
    ReleasePhysics(this);
    ForgetStepFields();
    CollisionRemove(this);
    if (m_pObject != nullptr) m_pObject->RemoveInstance(this);
    m_pObject = nullptr;
    ReleaseSkeleton(this);
    CollisionRemove(this);
    ZTObjectBase::PreFree();
    // Set last, once everything shared is let go. From now on the destructor skips those steps, so
    // a step added to this method usually needs its twin under the destructor's !m_preFreed test.
    m_preFreed = true;
}

// ---------------------------------------------------------------------------
// Identity and object

void CInstance::SetID(int id, bool updateTable)
{
    // The old entry must go before m_ID changes, because the lookup uses the old id. Both id and
    // pointer are compared, since another instance may carry the same id: Assign copies m_ID
    // without touching the table.
    if (updateTable) {
        for (HashNode<CInstance>* node = ms_ID2Instance.FindNode(m_ID); node != nullptr; node = node->m_pNext) {
            if (node->m_ID == m_ID && node->m_pObj == this) {
                // eDelete_None drops the table's node and leaves the instance itself alive.
                ms_ID2Instance.DeleteNode(node, eDelete_None);
                break;
            }
        }
    }
    m_ID = id;
    if (updateTable) ms_ID2Instance.Insert(id, this);
}

// Relinks the instance to another object and takes over that object's mask, depth, sprite and
// flags, overwriting values set on the instance before. With addToLists false, m_pObject is set
// but the object does not list the instance.
void CInstance::SetObjectIndex(int objectIndex, bool addToLists)
{
    // An index of -1 is read as object 0.
    m_ObjectIndex = objectIndex == -1 ? 0 : objectIndex;
    if (m_pObject != nullptr) {
        m_pObject->RemoveInstance(this);
        m_pObject = nullptr;
    }

    CObjectHV* object = Object_Data(m_ObjectIndex);
    // For an unknown object the instance stays without one: m_ObjectIndex holds the new number,
    // m_pObject is null, and the sprite, depth and flags keep their former values.
    if (object == nullptr) return;
    m_pObject = object;
    if (addToLists) object->AddInstance(this);
    m_MaskIndex = object->m_MaskIndex;
    m_depth = static_cast<float>(object->m_Depth);

    if ((object->m_Flags & OBJECT_FLAG_SOLID) != 0) {
        m_instFlags |= INSTANCE_FLAG_BBOX_DIRTY | INSTANCE_FLAG_SOLID;
        CollisionMarkDirty(this);
    } else {
        m_instFlags &= ~INSTANCE_FLAG_SOLID;
        // A non-solid instance leaves the collision data only if its object has neither collision
        // flag and the global switch does not ask for all objects.
        if (!g_fast_collision_add_all_objects && (object->m_Flags & (OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_TREE)) == 0)
            CollisionRemove(this);
    }

    InstanceSetFlag(m_instFlags, INSTANCE_FLAG_VISIBLE, (object->m_Flags & OBJECT_FLAG_VISIBLE) != 0);
    InstanceSetFlag(m_instFlags, INSTANCE_FLAG_PERSISTENT, (object->m_Flags & OBJECT_FLAG_PERSISTENT) != 0);
    SetSpriteIndex(object->m_SpriteIndex);
    InstanceSetFlag(m_instFlags, INSTANCE_FLAG_MANAGED, (object->m_Flags & OBJECT_FLAG_MANAGED) != 0);
    m_instFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    CollisionMarkDirty(this);
}

// Takes the instance out of the lists without freeing it. m_ObjectIndex is kept, so only m_pObject
// shows that the link is gone.
void CInstance::DisconnectFromLists()
{
    RemoveFromActiveLists(this);
    CollisionRemove(this);
    if (m_pObject != nullptr) m_pObject->RemoveInstance(this);
    m_pObject = nullptr;
}

bool CInstance::IsObjectOrDescendant(int objectIndex) const
{
    // The step limit ends the walk if the parents form a loop. With 3 objects at most 4 links are
    // visited, more than a sound chain can have, and then the answer is false.
    int steps = g_ObjectNumber + 1;
    for (const CObjectHV* object = m_pObject; object != nullptr && steps-- > 0; object = object->m_pParent)
        if (object->m_ObjectIndex == objectIndex) return true;
    return false;
}

// Makes this instance a copy of other, id included. The object link is copied directly and not
// through SetObjectIndex, which would reset sprite, depth and mask to the object's defaults. A
// null source or the instance itself changes nothing.
void CInstance::Assign(CInstance* other, bool addToLists)
{
    if (other == nullptr || other == this) return;
    // Must come before m_pObject is overwritten below, or the old object would go on listing this
    // instance.
    if (m_pObject != nullptr) m_pObject->RemoveInstance(this);
    m_skeletonFrameCount = -1.0f;

    m_ID = other->m_ID;
    m_SpriteIndex = other->m_SpriteIndex;
    // The own skeleton is released first, so the copy does not overwrite a pointer still in use.
    ReleaseSkeleton(this);
    if (other->m_pSkeleton != nullptr && g_ZTInstanceHooks.copySkeleton != nullptr)
        m_pSkeleton = g_ZTInstanceHooks.copySkeleton(this, other->m_pSkeleton);
    m_sequencePosition = other->m_sequencePosition;
    m_sequencePositionPrevious = other->m_sequencePositionPrevious;
    m_sequenceSpeedScale = other->m_sequenceSpeedScale;
    m_imageIndex = other->m_imageIndex;
    m_imageSpeed = other->m_imageSpeed;
    m_imageScaleX = other->m_imageScaleX;
    m_imageScaleY = other->m_imageScaleY;
    m_imageAngle = other->m_imageAngle;
    m_imageAlpha = other->m_imageAlpha;
    m_imageBlend = other->m_imageBlend;
    m_MaskIndex = other->m_MaskIndex;
    m_depth = other->m_depth;
    m_x = other->m_x;
    m_y = other->m_y;
    m_xstart = other->m_xstart;
    m_ystart = other->m_ystart;
    m_xprevious = other->m_xprevious;
    m_yprevious = other->m_yprevious;
    m_direction = other->m_direction;
    m_speed = other->m_speed;
    m_friction = other->m_friction;
    m_gravityDirection = other->m_gravityDirection;
    m_gravity = other->m_gravity;
    m_hspeed = other->m_hspeed;
    m_vspeed = other->m_vspeed;

    // The bounding box is copied along with its dirty state: a stale box stays marked for
    // recalculation, a current one is taken as it is.
    if ((other->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) {
        m_instFlags |= INSTANCE_FLAG_BBOX_DIRTY;
        CollisionMarkDirty(this);
    } else {
        m_instFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    }
    m_bboxLeft = other->m_bboxLeft;
    m_bboxTop = other->m_bboxTop;
    m_bboxRight = other->m_bboxRight;
    m_bboxBottom = other->m_bboxBottom;
    m_ObjectIndex = other->m_ObjectIndex;
    m_pObject = other->m_pObject;
    if (addToLists && m_pObject != nullptr) m_pObject->AddInstance(this);

    for (int i = 0; i < 12; ++i) m_alarm[i] = other->m_alarm[i];
    if (other->m_pVarMap != nullptr) AssignVars(other);
    // Its place (lists, layer, index, pending changes) stays its own.
    m_instFlags = (other->m_instFlags & ~INSTANCE_PLACE_FLAGS) | (m_instFlags & INSTANCE_PLACE_FLAGS);
    // Every mark is counted: the removal passes over a room with none.
    if ((m_instFlags & INSTANCE_FLAG_MARKED) != 0) ++ms_markedCount;

    // No record on the other side reads as no path and no timeline here too.
    if (other->m_pPathAndTimeline == nullptr) {
        delete m_pPathAndTimeline;
        m_pPathAndTimeline = nullptr;
    } else {
        if (m_pPathAndTimeline == nullptr) m_pPathAndTimeline = new CPathAndTimeline();
        *m_pPathAndTimeline = *other->m_pPathAndTimeline;
        // The copied path position is held within 0 to 1: 1.3 becomes 1 and -0.2 becomes 0. The
        // source keeps its own value.
        float& position = m_pPathAndTimeline->m_pathPosition;
        position = position < 0.0f ? 0.0f : (position > 1.0f ? 1.0f : position);
    }

    m_pCreationCode = other->m_pCreationCode;
    m_pPreCreationCode = other->m_pPreCreationCode;
    m_layerID = other->m_layerID;
    // Called last, when speeds, alarms and the path record all have their copied values.
    NoteStepFields();
}

// ---------------------------------------------------------------------------
// Activation

void CInstance::Activate()
{
    // The flag changes at once, but the move between lists is only queued. After Deactivate and
    // Activate in a row the instance may still be queued with the flag clear, so an entry alone
    // does not tell which way it should go.
    if ((m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST) != 0) g_InstanceActivateDeactive.AddUnique(this);
    const bool wasDeactivated = (m_instFlags & INSTANCE_FLAG_DEACTIVATED) != 0;
    if (wasDeactivated) {
        // Deactivate leaves the collision data alone; only the return to active marks it for an
        // update.
        CollisionMarkDirty(this);
        m_instFlags &= ~INSTANCE_FLAG_DEACTIVATED;
        g_ActiveListDirty = g_DeactiveListDirty = true;
    }
}

void CInstance::Deactivate()
{
    // Mirror of Activate: an instance already on the deactivated list needs no move and is not
    // queued.
    if ((m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST) == 0) g_InstanceActivateDeactive.AddUnique(this);
    if ((m_instFlags & INSTANCE_FLAG_DEACTIVATED) == 0) {
        m_instFlags |= INSTANCE_FLAG_DEACTIVATED;
        g_ActiveListDirty = g_DeactiveListDirty = true;
    }
}

// Changes the flag and its side effects like Activate and Deactivate, but queues nothing; moving
// the instance between lists is left to the caller.
void CInstance::SetDeactivated(bool deactivated)
{
    const bool was = (m_instFlags & INSTANCE_FLAG_DEACTIVATED) != 0;
    if (was == deactivated) return;
    if (!deactivated) CollisionMarkDirty(this);
    InstanceSetFlag(m_instFlags, INSTANCE_FLAG_DEACTIVATED, deactivated);
    g_ActiveListDirty = g_DeactiveListDirty = true;
}

// ---------------------------------------------------------------------------
// Id table and pending lists

void FINALIZE_Instance_Class() { CInstance::ms_ID2Instance.Clear(eDelete_Delete); }

CInstanceArray::~CInstanceArray()
{
    MemoryManager::Free(m_pArray);
    // Cleared because instances may still call Remove on this array; with a count of zero the loop
    // touches no freed memory.
    m_pArray = nullptr;
    m_Count = m_Capacity = 0;
}

bool CInstanceArray::Contains(const CInstance* instance) const
{
    for (int32_t i = 0; i < m_Count; ++i)
        if (m_pArray[i] == instance) return true;
    return false;
}

// False means either that the instance was already there or that the array could not grow. The
// search is linear, so the cost of adding rises with the length.
bool CInstanceArray::AddUnique(CInstance* instance)
{
    if (Contains(instance)) return false;
    if (m_Count >= m_Capacity) {
        // Capacity goes 32, 64, 128 and so on.
        const int32_t capacity = m_Capacity > 0 ? m_Capacity * 2 : kPendingInitialCapacity;
        void* grown = MemoryManager::ReAlloc(m_pArray, sizeof(CInstance*) * size_t(capacity), __FILE__, __LINE__);
        // m_pArray is assigned only after success, so a failed growth leaves the old entries and
        // count usable.
        if (grown == nullptr) return false;
        m_pArray = static_cast<CInstance**>(grown);
        m_Capacity = capacity;
    }
    m_pArray[m_Count++] = instance;
    return true;
}

// Closes the gaps in place and keeps the order: A, B, C without B becomes A, C with a count of 2.
// Later entries move down, so a loop by index that calls this can skip one.
void CInstanceArray::Remove(const CInstance* instance)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < m_Count; ++i)
        if (m_pArray[i] != instance) m_pArray[kept++] = m_pArray[i];
    m_Count = kept;
}

// Runs the destroy and clean-up events and marks the instance; the memory is not freed here, so
// the pointer is still valid on return.
void Command_Destroy(CInstance* instance)
{
    if (instance == nullptr) return;
    if (instance->m_kind != OBJECT_KIND_INSTANCE) {
        ZTError("not an instance");
        return;
    }
    if ((instance->m_instFlags & INSTANCE_FLAG_DESTROY_STARTED) != 0) return;
    // Set before the events run: if an event destroys the same instance again, that call returns
    // at the test above instead of recursing without end.
    instance->m_instFlags |= INSTANCE_FLAG_DESTROY_STARTED;
    Perform_Event(instance, instance, EVENT_DESTROY, 0);
    Perform_Event(instance, instance, EVENT_CLEAN_UP, 0);
    instance->m_instFlags |= INSTANCE_FLAG_MARKED;
    ++CInstance::ms_markedCount;
    // Read after the events, which may have changed the activation state; only the cached list
    // that holds the instance is made stale.
    if ((instance->m_instFlags & INSTANCE_FLAG_DEACTIVATED) != 0) g_DeactiveListDirty = true;
    else g_ActiveListDirty = true;
}

// Drops every pending change of the instance, so no queue keeps a pointer to it. It does not
// remove it from its current object; callers do that through m_pObject.
void RemoveFromActiveLists(CInstance* instance)
{
    g_InstanceActivateDeactive.Remove(instance);
    g_InstanceChangeDepth.Remove(instance);
    g_InstanceChangeArray.Remove(instance);
    // An object change that will not be relinked now: the instance leaves
    // the lists of the object it had, which would keep it after it is gone.
    if (instance->m_pPreviousObject != nullptr) {
        instance->m_pPreviousObject->RemoveInstance(instance);
        instance->m_pPreviousObject = nullptr;
    }
    instance->m_instFlags &= ~INSTANCE_FLAG_OBJECT_CHANGED;
    // The complement is computed as int, so it is cast back to the width of m_stateFlags.
    instance->m_stateFlags &= static_cast<uint8_t>(~INSTANCE_STATE_CHANGE_PENDING);
}
