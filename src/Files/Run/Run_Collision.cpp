// The collision stage: instances on the test list search the spatial index,
// each unordered pair is found once per stage, and the collision events and
// the solid rule run on the pairs whose shapes meet. While managed objects
// are in use their instances, kept out of the index, are tested pair by pair.
#include "Files/Debug/Profiler.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Handlers.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"

namespace {

struct SCollision {
    CInstance* m_pSearcher;
    CInstance* m_pFound;
};

// Pairs of one stage; kept between stages so a steady game allocates nothing.
struct SCollisionArray {
    SCollision* m_pItems = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;

    void push_back(const SCollision& pair)
    {
        if (m_count == m_capacity) {
            const int32_t capacity = 2 * (m_capacity > 32 ? m_capacity : 32);
            m_pItems = static_cast<SCollision*>(
                MemoryManager::ReAlloc(m_pItems, sizeof(SCollision) * size_t(capacity), __FILE__, __LINE__));
            m_capacity = capacity;
        }
        m_pItems[m_count++] = pair;
    }
};

SCollisionArray s_collisions;
// Numbers the stages; an instance that searched carries the number of its stage.
uint32_t s_collisionStage = 0;

constexpr uint32_t kSkip = INSTANCE_SKIP_MASK;

inline bool HasCollisionEvent(const CInstance* self, const CInstance* other)
{
    return self->m_pObject != nullptr && self->m_pObject->GetEventRecursive(EVENT_COLLISION, other->m_ObjectIndex) != nullptr;
}

// Records {searching, found} unless the pair is the instance itself, was seen
// from the found instance's side this stage, or has no event on either side.
bool collisionResult(CInstance* found, void* context)
{
    CInstance* searching = static_cast<CInstance*>(context);
    if (found == searching || found->m_collisionStamp == static_cast<int32_t>(s_collisionStage)) return true;
    if (!HasCollisionEvent(searching, found) && !HasCollisionEvent(found, searching)) return true;
    s_collisions.push_back({searching, found});
    return true;
}

// Back to where the step began, with the path position too.
void PutBack(CInstance* instance)
{
    instance->SetPosition(instance->m_xprevious, instance->m_yprevious);
    CPathAndTimeline* path = instance->m_pPathAndTimeline;
    if (path != nullptr && path->m_pathIndex >= 0) instance->SetPathPosition(path->m_pathPositionPrevious);
}

inline bool EitherSolid(const CInstance* a, const CInstance* b)
{
    return ((a->m_instFlags | b->m_instFlags) & INSTANCE_FLAG_SOLID) != 0;
}

// The events of a pair whose shapes meet, and the solid rule around them.
// The second test is made on the boxes of the new positions: the boxes of
// the search would say the pair meets wherever the events sent it.
void RaisePair(CInstance* a, CInstance* b)
{
    if (EitherSolid(a, b)) {
        PutBack(a);
        PutBack(b);
    }
    Perform_Event(a, b, EVENT_COLLISION, b->m_ObjectIndex);
    Perform_Event(b, a, EVENT_COLLISION, a->m_ObjectIndex);
    if (!EitherSolid(a, b)) return;
    a->Adapt_Path();
    b->Adapt_Path();
    a->SetPosition(a->m_x + a->m_hspeed, a->m_y + a->m_vspeed);
    b->SetPosition(b->m_x + b->m_hspeed, b->m_y + b->m_vspeed);
    if (a->Collision_Instance(b, true)) {
        PutBack(a);
        PutBack(b);
    }
}

void processCollision(const SCollision& pair)
{
    CInstance* a = pair.m_pSearcher;
    CInstance* b = pair.m_pFound;
    if (!a->Collision_Instance(b, false)) return;
    if (((a->m_instFlags | b->m_instFlags) & INSTANCE_FLAG_DEACTIVATED) != 0) return;
    // The partner searches next stage, so a lasting contact keeps raising events.
    if (b->m_pObject != nullptr && (b->m_pObject->m_Flags & OBJECT_FLAG_COLLISION) != 0) s_test_list.AddFront(b);
    RaisePair(a, b);
}

// Instances of managed objects are not in the index: the objects of every
// pair with a managed side are tested instance by instance. A pair of one
// object visits each unordered pair of its instances once.
void ManagedPass()
{
    const CCollisionPairSet* pairs = g_col_pairs;
    if (pairs == nullptr) return;
    for (int slot = 0; slot < pairs->m_curSize; ++slot) {
        if (pairs->m_elements[slot].hash <= 0) continue;
        const uint64_t key = pairs->m_elements[slot].k;
        CObjectHV* lower = Object_Data(static_cast<int32_t>(static_cast<uint32_t>(key)));
        CObjectHV* higher = Object_Data(static_cast<int32_t>(static_cast<uint32_t>(key >> 32)));
        if (lower == nullptr || higher == nullptr) continue;
        if (((lower->m_Flags | higher->m_Flags) & OBJECT_FLAG_MANAGED) == 0) continue;
        const bool sameObject = lower == higher;
        for (SInstanceListNode* na = lower->m_Instances.m_pFirst; na != nullptr; na = na->m_pNext) {
            CInstance* a = na->m_pInstance;
            if (a == nullptr || (a->m_instFlags & kSkip) != 0) continue;
            SInstanceListNode* nb = sameObject ? na->m_pNext : higher->m_Instances.m_pFirst;
            for (; nb != nullptr; nb = nb->m_pNext) {
                CInstance* b = nb->m_pInstance;
                // An event of an earlier pair may have destroyed a.
                if ((a->m_instFlags & kSkip) != 0) break;
                if (b == nullptr || (b->m_instFlags & kSkip) != 0) continue;
                if (a->Collision_Instance(b, true)) RaisePair(a, b);
            }
        }
    }
}

}  // namespace

void HandleCollision()
{
    ProfileSection timing(PROFILE_HANDLE_COLLISION);
    s_collisions.m_count = 0;
    // Precise instances of several frames search again next stage; linked
    // through the same test link as the test list.
    SInstanceLinkList keep(&CInstance::m_collisionTestLink);
    if (g_tree != nullptr) {
        UpdateTree();
        while (CInstance* instance = s_test_list.m_pFirst) {
            s_test_list.Remove(instance);
            if ((instance->m_instFlags & kSkip) != 0) continue;
            CollisionSearchBox(instance, collisionResult, instance);
            if ((instance->m_instFlags & INSTANCE_FLAG_PRECISE) != 0) {
                const CSprite* sprite =
                    Sprite_Data(instance->m_MaskIndex >= 0 ? instance->m_MaskIndex : instance->m_SpriteIndex);
                if (sprite != nullptr && sprite->GetCount() >= 2) keep.AddFront(instance);
            }
            instance->m_collisionStamp = static_cast<int32_t>(s_collisionStage);
        }
    }
    ++s_collisionStage;
    s_test_list.Clear();
    while (CInstance* instance = keep.m_pFirst) {
        keep.Remove(instance);
        s_test_list.AddFront(instance);
    }
    for (int32_t n = 0; n < s_collisions.m_count; ++n) processCollision(s_collisions.m_pItems[n]);
    if (g_enableManagedObjects) ManagedPass();
}

void HandleJoystick() {}
