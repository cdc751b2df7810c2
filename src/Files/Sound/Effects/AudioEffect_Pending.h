// Placeholders for the effect types not built yet (delay, filters, reverb):
// they give no instance and no struct until their units replace them.
#pragma once

#include <vector>

#include "Files/Sound/Effects/AudioEffect.h"

AudioEffect* AudioEffect_CreatePending(AudioEffect::Type type, std::vector<float>& params);
AudioEffectStruct* AudioEffectStruct_CreatePending(AudioEffect::Type type);
