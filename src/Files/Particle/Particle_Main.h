// Particle types and systems: the two id tables, the type settings, the
// creation of one particle, the per-step update, the random distributions,
// and the emitters and creation by count that release particles into a
// system. Angles are degrees (0 right, 90 up the screen), speeds pixels per
// step, ages and lives steps.
#pragma once

#include <cstdint>

struct RParticleType {
    int32_t sprite;  // -1, or a sprite that does not exist: the shape is drawn
    bool animate;
    bool stretch;
    bool randomFrame;
    int32_t shape;
    float sizeMin, sizeMax, sizeIncr, sizeWiggle;
    float xscale, yscale;
    int32_t lifeMin, lifeMax;
    int32_t deathType, deathNumber;  // negative number n: one particle with chance 1/|n|
    int32_t stepType, stepNumber;
    float speedMin, speedMax, speedIncr, speedWiggle;
    float dirMin, dirMax, dirIncr, dirWiggle;
    float gravAmount, gravDir;
    float angMin, angMax, angIncr, angWiggle;
    bool angRelative;
    int32_t colourMode;  // PARTICLE_COLOUR_*
    // Colours 1 to 3 (modes 0, 1, 2, 5), or the low and high ends of the
    // three components in the order red/hue min, max, green/saturation min,
    // max, blue/value min, max (modes 3 and 4).
    uint32_t colour[6];
    float alphaStart, alphaMiddle, alphaEnd;
    bool additive;
};

enum : int32_t {
    PARTICLE_COLOUR_ONE = 0,
    PARTICLE_COLOUR_TWO = 1,
    PARTICLE_COLOUR_THREE = 2,
    PARTICLE_COLOUR_RGB = 3,
    PARTICLE_COLOUR_HSV = 4,
    PARTICLE_COLOUR_MIX = 5,
};

struct RParticle {
    bool alive;
    int32_t type;
    int32_t age;
    int32_t life;
    float x, y;  // relative to the system's position
    float xprevious, yprevious;
    float speed;
    float direction;
    float angle;
    uint32_t colour;
    float alpha;
    float size;
    int32_t frameOffset;
    int32_t seed;  // phases the particle's wiggles
};

enum : int32_t {
    EMITTER_SHAPE_RECTANGLE = 0,
    EMITTER_SHAPE_ELLIPSE = 1,
    EMITTER_SHAPE_DIAMOND = 2,
    EMITTER_SHAPE_LINE = 3,
};

enum : int32_t {
    DISTRIBUTION_LINEAR = 0,
    DISTRIBUTION_GAUSSIAN = 1,
    DISTRIBUTION_INVGAUSSIAN = 2,
};

struct RParticleEmitter {
    bool exists;
    int32_t number;  // stream: particles per step; negative n: one with chance 1/|n|
    float xmin, xmax, ymin, ymax;
    int32_t distribution;
    int32_t shape;
    int32_t type;  // stream type
};

struct RParticleSystem {
    int32_t particleCapacity;
    RParticle** particles;  // oldest first; slots past the count may hold dead records
    int32_t particleCount;
    int32_t emitterLength;
    RParticleEmitter** emitters;
    int32_t emitterCount;
    bool oldToNew;
    float depth;
    float xdraw, ydraw;
    bool automaticUpdate;
    bool automaticDraw;
    int32_t elementID;     // its particle element on a room layer; -1 none
    bool belongsToRoom;    // freed when its room ends
};

extern RParticleType** parttypes;
extern int32_t ptcount;
extern RParticleSystem** partsystems;
extern int32_t pscount;
extern int32_t activeParticleEmitters;
extern bool types_created;

// No system holds more particles than this: sizes from scripts are capped
// here, in 64 bits, before anything is allocated. 4,194,304 by default.
extern int64_t g_MaxParticlesPerSystem;

// Truncation toward zero that saturates at the int range; NaN gives 0.
inline int32_t Particle_ToInt(double d)
{
    if (!(d == d)) return 0;
    if (d <= -2147483648.0) return INT32_MIN;
    if (d >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(d);
}

// --- types
int ParticleType_Create();
bool ParticleType_Exists(int type);
void ParticleType_Clear(int type);
void ParticleType_Destroy(int type);
void ParticleType_Shape(int type, int shape);
void ParticleType_Sprite(int type, int sprite, bool animate, bool stretch, bool random);
void ParticleType_Size(int type, float min, float max, float increment, float wiggle);
void ParticleType_Scale(int type, float xscale, float yscale);
void ParticleType_Life(int type, int min, int max);
void ParticleType_Step(int type, int number, int stepType);
void ParticleType_Death(int type, int number, int deathType);
void ParticleType_Speed(int type, float min, float max, float increment, float wiggle);
void ParticleType_Direction(int type, float min, float max, float increment, float wiggle);
void ParticleType_Orientation(int type, float min, float max, float increment, float wiggle, bool relative);
void ParticleType_Gravity(int type, float amount, float direction);
void ParticleType_Color1(int type, uint32_t colour);
void ParticleType_Color2(int type, uint32_t colour1, uint32_t colour2);
void ParticleType_Color3(int type, uint32_t colour1, uint32_t colour2, uint32_t colour3);
void ParticleType_Color_Mix(int type, uint32_t colour1, uint32_t colour2);
void ParticleType_Color_RGB(int type, int rmin, int rmax, int gmin, int gmax, int bmin, int bmax);
void ParticleType_Color_HSV(int type, int hmin, int hmax, int smin, int smax, int vmin, int vmax);
void ParticleType_Alpha1(int type, float a);
void ParticleType_Alpha2(int type, float a, float b);
void ParticleType_Alpha3(int type, float a, float b, float c);
void ParticleType_Blend(int type, bool additive);
// The record of a type id, or null.
RParticleType* ParticleType_Data(int type);

// --- systems
// The id of a new system, or -1 (in layer mode the layer must exist).
int ParticleSystem_Create(int layer, bool persistent);
bool ParticleSystem_Exists(int system);
// rehome: the script's clear, which puts the element back on a depth-0 layer.
void ParticleSystem_Clear(int system, bool rehome);
void ParticleSystem_Destroy(int system);
void ParticleSystem_DestroyAll();
void ParticleSystem_DrawOrder(int system, bool oldToNew);
void ParticleSystem_Position(int system, float x, float y);
void ParticleSystem_AutomaticUpdate(int system, bool on);
void ParticleSystem_AutomaticDraw(int system, bool on);
void ParticleSystem_Update(int system);
void ParticleSystem_UpdateAll();
void ParticleSystem_Particles_Clear(int system);
int ParticleSystem_Particles_Count(int system);
// The record of a system id, or null.
RParticleSystem* ParticleSystem_Data(int system);

// Number in use; the highest used id (-1 when none) and the table's length.
int CountParticleTypes(int* maxIndex, int* allocated);
int CountParticleSystems(int* maxIndex, int* allocated);

// --- particles
void CreateParticle(float x, float y, int type, RParticle* particle);
void Compute_Color(RParticle* particle);
float MyRandom(float min, float max, int distribution);
void Vector_To_Direction(float x, float y, float* direction, float* speed);
void Direction_To_Vector(float direction, float speed, float* x, float* y);

// --- emitters and creation by count
int ParticleSystem_Emitter_Create(int system);
bool ParticleSystem_Emitter_Exists(int system, int emitter);
void ParticleSystem_Emitter_Clear(int system, int emitter);
void ParticleSystem_Emitter_Destroy(int system, int emitter);
void ParticleSystem_Emitter_DestroyAll(int system);
void ParticleSystem_Emitter_Region(int system, int emitter, float xmin, float xmax, float ymin, float ymax, int shape,
                                   int distribution);
void ParticleSystem_Emitter_Burst(int system, int emitter, int type, int number);
void ParticleSystem_Emitter_Stream(int system, int emitter, int type, int number);
void ParticleSystem_Particles_Create(int system, float x, float y, int type, int number);
void ParticleSystem_Particles_Create_Color(int system, float x, float y, int type, uint32_t colour, int number);

void INITIALIZE_Particle_Main();
void FINALIZE_Particle_Main();
