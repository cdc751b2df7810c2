// Instances: live copies of objects in the running room, their ids, flags,
// lifecycle, the running room's instance lists and the per-step pending lists.
#pragma once

#include <cstdint>

#include "Files/Instance/ObjectBase.h"
#include "Platform/Hash.h"
#include "Platform/LinkedList.h"

class CCode;
class CInstance;
class CObjectHV;
class CPhysicsObject;
class CRoom;
class CSkeletonInstance;
class GCContext;
class IBuffer;
struct tagIConsole;
struct tagZTRECT;

// Instance flag word (m_instFlags).
constexpr uint32_t INSTANCE_FLAG_MARKED = 0x1;              // destroyed, removed at the end of the stage
constexpr uint32_t INSTANCE_FLAG_DEACTIVATED = 0x2;
constexpr uint32_t INSTANCE_FLAG_CREATED = 0x4;             // its create event has run
constexpr uint32_t INSTANCE_FLAG_BBOX_DIRTY = 0x8;
constexpr uint32_t INSTANCE_FLAG_VISIBLE = 0x10;
constexpr uint32_t INSTANCE_FLAG_SOLID = 0x20;
constexpr uint32_t INSTANCE_FLAG_PERSISTENT = 0x40;
constexpr uint32_t INSTANCE_FLAG_DESTROY_STARTED = 0x80;
constexpr uint32_t INSTANCE_FLAG_CARRIED = 0x100;           // brought from the previous room
constexpr uint32_t INSTANCE_FLAG_PRECISE = 0x200;
constexpr uint32_t INSTANCE_FLAG_ON_LAYER = 0x400;
constexpr uint32_t INSTANCE_FLAG_TIMELINE_RUNNING = 0x800;
constexpr uint32_t INSTANCE_FLAG_TIMELINE_LOOP = 0x1000;
constexpr uint32_t INSTANCE_FLAG_OUTSIDE_ROOM = 0x2000;
constexpr uint32_t INSTANCE_FLAG_UNTRANSFORMED = 0x4000;
constexpr uint32_t INSTANCE_FLAG_IN_TREE = 0x8000;
constexpr uint32_t INSTANCE_FLAG_SEQ_CREATED = 0x10000;
constexpr uint32_t INSTANCE_FLAG_IN_SEQUENCE = 0x20000;
constexpr uint32_t INSTANCE_FLAG_OBJECT_CHANGED = 0x40000;
constexpr uint32_t INSTANCE_FLAG_ON_DEACTIVE_LIST = 0x80000;
constexpr uint32_t INSTANCE_FLAG_DESTROY_DEFERRED = 0x100000;  // pending a rollback destroy
constexpr uint32_t INSTANCE_FLAG_MANAGED = 0x200000;
constexpr uint32_t INSTANCE_FLAG_DEFERRED_RUNS_DESTROY = 0x400000;
constexpr uint32_t INSTANCE_FLAG_SEQ_TRACK_DRIVEN = 0x800000;
constexpr uint32_t INSTANCE_FLAG_DRAWN_BY_SEQUENCE = 0x1000000;

// Stages, scans and withs pass over an instance with any of these.
constexpr uint32_t INSTANCE_SKIP_MASK = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_DEFERRED;
// A lookup by id passes over an instance with any of these.
constexpr uint32_t INSTANCE_LOOKUP_SKIP_MASK = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DESTROY_DEFERRED;
// Where an instance is kept and what waits for it: set by the room lists,
// the layer, the index and the pending lists that hold it (and the
// provisional-death count), never taken over from another instance.
constexpr uint32_t INSTANCE_PLACE_FLAGS = INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_TREE |
                                          INSTANCE_FLAG_OBJECT_CHANGED | INSTANCE_FLAG_ON_DEACTIVE_LIST |
                                          INSTANCE_FLAG_DESTROY_DEFERRED | INSTANCE_FLAG_DEFERRED_RUNS_DESTROY;

// Small state flags (m_stateFlags).
constexpr uint8_t INSTANCE_STATE_CHANGE_PENDING = 0x4;  // listed in g_InstanceChangeArray
constexpr uint8_t INSTANCE_STATE_ROLLBACK = 0x20;       // managed by rollback multiplayer

// m_stepCounted: the instance is among CInstance::ms_movingCount (bits 0-11 are the alarms).
constexpr uint16_t INSTANCE_COUNTED_MOTION = 0x1000;

// Path and timeline state of one instance, made on first use.
struct CPathAndTimeline {
    int32_t m_pathIndex = -1;
    float m_pathPosition = 0.0f;         // 0-1
    float m_pathPositionPrevious = 0.0f;
    float m_pathSpeed = 0.0f;
    float m_pathScale = 0.0f;
    float m_pathOrientation = 0.0f;      // degrees
    int32_t m_pathEndAction = 0;
    float m_pathStartX = 0.0f;
    float m_pathStartY = 0.0f;
    int32_t m_timelineIndex = -1;
    float m_timelinePositionPrevious = 0.0f;
    float m_timelinePosition = 0.0f;
    float m_timelineSpeed = 1.0f;
};

struct SWithList;

// Link of the program-wide list that a with-statement gathers its instances in.
// An instance is in the list exactly when m_pList names it.
struct SWithListNode {
    CInstance* m_pNext = nullptr;
    CInstance* m_pPrev = nullptr;
    SWithList* m_pList = nullptr;
};

struct SInstanceLinkList;

// Link of an instance in one of the collision structures' lists. An instance
// is on a list exactly when m_pList names it.
struct SInstanceLink {
    CInstance* m_pNext = nullptr;
    CInstance* m_pPrev = nullptr;
    SInstanceLinkList* m_pList = nullptr;
};

class CInstance : public ZTObjectBase {
public:
    CInstance(float x, float y, int id, int objectIndex, bool addToLists);
    ~CInstance() override;
    static CInstance* Alloc(float x, float y, int id, int objectIndex, bool addToLists);

    // --- collected-object operations
    bool Mark4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;
    void PreFree() override;

    // --- identity and object
    void SetID(int id, bool updateTable);
    void SetObjectIndex(int objectIndex, bool addToLists);
    void SetSpriteIndex(int sprite);
    // Out of the pending lists, the collision structures and its object's lists; no object afterwards.
    void DisconnectFromLists();

    // Copies another instance's state into this one (instance copies, and
    // persistent instances entering a room); addToLists files it in the
    // object's instance lists.
    void Assign(CInstance* other, bool addToLists);

    // --- activation
    void Activate();
    void Deactivate();
    void SetDeactivated(bool deactivated);

    bool IsVisitable() const { return (m_instFlags & INSTANCE_SKIP_MASK) == 0; }
    bool IsFoundById() const { return (m_instFlags & INSTANCE_LOOKUP_SKIP_MASK) == 0; }
    // The instance's object is the object with that index or one of its descendants.
    bool IsObjectOrDescendant(int objectIndex) const;

    // --- collision shape (Instance_Collision.cpp): the box first, then the
    // rotated box, then, when precise is asked and the shape is precise, the
    // masks or the skeleton. Marked instances and those pending a rollback
    // destroy never collide.
    bool Collision_Point(float x, float y, bool precise);
    bool Collision_Rectangle(float x1, float y1, float x2, float y2, bool precise);  // corners in any order
    // The ellipse inscribed in the rectangle of these corners.
    bool Collision_Ellipse(float x1, float y1, float x2, float y2, bool precise);
    bool Collision_Line(float x1, float y1, float x2, float y2, bool precise);
    // Precise whenever either sprite is; recompute brings dirty boxes up to date first.
    bool Collision_Instance(CInstance* other, bool recompute);
    // For an instance with skeleton state only.
    bool Collision_Skeleton(CInstance* other, bool precise);

    // --- motion: see Instance_Motion.cpp. Direction, speed and the h and v
    // speeds always describe one vector; derived values within 0.0001 of an
    // integer are that integer. An operation that changes a value marks the
    // box out of date and the instance dirty in the collision tree.
    void SetDirection(float direction);  // wrapped to [0, 360); always recomputes
    void SetSpeed(float speed);
    void SetHspeed(float hspeed);
    void SetVspeed(float vspeed);
    void Compute_Speed1();  // direction and speed from the h and v speeds
    void Compute_Speed2();  // h and v speed from speed and direction
    void AddTo_Speed(float direction, float amount);
    void SetFriction(float friction);
    void SetGravity(float gravity);
    // Friction, then gravity: once per step.
    void Adapt_Speed();
    void SetPosition(float x, float y);

    // --- image
    void SetImageIndexExt(float index);
    // The image index, rescaled first when a skeleton's frame count changed.
    float GetImageIndex();
    float GetImageNumber();
    void SetImageScaleX(float scale);
    void SetImageScaleY(float scale);
    void SetImageAngle(float angle);
    void Set_MaskIndex(int mask);
    // The instance's skeleton, made from its skeletal sprite when missing; null without one.
    CSkeletonInstance* SkeletonAnimation();
    // The box from the mask (else the sprite), position, scales and angle;
    // updateTree re-files the instance in the collision tree.
    void Compute_BoundingBox(bool updateTree);
    // Alarm n; -1 for n outside 0-11, whose writes change nothing.
    int GetTimer(int n) const { return static_cast<unsigned>(n) < 12u ? m_alarm[n] : -1; }
    // Inline: compiled alarm events set their alarm again in every ring.
    void SetTimer(int n, int value)
    {
        if (static_cast<unsigned>(n) >= 12u) return;
        m_alarm[n] = value;
        const unsigned bit = 1u << n;
        if ((m_stepCounted & bit) != (value >= 0 ? bit : 0u)) NoteAlarm(n);
    }

    // --- what the step's alarm and movement passes count (Instance_Motion.cpp).
    // ms_alarmsSet and ms_movingCount count every instance that exists,
    // wherever it is; a pass whose count is 0 has nothing to do and is passed
    // by. The setters keep them; a writer that sets alarms or motion fields
    // itself (a copy, a saved record) calls NoteStepFields once it is done.
    // Whether the movement pass may change anything: a speed, gravity,
    // friction while the speed is not 0, a path or a skeleton that follows.
    bool HasMotion() const
    {
        return m_hspeed != 0.0f || m_vspeed != 0.0f || m_gravity != 0.0f || (m_friction != 0.0f && m_speed != 0.0f) ||
               m_pSkeleton != nullptr || (m_pPathAndTimeline != nullptr && m_pPathAndTimeline->m_pathIndex >= 0);
    }
    void NoteAlarm(int n);  // n in 0-11
    void NoteMotion();
    void NoteStepFields();
    // Out of the counts for good (the instance is being freed).
    void ForgetStepFields();

    // --- object change and physics body
    // instance_change: the instance lists follow at the next active-list update.
    void ChangeObjectIndex(int objectIndex);
    // The active-list update's half of an object change: out of the previous
    // object's lists, into the new one's, re-sorted by depth in the running room.
    void RelinkObjectTypes();
    // False (and nothing made) unless the object uses physics, the sprite
    // exists and the room has a world.
    bool CreatePhysicsBody(CRoom* room);
    void RebuildPhysicsBody(CRoom* room);

    // --- paths
    // The path and timeline record, made on first use.
    CPathAndTimeline* PathAndTimeline();
    void Assign_Path(int path, float speed, float scale, float orientation, bool relative, int endAction);
    // One step along the path; true when its end was reached this step with a non-zero speed.
    bool Adapt_Path();
    void SetPathPosition(float position);          // clamped to 0-1
    void SetPathPositionPrevious(float position);  // clamped to 0-1

    // --- saved form (Instance_Serialise.cpp)
    void Serialise(IBuffer* buffer);
    // Reads a saved record into this instance; false when it is cut short or
    // names a variable slot the name table does not know.
    bool DeSerialise(IBuffer* buffer, bool addToLists);
    void Dump(tagIConsole* console);

    // --- the record. What the step's passes over the room read of every
    // instance comes first and together (the active-list link, the path
    // record, creation stamp, flags, object, sprite, animation, position,
    // motion, what the step counts hold of it, skeleton and alarms), so that
    // each pass and each alarm or motion setter touches as few of its
    // cache lines as it can. The record fits the memory manager's 512-byte
    // blocks, so instances lie side by side, each on a 512-byte boundary:
    // those fields then lie in the same two cache lines of every instance
    // (the last two alarms in a third), the animation pass reads only the
    // first and the step event's walk only the first.
    // m_pNext and m_pPrev link the running room's active or deactivated list
    // (LinkedList<CInstance>). They hide ZTObjectBase::m_pNext, which only
    // links released objects.
    CInstance* m_pNext;
    CPathAndTimeline* m_pPathAndTimeline;
    int64_t m_createStamp;          // ms_CurrentCreateCounter when made
    uint32_t m_instFlags;
    int32_t m_ObjectIndex;
    int32_t m_SpriteIndex;
    float m_imageIndex;
    float m_imageSpeed;
    float m_x, m_y;
    float m_xprevious, m_yprevious;
    float m_hspeed, m_vspeed;
    float m_friction;
    float m_gravity;
    uint16_t m_stepCounted;         // bit n: alarm n counted; INSTANCE_COUNTED_MOTION
    int16_t m_mouseOver;
    CSkeletonInstance* m_pSkeleton;
    int32_t m_alarm[12];            // -1 off
    CInstance* m_pPrev;
    CObjectHV* m_pObject;           // null when the index names no object
    CPhysicsObject* m_pPhysicsObject;
    ZTObjectBase* m_pSequenceInstance;  // marked, not owned
    float m_sequencePosition;
    float m_sequencePositionPrevious;
    float m_sequenceSpeedScale;
    float m_imageScaleX;
    float m_imageScaleY;
    float m_imageAngle;
    float m_imageAlpha;
    uint32_t m_imageBlend;          // blue-green-red
    float m_xstart, m_ystart;
    float m_direction;
    float m_speed;
    float m_gravityDirection;
    float m_bboxLeft, m_bboxTop, m_bboxRight, m_bboxBottom;  // valid while the box is not dirty
    int64_t m_deferredDestroyFrame;
    CCode* m_pCreationCode;
    CCode* m_pPreCreationCode;
    CObjectHV* m_pPreviousObject;   // before a pending object change
    int32_t m_layerID;
    int32_t m_MaskIndex;            // -1 uses the sprite
    int32_t m_ID;
    uint8_t m_stateFlags;
    SInstanceLink m_collisionTestLink;
    SInstanceLink m_collisionDirtyLink;
    SWithListNode m_withNode;
    float m_depth;
    float m_sortedDepth;
    float m_skeletonFrameCount;
    int32_t m_collisionStamp;
    bool m_preFreed;                // PreFree ran: the destructor leaves shared state alone

    // --- global state
    static Hash<CInstance> ms_ID2Instance;  // live instances by id, first match wins
    static int64_t ms_CurrentCreateCounter;
    static int32_t ms_markedCount;
    static int32_t ms_provisionallyDeadCount;
    static int32_t ms_alarmsSet[12];  // instances whose alarm n is 0 or more
    static int32_t ms_movingCount;    // instances with HasMotion()
};

// Calls NoteStepFields when it goes: for a writer that sets the fields in
// bulk and may stop part way.
struct SStepFieldsNoted {
    CInstance* instance;
    ~SStepFieldsNoted() { instance->NoteStepFields(); }
};

// The shared "[[Instance]]" struct that every instance has as its prototype; made on first use.
extern ZTObjectBase* g_pInstancePrototype;

// Deletes every instance still in the id table and empties it (game end).
void FINALIZE_Instance_Class();

// --- the running room's instance lists

// Depth-sorted active instances and deactivated ones (flag 0x80000), linked
// through each instance's m_pNext/m_pPrev.
struct SRoomInstanceLists {
    LinkedList<CInstance> m_Active;
    LinkedList<CInstance> m_Deactive;
    bool m_Persistent = false;  // the room's persistent flag
};
// Lists of the running room; null while no room runs. The room unit points
// it at the current room's lists when it makes a room current.
extern SRoomInstanceLists* g_pRunRoomInstances;

// --- pending lists of the current step

// Growable array of instance pointers holding each instance at most once.
struct CInstanceArray {
    CInstance** m_pArray = nullptr;
    int32_t m_Count = 0;
    int32_t m_Capacity = 0;

    CInstanceArray() = default;
    ~CInstanceArray();
    CInstanceArray(const CInstanceArray&) = delete;
    CInstanceArray& operator=(const CInstanceArray&) = delete;

    bool Contains(const CInstance* instance) const;
    // Appends unless present (capacity from 32, doubling); true when appended.
    bool AddUnique(CInstance* instance);
    // Removes the instance keeping the order of the others.
    void Remove(const CInstance* instance);
    void Clear() { m_Count = 0; }
};

extern CInstanceArray g_InstanceChangeArray;       // instances whose object changed this step
extern CInstanceArray g_InstanceActivateDeactive;  // instances whose activation changes this step
extern CInstanceArray g_InstanceChangeDepth;       // instances whose depth must be re-sorted
extern bool g_ActiveListDirty;
extern bool g_DeactiveListDirty;

// Destroys an instance once: its destroy and clean-up events run, then it is
// marked for removal (the room takes it out later).
void Command_Destroy(CInstance* instance);

// Purges a freed instance from the three pending lists.
void RemoveFromActiveLists(CInstance* instance);

// Services of the skeleton unit that instances call; null until it installs
// them (a null hook is passed over).
struct ZTInstanceHooks {
    void (*deleteSkeleton)(CInstance* instance) = nullptr;
    // The skeleton runtime: a new skeleton for the sprite (its skeleton data
    // is there), the frame count of an animation track, and the animation time
    // multiplied by a factor.
    CSkeletonInstance* (*createSkeleton)(CInstance* instance, int sprite) = nullptr;
    int (*skeletonFrameCount)(CSkeletonInstance* skeleton, int track) = nullptr;
    void (*scaleSkeletonTime)(CSkeletonInstance* skeleton, float factor) = nullptr;
    // A copy of a skeleton state for an instance that takes another's values.
    CSkeletonInstance* (*copySkeleton)(CInstance* instance, CSkeletonInstance* source) = nullptr;
};

// Sets the simple-drawing flag exactly while scales are 1, the angle 0, the
// blend white and alpha 1.
void Instance_UpdateUntransformed(CInstance* instance);

// Destroys the instance's body in the room's world; it has none afterwards.
void Instance_DestroyPhysicsObject(CInstance* instance, CRoom* room);

// An instance depth as a layer's int depth: truncated, NaN 0, held inside the
// int range (scripts may set any float).
int DepthAsLayerDepth(float depth);

// The profiler's engine entries of the collision work.
constexpr int PROFILE_HANDLE_COLLISION = 0;
constexpr int PROFILE_COLLISION_INSTANCE = 1;
constexpr int PROFILE_BOUNDING_BOX = 2;
extern ZTInstanceHooks g_ZTInstanceHooks;
