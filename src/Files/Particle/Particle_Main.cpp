/*
 * Keeps particle types and particle systems in two tables indexed by id, and moves the systems
 * forward step by step. A type is a set of ranges and increments: CreateParticle draws a
 * particle's starting values from it, and the update passes look it up again by id, so a changed
 * type also affects particles already alive. An update ages and removes particles, moves them,
 * recomputes size, colour and alpha, then lets the emitters release new ones. A destroyed id
 * leaves a null slot that a later creation may take. Shut-down frees the same tables without going
 * through the rooms.
 */
#include "Files/Particle/Particle_Main.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_Layer.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

// A slot is either null (free id) or owns one record. Creating a type may move the table, so keep
// ids rather than pointers into it.
RParticleType** parttypes = nullptr;
// Length of the table, free slots included; the number of types in use comes from
// CountParticleTypes.
int32_t ptcount = 0;
RParticleSystem** partsystems = nullptr;
int32_t pscount = 0;
int32_t activeParticleEmitters = 0;
bool types_created = false;

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
// The profiler's engine phase of the particle update.
constexpr int kProfileParticleUpdate = 11;

// The lowest free id of a table, growing it by one entry when none is free.
template <typename T> int TakeFreeId(T**& table, int32_t& count)
{
    // Reusing the lowest gap keeps the table short: with slots {A, null, B} the result is 1 and
    // nothing is allocated. The slot still reads as free until the caller stores a record in it,
    // so that must happen before the next call.
    for (int i = 0; i < count; ++i)
        if (table[i] == nullptr) return i;
    // The new slot is set to null at once, since the loops over the table take a non-null entry
    // for a live record.
    table = static_cast<T**>(MemoryManager::ReAlloc(table, sizeof(T*) * size_t(count + 1), __FILE__, __LINE__));
    table[count] = nullptr;
    return count++;
}

// U(a, b): a when the range is empty, else uniform in [a, b).
float Uniform(float a, float b)
{
    // The subtraction is done in double, and the negated test also sends a NaN range to the early
    // return. That return uses up no random number, so whether a range is empty shifts the draws
    // that follow it.
    const double range = double(b) - double(a);
    if (!(range > 0.0)) return a;
    return float(double(a) + range * fZTRandom(1.0));
}

int UniformInt(int32_t a, int32_t b) { return Particle_ToInt(Uniform(float(a), float(b))); }

// How many particles a spawn number gives: n > 0 gives n; n < 0 one with
// chance 1/|n| (one draw); 0 none.
int SpawnCount(int32_t n)
{
    // For n = -4 the draw is scaled to the range 0 to 4 and truncated, which gives 0 for draws
    // below 0.25, one time in four. Negating as a double avoids the overflow that negating the
    // smallest int would cause.
    if (n > 0) return n;
    if (n == 0) return 0;
    return int64_t(-double(n) * fZTRandom(1.0)) == 0 ? 1 : 0;
}

// The triangle wave of the wiggles: from -1 up to 1 and back over 4 x p steps.
float Wave(int64_t k, int p)
{
    // Expects k within 0 to 4 x p, which the callers ensure through Phase. With p = 6, k = 0 gives
    // -1, 6 gives 0, 12 gives 1, 18 gives 0 again and 24 would be back at -1.
    const float m = float(k) / float(p);
    return (m > 2.0f ? 4.0f - m : m) - 1.0f;
}

// a mod n for a non-negative result.
int64_t Phase(int64_t a, int64_t n) { return ((a % n) + n) % n; }

// Minimum and maximum are equal throughout, so a type left at its defaults gives fixed values:
// life 100, size 1, speed 0.
void SetTypeDefaults(RParticleType* t)
{
    t->sprite = -1;
    t->animate = true;
    t->stretch = false;
    t->randomFrame = false;
    t->shape = 0;
    t->sizeMin = t->sizeMax = 1.0f;
    t->sizeIncr = t->sizeWiggle = 0.0f;
    t->xscale = t->yscale = 1.0f;
    t->lifeMin = t->lifeMax = 100;
    t->deathType = t->deathNumber = 0;
    t->stepType = t->stepNumber = 0;
    t->speedMin = t->speedMax = t->speedIncr = t->speedWiggle = 0.0f;
    t->dirMin = t->dirMax = t->dirIncr = t->dirWiggle = 0.0f;
    t->gravAmount = 0.0f;
    // Straight down the screen; it has no effect while the amount is 0.
    t->gravDir = 270.0f;
    t->angMin = t->angMax = t->angIncr = t->angWiggle = 0.0f;
    t->angRelative = false;
    t->colourMode = PARTICLE_COLOUR_ONE;
    // The additive flag and the last three range fields keep their values.
    t->colour[0] = t->colour[1] = t->colour[2] = 0xFFFFFF;
    t->alphaStart = t->alphaMiddle = t->alphaEnd = 1.0f;
}

// Goes by the capacity, not the count, because slots past the count still own records kept for
// reuse. Everything is zeroed afterwards, so a second call finds no slots to walk.
void FreeParticles(RParticleSystem* s)
{
    for (int i = 0; i < s->particleCapacity; ++i) MemoryManager::Free(s->particles[i]);
    MemoryManager::Free(s->particles);
    s->particles = nullptr;
    s->particleCapacity = 0;
    s->particleCount = 0;
}

// Records are freed without touching any room: rooms may be gone already.
void FreeSystemRecord(int id)
{
    // The emitters are destroyed by id, so the table entry has to stay in place until that call is
    // done; it is cleared last.
    RParticleSystem* s = partsystems[id];
    FreeParticles(s);
    ParticleSystem_Emitter_DestroyAll(id);
    MemoryManager::Free(s);
    partsystems[id] = nullptr;
}

// Particles may outlive their types. They keep the type id, and the update passes skip whatever
// needs the type once ParticleType_Data returns null.
void FreeAllTypes()
{
    for (int i = 0; i < ptcount; ++i) MemoryManager::Free(parttypes[i]);
    MemoryManager::Free(parttypes);
    parttypes = nullptr;
    ptcount = 0;
    types_created = false;
}

// Moves the live particles forward over the dead ones, keeping their order.
void RemoveDead(RParticleSystem* s)
{
    // Contents are copied between records and the pointers stay where they are, so each slot keeps
    // its own allocation. With A dead and B, C alive, B is copied into slot 0 and C into slot 1,
    // the count becomes 2, and slot 2 keeps its record for later. A pointer to a particle held
    // across this call may then describe another one.
    int kept = 0;
    for (int i = 0; i < s->particleCount; ++i) {
        RParticle* p = s->particles[i];
        if (!p->alive) continue;
        if (i != kept) *s->particles[kept] = *p;
        ++kept;
    }
    s->particleCount = kept;
}

// The dead are removed even when a spawn error leaves the pass early.
struct RemoveDeadOnExit {
    RParticleSystem* s;
    // The destructor runs on a normal return and during unwinding alike, so the passes that follow
    // never meet a particle with alive unset by HandleLife.
    ~RemoveDeadOnExit() { RemoveDead(s); }
};

// Ages the particles, marks those at the end of their life and spawns what their types ask for.
// The dead stay in place until the function ends, which keeps the indices below "present" stable
// while new particles are being added.
void HandleLife(int id, RParticleSystem* s)
{
    RemoveDeadOnExit compact{s};
    // Particles spawned in this pass are aged from the next update on, so a
    // chain of spawns ends with the pass.
    const int present = s->particleCount;
    for (int i = 0; i < present; ++i) {
        // Fetched through s->particles on each turn instead of from a saved table pointer, because
        // creating particles can replace the table.
        RParticle* p = s->particles[i];
        const RParticleType* t = ParticleType_Data(p->type);
        // Age is raised before the test, so a particle with life 3 passes through ages 1 and 2 and
        // dies in its third update. A life of 0 or less ends at the first one.
        ++p->age;
        if (p->age >= p->life) {
            // Done before the type is looked at: a particle whose type was destroyed still dies on
            // time, it just leaves nothing behind. A dying particle also skips its step spawn.
            p->alive = false;
            if (t == nullptr) continue;
            const int n = SpawnCount(t->deathNumber);
            if (n > 0) ParticleSystem_Particles_Create(id, p->x, p->y, t->deathType, n);
            continue;
        }
        if (t == nullptr) continue;
        // The chance is drawn before the types are compared, so with a negative step number the
        // error below arises just in those steps where the draw succeeds. Death spawns have no
        // such comparison: a type may name itself there, and its successor starts ageing in the
        // next update.
        const int n = SpawnCount(t->stepNumber);
        if (n <= 0) continue;
        if (t->stepType == p->type) {
            ZTError("Error: a particle cannot spawn another of the same type");
            continue;
        }
        ParticleSystem_Particles_Create(id, p->x, p->y, t->stepType, n);
    }
}

// Applies the increments and gravity to the stored speed and direction, then moves the particle by
// a wiggled copy of them. Particles spawned by HandleLife in this same update are already in the
// list and move too.
void HandleMotion(RParticleSystem* s)
{
    for (int i = 0; i < s->particleCount; ++i) {
        RParticle* p = s->particles[i];
        const RParticleType* t = ParticleType_Data(p->type);
        if (t == nullptr) continue;
        p->xprevious = p->x;
        p->yprevious = p->y;
        // Held at zero so that a negative increment brings the particle to rest instead of sending
        // it backwards.
        p->speed = std::max(0.0f, p->speed + t->speedIncr);
        p->direction += t->dirIncr;
        p->angle += t->angIncr;
        // Velocity and gravity are added as vectors and turned back into direction and speed. The
        // y terms are subtracted because y grows downwards while angles run counterclockwise: from
        // rest, amount 0.5 at 270 degrees gives vy = +0.5, a fall.
        if (t->gravAmount != 0.0f) {
            const double d = p->direction * kDegToRad, g = t->gravDir * kDegToRad;
            const float vx = float(p->speed * std::cos(d) + t->gravAmount * std::cos(g));
            const float vy = float(-p->speed * std::sin(d) - t->gravAmount * std::sin(g));
            Vector_To_Direction(vx, vy, &p->direction, &p->speed);
        }
        // The wiggles go into local copies. Written back to the particle, they would add up from
        // step to step instead of swinging about the base values.
        float direction = p->direction, speed = p->speed;
        // One swing takes 24 steps, and the seed shifts its start so that particles born together
        // don't sway in unison. At age 0 with seed 1 the phase is 3, Wave gives -0.5, and a wiggle
        // of 20 turns the direction by -10 degrees. The sum is formed in 64 bits because seed and
        // age are both ints that get scaled and added.
        if (t->dirWiggle != 0.0f) direction += Wave(Phase(int64_t(p->age) + 3 * int64_t(p->seed), 24), 6) * t->dirWiggle;
        // A swing of 20 steps here. It is added after the clamp at zero, so a large wiggle on a
        // slow particle can make this step's speed negative and move it backwards.
        if (t->speedWiggle != 0.0f) speed += Wave(Phase(int64_t(p->age) + 4 * int64_t(p->seed), 20), 5) * t->speedWiggle;
        const double d = direction * kDegToRad;
        p->x += float(std::cos(d) * speed);
        p->y -= float(std::sin(d) * speed);
    }
}

// Runs after ageing, so colour and alpha match the age the particle has at the end of this update.
void HandleShape(RParticleSystem* s)
{
    for (int i = 0; i < s->particleCount; ++i) {
        RParticle* p = s->particles[i];
        const RParticleType* t = ParticleType_Data(p->type);
        if (t == nullptr) continue;
        p->size = std::max(0.0f, p->size + t->sizeIncr);
        Compute_Color(p);
        if (p->life >= 1) {
            // d runs from 0 at birth towards 2 at death, with the middle alpha at 1. With life
            // 100, age 25 gives 0.5, halfway from start to middle, and age 75 gives 1.5, halfway
            // from middle to end.
            const float d = float(p->age) * 2.0f / float(p->life);
            p->alpha = d < 1.0f ? (1.0f - d) * t->alphaStart + d * t->alphaMiddle
                                : (d - 1.0f) * t->alphaEnd + (2.0f - d) * t->alphaMiddle;
        } else {
            p->alpha = t->alphaMiddle;
        }
    }
}

// Looks the system up by id again around every burst instead of holding a pointer, so the loop
// ends if the system has gone from the table.
void HandleStreams(int id)
{
    for (int e = 0; partsystems[id] != nullptr && e < partsystems[id]->emitterLength; ++e) {
        const RParticleEmitter* emitter = partsystems[id]->emitters[e];
        // A negative number is passed on as it is; it stands for a chance, not for an idle stream.
        if (emitter == nullptr || !emitter->exists || emitter->number == 0) continue;
        ParticleSystem_Emitter_Burst(id, e, emitter->type, emitter->number);
    }
}

// Frees nothing and zeroes the emitter counts, so particles and emitters must be released first.
// The element id and the room flag are left alone, as a cleared system keeps its place in the
// room.
void ResetSystem(RParticleSystem* s)
{
    s->emitterLength = s->emitterCount = 0;
    s->oldToNew = true;
    s->depth = 0.0f;
    s->xdraw = s->ydraw = 0.0f;
    s->automaticUpdate = true;
    s->automaticDraw = true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Types

RParticleType* ParticleType_Data(int type)
{
    // The check behind the type functions here: a bad or destroyed id yields null, and the setters
    // then do nothing without reporting it.
    if (type < 0 || type >= ptcount) return nullptr;
    return parttypes[type];
}

int ParticleType_Create()
{
    const int id = TakeFreeId(parttypes, ptcount);
    auto* t = static_cast<RParticleType*>(MemoryManager::Alloc(sizeof(RParticleType), __FILE__, __LINE__, true));
    SetTypeDefaults(t);
    parttypes[id] = t;
    return id;
}

bool ParticleType_Exists(int type) { return ParticleType_Data(type) != nullptr; }

// The id stays valid, and live particles of this type follow the default increments from their
// next update.
void ParticleType_Clear(int type)
{
    if (RParticleType* t = ParticleType_Data(type)) SetTypeDefaults(t);
}

void ParticleType_Destroy(int type)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        MemoryManager::Free(t);
        // The table keeps its length and the id becomes free. Live particles still carry it: they
        // age without moving until a new type takes the id, and then they follow that one.
        parttypes[type] = nullptr;
    }
}

void ParticleType_Shape(int type, int shape)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->shape = shape;
        // A valid sprite would be drawn in place of the shape, so choosing a shape has to drop it.
        t->sprite = -1;
    }
}

void ParticleType_Sprite(int type, int sprite, bool animate, bool stretch, bool random)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->sprite = sprite;
        t->animate = animate;
        t->stretch = stretch;
        t->randomFrame = random;
    }
}

// Minimum and maximum matter at birth alone, while the increment is read in every update and so
// also acts on particles already alive. The speed, direction and orientation setters divide the
// same way.
void ParticleType_Size(int type, float min, float max, float increment, float wiggle)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->sizeMin = min;
        t->sizeMax = max;
        t->sizeIncr = increment;
        t->sizeWiggle = wiggle;
    }
}

void ParticleType_Scale(int type, float xscale, float yscale)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->xscale = xscale;
        t->yscale = yscale;
    }
}

void ParticleType_Life(int type, int min, int max)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->lifeMin = min;
        t->lifeMax = max;
    }
}

// The number comes before the type here, as in ParticleType_Death; swapping the two ints would
// compile unnoticed.
void ParticleType_Step(int type, int number, int stepType)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->stepNumber = number;
        t->stepType = stepType;
    }
}

void ParticleType_Death(int type, int number, int deathType)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->deathNumber = number;
        t->deathType = deathType;
    }
}

void ParticleType_Speed(int type, float min, float max, float increment, float wiggle)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->speedMin = min;
        t->speedMax = max;
        t->speedIncr = increment;
        t->speedWiggle = wiggle;
    }
}

void ParticleType_Direction(int type, float min, float max, float increment, float wiggle)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->dirMin = min;
        t->dirMax = max;
        t->dirIncr = increment;
        t->dirWiggle = wiggle;
    }
}

void ParticleType_Orientation(int type, float min, float max, float increment, float wiggle, bool relative)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->angMin = min;
        t->angMax = max;
        t->angIncr = increment;
        t->angWiggle = wiggle;
        t->angRelative = relative;
    }
}

void ParticleType_Gravity(int type, float amount, float direction)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->gravAmount = amount;
        t->gravDir = direction;
    }
}

// The other colour slots keep their old contents, which this mode does not read.
void ParticleType_Color1(int type, uint32_t colour)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->colourMode = PARTICLE_COLOUR_ONE;
        t->colour[0] = colour;
    }
}

void ParticleType_Color2(int type, uint32_t colour1, uint32_t colour2)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->colourMode = PARTICLE_COLOUR_TWO;
        t->colour[0] = colour1;
        t->colour[1] = colour2;
    }
}

void ParticleType_Color3(int type, uint32_t colour1, uint32_t colour2, uint32_t colour3)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->colourMode = PARTICLE_COLOUR_THREE;
        t->colour[0] = colour1;
        t->colour[1] = colour2;
        t->colour[2] = colour3;
    }
}

// The mix is picked once at birth: Compute_Color leaves the colour unchanged in this mode once the
// particle has aged.
void ParticleType_Color_Mix(int type, uint32_t colour1, uint32_t colour2)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->colourMode = PARTICLE_COLOUR_MIX;
        t->colour[0] = colour1;
        t->colour[1] = colour2;
    }
}

namespace {
void SetRanges(int type, int32_t mode, const int32_t (&ranges)[6])
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->colourMode = mode;
        // The ints are stored in unsigned slots and converted back when drawn from, so a negative
        // bound survives the round trip.
        for (int i = 0; i < 6; ++i) t->colour[i] = uint32_t(ranges[i]);
    }
}
}  // namespace

void ParticleType_Color_RGB(int type, int rmin, int rmax, int gmin, int gmax, int bmin, int bmax)
{
    // Lows go to slots 0, 2 and 4 with the matching highs right after them, the pairs
    // Compute_Color reads.
    SetRanges(type, PARTICLE_COLOUR_RGB, {rmin, rmax, gmin, gmax, bmin, bmax});
}

void ParticleType_Color_HSV(int type, int hmin, int hmax, int smin, int smax, int vmin, int vmax)
{
    SetRanges(type, PARTICLE_COLOUR_HSV, {hmin, hmax, smin, smax, vmin, vmax});
}

void ParticleType_Alpha1(int type, float a) { ParticleType_Alpha3(type, a, a, a); }

// With the mean in the middle, the two halves of the alpha curve form one straight line: 1 to 0
// passes through 0.5 at half the life.
void ParticleType_Alpha2(int type, float a, float b) { ParticleType_Alpha3(type, a, (a + b) / 2.0f, b); }

void ParticleType_Alpha3(int type, float a, float b, float c)
{
    if (RParticleType* t = ParticleType_Data(type)) {
        t->alphaStart = a;
        t->alphaMiddle = b;
        t->alphaEnd = c;
    }
}

void ParticleType_Blend(int type, bool additive)
{
    if (RParticleType* t = ParticleType_Data(type)) t->additive = additive;
}

// Both outputs are written unconditionally, so neither pointer may be null. Slots {A, null, B,
// null} give 2 in use, highest index 2 and length 4.
int CountParticleTypes(int* maxIndex, int* allocated)
{
    int used = 0;
    *maxIndex = -1;
    for (int i = 0; i < ptcount; ++i)
        if (parttypes[i] != nullptr) ++used, *maxIndex = i;
    *allocated = ptcount;
    return used;
}

// ---------------------------------------------------------------------------
// Systems

RParticleSystem* ParticleSystem_Data(int system)
{
    if (system < 0 || system >= pscount) return nullptr;
    return partsystems[system];
}

int ParticleSystem_Create(int layer, bool persistent)
{
    CLayerParticleElement* element = nullptr;
    float layerDepth = 0.0f;
    // Comes before an id is taken, so a failed placement returns with the table unchanged.
    if (g_isVarnel && !ParticleSystem_PlaceNewElement(layer, &element, &layerDepth)) return -1;
    const int id = TakeFreeId(partsystems, pscount);
    auto* s = static_cast<RParticleSystem*>(MemoryManager::Alloc(sizeof(RParticleSystem), __FILE__, __LINE__, true));
    s->elementID = -1;
    // Stored before the clear, which finds the system by its id. The clear also frees what the
    // record points to, so it relies on the fresh record having no particles or emitters.
    partsystems[id] = s;
    ParticleSystem_Clear(id, false);
    if (g_isVarnel) {
        ParticleSystem_AttachElement(s, id, element);
        s->belongsToRoom = !persistent;
        // Has to follow the clear, which resets the depth to 0. For layer -1 the depth stays 0.
        if (layer != -1) s->depth = layerDepth;
    }
    return id;
}

bool ParticleSystem_Exists(int system) { return ParticleSystem_Data(system) != nullptr; }

// Drops particles and emitters and restores the default settings, while the id and the record stay
// in use.
void ParticleSystem_Clear(int system, bool rehome)
{
    RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr) return;
    FreeParticles(s);
    ParticleSystem_Emitter_DestroyAll(system);
    ResetSystem(s);
    if (rehome && g_isVarnel) ParticleSystem_RehomeElement(s, system);
}

void ParticleSystem_Destroy(int system)
{
    RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr) return;
    ParticleSystem_Clear(system, false);
    // The element is dropped while the record still exists, since the call reads it; the record is
    // freed afterwards.
    if (g_isVarnel) ParticleSystem_DropElement(s, system);
    FreeSystemRecord(system);
}

void ParticleSystem_DestroyAll()
{
    // Unused ids are passed over inside ParticleSystem_Destroy. With the table gone, new systems
    // are numbered from 0 again.
    for (int i = 0; i < pscount; ++i) ParticleSystem_Destroy(i);
    MemoryManager::Free(partsystems);
    partsystems = nullptr;
    pscount = 0;
}

void ParticleSystem_DrawOrder(int system, bool oldToNew)
{
    if (RParticleSystem* s = ParticleSystem_Data(system)) s->oldToNew = oldToNew;
}

void ParticleSystem_Position(int system, float x, float y)
{
    if (RParticleSystem* s = ParticleSystem_Data(system)) {
        s->xdraw = x;
        s->ydraw = y;
    }
}

void ParticleSystem_AutomaticUpdate(int system, bool on)
{
    if (RParticleSystem* s = ParticleSystem_Data(system)) s->automaticUpdate = on;
}

void ParticleSystem_AutomaticDraw(int system, bool on)
{
    if (RParticleSystem* s = ParticleSystem_Data(system)) s->automaticDraw = on;
}

// The order of the passes matters. Particles spawned by age or death are moved and shaped in the
// same update, whereas stream particles come last and stay at their starting position and age 0
// until the next one.
void ParticleSystem_Update(int system)
{
    RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr) return;
    HandleLife(system, s);
    HandleMotion(s);
    HandleShape(s);
    HandleStreams(system);
}

void ParticleSystem_UpdateAll()
{
    ProfileSection section(kProfileParticleUpdate);
    for (int i = 0; i < pscount; ++i) {
        const RParticleSystem* s = partsystems[i];
        // Systems with automatic updating off advance just when ParticleSystem_Update is called
        // for them directly.
        if (s != nullptr && s->automaticUpdate) ParticleSystem_Update(i);
    }
}

void ParticleSystem_Particles_Clear(int system)
{
    // Releases the storage as well as the particles; emitters and settings stay, so streams go on
    // filling the system.
    if (RParticleSystem* s = ParticleSystem_Data(system)) FreeParticles(s);
}

int ParticleSystem_Particles_Count(int system)
{
    const RParticleSystem* s = ParticleSystem_Data(system);
    return s != nullptr ? s->particleCount : 0;
}

int CountParticleSystems(int* maxIndex, int* allocated)
{
    int used = 0;
    *maxIndex = -1;
    for (int i = 0; i < pscount; ++i)
        if (partsystems[i] != nullptr) ++used, *maxIndex = i;
    *allocated = pscount;
    return used;
}

// ---------------------------------------------------------------------------
// One particle

void CreateParticle(float x, float y, int type, RParticle* p)
{
    const RParticleType* t = ParticleType_Data(type);
    // Leaves p untouched, the alive flag included, so a caller can't count on a filled record for
    // an unknown type.
    if (t == nullptr) return;
    p->alive = true;
    p->type = type;
    p->x = p->xprevious = x;
    p->y = p->yprevious = y;
    // The order of the random draws below is part of the behaviour.
    p->speed = Uniform(t->speedMin, t->speedMax);
    p->direction = Uniform(t->dirMin, t->dirMax);
    p->angle = Uniform(t->angMin, t->angMax);
    p->life = UniformInt(t->lifeMin, t->lifeMax);
    // Type and age must be set before Compute_Color, which picks the starting colour from the type
    // when the age is 0.
    p->age = 0;
    Compute_Color(p);
    p->alpha = t->alphaStart;
    p->size = Uniform(t->sizeMin, t->sizeMax);
    // A random number is used up here just when the type asks for a random frame.
    p->frameOffset = t->randomFrame ? int32_t(ZTRandom(10000)) : 0;
    p->seed = int32_t(ZTRandom(100000));
}

void Compute_Color(RParticle* p)
{
    const RParticleType* t = ParticleType_Data(p->type);
    if (t == nullptr) return;
    // An aged particle changes colour in the two- and three-colour modes alone; the others keep
    // what they drew at birth. With three colours and life 100, age 75 gives k = 1.5, an even
    // blend of the second and third.
    if (p->age > 0 && p->life > 0) {
        if (t->colourMode == PARTICLE_COLOUR_TWO) {
            const float k = std::min(1.0f, float(p->age) / float(p->life));
            p->colour = Color_Merge(t->colour[0], t->colour[1], k);
        } else if (t->colourMode == PARTICLE_COLOUR_THREE) {
            const float k = std::min(2.0f, float(p->age) * 2.0f / float(p->life));
            p->colour = k < 1.0f ? Color_Merge(t->colour[0], t->colour[1], k)
                                 : Color_Merge(t->colour[1], t->colour[2], k - 1.0f);
        }
        return;
    }
    // The range fields hold the script's integers.
    auto component = [&](int low) { return UniformInt(int32_t(t->colour[low]), int32_t(t->colour[low + 1])); };
    switch (t->colourMode) {
    case PARTICLE_COLOUR_ONE:
    case PARTICLE_COLOUR_TWO:
    case PARTICLE_COLOUR_THREE: p->colour = t->colour[0]; break;
    case PARTICLE_COLOUR_RGB: {
        // Separate declarators are evaluated from left to right, which fixes the order of the
        // draws. As arguments of one call their order would be unspecified.
        const int r = component(0), g = component(2), b = component(4);
        p->colour = Color_RGBToColor(Color_RGB(r, g, b));
        break;
    }
    case PARTICLE_COLOUR_HSV: {
        const int h = component(0), s = component(2), v = component(4);
        p->colour = Color_HSVToColor(Color_HSV(float(h), float(s), float(v)));
        break;
    }
    case PARTICLE_COLOUR_MIX: p->colour = Color_Merge(t->colour[0], t->colour[1], float(fZTRandom(1.0))); break;
    default: break;
    }
}

float MyRandom(float min, float max, int distribution)
{
    // An empty range returns without using up a random number. Distribution values other than the
    // two Gaussian ones count as linear.
    if (!(double(max) - double(min) > 0.0)) return min;
    if (distribution != DISTRIBUTION_GAUSSIAN && distribution != DISTRIBUTION_INVGAUSSIAN) return Uniform(min, max);
    float g = 0.0f;
    // Rejection sampling: g is uniform between -3 and 3 and is kept with probability exp(-g*g/2),
    // which leaves a bell curve cut off at three deviations. Roughly four tries in ten succeed, so
    // the number of random draws varies from call to call.
    for (;;) {
        g = float((fZTRandom(1.0) - 0.5) * 6.0);
        const double e = std::exp(-0.5 * double(g) * double(g));
        if (fZTRandom(1.0) < e) break;
    }
    const double range = double(max) - double(min);
    // Maps -3..3 onto the range: for 0 to 100, g = 0 gives 50 and g = 1.5 gives 75.
    if (distribution == DISTRIBUTION_GAUSSIAN) return float(min + range * ((g + 3.0) * 0.16666667));
    // Moving the negative half up by 6 puts the peak at both ends of the range and the thin tails
    // in the middle: for 0 to 100, g = 0.6 gives 10 and g = -0.6 gives 90.
    if (g < 0.0f) g += 6.0f;
    return float(min + range * (g * 0.16666667));
}

void Vector_To_Direction(float x, float y, float* direction, float* speed)
{
    double d;
    if (x != 0.0f) {
        const double a = std::atan2(double(y), double(x)) * 180.0 / 3.14159265358979323846;
        // y grows downwards, so the angle is negated to run counterclockwise: (1, 1) has a = 45
        // and gives 315, and (1, -1) has a = -45 and gives 45.
        d = a <= 0.0 ? -a : 360.0 - a;
    } else {
        // A zero vector lands here as well and gets direction 90 with speed 0.
        d = y > 0.0f ? 270.0 : 90.0;
    }
    d -= std::floor(d / 360.0) * 360.0;
    *direction = float(d);
    *speed = float(std::sqrt(double(x) * x + double(y) * y));
}

void Direction_To_Vector(float direction, float speed, float* x, float* y)
{
    // The inverse of Vector_To_Direction, with y negated for the screen: 90 degrees at speed 2
    // gives x near 0 and y = -2.
    const double d = direction * kDegToRad;
    *x = float(std::cos(d) * speed);
    *y = float(-std::sin(d) * speed);
}

// ---------------------------------------------------------------------------
// Start-up and shut-down

void INITIALIZE_Particle_Main()
{
    FreeAllTypes();
    ParticleSystem_DestroyAll();
    Effect_Reset();
}

void FINALIZE_Particle_Main()
{
    // Uses FreeSystemRecord rather than ParticleSystem_Destroy, which would go to the system's
    // layer element.
    for (int i = 0; i < pscount; ++i)
        if (partsystems[i] != nullptr) FreeSystemRecord(i);
    MemoryManager::Free(partsystems);
    partsystems = nullptr;
    pscount = 0;
    FreeAllTypes();
    Effect_Reset();
    ParticleSystem_FreeLayerNames();
    Part_FreeTextures();
}
