// Layers of a running room: the depth order of the layer list, instances on
// dynamic layers as their depth changes, element placement and removal, the
// pools, layers built from the game data, and what layers and elements own.
#include "rooms/rooms_fixture.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Function.h"

namespace rooms_test {
namespace {

// Walks the list from m_pFirst along m_pNext and sorts nothing, so a layer linked in at the wrong
// place shows up as a wrong sequence.
std::vector<int> Depths(CRoom* room)
{
    std::vector<int> out;
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) out.push_back(l->m_depth);
    return out;
}

std::vector<int> Ids(CRoom* room)
{
    std::vector<int> out;
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) out.push_back(l->m_id);
    return out;
}

// Gives the raw m_type numbers from head to tail. In the literal lists below, 2 is an instance, 4
// a sprite and 7 a tile.
std::vector<int> ElementKinds(CLayer* layer)
{
    std::vector<int> out;
    for (CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext) out.push_back(e->m_type);
    return out;
}

// Goes through the id kept on the instance, not through a layer's element list, so it also checks
// that m_layerID still names a layer of the room. An id whose layer is gone gives null.
CLayer* LayerOf(CRoom* room, const CInstance* instance)
{
    return CLayerManager::GetLayerFromID(room, instance->m_layerID);
}

// A tile map of tile set 0, its cells in row order.
gamedata::Layer TileMapLayer(const char* name, int id, int depth, uint32_t width, uint32_t height,
                             std::vector<uint32_t> cells)
{
    gamedata::Layer layer = NamedLayer(name, id, gamedata::LayerType::kTilemap, depth);
    layer.tileSet = 0;
    layer.tilemapWidth = width;
    layer.tilemapHeight = height;
    layer.cells = std::move(cells);
    return layer;
}

// A one-room game of one plain object, started.
class LayerTest : public RoomsTest {
protected:
    // Returns void because ASSERT_NE can only be used in a function that does. With no layers
    // passed, the room starts with an empty layer list, which the layer counts in the tests rely
    // on.
    void StartPlainRoom(std::vector<gamedata::Layer> layers = {})
    {
        gamedata::Object o;
        o.name = "obj";
        m_writer.objects = {o};
        gamedata::Room r;
        r.name = "rm";
        r.layers = std::move(layers);
        m_writer.rooms = {r};
        Load(m_writer);
        Start();
        ASSERT_NE(Run_Room, nullptr);
    }

    // Kept as a member so that a test needing its own objects and rooms can fill it and call Load
    // itself instead of going through StartPlainRoom.
    gamedata::GameDataWriter m_writer;
};

TEST_F(LayerTest, LayersStayInDepthOrderAsTheyAreAddedAndMoved)
{
    StartPlainRoom();
    CRoom* room = Run_Room;
    CLayerManager::AddLayer(room, 100, "a");
    // Three layers share depth 200. Each new one must land behind those already there, so the list
    // keeps the order of adding: b, c, d.
    CLayer* first200 = CLayerManager::AddLayer(room, 200, "b");
    CLayer* second200 = CLayerManager::AddLayer(room, 200, "c");
    CLayer* late = CLayerManager::AddLayer(room, 200, "d");
    CLayerManager::AddLayer(room, 300, "e");
    EXPECT_EQ(Depths(room), (std::vector<int>{100, 200, 200, 200, 300}));
    EXPECT_EQ(first200->m_pNext, second200);
    EXPECT_EQ(second200->m_pNext, late);

    // Run-time ids lie above every id that came from the file.
    const int mark = std::max(CLayerManager::m_CurrentLayerID, CLayerManager::m_LayerIDWatermark) + 1000;
    // The mark is put 1000 above both the counter and the old watermark, so the next id shows that
    // the watermark decides. If the larger of the two were 40, the mark would be 1040 and the new
    // layer would get 1041.
    CLayerManager::SetLayerIndexWatermark(mark);
    CLayer* zero = CLayerManager::AddLayer(room, 0, "z");
    EXPECT_EQ(zero->m_id, mark + 1);

    // A layer that rises goes behind those of its new depth; one that falls, in front.
    CLayer* mid = CLayerManager::AddLayer(room, 150, "m");
    // Going from 150 to 200, the layer passes b, c and d and ends up behind d. With false as the
    // last argument it stays a layer of its own beside others of equal depth.
    CLayerManager::ChangeLayerDepth(room, mid, 200, false);
    EXPECT_EQ(late->m_pNext, mid);
    // This overload takes the id instead of the pointer. At depth 0 the layer meets "z" and must
    // come to stand before it, at the head of the list.
    CLayerManager::ChangeLayerDepth(room, mid->m_id, 0, false);
    EXPECT_EQ(room->m_Layers.m_pFirst, mid);
    EXPECT_EQ(mid->m_pNext, zero);
    EXPECT_TRUE(IsLayerListInOrder(room));

    // The name lookup ignores case: "B" finds the layer added as "b".
    EXPECT_EQ(CLayerManager::GetLayerFromName(room, "B"), first200);
    // Of several layers at one depth the first in the list is returned. With true as the last
    // argument, none of these three layers, all made by AddLayer, counts as a match.
    EXPECT_EQ(CLayerManager::GetLayerWithDepth(room, 200, false), first200);
    EXPECT_EQ(CLayerManager::GetLayerWithDepth(room, 200, true), nullptr);
    EXPECT_EQ(CLayerManager::GetNthLayerInRoom(room, -1), nullptr);
    // The index counts from 0 at the head: 0 is "m", 1 is "z", both at depth 0. An index below 0
    // or past the end gives null.
    EXPECT_EQ(CLayerManager::GetNthLayerInRoom(room, 1), zero);
    EXPECT_EQ(CLayerManager::GetNthLayerInRoom(room, 99), nullptr);
    EXPECT_EQ(CLayerManager::GetLayerDepth(room, late->m_id), 200);
    EXPECT_EQ(CLayerManager::GetLayerDepth(room, -77), -1);

    CLayerManager::RenameLayer(late, "renamed");
    EXPECT_STREQ(late->m_pName, "renamed");
    // The id is copied first because the layer must not be read once it has been removed.
    const int lateId = late->m_id;
    CLayerManager::RemoveLayer(room, lateId, false);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room, lateId), nullptr);
    // Seven layers were added, a to e, z and m, to a room that had none. One was removed, which
    // leaves 6.
    EXPECT_EQ(CLayerManager::GetNumLayersInRoom(room), 6);
}

// Follows three instances through the ways a depth change can end: a new layer, the old layer
// moved, or a merge with an existing one. Which one applies depends on who else is on the layer,
// how far the depth moves and what already lies at the target depth.
TEST_F(LayerTest, InstancesLiveOnDynamicLayersThatFollowTheirDepth)
{
    StartPlainRoom();
    CRoom* room = Run_Room;
    const int before = CLayerManager::GetNumLayersInRoom(room);

    // Depths 10.7 and 10.2 both lose their fraction and become layer depth 10, so the second
    // instance joins the layer made for the first instead of getting another.
    CInstance* a = room->AddInstance(0, 0, 0, 10.7f);
    CInstance* b = room->AddInstance(0, 0, 0, 10.2f);
    CLayer* ten = LayerOf(room, a);
    ASSERT_NE(ten, nullptr);
    EXPECT_TRUE(ten->m_dynamic);
    EXPECT_EQ(ten->m_depth, 10);
    EXPECT_EQ(LayerOf(room, b), ten);
    EXPECT_EQ(ten->m_Elements.m_Count, 2);
    EXPECT_NE(a->m_instFlags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_EQ(CLayerManager::GetLayerIDForInstance(room, a->m_ID), ten->m_id);

    // With a second instance on it, a depth change of 15 moves the instance
    // to a new dynamic layer; the change is applied between stages.
    b->m_depth = 25.0f;
    g_InstanceChangeDepth.AddUnique(b);
    UpdateActiveLists();
    CLayer* twentyFive = LayerOf(room, b);
    // The change from 10 to 25 is less than 20, yet the old layer must stay where it is, since
    // moving it would drag the other instance along.
    ASSERT_NE(twentyFive, ten);
    EXPECT_EQ(twentyFive->m_depth, 25);
    EXPECT_EQ(ten->m_Elements.m_Count, 1);

    // Alone on its layer and under 20 away: the layer itself moves.
    a->m_depth = 15.0f;
    CLayerManager::ChangeInstanceDepth(room, a);
    EXPECT_EQ(LayerOf(room, a), ten);
    EXPECT_EQ(ten->m_depth, 15);
    EXPECT_TRUE(IsLayerListInOrder(room));

    // Alone and reaching the depth of another dynamic layer: merged into it.
    const int tenId = ten->m_id;
    a->m_depth = 25.0f;
    CLayerManager::ChangeInstanceDepth(room, a);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room, tenId), nullptr);
    EXPECT_EQ(LayerOf(room, a), twentyFive);
    EXPECT_EQ(a->m_layerID, twentyFive->m_id);
    EXPECT_EQ(twentyFive->m_Elements.m_Count, 2);

    // 30 away: off the layer and onto a new one at the depth.
    CInstance* c = room->AddInstance(0, 0, 0, 70.0f);
    CLayer* seventy = LayerOf(room, c);
    const int seventyId = seventy->m_id;
    c->m_depth = 40.0f;
    CLayerManager::ChangeInstanceDepth(room, c);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room, seventyId), nullptr);
    EXPECT_EQ(LayerOf(room, c)->m_depth, 40);

    // Adding an instance bound already changes nothing.
    const int count = twentyFive->m_Elements.m_Count;
    // With the flag cleared, the call cannot tell from the flag that the instance is already
    // bound. An unchanged count shows that it finds the binding another way and adds no second
    // element. The flag is then put back to match the real state.
    a->m_instFlags &= ~INSTANCE_FLAG_ON_LAYER;
    CLayerManager::AddInstanceToLayer(room, twentyFive, a);
    a->m_instFlags |= INSTANCE_FLAG_ON_LAYER;
    EXPECT_EQ(twentyFive->m_Elements.m_Count, count);

    // The last instance off a dynamic layer takes the layer; a named layer stays.
    CLayer* named = CLayerManager::AddLayer(room, 500, "named");
    CInstance* d = room->AddInstance(0, 0, named, 0);
    CLayerManager::RemoveInstance(room, d);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room, named->m_id), named);
    // After removal the instance itself can still be read: its layer id is back at -1 and the flag
    // is clear.
    EXPECT_EQ(d->m_layerID, -1);
    EXPECT_EQ(d->m_instFlags & INSTANCE_FLAG_ON_LAYER, 0u);
    CLayerManager::RemoveInstance(room, c);
    // Two layers are left over: the one at 25, which holds the first two instances, and the named
    // one. Those made at 10, 70 and 40 have gone with their last instance.
    EXPECT_EQ(CLayerManager::GetNumLayersInRoom(room), before + 2);
}

// The order within a layer is live instances first, then other elements, then deactivated
// instances. The test changes activation flags and checks that elements are relinked to keep this
// order.
TEST_F(LayerTest, ElementsOfDeactivatedInstancesStayAtTheTail)
{
    StartPlainRoom();
    CRoom* room = Run_Room;
    CLayer* layer = CLayerManager::AddLayer(room, 0, "mixed");
    CInstance* a = room->AddInstance(0, 0, layer, 0);
    CInstance* b = room->AddInstance(0, 0, layer, 0);
    CLayerSpriteElement* sprite = CLayerManager::GetNewSpriteElement();
    // AddNewElement gives the element its id and returns it. The last argument decides whether the
    // runtime data is set up straight away, which the check on m_bRuntimeDataInitialised below
    // confirms.
    const int spriteId = CLayerManager::AddNewElement(room, layer, sprite, true);
    // Instance elements go to the head; others after the live instances.
    EXPECT_EQ(ElementKinds(layer), (std::vector<int>{2, 2, 4}));
    EXPECT_TRUE(sprite->m_bRuntimeDataInitialised);

    a->m_instFlags |= INSTANCE_FLAG_DEACTIVATED;
    // The flag alone does not move the element, this call does. The list was b, a, sprite and
    // becomes b, sprite, a.
    CLayerManager::UpdateInstanceActivation(room, a);
    EXPECT_EQ(layer->m_Elements.m_pLast->m_type, eLayerElementType_Instance);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(layer->m_Elements.m_pLast)->m_pInstance, a);
    CLayerTileElement* tile = CLayerManager::GetNewTileElement();
    // The tile goes in right behind the last live instance and so before the older sprite, giving
    // b, tile, sprite, a.
    CLayerManager::AddNewElement(room, layer, tile, false);
    EXPECT_EQ(ElementKinds(layer), (std::vector<int>{2, 7, 4, 2}));

    a->m_instFlags &= ~INSTANCE_FLAG_DEACTIVATED;
    b->m_instFlags |= INSTANCE_FLAG_DEACTIVATED;
    // Both flags were changed without telling the layer. This one call puts the whole list right
    // from the flags: a is live again and b goes to the tail.
    CLayerManager::SortDeactivatedInstances(layer);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(layer->m_Elements.m_pLast)->m_pInstance, b);
    b->m_instFlags &= ~INSTANCE_FLAG_DEACTIVATED;
    // A wrong link made while moving elements to the tail could close the list into a ring, and
    // any plain walk such as ElementKinds would then never end.
    EXPECT_FALSE(ElementsHaveLoop(&layer->m_Elements));

    // Looked up by id and name; moved; removed by id with its empty dynamic layer.
    CLayer* found = nullptr;
    EXPECT_EQ(CLayerManager::GetElementFromID(room, spriteId, &found), sprite);
    EXPECT_EQ(found, layer);
    CLayer* dynamic = CLayerManager::AddDynamicLayer(room, 40);
    // Moving keeps the element and its id. Only its layer changes, so the lookup by id must now
    // report the new layer through its out parameter.
    CLayerManager::MoveElement(room, sprite, dynamic);
    EXPECT_EQ(sprite->m_pLayer, dynamic);
    EXPECT_EQ(CLayerManager::GetElementFromID(room, spriteId, &found), sprite);
    EXPECT_EQ(found, dynamic);
    // Saved before the removal, since the dynamic layer goes away together with its only element.
    const int dynamicId = dynamic->m_id;
    CLayerManager::RemoveElement(room, spriteId, true, false);
    EXPECT_EQ(CLayerManager::GetElementFromID(room, spriteId, nullptr), nullptr);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room, dynamicId), nullptr);

    // Adding at a depth without a layer there: only with a dynamic layer.
    // An element that no layer takes goes back to its pool.
    CLayerParticleElement* particles = CLayerManager::GetNewParticleElement();
    // Counted while the element is out of the pool, so giving it back raises the count by exactly
    // one.
    const int pooled = CLayerManager::m_ParticleElementPool.Count();
    EXPECT_EQ(CLayerManager::AddNewElementAtDepth(room, 77, particles, true, false), -1);
    EXPECT_EQ(CLayerManager::m_ParticleElementPool.Count(), pooled + 1);
    // A fresh element is needed because the failed call has already given the first one back, and
    // the old pointer must not be used again.
    particles = CLayerManager::GetNewParticleElement();
    const int id = CLayerManager::AddNewElementAtDepth(room, 77, particles, true, true);
    ASSERT_NE(id, -1);
    EXPECT_TRUE(particles->m_pLayer->m_dynamic);
    EXPECT_EQ(particles->m_pLayer->m_depth, 77);

    // Removing a layer destroys its instances.
    CLayerManager::RemoveLayer(room, layer->m_id, false);
    EXPECT_NE(a->m_instFlags & INSTANCE_FLAG_MARKED, 0u);
    EXPECT_NE(b->m_instFlags & INSTANCE_FLAG_MARKED, 0u);
}

TEST_F(LayerTest, TheLayerUpdateMovesLayersAndStopsAtTheFirstDeactivatedInstance)
{
    StartPlainRoom();
    CRoom* room = Run_Room;
    CLayer* layer = CLayerManager::AddLayer(room, 10, "moving");
    layer->m_hspeed = 2.0f;
    layer->m_vspeed = -1.0f;
    // Puts a background on the layer at either end and returns its CBackHV2 so the test can watch
    // imageIndex. The id is taken from the shared counter by hand because AddElementToLayer is
    // given a finished element.
    auto background = [&](bool atTail) {
        CLayerBackgroundElement* e = CLayerManager::GetNewBackgroundElement();
        e->m_pBackground = new CBackHV2();
        e->m_pBackground->speedType = 1;  // frames per game frame
        e->m_pBackground->imageSpeed = 0.5f;
        e->m_id = CLayerManager::m_CurrentElementID++;
        CLayerManager::AddElementToLayer(room, layer, e, atTail);
        return e->m_pBackground;
    };
    CBackHV2* before = background(false);
    CInstance* sleeper = room->AddInstance(0, 0, layer, 0);
    sleeper->m_instFlags |= INSTANCE_FLAG_DEACTIVATED;
    // Deactivating must come before the second background is added. The sleeper moves to the tail
    // behind the first background, and the second then goes behind the sleeper: before, sleeper,
    // after.
    CLayerManager::UpdateInstanceActivation(room, sleeper);
    CBackHV2* after = background(true);

    // One update adds the speeds once to offsets of 0, giving 2 and -1, and advances the first
    // background by 0.5.
    room->UpdateLayers();
    EXPECT_EQ(layer->m_xoffset, 2.0f);
    EXPECT_EQ(layer->m_yoffset, -1.0f);
    EXPECT_EQ(before->imageIndex, 0.5f);
    EXPECT_EQ(after->imageIndex, 0.0f);  // behind the deactivated instance: not animated
    sleeper->m_instFlags &= ~INSTANCE_FLAG_DEACTIVATED;
}

// The update passes by layers that hold nothing it advances: a background
// keeps animating wherever it is moved, merged or added, and a layer it left
// is passed by again.
TEST_F(LayerTest, TheLayerUpdateFollowsBackgroundsBetweenLayers)
{
    StartPlainRoom();
    CRoom* room = Run_Room;
    CLayer* first = CLayerManager::AddLayer(room, 10, "first");
    CLayer* second = CLayerManager::AddDynamicLayer(room, 20);
    CLayer* merged = CLayerManager::AddDynamicLayer(room, 30);
    // Gives the first layer an element that the update does not advance, so the layer is not empty
    // and yet may be passed by.
    room->AddInstance(0, 0, first, 0);
    CLayerBackgroundElement* e = CLayerManager::GetNewBackgroundElement();
    e->m_pBackground = new CBackHV2();
    e->m_pBackground->speedType = 1;  // frames per game frame
    e->m_pBackground->imageSpeed = 0.25f;
    e->m_id = CLayerManager::m_CurrentElementID++;
    CBackHV2* b = e->m_pBackground;

    // Each of the updates that follow must add exactly one step of 0.25, so imageIndex runs 0,
    // 0.25, 0.5, 0.75. A layer wrongly passed by leaves it a step short, and a background advanced
    // twice puts it a step ahead. These values are exact in binary, so EXPECT_EQ can compare them.
    room->UpdateLayers();
    EXPECT_EQ(b->imageIndex, 0.0f);  // on no layer yet
    CLayerManager::AddElementToLayer(room, merged, e, false);
    room->UpdateLayers();
    EXPECT_EQ(b->imageIndex, 0.25f);
    // With true as the last argument, a dynamic layer that reaches the depth of another dynamic
    // layer hands over its elements instead of standing beside it.
    CLayerManager::ChangeLayerDepth(room, merged, 20, true);  // merged into the second
    ASSERT_EQ(e->m_pLayer, second);
    room->UpdateLayers();
    EXPECT_EQ(b->imageIndex, 0.5f);
    CLayerManager::MoveElement(room, e, first);
    room->UpdateLayers();
    EXPECT_EQ(b->imageIndex, 0.75f);
    // The count is 1 although the layer also holds an instance, so only the background is counted.
    // It must follow the element on every move: too low and the background stops, too high and the
    // layer is walked for nothing.
    EXPECT_EQ(first->m_numSteppedElements, 1);
    EXPECT_EQ(second->m_numSteppedElements, 0);
    CLayerManager::RemoveElement(room, first, e, false);
    EXPECT_EQ(first->m_numSteppedElements, 0);
    // Runs once more with the background gone, to show that the update no longer reaches for it.
    // Its CBackHV2 must not be read from here on.
    room->UpdateLayers();
}

TEST_F(LayerTest, PoolsFillOnFirstUseAndDoubleWhenEmpty)
{
    // A game whose rooms have no layers has filled nothing yet.
    CLayerManager::Close();
    // Taking the first element fills the emptied pool. The checks below show that it comes with
    // neutral values: full scale, opaque, white, and an id of -1 for none given yet.
    CLayerSpriteElement* sprite = CLayerManager::GetNewSpriteElement();
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->m_imageScaleX, 1.0f);
    EXPECT_EQ(sprite->m_imageAlpha, 1.0f);
    EXPECT_EQ(sprite->m_imageBlend, 0xFFFFFFFFu);
    EXPECT_EQ(sprite->m_id, -1);
    CLayerManager::m_SpriteElementPool.ReturnToPool(sprite);

    std::vector<CLayer*> taken;
    std::vector<int> leftAfter;
    // Entry i holds what is left after i + 1 layers were taken. The pool grows by as many as it
    // has made so far: 32 at first, 32 more at the 33rd, then 64 at the 65th.
    for (int i = 0; i < 65; ++i) {
        taken.push_back(CLayerManager::m_LayerPool.GetFromPool());
        leftAfter.push_back(CLayerManager::m_LayerPool.Count());
    }
    EXPECT_EQ(leftAfter[31], 0);
    EXPECT_EQ(leftAfter[32], 31);  // the 33rd took one of 32 new layers
    EXPECT_EQ(leftAfter[63], 0);
    EXPECT_EQ(leftAfter[64], 63);  // the 65th, one of 64
    // Everything taken goes back, so the pool is whole again for later users.
    for (CLayer* l : taken) CLayerManager::m_LayerPool.ReturnToPool(l);

    LinkedList<CTileSlab> slabs;
    CLayerManager::GetTilesFromPool(65, slabs);
    // Tiles come in whole slabs and the number is rounded up. Three slabs for 65 tiles means that
    // one slab holds between 22 and 32.
    EXPECT_EQ(slabs.m_Count, 3);
    while (CTileSlab* s = slabs.m_pFirst) {
        // The slab is unlinked before it goes back to the pool, so the list never points at a slab
        // it no longer holds. Emptying the list also lets the request for 0 tiles below be checked
        // against a count of 0.
        slabs.Remove(s);
        CLayerManager::m_TilePool.ReturnToPool(s);
    }
    CLayerManager::GetTilesFromPool(0, slabs);
    EXPECT_EQ(slabs.m_Count, 0);
}

// Writes six layers out of depth order, then checks the stored template and after it the running
// room copied from it. Elements are put in at the head in both steps, so their order is reversed
// twice.
TEST_F(LayerTest, RoomLayersAreBuiltFromTheFileInDepthOrder)
{
    gamedata::Layer background = NamedLayer("Backdrop", 11, gamedata::LayerType::kBackground, 300);
    background.hspeed = 2.0f;
    background.background.sprite = 4;
    // The top byte is the opacity and the rest the colour: 0x80 becomes 128 / 255, and 0x102030
    // becomes the blend.
    background.background.colour = 0x80102030;

    gamedata::Layer instances = NamedLayer("Instances", 12, gamedata::LayerType::kInstances, 0);
    instances.instances = {100001};

    gamedata::Layer assets = NamedLayer("Assets", 13, gamedata::LayerType::kAssets, 100);
    gamedata::RoomTile tile;
    tile.background = 2;
    tile.width = tile.height = 16;
    assets.tiles = {tile};
    gamedata::LayerSprite sprite;
    sprite.name = "spr_one";
    sprite.sprite = 3;
    sprite.x = 40;
    assets.sprites = {sprite};
    gamedata::LayerSequence sequence;
    sequence.name = "seq_one";
    sequence.sequence = 1;
    assets.sequences = {sequence};

    // A cell of TILE_MIRROR alone has a flag set but tile index 0, so flags have to be masked off
    // before a cell is taken as an index. It is the fourth cell, the first of the second row in a
    // map 3 wide.
    const gamedata::Layer tiles = TileMapLayer("Tiles", 14, 100, 3, 2, {0, 1, 2, TILE_MIRROR, 4, 5});
    const gamedata::Layer path = NamedLayer("Path", 15, gamedata::LayerType::kPath, -100);

    gamedata::Layer effect = NamedLayer("Fx", 16, gamedata::LayerType::kEffect, 50);
    effect.effectType = "_filter_tintfilter";
    effect.params = {{1, "g_TintCol", "#FF0080FF"}, {0, "g_Strength", "0.5"}};

    gamedata::Object o;
    o.name = "obj";
    m_writer.objects = {o};
    gamedata::Room r;
    r.name = "rm";
    r.instances = {At(0, 100001)};
    r.layers = {background, instances, assets, tiles, path, effect};
    m_writer.rooms = {r};
    Load(m_writer);

    // The template is looked at before Start, while no running copy is involved.
    CRoom* stored = Room_Data(0);
    EXPECT_EQ(Depths(stored), (std::vector<int>{-100, 0, 50, 100, 100, 300}));
    // Ids 13 and 14 are both at depth 100 and keep the order they had in the file.
    EXPECT_EQ(Ids(stored), (std::vector<int>{15, 12, 16, 13, 14, 11}));
    // The watermark must reach the highest id in the file, or a layer added at run time could be
    // given an id already in use.
    EXPECT_GE(CLayerManager::m_LayerIDWatermark, 16);

    CLayer* back = CLayerManager::GetLayerFromID(stored, 11);
    ASSERT_EQ(ElementKinds(back), (std::vector<int>{eLayerElementType_Background}));
    const auto* bg = static_cast<CLayerBackgroundElement*>(back->m_Elements.m_pFirst)->m_pBackground;
    EXPECT_EQ(bg->index, 4);
    EXPECT_EQ(bg->blend, 0x102030);
    EXPECT_NEAR(bg->alpha, 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(back->m_hspeed, 2.0f);

    CLayer* asset = CLayerManager::GetLayerFromID(stored, 13);
    // Each element read goes to the head: the template holds them reversed.
    const std::vector<int> fileOrder = {eLayerElementType_Tile, eLayerElementType_Sprite, eLayerElementType_Sequence};
    EXPECT_EQ(ElementKinds(asset), std::vector<int>(fileOrder.rbegin(), fileOrder.rend()));
    CLayer* named = nullptr;
    CLayerElementBase* spriteElement = CLayerManager::GetElementFromName(stored, "SPR_ONE", &named);
    ASSERT_NE(spriteElement, nullptr);
    EXPECT_EQ(named, asset);
    EXPECT_EQ(static_cast<CLayerSpriteElement*>(spriteElement)->m_x, 40.0f);

    CLayer* map = CLayerManager::GetLayerFromID(stored, 14);
    ASSERT_EQ(ElementKinds(map), (std::vector<int>{eLayerElementType_Tilemap}));
    const auto* tilemap = static_cast<CLayerTilemapElement*>(map->m_Elements.m_pFirst);
    EXPECT_EQ(tilemap->m_mapWidth, 3);
    EXPECT_EQ(tilemap->m_pTiles[3], TILE_MIRROR);
    EXPECT_EQ(tilemap->m_pTiles[3] & TILE_INDEX_MASK, 0u);

    CLayer* fx = CLayerManager::GetLayerFromID(stored, 16);
    ASSERT_NE(fx->m_pInitialEffectInfo, nullptr);
    EXPECT_STREQ(fx->m_pInitialEffectInfo->m_pName, "_filter_tintfilter");
    EXPECT_FALSE(fx->m_pInitialEffectInfo->m_bAffectsSingleLayerOnly);
    ASSERT_EQ(fx->m_pInitialEffectInfo->m_numParams, 2);
    // Parameters keep the order in which their names first appear in the file, so the colour comes
    // before the strength.
    const CLayerEffectParam& colour = fx->m_pInitialEffectInfo->m_pParams[0];
    ASSERT_EQ(colour.m_numElements, 4);
    // "#AABBGGRR": the last two digits are the first component.
    EXPECT_FLOAT_EQ(static_cast<float*>(colour.m_pValues)[0], 1.0f);
    EXPECT_FLOAT_EQ(static_cast<float*>(colour.m_pValues)[1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(static_cast<float*>(colour.m_pValues)[2], 0.0f);

    // The running copy binds the stored instance to its element.
    Start();
    CRoom* room = Run_Room;
    // Instances are found by id across the whole game. The id 100001 is the one listed both in the
    // room and in layer 12.
    CInstance* instance = CInstance::ms_ID2Instance.Find(100001);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->m_layerID, 12);
    EXPECT_EQ(CLayerManager::GetLayerIDForInstance(room, 100001), 12);
    EXPECT_EQ(Ids(room), Ids(stored));
    EXPECT_NE(CLayerManager::GetLayerFromID(room, 14), map);  // a copy, not the template's
    // Copying reverses again: the running room has the file's order.
    EXPECT_EQ(ElementKinds(CLayerManager::GetLayerFromID(room, 13)), fileOrder);
}

// Names and tile cells may lie inside the loaded game image or in blocks of their own. Ownership
// flags on layers and elements decide what is freed, and the test mixes both kinds before freeing
// the rooms.
TEST_F(LayerTest, LayersAndElementsFreeOnlyWhatTheyOwnWhateverImageIsLoaded)
{
    StartPlainRoom({NamedLayer("Backdrop", 21, gamedata::LayerType::kBackground, 200),
                    TileMapLayer("Tiles", 22, 100, 2, 1, {1, 2})});

    CLayer* stored = CLayerManager::GetLayerFromID(Room_Data(0), 22);
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->m_ownsName) << "the name lies in the image";
    EXPECT_FALSE(static_cast<CLayerTilemapElement*>(stored->m_Elements.m_pFirst)->m_ownsTiles);
    CLayer* running = CLayerManager::GetLayerFromID(Run_Room, 22);
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->m_pName, stored->m_pName) << "a running copy shares it";
    // Unlike the name, the cells are copied for the running room, so changing a tile there leaves
    // the template as it was.
    EXPECT_TRUE(static_cast<CLayerTilemapElement*>(running->m_Elements.m_pFirst)->m_ownsTiles);
    // Renaming replaces a name shared with the image by one the layer owns, so this layer has to
    // free its name while its neighbour must not.
    CLayerManager::RenameLayer(CLayerManager::GetLayerFromID(Run_Room, 21), "Renamed");
    EXPECT_TRUE(CLayerManager::GetLayerFromID(Run_Room, 21)->m_ownsName);
    ASSERT_NE(CLayerManager::AddLayer(Run_Room, 50, "Added"), nullptr);

    // Rooms freed while no image, or another one, is loaded give back only
    // their own blocks; what lies in the image is not theirs to free.
    uint8_t* const base = g_pWADBaseAddress;
    uint8_t* const end = g_pWADEndAddress;
    // With both bounds null, no address falls inside the image. A test of the address range would
    // take every image pointer for a block to free, so Room_Free has to go by the ownership flags.
    g_pWADBaseAddress = g_pWADEndAddress = nullptr;
    Room_Free();
    // The image is still in memory, so its bounds are put back for whatever runs after the test.
    g_pWADBaseAddress = base;
    g_pWADEndAddress = end;
}

TEST_F(LayerTest, AnEffectParameterKeepsTheLayoutOfItsFirstValue)
{
    gamedata::Layer fx = NamedLayer("Fx", 31, gamedata::LayerType::kEffect, 50);
    fx.effectType = "_filter_tintfilter";
    // Each parameter's values come in two triplets of different types.
    fx.params = {{0, "g_Strength", "0.5"}, {1, "g_Strength", "#FF0080FF"},
                 {1, "g_TintCol", "#FF0080FF"}, {0, "g_TintCol", "0.25"}};
    gamedata::Room r;
    r.name = "rm";
    r.layers = {fx};
    m_writer.rooms = {r};
    Load(m_writer);

    const CLayerEffectInfo* info = CLayerManager::GetLayerFromID(Room_Data(0), 31)->m_pInitialEffectInfo;
    ASSERT_NE(info, nullptr);
    // Four triplets with two names make two parameters. Triplets of the same name are joined as
    // further values of one parameter.
    ASSERT_EQ(info->m_numParams, 2);
    const CLayerEffectParam& strength = info->m_pParams[0];
    ASSERT_EQ(strength.m_numElements, 2) << "one float per value";
    EXPECT_EQ(static_cast<float*>(strength.m_pValues)[0], 0.5f);
    EXPECT_EQ(static_cast<float*>(strength.m_pValues)[1], 0.0f) << "a colour text read as a number";
    const CLayerEffectParam& tint = info->m_pParams[1];
    // The first value is a colour, so every value takes four floats, including the plain number
    // after it: 2 times 4 is 8. Had the size followed each value's own type, the array would hold
    // only 5.
    ASSERT_EQ(tint.m_numElements, 8) << "four floats per value";
    const auto* colours = static_cast<float*>(tint.m_pValues);
    EXPECT_EQ(std::vector<float>(colours, colours + 8),
              (std::vector<float>{1.0f, 128.0f / 255.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}))
        << "a number without \"#\" leaves its colour at 0";
}

TEST_F(LayerTest, DamagedLayerRecordsFailTheLoad)
{
    // A tile map whose cells run past the file, one too large to hold, a
    // negative size and a layer list longer than the file.
    struct Case {
        const char* what;
        uint32_t width, height;
        bool breakList;
    };
    // The 3 by 50 map asks for 150 cells where 6 were written. 0x10000 times 0x10000 is 2^32,
    // which wraps to 0 in 32 bits, so a check on a 32-bit product would let it through. 0xFFFFFFFF
    // reads as -1 when taken as signed.
    const Case kCases[] = {
        {"cells past the file", 3, 50, false},
        {"too many cells", 0x10000, 0x10000, false},
        {"negative width", 0xFFFFFFFFu, 2, false},
        {"layer list past the file", 3, 2, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        gamedata::Layer tiles;
        tiles.name = "Tiles";
        tiles.id = 0x5A5A01;
        tiles.type = gamedata::LayerType::kTilemap;
        // An unusual value, so that the search through the image finds this record and not some
        // other data.
        tiles.tileSet = 0x5A5A02;
        tiles.tilemapWidth = 3;
        tiles.tilemapHeight = 2;
        tiles.cells = {1, 2, 3, 4, 5, 6};
        gamedata::Room r;
        r.name = "rm";
        r.layers = {tiles};
        gamedata::GameDataWriter w;
        w.rooms = {r};
        // The image is written correctly first and damaged in place before it is loaded, so the
        // one broken value is the reason for the failure.
        EXPECT_FALSE(LoadPatched(w, [&](std::vector<uint8_t>& image) {
            const uint32_t set = 0x5A5A02;
            // Looks at aligned words for the tile set number. Width and height are the two words
            // after it, which is why 12 bytes must remain from each position.
            for (size_t at = 0; at + 12 <= image.size(); at += 4) {
                if (std::memcmp(&image[at], &set, 4) != 0) continue;
                if (c.breakList) {
                    // The layer list: a count word right before the record's offset;
                    // the record starts 48 bytes before the tile map data.
                    const uint32_t record = static_cast<uint32_t>(at - 48);
                    // The list is recognised by two words together: a count of 1, as the room has
                    // a single layer, and then the offset of that layer's record. The count alone
                    // would match far too much.
                    for (size_t l = 0; l + 8 <= image.size(); l += 4) {
                        uint32_t count = 0, first = 0;
                        std::memcpy(&count, &image[l], 4);
                        std::memcpy(&first, &image[l + 4], 4);
                        if (count == 1 && first == record) {
                            // About 16.7 million entries of at least one word each, which is far
                            // more than the small image holds.
                            const uint32_t huge = 0x00FFFFFF;
                            std::memcpy(&image[l], &huge, 4);
                            return;
                        }
                    }
                    ADD_FAILURE() << "no layer list";
                    return;
                }
                std::memcpy(&image[at + 4], &c.width, 4);
                std::memcpy(&image[at + 8], &c.height, 4);
                return;
            }
            // Reached only if the tile set number was not found. It tells a broken test setup
            // apart from a loader that accepts damaged data.
            ADD_FAILURE() << "no tile map";
        }));
    }
}

TEST(LayerFunctions, TheTableRegistersEveryRowInOrder)
{
    // Offsets are counted from here, so functions registered earlier do not matter.
    const int before = the_numb;
    CLayerManager::InitLayerFunctions();
    EXPECT_EQ(the_numb - before, 183);
    struct Row {
        int offset;
        const char* name;
        int args;
    };
    // Samples from the first row, 0, to the last, 182. A row added, dropped or swapped shifts the
    // ones after it, and the names at these offsets no longer fit.
    const Row kRows[] = {
        {0, "layer_get_id", 1},           {3, "layer_create", 2},
        {26, "layer_get_target_room", 0}, {52, "layer_background_sprite", 2},
        {53, "layer_background_change", 2}, {89, "instance_activate_layer", 1},
        {108, "tilemap_set_width", 1},    {134, "layer_tile_exists", 2},
        {182, "sequence_instance_exists", 1},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        const char* name = nullptr;
        TRoutine handler = nullptr;
        // No row has -99 arguments, so a lookup that leaves the value unset cannot pass by chance.
        int args = -99;
        ASSERT_TRUE(Code_Function_GET_the_function(before + r.offset, &name, &handler, &args));
        EXPECT_STREQ(name, r.name);
        EXPECT_EQ(args, r.args);
    }
    const char* name = nullptr;
    TRoutine sprite = nullptr, change = nullptr;
    int args = 0;
    Code_Function_GET_the_function(before + 52, &name, &sprite, &args);
    Code_Function_GET_the_function(before + 53, &name, &change, &args);
    // Two names, one handler: a change to that routine affects both script functions.
    EXPECT_EQ(sprite, change);
    FINALIZE_Code_Function();
}

}  // namespace
}  // namespace rooms_test
