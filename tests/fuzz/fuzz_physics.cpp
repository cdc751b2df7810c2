// The physics built-ins with arguments from arbitrary bytes on a small running
// world (see tests/physics/fuzz_world.h): the physics library's own checks
// abort the process, so no input may reach one. With FUZZ_PHYSICS_SEEDS
// naming a folder, start-up first writes the shaped join inputs into it
// (tools/fuzz.sh seeds the corpus that way).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "physics/fuzz_world.h"
#include "physics/physics_game.h"

namespace {

const physics_fuzz::Start kStarts[physics_fuzz::kInstances] = {
    {400, 700, 0}, {440, 640, 0}, {500, 900, 0}, {300, 700, 0}};

SLLVMVars s_vars{};
std::vector<uint8_t> s_image;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    using physics_game::At;
    s_image = physics_game::GameImage(physics_game::Room{}, {At(0, 100001, 400, 700), At(0, 100002, 440, 640),
                                                             At(1, 100003, 500, 900), At(2, 100004, 300, 700)});
    if (!physics_game::LoadAndStart(s_image, s_vars)) __builtin_trap();
    FINALIZE_Code_Function();
    InitPhysicsFunctions();
    if (const char* folder = std::getenv("FUZZ_PHYSICS_SEEDS")) {
        int n = 0;
        for (const std::vector<uint8_t>& seed : physics_fuzz::JoinSeeds()) {
            const std::string path = std::string(folder) + "/join" + std::to_string(n++);
            if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(seed.data(), 1, seed.size(), f);
                std::fclose(f);
            }
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    physics_fuzz::Run(data, size, kStarts);
    return 0;
}
