// The physics particle built-ins: single particles, groups built from a
// shape, region deletes, flags, drawing, data into buffers and the
// world-wide particle settings.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Result.h"
#include "Files/Physics/Function_Physics.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

// Passes script calls about particles and particle groups to the current room's world.
// ParticleWorld opens nearly every path: it returns the world or reports its absence under the
// script name of the function, after which the call ends. Functions that answer with a value
// preset -1 before asking for the world. A group is built over several calls, from its settings
// through a shape to the end call, and no group state is kept here in between. The world-wide
// settings go one step further, to the world's particle system.
constexpr const char* kIllegalBuffer = "Illegal Buffer Index";

// The running room's world, after the function's missing-world message when there is none.
CPhysicsWorld* ParticleWorld(const char* name)
{
    CPhysicsWorld* world = Physics_RoomWorld();
    // The message starts with the script name, as in physics_particle_create() followed by the
    // shared text. Callers still have to test for null and stop.
    if (world == nullptr) ZTError("%s() %s", name, kPhysicsNoWorld);
    return world;
}

// The buffer named by argument index, after the message when there is none.
IBuffer* BufferOrError(RValue* args, int index)
{
    // The index is the position in the argument list, not the buffer number; it is 0 or 1
    // depending on the function.
    IBuffer* buffer = GetIBuffer(ZTGetInt32(args, index));
    if (buffer == nullptr) ZTError("%s", kIllegalBuffer);
    return buffer;
}

// A group statistic built-in: -1 until the world answers.
void GroupValue(RValue& result, RValue* args, const char* name, float (CPhysicsWorld::*get)(int) const)
{
    // Keeps -1 as the answer when there is no world. The getter is a pointer to a const member
    // returning float, so one body serves mass, inertia, centre, velocity, spin, position and
    // angle. The caller must have checked that argument 0 is present.
    Result_SetReal(result, -1.0);
    if (CPhysicsWorld* world = ParticleWorld(name)) Result_SetReal(result, (world->*get)(ZTGetInt32(args, 0)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Particles

void F_PhysicsCreateParticle(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The highest index read below is 7. With too few arguments the function returns before the
    // result is preset.
    if (ZTTooFewArgs(argc, 8)) return;
    Result_SetReal(result, -1.0);
    CPhysicsWorld* world = ParticleWorld("physics_particle_create");
    if (world == nullptr) return;
    // The arguments are read into locals first, so they are converted in order from 0 to 7. C++
    // does not fix the order in which the arguments of one call are evaluated.
    const unsigned flags = ZTGetUint32(args, 0);
    const float x = ZTGetFloat(args, 1), y = ZTGetFloat(args, 2);
    const float vx = ZTGetFloat(args, 3), vy = ZTGetFloat(args, 4);
    // The colour is read as a signed integer and then reinterpreted, so its bits are kept; the
    // flags are read as unsigned directly.
    const unsigned colour = static_cast<unsigned>(ZTGetInt32(args, 5));
    const float alpha = ZTGetFloat(args, 6);
    const int category = ZTGetInt32(args, 7);
    // The world's answer replaces the -1. Position and velocity are passed as given, with no
    // scaling at this level.
    Result_SetReal(result, world->CreateParticle(flags, x, y, vx, vy, colour, alpha, category));
}

void F_PhysicsDeleteParticle(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The particle index is not checked here but left to the world.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_delete")) world->DeleteParticle(ZTGetInt32(args, 0));
}

void F_PhysicsDeleteParticleRegionCircle(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    CPhysicsWorld* world = ParticleWorld("physics_particle_delete_region_circle");
    if (world == nullptr) return;
    // Centre and radius go to the world unscaled, unlike the value of the radius setter further
    // down.
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1), radius = ZTGetFloat(args, 2);
    world->DeleteParticleCircleRegion(x, y, radius);
}

void F_PhysicsDeleteParticleRegionBox(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    CPhysicsWorld* world = ParticleWorld("physics_particle_delete_region_box");
    if (world == nullptr) return;
    // Four floats in the order the world expects: the position first, then the two extents.
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1);
    const float hw = ZTGetFloat(args, 2), hh = ZTGetFloat(args, 3);
    world->DeleteParticleBoxRegion(x, y, hw, hh);
}

void F_PhysicsDeleteParticleRegionPoly(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CPhysicsWorld* world = ParticleWorld("physics_particle_delete_region_poly");
    if (world == nullptr) return;
    // The list is fetched after the world check, so a missing world is reported first. An id that
    // yields no list ends the call without a message from this function.
    CDS_List* list = F_DsListGetCDS(ZTGetInt32(args, 0));
    if (list == nullptr) return;
    const int n = list->Size();
    // An empty list deletes nothing and avoids an allocation of zero bytes.
    if (n <= 0) return;
    // Room for one float per list value, not per corner: eight values need 32 bytes and give four
    // corners.
    auto* xy = static_cast<float*>(MemoryManager::Alloc(sizeof(float) * static_cast<size_t>(n), __FILE__, __LINE__, true));
    if (xy == nullptr) return;
    // List values are doubles and are narrowed to float here. The loop fills the whole array,
    // including an odd last value that the call below does not count.
    for (int i = 0; i < n; ++i) xy[i] = static_cast<float>(REAL_RValue(list->GetValue(i)));
    // Corners come in x, y pairs: an odd last value has no partner and is left out.
    world->DeleteParticlePolyRegion(xy, n / 2);
    // The array belongs to this function and ends here, so the world may use it just during the
    // call above. The returns before the allocation have nothing to free.
    MemoryManager::Free(xy);
}

void F_PhysicsSetParticleFlags(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CPhysicsWorld* world = ParticleWorld("physics_particle_set_flags");
    if (world == nullptr) return;
    // Read into a local before the call so that argument 0 is converted ahead of argument 1. The
    // same pattern recurs in the other functions with two values.
    const int index = ZTGetInt32(args, 0);
    world->SetParticleFlags(index, ZTGetUint32(args, 1));
}

void F_PhysicsSetParticleCategoryFlags(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CPhysicsWorld* world = ParticleWorld("physics_particle_set_category_flags");
    if (world == nullptr) return;
    // Argument 0 names a category here and not a single particle; otherwise this follows the
    // function above.
    const int category = ZTGetInt32(args, 0);
    world->SetParticleCategoryFlags(category, ZTGetUint32(args, 1));
}

void F_PhysicsDrawParticles(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    // The sprite is looked up before the world, yet a missing sprite is acted on only at the end,
    // so a missing world is still reported.
    CSprite* sprite = Sprite_Data(ZTGetInt32(args, 2));
    CPhysicsWorld* world = ParticleWorld("physics_particles_draw");
    if (world == nullptr) return;
    const unsigned flags = ZTGetUint32(args, 0);
    const int category = ZTGetInt32(args, 1);
    const int subimage = ZTGetInt32(args, 3);
    // Without a sprite nothing is drawn and no message is given here.
    if (sprite != nullptr) world->DrawParticles(flags, category, sprite, subimage);
}

void F_PhysicsDrawParticlesExt(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The first four arguments match the plain draw; scale, angle, colour and alpha follow at
    // positions 4 to 8.
    if (ZTTooFewArgs(argc, 9)) return;
    CSprite* sprite = Sprite_Data(ZTGetInt32(args, 2));
    CPhysicsWorld* world = ParticleWorld("physics_particle_draw_ext");
    if (world == nullptr) return;
    const unsigned flags = ZTGetUint32(args, 0);
    const int category = ZTGetInt32(args, 1);
    const int subimage = ZTGetInt32(args, 3);
    const float xscale = ZTGetFloat(args, 4), yscale = ZTGetFloat(args, 5);
    // The world takes radians, while the script gives degrees: 45 becomes about 0.7854.
    const float angle = ZTGetFloat(args, 6) * 3.1415927f / 180.0f;
    const unsigned colour = static_cast<unsigned>(ZTGetInt32(args, 7));
    const float alpha = ZTGetFloat(args, 8);
    // As in the plain draw, a missing sprite skips the drawing quietly.
    if (sprite != nullptr) world->DrawParticlesExt(flags, category, sprite, subimage, xscale, yscale, angle, colour, alpha);
}

// Reads no arguments, so there is no count to check.
void F_PhysicsParticleCount(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Tells a missing world apart from an empty one, which would count 0 particles.
    Result_SetReal(result, -1.0);
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_count"))
        Result_SetReal(result, world->GetParticleSystem()->Count());
}

void F_PhysicsGetParticleData(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // The answer stays -1 even when the data has been written; what the caller gets back is in the
    // buffer.
    Result_SetReal(result, -1.0);
    CPhysicsWorld* world = ParticleWorld("physics_particle_data");
    if (world == nullptr) return;
    // The world is checked before the buffer, so when both are missing only the world is reported.
    IBuffer* buffer = BufferOrError(args, 0);
    if (buffer == nullptr) return;
    // Argument 1 is a set of flags passed on with the buffer.
    world->GetParticleData(buffer, ZTGetUint32(args, 1));
}

void F_PhysicsGetParticleDataParticle(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, -1.0);
    CPhysicsWorld* world = ParticleWorld("physics_particle_get_data_particle");
    if (world == nullptr) return;
    // The buffer is argument 1 here, because argument 0 is the particle index.
    IBuffer* buffer = BufferOrError(args, 1);
    if (buffer == nullptr) return;
    const int index = ZTGetInt32(args, 0);
    // The index is passed on unchecked, and the result keeps its -1 on this path too.
    world->GetParticleDataParticle(index, buffer, ZTGetUint32(args, 2));
}

// ---------------------------------------------------------------------------
// Groups

void F_PhysicsBeginParticleGroup(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Twelve arguments, the longest list in this file; the highest index read is 11.
    if (ZTTooFewArgs(argc, 12)) return;
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_begin");
    if (world == nullptr) return;
    // Two separate flag sets: argument 0 is passed in the first flags position and argument 1 as
    // the group flags.
    const unsigned flags = ZTGetUint32(args, 0), groupFlags = ZTGetUint32(args, 1);
    // The angle is handed on as given, without the conversion from degrees that the extended draw
    // makes.
    const float x = ZTGetFloat(args, 2), y = ZTGetFloat(args, 3), angle = ZTGetFloat(args, 4);
    const float vx = ZTGetFloat(args, 5), vy = ZTGetFloat(args, 6), spin = ZTGetFloat(args, 7);
    const unsigned colour = static_cast<unsigned>(ZTGetInt32(args, 8));
    const float alpha = ZTGetFloat(args, 9), strength = ZTGetFloat(args, 10);
    const int category = ZTGetInt32(args, 11);
    // Nothing is returned to the script here; a value for the group comes from the end call.
    world->BeginParticleGroup(flags, groupFlags, x, y, angle, vx, vy, spin, colour, alpha, strength, category);
}

void F_PhysicsParticleGroupCircle(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // A shape step for the group begun earlier. The radius is passed as given, with no scaling
    // here.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_group_circle"))
        world->ParticleGroupCircle(ZTGetFloat(args, 0));
}

void F_PhysicsParticleGroupBox(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_box");
    if (world == nullptr) return;
    // The first extent is read ahead of the call, so the two arguments are converted in order.
    const float hw = ZTGetFloat(args, 0);
    world->ParticleGroupBox(hw, ZTGetFloat(args, 1));
}

void F_PhysicsParticleGroupPolygon(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // Takes no arguments: the corners are supplied one at a time through the add-point function
    // below.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_group_polygon")) world->ParticleGroupPoly();
}

void F_PhysicsParticleGroupAddPoint(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_add_point");
    if (world == nullptr) return;
    // Each call adds one corner, so a triangle takes three calls. The coordinates are not scaled
    // here.
    const float x = ZTGetFloat(args, 0);
    world->ParticleGroupAddPoint(x, ZTGetFloat(args, 1));
}

void F_PhysicsEndParticleGroup(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Remains the answer when there is no world; otherwise the world's return value replaces it.
    Result_SetReal(result, -1.0);
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_group_end"))
        Result_SetReal(result, world->EndParticleGroup());
}

void F_PhysicsJoinParticleGroups(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_join");
    if (world == nullptr) return;
    // The first group is the one passed as the group to keep, so swapping the two arguments
    // changes the meaning of the call.
    const int keep = ZTGetInt32(args, 0);
    world->JoinParticleGroups(keep, ZTGetInt32(args, 1));
}

void F_PhysicsDeleteParticleGroup(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_group_delete"))
        world->DeleteParticleGroup(ZTGetInt32(args, 0));
}

void F_PhysicsParticleGroupCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Without a world the answer is -1, which sets that case apart from a group with no particles.
    Result_SetReal(result, -1.0);
    // Counts within the group in argument 0, whereas physics_particle_count covers the whole
    // particle system.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_group_count"))
        Result_SetReal(result, world->GetParticleGroupCount(ZTGetInt32(args, 0)));
}

void F_PhysicsGetParticleGroupData(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, -1.0);
    CPhysicsWorld* world = ParticleWorld("physics_particle_group_get_data");
    if (world == nullptr) return;
    // As with single particles, the buffer is argument 1 and the thing being read is argument 0.
    IBuffer* buffer = BufferOrError(args, 1);
    if (buffer == nullptr) return;
    const int slot = ZTGetInt32(args, 0);
    // The result is not updated after the copy, so a script should look in the buffer and not at
    // the answer.
    world->GetParticleDataGroup(slot, buffer, ZTGetUint32(args, 2));
}

void F_PhysicsGetParticleGroupMass(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The count must be checked first, because GroupValue reads argument 0 without a check of its
    // own. The same holds for the group getters that follow.
    GroupValue(result, args, "physics_particle_group_get_mass", &CPhysicsWorld::GetParticleGroupMass);
}

void F_PhysicsGetParticleGroupInertia(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The string is the script name used in the missing-world message; it does not affect which
    // value is read. The member pointer decides that.
    GroupValue(result, args, "physics_particle_group_get_inertia", &CPhysicsWorld::GetParticleGroupInertia);
}

void F_PhysicsGetParticleGroupCentreX(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The centre is delivered as two separate calls, x here and y below, each with its own lookup
    // of the world.
    GroupValue(result, args, "physics_particle_group_get_centre_x", &CPhysicsWorld::GetParticleGroupCentreX);
}

void F_PhysicsGetParticleGroupCentreY(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GroupValue(result, args, "physics_particle_group_get_centre_y", &CPhysicsWorld::GetParticleGroupCentreY);
}

void F_PhysicsGetParticleGroupVelocityX(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The value is returned as the world gives it, with no division by the scale at this level.
    GroupValue(result, args, "physics_particle_group_get_vel_x", &CPhysicsWorld::GetParticleGroupVelocityX);
}

void F_PhysicsGetParticleGroupVelocityY(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GroupValue(result, args, "physics_particle_group_get_vel_y", &CPhysicsWorld::GetParticleGroupVelocityY);
}

void F_PhysicsGetParticleGroupOmega(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The turning speed of the group, passed on in whatever unit the world's getter returns.
    GroupValue(result, args, "physics_particle_group_get_ang_vel", &CPhysicsWorld::GetParticleGroupOmega);
}

void F_PhysicsGetParticleGroupX(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // A different getter from the centre functions above, so position and centre can differ for
    // one group.
    GroupValue(result, args, "physics_particle_group_get_x", &CPhysicsWorld::GetParticleGroupX);
}

void F_PhysicsGetParticleGroupY(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GroupValue(result, args, "physics_particle_group_get_y", &CPhysicsWorld::GetParticleGroupY);
}

void F_PhysicsGetParticleGroupAngle(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // No conversion to degrees is made here.
    GroupValue(result, args, "physics_particle_group_get_angle", &CPhysicsWorld::GetParticleGroupAngle);
}

void F_PhysicsSetParticleGroupFlags(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CPhysicsWorld* world = ParticleWorld("physics_particle_set_group_flags");
    if (world == nullptr) return;
    // The group number is read first, then the new flags as an unsigned value, so the top bit can
    // be used.
    const int slot = ZTGetInt32(args, 0);
    world->SetParticleGroupFlags(slot, ZTGetUint32(args, 1));
}

void F_PhysicsGetParticleGroupFlags(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // A missing world gives -1. The answer is a real number, so the flags are converted on their
    // way out.
    Result_SetReal(result, -1.0);
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_get_group_flags"))
        Result_SetReal(result, world->GetParticleGroupFlags(ZTGetInt32(args, 0)));
}

// ---------------------------------------------------------------------------
// World-wide settings. Values the solver cannot run with leave the setting as it was.

void F_PhysicsParticleGetMaxCount(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The settings getters take no arguments and follow one pattern: preset -1, fetch the world,
    // then ask its particle system.
    Result_SetReal(result, -1.0);
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_max_count"))
        Result_SetReal(result, world->GetParticleSystem()->GetParticleMaxCount());
}

void F_PhysicsParticleGetRadius(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Result_SetReal(result, -1.0);
    // The system holds the radius in world units. With a scale of 0.1, a stored 0.5 is returned as
    // 5.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_radius"))
        Result_SetReal(result, world->GetParticleSystem()->GetParticleRadius() / world->m_scale);
}

void F_PhysicsParticleGetDensity(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Result_SetReal(result, -1.0);
    // Density needs no conversion, so it is returned as stored; damping and gravity scale are
    // treated the same way.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_density"))
        Result_SetReal(result, world->GetParticleSystem()->GetParticleDensity());
}

void F_PhysicsParticleGetDamping(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Result_SetReal(result, -1.0);
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_damping"))
        Result_SetReal(result, world->GetParticleSystem()->GetParticleDamping());
}

void F_PhysicsParticleGetGravityScale(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Result_SetReal(result, -1.0);
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_gravity_scale"))
        Result_SetReal(result, world->GetParticleSystem()->GetParticleGravityScale());
}

void F_PhysicsParticleSetMaxCount(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Passed on as a signed integer without a range check here.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_set_max_count"))
        world->GetParticleSystem()->SetParticleMaxCount(ZTGetInt32(args, 0));
}

void F_PhysicsParticleSetRadius(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The counterpart of the getter's division: with a scale of 0.1, a radius of 5 is stored as
    // 0.5. Both must use the same scale, or a value read back would not match the one set.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_set_radius"))
        world->GetParticleSystem()->SetParticleRadius(ZTGetFloat(args, 0) * world->m_scale);
}

void F_PhysicsParticleSetDensity(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Handed on unscaled, which matches the getter.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_set_density"))
        world->GetParticleSystem()->SetParticleDensity(ZTGetFloat(args, 0));
}

void F_PhysicsParticleSetDamping(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The result is left alone, as in the other setters, so the script receives no confirmation
    // through it.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_set_damping"))
        world->GetParticleSystem()->SetParticleDamping(ZTGetFloat(args, 0));
}

void F_PhysicsParticleSetGravityScale(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // This factor belongs to the particle system; the m_scale used for the radius does not enter
    // into it.
    if (CPhysicsWorld* world = ParticleWorld("physics_particle_set_gravity_scale"))
        world->GetParticleSystem()->SetParticleGravityScale(ZTGetFloat(args, 0));
}
