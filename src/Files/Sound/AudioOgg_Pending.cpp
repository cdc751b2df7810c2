// Placeholders for the streaming channels and their threads, which are not
// built yet: no worker starts, so an Ogg voice (streamed, or kept compressed
// in memory) cannot be handed to a channel and does not start. The streaming
// unit replaces these definitions and deletes this file.
#include "Files/Base/Common.h"
#include "Files/Sound/AudioOgg.h"
#include "Files/Sound/Audio_Sound.h"

void COggAudio::Init(int, int) {}
void COggAudio::Quit() {}
void COggAudio::Tick(cArray<CNoise*>&) {}

int COggAudio::Play_Sound(cAudio_Sound* sound, CNoise*, int)
{
    if (sound->streamed && sound->path == nullptr) {
        dbg_csol->Output("COggAudio::PlaySound- could not find audio file for sound %s\n",
                         sound->fileName != nullptr ? sound->fileName : "");
    }
    return -1;
}

void COggAudio::Stop_Sound(int) {}
void COggAudio::Seek_Sound(int, float) {}
void COggAudio::Pause_Sound(int) {}
void COggAudio::Resume_Sound(int, CNoise*) {}
void COggAudio::Suspend() {}
void COggAudio::Unsuspend() {}
SOggChannel* COggAudio::GetOggChannel(int, int) { return nullptr; }
