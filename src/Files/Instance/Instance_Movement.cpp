// Movement commands over the placement queries.
#include "Files/Instance/Instance_Movement.h"

#include <climits>
#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Query.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

constexpr float kMovementPi = 3.1415927f;
// Steps of a move to contact or outside when no positive maximum is given.
constexpr int kDefaultSteps = 1000;
// The directions an advanced bounce tries on each side, 10 degrees apart.
constexpr int kBounceTries = 35;

// The caller must be an instance; otherwise the error, and nothing moves.
bool RequireInstance(const CInstance* self)
{
    if (self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE) return true;
    ZTError("current self is not an instance");
    return false;
}

// The unit step of a direction in degrees; y grows downwards.
struct SStep {
    float dx, dy;
};
// Direction 0 gives (1, 0) and 90 gives about (0, -1). The parts are not snapped, so a long move
// straight up can gather a tiny sideways drift.
inline SStep UnitStep(float direction)
{
    const float a = direction * kMovementPi / 180.0f;
    return {std::cos(a), -std::sin(a)};
}

// The maximum rounded to an integer (ties to even), or the default when not positive.
int StepCount(float maximum)
{
    // The negated test sends NaN to the default too. Ties go to even, so 2.5 gives 2 steps, and
    // 0.4 gives none.
    if (!(maximum > 0.0f)) return kDefaultSteps;
    const float n = std::nearbyint(maximum);
    // Converting a float beyond the int range is undefined, so large maxima stop at INT_MAX.
    return n >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// One coordinate on a grid of cells of size cell; unchanged without a positive size.
inline float Snapped(float v, float cell) { return cell > 0.0f ? std::nearbyint(v / cell) * cell : v; }

}  // namespace

// True means that the place is free. With all set, any instance blocks; otherwise Command_IsFree
// decides.
bool Contact_TestFree(CInstance* self, bool all, float x, float y)
{
    return all ? Command_IsEmpty(self, x, y, TARGET_ALL) : Command_IsFree(self, x, y);
}

bool Bounce_Test(CInstance* self, bool all, float x, float y) { return Contact_TestFree(self, all, x, y); }

void Command_Snap(CInstance* self, float cellWidth, float cellHeight)
{
    if (!RequireInstance(self)) return;
    // With cells of 16, x = 37 becomes 32. Halves go to the even cell, so 24 and 40 both become
    // 32.
    self->SetPosition(Snapped(self->m_x, cellWidth), Snapped(self->m_y, cellHeight));
}

void Command_Wrap(CInstance* self, bool horizontal, bool vertical)
{
    if (!RequireInstance(self)) return;
    const CRoom* room = Run_Room;
    if (room == nullptr) return;
    const CSprite* sprite = Sprite_Data(self->m_SpriteIndex);
    const float sw = sprite != nullptr ? static_cast<float>(sprite->GetWidth()) * self->m_imageScaleX : 0.0f;
    const float sh = sprite != nullptr ? static_cast<float>(sprite->GetHeight()) * self->m_imageScaleY : 0.0f;
    const float width = static_cast<float>(room->m_width), height = static_cast<float>(room->m_height);
    float x = self->m_x, y = self->m_y;
    if (horizontal) {
        // The sprite's width is added so that the instance re-enters from beyond the far edge:
        // room width 640, sprite 32, x = -1 gives 671. Testing the direction of motion keeps it
        // from being wrapped straight back from there.
        if (self->m_hspeed < 0.0f && x < 0.0f) x = x + width + sw;
        if (self->m_hspeed > 0.0f && x >= width) x = x - width - sw;
    }
    if (vertical) {
        if (self->m_vspeed < 0.0f && y < 0.0f) y = y + height + sh;
        if (self->m_vspeed > 0.0f && y >= height) y = y - height - sh;
    }
    self->SetPosition(x, y);
}

void Command_MoveTowards(CInstance* self, float x, float y, float speed)
{
    // A struct has no motion to change.
    if (self == nullptr || self->m_kind != OBJECT_KIND_INSTANCE) return;
    // The offset to the target serves as a temporary velocity from which the setters derive the
    // direction; SetSpeed then replaces its length. An offset of (3, -4) with speed 2 ends as
    // (1.2, -1.6).
    self->SetHspeed(x - self->m_x);
    self->SetVspeed(y - self->m_y);
    self->SetSpeed(speed);
}

void Command_MoveContact(CInstance* self, float direction, float maximum, bool all)
{
    if (!RequireInstance(self)) return;
    const int steps = StepCount(maximum);
    // An instance that already overlaps something does not move at all.
    if (!Contact_TestFree(self, all, self->m_x, self->m_y)) return;
    const SStep step = UnitStep(direction);
    for (int n = 0; n < steps; ++n) {
        const float x = self->m_x + step.dx, y = self->m_y + step.dy;
        // The next place is tested before moving, so the instance stops at the last free place,
        // within one unit step of the contact.
        if (!Contact_TestFree(self, all, x, y)) break;
        self->SetPosition(x, y);
    }
}

void Command_MoveOutside(CInstance* self, float direction, float maximum, bool all)
{
    if (!RequireInstance(self)) return;
    const int steps = StepCount(maximum);
    const SStep step = UnitStep(direction);
    // Here the current place is tested, so the move ends on the first free one. If the steps run
    // out first, the instance may still overlap.
    for (int n = 0; n < steps && !Contact_TestFree(self, all, self->m_x, self->m_y); ++n)
        self->SetPosition(self->m_x + step.dx, self->m_y + step.dy);
}

void Command_Bounce(CInstance* self, bool advanced, bool all)
{
    if (!RequireInstance(self)) return;
    bool contact = false;
    if (!Bounce_Test(self, all, self->m_x, self->m_y)) {
        // Returns to the position before the overlap; the tests below then start from there. The
        // advanced bounce remembers this as a contact.
        self->SetPosition(self->m_xprevious, self->m_yprevious);
        contact = true;
    }
    const float x = self->m_x, y = self->m_y;
    if (!advanced) {
        const float h = self->m_hspeed, v = self->m_vspeed;
        const bool a = Bounce_Test(self, all, x + h, y);
        const bool b = Bounce_Test(self, all, x, y + v);
        const bool d = Bounce_Test(self, all, x + h, y + v);
        // Turns both components when both axes are blocked, or when each is free alone but the
        // diagonal is not, as when meeting an outer corner. Otherwise just the blocked axis is
        // reversed.
        if ((!a && !b) || (a && b && !d)) {
            self->SetHspeed(-self->m_hspeed);
            self->SetVspeed(-self->m_vspeed);
        } else if (!a) {
            self->SetHspeed(-self->m_hspeed);
        } else if (!b) {
            self->SetVspeed(-self->m_vspeed);
        }
        return;
    }
    const float heading = std::nearbyint(self->m_direction / 10.0f) * 10.0f;
    const float speed = self->m_speed;
    auto freeAt = [&](float angle) {
        const SStep step = UnitStep(angle);
        return Bounce_Test(self, all, x + step.dx * speed, y + step.dy * speed);
    };
    // Searches for the nearest free direction on each side of the heading, g by falling and m by
    // rising angles, each probe reaching as far as one step of motion.
    float g = heading;
    for (int n = 0; n < kBounceTries; ++n) {
        g -= 10.0f;
        if (freeAt(g)) break;
        contact = true;
    }
    float m = heading;
    for (int n = 0; n < kBounceTries; ++n) {
        m += 10.0f;
        if (freeAt(m)) {
            // The first direction on both sides was free and there was no overlap, so nothing was
            // hit and the motion stays as it is.
            if (!contact) return;
            break;
        }
        contact = true;
    }
    // Mirrors the heading between the two free directions. Heading 300 onto a floor with g = 180
    // and m = 360 gives 420, which SetDirection wraps to 60. If every try fails, g and m lie 350
    // either side of the heading and the instance turns straight back.
    self->SetDirection(g + m + 180.0f - heading);
}
