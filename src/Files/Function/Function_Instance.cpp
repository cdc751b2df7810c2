// The instance built-ins: creation, copy, change and destruction of
// instances by target, and activation and deactivation over the cached lists
// of the running room's active and deactivated instances.
#include "Files/Function/Function_Instance.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Result.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// What the creation built-ins return when they made nothing.
constexpr int kNoInstanceByDepth = -1;
constexpr int kNoInstanceByLayer = -4;
// The first growth gives 32 slots and each later one doubles them: 32, 64, 128.
constexpr int kCacheInitialCapacity = 32;
// Marked for removal or provisionally dead: gone for activation's purposes.
constexpr uint32_t kGone = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DESTROY_DEFERRED;

// The optional fifth argument: a struct whose variables the new instance
// gets before its create event. Anything else is reported and left out.
ZTObjectBase* CreationVariables(int argc, RValue* args)
{
    // Leaving the argument out is no error. A struct value with a null object is reported like any
    // other wrong kind.
    if (argc < 5) return nullptr;
    if ((args[4].kind & MASK_KIND_RVALUE) == VALUE_OBJECT && args[4].pObj != nullptr) return args[4].pObj;
    ZTError("argument 5 needs to be a struct");
    return nullptr;
}

// The old value of result is released before the reference is written over it, which matters in
// F_InstanceCopy, where result already holds -1. With no instance, the reference carries the
// caller's "none" number.
void SetCreated(RValue& result, CInstance* instance, int none)
{
    FREE_RValue(&result);
    MakeInstanceRef(&result, instance != nullptr ? instance->m_ID : none);
}

// The arguments by count: none, self with its event; one, that target with
// its event; two or more, the event flag from the second.
struct DestroyArguments {
    int target = TARGET_SELF;
    bool performEvent = true;
};

// This tests the flag on the object, which is separate from the INSTANCE_FLAG_MANAGED bit on the
// instance that DoDestroy also looks at.
inline bool ObjectIsManaged(const CInstance* instance)
{
    return instance->m_pObject != nullptr && (instance->m_pObject->m_Flags & OBJECT_FLAG_MANAGED) != 0;
}

// Deactivated and nothing else of the live test: activation may take it.
inline bool OnlyDeactivated(const CInstance* instance)
{
    // The comparison is for equality, not for a set bit: an instance that is deactivated and also
    // carries another bit of the mask fails it.
    return (instance->m_instFlags & INSTANCE_SKIP_MASK) == INSTANCE_FLAG_DEACTIVATED;
}

// --- cached lists

struct SCache {
    // The stale flags are kept outside this struct, so built covers the one case they cannot: a
    // list that has never been filled.
    SInstanceCache list;
    bool built = false;
};
SCache g_ActiveList;
SCache g_DeactiveList;

void InstanceAppend(SInstanceCache& cache, CInstance* instance)
{
    if (cache.m_count >= cache.m_capacity) {
        const int capacity = cache.m_capacity > 0 ? cache.m_capacity * 2 : kCacheInitialCapacity;
        void* grown = MemoryManager::ReAlloc(cache.m_pItems, sizeof(CInstance*) * size_t(capacity), __FILE__, __LINE__);
        // When memory runs out the entry is left out, and the old array, count and capacity stay
        // valid together.
        if (grown == nullptr) return;
        cache.m_pItems = static_cast<CInstance**>(grown);
        cache.m_capacity = capacity;
    }
    cache.m_pItems[cache.m_count++] = instance;
}

// Empties the cache and refills it from the room's lists with the instances
// the test takes, each shown to the visitor first.
template <class Takes>
void Rebuild(SCache& cache, bool& dirty, InstanceVisitor visitor, bool walkActive, bool walkDeactive, Takes takes)
{
    // Only the count goes back to zero; the array is kept and reused by the next fill.
    cache.list.m_count = 0;
    cache.built = true;
    // The flag is cleared before the walk, so a visitor that marks the list stale while it runs
    // leaves the mark standing, and the next call rebuilds.
    dirty = false;
    if (Run_Room == nullptr) return;
    auto walk = [&](CInstance* instance) {
        while (instance != nullptr) {
            // The link is read before the visitor runs, because activating or deactivating may
            // relink the instance.
            CInstance* next = instance->m_pNext;
            // The test comes before the visitor, so an instance is appended even if the visitor
            // has just changed its state. After a region call the list can therefore hold entries
            // that no longer pass the test, which is why later loops check again.
            if (takes(instance)) {
                if (visitor != nullptr) visitor(instance);
                InstanceAppend(cache.list, instance);
            }
            instance = next;
        }
    };
    if (walkActive) walk(Run_Room->m_Active.m_pFirst);
    if (walkDeactive) walk(Run_Room->m_Deactive.m_pFirst);
}

// --- region of the last region call

struct SRegion {
    bool inside = false;
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};
// Visitors receive only the instance, so the region reaches them through this shared value.
// SetRegion must run before the list call that uses it.
SRegion s_region;

void SetRegion(RValue* args, bool inside)
{
    const float left = ZTGetFloat(args, 0);
    const float top = ZTGetFloat(args, 1);
    const float width = ZTGetFloat(args, 2);
    const float height = ZTGetFloat(args, 3);
    // Width and height become edges: left 10 with width 20 gives right 30.
    s_region = {inside, left, top, left + width, top + height};
}

// Touching the region counts as inside it.
bool BoxOutsideRegion(CInstance* instance)
{
    // The box is computed lazily, so a dirty one must be refreshed before its edges are compared.
    if ((instance->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->Compute_BoundingBox(true);
    // With the region's right edge at 30, a box whose left edge is 30 is not outside, while one
    // starting at 31 is.
    return instance->m_bboxLeft > s_region.right || instance->m_bboxRight < s_region.left ||
           instance->m_bboxTop > s_region.bottom || instance->m_bboxBottom < s_region.top;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and copies

void F_InstanceCreateDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    ZTObjectBase* variables = CreationVariables(argc, args);
    const int object = ZTGetInt32(args, 3);
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    // The depth passes through an integer, so a fraction in the script's value does not survive.
    const float depth = static_cast<float>(ZTGetInt32(args, 2));
    SetCreated(result, Command_Create_Depth(object, x, y, depth, nullptr, variables), kNoInstanceByDepth);
}

void F_InstanceCreateLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    ZTObjectBase* variables = CreationVariables(argc, args);
    const int object = ZTGetInt32(args, 3);
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    // The kind of the third argument picks the overload: a string is taken as a layer name,
    // anything else is converted to a layer number.
    CInstance* made = (args[2].kind & MASK_KIND_RVALUE) == VALUE_STRING
                          ? Command_Create_Layer(object, x, y, ZTGetString(args, 2), nullptr, variables)
                          : Command_Create_Layer(object, x, y, ZTGetInt32(args, 2), nullptr, variables);
    SetCreated(result, made, kNoInstanceByLayer);
}

int ZTHVL_instance_create(float x, float y, int object)
{
    CInstance* made = Command_Create(object, x, y);
    return made != nullptr ? made->m_ID : -1;
}

void F_InstanceCopy(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const bool perform = ZTGetBool(args, 0);
    // The answer is set to -1 up front, so each early return below already reports that nothing
    // was made.
    Result_SetReal(result, -1.0);
    if (Run_Room == nullptr) return;
    CInstance* caller = RequireSelf(self);
    if (caller == nullptr) return;
    // The id is drawn before anything is allocated, so running out of ids needs no undoing.
    const int id = Room_NextInstanceId();
    if (id < 0) {
        ZTError("%s", ROOM_NO_INSTANCE_ID_LEFT);
        return;
    }
    CInstance* copy = CInstance::Alloc(caller->m_x, caller->m_y, id, caller->m_ObjectIndex, true);
    CInstance::ms_ID2Instance.Insert(id, copy);
    copy->Assign(caller, true);
    // Everything of the caller but its id, its place on a layer and a destroy
    // under way (a copy made in the caller's destroy event is not being
    // destroyed, and can be).
    copy->m_ID = id;
    // The layer flag has to go before CLayerManager::AddInstance places the copy, since the bit
    // copied from the caller speaks of the caller's own place.
    copy->m_instFlags &= ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_DESTROY_STARTED);
    Room_RegisterInstanceWithGC(copy);
    Run_Room->AddInstance(copy);
    CLayerManager::AddInstance(Run_Room, copy);
    CollisionInsert(copy);
    // Without the events the copy starts with the state taken from the caller, and the created
    // flag is not set here.
    if (perform) {
        Perform_Event(copy, copy, EVENT_PRE_CREATE, 0);
        Perform_Event(copy, copy, EVENT_CREATE, 0);
        copy->m_instFlags |= INSTANCE_FLAG_CREATED;
    }
    SetCreated(result, copy, kNoInstanceByDepth);
}

// ---------------------------------------------------------------------------
// Change and destruction

void ZTHVL_instance_change(CInstance* self, int object, bool performEvents)
{
    CInstance* instance = SelfInstance(self);
    // The error needs both conditions: an object flagged as managed and a guard count above zero.
    if (instance != nullptr && ObjectIsManaged(instance) && g_nManagedObjectGuard > 0)
        ZTError("Unable to change managed object: %s", g_managedObjectGuardError);
    Command_Change(self, object, performEvents);
}

void F_InstanceChange(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int object = ZTGetInt32(args, 0);
    const bool perform = ZTGetBool(args, 1);
    ZTHVL_instance_change(self, object, perform);
}

void DoDestroy(CInstance* instance, bool performEvent, bool force)
{
    if (instance == nullptr) return;
    // The kind is checked before any instance flag is read, because DoInstanceDestroy casts
    // whatever the target selects.
    if (instance->m_kind != OBJECT_KIND_INSTANCE) {
        Command_Destroy(instance);  // reports it
        return;
    }
    if (ObjectIsManaged(instance) && g_nManagedObjectGuard > 0)
        ZTError("Unable to destroy managed object during draw or destroy event and before the rollback start event.");
    // An instance already marked is left alone, so destroying it again neither repeats its events
    // nor raises the marked count.
    if ((instance->m_instFlags & (INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED)) != 0) return;
    // Deferring needs three things at once: no force, the managed bit on this instance, and a
    // running rollback session. If one is missing, the destroy happens now.
    if (!force && (instance->m_instFlags & INSTANCE_FLAG_MANAGED) != 0 && GetInRollbackMultiplayer()) {
        // The session completes the destroy once the frame is confirmed, or undoes it.
        if ((instance->m_instFlags & INSTANCE_FLAG_DESTROY_DEFERRED) != 0) return;
        instance->m_instFlags |= INSTANCE_FLAG_DESTROY_DEFERRED;
        // The count rises together with the flag, and the return above for an instance that
        // already has the flag keeps it from being counted twice.
        ++CInstance::ms_provisionallyDeadCount;
        instance->m_deferredDestroyFrame = GetCurrentRollbackFrame();
        // The choice of event is stored for when the destroy is completed. The bit is also cleared
        // explicitly, so that an earlier value cannot linger.
        if (performEvent) instance->m_instFlags |= INSTANCE_FLAG_DEFERRED_RUNS_DESTROY;
        else instance->m_instFlags &= ~INSTANCE_FLAG_DEFERRED_RUNS_DESTROY;
        return;
    }
    if (performEvent) {
        Command_Destroy(instance);
        return;
    }
    // The clean-up event runs before the mark is set, so the instance is not yet marked for
    // removal while its own code executes.
    Perform_Event(instance, instance, EVENT_CLEAN_UP, 0);
    instance->m_instFlags |= INSTANCE_FLAG_MARKED;
    ++CInstance::ms_markedCount;
}

void DoInstanceDestroy(CInstance* self, CInstance* other, int target, bool performEvent, bool force)
{
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next())
        DoDestroy(reinterpret_cast<CInstance*>(*it), performEvent, force);
}

void F_InstanceDestroy(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // A call with no arguments destroys self with its event; a call with an object and false
    // destroys that object's instances with the clean-up event only.
    DestroyArguments chosen;
    if (argc >= 2) chosen.performEvent = ZTGetBool(args, 1);
    if (argc >= 1) chosen.target = ZTGetInt32(args, 0);
    DoInstanceDestroy(self, other, chosen.target, chosen.performEvent, false);
}

void ZTHVL_instance_destroy(CInstance* self, CInstance* other, int argc, ZTRValue** args)
{
    DestroyArguments chosen;
    // Compiled code passes an array of pointers, and a null array or null entry leaves the default
    // in place just as a missing argument does.
    if (argc >= 2 && args != nullptr && args[1] != nullptr) chosen.performEvent = BOOL_RValue(args[1]);
    if (argc >= 1 && args != nullptr && args[0] != nullptr) chosen.target = INT32_RValue(args[0]);
    DoInstanceDestroy(self, other, chosen.target, chosen.performEvent, false);
}

// ---------------------------------------------------------------------------
// Cached lists

SInstanceCache* GetActiveList(InstanceVisitor visitor)
{
    // A visitor forces a rebuild even when the list is fresh, because the visitor is only called
    // during the walk.
    if (!g_ActiveList.built || g_ActiveListDirty || visitor != nullptr) {
        // Instances activated this stage still sit in the deactivated list.
        Rebuild(g_ActiveList, g_ActiveListDirty, visitor, true, g_InstanceActivateDeactive.m_Count > 0,
                [](const CInstance* instance) { return instance->IsVisitable(); });
    }
    // The list stays owned by the cache. Its contents and its array may change at the next rebuild
    // or growth, so callers should not keep it.
    return &g_ActiveList.list;
}

SInstanceCache* GetDeactiveList(InstanceVisitor visitor)
{
    if (!g_DeactiveList.built || g_DeactiveListDirty || visitor != nullptr) {
        // Instances deactivated this stage still sit in the active list.
        Rebuild(g_DeactiveList, g_DeactiveListDirty, visitor, g_InstanceActivateDeactive.m_Count > 0, true,
                OnlyDeactivated);
    }
    return &g_DeactiveList.list;
}

void InstanceRegionDeactivate(CInstance* instance)
{
    // With inside true, a box in the region gives outside false, which differs, so the instance is
    // deactivated. With inside false, the boxes beyond the region are the ones that differ.
    if (BoxOutsideRegion(instance) != s_region.inside) instance->Deactivate();
}

void InstanceRegionActivate(CInstance* instance)
{
    bool outside;
    if (Sprite_Exists(instance->m_SpriteIndex) || Sprite_Exists(instance->m_MaskIndex)) {
        outside = BoxOutsideRegion(instance);
    } else {
        // Without a shape the position decides.
        outside = instance->m_x < s_region.left || instance->m_x > s_region.right || instance->m_y < s_region.top ||
                  instance->m_y > s_region.bottom;
    }
    // The same comparison as for deactivation, followed by a check that nothing but deactivation
    // holds the instance back.
    if (outside != s_region.inside && OnlyDeactivated(instance)) instance->Activate();
}

// ---------------------------------------------------------------------------
// Activation and deactivation

void F_InstanceDeactivateAll(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const bool notMe = ZTGetBool(args, 0);
    // Looping over the cached array rather than the room's linked list means that relinking an
    // instance cannot upset the walk.
    const SInstanceCache* active = GetActiveList(nullptr);
    for (int n = 0; n < active->m_count; ++n)
        if (active->m_pItems[n]->IsVisitable()) active->m_pItems[n]->Deactivate();
    CInstance* me = SelfInstance(self);
    // The caller is deactivated with the rest and then brought back, unless it is marked for
    // removal or provisionally dead.
    if (notMe && me != nullptr && (me->m_instFlags & kGone) == 0) me->Activate();
}

void F_InstanceDeactivateObject(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int target = ZTGetInt32(args, 0);
    // LiveInstance gives null for targets to be skipped, so only what it returns is deactivated.
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next())
        if (CInstance* instance = LiveInstance(*it)) instance->Deactivate();
}

void F_InstanceDeactivateRegion(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const bool inside = ZTGetBool(args, 4);
    const bool notMe = ZTGetBool(args, 5);
    SetRegion(args, inside);
    // The returned list is ignored: the work is done by the visitor, which runs for each active
    // instance during the forced rebuild.
    GetActiveList(InstanceRegionDeactivate);
    CInstance* me = SelfInstance(self);
    // The caller is reactivated only if it is now deactivated; if the region did not reach it,
    // nothing happens.
    if (notMe && me != nullptr && OnlyDeactivated(me)) me->Activate();
}

void F_InstanceActivateAll(RValue&, CInstance*, CInstance*, int, RValue*)
{
    const SInstanceCache* deactivated = GetDeactiveList(nullptr);
    for (int n = 0; n < deactivated->m_count; ++n) {
        CInstance* instance = deactivated->m_pItems[n];
        // The instance is queued and its flag cleared while it still sits in the room's
        // deactivated list. The queue's count is what makes GetActiveList walk that list too.
        g_InstanceActivateDeactive.AddUnique(instance);
        instance->SetDeactivated(false);
    }
}

void ZTHVL_instance_activate_object(CInstance* self, CInstance* other, int target)
{
    // Self and other are taken directly and need only not be gone; the branches below insist on
    // OnlyDeactivated.
    if (target == TARGET_SELF || target == TARGET_OTHER) {
        CInstance* instance = SelfInstance(target == TARGET_SELF ? self : other);
        if (instance != nullptr && (instance->m_instFlags & kGone) == 0) instance->Activate();
        return;
    }
    if (target >= TARGET_FIRST_INSTANCE_ID) {
        CInstance* instance = CInstance::ms_ID2Instance.Find(target);
        if (instance != nullptr && OnlyDeactivated(instance)) instance->Activate();
        return;
    }
    // Other negative targets select nothing. What remains is TARGET_ALL or an object index, which
    // also matches instances of its descendants.
    if (target != TARGET_ALL && target < 0) return;
    const SInstanceCache* deactivated = GetDeactiveList(nullptr);
    for (int n = 0; n < deactivated->m_count; ++n) {
        CInstance* instance = deactivated->m_pItems[n];
        // The state is checked again because a cached entry may have been activated since the list
        // was built, for instance by the region visitor.
        if (OnlyDeactivated(instance) && (target == TARGET_ALL || instance->IsObjectOrDescendant(target)))
            instance->Activate();
    }
}

void F_InstanceActivateObject(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ZTHVL_instance_activate_object(self, other, ZTGetInt32(args, 0));
}

void F_InstanceActivateRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    // The region is stored first, since the visitor reads it while the next call walks the
    // deactivated instances.
    SetRegion(args, ZTGetBool(args, 4));
    GetDeactiveList(InstanceRegionActivate);
}
