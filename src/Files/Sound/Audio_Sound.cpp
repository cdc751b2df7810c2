// The sound chunk, the audio-group chunk and the embedded-audio chunk are
// outside bytes: every count, offset, length and text goes through
// ZTImageReader before it is used, and a chunk that does not fit is refused
// whole before any table changes.
#include "Files/Sound/Audio_Sound.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/RefString.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioOgg.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"

// g_Sounds and g_SoundNames run side by side: slot i of both comes from the same record. The names
// sit in a plain cArray, so this file frees each one by hand.
cOwningArrayDelete<cAudio_Sound*> g_Sounds;
cArray<char*> g_SoundNames;
cOwningArrayDelete<cAudio_Sound*> g_BufferSounds;
cOwningArrayDelete<cAudio_Sound*> g_PlayQueues;
bool g_bAudioInterupt = false;

namespace {

// Words of a sound record: name, kind, -, file name, -, volume, -, group, data index.
constexpr uint32_t kSoundRecordWords = 9;

// A chunk of the loaded image: its offset, after checking that it lies inside.
bool ChunkOffset(const ZTImageReader& image, const uint8_t* chunk, uint32_t length, size_t& offset)
{
    if (chunk == nullptr || image.Image() == nullptr || chunk < image.Image()) return false;
    offset = static_cast<size_t>(chunk - image.Image());
    return image.Contains(offset, length);
}

// {count, count offsets} at the start of a chunk.
bool OffsetTable(const ZTImageReader& image, size_t chunk, uint32_t length, uint32_t& count)
{
    if (!image.U32(chunk, count) || length < 4) return false;
    // Counted in 64 bits, since a count of 0x40000000 times 4 wraps to 0 in 32 bits and would
    // pass. A length of 16 has room for 3 offsets: 12 <= 16 - 4.
    return uint64_t{count} * 4 <= uint64_t{length} - 4;
}

// A chunk of the loaded data file that starts with {count, count offsets}.
bool ListChunk(const ZTImageReader& image, const uint8_t* chunk, uint32_t length, const uint8_t* base, size_t& at,
               uint32_t& count)
{
    return base == image.Image() && ChunkOffset(image, chunk, length, at) && OffsetTable(image, at, length, count);
}

// Drops the result of U32, so callers first prove the offset with Contains or OffsetTable.
uint32_t Word(const ZTImageReader& image, size_t offset)
{
    uint32_t v = 0;
    image.U32(offset, v);
    return v;
}

// A string offset: 0 is no string; anything else must end inside the image.
bool TextAt(const ZTImageReader& image, uint32_t offset, const char*& out)
{
    out = nullptr;
    if (offset == 0) return true;
    out = image.Text(offset);
    return out != nullptr;
}

bool Refuse(const char* chunk, const char* what, uint32_t index)
{
    rel_csol->Output("Error on load\nThe %s chunk is damaged: %s %u does not fit the file\n", chunk, what, index);
    return false;
}

bool SoundAudioOff() { return g_fNoAudio || !g_UseNewAudio; }

}  // namespace

// ---------------------------------------------------------------------------
// cAudio_Sound

cAudio_Sound::cAudio_Sound()
    : fileName(nullptr), gain(1.0f), pitch(1.0f), audioData(nullptr), sourceBufferIndex(0), audioIndex(0),
      alBuffer(-1), streamed(false), compressed(false), decompressOnLoad(false), destroyPending(false),
      compressedData(nullptr), compressedLength(0), path(nullptr), duration(0.0f), sampleRate(0), channels(1),
      totalSamples(0), offset(0.0f), groupIndex(0), queueFormat(0), queueChannels(0), queueVoice(nullptr),
      isQueue(false)
{
}

// Frees what the record owns: the two strings and the mixer buffer. audioData and compressedData
// are left alone, because for an asset they point into a loaded image.
cAudio_Sound::~cAudio_Sound()
{
    ZTFree(fileName);
    ZTFree(path);
    // Both -1 (from the constructor and FreeALBuffer) and 0 (from LoadFromChunk) mean no buffer,
    // so the sign is tested before the cast to an unsigned name.
    if (alBuffer > 0 && alIsBuffer(static_cast<ALuint>(alBuffer))) {
        const ALuint name = static_cast<ALuint>(alBuffer);
        alDeleteBuffers(1, &name);
    }
    queueVoice = nullptr;
}

void cAudio_Sound::LoadFromChunk(const char* file, float volume, int32_t kind, int32_t group, int32_t dataIndex)
{
    ZTFree(fileName);
    fileName = ZTStrDup(file);
    // A volume below 0, or no number, is silence, as a gain set by a script.
    gain.Set(volume > 0.0f ? volume : 0.0f, 0);
    pitch = 1.0f;
    audioIndex = dataIndex;
    audioData = nullptr;
    alBuffer = 0;
    duration = -1.0f;
    sampleRate = 0;
    totalSamples = 0;
    channels = 1;
    offset = 0.0f;
    decompressOnLoad = false;
    groupIndex = group;
    // Kinds 1 to 100 stream a file of the bundle; 101 is a WAV image like 0;
    // 102 keeps Ogg bytes in memory; 103 decodes them when prepared.
    streamed = kind >= 1 && kind <= 100;
    // Kind 50 sets streamed and compressed, 102 compressed alone, 103 decompressOnLoad alone, and
    // 0 or 101 none of the three, which sends Prepare on to its WAV step.
    compressed = (kind >= 1 && kind <= 100) || kind == 102;
    decompressOnLoad = kind == 103;
    compressedData = nullptr;
    compressedLength = 0;
    ZTFree(path);
    path = nullptr;
}

// Tries the storage forms in a fixed order: streamed, decoded now, kept compressed, WAV. Streamed
// has to come before compressed, because kinds 1 to 100 set both flags.
void cAudio_Sound::Prepare(int group)
{
    if (g_fNoAudio || audioData == nullptr) return;
    // With groups loaded, a sound of another group waits for its own call. Without groups, the
    // sound is moved to group 0 and prepared whatever number was passed.
    if (g_AudioGroups.Count() > 0) {
        if (group != groupIndex) return;
    } else {
        groupIndex = 0;
    }
    if (streamed) {
        // The path is dropped here and looked up again by Audio_StartSoundNoise, which resolves a
        // streamed sound whose path is null.
        ZTFree(path);
        path = nullptr;
        return;
    }
    uint32_t length = 0;
    // Copied with memcpy, because an entry need not start on a 4-byte boundary. With a count of 20
    // at image offset 100, the sound's bytes are 104 to 123.
    std::memcpy(&length, audioData, 4);
    const uint8_t* bytes = audioData + 4;
    if (decompressOnLoad) {
        compressedData = bytes;
        compressedLength = length;
        // The decoder is handed the record alone, so its bytes and length are stored above first.
        // A result of 0 goes into alBuffer as no buffer and is not marked for freeing.
        const ALuint decoded = COggAudio::DecompressOgg(this);
        alBuffer = static_cast<ALint>(decoded);
        if (decoded != 0) alBufferMarkNeedsFreed(decoded);
        return;
    }
    if (compressed) {
        compressedData = bytes;
        compressedLength = length;
        return;
    }
    // Bound entries were checked to lie inside their image, which is at most 2 GB.
    const ALuint made = alutCreateBufferFromFileImage(bytes, static_cast<ALsizei>(length));
    // On failure alBuffer keeps its earlier value, which is 0 after LoadFromChunk, and
    // Audio_StartSoundNoise then refuses to start the sound.
    if (alGetError() == AL_NO_ERROR && made != 0) alBuffer = static_cast<ALint>(made);
}

void cAudio_Sound::FreeALBuffer()
{
    if (alBuffer <= 0 || !alIsBuffer(static_cast<ALuint>(alBuffer))) return;
    const ALuint name = static_cast<ALuint>(alBuffer);
    alDeleteBuffers(1, &name);
    alBuffer = -1;
}

// ---------------------------------------------------------------------------
// Chunk readers

bool Audio_Load(uint8_t* chunk, uint32_t length, uint8_t* base)
{
    init_csol->Output("Audio_Load()\n");
    const ZTImageReader image = Runner_ImageReader();
    size_t at = 0;
    uint32_t count = 0;
    if (!ListChunk(image, chunk, length, base, at, count)) return Refuse("SOND", "the list of", 0);
    // Every record and its texts are checked before the tables change.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = Word(image, at + 4 + 4 * size_t(i));
        // An offset of 0 is an empty slot. It keeps its place in both tables, so the sounds after
        // it keep their index.
        if (record == 0) continue;
        const char* text = nullptr;
        if (!image.Contains(record, kSoundRecordWords * 4) || !TextAt(image, Word(image, record), text) ||
            !TextAt(image, Word(image, record + 12), text))
            return Refuse("SOND", "sound", i);
    }

    if (count != g_Sounds.Length) {
        // Slots past the new count are released before the tables shrink: going from 10 sounds to
        // 7 clears slots 7 to 9. When the tables grow, neither loop runs.
        for (uint64_t i = count; i < g_Sounds.Length; ++i) g_Sounds.ClearElement(i);
        for (uint64_t i = count; i < g_SoundNames.Length; ++i) {
            ZTFree(g_SoundNames[i]);
            g_SoundNames[i] = nullptr;
        }
        g_Sounds.setLength(count);
        g_SoundNames.setLength(count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = Word(image, at + 4 + 4 * size_t(i));
        g_Sounds.ClearElement(i);
        ZTFree(g_SoundNames[i]);
        g_SoundNames[i] = nullptr;
        if (record == 0) continue;
        const char* name = nullptr;
        const char* file = nullptr;
        TextAt(image, Word(image, record), name);
        TextAt(image, Word(image, record + 12), file);
        // The word holds the bits of a float, so they are copied and not converted: 0x3F800000
        // becomes 1.0.
        const uint32_t volumeBits = Word(image, record + 20);
        float volume = 0.0f;
        std::memcpy(&volume, &volumeBits, 4);
        auto* sound = new cAudio_Sound();
        sound->LoadFromChunk(file, volume, static_cast<int32_t>(Word(image, record + 4)),
                             static_cast<int32_t>(Word(image, record + 28)),
                             static_cast<int32_t>(Word(image, record + 32)));
        g_Sounds[i] = sound;
        g_SoundNames[i] = ZTStrDup(name);
    }
    return true;
}

bool AudioGroup_Load(uint8_t* chunk, uint32_t length, uint8_t* base)
{
    init_csol->Output("AudioGroup_Load()\n");
    const ZTImageReader image = Runner_ImageReader();
    size_t at = 0;
    uint32_t count = 0;
    if (!ListChunk(image, chunk, length, base, at, count)) return Refuse("AGRP", "the list of", 0);
    for (uint32_t i = 0; i < count; ++i) {
        // Unlike in the sound chunk, an offset of 0 is not skipped here; it is checked as a record
        // like the others.
        const uint32_t record = Word(image, at + 4 + 4 * size_t(i));
        const char* name = nullptr;
        if (!image.Contains(record, 4) || !TextAt(image, Word(image, record), name)) return Refuse("AGRP", "group", i);
    }
    g_AudioGroups.Finalise();
    if (count == 0) return true;
    g_AudioGroups.CreateGroups(static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        TextAt(image, Word(image, Word(image, at + 4 + 4 * size_t(i))), name);
        g_AudioGroups.GetGroup(static_cast<int>(i))->SetName(name);
    }
    return true;
}

bool Audio_WAVs(uint8_t* chunk, uint32_t length, uint8_t* base)
{
    init_csol->Output("Audio_WAVs()\n");
    const ZTImageReader image = Runner_ImageReader();
    size_t at = 0;
    if (base != image.Image() || !ChunkOffset(image, chunk, length, at)) return Refuse("AUDO", "the list of", 0);
    return Audio_WAVs(image, at, length, 0);
}

bool Audio_WAVs(const ZTImageReader& image, size_t chunkOffset, uint32_t length, int group)
{
    // The sounds have to be loaded before their audio: with an empty table nothing is bound and
    // the chunk is not even looked at.
    if (g_Sounds.Length == 0) return true;
    uint32_t count = 0;
    if (!image.Contains(chunkOffset, length) || !OffsetTable(image, chunkOffset, length, count))
        return Refuse("AUDO", "the list of", 0);
    // An entry is a byte count and the bytes; both must lie in the image.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = Word(image, chunkOffset + 4 + 4 * size_t(i));
        if (entry == 0) continue;
        uint32_t bytes = 0;
        // The count is read first, then that many bytes after it are checked, so Prepare can use
        // both without a test of its own. The upper limit keeps the length positive as an ALsizei.
        if (!image.U32(entry, bytes) || !image.Contains(size_t(entry) + 4, bytes) || bytes > 0x7FFFFFFFu)
            return Refuse("AUDO", "entry", i);
    }
    const bool groups = g_AudioGroups.Count() > 0;
    for (uint64_t i = 0; i < g_Sounds.Length; ++i) {
        cAudio_Sound* sound = g_Sounds[i];
        if (sound == nullptr) continue;
        if (!groups) {
            sound->groupIndex = 0;
            if (group != 0) continue;
        } else if (sound->groupIndex != group) {
            continue;
        }
        // Cleared before the index is tested, so a sound with an index outside the table or an
        // empty entry is left unbound and does not keep a pointer from an earlier binding. With 5
        // entries, index 4 is the last that binds.
        sound->audioData = nullptr;
        if (sound->audioIndex < 0 || static_cast<uint32_t>(sound->audioIndex) >= count) continue;
        const uint32_t entry = Word(image, chunkOffset + 4 + 4 * size_t(sound->audioIndex));
        if (entry != 0) sound->audioData = image.At(entry);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Preparation and look-ups

void Audio_Prepare()
{
    // Needs the sound, group and audio chunks read before it, because it walks the finished sound
    // table and Prepare skips sounds without data. Sounds of other groups wait for
    // Audio_PrepareGroup.
    if (SoundAudioOff()) return;
    g_AudioGroups.InitSoundLists();
    for (uint64_t i = 0; i < g_Sounds.Length; ++i)
        if (g_Sounds[i] != nullptr) g_Sounds[i]->Prepare(0);
}

void Audio_PrepareGroup(int group)
{
    CAudioGroup* owner = g_AudioGroups.GetGroup(group);
    for (uint64_t i = 0; i < g_Sounds.Length; ++i) {
        cAudio_Sound* sound = g_Sounds[i];
        if (sound == nullptr || sound->groupIndex != group) continue;
        sound->Prepare(group);
        // Counted for each sound of the group, even one that Prepare could not make playable, so
        // an entry without data does not hold the count back.
        if (owner != nullptr) owner->IncLoadCount();
    }
}

// Walks the whole table and keeps the latest match: with the names a, b, a, a search for a gives
// 2. Empty slots have null names and are skipped.
int Audio_Find(const char* name)
{
    if (name == nullptr) return -1;
    int found = -1;
    for (uint64_t i = 0; i < g_SoundNames.Length; ++i)
        if (g_SoundNames[i] != nullptr && std::strcmp(g_SoundNames[i], name) == 0) found = static_cast<int>(i);
    return found;
}

const char* Audio_Name(int index)
{
    if (index < 0 || static_cast<uint64_t>(index) >= g_SoundNames.Length) return nullptr;
    return g_SoundNames[index];
}

void Audio_Suspend()
{
    dbg_csol->Output("Suspending Audio...\n");
    g_bAudioInterupt = true;
    g_OggAudio.Suspend();
    dbg_csol->Output("Audio Suspended\n");
}

void Audio_Unsuspend()
{
    // The flag is not a count: after two suspends in a row, the first call here resumes and the
    // second does nothing.
    if (!g_bAudioInterupt) return;
    g_bAudioInterupt = false;
    g_OggAudio.Unsuspend();
}

const char* Audio_GetDeviceName()
{
    ALCcontext* context = alcGetCurrentContext();
    return alcGetString(context != nullptr ? alcGetContextsDevice(context) : nullptr, ALC_DEVICE_SPECIFIER);
}

bool Audio_SystemIsAvailable() { return true; }

int Audio_GetEngineSampleRate()
{
    ALCcontext* context = alcGetCurrentContext();
    ALCdevice* device = context != nullptr ? alcGetContextsDevice(context) : nullptr;
    // Without a current context or device, 48000 is reported, and the channel count below falls
    // back to 2 the same way.
    return device != nullptr ? device->m_frequency : 48000;
}

int Audio_GetEngineOutputChannels()
{
    ALCcontext* context = alcGetCurrentContext();
    ALCdevice* device = context != nullptr ? alcGetContextsDevice(context) : nullptr;
    return device != nullptr ? device->m_numPanningChannels : 2;
}

void FINALIZE_Audio_Sound()
{
    // The runner lets go of the sounds before the audio system quits: the
    // streaming workers and sync groups, which decode the sounds and the group
    // images they point into, end first.
    g_OggAudio.Quit();
    g_AudioGroups.Finalise();
    g_Sounds.setLength(0);
    for (uint64_t i = 0; i < g_SoundNames.Length; ++i) {
        if (g_SoundNames[i] != nullptr && MemoryManager::IsAllocated(g_SoundNames[i])) ZTFree(g_SoundNames[i]);
        g_SoundNames[i] = nullptr;
    }
    g_SoundNames.setLength(0);
}
