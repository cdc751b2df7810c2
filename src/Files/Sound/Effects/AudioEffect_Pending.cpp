/*
 * Both factories ignore their arguments and return null, so nothing gets allocated.
 */
#include "Files/Sound/Effects/AudioEffect_Pending.h"

AudioEffect* AudioEffect_CreatePending(AudioEffect::Type, std::vector<float>&) { return nullptr; }

AudioEffectStruct* AudioEffectStruct_CreatePending(AudioEffect::Type) { return nullptr; }
