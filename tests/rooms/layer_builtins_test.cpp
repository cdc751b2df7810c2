// The layer built-ins called by name through the registry on a writer-made
// game: layers and activation, room targeting and element queries,
// background and sprite elements, legacy tiles and sequence elements, each
// family as a table of (call, arguments, result, console line or error).
#include "rooms/layer_builtins_fixture.h"

#include <algorithm>

#include "Files/Room/Function_Layer.h"
#include "Files/Room/Room_Draw.h"

namespace rooms_test {
namespace {

// The look-up goes through the program's instance map and not through a room's lists, so it also
// reaches deactivated and marked instances that the map still holds. The result can be null, so a
// test that has destroyed instances must check it before reading flags.
CInstance* InstanceById(int id) { return CInstance::ms_ID2Instance.Find(id); }

// The id of the first element of a kind on a layer of the running room.
int ElementOf(int layerId, int kind)
{
    // The search covers the running room, not a target room set by layer_set_target_room. To look
    // at a stored room's layer use KindsOn, which takes the room as an argument.
    CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, layerId);
    // The answer -1 covers both a missing layer and a layer without an element of the kind. Tests
    // that build on the id mostly assert that it is at least 0, so that a changed fixture is
    // reported there and not as a puzzling row further down.
    if (layer == nullptr) return -1;
    for (CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext)
        if (e->m_type == kind) return e->m_id;
    return -1;
}

// Gives the element kinds from front to back of the layer's list, so comparing two results checks
// order as well as content. A missing layer gives an empty list, the same as a layer that holds
// nothing.
std::vector<int> KindsOn(CRoom* room, int layerId)
{
    std::vector<int> out;
    CLayer* layer = CLayerManager::GetLayerFromID(room, layerId);
    for (CLayerElementBase* e = layer != nullptr ? layer->m_Elements.m_pFirst : nullptr; e != nullptr; e = e->m_pNext)
        out.push_back(e->m_type);
    return out;
}

// Records each sequence destroy method call with whether the element was still on its layer.
std::vector<bool> g_destroyCalls;
// The element id that RecordSequenceDestroy looks up. It is read at the time of the call, so a
// test must set it before destroying the element.
int g_destroyElement = -1;
// Has the signature of a registered built-in, so that a sequence can bind it by name. Each call
// appends one entry: the length of g_destroyCalls tells how often the event was raised, and each
// value whether it came before the element was removed.
void RecordSequenceDestroy(RValue&, CInstance*, CInstance*, int, RValue*)
{
    g_destroyCalls.push_back(CLayerManager::GetElementFromID(Run_Room, g_destroyElement, nullptr) != nullptr);
}

class LayerFamilies : public LayerBuiltinsTest {
protected:
    // This registration has to be done before StartGame, which loads the game and prepares its
    // sequences. Each test therefore calls StartGame itself, after set-up, which also leaves it
    // room to add sequences first.
    void SetUp() override
    {
        LayerBuiltinsTest::SetUp();
        g_destroyCalls.clear();
        // The game's sequence binds its destroy method by this name when it loads.
        int id = -1;
        // SetUp runs once per test, while an earlier test of the same program may already have
        // registered the name. Looking it up first avoids adding the same function twice.
        if (!Code_Function_Find("layer_builtins_test_destroy", &id))
            Function_Add("layer_builtins_test_destroy", RecordSequenceDestroy, 0, false);
    }
};

// "Same" and "SAME" are two layers, 14 and 15, whose names differ in case alone. Look-up ignores
// case and both spellings asked for give 14, the one at the lower depth. The numeric argument 14
// gives -1 from layer_get_id, which takes a name, while calls such as layer_get_depth accept a
// name or an id.
TEST_F(LayerFamilies, LayersAreFoundByNameOrIdAndAnswerTheirFields)
{
    StartGame();
    // A row that leaves out the console or error text still checks that it is empty. That is how
    // the table tells layer_get_x, which answers 0 for a missing layer in silence, from
    // layer_get_depth, which answers -1 and writes a line. A wrong argument count shows up as an
    // error and not as console text.
    const Row kRows[] = {
        {"layer_get_id", {"same"}, "number 14"},
        {"layer_get_id", {"sAmE"}, "number 14"},
        {"layer_get_id", {"Nope"}, "number -1"},
        {"layer_get_id", {14}, "number -1"},
        {"layer_get_id_at_depth", {100}, "array [ 10 ]"},
        {"layer_get_id_at_depth", {777}, "array [ -1 ]"},
        {"layer_get_id_at_depth", {}, "array [ -1 ]", "", "layer_get_id_at_depth() - takes a single argument"},
        {"layer_get_depth", {"Tiles"}, "number 300"},
        {"layer_get_depth", {kSameB}, "number 60"},
        {"layer_get_depth", {"missing"}, "number -1", "layer_get_depth() - layer not found in current room\n"},
        {"layer_get_depth", {}, "number -1", "", "layer_get_depth() - wrong number of arguments"},
        {"layer_get_x", {"Tiles"}, "number 8"},
        {"layer_get_x", {"missing"}, "number 0"},
        {"layer_get_y", {"Tiles"}, "number 0"},
        {"layer_get_hspeed", {"Tiles"}, "number 0"},
        {"layer_exists", {"instances"}, "number 1"},
        {"layer_exists", {999}, "number 0"},
        {"layer_get_visible", {"Backdrop"}, "number 1"},
        {"layer_get_visible", {"missing"}, "number 0",
         "layer_get_visible() - could not find specified layer in current room\n"},
        {"layer_set_visible", {"missing", 0}, "number -1",
         "layer_set_visible() - could not find specified layer in current room\n"},
        {"layer_get_shader", {"Assets"}, "number -1"},
        {"layer_get_script_begin", {"Assets"}, "number -1"},
        {"layer_has_instance", {"Instances", 100001}, "bool 1"},
        {"layer_has_instance", {"Assets", 100001}, "bool 0"},
        {"layer_has_instance", {"Instances", kObj}, "bool 1"},
        {"layer_has_instance", {"Instances", kChild}, "bool 1"},
        {"layer_has_instance", {"Assets", kObj}, "bool 0"},
        {"layer_has_instance", {"Instances", 100099}, "bool 0",
         "layer_has_instance() - could not find specified instance\n"},
        {"layer_has_instance", {"missing", 0}, "bool 0",
         "layer_has_instance() - could not find specified layer in current room\n"},
        {"layer_add_instance", {"missing", 100001}, "number -1", "",
         "layer_add_instance() - could not find specified layer in current room"},
        {"layer_add_instance", {"Assets", 99}, "number -1", "", "layer_add_instance() - could not find specified instance"},
        {"layer_create", {}, "number -1", "", "layer_create() - must have at least 1 argument"},
        {"layer_destroy", {"missing"}, "number -1", "layer_destroy() - layer not found in current room\n"},
        {"layer_destroy_instances", {"missing"}, "number -1", "layer_destroy_instances() - can't find specified layer\n"},
        {"layer_destroy_instances", {1, 2}, "number -1", "", "layer_destroy_instances() - takes one argument"},
        {"instance_deactivate_layer", {"missing"}, "number 0"},
        {"instance_activate_layer", {"missing"}, "number 0"},
    };
    // These rows read state or fail on a missing layer, a missing instance or a bad argument
    // count. The layers are thus still as StartGame made them when the setters below begin.
    ExpectRows(kRows);

    // Setters change what the getters read.
    const Row kSetThenGet[] = {
        {"layer_x", {"Assets", 12.5}, "number -1"},     {"layer_get_x", {"Assets"}, "number 12.5"},
        {"layer_vspeed", {"Assets", -2}, "number -1"},  {"layer_get_vspeed", {"Assets"}, "number -2"},
        {"layer_shader", {"Assets", 3}, "number -1"},   {"layer_get_shader", {"Assets"}, "number 3"},
        {"layer_set_visible", {"Assets", 0}, "number -1"}, {"layer_get_visible", {"Assets"}, "number 0"},
    };
    // The pairs cover a position, a speed, a shader and the visible flag, each on "Assets", whose
    // starting values differ from the ones set here.
    ExpectRows(kSetThenGet);
}

TEST_F(LayerFamilies, NewLayersAreNamedByTheirHexadecimalIdAndNeedARoom)
{
    StartGame();
    // Sets the id counter so that the next layer gets 26, which is 1a in hexadecimal. An id whose
    // hexadecimal form has a letter tells the two notations apart, and 26 lies above the highest
    // layer id in the game, 21.
    CLayerManager::m_CurrentLayerID = 25;
    EXPECT_EQ(Result("layer_create", {500}), "number 26");
    EXPECT_EQ(Result("layer_get_name", {26}), "string _layer_1a");
    // A name given as second argument replaces the generated one, and the counter moves on by one,
    // from 26 to 27.
    EXPECT_EQ(Result("layer_create", {500, "Named"}), "number 27");
    EXPECT_EQ(Result("layer_get_id", {"named"}), "number 27");
    // Both new layers share depth 500. The result has one entry per matching layer, with the
    // earlier one first.
    EXPECT_EQ(Result("layer_get_id_at_depth", {500}), "array [ 26,27 ]");

    // With neither a target nor a running room no layer is made: one would belong to nothing.
    CRoom* running = Run_Room;
    // The count is taken after the two successful creations, so that an equal count at the end
    // shows that the failed call kept no layer from the pool.
    const int pooled = CLayerManager::m_LayerPool.Count();
    Run_Room = nullptr;
    const Outcome o = Call("layer_create", {600});
    // The running room is put back before the checks. A failed ASSERT returns from the test at
    // once, and tear-down would then run without a room.
    Run_Room = running;
    EXPECT_EQ(o.result, "number -1");
    // This has to be an ASSERT, because the next check reads the first error and there would be
    // none to read.
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_EQ(o.errors[0], "layer_create() - can't create layer");
    EXPECT_EQ(CLayerManager::m_LayerPool.Count(), pooled);
}

// The test goes through three cases: an ordinary move within the running room, an instance whose
// recorded layer no longer exists, and a stored room, where an instance is just an id on an
// element.
TEST_F(LayerFamilies, InstancesMoveBetweenLayersOfRunningAndStoredRooms)
{
    StartGame();
    CInstance* a = InstanceById(100001);
    ASSERT_NE(a, nullptr);
    // layer_add_instance moves the instance: it leaves "Instances" by itself, with no separate
    // removal, and its recorded layer id follows.
    EXPECT_EQ(Result("layer_add_instance", {"Assets", 100001}), "number -1");
    EXPECT_EQ(a->m_layerID, kAssetsLayer);
    EXPECT_EQ(Result("layer_has_instance", {"Instances", 100001}), "bool 0");
    // The moved instance goes to the front of the list, before the sprite, tile and sequence that
    // the room file put on "Assets".
    EXPECT_EQ(KindsOn(Run_Room, kAssetsLayer).front(), eLayerElementType_Instance);

    // A recorded layer that is gone: the flag is cleared and the instance placed.
    CInstance* b = InstanceById(100002);
    // The broken state is built by hand. The instance is first properly taken off its layer, so
    // that no element for it stays behind on "Instances". Then the flag and a layer id that no
    // layer has are written back, so that the instance claims a place it does not hold.
    CLayerManager::RemoveInstance(Run_Room, b);
    b->m_instFlags |= INSTANCE_FLAG_ON_LAYER;
    b->m_layerID = 4242;
    EXPECT_EQ(Result("layer_add_instance", {"Backdrop", 100002}), "number -1");
    EXPECT_EQ(b->m_layerID, kBackdropLayer);
    EXPECT_EQ(Result("layer_has_instance", {"Backdrop", 100002}), "bool 1");

    // A stored room takes any id, without looking for an instance, and keeps one element per id.
    EXPECT_EQ(Result("layer_set_target_room", {1}), "undefined undefined");
    EXPECT_EQ(Result("layer_add_instance", {"Stored", 100050}), "number -1");
    // The list is kept from before the move, for the check below that "Stored" really held an
    // element. Without it the empty list after the move could just mean that the first call added
    // nothing.
    const std::string stored = Result("layer_get_all_elements", {"Stored"});
    EXPECT_EQ(Result("layer_add_instance", {"Deep", 100050}), "number -1");
    EXPECT_EQ(Result("layer_get_all_elements", {"Stored"}), "array [  ]");
    EXPECT_NE(stored, "array [  ]");
    CRoom* storedRoom = Room_Data(1);
    // Layer 21 is "Deep". Together with the empty "Stored" list this shows that the second call
    // moved id 100050 and did not add a second element for it.
    EXPECT_EQ(CLayerManager::GetLayerIDForInstance(storedRoom, 100050), 21);
    EXPECT_EQ(KindsOn(storedRoom, 21), (std::vector<int>{eLayerElementType_Instance}));
}

TEST_F(LayerFamilies, DeactivatingALayerQueuesEachInstanceOnceAndActivationUndoesIt)
{
    StartGame();
    // Starts from an empty queue, so that the counts below come from the calls made here and not
    // from anything queued during start-up.
    g_InstanceActivateDeactive.Clear();
    EXPECT_EQ(Result("instance_deactivate_layer", {"Instances"}), "number 0");
    // One entry for each of the three instances that the room file places on "Instances".
    EXPECT_EQ(g_InstanceActivateDeactive.m_Count, 3);
    // The second call in the same step stops at the first element, already deactivated.
    EXPECT_EQ(Result("instance_deactivate_layer", {"Instances"}), "number 0");
    EXPECT_EQ(g_InstanceActivateDeactive.m_Count, 3);
    // The deactivated flag is set by the call itself, before a frame has run. The queue holds the
    // rest of the work, which the next frame does.
    for (int id : {100001, 100002, 100003})
        EXPECT_NE(InstanceById(id)->m_instFlags & INSTANCE_FLAG_DEACTIVATED, 0u) << id;

    Frames(1);
    // The frame has emptied the queue and the instances are now on the deactivated list. The
    // activation below therefore has to reach instances that have already been moved there, and
    // not merely cancel a waiting request.
    EXPECT_EQ(g_InstanceActivateDeactive.m_Count, 0);
    EXPECT_NE(InstanceById(100001)->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST, 0u);
    EXPECT_EQ(Result("instance_activate_layer", {"Instances"}), "number 0");
    // Activation uses the same queue as deactivation, so the count goes from 0 to 3 again and a
    // second frame is needed to carry it out.
    EXPECT_EQ(g_InstanceActivateDeactive.m_Count, 3);
    Frames(1);
    // Both bits must be gone. An instance with just one of them cleared would be half way between
    // the two states.
    for (int id : {100001, 100002, 100003})
        EXPECT_EQ(InstanceById(id)->m_instFlags & (INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_ON_DEACTIVE_LIST), 0u)
            << id;
}

TEST_F(LayerFamilies, LayerScriptsMakeTheScriptInstanceOnlyForSomethingToRun)
{
    StartGame();
    // Has to hold before the first call. If something had already made the script instance, the
    // later checks could not show which call was the cause.
    ASSERT_EQ(CLayerManager::m_pScriptInstance, nullptr);
    // Setting the script to -1 gives the layer nothing to run, so no script instance is made.
    // Setting script 0 below does make it, which shows that 0 counts as a real script.
    EXPECT_EQ(Result("layer_script_begin", {"Assets", -1}), "number -1");
    EXPECT_EQ(CLayerManager::m_pScriptInstance, nullptr);
    EXPECT_EQ(Result("layer_script_end", {"Assets", 0}), "number -1");
    EXPECT_NE(CLayerManager::m_pScriptInstance, nullptr);
    EXPECT_EQ(Result("layer_get_script_end", {"Assets"}), "number 0");
    // Begin and end scripts are kept separately: setting the end script to 0 leaves the begin
    // script at -1.
    EXPECT_EQ(Result("layer_get_script_begin", {"Assets"}), "number -1");
}

TEST_F(LayerFamilies, DestroyingALayerDestroysItsInstancesOnceEvenWhenTheirEventsAddMore)
{
    StartGame();
    // The spawner's destroy event puts a new spawner on the layer being removed.
    int destroyEvents = 0;
    // The action runs for each event code, so others are let through untouched. The limit of 20
    // matters if a replacement were destroyed in its turn: each would make another without end,
    // and the limit turns that into a wrong count and not a hang. In the expected course 100003
    // raises the event once, one spawner is added, and the count stays 1.
    g_action = [&](int code, CInstance*) {
        if (code != kDestroyCode || ++destroyEvents > 20) return;
        Run_Room->AddInstance(0.0f, 0.0f, CLayerManager::GetLayerFromID(Run_Room, kInstancesLayer), kSpawner);
    };
    EXPECT_EQ(Result("layer_destroy", {"Instances"}), "number -1");
    // The action holds a reference to the local counter, so it must be let go before the test
    // returns. Tear-down can still raise events when it unloads the game.
    g_action = nullptr;
    EXPECT_EQ(destroyEvents, 1);
    EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, kInstancesLayer), nullptr);
    for (int id : {100001, 100002, 100003}) {
        // A destroyed instance may still be in the map until its deletion is carried out. Either
        // state counts as destroyed here: absent, or present with the marked flag.
        const CInstance* gone = InstanceById(id);
        EXPECT_TRUE(gone == nullptr || (gone->m_instFlags & INSTANCE_FLAG_MARKED) != 0) << id;
    }
    // The instance made during the removal lives on, on a layer of the depth it had.
    CInstance* made = nullptr;
    // The original spawner has the same object index, so the marked flag is what separates it from
    // the one made during the removal.
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
        if (i->m_ObjectIndex == kSpawner && (i->m_instFlags & INSTANCE_FLAG_MARKED) == 0) made = i;
    ASSERT_NE(made, nullptr);
    // The new instance was added to "Instances", which is gone by now, so its recorded layer must
    // be another one. The checks below expect a dynamic layer at depth 100, the depth of the
    // removed layer.
    CLayer* now = CLayerManager::GetLayerFromID(Run_Room, made->m_layerID);
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->m_dynamic);
    EXPECT_EQ(now->m_depth, 100);
    // Removing one layer and adding another at the same depth changes the room's layer list twice,
    // and its order has to survive both.
    EXPECT_TRUE(IsLayerListInOrder(Run_Room));
}

// Two instances are moved onto a layer that already has a sprite, a tile and a sequence, so that
// the call has both elements to remove and elements to spare.
TEST_F(LayerFamilies, DestroyingALayersInstancesKeepsItsOtherElementsInOrder)
{
    StartGame();
    EXPECT_EQ(Result("layer_add_instance", {"Assets", 100001}), "number -1");
    EXPECT_EQ(Result("layer_add_instance", {"Assets", 100002}), "number -1");
    std::vector<int> assets = KindsOn(Run_Room, kAssetsLayer);
    ASSERT_EQ(std::count(assets.begin(), assets.end(), int(eLayerElementType_Instance)), 2);
    // Turns the recorded list into the expected one: the five kinds lose the two instances, and
    // the remaining three keep their order. The same vector is then compared with the layer after
    // the call.
    assets.erase(std::remove(assets.begin(), assets.end(), int(eLayerElementType_Instance)), assets.end());
    ASSERT_EQ(assets.size(), 3u);
    EXPECT_EQ(Result("layer_destroy_instances", {"Assets"}), "number -1");
    EXPECT_EQ(KindsOn(Run_Room, kAssetsLayer), assets);
    // Destruction marks the instance and leaves it in the map for now, so it can still be read
    // before the next frame. That 100003 is unmarked shows that the call went by layer and did not
    // sweep the room.
    EXPECT_NE(InstanceById(100001)->m_instFlags & INSTANCE_FLAG_MARKED, 0u);
    EXPECT_EQ(InstanceById(100003)->m_instFlags & INSTANCE_FLAG_MARKED, 0u) << "on another layer";
}

TEST_F(LayerFamilies, ChangingALayersDepthQueuesItsInstancesOnce)
{
    StartGame();
    // Emptied first, so that the counts stand for these calls alone.
    g_InstanceChangeDepth.Clear();
    EXPECT_EQ(Result("layer_depth", {"Instances", 100}), "number -1");
    EXPECT_EQ(g_InstanceChangeDepth.m_Count, 0) << "the same depth changes nothing";
    EXPECT_EQ(Result("layer_depth", {"Instances", 250}), "number -1");
    EXPECT_EQ(g_InstanceChangeDepth.m_Count, 3);
    // The instance's own depth changes during the call. The queue entry is left for the frame that
    // runs further down.
    EXPECT_EQ(InstanceById(100002)->m_depth, 250.0f);
    EXPECT_EQ(Result("layer_get_depth", {"Instances"}), "number 250");
    // Going from 100 to 250 carries the layer past "Assets" at 200 to a place before "Tiles" at
    // 300, so the room's list has to be reordered and not just the number changed.
    EXPECT_TRUE(IsLayerListInOrder(Run_Room));
    // Runs the queued depth changes. An instance given a depth of its own can end up on a dynamic
    // layer, as the test of dynamic layers shows, so this checks that a change coming from the
    // layer does not pull the instances off it.
    Frames(1);
    EXPECT_EQ(InstanceById(100002)->m_layerID, kInstancesLayer) << "the instances stay on their layer";

    // The two failures are reported differently: a missing layer writes a console line, while a
    // missing argument raises an error.
    const Row kErrors[] = {
        {"layer_depth", {"missing", 3}, "number -1", "layer_depth() - can't find specified layer\n"},
        {"layer_depth", {"Instances"}, "number -1", "", "layer_depth() - wrong number of parameters"},
    };
    ExpectRows(kErrors);
}

TEST_F(LayerFamilies, TheTargetRoomChoosesWhichLayersAreListedAndChanged)
{
    StartGame();
    // The ids are in order of depth, 50, 60, 100, 200, 300 and 400, and not in the order of the
    // room file, which lists "Instances" first. The string is a named variable because the rows
    // keep a pointer into it.
    const std::string running = "array [ 14,15,10,11,12,13 ]";
    // The target room is state shared by the rows, so their order counts. A layer_get_all row
    // answers for the target set by the nearest row above it, or for the running room when there
    // is none.
    const Row kRows[] = {
        {"layer_get_target_room", {}, "number -1"},
        {"layer_get_all", {}, running.c_str()},
        {"layer_set_target_room", {1}, "undefined undefined"},
        {"layer_get_target_room", {}, "number 1"},
        {"layer_get_all", {}, "array [ 20,21 ]"},
        {"layer_get_name", {kStoredLayer}, "string Stored"},
        // An index without a room falls back to the running room.
        {"layer_set_target_room", {99}, "undefined undefined"},
        {"layer_get_all", {}, running.c_str()},
        {"layer_reset_target_room", {}, "undefined undefined"},
        {"layer_get_target_room", {}, "number -1"},
        {"layer_get_all", {7}, "number -1", "", "layer_get_all() - doesn't take any arguments"},
    };
    ExpectRows(kRows);

    // A stored room's elements are made without run-time data.
    EXPECT_EQ(Result("layer_set_target_room", {1}), "undefined undefined");
    // A stored room accepts new elements and gives them ids as the running room does. What differs
    // is checked below: the run-time data is not set up, and the sequence element has no sequence
    // instance, shown by the index -1.
    const int sprite = int(Number("layer_sprite_create", {"Stored", 1, 2, 0}));
    const int sequence = int(Number("layer_sequence_create", {"Stored", 1, 2, "seq_a"}));
    CRoom* stored = Room_Data(1);
    const CLayerElementBase* s = CLayerManager::GetElementFromID(stored, sprite, nullptr);
    // The cast relies on the id having just come from layer_sequence_create. An id of another kind
    // would be read as the wrong type.
    const auto* q = static_cast<const CLayerSequenceElement*>(CLayerManager::GetElementFromID(stored, sequence, nullptr));
    ASSERT_NE(s, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(s->m_bRuntimeDataInitialised);
    EXPECT_FALSE(q->m_bRuntimeDataInitialised);
    EXPECT_EQ(q->m_instanceIndex, -1);
    // Element queries follow the target room as well: the sprite is found on layer 20, "Stored",
    // although another room is running.
    EXPECT_EQ(Result("layer_get_element_layer", {sprite}), "number 20");
    EXPECT_EQ(Result("layer_sequence_get_headpos", {sequence}), "number -1") << "nothing plays in a stored room";
}

TEST_F(LayerFamilies, DynamicLayersAreNeverListedButTheirElementsAre)
{
    StartGame();
    // Adding an instance with a depth and no layer puts it on a dynamic layer. Depth 77 is not
    // used by a layer of the room file, so a match at that depth could come from the dynamic layer
    // alone.
    CInstance* loose = Run_Room->AddInstance(0.0f, 0.0f, kObj, 77.0f);
    CLayer* dynamic = CLayerManager::GetLayerFromID(Run_Room, loose->m_layerID);
    ASSERT_NE(dynamic, nullptr);
    ASSERT_TRUE(dynamic->m_dynamic);
    // The list is the same as before the instance was added, and the query by depth finds nothing
    // either. The layer can still be used by a caller that has its id, as the element and name
    // queries below do.
    EXPECT_EQ(Result("layer_get_all", {}), "array [ 14,15,10,11,12,13 ]");
    EXPECT_EQ(Result("layer_get_id_at_depth", {77}), "array [ -1 ]");
    // The first element belongs to the loose instance. Looking it up again by id checks that
    // elements on a dynamic layer are reachable from the room in the same way as others.
    const int element = CLayerManager::GetElementFromID(Run_Room, dynamic->m_Elements.m_pFirst->m_id, nullptr)->m_id;
    EXPECT_EQ(Result("layer_get_all_elements", {dynamic->m_id}), "array [ " + std::to_string(element) + " ]");
    EXPECT_EQ(Result("layer_get_name", {dynamic->m_id}), "string ");
    // Instances marked for deletion are left out.
    Command_Destroy(loose);
    EXPECT_EQ(Result("layer_get_all_elements", {dynamic->m_id}), "array [  ]");
}

TEST_F(LayerFamilies, ElementsAreQueriedMovedAndTheDrawDepthForced)
{
    StartGame();
    const int sprite = ElementOf(kAssetsLayer, eLayerElementType_Sprite);
    ASSERT_GE(sprite, 0);
    const std::string id = std::to_string(sprite);
    // The failed moves come first and must leave the sprite on layer 11, so that the successful
    // move to 13 is what the later rows see. A forced depth of 20000 is stored as 16000, while -50
    // is stored as given even though forcing is switched off in the same call.
    const Row kRows[] = {
        {"layer_get_element_type", {sprite}, "number 4"},
        {"layer_get_element_layer", {sprite}, "number 11"},
        {"layer_get_element_type", {99999}, "number -1", "layer_get_element_type() - can't find specified element\n"},
        {"layer_get_element_layer", {99999}, "number -1", "layer_get_element_layer() - can't find specified element\n"},
        {"layer_get_element_type", {}, "number -1", "", "layer_get_element_type() - takes a single parameter"},
        {"layer_element_move", {sprite, 999}, "number -1", "layer_element_move() - can't find target layer\n"},
        {"layer_element_move", {99999, kBackdropLayer}, "number -1", "layer_element_move() - can't find specified element\n"},
        {"layer_element_move", {sprite}, "number -1", "", "layer_element_move() - takes two parameters"},
        {"layer_element_move", {sprite, kBackdropLayer}, "number -1"},
        {"layer_get_element_layer", {sprite}, "number 13"},
        {"layer_sprite_exists", {"Backdrop", sprite}, "number 1"},
        {"layer_is_draw_depth_forced", {}, "number 0"},
        {"layer_force_draw_depth", {1, 20000}, "undefined undefined"},
        {"layer_is_draw_depth_forced", {}, "number 1"},
        {"layer_get_forced_depth", {}, "number 16000"},
        {"layer_force_draw_depth", {0, -50}, "undefined undefined"},
        {"layer_get_forced_depth", {}, "number -50"},
        {"layer_force_draw_depth", {1}, "undefined undefined", "", "layer_force_draw_depth() - takes two parameters"},
    };
    ExpectRows(kRows);

    // With no room at all the element queries say so.
    CRoom* running = Run_Room;
    // The room is taken away for this one call and put back before the check. No target room is
    // set in this test, so there is none to fall back on.
    Run_Room = nullptr;
    const Outcome o = Call("layer_get_element_type", {sprite});
    Run_Room = running;
    EXPECT_EQ(o.console, "layer_get_element_type() - room is invalid\n");
}

TEST_F(LayerFamilies, BackgroundElementsKeepTheirSettings)
{
    StartGame();
    const int backdrop = int(Number("layer_background_get_id", {"Backdrop"}));
    ASSERT_GE(backdrop, 0);
    const int sprite = ElementOf(kAssetsLayer, eLayerElementType_Sprite);
    // A second background element is made on a layer that had none, so that the rows below can
    // change it and leave the backdrop alone.
    const int made = int(Number("layer_background_create", {"Assets", 0}));
    ASSERT_GE(made, 0);
    // Getters given an unknown id answer a fixed value for their field: 1 for visible and scale,
    // -1 for the sprite, 0 for the blend. The image index wraps over the four frames of sprite 0:
    // -1 becomes 3, and 9.5 becomes 1.5 after taking off 8. With sprite 77, which the game does
    // not have, there are no frames to wrap over and -1 stays. An alpha of 2.5 is kept unclamped.
    const Row kRows[] = {
        {"layer_background_get_id", {"Assets"}, "number -1"},
        {"layer_background_exists", {"Backdrop", backdrop}, "number 1"},
        {"layer_background_exists", {"Assets", backdrop}, "number 0"},
        {"layer_background_exists", {"Assets", sprite}, "number 0"},
        {"layer_background_get_visible", {99999}, "number 1"},
        {"layer_background_get_xscale", {99999}, "number 1"},
        {"layer_background_get_sprite", {99999}, "number -1"},
        {"layer_background_get_blend", {99999}, "number 0"},
        {"layer_background_get_blend", {made}, "number 4294967295"},
        {"layer_background_get_alpha", {made}, "number 1"},
        {"layer_background_get_speed", {made}, "number 1"},
        {"layer_background_get_index", {made}, "number 0"},
        {"layer_background_get_sprite", {made}, "number 0"},
        {"layer_background_get_htiled", {made}, "number 0"},
        {"layer_background_index", {made, -1}, "number -1"},
        {"layer_background_get_index", {made}, "number 3"},
        {"layer_background_index", {made, 9.5}, "number -1"},
        {"layer_background_get_index", {made}, "number 1.5"},
        {"layer_background_change", {made, 77}, "number -1"},
        {"layer_background_get_sprite", {made}, "number 77"},
        {"layer_background_index", {made, -1}, "number -1"},
        {"layer_background_get_index", {made}, "number -1"},
        {"layer_background_sprite", {made, 0}, "number -1"},
        {"layer_background_htiled", {made, 1}, "number -1"},
        {"layer_background_get_htiled", {made}, "number 1"},
        {"layer_background_blend", {made, 0x00FF00}, "number -1"},
        {"layer_background_get_blend", {made}, "number 65280"},
        {"layer_background_alpha", {made, 2.5}, "number -1"},
        {"layer_background_get_alpha", {made}, "number 2.5"},
        {"layer_background_xscale", {made, 2}, "number -1"},
        {"layer_background_get_xscale", {made}, "number 2"},
        {"layer_background_visible", {made, 0}, "number -1"},
        {"layer_background_get_visible", {made}, "number 0"},
        // A setter given a sprite element's id changes nothing.
        {"layer_background_xscale", {sprite, 5}, "number -1"},
        {"layer_sprite_get_xscale", {sprite}, "number 1"},
        {"layer_background_create", {"missing", 0}, "number -1", "",
         "layer_background_create() - could not find specified layer in current room"},
        {"layer_background_alpha", {made}, "number -1", "", "layer_background_alpha() - wrong number of arguments"},
    };
    // The rows share one element, so a row moved elsewhere may meet another sprite or index. The
    // "Assets" row that expects no background still holds after the creation above:
    // layer_background_get_id does not report the element made there.
    ExpectRows(kRows);
}

TEST_F(LayerFamilies, SpriteElementsKeepTheirSettingsAndWrapOverTheirFrameSequence)
{
    StartGame();
    // The room file calls the element "spr_el", so finding it by "SPR_EL" shows that element
    // names, like layer names, are matched without regard to case.
    const int sprite = int(Number("layer_sprite_get_id", {"Assets", "SPR_EL"}));
    ASSERT_GE(sprite, 0);
    const int made = int(Number("layer_sprite_create", {"Assets", 10, 20, 0}));
    // Two elements are used on purpose. The file's sprite keeps sprite 0, which has no frame
    // sequence, and shows an index stored unwrapped: 7.5 stays 7.5 with four frames. The other is
    // switched to sprite 1 near the end, which the checks after the table depend on.
    const Row kRows[] = {
        {"layer_sprite_get_id", {"Assets", "other"}, "number -1"},
        {"layer_sprite_exists", {"Assets", made}, "number 1"},
        {"layer_sprite_get_x", {made}, "number 10"},
        {"layer_sprite_get_y", {made}, "number 20"},
        {"layer_sprite_get_blend", {made}, "number 4294967295"},
        {"layer_sprite_get_xscale", {made}, "number 1"},
        {"layer_sprite_get_speed", {made}, "number 1"},
        {"layer_sprite_get_alpha", {made}, "number 1"},
        {"layer_sprite_get_x", {99999}, "number 0"},
        {"layer_sprite_get_yscale", {99999}, "number 1"},
        {"layer_sprite_get_sprite", {99999}, "number -1"},
        // Without a frame sequence the index is kept as given; the call answers 0.
        {"layer_sprite_index", {sprite, 7.5}, "number 0"},
        {"layer_sprite_get_index", {sprite}, "number 7.5"},
        {"layer_sprite_speed", {made, 0.5}, "number -1"},
        {"layer_sprite_get_speed", {made}, "number 0.5"},
        {"layer_sprite_angle", {made, 90}, "number -1"},
        {"layer_sprite_get_angle", {made}, "number 90"},
        {"layer_sprite_blend", {made, 255}, "number -1"},
        {"layer_sprite_get_blend", {made}, "number 255"},
        {"layer_sprite_yscale", {made, 3}, "number -1"},
        {"layer_sprite_get_yscale", {made}, "number 3"},
        {"layer_sprite_change", {made, 1}, "number -1"},
        {"layer_sprite_get_sprite", {made}, "number 1"},
        {"layer_sprite_create", {"missing", 0, 0, 0}, "number -1", "",
         "layer_sprite_create() - could not find specified layer in current room\n"},
    };
    ExpectRows(kRows);

    // Sprite 1's frames are keyframes at 0, 2 and 4, two long: index 4.5 wraps
    // to 1.5, half way into the keyframe at 2.
    EXPECT_EQ(Result("layer_sprite_index", {made, 4.5}), "number 0");
    EXPECT_EQ(Result("layer_sprite_get_index", {made}), "number 1.5");
    // The element is read directly because the built-ins used here show the image index and not
    // the position in the frame sequence. The pointer stays good for the later checks, as the
    // element is not destroyed in between.
    const auto* e = static_cast<const CLayerSpriteElement*>(CLayerManager::GetElementFromID(Run_Room, made, nullptr));
    // Index 1.5 means keyframe 1 and half of its length: it starts at 2 and is 2 long, so the
    // position is 2 + 0.5 * 2 = 3.
    EXPECT_EQ(e->m_sequencePos, 3.0f);
    // Wrapping works downwards too: with three frames -1 becomes 2, and the keyframe of that index
    // starts at 4.
    EXPECT_EQ(Result("layer_sprite_index", {made, -1}), "number 0");
    EXPECT_EQ(e->m_imageIndex, 2.0f);
    EXPECT_EQ(e->m_sequencePos, 4.0f);
}

TEST_F(LayerFamilies, DestroyBuiltinsRemoveOnlyElementsOfTheirOwnKind)
{
    StartGame();
    // This is the id of the element that holds the instance on the layer, not the instance id such
    // as 100001. The destroy calls below take element ids.
    const int instance = CLayerManager::GetLayerFromID(Run_Room, kInstancesLayer)->m_Elements.m_pFirst->m_id;
    const int backdrop = int(Number("layer_background_get_id", {"Backdrop"}));
    const int fileSprite = ElementOf(kAssetsLayer, eLayerElementType_Sprite);
    const int sprite = int(Number("layer_sprite_create", {"Assets", 0, 0, 0}));
    // One row per destroy built-in, with an element of the kind it removes and one of a different
    // kind that it must leave alone.
    struct Case {
        const char* destroy;
        int own;
        int foreign;
    };
    // The order of the rows matters. The backdrop is the foreign element of the first four and
    // must outlive them, so its own removal comes last. That row needs a sprite as foreign
    // element, and it uses the one made here because the file's sprite is gone after the first
    // row.
    const Case kCases[] = {
        {"layer_sprite_destroy", fileSprite, backdrop},
        {"layer_tilemap_destroy", ElementOf(kTilesLayer, eLayerElementType_Tilemap), backdrop},
        {"layer_tile_destroy", ElementOf(kAssetsLayer, eLayerElementType_Tile), backdrop},
        {"layer_sequence_destroy", ElementOf(kAssetsLayer, eLayerElementType_Sequence), backdrop},
        {"layer_background_destroy", backdrop, sprite},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.destroy);
        ASSERT_GE(c.own, 0);
        // The instance and the foreign element are tried before the row's own element. The answer
        // is -1 in all three cases, so looking the element up afterwards is what shows whether it
        // was removed.
        EXPECT_EQ(Result(c.destroy, {instance}), "number -1");
        EXPECT_NE(CLayerManager::GetElementFromID(Run_Room, instance, nullptr), nullptr) << "the instance stays on its layer";
        EXPECT_EQ(Result(c.destroy, {c.foreign}), "number -1");
        EXPECT_NE(CLayerManager::GetElementFromID(Run_Room, c.foreign, nullptr), nullptr) << "another kind stays";
        EXPECT_EQ(Result(c.destroy, {c.own}), "number -1");
        EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, c.own, nullptr), nullptr);
    }
    CInstance* a = InstanceById(100001);
    // Five calls were given this instance's element. Its flags show that it was neither taken off
    // its layer nor marked for deletion on the way.
    EXPECT_NE(a->m_instFlags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_EQ(a->m_instFlags & INSTANCE_FLAG_MARKED, 0u);
}

TEST_F(LayerFamilies, LegacyTilesOnLayersKeepTheirSettings)
{
    StartGame();
    const int tile = ElementOf(kAssetsLayer, eLayerElementType_Tile);
    const int sprite = ElementOf(kAssetsLayer, eLayerElementType_Sprite);
    const int instance = CLayerManager::GetLayerFromID(Run_Room, kInstancesLayer)->m_Elements.m_pFirst->m_id;
    // The arguments after the layer are x 5, y 6, sprite 0 and the region 1, 2, 3, 4. They are
    // nearly all different, so a mix-up between fields would show in the getters.
    const int made = int(Number("layer_tile_create", {"Assets", 5, 6, 0, 1, 2, 3, 4}));
    // With one argument layer_tile_exists answers 1 for the sprite element as well; the kind is
    // checked when a layer is given too. A visible value of 0.25 reads back as 1, and a blend of
    // -1 as 4294967295, the same 32 bits read as unsigned. Setting x on the sprite's id changes
    // nothing, which the row after it checks through the sprite getter.
    const Row kRows[] = {
        {"layer_tile_exists", {sprite}, "number 1"},
        {"layer_tile_exists", {"Assets", sprite}, "number 0"},
        {"layer_tile_exists", {"Assets", tile}, "number 1"},
        {"layer_tile_exists", {"Tiles", tile}, "number 0"},
        {"layer_tile_exists", {99999}, "number 0"},
        {"layer_tile_exists", {}, "number -1", "", "layer_tile_exists() - takes one or two parameters"},
        {"layer_tile_get_xscale", {99999}, "number 1"},
        {"layer_tile_get_x", {99999}, "number -1"},
        {"layer_tile_get_region", {99999}, "number -1"},
        {"layer_tile_get_xscale", {}, "number -1", "", "\"layer_tile_get_xscale\"() - wrong number of arguments"},
        {"layer_tile_get_x", {made}, "number 5"},
        {"layer_tile_get_y", {made}, "number 6"},
        {"layer_tile_get_sprite", {made}, "number 0"},
        {"layer_tile_get_region", {made}, "array [ 1,2,3,4 ]"},
        {"layer_tile_get_visible", {made}, "number 1"},
        {"layer_tile_get_blend", {made}, "number 4294967295"},
        {"layer_tile_get_alpha", {made}, "number 1"},
        {"layer_tile_region", {made, 7, 8, 9, 10}, "number -1"},
        {"layer_tile_get_region", {made}, "array [ 7,8,9,10 ]"},
        {"layer_tile_visible", {made, 0.25}, "number -1"},
        {"layer_tile_get_visible", {made}, "number 1"},
        {"layer_tile_visible", {made, 0}, "number -1"},
        {"layer_tile_get_visible", {made}, "number 0"},
        {"layer_tile_blend", {made, -1}, "number -1"},
        {"layer_tile_get_blend", {made}, "number 4294967295"},
        {"layer_tile_xscale", {made, 2}, "number -1"},
        {"layer_tile_get_xscale", {made}, "number 2"},
        {"layer_tile_change", {made, 3}, "number -1"},
        {"layer_tile_get_sprite", {made}, "number 3"},
        {"layer_tile_x", {sprite, 50}, "number -1"},
        {"layer_sprite_get_x", {sprite}, "number 0"},
        {"layer_tile_xscale", {made}, "number -1", "", "\"layer_tile_xscale\"() - wrong number of arguments"},
        {"layer_tile_region", {made, 1}, "number -1", "", "layer_tile_region() - wrong number of arguments"},
        {"layer_tile_create", {"missing", 0, 0, 0, 0, 0, 1, 1}, "number -1",
         "layer_tile_create() - could not find specified layer in current room\n"},
        {"layer_tile_create", {"Assets"}, "number -1", "", "layer_tile_create() - wrong number of arguments"},
        {"layer_instance_get_instance", {tile}, "number -4"},
        {"layer_instance_get_instance", {99999}, "number -4"},
        {"layer_instance_get_instance", {}, "number -1", "", "layer_instance_get_instance() - wrong number of arguments"},
    };
    ExpectRows(kRows);

    RValue value;
    SetUndefined(&value);
    // Unlike the tile id and the unknown id in the table, this element does hold an instance, so
    // the answer is a reference and not a number.
    const Outcome o = Call("layer_instance_get_instance", {instance});
    const CLayerInstanceElement* e =
        static_cast<const CLayerInstanceElement*>(CLayerManager::GetElementFromID(Run_Room, instance, nullptr));
    // The expected text is built from the instance id stored in the element and printed by the
    // same helper as the result, so the test does not fix the form of the reference. The check
    // after it makes sure that it is a reference at all.
    MakeInstanceRef(&value, e->m_instanceID);
    EXPECT_EQ(o.result, builtins_test::Show(value));
    EXPECT_EQ(o.result.rfind("ref ", 0), 0u) << o.result;
}

TEST_F(LayerFamilies, SequenceElementsDriveTheirSequenceInstances)
{
    StartGame();
    const int sequence = ElementOf(kAssetsLayer, eLayerElementType_Sequence);
    ASSERT_GE(sequence, 0);
    const auto* e =
        static_cast<const CLayerSequenceElement*>(CLayerManager::GetElementFromID(Run_Room, sequence, nullptr));
    // The element holds an index and the manager owns the look-up. The pointer is kept so that the
    // test can set the finished state directly and read the head positions afterwards.
    CSequenceInstance* instance = g_SequenceManager.GetInstanceFromID(e->m_instanceIndex);
    ASSERT_NE(instance, nullptr);
    // The head position is held within the sequence, which is 10 long: -3 becomes 0 and 25 becomes
    // 10. The direction keeps just a sign: 0 becomes 1 and -0.2 becomes -1. These rows leave the
    // head at 10 and the direction at -1, and the checks after the table start from there.
    const Row kRows[] = {
        {"layer_sequence_exists", {"Assets", sequence}, "number 1"},
        {"layer_sequence_exists", {"Tiles", sequence}, "number 0"},
        {"layer_sequence_get_length", {sequence}, "number 10"},
        {"layer_sequence_headpos", {sequence, -3}, "number -1"},
        {"layer_sequence_get_headpos", {sequence}, "number 0"},
        {"layer_sequence_headpos", {sequence, 25}, "number -1"},
        {"layer_sequence_get_headpos", {sequence}, "number 10"},
        {"layer_sequence_headdir", {sequence, 0}, "number -1"},
        {"layer_sequence_get_headdir", {sequence}, "number 1"},
        {"layer_sequence_headdir", {sequence, -0.2}, "number -1"},
        {"layer_sequence_get_headdir", {sequence}, "number -1"},
        {"layer_sequence_get_headdir", {99999}, "number 1"},
        {"layer_sequence_pause", {sequence}, "number -1"},
        {"layer_sequence_is_paused", {sequence}, "number 1"},
        {"layer_sequence_play", {sequence}, "number -1"},
        {"layer_sequence_is_paused", {sequence}, "number 0"},
        {"layer_sequence_is_finished", {sequence}, "number 0"},
        {"layer_sequence_speedscale", {sequence, 2}, "number -1"},
        {"layer_sequence_get_speedscale", {sequence}, "number 2"},
        {"layer_sequence_x", {sequence, 4}, "number -1"},
        {"layer_sequence_get_x", {sequence}, "number 4"},
        {"layer_sequence_angle", {sequence, 30}, "number -1"},
        {"layer_sequence_get_angle", {sequence}, "number 30"},
        {"layer_sequence_get_xscale", {sequence}, "number 1"},
        {"layer_sequence_get_x", {99999}, "number -1"},
        {"layer_sequence_get_headpos", {99999}, "number -1"},
        {"layer_sequence_get_sequence", {99999}, "number -1"},
        {"layer_sequence_x", {99999, 1}, "number -1", "layer_sequence_x() - invalid sequence element specified\n"},
        {"layer_sequence_yscale", {ElementOf(kAssetsLayer, eLayerElementType_Sprite), 1}, "number -1",
         "layer_sequence_yscale() - invalid sequence element specified\n"},
        {"layer_sequence_pause", {}, "number -1", "", "layer_sequence_pause() - wrong number of arguments"},
        {"sequence_instance_exists", {0}, "bool 1"},
        {"sequence_instance_exists", {5}, "bool 0"},
        {"layer_sequence_create", {"missing", 0, 0, 0}, "number -1", "",
         "layer_sequence_create() - could not find specified layer in current room"},
        {"layer_sequence_create", {"Assets", 0, 0, "nope"}, "number -1", "",
         "layer_sequence_create() - couldn't find specified sequence\n"},
    };
    ExpectRows(kRows);
    // The mask picks out three change flags, for position, angle and head position, and requires
    // each of them. Other flags that the rows may have set are left out of the comparison.
    EXPECT_EQ(e->m_changedFlags & (SEQ_ELEMENT_CHANGED_POSITION | SEQ_ELEMENT_CHANGED_ANGLE | SEQ_ELEMENT_CHANGED_HEADPOS),
              SEQ_ELEMENT_CHANGED_POSITION | SEQ_ELEMENT_CHANGED_ANGLE | SEQ_ELEMENT_CHANGED_HEADPOS);

    // The same head position again changes nothing; its flag stays clear.
    const_cast<CLayerSequenceElement*>(e)->m_changedFlags = 0;
    EXPECT_EQ(Result("layer_sequence_headpos", {sequence, 10}), "number -1");
    EXPECT_EQ(e->m_changedFlags, 0u);

    // A finished sequence played backwards starts again one frame before its end.
    instance->m_finished = true;
    EXPECT_EQ(Result("layer_sequence_play", {sequence}), "number -1");
    EXPECT_FALSE(instance->m_finished);
    EXPECT_EQ(instance->m_headPosition, 9.0f);
    // The last head position moves along with the head, so that the two do not differ right after
    // the restart.
    EXPECT_EQ(instance->m_lastHeadPosition, 9.0f);

    // Compares just the start of the text: rfind with position 0 matches at the beginning or not
    // at all. What follows the word "struct" is not part of the check.
    EXPECT_EQ(Result("layer_sequence_get_sequence", {sequence}).rfind("struct", 0), 0u);
    EXPECT_EQ(Result("layer_sequence_get_instance", {sequence}).rfind("struct", 0), 0u);

    // The sequence is given by name here, while the room file refers to it by index. The length of
    // 10 shows that the name led to sequence 0.
    const int made = int(Number("layer_sequence_create", {"Assets", 1, 2, "seq_a"}));
    EXPECT_EQ(Result("layer_sequence_get_y", {made}), "number 2");
    EXPECT_EQ(Result("layer_sequence_get_length", {made}), "number 10");
}

TEST_F(LayerFamilies, DestroyingASequenceElementRaisesItsDestroyEventFirst)
{
    gamedata::Sequence withEvent;
    withEvent.name = "seq_b";
    withEvent.length = 4;
    withEvent.events = {{1, std::string("layer_builtins_test_destroy")}};
    // Must be filled before StartGame, which appends these after its own sequence. That gives
    // "seq_b" the index 1 used below.
    m_moreSequences = {withEvent};
    StartGame();
    const int made = int(Number("layer_sequence_create", {"Assets", 0, 0, "seq_b"}));
    CSequence* seqB = g_SequenceManager.GetSequenceFromID(1);
    ASSERT_NE(seqB, nullptr);
    // Checks the binding before relying on it. Without a bound method the recorder would stay
    // empty, which would look like an event that was not raised.
    ASSERT_NE(seqB->FindValue("event_destroy"), nullptr);
    // Set before the destroy call, as the recorder reads it while that call is running.
    g_destroyElement = made;
    EXPECT_EQ(Result("layer_sequence_destroy", {made}), "number -1");
    // One entry of true covers both halves of the rule. An event raised after the removal would
    // record false, and one raised twice would leave two entries.
    EXPECT_EQ(g_destroyCalls, (std::vector<bool>{true})) << "once, while the element was still there";
    EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, made, nullptr), nullptr);
    EXPECT_EQ(Result("sequence_instance_exists", {1}), "bool 0");
}

TEST_F(LayerFamilies, TheUnregisteredRemoverTakesAnInstanceOffItsOwnLayerOnly)
{
    StartGame();
    int id = -1;
    // The function is not in the registry, so the fixture's Call, which goes by name, cannot reach
    // it. The loop below calls the function directly and does the work of Call itself.
    EXPECT_FALSE(Code_Function_Find("layer_remove_instance", &id));
    struct Case {
        std::initializer_list<V> args;
        const char* console;
        const char* error;
    };
    // The order of the cases matters. The attempts that fail come first and must leave 100001 on
    // "Instances". The next to last case then removes it in silence, and repeating the same call
    // gives the line for an instance that is on no layer.
    const Case kCases[] = {
        {{"Assets", 100001}, "layer_remove_instance() - instance not on specified layer\n", ""},
        {{"missing", 100001}, "", "layer_remove_instance() - could not find specified layer in current room"},
        {{"Instances", 42}, "", "layer_remove_instance() - could not find specified instance"},
        {{"Instances"}, "", "layer_remove_instance() - wrong number of arguments"},
        {{"Instances", 100001}, "", ""},
        {{"Instances", 100001}, "layer_remove_instance() - instance not on any layer\n", ""},
    };
    for (const Case& c : kCases) {
        std::vector<RValue> args;
        for (const V& a : c.args) args.push_back(a.Make());
        RValue result;
        SetUndefined(&result);
        const size_t before = m_console.Text().size();
        // Made anew for each case, so that the messages read below belong to this call alone. It
        // has to exist before the call, as does the console length taken above it.
        ZTErrorCapture capture;
        F_LayerRemoveInstance(result, nullptr, nullptr, int(args.size()), args.data());
        EXPECT_EQ(m_console.Text().substr(before), c.console);
        EXPECT_EQ(capture.messages().empty() ? "" : capture.messages()[0], c.error);
        // The values were made for this call, and the loop frees them once the checks are done.
        for (RValue& a : args) FREE_RValue(&a);
    }
    // The removal also resets the layer id recorded in the instance to -1, and the repeated call
    // after it leaves that in place.
    EXPECT_EQ(InstanceById(100001)->m_layerID, -1);
}

}  // namespace
}  // namespace rooms_test
