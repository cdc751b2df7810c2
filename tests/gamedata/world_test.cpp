// Objects with their events, timelines, rooms and room layers.
#include <gtest/gtest.h>

#include "gamedata/GameDataWriter.h"
#include "image_walker.h"

using gamedata::GameDataWriter;
using gamedata_test::Image;

namespace {

// The code index of an action list's first action.
uint32_t ActionCode(const Image& img, uint32_t actionList) {
  // An action list is a count followed by offsets, so the word after the count leads to the first
  // action, whose code index is at byte 32. This check does not stop the helper, so an empty list
  // is reported and the reads still go on.
  EXPECT_GE(img.U32(actionList), 1u);
  return img.U32(img.U32(actionList + 4) + 32);
}

TEST(GameDataObjects, RecordPhysicsBlockFollowsTheVersion) {
  struct Case {
    uint8_t version;
    uint32_t eventsAt;  // offset of the event-type count in the record
  };
  // Before 6: no physics block; 6-8: nine words then the points; 9 and later
  // also friction, awake and kinematic.
  const Case kCases[] = {{5, 36}, {8, 36 + 36 + 16}, {17, 36 + 48 + 16}};
  // The record starts with nine words, 36 bytes. Version 8 adds 36 bytes of physics and two points
  // of 8 bytes, so the events start at 88; version 17 has 48 bytes of physics, so they start at
  // 100.
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    GameDataWriter w;
    w.header.version = c.version;
    gamedata::Object o{.name = "obj_grid", .sprite = 3, .visible = false, .managed = true,
                       .solid = true, .depth = -10, .persistent = true, .parent = 0, .mask = -1};
    o.usesPhysics = true;
    o.shape = 2;
    o.density = 1.5f;
    o.friction = 0.7f;
    o.kinematic = true;
    o.points = {{1.0f, 2.0f}, {3.0f, 4.0f}};
    // The empty first slot moves the object to index 1, so the test also shows that gaps stay in
    // the list as zero offsets.
    w.objects = {std::nullopt, o};
    Image img(w.Build());
    ASSERT_EQ(img.Error(), "");
    std::vector<uint32_t> objs = img.List(img.Find("OBJT").at);
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(objs[0], 0u);
    uint32_t r = objs[1];
    EXPECT_EQ(img.Ref(r), "obj_grid");
    // The words after the name in record order, from sprite to mask. The differing values for
    // depth, sprite and mask make a swap of those fields visible, and the flags are written as
    // whole words.
    const int32_t kWords[] = {3, 0, 1, 1, -10, 1, 0, -1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(img.I32(r + 4 + 4 * i), kWords[i]) << i;
    if (c.version >= 6) {
      EXPECT_EQ(img.U32(r + 36), 1u);
      EXPECT_EQ(img.I32(r + 44), 2);
      EXPECT_EQ(img.F32(r + 48), 1.5f);
      EXPECT_EQ(img.U32(r + 68), 2u);  // point count
      // The points follow the physics words directly: 36 + 36 = 72 before version 9, and 36 + 48 =
      // 84 from then on.
      uint32_t pts = r + (c.version >= 9 ? 84 : 72);
      if (c.version >= 9) {
        EXPECT_EQ(img.F32(r + 72), 0.7f);
        EXPECT_EQ(img.U32(r + 80), 1u);
      }
      // Byte 12 is the y of the second point, so a wrong start or point size shows up here.
      EXPECT_EQ(img.F32(pts + 12), 4.0f);
    }
    // Reading 15 at the computed offset shows that the physics block has exactly the expected
    // size, as a shift would hit another field.
    EXPECT_EQ(img.U32(r + c.eventsAt), 15u);
  }
}

TEST(GameDataObjects, EventsAreListedByTypeWithTheirCodeIndex) {
  GameDataWriter w;
  gamedata::Object o{.name = "obj"};
  // Deliberately out of type order, with type 8 split by another type, so the writer has to group
  // the events.
  o.events = {{8, 0, 11}, {0, 0, 4}, {8, 64, 12}, {7, 10, 13}, {14, 0, 14}};
  w.objects = {o};
  Image img(w.Build());
  // Nine leading words and the twelve physics words of the default version; with no points the
  // event types start at byte 84.
  uint32_t events = img.List(img.Find("OBJT").at)[0] + 36 + 48 + 0;  // no points
  ASSERT_EQ(img.U32(events), 15u);
  struct Want {
    uint32_t type;
    std::vector<std::pair<uint32_t, uint32_t>> subAndCode;
  };
  // Type 1 stands for the types without events, which still get a list with a count of zero.
  // Within type 8 the events keep the order in which they were added.
  const Want kWant[] = {{0, {{0, 4}}}, {1, {}}, {7, {{10, 13}}}, {8, {{0, 11}, {64, 12}}}, {14, {{0, 14}}}};
  for (const Want& want : kWant) {
    SCOPED_TRACE(want.type);
    std::vector<uint32_t> list = img.List(img.U32(events + 4 + 4 * want.type));
    ASSERT_EQ(list.size(), want.subAndCode.size());
    for (size_t k = 0; k < list.size(); ++k) {
      EXPECT_EQ(img.U32(list[k]), want.subAndCode[k].first);
      // An event record is its subtype followed by the action list itself, so the list's position
      // is passed without reading an offset.
      EXPECT_EQ(ActionCode(img, list[k] + 4), want.subAndCode[k].second);
    }
  }

  // The lists cover types 0 to 14, so 15 is the first value out of range.
  w.objects[0]->events.push_back({15, 0, 1});
  EXPECT_THROW(w.Build(), gamedata::GameDataError);
}

TEST(GameDataTimelines, MomentsCarryStepAndActionList) {
  GameDataWriter w;
  // Steps are given out of order and one is negative, so sorting or clamping them would be
  // noticed.
  w.timelines = {gamedata::Timeline{"tl", {{0, 5}, {10, 6}, {-3, 7}}}, std::nullopt};
  Image img(w.Build());
  std::vector<uint32_t> tls = img.List(img.Find("TMLN").at);
  ASSERT_EQ(tls.size(), 2u);
  EXPECT_EQ(tls[1], 0u);
  EXPECT_EQ(img.Ref(tls[0]), "tl");
  EXPECT_EQ(img.U32(tls[0] + 4), 3u);
  // Moments are stored in place after the count, eight bytes each: the step, then an offset. The
  // second one therefore starts at 8 + 8.
  EXPECT_EQ(img.I32(tls[0] + 8 + 8), 10);
  // Here the action list is reached through a stored offset, unlike in an event record, where it
  // lies inside the record.
  EXPECT_EQ(ActionCode(img, img.U32(tls[0] + 8 + 12)), 6u);
  EXPECT_EQ(img.I32(tls[0] + 8 + 16), -3);
  EXPECT_EQ(ActionCode(img, img.U32(tls[0] + 8 + 20)), 7u);
}

TEST(GameDataRooms, RecordAndItsLists) {
  GameDataWriter w;
  gamedata::Room r{.name = "rm_main", .caption = "Calc", .width = 1024, .speed = 60,
                   .persistent = true, .colour = 0x102030, .showColour = false,
                   .creationCode = 9, .flags = 0x20001};
  // The slot can be assigned without adding one first, because a room starts with its full set of
  // eight backgrounds; the same holds for the views.
  r.backgrounds[7] = {.visible = true, .index = 2, .x = -4, .stretch = true};
  r.views[1] = {.visible = true, .viewW = 320, .object = 5};
  r.instances = {{.x = 10, .y = 20, .object = 1, .id = 100007, .creationCode = 2, .scaleX = 2.0f,
                  .imageIndex = 3, .colour = 0x80FFFFFF, .angle = 90.0f, .preCreateCode = 4}};
  r.tiles = {{.x = 1, .background = 6, .width = 16, .id = 10000005, .colour = 0x40000000}};
  r.physics = true;
  r.gravityY = 9.5f;
  w.rooms = {std::nullopt, r};
  Image img(w.Build());
  ASSERT_EQ(img.Error(), "");
  std::vector<uint32_t> rooms = img.List(img.Find("ROOM").at);
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[0], 0u);
  uint32_t p = rooms[1];
  EXPECT_EQ(img.Ref(p), "rm_main");
  EXPECT_EQ(img.Ref(p + 4), "Calc");
  EXPECT_EQ(img.I32(p + 8), 1024);
  // The height was not set, so this checks the default next to a width that was.
  EXPECT_EQ(img.I32(p + 12), 480);
  EXPECT_EQ(img.I32(p + 16), 60);
  EXPECT_EQ(img.U32(p + 20), 1u);
  EXPECT_EQ(img.U32(p + 24), 0x102030u);
  EXPECT_EQ(img.U32(p + 28), 0u);
  EXPECT_EQ(img.I32(p + 32), 9);
  EXPECT_EQ(img.U32(p + 36), 0x20001u);
  EXPECT_EQ(img.U32(p + 56), 1u);
  EXPECT_EQ(img.F32(p + 80), 9.5f);
  EXPECT_EQ(img.F32(p + 84), 0.1f);
  EXPECT_EQ(img.U32(p + 92), 0u);  // no sequences
  // The header takes the highest instance and tile ids from the rooms, so changing an id in a room
  // also changes GEN8.
  EXPECT_EQ(img.Word("GEN8", 3), 100007u);
  EXPECT_EQ(img.Word("GEN8", 4), 10000005u);

  std::vector<uint32_t> bgs = img.List(img.U32(p + 40));
  ASSERT_EQ(bgs.size(), 8u);
  // Records lie one after another, so the distance between two offsets is the record size: ten
  // words.
  EXPECT_EQ(bgs[7] - bgs[6], 40u);
  // Only slot 7 was filled in, so the values not set above, such as the tiling flags, are the
  // defaults of a background.
  const int32_t kBg[] = {1, 0, 2, -4, 0, 1, 1, 0, 0, 1};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(img.I32(bgs[7] + 4 * i), kBg[i]) << i;

  std::vector<uint32_t> views = img.List(img.U32(p + 44));
  ASSERT_EQ(views.size(), 8u);
  EXPECT_EQ(views[2] - views[1], 56u);
  // Just three members were set: visible, the view width 320 and the object 5. The rest are
  // defaults, with -1 for both speeds.
  const int32_t kView[] = {1, 0, 0, 320, 480, 0, 0, 640, 480, 32, 32, -1, -1, 5};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(img.I32(views[1] + 4 * i), kView[i]) << i;

  std::vector<uint32_t> insts = img.List(img.U32(p + 48));
  ASSERT_EQ(insts.size(), 1u);
  uint32_t n = insts[0];
  EXPECT_EQ(img.I32(n + 12), 100007);
  EXPECT_EQ(img.I32(n + 16), 2);
  EXPECT_EQ(img.F32(n + 20), 2.0f);
  EXPECT_EQ(img.I32(n + 32), 3);
  // Read unsigned, as the top byte is in use and the value would be negative as a signed word.
  EXPECT_EQ(img.U32(n + 36), 0x80FFFFFFu);
  EXPECT_EQ(img.F32(n + 40), 90.0f);
  EXPECT_EQ(img.I32(n + 44), 4);

  std::vector<uint32_t> tiles = img.List(img.U32(p + 52));
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(img.I32(tiles[0] + 8), 6);
  EXPECT_EQ(img.I32(tiles[0] + 32), 10000005);
  EXPECT_EQ(img.U32(tiles[0] + 44), 0x40000000u);

  // A room without layers still points at a real list with a count of zero. A zero offset would
  // make List take the frame tag as a count and fail.
  EXPECT_EQ(img.List(img.U32(p + 88)).size(), 0u);
}

TEST(GameDataRooms, LayersByType) {
  GameDataWriter w;
  gamedata::Room r{.name = "rm"};
  gamedata::Layer bg{.name = "Background", .id = 10, .type = gamedata::LayerType::kBackground,
                     .depth = 100, .x = 1.5f, .effectEnabled = true, .effectType = "_filter_tint"};
  // The repeated name checks that parameters are kept as a sequence and not merged by name; the
  // missing value checks that it is written as a null reference.
  bg.params = {{1, "g_TintCol", "#FF0000FF"}, {1, "g_TintCol", "#00FF0080"}, {2, "tex", std::nullopt}};
  bg.background = {.sprite = 4, .htiled = true, .colour = 0x7F00FF00, .imageSpeed = 0.5f, .speedType = 1};
  gamedata::Layer inst{.name = "Instances", .id = 11, .depth = 0, .instances = {100001, 100002}};
  gamedata::Layer assets{.name = "Assets", .id = 12, .type = gamedata::LayerType::kAssets};
  assets.tiles = {{.x = 1}, {.x = 2}};
  assets.sprites = {{.name = "s", .sprite = 8, .angle = 45.0f}};
  assets.sequences = {{.name = "q", .sequence = 2, .headPosition = 3.0f}};
  // The number of cells must equal width times height, here 2 * 2 = 4.
  gamedata::Layer map{.name = "Tiles", .id = 13, .type = gamedata::LayerType::kTilemap,
                      .tileSet = 0, .tilemapWidth = 2, .tilemapHeight = 2, .cells = {1, 2, 3, 4}};
  gamedata::Layer fx{.name = "Fx", .id = 14, .type = gamedata::LayerType::kEffect};
  r.layers = {bg, inst, assets, map, fx};
  w.rooms = {r};
  Image img(w.Build());
  ASSERT_EQ(img.Error(), "");
  // Two steps: the room list gives the record, and the word at byte 88 of the record gives the
  // offset of the layer list.
  std::vector<uint32_t> layers = img.List(img.U32(img.List(img.Find("ROOM").at)[0] + 88));
  ASSERT_EQ(layers.size(), 5u);

  uint32_t l = layers[0];
  EXPECT_EQ(img.Ref(l), "Background");
  EXPECT_EQ(img.I32(l + 4), 10);
  EXPECT_EQ(img.I32(l + 8), 1);
  EXPECT_EQ(img.I32(l + 12), 100);
  EXPECT_EQ(img.F32(l + 16), 1.5f);
  EXPECT_EQ(img.U32(l + 32), 1u);
  EXPECT_EQ(img.U32(l + 36), 1u);
  EXPECT_EQ(img.Ref(l + 40), "_filter_tint");
  EXPECT_EQ(img.U32(l + 44), 3u);
  EXPECT_EQ(img.I32(l + 48), 1);
  EXPECT_EQ(img.Ref(l + 52), "g_TintCol");
  EXPECT_EQ(img.Ref(l + 56), "#FF0000FF");
  EXPECT_EQ(img.U32(l + 52), img.U32(l + 64));  // one name, one string
  EXPECT_EQ(img.U32(l + 80), 0u);               // no value
  // The data for the layer's type comes after the parameters, so its position depends on their
  // number: 48 bytes of common fields and three parameters of 12 bytes put it at byte 132.
  uint32_t data = l + 48 + 3 * 12;
  const uint32_t kBg[] = {1, 0, 4, 1, 0, 0, 0x7F00FF00u};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(img.U32(data + 4 * i), kBg[i]) << i;
  EXPECT_EQ(img.F32(data + 32), 0.5f);
  EXPECT_EQ(img.I32(data + 36), 1);

  l = layers[1];
  EXPECT_EQ(img.I32(l + 8), 2);
  // Without an effect the name is a null reference and there are no parameters, so the type's data
  // starts right at byte 48 for this layer and those after it.
  EXPECT_EQ(img.U32(l + 40), 0u);  // no effect
  EXPECT_EQ(img.U32(l + 48), 2u);
  // The instance ids follow their count directly, without an offset list, so the second is at 48 +
  // 4 + 4.
  EXPECT_EQ(img.I32(l + 56), 100002);

  l = layers[2];
  // An asset layer holds offsets of separate lists for tiles, sprites and sequences, in that
  // order.
  std::vector<uint32_t> tiles = img.List(img.U32(l + 48));
  std::vector<uint32_t> sprites = img.List(img.U32(l + 52));
  std::vector<uint32_t> seqs = img.List(img.U32(l + 56));
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(img.I32(tiles[1]), 2);
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_EQ(img.Ref(sprites[0]), "s");
  EXPECT_EQ(img.I32(sprites[0] + 4), 8);
  EXPECT_EQ(img.F32(sprites[0] + 40), 45.0f);
  ASSERT_EQ(seqs.size(), 1u);
  EXPECT_EQ(img.I32(seqs[0] + 4), 2);
  EXPECT_EQ(img.F32(seqs[0] + 36), 3.0f);

  l = layers[3];
  // The tile set and the two sizes come before the cells, which keep the order they were given in.
  const int32_t kMap[] = {0, 2, 2, 1, 2, 3, 4};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(img.I32(l + 48 + 4 * i), kMap[i]) << i;
  // The tile layer takes 48 bytes of common fields and seven words of data, so no gap is left
  // before the next layer.
  EXPECT_EQ(layers[4] - layers[3], 48u + 28u);  // the effect layer follows directly

  // Three cells no longer fill two by two, and Build refuses the room rather than write a short
  // map.
  w.rooms[0]->layers[3].cells.pop_back();
  EXPECT_THROW(w.Build(), gamedata::GameDataError);
}

}  // namespace
