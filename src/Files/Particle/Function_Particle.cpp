/*
 * Exposes the particle engine to scripts. Handlers that take arguments first check the count with
 * ZTTooFewArgs, then convert each argument and forward to a ParticleType_, ParticleSystem_ or
 * Effect_ function, which does the real work. Types, systems and emitters are named by plain
 * integers, so a script passes back the number a create call gave it. No state is kept here. The
 * handlers become callable once InitParticlesFunctions has registered the three tables, the layer
 * table only in layer mode.
 */
#include "Files/Particle/Function_Particle.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Function/Function_Support.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_Layer.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Runner/Runner_Form.h"

namespace {

// None of these four readers checks the index against argc, so a handler must pass ZTTooFewArgs
// before calling them.
int Int(RValue* args, int i) { return ZTGetInt32(args, i); }
// The value is read as a signed 32-bit integer and then reinterpreted, so the bits survive: -1
// becomes 0xFFFFFFFF.
uint32_t Colour(RValue* args, int i) { return uint32_t(ZTGetInt32(args, i)); }
// Values are narrowed to float, which holds whole numbers exactly only up to 16777216; large
// coordinates lose their fraction first.
float Real(RValue* args, int i) { return ZTGetFloat(args, i); }
bool Flag(RValue* args, int i) { return ZTGetBool(args, i); }

// A layer of the layer built-ins' target room, by name for a string, else by id.
CLayer* TargetLayer(RValue* args, int i)
{
    // The target room is asked for on every call, so the same name or id can give another layer
    // once the target changes. Both callers test the returned layer for null before using its id.
    CRoom* room = CLayerManager::GetTargetRoomObj();
    // Only the masked kind bits are compared, so other bits set in the kind field do not hide a
    // string.
    if ((args[i].kind & MASK_KIND_RVALUE) == VALUE_STRING)
        return CLayerManager::GetLayerFromName(room, ZTGetString(args, i));
    // Every kind other than a string lands here and is converted to an integer id.
    return CLayerManager::GetLayerFromID(room, ZTGetInt32(args, i));
}

// --- types

ZT_BUILTIN(F_PartTypeCreate) { Result_SetReal(result, ParticleType_Create()); }
// Sets no result, like the other handlers without a Result_SetReal call; result keeps what it held
// on entry.
ZT_BUILTIN(F_PartTypeDestroy)
{
    // With too few arguments the handler leaves before any element of args is read and before the
    // engine is called.
    if (ZTTooFewArgs(argc, 1)) return;
    ParticleType_Destroy(Int(args, 0));
}

ZT_BUILTIN(F_PartTypeExists)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The bool is handed to the script as a real, 1.0 or 0.0, as in the other two exists handlers.
    Result_SetReal(result, ParticleType_Exists(Int(args, 0)) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_PartTypeClear)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ParticleType_Clear(Int(args, 0));
}

ZT_BUILTIN(F_PartTypeShape)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ParticleType_Shape(Int(args, 0), Int(args, 1));
}

ZT_BUILTIN(F_PartTypeSprite)
{
    if (ZTTooFewArgs(argc, 5)) return;
    ParticleType_Sprite(Int(args, 0), Int(args, 1), Flag(args, 2), Flag(args, 3), Flag(args, 4));
}
ZT_BUILTIN(F_PartTypeSize)
{
    if (ZTTooFewArgs(argc, 5)) return;
    ParticleType_Size(Int(args, 0), Real(args, 1), Real(args, 2), Real(args, 3), Real(args, 4));
}

ZT_BUILTIN(F_PartTypeScale)
{
    if (ZTTooFewArgs(argc, 3)) return;
    ParticleType_Scale(Int(args, 0), Real(args, 1), Real(args, 2));
}

ZT_BUILTIN(F_PartTypeLife)
{
    if (ZTTooFewArgs(argc, 3)) return;
    ParticleType_Life(Int(args, 0), Int(args, 1), Int(args, 2));
}

ZT_BUILTIN(F_PartTypeStep)
{
    if (ZTTooFewArgs(argc, 3)) return;
    ParticleType_Step(Int(args, 0), Int(args, 1), Int(args, 2));
}

ZT_BUILTIN(F_PartTypeDeath)
{
    if (ZTTooFewArgs(argc, 3)) return;
    ParticleType_Death(Int(args, 0), Int(args, 1), Int(args, 2));
}

ZT_BUILTIN(F_PartTypeSpeed)
{
    if (ZTTooFewArgs(argc, 5)) return;
    ParticleType_Speed(Int(args, 0), Real(args, 1), Real(args, 2), Real(args, 3), Real(args, 4));
}
ZT_BUILTIN(F_PartTypeDirection)
{
    if (ZTTooFewArgs(argc, 5)) return;
    ParticleType_Direction(Int(args, 0), Real(args, 1), Real(args, 2), Real(args, 3), Real(args, 4));
}
ZT_BUILTIN(F_PartTypeOrientation)
{
    if (ZTTooFewArgs(argc, 6)) return;
    ParticleType_Orientation(Int(args, 0), Real(args, 1), Real(args, 2), Real(args, 3), Real(args, 4), Flag(args, 5));
}
ZT_BUILTIN(F_PartTypeGravity)
{
    if (ZTTooFewArgs(argc, 3)) return;
    ParticleType_Gravity(Int(args, 0), Real(args, 1), Real(args, 2));
}

ZT_BUILTIN(F_PartTypeColorMix)
{
    if (ZTTooFewArgs(argc, 3)) return;
    ParticleType_Color_Mix(Int(args, 0), Colour(args, 1), Colour(args, 2));
}

// The six values after the type are separate integers, read with Int, whereas F_PartTypeColorMix
// takes two packed colours. That is why this form needs 7 arguments and the mix form 3.
ZT_BUILTIN(F_PartTypeColorRGB)
{
    if (ZTTooFewArgs(argc, 7)) return;
    ParticleType_Color_RGB(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3), Int(args, 4), Int(args, 5),
                           Int(args, 6));
}
ZT_BUILTIN(F_PartTypeColorHSV)
{
    if (ZTTooFewArgs(argc, 7)) return;
    ParticleType_Color_HSV(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3), Int(args, 4), Int(args, 5),
                           Int(args, 6));
}
// The digit in the name is the number of packed colours, and the type index comes on top:
// F_PartTypeColor1 needs 2 arguments, F_PartTypeColor3 needs 4.
ZT_BUILTIN(F_PartTypeColor1)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ParticleType_Color1(Int(args, 0), Colour(args, 1));
}

ZT_BUILTIN(F_PartTypeColor2)
{
    if (ZTTooFewArgs(argc, 3)) return;
    ParticleType_Color2(Int(args, 0), Colour(args, 1), Colour(args, 2));
}

ZT_BUILTIN(F_PartTypeColor3)
{
    if (ZTTooFewArgs(argc, 4)) return;
    ParticleType_Color3(Int(args, 0), Colour(args, 1), Colour(args, 2), Colour(args, 3));
}

// The alpha forms count like the colour forms, one type index plus one, two or three values, but
// the values are floats read with Real.
ZT_BUILTIN(F_PartTypeAlpha1)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ParticleType_Alpha1(Int(args, 0), Real(args, 1));
}

ZT_BUILTIN(F_PartTypeAlpha2)
{
    if (ZTTooFewArgs(argc, 3)) return;
    ParticleType_Alpha2(Int(args, 0), Real(args, 1), Real(args, 2));
}

ZT_BUILTIN(F_PartTypeAlpha3)
{
    if (ZTTooFewArgs(argc, 4)) return;
    ParticleType_Alpha3(Int(args, 0), Real(args, 1), Real(args, 2), Real(args, 3));
}

ZT_BUILTIN(F_PartTypeBlend)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ParticleType_Blend(Int(args, 0), Flag(args, 1));
}

// --- systems

ZT_BUILTIN(F_PartSystemCreate) { Result_SetReal(result, ParticleSystem_Create(-1, true)); }
ZT_BUILTIN(F_PartSystemDestroy)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ParticleSystem_Destroy(Int(args, 0));
}

ZT_BUILTIN(F_PartSystemExists)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, ParticleSystem_Exists(Int(args, 0)) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_PartSystemClear)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The second argument is fixed at true; scripts have no way to choose it.
    ParticleSystem_Clear(Int(args, 0), true);
}

ZT_BUILTIN(F_PartSystemDrawOrder)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ParticleSystem_DrawOrder(Int(args, 0), Flag(args, 1));
}

ZT_BUILTIN(F_PartSystemDepth)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ParticleSystem_Depth(Int(args, 0), Real(args, 1));
}

ZT_BUILTIN(F_PartSystemPosition)
{
    if (ZTTooFewArgs(argc, 3)) return;
    ParticleSystem_Position(Int(args, 0), Real(args, 1), Real(args, 2));
}

ZT_BUILTIN(F_PartSystemAutomaticUpdate)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ParticleSystem_AutomaticUpdate(Int(args, 0), Flag(args, 1));
}

ZT_BUILTIN(F_PartSystemAutomaticDraw)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ParticleSystem_AutomaticDraw(Int(args, 0), Flag(args, 1));
}

ZT_BUILTIN(F_PartSystemUpdate)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ParticleSystem_Update(Int(args, 0));
}

// Goes to ParticleSystem_Draw and not to ParticleSystem_AutoDraw, so a system whose automaticDraw
// is off is drawn as well. An index without a system draws nothing.
ZT_BUILTIN(F_PartSystemDrawIt)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ParticleSystem_Draw(Int(args, 0));
}

// Layer counterpart of F_PartSystemCreate, which passes -1 and true instead of a layer id and a
// chosen flag. The layer may be given by name or by id; the system is created with the layer's
// m_id in both cases.
ZT_BUILTIN(F_PartSystemCreateLayer)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CLayer* layer = TargetLayer(args, 0);
    // An unknown layer gives -1 and no system is created, so scripts can test the result.
    if (layer == nullptr) {
        Result_SetReal(result, -1);
        return;
    }
    // The argc test must come first: it keeps args[1] from being read when the script gave only a
    // layer. In that case persistent is false.
    const bool persistent = argc >= 2 && Flag(args, 1);
    Result_SetReal(result, ParticleSystem_Create(layer->m_id, persistent));
}
ZT_BUILTIN(F_PartSystemGetLayer)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, ParticleSystem_GetLayer(Int(args, 0)));
}

// Moves an existing system to another layer, found by name or id through TargetLayer.
ZT_BUILTIN(F_PartSystemLayer)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // Set before the lookup, so the result is -1 whether or not a layer is found. With an unknown
    // layer ParticleSystem_Layer is not called and the system is left as it was.
    Result_SetReal(result, -1);
    const int system = Int(args, 0);
    if (const CLayer* layer = TargetLayer(args, 1)) ParticleSystem_Layer(system, layer->m_id);
}

// --- particles, emitters, effects

ZT_BUILTIN(F_PartParticlesCreate)
{
    if (ZTTooFewArgs(argc, 5)) return;
    ParticleSystem_Particles_Create(Int(args, 0), Real(args, 1), Real(args, 2), Int(args, 3), Int(args, 4));
}
// The colour sits at index 4 and pushes the last integer from index 4 to 5, so the argument order
// differs from F_PartParticlesCreate in more than an appended value.
ZT_BUILTIN(F_PartParticlesCreateColor)
{
    if (ZTTooFewArgs(argc, 6)) return;
    ParticleSystem_Particles_Create_Color(Int(args, 0), Real(args, 1), Real(args, 2), Int(args, 3), Colour(args, 4),
                                          Int(args, 5));
}
ZT_BUILTIN(F_PartParticlesClear)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ParticleSystem_Particles_Clear(Int(args, 0));
}

ZT_BUILTIN(F_PartParticlesCount)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, ParticleSystem_Particles_Count(Int(args, 0)));
}

// The returned number identifies the emitter together with its system: the other emitter handlers,
// apart from destroy_all, take the system first and this number second.
ZT_BUILTIN(F_PartEmitterCreate)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, ParticleSystem_Emitter_Create(Int(args, 0)));
}

ZT_BUILTIN(F_PartEmitterDestroy)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ParticleSystem_Emitter_Destroy(Int(args, 0), Int(args, 1));
}

ZT_BUILTIN(F_PartEmitterDestroyAll)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ParticleSystem_Emitter_DestroyAll(Int(args, 0));
}

ZT_BUILTIN(F_PartEmitterExists)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, ParticleSystem_Emitter_Exists(Int(args, 0), Int(args, 1)) ? 1.0 : 0.0);
}
ZT_BUILTIN(F_PartEmitterClear)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ParticleSystem_Emitter_Clear(Int(args, 0), Int(args, 1));
}

// Four floats at indexes 2 to 5 are followed by two integers at 6 and 7; with the system and
// emitter that makes the 8 required arguments.
ZT_BUILTIN(F_PartEmitterRegion)
{
    if (ZTTooFewArgs(argc, 8)) return;
    ParticleSystem_Emitter_Region(Int(args, 0), Int(args, 1), Real(args, 2), Real(args, 3), Real(args, 4),
                                  Real(args, 5), Int(args, 6), Int(args, 7));
}
ZT_BUILTIN(F_PartEmitterBurst)
{
    if (ZTTooFewArgs(argc, 4)) return;
    ParticleSystem_Emitter_Burst(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3));
}

// Reads the same four integers as F_PartEmitterBurst, in the same order; only the engine call
// differs.
ZT_BUILTIN(F_PartEmitterStream)
{
    if (ZTTooFewArgs(argc, 4)) return;
    ParticleSystem_Emitter_Stream(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3));
}
// Differs from F_EffectCreateAbove only in the leading bool, true for below and false for above.
// Neither takes a system index, so the script does not choose where the particles are kept.
ZT_BUILTIN(F_EffectCreateBelow)
{
    if (ZTTooFewArgs(argc, 5)) return;
    Effect_Create(true, Int(args, 0), Real(args, 1), Real(args, 2), Int(args, 3), Colour(args, 4));
}
ZT_BUILTIN(F_EffectCreateAbove)
{
    if (ZTTooFewArgs(argc, 5)) return;
    Effect_Create(false, Int(args, 0), Real(args, 1), Real(args, 2), Int(args, 3), Colour(args, 4));
}
// Takes no arguments, so there is no count to check.
ZT_BUILTIN(F_EffectClear) { Effect_Clear(); }

// Each row pairs a script name with its handler and an argument count. In this table and in
// kParticleRows the count equals the one the handler passes to ZTTooFewArgs, or 0 where it makes
// no check; change both together. The "color" and "colour" spellings are separate rows sharing one
// handler, so a new colour function needs two rows.
const FunctionRow kTypeAndSystemRows[] = {
    {"part_type_create", F_PartTypeCreate, 0},
    {"part_type_destroy", F_PartTypeDestroy, 1},
    {"part_type_exists", F_PartTypeExists, 1},
    {"part_type_clear", F_PartTypeClear, 1},
    {"part_type_shape", F_PartTypeShape, 2},
    {"part_type_sprite", F_PartTypeSprite, 5},
    {"part_type_size", F_PartTypeSize, 5},
    {"part_type_scale", F_PartTypeScale, 3},
    {"part_type_life", F_PartTypeLife, 3},
    {"part_type_step", F_PartTypeStep, 3},
    {"part_type_death", F_PartTypeDeath, 3},
    {"part_type_speed", F_PartTypeSpeed, 5},
    {"part_type_direction", F_PartTypeDirection, 5},
    {"part_type_orientation", F_PartTypeOrientation, 6},
    {"part_type_gravity", F_PartTypeGravity, 3},
    {"part_type_color_mix", F_PartTypeColorMix, 3},
    {"part_type_color_rgb", F_PartTypeColorRGB, 7},
    {"part_type_color_hsv", F_PartTypeColorHSV, 7},
    {"part_type_color1", F_PartTypeColor1, 2},
    {"part_type_color2", F_PartTypeColor2, 3},
    {"part_type_color3", F_PartTypeColor3, 4},
    {"part_type_colour_mix", F_PartTypeColorMix, 3},
    {"part_type_colour_rgb", F_PartTypeColorRGB, 7},
    {"part_type_colour_hsv", F_PartTypeColorHSV, 7},
    {"part_type_colour1", F_PartTypeColor1, 2},
    {"part_type_colour2", F_PartTypeColor2, 3},
    {"part_type_colour3", F_PartTypeColor3, 4},
    {"part_type_alpha1", F_PartTypeAlpha1, 2},
    {"part_type_alpha2", F_PartTypeAlpha2, 3},
    {"part_type_alpha3", F_PartTypeAlpha3, 4},
    {"part_type_blend", F_PartTypeBlend, 2},
    {"part_system_create", F_PartSystemCreate, 0},
    {"part_system_destroy", F_PartSystemDestroy, 1},
    {"part_system_exists", F_PartSystemExists, 1},
    {"part_system_clear", F_PartSystemClear, 1},
    {"part_system_draw_order", F_PartSystemDrawOrder, 2},
    {"part_system_depth", F_PartSystemDepth, 2},
    {"part_system_position", F_PartSystemPosition, 3},
    {"part_system_automatic_update", F_PartSystemAutomaticUpdate, 2},
    {"part_system_automatic_draw", F_PartSystemAutomaticDraw, 2},
    {"part_system_update", F_PartSystemUpdate, 1},
    {"part_system_drawit", F_PartSystemDrawIt, 1},
};

// Registered only in layer mode.
const FunctionRow kLayerRows[] = {
    {"part_system_create_layer", F_PartSystemCreateLayer, 2},
    {"part_system_get_layer", F_PartSystemGetLayer, 1},
    {"part_system_layer", F_PartSystemLayer, 2},
};

// Only the create_color row has a second spelling here; the 16 rows therefore cover 15 handlers.
const FunctionRow kParticleRows[] = {
    {"part_particles_create", F_PartParticlesCreate, 5},
    {"part_particles_create_color", F_PartParticlesCreateColor, 6},
    {"part_particles_create_colour", F_PartParticlesCreateColor, 6},
    {"part_particles_clear", F_PartParticlesClear, 1},
    {"part_particles_count", F_PartParticlesCount, 1},
    {"part_emitter_create", F_PartEmitterCreate, 1},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2},
    {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1},
    {"part_emitter_exists", F_PartEmitterExists, 2},
    {"part_emitter_clear", F_PartEmitterClear, 2},
    {"part_emitter_region", F_PartEmitterRegion, 8},
    {"part_emitter_burst", F_PartEmitterBurst, 4},
    {"part_emitter_stream", F_PartEmitterStream, 4},
    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    {"effect_clear", F_EffectClear, 0},
};

}  // namespace

// Must run before scripts can find any of these names.
void InitParticlesFunctions()
{
    RegisterBuiltins(kTypeAndSystemRows);
    // The flag is read once, here, so it has to hold its final value before this call. The layer
    // rows bring the total from 42 + 16 = 58 to 61.
    if (g_isVarnel) RegisterBuiltins(kLayerRows);
    RegisterBuiltins(kParticleRows);
}
