// The sequence manager's tables, path snapshots, the entries an instance
// keys by path, its emitters and sounds, and its event methods.
#include <algorithm>

#include "Files/Code/Code_Function.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_VoiceSettings.h"
#include "support/audio_on.h"
#include "sequence_fixture.h"

// Tests the sequence manager on objects made directly in memory, without a game data file. Walks
// over nested sequences push what they pass onto g_SeqStack, and an instance keys its made
// instances and its sounds by that path, so a test opens a CSeqStackScope on the root sequence
// before calling a Setup method. The fixture checks after each test that the stack is back at its
// starting depth. Other tests cover slot reuse, path hashing, pausing and stopping of sounds, and
// event methods, which F_Method creates.
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

namespace sequence_test {
namespace {

class SequenceManagerTest : public SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        // Taken after the base setup, so anything the base leaves on the stack counts as part of
        // the starting depth.
        m_stackAtStart = g_SeqStack.m_count;
    }
    void TearDown() override
    {
        // Checked before the base teardown runs, while the stack is still as the test left it.
        EXPECT_EQ(g_SeqStack.m_count, m_stackAtStart) << "every walk leaves the path as it found it";
        SequenceTest::TearDown();
    }

    // A sequence in the table whose one track has keys on the given channels,
    // each filled by make(key, channel).
    template <typename Track, typename K, typename Make>
    CSequence* SequenceWithKeys(std::initializer_list<int> channels, Make make, std::initializer_list<float> keys = {0})
    {
        // make runs once for each channel of each keyframe, in the order the lists are given, so a
        // callback may hand out a different value on each call. Each keyframe gets its own map and
        // its own keys.
        CSequence* sequence = g_SequenceManager.GetNewSequence();
        auto* track = new Track();
        for (float at : keys) {
            auto* map = new Channels<K>();
            for (int channel : channels) {
                K* key = KeyOnChannel<K>(channel);
                make(key, channel);
                map->Insert(channel, key);
            }
            track->m_pKeyframeStore->AddKeyframe(at, 1, false, false, map);
        }
        sequence->AddTrack(track);
        return sequence;
    }

    // Builds a sequence that nests others, taking one id per keyframe in order. The list of ids
    // must be at least as long as the list of keys, since the iterator is not checked against its
    // end.
    CSequence* Nesting(std::initializer_list<int> ids, std::initializer_list<float> keys)
    {
        auto id = ids.begin();
        return SequenceWithKeys<CSequenceSequenceTrack, CSequenceTrackKey>(
            {0}, [&](CSequenceTrackKey* key, int) { key->m_sequenceIndex = *id++; }, keys);
    }

    int m_stackAtStart = 0;
};

TEST_F(SequenceManagerTest, SequenceTableGrowsAndReusesTheLowestSlot)
{
    CSequence* a = g_SequenceManager.GetNewSequence();
    CSequence* b = g_SequenceManager.GetNewSequence();
    CSequence* c = g_SequenceManager.GetNewSequence();
    EXPECT_EQ(a->m_index, 0);
    EXPECT_EQ(b->m_index, 1);
    EXPECT_EQ(c->m_index, 2);
    // Three sequences leave a capacity of 4, so the table size is not the number of sequences in
    // use; m_numSequences holds that.
    EXPECT_EQ(g_SequenceManager.m_maxSequences, 4);
    EXPECT_EQ(g_SequenceManager.m_numSequences, 3);

    g_SequenceManager.FreeSequence(b);
    EXPECT_FALSE(g_SequenceManager.IsLiveSequence(b));
    EXPECT_EQ(g_SequenceManager.m_numSequences, 2);
    CSequence* d = g_SequenceManager.GetNewSequence();
    // The freed slot 1 is taken again before the unused slot 3, so an index can come to mean a
    // different sequence after a free.
    EXPECT_EQ(d->m_index, 1);

    // A sequence no slot holds (a sprite's) leaves the count alone.
    auto* loose = new CSequence();
    g_SequenceManager.FreeSequence(loose);
    g_SequenceManager.FreeSequence(nullptr);
    EXPECT_EQ(g_SequenceManager.m_numSequences, 3);
}

TEST_F(SequenceManagerTest, InstancesStartWithTheirDefaults)
{
    CSequenceInstance* first = g_SequenceManager.GetNewInstance();
    CSequenceInstance* second = g_SequenceManager.GetNewInstance();
    EXPECT_EQ(first->m_id, 0);
    EXPECT_EQ(second->m_id, 1);
    EXPECT_EQ(first->m_kind, OBJECT_KIND_SEQUENCEINSTANCE);
    EXPECT_STREQ(first->m_class, "SequenceInstance");
    EXPECT_EQ(first->m_pPrototype, g_pSequenceInstancePrototype);
    EXPECT_EQ(first->m_sequenceIndex, -1);
    EXPECT_EQ(first->m_headDirection, 1.0f);
    EXPECT_EQ(first->m_speedScale, 1.0f);
    EXPECT_EQ(first->m_volume, 1.0f);
    EXPECT_EQ(first->m_elementID, -1);
    EXPECT_FALSE(first->m_paused);
    EXPECT_EQ(g_SequenceManager.GetInstanceFromID(1), second);
    EXPECT_EQ(g_SequenceManager.GetInstanceFromID(-1), nullptr);
    // The table size is one past the last valid id and must give null, like -1.
    EXPECT_EQ(g_SequenceManager.GetInstanceFromID(g_SequenceManager.m_maxInstances), nullptr);
    g_SequenceManager.FreeInstance(first);
    // Freeing empties the slot, so a lookup by an old id gives null and not a stale pointer.
    EXPECT_EQ(g_SequenceManager.GetInstanceFromID(0), nullptr);
    EXPECT_EQ(g_SequenceManager.m_numInstances, 1);
}

TEST_F(SequenceManagerTest, SnapshotsHashAndCompareByValue)
{
    // Only the addresses of these two variables matter; their values are never read.
    int a = 0, b = 0;
    const void* one[] = {&a};
    const void* two[] = {&a, &b};
    const void* swapped[] = {&b, &a};
    const CSeqStackSnapshot empty{0, nullptr};
    const CSeqStackSnapshot s1{1, one};
    const CSeqStackSnapshot s2{2, two};
    const CSeqStackSnapshot s3{2, swapped};

    EXPECT_EQ(CHashMapCalculateHash(empty), 0u);
    const auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&a));
    // The hash of a single entry uses the low 32 bits of its address. An address of 0x80 gives 1 |
    // 0x80000000. The shifts add up to 31, so this is not a plain 32-bit rotation.
    EXPECT_EQ(CHashMapCalculateHash(s1), (v >> 7) | (v << 24));
    struct Case {
        const CSeqStackSnapshot* x;
        const CSeqStackSnapshot* y;
        bool equal;
    };
    const CSeqStackSnapshot s2copy = s2.Copy();
    const Case cases[] = {
        {&empty, &empty, true}, {&s1, &s2, false}, {&s2, &s1, false},
        {&s2, &s3, false},      {&s2, &s2copy, true},
    };
    // The one-entry path is a prefix of the two-entry one and is compared both ways round, so
    // neither length may be ignored. The swapped pair has the same entries and still differs, as
    // order is part of the path.
    for (const Case& c : cases) EXPECT_EQ(CHashMapCompareKeys(*c.x, *c.y), c.equal);
    CSeqStackSnapshot copy = s2copy;
    // One Release answers the one Copy above, called through a non-const duplicate.
    copy.Release();
}

TEST_F(SequenceManagerTest, NestedSequencesKeyTheirInstancesByPath)
{
    CSequence* inner = SequenceWithKeys<CSequenceInstanceTrack, CInstanceTrackKey>(
        {0}, [](CInstanceTrackKey* key, int) { key->m_objectIndex = 4; });
    // The outer sequence nests the same inner one at keys 0 and 10, so its single instance key is
    // reached by two different paths.
    CSequence* outer = Nesting({inner->m_index, inner->m_index}, {0, 10});
    CSequenceInstance* instance = g_SequenceManager.GetNewInstance();

    struct Case {
        int overrideValue;
        int object;
        int instanceID;
        bool owns;
    };
    // The override can name an object or an existing instance: 9999 is taken as an object, 10000
    // as an instance id. An existing instance is not owned by the sequence instance, while the
    // other two cases are.
    const Case cases[] = {{9999, 9999, -1, true}, {10000, -1, 10000, false}, {3, 3, -1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overrideValue);
        {
            CSeqStackScope root(outer);
            // -3 matches every key: entries only, no instance is made.
            instance->SetupInstances(outer->m_pLastTrack, -3, c.overrideValue, -1);
        }
        // The same instance is used for all three cases and the count stays at 2, so a repeated
        // walk updates the entries it finds and does not add more.
        ASSERT_EQ(instance->m_instanceInfo.m_numUsed, 2) << "one entry per path to the key";
        for (int i = 0; i < instance->m_instanceInfo.m_curSize; ++i) {
            const auto& e = instance->m_instanceInfo.m_elements[i];
            // Slots with a hash of 0 or below are not in use and hold no entry to check.
            if (e.hash <= 0) continue;
            EXPECT_EQ(e.k.m_count, 8) << "two levels of sequence, track, keyframe and key";
            EXPECT_EQ(e.v.m_overrideObject, c.object);
            EXPECT_EQ(e.v.m_instanceID, c.instanceID);
            EXPECT_EQ(e.v.m_ownsInstance, c.owns);
            EXPECT_EQ(e.v.m_pKey->m_objectIndex, 4);
        }
    }
}

TEST_F(SequenceManagerTest, WalksStopAtASequenceAlreadyOnThePath)
{
    test_support::AudioOn audioOn;  // emitters for the audio track's key
    CSequence* self = g_SequenceManager.GetNewSequence();
    auto* nesting = new CSequenceSequenceTrack();
    auto* key = KeyOnChannel<CSequenceTrackKey>(0);
    // The sequence nests itself, so a walk that did not look for it on the path would never end.
    key->m_sequenceIndex = self->m_index;
    nesting->m_pKeyframeStore->AddKeyframe(0, 1, false, false, ChannelsOf<CSequenceTrackKey>({key}));
    auto* audio = new CSequenceAudioTrack();
    auto* sound = KeyOnChannel<CAudioTrackKey>(0);
    sound->m_soundIndex = 2;
    audio->m_pKeyframeStore->AddKeyframe(0, 1, false, false, ChannelsOf<CAudioTrackKey>({sound}));
    auto* instances = new CSequenceInstanceTrack();
    auto* thing = KeyOnChannel<CInstanceTrackKey>(0);
    thing->m_objectIndex = 1;
    instances->m_pKeyframeStore->AddKeyframe(0, 1, false, false, ChannelsOf<CInstanceTrackKey>({thing}));
    self->AddTrack(nesting);
    self->AddTrack(audio);
    self->AddTrack(instances);

    CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
    // The scope puts the sequence on the path before the walks start, which is what lets the
    // nesting key be recognised as a repeat.
    CSeqStackScope root(self);
    instance->SetupInstances(self->m_pLastTrack, -3, -1, -1);
    instance->SetupAudioEmitters(self->m_pLastTrack);
    // A count of 1 shows that the tracks were walked once at the top level and not again through
    // the nesting key.
    EXPECT_EQ(instance->m_instanceInfo.m_numUsed, 1);
    EXPECT_EQ(instance->m_audioInfo.m_numUsed, 1);
}

TEST_F(SequenceManagerTest, EmittersPauseAndPlay)
{
    test_support::AudioOn audio;
    const int sound = audio.AddSound(std::vector<int16_t>(4800, 1000));
    // Channels 0 and 1 have a sound and channel 2 has -1, so three keys give only two emitters.
    CSequence* sequence = SequenceWithKeys<CSequenceAudioTrack, CAudioTrackKey>(
        {0, 1, 2}, [&](CAudioTrackKey* key, int channel) { key->m_soundIndex = channel == 2 ? -1 : sound; });
    CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
    {
        CSeqStackScope root(sequence);
        instance->SetupAudioEmitters(sequence->m_pLastTrack);
        // The second call is deliberate: it must find the existing entries and make no further
        // emitters.
        instance->SetupAudioEmitters(sequence->m_pLastTrack);
    }
    int highest = 0, size = 0;
    EXPECT_EQ(CountAudioEmitters(highest, size), 2) << "one emitter per key with a sound, made once";
    std::vector<int> handles;
    for (int i = 0; i < instance->m_audioInfo.m_curSize; ++i)
        if (instance->m_audioInfo.m_elements[i].hash > 0) {
            CSeqTrackAudioInfo& info = instance->m_audioInfo.m_elements[i].v;
            EXPECT_EQ(info.m_direction, 1);
            AudioPlaybackProperties props(info.m_emitter, sound, true, 1.0);
            // The handle is stored in the entry because Play, Pause and the stopping methods find
            // the voice through it. The handles follow the map's slot order, which need not be the
            // channel order.
            info.m_soundInstance = Audio_PlaySound(props);
            handles.push_back(info.m_soundInstance);
        }
    ASSERT_EQ(handles.size(), 2u);

    // What each step leaves: per voice paused, playing (a voice in a stop is
    // not found by its handle); then whether each emitter is in use.
    struct Step {
        const char* what;
        void (CSequenceInstance::*call)();
        std::vector<bool> state;
    };
    // A sound paused by other means is not resumed by playing an unpaused instance.
    Audio_PauseSound(handles[0]);
    // The steps build on each other and cannot be reordered. Voice 0 starts out paused by hand,
    // and the first Play leaves it so because the instance itself is not paused. After Pause, the
    // next Play resumes both voices. A paused voice still counts as playing.
    const Step steps[] = {
        {"play unpaused", &CSequenceInstance::Play, {true, true, false, true, true, true}},
        {"pause", &CSequenceInstance::Pause, {true, true, true, true, true, true}},
        {"pause again", &CSequenceInstance::Pause, {true, true, true, true, true, true}},
        {"play", &CSequenceInstance::Play, {false, true, false, true, true, true}},
        {"keep emitters", &CSequenceInstance::StopAllSoundsAndKeepEmitters, {false, false, false, false, true, true}},
        {"release emitters", &CSequenceInstance::CleanupAudioEmitters, {false, false, false, false, false, false}},
        {"nothing left", &CSequenceInstance::CleanupAudioEmitters, {false, false, false, false, false, false}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        (instance->*step.call)();
        const std::vector<bool> state = {
            Audio_SoundIsPaused(handles[0]), Audio_SoundIsPlaying(handles[0]),
            Audio_SoundIsPaused(handles[1]), Audio_SoundIsPlaying(handles[1]),
            Audio_EmitterExists(0),          Audio_EmitterExists(1),
        };
        EXPECT_EQ(state, step.state);
    }
    instance->StopAllSounds();
    // No entry may be left once everything has stopped.
    EXPECT_EQ(instance->m_audioInfo.m_numUsed, 0);

    g_UseNewAudio = false;
    CSequenceInstance* silent = g_SequenceManager.GetNewInstance();
    CSeqStackScope root(sequence);
    silent->SetupAudioEmitters(sequence->m_pLastTrack);
    EXPECT_EQ(silent->m_audioInfo.m_numUsed, 0) << "without emitters a key gets no entry";
    // The flag is global, so it is switched back on before audioOn's teardown and any later test.
    g_UseNewAudio = true;
}

// Which object each call of the recording method ran for.
std::vector<ZTObjectBase*> g_eventSelves;
// The event code passes the running object in the CInstance parameter, so it is cast back to the
// base type before being kept for comparison.
void RecordSelf(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    g_eventSelves.push_back(reinterpret_cast<ZTObjectBase*>(self));
}

TEST_F(SequenceManagerTest, InstanceEventsCallTheSequencesMethods)
{
    Function_Add("sequence_manager_test_record", RecordSelf, 0, false);
    int function = -1;
    // The method is built from the function's index, so the registered name has to be resolved
    // first.
    ASSERT_TRUE(Code_Function_Find("sequence_manager_test_record", &function));
    CSequence* sequence = g_SequenceManager.GetNewSequence();
    RValue method = MakeValue(VALUE_UNDEFINED);
    RValue args[2] = {MakeValue(VALUE_OBJECT), Real(function)};
    F_Method(method, nullptr, nullptr, 2, args);
    ASSERT_EQ(method.kind, VALUE_OBJECT);
    // Bound to the sequence itself: the call must still run for the instance.
    auto* ref = static_cast<CScriptRef*>(method.pObj);
    ref->m_boundSelf = ObjectValue(sequence);
    // The method is stored under the property name that the event type and subtype are matched to;
    // type 3 with subtype 1 leads here.
    sequence->Add("event_step_begin", method, 0);

    CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
    // The instance reaches the sequence's methods through this index alone.
    instance->m_sequenceIndex = sequence->m_index;
    struct Case {
        int type;
        int subtype;
        size_t calls;
    };
    // Only the first case has a method to call. The others vary the subtype or the type, and {7,
    // 1} shares the subtype but must still call nothing.
    const Case cases[] = {{3, 1, 1}, {3, 0, 0}, {3, 5, 0}, {7, 1, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type * 10 + c.subtype);
        g_eventSelves.clear();
        g_SequenceManager.HandleInstanceEvent(instance, c.type, c.subtype);
        ASSERT_EQ(g_eventSelves.size(), c.calls);
        if (c.calls > 0) {
            EXPECT_EQ(g_eventSelves[0], instance);
        }
    }
    // Handling the event leaves the bound self as the real 0 and does not put the sequence back,
    // so the method stays unbound afterwards.
    EXPECT_EQ(ref->m_boundSelf.kind, VALUE_REAL);
    EXPECT_EQ(ref->m_boundSelf.val, 0.0);
    // A null instance has to be accepted; the check is simply that the call returns.
    g_SequenceManager.HandleInstanceEvent(nullptr, 3, 1);
}

}  // namespace
}  // namespace sequence_test
