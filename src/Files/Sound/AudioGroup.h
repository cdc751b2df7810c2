// Audio groups: sets of sounds whose data lives in "audiogroup%d.dat" files,
// loaded by a thread of their own and unloaded once their voices have stopped;
// each group has a gain ramp that multiplies into its voices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Sound/Effects/AudioParams.h"

class CThread;
class Mutex;
class cAudio_Sound;

class CAudioGroup {
public:
    enum eLoadState : int32_t {
        eUnloaded = 0,
        eLoading = 1,
        eLoaded = 2,
        eUnloading = 3,
    };

    explicit CAudioGroup(int groupIndex);
    ~CAudioGroup();

    CAudioGroup(const CAudioGroup&) = delete;
    CAudioGroup& operator=(const CAudioGroup&) = delete;

    void SetName(const char* text);
    void AddSound(cAudio_Sound* sound);
    void FreeBuffers();
    // Starts the load thread; false when it could not start.
    bool AsyncDecode();
    void SetLoadState(eLoadState state);
    int GetLoadProgress();
    void IncLoadCount();
    float GetGain() const { return gain.Get(); }
    void SetGain(float value, int timeMs);
    void UpdateGain() { gain.Update(); }

    eLoadState loadState;
    int32_t index;
    int32_t soundCount;
    int32_t soundsAdded;
    int32_t loadCount;
    // Written by the load thread under the thread's mutex.
    int32_t loadProgress;
    bool threadStarted;
    uint8_t* fileImage;
    char* name;
    CThread* loadThread;
    cAudio_Sound** sounds;
    TimeRampedParamLinear gain;
    // Bytes of fileImage.
    uint32_t fileSize;
};

class CAudioGroupMan {
public:
    CAudioGroupMan() = default;
    ~CAudioGroupMan();

    CAudioGroupMan(const CAudioGroupMan&) = delete;
    CAudioGroupMan& operator=(const CAudioGroupMan&) = delete;

    void CreateGroups(int count);
    void Finalise();
    CAudioGroup* GetGroup(int i) const;
    const char* GetGroupName(int i) const;
    void IncSoundCount(int i);
    void InitSoundLists();
    bool LoadGroup(int i);
    bool UnloadGroup(int i);
    // Every frame: finishes loads (posting their event) and unloads, and moves the gains.
    void Update();
    bool IsGroupLoaded(int i) const;
    int GetLoadProgress(int i) const;
    int Count() const { return m_count; }

private:
    CAudioGroup** m_groups = nullptr;
    int32_t m_count = 0;
};

extern CAudioGroupMan g_AudioGroups;

// Checks a group file's header and binds the group's sounds to its entries;
// false, binding nothing, when the file is not one.
bool AudioGroup_BindFile(int group, const uint8_t* image, size_t size);

// The file a group's data lives in.
constexpr const char* kAudioGroupFileFormat = "audiogroup%d.dat";
