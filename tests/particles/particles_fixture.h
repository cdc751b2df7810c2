// Particle state started afresh on a seeded random source, outside layer
// mode and without a running room, and the particles of a system as records.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Files/Base/Common.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_Layer.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

namespace particles_test {

constexpr unsigned kSeed = 12345;

// The live particles of a system, oldest first.
inline std::vector<RParticle> Particles(int system)
{
    std::vector<RParticle> out;
    const RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr) return out;
    for (int i = 0; i < s->particleCount; ++i) out.push_back(*s->particles[i]);
    return out;
}

// A new system holding one particle of the type at (x, y).
inline int OneParticle(int type, float x = 0, float y = 0)
{
    const int system = ParticleSystem_Create(-1, true);
    ParticleSystem_Particles_Create(system, x, y, type, 1);
    return system;
}

class ParticleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedVarnel = g_isVarnel;
        m_savedFps = Fps;
        g_isVarnel = false;
        INITIALIZE_Particle_Main();
        activeParticleEmitters = 0;
        InitRandom(kSeed);
    }

    void TearDown() override
    {
        INITIALIZE_Particle_Main();
        ParticleSystem_FreeLayerNames();
        MemoryManager::Free(g_ParticleDepthChange.m_pItems);
        g_ParticleDepthChange = CParticleDepthList();
        g_isVarnel = m_savedVarnel;
        Fps = m_savedFps;
    }

    bool m_savedVarnel = false;
    int32_t m_savedFps = 0;
};

}  // namespace particles_test
