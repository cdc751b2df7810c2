// Per-instance built-in variables: their getters and setters, and their
// registration, which comes before the global ones.
#include <cmath>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Time/Timing.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {

// Pi is taken in single precision and widened, so an angle of 3.1415927f comes out as 180 to
// within double rounding. Dividing by the double value of pi would give about 180.000005 for the
// same angle.
constexpr double kToDegrees = 180.0 / static_cast<double>(3.1415927f);

// The result of BuiltIn_Real becomes the getter's own result, so a getter can store its number and
// return in one statement.
inline bool Real(RValue* out, double value) { return BuiltIn_Real(out, value); }

// The comparison with 0 turns the bit into 1 or 0 before it becomes a number. Without it a script
// would read the bit's own weight, for instance 16 for bit 0x10.
inline bool Flag(RValue* out, const CInstance* self, uint32_t bit) { return Real(out, (self->m_instFlags & bit) != 0); }

inline bool Undefined(RValue* out)
{
    // The old content is released while its kind is still known. Once SetUndefined has overwritten
    // the kind, nothing would tell what the value had held.
    FREE_RValue(out);
    SetUndefined(out);
    return true;
}

inline double Number(const RValue* value) { return REAL_RValue(value); }
// The instance's motion and image fields are single precision, so most setters narrow first. A
// written 0.1 is kept as about 0.1000000015, and whole numbers above 16777216 may lose their last
// digit.
inline float Narrowed(const RValue* value) { return static_cast<float>(REAL_RValue(value)); }

inline int32_t RoundedInt(double value) { return BuiltIn_RoundedInt(value); }

// The flag tests of the setters: the value narrowed to a float and rounded is
// not 0, or the rounded value is above 0.
inline bool TestsRounded(const RValue* value) { return std::nearbyint(Narrowed(value)) != 0.0f; }
inline bool TestsAboveZero(const RValue* value) { return std::nearbyint(Number(value)) > 0.0; }

inline void SetFlag(CInstance* self, uint32_t bit, bool on)
{
    // Only the given bit changes. The other flags share the same word and must survive.
    if (on) self->m_instFlags |= bit;
    else self->m_instFlags &= ~bit;
}

// An index outside 0 to 11 selects alarm 0.
inline int AlarmIndex(int index) { return index >= 0 && index < 12 ? index : 0; }

// This reads the pointer as it stands and creates nothing, so the result can be null and each
// getter has to supply a default. Code that writes a field goes through PathAndTimeline() instead.
inline const CPathAndTimeline* Record(const CInstance* self) { return self->m_pPathAndTimeline; }

// --- physics: what each getter needs, and the setters' errors

CPhysicsWorld* World() { return Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr; }

// The game speed: the room's, or the game timer's rate under the new timing.
double GameSpeed() { return g_isVarnel ? g_GameTimer.GetFPS() : static_cast<double>(Run_Room->m_speed); }

// The object and its name are both tested, so the %s of the error text is handed a real string
// even for an instance with no object.
const char* ObjectName(const CInstance* self)
{
    return self->m_pObject != nullptr && self->m_pObject->m_pName != nullptr ? self->m_pObject->m_pName : "<undefined>";
}

// The body, after the body error when there is none.
CPhysicsObject* BodyOrError(CInstance* self)
{
    // After the error the null is still returned. Callers therefore test the result and skip their
    // change rather than rely on the error to stop them.
    if (self->m_pPhysicsObject == nullptr)
        ZTError("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                ObjectName(self));
    // The pointer stays the instance's own; callers use it for one call and don't keep or release
    // it.
    return self->m_pPhysicsObject;
}

// The world for a setter that needs room, world and body: null (silently
// without a room, else after the world or body error) when one is missing.
CPhysicsWorld* WorldAndBodyOrError(CInstance* self)
{
    // This test comes before World(), which would also answer null without a room. Folding the two
    // together would raise the world error where the setter is meant to stay silent.
    if (Run_Room == nullptr) return nullptr;
    CPhysicsWorld* world = World();
    if (world == nullptr) {
        ZTError("Can not set any physics properties as physics has not been in this room.");
        return nullptr;
    }
    // The body is tested last, so a room without physics reports the world error alone, even when
    // the body is missing too. A non-null result also promises a body, and callers use
    // m_pPhysicsObject without testing it again.
    return BodyOrError(self) != nullptr ? world : nullptr;
}

// A getter that needs room, body and world: the world, or null (the value then undefined).
CPhysicsWorld* ReadableWorld(const CInstance* self)
{
    // A non-null world means that the body exists as well, so the getters below may use
    // m_pPhysicsObject directly. With a body but no room, World() gives the null.
    return self->m_pPhysicsObject != nullptr ? World() : nullptr;
}

// The contact getters: room first, then the index, then the world.
enum class Contact { PositionX, PositionY, NormalX, NormalY };

bool GetContact(CInstance* self, int n, RValue* out, Contact which)
{
    // The names are indexed by the value of Contact, so their order must follow the enumerators. A
    // new enumerator needs its name at the same place.
    static const char* const kNames[] = {"phy_collision_x", "phy_collision_y", "phy_col_normal_x", "phy_col_normal_y"};
    if (Run_Room == nullptr) return Undefined(out);
    // Only the lower bound is tested here; an index past the last contact is left to the world's
    // lookup, which reports it by returning false. As this test precedes the world's, a negative
    // index raises the error even in a room without physics.
    if (n < 0) {
        ZTError("Invalid index passed to %s %d", kNames[static_cast<int>(which)], n);
        // The access counts as handled, and out keeps whatever the caller put there: neither a
        // number nor undefined is stored on this path.
        return true;
    }
    CPhysicsWorld* world = World();
    if (world == nullptr) return Undefined(out);
    float x = 0.0f, y = 0.0f;
    // Position and normal come from two different lookups, each of which fills both components.
    // The axis is chosen only at the end.
    const bool position = which == Contact::PositionX || which == Contact::PositionY;
    const bool found = position ? world->GetCurrentContactPosition(self, n, x, y)
                                : world->GetCurrentContactNormal(self, n, x, y);
    // When the contact is not found, out is left untouched, unlike the cases of a missing room or
    // world, which store undefined.
    if (!found) return true;
    return Real(out, which == Contact::PositionX || which == Contact::NormalX ? x : y);
}

}  // namespace

// ---------------------------------------------------------------------------
// Position and motion

bool GV_X(CInstance* self, int, RValue* out) { return Real(out, self->m_x); }
// The setters in this file return true whether or not they changed anything; a refused change
// shows itself through an error, if at all, not through the result.
bool SV_X(CInstance* self, int, RValue* value)
{
    // SetPosition takes both coordinates, so the current y is passed back to leave it unchanged. A
    // plain store to m_x would bypass whatever else that method does for a moved instance.
    self->SetPosition(Narrowed(value), self->m_y);
    return true;
}
bool GV_Y(CInstance* self, int, RValue* out) { return Real(out, self->m_y); }
bool SV_Y(CInstance* self, int, RValue* value)
{
    self->SetPosition(self->m_x, Narrowed(value));
    return true;
}
bool GV_XPrevious(CInstance* self, int, RValue* out) { return Real(out, self->m_xprevious); }
bool SV_XPrevious(CInstance* self, int, RValue* value)
{
    // A plain store, without SetPosition: the previous and start coordinates are only remembered
    // values, and writing them does not move the instance.
    self->m_xprevious = Narrowed(value);
    return true;
}
bool GV_YPrevious(CInstance* self, int, RValue* out) { return Real(out, self->m_yprevious); }
bool SV_YPrevious(CInstance* self, int, RValue* value)
{
    self->m_yprevious = Narrowed(value);
    return true;
}
bool GV_XStart(CInstance* self, int, RValue* out) { return Real(out, self->m_xstart); }
bool SV_XStart(CInstance* self, int, RValue* value)
{
    self->m_xstart = Narrowed(value);
    return true;
}
bool GV_YStart(CInstance* self, int, RValue* out) { return Real(out, self->m_ystart); }
bool SV_YStart(CInstance* self, int, RValue* value)
{
    self->m_ystart = Narrowed(value);
    return true;
}
bool GV_HSpeed(CInstance* self, int, RValue* out) { return Real(out, self->m_hspeed); }
bool SV_HSpeed(CInstance* self, int, RValue* value)
{
    // The components, direction and speed are four views of one motion. Their setters all go
    // through methods of the instance; a direct store to one field would leave the other three as
    // they were.
    self->SetHspeed(Narrowed(value));
    return true;
}
bool GV_VSpeed(CInstance* self, int, RValue* out) { return Real(out, self->m_vspeed); }
bool SV_VSpeed(CInstance* self, int, RValue* value)
{
    self->SetVspeed(Narrowed(value));
    return true;
}
bool GV_Direction(CInstance* self, int, RValue* out) { return Real(out, self->m_direction); }
bool SV_Direction(CInstance* self, int, RValue* value)
{
    self->SetDirection(Narrowed(value));
    return true;
}
bool GV_Speed(CInstance* self, int, RValue* out) { return Real(out, self->m_speed); }
bool SV_Speed(CInstance* self, int, RValue* value)
{
    self->SetSpeed(Narrowed(value));
    return true;
}
bool GV_Friction(CInstance* self, int, RValue* out) { return Real(out, self->m_friction); }
bool SV_Friction(CInstance* self, int, RValue* value)
{
    self->SetFriction(Narrowed(value));
    return true;
}
bool GV_Gravity(CInstance* self, int, RValue* out) { return Real(out, self->m_gravity); }
bool SV_Gravity(CInstance* self, int, RValue* value)
{
    self->SetGravity(Narrowed(value));
    return true;
}
bool GV_GravityDirection(CInstance* self, int, RValue* out) { return Real(out, self->m_gravityDirection); }
bool SV_GravityDirection(CInstance* self, int, RValue* value)
{
    // Stored directly, while friction and gravity just above go through methods of the instance.
    // Keep that difference in mind when adding work that must happen on a change.
    self->m_gravityDirection = Narrowed(value);
    return true;
}

// ---------------------------------------------------------------------------
// Identity, flags and depth

bool GV_InCollisionTree(CInstance* self, int, RValue* out) { return Flag(out, self, INSTANCE_FLAG_IN_TREE); }
bool GV_ObjectIndex(CInstance* self, int, RValue* out) { return Real(out, self->m_ObjectIndex); }

bool GV_Id(CInstance* self, int, RValue* out)
{
    // Self may be a plain struct, which has no id.
    if (reinterpret_cast<const ZTObjectBase*>(self)->m_kind != OBJECT_KIND_INSTANCE) return Real(out, -1);
    // The id is given out as an instance reference, while the answer for a struct above is a plain
    // number. The old content of out has to be released before the reference replaces it.
    FREE_RValue(out);
    MakeInstanceRef(out, self->m_ID);
    return true;
}

// Both directions pass the index through AlarmIndex, so alarm[12] and alarm[-1] read and write
// alarm 0 and the timer is not addressed outside its twelve entries.
bool GV_Alarm(CInstance* self, int index, RValue* out) { return Real(out, self->GetTimer(AlarmIndex(index))); }
bool SV_Alarm(CInstance* self, int index, RValue* value)
{
    // The fraction is cut toward zero, not rounded: 2.9 sets 2 and -0.5 sets 0. The value is not
    // narrowed to a float first, so large counts keep their last digits.
    self->SetTimer(AlarmIndex(index), RealToInt32(std::trunc(Number(value))));
    return true;
}

bool GV_Solid(CInstance* self, int, RValue* out) { return Flag(out, self, INSTANCE_FLAG_SOLID); }
bool SV_Solid(CInstance* self, int, RValue* value)
{
    // Negative numbers switch solid on as well: -1 rounds to -1, which is not 0. A value of 0.5
    // rounds to 0 and switches it off.
    if (TestsRounded(value)) {
        // The stale-box bit is set with the solid bit, so the next bounding box read recomputes
        // the box, and CollisionMarkDirty then gets an instance whose flags are already up to
        // date.
        self->m_instFlags |= INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY;
        CollisionMarkDirty(self);
        return true;
    }
    self->m_instFlags &= ~INSTANCE_FLAG_SOLID;
    const CObjectHV* object = self->m_pObject;
    // Losing solid takes the instance out of collision only when nothing else keeps it there: not
    // the global setting that adds all objects, and neither of the object's two flags. For
    // example, an object with OBJECT_FLAG_COLLISION set stays in after solid is cleared. An
    // instance without an object is left as it is.
    if (!g_fast_collision_add_all_objects && object != nullptr &&
        (object->m_Flags & (OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_TREE)) == 0)
        CollisionRemove(self);
    return true;
}

bool GV_Visible(CInstance* self, int, RValue* out) { return Flag(out, self, INSTANCE_FLAG_VISIBLE); }
bool SV_Visible(CInstance* self, int, RValue* value)
{
    // Visible uses the same test as solid, so -1 shows the instance and 0.5 hides it.
    SetFlag(self, INSTANCE_FLAG_VISIBLE, TestsRounded(value));
    return true;
}
bool GV_Managed(CInstance* self, int, RValue* out) { return Flag(out, self, INSTANCE_FLAG_MANAGED); }
bool GV_Persistent(CInstance* self, int, RValue* out) { return Flag(out, self, INSTANCE_FLAG_PERSISTENT); }
bool SV_Persistent(CInstance* self, int, RValue* value)
{
    SetFlag(self, INSTANCE_FLAG_PERSISTENT, TestsRounded(value));
    return true;
}

bool GV_Depth(CInstance* self, int, RValue* out) { return Real(out, self->m_depth); }
bool SV_Depth(CInstance* self, int, RValue* value)
{
    // Narrowing comes before the comparison because m_depth is a float. Compared as a double, a
    // depth of 0.1 would differ from its own stored form, and each repeated write would queue the
    // instance again.
    const float depth = Narrowed(value);
    // Writing the depth the instance already has ends here, which spares a needless re-sort for
    // scripts that set it at each step.
    if (depth == self->m_depth) return true;
    // The new depth is stored even when the instance is not active in the running room; only the
    // queueing below depends on that.
    self->m_depth = depth;
    // Only the running room's instances are re-sorted.
    if (Run_Room_HoldsActive(self)) g_InstanceChangeDepth.AddUnique(self);
    return true;
}

// ---------------------------------------------------------------------------
// Bounding box

namespace {
// The box is computed lazily: code that changes position, scale or mask may just set the dirty
// bit, and the work is done at the first read. Returning self lets the getters wrap the check
// around the field access.
inline CInstance* WithBox(CInstance* self)
{
    if ((self->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) self->Compute_BoundingBox(true);
    return self;
}
}  // namespace

// The box must be brought up to date before the field is read, so all four edges go through
// WithBox. Reading m_bboxLeft directly could give the box from before the last change.
bool GV_BBoxLeft(CInstance* self, int, RValue* out) { return Real(out, WithBox(self)->m_bboxLeft); }
bool GV_BBoxRight(CInstance* self, int, RValue* out) { return Real(out, WithBox(self)->m_bboxRight); }
bool GV_BBoxTop(CInstance* self, int, RValue* out) { return Real(out, WithBox(self)->m_bboxTop); }
bool GV_BBoxBottom(CInstance* self, int, RValue* out) { return Real(out, WithBox(self)->m_bboxBottom); }

// ---------------------------------------------------------------------------
// Sprite and image

bool GV_SpriteIndex(CInstance* self, int, RValue* out) { return Real(out, self->m_SpriteIndex); }
bool SV_SpriteIndex(CInstance* self, int, RValue* value)
{
    // The index is converted straight from the value, without the pass through a float that
    // mask_index makes.
    self->SetSpriteIndex(INT32_RValue(value));
    return true;
}
// Reading goes through GetImageIndex, while the setter stores the raw field. Don't count on a read
// giving back exactly the number last written.
bool GV_ImageIndex(CInstance* self, int, RValue* out) { return Real(out, self->GetImageIndex()); }
bool SV_ImageIndex(CInstance* self, int, RValue* value)
{
    self->m_imageIndex = Narrowed(value);
    return true;
}
bool GV_ImageSingle(CInstance* self, int, RValue* out)
{
    // A single image is shown only while the animation stands still, so a nonzero image speed,
    // forward or backward, reads as -1.
    return Real(out, self->m_imageSpeed != 0.0f ? -1.0 : self->GetImageIndex());
}
bool SV_ImageSingle(CInstance* self, int, RValue* value)
{
    const double single = Number(value);
    // A negative value restarts the animation: writing -1 sets the speed to 1, whatever it was
    // before, and keeps the current image. Writing 3 selects image 3 and sets the speed to 0,
    // after which the getter no longer answers -1.
    if (single < 0.0) {
        self->m_imageSpeed = 1.0f;
    } else {
        self->m_imageIndex = static_cast<float>(single);
        self->m_imageSpeed = 0.0f;
    }
    return true;
}
bool GV_ImageNumber(CInstance* self, int, RValue* out) { return Real(out, self->GetImageNumber()); }

namespace {
// A measure of the instance's sprite under a scale; 0 without a sprite.
bool SpriteMeasure(RValue* out, const CInstance* self, int (CSprite::*measure)() const, float scale)
{
    // The index is tested before the lookup, since an instance may have no sprite or name one that
    // no longer exists.
    const CSprite* sprite = Sprite_Exists(self->m_SpriteIndex) ? Sprite_Data(self->m_SpriteIndex) : nullptr;
    // The scale keeps its sign, so a mirrored instance has a negative measure: a sprite 32 wide at
    // scale -1.5 reads -48. The product is not rounded; 33 at scale 0.5 reads 16.5.
    return Real(out, sprite != nullptr ? static_cast<double>((sprite->*measure)()) * scale : 0.0);
}
}  // namespace

bool GV_SpriteWidth(CInstance* self, int, RValue* out)
{
    return SpriteMeasure(out, self, &CSprite::GetWidth, self->m_imageScaleX);
}
bool GV_SpriteHeight(CInstance* self, int, RValue* out)
{
    return SpriteMeasure(out, self, &CSprite::GetHeight, self->m_imageScaleY);
}
bool GV_SpriteXOffset(CInstance* self, int, RValue* out)
{
    // The origin is scaled like the width, so this is the distance as drawn: an origin at 10 under
    // scale 2 reads 20. Rotation by image_angle is not taken into account.
    return SpriteMeasure(out, self, &CSprite::GetXOrigin, self->m_imageScaleX);
}
bool GV_SpriteYOffset(CInstance* self, int, RValue* out)
{
    return SpriteMeasure(out, self, &CSprite::GetYOrigin, self->m_imageScaleY);
}

bool GV_ImageXScale(CInstance* self, int, RValue* out) { return Real(out, self->m_imageScaleX); }
bool SV_ImageXScale(CInstance* self, int, RValue* value)
{
    // Scale and angle go through methods of the instance, unlike image_index and image_speed,
    // which are plain stores.
    self->SetImageScaleX(Narrowed(value));
    return true;
}
bool GV_ImageYScale(CInstance* self, int, RValue* out) { return Real(out, self->m_imageScaleY); }
bool SV_ImageYScale(CInstance* self, int, RValue* value)
{
    self->SetImageScaleY(Narrowed(value));
    return true;
}
bool GV_ImageAngle(CInstance* self, int, RValue* out) { return Real(out, self->m_imageAngle); }
bool SV_ImageAngle(CInstance* self, int, RValue* value)
{
    self->SetImageAngle(Narrowed(value));
    return true;
}
bool GV_ImageAlpha(CInstance* self, int, RValue* out) { return Real(out, self->m_imageAlpha); }
bool SV_ImageAlpha(CInstance* self, int, RValue* value)
{
    // The value is kept without clamping, so 1.5 reads back as 1.5. The field must be stored
    // before Instance_UpdateUntransformed, which is given just the instance and can see the new
    // alpha only there.
    self->m_imageAlpha = Narrowed(value);
    Instance_UpdateUntransformed(self);
    return true;
}
bool GV_ImageBlend(CInstance* self, int, RValue* out) { return Real(out, self->m_imageBlend); }
bool SV_ImageBlend(CInstance* self, int, RValue* value)
{
    // The colour is read as an unsigned integer and not through Narrowed: a float has 24
    // significant bits, so a value using the upper byte could lose its lowest bits. The single
    // value is passed as a list of arguments, hence index 0.
    self->m_imageBlend = ZTGetUint32(value, 0);
    Instance_UpdateUntransformed(self);
    return true;
}
bool GV_ImageSpeed(CInstance* self, int, RValue* out) { return Real(out, self->m_imageSpeed); }
bool SV_ImageSpeed(CInstance* self, int, RValue* value)
{
    self->m_imageSpeed = Narrowed(value);
    return true;
}
bool GV_MaskIndex(CInstance* self, int, RValue* out) { return Real(out, self->m_MaskIndex); }
bool SV_MaskIndex(CInstance* self, int, RValue* value)
{
    // The value is narrowed to a float before rounding, so the result is exact for whole numbers
    // up to 16777216.
    self->Set_MaskIndex(RoundedInt(Narrowed(value)));
    return true;
}

// ---------------------------------------------------------------------------
// Path and timeline: the record is made by the first write

bool GV_PathIndex(CInstance* self, int, RValue* out)
{
    const CPathAndTimeline* r = Record(self);
    // Without a record the path index reads -1 and the other path fields read 0. That includes the
    // scale, which reads 0 and not 1 on an instance that has had no record made.
    return Real(out, r != nullptr ? r->m_pathIndex : -1);
}
bool GV_PathPosition(CInstance* self, int, RValue* out)
{
    const CPathAndTimeline* r = Record(self);
    return Real(out, r != nullptr ? r->m_pathPosition : 0.0f);
}
bool SV_PathPosition(CInstance* self, int, RValue* value)
{
    // Position and previous position are set through methods of the instance, whereas the path
    // fields below are stored in the record directly.
    self->SetPathPosition(Narrowed(value));
    return true;
}
bool GV_PathPositionPrevious(CInstance* self, int, RValue* out)
{
    const CPathAndTimeline* r = Record(self);
    return Real(out, r != nullptr ? r->m_pathPositionPrevious : 0.0f);
}
bool SV_PathPositionPrevious(CInstance* self, int, RValue* value)
{
    self->SetPathPositionPrevious(Narrowed(value));
    return true;
}
bool GV_PathSpeed(CInstance* self, int, RValue* out)
{
    const CPathAndTimeline* r = Record(self);
    return Real(out, r != nullptr ? r->m_pathSpeed : 0.0f);
}
bool SV_PathSpeed(CInstance* self, int, RValue* value)
{
    // PathAndTimeline() supplies the record, so this write can be the one that creates it. From
    // then on the other path and timeline getters read the record's fields instead of their fixed
    // defaults.
    self->PathAndTimeline()->m_pathSpeed = Narrowed(value);
    return true;
}
bool GV_PathScale(CInstance* self, int, RValue* out)
{
    const CPathAndTimeline* r = Record(self);
    return Real(out, r != nullptr ? r->m_pathScale : 0.0f);
}
bool SV_PathScale(CInstance* self, int, RValue* value)
{
    self->PathAndTimeline()->m_pathScale = Narrowed(value);
    return true;
}
bool GV_PathOrientation(CInstance* self, int, RValue* out)
{
    const CPathAndTimeline* r = Record(self);
    return Real(out, r != nullptr ? r->m_pathOrientation : 0.0f);
}
bool SV_PathOrientation(CInstance* self, int, RValue* value)
{
    self->PathAndTimeline()->m_pathOrientation = Narrowed(value);
    return true;
}
bool GV_PathEndAction(CInstance* self, int, RValue* out)
{
    const CPathAndTimeline* r = Record(self);
    return Real(out, r != nullptr ? r->m_pathEndAction : 0);
}
bool SV_PathEndAction(CInstance* self, int, RValue* value)
{
    // The action is kept as an integer, so a fraction is rounded before it is stored, not refused.
    self->PathAndTimeline()->m_pathEndAction = RoundedInt(Narrowed(value));
    return true;
}

bool GV_TimelineIndex(CInstance* self, int, RValue* out)
{
    const CPathAndTimeline* r = Record(self);
    // The three timeline fields default to -1 without a record, position and speed included,
    // unlike the path fields, which default to 0.
    return Real(out, r != nullptr ? r->m_timelineIndex : -1);
}
bool SV_TimelineIndex(CInstance* self, int, RValue* value)
{
    self->PathAndTimeline()->m_timelineIndex = RoundedInt(Narrowed(value));
    return true;
}
bool GV_TimelinePosition(CInstance* self, int, RValue* out)
{
    const CPathAndTimeline* r = Record(self);
    return Real(out, r != nullptr ? r->m_timelinePosition : -1.0f);
}
bool SV_TimelinePosition(CInstance* self, int, RValue* value)
{
    self->PathAndTimeline()->m_timelinePosition = Narrowed(value);
    return true;
}
bool GV_TimelineSpeed(CInstance* self, int, RValue* out)
{
    const CPathAndTimeline* r = Record(self);
    return Real(out, r != nullptr ? r->m_timelineSpeed : -1.0f);
}
bool SV_TimelineSpeed(CInstance* self, int, RValue* value)
{
    self->PathAndTimeline()->m_timelineSpeed = Narrowed(value);
    return true;
}
// Running and loop live in the instance's flag word and not in the record, so they can be read
// without one, and setting them does not create it.
bool GV_TimelineRunning(CInstance* self, int, RValue* out) { return Flag(out, self, INSTANCE_FLAG_TIMELINE_RUNNING); }
bool SV_TimelineRunning(CInstance* self, int, RValue* value)
{
    // A negative value stops the timeline: -1 is not above 0. The visible and solid flags treat
    // the same -1 as true.
    SetFlag(self, INSTANCE_FLAG_TIMELINE_RUNNING, TestsAboveZero(value));
    return true;
}
bool GV_TimelineLoop(CInstance* self, int, RValue* out) { return Flag(out, self, INSTANCE_FLAG_TIMELINE_LOOP); }
bool SV_TimelineLoop(CInstance* self, int, RValue* value)
{
    SetFlag(self, INSTANCE_FLAG_TIMELINE_LOOP, TestsAboveZero(value));
    return true;
}

// ---------------------------------------------------------------------------
// Event data

bool GV_AsyncLoad(CInstance*, int, RValue* out) { return Real(out, g_HTTP_AsyncLoad); }
// The event variables are shared globals; which instance asks makes no difference to the answer.
bool GV_EventData(CInstance*, int, RValue* out) { return Real(out, g_Generic_EventData); }

// ---------------------------------------------------------------------------
// Physics: getters are undefined without what they need; setters report why
// they changed nothing

bool GV_PhysicsRotation(CInstance* self, int, RValue* out)
{
    const CPhysicsObject* body = self->m_pPhysicsObject;
    // The body's angle is in radians and scripts read degrees: 1.5707964 reads as about 90. No
    // room or world is needed, because an angle does not depend on the world's scale.
    return body != nullptr ? Real(out, body->GetAngle() * kToDegrees) : Undefined(out);
}
bool SV_PhysicsRotation(CInstance* self, int, RValue* value)
{
    // The number goes to the body as the script wrote it; this file converts units for rotation
    // only when reading.
    if (CPhysicsObject* body = BodyOrError(self)) body->SetRotation(Narrowed(value));
    return true;
}
bool GV_PhysicsAngularVelocity(CInstance* self, int, RValue* out)
{
    const CPhysicsObject* body = self->m_pPhysicsObject;
    return body != nullptr ? Real(out, body->GetAngularVelocity() * kToDegrees) : Undefined(out);
}
bool SV_PhysicsAngularVelocity(CInstance* self, int, RValue* value)
{
    if (CPhysicsObject* body = BodyOrError(self)) body->SetAngularVelocity(Narrowed(value));
    return true;
}

namespace {
// Chooses one component of a pair, so that the x and y variables share a single implementation.
enum class Axis { X, Y };

bool GetBodyPosition(CInstance* self, RValue* out, Axis axis)
{
    // A missing body gives a null world here too, which is what makes the use of m_pPhysicsObject
    // below valid.
    const CPhysicsWorld* world = ReadableWorld(self);
    if (world == nullptr) return Undefined(out);
    float x, y;
    self->m_pPhysicsObject->GetPosition(x, y);
    // The body works in metres and scripts in pixels, with m_scale as metres per pixel. With a
    // scale of 0.1, a body at 5 metres reads 50.
    return Real(out, (axis == Axis::X ? x : y) / world->m_scale);
}

bool SetBodyPosition(CInstance* self, RValue* value, Axis axis)
{
    const CPhysicsWorld* world = WorldAndBodyOrError(self);
    // Any error has been reported by now, and the body is left alone.
    if (world == nullptr) return true;
    CPhysicsObject* body = self->m_pPhysicsObject;
    float x, y;
    // SetPosition takes both coordinates, so the current pair is read first and the other axis
    // goes back in metres as it came. Converting it to pixels and back could make it drift.
    body->GetPosition(x, y);
    // The product is formed in double precision and narrowed once at the end. With a scale of 0.1,
    // writing 50 places the body at 5 metres.
    const float metres = static_cast<float>(Number(value) * world->m_scale);
    body->SetPosition(axis == Axis::X ? metres : x, axis == Axis::Y ? metres : y);
    return true;
}

// Velocity in pixels per second, or per step when perStep.
bool GetBodyVelocity(CInstance* self, RValue* out, Axis axis, bool perStep)
{
    const CPhysicsWorld* world = ReadableWorld(self);
    if (world == nullptr) return Undefined(out);
    float x, y;
    self->m_pPhysicsObject->GetLinearVelocity(x, y);
    // With a scale of 0.1, a velocity of 30 metres per second gives 300 pixels per second; at a
    // game speed of 60 the per-step form is then 5.
    double v = (axis == Axis::X ? x : y) / world->m_scale;
    // GameSpeed may read Run_Room without testing it, because the world found above came from that
    // room.
    if (perStep) v /= GameSpeed();
    return Real(out, v);
}

bool SetBodyVelocity(CInstance* self, RValue* value, Axis axis, bool perStep)
{
    const CPhysicsWorld* world = WorldAndBodyOrError(self);
    if (world == nullptr) return true;
    CPhysicsObject* body = self->m_pPhysicsObject;
    float x, y;
    // The other component is read and handed back, so setting the horizontal velocity leaves the
    // vertical one as it is.
    body->GetLinearVelocity(x, y);
    double v = Number(value) * world->m_scale;
    // The exact inverse of the getter: 5 pixels per step at scale 0.1 and game speed 60 become 0.5
    // and then 30 metres per second.
    if (perStep) v *= GameSpeed();
    const float metres = static_cast<float>(v);
    body->SetLinearVelocity(axis == Axis::X ? metres : x, axis == Axis::Y ? metres : y);
    return true;
}
}  // namespace

bool GV_PhysicsPositionX(CInstance* self, int, RValue* out) { return GetBodyPosition(self, out, Axis::X); }
bool SV_PhysicsPositionX(CInstance* self, int, RValue* value) { return SetBodyPosition(self, value, Axis::X); }
bool GV_PhysicsPositionY(CInstance* self, int, RValue* out) { return GetBodyPosition(self, out, Axis::Y); }
bool SV_PhysicsPositionY(CInstance* self, int, RValue* value) { return SetBodyPosition(self, value, Axis::Y); }
bool GV_PhysicsLinearVelocityX(CInstance* self, int, RValue* out) { return GetBodyVelocity(self, out, Axis::X, false); }
bool SV_PhysicsLinearVelocityX(CInstance* self, int, RValue* value)
{
    return SetBodyVelocity(self, value, Axis::X, false);
}
bool GV_PhysicsLinearVelocityY(CInstance* self, int, RValue* out) { return GetBodyVelocity(self, out, Axis::Y, false); }
bool SV_PhysicsLinearVelocityY(CInstance* self, int, RValue* value)
{
    return SetBodyVelocity(self, value, Axis::Y, false);
}
// This is the same body velocity as phy_linear_velocity_x, only counted per step, so writing
// either variable changes what the other reads. The factor between them is the game speed at the
// time of the access.
bool GV_PhysicsSpeedX(CInstance* self, int, RValue* out) { return GetBodyVelocity(self, out, Axis::X, true); }
bool SV_PhysicsSpeedX(CInstance* self, int, RValue* value) { return SetBodyVelocity(self, value, Axis::X, true); }
bool GV_PhysicsSpeedY(CInstance* self, int, RValue* out) { return GetBodyVelocity(self, out, Axis::Y, true); }
bool SV_PhysicsSpeedY(CInstance* self, int, RValue* value) { return SetBodyVelocity(self, value, Axis::Y, true); }

bool GV_PhysicsAngularDamping(CInstance* self, int, RValue* out)
{
    // Damping involves no length, so the world's scale has no part in it and the body alone is
    // enough.
    const CPhysicsObject* body = self->m_pPhysicsObject;
    return body != nullptr ? Real(out, body->GetAngularDamping()) : Undefined(out);
}
bool SV_PhysicsAngularDamping(CInstance* self, int, RValue* value)
{
    if (CPhysicsObject* body = BodyOrError(self)) body->SetAngularDamping(Narrowed(value));
    return true;
}
bool GV_PhysicsLinearDamping(CInstance* self, int, RValue* out)
{
    const CPhysicsObject* body = self->m_pPhysicsObject;
    return body != nullptr ? Real(out, body->GetLinearDamping()) : Undefined(out);
}
bool SV_PhysicsLinearDamping(CInstance* self, int, RValue* value)
{
    if (CPhysicsObject* body = BodyOrError(self)) body->SetLinearDamping(Narrowed(value));
    return true;
}
bool GV_PhysicsBullet(CInstance* self, int, RValue* out)
{
    const CPhysicsObject* body = self->m_pPhysicsObject;
    return body != nullptr ? Real(out, body->IsBullet()) : Undefined(out);
}
bool SV_PhysicsBullet(CInstance* self, int, RValue* value)
{
    // The switches of the body use a strict threshold: 0.5 and -1 are false, 0.51 is true. This
    // differs from solid and visible, where -1 counts as true.
    if (CPhysicsObject* body = BodyOrError(self)) body->SetBullet(Number(value) > 0.5);
    return true;
}
bool GV_PhysicsFixedRotation(CInstance* self, int, RValue* out)
{
    const CPhysicsObject* body = self->m_pPhysicsObject;
    return body != nullptr ? Real(out, body->IsFixedRotation()) : Undefined(out);
}
bool SV_PhysicsFixedRotation(CInstance* self, int, RValue* value)
{
    if (CPhysicsObject* body = BodyOrError(self)) body->SetFixedRotation(Number(value) > 0.5);
    return true;
}
bool GV_PhysicsActive(CInstance* self, int, RValue* out)
{
    const CPhysicsObject* body = self->m_pPhysicsObject;
    return body != nullptr ? Real(out, body->IsActive()) : Undefined(out);
}
bool SV_PhysicsActive(CInstance* self, int, RValue* value)
{
    // The same threshold as for bullet applies, so only values above 0.5 activate the body.
    if (CPhysicsObject* body = BodyOrError(self)) body->SetActive(Number(value) > 0.5);
    return true;
}

bool GV_PhysicsMass(CInstance* self, int, RValue* out)
{
    const CPhysicsObject* body = self->m_pPhysicsObject;
    // The mass is given in the body's own unit, without conversion by the world's scale.
    return body != nullptr ? Real(out, body->GetMass()) : Undefined(out);
}
bool GV_PhysicsInertia(CInstance* self, int, RValue* out)
{
    const CPhysicsObject* body = self->m_pPhysicsObject;
    if (body == nullptr) return Undefined(out);
    float cx, cy;
    // The parallel axis theorem needs the distance from the origin to the centre of mass, taken in
    // the body's own coordinates. With inertia 10, mass 2 and a centre at (3, 4), the result is 10
    // + 2 * 25 = 60. The figure stays in the body's units, not pixels.
    body->GetLocalCenter(cx, cy);
    // About the body's origin rather than its centre of mass.
    return Real(out, body->GetInertia() + body->GetMass() * (cx * cx + cy * cy));
}

namespace {
bool GetCentreOfMass(CInstance* self, RValue* out, Axis axis)
{
    const CPhysicsWorld* world = ReadableWorld(self);
    if (world == nullptr) return Undefined(out);
    float x, y;
    // This is the centre in world coordinates, not the local one used for the inertia, so after
    // division by the scale it can be compared with phy_position_x and phy_position_y.
    self->m_pPhysicsObject->GetWorldCenter(x, y);
    return Real(out, (axis == Axis::X ? x : y) / world->m_scale);
}
}  // namespace

bool GV_PhysicsCOM_X(CInstance* self, int, RValue* out) { return GetCentreOfMass(self, out, Axis::X); }
bool GV_PhysicsCOM_Y(CInstance* self, int, RValue* out) { return GetCentreOfMass(self, out, Axis::Y); }

bool GV_PhysicsSpeed(CInstance* self, int, RValue* out)
{
    const CPhysicsWorld* world = ReadableWorld(self);
    if (world == nullptr) return Undefined(out);
    float x, y;
    self->m_pPhysicsObject->GetLinearVelocity(x, y);
    const double speed = GameSpeed();
    // Both components are brought to pixels per step before the length is taken. With scale 0.1
    // and game speed 60, a velocity of (18, 24) metres per second becomes (3, 4), and the speed
    // reads 5.
    const double sx = x / world->m_scale / speed, sy = y / world->m_scale / speed;
    return Real(out, std::sqrt(sx * sx + sy * sy));
}
bool GV_PhysicsDynamic(CInstance* self, int, RValue* out)
{
    const CPhysicsObject* body = self->m_pPhysicsObject;
    // Type 2 is the dynamic kind and type 1, tested below, the kinematic one. A body of any other
    // type reads 0 for both variables, which is how a script can tell a static body.
    return body != nullptr ? Real(out, body->GetType() == 2) : Undefined(out);
}
bool GV_PhysicsKinematic(CInstance* self, int, RValue* out)
{
    const CPhysicsObject* body = self->m_pPhysicsObject;
    return body != nullptr ? Real(out, body->GetType() == 1) : Undefined(out);
}
bool GV_PhysicsSleeping(CInstance* self, int, RValue* out)
{
    const CPhysicsObject* body = self->m_pPhysicsObject;
    // The body reports whether it is awake, so the answer is inverted. An instance without a body
    // reads undefined rather than asleep.
    return body != nullptr ? Real(out, !body->IsAwake()) : Undefined(out);
}
bool GV_PhysicsPositionXPrevious(CInstance* self, int, RValue* out)
{
    const CPhysicsWorld* world = ReadableWorld(self);
    // The previous position is kept in metres like the current one and converted at the time of
    // reading, so the two can be subtracted directly in a script.
    return world != nullptr ? Real(out, self->m_pPhysicsObject->m_previousX / world->m_scale) : Undefined(out);
}
bool GV_PhysicsPositionYPrevious(CInstance* self, int, RValue* out)
{
    const CPhysicsWorld* world = ReadableWorld(self);
    return world != nullptr ? Real(out, self->m_pPhysicsObject->m_previousY / world->m_scale) : Undefined(out);
}
bool GV_PhysicsCollisionPoints(CInstance* self, int, RValue* out)
{
    // Contacts are looked up by instance and not by body, so only the world is tested here and no
    // body is required.
    CPhysicsWorld* world = World();
    return world != nullptr ? Real(out, world->GetCurrentContactPointCount(self)) : Undefined(out);
}
// Besides alarm, these four contact variables are the only ones here that use the array index; the
// other getters and setters ignore it.
bool GV_PhysicsCollisionX(CInstance* self, int n, RValue* out) { return GetContact(self, n, out, Contact::PositionX); }
bool GV_PhysicsCollisionY(CInstance* self, int n, RValue* out) { return GetContact(self, n, out, Contact::PositionY); }
bool GV_PhysicsCollisionNormalX(CInstance* self, int n, RValue* out)
{
    return GetContact(self, n, out, Contact::NormalX);
}
bool GV_PhysicsCollisionNormalY(CInstance* self, int n, RValue* out)
{
    return GetContact(self, n, out, Contact::NormalY);
}

// ---------------------------------------------------------------------------
// Display and timing

bool GV_DisplayAA(CInstance*, int, RValue* out) { return Real(out, Graphics::m_MultisampleAvail); }
bool GV_DeltaTime(CInstance*, int, RValue* out) { return Real(out, static_cast<double>(g_HVL_DeltaTime)); }
// A constant, so the answer depends neither on the instance nor on the display.
bool GV_WebGLEnabled(CInstance*, int, RValue* out) { return Real(out, 1); }

// ---------------------------------------------------------------------------
// Layer and sequence

bool GV_Layer(CInstance* self, int, RValue* out)
{
    // The flag decides, not the stored id: SV_Layer keeps the requested id even when no such layer
    // exists, so m_layerID alone does not show that the instance is on a layer.
    if ((self->m_instFlags & INSTANCE_FLAG_ON_LAYER) == 0) return Real(out, -1);
    const CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, self->m_layerID);
    // A dynamic layer is hidden from scripts and reads as -1, the same answer as for an instance
    // on no layer.
    return Real(out, layer != nullptr && !layer->m_dynamic ? layer->m_id : -1);
}
bool SV_Layer(CInstance* self, int, RValue* value)
{
    // The instance is taken off its old layer while m_layerID still holds the old id. Storing the
    // new id first would leave the removal with the wrong one.
    CLayerManager::RemoveInstance(Run_Room, self);
    // The fraction is cut, so 3.9 selects layer 3.
    self->m_layerID = RealToInt32(std::trunc(Number(value)));
    // An id that matches no layer raises no error here: the instance has been removed from its old
    // layer and is not added to another.
    if (CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, self->m_layerID))
        CLayerManager::AddInstanceToLayer(Run_Room, layer, self);
    return true;
}
bool GV_InSequence(CInstance* self, int, RValue* out) { return Flag(out, self, INSTANCE_FLAG_IN_SEQUENCE); }
bool GV_SequenceInstance(CInstance* self, int, RValue* out)
{
    // Undefined, not -1, marks the absence, since the value is otherwise an object and not an
    // index.
    if (self->m_pSequenceInstance == nullptr) return Undefined(out);
    FREE_RValue(out);
    // The object value is filled in by hand from the instance's pointer, which the instance also
    // keeps. All three fields are set because out may carry the flags and kind of its earlier
    // content.
    out->pObj = self->m_pSequenceInstance;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}
bool GV_DrawnBySequence(CInstance* self, int, RValue* out) { return Flag(out, self, INSTANCE_FLAG_DRAWN_BY_SEQUENCE); }
bool SV_DrawnBySequence(CInstance* self, int, RValue* value)
{
    // The value is read as a boolean by the argument helper, not by the rounding tests used for
    // the other flags. As with image_blend, it is passed as argument 0 of a list.
    SetFlag(self, INSTANCE_FLAG_DRAWN_BY_SEQUENCE, ZTGetBool(value, 0));
    return true;
}

// ---------------------------------------------------------------------------
// Registration

namespace {
// Each row holds the script name, the getter and the setter, with a null setter where this file
// offers no way to write. Getters and setters have the same signature, so a swapped pair would
// still compile and has to be caught by reading.
const SBuiltInVariableRow kInstanceVariables[] = {
    {"x", GV_X, SV_X},
    {"y", GV_Y, SV_Y},
    {"xprevious", GV_XPrevious, SV_XPrevious},
    {"yprevious", GV_YPrevious, SV_YPrevious},
    {"xstart", GV_XStart, SV_XStart},
    {"ystart", GV_YStart, SV_YStart},
    {"hspeed", GV_HSpeed, SV_HSpeed},
    {"vspeed", GV_VSpeed, SV_VSpeed},
    {"direction", GV_Direction, SV_Direction},
    {"speed", GV_Speed, SV_Speed},
    {"friction", GV_Friction, SV_Friction},
    {"gravity", GV_Gravity, SV_Gravity},
    {"gravity_direction", GV_GravityDirection, SV_GravityDirection},
    {"in_collision_tree", GV_InCollisionTree, nullptr},
    {"object_index", GV_ObjectIndex, nullptr},
    {"id", GV_Id, nullptr},
    {"alarm", GV_Alarm, SV_Alarm},
    {"solid", GV_Solid, SV_Solid},
    {"visible", GV_Visible, SV_Visible},
    {"managed", GV_Managed, nullptr},
    {"persistent", GV_Persistent, SV_Persistent},
    {"depth", GV_Depth, SV_Depth},
    {"bbox_left", GV_BBoxLeft, nullptr},
    {"bbox_right", GV_BBoxRight, nullptr},
    {"bbox_top", GV_BBoxTop, nullptr},
    {"bbox_bottom", GV_BBoxBottom, nullptr},
    {"sprite_index", GV_SpriteIndex, SV_SpriteIndex},
    {"image_index", GV_ImageIndex, SV_ImageIndex},
    {"image_single", GV_ImageSingle, SV_ImageSingle},
    {"image_number", GV_ImageNumber, nullptr},
    {"sprite_width", GV_SpriteWidth, nullptr},
    {"sprite_height", GV_SpriteHeight, nullptr},
    {"sprite_xoffset", GV_SpriteXOffset, nullptr},
    {"sprite_yoffset", GV_SpriteYOffset, nullptr},
    {"image_xscale", GV_ImageXScale, SV_ImageXScale},
    {"image_yscale", GV_ImageYScale, SV_ImageYScale},
    {"image_angle", GV_ImageAngle, SV_ImageAngle},
    {"image_alpha", GV_ImageAlpha, SV_ImageAlpha},
    {"image_blend", GV_ImageBlend, SV_ImageBlend},
    {"image_speed", GV_ImageSpeed, SV_ImageSpeed},
    {"mask_index", GV_MaskIndex, SV_MaskIndex},
    {"path_index", GV_PathIndex, nullptr},
    {"path_position", GV_PathPosition, SV_PathPosition},
    {"path_positionprevious", GV_PathPositionPrevious, SV_PathPositionPrevious},
    {"path_speed", GV_PathSpeed, SV_PathSpeed},
    {"path_scale", GV_PathScale, SV_PathScale},
    {"path_orientation", GV_PathOrientation, SV_PathOrientation},
    {"path_endaction", GV_PathEndAction, SV_PathEndAction},
    {"timeline_index", GV_TimelineIndex, SV_TimelineIndex},
    {"timeline_position", GV_TimelinePosition, SV_TimelinePosition},
    {"timeline_speed", GV_TimelineSpeed, SV_TimelineSpeed},
    {"timeline_running", GV_TimelineRunning, SV_TimelineRunning},
    {"timeline_loop", GV_TimelineLoop, SV_TimelineLoop},
    {"async_load", GV_AsyncLoad, nullptr},
    {"event_data", GV_EventData, nullptr},
    {"phy_rotation", GV_PhysicsRotation, SV_PhysicsRotation},
    {"phy_position_x", GV_PhysicsPositionX, SV_PhysicsPositionX},
    {"phy_position_y", GV_PhysicsPositionY, SV_PhysicsPositionY},
    {"phy_angular_velocity", GV_PhysicsAngularVelocity, SV_PhysicsAngularVelocity},
    {"phy_linear_velocity_x", GV_PhysicsLinearVelocityX, SV_PhysicsLinearVelocityX},
    {"phy_linear_velocity_y", GV_PhysicsLinearVelocityY, SV_PhysicsLinearVelocityY},
    {"phy_speed_x", GV_PhysicsSpeedX, SV_PhysicsSpeedX},
    {"phy_speed_y", GV_PhysicsSpeedY, SV_PhysicsSpeedY},
    {"phy_angular_damping", GV_PhysicsAngularDamping, SV_PhysicsAngularDamping},
    {"phy_linear_damping", GV_PhysicsLinearDamping, SV_PhysicsLinearDamping},
    {"phy_bullet", GV_PhysicsBullet, SV_PhysicsBullet},
    {"phy_fixed_rotation", GV_PhysicsFixedRotation, SV_PhysicsFixedRotation},
    {"phy_active", GV_PhysicsActive, SV_PhysicsActive},
    {"phy_mass", GV_PhysicsMass, nullptr},
    {"phy_inertia", GV_PhysicsInertia, nullptr},
    {"phy_com_x", GV_PhysicsCOM_X, nullptr},
    {"phy_com_y", GV_PhysicsCOM_Y, nullptr},
    {"phy_speed", GV_PhysicsSpeed, nullptr},
    {"phy_dynamic", GV_PhysicsDynamic, nullptr},
    {"phy_kinematic", GV_PhysicsKinematic, nullptr},
    {"phy_sleeping", GV_PhysicsSleeping, nullptr},
    {"phy_position_xprevious", GV_PhysicsPositionXPrevious, nullptr},
    {"phy_position_yprevious", GV_PhysicsPositionYPrevious, nullptr},
    {"phy_collision_points", GV_PhysicsCollisionPoints, nullptr},
    {"phy_collision_x", GV_PhysicsCollisionX, nullptr},
    {"phy_collision_y", GV_PhysicsCollisionY, nullptr},
    {"phy_col_normal_x", GV_PhysicsCollisionNormalX, nullptr},
    {"phy_col_normal_y", GV_PhysicsCollisionNormalY, nullptr},
    {"display_aa", GV_DisplayAA, nullptr},
    {"delta_time", GV_DeltaTime, nullptr},
    {"webgl_enabled", GV_WebGLEnabled, nullptr},
    {"layer", GV_Layer, SV_Layer},
    {"in_sequence", GV_InSequence, nullptr},
    {"sequence_instance", GV_SequenceInstance, nullptr},
    {"drawn_by_sequence", GV_DrawnBySequence, SV_DrawnBySequence},
};
// Adding or removing a row stops the build until this number is changed with it, which catches a
// row lost by accident. It does not notice a row that is duplicated in place of another.
static_assert(sizeof(kInstanceVariables) / sizeof(kInstanceVariables[0]) == 90);
}  // namespace

// Registration has to run before scripts look up these names, and before the global variables are
// registered, so the call order at startup matters.
void InitLocalVariables()
{
    // The count is derived from the array and follows the table by itself. The rows have static
    // storage, so they remain valid after this call returns.
    Variable_BuiltIn_AddRows(kInstanceVariables, sizeof(kInstanceVariables) / sizeof(kInstanceVariables[0]));
}
