// Calls the physics built-ins (particles included) with arguments read from
// arbitrary bytes, alone or in shaped sequences (fixtures, particle polygons,
// gears, update rates, particle kinds, mass properties), on a small running world (instances 100001 to 100004 of a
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

// Calls a registered built-in by name (nothing when it is not registered).
inline double CallBuiltin(const char* name, std::initializer_list<double> values, CInstance* self)
{
    int id = -1;
    if (!Code_Function_Find(name, &id) || !Code_Function_IsBuiltin(id)) return 0;
    std::vector<RValue> args(values.size());
    size_t k = 0;
    for (double v : values) MakeReal(&args[k++], v);
    RValue result;
    SetUndefined(&result);
    const char* saved = g_pFunction;
    g_pFunction = name;
    the_functions[id].f_routine(result, self, self, static_cast<int>(args.size()), args.data());
    g_pFunction = saved;
    const double value = (result.kind & MASK_KIND_RVALUE) == VALUE_REAL ? result.val : 0;
    FREE_RValue(&result);
    return value;
}

// One value from a short table of what matters to a setting, or the input's own bytes.
inline double Pick(Reader& r, std::initializer_list<double> table)
{
    const uint8_t k = r.Byte();
    if (k >= table.size() * 2) return r.Raw();
    return table.begin()[k % table.size()];
}

// Polygon corners in room pixels (scale 0.1) of the kinds that strain the
// library's single-precision hull: slivers, a small box with a far corner,
// points about the weld distance apart, rings of any size far out, raw
// bytes. From 0 to 9 corners.
inline std::vector<std::pair<double, double>> Corners(Reader& r)
{
    std::vector<std::pair<double, double>> p;
    const int n = r.Byte() % 10;
    const uint8_t kind = r.Byte() % 6;
    const double far = Pick(r, {1e8, 1e9, 1e10, -1e8, 1e6});
    const double size = Pick(r, {1e-5, 1e-3, 0.024, 1, 100, 1e4, 1e8});
    for (int i = 0; i < n; ++i) {
        const double a = i * 6.283185307179586 / (n > 0 ? n : 1);
        switch (kind) {
        case 0: {
            // Along a 40-metre line, off it by about a micrometre.
            const double t = r.Byte() / 255.0;
            p.emplace_back(-640 + 335.5 * t, 629 - 217.9 * t + (r.Byte() % 3) * size * 1e-3);
            break;
        }
        case 1:
            if (i == n - 1) p.emplace_back(far, far);
            else p.emplace_back(i == 1 || i == 2 ? 5 : -5, i >= 2 ? 5 : -5);
            break;
        case 2: p.emplace_back((r.Byte() % 4) * 0.024, (r.Byte() % 4) * 0.024); break;
        case 3: p.emplace_back(far + size * std::cos(a), size * std::sin(a)); break;
        case 4: p.emplace_back(r.Raw(), r.Raw()); break;
        default: p.emplace_back(size * std::cos(-a), size * std::sin(-a)); break;
        }
    }
    return p;
}

// Shaped calls where single random arguments seldom reach: polygons and
// chains bound at offsets, particle groups and regions from polygons, gears
// over joints on any bodies, update rates, blocks of each particle and group
// kind, mass properties with pushes.
inline void Recipe(Reader& r, uint8_t which, std::vector<double>& ids, std::vector<double>& fixtures)
{
    CInstance* self = CInstance::ms_ID2Instance.Find(kFirstInstance + r.Byte() % kInstances);
    auto instance = [&] { return static_cast<double>(kFirstInstance + r.Byte() % kInstances); };
    switch (which) {
    case 0:
    case 1: {
        // A polygon (0) or chain (1) fixture bound near or far from the body.
        const double f = CallBuiltin("physics_fixture_create", {}, self);
        fixtures.push_back(f);
        if (which == 0) CallBuiltin("physics_fixture_set_polygon_shape", {f}, self);
        else CallBuiltin("physics_fixture_set_chain_shape", {f, static_cast<double>(r.Byte() & 1)}, self);
        for (const auto& [x, y] : Corners(r)) CallBuiltin("physics_fixture_add_point", {f, x, y}, self);
        CallBuiltin("physics_fixture_set_density", {f, Pick(r, {0, 1, 1e-30, 1e9})}, self);
        const double offset = Pick(r, {0, 10, 1e7, 1e9, -1e9});
        const double index = CallBuiltin("physics_fixture_bind_ext", {f, instance(), offset, offset}, self);
        if (index >= 0) ids.push_back(index);
        return;
    }
    case 2: {
        // A particle group from a polygon, after a box (whose corners it keeps) or alone.
        CallBuiltin("physics_particle_group_begin", {0, 0, 500, 500, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0}, self);
        if ((r.Byte() & 1) != 0) CallBuiltin("physics_particle_group_box", {5, 5}, self);
        else CallBuiltin("physics_particle_group_polygon", {}, self);
        for (const auto& [x, y] : Corners(r)) CallBuiltin("physics_particle_group_add_point", {x, y}, self);
        const double slot = CallBuiltin("physics_particle_group_end", {}, self);
        if (slot >= 0) ids.push_back(slot);
        return;
    }
    case 3: {
        static int list = -1;
        if (list < 0) list = dsListCreate();
        dsListClear(list);
        for (const auto& [x, y] : Corners(r)) {
            dsListAddDouble(list, x);
            dsListAddDouble(list, y);
        }
        CallBuiltin("physics_particle_delete_region_poly", {static_cast<double>(list)}, self);
        return;
    }
    case 4: {
        // Two revolute or prismatic joints on any bodies, geared.
        double joints[2];
        for (double& j : joints) {
            const double a = instance(), b = instance();
            j = (r.Byte() & 1) != 0
                    ? CallBuiltin("physics_joint_revolute_create", {a, b, 450, 600, 0, 0, 0, 0, 0, 0, 0}, self)
                    : CallBuiltin("physics_joint_prismatic_create", {a, b, 450, 600, 1, 0, 0, 0, 0, 0, 0, 0, 0}, self);
            if (j >= 1) ids.push_back(j);
        }
        const double gear = CallBuiltin("physics_joint_gear_create",
                                        {instance(), instance(), joints[0], joints[1], Pick(r, {1, -2, 0, 1e9})}, self);
        if (gear >= 1) ids.push_back(gear);
        return;
    }
    case 6: {
        // Blocks of one particle kind and group kind, moving and spinning, or groups without
        // particles, sometimes two joined either way, then kinds changed under them. The bits
        // are each kind's own, some together, or every bit.
        static const double kKinds[] = {0,    2,    4,    8,         16,        32,   64,
                                        128,  256,  1024, 1024 | 4,  1024 | 16, 2048, 4096 | 8,
                                        4096 | 16, 8192, 16 | 8 | 1024, 64 | 128, 2048 | 32, 4294967295.0};
        const auto kind = [&] { return kKinds[r.Byte() % (sizeof kKinds / sizeof kKinds[0])]; };
        const auto groupKind = [&] { return double(r.Byte() % 8); };
        double slots[2] = {-1, -1};
        for (double& slot : slots) {
            const double x = Pick(r, {300, 500, 700, 1e6}), y = Pick(r, {600, 800, 880});
            const double speed = Pick(r, {0, 100, -300, 3000, 1e6});
            CallBuiltin("physics_particle_group_begin",
                        {kind(), groupKind(), x, y, Pick(r, {0, 30, -90}), speed, -speed, Pick(r, {0, 90, -720, 1e5}),
                         0x00FF00, 1, Pick(r, {1, 0, 0.5, 4, -1, 1e9}), 0},
                        self);
            const double size = Pick(r, {8, 20, 50, 0.5, 200});
            // A circle of radius 0 makes a group without particles.
            switch (r.Byte() % 3) {
            case 0: CallBuiltin("physics_particle_group_box", {size, size / 2}, self); break;
            case 1: CallBuiltin("physics_particle_group_circle", {size}, self); break;
            default: CallBuiltin("physics_particle_group_circle", {0}, self); break;
            }
            slot = CallBuiltin("physics_particle_group_end", {}, self);
            if (slot >= 0) ids.push_back(slot);
        }
        switch (r.Byte() % 6) {
        case 0: CallBuiltin("physics_particle_group_join", {slots[0], slots[1]}, self); break;
        case 1: CallBuiltin("physics_particle_group_join", {slots[1], slots[0]}, self); break;
        case 2: CallBuiltin("physics_particle_set_group_flags", {slots[r.Byte() & 1], groupKind()}, self); break;
        case 3: CallBuiltin("physics_particle_set_flags", {double(r.Byte()), kind()}, self); break;
        case 4: CallBuiltin("physics_particle_set_category_flags", {0, kind()}, self); break;
        default: CallBuiltin("physics_particle_create", {kind(), 500, 800, 0, 0, 0xFF, 1, 0}, self); break;
        }
        return;
    }
    case 5:
        CallBuiltin((r.Byte() & 1) != 0 ? "physics_world_update_speed" : "physics_world_update_iterations",
                    {Pick(r, {0, -1, 1, 30, 60, 10000, 10001, 16777219, 1073741824, 2147483647, -2147483648.0})},
                    self);
        return;
    default: {
        // Mass properties, then pushes that a light body might not hold.
        CallBuiltin("physics_mass_properties",
                    {Pick(r, {1e-30, 1e-9, 1e-10, 0, -1, 1, 1e9}), Pick(r, {0, 10, 1e9, -1e9}),
                     Pick(r, {0, 10, 1e9}), Pick(r, {1e-30, 1e-9, 1, 1e9, 0, 1e18})},
                    self);
        const double push = Pick(r, {1e9, -1e9, 1, 1e3});
        switch (r.Byte() % 6) {
        case 0: CallBuiltin("physics_apply_impulse", {Pick(r, {0, 400, 1e10}), 700, push, push}, self); break;
        case 1: CallBuiltin("physics_apply_local_impulse", {Pick(r, {0, 10, 1e9}), 0, push, 0}, self); break;
        case 2: CallBuiltin("physics_apply_force", {Pick(r, {0, 400, 1e10}), 700, push, push}, self); break;
        case 3: CallBuiltin("physics_apply_local_force", {Pick(r, {0, 10, 1e9}), 0, 0, push}, self); break;
        case 4: CallBuiltin("physics_apply_torque", {push}, self); break;
        default: CallBuiltin("physics_apply_angular_impulse", {push}, self); break;
        }
        return;
    }
    }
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

// Inputs that join a group without particles (a circle of radius 0, or one
// made once a huge group has filled the system) with a full one, in either
// order of making and of joining, and then step; the seeded run and the fuzz
// target's first corpus start from them.
inline std::vector<std::vector<uint8_t>> JoinSeeds()
{
    // A group of recipe 6 at (300, 600), unmoving liquid: picks for x, y,
    // speed, kind, group kind, angle, spin and strength, then size and shape.
    const auto group = [](uint8_t size, uint8_t shape) {
        return std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, size, shape};
    };
    const std::vector<uint8_t> empty = group(0, 2), full = group(2, 1), huge = group(4, 1);
    const std::vector<uint8_t> pairs[][2] = {{empty, full}, {full, empty}, {empty, empty}, {huge, full}};
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto& pair : pairs) {
        for (uint8_t join : {0, 1}) {
            std::vector<uint8_t> input = {236 + 6, 0};
            input.insert(input.end(), pair[0].begin(), pair[0].end());
            input.insert(input.end(), pair[1].begin(), pair[1].end());
            input.insert(input.end(), {join, 250, 3, 30});
            seeds.push_back(input);
        }
    }
    return seeds;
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
        if (op >= 236 && op < 250) {
            Recipe(r, static_cast<uint8_t>(op - 236), ids, fixtures);
            if (CPhysicsWorld* world = Run_Room->m_pPhysicsWorld) Bound(world);
            continue;
        }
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
