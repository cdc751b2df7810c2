// Instances: motion, image state, the bounding box, alarms, the object change
// at run time, the physics body and following a path.
#include <algorithm>
#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Keyframe.h"
#include "sequences/Sequence_Track.h"

namespace {

// Angles convert with the float value of pi.
constexpr double kPi = static_cast<double>(3.1415927f);
// The float pi is slightly above the true value, so cos of 90 degrees comes out near -4e-8 instead
// of 0; Snap removes such residues from the derived motion values.
constexpr double kToRadians = kPi / 180.0;
constexpr double kMotionToDegrees = 180.0 / kPi;

// A derived motion value within 0.0001 of an integer is that integer (never -0).
inline double Snap(double value)
{
    // 2.99995 becomes 3 while 2.9998 is left alone. nearbyint turns a tiny negative value into -0,
    // and adding 0.0 makes that a plain 0.
    const double nearest = std::nearbyint(value);
    return std::fabs(value - nearest) < 0.0001 ? nearest + 0.0 : value;
}

// d modulo 360 in [0, 360).
inline double Wrap360(double d)
{
    // fmod keeps the sign of its input: 750 gives 30, but -30 stays -30 and needs the added turn
    // to become 330.
    double wrapped = std::fmod(d, 360.0);
    if (wrapped < 0.0) wrapped += 360.0;
    return wrapped;
}

// Marks the stored box as stale without recomputing it. Compute_BoundingBox does that work later
// and clears the flag, so several changes in a row cost one computation.
inline void MarkMoved(CInstance* instance)
{
    instance->m_instFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    CollisionMarkDirty(instance);
}

inline void MotionSetFlag(uint32_t& word, uint32_t bit, bool on)
{
    if (on) word |= bit;
    else word &= ~bit;
}

// The keyframes of a sprite's own frame sequence when its first track is a
// sprite-frames track that has any; null otherwise.
CKeyFrameStore<CSpriteFramesTrackKey*>* FrameKeyframes(const CSprite* sprite)
{
    if (sprite == nullptr || sprite->m_pSequence == nullptr) return nullptr;
    CSequenceBaseTrack* track = sprite->m_pSequence->m_pFirstTrack;
    if (track == nullptr || track->m_type != eSTT_SpriteFrames) return nullptr;
    // The type check above is what makes this static cast valid.
    auto* store = static_cast<CSequenceSpriteFramesTrack*>(track)->m_pKeyframeStore;
    // An empty store counts as none, so SequencePositionOfFrame can divide by the count and index
    // the array without checking again.
    return store != nullptr && store->m_numKeyframes > 0 ? store : nullptr;
}

// The sequence position of a frame: the frame wrapped into the keyframes, then
// placed inside its keyframe by its fraction.
float SequencePositionOfFrame(const CKeyFrameStore<CSpriteFramesTrackKey*>* store, float frame)
{
    const double count = store->m_numKeyframes;
    // With 4 keyframes, frame 7 wraps to 3 and frame -1 leaves -1, which the next line turns into
    // 3.
    double wrapped = std::fmod(static_cast<double>(frame), count);
    // The negated test also catches NaN, which fmod returns for an infinite or NaN frame; that
    // falls back to frame 0.
    if (!(wrapped >= 0.0)) wrapped = std::isnan(wrapped) ? 0.0 : wrapped + count;
    // A tiny negative remainder plus count can round up to count itself, which would index one
    // past the last keyframe.
    if (wrapped >= count) wrapped = 0.0;
    const double whole = std::floor(wrapped);
    const CKeyframeBase* key = store->m_keyframes[static_cast<int>(whole)];
    // Frame 2.5 on a keyframe that starts at 4 with length 2 gives 0.5 * 2 + 4 = 5.
    return static_cast<float>((wrapped - whole) * key->m_length + key->m_key);
}

// The comparisons are exact, so an angle of 360 counts as a transform although it looks the same
// as 0. Blend and alpha take part as well as scale and angle.
inline bool IsUntransformed(const CInstance* i)
{
    return i->m_imageScaleX == 1.0f && i->m_imageScaleY == 1.0f && i->m_imageAngle == 0.0f &&
           i->m_imageBlend == 0xFFFFFF && i->m_imageAlpha == 1.0f;
}

// NaN fails both range tests and then v == v, so it ends as 0 and cannot reach the stored path
// positions.
inline float MotionClamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : (v == v ? v : 0.0f)); }

}  // namespace

// ---------------------------------------------------------------------------
// Motion

void CInstance::Compute_Speed1()
{
    // Derives speed and direction from the two components, the reverse of Compute_Speed2. Speed is
    // a square root here, so an instance that had a negative speed gets a positive one with the
    // direction turned to match.
    const double h = m_hspeed, v = m_vspeed;
    double direction;
    if (h != 0.0) {
        const double a = std::atan2(v, h) * kMotionToDegrees;
        // Room y grows downwards while directions turn counter-clockwise, so the angle is negated:
        // h = 3, v = -4 gives atan2 -53.13 and direction 53.13, and v = 4 gives 306.87.
        direction = a <= 0.0 ? -a : 360.0 - a;
    } else {
        // Straight up and down are set exactly. With both components zero the direction becomes 0,
        // so stopping through the components loses the old heading, while SetSpeed(0) keeps it.
        direction = v > 0.0 ? 270.0 : (v < 0.0 ? 90.0 : 0.0);
    }
    // Snap can lift 359.99995 to 360; the remainder then brings it back to 0 and keeps the
    // direction below a full turn.
    m_direction = static_cast<float>(std::fmod(Snap(direction), 360.0));
    m_speed = static_cast<float>(Snap(std::sqrt(h * h + v * v)));
}

// Derives the components from speed and direction and leaves those two untouched. A negative speed
// is allowed and moves the instance backwards along its direction. Direction 90 at speed 4 gives a
// horizontal part near -2e-7, snapped to 0, and a vertical part of -4.
void CInstance::Compute_Speed2()
{
    const double radians = static_cast<double>(m_direction) * kToRadians;
    m_hspeed = static_cast<float>(Snap(m_speed * std::cos(radians)));
    m_vspeed = static_cast<float>(Snap(-m_speed * std::sin(radians)));
}

// The direction is stored even while the speed is 0, where both components stay 0, and takes
// effect when SetSpeed later gives a speed.
void CInstance::SetDirection(float direction)
{
    m_direction = static_cast<float>(Wrap360(direction));
    Compute_Speed2();
    MarkMoved(this);
    NoteMotion();
}

void CInstance::SetSpeed(float speed)
{
    if (speed == m_speed) return;
    m_speed = speed;
    Compute_Speed2();
    MarkMoved(this);
    // Comes after the fields have settled, because NoteMotion judges the instance by its current
    // state.
    NoteMotion();
}

// Changing one component rederives both speed and direction. SetVspeed works the same way, so
// setting one after the other passes through an intermediate heading that the second call
// replaces.
void CInstance::SetHspeed(float hspeed)
{
    if (hspeed == m_hspeed) return;
    m_hspeed = hspeed;
    Compute_Speed1();
    MarkMoved(this);
    NoteMotion();
}

void CInstance::SetVspeed(float vspeed)
{
    if (vspeed == m_vspeed) return;
    m_vspeed = vspeed;
    Compute_Speed1();
    MarkMoved(this);
    NoteMotion();
}

// Adds a vector to the current motion instead of replacing it. From rest, direction 270 with
// amount 0.5 gives a vertical speed of +0.5, which is downwards. The component sums are not
// snapped here; the speed and direction derived from them are.
void CInstance::AddTo_Speed(float direction, float amount)
{
    const double radians = static_cast<double>(direction) * kToRadians;
    m_hspeed = static_cast<float>(m_hspeed + std::cos(radians) * amount);
    m_vspeed = static_cast<float>(m_vspeed - std::sin(radians) * amount);
    Compute_Speed1();
    MarkMoved(this);
    NoteMotion();
}

void CInstance::SetFriction(float friction)
{
    m_friction = friction;
    NoteMotion();
}

void CInstance::SetGravity(float gravity)
{
    m_gravity = gravity;
    NoteMotion();
}

// Applies one step of friction and then of gravity. Friction works on the length of the motion,
// pulling a positive or a negative speed towards 0; a negative friction speeds the instance up.
void CInstance::Adapt_Speed()
{
    if (m_friction != 0.0f && m_speed != 0.0f) {
        const float speed = m_speed;
        const float slowed = speed > 0.0f ? speed - m_friction : speed + m_friction;
        // Friction must not reverse the motion: speed 0.3 with friction 0.5 would give -0.2, so
        // the instance stops instead. The direction is kept. A result of exactly 0 takes the
        // branch below, where Compute_Speed2 clears the components.
        if ((speed > 0.0f && slowed < 0.0f) || (speed < 0.0f && slowed > 0.0f)) {
            m_speed = m_hspeed = m_vspeed = 0.0f;
            MarkMoved(this);
        } else if (slowed != speed) {
            m_speed = slowed;
            Compute_Speed2();
            MarkMoved(this);
        }
    }
    // Gravity follows friction, so what it adds is not slowed in the same step, and an instance
    // that friction has just stopped leaves here with the gravity's speed alone.
    if (m_gravity != 0.0f) AddTo_Speed(m_gravityDirection, m_gravity);
    NoteMotion();
}

void CInstance::SetPosition(float x, float y)
{
    // An instance with a skeleton is marked as moved even when its position is unchanged; for
    // others an equal position leaves the box valid.
    if (x == m_x && y == m_y && m_pSkeleton == nullptr) return;
    m_x = x;
    m_y = y;
    MarkMoved(this);
}

// ---------------------------------------------------------------------------
// Image

void CInstance::SetSpriteIndex(int sprite)
{
    if (sprite == m_SpriteIndex) return;
    // Forgets the recorded frame count. GetImageIndex then records the new sprite's count on its
    // next read instead of scaling the index by the ratio between two unrelated sprites.
    m_skeletonFrameCount = -1.0f;
    m_SpriteIndex = sprite;
    CSprite* data = Sprite_Data(sprite);
    int frames = 0;
    if (data != nullptr) {
        frames = data->GetCount();
        if (m_pSkeleton != nullptr && g_ZTInstanceHooks.deleteSkeleton != nullptr) g_ZTInstanceHooks.deleteSkeleton(this);
        // Must be null before the next call, since SkeletonAnimation creates a skeleton just when
        // there is none.
        m_pSkeleton = nullptr;
        SkeletonAnimation();
        NoteMotion();
    }
    // The image index survives a sprite change while it still fits: 5.7 is kept with 6 frames and
    // reset to 0 with 4. A missing sprite has 0 frames, so an index of 0 or more is reset. The
    // sequence position is reset along with it to keep the two in step.
    if (Sprite_TruncateToInt(m_imageIndex) >= frames) {
        if (const auto* keys = FrameKeyframes(data)) m_sequencePosition = SequencePositionOfFrame(keys, 0.0f);
        m_imageIndex = 0.0f;
    }
    MarkMoved(this);
}

void CInstance::SetImageIndexExt(float index)
{
    // The index is stored as given, and just the sequence position wraps: index 7 on 4 keyframes
    // stays 7 while the position comes from keyframe 3.
    m_imageIndex = index;
    if (const auto* keys = FrameKeyframes(Sprite_Data(m_SpriteIndex)))
        m_sequencePosition = SequencePositionOfFrame(keys, index);
}

// Reading can change the instance. When a skeleton's frame count differs from the recorded one,
// the index is scaled to keep its relative place in the animation: index 10 of 30 frames becomes
// 20 of 60.
float CInstance::GetImageIndex()
{
    if (m_kind != OBJECT_KIND_INSTANCE) return 0.0f;
    if (m_pSkeleton != nullptr && Sprite_Exists(m_SpriteIndex)) {
        const float frames = GetImageNumber();
        if (frames > 0.0f) {
            if (m_skeletonFrameCount <= 0.0f) {
                m_skeletonFrameCount = frames;
            } else if (m_skeletonFrameCount != frames) {
                const float factor = frames / m_skeletonFrameCount;
                m_imageIndex *= factor;
                // The skeleton's own time takes the same factor, so it stays in step with the
                // scaled index.
                if (g_ZTInstanceHooks.scaleSkeletonTime != nullptr) g_ZTInstanceHooks.scaleSkeletonTime(m_pSkeleton, factor);
                m_skeletonFrameCount = frames;
            }
        }
    }
    return m_imageIndex;
}

float CInstance::GetImageNumber()
{
    CSprite* sprite = Sprite_Data(m_SpriteIndex);
    if (sprite == nullptr) return 0.0f;
    if (sprite->GetKind() == SPRITE_KIND_SKELETON) {
        // May create the skeleton, so asking for the number of frames can allocate and change the
        // instance.
        CSkeletonInstance* skeleton = SkeletonAnimation();
        if (skeleton == nullptr || g_ZTInstanceHooks.skeletonFrameCount == nullptr) return 0.0f;
        return static_cast<float>(g_ZTInstanceHooks.skeletonFrameCount(skeleton, 0));
    }
    return static_cast<float>(sprite->GetCount());
}

// Recomputes the flag from scale, angle, blend and alpha together, so it has to run after a direct
// write to one of them. SetTransform does this for scale and angle.
void Instance_UpdateUntransformed(CInstance* instance)
{
    MotionSetFlag(instance->m_instFlags, INSTANCE_FLAG_UNTRANSFORMED, IsUntransformed(instance));
}

namespace {
// A scale or the angle: nothing when unchanged, else the drawing flag and the box follow.
inline void SetTransform(CInstance* instance, float CInstance::*field, float value)
{
    if (value == instance->*field) return;
    instance->*field = value;
    Instance_UpdateUntransformed(instance);
    MarkMoved(instance);
}
}  // namespace

void CInstance::SetImageScaleX(float scale) { SetTransform(this, &CInstance::m_imageScaleX, scale); }
void CInstance::SetImageScaleY(float scale) { SetTransform(this, &CInstance::m_imageScaleY, scale); }
void CInstance::SetImageAngle(float angle) { SetTransform(this, &CInstance::m_imageAngle, angle); }

// The box goes stale because Compute_BoundingBox takes a mask index of 0 or more in place of the
// sprite; a negative mask falls back to the sprite.
void CInstance::Set_MaskIndex(int mask)
{
    if (mask == m_MaskIndex) return;
    m_MaskIndex = mask;
    MarkMoved(this);
}

// Creates the skeleton on first use and returns the same one afterwards. The result is null for
// other kinds of sprite without a skeleton in place, or when no creation hook is installed, so
// callers have to check it.
CSkeletonInstance* CInstance::SkeletonAnimation()
{
    const CSprite* sprite = Sprite_Data(m_SpriteIndex);
    if (sprite != nullptr && sprite->GetKind() == SPRITE_KIND_SKELETON && m_pSkeleton == nullptr) {
        ZT_ASSERT(sprite->m_pSkeletonData != nullptr);
        if (g_ZTInstanceHooks.createSkeleton != nullptr) m_pSkeleton = g_ZTInstanceHooks.createSkeleton(this, m_SpriteIndex);
        NoteMotion();
    }
    return m_pSkeleton;
}

void CInstance::Compute_BoundingBox(bool updateTree)
{
    ProfileSection timing(PROFILE_BOUNDING_BOX);
    // Taken before the fields are overwritten, because CollisionUpdate at the end is given the
    // previous box.
    const tagZTRECT old = {m_bboxLeft, m_bboxTop, m_bboxRight, m_bboxBottom};
    const CSprite* sprite = Sprite_Data(m_MaskIndex >= 0 ? m_MaskIndex : m_SpriteIndex);
    // Without a sprite the box shrinks to the instance's position and is not precise. This path
    // returns before the collision update.
    if (sprite == nullptr) {
        m_bboxLeft = m_bboxRight = m_x;
        m_bboxTop = m_bboxBottom = m_y;
        m_instFlags &= ~(INSTANCE_FLAG_BBOX_DIRTY | INSTANCE_FLAG_PRECISE);
        return;
    }

    const bool compatible = g_Collision_Compatibility_Mode;
    const bool nineSlice = sprite->NineSliceEnabled();
    const float sx = m_imageScaleX, sy = m_imageScaleY;
    const float L = sprite->m_bbox.left, T = sprite->m_bbox.top, R = sprite->m_bbox.right, B = sprite->m_bbox.bottom;
    const float ox = static_cast<float>(sprite->GetXOrigin()), oy = static_cast<float>(sprite->GetYOrigin());
    float left, top, right, bottom;
    if (m_imageAngle == 0.0f) {
        if (nineSlice) {
            const tagZTRECT box = sprite->GetScaledBoundingBox(sx, sy);
            left = m_x + box.left;
            top = m_y + box.top;
            right = m_x + box.right;
            bottom = m_y + box.bottom;
        } else {
            // The sprite's edges are inclusive pixels, hence the + 1. Edges 0 to 31, origin 16,
            // scale 2 and x = 100 give left 68 and right 68 + 32 * 2 = 132; compatibility mode
            // ends with 131.
            left = (L - ox) * sx + m_x;
            right = left + (R - L + 1.0f) * sx;
            top = (T - oy) * sy + m_y;
            bottom = top + (B - T + 1.0f) * sy;
            if (compatible) {
                left = std::nearbyint(left);
                right = std::nearbyint(right);
                top = std::nearbyint(top);
                bottom = std::nearbyint(bottom);
            }
            // A negative scale reverses the edges: the same sprite at scale -1 gives 116 and 84,
            // which swap to 84 and 116. The compatibility subtraction has to wait until after the
            // swap, so that it shortens the larger edge.
            if (left > right) std::swap(left, right);
            if (top > bottom) std::swap(top, bottom);
            if (compatible) {
                right -= 1.0f;
                bottom -= 1.0f;
            }
        }
    } else {
        float l, t, r, b;
        if (nineSlice) {
            const tagZTRECT box = sprite->GetScaledBoundingBox(sx, sy);
            l = box.left;
            t = box.top;
            r = box.right;
            b = box.bottom;
            // Makes up for the 1 that compatibility mode takes off the right and bottom edges
            // after the rotation.
            if (compatible) {
                r += 1.0f;
                b += 1.0f;
            }
        } else {
            // Offsets from the origin before rotation. A negative scale can leave l above r or t
            // above b; the min and max below accept either order.
            l = (std::min(L, R) - ox) * sx;
            r = (std::max(L, R) - ox + 1.0f) * sx;
            t = (std::min(T, B) - oy) * sy;
            b = (std::max(T, B) - oy + 1.0f) * sy;
        }
        const double radians = static_cast<double>(m_imageAngle) * kToRadians;
        const float s = static_cast<float>(std::sin(radians)), c = static_cast<float>(std::cos(radians));
        // A corner (p, q) turns to (p * c + q * s, q * c - p * s). Both terms vary independently,
        // so adding their separate extremes gives the box without visiting the four corners.
        // Offsets -16 to 16 by -8 to 8 at 90 degrees become -8 to 8 by -16 to 16 around the
        // position.
        left = m_x + std::min(l * c, r * c) + std::min(t * s, b * s);
        right = m_x + std::max(l * c, r * c) + std::max(t * s, b * s);
        top = m_y + std::min(t * c, b * c) - std::max(l * s, r * s);
        bottom = m_y + std::max(t * c, b * c) - std::min(l * s, r * s);
        if (compatible) {
            left = std::nearbyint(left);
            top = std::nearbyint(top);
            right = std::nearbyint(right) - 1.0f;
            bottom = std::nearbyint(bottom) - 1.0f;
        }
    }
    m_bboxLeft = left;
    m_bboxTop = top;
    m_bboxRight = right;
    m_bboxBottom = bottom;
    m_instFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    // Follows the sprite that supplied the box, so a mask's precision replaces that of the drawn
    // sprite.
    MotionSetFlag(m_instFlags, INSTANCE_FLAG_PRECISE, sprite->m_precise);
    if (updateTree) CollisionUpdate(this, old);
}

int DepthAsLayerDepth(float depth) { return Sprite_TruncateToInt(depth); }

// ---------------------------------------------------------------------------
// Step counts: bit n of m_stepCounted says the instance is counted in
// ms_alarmsSet[n], INSTANCE_COUNTED_MOTION in ms_movingCount. Each Note sets
// the bit from the field and moves the count with it, so a count is always
// the number of its bits that are set. The bits are compared as masked
// words: g++ 12 folds a comparison of a sign test with a shifted bit test
// ((v >= 0) != ((w >> n) & 1)) into the bit test alone.

void CInstance::NoteAlarm(int n)
{
    // n runs from 0 to 11. An alarm of 0 still counts as set; negative values do not. Going from
    // -1 to 30 sets the bit and raises the count once, and a later change to 10 finds the bit set
    // and does nothing.
    const auto bit = static_cast<uint16_t>(1u << n);
    const uint16_t want = m_alarm[n] >= 0 ? bit : 0;
    if ((m_stepCounted & bit) == want) return;
    m_stepCounted ^= bit;
    ms_alarmsSet[n] += want != 0 ? 1 : -1;
}

// A call without a change of state does nothing, so the setters can call it after every write.
void CInstance::NoteMotion()
{
    const uint16_t want = HasMotion() ? INSTANCE_COUNTED_MOTION : 0;
    if ((m_stepCounted & INSTANCE_COUNTED_MOTION) == want) return;
    m_stepCounted ^= INSTANCE_COUNTED_MOTION;
    ms_movingCount += want != 0 ? 1 : -1;
}

// Brings all the counts into line at once, for use after the alarms or motion fields have been
// written without their setters.
void CInstance::NoteStepFields()
{
    for (int n = 0; n < 12; ++n) NoteAlarm(n);
    NoteMotion();
}

// Takes the instance out of every count. The bits decide, not the fields, so the totals come out
// right even if a field has changed since it was counted. Clearing the bits makes a second call do
// nothing.
void CInstance::ForgetStepFields()
{
    for (int n = 0; n < 12; ++n)
        if ((m_stepCounted & (1u << n)) != 0) --ms_alarmsSet[n];
    if ((m_stepCounted & INSTANCE_COUNTED_MOTION) != 0) --ms_movingCount;
    m_stepCounted = 0;
}

// ---------------------------------------------------------------------------
// Object change and physics body

void CInstance::ChangeObjectIndex(int objectIndex)
{
    // The new object's settings apply at once, but the objects' instance lists and the depth order
    // are left for RelinkObjectTypes. The change array records which instances are waiting.
    g_InstanceChangeArray.AddUnique(this);
    m_stateFlags |= INSTANCE_STATE_CHANGE_PENDING;
    m_ObjectIndex = objectIndex;
    m_instFlags |= INSTANCE_FLAG_OBJECT_CHANGED;
    // Keeps the object whose list still holds the instance. Changing from A to B to C before a
    // relink must remember A, or the instance would stay in A's list.
    if (m_pPreviousObject == nullptr) m_pPreviousObject = m_pObject;

    CObjectHV* object = Object_Data(objectIndex);
    m_pObject = object;
    if (object == nullptr) return;

    m_MaskIndex = object->m_MaskIndex;
    if (!g_isVarnel) m_depth = static_cast<float>(object->m_Depth);
    if ((object->m_Flags & OBJECT_FLAG_SOLID) != 0) {
        m_instFlags |= INSTANCE_FLAG_BBOX_DIRTY | INSTANCE_FLAG_SOLID | INSTANCE_FLAG_OBJECT_CHANGED;
        CollisionMarkDirty(this);
    } else {
        m_instFlags &= ~INSTANCE_FLAG_SOLID;
        // An object with neither collision flag has no need of the collision tree, unless the
        // setting that adds all objects is on.
        if (!g_fast_collision_add_all_objects && (object->m_Flags & (OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_TREE)) == 0)
            CollisionRemove(this);
    }
    MotionSetFlag(m_instFlags, INSTANCE_FLAG_VISIBLE, (object->m_Flags & OBJECT_FLAG_VISIBLE) != 0);
    MotionSetFlag(m_instFlags, INSTANCE_FLAG_PERSISTENT, (object->m_Flags & OBJECT_FLAG_PERSISTENT) != 0);
    // Has to precede the physics body, which CreatePhysicsBody refuses to make without an existing
    // sprite.
    SetSpriteIndex(object->m_SpriteIndex);
    if (!g_isVarnel && Run_Room_HoldsActive(this)) g_InstanceChangeDepth.AddUnique(this);

    // The old body goes even when the new object has no physics; otherwise it would go on
    // representing the former object.
    Instance_DestroyPhysicsObject(this, Run_Room);
    if (object->m_UsesPhysics) CreatePhysicsBody(Run_Room);
    m_instFlags |= INSTANCE_FLAG_BBOX_DIRTY;
}

void Instance_DestroyPhysicsObject(CInstance* instance, CRoom* room)
{
    CPhysicsObject* object = instance->m_pPhysicsObject;
    if (object == nullptr) return;
    // Cleared before the delete, so code that runs during the destruction finds no body on the
    // instance instead of a half-destroyed one.
    instance->m_pPhysicsObject = nullptr;
    // The object knows its world: its joints and body leave that world with it.
    delete object;
}

void CInstance::RelinkObjectTypes()
{
    // Completes the list changes that ChangeObjectIndex put off: out of the remembered object's
    // list, then into the current one's.
    if (m_pPreviousObject != nullptr) m_pPreviousObject->RemoveInstance(this);
    m_pPreviousObject = nullptr;
    m_instFlags &= ~INSTANCE_FLAG_OBJECT_CHANGED;
    if (m_pObject != nullptr) m_pObject->AddInstance(this);
    if (!Run_Room_HoldsActive(this)) return;
    // Insertion by depth expects an instance that is not in the list, so it is unlinked first and
    // then placed according to its present depth.
    Room_UnlinkInstance(Run_Room->m_Active, this);
    Run_Room->InsertInstanceByDepth(this);
}

bool CInstance::CreatePhysicsBody(CRoom* room)
{
    // A false result leaves the instance without a new body. An existing body is not removed here;
    // callers destroy it first.
    if (m_pObject == nullptr || !m_pObject->m_UsesPhysics || !Sprite_Exists(m_SpriteIndex) || room == nullptr ||
        room->m_pPhysicsWorld == nullptr)
        return false;
    const CObjectHV* object = m_pObject;
    if (object->m_PointCount <= 0 || object->m_pShapePoints == nullptr) {
        dbg_csol->Output("Physics data with no vertices found, ignoring\n");
        return false;
    }
    CPhysicsWorld* world = room->m_pPhysicsWorld;
    const float m = world->m_scale;
    const float* points = object->m_pShapePoints;
    const int count = object->m_PointCount;
    float offsetX = 0.0f, offsetY = 0.0f;
    CPhysicsFixture* fixture = nullptr;
    switch (object->m_Shape) {
    case 1:
    case 2: {
        fixture = CPhysicsFixtureFactory::CreateFixture();
        fixture->SetPolygonShape();
        // Mirroring along one axis reverses the winding of the points, so they are added backwards
        // to restore it: scale (-1, 1) with 4 points adds 3, 2, 1, 0. Mirroring both axes is a
        // half turn and keeps the order.
        const bool reversed = m_imageScaleX * m_imageScaleY < 0.0f;
        for (int k = 0; k < count; ++k) {
            const int p = reversed ? count - 1 - k : k;
            fixture->AddShapePoint(points[2 * p] * m * m_imageScaleX, points[2 * p + 1] * m * m_imageScaleY);
        }
        break;
    }
    case 0:
        // A circle stores its centre in the first pair and its radius at the start of the second,
        // so two pairs are needed. Both checks come before the fixture is created, so an early
        // return has nothing to release.
        if (count < 2) {
            ZTError("Corrupt shape data for %s\n", object->m_pName != nullptr ? object->m_pName : "");
            return false;
        }
        // One radius cannot describe an ellipse, so the scales must agree within 0.0001; after
        // that the x scale serves for both axes.
        if (std::fabs(m_imageScaleX - m_imageScaleY) >= 0.0001f) {
            ZTError("Image scale for physics object using circle collision should not vary across axes: %s\n",
                    object->m_pName != nullptr ? object->m_pName : "");
            return false;
        }
        fixture = CPhysicsFixtureFactory::CreateFixture();
        fixture->SetCircleShape(m * points[2] * m_imageScaleX);
        // The offset is the negated centre, scaled with the image but, unlike the radius, not by
        // the world's scale.
        offsetX = -points[0] * m_imageScaleX;
        offsetY = -points[1] * m_imageScaleX;
        break;
    default:
        // Any other shape makes a body without a shape, as the data asks.
        fixture = CPhysicsFixtureFactory::CreateFixture();
        break;
    }
    fixture->SetLinearDamping(object->m_LinearDamping);
    fixture->SetAngularDamping(object->m_AngularDamping);
    fixture->SetSensor(object->m_Sensor);
    fixture->SetCollisionGroup(object->m_Group);
    fixture->SetDensity(object->m_Density);
    fixture->SetRestitution(object->m_Restitution);
    fixture->SetFriction(object->m_Friction);
    fixture->m_awake = object->m_Awake;
    if (object->m_Kinematic) fixture->m_kinematic = true;
    // The fixture is a temporary description: every setting has to be in place before this call,
    // and it is destroyed straight after the body is made.
    world->CreateBody(fixture, this, offsetX, offsetY, true);
    CPhysicsFixtureFactory::DestroyFixture(fixture->m_id);
    return true;
}

// The image scale is built into the shape when the body is created, so a later scale change
// reaches the body through a rebuild. The old body must go first.
void CInstance::RebuildPhysicsBody(CRoom* room)
{
    Instance_DestroyPhysicsObject(this, room);
    if (m_pObject != nullptr && m_pObject->m_UsesPhysics) CreatePhysicsBody(room);
}

// ---------------------------------------------------------------------------
// Path state (following a path: Instance_Path.cpp)

CPathAndTimeline* CInstance::PathAndTimeline()
{
    // Allocated on first use, so instances that follow no path or timeline carry just a pointer.
    // Even storing a position of 0 allocates it.
    if (m_pPathAndTimeline == nullptr) m_pPathAndTimeline = new CPathAndTimeline();
    return m_pPathAndTimeline;
}

void CInstance::SetPathPosition(float position) { PathAndTimeline()->m_pathPosition = MotionClamp01(position); }

void CInstance::SetPathPositionPrevious(float position)
{
    PathAndTimeline()->m_pathPositionPrevious = MotionClamp01(position);
}
