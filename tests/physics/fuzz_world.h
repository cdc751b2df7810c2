// Calls the physics built-ins (particles included) with arguments read from
// arbitrary bytes on a small running world (instances 100001 to 100004 of a
// physics room), steps the world between calls and starts every input from
// the same bodies. The library's own checks abort the process: no input may
// reach one. Shared by the libFuzzer target and a seeded run among the
// physics tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Function_Physics.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"

namespace physics_fuzz {

constexpr int kFirstInstance = 100001;
constexpr int kInstances = 4;

struct Start {
    float x, y, angle;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_at < m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    float Raw()
    {
        float f = 0;
        uint8_t b[4] = {Byte(), Byte(), Byte(), Byte()};
        std::memcpy(&f, b, 4);
        return f;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// One argument: mostly values that matter to the world (ids, limits, the
// non-finite ones), else four raw bytes.
inline double Argument(Reader& r, const std::vector<double>& ids)
{
    static const double kValues[] = {0,     1,     -1,   -2,    -3,    0.5,   2,      10,   16,  45,
                                     -45,   64,    100,  1000,  1e9,   -1e9,  1e30,   1e-30, 3e38, -3e38,
                                     1e-7,  0.001, 360,  65537, 30,    60,    100001, 100002, 100003, 100004};
    const uint8_t pick = r.Byte();
    if (pick < 96) return kValues[pick % (sizeof kValues / sizeof kValues[0])];
    if (pick < 112) return ids.empty() ? 1.0 : ids[pick % ids.size()];
    if (pick == 112) return std::numeric_limits<double>::quiet_NaN();
    if (pick == 113) return std::numeric_limits<double>::infinity();
    if (pick == 114) return -std::numeric_limits<double>::infinity();
    return r.Raw();
}

// The input may ask for any rate and any number of particles; a step's work
// grows with both, so the steps here run at a rate and a particle count they
// can finish.
constexpr int kMostParticles = 300;
inline void Bound(CPhysicsWorld* world)
{
    if (world->m_updateSpeed > 120) world->m_updateSpeed = 120;
    if (world->m_iterations > 20) world->m_iterations = 20;
    CPhysicsParticleSystem* particles = world->GetParticleSystem();
    if (particles->GetParticleMaxCount() == 0 || particles->GetParticleMaxCount() > kMostParticles)
        particles->SetParticleMaxCount(kMostParticles);
}

// Puts every instance back where it started with a fresh world and bodies
// built from its object, and forgets the previous input's fixtures.
inline void Reset(const Start (&starts)[kInstances], std::vector<double>& fixtures)
{
    for (double id : fixtures) CPhysicsFixtureFactory::DestroyFixture(static_cast<unsigned>(id));
    fixtures.clear();
    Run_Room->SetPhysicsWorld(nullptr);
    Run_Room->SetPhysicsWorld(new CPhysicsWorld(0.1f, 30));
    Bound(Run_Room->m_pPhysicsWorld);
    for (int k = 0; k < kInstances; ++k) {
        CInstance* inst = CInstance::ms_ID2Instance.Find(kFirstInstance + k);
        if (inst == nullptr) continue;
        inst->m_x = starts[k].x;
        inst->m_y = starts[k].y;
        inst->m_imageAngle = starts[k].angle;
        inst->RebuildPhysicsBody(Run_Room);
    }
}

// The registry's physics built-ins (a loaded game registers every area).
inline std::vector<int> PhysicsBuiltins()
{
    std::vector<int> found;
    for (int id = 0; id < the_numb; ++id)
        if (std::strncmp(the_functions[id].f_name, "physics_", 8) == 0) found.push_back(id);
    return found;
}

inline void Run(const uint8_t* data, size_t size, const Start (&starts)[kInstances])
{
    static std::vector<double> fixtures;
    const std::vector<int> builtins = PhysicsBuiltins();
    if (builtins.empty()) return;
    Reset(starts, fixtures);
    // Fixture, joint, particle and group ids handed out so far, and a buffer
    // and a list of polygon corners for the particle functions to name.
    std::vector<double> ids;
    static int buffer = -1, corners = -1;
    if (GetIBuffer(buffer) == nullptr) buffer = CreateBuffer(64, eBuffer_Format_Grow, 1);
    if (corners < 0) {
        corners = dsListCreate();
        for (int v : {0, 0, 300, 0, 300, 300, 0, 300}) dsListAddInt(corners, v);
    }
    ids.push_back(buffer);
    ids.push_back(corners);
    Reader r(data, size);
    const bool suppressed = g_fSuppressErrors;
    g_fSuppressErrors = true;
    int calls = 0;
    while (r.More() && calls++ < 64) {
        const uint8_t op = r.Byte();
        if (op >= 250) {
            // Steps, sometimes many, at a room speed the input picks.
            const int steps = 1 + r.Byte() % 4;
            const int roomSpeed = 15 + r.Byte() % 106;
            if (CPhysicsWorld* world = Run_Room->m_pPhysicsWorld) {
                Bound(world);
                for (int s = 0; s < steps; ++s) world->Update(roomSpeed, false);
            }
            continue;
        }
        const int id = builtins[op % builtins.size()];
        int argc = the_functions[id].f_argnumb;
        if (argc < 0) argc = 0;
        std::vector<RValue> args(static_cast<size_t>(argc));
        for (RValue& a : args) MakeReal(&a, Argument(r, ids));
        CInstance* self = CInstance::ms_ID2Instance.Find(kFirstInstance + r.Byte() % kInstances);
        CInstance* other = CInstance::ms_ID2Instance.Find(kFirstInstance + r.Byte() % kInstances);
        RValue result;
        SetUndefined(&result);
        const char* name = the_functions[id].f_name;
        const char* saved = g_pFunction;
        g_pFunction = name;
        the_functions[id].f_routine(result, self, other, argc, args.data());
        g_pFunction = saved;
        if (CPhysicsWorld* world = Run_Room->m_pPhysicsWorld) Bound(world);
        if ((result.kind & MASK_KIND_RVALUE) == VALUE_REAL && result.val > 0 && std::isfinite(result.val)) {
            ids.push_back(result.val);
            if (std::strcmp(name, "physics_fixture_create") == 0) fixtures.push_back(result.val);
        }
        FREE_RValue(&result);
    }
    if (CPhysicsWorld* world = Run_Room->m_pPhysicsWorld) {
        Bound(world);
        world->Update(30, false);
    }
    g_fSuppressErrors = suppressed;
}

}  // namespace physics_fuzz
