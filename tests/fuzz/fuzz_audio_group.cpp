// Reads arbitrary bytes as an audio-group file ("audiogroup%d.dat") for a
// group of four sounds (two WAV images, one decoded whole, one kept
// compressed) and prepares them as the group's load thread does. Nothing may
// read outside the file; a file that is not one binds nothing.
#include <cstdlib>
#include <vector>

#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        alcMakeContextCurrent(alcCreateContext(nullptr, nullptr));
        g_UseNewAudio = true;
        g_AudioGroups.CreateGroups(2);
        const int kinds[] = {0, 101, 103, 102};
        g_Sounds.setLength(4);
        g_SoundNames.setLength(4);
        for (int i = 0; i < 4; ++i) {
            g_Sounds[i] = new cAudio_Sound();
            g_Sounds[i]->LoadFromChunk("fuzz", 1.0f, kinds[i], 1, i);
        }
        return true;
    }();
    (void)ready;
    if (size > (1u << 20)) return 0;
    // The group's image stays loaded while its sounds use it.
    std::vector<uint8_t> image(data, data + size);
    if (AudioGroup_BindFile(1, image.data(), image.size())) {
        Audio_PrepareGroup(1);
        for (int i = 0; i < 4; ++i) {
            cAudio_Sound* sound = g_Sounds[i];
            const uint8_t* at = sound->audioData;
            if (at != nullptr && (at < image.data() || at + 4 > image.data() + image.size())) std::abort();
            sound->FreeALBuffer();
            sound->audioData = nullptr;
            sound->compressedData = nullptr;
            sound->compressedLength = 0;
        }
    }
    return 0;
}
