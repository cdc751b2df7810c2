// Sequence objects and animation curves as scripts see them: properties read
// and written, and the sequence and curve built-ins called by name, on the
// sequences and curves of a writer-made game.
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Object/Object_Event.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_DS_Map.h"
#include "chunk_fixture.h"
#include "sequences/Function_Sequence.h"
#include "sequences/Sequence_EvalNode.h"
#include "support/builtin_call.h"
#include "support/console_copy.h"

namespace sequence_test {
namespace {

using test_support::Str;
// Passed as the index when a property is read or set as a whole, not one of its elements.
constexpr int kNone = ARRAY_INDEX_NO_INDEX;
// The three transform bits that must be set together after a script assigns a node's whole matrix.
constexpr uint32_t kMatrixBits = BuiltinBit(eBP_Rotation) | BuiltinBit(eBP_Position) | BuiltinBit(eBP_Scale);

// Every channel runs straight from (0, 0) to (1, 1), so its value equals its position. Evaluating
// at 0.25 must give 0.25, and several tests below depend on that.
gamedata::AnimCurve Curve(const char* name, std::vector<const char*> channels)
{
    gamedata::AnimCurve curve;
    curve.name = name;
    for (const char* channelName : channels) {
        gamedata::CurveChannel channel;
        channel.name = channelName;
        channel.points = {{0, 0}, {1, 1}};
        curve.channels.push_back(channel);
    }
    return curve;
}

// The curve argument is the index of a curve in the game, or -1 for a key without one. The
// descriptions read from keyframes give it back as "curve_index".
gamedata::TrackKey RealKey(float value, int curve)
{
    gamedata::TrackKey k;
    k.value = value;
    k.curve = curve;
    return k;
}

// What a call left: its result rendered, and the errors it raised.
struct Called {
    // Compared as text, so a returned string carries its quotes ("\"walk\"") and an object shows
    // as its class name ("Sequence").
    std::string result;
    std::vector<std::string> errors;
};

// Tests reach the engine by two routes: Call and Made run a built-in by name, while Set,
// ReadErrors and ObjectsOf go through an object's properties. Each route that reports errors
// collects them in a capture of its own, so the errors of one step never mix with those of the
// next.
class ScriptViewTest : public ChunkTest {
protected:
    void SetUp() override
    {
        ChunkTest::SetUp();
        int id = -1;
        // The function table is global and outlives a single test. Looking up one name first keeps
        // the later tests from adding the same rows again.
        if (!Code_Function_Find("sequence_length", &id)) RegisterSequenceFunctions();
    }

    // Curves: "ease" (channels "x" and "y") and "fade". Sequences: "walk"
    // (0; graphic, sprite-frames and real tracks) and "pair" (1; empty).
    void Game()
    {
        // List positions become the ids that scripts use. Two curves and two sequences take ids 0
        // and 1 of their kind, which is why the first one a test creates gets index 2.
        gamedata::GameDataWriter w;
        w.animCurves = {Curve("ease", {"x", "y"}), Curve("fade", {"x"})};
        gamedata::Sequence walk;
        walk.name = "walk";
        // The upper bound that an instance's head position is clamped to.
        walk.length = 30;
        // One keyframe at frame 0 with length 4 and stretch on, holding sprite 3 in channel 0. Its
        // description therefore reads "0 4 1 0 3".
        gamedata::SequenceTrack graphic = TrackOf("GraphicTrack", {Frame(0, {KeyOf(0, 3)}, 4.0f, true)});
        graphic.name = "sprites";
        // The first keyframe has a plain value and no curve. The second, at frame 6, names curve
        // 1, so the two cover both kinds of real key.
        gamedata::SequenceTrack real = TrackOf("RealTrack", {Frame(2, {RealKey(2.5f, -1)}), Frame(6, {RealKey(1, 1)})});
        // WalkTrack counts in this order: 0 is the graphic track, 1 the sprite frames, 2 the real
        // track.
        walk.tracks = {graphic, TrackOf("SpriteFramesTrack", {Frame(0, {KeyOf(0, 1)})}), real};
        gamedata::Sequence pair;
        pair.name = "pair";
        w.sequences = {walk, pair};
        // The ASSERT macros leave by a plain return, which is why this helper gives back nothing.
        ASSERT_TRUE(Load(w));
    }

    // Calls a built-in by name the way the bytecode machine does.
    static Called Call(const char* name, std::vector<ZTRValue> args = {})
    {
        // The capture has to exist before the call and still be alive when its messages are read.
        ZTErrorCapture errors;
        ZTRValue result = test_support::CallBuiltin(name, std::move(args));
        // A braced list is evaluated left to right, so an error raised while rendering the result
        // is reported as well.
        return {Rendered(result), errors.messages()};
    }

    // The object a built-in returns (null when it returns none).
    static ZTObjectBase* Made(const char* name, std::vector<ZTRValue> args = {})
    {
        // Errors are captured here but not handed on; a caller sees a failed call only as a null
        // pointer. Use Call where the message matters.
        ZTErrorCapture errors;
        ZTRValue result = test_support::CallBuiltin(name, std::move(args));
        // The mask leaves only the type part of kind, so other bits set in it don't make an object
        // look like something else.
        return (result.kind & MASK_KIND_RVALUE) == VALUE_OBJECT ? result.pObj : nullptr;
    }

    // Also accepts null: the result is then an object value holding no object, which is how the
    // curve cases test a built-in's null check.
    static ZTRValue Obj(ZTObjectBase* object)
    {
        ZTRValue v;
        v.pObj = object;
        v.kind = VALUE_OBJECT;
        return v;
    }

    // Gives the elements of a list property as pointers, so that tests compare identity and order
    // and not just rendered text. A property that does not read as an array gives an empty vector.
    // The entries are taken as objects without a look at their kind, so call it on object lists
    // only.
    static std::vector<ZTObjectBase*> ObjectsOf(ZTObjectBase* object, const char* property)
    {
        RValue value = GetProperty(object, property);
        std::vector<ZTObjectBase*> objects;
        // The array check stands first in the condition because pRefArray may be read only when
        // the value is an array.
        for (int i = 0; IsArrayValue(value) && i < value.pRefArray->m_length; ++i)
            objects.push_back(value.pRefArray->m_Array[i].pObj);
        // Released only after the loop, since the elements are read out of the array this value
        // refers to.
        FREE_RValue(&value);
        return objects;
    }

    // Reads a property that refuses the read: the errors it raised.
    static std::vector<std::string> ReadErrors(ZTObjectBase* object, const char* property, int index)
    {
        ZTErrorCapture errors;
        RValue value = GetProperty(object, property, index);
        // The value is released on this path too, so a read that unexpectedly succeeds does not
        // leak its result.
        FREE_RValue(&value);
        return errors.messages();
    }

    // Sets a property and gives the errors it raised.
    static std::vector<std::string> Set(ZTObjectBase* object, const char* property, RValue value, int index = kNone)
    {
        // Declared before the set, so that refusals are collected and returned instead of being
        // lost. An empty vector means the set raised nothing, not that the value was stored: some
        // properties ignore or clamp silently.
        ZTErrorCapture errors;
        SetProperty(object, property, value, index);
        return errors.messages();
    }

    // Needs Game() first. FileOrder is needed because a sequence's own track list runs newest
    // first, so its plain position would not match the order in Game().
    CSequenceBaseTrack* WalkTrack(int fileIndex) const { return FileOrder(Sequence(0))[fileIndex]; }
};

using Errors = std::vector<std::string>;

// All cases act on the same sequence in table order, so each one starts from what the previous
// ones left behind.
TEST_F(ScriptViewTest, SequencePropertiesWriteTheirFieldsOrReportOnTheConsole)
{
    Game();
    struct Case {
        const char* property;
        // A function and not a stored value, because the value is built twice per case: once for
        // the trace and once for the set.
        RValue (*value)();
        int index;
        const char* readBack;
        const char* error;
        const char* console;
    };
    // There are three outcomes. Out-of-range modes leave the old value and write only to the
    // console: loopmode 3 still reads 0, and the following 2 is stored. Negative length and volume
    // become 0 without a word. An index on a plain property raises a script error, and
    // playbackSpeed keeps its 30. A number given as the name is turned into text.
    const Case cases[] = {
        {"name", [] { return String("run"); }, kNone, "\"run\"", nullptr, nullptr},
        {"name", [] { return Real(7); }, kNone, "\"7\"", nullptr, nullptr},
        {"loopmode", [] { return Real(3); }, kNone, "0", nullptr,
         "Trying to set loopmode property of sequence to out-of-bounds value 3.000000"},
        {"loopmode", [] { return Real(2); }, kNone, "2", nullptr, nullptr},
        {"playbackSpeedType", [] { return Real(-1); }, kNone, "0", nullptr,
         "Trying to set playbackSpeedType property of sequence to out-of-bounds value -1.000000"},
        {"length", [] { return Real(-4); }, kNone, "0", nullptr, nullptr},
        {"volume", [] { return Real(-1); }, kNone, "0", nullptr, nullptr},
        {"xorigin", [] { return Real(5.5); }, kNone, "5.5", nullptr, nullptr},
        {"playbackSpeed", [] { return Real(12); }, 1, "30", "trying to index a property which is not an array", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " <- " + Rendered(c.value()));
        CSequence* sequence = Sequence(0);
        // A fresh copy for each case, made before the set, so that a message from an earlier case
        // cannot satisfy this one.
        ConsoleCopy console;
        const Errors errors = Set(sequence, c.property, c.value(), c.index);
        // Checked for the console cases too: a message on the console must not come with a script
        // error.
        EXPECT_EQ(errors, c.error != nullptr ? Errors{c.error} : Errors{});
        EXPECT_EQ(ReadProperty(sequence, c.property), c.readBack);
        if (c.console != nullptr) {
            EXPECT_NE(console.Text().find(c.console), std::string::npos) << console.Text();
        }
    }
    EXPECT_EQ(ReadProperty(Sequence(0), "event_step"), "-1") << "every sequence starts with its event variables";
    EXPECT_EQ(ReadProperty(Sequence(0), "momentKeyframes"), "[]");
}

// The same three-element assignment goes to a sequence and to a track, because the two keep their
// lists in different orders.
TEST_F(ScriptViewTest, TrackListsOfSequencesReadNewestFirstAndOfTracksInArrayOrder)
{
    CSequence* sequence = static_cast<CSequence*>(Made("sequence_create"));
    ASSERT_NE(sequence, nullptr);
    // Type 11 is a group track. It can hold sub-tracks but has no keyframe store of its own.
    auto* owner = static_cast<CSequenceBaseTrack*>(Made("sequence_track_new", {11.0}));
    ASSERT_NE(owner, nullptr);
    std::vector<ZTObjectBase*> top, sub;
    for (int i = 0; i < 3; ++i) {
        top.push_back(Made("sequence_track_new", {1.0}));
        sub.push_back(Made("sequence_track_new", {3.0}));
    }
    // Takes exactly three tracks; it indexes 0 to 2 without checking the size.
    auto array = [](const std::vector<ZTObjectBase*>& t) { return ArrayOf({ObjectValue(t[0]), ObjectValue(t[1]), ObjectValue(t[2])}); };

    EXPECT_EQ(Set(sequence, "tracks", array(top)), Errors{});
    // Given top[0], top[1], top[2], the sequence reads back 2, 1, 0.
    EXPECT_EQ(ObjectsOf(sequence, "tracks"), (std::vector<ZTObjectBase*>{top[2], top[1], top[0]}));
    EXPECT_EQ(Set(owner, "tracks", array(sub)), Errors{});
    EXPECT_EQ(ObjectsOf(owner, "tracks"), sub);
    // Assigning the list also sets the parent link of each sub-track, so both directions stay in
    // agreement.
    EXPECT_EQ(static_cast<CSequenceBaseTrack*>(sub[0])->m_pParent, owner);
    EXPECT_EQ(ReadProperty(owner, "tracks", 2), "SequenceRealTrack");
    // The built-in gives track ids where the property gives objects, but in the same newest-first
    // order.
    EXPECT_EQ(Call("sequence_get_tracks", {Obj(sequence)}).result,
              "[" + std::to_string(static_cast<CSequenceBaseTrack*>(top[2])->m_id) + ", " +
                  std::to_string(static_cast<CSequenceBaseTrack*>(top[1])->m_id) + ", " +
                  std::to_string(static_cast<CSequenceBaseTrack*>(top[0])->m_id) + "]");

    struct Case {
        const char* name;
        // A std::function here, because these lambdas capture the local tracks and so cannot
        // become plain function pointers.
        std::function<RValue()> value;
        int index;
        const char* error;
    };
    // Each refusal must leave the whole list as it was. In the first case entry 0 is a valid track
    // and entry 1 is a number, so linking the valid one before finding the bad one would show up
    // as a change. The last case would make the track its own descendant.
    const Case refused[] = {
        {"a number entry", [&] { return ArrayOf({ObjectValue(top[0]), Real(4)}); }, kNone,
         "Entry 1 in array passed to tracks property is not a track"},
        {"an element", [&] { return ObjectValue(top[0]); }, 0,
         "Can't currently set an individual element of the tracks property"},
        {"the owner itself", [&] { return ArrayOf({ObjectValue(owner)}); }, kNone,
         "Entry 0 in array passed to tracks property is the track or one of its parents"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // The owner has to go on holding its three sub-tracks through all of these, because each
        // case compares with the same list.
        EXPECT_EQ(Set(owner, "tracks", c.value(), c.index), Errors{c.error});
        EXPECT_EQ(ObjectsOf(owner, "tracks"), sub) << "unchanged";
    }
    EXPECT_EQ(Set(owner, "tracks", Real(3)), Errors{}) << "a value that is not an array is ignored";
    EXPECT_EQ(ObjectsOf(owner, "tracks"), sub);

    // A track given twice is linked once: the list stays finite.
    EXPECT_EQ(Set(sequence, "tracks", ArrayOf({ObjectValue(top[0]), ObjectValue(top[1]), ObjectValue(top[0])})),
              Errors{});
    // The first appearance counts: top[0] goes in, then top[1], and the repeat is dropped, which
    // reads newest first as 1, 0. Had the second appearance counted, it would read 0, 1.
    EXPECT_EQ(ObjectsOf(sequence, "tracks"), (std::vector<ZTObjectBase*>{top[1], top[0]}));
}

// One real track (type 3) goes through all the cases, so the checks after the loop see the sum of
// what the cases left.
TEST_F(ScriptViewTest, TrackPropertiesAndTheirNames)
{
    auto* track = static_cast<CSequenceBaseTrack*>(Made("sequence_track_new", {3.0}));
    ASSERT_NE(track, nullptr);
    struct Case {
        const char* property;
        RValue (*value)();
        const char* readBack;
        const char* also;  // another property and its reading, after the set
        const char* alsoReads;
    };
    // Setting a name also derives subType: "IMAGE_INDEX" gives 18 and "frame_size" gives 20, so
    // upper and lower case both match, and an unknown name gives 0. Visible and enabled are
    // independent: switching enabled off leaves visible at 1. Interpolation 4 is ignored without
    // an error and the earlier 1 stays.
    const Case cases[] = {
        {"name", [] { return String("IMAGE_INDEX"); }, "\"IMAGE_INDEX\"", "subType", "18"},
        {"name", [] { return String("frame_size"); }, "\"frame_size\"", "subType", "20"},
        {"name", [] { return String("wobble"); }, "\"wobble\"", "subType", "0"},
        {"visible", [] { return Real(0); }, "0", "visible", "0"},
        {"visible", [] { return Real(1); }, "1", "enabled", "1"},
        {"enabled", [] { return Real(0); }, "0", "visible", "1"},
        {"traits", [] { return Real(6); }, "i6", "type", "3"},
        {"interpolation", [] { return Real(1); }, "1", "linked", "0"},
        {"interpolation", [] { return Real(4); }, "1", "linkedTrack", "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " <- " + Rendered(c.value()));
        EXPECT_EQ(Set(track, c.property, c.value()), Errors{});
        EXPECT_EQ(ReadProperty(track, c.property), c.readBack);
        EXPECT_EQ(ReadProperty(track, c.also), c.alsoReads);
    }
    // Both flags are stored as the presence of a tag that negates them. The cases ended with
    // visible 1 and enabled 0, so the first tag must be gone and the second present.
    EXPECT_EQ(track->FindTag(eTT_Invisible), nullptr) << "made visible again: the tag is gone";
    EXPECT_NE(track->FindTag(eTT_Disable), nullptr);

    // Type 8 makes the clip-mask track and type 9 the mask track that fits its mask slot.
    auto* clip = static_cast<CSequenceClipMaskTrack*>(Made("sequence_track_new", {8.0}));
    ZTObjectBase* mask = Made("sequence_track_new", {9.0});
    EXPECT_EQ(ReadProperty(clip, "mask"), "-1");
    // The same object is refused as subject and accepted as mask just below, so the check depends
    // on the kind of track and not merely on its being one.
    EXPECT_EQ(Set(clip, "subject", ObjectValue(mask)), Errors{"Attempting to set subject track to an invalid value"});
    EXPECT_EQ(Set(clip, "mask", ObjectValue(mask)), Errors{});
    EXPECT_EQ(clip->m_pMaskTrack, mask);
    EXPECT_EQ(Set(clip, "type", Real(2)), Errors{"Unable to set property"}) << "read-only";
    EXPECT_EQ(ReadProperty(clip, "type"), "8");
}

// Setting, reading and counting keyframes on a linked track must all act on the track it links to.
TEST_F(ScriptViewTest, KeyframesGoThroughLinksAndKeepArrayOrder)
{
    auto* target = static_cast<CSequenceBaseTrack*>(Made("sequence_track_new", {1.0}));
    auto* linked = static_cast<CSequenceBaseTrack*>(Made("sequence_track_new", {1.0}));
    // The link names its target by id, not by pointer.
    linked->AddTag(new TagLink(target->m_id));
    std::vector<ZTObjectBase*> k;
    // Frame 10 comes first and appears twice, so either sorting or dropping duplicate frames would
    // change the list that is read back.
    for (float frame : {10.0f, 0.0f, 10.0f}) {
        k.push_back(Made("sequence_keyframe_new", {1.0}));
        Set(k.back(), "frame", Real(frame));
    }
    EXPECT_EQ(Set(linked, "keyframes", ArrayOf({ObjectValue(k[0]), ObjectValue(k[1]), ObjectValue(k[2])})), Errors{});
    EXPECT_EQ(ObjectsOf(target, "keyframes"), k) << "as given: neither sorted by frame nor one per frame";
    EXPECT_EQ(ObjectsOf(linked, "keyframes"), ObjectsOf(target, "keyframes"));
    // getKeyframeStore gives the track's own store without following the link, which is why it is
    // empty while the properties show three keyframes.
    EXPECT_EQ(linked->getKeyframeStore()->getKeyframeCount(), 0) << "its own store is not touched";
    EXPECT_EQ(Call("sequence_track_get_numkeyframes", {Obj(linked)}).result, "3");

    // Made for real tracks, so it is a genuine keyframe but of the wrong kind for these type 1
    // tracks.
    ZTObjectBase* real = Made("sequence_keyframe_new", {3.0});
    // The first array mixes a valid keyframe with a number, the second holds only the keyframe of
    // the wrong kind. Both are refused as a whole.
    for (auto value : {ArrayOf({ObjectValue(k[0]), Real(1)}), ArrayOf({ObjectValue(real)})}) {
        EXPECT_EQ(Set(linked, "keyframes", value),
                  Errors{"Invalid value found in keyframe array passed to keyframes property"});
        EXPECT_EQ(ObjectsOf(target, "keyframes"), k) << "unchanged";
    }
    // Even a valid index is refused: the list can be replaced only as a whole.
    EXPECT_EQ(Set(target, "keyframes", ArrayOf({ObjectValue(k[0])}), 0),
              Errors{"Can't currently set an individual element of the keyframes property"});
    EXPECT_EQ(ReadProperty(Made("sequence_track_new", {11.0}), "keyframes"), "-1") << "a group track has no store";
}

// Every keyframe list a script sets reads back in the order of its array,
// and the playback searches over a list out of frame order stay inside it.
TEST_F(ScriptViewTest, EveryKeyframeListKeepsTheOrderItWasGiven)
{
    auto* sequence = static_cast<CSequence*>(Made("sequence_create"));
    auto* track = static_cast<CSequenceBaseTrack*>(Made("sequence_track_new", {1.0}));
    ASSERT_NE(sequence, nullptr);
    struct Case {
        const char* what;
        ZTObjectBase* owner;
        const char* property;
        // Must fit the list: 1 for the graphic track, 15 for messages, 16 for moments.
        double keyframeType;
    };
    // The first two rows reach the same store, once through the track and once directly. The
    // second assignment replaces the first, so its frames 10, 0, 5 are what the searches below run
    // over.
    const Case kCases[] = {
        {"a track", track, "keyframes", 1.0},
        {"a track's store", track->getKeyframeStore(), "keyframes", 1.0},
        {"a sequence's messages", sequence, "messageEventKeyframes", 15.0},
        {"a sequence's moments", sequence, "momentKeyframes", 16.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<ZTObjectBase*> k;
        for (float frame : {10.0f, 0.0f, 5.0f}) {
            k.push_back(Made("sequence_keyframe_new", {c.keyframeType}));
            Set(k.back(), "frame", Real(frame));
        }
        EXPECT_EQ(Set(c.owner, c.property, ArrayOf({ObjectValue(k[0]), ObjectValue(k[1]), ObjectValue(k[2])})),
                  Errors{});
        EXPECT_EQ(ObjectsOf(c.owner, c.property), k);
    }

    IKeyframeStore* store = track->getKeyframeStore();
    // An unchecked cast. It holds because a track of type 1 keeps graphic keys; change the type
    // above and this must change with it.
    auto* typed = static_cast<CKeyFrameStore<CGraphicTrackKey*>*>(store);
    // Positions before all frames, exactly on each of them, between them and after the last.
    for (float head : {-1.0f, 0.0f, 4.0f, 5.0f, 7.0f, 10.0f, 20.0f}) {
        SCOPED_TRACE(head);
        // The test fixes no particular answer for an unsorted list, only the bounds: -1 for no
        // keyframe, or an index from 0 to 2.
        const int active = typed->ActiveKeyframeIndex(head, 30.0f);
        EXPECT_TRUE(active >= -1 && active < 3) << active;
        // Starting at -1 makes the check below fail if the call reports a range without filling in
        // both ends.
        int first = -1, last = -1;
        if (typed->GetKeyframeIndexRange(0.0f, head, first, last, 1.0f, true, 30.0f)) {
            EXPECT_TRUE(first >= 0 && first < 3 && last >= 0 && last < 3) << first << " " << last;
        }
    }
}

// Reading the whole list and reading by index use different orders, so the two are checked
// separately.
TEST_F(ScriptViewTest, ChannelsReadInChannelOrderAndIndexBySlot)
{
    ZTObjectBase* keyframe = Made("sequence_keyframe_new", {1.0});
    std::vector<ZTObjectBase*> keys;
    // Out of order on purpose: the list must come back as 1, 2, 3 although it was given as 3, 1,
    // 2.
    for (int channel : {3, 1, 2}) {
        keys.push_back(Made("sequence_keyframedata_new", {1.0}));
        Set(keys.back(), "channel", Real(channel));
    }
    EXPECT_EQ(Set(keyframe, "channels", ArrayOf({ObjectValue(keys[0]), ObjectValue(keys[1]), ObjectValue(keys[2])})),
              Errors{});
    std::vector<int> channels;
    for (ZTObjectBase* key : ObjectsOf(keyframe, "channels")) channels.push_back(static_cast<CTrackKeyBase*>(key)->m_channel);
    EXPECT_EQ(channels, (std::vector<int>{1, 2, 3}));
    auto* typed = static_cast<Keyframe<CGraphicTrackKey*>*>(keyframe);
    // Index 0 is whatever key sits in the first used slot of the map, which need not be the lowest
    // channel. It is therefore compared with FirstKey and not with keys[1].
    RValue first = GetProperty(keyframe, "channels", 0);
    EXPECT_EQ(first.pObj, typed->FirstKey()) << "an index goes by the map's slots";
    FREE_RValue(&first);
    // With three keys the valid indices are 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(ReadErrors(keyframe, "channels", 3), Errors{"trying to access index 3 from an array with 3 elements"});

    ZTObjectBase* other = Made("sequence_keyframedata_new", {3.0});
    EXPECT_EQ(Set(keyframe, "channels", ArrayOf({ObjectValue(other)})),
              Errors{"Entry 0 in array passed to channels property is not an keyframe channel"});
    // The refused array did not clear the map: the three earlier keys are still in it.
    EXPECT_EQ(typed->m_pChannels->m_numUsed, 3);
}

// The cases share one game and run in order, with many getters checking the setter just above
// them.
TEST_F(ScriptViewTest, SequenceBuiltinsGiveTheirResults)
{
    Game();
    // Fetched after Game() has loaded the sequences; the lambdas in the table use both tracks when
    // their case runs.
    CSequenceBaseTrack* graphic = WalkTrack(0);
    CSequenceBaseTrack* frames = WalkTrack(1);
    struct Case {
        const char* call;
        std::function<std::vector<ZTRValue>()> args;
        const char* result;
        const char* error;
    };
    // A setter returns -1 even when it works, so the getter after it is the real check. Length
    // 12.7 is cut to 12 and -5 becomes 0; an fps of -3 also becomes 0. Loop mode 7 is stored as it
    // is, although the loopmode property refuses 3. For an unknown track the answer depends on the
    // built-in: 0 keyframes and 0 tracks, but type -1.
    const Case cases[] = {
        {"sequence_length", [] { return std::vector<ZTRValue>{1.0, 12.7}; }, "-1", nullptr},
        {"sequence_get_length", [] { return std::vector<ZTRValue>{1.0}; }, "12", nullptr},
        {"sequence_length", [] { return std::vector<ZTRValue>{1.0, -5.0}; }, "-1", nullptr},
        {"sequence_get_length", [] { return std::vector<ZTRValue>{1.0}; }, "0", nullptr},
        {"sequence_fps", [] { return std::vector<ZTRValue>{Str("pair"), -3.0}; }, "-1", nullptr},
        {"sequence_get_fps", [] { return std::vector<ZTRValue>{1.0}; }, "0", nullptr},
        {"sequence_loopmode", [] { return std::vector<ZTRValue>{1.0, 7.0}; }, "-1", nullptr},
        {"sequence_get_loopmode", [] { return std::vector<ZTRValue>{1.0}; }, "7", nullptr},
        {"sequence_get_name", [] { return std::vector<ZTRValue>{Str("walk")}; }, "\"walk\"", nullptr},
        {"sequence_get_name", [] { return std::vector<ZTRValue>{9.0}; }, "-1", nullptr},
        {"sequence_get_length", [] { return std::vector<ZTRValue>{0.0, 1.0}; }, "-1",
         "sequence_get_length() - wrong number of arguments"},
        {"sequence_exists", [] { return std::vector<ZTRValue>{Str("1")}; }, "1", nullptr},
        {"sequence_exists", [] { return std::vector<ZTRValue>{5.0}; }, "0", nullptr},
        {"sequence_get_objects", [] { return std::vector<ZTRValue>{0.0}; }, "[]", nullptr},
        {"sequence_track_get_numkeyframes", [] { return std::vector<ZTRValue>{99999.0}; }, "0", nullptr},
        {"sequence_track_get_type", [] { return std::vector<ZTRValue>{99999.0}; }, "-1", nullptr},
        {"sequence_track_get_name", [&] { return std::vector<ZTRValue>{double(graphic->m_id)}; }, "\"sprites\"", nullptr},
        {"sequence_track_get_tracks", [] { return std::vector<ZTRValue>{99999.0}; }, "0", nullptr},
        {"sequence_track_get_keyframe", [&] { return std::vector<ZTRValue>{Obj(graphic), -1.0}; }, "-1", nullptr},
        {"sequence_track_get_keyframe", [&] { return std::vector<ZTRValue>{Obj(graphic), 1.0}; }, "-1", nullptr},
        {"sequence_track_get_keyframe", [&] { return std::vector<ZTRValue>{Obj(frames), 0.0}; }, "-1", nullptr},
        {"sequence_track_new", [] { return std::vector<ZTRValue>{12.0}; }, "-1", "Unsupported track type"},
        {"sequence_keyframe_new", [] { return std::vector<ZTRValue>{8.0}; }, "-1", "Unsupported keyframe type"},
        {"sequence_keyframedata_new", [] { return std::vector<ZTRValue>{11.0}; }, "-1", "Unsupported keyframe type"},
        {"sequence_track_new", [] { return std::vector<ZTRValue>{17.0}; }, "SequenceTrack", nullptr},
        {"sequence_keyframe_new", [] { return std::vector<ZTRValue>{16.0}; }, "SequenceKeyframe", nullptr},
        {"sequence_destroy", [] { return std::vector<ZTRValue>{0.0}; }, "-1",
         "sequence_destroy() - can't delete a sequence created in the IDE"},
        {"sequence_destroy", [] { return std::vector<ZTRValue>{8.0}; }, "-1",
         "sequence_destroy() - specified sequence not valid"},
        {"sequence_get", [] { return std::vector<ZTRValue>{}; }, "-1", "sequence_get() - requires a sequence ID"},
        {"sequence_instance_override_object", [] { return std::vector<ZTRValue>{0.0, 0.0, 0.0}; }, "-1",
         "sequence_instance_override_object() - specified sequence instance is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // The arguments are built only now, so they see the state the earlier cases left.
        const Called called = Call(c.call, c.args());
        EXPECT_EQ(called.result, c.result);
        EXPECT_EQ(called.errors, c.error != nullptr ? Errors{c.error} : Errors{});
    }
    // The string "1" passed above because it converts to a number. "pair" does not, so exactly one
    // error is raised even though a sequence of that name exists.
    const Called byName = Call("sequence_exists", {Str("pair")});
    ASSERT_EQ(byName.errors.size(), 1u) << "a name is read as a number, not looked up";
}

// The built-in returns the id of a new map, which the test reads key by key and then destroys.
TEST_F(ScriptViewTest, KeyframeDescriptionsAreMapsOfTheFirstKey)
{
    Game();
    struct Case {
        int track;
        int keyframe;
        std::vector<const char*> keys;
        const char* expected;
    };
    // The expected text lists the values in the order of keys. For the first real keyframe that is
    // frame 2, length 1, value 2.5 and no curve; for the second it is frame 6, value 1 and curve
    // 1.
    const Case cases[] = {
        {0, 0, {"key", "length", "stretch", "disabled", "sprite_index"}, "0 4 1 0 3"},
        {2, 0, {"key", "length", "value", "curve_index"}, "2 1 2.5 -1"},
        {2, 1, {"key", "value", "curve_index"}, "6 1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const ZTRValue id = test_support::CallBuiltin("sequence_track_get_keyframe", {Obj(WalkTrack(c.track)), double(c.keyframe)});
        // The id is used as a number from here on, so anything else has to end the test first.
        ASSERT_EQ(id.kind & MASK_KIND_RVALUE, VALUE_REAL);
        CDS_Map* map = GetDsMap(static_cast<int>(id.val));
        ASSERT_NE(map, nullptr);
        std::string text;
        for (const char* key : c.keys) {
            RValue name = String(key);
            MapStore* entry = map->Find(&name);
            // Only the lookup key is released. The entry found belongs to the map and stays valid
            // until the map is destroyed.
            FREE_RValue(&name);
            // A missing key shows as "?" in its place, so a failure tells which one was absent.
            text += (text.empty() ? "" : " ") + (entry != nullptr ? Rendered(entry->m_value) : std::string("?"));
        }
        EXPECT_EQ(text, c.expected);
        // The map is not tied to the keyframe; whoever asked for it has to destroy it.
        DestroyDsMap(static_cast<int>(id.val));
    }
    // A keyframe made by a script holds no key: there is nothing to describe.
    ZTObjectBase* empty = Made("sequence_keyframe_new", {1.0});
    Set(empty, "frame", Real(20));
    // Slot 0 is filled again with the existing keyframe, because the assignment replaces the whole
    // list. The empty one becomes index 1.
    Set(WalkTrack(0), "keyframes", ArrayOf({GetProperty(WalkTrack(0), "keyframes", 0), ObjectValue(empty)}));
    // Index 1 is now within range, so the -1 comes from the missing key and not from the bounds,
    // as it did before this keyframe was added.
    EXPECT_EQ(Call("sequence_track_get_keyframe", {Obj(WalkTrack(0)), 1.0}).result, "-1");
}

// Covers the lookups first, then evaluation, then the rule that only curves made by a script can
// be destroyed.
TEST_F(ScriptViewTest, CurveBuiltinsFindChannelsEvaluateAndKeepFileCurves)
{
    Game();
    struct Case {
        const char* call;
        std::function<std::vector<ZTRValue>()> args;
        const char* result;
        const char* error;
    };
    // Curve 7 does not exist, yet animcurve_get raises an error for it while animcurve_get_channel
    // just returns -1. A channel name that is not found is equally quiet, but an index out of
    // range is an error. The "2" given to animcurve_exists is read as a number, and the ids end at
    // 1. After the refused destroy, curve 0 must still exist.
    const Case cases[] = {
        {"animcurve_get", [] { return std::vector<ZTRValue>{1.0}; }, "AnimationCurve", nullptr},
        {"animcurve_get", [] { return std::vector<ZTRValue>{7.0}; }, "-1", "animcurve_get() - specified curve not valid"},
        {"animcurve_get_channel", [] { return std::vector<ZTRValue>{0.0, Str("y")}; }, "AnimationCurveChannel", nullptr},
        {"animcurve_get_channel", [] { return std::vector<ZTRValue>{0.0, Str("missing")}; }, "-1", nullptr},
        {"animcurve_get_channel", [] { return std::vector<ZTRValue>{0.0, 99.0}; }, "-1",
         "animcurve_get_channel() - specified channel index out of range"},
        {"animcurve_get_channel", [] { return std::vector<ZTRValue>{7.0, 0.0}; }, "-1", nullptr},
        {"animcurve_get_channel", [] { return std::vector<ZTRValue>{Obj(nullptr), 0.0}; }, "-1",
         "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)"},
        {"animcurve_get_channel_index", [] { return std::vector<ZTRValue>{0.0, Str("y")}; }, "1", nullptr},
        {"animcurve_get_channel_index", [] { return std::vector<ZTRValue>{0.0, 1.0}; }, "-1",
         "animcurve_get_channel() - second parameter must be channel name"},
        {"animcurve_channel_evaluate", [] { return std::vector<ZTRValue>{0.0, 0.5}; }, "0",
         "animcurvechannel_evaluate() - first parameter is not valid animation curve channel"},
        {"animcurve_exists", [] { return std::vector<ZTRValue>{1.0}; }, "1", nullptr},
        {"animcurve_exists", [] { return std::vector<ZTRValue>{Str("2")}; }, "0", nullptr},
        {"animcurve_destroy", [] { return std::vector<ZTRValue>{0.0}; }, "-1",
         "animcurve_destroy() - can't delete a curve created in the IDE"},
        {"animcurve_exists", [] { return std::vector<ZTRValue>{0.0}; }, "1", nullptr},
        {"animcurve_channel_new", [] { return std::vector<ZTRValue>{}; }, "AnimationCurveChannel", nullptr},
        {"animcurve_point_new", [] { return std::vector<ZTRValue>{}; }, "CurvePoint", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const Called called = Call(c.call, c.args());
        EXPECT_EQ(called.result, c.result);
        EXPECT_EQ(called.errors, c.error != nullptr ? Errors{c.error} : Errors{});
    }
    // Evaluation wants the channel object itself; the case above showed that a number in its place
    // is refused.
    ZTObjectBase* channel = Made("animcurve_get_channel", {0.0, Str("x")});
    EXPECT_EQ(Call("animcurve_channel_evaluate", {Obj(channel), 0.25}).result, "0.25");

    // A made curve takes the free slot after the file's; destroyed, it gives the slot to the next.
    ZTObjectBase* made = Made("animcurve_create");
    ASSERT_NE(made, nullptr);
    // The file's curves hold slots 0 and 1.
    EXPECT_EQ(static_cast<CAnimCurve*>(made)->m_index, 2);
    EXPECT_EQ(Call("animcurve_destroy", {Obj(made)}).errors, Errors{});
    // Asked through the object and not the id, so a destroyed curve must be recognised even while
    // a script still has hold of it.
    EXPECT_EQ(Call("animcurve_exists", {Obj(made)}).result, "0");
    ZTObjectBase* next = Made("animcurve_create");
    ASSERT_NE(next, nullptr);
    // The same slot as before, not 3: the list does not grow while a freed slot is available.
    EXPECT_EQ(static_cast<CAnimCurve*>(next)->m_index, 2);
}

// Follows one made sequence through its life, asking after it both by object and by id.
TEST_F(ScriptViewTest, MadeSequencesAreDestroyedOnce)
{
    Game();
    ZTObjectBase* made = Made("sequence_create");
    ASSERT_NE(made, nullptr);
    // "walk" and "pair" hold slots 0 and 1.
    EXPECT_EQ(static_cast<CSequence*>(made)->m_index, 2);
    EXPECT_EQ(Call("sequence_exists", {Obj(made)}).result, "1");
    EXPECT_EQ(Call("sequence_get", {2.0}).result, "Sequence");
    EXPECT_EQ(Call("sequence_destroy", {Obj(made)}).errors, Errors{});
    EXPECT_EQ(Call("sequence_exists", {Obj(made)}).result, "0");
    // The id must stop working along with the object, otherwise a script could still reach the
    // sequence by number.
    EXPECT_EQ(Call("sequence_exists", {2.0}).result, "0");
    // The object is still held by the script; destroying it again does nothing.
    EXPECT_EQ(Call("sequence_destroy", {Obj(made)}).errors, Errors{});
    EXPECT_EQ(static_cast<CSequence*>(Made("sequence_create"))->m_index, 2) << "the slot is free again";
}

// A channel answers from a cache built out of its points, so every way of changing the points has
// to reach it.
TEST_F(ScriptViewTest, CurvePropertiesKeepTheCacheInStep)
{
    Game();
    CAnimCurve* curve = g_AnimCurveManager.GetCurveFromID(0);
    CAnimCurveChannel* channel = curve->m_channels[0];
    EXPECT_EQ(ReadProperty(curve, "channels"), "[AnimationCurveChannel, AnimationCurveChannel]");
    EXPECT_EQ(ReadErrors(curve, "channels", 2), Errors{"Trying to access entry 2 in an array with 2 elements"});
    EXPECT_EQ(ReadProperty(channel, "points", 0), "CurvePoint");
    // Evaluated before any change, so that readings further down would show it if values from the
    // old points were still in use.
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 0.5f);

    ZTObjectBase* point = Made("animcurve_point_new");
    // With a single point the channel is constant, so evaluating anywhere gives that point's
    // value: 4 here, 6 after the change.
    Set(point, "value", Real(4));
    Set(point, "posx", Real(0));
    EXPECT_EQ(Set(channel, "points", ArrayOf({ObjectValue(point)})), Errors{});
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 4.0f) << "the cache follows new points";
    // This change goes through the point alone and does not touch the channel, which still has to
    // notice it.
    Set(point, "value", Real(6));
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 6.0f) << "and changed ones";
    EXPECT_EQ(Set(channel, "type", Real(7)), Errors{});
    EXPECT_EQ(ReadProperty(channel, "type"), "7") << "stored unchecked";
    // A refused array, like the one for the curve's channels below, raises an error that names the
    // offending entry.
    EXPECT_EQ(Set(channel, "points", ArrayOf({Real(1)})), Errors{"Entry 0 in array passed to points property is not a point"});
    EXPECT_EQ(Set(curve, "channels", ArrayOf({ObjectValue(point)})),
              Errors{"Entry 0 in array passed to channels property is not an animation curve channel"});
    // A shorter list replaces the old one: the curve goes from two channels to one.
    EXPECT_EQ(Set(curve, "channels", ArrayOf({ObjectValue(channel)})), Errors{});
    EXPECT_EQ(curve->m_numChannels, 1);
    Set(curve, "name", String("renamed"));
    // Channel "x" is still found through id 0, so neither the new list nor the new name disturbs
    // the lookup.
    EXPECT_EQ(Call("animcurve_get_channel_index", {0.0, Str("x")}).result, "0");
    EXPECT_STREQ(curve->m_pName, "renamed");
}

// A script may store any iteration count; the cache it builds holds no more
// samples than a channel read from a file may.
TEST_F(ScriptViewTest, ChannelIterationsFromAScriptBuildABoundedCache)
{
    Game();
    // Taken straight from the manager, because the test reads the cache and m_iterations directly.
    CAnimCurveChannel* channel = g_AnimCurveManager.GetCurveFromID(0)->m_channels[0];  // (0, 0) to (1, 1)
    struct Case {
        int type;
        double iterations;
    };
    // The counts are 1073741824, the largest 32-bit int, and 262144. All are exact as doubles and
    // fit an int, so the comparison with the stored value below is exact.
    for (const Case& c : {Case{eAnimCurveType_Bezier, double(1 << 30)}, Case{eAnimCurveType_CatmullRom, 2147483647.0},
                          Case{eAnimCurveType_Bezier, double(1 << 18)}}) {
        SCOPED_TRACE(c.iterations);
        EXPECT_EQ(Set(channel, "type", Real(c.type)), Errors{});
        EXPECT_EQ(Set(channel, "iterations", Real(c.iterations)), Errors{});
        EXPECT_EQ(channel->m_iterations, int(c.iterations)) << "stored as given";
        // Only near, not equal, because the curved types answer from samples. Both points lie on
        // the diagonal, so 0.25 is still the expected value.
        EXPECT_NEAR(channel->Evaluate(0.25f), 0.25f, 1e-3f);
        int count = 0;
        channel->GetCachedPoints(count);
        // The lower limit shows that a huge count is capped and not thrown away: the curve is
        // still finely sampled.
        EXPECT_GT(count, 1000);
        // At most 1048577 points, that is 2 to the power 20 steps plus the end point.
        EXPECT_LE(count, (1 << 20) + 1);
    }
}

// One instance goes through all cases in order; refused values are reported on the console and
// raise no script error.
TEST_F(ScriptViewTest, InstancePropertiesClampAndReportOnTheConsole)
{
    Game();
    CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
    // Set directly, so that "walk" and its length of 30 are in place before the head position
    // cases.
    instance->m_sequenceIndex = 0;
    struct Case {
        const char* property;
        RValue (*value)();
        const char* readBack;
        const char* console;
    };
    // Head position -5 becomes 0 and 99 becomes 30, so these cases have to come before the
    // sequence is changed. Direction -0.5 becomes -1, and 0 is ignored, which leaves -1. The
    // sequence can be given by id or by object; the last accepted assignment goes back to sequence
    // 0, and the two refused ones after it must leave that alone.
    const Case cases[] = {
        {"headPosition", [] { return Real(-5); }, "0", nullptr},
        {"headPosition", [] { return Real(99); }, "30", nullptr},
        {"headDirection", [] { return Real(-0.5); }, "-1", nullptr},
        {"headDirection", [] { return Real(0); }, "-1", nullptr},
        {"volume", [] { return Real(-2); }, "0", nullptr},
        {"sequence", [] { return Real(1); }, "Sequence", "setting sequence ID 1!!!"},
        {"sequence", [] { return Real(9); }, "Sequence", "sequence property - specified sequence does not exist"},
        {"sequence", [] { return ObjectValue(g_SequenceManager.GetSequenceFromID(0)); }, "Sequence",
         "setting sequence ID 0!!!"},
        {"sequence", [] { return ObjectValue(g_AnimCurveManager.GetCurveFromID(0)); }, "Sequence",
         "sequence property - specified object is not a sequence"},
        {"sequence", [] { return ObjectValue(nullptr); }, "Sequence", "sequence property - invalid sequence specified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " <- " + Rendered(c.value()));
        ConsoleCopy console;
        EXPECT_EQ(Set(instance, c.property, c.value()), Errors{});
        EXPECT_EQ(ReadProperty(instance, c.property), c.readBack);
        if (c.console != nullptr) {
            EXPECT_NE(console.Text().find(c.console), std::string::npos) << console.Text();
        }
    }
    EXPECT_EQ(Set(instance, "paused", Real(1)), Errors{"Unable to set property"}) << "read-only";
    // The property reads as "Sequence" for any sequence, so the index is checked here to prove
    // which one stayed.
    EXPECT_EQ(instance->m_sequenceIndex, 0);
    EXPECT_EQ(instance->m_lastHeadPosition, 30.0f);
    EXPECT_EQ(ReadProperty(instance, "elementID"), "-1") << "no room plays it";
    EXPECT_EQ(ReadProperty(instance, "activeTracks"), "[]");
    // A global that the event_data property reads. It is set to -1 afterwards so that the 12 does
    // not reach later tests.
    g_Generic_EventData = 12;
    EXPECT_EQ(ReadProperty(instance, "event_data"), "12");
    g_Generic_EventData = -1;
    EXPECT_EQ(Set(instance, "sequence", Real(1), 0), Errors{"trying to index a property which is not an array"});
}

// The cases build up on one node, and the checks after the loop compare its flags with the sum of
// the accepted sets.
TEST_F(ScriptViewTest, EvaluationNodesShowTheirValuesAndTakeOverrides)
{
    auto* node = new TrackEvalNode();
    // A graphic track, so the node is not a text node and its text properties must refuse to take
    // effect.
    node->m_pTrack = static_cast<CSequenceBaseTrack*>(Made("sequence_track_new", {1.0}));
    node->m_spriteIndex = 5;
    struct Case {
        const char* property;
        // Cases with no function here only read.
        RValue (*value)();  // null: read only
        int index;
        // An empty text skips the reading.
        const char* readBack;
        const char* error;
    };
    // The colour 0x80FF0000 splits into its bytes from the highest down, each divided by 255: 0x80
    // is 128, giving 0.501961, then 1, 0, 0. The cast makes the number negative, and it must still
    // give the same bytes. A colour array needs four entries, so the one with a single entry
    // leaves the old colour. Both spellings, "colour" and "color", reach the same value.
    const Case cases[] = {
        {"spriteIndex", nullptr, kNone, "5", nullptr},
        {"instanceID", nullptr, kNone, "-4", nullptr},
        {"sequence", nullptr, kNone, "-1", nullptr},
        {"frameSizeX", [] { return Real(40); }, kNone, "-1", nullptr},
        {"posx", [] { return Real(7); }, kNone, "7", nullptr},
        {"colormultiply", [] { return Real(static_cast<int32_t>(0x80FF0000u)); }, kNone, "[0.501961, 1, 0, 0]",
         nullptr},
        {"colouradd", [] { return ArrayOf({Real(1), Real(0.5), Real(0.25), Real(0)}); }, kNone, "[1, 0.5, 0.25, 0]",
         nullptr},
        {"coloradd", [] { return ArrayOf({Real(1)}); }, kNone, "[1, 0.5, 0.25, 0]",
         "Invalid array passed to colorAdd property"},
        {"colormultiply", [] { return Real(0.5); }, 4, "[0.501961, 1, 0, 0]",
         "Trying to access index 4 from an array with 4 elements"},
        {"matrix", [] { return Real(2); }, 16, "", "Trying to access index 16 from an array with 16 elements"},
        {"imageindex", [] { return Real(3); }, kNone, "3", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        if (c.value != nullptr) {
            EXPECT_EQ(Set(node, c.property, c.value(), c.index), c.error ? Errors{c.error} : Errors{});
        }
        if (c.readBack[0] != '\0') {
            EXPECT_EQ(ReadProperty(node, c.property), c.readBack);
        }
    }
    // Element 12 holds the x translation, so posx 7 appears there without the matrix being set.
    EXPECT_EQ(node->m_matrix.m[12], 7.0f) << "the matrix follows the position";
    // An exact comparison: only the two accepted colour sets leave a bit. The position set leaves
    // none, nor does a refused index or array.
    EXPECT_EQ(node->m_setMask, BuiltinBit(eBP_BlendMultiply) | BuiltinBit(eBP_BlendAdd));
    // The image index is recorded in a separate set of flags, and nothing else in the table may
    // raise one.
    EXPECT_EQ(node->m_overrideFlags, kEvalOverrideImageIndex);
    EXPECT_EQ(node->m_frameSizeX, 0.0f) << "only text nodes take text values";
    EXPECT_EQ(ReadErrors(node, "matrix", 16), Errors{"trying to access index 16 from an array with 16 elements"});
    // An identity matrix with a translation of 3 and 4 in elements 12 and 13.
    RValue matrix = ArrayOf({Real(1), Real(0), Real(0), Real(0), Real(0), Real(1), Real(0), Real(0), Real(0), Real(0),
                             Real(1), Real(0), Real(3), Real(4), Real(0), Real(1)});
    EXPECT_EQ(Set(node, "matrix", matrix), Errors{});
    EXPECT_EQ(ReadProperty(node, "matrix", 13), "4");
    // Masked before comparing, because the two colour bits from the loop are still set. Unlike
    // posx, a whole matrix marks rotation, position and scale at once.
    EXPECT_EQ(node->m_setMask & kMatrixBits, kMatrixBits);
}

// Registers the resource functions twice, with the flag off and then on, and compares the rows
// added with the expected table. It works on the global function table, so it has to undo what it
// adds.
TEST_F(ScriptViewTest, RegisteredInLayerModeOnlyInTheirOrder)
{
    const bool saved = g_isVarnel;
    // Marks where this test's rows begin. SetUp has already put the sequence functions in the
    // table, so searching from the start would find those.
    const int before = the_numb;
    auto registered = [&](const char* name) {
        // Reads the_numb anew on each call, so the same lambda serves both registrations. The
        // result is an index into the whole table, or -1.
        for (int i = before; i < the_numb; ++i)
            if (std::strcmp(the_functions[i].f_name, name) == 0) return i;
        return -1;
    };
    // The names belong to the table rows, so they are freed before the count is set back; after
    // that the rows can no longer be reached.
    auto drop = [&] {
        for (int i = before; i < the_numb; ++i) ZTFree(the_functions[i].f_name);
        the_numb = before;
    };
    g_isVarnel = false;
    InitResourceFunctions();
    EXPECT_EQ(registered("sequence_length"), -1);
    EXPECT_EQ(registered("fx_create"), -1);
    // Without this the second registration would begin after the rows of the first, and the search
    // could find one of those instead.
    drop();
    g_isVarnel = true;
    InitResourceFunctions();
    // Each pair is a name and its argument count. The first and last rows are neighbours of the
    // sequence and curve block, so the block's position is checked along with its content.
    const std::pair<const char*, int> expected[] = {
        {"asset_get_type", 1},
        {"sequence_length", 2}, {"sequence_fps", 2}, {"sequence_loopmode", 2}, {"sequence_name", 2},
        {"sequence_get_length", 1}, {"sequence_get_fps", 1}, {"sequence_get_loopmode", 1}, {"sequence_get_name", 1},
        {"sequence_get_tracks", 1}, {"sequence_track_get_name", 1}, {"sequence_track_get_type", 1},
        {"sequence_track_get_animcurves", 1}, {"sequence_track_get_numkeyframes", 1},
        {"sequence_track_get_keyframe", 2}, {"sequence_track_get_tracks", 1}, {"animcurve_get", 1},
        {"animcurve_get_channel", 2}, {"animcurve_get_channel_index", 2}, {"animcurve_channel_evaluate", 2},
        {"sequence_create", 0}, {"sequence_destroy", 1}, {"sequence_get", 1}, {"sequence_exists", 1},
        {"animcurve_create", 0}, {"animcurve_destroy", 1}, {"animcurve_exists", 1}, {"animcurve_channel_new", 0},
        {"animcurve_point_new", 0}, {"sequence_keyframe_new", 1}, {"sequence_keyframedata_new", 1},
        {"sequence_track_new", 1}, {"sequence_get_objects", 1}, {"sequence_instance_override_object", 3},
        {"fx_create", 1},
    };
    const int first = registered("asset_get_type");
    // This and the next check guard the loop, which reads 35 rows without looking at the bounds.
    ASSERT_GE(first, before);
    ASSERT_GE(the_numb, first + 35);
    // The rows must follow one another without gaps: a function added, removed or moved within the
    // block shifts all rows after it and fails here.
    for (int i = 0; i < 35; ++i) {
        EXPECT_STREQ(the_functions[first + i].f_name, expected[i].first);
        EXPECT_EQ(the_functions[first + i].f_argnumb, expected[i].second) << expected[i].first;
    }
    // The rows this test added go again; earlier registrations stay.
    drop();
    // The flag is global too, so it gets back the value it had before the test.
    g_isVarnel = saved;
}

}  // namespace
}  // namespace sequence_test
