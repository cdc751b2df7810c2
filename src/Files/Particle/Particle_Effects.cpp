/*
 * Releases ready-made particle effects by rewriting a shared particle type and then creating
 * particles of it, all within one call. Effect_Create is the entry: it makes sure the two systems
 * and the types exist, then picks a function by kind. That function packs its arguments through
 * At, which fixes the size index and the frame-rate factor for the whole release. Since the type
 * settings are written anew on each release, the tables hold only ids between calls, and those ids
 * must be made before an effect reads them.
 */
#include "Files/Particle/Particle_Effects.h"

#include <cmath>
#include <iterator>

#include "Files/Base/Common.h"
#include "Files/Particle/Particle_Layer.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"

// -1 stands for no system yet; MakeSystem replaces an id whenever ParticleSystem_Exists denies it.
int32_t ps_below = -1;
int32_t ps_above = -1;
int32_t pt_explosion[6];
int32_t pt_ring[3], pt_ellipse[3], pt_firework[3], pt_smoke[3], pt_smokeup[3], pt_star[3], pt_spark[3], pt_flare[3],
    pt_cloud[3];
int32_t pt_rain, pt_snow;

namespace {

// Shapes the effects draw with.
enum : int {
    kShapeLine = 3,
    kShapeStar = 4,
    kShapeRing = 6,
    kShapeFlare = 8,
    kShapeSpark = 9,
    kShapeExplosion = 10,
    kShapeSnow = 13,
};

// A larger depth is drawn further back, so the below values are positive and the above values
// negative. Eff_Check_Systems takes the first pair in layer mode and the second otherwise.
constexpr float kDepthBelowLayers = 50.0f, kDepthAboveLayers = -15000.0f;
constexpr float kDepthBelow = 100000.0f, kDepthAbove = -100000.0f;

// Brings any size into 0 to 2, so that it can index the three-entry tables unchecked: 0 gives 0, 2
// gives 2, and 1, 7 or -3 give 1.
int SizeIndex(int size) { return size == 0 ? 0 : size == 2 ? 2 : 1; }

// A life in steps at the frame-rate factor, to the nearest step.
int Life(double steps, float f) { return Particle_ToInt(std::round(steps / f)); }

// Dividing by the factor lengthens lives at higher frame rates: at 0.5 a life of 10 to 15 steps
// becomes 20 to 30.
void SetLife(int type, double min, double max, float f) { ParticleType_Life(type, Life(min, f), Life(max, f)); }

// A random fixed angle per particle: no turning, no wobble, and not tied to the direction of
// motion.
void AnyOrientation(int type) { ParticleType_Orientation(type, 0, 360, 0, 0, false); }

struct Effect {
    int system;
    float x, y;
    int size;  // 0 small, 1 medium, 2 large
    uint32_t colour;
    // Eff_FrameFactor at the time of the call, above 0 and at most 1.
    float f;
};

// Twenty moving particles in the given colour around a single black one. The centre gets no speed,
// grows twice as fast as the others and lives as long as the longest-lived of them can.
void Explosion(const Effect& e)
{
    static const float kSize[3] = {0.1f, 0.3f, 0.4f}, kGrow[3] = {0.05f, 0.1f, 0.2f},
                       kCentreGrow[3] = {0.1f, 0.2f, 0.4f}, kSpeed[3] = {2, 4, 7},
                       kSlow[3] = {-0.1f, -0.18f, -0.2f};
    static const double kLifeMin[3] = {10, 12, 15}, kLifeMax[3] = {15, 17, 20};
    const int i = e.size;
    // The types lie in pairs by size: large (2) uses entries 4 and 5.
    const int main = pt_explosion[2 * i], centre = pt_explosion[2 * i + 1];
    ParticleType_Shape(main, kShapeExplosion);
    ParticleType_Size(main, kSize[i], kSize[i], kGrow[i] * e.f, 0);
    AnyOrientation(main);
    ParticleType_Direction(main, 0, 360, 0, 0);
    ParticleType_Speed(main, kSpeed[i] * e.f, kSpeed[i] * e.f, kSlow[i] * e.f, 0);
    ParticleType_Alpha2(main, 0.6f, 0);
    SetLife(main, kLifeMin[i], kLifeMax[i], e.f);
    ParticleSystem_Particles_Create_Color(e.system, e.x, e.y, main, e.colour, 20);

    ParticleType_Shape(centre, kShapeExplosion);
    ParticleType_Size(centre, kSize[i], kSize[i], kCentreGrow[i] * e.f, 0);
    AnyOrientation(centre);
    ParticleType_Alpha2(centre, 0.8f, 0);
    SetLife(centre, kLifeMax[i], kLifeMax[i], e.f);
    ParticleSystem_Particles_Create_Color(e.system, e.x, e.y, centre, 0, 1);
}

// The ring and the ellipse: a ring shape growing from nothing.
void Ring(const Effect& e, int type, const float (&grow)[3], bool flat)
{
    static const double kLifeMin[3] = {10, 13, 18}, kLifeMax[3] = {12, 15, 20};
    const int i = e.size;
    ParticleType_Shape(type, kShapeRing);
    ParticleType_Alpha2(type, 1, 0);
    // Growth per step shrinks with the factor while the life stretches, so the final size holds. A
    // small ring living 12 steps reaches 0.15 * 12 = 1.8; at factor 0.5 it is 0.075 * 24 = 1.8
    // again.
    ParticleType_Size(type, 0, 0, grow[i] * e.f, 0);
    // Halving the vertical scale turns the ring into the ellipse.
    if (flat) ParticleType_Scale(type, 1, 0.5f);
    SetLife(type, kLifeMin[i], kLifeMax[i], e.f);
    ParticleSystem_Particles_Create_Color(e.system, e.x, e.y, type, e.colour, 1);
}

// As the sizes share one type, they differ only by the settings written here just before the
// release and by the particle count.
void Firework(const Effect& e)
{
    static const float kSpeedMax[3] = {3, 6, 8}, kGravity[3] = {0.1f, 0.15f, 0.17f};
    static const double kLifeMin[3] = {15, 20, 30}, kLifeMax[3] = {25, 30, 40};
    static const int kCount[3] = {75, 150, 250};
    const int i = e.size;
    // Every size releases the medium type.
    const int type = pt_firework[1];
    ParticleType_Shape(type, kShapeFlare);
    ParticleType_Size(type, 0.1f, 0.2f, 0, 0);
    ParticleType_Speed(type, 0.5f * e.f, kSpeedMax[i] * e.f, 0, 0);
    ParticleType_Direction(type, 0, 360, 0, 0);
    ParticleType_Alpha2(type, 1, 0.4f);
    SetLife(type, kLifeMin[i], kLifeMax[i], e.f);
    // Direction 270 points down the screen, so the sparks rain back after bursting outwards.
    ParticleType_Gravity(type, kGravity[i] * e.f, 270);
    ParticleSystem_Particles_Create_Color(e.system, e.x, e.y, type, e.colour, kCount[i]);
}

void Smoke(const Effect& e, bool rising)
{
    static const float kSizeMin[3] = {0.2f, 0.4f, 0.4f}, kSizeMax[3] = {0.4f, 0.7f, 1.0f};
    static const float kRiseMin[3] = {3, 5, 6}, kRiseMax[3] = {4, 6, 7};
    static const double kLife[3] = {25, 30, 50};
    static const int kCount[3] = {6, 11, 16}, kSpread[3] = {5, 15, 30};
    const int i = e.size;
    const int type = rising ? pt_smokeup[i] : pt_smoke[i];
    ParticleType_Shape(type, kShapeExplosion);
    ParticleType_Size(type, kSizeMin[i], kSizeMax[i], -0.01f * e.f, 0);
    ParticleType_Alpha2(type, 0.4f, 0);
    SetLife(type, kLife[i], kLife[i], e.f);
    // Only the rising types are given a speed. They are separate from the still ones, so one kind
    // of smoke never picks up the other's motion.
    if (rising) {
        ParticleType_Speed(type, kRiseMin[i] * e.f, kRiseMax[i] * e.f, 0, 0);
        ParticleType_Direction(type, 90, 90, 0, 0);
    }
    const int d = kSpread[i];
    for (int n = 0; n < kCount[i]; ++n) {
        // Each particle gets its own place in a square around the position, hence one create call
        // per particle. For small smoke the offset is -5 plus a draw from ZTRandom(10), so roughly
        // -5 to 5.
        const float px = e.x - float(d) + float(ZTRandom(2 * d));
        const float py = e.y - float(d) + float(ZTRandom(2 * d));
        ParticleSystem_Particles_Create_Color(e.system, px, py, type, e.colour, 1);
    }
}

// The star, the spark and the flare: one shrinking shape.
void Shrinking(const Effect& e, const int32_t (&types)[3], int shape)
{
    // The tables match each other: size plus shrink times life comes to zero, as in 0.4 - 0.02 *
    // 20, 0.75 - 0.03 * 25 and 1.2 - 0.04 * 30. Change one and the shape either vanishes early or
    // pops out while still visible.
    static const float kSize[3] = {0.4f, 0.75f, 1.2f}, kShrink[3] = {-0.02f, -0.03f, -0.04f};
    static const double kLife[3] = {20, 25, 30};
    const int i = e.size, type = types[i];
    ParticleType_Shape(type, shape);
    ParticleType_Size(type, kSize[i], kSize[i], kShrink[i] * e.f, 0);
    AnyOrientation(type);
    SetLife(type, kLife[i], kLife[i], e.f);
    ParticleSystem_Particles_Create_Color(e.system, e.x, e.y, type, e.colour, 1);
}

void Cloud(const Effect& e)
{
    static const float kSize[3] = {2, 4, 8};
    const int i = e.size, type = pt_cloud[i];
    ParticleType_Shape(type, kShapeExplosion);
    ParticleType_Size(type, kSize[i], kSize[i], 0, 0);
    ParticleType_Scale(type, 1, 0.5f);
    // Fades in from nothing to 0.3 and out again, so the motionless cloud neither appears nor ends
    // abruptly.
    ParticleType_Alpha3(type, 0, 0.3f, 0);
    SetLife(type, 100, 100, e.f);
    ParticleSystem_Particles_Create_Color(e.system, e.x, e.y, type, e.colour, 1);
}

// Rain and snow fall over the whole running room; the position is not used.
void Rain(const Effect& e)
{
    static const int kCount[3] = {2, 5, 9};
    // The room's size sets both the start positions and the life, so without a running room
    // nothing is released.
    if (Run_Room == nullptr) return;
    const int type = pt_rain;
    ParticleType_Shape(type, kShapeLine);
    ParticleType_Size(type, 0.2f, 0.3f, 0, 0);
    // The last argument makes the angle relative to the motion, so each line points along its
    // fall.
    ParticleType_Orientation(type, 0, 0, 0, 0, true);
    ParticleType_Speed(type, 7 * e.f, 7 * e.f, 0, 0);
    ParticleType_Direction(type, 260, 260, 0, 0);
    ParticleType_Alpha1(type, 0.4f);
    // Long enough to cross the room: at height 600 and factor 1 it is 120 steps of 7, or 840 along
    // the path and about 827 downwards.
    SetLife(type, Run_Room->m_height * 0.2, Run_Room->m_height * 0.2, e.f);
    for (int n = 0; n < kCount[e.size]; ++n) {
        // Direction 260 leans to the left, so drops also start up to a fifth of the width past the
        // right edge to keep that side covered.
        const float px = float(Run_Room->m_width * 1.2 * fZTRandom(1.0));
        // Starts 10 to 30 above the top edge, so drops do not appear in view.
        const float py = float(fZTRandom(20.0) - 30.0);
        ParticleSystem_Particles_Create_Color(e.system, px, py, type, e.colour, 1);
    }
}

void Snow(const Effect& e)
{
    static const int kCount[3] = {1, 3, 7};
    if (Run_Room == nullptr) return;
    const int type = pt_snow;
    ParticleType_Shape(type, kShapeSnow);
    ParticleType_Size(type, 0.1f, 0.25f, 0, 0);
    ParticleType_Alpha1(type, 0.6f);
    AnyOrientation(type);
    ParticleType_Speed(type, 2.5f * e.f, 3 * e.f, 0, 0);
    ParticleType_Direction(type, 240, 300, 0, 20);
    // Snow is slower than rain and needs more steps: at height 600, 300 steps of at least 2.5 give
    // 750 along the path, some 650 downwards at the slantest angle, before wobble.
    SetLife(type, Run_Room->m_height * 0.5, Run_Room->m_height * 0.5, e.f);
    for (int n = 0; n < kCount[e.size]; ++n) {
        // Flakes drift both ways, so the strip overhangs both sides: for a width of 1000 it runs
        // from -60 to 1140.
        const float px = float(Run_Room->m_width * 1.2 * fZTRandom(1.0) - 60.0);
        const float py = float(fZTRandom(20.0) - 30.0);
        ParticleSystem_Particles_Create_Color(e.system, px, py, type, e.colour, 1);
    }
}

// Updates the caller's id in place. The depth is set only on creation, so an existing system keeps
// whatever depth it has.
void MakeSystem(int32_t& id, float depth)
{
    if (ParticleSystem_Exists(id)) return;
    id = ParticleSystem_Create(-1, true);
    ParticleSystem_Depth(id, depth);
}

}  // namespace

namespace {
Effect At(int system, float x, float y, int size, uint32_t colour)
{
    return Effect{system, x, y, SizeIndex(size), colour, Eff_FrameFactor()};
}
const float kRingGrow[3] = {0.15f, 0.25f, 0.4f}, kEllipseGrow[3] = {0.2f, 0.35f, 0.6f};
}  // namespace

// The Eff_Effect functions do not call Eff_Check_Systems, so a direct caller must have had the
// types created first.
void Eff_Effect00(int system, float x, float y, int size, uint32_t colour) { Explosion(At(system, x, y, size, colour)); }
void Eff_Effect01(int system, float x, float y, int size, uint32_t colour)
{
    const Effect e = At(system, x, y, size, colour);
    Ring(e, pt_ring[e.size], kRingGrow, false);
}
void Eff_Effect02(int system, float x, float y, int size, uint32_t colour)
{
    const Effect e = At(system, x, y, size, colour);
    Ring(e, pt_ellipse[e.size], kEllipseGrow, true);
}
void Eff_Effect03(int system, float x, float y, int size, uint32_t colour) { Firework(At(system, x, y, size, colour)); }
void Eff_Effect04(int system, float x, float y, int size, uint32_t colour) { Smoke(At(system, x, y, size, colour), false); }
void Eff_Effect05(int system, float x, float y, int size, uint32_t colour) { Smoke(At(system, x, y, size, colour), true); }
void Eff_Effect06(int system, float x, float y, int size, uint32_t colour)
{
    Shrinking(At(system, x, y, size, colour), pt_star, kShapeStar);
}
void Eff_Effect07(int system, float x, float y, int size, uint32_t colour)
{
    Shrinking(At(system, x, y, size, colour), pt_spark, kShapeSpark);
}
void Eff_Effect08(int system, float x, float y, int size, uint32_t colour)
{
    Shrinking(At(system, x, y, size, colour), pt_flare, kShapeFlare);
}
void Eff_Effect09(int system, float x, float y, int size, uint32_t colour) { Cloud(At(system, x, y, size, colour)); }
void Eff_Effect10(int system, float x, float y, int size, uint32_t colour) { Rain(At(system, x, y, size, colour)); }
void Eff_Effect11(int system, float x, float y, int size, uint32_t colour) { Snow(At(system, x, y, size, colour)); }

void Eff_Check_Systems()
{
    MakeSystem(ps_below, g_isVarnel ? kDepthBelowLayers : kDepthBelow);
    MakeSystem(ps_above, g_isVarnel ? kDepthAboveLayers : kDepthAbove);
    // Tested apart from the systems: a system that has gone is made again without making new
    // types.
    if (!types_created) Eff_Create_Types();
}

// Only reserves ids; shapes, speeds and lives are written when an effect runs. The flag is tested
// by the caller, not here.
void Eff_Create_Types()
{
    types_created = true;
    for (int32_t& type : pt_explosion) type = ParticleType_Create();
    for (int32_t* table : {pt_ring, pt_ellipse, pt_firework, pt_smoke, pt_smokeup, pt_star, pt_spark, pt_flare, pt_cloud})
        for (int i = 0; i < 3; ++i) table[i] = ParticleType_Create();
    pt_rain = ParticleType_Create();
    pt_snow = ParticleType_Create();
}

float Eff_FrameFactor()
{
    int rate;
    if (g_isVarnel) rate = Particle_ToInt(g_GameTimer.GetFPS());
    else if (Run_Room != nullptr) rate = Run_Room->m_speed;
    else return 1.0f;
    // At 30 steps a second or fewer effects run unscaled. This also keeps zero out of the
    // divisions below.
    if (rate < 31 || Fps < 31) return 1.0f;
    // While the measured rate is close to the wanted one, the wanted one is used, so small swings
    // do not alter effects. With 60 wanted, 55 measured gives 30 / 60 = 0.5, but 40 measured gives
    // 30 / 40 = 0.75.
    if (float(rate) / float(Fps) < 1.2f) return 30.0f / float(rate);
    return 30.0f / float(Fps);
}

void Effect_Create(bool below, int kind, float x, float y, int size, uint32_t colour)
{
    using EffectFunction = void (*)(int system, float x, float y, int size, uint32_t colour);
    // The position in the table is the kind number, and the range check follows the table's
    // length.
    static const EffectFunction kEffects[] = {Eff_Effect00, Eff_Effect01, Eff_Effect02, Eff_Effect03,
                                              Eff_Effect04, Eff_Effect05, Eff_Effect06, Eff_Effect07,
                                              Eff_Effect08, Eff_Effect09, Eff_Effect10, Eff_Effect11};
    // Runs before the kind is checked, so even an unknown kind creates the systems and types.
    Eff_Check_Systems();
    if (kind < 0 || kind >= int(std::size(kEffects))) return;
    kEffects[kind](below ? ps_below : ps_above, x, y, size, colour);
}

void Effect_Clear()
{
    ParticleSystem_Particles_Clear(ps_below);
    ParticleSystem_Particles_Clear(ps_above);
}

// Drops the ids without destroying the systems; types_created and the type ids stay as they are.
void Effect_Reset() { ps_below = ps_above = -1; }
