/*
 * Takes each audio group through its unloaded, loading, loaded and unloading states. LoadGroup
 * reads the group's file and binds it to the sounds on the calling thread, then hands the
 * preparation to the group's own thread. Update sees that the thread has ended, marks the group
 * loaded and posts the event. UnloadGroup only asks the voices to stop; a later Update frees the
 * buffers and the file image once they have. CreateGroups has to come before InitSoundLists, and a
 * group without listed sounds cannot be loaded. Group 0 has no file: it counts as loaded and is
 * refused by both LoadGroup and UnloadGroup.
 */
#include "Files/Sound/AudioGroup.h"

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Async.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

CAudioGroupMan g_AudioGroups;

namespace {

// The asynchronous event kind of group loads ("Save-Load").
constexpr int kSaveLoadEvent = 72;
// Bytes before the embedded-audio chunk in a group file: 8 ignored, the tag, the length.
constexpr size_t kGroupChunkStart = 16;

const char* StateName(CAudioGroup::eLoadState state)
{
    switch (state) {
    case CAudioGroup::eUnloaded: return "Unloaded";
    case CAudioGroup::eLoading: return "Loading...";
    case CAudioGroup::eLoaded: return "Loaded";
    case CAudioGroup::eUnloading: return "Unloading...";
    }
    return "";
}

// The two pointers are cleared and not freed, because the bytes belonged to the group's file
// image, which Update has already released.
void ForgetGroupData(cAudio_Sound* sound)
{
    sound->audioData = nullptr;
    sound->compressedData = nullptr;
    sound->compressedLength = 0;
    // A streamed sound's length comes from its own file, which stays.
    if (sound->streamed) return;
    sound->duration = -1.0f;
    sound->sampleRate = 0;
    sound->totalSamples = 0;
    sound->channels = 1;
}

// The argument is the group itself, so a group must outlive its thread; ~CAudioGroup joins before
// it frees anything.
int64_t LoadThreadRoutine(CThread* thread)
{
    Audio_PrepareGroup(static_cast<CAudioGroup*>(thread->m_pArgument)->index);
    return 0;
}

}  // namespace

bool AudioGroup_BindFile(int group, const uint8_t* image, size_t size)
{
    const ZTImageReader reader(image, size);
    uint32_t length = 0;
    // The order of the tests matters: the tag is compared only once bytes 8 to 11 are known to
    // exist, and the length at 12 is used only if it could be read. A length of 100 needs an image
    // of at least 116 bytes.
    const bool tagged = reader.Contains(8, 4) && std::memcmp(image + 8, "AUDO", 4) == 0;
    return tagged && reader.U32(12, length) && length != 0 && reader.Contains(kGroupChunkStart, length) &&
           Audio_WAVs(reader, kGroupChunkStart, length, group);
}

// ---------------------------------------------------------------------------
// CAudioGroup

CAudioGroup::CAudioGroup(int groupIndex)
    : loadState(eUnloaded), index(groupIndex), soundCount(0), soundsAdded(0), loadCount(0), loadProgress(0),
      threadStarted(false), fileImage(nullptr), name(nullptr), loadThread(nullptr), sounds(nullptr), gain(1.0f),
      fileSize(0)
{
}

CAudioGroup::~CAudioGroup()
{
    // The thread works on this group, so it is joined before the list and the image go. Its mutex
    // was made in AsyncDecode and is deleted only after the join, since the thread may lock it
    // until then.
    if (loadThread != nullptr) {
        loadThread->WaitForExit();
        delete loadThread->m_pTermMutex;
        delete loadThread;
    }
    ZTFree(sounds);
    ZTFree(fileImage);
    ZTFree(name);
}

void CAudioGroup::SetName(const char* text)
{
    ZTFree(name);
    name = ZTStrDup(text);
}

// The array is allocated once, on the first call, with room for soundCount entries. Every sound
// must therefore have been counted by IncSoundCount before the first one is added.
void CAudioGroup::AddSound(cAudio_Sound* sound)
{
    if (sounds == nullptr && soundCount > 0)
        sounds = static_cast<cAudio_Sound**>(ZTAlloc(sizeof(cAudio_Sound*) * size_t(soundCount)));
    ZT_ASSERT(soundsAdded < soundCount);
    if (soundsAdded < soundCount) sounds[soundsAdded++] = sound;
}

void CAudioGroup::FreeBuffers()
{
    for (int i = 0; i < soundsAdded; ++i)
        if (sounds[i] != nullptr) sounds[i]->FreeALBuffer();
}

bool CAudioGroup::AsyncDecode()
{
    // The thread object and its mutex are made on the first load and kept for later ones. The
    // mutex has to exist before Start, because progress is written under it.
    if (loadThread == nullptr) {
        loadThread = new CThread();
        loadThread->m_pTermMutex = new Mutex("TermMutex");
    }
    // A thread of an earlier load has ended (the group was loaded since); join it before reuse.
    loadThread->WaitForExit();
    threadStarted = loadThread->Start(LoadThreadRoutine, this, "Audio group load thread", 1);
    return threadStarted;
}

void CAudioGroup::SetLoadState(eLoadState state)
{
    if (state == loadState) return;
    loadState = state;
    dbg_csol->Output("Audio group %d -> %s\n", index, StateName(state));
    // Joining here means the load thread is completely done when the call returns. Update gets
    // here only after m_bRunning has dropped, so there is little left to wait for.
    if (state == eLoaded && threadStarted && loadThread != nullptr) loadThread->WaitForExit();
}

// Only a loading group needs the lock, as its percentage is being written by the other thread. An
// unloading group reports 0, like an unloaded one.
int CAudioGroup::GetLoadProgress()
{
    if (loadState == eLoaded) return 100;
    if (loadState != eLoading || loadThread == nullptr) return 0;
    MutexLock lock(loadThread->m_pTermMutex);
    return loadProgress;
}

void CAudioGroup::IncLoadCount()
{
    ++loadCount;
    // Whole percent, rounded down: 3 of 8 sounds gives 300 / 8 = 37. A group without sounds
    // reports 100, which also avoids a division by zero.
    const int progress = soundCount > 0 ? loadCount * 100 / soundCount : 100;
    MutexLock lock(loadThread != nullptr ? loadThread->m_pTermMutex : nullptr);
    loadProgress = progress;
}

void CAudioGroup::SetGain(float value, int timeMs)
{
    // Negative values become 0, and so does a gain that is not a number, since its comparison with
    // 0 is false. A time of 0 or less is passed on as 0.
    gain.Set(value > 0.0f ? value : 0.0f, timeMs > 0 ? timeMs : 0);
}

// ---------------------------------------------------------------------------
// CAudioGroupMan

CAudioGroupMan::~CAudioGroupMan() { Finalise(); }

void CAudioGroupMan::CreateGroups(int count)
{
    Finalise();
    if (count <= 0) return;
    m_groups = static_cast<CAudioGroup**>(ZTAlloc(sizeof(CAudioGroup*) * size_t(count)));
    for (int i = 0; i < count; ++i) m_groups[i] = new CAudioGroup(i);
    // Set last, so GetGroup finds no group until the whole array is filled.
    m_count = count;
}

// Deleting a group waits for its load thread, so this can block. It leaves an empty manager, on
// which a second call finds no groups to delete.
void CAudioGroupMan::Finalise()
{
    for (int i = 0; i < m_count; ++i) delete m_groups[i];
    ZTFree(m_groups);
    m_groups = nullptr;
    m_count = 0;
}

CAudioGroup* CAudioGroupMan::GetGroup(int i) const
{
    if (i < 0 || i >= m_count) return nullptr;
    return m_groups[i];
}

const char* CAudioGroupMan::GetGroupName(int i) const
{
    const CAudioGroup* group = GetGroup(i);
    return group != nullptr && group->name != nullptr ? group->name : "<undefined>";
}

void CAudioGroupMan::IncSoundCount(int i)
{
    if (CAudioGroup* group = GetGroup(i)) ++group->soundCount;
}

// Two passes, because AddSound sizes a group's array from the final count. Run it once after
// CreateGroups: the counts only grow, while an array keeps its first size.
void CAudioGroupMan::InitSoundLists()
{
    if (m_count == 0 || g_Sounds.Length == 0) return;
    for (uint64_t i = 0; i < g_Sounds.Length; ++i)
        if (g_Sounds[i] != nullptr) IncSoundCount(g_Sounds[i]->groupIndex);
    for (uint64_t i = 0; i < g_Sounds.Length; ++i)
        if (g_Sounds[i] != nullptr)
            if (CAudioGroup* group = GetGroup(g_Sounds[i]->groupIndex)) group->AddSound(g_Sounds[i]);
}

bool CAudioGroupMan::LoadGroup(int i)
{
    CAudioGroup* group = GetGroup(i);
    // Only an unloaded group can start, so a second request during a load, or before an unload has
    // finished, returns false.
    if (i <= 0 || group == nullptr || group->soundCount <= 0 || group->loadState != CAudioGroup::eUnloaded)
        return false;
    char fileName[128];
    std::snprintf(fileName, sizeof fileName, kAudioGroupFileFormat, i);
    int size = 0;
    auto* image = reinterpret_cast<uint8_t*>(LoadSave::ReadBundleFile(fileName, &size));
    if (image == nullptr) {
        dbg_csol->Output("Failed to load %s\n", fileName);
        return false;
    }
    // On failure the image is freed here and the state is still eUnloaded, so the load can be
    // tried again.
    if (!AudioGroup_BindFile(i, image, static_cast<size_t>(size > 0 ? size : 0))) {
        dbg_csol->Output("Format error loading %s\n", fileName);
        ZTFree(image);
        return false;
    }
    ZTFree(group->fileImage);
    group->fileImage = image;
    group->fileSize = static_cast<uint32_t>(size);
    if (group->loadState != CAudioGroup::eLoading) group->SetLoadState(CAudioGroup::eLoading);
    // The counters are reset before the thread starts, as it advances them from then on.
    group->loadCount = 0;
    group->loadProgress = 0;
    // Without a thread the group is prepared right here, which blocks the caller. Either way the
    // state stays eLoading on return, and Update is what turns it into eLoaded.
    if (!group->AsyncDecode()) Audio_PrepareGroup(i);
    return true;
}

bool CAudioGroupMan::UnloadGroup(int i)
{
    CAudioGroup* group = GetGroup(i);
    if (i <= 0 || group == nullptr || group->loadState != CAudioGroup::eLoaded) return false;
    group->SetLoadState(CAudioGroup::eUnloading);
    // Nothing is freed yet, because voices may still be playing from the group's buffers; Update
    // waits for them.
    Audio_StopAllGroup(i);
    return true;
}

void CAudioGroupMan::Update()
{
    // Starts at 1 because group 0 never changes state, whereas the gain loop below includes it.
    for (int i = 1; i < m_count; ++i) {
        CAudioGroup* group = m_groups[i];
        if (group->loadState == CAudioGroup::eLoading && group->loadThread != nullptr &&
            !group->loadThread->m_bRunning.load()) {
            group->SetLoadState(CAudioGroup::eLoaded);
            const int map = CreateDsMap(2, "type", 0.0, "audiogroup_load", "group_id", double(i), nullptr);
            CreateAsynEventWithDSMap(map, kSaveLoadEvent);
        } else if (group->loadState == CAudioGroup::eUnloading && Audio_AllGroupSoundsStopped(i)) {
            group->FreeBuffers();
            ZTFree(group->fileImage);
            group->fileImage = nullptr;
            group->fileSize = 0;
            // Bound entries and Ogg bytes kept in memory pointed into the image
            // just freed, and what was read of them goes with them: the sounds
            // are as before their first load until the group is loaded again.
            for (int s = 0; s < group->soundsAdded; ++s)
                if (cAudio_Sound* sound = group->sounds[s]) ForgetGroupData(sound);
            // Comes last: from here on LoadGroup accepts the group again. No event is posted for
            // an unload.
            group->SetLoadState(CAudioGroup::eUnloaded);
        }
    }
    for (int i = 0; i < m_count; ++i) m_groups[i]->UpdateGain();
}

bool CAudioGroupMan::IsGroupLoaded(int i) const
{
    // Group 0 is reported as loaded even when no groups have been created.
    if (i == 0) return true;
    const CAudioGroup* group = GetGroup(i);
    return group != nullptr && group->loadState == CAudioGroup::eLoaded;
}

int CAudioGroupMan::GetLoadProgress(int i) const
{
    if (i == 0) return 100;
    CAudioGroup* group = GetGroup(i);
    return group != nullptr ? group->GetLoadProgress() : 0;
}
