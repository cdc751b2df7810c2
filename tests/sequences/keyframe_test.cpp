// Keyframe stores: sorted insertion, the searches playback makes each step,
// change tracking and the write barrier of curve keys.
#include <vector>

#include "sequence_fixture.h"

namespace sequence_test {
namespace {

using GraphicStore = CKeyFrameStore<CGraphicTrackKey*>;

// What the range and time searches look at in a keyframe. With stretch set it lasts until the next
// keyframe even at length 0; without it, it covers length from key onwards, and length 0 makes it
// a single point.
struct KeyShape {
    float key;
    float length;
    bool stretch;
};

// Adds the keyframes in the order given, with empty channel maps. Each add is expected to succeed,
// so the keys must differ; an empty list gives an empty store.
GraphicStore* StoreWith(std::initializer_list<KeyShape> keys)
{
    auto* store = new GraphicStore();
    for (const KeyShape& k : keys)
        EXPECT_TRUE(store->AddKeyframe(k.key, k.length, k.stretch, false, ChannelsOf<CGraphicTrackKey>({})));
    return store;
}

// Reads the keys in stored order, so comparing the result also checks the sorting.
std::vector<float> KeysOf(const GraphicStore* store)
{
    std::vector<float> keys;
    for (int i = 0; i < store->m_numKeyframes; ++i) keys.push_back(store->m_keyframes[i]->m_key);
    return keys;
}

class KeyframeStoreTest : public SequenceTest {};

TEST_F(KeyframeStoreTest, InsertsInKeyOrderAndRefusesAnEqualKey)
{
    // Added as 10, 0, 5, the store goes from {10} to {0, 10} to {0, 5, 10}: one insertion at the
    // front and one in the middle.
    GraphicStore* store = StoreWith({{10, 0, false}, {0, 0, false}, {5, 0, false}});
    EXPECT_EQ(KeysOf(store), (std::vector<float>{0, 5, 10}));
    EXPECT_EQ(store->getKeyframeCount(), 3);

    // Channel 2 rather than 0, so FirstKey below has to return the first entry of the map and
    // cannot rely on channel 0.
    CGraphicTrackKey* key = KeyOnChannel<CGraphicTrackKey>(2);
    auto* channels = ChannelsOf<CGraphicTrackKey>({key});
    const int changeBefore = store->m_changeIndex;
    EXPECT_FALSE(store->AddKeyframe(5, 1, false, true, channels));
    EXPECT_EQ(KeysOf(store), (std::vector<float>{0, 5, 10}));
    // A refusal is not a change: the index stays put, and nothing built from the store goes stale.
    EXPECT_EQ(store->m_changeIndex, changeBefore);
    // The refused map stays the caller's.
    delete channels;

    // The same key goes into a new map, so deleting the refused map must have left the key itself
    // alive.
    EXPECT_TRUE(store->AddKeyframe(7, 2, true, true, ChannelsOf<CGraphicTrackKey>({key})));
    // 7 sorts between 5 and 10, hence index 2.
    Keyframe<CGraphicTrackKey*>* added = store->m_keyframes[2];
    EXPECT_EQ(added->m_key, 7.0f);
    EXPECT_EQ(added->m_length, 2.0f);
    EXPECT_TRUE(added->m_stretch);
    EXPECT_TRUE(added->m_disabled);
    EXPECT_EQ(added->FirstKey(), key);
    EXPECT_EQ(added->m_kind, OBJECT_KIND_KEYFRAME);
    EXPECT_STREQ(added->m_class, "SequenceKeyframe");
    EXPECT_STREQ(store->m_class, "SequenceKeyframeStore");
    EXPECT_EQ(store->m_kind, OBJECT_KIND_KEYFRAMESTORE);
    // The store signalled after the keyframe.
    EXPECT_GT(store->m_changeIndex, added->m_changeIndex);
}

// One move from one position to another, with endPos as the end of the sequence. The expected
// first and last follow the direction of travel, so first is the larger index when moving
// backward; both are -1 when nothing is met.
struct RangeCase {
    const char* name;
    std::initializer_list<KeyShape> keys;
    float from, to, direction;
    bool includeEnds;
    float endPos;
    bool met;
    int first, last;
};

TEST_F(KeyframeStoreTest, FindsTheKeyframesMetBetweenTwoPositions)
{
    // A move includes its start and leaves out its target, so steps that follow one another meet a
    // point keyframe once: 0 to 10 takes key 0, and 10 to 20 takes key 10. Backward from 10 to 5
    // takes 10 and 8 but not 5. A target at either end of the sequence counts only with
    // includeEnds. A keyframe at 3 of length 4 reaches 7, so a forward move from 7 still meets it
    // and one from 7.5 does not.
    const RangeCase cases[] = {
        {"forward 0 to 10 meets only 0", {{0, 0, false}, {10, 0, false}, {12, 0, false}}, 0, 10, 1, false, 20, true, 0, 0},
        {"forward 10 to 20 meets 10 and 12", {{0, 0, false}, {10, 0, false}, {12, 0, false}}, 10, 20, 1, false, 20, true, 1, 2},
        {"the end is met when asked", {{0, 0, false}, {20, 0, false}}, 5, 20, 1, true, 20, true, 1, 1},
        {"the end is not met otherwise", {{0, 0, false}, {20, 0, false}}, 5, 20, 1, false, 20, false, -1, -1},
        {"backward reports in travel order", {{5, 0, false}, {8, 0, false}, {10, 0, false}}, 10, 5, -1, false, 20, true, 2, 1},
        {"a span ending at lo is met moving forward (6)", {{3, 4, false}}, 6, 8, 1, false, 20, true, 0, 0},
        {"a span ending at lo is met moving forward (7)", {{3, 4, false}}, 7, 8, 1, false, 20, true, 0, 0},
        {"a span that ended before lo is not", {{3, 4, false}}, 7.5f, 8, 1, false, 20, false, -1, -1},
        {"backward to 0 meets a key at 0 when asked", {{0, 0, false}, {3, 0, false}}, 5, 0, -1, true, 20, true, 1, 0},
        {"backward to 0 leaves it otherwise", {{0, 0, false}, {3, 0, false}}, 5, 0, -1, false, 20, true, 1, 1},
        {"everything lies after the move", {{30, 0, false}}, 5, 10, 1, false, 40, false, -1, -1},
        {"an empty store meets nothing", {}, 0, 10, 1, true, 10, false, -1, -1},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicStore* store = StoreWith(c.keys);
        // Starting at -1 lets the cases without a hit pass whether the call leaves the two alone
        // or writes -1.
        int first = -1;
        int last = -1;
        EXPECT_EQ(store->GetKeyframeIndexRange(c.from, c.to, first, last, c.direction, c.includeEnds, c.endPos),
                  c.met);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

// One playback step and the two index ranges it may split into: slot 0 for the part up to the end
// that was passed, slot 1 for the part after it. A slot of -1 means that part met nothing or did
// not exist.
struct RangesCase {
    const char* name;
    int playbackType;
    float inverseStep, from, to, direction;
    bool includeEnds, wrapped;
    bool met;
    int firsts[2], lasts[2];
};

TEST_F(KeyframeStoreTest, SplitsAPlaybackStepAtTheEndsItPassed)
{
    // Keyframes at 1, 10 and 19 of a sequence of length 20.
    const RangesCase cases[] = {
        {"once", 0, 1, 9, 11, 1, false, false, true, {1, -1}, {1, -1}},
        {"loop forward past the end", 1, 1, 18, 2, 1, false, false, true, {2, 0}, {2, 0}},
        {"loop forward that the caller says wrapped", 1, 1, 18, 19.5f, 1, false, true, true, {2, 0}, {2, 2}},
        {"loop backward past the start", 1, 1, 2, 18, -1, false, false, true, {0, 2}, {0, 2}},
        {"loop forward, no wrap", 1, 1, 0.5f, 1.5f, 1, false, false, true, {0, -1}, {0, -1}},
        {"ping-pong bounce at the end", 2, 1, 18, 19.5f, -1, false, true, true, {2, -1}, {2, -1}},
        {"ping-pong short move is a bounce at the start", 2, 1, 1.5f, 1.6f, 1, false, false, true, {0, 0}, {0, 0}},
        {"ping-pong full step", 2, 1, 9, 11, 1, false, false, true, {1, -1}, {1, -1}},
        {"unknown playback type", 3, 1, 0, 20, 1, true, false, false, {-1, -1}, {-1, -1}},
    };
    GraphicStore* store = StoreWith({{1, 0, false}, {10, 0, false}, {19, 0, false}});
    for (const RangesCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects 7, so a slot the call failed to write would show. The unknown playback
        // type must therefore write -1 to both slots as well.
        int firsts[2] = {7, 7};
        int lasts[2] = {7, 7};
        EXPECT_EQ(store->GetKeyframeIndexRanges(c.playbackType, c.inverseStep, 20, c.from, c.to, c.direction, firsts,
                                                lasts, c.includeEnds, c.wrapped),
                  c.met);
        EXPECT_EQ(firsts[0], c.firsts[0]);
        EXPECT_EQ(lasts[0], c.lasts[0]);
        EXPECT_EQ(firsts[1], c.firsts[1]);
        EXPECT_EQ(lasts[1], c.lasts[1]);
    }
}

TEST_F(KeyframeStoreTest, FindsTheKeyframeAroundATime)
{
    // current and next are indices into the store, with -1 for a pointer the call must leave as it
    // was.
    struct Case {
        const char* name;
        std::initializer_list<KeyShape> keys;
        float time;
        int current;  // -1: not written
        int next;
    };
    // At 15 the stretched keyframe at 10 is current and the one at 20 is next. At 7 the keyframe
    // at 0 has ended at 5 and the one at 10 has not begun, so neither pointer is written even
    // though a later keyframe exists.
    const Case cases[] = {
        {"stretched, inside the middle one", {{0, 0, true}, {10, 0, true}, {20, 0, true}}, 15, 1, 2},
        {"stretched last has no end", {{0, 0, true}, {10, 0, true}, {20, 0, true}}, 25, 2, -1},
        {"fixed length spans [key, key + length)", {{0, 5, false}, {10, 5, false}}, 12, 1, -1},
        {"in a gap nothing is written", {{0, 5, false}, {10, 5, false}}, 7, -1, -1},
        {"before the first keyframe", {{4, 5, false}}, 2, -1, -1},
        {"one keyframe", {{4, 5, false}}, 4, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicStore* store = StoreWith(c.keys);
        // A marker address that is compared but not followed. Unlike null, it tells a pointer left
        // alone from one set to null. Callers must likewise give both pointers a value before the
        // call, since a miss writes nothing.
        Keyframe<CGraphicTrackKey*>* untouched = reinterpret_cast<Keyframe<CGraphicTrackKey*>*>(0x10);
        Keyframe<CGraphicTrackKey*>* current = untouched;
        Keyframe<CGraphicTrackKey*>* next = untouched;
        store->GetKeyFramesAround(c.time, &current, &next);
        EXPECT_EQ(current, c.current < 0 ? untouched : store->m_keyframes[c.current]);
        EXPECT_EQ(next, c.next < 0 ? untouched : store->m_keyframes[c.next]);
    }
}

TEST_F(KeyframeStoreTest, StoreAndKeyframeReportChangesOfTheirParts)
{
    CGraphicTrackKey* key = KeyOnChannel<CGraphicTrackKey>(0);
    GraphicStore* store = new GraphicStore();
    store->AddKeyframe(0, 1, false, false, ChannelsOf<CGraphicTrackKey>({key}));
    // Plays the part of the stamp a cache keeps: IsDirty(built) asks whether anything has changed
    // since.
    const int built = store->m_changeIndex;
    EXPECT_FALSE(store->IsDirty(built));
    // A second query with nothing changed in between is answered from the stamp.
    EXPECT_EQ(store->m_dirtyCheckIndex, GetCurrSeqObjChangeIndex());

    // Only the key signals. The store learns of it when IsDirty looks down through the keyframe to
    // the key, and the key's index is then copied up to both, as the next lines check.
    key->SignalChange();
    EXPECT_TRUE(store->IsDirty(built));
    EXPECT_EQ(store->m_changeIndex, key->m_changeIndex);
    EXPECT_EQ(store->m_keyframes[0]->m_changeIndex, key->m_changeIndex);
    EXPECT_FALSE(store->IsDirty(store->m_changeIndex));
}

TEST_F(KeyframeStoreTest, RealKeyframesChangeWithTheCurvesTheyName)
{
    CAnimCurve* curve = g_AnimCurveManager.GetNewCurve();
    auto* key = KeyOnChannel<CRealTrackKey>(0);
    // The key names the curve by its table index and does not embed it, so the store has to reach
    // the curve through that index to see its changes.
    key->m_curveIndex = curve->m_index;
    auto* store = new CKeyFrameStore<CRealTrackKey*>();
    store->AddKeyframe(0, 1, false, false, ChannelsOf<CRealTrackKey>({key}));
    const int built = store->m_changeIndex;

    key->SignalChange();  // the key itself is not what a real keyframe watches
    EXPECT_FALSE(store->IsDirty(built));
    curve->SignalChange();
    EXPECT_TRUE(store->IsDirty(built));
}

TEST_F(KeyframeStoreTest, RealStoreAppliesTheWriteBarrierToNamedCurves)
{
    // An older store taking a key that names a young curve makes the curve a
    // root of its generation; only the real store's AddKeyframe does this.
    CAnimCurve* curve = g_AnimCurveManager.GetNewCurve();
    // Objects are created in the generation set here. Only the two stores get 2; the setting
    // returns to 0 before the key is made, so an old store ends up holding a key with a young
    // curve.
    g_NewObjGCgen = 2;
    auto* store = new CKeyFrameStore<CRealTrackKey*>();
    auto* keyOnly = new CKeyFrameStore<CRealTrackKey*>();
    g_NewObjGCgen = 0;
    auto* key = KeyOnChannel<CRealTrackKey>(0);
    key->m_curveIndex = curve->m_index;

    // AddKeyframeCommon inserts without the barrier. This check has to come first: once the other
    // store has made the curve a root, it could no longer show the difference.
    keyOnly->AddKeyframeCommon(0, 1, false, false, ChannelsOf<CRealTrackKey>({key}));
    EXPECT_FALSE(g_GCGens[0].IsRoot(curve));
    store->AddKeyframe(0, 1, false, false, ChannelsOf<CRealTrackKey>({key}));
    EXPECT_TRUE(g_GCGens[0].IsRoot(curve));
}

TEST_F(KeyframeStoreTest, KeyframesPropertyReadsAndReplacesTheStore)
{
    GraphicStore* store = StoreWith({{0, 1, false}, {5, 1, false}});
    Keyframe<CGraphicTrackKey*>* first = store->m_keyframes[0];
    Keyframe<CGraphicTrackKey*>* second = store->m_keyframes[1];

    // Reading without an index gives the whole store as an array of its keyframe objects, in key
    // order; the value is freed below.
    RValue all = GetProperty(store, "keyframes");
    ASSERT_EQ(all.kind, VALUE_ARRAY);
    ASSERT_EQ(all.pRefArray->m_length, 2);
    EXPECT_EQ(all.pRefArray->m_Array[1].pObj, second);
    FREE_RValue(&all);

    {
        ZTErrorCapture errors;
        // Three writes that must be refused, with one message apiece: an array with a number
        // beside a valid keyframe, a keyframe from a store of another key type, and a write to a
        // single index. The count of 2 after the block shows that no part of a refused array was
        // applied.
        SetProperty(store, "keyframes", ArrayOf({ObjectValue(first), Real(3)}));
        auto* other = new CKeyFrameStore<CRealTrackKey*>();
        other->AddKeyframe(1, 1, false, false, ChannelsOf<CRealTrackKey>({}));
        SetProperty(store, "keyframes", ArrayOf({ObjectValue(other->m_keyframes[0])}));
        SetProperty(store, "keyframes", ArrayOf({ObjectValue(first)}), 0);
        ASSERT_EQ(errors.messages().size(), 3u);
        EXPECT_EQ(errors.messages()[0], "Invalid value found in keyframe array passed to keyframes property");
        EXPECT_EQ(errors.messages()[1], "Invalid value found in keyframe array passed to keyframes property");
        EXPECT_EQ(errors.messages()[2], "Can't currently set an individual element of the keyframes property");
    }
    EXPECT_EQ(store->m_numKeyframes, 2);

    const int before = store->m_changeIndex;
    // Keeps only the second keyframe, which moves from index 1 to 0. The store takes the given
    // object itself and not a copy, as the pointer comparison shows.
    SetProperty(store, "keyframes", ArrayOf({ObjectValue(second)}));
    ASSERT_EQ(store->m_numKeyframes, 1);
    EXPECT_EQ(store->m_keyframes[0], second);
    // The keyframe that left is no longer there to be asked, so the store has to record the change
    // on itself.
    EXPECT_TRUE(store->IsDirty(before)) << "a cache built before sees that a keyframe left";
}

}  // namespace
}  // namespace sequence_test
