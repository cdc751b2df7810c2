// A writer-made game with both chunks and a room whose stored sequence list
// gives it a sequence layer: the game starts, the element plays an instance
// that called its create method, and the instance makes, drives and frees
// object instances in the running room.
#include "Files/Code/Code_Function.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/Room/Room_Layer.h"
#include "rooms/rooms_fixture.h"
#include "sequence_fixture.h"
#include "sequences/Function_Sequence.h"
#include "sequences/Sequence_EvalNode.h"
#include "sequences/Sequence_Load.h"
#include "support/builtin_call.h"

namespace sequence_test {
namespace {

// Checks that a sequence placed in a room starts, and that its playing instance makes, takes over
// and destroys object instances as it should. The fixture registers a recording function, builds a
// game of three sequences, and Load, Start and Frames carry it into a running room. From there
// SequenceElement leads to the playing instance and Driven to the objects it holds. g_created
// gathers the self of the recorded create calls; SetUp empties it, so a count belongs to one test.
std::vector<ZTObjectBase*> g_created;
// The sequence instance arrives in the slot typed CInstance*, so the pointer is cast back and kept
// for comparing by address.
void RecordCreate(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    g_created.push_back(reinterpret_cast<ZTObjectBase*>(self));
}

// Puts the objects in a single keyframe, one channel apiece: {0, 1} gives channel 0 object 0 and
// channel 1 object 1.
gamedata::SequenceTrack InstanceTrack(std::vector<int> objects)
{
    gamedata::SequenceTrack t;
    t.type = "InstanceTrack";
    gamedata::SequenceKeyframe<gamedata::TrackKey> k;
    for (size_t c = 0; c < objects.size(); ++c) {
        gamedata::TrackKey key;
        key.channel = static_cast<int32_t>(c);
        key.index = objects[c];
        k.channels.push_back(key);
    }
    t.keyframes.push_back(k);
    return t;
}

class SequenceGameTest : public rooms_test::RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        g_created.clear();
        // Static, so the function is added once per process however many tests run. The name must
        // match the one Game gives to outer's event.
        static bool registered = false;
        if (!registered) Function_Add("sequence_game_test_create", RecordCreate, 0, false);
        registered = true;
    }

    void TearDown() override
    {
        Unload();
        LetGoOfGameTables();
        RoomsTest::TearDown();
        ForgetPrototypes();
    }

    // inner (0): an instance key of object 0; outer (1): inner nested at
    // frames 0 and 10, with a create method; pair (2): keys of objects 0 and 1.
    void Game(gamedata::GameDataWriter& w)
    {
        gamedata::Object thing;
        thing.name = "thing";
        gamedata::Object other;
        other.name = "other";
        w.objects = {thing, other};
        gamedata::Sequence inner;
        inner.name = "inner";
        inner.tracks = {InstanceTrack({0})};
        gamedata::Sequence outer;
        outer.name = "outer";
        outer.length = 20;
        gamedata::SequenceTrack nesting;
        nesting.type = "SequenceTrack";
        // Two keyframes that both nest sequence 0 give two paths to inner's single instance key,
        // which is why the tests expect two objects from one key.
        for (float at : {0.0f, 10.0f}) {
            gamedata::SequenceKeyframe<gamedata::TrackKey> k;
            k.key = at;
            gamedata::TrackKey key;
            key.index = 0;
            k.channels.push_back(key);
            nesting.keyframes.push_back(k);
        }
        outer.tracks = {nesting};
        outer.events = {{0, std::string("sequence_game_test_create")}};
        gamedata::Sequence pair;
        pair.name = "pair";
        pair.tracks = {InstanceTrack({0, 1})};
        // The order sets the indices used elsewhere: the nesting key's 0, the room list's 1, and
        // the 2 with which a test fetches pair.
        w.sequences = {inner, outer, pair};
        gamedata::AnimCurve curve;
        curve.name = "ease";
        w.animCurves = {curve};
        gamedata::Room room;
        room.name = "room";
        room.flags = 0x30000;
        gamedata::Layer layer;
        layer.name = "Instances";
        room.layers = {layer};
        // 7 names no sequence and -2 none at all: only 1 is placed.
        room.sequences = {1, 7, -2};
        w.rooms = {room};
    }

    // Returns null when the layer is absent, holds no sequence element, or holds more than one. A
    // caller that asserts non-null therefore checks that the element is the only one, too.
    CLayerSequenceElement* SequenceElement()
    {
        CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, "Sequence");
        if (layer == nullptr) return nullptr;
        // The instances the playing sequence makes join the layer beside it.
        CLayerSequenceElement* found = nullptr;
        for (CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext) {
            if (e->m_type != eLayerElementType_Sequence) continue;
            if (found != nullptr) return nullptr;
            found = static_cast<CLayerSequenceElement*>(e);
        }
        return found;
    }

    // Goes through the slots of the instance table, where a hash above 0 marks one in use, and
    // looks up the id stored there. An id that no longer resolves gives a null entry, so the size
    // alone does not prove the instances exist. The result is in slot order, not channel order.
    static std::vector<CInstance*> Driven(CSequenceInstance* instance)
    {
        std::vector<CInstance*> out;
        for (int i = 0; i < instance->m_instanceInfo.m_curSize; ++i) {
            const auto& e = instance->m_instanceInfo.m_elements[i];
            if (e.hash > 0) out.push_back(CInstance::ms_ID2Instance.Find(e.v.m_instanceID));
        }
        return out;
    }
};

TEST_F(SequenceGameTest, GameWithSequencesAndASequenceLayerStarts)
{
    gamedata::GameDataWriter w;
    Game(w);
    Load(w);
    ASSERT_TRUE(Sequence_Prepare());
    Start();
    Frames(2);
    ASSERT_TRUE(Run_Running);
    ASSERT_NE(Run_Room, nullptr);

    EXPECT_EQ(Sequence_Find("pair"), 2);
    EXPECT_EQ(AnimCurve_Find("ease"), 0);
    CLayerSequenceElement* element = SequenceElement();
    ASSERT_NE(element, nullptr) << "one element on the \"Sequence\" layer";
    EXPECT_EQ(element->m_sequenceIndex, 1);
    CSequenceInstance* instance = g_SequenceManager.GetInstanceFromID(element->m_instanceIndex);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->m_sequenceIndex, 1);
    // Still one entry after two frames: the method runs when the instance is created, not once per
    // frame.
    ASSERT_EQ(g_created.size(), 1u);
    EXPECT_EQ(g_created[0], instance) << "the create method ran for the instance";
}

TEST_F(SequenceGameTest, InstancesAreMadePerPathAndOnlyTheMadeOnesDestroyed)
{
    gamedata::GameDataWriter w;
    Game(w);
    Load(w);
    Start();
    CLayerSequenceElement* element = SequenceElement();
    ASSERT_NE(element, nullptr);
    CSequenceInstance* played = g_SequenceManager.GetInstanceFromID(element->m_instanceIndex);
    CSequence* outer = g_SequenceManager.GetSequenceFromID(1);
    {
        CSeqStackScope root(outer);
        // With -1 for the three arguments nothing is overridden, so the key's own object is made
        // once per path: outer's keyframes at 0 and 10 both reach inner's key, which gives two
        // instances.
        played->SetupInstances(outer->m_pLastTrack, -1, -1, -1);
    }
    const std::vector<CInstance*> nested = Driven(played);
    ASSERT_EQ(nested.size(), 2u) << "the inner sequence is nested twice";
    ASSERT_NE(nested[0], nullptr);
    ASSERT_NE(nested[1], nullptr);
    EXPECT_NE(nested[0], nested[1]);
    for (CInstance* i : nested) {
        EXPECT_EQ(i->m_ObjectIndex, 0);
        // Comparing with the mask demands all of its bits; a plain truth test would pass on a
        // single one.
        EXPECT_EQ(i->m_instFlags & 0x830000u, 0x830000u);
        EXPECT_EQ(i->m_pSequenceInstance, played);
    }

    // The pair sequence: object 1's key drives an instance that already exists.
    CInstance* existing = Command_Create(1, 5, 5);
    ASSERT_NE(existing, nullptr);
    CSequence* pair = g_SequenceManager.GetSequenceFromID(2);
    CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
    instance->m_sequenceIndex = 2;
    {
        CSeqStackScope root(pair);
        // Passing 1 and the id of existing binds object 1's key to it. The second call overrides
        // nothing and must leave that binding alone, so the two together end with two driven
        // instances: existing, and a new one for object 0's key.
        instance->SetupInstances(pair->m_pLastTrack, 1, existing->m_ID, -1);
        instance->SetupInstances(pair->m_pLastTrack, -1, -1, -1);
    }
    // Sets the flag on the driven instances first, so that finding it gone after FreeInstance
    // proves it was cleared.
    instance->SetInstanceInSequenceStatus(true);
    std::vector<CInstance*> driven = Driven(instance);
    ASSERT_EQ(driven.size(), 2u);
    // Slot order is not fixed, so the made instance is whichever one is not existing.
    CInstance* made = driven[0] == existing ? driven[1] : driven[0];
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(existing->m_instFlags & INSTANCE_FLAG_IN_SEQUENCE);

    // Destroying only marks made at this point, which is why its flags can still be read
    // afterwards.
    g_SequenceManager.FreeInstance(instance);
    EXPECT_TRUE(made->m_instFlags & INSTANCE_FLAG_MARKED) << "the sequence made it and destroys it";
    EXPECT_FALSE(existing->m_instFlags & INSTANCE_FLAG_MARKED) << "an overriding instance survives";
    EXPECT_FALSE(existing->m_instFlags & INSTANCE_FLAG_IN_SEQUENCE);
    EXPECT_EQ(existing->m_pSequenceInstance, nullptr);
    // Runs the room on with one instance marked and the other let go.
    Frames(1);
}

// The override of object 0 ("thing") in the played sequence: before the
// first evaluation the sequence makes the overriding object instead; after
// it, an existing instance takes over and the made ones are destroyed.
TEST_F(SequenceGameTest, ObjectOverrideBeforeAndAfterTheFirstEvaluation)
{
    int id = -1;
    // Registers the functions only if the name is not known yet, since another test in the process
    // may have done so.
    if (!Code_Function_Find("sequence_instance_override_object", &id)) RegisterSequenceFunctions();
    gamedata::GameDataWriter w;
    Game(w);
    Load(w);
    Start();
    CLayerSequenceElement* element = SequenceElement();
    ASSERT_NE(element, nullptr);
    CSequenceInstance* played = g_SequenceManager.GetInstanceFromID(element->m_instanceIndex);
    ASSERT_NE(played, nullptr);
    // A precondition: had Start already evaluated the sequence, the first override would come too
    // late to change what is made.
    ASSERT_FALSE(played->m_instancesSetUp);
    // Both pObj and kind must be filled in for the value to pass as an object. The first argument
    // names the object to replace, the second its replacement.
    auto override = [played](double object, double value) {
        ZTRValue instance;
        instance.pObj = played;
        instance.kind = VALUE_OBJECT;
        return test_support::CallBuiltin("sequence_instance_override_object", {instance, object, value}).val;
    };

    // Here 1 is an object index ("other"); the later call passes an instance id through the same
    // argument.
    EXPECT_EQ(override(0, 1), -1.0);
    // This frame makes the first evaluation, and with it one instance for each of the two nesting
    // paths.
    Frames(1);
    const std::vector<CInstance*> made = Driven(played);
    ASSERT_EQ(made.size(), 2u);
    for (CInstance* i : made) {
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->m_ObjectIndex, 1) << "the overriding object is made in place of the key's";
    }
    EXPECT_EQ(ReadProperty(played, "elementID"), std::to_string(element->m_id));
    // outer has a single top-level track, so node 0 has to be the one for that track, which
    // m_pLastTrack also points to.
    RValue node = GetProperty(played, "activeTracks", 0);
    ASSERT_EQ(node.kind, VALUE_OBJECT);
    RValue track = GetProperty(node.pObj, "track");
    EXPECT_EQ(track.pObj, g_SequenceManager.GetSequenceFromID(1)->m_pLastTrack) << "the node of the nesting track";
    EXPECT_EQ(ReadProperty(node.pObj, "parent"), "-1");
    EXPECT_EQ(ReadProperty(node.pObj, "instanceID"), "-4");

    // The made instances may be freed by the time the frame ends: look them up by id.
    std::vector<int> madeIds;
    for (CInstance* i : made) madeIds.push_back(i->m_ID);
    CInstance* existing = Command_Create(1, 5, 5);
    ASSERT_NE(existing, nullptr);
    override(0, existing->m_ID);
    Frames(1);
    for (int madeId : madeIds) {
        // Either outcome counts as destroyed: the id no longer resolves, or the instance is still
        // there but marked.
        CInstance* gone = CInstance::ms_ID2Instance.Find(madeId);
        EXPECT_TRUE(gone == nullptr || (gone->m_instFlags & INSTANCE_FLAG_MARKED))
            << "instance " << madeId << " was made by the sequence and is destroyed";
    }
    // The two paths had an instance each before; whatever is driven now must be the one shared
    // override.
    for (CInstance* i : Driven(played)) EXPECT_EQ(i, existing);
    EXPECT_FALSE(existing->m_instFlags & INSTANCE_FLAG_MARKED);
}

}  // namespace
}  // namespace sequence_test
