/*
 * Exercises the audio buses from sample storage up to script-facing properties. The buffer test
 * stands alone, while the bus tests share the global mixer: they create buses, attach effect
 * structs or emitters, then inspect the links or run a block through it. Blocks are made by
 * writing a constant level straight into the mix buffers, so the expected output can be worked out
 * by hand without playing a sound. Attaching a struct to a slot creates an effect instance that
 * both the bus and the struct refer to, so the tests check both ends after a replacement, a
 * removal or a free.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Sound/Audio_Emitter.h"
#include "audio/objects_fixture.h"
#include "support/value_makers.h"

TEST(AudioBuffers, StorageGrowsButNeverShrinks)
{
    AudioBuffer buffer;
    // A request for nothing still yields one channel of one frame, so GetData has storage to point
    // at.
    buffer.ExpandToFit(0, 0);
    EXPECT_EQ(buffer.GetNumChannels(), 1u);
    EXPECT_EQ(buffer.GetNumFrames(), 1u);
    ASSERT_NE(buffer.GetData(), nullptr);

    buffer.ExpandToFit(2, 512);
    // Channel 1, frame 511 is the last valid position in a 2 by 512 buffer, so this checks the far
    // corner of the storage.
    buffer.Write(1, 511, 0.5f);
    EXPECT_EQ(buffer.Read(1, 511), 0.5f);
    float* storage = buffer.GetData();
    // Fewer channels but more frames: both capacities only grow.
    buffer.ExpandToFit(1, 1024);
    EXPECT_EQ(buffer.capacityChannels, 2u);
    EXPECT_EQ(buffer.capacityFrames, 1024u);
    storage = buffer.GetData();
    // 2 by 1024 already fits the capacities reached above, so the same storage must be kept and
    // only its contents reset.
    buffer.ExpandToFit(2, 1024);
    EXPECT_EQ(buffer.GetData(), storage);
    EXPECT_EQ(buffer.Read(1, 511), 0.0f);  // zeroed on every fit

    buffer.Write(2, 0, 1.0f);  // outside: nothing
    EXPECT_EQ(buffer.Read(2, 0), 0.0f);
    EXPECT_EQ(buffer.Read(0, 1024), 0.0f);
    // Unlike ExpandToFit, Resize takes the exact size: capacityFrames drops from 1024 to 4, and 1
    // channel times 4 frames gives 4 samples.
    buffer.Resize(1, 4);
    EXPECT_EQ(buffer.GetNumSamples(), 4u);
    EXPECT_EQ(buffer.capacityFrames, 4u);
}

namespace {

constexpr size_t kChannels = 2;
constexpr size_t kFrames = 4;

// One block through the mixer with every bus buffer filled with `level`.
std::vector<float> MixBlock(float level)
{
    // This has to come before the fills, since it clears the buffers as well as sizing them for 2
    // channels of 4 frames.
    g_pAudioMixer->ResizeAndClearBuffers(1, kChannels, kFrames);
    AudioBus* main = g_pAudioMixer->GetMainBus();
    for (size_t i = 0; i < kChannels * kFrames; ++i) main->GetMixBuffer().GetData()[i] = level;
    // The list can hold null entries, because a freed bus leaves its place empty until another bus
    // takes it.
    for (uint64_t b = 0; b < g_pAudioMixer->buses.Length; ++b)
        if (AudioBus* bus = g_pAudioMixer->buses[b])
            for (size_t i = 0; i < kChannels * kFrames; ++i) bus->GetMixBuffer().GetData()[i] = level;
    std::vector<float> out(kChannels * kFrames, 0.0f);
    g_pAudioMixer->Process(out.data(), kChannels, kFrames);
    return out;
}

}  // namespace

using AudioBuses = AudioObjectsTest;

TEST_F(AudioBuses, EveryBusReachesTheMainBus)
{
    AudioBus* main = g_pAudioMixer->GetMainBus();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->m_kind, OBJECT_KIND_AUDIOBUS);
    EXPECT_STREQ(main->m_class, "AudioBus");

    // A crushed bus whose gain is 0: it changes its block only once an emitter feeds it.
    AudioBus* bus = Audio_CreateBus();
    BitcrusherEffectStruct* crusher = NewBitcrusher();
    crusher->SetResolution(2);
    bus->SetEffect(0, crusher);
    // The current gain is set along with the target, so the whole block is expected at gain 0 with
    // no transition from the old value.
    bus->gain.gain.current = 0.0f;
    bus->SetGain(0.0f);
    struct Case {
        const char* label;
        bool linked;
        bool bypassed;
        float out;  // main bus 0.25 plus what the user bus gives of its 0.25
    };
    // The order matters because the link persists between cases: the unlinked case must run first.
    // Unprocessed, the bus adds its 0.25 to the main bus's 0.25, giving 0.5; processed at gain 0
    // it adds nothing, leaving 0.25.
    const Case kCases[] = {
        {"an unlinked bus passes unprocessed", false, false, 0.5f},
        {"a linked bus processes", true, false, 0.25f},
        {"a bypassed bus passes untouched", true, true, 0.5f},
    };
    CEmitter emitter;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        if (c.linked) g_pAudioMixer->LinkEmitterToBus(&emitter, bus);
        bus->SetBypassState(c.bypassed);
        // Exact comparison works here because 0.25 and 0.5 have exact binary float
        // representations.
        for (float sample : MixBlock(0.25f)) EXPECT_EQ(sample, c.out);
    }
    EXPECT_EQ(emitter.GetBus(), bus);

    // The main bus runs its own gain over the sum.
    bus->SetBypassState(false);
    main->SetGain(0.5f);
    main->gain.gain.current = 0.5f;
    for (float sample : MixBlock(0.25f)) EXPECT_EQ(sample, 0.125f);
}

TEST_F(AudioBuses, OneStructInTwoSlotsHasTwoInstances)
{
    AudioBus* bus = Audio_CreateBus();
    AudioBus* other = Audio_CreateBus();
    GainEffectStruct* gain = NewGain();
    bus->SetEffect(1, gain);
    other->SetEffect(7, gain);
    // Each slot gets an instance of its own, listed in the order of attachment, so entry 0 belongs
    // to the first bus.
    ASSERT_EQ(gain->instances.size(), 2u);
    EXPECT_EQ(bus->GetEffects()[1].effect, gain->instances[0]);
    EXPECT_NE(gain->instances[0], gain->instances[1]);
    EXPECT_EQ(bus->GetEffect(1), gain);
    // Slots run from 0 to 7; reading index 8 gives null, and writing to it must not create an
    // instance.
    EXPECT_EQ(bus->GetEffect(8), nullptr);
    bus->SetEffect(8, gain);  // ignored
    EXPECT_EQ(gain->instances.size(), 2u);

    // Remembered before the removal, to prove that clearing one bus's slot drops that bus's
    // instance and not the other's.
    AudioEffect* kept = other->GetEffects()[7].effect;
    bus->SetEffect(1, nullptr);
    ASSERT_EQ(gain->instances.size(), 1u);
    EXPECT_EQ(gain->instances[0], kept);
    EXPECT_EQ(bus->GetEffects()[1].effect, nullptr);

    // Giving a slot another struct replaces the old instance.
    BitcrusherEffectStruct* crusher = NewBitcrusher();
    other->SetEffect(7, crusher);
    EXPECT_TRUE(gain->instances.empty());
    EXPECT_EQ(crusher->instances.size(), 1u);
}

TEST_F(AudioBuses, DestroyingAStructEmptiesItsSlotsFirst)
{
    AudioBus* bus = Audio_CreateBus();
    AudioBus* main = g_pAudioMixer->GetMainBus();
    GainEffectStruct* silence = NewGain();
    silence->SetGain(0.0f);
    GainEffectStruct* half = NewGain();
    half->SetGain(0.5f);
    bus->SetEffect(0, silence);
    main->SetEffect(3, silence);
    // Once the silencing struct is freed, this is the only effect left. The final block then sums
    // 0.5 from each bus to 1.0, and this gain halves it to 0.5. Had the gain of 0 stayed in slot
    // 3, the output would be 0.
    main->SetEffect(4, half);

    ZTObjectBase::Free(silence, false);
    EXPECT_EQ(bus->GetEffects()[0].effect, nullptr);
    EXPECT_EQ(bus->GetEffect(0), nullptr);
    EXPECT_EQ(main->GetEffect(3), nullptr);
    EXPECT_EQ(main->GetEffect(4), half);
    // The remaining slot goes on working.
    for (float sample : MixBlock(0.5f)) EXPECT_EQ(sample, 0.5f);
}

TEST_F(AudioBuses, FreedBusesLeaveTheirEntryAndTheirEmitters)
{
    AudioBus* first = Audio_CreateBus();
    AudioBus* second = Audio_CreateBus();
    CEmitter a, b;
    g_pAudioMixer->LinkEmitterToBus(&a, first);
    g_pAudioMixer->LinkEmitterToBus(&a, first);  // no duplicates
    g_pAudioMixer->LinkEmitterToBus(&b, first);
    EXPECT_EQ(first->GetLinkedEmitters().size(), 2u);

    // Freeing a bus hands its emitters back to the main bus and nulls its entry instead of closing
    // the gap, so the second bus keeps index 1.
    ZTObjectBase::Free(first, false);
    EXPECT_EQ(g_pAudioMixer->buses[0], nullptr);
    EXPECT_EQ(a.GetBus(), g_pAudioMixer->GetMainBus());
    EXPECT_EQ(b.GetBus(), g_pAudioMixer->GetMainBus());
    // The first free entry is reused.
    AudioBus* third = Audio_CreateBus();
    EXPECT_EQ(g_pAudioMixer->buses[0], third);
    EXPECT_EQ(g_pAudioMixer->buses[1], second);
    // Still 2, as the third bus took the empty entry 0 and was not appended.
    EXPECT_EQ(g_pAudioMixer->buses.Length, 2u);

    // Moving an emitter unlinks it from its old bus, keeping the order of the rest.
    g_pAudioMixer->LinkEmitterToBus(&a, third);
    g_pAudioMixer->LinkEmitterToBus(&b, third);
    g_pAudioMixer->LinkEmitterToMainBus(&a);
    ASSERT_EQ(third->GetLinkedEmitters().size(), 1u);
    EXPECT_EQ(third->GetLinkedEmitters()[0], &b);
}

TEST_F(AudioBuses, BusesAfterTheMixerIsGone)
{
    AudioBus* bus = Audio_CreateBus();
    delete g_pAudioMixer;
    // Deleting does not reset the pointer, so it is nulled by hand for the calls below, which must
    // see that there is no mixer.
    g_pAudioMixer = nullptr;
    EXPECT_EQ(Audio_CreateBus(), nullptr);
    // The collector frees it later; there is no mixer left to leave.
    ZTObjectBase::Free(bus, false);
}

TEST_F(AudioBuses, EffectsPropertyTakesStructsByIndex)
{
    AudioBus* bus = Audio_CreateBus();
    BitcrusherEffectStruct* crusher = NewBitcrusher();
    ZTErrorCapture errors;

    Set(bus, "effects", Object(crusher), 2);
    EXPECT_EQ(bus->GetEffect(2), crusher);
    RValue slot = Get(bus, "effects", 2);
    EXPECT_EQ(slot.kind, VALUE_OBJECT);
    EXPECT_EQ(slot.pObj, crusher);
    EXPECT_EQ(Get(bus, "effects", 3).kind, VALUE_UNDEFINED);

    RValue all = Get(bus, "effects");
    ASSERT_EQ(all.kind, VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(all.pRefArray), 8);
    EXPECT_EQ(Array_GetEntry(all.pRefArray, 2)->pObj, crusher);
    EXPECT_EQ(Array_GetEntry(all.pRefArray, 0)->kind, VALUE_UNDEFINED);
    // Every read gives a fresh array.
    EXPECT_NE(Get(bus, "effects").pRefArray, all.pRefArray);
    EXPECT_TRUE(errors.messages().empty());

    // An object of the struct kind that is not an audio effect, to show that being a struct is not
    // enough for a slot.
    ZTObjectBase* plain = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    struct Case {
        const char* label;
        RValue value;
        int index;
        const char* error;
    };
    const Case kCases[] = {
        {"no index", Object(crusher), ARRAY_INDEX_NO_INDEX, "Cannot overwrite AudioBus.effects - access elements by index."},
        {"index 8", Object(crusher), 8, "Invalid index 8 for array of size 8."},
        {"index -1", Object(crusher), -1, "Invalid index -1 for array of size 8."},
        {"a plain struct", Object(plain), 2, "Elements in AudioBus.effects must be either an AudioEffect struct or undefined."},
        {"a number", Real(3.0), 2, "Elements in AudioBus.effects must be either an AudioEffect struct or undefined."},
        {"a bus", Object(bus), 2, "Elements in AudioBus.effects must be either an AudioEffect struct or undefined."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Cleared for each case, so that exactly one message can be expected from each rejected
        // write. Slot 2 must hold the crusher throughout.
        errors.clear();
        Set(bus, "effects", c.value, c.index);
        ASSERT_EQ(errors.messages().size(), 1u);
        EXPECT_EQ(errors.messages()[0], c.error);
        EXPECT_EQ(bus->GetEffect(2), crusher);
    }
    errors.clear();
    // Reads check the index range too and report the same error as writes.
    Get(bus, "effects", 9);
    ASSERT_EQ(errors.messages().size(), 1u);
    EXPECT_EQ(errors.messages()[0], "Invalid index 9 for array of size 8.");

    RValue undefined;
    SetUndefined(&undefined);
    // Undefined is the one accepted value that is not an effect: it empties the slot and removes
    // the struct's instance.
    Set(bus, "effects", undefined, 2);
    EXPECT_EQ(bus->GetEffect(2), nullptr);
    EXPECT_TRUE(crusher->instances.empty());
}

TEST_F(AudioBuses, BypassAndGainProperties)
{
    AudioBus* bus = Audio_CreateBus();
    EXPECT_EQ(Get(bus, "bypass").kind, VALUE_BOOL);
    EXPECT_EQ(Get(bus, "gain").val, 1.0);
    // The property converts its input, so the string "true" switches the bypass on. The string
    // value is released here once it has been set.
    RValue yes = String("true");
    Set(bus, "bypass", yes);
    FREE_RValue(&yes);
    EXPECT_TRUE(bus->GetBypassState());
    Set(bus, "gain", Int32(3));
    EXPECT_EQ(Get(bus, "gain").val, 3.0);
    // Negative gains are clamped to 0.
    Set(bus, "gain", Real(-1.0));
    EXPECT_EQ(bus->GetGain(), 0.0f);
}

// The level-by-level pass asks each object to mark what it references: a bus
// must name the structs in its slots, or that pass frees them under it.
TEST_F(AudioBuses, SlotsKeepTheirStructsAlive)
{
    AudioBus* bus = Audio_CreateBus();
    GainEffectStruct* gain = NewGain();
    bus->SetEffect(5, gain);
    // One bit per object slot in words of 32, rounded up: a capacity of 100 needs (100 + 31) / 32
    // = 4 words.
    std::vector<unsigned> bits((g_slotObjects.m_capacity + 31) / 32, 0);
    ++ZTObjectBase::ms_currentCounter;
    bus->MarkOnlyChildren4GC(bits.data(), g_slotObjects.m_capacity);
    // The shift picks the word and the mask picks the bit: slot 37 is bit 5 of word 1.
    EXPECT_NE(bits[gain->m_slot >> 5] & (1u << (gain->m_slot & 31)), 0u);
}
