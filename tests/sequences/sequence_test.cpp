// Sequence assets and tracks: defaults, kinds, track lists, tags, links, the
// object ids a sequence uses, event bindings and release.
#include <functional>
#include <memory>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "sequence_fixture.h"

namespace sequence_test {
namespace {

// Builds sequences, tracks, keyframe stores and curves directly with new and checks their fields,
// lists and registry entries step by step. Track ids and change indexes each come from a shared
// running counter, so the tests compare against values read beforehand instead of fixed numbers.
// Links, nested sequences and event bindings are resolved by id, table position or name.
// InstanceTrack, NestingTrack and ObjectIDs serve the tests of the object id walk. The last two
// tests turn the collector off, so there owners must delete what they own and the test deletes the
// outermost owner itself.
class SequenceModelTest : public SequenceTest {};

TEST_F(SequenceModelTest, FreshSequenceHasItsDefaults)
{
    auto* sequence = new CSequence();
    EXPECT_EQ(sequence->m_kind, OBJECT_KIND_SEQUENCE);
    EXPECT_STREQ(sequence->m_class, "Sequence");
    ASSERT_NE(sequence->m_pPrototype, nullptr);
    EXPECT_EQ(sequence->m_pPrototype, g_pSequencePrototype);
    EXPECT_STREQ(g_pSequencePrototype->m_class, "SequencePrototype");
    EXPECT_EQ(sequence->m_playbackSpeed, 30.0f);
    EXPECT_EQ(sequence->m_volume, 1.0f);
    EXPECT_EQ(sequence->m_playbackType, 0);
    EXPECT_EQ(sequence->m_length, 0.0f);
    EXPECT_EQ(sequence->m_pLastTrack, nullptr);
    EXPECT_EQ(sequence->m_pFirstTrack, nullptr);
    ASSERT_NE(sequence->m_pMessageEventKeyframes, nullptr);
    ASSERT_NE(sequence->m_pMomentKeyframes, nullptr);
    EXPECT_EQ(sequence->m_pMessageEventKeyframes->getKeyframeCount(), 0);
    EXPECT_EQ(sequence->m_pMomentKeyframes->getKeyframeCount(), 0);
    // This is the size the map is built with, not a count of bindings. EventFunctionsBindByName
    // reads m_numUsed for that.
    EXPECT_EQ(sequence->m_eventFunctions.m_curSize, 128);
    // The event variables exist from construction and hold the real -1. The kind is checked as
    // well as the number, since val means nothing for a variable of another kind.
    for (const char* name : {"event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin",
                             "event_step_end", "event_async_system", "event_broadcast_message"}) {
        SCOPED_TRACE(name);
        const RValue* variable = sequence->FindValue(name);
        ASSERT_NE(variable, nullptr);
        EXPECT_EQ(variable->kind, VALUE_REAL);
        EXPECT_EQ(variable->val, -1.0);
    }
}

TEST_F(SequenceModelTest, ConstructionAndChangesStampTheSharedCounter)
{
    // Reading the counter does not advance it, so the next object built takes exactly this value.
    // With before at 10, the point is stamped 10, the counter moves to 11, and SignalChange stamps
    // the point 11.
    const int before = GetCurrSeqObjChangeIndex();
    auto* point = new CCurvePoint();
    EXPECT_EQ(point->m_changeIndex, before);
    EXPECT_EQ(point->m_dirtyCheckIndex, before);
    EXPECT_EQ(GetCurrSeqObjChangeIndex(), before + 1);
    // An index equal to the point's own stamp is not dirty. A reader who saw 10 learns of a change
    // once the stamp is 11.
    EXPECT_FALSE(point->IsDirty(point->m_changeIndex));
    point->SignalChange();
    EXPECT_EQ(point->m_changeIndex, before + 1);
    EXPECT_TRUE(point->IsDirty(before));
}

// One row for each track class. The factory runs inside the loop, so a failure while building a
// track is reported under that row's name.
struct KindCase {
    const char* name;
    std::function<CSequenceBaseTrack*()> make;
    // The numbers are not contiguous: 12, 15 and 16 have no row here.
    int type;
    const char* className;
    const char* prototypeName;
    // True where the track has a keyframe store. The clip mask, mask, subject and group tracks
    // have none.
    bool keyed;
};

TEST_F(SequenceModelTest, EachTrackKindHasItsTypePrototypeAndStore)
{
    // Only the real, colour and clip mask rows have a class name of their own; the others share
    // "SequenceTrack". The colour prototype is "SequenceColourPrototype", without the "Track" that
    // the other prototype names contain, so it cannot be derived from the class name.
    const KindCase cases[] = {
        {"graphic", [] { return new CSequenceGraphicTrack(); }, 1, "SequenceTrack", "SequenceTrackPrototype", true},
        {"audio", [] { return new CSequenceAudioTrack(); }, 2, "SequenceTrack", "SequenceTrackPrototype", true},
        {"real", [] { return new CSequenceRealTrack(); }, 3, "SequenceRealTrack", "SequenceRealTrackPrototype", true},
        {"colour", [] { return new CSequenceColorTrack(); }, 4, "SequenceColourTrack", "SequenceColourPrototype", true},
        {"bool", [] { return new CSequenceBoolTrack(); }, 5, "SequenceTrack", "SequenceTrackPrototype", true},
        {"string", [] { return new CSequenceStringTrack(); }, 6, "SequenceTrack", "SequenceTrackPrototype", true},
        {"sequence", [] { return new CSequenceSequenceTrack(); }, 7, "SequenceTrack", "SequenceTrackPrototype", true},
        {"clip mask", [] { return new CSequenceClipMaskTrack(); }, 8, "SequenceClipMaskTrack",
         "SequenceClipMaskTrackPrototype", false},
        {"mask", [] { return new CSequenceClipMask_MaskTrack(); }, 9, "SequenceTrack", "SequenceTrackPrototype", false},
        {"subject", [] { return new CSequenceClipMask_SubjectTrack(); }, 10, "SequenceTrack", "SequenceTrackPrototype",
         false},
        {"group", [] { return new CSequenceGroupTrack(); }, 11, "SequenceTrack", "SequenceTrackPrototype", false},
        {"sprite frames", [] { return new CSequenceSpriteFramesTrack(); }, 13, "SequenceTrack",
         "SequenceTrackPrototype", true},
        {"instance", [] { return new CSequenceInstanceTrack(); }, 14, "SequenceTrack", "SequenceTrackPrototype", true},
        {"text", [] { return new CSequenceTextTrack(); }, 17, "SequenceTrack", "SequenceTrackPrototype", true},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSequenceBaseTrack* track = c.make();
        EXPECT_EQ(track->m_kind, OBJECT_KIND_SEQUENCETRACK);
        EXPECT_EQ(track->m_type, c.type);
        EXPECT_STREQ(track->m_class, c.className);
        ASSERT_NE(track->m_pPrototype, nullptr);
        EXPECT_STREQ(track->m_pPrototype->m_class, c.prototypeName);
        EXPECT_EQ(track->getKeyframeStore() != nullptr, c.keyed);
        // The reference is the address of the track's store pointer. A track without a store
        // returns null here too, which is why the dereference below is guarded.
        EXPECT_EQ(track->getKeyframeStoreRef() != nullptr, c.keyed);
        if (c.keyed) {
            EXPECT_EQ(*track->getKeyframeStoreRef(), track->getKeyframeStore());
        }
        // Construction alone registers the track; it has not been added to any sequence.
        EXPECT_EQ(g_SequenceManager.GetTrackFromID(track->m_id), track);
        EXPECT_TRUE(track->visible());
        EXPECT_TRUE(track->enabled());
    }
}

TEST_F(SequenceModelTest, TrackIdsAreConsecutiveAndNeverReused)
{
    auto* a = new CSequenceGroupTrack();
    auto* b = new CSequenceGroupTrack();
    EXPECT_EQ(b->m_id, a->m_id + 1);
    // Copied now because b cannot be read once it has been freed.
    const int freedId = b->m_id;
    ZTObjectBase::Free(b, false);
    EXPECT_EQ(g_SequenceManager.GetTrackFromID(freedId), nullptr);
    auto* c = new CSequenceGroupTrack();
    // The freed id is skipped: with a at 7 and b at 8, c gets 9. Links name their target by id, so
    // a reused id would let an old link resolve to an unrelated track.
    EXPECT_EQ(c->m_id, freedId + 1);
}

TEST_F(SequenceModelTest, TrackListsWalkNewestFirst)
{
    auto* sequence = new CSequence();
    CSequenceBaseTrack* a = new CSequenceGroupTrack();
    CSequenceBaseTrack* b = new CSequenceGroupTrack();
    CSequenceBaseTrack* c = new CSequenceGroupTrack();
    sequence->AddTrack(a);
    // A null track is ignored. It comes between a and b so that a list damaged by it would show up
    // in the walk below.
    sequence->AddTrack(nullptr);
    sequence->AddTrack(b);
    sequence->AddTrack(c);
    std::vector<CSequenceBaseTrack*> walk;
    // AddTrack appends at the m_pLastTrack end, so following m_pPrev from there goes from the
    // newest track to the oldest.
    for (CSequenceBaseTrack* t = sequence->m_pLastTrack; t != nullptr; t = t->m_pPrev) walk.push_back(t);
    EXPECT_EQ(walk, (std::vector<CSequenceBaseTrack*>{c, b, a}));
    EXPECT_EQ(sequence->m_pFirstTrack, a);
    EXPECT_EQ(a->m_pNext, b);
    EXPECT_EQ(c->m_pNext, nullptr);
    // A track placed directly in a sequence has no parent; m_pParent is set when a track is added
    // to another track, as for sub below.
    EXPECT_EQ(a->m_pParent, nullptr);

    CSequenceBaseTrack* sub = new CSequenceGroupTrack();
    a->AddTrack(sub);
    EXPECT_EQ(a->m_pLastSubTrack, sub);
    EXPECT_EQ(a->m_pFirstSubTrack, sub);
    EXPECT_EQ(sub->m_pParent, a);
}

TEST_F(SequenceModelTest, TagsHideAndDisableButALinkAloneDoesNeither)
{
    auto* track = new CSequenceGroupTrack();
    track->AddTag(new TagLink(12345));
    EXPECT_TRUE(track->visible());
    EXPECT_TRUE(track->enabled());
    track->AddTag(new TagInvisible());
    EXPECT_FALSE(track->visible());
    EXPECT_TRUE(track->enabled());
    track->AddTag(new TagDisable());
    EXPECT_FALSE(track->enabled());
    track->AddTag(new TagInvisible());  // replaces the first; the track keeps one per kind
    // Four AddTag calls leave three entries, one each for link, invisible and disable. A list that
    // appended blindly would hold four.
    EXPECT_EQ(track->m_pTags->m_numUsed, 3);
}

TEST_F(SequenceModelTest, LinksResolveThroughTheRegistryOnceTheTargetExists)
{
    auto* first = new CSequenceGraphicTrack();
    auto* second = new CSequenceGraphicTrack();
    // This is the id the next track will receive, which allows a link to be made before its target
    // exists. Building any other track before last would break the test, hence the check on last's
    // id.
    const int laterId = g_CurrTrackID;
    second->AddTag(new TagLink(laterId));
    first->AddTag(new TagLink(second->m_id));
    // The link names an id that no track has yet, so the lookup gives null. The chain from first
    // then stops at second and yields second's own store.
    EXPECT_EQ(second->getLinkedTrack(), nullptr);
    EXPECT_EQ(first->getKeyframes(), second->getKeyframeStore()) << "the chain ends where the link is unresolved";

    auto* last = new CSequenceGraphicTrack();
    ASSERT_EQ(last->m_id, laterId);
    last->m_pKeyframeStore->AddKeyframe(0, 1, false, false, ChannelsOf<CGraphicTrackKey>({}));
    last->m_pKeyframeStore->AddKeyframe(4, 1, false, false, ChannelsOf<CGraphicTrackKey>({}));
    // Creating the target was enough; the tag was not touched. The link is therefore looked up
    // when asked for and not fixed when it is added.
    EXPECT_EQ(second->getLinkedTrack(), last);
    EXPECT_EQ(first->getLinkedTrack(), second);
    EXPECT_EQ(first->getKeyframes(), last->getKeyframeStore());
    // The count follows the chain first, second, last and finds the two keyframes there, while
    // first's own store stays empty.
    EXPECT_EQ(first->getKeyframeCount(), 2);
    EXPECT_EQ(first->m_pKeyframeStore->getKeyframeCount(), 0);

    // A link ring read from a bad file ends the chain instead of looping.
    auto* ring = new CSequenceGraphicTrack();
    // The shortest possible ring: the track links to its own id. The walk has to stop and fall
    // back on the track's own store.
    ring->AddTag(new TagLink(ring->m_id));
    EXPECT_EQ(ring->getKeyframes(), ring->getKeyframeStore());
    // Tracks without a store count no keyframes.
    EXPECT_EQ((new CSequenceGroupTrack())->getKeyframeCount(), 0);
}

TEST_F(SequenceModelTest, ParameterTracksReportTheirStoresChanges)
{
    auto* real = new CSequenceRealTrack();
    const int built = real->GetKeyframeChangeIndex();
    EXPECT_EQ(built, real->m_pKeyframeStore->m_changeIndex);
    EXPECT_FALSE(real->AreKeyframesDirty(built));
    // Adding a keyframe stamps the store with a newer index, so the one recorded at construction
    // is now out of date.
    real->m_pKeyframeStore->AddKeyframe(0, 1, false, false, ChannelsOf<CRealTrackKey>({}));
    EXPECT_TRUE(real->AreKeyframesDirty(built));

    real->m_pKeyframeStore = nullptr;  // the store stays in the heap for the teardown
    EXPECT_EQ(real->GetKeyframeChangeIndex(), -1);
    // The missing store must be noticed before any comparison. Taking the -1 above as a stamp
    // would make it newer than -5 and report a change.
    EXPECT_FALSE(real->AreKeyframesDirty(-5));
}

// The body is empty because the test only looks this routine up by name and does not run it.
void TestRoutine(RValue&, CInstance*, CInstance*, int, RValue*) {}

TEST_F(SequenceModelTest, EventFunctionsBindByName)
{
    Function_Add("sequence_test_event_function", TestRoutine, 0, false);
    int function = -1;
    // The index is given at registration, so it is looked up here and compared with the bound
    // value later.
    ASSERT_TRUE(Code_Function_Find("sequence_test_event_function", &function));

    auto* sequence = new CSequence();
    // Of these four pairs only the first is bound. The others are dropped for a negative event
    // number, a null name and a name that no function has.
    sequence->AddEventToFunctionPair({3, "sequence_test_event_function"});
    sequence->AddEventToFunctionPair({-1, "sequence_test_event_function"});
    sequence->AddEventToFunctionPair({4, nullptr});
    sequence->AddEventToFunctionPair({5, "no_such_function_anywhere"});
    EXPECT_EQ(sequence->m_eventFunctions.m_numUsed, 1);
    const int position = sequence->m_eventFunctions.FindPositionCheckKey(3);
    // Stops the test on a miss, since a negative position must not index m_elements.
    ASSERT_GE(position, 0);
    EXPECT_EQ(sequence->m_eventFunctions.m_elements[position].v, function);
}

// An instance track whose keyframes name these objects.
CSequenceInstanceTrack* InstanceTrack(std::initializer_list<int> objects)
{
    auto* track = new CSequenceInstanceTrack();
    // Each keyframe goes one position further on, at 0, 1, 2 and so forth, so a repeated object
    // still gets a keyframe of its own.
    float at = 0;
    for (int object : objects) {
        auto* key = KeyOnChannel<CInstanceTrackKey>(0);
        key->m_objectIndex = object;
        track->m_pKeyframeStore->AddKeyframe(at++, 1, false, false, ChannelsOf<CInstanceTrackKey>({key}));
    }
    return track;
}

// A sequence track whose keyframes name sequences by their position in the table given to
// SetSequenceTable. The index is written straight to the field, which lets a test use a number
// that names no sequence; the key's "sequence" property would refuse it.
CSequenceSequenceTrack* NestingTrack(std::initializer_list<int> sequences)
{
    auto* track = new CSequenceSequenceTrack();
    float at = 0;
    for (int id : sequences) {
        auto* key = KeyOnChannel<CSequenceTrackKey>(0);
        key->m_sequenceIndex = id;
        track->m_pKeyframeStore->AddKeyframe(at++, 1, false, false, ChannelsOf<CSequenceTrackKey>({key}));
    }
    return track;
}

// Returns the walk's result as a vector, in walk order. The caller owns the array from
// GetObjectIDs and frees it with MemoryManager::Free once it is copied. A null array gives an
// empty vector.
std::vector<int> ObjectIDs(CSequence* sequence)
{
    int count = -1;
    int* ids = sequence->GetObjectIDs(count);
    std::vector<int> result(ids, ids + (ids != nullptr ? count : 0));
    MemoryManager::Free(ids);
    return result;
}

TEST_F(SequenceModelTest, ObjectIdsCoverNestedSequencesOnceEach)
{
    auto* root = new CSequence();
    auto* nested = new CSequence();
    // Position in the table is the index that keyframes use: root is 0 and nested is 1.
    SetSequenceTable({root, nested});

    // Walk order is newest first: the nesting track, then the instance track.
    root->AddTrack(InstanceTrack({5, -1, 7, 5}));
    root->AddTrack(NestingTrack({1, 9}));  // 9 names no sequence
    nested->AddTrack(InstanceTrack({5, 11}));
    // The nesting track comes first: index 1 leads into nested and gives 5 and 11, and 9 is
    // skipped. The instance track then adds 7 alone, because 5 is already listed and -1 names no
    // object.
    EXPECT_EQ(ObjectIDs(root), (std::vector<int>{5, 11, 7}));

    // Clip masks walk their mask and subject lists; sub-tracks are walked too.
    auto* clip = new CSequenceClipMaskTrack();
    // The mask and subject hang on fields of their own and not on the sub-track list, so the walk
    // must visit them separately.
    clip->m_pMaskTrack = InstanceTrack({20});
    clip->m_pSubjectTrack = InstanceTrack({21});
    auto* group = new CSequenceGroupTrack();
    group->AddTrack(InstanceTrack({22}));
    auto* alone = new CSequence();
    alone->AddTrack(clip);
    alone->AddTrack(group);
    // The group is newer than the clip mask, so its sub-track gives 22 first; then the mask gives
    // 20 and the subject 21. The sequence is not in the table, as the walk starts from the object
    // itself.
    EXPECT_EQ(ObjectIDs(alone), (std::vector<int>{22, 20, 21}));

    auto* empty = new CSequence();
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int count = -1;
    EXPECT_EQ(empty->GetObjectIDs(count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(SequenceModelTest, ASequenceNestedInItselfEndsTheWalk)
{
    auto* outer = new CSequence();
    auto* inner = new CSequence();
    SetSequenceTable({outer, inner});
    outer->AddTrack(InstanceTrack({1}));
    outer->AddTrack(NestingTrack({1, 0}));  // itself, directly
    inner->AddTrack(InstanceTrack({2}));
    inner->AddTrack(NestingTrack({0}));  // and back through inner
    // From outer, the nesting track enters inner first. Inner's way back to outer is cut, so inner
    // gives 2; outer's reference to itself is cut as well, and its instance track gives 1.
    EXPECT_EQ(ObjectIDs(outer), (std::vector<int>{2, 1}));
    // From inner the same rule gives the opposite order: outer is entered first and adds 1, then
    // inner's own instance track adds 2.
    EXPECT_EQ(ObjectIDs(inner), (std::vector<int>{1, 2}));
}

TEST_F(SequenceModelTest, FreeingATrackReleasesItsOwnedCurvesAndItsRegistryEntry)
{
    // PreFree called by itself must release as much as a full Free does.
    for (bool viaPreFree : {false, true}) {
        SCOPED_TRACE(viaPreFree ? "PreFree" : "Free");
        auto* track = new CSequenceRealTrack();
        CAnimCurve* owned = g_AnimCurveManager.GetNewCurve();
        // A curve made with plain new is not in the manager's count, unlike the one from
        // GetNewCurve.
        CAnimCurve* unregistered = new CAnimCurve();
        track->AddCurve(owned);
        track->AddCurve(unregistered);
        const int id = track->m_id;
        const int numCurves = g_AnimCurveManager.m_numCurves;
        if (viaPreFree)
            track->PreFree();
        else
            ZTObjectBase::Free(track, false);
        EXPECT_EQ(g_SequenceManager.GetTrackFromID(id), nullptr);
        EXPECT_FALSE(g_AnimCurveManager.IsLiveCurve(owned));
        // The track held two curves but the count falls by one, since only one of them was
        // registered.
        EXPECT_EQ(g_AnimCurveManager.m_numCurves, numCurves - 1);
    }
}

TEST_F(SequenceModelTest, WithoutTheCollectorOwnersDeleteWhatTheyOwn)
{
    // With the collector off nothing else reclaims these objects, so each owner's destructor has
    // to delete what it holds.
    g_fGarbageCollection = false;
    auto* sequence = new CSequence();
    auto* parent = new CSequenceGroupTrack();
    auto* child = new CSequenceRealTrack();
    parent->AddTrack(child);
    sequence->AddTrack(parent);
    auto* graphic = new CSequenceGraphicTrack();
    sequence->AddTrack(graphic);
    CGraphicTrackKey* key = KeyOnChannel<CGraphicTrackKey>(0);
    graphic->m_pKeyframeStore->AddKeyframe(0, 1, false, false, ChannelsOf<CGraphicTrackKey>({key}));
    CAnimCurve* owned = g_AnimCurveManager.GetNewCurve();
    child->AddCurve(owned);

    // The handles are taken while the objects live, so Alive can be asked later without touching a
    // deleted object. The position in this list is the number printed on failure; object 9, for
    // example, is the curve.
    const std::vector<Tracked> owned_objects = {
        Track(sequence), Track(sequence->m_pMessageEventKeyframes), Track(sequence->m_pMomentKeyframes),
        Track(parent), Track(child), Track(child->m_pKeyframeStore), Track(graphic), Track(graphic->m_pKeyframeStore),
        Track(graphic->m_pKeyframeStore->m_keyframes[0]), Track(owned)};
    // Copied before the delete, after which the tracks' own m_id fields can no longer be read.
    const int ids[] = {parent->m_id, child->m_id, graphic->m_id};
    // This single delete must reach all ten objects above, down to the keyframe in the graphic
    // store and the curve held by the sub-track.
    delete sequence;
    for (size_t i = 0; i < owned_objects.size(); ++i) EXPECT_FALSE(Alive(owned_objects[i])) << "object " << i;
    for (int id : ids) EXPECT_EQ(g_SequenceManager.GetTrackFromID(id), nullptr);
    EXPECT_EQ(g_AnimCurveManager.m_numCurves, 0);
    // Keys are not owned by their keyframes.
    EXPECT_EQ(key->m_kind, OBJECT_KIND_TRACKKEY);
    EXPECT_GE(key->m_slot, 0);
}

// A keyframe that a script listed twice in a store, or a point listed twice
// in a channel, is deleted once while the collector is off: when it leaves
// the list and when its owner goes.
TEST_F(SequenceModelTest, WithoutTheCollectorAKeyframeListedTwiceIsDeletedOnce)
{
    g_fGarbageCollection = false;
    auto* track = new CSequenceGraphicTrack();
    IKeyframeStore* store = track->getKeyframeStore();
    auto* kept = new Keyframe<CGraphicTrackKey*>();
    auto* dropped = new Keyframe<CGraphicTrackKey*>();
    const Tracked keptSlot = Track(kept), droppedSlot = Track(dropped);
    // The second list replaces the first. Both entries of dropped leave the store, which must
    // delete it once, while kept is in the old and the new list and must survive the change.
    for (auto list : {ArrayOf({ObjectValue(dropped), ObjectValue(kept), ObjectValue(dropped), ObjectValue(kept)}),
                      ArrayOf({ObjectValue(kept), ObjectValue(kept)})}) {
        store->SetKeyframesProperty(&list);
        FREE_RValue(&list);
    }
    EXPECT_FALSE(Alive(droppedSlot));
    EXPECT_TRUE(Alive(keptSlot));
    // The store still lists kept twice at this point, so this covers the owner's side: one
    // deletion for two entries.
    delete track;
    EXPECT_FALSE(Alive(keptSlot));

    // A curve channel's points likewise.
    auto* channel = new CAnimCurveChannel();
    auto* twice = new CCurvePoint();
    const Tracked twiceSlot = Track(twice);
    SetProperty(channel, "points", ArrayOf({ObjectValue(twice), ObjectValue(twice)}));
    // Setting an empty list removes both entries of the same point at once, which must again end
    // in one deletion.
    SetProperty(channel, "points", ArrayOf({}));
    EXPECT_FALSE(Alive(twiceSlot));
    delete channel;
}

}  // namespace
}  // namespace sequence_test
