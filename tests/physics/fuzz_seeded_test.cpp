// The physics fuzz body over seeded random inputs: no library check fires and
// the sanitizers see nothing, whatever the built-ins are given.
#include <random>

#include "physics/fuzz_world.h"
#include "physics/physics_fixture.h"

namespace physics_test {
namespace {

// Loads a small game with four physics instances and puts it through physics_fuzz::Run, first with
// the joining seeds, then with 600 generated inputs.
class PhysicsFuzzBody : public PhysicsTest {};

TEST_F(PhysicsFuzzBody, SeededInputsReachNoLibraryCheck)
{
    gamedata::GameDataWriter w;
    PhysicsGame(w, {At(kBox, 100001, 400, 700), At(kBox, 100002, 440, 640), At(kGround, 100003, 500, 900),
                    At(2, 100004, 300, 700)});
    gamedata::Object ball = *w.objects[0];
    ball.name = "obj_ball";
    ball.shape = 0;
    ball.points = {{0, 0}, {12, 12}};
    ball.events = {Ev(4, kBox, 0)};
    w.objects.push_back(ball);
    Load(w);
    Start();
    ASSERT_NE(World(), nullptr);
    // Same order and positions as the instances placed above: each Run moves instance 100001 + k
    // back to starts[k].
    const physics_fuzz::Start starts[physics_fuzz::kInstances] = {
        {400, 700, 0}, {440, 640, 0}, {500, 900, 0}, {300, 700, 0}};
    for (const std::vector<uint8_t>& seed : physics_fuzz::JoinSeeds()) physics_fuzz::Run(seed.data(), seed.size(), starts);
    // A fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(70);
    for (int input = 0; input < 600; ++input) {
        // From 16 to 255 bytes.
        std::vector<uint8_t> bytes(16 + random() % 240);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        physics_fuzz::Run(bytes.data(), bytes.size(), starts);
    }
    EXPECT_NE(World(), nullptr);
}

}  // namespace
}  // namespace physics_test
