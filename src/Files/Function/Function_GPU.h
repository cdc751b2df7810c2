// The key tables of the GPU state record (gpu_get_state / gpu_set_state).
#pragma once

#include <cstdint>

struct SaveStateEntry {
    const char* name;
    int32_t state;
    bool isFloat;  // the state holds a float's bits
};

constexpr int SAVE_RENDER_STATE_COUNT = 18;
constexpr int SAVE_SAMPLER_STATE_COUNT = 10;
extern const SaveStateEntry g_SaveRenderStates[SAVE_RENDER_STATE_COUNT];
extern const SaveStateEntry g_SaveSamplerStates[SAVE_SAMPLER_STATE_COUNT];
