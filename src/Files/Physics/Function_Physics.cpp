// The physics built-ins' registration, the world and fixture families and
// what every family shares (instance arguments, the room's world).
#include "Files/Physics/Function_Physics.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Result.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"

namespace {

constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoRoomForWorld = "No room is available to create a physics world for";
// Used by BindFixture in place of kPhysicsNoWorld, and for a missing room as well as for a room
// without a world.
constexpr const char* kCannotBind = "Cannot bind a fixture if no physics world exists for the current room";

// The fixture named by argument 0, after the message when there is none.
CPhysicsFixture* FixtureOrError(RValue* args)
{
    // The script's number is read as signed and looked up as unsigned, so -1 becomes 4294967295
    // rather than a negative index. Callers must stop on null; the message has been given by then.
    CPhysicsFixture* fixture = CPhysicsFixtureFactory::FindFixture(static_cast<unsigned>(ZTGetInt32(args, 0)));
    if (fixture == nullptr) ZTError("%s", kNoFixture);
    return fixture;
}

// --- world functions

void F_PhysicsCreateWorld(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // As in the other handlers here that take arguments, the count is tested first, so that no
    // argument past argc is read.
    if (ZTTooFewArgs(argc, 1)) return;
    if (Run_Room == nullptr) {
        ZTError("%s", kNoRoomForWorld);
        return;
    }
    const float scale = ZTGetFloat(args, 0);
    // The speed handed to the world is a whole number: a timer rate of 59.94 is cut to 59, while
    // the room's own speed is used as it stands.
    const int speed = g_isVarnel ? static_cast<int>(g_GameTimer.GetFPS()) : Run_Room->m_speed;
    // A room keeps one world: a second call changes the scale and speed of the existing one
    // instead of building another, so whatever already points at the world stays valid. NaN fails
    // the comparison with 0 below and returns silently like a negative scale.
    if (CPhysicsWorld* world = Run_Room->m_pPhysicsWorld) {
        // A scale not above 0 leaves the world as it is; one above 0 that no
        // world can use is refused aloud, the world's scale kept.
        if (!(scale > 0.0f)) return;
        // The setter decides whether the scale is usable; PhysicsScaleFault is asked again only to
        // word the reason in the message.
        if (!world->SetPixelToMetreScale(scale)) {
            ZTError("Unable to change the physics world's pixel-to-metre scale: %g %s", static_cast<double>(scale),
                    PhysicsScaleFault(scale));
            return;
        }
        // Reached only once the scale has been accepted, so a refused or ignored scale leaves the
        // update speed alone too.
        world->m_updateSpeed = speed;
        return;
    }
    // A world whose scale overflows the conversions could place nothing.
    if (const char* fault = PhysicsScaleFault(scale)) {
        ZTError("Unable to create a physics world: the pixel-to-metre scale %g %s", static_cast<double>(scale), fault);
        return;
    }
    // From here on Physics_RoomWorld finds the world through the room, which is how the other
    // functions here reach it; none of them keeps a pointer of its own between calls.
    Run_Room->SetPhysicsWorld(new CPhysicsWorld(scale, speed));
}

// The world of a world function that needs a room first.
CPhysicsWorld* RoomThenWorld()
{
    // Physics_RoomWorldOrError would also give null without a room, but with the message for a
    // missing world; the separate test lets the script's author tell the two cases apart.
    if (Run_Room == nullptr) {
        ZTError("%s", kNoRoomForWorld);
        return nullptr;
    }
    return Physics_RoomWorldOrError();
}

void F_PhysicsWorldGravity(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // The arguments are converted only when there is a world to receive them; without one, the
    // error has been raised and the call ends.
    if (CPhysicsWorld* world = RoomThenWorld()) world->SetGravity(ZTGetFloat(args, 0), ZTGetFloat(args, 1));
}

void F_PhysicsWorldUpdateSpeed(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CPhysicsWorld* world = RoomThenWorld()) world->SetUpdateSpeed(ZTGetInt32(args, 0));
}

void F_PhysicsWorldUpdateIterations(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CPhysicsWorld* world = RoomThenWorld()) world->SetUpdateIterations(ZTGetInt32(args, 0));
}

void F_PhysicsWorldDrawDebug(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Asks for the world directly, not through RoomThenWorld, so a missing room is reported here
    // as a missing world. The argument is read as unsigned, keeping all 32 bits for the renderer.
    if (CPhysicsWorld* world = Physics_RoomWorldOrError()) world->DebugRender(ZTGetUint32(args, 0));
}

void F_PhysicsPauseEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Uses the silent lookup because the message below puts the function's name in front of the
    // shared text; the reporting variant would raise an error without it.
    CPhysicsWorld* world = Physics_RoomWorld();
    if (world == nullptr) {
        ZTError("physics_pause_enable() %s", kPhysicsNoWorld);
        return;
    }
    // Sets the state rather than toggling it, so repeating the same call changes nothing and false
    // lets the world run again.
    world->m_paused = ZTGetBool(args, 0);
}

// --- fixture functions

void F_PhysicsFixtureCreate(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Needs neither a room nor a world: a fixture begins as a definition held by the factory, and
    // a world matters only once lengths are converted or the fixture is bound. The id returned is
    // what the other fixture functions expect as argument 0.
    Result_SetReal(result, static_cast<double>(CPhysicsFixtureFactory::CreateFixture()->m_id));
}

void F_PhysicsFixtureSetKinematic(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // There is no value argument: the call can only turn the flag on, and a script cannot use it
    // to turn the flag off again.
    if (CPhysicsFixture* f = FixtureOrError(args)) f->m_kinematic = true;
}

void F_PhysicsFixtureSetAwake(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CPhysicsFixture* f = FixtureOrError(args)) f->m_awake = ZTGetBool(args, 1);
}

void F_PhysicsFixtureSetDensity(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CPhysicsFixture* f = FixtureOrError(args)) f->SetDensity(ZTGetFloat(args, 1));
}

void F_PhysicsFixtureSetRestitution(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CPhysicsFixture* f = FixtureOrError(args)) f->SetRestitution(ZTGetFloat(args, 1));
}

void F_PhysicsFixtureSetFriction(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CPhysicsFixture* f = FixtureOrError(args);
    if (f == nullptr) return;
    const float friction = ZTGetFloat(args, 1);
    // Negative friction is raised to 0, so -0.5 is stored as 0 while 0.3 passes unchanged.
    // Density, restitution and the damping values get no such limit in their handlers and reach
    // their setters as given.
    f->SetFriction(friction < 0.0f ? 0.0f : friction);
}

void F_PhysicsFixtureSetCollisionGroup(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // The group is held in 16 bits, so only -32768 to 32767 keep their value; 40000, for example,
    // arrives as -25536, which also changes its sign.
    if (CPhysicsFixture* f = FixtureOrError(args)) f->SetCollisionGroup(static_cast<int16_t>(ZTGetInt32(args, 1)));
}

void F_PhysicsFixtureSetSensor(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CPhysicsFixture* f = FixtureOrError(args)) f->SetSensor(ZTGetBool(args, 1));
}

void F_PhysicsFixtureSetLinearDamping(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CPhysicsFixture* f = FixtureOrError(args)) f->SetLinearDamping(ZTGetFloat(args, 1));
}

void F_PhysicsFixtureSetAngularDamping(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CPhysicsFixture* f = FixtureOrError(args)) f->SetAngularDamping(ZTGetFloat(args, 1));
}

void F_PhysicsFixtureSetCircleShape(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CPhysicsFixture* f = FixtureOrError(args);
    if (f == nullptr) return;
    // The world is needed for its scale alone. It is looked up after the fixture, so when both are
    // missing only the fixture is reported; the other handlers that convert lengths keep the same
    // order.
    CPhysicsWorld* world = Physics_RoomWorldOrError();
    if (world == nullptr) return;
    // Scripts give room pixels and the shape is stored in metres: at a scale of 0.1 a radius of 32
    // becomes 3.2. The scale is the one in force at this call, so the world has to be created
    // before the shape is set.
    f->SetCircleShape(ZTGetFloat(args, 1) * world->m_scale);
}

void F_PhysicsFixtureSetBoxShape(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    CPhysicsFixture* f = FixtureOrError(args);
    if (f == nullptr) return;
    CPhysicsWorld* world = Physics_RoomWorldOrError();
    if (world == nullptr) return;
    const float s = world->m_scale;
    // Both sizes go through the same factor, so the box keeps its proportions; at 0.1, the sizes
    // 40 and 20 become 4 and 2.
    f->SetBoxShape(ZTGetFloat(args, 1) * s, ZTGetFloat(args, 2) * s);
}

void F_PhysicsFixtureSetEdgeShape(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    CPhysicsFixture* f = FixtureOrError(args);
    if (f == nullptr) return;
    CPhysicsWorld* world = Physics_RoomWorldOrError();
    if (world == nullptr) return;
    const float s = world->m_scale;
    // The four coordinates are scaled like lengths, with no offset added, so they stay relative to
    // the same origin the script used.
    f->SetEdgeShape(ZTGetFloat(args, 1) * s, ZTGetFloat(args, 2) * s, ZTGetFloat(args, 3) * s,
                    ZTGetFloat(args, 4) * s);
}

void F_PhysicsFixtureSetPolygonShape(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Passes no lengths and so, unlike circle, box and edge, works before a world exists. The
    // corners follow one by one through physics_fixture_add_point, which does need the world.
    if (CPhysicsFixture* f = FixtureOrError(args)) f->SetPolygonShape();
}

void F_PhysicsFixtureSetChainShape(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // Like the polygon, a chain is given no coordinates here and needs no world; the second
    // argument is handed on as a plain yes or no.
    if (CPhysicsFixture* f = FixtureOrError(args)) f->SetChainShape(ZTGetBool(args, 1));
}

void F_PhysicsFixtureAddPoint(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    CPhysicsFixture* f = FixtureOrError(args);
    if (f == nullptr) return;
    CPhysicsWorld* world = Physics_RoomWorldOrError();
    if (world == nullptr) return;
    const float s = world->m_scale;
    // The point is converted to metres before it is offered to the fixture. AddShapePoint answers
    // only yes or no, so the one message has to list every condition a point may have broken.
    if (!f->AddShapePoint(ZTGetFloat(args, 1) * s, ZTGetFloat(args, 2) * s))
        ZTError("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

// Binds the fixture to every instance of the target; the last fixture index made, or -1.
double BindFixture(CInstance* self, int id, int target, float offsetX, float offsetY)
{
    // Works from the id rather than a pointer, because the definition must be looked up again
    // after each binding. FixtureOrError is not used since both bind functions also need -1 as
    // their result.
    CPhysicsFixture* fixture = CPhysicsFixtureFactory::FindFixture(static_cast<unsigned>(id));
    if (fixture == nullptr) {
        ZTError("%s", kNoFixture);
        return -1.0;
    }
    // The silent lookup is used so that the message can speak of binding; with no world nothing
    // has been bound yet, and -1 is returned.
    CPhysicsWorld* world = Physics_RoomWorld();
    if (world == nullptr) {
        ZTError("%s", kCannotBind);
        return -1.0;
    }
    // Stays -1 when the target has no instance that can be bound, which is not reported as an
    // error. With several instances each binding overwrites it, so a script that binds to three
    // gets only the third index back.
    int made = -1;
    // The caller stands for other as well: -2 binds the caller.
    for (WithObjIterator it(target, self, self, false); *it != nullptr; it.Next()) {
        CInstance* inst = Physics_TargetInstance(*it);
        // Passes over a single unsuitable entry and goes on with the rest of the target's
        // instances.
        if (inst == nullptr) continue;
        made = world->CreateBody(fixture, inst, offsetX, offsetY, false);
        // The binding may have deleted the definition through a script error's handler.
        fixture = CPhysicsFixtureFactory::FindFixture(static_cast<unsigned>(id));
        // Ends the loop but not in failure: the bindings made so far remain, and the last of their
        // indices is still returned.
        if (fixture == nullptr) break;
    }
    return made;
}

void F_PhysicsFixtureBind(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // Too few arguments leave the result untouched; past that test it is always set, to -1 when
    // nothing was bound.
    Result_SetReal(result, BindFixture(self, ZTGetInt32(args, 0), ZTGetInt32(args, 1), 0.0f, 0.0f));
}

void F_PhysicsFixtureBindExt(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    // The offsets are handed over just as the script gave them, not multiplied by m_scale as the
    // shape functions do with their lengths. A caller that scales them first would therefore
    // change their meaning.
    Result_SetReal(result, BindFixture(self, ZTGetInt32(args, 0), ZTGetInt32(args, 1), ZTGetFloat(args, 2),
                                       ZTGetFloat(args, 3)));
}

void F_PhysicsFixtureDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Goes straight to the factory without FixtureOrError, so this handler itself raises no
    // message for an id that does not exist.
    CPhysicsFixtureFactory::DestroyFixture(static_cast<unsigned>(ZTGetInt32(args, 0)));
}

}  // namespace

// Filters what a loop over a target visits down to instances physics may act on. The kind has to
// be tested before the cast, since a visited object need not be a CInstance; after it, a single
// flag out of kPhysicsSkipFlags is enough to exclude the instance. Callers treat null as "skip
// this one", not as an error.
CInstance* Physics_TargetInstance(ZTObjectBase* visited)
{
    if (visited == nullptr || visited->m_kind != OBJECT_KIND_INSTANCE) return nullptr;
    auto* inst = static_cast<CInstance*>(visited);
    return (inst->m_instFlags & kPhysicsSkipFlags) == 0 ? inst : nullptr;
}

// Null means either no room or a room without a world, and nothing is reported; callers that need
// a message use Physics_RoomWorldOrError or write their own.
CPhysicsWorld* Physics_RoomWorld() { return Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr; }

CPhysicsWorld* Physics_RoomWorldOrError()
{
    CPhysicsWorld* world = Physics_RoomWorld();
    if (world == nullptr) ZTError("%s", kPhysicsNoWorld);
    return world;
}

// Resolves a script's target to a single instance, trying the ranges in order: -1 is self, -2 is
// other, 100000 and above is an instance id, and the rest is taken as an object index. So 100005
// is looked up in the instance map, while 7 gives the first instance in object 7's list. Only that
// first one is returned, and the flags Physics_TargetInstance tests are not looked at here, so a
// caller that cares must test them.
CInstance* Object_GetInstance(int id, CInstance* self, CInstance* other)
{
    if (id == -1) return self;
    if (id == -2) return other;
    if (id >= 100000) return CInstance::ms_ID2Instance.Find(id);
    const CObjectHV* object = Object_Data(id);
    // The object may be unknown or simply have no instances at the moment; both give null, so the
    // list's first node is never followed when it is absent.
    if (object == nullptr || object->m_Instances.m_pFirst == nullptr) return nullptr;
    return object->m_Instances.m_pFirst->m_pInstance;
}

// Ties each script name to its handler and its number of arguments. For the handlers defined
// above, that number equals the one they pass to ZTTooFewArgs, so changing a signature means
// changing both places. Script names and handler names do not always match word for word:
// physics_joint_delete leads to F_PhysicsDeleteJoint, and physics_particle_group_get_ang_vel to
// F_PhysicsGetParticleGroupOmega. Look handlers up through the table rather than by guessing the
// name.
void InitPhysicsFunctions()
{
    static const FunctionRow kRows[] = {
        {"physics_world_create", F_PhysicsCreateWorld, 1},
        {"physics_world_gravity", F_PhysicsWorldGravity, 2},
        {"physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1},
        {"physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1},
        {"physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1},
        {"physics_pause_enable", F_PhysicsPauseEnable, 1},
        {"physics_fixture_create", F_PhysicsFixtureCreate, 0},
        {"physics_fixture_set_kinematic", F_PhysicsFixtureSetKinematic, 1},
        {"physics_fixture_set_awake", F_PhysicsFixtureSetAwake, 2},
        {"physics_fixture_set_density", F_PhysicsFixtureSetDensity, 2},
        {"physics_fixture_set_restitution", F_PhysicsFixtureSetRestitution, 2},
        {"physics_fixture_set_friction", F_PhysicsFixtureSetFriction, 2},
        {"physics_fixture_set_collision_group", F_PhysicsFixtureSetCollisionGroup, 2},
        {"physics_fixture_set_sensor", F_PhysicsFixtureSetSensor, 2},
        {"physics_fixture_set_linear_damping", F_PhysicsFixtureSetLinearDamping, 2},
        {"physics_fixture_set_angular_damping", F_PhysicsFixtureSetAngularDamping, 2},
        {"physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2},
        {"physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3},
        {"physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5},
        {"physics_fixture_set_polygon_shape", F_PhysicsFixtureSetPolygonShape, 1},
        {"physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2},
        {"physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3},
        {"physics_fixture_bind", F_PhysicsFixtureBind, 2},
        {"physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4},
        {"physics_fixture_delete", F_PhysicsFixtureDelete, 1},
        {"physics_apply_force", F_PhysicsApplyForce, 4},
        {"physics_apply_impulse", F_PhysicsApplyImpulse, 4},
        {"physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1},
        {"physics_apply_local_force", F_PhysicsApplyLocalForce, 4},
        {"physics_apply_local_impulse", F_PhysicsApplyLocalImpulse, 4},
        {"physics_apply_torque", F_PhysicsApplyTorque, 1},
        {"physics_mass_properties", F_PhysicsSetMassProperties, 4},
        {"physics_draw_debug", F_PhysicsDrawDebug, 0},
        {"physics_test_overlap", F_PhysicsTestOverlap, 4},
        {"physics_remove_fixture", F_PhysicsRemoveFixture, 2},
        {"physics_get_friction", F_PhysicsGetFriction, 1},
        {"physics_get_density", F_PhysicsGetDensity, 1},
        {"physics_get_restitution", F_PhysicsGetRestitution, 1},
        {"physics_set_friction", F_PhysicsSetFriction, 2},
        {"physics_set_density", F_PhysicsSetDensity, 2},
        {"physics_set_restitution", F_PhysicsSetRestitution, 2},
        {"physics_joint_distance_create", F_PhysicsCreateDistanceJoint, 7},
        {"physics_joint_rope_create", F_PhysicsCreateRopeJoint, 8},
        {"physics_joint_revolute_create", F_PhysicsCreateRevoluteJoint, 11},
        {"physics_joint_prismatic_create", F_PhysicsCreatePrismaticJoint, 13},
        {"physics_joint_pulley_create", F_PhysicsCreatePulleyJoint, 12},
        {"physics_joint_wheel_create", F_PhysicsCreateWheelJoint, 12},
        {"physics_joint_gear_create", F_PhysicsCreateGearJoint, 5},
        {"physics_joint_weld_create", F_PhysicsCreateWeldJoint, 8},
        {"physics_joint_friction_create", F_PhysicsCreateFrictionJoint, 7},
        {"physics_joint_enable_motor", F_PhysicsJointEnableMotor, 2},
        {"physics_joint_get_value", F_PhysicsJointGetValue, 2},
        {"physics_joint_set_value", F_PhysicsJointSetValue, 3},
        {"physics_joint_delete", F_PhysicsDeleteJoint, 1},
        {"physics_particle_create", F_PhysicsCreateParticle, 8},
        {"physics_particle_delete", F_PhysicsDeleteParticle, 1},
        {"physics_particle_delete_region_circle", F_PhysicsDeleteParticleRegionCircle, 3},
        {"physics_particle_delete_region_box", F_PhysicsDeleteParticleRegionBox, 4},
        {"physics_particle_delete_region_poly", F_PhysicsDeleteParticleRegionPoly, 1},
        {"physics_particle_set_flags", F_PhysicsSetParticleFlags, 2},
        {"physics_particle_set_category_flags", F_PhysicsSetParticleCategoryFlags, 2},
        {"physics_particle_draw", F_PhysicsDrawParticles, 4},
        {"physics_particle_draw_ext", F_PhysicsDrawParticlesExt, 9},
        {"physics_particle_count", F_PhysicsParticleCount, 0},
        {"physics_particle_get_data", F_PhysicsGetParticleData, 2},
        {"physics_particle_get_data_particle", F_PhysicsGetParticleDataParticle, 3},
        {"physics_particle_group_begin", F_PhysicsBeginParticleGroup, 12},
        {"physics_particle_group_circle", F_PhysicsParticleGroupCircle, 1},
        {"physics_particle_group_box", F_PhysicsParticleGroupBox, 2},
        {"physics_particle_group_polygon", F_PhysicsParticleGroupPolygon, 0},
        {"physics_particle_group_add_point", F_PhysicsParticleGroupAddPoint, 2},
        {"physics_particle_group_end", F_PhysicsEndParticleGroup, 0},
        {"physics_particle_group_join", F_PhysicsJoinParticleGroups, 2},
        {"physics_particle_group_delete", F_PhysicsDeleteParticleGroup, 1},
        {"physics_particle_group_count", F_PhysicsParticleGroupCount, 1},
        {"physics_particle_group_get_data", F_PhysicsGetParticleGroupData, 3},
        {"physics_particle_group_get_mass", F_PhysicsGetParticleGroupMass, 1},
        {"physics_particle_group_get_inertia", F_PhysicsGetParticleGroupInertia, 1},
        {"physics_particle_group_get_centre_x", F_PhysicsGetParticleGroupCentreX, 1},
        {"physics_particle_group_get_centre_y", F_PhysicsGetParticleGroupCentreY, 1},
        {"physics_particle_group_get_vel_x", F_PhysicsGetParticleGroupVelocityX, 1},
        {"physics_particle_group_get_vel_y", F_PhysicsGetParticleGroupVelocityY, 1},
        {"physics_particle_group_get_ang_vel", F_PhysicsGetParticleGroupOmega, 1},
        {"physics_particle_group_get_x", F_PhysicsGetParticleGroupX, 1},
        {"physics_particle_group_get_y", F_PhysicsGetParticleGroupY, 1},
        {"physics_particle_group_get_angle", F_PhysicsGetParticleGroupAngle, 1},
        {"physics_particle_set_group_flags", F_PhysicsSetParticleGroupFlags, 2},
        {"physics_particle_get_group_flags", F_PhysicsGetParticleGroupFlags, 1},
        {"physics_particle_get_max_count", F_PhysicsParticleGetMaxCount, 0},
        {"physics_particle_get_radius", F_PhysicsParticleGetRadius, 0},
        {"physics_particle_get_density", F_PhysicsParticleGetDensity, 0},
        {"physics_particle_get_damping", F_PhysicsParticleGetDamping, 0},
        {"physics_particle_get_gravity_scale", F_PhysicsParticleGetGravityScale, 0},
        {"physics_particle_set_max_count", F_PhysicsParticleSetMaxCount, 1},
        {"physics_particle_set_radius", F_PhysicsParticleSetRadius, 1},
        {"physics_particle_set_density", F_PhysicsParticleSetDensity, 1},
        {"physics_particle_set_damping", F_PhysicsParticleSetDamping, 1},
        {"physics_particle_set_gravity_scale", F_PhysicsParticleSetGravityScale, 1},
    };
    // The row count is derived from the array itself, so adding or removing a row needs no change
    // here.
    Function_AddRows(kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]));
}
