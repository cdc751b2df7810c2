// Shared set-up for the tests of effects and buses: a clean collector and a
// bus mixer of the test's own, and property access as scripts make it.
#pragma once

#include <gtest/gtest.h>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/Effects/BitcrusherEffect.h"
#include "Files/Sound/Effects/DelayEffect.h"
#include "Files/Sound/Effects/FilterEffects.h"
#include "Files/Sound/Effects/GainEffect.h"
#include "Files/Sound/Effects/ReverbEffect.h"
#include "Files/Variable/Variable_Main.h"
#include "support/collector.h"

// Collector state and a bus mixer of the test's own; everything the test left
// alive is freed after it, and the shared prototypes are made anew by the next test.
class AudioObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        g_pGCObjectContainer = nullptr;
        g_pAudioMixer = new AudioMixer();
    }

    void TearDown() override
    {
        delete g_pAudioMixer;
        g_pAudioMixer = nullptr;
        test_support::FreeLeftoverObjectsAndValues();
        AudioBus::ms_pPrototype = nullptr;
        BitcrusherEffectStruct::ms_pPrototype = nullptr;
        GainEffectStruct::ms_pPrototype = nullptr;
        DelayEffectStruct::ms_pPrototype = nullptr;
        HPF2EffectStruct::ms_pPrototype = nullptr;
        LPF2EffectStruct::ms_pPrototype = nullptr;
        Reverb1EffectStruct::ms_pPrototype = nullptr;
        g_GCstate = 0;
        g_GCrangestart = g_GCrangeend = 0;
    }

    static int Slot(const char* name) { return Code_Variable_FindAlloc_Slot_From_Name(nullptr, name); }

    // A property read or write as a script makes it, through the object model.
    static RValue Get(ZTObjectBase* object, const char* name, int index = ARRAY_INDEX_NO_INDEX)
    {
        RValue out;
        SetUndefined(&out);
        Variable_GetValue_Direct(object, Slot(name), index, &out);
        return out;
    }

    static void Set(ZTObjectBase* object, const char* name, RValue value, int index = ARRAY_INDEX_NO_INDEX)
    {
        Variable_SetValue_Direct(object, Slot(name), index, &value);
    }

    static RValue Object(ZTObjectBase* object)
    {
        RValue v;
        v.pObj = object;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    }

    static BitcrusherEffectStruct* NewBitcrusher()
    {
        return static_cast<BitcrusherEffectStruct*>(AudioEffectStruct::Create(AudioEffect::Bitcrusher));
    }

    static GainEffectStruct* NewGain()
    {
        return static_cast<GainEffectStruct*>(AudioEffectStruct::Create(AudioEffect::Gain));
    }
};
