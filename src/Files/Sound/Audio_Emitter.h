// Emitters place voices in space and give them a gain, pitch, listener mask
// and effect bus; the one listener hears them. The falloff model decides how
// distance attenuates positioned voices.
#pragma once

#include <cstdint>

#include "Files/Platform/cArray.h"

class AudioBus;
class CNoise;

class CEmitter {
public:
    // Linked to the main bus when the bus mixer exists.
    CEmitter();
    // Leaves its bus's list of emitters; its voices are not touched.
    ~CEmitter();

    CEmitter(const CEmitter&) = delete;
    CEmitter& operator=(const CEmitter&) = delete;

    void Reset();
    void AddNoiseToEmitter(CNoise* voice);
    void RemoveNoiseFromEmitter(CNoise* voice);
    AudioBus* GetBus() const { return mBus; }
    // Moves every voice in the list to the bus. The bus mixer calls it holding its mutex.
    void SetBus(AudioBus* bus);

    float mPosition[3];
    float mVelocity[3];
    bool mActive;
    float mFalloffRef;
    float mFalloffMax;
    float mFalloffFactor;
    float mGain;
    float mPitch;
    uint32_t mListenerMask;
    // May hold nulls and voices that have become inactive; does not own them.
    cArray<CNoise*> mNoises;
    AudioBus* mBus;
};

class CListener {
public:
    CListener();

    void SetPosition(float x, float y, float z);
    void SetVelocity(float x, float y, float z);
    void SetOrientation(float lookX, float lookY, float lookZ, float upX, float upY, float upZ);
    void SetGain(float gain);
    float GetGain() const { return mGain; }
    // Hands position, velocity and orientation to the mixer (once a frame).
    void Update();

    float mPosition[3];
    float mVelocity[3];
    float mOrientation[6];
    float mGain;
};

// Grows by 8 slots; a released emitter keeps its slot until it is reused.
extern cOwningArrayDelete<CEmitter*> emitters;
extern CListener* g_pAudioListener;
extern uint32_t g_GlobalListenerMask;
extern int32_t g_falloffmodel;

// The emitter an index addresses (active or released), or null.
CEmitter* Audio_GetEmitter(int index);

int Audio_CreateEmitter();
void Audio_ReleaseEmitter(int index);
bool Audio_EmitterExists(int index);
void Audio_SetEmitterPosition(int index, double x, double y, double z);
void Audio_SetEmitterVelocity(int index, double x, double y, double z);
void Audio_GetEmitterPosition(int index, float out[3]);
void Audio_GetEmitterVelocity(int index, float out[3]);
void Audio_SetEmitterFalloff(int index, double ref, double max, double factor);
void Audio_SetEmitterGain(int index, double gain);
float Audio_GetEmitterGain(int index);
void Audio_SetEmitterPitch(int index, double pitch);
float Audio_GetEmitterPitch(int index);
void Audio_EmitterSetListenerMask(int index, uint32_t mask);
uint32_t Audio_EmitterGetListenerMask(int index);
int CountAudioEmitters(int& highest, int& size);

uint32_t Audio_GetListenerMask();
void Audio_SetListenerMask(uint32_t mask);
void Audio_FalloffSet(int model);
// The mixer's distance model code of the current model, or -1.
int Audio_GetFallOffModel();

void Audio_SetListenerPosition(int index, double x, double y, double z);
void Audio_SetListenerVelocity(int index, double x, double y, double z);
void Audio_SetListenerOrientation(int index, double lookX, double lookY, double lookZ, double upX, double upY,
                                  double upZ);
int Audio_GetListenerData(int index);
void Audio_SetMasterGain(int index, double gain);
float Audio_GetMasterGain(int index);
int Audio_GetListenerInfo(int index);
int Audio_GetListenerCount();
