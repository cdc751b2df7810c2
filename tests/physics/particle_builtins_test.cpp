// The particle built-ins in a running physics room: settings in room units,
// polygon regions from lists, data into buffers by id, and what a missing
// sprite, buffer or list does.
#include <cmath>
#include <cstring>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Data_Structures.h"
#include "physics/physics_fixture.h"

namespace physics_test {
namespace {

// Runs the particle built-ins by script name in a started room that holds one ground object and no
// gravity, so a particle created without velocity is not pulled from its place when the world is
// updated. A fatal assertion in the setup makes the test framework skip the test body, so the
// tests use the world without checking it again.
class ParticleBuiltins : public PhysicsTest {
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        gamedata::GameDataWriter w;
        PhysicsGame(w, {At(kGround, 100001, 500, 900)});
        Load(w);
        Start();
        ASSERT_NE(World(), nullptr);
        World()->SetGravity(0, 0);
    }

    // Calls the built-in and returns its result, with the messages it raised in errors.
    double Reported(const char* name, std::vector<double> args, std::vector<std::string>& errors)
    {
        // The capture has to exist before the call and be read before it goes out of scope. The
        // messages are assigned, not appended, so a vector reused over several calls holds those
        // of the latest one.
        ZTErrorCapture capture;
        const double result = Call(name, std::move(args));
        errors = capture.messages();
        return result;
    }
};

TEST_F(ParticleBuiltins, SettingsReadBackInRoomUnitsAndRefuseWhatCannotRun)
{
    // The rows run in order on one world. A row whose value is refused reads back what an earlier
    // row left: radius 0 and -3 still read 8, density 0 reads 2.5 and a count of -1 reads 500.
    // Moving rows changes what they must read.
    struct Case {
        const char* set;
        const char* get;
        double value;
        double reads;
    } const kCases[] = {
        {"physics_particle_set_radius", "physics_particle_get_radius", 8, 8},
        {"physics_particle_set_radius", "physics_particle_get_radius", 0, 8},
        {"physics_particle_set_radius", "physics_particle_get_radius", -3, 8},
        {"physics_particle_set_density", "physics_particle_get_density", 2.5, 2.5},
        {"physics_particle_set_density", "physics_particle_get_density", 0, 2.5},
        {"physics_particle_set_damping", "physics_particle_get_damping", 0.25, 0.25},
        {"physics_particle_set_gravity_scale", "physics_particle_get_gravity_scale", -1, -1},
        {"physics_particle_set_max_count", "physics_particle_get_max_count", 500, 500},
        {"physics_particle_set_max_count", "physics_particle_get_max_count", -1, 500},
    };
    for (const Case& c : kCases) {
        std::vector<std::string> errors;
        Reported(c.set, {c.value}, errors);
        // Refusal is silent: the old value stays and no message is raised.
        EXPECT_TRUE(errors.empty()) << c.set;
        EXPECT_NEAR(Call(c.get, {}), c.reads, 1e-5) << c.set << " " << c.value;
    }
    // The particle system keeps metres while the built-ins speak room pixels: 8 pixels at 0.1
    // metres a pixel is 0.8.
    EXPECT_NEAR(World()->GetParticleSystem()->GetParticleRadius(), 0.8f, 1e-6f);
}

TEST_F(ParticleBuiltins, PolygonRegionComesFromAListOfCorners)
{
    Call("physics_particle_set_radius", {2});
    const double inside = Call("physics_particle_create", {0, 75, 25, 0, 0, 0xFFFFFF, 1, 0});
    const double outside = Call("physics_particle_create", {0, 25, 75, 0, 0, 0xFFFFFF, 1, 0});
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(outside, 1);
    const int list = dsListCreate();
    std::vector<std::string> errors;
    // An empty list does nothing and says nothing.
    Reported("physics_particle_delete_region_poly", {double(list)}, errors);
    EXPECT_TRUE(errors.empty());
    // Pairs of x and y give the triangle (0,0), (100,0), (100,100), which covers points with y
    // below x: (75,25) is in it, (25,75) is not.
    for (int v : {0, 0, 100, 0, 100, 100, 55}) dsListAddInt(list, v);
    // The odd last value is left out.
    Reported("physics_particle_delete_region_poly", {double(list)}, errors);
    EXPECT_TRUE(errors.empty());
    // Counting after a step holds whether particles leave at the call or during the update.
    World()->Update(30, false);
    ASSERT_EQ(Call("physics_particle_count", {}), 1);
    // The survivor was created second but is now at index 0. Its y of 75 pixels is 7.5 metres; the
    // deleted one would show 2.5.
    EXPECT_NEAR(World()->GetParticleSystem()->Positions()[0].y, 7.5f, 1e-4f);
    DestroyDsList(list);
    // Unlike an empty list, a destroyed one is reported.
    Reported("physics_particle_delete_region_poly", {double(list)}, errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Data structure with index does not exist.");
}

TEST_F(ParticleBuiltins, DataFunctionsWriteIntoBuffersByIdAndAlwaysAnswerMinusOne)
{
    Call("physics_particle_group_begin", {0, 0, 100, 100, 0, 0, 0, 0, 0x0000FF, 1, 1, 3});
    Call("physics_particle_group_circle", {30});
    const double slot = Call("physics_particle_group_end", {});
    ASSERT_EQ(slot, 0);
    const double count = Call("physics_particle_group_count", {slot});
    ASSERT_GT(count, 0);
    const int buffer = CreateBuffer(16, eBuffer_Format_Grow, 1);
    IBuffer* b = GetIBuffer(buffer);
    // Byte counts are per particle: 4 for one value, 8 for a pair of floats, so 20 particles give
    // 80, 4 and 160 in the first three rows. Group 7 was never made, which is silent and writes
    // nothing, whereas a bad buffer id raises an error.
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;
        int bytes;  // written from the start
    } const kCases[] = {
        {"physics_particle_get_data", {double(buffer), 0x10}, nullptr, int(count) * 4},
        {"physics_particle_get_data_particle", {0, double(buffer), 0x08}, nullptr, 4},
        {"physics_particle_group_get_data", {slot, double(buffer), 0x02}, nullptr, int(count) * 8},
        {"physics_particle_group_get_data", {7, double(buffer), 0x02}, nullptr, 0},
        {"physics_particle_get_data", {999, 0x10}, "Illegal Buffer Index", 0},
        {"physics_particle_get_data_particle", {0, 999, 0x08}, "Illegal Buffer Index", 0},
        {"physics_particle_group_get_data", {slot, -1, 0x02}, "Illegal Buffer Index", 0},
    };
    for (const Case& c : kCases) {
        b->Seek(eBuffer_Start, 0);
        const int usedBefore = b->GetUsedSize();
        std::vector<std::string> errors;
        EXPECT_EQ(Reported(c.name, c.args, errors), -1) << c.name;
        if (c.error != nullptr) {
            ASSERT_EQ(errors.size(), 1u) << c.name;
            EXPECT_EQ(errors[0], c.error);
        } else {
            EXPECT_TRUE(errors.empty()) << c.name;
        }
        // Data goes in at the start without moving the buffer's own position.
        EXPECT_EQ(b->Tell(), 0) << c.name;
        if (c.bytes > 0) {
            // Only a lower bound, because the rows share one buffer and an earlier, longer write
            // may still count as used.
            EXPECT_GE(b->GetUsedSize(), c.bytes) << c.name;
        }
        if (c.bytes == 0) {
            EXPECT_EQ(b->GetUsedSize(), usedBefore) << c.name;
        }
    }
    // The last call wrote the group's positions.
    float x = 0;
    std::memcpy(&x, b->GetData(), 4);
    // The rows after the positions write nothing, so the first float is still a particle's x. It
    // lies within the circle's radius of 30 around 100, in pixels rather than metres.
    EXPECT_NEAR(x, 100.0f, 30.0f);
    FreeIBuffer(buffer);
}

TEST_F(ParticleBuiltins, DrawingWithNoSpriteDrawsAndReportsNothing)
{
    Call("physics_particle_create", {0, 10, 10, 0, 0, 0xFFFFFF, 1, 0});
    std::vector<std::string> errors;
    for (const char* name : {"physics_particle_draw", "physics_particle_draw_ext"}) {
        std::vector<double> args = {0, 0, 999, 0, 1, 1, 90, 0xFFFFFF, 1};
        // The plain call takes the first four arguments, the extended one all nine.
        args.resize(std::strcmp(name, "physics_particle_draw") == 0 ? 4 : 9);
        const double result = Reported(name, args, errors);
        EXPECT_TRUE(std::isnan(result)) << name;
        EXPECT_TRUE(errors.empty()) << name;
    }
}

TEST_F(ParticleBuiltins, GroupsBuiltAndJoinedThroughTheBuiltins)
{
    Call("physics_particle_group_begin", {0, 0, 100, 100, 30, 0, 0, 0, 0xFFFFFF, 1, 1, 0});
    Call("physics_particle_group_box", {20, 20});
    const double a = Call("physics_particle_group_end", {});
    // No second begin: the new shape reuses the settings begun above, which is why this group also
    // reads an x of 100.
    Call("physics_particle_group_polygon", {});
    for (double p : {-20.0, 20.0}) Call("physics_particle_group_add_point", {p, -20});
    Call("physics_particle_group_add_point", {0, 20});
    const double b = Call("physics_particle_group_end", {});
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // The angle reads back with the opposite sign to the 30 given at the start.
    EXPECT_NEAR(Call("physics_particle_group_get_angle", {a}), -30, 1e-4);
    EXPECT_NEAR(Call("physics_particle_group_get_x", {b}), 100, 1e-4);
    // Both counts are taken before the join, which empties the second group into the first.
    const double na = Call("physics_particle_group_count", {a}), nb = Call("physics_particle_group_count", {b});
    Call("physics_particle_group_join", {a, b});
    EXPECT_EQ(Call("physics_particle_group_count", {a}), na + nb);
    EXPECT_EQ(Call("physics_particle_group_count", {b}), 0);
    Call("physics_particle_set_group_flags", {a, 4});
    EXPECT_EQ(Call("physics_particle_get_group_flags", {a}), 4);
    Call("physics_particle_group_delete", {a});
    EXPECT_EQ(Call("physics_particle_group_count", {a}), 0);
    World()->Update(30, false);
    // Nothing is left, since the deleted group had also taken over the second one's particles.
    EXPECT_EQ(Call("physics_particle_count", {}), 0);
}

}  // namespace
}  // namespace physics_test
