// The physics built-ins' registration and each family's messages when what
// they work on is missing (no room, no world, no body, no fixture, no joint).
#include "Files/Code/Code_Function.h"
#include "Files/Physics/Function_Physics.h"
#include "Files/Run/Run_Room.h"
#include "builtins/builtins_fixture.h"

namespace physics_test {
namespace {

using builtins_test::V;

// Runs the physics functions outside a room, so that a call stops at the thing it lacks and
// reports it. The tests reach the functions through the_functions, either by fixed position or by
// name. Call and CallWith return an outcome with the errors raised and the result as text, and the
// tests compare both, since a function can report an error and still return a preset value such as
// -1.
class PhysicsBuiltins : public builtins_test::BuiltinTest {
protected:
    // The fixed positions and the total checked below hold only if these functions fill the table
    // from index 0.
    void Register() override { InitPhysicsFunctions(); }
};

TEST_F(PhysicsBuiltins, RegistersTheWorldFixtureBodyJointAndParticleFamiliesInOrder)
{
    // A sample from across the table, not the whole list: a changed argument count in a function
    // without a row goes unnoticed here.
    struct Row {
        const char* name;
        int argc;
    } const kRows[] = {
        {"physics_world_create", 1}, {"physics_pause_enable", 1}, {"physics_fixture_create", 0},
        {"physics_fixture_set_edge_shape", 5}, {"physics_fixture_bind_ext", 4}, {"physics_apply_force", 4},
        {"physics_draw_debug", 0}, {"physics_set_restitution", 2}, {"physics_joint_prismatic_create", 13},
        {"physics_joint_gear_create", 5}, {"physics_joint_delete", 1}, {"physics_particle_create", 8},
        {"physics_particle_draw_ext", 9}, {"physics_particle_group_begin", 12}, {"physics_particle_group_get_data", 3},
        {"physics_particle_get_group_flags", 1}, {"physics_particle_set_gravity_scale", 1},
    };
    // 54 functions up to the last joint one (0 to 53) plus 44 particle ones (54 to 97). Adding or
    // removing one changes this total and can shift the positions below.
    EXPECT_EQ(the_numb, 98);
    EXPECT_STREQ(the_functions[0].f_name, "physics_world_create");
    EXPECT_STREQ(the_functions[53].f_name, "physics_joint_delete");
    EXPECT_STREQ(the_functions[54].f_name, "physics_particle_create");
    EXPECT_STREQ(the_functions[97].f_name, "physics_particle_set_gravity_scale");
    for (const Row& r : kRows) {
        int id = -1;
        // Stops the test on an unknown name, so the argument count is not asked for with id still
        // at -1.
        ASSERT_TRUE(Code_Function_Find(r.name, &id)) << r.name;
        EXPECT_EQ(Function_GetArguments(id), r.argc) << r.name;
    }
}

TEST_F(PhysicsBuiltins, EachFamilyReportsWhatIsMissing)
{
    // The expected texts depend on this: with a room set, the world functions would not report a
    // missing room.
    ASSERT_EQ(Run_Room, nullptr);
    // The create, gravity, update speed and update iterations cases expect this text; the other
    // world cases expect the missing world, though the room is null for them too.
    constexpr const char* kNoRoom = "No room is available to create a physics world for";
    constexpr const char* kNoWorld = "The current room does not have a physics world representation";
    constexpr const char* kNoFixture = "The physics fixture does not exist";
    constexpr const char* kNoBody = "The instance does not have an associated physics representation";
    constexpr const char* kCannotBind = "Cannot bind a fixture if no physics world exists for the current room";
    constexpr const char* kNoJoint = "A joint does not exist";
    const std::string fixture = Result("physics_fixture_create");
    // Result gives text such as "number 3"; dropping the first 7 characters, "number ", leaves the
    // id. With a real id the cases get past the missing fixture: physics_fixture_set_density
    // reports 99999 but takes this id silently.
    const double id = std::stod(fixture.substr(7));
    struct Case {
        const char* name;
        // The braced lists in the table live as long as kCases does; a Case copied out to outlive
        // it would be left with a dangling list.
        std::initializer_list<V> args;
        const char* message;  // null: none
        // Kind and value as text, so a preset "number 0" or "number -1" is told apart from no
        // result at all.
        const char* result;
    } const kCases[] = {
        // world
        {"physics_world_create", {0.1}, kNoRoom, "undefined undefined"},
        {"physics_world_gravity", {0, 10}, kNoRoom, "undefined undefined"},
        {"physics_world_update_speed", {60}, kNoRoom, "undefined undefined"},
        {"physics_world_update_iterations", {10}, kNoRoom, "undefined undefined"},
        {"physics_world_draw_debug", {1}, kNoWorld, "undefined undefined"},
        {"physics_pause_enable", {1},
         "physics_pause_enable() The current room does not have a physics world representation",
         "undefined undefined"},
        // fixtures
        {"physics_fixture_set_density", {99999, 1}, kNoFixture, "undefined undefined"},
        {"physics_fixture_bind", {99999, -1}, kNoFixture, "number -1"},
        {"physics_fixture_bind_ext", {id, -1, 0, 0}, kCannotBind, "number -1"},
        {"physics_fixture_set_circle_shape", {id, 10}, kNoWorld, "undefined undefined"},
        {"physics_fixture_add_point", {id, 1, 1}, kNoWorld, "undefined undefined"},
        {"physics_fixture_set_density", {id, -5}, nullptr, "undefined undefined"},
        {"physics_fixture_delete", {99999}, nullptr, "undefined undefined"},
        // bodies
        {"physics_apply_force", {0, 0, 1, 1}, kNoBody, "undefined undefined"},
        {"physics_apply_torque", {1}, kNoBody, "undefined undefined"},
        {"physics_get_friction", {0}, kNoBody, "number -1"},
        {"physics_set_friction", {0, -1}, kNoBody, "undefined undefined"},
        {"physics_test_overlap", {0, 0, 0, -1}, kNoBody, "number 0"},
        {"physics_remove_fixture", {-1, 0}, kCannotBind, "number -1"},
        {"physics_draw_debug", {}, kNoWorld, "undefined undefined"},
        // joints
        {"physics_joint_distance_create", {-1, -2, 0, 0, 0, 0, 0}, "Unable to find instance: -1", "number -1"},
        {"physics_joint_rope_create", {3, -1, 0, 0, 0, 0, 10, 0}, "Unable to find instance: 3", "number -1"},
        {"physics_joint_gear_create", {-3, -1, 1, 2, 1}, "Unable to find instance: -3", "number -1"},
        {"physics_joint_get_value", {99, 0}, kNoJoint, "number 0"},
        {"physics_joint_set_value", {99, 0, 1}, kNoJoint, "undefined undefined"},
        {"physics_joint_enable_motor", {99, 1}, kNoJoint, "undefined undefined"},
        {"physics_joint_delete", {99}, kNoWorld, "undefined undefined"},
    };
    for (const Case& c : kCases) {
        const builtins_test::Outcome outcome = Call(c.name, c.args);
        if (c.message == nullptr) {
            EXPECT_TRUE(outcome.errors.empty()) << c.name;
        } else {
            // Exactly one error, so a second message from the same call fails too; stopping here
            // also keeps errors[0] from being read when there is none.
            ASSERT_EQ(outcome.errors.size(), 1u) << c.name;
            EXPECT_EQ(outcome.errors[0], c.message) << c.name;
        }
        EXPECT_EQ(outcome.result, c.result) << c.name;
    }
    // The table deletes just the unknown id 99999, so the fixture made above still has to be
    // released.
    Call("physics_fixture_delete", {id});
}

TEST_F(PhysicsBuiltins, EveryParticleFunctionNamesItselfWithoutAWorld)
{
    ASSERT_EQ(Run_Room, nullptr);
    // The seven that name themselves differently, then the rest by their own names.
    struct Renamed {
        // The registered name, compared whole: physics_particle_draw is replaced, while
        // physics_particle_draw_ext keeps its own name.
        const char* function;
        // The name the message starts with, so physics_particle_get_data is expected to report
        // "physics_particle_data() ...".
        const char* named;
    } const kRenamed[] = {
        {"physics_particle_draw", "physics_particles_draw"},
        {"physics_particle_get_data", "physics_particle_data"},
        {"physics_particle_get_max_count", "physics_particle_max_count"},
        {"physics_particle_get_radius", "physics_particle_radius"},
        {"physics_particle_get_density", "physics_particle_density"},
        {"physics_particle_get_damping", "physics_particle_damping"},
        {"physics_particle_get_gravity_scale", "physics_particle_gravity_scale"},
    };
    // Preset -1 results, by function.
    const std::string kMinusOne[] = {
        "physics_particle_create", "physics_particle_count", "physics_particle_get_data",
        "physics_particle_get_data_particle", "physics_particle_group_end", "physics_particle_group_count",
        "physics_particle_group_get_data", "physics_particle_group_get_mass", "physics_particle_group_get_angle",
        "physics_particle_get_group_flags", "physics_particle_get_max_count", "physics_particle_get_radius",
        "physics_particle_get_gravity_scale",
    };
    int seen = 0;
    // Walks the table instead of a list of names, so a newly registered particle function is
    // tested without being added here.
    for (int id = 0; id < the_numb; ++id) {
        const std::string name = the_functions[id].f_name;
        // A prefix test: searching backwards from position 0 can match only at the start of the
        // name.
        if (name.rfind("physics_particle", 0) != 0) continue;
        ++seen;
        std::string named = name;
        for (const Renamed& r : kRenamed)
            if (name == r.function) named = r.named;
        // One argument for each registered parameter, all real zeros; the count must not be
        // negative, as the cast would turn it into a huge size.
        std::vector<RValue> args(static_cast<size_t>(Function_GetArguments(id)));
        for (RValue& a : args) MakeReal(&a, 0);
        const builtins_test::Outcome outcome = CallWith(name.c_str(), args);
        ASSERT_EQ(outcome.errors.size(), 1u) << name;
        EXPECT_EQ(outcome.errors[0], named + "() The current room does not have a physics world representation");
        // Only the functions listed have their result checked; for the others, such as
        // physics_particle_get_density, the message alone counts.
        for (const std::string& m : kMinusOne)
            if (m == name) {
                EXPECT_EQ(outcome.result, "number -1") << name;
            }
    }
    // Indices 54 to 97 make 44; without this count the loop would pass even if no name matched.
    EXPECT_EQ(seen, 44);
}

}  // namespace
}  // namespace physics_test
