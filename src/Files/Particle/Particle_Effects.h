// The twelve ready-made effects of "effect_create_below" and
// "effect_create_above": two systems of their own, one drawn below the
// instances and one above, and 35 particle types made on first use.
#pragma once

#include <cstdint>

extern int32_t ps_below;
extern int32_t ps_above;
// Per size (small, medium, large): the main and centre types of the explosion, then one type of each effect.
extern int32_t pt_explosion[6];
extern int32_t pt_ring[3], pt_ellipse[3], pt_firework[3], pt_smoke[3], pt_smokeup[3], pt_star[3], pt_spark[3],
    pt_flare[3], pt_cloud[3];
extern int32_t pt_rain, pt_snow;

// kind: 0 explosion, 1 ring, 2 ellipse, 3 firework, 4 smoke, 5 smoke up, 6 star, 7 spark,
// 8 flare, 9 cloud, 10 rain, 11 snow; other kinds release nothing.
// size: 0 small, 2 large, anything else medium.
void Effect_Create(bool below, int kind, float x, float y, int size, uint32_t colour);
void Effect_Clear();
// One per kind, into the system given; size as for Effect_Create.
void Eff_Effect00(int system, float x, float y, int size, uint32_t colour);
void Eff_Effect01(int system, float x, float y, int size, uint32_t colour);
void Eff_Effect02(int system, float x, float y, int size, uint32_t colour);
void Eff_Effect03(int system, float x, float y, int size, uint32_t colour);
void Eff_Effect04(int system, float x, float y, int size, uint32_t colour);
void Eff_Effect05(int system, float x, float y, int size, uint32_t colour);
void Eff_Effect06(int system, float x, float y, int size, uint32_t colour);
void Eff_Effect07(int system, float x, float y, int size, uint32_t colour);
void Eff_Effect08(int system, float x, float y, int size, uint32_t colour);
void Eff_Effect09(int system, float x, float y, int size, uint32_t colour);
void Eff_Effect10(int system, float x, float y, int size, uint32_t colour);
void Eff_Effect11(int system, float x, float y, int size, uint32_t colour);
void Eff_Check_Systems();
void Eff_Create_Types();
// Speeds and size increments are multiplied by it and lives divided by it, so
// that effects look the same above 30 steps a second.
float Eff_FrameFactor();
// Forgets the two systems (start-up and shut-down).
void Effect_Reset();
