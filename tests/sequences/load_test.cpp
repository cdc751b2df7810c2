// The sequence and curve chunks: every field into its object, tags, links,
// owned and embedded curves, event functions and moments bound, lookups,
// and files that must fail the load.
#include <functional>

#include "Files/Code/Code_Function.h"
#include "chunk_fixture.h"

namespace sequence_test {
namespace {

using gamedata::GameDataWriter;
using gamedata::TrackKey;

// Each test builds game data in memory with GameDataWriter, loads it and compares the resulting
// sequences, tracks, keys and curves with what was written. Most fill a gamedata::Sequence, push
// it into the writer, call Load and then walk the result through Sequence and FileOrder. Writer
// indices matter throughout, since a position in w.sequences or w.animCurves is the id that keys
// and lookups use afterwards. The corruption test stops after building the image, overwrites one
// word and reads the two chunks itself, clearing the tables between cases.
class SequenceChunkTest : public ChunkTest {};

// Makes a curve with a single channel "x" from position and value pairs, kept in the order given.
// A nullopt name leaves the curve unnamed, as the embedded curve of the real key needs, while an
// empty string still counts as a name.
gamedata::AnimCurve OneChannelCurve(std::optional<std::string> name, std::vector<std::pair<float, float>> points)
{
    gamedata::AnimCurve curve;
    curve.name = std::move(name);
    gamedata::CurveChannel channel;
    channel.name = "x";
    for (auto [x, v] : points) channel.points.push_back({x, v});
    curve.channels.push_back(channel);
    return curve;
}

TEST_F(SequenceChunkTest, EventKeyframesSnapToTheEndAndMomentsReadOneName)
{
    GameDataWriter w;
    gamedata::Sequence s;
    s.length = 20.0f;
    // The length of 7 is written only so that the test can show it does not reach the loaded
    // keyframe. The channel holds two events, one named and one absent, to check that an absent
    // name keeps its place.
    auto message = [](float key, const char* text) {
        gamedata::SequenceKeyframe<gamedata::MessageKey> k;
        k.key = key;
        k.length = 7.0f;
        k.channels.push_back({0, {std::string(text), std::nullopt}});
        return k;
    };
    // The keys are written from late to early, so the loaded order shows that the store sorts
    // them. The first is 0.0001 short of the length and must become exactly 20; the second is
    // 0.001 short and must stay as it is.
    s.messages = {message(20.0f - 0.0001f, "near"), message(20.0f - 0.001f, "before"), message(5.0f, "early")};
    // The count and the name are written separately, so a count can disagree with the number of
    // names that follow it.
    auto moment = [](float key, int count, std::optional<std::string> function) {
        gamedata::SequenceKeyframe<gamedata::MomentKey> k;
        k.key = key;
        k.channels.push_back({2, count, std::move(function)});
        return k;
    };
    // If the count of 3 made the loader read three names, it would run into the next keyframe's
    // data. The two later moments therefore check that reading continues at the right place.
    s.moments = {moment(1.0f, 3, "three"), moment(2.0f, 0, std::nullopt), moment(3.0f, 1, "one")};
    w.sequences.push_back(s);
    ASSERT_TRUE(Load(w));

    CSequence* sequence = Sequence(0);
    ASSERT_NE(sequence, nullptr);
    struct MessageCase {
        float key;
        const char* text;
    };
    // Expected order after sorting: 5, then 20 - 0.001, then 20 for the key that was snapped.
    const MessageCase messages[] = {{5.0f, "early"}, {20.0f - 0.001f, "before"}, {20.0f, "near"}};
    auto* store = sequence->m_pMessageEventKeyframes;
    ASSERT_EQ(store->m_numKeyframes, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(messages[i].text);
        // The comparison is exact on purpose: a snapped key has to equal the sequence length bit
        // for bit, and the unsnapped one must not have moved at all.
        EXPECT_EQ(store->m_keyframes[i]->m_key, messages[i].key);
        EXPECT_EQ(store->m_keyframes[i]->m_length, 0.0f) << "the stored length is not used";
        CMessageEventKey* key = store->m_keyframes[i]->FirstKey();
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(key->m_numEvents, 2);
        EXPECT_STREQ(key->m_events[0], messages[i].text);
        // An absent name is still counted as an event and shows as a null pointer, so code that
        // walks m_events has to allow for null.
        EXPECT_EQ(key->m_events[1], nullptr);
    }

    const char* const names[] = {"three", nullptr, "one"};
    auto* moments = sequence->m_pMomentKeyframes;
    ASSERT_EQ(moments->m_numKeyframes, 3) << "a count of 3 consumes one name";
    for (int i = 0; i < 3; ++i) {
        CMomentEventKey* key = moments->m_keyframes[i]->FirstKey();
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->m_channel, 2);
        // The moments were written at 1, 2 and 3, so index i holds key i + 1.
        EXPECT_EQ(moments->m_keyframes[i]->m_key, static_cast<float>(i + 1));
        if (names[i] == nullptr)
            EXPECT_EQ(key->m_pEventName, nullptr);
        else
            EXPECT_STREQ(key->m_pEventName, names[i]);
    }
}

TEST_F(SequenceChunkTest, EveryTrackKindReadsItsKeys)
{
    GameDataWriter w;
    // This is the only curve in the chunk, so it gets id 0, the id the colour key refers to below.
    w.animCurves.push_back(OneChannelCurve("fade", {{0, 0}, {1, 1}}));
    gamedata::Sequence s;
    s.name = "kinds";
    s.playbackType = 1;
    s.playbackSpeed = 60.0f;
    s.playbackSpeedType = 1;
    s.length = 30.0f;
    s.xorigin = 4;
    s.yorigin = -2;
    s.volume = 0.5f;
    auto key = [](TrackKey k) { return std::vector<TrackKey>{k}; };
    // The bool words differ in which byte is set: 0x100 is nonzero as a word but has a low byte of
    // 0, so it must load as false, while 1 loads as true.
    TrackKey boolOff = KeyOf(0, -1), boolOn = KeyOf(1, -1);
    boolOff.word = 0x100;
    boolOn.word = 1;
    TrackKey text = KeyOf(0, -1), wrapped = KeyOf(1, -1);
    text.text = "words";
    // Wrapping is on only for the key whose word is 1; a word of 2 loads as false, so the loader
    // cannot be testing for nonzero.
    text.wrap = 2;
    text.alignment = 0x201;
    text.font = 3;
    wrapped.wrap = 1;
    TrackKey audio = KeyOf(0, 5);
    audio.emitter = 2;
    audio.playbackMode = 1;
    TrackKey string = KeyOf(0, -1);
    string.text = "hello";
    TrackKey colour = KeyOf(0, -1);
    colour.word = 0x80FF0000u;
    // The colour key refers to a curve by id, while the real key below carries its own curve
    // inside the key data. The two cover both ways a key can have a curve.
    colour.curve = 0;
    TrackKey real = KeyOf(0, -1);
    real.value = 2.5f;
    real.embeddedCurve = OneChannelCurve(std::nullopt, {{0, 1}, {1, 3}});
    // The order here has to match the cases table further down, because track i is checked by case
    // i. A new track kind needs an entry at the same position in both.
    s.tracks = {
        TrackOf("GraphicTrack", {Frame(0, key(KeyOf(0, 7)))}),
        TrackOf("InstanceTrack", {Frame(0, key(KeyOf(0, 3)))}),
        TrackOf("SequenceTrack", {Frame(0, key(KeyOf(0, 0)))}),
        TrackOf("SpriteFramesTrack", {Frame(0, key(KeyOf(0, 4)))}),
        TrackOf("BoolTrack", {Frame(0, {boolOff, boolOn})}),
        TrackOf("StringTrack", {Frame(0, key(string))}),
        TrackOf("AudioTrack", {Frame(0, key(audio))}),
        TrackOf("TextTrack", {Frame(0, {text, wrapped})}),
        TrackOf("ColourTrack", {Frame(0, key(colour))}),
        TrackOf("RealTrack", {Frame(0, key(real))}),
        TrackOf("ClipMaskTrack", {}),
        TrackOf("ClipMask_Mask", {}),
        TrackOf("ClipMask_Subject", {}),
    };
    // Index 8 is the ColourTrack, counting from 0, so putting a track before it in the list means
    // changing this index too.
    s.tracks[8].interpolation = 1;
    w.sequences.push_back(s);
    ASSERT_TRUE(Load(w));

    CSequence* sequence = Sequence(0);
    ASSERT_NE(sequence, nullptr);
    EXPECT_STREQ(sequence->m_pName, "kinds");
    EXPECT_TRUE(sequence->m_builtIn);
    EXPECT_EQ(sequence->m_playbackType, 1);
    EXPECT_EQ(sequence->m_playbackSpeed, 60.0f);
    EXPECT_EQ(sequence->m_playbackSpeedType, 1);
    EXPECT_EQ(sequence->m_length, 30.0f);
    // The origins are written as the integers 4 and -2 and are held as floats once loaded.
    EXPECT_EQ(sequence->m_xorigin, 4.0f);
    EXPECT_EQ(sequence->m_yorigin, -2.0f);
    EXPECT_EQ(sequence->m_volume, 0.5f);

    const std::vector<CSequenceBaseTrack*> t = FileOrder(sequence);
    struct Case {
        int type;
        std::function<void(CSequenceBaseTrack*)> check;
    };
    // Each check casts the key to the type that belongs to the track, so the type value and the
    // key class in an entry must agree. The mask and subject entries check nothing beyond the
    // type.
    const Case cases[] = {
        {eSTT_Graphic, [](CSequenceBaseTrack* k) { EXPECT_EQ(KeyAt<CGraphicTrackKey>(k, 0, 0)->m_spriteIndex, 7); }},
        {eSTT_Instance, [](CSequenceBaseTrack* k) { EXPECT_EQ(KeyAt<CInstanceTrackKey>(k, 0, 0)->m_objectIndex, 3); }},
        {eSTT_Sequence,
         [](CSequenceBaseTrack* k) { EXPECT_EQ(KeyAt<CSequenceTrackKey>(k, 0, 0)->m_sequenceIndex, 0); }},
        {eSTT_SpriteFrames,
         [](CSequenceBaseTrack* k) { EXPECT_EQ(KeyAt<CSpriteFramesTrackKey>(k, 0, 0)->m_imageIndex, 4); }},
        {eSTT_Bool,
         [](CSequenceBaseTrack* k) {
             EXPECT_FALSE(KeyAt<CBoolTrackKey>(k, 0, 0)->m_value) << "only the low byte of 0x100 counts";
             EXPECT_TRUE(KeyAt<CBoolTrackKey>(k, 0, 1)->m_value);
         }},
        {eSTT_String, [](CSequenceBaseTrack* k) { EXPECT_STREQ(KeyAt<CStringTrackKey>(k, 0, 0)->m_pString, "hello"); }},
        {eSTT_Audio,
         [](CSequenceBaseTrack* k) {
             const CAudioTrackKey* a = KeyAt<CAudioTrackKey>(k, 0, 0);
             EXPECT_EQ(a->m_soundIndex, 5);
             EXPECT_EQ(a->m_emitterIndex, 2);
             EXPECT_EQ(a->m_playbackMode, 1);
         }},
        {eSTT_Text,
         [](CSequenceBaseTrack* k) {
             const CTextTrackKey* x = KeyAt<CTextTrackKey>(k, 0, 0);
             EXPECT_STREQ(x->m_pText, "words");
             EXPECT_FALSE(x->m_wrap) << "wrap word 2";
             EXPECT_EQ(x->m_alignment, 0x201);
             EXPECT_EQ(x->m_fontIndex, 3);
             EXPECT_TRUE(KeyAt<CTextTrackKey>(k, 0, 1)->m_wrap);
         }},
        {eSTT_Color,
         [](CSequenceBaseTrack* k) {
             EXPECT_EQ(static_cast<CSequenceColorTrack*>(k)->m_interpolation, 1);
             const CColorTrackKey* c = KeyAt<CColorTrackKey>(k, 0, 0);
             EXPECT_EQ(c->m_colour, 0x80FF0000u);
             EXPECT_EQ(c->m_curveIndex, 0);
             EXPECT_EQ(c->m_curveEmbedded, 0);
             // With the embedded flag at 0, GetCurve resolves the index through the curve manager
             // and returns the registered curve itself, not a copy.
             EXPECT_EQ(c->GetCurve(), g_AnimCurveManager.GetCurveFromID(0));
         }},
        {eSTT_Real,
         [](CSequenceBaseTrack* k) {
             const CRealTrackKey* r = KeyAt<CRealTrackKey>(k, 0, 0);
             EXPECT_EQ(r->m_value, 2.5f);
             EXPECT_EQ(r->m_curveEmbedded, 1);
             ASSERT_NE(r->m_pEmbeddedCurve, nullptr);
             EXPECT_EQ(r->m_pEmbeddedCurve->m_index, -1) << "embedded curves are not registered";
             ASSERT_EQ(r->m_pEmbeddedCurve->m_numChannels, 1);
             // The embedded points are (0, 1) and (1, 3), so the second point has the value 3.
             EXPECT_EQ(r->m_pEmbeddedCurve->m_channels[0]->m_points[1]->m_value, 3.0f);
         }},
        {eSTT_ClipMask, [](CSequenceBaseTrack* k) { EXPECT_EQ(k->getKeyframeStore(), nullptr); }},
        {eSTT_ClipMask_Mask, [](CSequenceBaseTrack*) {}},
        {eSTT_ClipMask_Subject, [](CSequenceBaseTrack*) {}},
    };
    // This has to be an assert: the loop below indexes cases by track position and would run past
    // the array if there were more tracks than cases.
    ASSERT_EQ(t.size(), std::size(cases));
    for (size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i]->m_type, cases[i].type);
        // Tracks without a keyframe store, such as the clip mask, are left out of the count check.
        // The others were written with one keyframe, even where that keyframe holds two keys.
        if (t[i]->getKeyframeStore() != nullptr) {
            ASSERT_EQ(t[i]->getKeyframeCount(), 1);
        }
        cases[i].check(t[i]);
    }
    EXPECT_EQ(g_AnimCurveManager.m_numCurves, 1) << "only the chunk's curve is registered";
}

TEST_F(SequenceChunkTest, TagsOwnedCurvesAndSubTracks)
{
    GameDataWriter w;
    gamedata::Sequence s;
    gamedata::SequenceTrack group = TrackOf("GroupTrack", {});
    group.name = "group";
    group.builtinName = 14;
    group.traits = 3;
    group.creationTrack = true;
    // Tag kind 1 hides a track. Kind 5 comes first so that the loader has to step over a tag it
    // does not use and still find the next one.
    group.tags = {{5, 0}, {1, 0}};
    // Of the two owned entries only the one labelled HVAnimCurve becomes a curve, which is why the
    // group ends with a curve count of 1.
    group.owned = {{std::string("HVSomethingElse"), {}}, {std::string("HVAnimCurve"), OneChannelCurve("", {{0, 2}})}};
    group.subTracks = {TrackOf("GraphicTrack", {Frame(0, {KeyOf(0, 1)})}), TrackOf("RealTrack", {})};
    gamedata::SequenceTrack disabled = TrackOf("GraphicTrack", {Frame(2, {KeyOf(0, 9)})});
    // Tag kind 2 disables a track, separately from the visibility that kind 1 controls.
    disabled.tags = {{2, 0}};
    s.tracks = {group, disabled};
    w.sequences.push_back(s);
    ASSERT_TRUE(Load(w));

    const std::vector<CSequenceBaseTrack*> t = FileOrder(Sequence(0));
    ASSERT_EQ(t.size(), 2u);
    CSequenceBaseTrack* g = t[0];
    EXPECT_STREQ(g->m_pName, "group");
    EXPECT_EQ(g->m_builtinName, 14);
    EXPECT_EQ(g->m_traits, 3);
    EXPECT_TRUE(g->m_creationTrack);
    EXPECT_FALSE(g->visible()) << "the tag of kind 5 is passed over, the next one read";
    EXPECT_TRUE(g->enabled());
    ASSERT_EQ(g->m_numCurves, 1);
    // Unlike a curve embedded in a key, a curve owned by a track is registered with the manager.
    EXPECT_TRUE(g_AnimCurveManager.IsLiveCurve(g->m_curves[0]));
    EXPECT_EQ(g->m_pLastSubTrack->m_type, eSTT_Real) << "a walk gives the second sub-track first";
    // Sub-tracks are linked backwards from the last one, so following m_pPrev from the real track
    // leads to the graphic track that was written before it.
    EXPECT_EQ(g->m_pLastSubTrack->m_pPrev->m_type, eSTT_Graphic);
    EXPECT_EQ(g->m_pLastSubTrack->m_pParent, g);
    EXPECT_FALSE(t[1]->enabled());
    EXPECT_EQ(KeyAt<CGraphicTrackKey>(t[1], 0, 0)->m_spriteIndex, 9) << "the group wrote no keyframe data";
}

TEST_F(SequenceChunkTest, LinkedTrackFillsTheStoreItLinksTo)
{
    const int32_t savedTrackID = g_CurrTrackID;
    // The test needs the first loaded track to have id 0, so no live track may already hold that
    // id when the counter is reset below.
    ASSERT_EQ(g_SequenceManager.m_tracks.m_numUsed, 0);
    g_CurrTrackID = 0;  // no track was made before the chunk
    GameDataWriter w;
    gamedata::Sequence s;
    gamedata::SequenceTrack linked = TrackOf("GraphicTrack", {Frame(5, {KeyOf(0, 2)})});
    // Tag kind 0 links a track to another by id, here id 0, which is the first track of this
    // chunk.
    linked.tags = {{0, 0}};
    s.tracks = {TrackOf("GraphicTrack", {Frame(0, {KeyOf(0, 1)})}), linked};
    w.sequences.push_back(s);
    // The result is kept and asserted later because a failing ASSERT returns from the test at
    // once, which would skip putting the track counter back.
    const bool loaded = Load(w);
    // Taking the larger value means the counter never drops below where it stood before the test.
    // With 12 saved and 2 after the load, it goes back to 12.
    g_CurrTrackID = std::max(g_CurrTrackID, savedTrackID);
    ASSERT_TRUE(loaded);

    const std::vector<CSequenceBaseTrack*> t = FileOrder(Sequence(0));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0]->m_id, 0);
    // The store of the first track ends up with both keyframes, its own at 0 and the linked one at
    // 5. The linked track's own store stays empty, and its getKeyframes returns the first track's
    // store.
    EXPECT_EQ(t[0]->getKeyframeStore()->getKeyframeCount(), 2);
    EXPECT_EQ(t[1]->getKeyframeStore()->getKeyframeCount(), 0);
    EXPECT_EQ(t[1]->getKeyframes(), t[0]->getKeyframeStore());
    EXPECT_EQ(KeyAt<CGraphicTrackKey>(t[0], 1, 0)->m_spriteIndex, 2);
}

TEST_F(SequenceChunkTest, DuplicateKeysKeepTheFirst)
{
    GameDataWriter w;
    gamedata::Sequence s;
    // The keys are 3, 3 and 1. The second keyframe at 3 is dropped and the rest are sorted,
    // leaving 1 with sprite 3 and then 3 with sprite 1.
    s.tracks = {TrackOf("GraphicTrack", {Frame(3, {KeyOf(0, 1)}), Frame(3, {KeyOf(0, 2)}), Frame(1, {KeyOf(0, 3)})})};
    w.sequences.push_back(s);
    ASSERT_TRUE(Load(w));
    CSequenceBaseTrack* track = FileOrder(Sequence(0))[0];
    ASSERT_EQ(track->getKeyframeCount(), 2);
    EXPECT_EQ(KeyAt<CGraphicTrackKey>(track, 0, 0)->m_spriteIndex, 3);
    EXPECT_EQ(KeyAt<CGraphicTrackKey>(track, 1, 0)->m_spriteIndex, 1);
}

// The body is empty because the test only needs a routine registered under a known name; it checks
// the binding and does not run the function.
void RecordingRoutine(RValue&, CInstance*, CInstance*, int, RValue*) {}

TEST_F(SequenceChunkTest, PrepareBindsEventMethodsAndMoments)
{
    Function_Add("sequence_chunk_test_function", RecordingRoutine, 0, false);
    GameDataWriter w;
    gamedata::Sequence s;
    const std::string f = "sequence_chunk_test_function";
    // Four of the six pairs have a nonempty name: those at 0, 9, -1 and 5. Of these only the one
    // at 0 is bound, since 9 and -1 fail on the index and 5 fails on the unknown name.
    s.events = {{0, f}, {9, f}, {-1, f}, {1, std::string()}, {2, std::nullopt}, {5, std::string("no_such_function")}};
    auto moment = [](float key, std::string function) {
        gamedata::SequenceKeyframe<gamedata::MomentKey> k;
        k.key = key;
        k.channels.push_back({0, 1, std::move(function)});
        return k;
    };
    s.moments = {moment(1, f), moment(2, "no_such_function")};
    w.sequences.push_back(s);
    ASSERT_TRUE(Load(w));

    CSequence* sequence = Sequence(0);
    EXPECT_EQ(sequence->m_numEventFunctions, 4) << "named pairs count, bound or not";
    EXPECT_EQ(sequence->m_eventFunctions.m_numUsed, 1) << "indices outside 0 to 6 and -1 are not bound";

    // Sequence_Prepare comes after the load and turns the bound functions and moment names into
    // method values, which the checks below read as properties.
    ASSERT_TRUE(Sequence_Prepare());
    const RValue* create = sequence->FindValue("event_create");
    ASSERT_NE(create, nullptr);
    ASSERT_EQ(create->kind, VALUE_OBJECT);
    EXPECT_EQ(create->pObj->m_kind, OBJECT_KIND_SCRIPTREF);
    // An event with no bound function reads as a real, not as an object, so the kind has to be
    // checked before pObj is used.
    EXPECT_EQ(sequence->FindValue("event_step_end")->kind, VALUE_REAL);

    CMomentEventKey* bound = sequence->m_pMomentKeyframes->m_keyframes[0]->FirstKey();
    CMomentEventKey* unbound = sequence->m_pMomentKeyframes->m_keyframes[1]->FirstKey();
    // Preparing clears the name even when no function was found, so an unresolved name cannot be
    // read from the key afterwards.
    EXPECT_EQ(bound->m_pEventName, nullptr);
    EXPECT_EQ(unbound->m_pEventName, nullptr) << "names go, found or not";
    ASSERT_EQ(bound->FindValue("event")->kind, VALUE_OBJECT);
    EXPECT_EQ(bound->FindValue("event")->pObj->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(unbound->FindValue("event")->kind, VALUE_REAL);
}

TEST_F(SequenceChunkTest, LookupsByIdAndName)
{
    GameDataWriter w;
    w.animCurves = {OneChannelCurve("a", {{0, 0}}), OneChannelCurve("b", {{0, 0}})};
    gamedata::Sequence twin;
    twin.name = "twin";
    gamedata::Sequence other;
    other.name = "other";
    // The slots are 0 twin, 1 an empty record, 2 twin again and 3 other. The empty record keeps
    // its slot, so the ids after it do not shift.
    w.sequences = {twin, std::nullopt, twin, other};
    ASSERT_TRUE(Load(w));

    EXPECT_EQ(g_CurrSequenceID, 4);
    EXPECT_EQ(g_CurrAnimCurveID, 2);
    EXPECT_EQ(Sequence_Find("twin"), 0) << "the lower slot wins";
    EXPECT_EQ(Sequence_Find("other"), 3);
    EXPECT_EQ(Sequence_Find("none"), -1);
    EXPECT_TRUE(Sequence_Exists(1)) << "an empty record still gives a sequence";
    EXPECT_EQ(Sequence_Name(1), nullptr);
    EXPECT_EQ(Sequence_Name(-1), nullptr);
    // m_maxSequences is one past the last slot. Together with -1 above it checks both ends of the
    // range, and both must give null.
    EXPECT_EQ(Sequence_Name(g_SequenceManager.m_maxSequences), nullptr);
    EXPECT_FALSE(Sequence_Exists(g_SequenceManager.m_maxSequences));
    EXPECT_STREQ(Sequence_Name(3), "other");
    EXPECT_EQ(g_SequenceManager.GetSequenceFromName("other"), Sequence(3));

    EXPECT_EQ(AnimCurve_Find("b"), 1);
    EXPECT_STREQ(AnimCurve_Name(0), "a");
    EXPECT_TRUE(AnimCurve_Exists(1));
    EXPECT_FALSE(AnimCurve_Exists(2));
    EXPECT_EQ(AnimCurve_Find("c"), -1);
    EXPECT_EQ(g_AnimCurveManager.GetCurveFromID(1)->m_builtIn, 1);
}

TEST_F(SequenceChunkTest, SequenceKeysShowTheirSequence)
{
    GameDataWriter w;
    gamedata::Sequence outer;
    // The key on channel 0 refers to sequence 1, the empty one added on the next line, and the key
    // on channel 1 refers to none.
    outer.tracks = {TrackOf("SequenceTrack", {Frame(0, {KeyOf(0, 1), KeyOf(1, -1)})})};
    w.sequences = {outer, gamedata::Sequence{}};
    ASSERT_TRUE(Load(w));
    CSequenceBaseTrack* track = FileOrder(Sequence(0))[0];
    CSequenceTrackKey* key = KeyAt<CSequenceTrackKey>(track, 0, 0);
    CSequenceTrackKey* none = KeyAt<CSequenceTrackKey>(track, 0, 1);

    RValue value = GetProperty(key, "sequence");
    ASSERT_EQ(value.kind, VALUE_OBJECT);
    EXPECT_EQ(value.pObj, Sequence(1));
    // A key without a sequence reads as the real -1, not as undefined or a null object.
    RValue nothing = GetProperty(none, "sequence");
    EXPECT_EQ(nothing.kind, VALUE_REAL);
    EXPECT_EQ(nothing.val, -1.0);

    // The property takes either a sequence object or a numeric id. The writes go to 0 and then to
    // 1, so each one visibly changes the stored index.
    SetProperty(key, "sequence", ObjectValue(Sequence(0)));
    EXPECT_EQ(key->m_sequenceIndex, 0);
    SetProperty(key, "sequence", Real(1.0));
    EXPECT_EQ(key->m_sequenceIndex, 1);
    // The capture has to exist before the bad write so that the error lands in it. Only two
    // sequences are loaded, so 99 is refused with one message and the index stays at 1.
    ZTErrorCapture errors;
    SetProperty(key, "sequence", Real(99.0));
    EXPECT_EQ(key->m_sequenceIndex, 1);
    ASSERT_EQ(errors.messages().size(), 1u);
    EXPECT_NE(errors.messages()[0].find("Invalid sequence passed to sequence property of keyframe channel"),
              std::string::npos);
}

// Offsets of a one-sequence, one-curve file, for the patches below.
struct Layout {
    uint32_t seqn;    // SEQN data
    uint32_t record;  // the sequence record
    uint32_t acrv;    // ACRV data
    uint32_t curve;   // the curve record
    uint32_t size;    // the file
};

TEST_F(SequenceChunkTest, CorruptChunksFailTheLoad)
{
    // A case names a word by the part of the file it lies in, a Layout member, plus a byte offset
    // from there, since the real offsets are known only once the image is built.
    struct Case {
        const char* what;
        const char* trackType;
        uint32_t Layout::*base;  // null: no patch
        uint32_t delta;
        uint32_t value;
    };
    // Each case spoils one thing in an otherwise ordinary file. Negative counts are written as
    // unsigned words with the top bit set, such as 0xFFFFFFFF for -1, while the oversized counts
    // stay positive, so the sign check and the size check are covered separately.
    const Case cases[] = {
        {"an unknown track type", "NoSuchTrack", nullptr, 0, 0},
        {"a negative sequence count", "GraphicTrack", &Layout::seqn, 4, 0xFFFFFFFFu},
        {"a sequence count past the chunk", "GraphicTrack", &Layout::seqn, 4, 0x10000000u},
        {"a record outside its chunk", "GraphicTrack", &Layout::seqn, 8, 16},
        {"a name outside the file", "GraphicTrack", &Layout::record, 0, 0xFFFFFFF0u},
        {"a negative message count", "GraphicTrack", &Layout::record, 32, 0xFFFFFFFFu},
        {"a track count past the chunk", "GraphicTrack", &Layout::record, 36, 0x00FFFFFFu},
        {"a curve record offset of 0", "GraphicTrack", &Layout::acrv, 8, 0},
        {"a negative curve count", "GraphicTrack", &Layout::acrv, 4, 0x80000000u},
        {"a point count past the chunk", "GraphicTrack", &Layout::curve, 24, 0x7FFFFFFFu},
        {"iterations no cache could hold", "GraphicTrack", &Layout::curve, 20, 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is built anew for each case, so a patch does not carry over into the next one.
        GameDataWriter w;
        w.animCurves.push_back(OneChannelCurve("c", {{0, 0}, {1, 1}}));
        gamedata::Sequence s;
        s.tracks = {TrackOf(c.trackType, {Frame(0, {KeyOf(0, 1)})})};
        w.sequences.push_back(s);
        // The image is built here without loading it, because a word has to be patched before any
        // chunk is read.
        Build(w);
        Layout l{};
        l.seqn = ChunkAt("SEQN");
        l.acrv = ChunkAt("ACRV");
        // In both chunks the word at offset 4 is the count and the word at 8 is the offset of the
        // first record, so the record positions are read from the image itself.
        l.record = Word(l.seqn + 8);
        l.curve = Word(l.acrv + 8);
        l.size = static_cast<uint32_t>(m_image.size());
        ASSERT_NE(l.seqn, 0u);
        ASSERT_NE(l.acrv, 0u);
        // The member pointer is applied before the addition. For the negative message count this
        // writes to l.record + 32.
        if (c.base != nullptr) Put(l.*c.base + c.delta, c.value);
        // Either chunk failing is enough. Curves are read first, and if they fail the sequence
        // chunk is not read at all, so a sequence case gets as far as Sequence_Load only with
        // intact curves.
        EXPECT_FALSE(Read("ACRV", AnimCurve_Load) && Read("SEQN", Sequence_Load));
        // A failed load may have filled part of the tables, so both are cleared before the next
        // case.
        ForgetSequenceTable();
        g_AnimCurveManager.Clean();
    }
}

}  // namespace
}  // namespace sequence_test
