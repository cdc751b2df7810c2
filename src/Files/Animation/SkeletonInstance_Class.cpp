/*
 * Keeps the live pose of a Spine skeleton for an instance and advances it by frame numbers instead
 * of elapsed time. SetAnimationTransform is the centre: it turns a frame change into track time,
 * applies the animations, raises the recorded events and computes the world transforms. Setters
 * such as SetImageIndex and SelectAnimationExt mark the state dirty, so that the next call poses
 * again. Handlers may delete the state or its sprite during a pose, so deletion waits until posing
 * ends. States and skin objects also sit in live lists, through which skeleton data about to go
 * can be detached from its users.
 */
#include "Files/Animation/SkeletonInstance_Class.h"

#include <cmath>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonRuntime.h"
#include "Files/Animation/SkeletonRuntime_Internal.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Time/Timing.h"
#include "Platform/List.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int kOtherEvent = 7;
// Performed on the instance by SetAnimationTransform once the animations are applied, before the
// world transforms are computed.
constexpr int kAnimationUpdateEvent = 58;
constexpr int kAnimationEventEvent = 59;

// Without a current room the rate falls back to 30 frames a second.
float RoomSpeed() { return Run_Room != nullptr ? float(Run_Room->m_speed) : 30.0f; }

// Frames a second of posing and of frame counts.
float TransformRate(const CSprite* sprite)
{
    // Three sources in order: the room speed when g_isVarnel is off, the sprite's own speed when
    // its type is not 1, else the game timer's rate. With the room at 30, a 2 second animation has
    // 60 frames.
    if (!g_isVarnel) return RoomSpeed();
    if (sprite != nullptr && sprite->m_playbackSpeedType != 1) return sprite->m_playbackSpeed;
    return float(g_GameTimer.GetFPS());
}

// Frames a second of the image index; 0 or less makes the call ineffective.
int IndexRate() { return g_isVarnel ? int(g_GameTimer.GetFPS()) : int(RoomSpeed()); }

// Gives the same rate as TransformRate without a sprite, which SetAnimationTransformTime relies on
// when it converts seconds to frames.
float TimeRate() { return g_isVarnel ? float(g_GameTimer.GetFPS()) : RoomSpeed(); }

// Spine calls this while it works on the animation state. A state with an owner object only
// records the event, because a handler run here could delete the state under Spine's feet; without
// an owner the event is raised at once.
void _spAnimationCallback(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event)
{
    auto* owner = state != nullptr ? static_cast<CSkeletonInstance*>(state->rendererObject) : nullptr;
    const int track = entry != nullptr ? entry->trackIndex : 0;
    if (owner != nullptr)
        owner->RecordEvent(track, int(type), event);
    else
        CSkeletonInstance::EventCallback(track, int(type), event, 0);
}

// Null counts as the empty text, so two nulls match and strcmp never receives a null pointer.
bool SameText(const char* a, const char* b) { return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Skin objects

CSkeletonSkin* CSkeletonSkin::ms_pFirstLive = nullptr;

// Pushes the new object on the front of the live list, where EmptySkinsOf finds it. With ownsSkin
// set, DisposeSkin also disposes the spSkin; otherwise it only forgets the pointer.
CSkeletonSkin::CSkeletonSkin(spSkin* skin, bool ownsSkin) : ZTObjectBase(0, VALUE_UNSET), m_pSkin(skin), m_ownsSkin(ownsSkin)
{
    m_kind = OBJECT_KIND_SKELETONSKIN;
    TakeSlotAndGeneration();
    m_pNextLive = ms_pFirstLive;
    if (ms_pFirstLive != nullptr) ms_pFirstLive->m_pPrevLive = this;
    ms_pFirstLive = this;
    m_linked = true;
}

CSkeletonSkin::~CSkeletonSkin()
{
    // After PreFree this returns at once, since m_linked is already false, and the list is not
    // touched.
    Unlink();
    if (m_slot >= 0) {
        g_slotObjects.freeSlot(m_slot);
        m_slot = -1;
    }
}

// PreFree runs on the main thread before any release: the skin leaves the
// list there, so that the collector's thread (which only reads the skin's own
// flag) never touches it.
void CSkeletonSkin::Unlink()
{
    if (!m_linked) return;
    m_linked = false;
    if (m_pPrevLive != nullptr) m_pPrevLive->m_pNextLive = m_pNextLive;
    else ms_pFirstLive = m_pNextLive;
    if (m_pNextLive != nullptr) m_pNextLive->m_pPrevLive = m_pPrevLive;
    m_pPrevLive = m_pNextLive = nullptr;
}

// Can be called repeatedly, as the pointers are cleared the first time. The object may outlive its
// spSkin: with m_pSkin null, SelectSkin refuses it from then on.
void CSkeletonSkin::DisposeSkin()
{
    if (m_ownsSkin && m_pSkin != nullptr) spSkin_dispose(m_pSkin);
    m_pSkin = nullptr;
    m_pSkeletonData = nullptr;
}

void CSkeletonSkin::Free(bool final)
{
    ZTObjectBase::Free(final);
    delete this;
}

void CSkeletonSkin::ThreadFree(bool final, GCContext* context)
{
    ZTObjectBase::ThreadFree(final, context);
    delete this;
}

// Takes the skin out of the list before its data goes, so a walk over the live skins cannot meet a
// half-released one.
void CSkeletonSkin::PreFree()
{
    ZTObjectBase::PreFree();
    Unlink();
    DisposeSkin();
}

// Counts the states wearing this skin. Only the step from 0 to 1 registers it as a global object,
// and only the step from 1 to 0 in RemoveGlobalRef takes it off: two wearers mean one
// registration.
void CSkeletonSkin::AddGlobalRef()
{
    if (m_globalRefcount++ == 0) AddGlobalObject(this);
}

void CSkeletonSkin::RemoveGlobalRef()
{
    ZT_ASSERT(m_globalRefcount > 0);
    if (m_globalRefcount <= 0) return;
    if (--m_globalRefcount == 0) RemoveGlobalObject(this);
}

// ---------------------------------------------------------------------------
// Lifecycle

CSkeletonInstance* CSkeletonInstance::ms_pFirstLive = nullptr;

void CSkeletonInstance::LinkLive()
{
    m_pNextLive = ms_pFirstLive;
    if (ms_pFirstLive != nullptr) ms_pFirstLive->m_pPrevLive = this;
    ms_pFirstLive = this;
}

// Deletes the owned states built on this skeleton data and clears their owners' pointers first, so
// no instance is left holding a deleted state. A state that is posing is only marked and goes when
// its pose ends. States without an owner are left to whoever made them, such as a copy still under
// construction in CopyOf.
void CSkeletonInstance::DropStatesOf(const spSkeletonData* data)
{
    if (data == nullptr) return;
    CSkeletonInstance* state = ms_pFirstLive;
    while (state != nullptr) {
        // Deleting the state unlinks it: step past it first.
        CSkeletonInstance* next = state->m_pNextLive;
        CInstance* owner = state->m_pOwner;
        if (state->m_skeletonData == data && owner != nullptr) {
            state->m_pOwner = nullptr;
            if (owner->m_pSkeleton == state) {
                owner->m_pSkeleton = nullptr;
                owner->NoteMotion();
            }
            state->DeleteWhenIdle();
        }
        state = next;
    }
}

// The skin objects themselves stay alive, as scripts may still hold them; only their Spine data is
// let go.
void CSkeletonInstance::EmptySkinsOf(const spSkeletonData* data)
{
    if (data == nullptr) return;
    for (CSkeletonSkin* skin = CSkeletonSkin::ms_pFirstLive; skin != nullptr; skin = skin->m_pNextLive) {
        if (skin->m_pSkeletonData != data) continue;
        // No state may go on showing attachments about to be freed.
        for (CSkeletonInstance* state = ms_pFirstLive; state != nullptr; state = state->m_pNextLive)
            if (state->m_customSkin == skin) state->ReleaseCustomSkin();
        skin->DisposeSkin();
    }
}

// A missing sprite or missing data leaves an empty but linked state. Its pointers stay null, which
// is why the other methods test m_skeleton or m_animationState before use.
CSkeletonInstance::CSkeletonInstance(CSkeletonSprite* sprite)
{
    LinkLive();
    if (sprite == nullptr || sprite->GetSkeletonData() == nullptr) return;
    m_pSprite = sprite;
    SetupSkeletonData(sprite->GetSkeletonData());
}

// Builds the Spine objects in order of dependence: skeleton, mix table, then animation state. A
// failure on the way returns early and leaves the later pointers null, which the destructor allows
// for.
void CSkeletonInstance::SetupSkeletonData(spSkeletonData* data)
{
    m_skeletonData = data;
    m_skeleton = spSkeleton_create(data);
    if (m_skeleton == nullptr) return;
    m_animationStateData = spAnimationStateData_create(m_skeleton->data);
    m_animationState = spAnimationState_create(m_animationStateData);
    if (m_animationState == nullptr) return;
    // rendererObject is how _spAnimationCallback finds its way back to this object, so it must be
    // set before the state can report events.
    m_animationState->rendererObject = this;
    m_animationState->listener = _spAnimationCallback;
    // The first pose always computes the world, also for a skeleton without
    // animations posed where a fresh skeleton stands (0, 0, scale 1, angle 0).
    m_dirty = true;
    if (data->animationsCount > 0) SelectAnimationExt(nullptr, 0, true, nullptr);
    // The cast picks the overload taking a name; a plain nullptr would fit the skin object
    // overload as well. A null name selects the default skin.
    SelectSkin(static_cast<const char*>(nullptr));
    m_bounds = spSkeletonBounds_create();
}

// Builds a fresh state on the same data and replays the source's choices on it: animations, skin,
// attachments, mixes and finally the pose. The order matters, because selecting a skin can put the
// slots back to their setup pose and would undo attachments set earlier. The closing pose may
// raise events.
CSkeletonInstance::CSkeletonInstance(CSkeletonInstance* source)
{
    LinkLive();
    if (source == nullptr || source->m_skeletonData == nullptr) return;
    m_pSprite = source->m_pSprite;
    SetupSkeletonData(source->m_skeletonData);
    if (m_skeleton == nullptr || m_animationState == nullptr) return;
    const spAnimationState* from = source->m_animationState;
    for (int i = 0; from != nullptr && i < from->tracksCount; ++i) {
        const spTrackEntry* e = from->tracks[i];
        const char* name = e != nullptr && e->animation != nullptr ? e->animation->name : "";
        // An empty name means the track has no animation to repeat, so it is skipped and the track
        // keeps its number. Tracks are restarted as looping.
        if (name[0] != '\0') SelectAnimationExt(name, i, true, nullptr);
    }
    if (source->m_customSkin != nullptr)
        SelectSkin(source->m_customSkin);
    else
        SelectSkin(source->GetSkin());
    for (int i = 0; i < source->m_numCustomAttachments; ++i)
        CloneAttachment(source->m_customAttachments[i], source->m_customAtlases[i]);
    for (int i = 0; i < m_skeletonData->slotsCount; ++i) {
        const spSlot* slot = spSkeleton_findSlot(source->m_skeleton, m_skeletonData->slots[i]->name);
        if (slot != nullptr && slot->attachment != nullptr)
            SetAttachment(m_skeletonData->slots[i]->name, slot->attachment->name, false);
    }
    if (source->m_animationStateData != nullptr) {
        for (const spMixEntry* mix = source->m_animationStateData->mixes; mix != nullptr; mix = mix->next)
            spAnimationStateData_setMixByName(m_animationStateData, mix->from->name, mix->to->name, mix->duration);
    }
    m_drawCollision = source->m_drawCollision;
    const spSkeleton* s = source->m_skeleton;
    m_skeleton->x = -s->x;
    SetAnimationTransform(source->m_lastFrame, s->x, s->y, s->root != nullptr ? s->root->scaleX : s->scaleX,
                          s->root != nullptr ? s->root->scaleY : s->scaleY, source->m_lastAngle, nullptr, nullptr);
    m_lastDirection = 0;
    m_dirty = false;
}

// The skeleton lets go of the skin before the reference is dropped, because the last reference
// leaving allows the collector to free the spSkin it points to.
void CSkeletonInstance::ReleaseCustomSkin()
{
    if (m_customSkin == nullptr) return;
    if (m_skeleton != nullptr) spSkeleton_setSkin(m_skeleton, nullptr);
    m_customSkin->RemoveGlobalRef();
    m_customSkin = nullptr;
}

// The custom skin goes first, as releasing it still writes to m_skeleton. The attachments and
// atlases are parallel arrays sharing one count, and they are disposed after the skeleton whose
// slots may show them.
CSkeletonInstance::~CSkeletonInstance()
{
    if (m_pPrevLive != nullptr) m_pPrevLive->m_pNextLive = m_pNextLive;
    else ms_pFirstLive = m_pNextLive;
    if (m_pNextLive != nullptr) m_pNextLive->m_pPrevLive = m_pPrevLive;
    ReleaseCustomSkin();
    if (m_animationState != nullptr) spAnimationState_dispose(m_animationState);
    if (m_animationStateData != nullptr) spAnimationStateData_dispose(m_animationStateData);
    if (m_bounds != nullptr) spSkeletonBounds_dispose(m_bounds);
    if (m_skeleton != nullptr) spSkeleton_dispose(m_skeleton);
    for (int i = 0; i < m_numCustomAttachments; ++i) {
        spAttachment_dispose(m_customAttachments[i]);
        spAtlas_dispose(m_customAtlases[i]);
    }
    MemoryManager::Free(m_customAttachments);
    MemoryManager::Free(m_customAtlases);
}

// ---------------------------------------------------------------------------
// Pose and time

spTrackEntry* CSkeletonInstance::Track(int track) const
{
    if (m_animationState == nullptr || track < 0 || track >= m_animationState->tracksCount) return nullptr;
    return m_animationState->tracks[track];
}

// Returns false when the state was deleted during the call or is marked for deletion, and the
// caller must then not touch it. An unchanged pose is skipped entirely without an instance; with
// one, the update event and world transforms still run, but time does not advance.
bool CSkeletonInstance::SetAnimationTransform(float frame, float x, float y, float xscale, float yscale, float angle,
                                              CInstance* instance, CSprite* sprite)
{
    if (m_skeleton == nullptr) return true;
    // Mirroring on exactly one axis reverses the sense of rotation: xscale -1, yscale 1 and angle
    // 30 give -30, while two negative scales leave 30. m_lastAngle stores the flipped value, so
    // the comparison below is like with like.
    if ((xscale < 0.0f) != (yscale < 0.0f)) angle = -angle;
    const bool unchanged = !m_dirty && frame == m_lastFrame && x == m_skeleton->x && y == m_skeleton->y &&
                           xscale == m_skeleton->scaleX && yscale == m_skeleton->scaleY && angle == m_lastAngle;
    if (unchanged && instance == nullptr) return true;
    // Events of the pose may delete the sprite: its data outlives the pose.
    CSkeletonSprite::Use use(m_pSprite);
    // While this is above 0, DeleteWhenIdle only sets m_deletePending. Handlers may pose the same
    // state again, hence a depth and not a flag.
    ++m_posingDepth;
    bool alive = true;
    if (!unchanged) {
        if (sprite == nullptr && instance != nullptr) sprite = Sprite_Data(instance->m_SpriteIndex);
        const spTrackEntry* track0 = Track(0);
        const bool hasF = track0 != nullptr && track0->animation != nullptr;
        const float F = hasF ? TransformRate(sprite) * track0->animation->duration : 0.0f;
        if (hasF && F > 0.0f) {
            // u is the new and v the previous position within one loop of F frames. A dirty state
            // passes even when they are equal, which updates by 0 and still applies the
            // animations.
            float u = fwrap(frame, F), v = fwrap(m_lastFrame, F);
            if (m_dirty || u != v) {
                int direction = 0;
                if (std::fabs(u - v) < F / 2) direction = u > v ? 1 : (u < v ? -1 : 0);
                // The last direction tells a wrap from a jump. With F at 30, after a forward step
                // v 29 and u 1 make u 31, so time moves 2 frames on and not 28 back. After a
                // backward step v 1 and u 29 make v 31, which is 2 frames back.
                if (m_lastDirection == 1 && u < v)
                    u += F;
                else if (m_lastDirection == -1 && u > v)
                    v += F;
                // Catches a forward step the direction did not settle. With F at 30 and no
                // direction, v 29 and u 0 differ by F - 1, so u becomes 30 and the step is 1.
                // After a backward step, v 10 and u 11 first give v 40, then u 41: again 1
                // forward.
                if (v - u >= F - 1) u += F;
                m_lastDirection = direction;
                // Converts the share of the loop into seconds: 2 frames of 30 in a 1.5 second
                // animation are 0.1 seconds. The update covers the whole animation state, so the
                // other tracks move along with track 0.
                const float duration = m_currentAnimation != nullptr ? m_currentAnimation->duration : 0.0f;
                // In double, so that the steps of a whole loop add up to its duration.
                spAnimationState_update(m_animationState, double(u - v) / F * duration);
            }
        } else if (m_dirty) {
            // With no frames to measure by, time cannot follow the frame number. The state moves
            // on by one second, and only when it is dirty.
            spAnimationState_update(m_animationState, 1.0f);
        }
        spAnimationState_apply(m_animationState, m_skeleton);
        // Handlers run only here, after Spine has finished applying, so they are free to change or
        // delete things.
        alive = DispatchRecordedEvents();
    }
    if (alive && !unchanged) {
        // Becomes v in the next pose. Skipped once deletion is pending, since no further pose will
        // read it.
        m_lastFrame = frame;
        m_skeleton->x = x;
        m_skeleton->y = y;
        m_skeleton->scaleX = xscale;
        m_skeleton->scaleY = yscale;
        m_lastAngle = angle;
        m_dirty = false;
    }
    if (alive && instance != nullptr) {
        // Comes before the world transforms, so local bone values changed by the handler show in
        // this same pose.
        Perform_Event(instance, instance, kOtherEvent, kAnimationUpdateEvent);
        alive = !m_deletePending;
    }
    if (alive && m_skeleton->root != nullptr) {
        const float rotation = m_skeleton->root->rotation;
        // The instance's angle is added to the root bone just for the world computation and taken
        // off again below. Left in place, it would add up when a pose is computed again without
        // applying an animation to the root.
        m_skeleton->root->rotation += angle;
        spSkeleton_updateWorldTransform(m_skeleton);
        // Needs the world transforms just computed, so it must follow them.
        if (m_bounds != nullptr) spSkeletonBounds_update(m_bounds, m_skeleton, 1);
        m_skeleton->root->rotation = rotation;
    }
    // Only the outermost pose deletes; an inner one leaves that to the callers still using the
    // object. No member may be read after the delete.
    if (--m_posingDepth == 0 && m_deletePending) {
        delete this;
        return false;
    }
    return !m_deletePending;
}

void CSkeletonInstance::SetAnimationTransformTime(float time, float x, float y, float xscale, float yscale,
                                                  float angle)
{
    const spTrackEntry* track0 = Track(0);
    const float duration = track0 != nullptr && track0->animation != nullptr ? track0->animation->duration : 0.0f;
    const float F = TimeRate() * duration;
    const float current = m_currentAnimation != nullptr ? m_currentAnimation->duration : 0.0f;
    const float frame = current > 0.0f ? std::floor(time / current * F + 0.5f) : 0.0f;
    SetAnimationTransform(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
}

// Not rounded: 30 frames a second over 1.25 seconds gives 37.5. A track without an animation has 0
// frames.
float CSkeletonInstance::FrameCount(CSprite* sprite, int track)
{
    const spTrackEntry* e = Track(track);
    if (e == nullptr || e->animation == nullptr) return 0.0f;
    return TransformRate(sprite) * e->animation->duration;
}

// Turns track time into a frame within the loop. At 30 frames a second a 2 second animation has 60
// frames, so a track time of 2.5 seconds is frame 75 and wraps to 15.
float CSkeletonInstance::ImageIndex(int track)
{
    const spTrackEntry* e = Track(track);
    const int r = IndexRate();
    if (e == nullptr || e->animation == nullptr || r <= 0) return 0.0f;
    const float frames = float(r) * e->animation->duration;
    const double frame = e->trackTime * r;
    // The wrap in double keeps long play on its frames; an animation with no
    // frames has nothing to wrap into, and its index is the time as frames.
    return frames > 0.0f ? fwrap(float(std::fmod(frame, double(frames))), frames) : float(frame);
}

void CSkeletonInstance::SetImageIndex(int track, float frame)
{
    spTrackEntry* e = Track(track);
    const int r = IndexRate();
    if (e == nullptr || e->animation == nullptr || r <= 0) return;
    // The inverse of ImageIndex: frame 75 of a 60 frame loop at 30 frames a second wraps to 15 and
    // is stored as 0.5 seconds. Marking the state dirty makes the next pose apply it even if the
    // frame passed there has not changed.
    e->trackTime = fwrap(frame, e->animation->duration * float(r)) / float(r);
    m_dirty = true;
}

bool CSkeletonInstance::Looping(int track)
{
    const spTrackEntry* e = Track(track);
    return e != nullptr && e->loop != 0;
}

// A looping track never finishes, nor does a missing one; an entry that holds no animation counts
// as finished.
bool CSkeletonInstance::Finished(int track)
{
    const spTrackEntry* e = Track(track);
    if (e == nullptr || e->loop != 0) return false;
    return e->animation == nullptr || e->trackTime >= e->animation->duration;
}

void CSkeletonInstance::ScaleTime(float factor)
{
    // Written as a negated test so that NaN is refused along with zero and negative factors.
    if (m_animationState == nullptr || !(factor > 0.0f)) return;
    for (int i = 0; i < m_animationState->tracksCount; ++i)
        if (spTrackEntry* e = m_animationState->tracks[i]) e->trackTime *= factor;
}

float CSkeletonInstance::GetDuration(const char* name)
{
    const spAnimation* a = m_skeletonData != nullptr && name != nullptr ? spSkeletonData_findAnimation(m_skeletonData, name) : nullptr;
    if (a == nullptr) {
        dbg_csol->Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
        return 0.0f;
    }
    return a->duration;
}

int CSkeletonInstance::GetFrames(const char* name)
{
    const spAnimation* a = m_skeletonData != nullptr && name != nullptr ? spSkeletonData_findAnimation(m_skeletonData, name) : nullptr;
    if (a == nullptr) {
        dbg_csol->Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
        return 0;
    }
    // The rate is cut to a whole number first, then the product is rounded to the nearest frame:
    // 30 * 1.25 is 37.5 and gives 38.
    return int(float(int(TimeRate())) * a->duration + 0.5f);
}

// Returns a buffer that the caller owns and must release with MemoryManager::Free, or null with
// count 0 when nothing matched. Only the first event timeline is read. Key times in seconds become
// frames, so a key at 0.5 seconds is frame 30 at a rate of 60.
float* CSkeletonInstance::GetAnimationEventFrames(const char* animation, const char* event, int& count)
{
    count = 0;
    const char* animationName = animation != nullptr ? animation : "";
    const spAnimation* a = m_skeletonData != nullptr ? spSkeletonData_findAnimation(m_skeletonData, animationName) : nullptr;
    if (a == nullptr) {
        dbg_csol->Output("WARNING: Could not find animation \"%s\"\n", animationName);
        return nullptr;
    }
    if (a->timelinesCount == 0) {
        dbg_csol->Output("WARNING: Animation \"%s\" has no timelines\n", animationName);
        return nullptr;
    }
    const spTimeline* timeline = nullptr;
    for (int i = 0; i < a->timelinesCount && timeline == nullptr; ++i)
        if (a->timelines[i]->kind == skeleton_runtime::TIMELINE_EVENT) timeline = a->timelines[i];
    if (timeline == nullptr) {
        dbg_csol->Output("WARNING: Could not find any events in animation \"%s\"\n", animationName);
        return nullptr;
    }
    const float r = TimeRate();
    // Room for each key of the timeline, as the number of matches is not known yet; at least one,
    // so the allocation is never of size 0.
    const int keys = timeline->keysCount > 0 ? timeline->keysCount : 1;
    auto* frames = static_cast<float*>(MemoryManager::Alloc(sizeof(float) * size_t(keys), __FILE__, __LINE__, false));
    for (int i = 0; i < timeline->keysCount; ++i) {
        const spEvent* e = timeline->events[i];
        if (e != nullptr && e->data != nullptr && SameText(e->data->name, event)) frames[count++] = timeline->keys[i] * r;
    }
    if (count == 0) {
        MemoryManager::Free(frames);
        dbg_csol->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", event != nullptr ? event : "",
                         animationName);
        return nullptr;
    }
    return frames;
}

// ---------------------------------------------------------------------------
// Animations and skins

bool CSkeletonInstance::SelectAnimationExt(const char* name, int track, bool loop, CInstance* instance)
{
    if (m_skeletonData == nullptr || m_animationState == nullptr || track < 0) return false;
    if (name == nullptr) {
        if (track != 0 || m_skeletonData->animationsCount == 0) return false;
        name = m_skeletonData->animations[0]->name;
    }
    spAnimation* animation = spSkeletonData_findAnimation(m_skeletonData, name);
    if (animation == nullptr) return false;
    const spTrackEntry* current = Track(track);
    if (current != nullptr && current->animation != nullptr &&
        spAnimationStateData_getMix(m_animationStateData, current->animation, animation) == 0.0f) {
        // Without a mix between the two, the track is first emptied, so the new animation does not
        // start from the old one.
        spAnimationState_setEmptyAnimation(m_animationState, track, 0.0f);
        if (instance != nullptr && instance->m_imageSpeed == 0.0f) spAnimationState_update(m_animationState, 0.001f);
    }
    const spTrackEntry* entry = spAnimationState_setAnimation(m_animationState, track, animation, loop ? 1 : 0);
    if (track != 0 || entry == nullptr) return false;
    // An immediate switch starts counting frames from 0 again. During a mix m_lastFrame is kept,
    // so the next pose advances by the change in frame since the last one.
    if (entry->mixDuration == 0.0f) {
        m_lastFrame = 0.0f;
        m_dirty = true;
    }
    m_currentAnimation = animation;
    return entry->mixDuration != 0.0f;
}

void CSkeletonInstance::ClearAnimation(int track)
{
    if (Track(track) != nullptr || (m_animationState != nullptr && track >= 0 && track < m_animationState->tracksCount))
        spAnimationState_clearTrack(m_animationState, track);
}

void CSkeletonInstance::SetAnimationMix(const char* from, const char* to, float seconds)
{
    if (m_animationStateData == nullptr || from == nullptr || to == nullptr) return;
    spAnimationStateData_setMixByName(m_animationStateData, from, to, seconds);
}

const char* CSkeletonInstance::GetAnimation(int track)
{
    const spTrackEntry* e = Track(track);
    return e != nullptr && e->animation != nullptr ? e->animation->name : "";
}

const char* CSkeletonInstance::GetSkin()
{
    return m_skeleton != nullptr && m_skeleton->skin != nullptr && m_skeleton->skin->name != nullptr ? m_skeleton->skin->name : "";
}

// Releasing a custom skin leaves the skeleton with none, so the named skin below is then really
// put on. When the same named skin is already worn, the slots are left alone and keep attachments
// set by hand.
void CSkeletonInstance::SelectSkin(const char* name)
{
    if (m_skeleton == nullptr) return;
    ReleaseCustomSkin();
    if (name == nullptr) {
        if (m_skeletonData->defaultSkin == nullptr) return;
        name = m_skeletonData->defaultSkin->name;
    }
    if (m_skeleton->skin != nullptr && SameText(m_skeleton->skin->name, name)) return;
    if (spSkeleton_setSkinByName(m_skeleton, name)) spSkeleton_setSlotsToSetupPose(m_skeleton);
}

bool CSkeletonInstance::SelectSkin(CSkeletonSkin* skin)
{
    if (m_skeleton == nullptr || skin == nullptr) return false;
    // Another skeleton's attachments would name its slots by index and its atlas.
    if (skin->m_pSkin == nullptr || skin->m_pSkeletonData != m_skeletonData) {
        dbg_csol->Output("Skin %s was not made for this skeleton\n",
                         skin->m_pSkin != nullptr && skin->m_pSkin->name != nullptr ? skin->m_pSkin->name : "");
        return false;
    }
    if (m_skeleton->skin == skin->m_pSkin && m_customSkin == skin) return true;
    // The new reference first, so a skin worn again is never released to 0 on the way.
    skin->AddGlobalRef();
    // ReleaseCustomSkin does this only if a custom skin is worn; here a named skin is taken off
    // too, so the new one goes onto a bare skeleton.
    spSkeleton_setSkin(m_skeleton, nullptr);
    ReleaseCustomSkin();
    m_customSkin = skin;
    spSkeleton_setSkin(m_skeleton, skin->m_pSkin);
    spSkeleton_setSlotsToSetupPose(m_skeleton);
    return true;
}

// Names not found are logged and skipped, so the result may be an empty skin. The object owns the
// combined spSkin and carries the skeleton data, which SelectSkin checks and EmptySkinsOf searches
// by. It gets a global reference only once a state wears it.
CSkeletonSkin* CSkeletonInstance::CreateSkinFromSkins(const char* name, const char** names, int count)
{
    spSkin* skin = spSkin_create(name != nullptr ? name : "");
    for (int i = 0; i < count; ++i) {
        const spSkin* from = m_skeletonData != nullptr && names[i] != nullptr ? spSkeletonData_findSkin(m_skeletonData, names[i]) : nullptr;
        if (from != nullptr)
            spSkin_copySkin(skin, from);
        else
            dbg_csol->Output("Skin %s not found in skeleton\n", names[i] != nullptr ? names[i] : "");
    }
    auto* made = new CSkeletonSkin(skin, true);
    made->m_pSkeletonData = m_skeletonData;
    return made;
}

// ---------------------------------------------------------------------------
// Animation events

void CSkeletonInstance::RaiseEvent(int track, const char* name, int intValue, float floatValue, const char* text)
{
    CInstance* instance = CSkeletonSprite::ms_drawInstance;
    if (instance == nullptr) return;
    const int map = CreateDsMap(5, "name", 0.0, name, "track", double(track), nullptr, "integer", double(intValue),
                                nullptr, "float", double(floatValue), nullptr, "string", 0.0, text);
    g_Generic_EventData = map;
    Perform_Event(instance, instance, kOtherEvent, kAnimationEventEvent);
    {
        DS_AutoMutex lock;
        DestroyDsMap(map);
    }
    g_Generic_EventData = -1;
}

namespace {

// A key's own text comes before the default in its event data. The pointer still belongs to Spine.
const char* EventText(const spEvent* event)
{
    return event->stringValue != nullptr ? event->stringValue
           : event->data->stringValue != nullptr ? event->data->stringValue : "";
}

}  // namespace

void CSkeletonInstance::EventCallback(int track, int type, spEvent* event, int)
{
    if (type != SP_ANIMATION_EVENT || event == nullptr || event->data == nullptr) return;
    RaiseEvent(track, event->data->name != nullptr ? event->data->name : "", event->intValue, event->floatValue,
               EventText(event));
}

// Copies the values and texts, since the event is raised only after Spine has returned. Start, end
// and other notices of the track are ignored.
void CSkeletonInstance::RecordEvent(int track, int type, const spEvent* event)
{
    if (type != SP_ANIMATION_EVENT || event == nullptr || event->data == nullptr) return;
    RecordedEvent& e = m_events.emplace_back();
    e.track = track;
    e.name = event->data->name != nullptr ? event->data->name : "";
    e.intValue = event->intValue;
    e.floatValue = event->floatValue;
    e.text = EventText(event);
}

// Call this only while posing: the deletion test after each handler reads a member, which is valid
// because DeleteWhenIdle waits for the pose to end. Events left over after a deletion are dropped.
bool CSkeletonInstance::DispatchRecordedEvents()
{
    if (m_events.empty()) return true;
    // A handler may pose this state again, which records into m_events.
    std::vector<RecordedEvent> events;
    events.swap(m_events);
    for (const RecordedEvent& e : events) {
        RaiseEvent(e.track, e.name.c_str(), e.intValue, e.floatValue, e.text.c_str());
        if (m_deletePending) return false;
    }
    // Hands the emptied buffer back so its memory serves the next pose, unless new events have
    // been recorded meanwhile.
    events.clear();
    if (m_events.empty()) m_events.swap(events);
    return true;
}

// The caller must treat the state as gone afterwards, since it may have been deleted on the spot.
void CSkeletonInstance::DeleteWhenIdle()
{
    if (m_posingDepth > 0)
        m_deletePending = true;
    else
        delete this;
}

// ---------------------------------------------------------------------------
// The services instances call

namespace {

// Gives null for a sprite without a skeleton. The owner is set here, but storing the result in the
// instance is left to the caller.
CSkeletonInstance* CreateForInstance(CInstance* instance, int spriteIndex)
{
    CSprite* sprite = Sprite_Data(spriteIndex);
    if (sprite == nullptr || sprite->m_pSkeletonSprite == nullptr) return nullptr;
    auto* state = new CSkeletonInstance(sprite->m_pSkeletonSprite);
    state->SetOwner(instance);
    return state;
}

// The instance lets go before the deletion, so even a state that lingers until its pose ends can
// no longer be reached from it.
void DeleteForInstance(CInstance* instance)
{
    CSkeletonInstance* skeleton = instance->m_pSkeleton;
    instance->m_pSkeleton = nullptr;
    if (skeleton == nullptr) return;
    skeleton->SetOwner(nullptr);
    skeleton->DeleteWhenIdle();
}

int FrameCountOf(CSkeletonInstance* skeleton, int track) { return int(skeleton->FrameCount(nullptr, track)); }

void ScaleTimeOf(CSkeletonInstance* skeleton, float factor) { skeleton->ScaleTime(factor); }

CSkeletonInstance* CopyOf(CInstance* instance, CSkeletonInstance* source)
{
    // The copy poses as it is made, and an event of that pose may delete the
    // sprite: a copy of a sprite gone by then is not kept.
    CSkeletonSprite* sprite = source->GetSprite();
    CSkeletonSprite::Use use(sprite);
    auto* state = new CSkeletonInstance(source);
    // The copy has no owner yet, so DropStatesOf passed over it when the sprite went; it has to be
    // deleted here. Its pose is over, so a direct delete will do.
    if (sprite != nullptr && sprite->IsFreed()) {
        delete state;
        return nullptr;
    }
    state->SetOwner(instance);
    return state;
}

}  // namespace

// Instance code reaches the functions above through this table of pointers. Running it again just
// stores the same pointers.
void SkeletonInstance_InstallHooks()
{
    g_ZTInstanceHooks.createSkeleton = CreateForInstance;
    g_ZTInstanceHooks.deleteSkeleton = DeleteForInstance;
    g_ZTInstanceHooks.skeletonFrameCount = FrameCountOf;
    g_ZTInstanceHooks.scaleSkeletonTime = ScaleTimeOf;
    g_ZTInstanceHooks.copySkeleton = CopyOf;
}
