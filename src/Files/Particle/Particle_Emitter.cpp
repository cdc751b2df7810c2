// Emitters (regions that release particles once or every step) and the
// creation of particles by count.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Particle/Particle_Main.h"
#include "Platform/MemoryManager.h"

// 4,194,304 particles; ResizeParticles also holds the capacity to the int32_t range.
int64_t g_MaxParticlesPerSystem = int64_t(1) << 22;

namespace {

// Checks only the index, so the record returned may be a destroyed emitter's; LiveEmitter filters
// those out.
RParticleEmitter* EmitterOf(RParticleSystem* s, int emitter)
{
    if (s == nullptr || emitter < 0 || emitter >= s->emitterLength) return nullptr;
    return s->emitters[emitter];
}

RParticleEmitter* LiveEmitter(int system, int emitter)
{
    RParticleEmitter* e = EmitterOf(ParticleSystem_Data(system), emitter);
    return e != nullptr && e->exists ? e : nullptr;
}

// Makes the pointer array hold wanted entries (capped), new ones empty.
// False when the cap leaves no room past the live count.
bool ResizeParticles(RParticleSystem* s, int64_t wanted)
{
    // Worked out in 64 bits, so a live count plus a large request cannot wrap before it is capped.
    wanted = std::min({wanted, g_MaxParticlesPerSystem, int64_t(INT32_MAX)});
    if (wanted <= s->particleCount) {
        dbg_csol->Output("part_particles_create :: a particle system holds at most %lld particles\n",
                         static_cast<long long>(g_MaxParticlesPerSystem));
        return false;
    }
    const auto length = int32_t(wanted);
    // Only the array of pointers moves; the particle records stay where they are. New entries must
    // be null, because CreateMany reads a non-null entry as a record it can reuse.
    s->particles = static_cast<RParticle**>(
        MemoryManager::ReAlloc(s->particles, sizeof(RParticle*) * size_t(length), __FILE__, __LINE__));
    // Callers only grow the array.
    if (length > s->particleCapacity)
        std::memset(s->particles + s->particleCapacity, 0, sizeof(RParticle*) * size_t(length - s->particleCapacity));
    s->particleCapacity = length;
    return true;
}

// Common to both create calls: a null colour leaves the one CreateParticle set. A number of zero
// or less creates nothing.
void CreateMany(int system, float x, float y, int type, const uint32_t* colour, int number)
{
    RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr) {
        dbg_csol->Output("part_particles_create :: particle system does not exist!\n");
        return;
    }
    if (!ParticleType_Exists(type)) {
        dbg_csol->Output("part_particles_create :: particle type does not exist!\n");
        return;
    }
    for (int i = 0; i < number; ++i) {
        // Grows by 100 at a time: 250 particles in an empty system with no capacity grow it at 0,
        // 100 and 200. At the cap the loop ends and the particles already made stay.
        if (s->particleCount >= s->particleCapacity && !ResizeParticles(s, int64_t(s->particleCount) + 100)) return;
        // Taken after the resize, which may move the array, and by reference, so that a new record
        // is stored in the array itself.
        RParticle*& slot = s->particles[s->particleCount++];
        // A record left by dead particles is taken as a new zero-filled one.
        if (slot != nullptr) std::memset(slot, 0, sizeof(RParticle));
        else slot = static_cast<RParticle*>(MemoryManager::Alloc(sizeof(RParticle), __FILE__, __LINE__, true));
        CreateParticle(x, y, type, slot);
        // Has to follow CreateParticle to override the type's colour.
        if (colour != nullptr) slot->colour = *colour;
    }
}

}  // namespace

int ParticleSystem_Emitter_Create(int system)
{
    RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr) return -1;
    // Takes the first destroyed slot before growing the array, so the id of a destroyed emitter
    // can be handed out again.
    int slot = 0;
    while (slot < s->emitterLength && s->emitters[slot]->exists) ++slot;
    if (slot == s->emitterLength) {
        s->emitters = static_cast<RParticleEmitter**>(MemoryManager::ReAlloc(
            s->emitters, sizeof(RParticleEmitter*) * size_t(slot + 1), __FILE__, __LINE__));
        s->emitters[slot] =
            static_cast<RParticleEmitter*>(MemoryManager::Alloc(sizeof(RParticleEmitter), __FILE__, __LINE__, true));
        s->emitterLength = s->emitterCount = slot + 1;
    }
    // A reused slot does not keep the old settings.
    std::memset(s->emitters[slot], 0, sizeof(RParticleEmitter));
    s->emitters[slot]->exists = true;
    ++activeParticleEmitters;
    return slot;
}

bool ParticleSystem_Emitter_Exists(int system, int emitter) { return LiveEmitter(system, emitter) != nullptr; }

// Resets region and stream settings but keeps the emitter alive under its id, so the active count
// does not change.
void ParticleSystem_Emitter_Clear(int system, int emitter)
{
    if (RParticleEmitter* e = LiveEmitter(system, emitter)) {
        std::memset(e, 0, sizeof(RParticleEmitter));
        e->exists = true;
    }
}

void ParticleSystem_Emitter_Destroy(int system, int emitter)
{
    if (RParticleEmitter* e = LiveEmitter(system, emitter)) {
        // The record stays allocated for ParticleSystem_Emitter_Create to reuse. As LiveEmitter no
        // longer finds it, a second destroy cannot lower the count twice.
        e->exists = false;
        --activeParticleEmitters;
    }
}

void ParticleSystem_Emitter_DestroyAll(int system)
{
    RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr) return;
    for (int i = 0; i < s->emitterLength; ++i) {
        // Destroyed emitters were already taken off the count, but their records still have to be
        // freed.
        if (s->emitters[i]->exists) --activeParticleEmitters;
        MemoryManager::Free(s->emitters[i]);
    }
    MemoryManager::Free(s->emitters);
    s->emitters = nullptr;
    s->emitterLength = s->emitterCount = 0;
}

void ParticleSystem_Emitter_Region(int system, int emitter, float xmin, float xmax, float ymin, float ymax, int shape,
                                   int distribution)
{
    if (RParticleEmitter* e = LiveEmitter(system, emitter)) {
        e->xmin = xmin;
        e->xmax = xmax;
        e->ymin = ymin;
        e->ymax = ymax;
        e->shape = shape;
        e->distribution = distribution;
    }
}

void ParticleSystem_Emitter_Burst(int system, int emitter, int type, int number)
{
    RParticleSystem* s = ParticleSystem_Data(system);
    const RParticleEmitter* e = LiveEmitter(system, emitter);
    // A live emitter implies that its system exists, so s needs no check of its own.
    if (e == nullptr) return;
    // Widened first, because negating the lowest int would overflow. A number of -4 releases one
    // particle in about a quarter of the calls.
    int64_t n = number;
    if (n < 0) {
        // One particle with chance 1/|n|.
        if (ZTRandom(int(std::min<int64_t>(-n, INT32_MAX))) != 0) return;
        n = 1;
    }
    if (n == 0) return;
    // Makes room for the whole burst at once instead of in steps of 100.
    if (int64_t(s->particleCount) + n >= s->particleCapacity && !ResizeParticles(s, s->particleCount + n)) return;
    // When the cap granted less than asked, the burst is cut to what fits: 95 live with a capacity
    // of 100 turns 10 into 5.
    n = std::min<int64_t>(n, s->particleCapacity - s->particleCount);
    const RParticleEmitter region = *e;
    // Only accepted points count. A point outside the shape is drawn again, so the burst still
    // releases n particles; with uniform draws the ellipse keeps about 79% and the diamond half.
    for (int64_t made = 0; made < n;) {
        float fx = MyRandom(0.0f, 1.0f, region.distribution);
        float fy = MyRandom(0.0f, 1.0f, region.distribution);
        if (region.distribution == DISTRIBUTION_INVGAUSSIAN && region.shape != EMITTER_SHAPE_LINE) {
            // One axis becomes uniform, or only the corners would fill.
            const double r1 = fZTRandom(1.0), r2 = fZTRandom(1.0);
            if (r1 < 0.5) fx = float(r2);
            else fy = float(r2);
        }
        // Shapes are tested in the unit square around its centre and stretched to the region
        // afterwards. The point (0.9, 0.9) fails both tests: 0.32 is over 0.25 and 0.8 is over
        // 0.5.
        const float dx = fx - 0.5f, dy = fy - 0.5f;
        if (region.shape == EMITTER_SHAPE_ELLIPSE && dx * dx + dy * dy > 0.25f) continue;
        if (region.shape == EMITTER_SHAPE_DIAMOND && std::fabs(dx) + std::fabs(dy) > 0.5f) continue;
        // One value for both axes puts the point on the diagonal from (xmin, ymin) to (xmax,
        // ymax).
        if (region.shape == EMITTER_SHAPE_LINE) fy = fx;
        ParticleSystem_Particles_Create(system, region.xmin + (region.xmax - region.xmin) * fx,
                                        region.ymin + (region.ymax - region.ymin) * fy, type, 1);
        ++made;
    }
}

void ParticleSystem_Emitter_Stream(int system, int emitter, int type, int number)
{
    RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr) {
        dbg_csol->Output("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    RParticleEmitter* e = EmitterOf(s, emitter);
    if (e == nullptr) {
        dbg_csol->Output("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    // Releases nothing here, only records what to stream.
    e->type = type;
    e->number = number;
}

void ParticleSystem_Particles_Create(int system, float x, float y, int type, int number)
{
    CreateMany(system, x, y, type, nullptr, number);
}

void ParticleSystem_Particles_Create_Color(int system, float x, float y, int type, uint32_t colour, int number)
{
    // Passed by address, so colour 0 (black) still counts as a colour given.
    CreateMany(system, x, y, type, &colour, number);
}
