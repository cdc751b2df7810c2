// A room's instances and tiles: creating, inserting and deleting instances,
// the per-step sweep of marked instances and of activation changes, layer
// movement and element animation, legacy tiles, and the stored records.
#include <cmath>
#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/RTree.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Eval.h"
#include "sequences/Sequence_Events.h"
#include "sequences/Sequence_Walk.h"

namespace {

// Marking this many instances in one sweep drops the collision index and rebuilds it once.
constexpr int kMassDeletion = 251;
// Slots added each time AppendTile finds the array full, so capacity runs 10, 20, 30 and so on
// from an empty array.
constexpr int kTileGrowth = 10;

// An object without the collision or collision-tree bit whose ancestor has
// one of them gets the collision-tree bit too.
void InheritCollisionTree(CObjectHV* object)
{
    constexpr uint32_t kTreeBits = OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_TREE;
    if (object == nullptr || (object->m_Flags & kTreeBits) != 0) return;
    // Caps the walk at g_ObjectNumber + 1 ancestors, so a parent chain that loops back on itself
    // still ends.
    int steps = g_ObjectNumber + 1;
    for (CObjectHV* parent = object->m_pParent; parent != nullptr && steps-- > 0; parent = parent->m_pParent) {
        if ((parent->m_Flags & kTreeBits) != 0) {
            // The tree bit alone is passed down, even when the ancestor has the collision bit.
            // Once set, later calls for the same object return at the first test.
            object->m_Flags |= OBJECT_FLAG_IN_TREE;
            return;
        }
    }
}

// Reported once the instance is complete: a report thrown as a script
// exception leaves a whole instance behind, never a half-made one.
void ManagedGuard(const CInstance* instance)
{
    if (instance->m_pObject == nullptr || (instance->m_pObject->m_Flags & OBJECT_FLAG_MANAGED) == 0) return;
    // A zero guard count means creation is allowed at this moment, so nothing is reported.
    if (g_nManagedObjectGuard == 0) return;
    ZTError("Unable to create managed object during draw or destroy event and before the rollback start event. %s",
            g_managedObjectGuardError != nullptr ? g_managedObjectGuardError : "No error");
}

// Exact float equality: a tile at depth 100.5 is not matched by a request for 100.
bool TileAtDepth(const RTile& t, float depth) { return t.depth == depth; }

// The tile's box contains the point: left and top edges inside, right and bottom outside.
bool TileContains(const RTile& t, float x, float y)
{
    // A negative scale puts the far edge before the near one, hence the swaps below. With x = 100,
    // w = 32 and xscale = -1 the edges are 100 and 68, swapped to 68 and 100, so 68 is inside and
    // 100 is outside.
    float x1 = t.x, x2 = t.x + static_cast<float>(t.w) * t.xscale;
    float y1 = t.y, y2 = t.y + static_cast<float>(t.h) * t.yscale;
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    return x >= x1 && x < x2 && y >= y1 && y < y2;
}

// Wraps an image index once into [0, frames).
float WrapOnce(float index, int frames)
{
    // Without frames there is no range to wrap into, so the index comes back unchanged.
    if (frames <= 0) return index;
    const float n = static_cast<float>(frames);
    // With 4 frames, 4.5 becomes 0.5 and -0.25 becomes 3.75.
    if (index >= n) index -= n;
    else if (index < 0.0f) index += n;
    return index;
}

// A sprite element whose sprite's frames are a sequence plays that sequence:
// the element's position in it advances, wraps by its mode, gives the frame
// shown and raises the sprite messages passed. False for other sprites.
bool StepSpriteElementSequence(CLayerSpriteElement* element, double fps)
{
    const CSprite* sprite = Sprite_Data(element->m_spriteIndex);
    CSequence* sequence = sprite != nullptr ? sprite->m_pSequence : nullptr;
    if (sequence == nullptr) return false;
    // Speed type 1 is taken per game step; otherwise the speed is per second and is divided by the
    // game rate. A speed of 30 at 60 fps moves the position by 0.5 a step, before direction and
    // image speed are applied.
    const double f = sequence->m_playbackSpeedType == 1 ? 1.0 : fps;
    // True although nothing moved: the element still belongs to its sequence, and false would send
    // UpdateLayers on to the ordinary frame animation.
    if (f <= 0.0) return true;
    // Kept from before the advance, because the message check below needs both ends of the span
    // covered in this step.
    const float previous = element->m_sequencePos;
    float position = previous + static_cast<float>(sequence->m_playbackSpeed / f) * element->m_sequenceDir *
                                    element->m_imageSpeed;
    bool finished = false;
    bool wrapped = false;
    HandleSequenceWrapping(sequence, position, element->m_sequenceDir, finished, wrapped);
    element->m_sequencePos = position;
    // A sequence without a frames track leaves the shown image as it was, while its position still
    // advances.
    if (CSequenceSpriteFramesTrack* frames = SpriteFramesTrackOf(sequence)) element->m_imageIndex = frames->getValue(position);
    HandleSpriteMessageEvents(sequence, element->m_id, fps, element->m_imageSpeed, element->m_sequenceDir, previous,
                              position);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Instances

void CRoom::InsertInstanceByDepth(CInstance* instance)
{
    // The list runs from lowest to highest m_sortedDepth. The scan starts at the tail and passes
    // strictly greater depths, so an instance goes behind those of equal depth. Inserting 100 into
    // 0, 100, 200 passes 200 and stops at the existing 100, giving 0, 100, 100, 200. The instance
    // must not be on a list already, as both its links are overwritten.
    const float depth = instance->m_depth;
    CInstance* after = m_Active.m_pLast;
    while (after != nullptr && after->m_sortedDepth > depth) after = after->m_pPrev;
    // Nothing has a lower or equal depth, or the list is empty: the instance becomes the head, and
    // in an empty list the tail as well.
    if (after == nullptr) {
        instance->m_pPrev = nullptr;
        instance->m_pNext = m_Active.m_pFirst;
        if (m_Active.m_pFirst != nullptr) m_Active.m_pFirst->m_pPrev = instance;
        else m_Active.m_pLast = instance;
        m_Active.m_pFirst = instance;
    } else {
        instance->m_pPrev = after;
        instance->m_pNext = after->m_pNext;
        if (after->m_pNext != nullptr) after->m_pNext->m_pPrev = instance;
        else m_Active.m_pLast = instance;
        after->m_pNext = instance;
    }
    ++m_Active.m_Count;
    // Records the depth this position was chosen by. Scans compare this copy, so a later change to
    // m_depth does not disturb the list order until the instance is unlinked and inserted again.
    instance->m_sortedDepth = depth;
}

// Takes its depth from whatever Alloc gave the instance and, unlike the two overloads below, does
// not run ManagedGuard. The id is drawn first, so running out of ids returns null before anything
// is allocated or linked.
CInstance* CRoom::AddInstance(float x, float y, int object)
{
    const int id = Room_NextInstanceId();
    if (id < 0) return nullptr;
    CInstance* instance = CInstance::Alloc(x, y, id, object, true);
    instance->RebuildPhysicsBody(this);
    Room_RegisterInstanceWithGC(instance);
    InsertInstanceByDepth(instance);
    CInstance::ms_ID2Instance.Insert(id, instance);
    CLayerManager::AddInstance(this, instance);
    // Done before CollisionInsert, so the object's collision-tree bit is already settled when the
    // instance is entered.
    InheritCollisionTree(instance->m_pObject);
    CollisionInsert(instance);
    return instance;
}

CInstance* CRoom::AddInstance(float x, float y, int object, float depth)
{
    const int id = Room_NextInstanceId();
    if (id < 0) return nullptr;
    CInstance* instance = CInstance::Alloc(x, y, id, object, true);
    // Must come before InsertInstanceByDepth, which reads m_depth to choose the position in the
    // list.
    instance->m_depth = depth;
    instance->RebuildPhysicsBody(this);
    Room_RegisterInstanceWithGC(instance);
    InsertInstanceByDepth(instance);
    CInstance::ms_ID2Instance.Insert(id, instance);
    CLayerManager::AddInstance(this, instance);
    InheritCollisionTree(instance->m_pObject);
    CollisionInsert(instance);
    ManagedGuard(instance);
    return instance;
}

// The layer supplies the depth, and the instance joins exactly that layer. A null layer returns
// null before an id is used up.
CInstance* CRoom::AddInstance(float x, float y, CLayer* layer, int object)
{
    if (layer == nullptr) return nullptr;
    const int id = Room_NextInstanceId();
    if (id < 0) return nullptr;
    CInstance* instance = CInstance::Alloc(x, y, id, object, true);
    instance->m_depth = static_cast<float>(layer->m_depth);
    instance->RebuildPhysicsBody(this);
    Room_RegisterInstanceWithGC(instance);
    InsertInstanceByDepth(instance);
    CInstance::ms_ID2Instance.Insert(id, instance);
    CLayerManager::AddInstanceToLayer(this, layer, instance);
    InheritCollisionTree(instance->m_pObject);
    CollisionInsert(instance);
    ManagedGuard(instance);
    return instance;
}

// Links an existing instance into the active list by its current m_depth and nothing more: the id
// map, layers, garbage collector and collision index are left to the caller.
void CRoom::AddInstance(CInstance* instance)
{
    if (instance != nullptr) InsertInstanceByDepth(instance);
}

namespace {

// Takes out just the map node. The callers go on using the instance, so the node is deleted with
// eDelete_None. An instance that is not in the map is ignored.
void RemoveFromIdMap(CInstance* instance)
{
    for (HashNode<CInstance>* node = CInstance::ms_ID2Instance.FindNode(instance->m_ID); node != nullptr;
         node = node->m_pNext) {
        // The pointer is compared as well as the id, so a node that holds another instance under
        // the same id stays.
        if (node->m_ID == instance->m_ID && node->m_pObj == instance) {
            CInstance::ms_ID2Instance.DeleteNode(node, eDelete_None);
            return;
        }
    }
}

}  // namespace

// Takes the instance out of its layer, the id map and its room list. The release argument matters
// only with garbage collection on; without it the instance is deleted here. Callers walking a list
// must read m_pNext beforehand.
void CRoom::DeleteInstance(CInstance* instance, bool release)
{
    ZT_ASSERT(instance != nullptr);
    if (instance == nullptr) return;
    CLayerManager::RemoveInstance(this, instance);
    RemoveFromIdMap(instance);
    // The list the instance is on, whatever its flags say this step.
    LinkedList<CInstance>& list =
        (instance->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST) != 0 ? m_Deactive : m_Active;
    if (g_fGarbageCollection) {
        instance->DisconnectFromLists();
        if (release) Room_ReleaseInstanceFromGC(instance);
        Room_UnlinkInstance(list, instance);
    } else {
        // Unlinking needs the instance's own links, so it comes before the delete.
        Room_UnlinkInstance(list, instance);
        delete instance;
    }
}

// Detaches the instance from this room without deleting it or releasing it from the garbage
// collector, so it stays usable for the next room.
void CRoom::RemovePersistentInstance(CInstance* instance)
{
    if (instance == nullptr) return;
    CLayerManager::RemoveInstance(this, instance);
    RemoveFromIdMap(instance);
    // The instance keeps its object; it re-enters the object's lists in the next room.
    RemoveFromActiveLists(instance);
    if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
    CollisionRemove(instance);
    // The flag tells which list really holds the instance; unlinking from the other would damage
    // that list's ends and count.
    LinkedList<CInstance>& list =
        (instance->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST) != 0 ? m_Deactive : m_Active;
    Room_UnlinkInstance(list, instance);
}

// Only unlinks the instance from its room list and releases it from the collector. Its layer
// element and id map entry are not touched here, unlike in DeleteInstance.
void CRoom::RemoveDeadInstance(CInstance* instance)
{
    if (instance == nullptr) return;
    LinkedList<CInstance>& list =
        (instance->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST) != 0 ? m_Deactive : m_Active;
    Room_UnlinkInstance(list, instance);
    Room_ReleaseInstanceFromGC(instance);
}

// Runs the clean-up event on persistent instances of the active list. They stay in the room, and
// deactivated ones are not visited.
void CRoom::CleanPersistent()
{
    for (CInstance* i = m_Active.m_pFirst; i != nullptr;) {
        // Read before the event runs, so the walk does not depend on the instance's links
        // afterwards.
        CInstance* next = i->m_pNext;
        if ((i->m_instFlags & INSTANCE_FLAG_PERSISTENT) != 0) Perform_Event(i, i, EVENT_CLEAN_UP, 0);
        i = next;
    }
}

// Empties the list, persistent instances included, or with managedOnly takes out just those
// flagged as managed and leaves the rest linked in order. No destroy or clean-up event is
// performed here.
void CRoom::FreeInstanceList(LinkedList<CInstance>& list, bool managedOnly)
{
    for (CInstance* i = list.m_pFirst; i != nullptr;) {
        CInstance* next = i->m_pNext;
        if (managedOnly) {
            if ((i->m_instFlags & INSTANCE_FLAG_MANAGED) == 0) {
                i = next;
                continue;
            }
            i->m_instFlags &= ~INSTANCE_FLAG_PERSISTENT;
        }
        CLayerManager::RemoveInstance(this, i);
        RemoveFromIdMap(i);
        if (g_fGarbageCollection) {
            i->DisconnectFromLists();
            Room_ReleaseInstanceFromGC(i);
        }
        Room_UnlinkInstance(list, i);
        RemoveFromActiveLists(i);
        // Last, because every step above still reads the instance.
        if (!g_fGarbageCollection) delete i;
        i = next;
    }
}

void CRoom::ClearInstances() { FreeInstanceList(m_Active, false); }
void CRoom::ClearDeactiveInstances() { FreeInstanceList(m_Deactive, false); }
// Walks the active list only; managed instances on the deactive list stay.
void CRoom::ClearManagedInstances() { FreeInstanceList(m_Active, true); }

// Works in two stages: pending rollback destroys that are old enough are carried out first, then
// every marked instance is deleted from both lists. Instances marked in the first stage therefore
// go in the same call.
void CRoom::RemoveMarked(bool useCurrentFrame)
{
    // Every mark and every pending rollback destroy is counted: with none
    // there is nothing to look for.
    if (CInstance::ms_markedCount == 0 && CInstance::ms_provisionallyDeadCount == 0) return;
    // The test below is strictly less than, so the + 1 lets the current frame in. At current frame
    // 120 the limit is 121 and a destroy deferred in frame 120 is carried out; with a confirmed
    // frame of 115, only destroys from 114 or earlier are.
    const int64_t limit = useCurrentFrame ? GetCurrentRollbackFrame() + 1 : GetConfirmedRollbackFrame();
    for (CInstance* i = m_Active.m_pFirst; i != nullptr && CInstance::ms_provisionallyDeadCount > 0;) {
        CInstance* next = i->m_pNext;
        if ((i->m_instFlags & INSTANCE_FLAG_DESTROY_DEFERRED) != 0 && i->m_deferredDestroyFrame < limit) {
            // Flag and counter change together and before any event runs, so the same destroy is
            // not carried out twice. The counter also ends this loop early once nothing is
            // pending.
            i->m_instFlags &= ~INSTANCE_FLAG_DESTROY_DEFERRED;
            --CInstance::ms_provisionallyDeadCount;
            if ((i->m_instFlags & INSTANCE_FLAG_DEFERRED_RUNS_DESTROY) != 0) {
                Command_Destroy(i);
            } else {
                // Here no destroy event is wanted: the clean-up event runs and the mark is set by
                // hand, with its count, so that the sweep below finds the instance.
                Perform_Event(i, i, EVENT_CLEAN_UP, 0);
                i->m_instFlags |= INSTANCE_FLAG_MARKED;
                ++CInstance::ms_markedCount;
            }
        }
        i = next;
    }

    // Read after the loop above, which can add marks. The same value later decides on the rebuild,
    // so an index dropped here is built again.
    const int marked = CInstance::ms_markedCount;
    // The index goes first: each removal then skips the tree.
    if (marked >= kMassDeletion) {
        delete g_tree;
        g_tree = nullptr;
    }
    // The active list is always walked in full, and what is left over decides how far the deactive
    // list is searched. With 3 marks and 2 of them active, the second loop stops after its first
    // hit.
    int remaining = marked;
    for (CInstance* i = m_Active.m_pFirst; i != nullptr;) {
        CInstance* next = i->m_pNext;
        if ((i->m_instFlags & INSTANCE_FLAG_MARKED) != 0) {
            // Must precede DeleteInstance, which may free the instance and would leave a dangling
            // pointer in the depth-change list.
            g_InstanceChangeDepth.Remove(i);
            DeleteInstance(i, true);
            --remaining;
        }
        i = next;
    }
    for (CInstance* i = m_Deactive.m_pFirst; i != nullptr && remaining > 0;) {
        CInstance* next = i->m_pNext;
        if ((i->m_instFlags & INSTANCE_FLAG_MARKED) != 0) {
            g_InstanceChangeDepth.Remove(i);
            DeleteInstance(i, true);
            --remaining;
        }
        i = next;
    }
    if (marked >= kMassDeletion) RebuildTree(false);
    CInstance::ms_markedCount = 0;
}

// Brings the lists in line with the flags. INSTANCE_FLAG_DEACTIVATED is the wanted state,
// INSTANCE_FLAG_ON_DEACTIVE_LIST the list the instance is really on; between a change of the first
// and this call the two can differ, which is why removal goes by the second.
void CRoom::UpdateActive()
{
    for (CInstance* i = m_Deactive.m_pFirst; i != nullptr;) {
        // Saved first, since inserting into the other list overwrites m_pNext.
        CInstance* next = i->m_pNext;
        if ((i->m_instFlags & INSTANCE_FLAG_DEACTIVATED) == 0) {
            Room_UnlinkInstance(m_Deactive, i);
            // The place is found again from the current m_depth, so a depth changed while
            // deactivated takes effect now.
            InsertInstanceByDepth(i);
            i->m_instFlags &= ~INSTANCE_FLAG_ON_DEACTIVE_LIST;
            if (i->m_pObject != nullptr) i->m_pObject->AddInstance(i);
            CLayerManager::UpdateInstanceActivation(this, i);
        }
        i = next;
    }
    for (CInstance* i = m_Active.m_pFirst; i != nullptr;) {
        CInstance* next = i->m_pNext;
        if ((i->m_instFlags & INSTANCE_FLAG_DEACTIVATED) != 0) {
            Room_UnlinkInstance(m_Active, i);
            // Order does not matter on the deactive list; the depth position is worked out on
            // return.
            m_Deactive.Add(i);
            i->m_instFlags |= INSTANCE_FLAG_ON_DEACTIVE_LIST;
            if (i->m_pObject != nullptr) i->m_pObject->RemoveInstance(i);
            CLayerManager::UpdateInstanceActivation(this, i);
        }
        i = next;
    }
}

void CRoom::UpdateLayers()
{
    if (!g_isVarnel) return;
    const double fps = g_GameTimer.GetFPS();
    for (CLayer* layer = m_Layers.m_pFirst; layer != nullptr; layer = layer->m_pNext) {
        // Layer speeds are per step and are not scaled by the game rate.
        layer->m_xoffset += layer->m_hspeed;
        layer->m_yoffset += layer->m_vspeed;
        // Instance elements and the other kinds change nothing below.
        if (layer->m_numSteppedElements <= 0) continue;
        for (CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext) {
            switch (e->m_type) {
            case eLayerElementType_Background: {
                CBackHV2* b = static_cast<CLayerBackgroundElement*>(e)->m_pBackground;
                if (b == nullptr) break;
                // Speed type 1 adds the speed each step; otherwise it is per second, so 15 at 60
                // fps adds 0.25. A rate of 0 skips the division and leaves the frame alone.
                if (b->speedType == 1) b->imageIndex += b->imageSpeed;
                else if (fps != 0.0) b->imageIndex += static_cast<float>(b->imageSpeed / fps);
                b->imageIndex = WrapOnce(b->imageIndex, _GetSpriteFrames(b->index));
                break;
            }
            case eLayerElementType_Sprite: {
                auto* s = static_cast<CLayerSpriteElement*>(e);
                // A sprite with its own frame sequence is driven by the sequences.
                if (StepSpriteElementSequence(s, fps)) break;
                if (fps != 0.0) {
                    // The divisor is 1 for sprites timed in game frames. For others, a sprite
                    // speed of 30 at 60 fps with image speed 2 moves the index by 1 a step.
                    const double f = Sprite_SpeedInGameFrames(s->m_spriteIndex) ? 1.0 : fps;
                    s->m_imageIndex += static_cast<float>(Sprite_GetSpeed(s->m_spriteIndex) / f * s->m_imageSpeed);
                    s->m_imageIndex = WrapOnce(s->m_imageIndex, _GetSpriteFrames(s->m_spriteIndex));
                }
                break;
            }
            case eLayerElementType_Tilemap: {
                auto* t = static_cast<CLayerTilemapElement*>(e);
                int64_t frameLength = 0;
                int framesPerTile = 0;
                // Tile sets without animation (no frame length, one frame) and
                // a timer without a rate leave the frame alone.
                if (fps <= 0.0 || !Background_GetTileAnimation(t->m_backgroundIndex, &frameLength, &framesPerTile) ||
                    frameLength <= 0 || framesPerTile <= 0)
                    break;
                // The frame length is in microseconds. At 100000 a tile shows 10 frames a second,
                // which at 60 fps is about 0.167 frames a step. The fmod then keeps the result
                // below framesPerTile however large the step is.
                const double step = 1000000.0 / static_cast<double>(frameLength) / fps;
                t->m_animationFrame = static_cast<float>(
                    std::fmod(static_cast<double>(t->m_animationFrame) + step, static_cast<double>(framesPerTile)));
                break;
            }
            case eLayerElementType_Instance: {
                // The goto leaves the element loop as well as the switch; a break would leave just
                // the switch and go on through the remaining elements.
                const CInstance* i = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
                // Elements of deactivated instances close the list.
                if (i != nullptr && (i->m_instFlags & INSTANCE_FLAG_DEACTIVATED) != 0) goto next_layer;
                break;
            }
            default:
                break;
            }
        }
    next_layer:;
    }
}

// Moves each background by its speed once per call; positions are not wrapped here.
void CRoom::ScrollBackground()
{
    for (CBackHV& b : m_Backgrounds) {
        b.x += b.hspeed;
        b.y += b.vspeed;
    }
}

// ---------------------------------------------------------------------------
// Legacy tiles

int CRoom::AppendTile(const RTile& tile)
{
    // Length is the capacity and m_numTiles the number in use. The second test catches an array
    // that did not grow, and -1 then leaves the room unchanged.
    if (m_numTiles >= m_Tiles.Length) m_Tiles.setLength(m_Tiles.Length + kTileGrowth);
    if (m_numTiles >= m_Tiles.Length) return -1;
    m_Tiles[m_numTiles] = tile;
    // Remembers the newest tile, so that a FindTile for it right after adding needs no scan.
    m_lastTile = m_numTiles;
    return m_numTiles++;
}

// Returns the tile's index, not its id. The id in the passed record is replaced by a fresh one,
// and -1 means no id was left or the array could not grow.
int CRoom::AddTile(const RTile& tile)
{
    const int id = Room_NextTileId();
    if (id < 0) return -1;
    const int at = AppendTile(tile);
    if (at >= 0) m_Tiles[at].id = id;
    return at;
}

void CRoom::ClearTiles()
{
    m_Tiles.setLength(0);
    m_numTiles = 0;
    m_lastTile = -1;
}

int CRoom::FindTile(int id)
{
    // The remembered index is only a hint. Deleting and sorting move tiles without updating it, so
    // both the range and the id are checked before it is used.
    if (m_lastTile >= 0 && m_lastTile < m_numTiles && m_Tiles[m_lastTile].id == id) return m_lastTile;
    for (int i = 0; i < m_numTiles; ++i) {
        if (m_Tiles[i].id == id) {
            m_lastTile = i;
            return i;
        }
    }
    return -1;
}

void CRoom::DeleteTile(int index)
{
    if (index < 0 || index >= m_numTiles) return;
    // Closes the gap and keeps the order; the ranges overlap, hence memmove. Deleting index 1 of 5
    // moves 5 - 1 - 1 = 3 tiles, and deleting the last moves none.
    std::memmove(&m_Tiles[index], &m_Tiles.Elements[index + 1], sizeof(RTile) * size_t(m_numTiles - index - 1));
    --m_numTiles;
    if (m_numTiles == 0) ClearTiles();
}

// Sorts by falling depth with an insertion sort. The strict comparison keeps tiles of equal depth
// in their order, so depths 10, 50, 50 become 50, 50, 10 with the two 50s unswapped. Indices held
// from before are no longer valid.
void CRoom::SortTiles()
{
    bool sorted = true;
    for (int i = 1; i < m_numTiles && sorted; ++i) sorted = m_Tiles[i - 1].depth >= m_Tiles[i].depth;
    if (sorted) return;
    for (int i = 1; i < m_numTiles; ++i) {
        // A copy, because the shifting below overwrites this slot.
        const RTile t = m_Tiles[i];
        int j = i - 1;
        while (j >= 0 && m_Tiles[j].depth < t.depth) {
            m_Tiles[j + 1] = m_Tiles[j];
            --j;
        }
        m_Tiles[j + 1] = t;
    }
}

void CRoom::HideTilesDepth(float depth)
{
    for (int i = 0; i < m_numTiles; ++i)
        if (TileAtDepth(m_Tiles[i], depth)) m_Tiles[i].visible = false;
}

void CRoom::ShowTilesDepth(float depth)
{
    for (int i = 0; i < m_numTiles; ++i)
        if (TileAtDepth(m_Tiles[i], depth)) m_Tiles[i].visible = true;
}

void CRoom::DeleteTilesDepth(float depth)
{
    // Compacts in place: kept never runs ahead of i, so no unread tile is overwritten, and the
    // survivors keep their order.
    int kept = 0;
    for (int i = 0; i < m_numTiles; ++i)
        if (!TileAtDepth(m_Tiles[i], depth)) m_Tiles[kept++] = m_Tiles[i];
    m_numTiles = kept;
    if (m_numTiles == 0) ClearTiles();
}

void CRoom::ShiftTilesDepth(float depth, float dx, float dy)
{
    for (int i = 0; i < m_numTiles; ++i) {
        if (!TileAtDepth(m_Tiles[i], depth)) continue;
        m_Tiles[i].x += dx;
        m_Tiles[i].y += dy;
    }
}

// Among tiles at this depth that contain the point, picks the one whose centre is nearest. On a
// tie the lower index wins; -1 means no tile was hit.
int CRoom::FindTileAtDepth(float depth, float x, float y)
{
    int best = -1;
    float bestDistance = 0.0f;
    for (int i = 0; i < m_numTiles; ++i) {
        const RTile& t = m_Tiles[i];
        if (!TileAtDepth(t, depth) || !TileContains(t, x, y)) continue;
        const float cx = t.x + static_cast<float>(t.w) * t.xscale * 0.5f - x;
        const float cy = t.y + static_cast<float>(t.h) * t.yscale * 0.5f - y;
        // The squared distance orders the tiles just as the real one would, so no root is needed.
        const float d = cx * cx + cy * cy;
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void CRoom::DeleteTilesAtDepth(float depth, float x, float y)
{
    int kept = 0;
    for (int i = 0; i < m_numTiles; ++i) {
        const RTile& t = m_Tiles[i];
        if (TileAtDepth(t, depth) && TileContains(t, x, y)) continue;
        m_Tiles[kept++] = t;
    }
    m_numTiles = kept;
    if (m_numTiles == 0) ClearTiles();
}

// Only the depth value changes; the tiles stay at their indices, so the falling order made by
// SortTiles may no longer hold.
void CRoom::ChangeTilesDepth(float from, float to)
{
    for (int i = 0; i < m_numTiles; ++i)
        if (TileAtDepth(m_Tiles[i], from)) m_Tiles[i].depth = to;
}

// ---------------------------------------------------------------------------
// Stored records

int CRoom::AddInstanceToStorage(float x, float y, int object)
{
    const int id = Room_NextInstanceId();
    if (id < 0) {
        ZTError("%s", ROOM_NO_INSTANCE_ID_LEFT);
        return -1;
    }
    const int64_t count = CRoomStore<ZTRoomInstance>::Count(m_pStoredInstances);
    // Builds a new table with room for one more record and leaves the old one intact, so a failed
    // allocation returns with the stored records unchanged.
    void* table = CRoomStore<ZTRoomInstance>::Copy(m_pStoredInstances, 1);
    if (table == nullptr) return -1;
    ZTRoomInstance& r = *CRoomStore<ZTRoomInstance>::At(table, count);
    // The casts cut off the fraction towards zero: 10.9 is stored as 10 and -10.9 as -10.
    r = ZTRoomInstance{static_cast<int32_t>(x), static_cast<int32_t>(y), object, id, 0, 1.0f, 1.0f, 1.0f, 0,
                       0xFFFFFFFFu, 0.0f, 0};
    // Freed only if this room owns it, and only after its records have been copied. The
    // replacement is always owned.
    if (m_ownsInstanceTable) MemoryManager::Free(m_pStoredInstances);
    m_pStoredInstances = table;
    m_ownsInstanceTable = true;
    return id;
}

// Returns the new tile's id, where AddTile returns an index. Position and depth lose their
// fractions in the record, while the scales stay floats.
int CRoom::AddTileToStorage(int background, int left, int top, int width, int height, float x, float y, float depth,
                            float xscale, float yscale, uint32_t colour)
{
    const int id = Room_NextTileId();
    if (id < 0) return -1;
    const int64_t count = CRoomStore<ZTRoomTile>::Count(m_pStoredTiles);
    void* table = CRoomStore<ZTRoomTile>::Copy(m_pStoredTiles, 1);
    if (table == nullptr) return -1;
    *CRoomStore<ZTRoomTile>::At(table, count) =
        ZTRoomTile{static_cast<int32_t>(x), static_cast<int32_t>(y), background, left, top, width, height,
                   static_cast<int32_t>(depth), id, xscale, yscale, colour};
    if (m_ownsTileTable) MemoryManager::Free(m_pStoredTiles);
    m_pStoredTiles = table;
    m_ownsTileTable = true;
    return id;
}

void CRoom::ClearStorageTiles()
{
    if (m_ownsTileTable) MemoryManager::Free(m_pStoredTiles);
    // An empty table replaces the old one. If it cannot be made, the pointer is null and the
    // ownership flag false, so a later call does not try to free it.
    m_pStoredTiles = CRoomStore<ZTRoomTile>::Make(0, true);
    m_ownsTileTable = m_pStoredTiles != nullptr;
}

void CRoom::ClearStorageInstances()
{
    if (m_ownsInstanceTable) MemoryManager::Free(m_pStoredInstances);
    m_pStoredInstances = CRoomStore<ZTRoomInstance>::Make(0, true);
    m_ownsInstanceTable = m_pStoredInstances != nullptr;
}

void CRoom::AddEffectLayerID(int id)
{
    // Keeps each id in the list once, however often it is added.
    if (!m_EffectLayerIDs.Contains(id)) m_EffectLayerIDs.Append(id);
}
