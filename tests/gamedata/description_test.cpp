// The JSON description gives the same file as the writer's structs, and bad
// descriptions are refused with the member at fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gamedata/Description.h"

namespace {

namespace fs = std::filesystem;

// Runs one description through a fresh writer and returns the built bytes, so a fault thrown by
// either ReadDescription or Build reaches the caller. The debug part is read but dropped, since
// Build covers only the main file.
std::vector<uint8_t> FromJson(const std::string& json, const fs::path& dir = ".") {
  gamedata::GameDataWriter w;
  std::optional<gamedata::DebugDataWriter> debug;
  gamedata::ReadDescription(json, dir, w, debug);
  return w.Build();
}

// Builds one file twice, from JSON and from structs, and compares the whole images, so a single
// wrong byte, offset or default fails. A member given on one side only would have to equal the
// other side's default.
TEST(GameDataDescription, MatchesTheStructsByteForByte) {
  fs::path dir = fs::path(::testing::TempDir()) / "gamedata_description";
  fs::create_directories(dir / "pages");
  // The folder must exist first, because ofstream does not create it. The unnamed stream closes at
  // the end of this statement, so the four bytes are on disk before the description is read.
  std::ofstream(dir / "pages" / "p0.png", std::ios::binary) << "PNG!";

  // Large unsigned numbers are written in decimal because JSON has no hex form: 3221225472 is
  // 0xC0000000 and 4294967295 is 0xFFFFFFFF. A null in a list stands for an empty slot and still
  // takes an index.
  const std::string json = R"({
    "header": {"projectName": "Calc", "displayName": "Dose", "configName": null,
               "guid": "000102030405060708090a0b0c0d0e0f", "roomOrder": [1]},
    "options": {"flags": 16, "constants": [{"name": "VersionMajor", "value": "2"}]},
    "code": [{"name": "a", "words": [3221225472, 2684354560]}, {"name": "b", "hex": "00 00 00 00"}],
    "variables": [{"name": "v", "kind": -5, "refs": [{"code": 0, "at": 0}]}],
    "functions": [{"name": "f"}],
    "localNames": [{"function": "a", "names": ["i"]}],
    "scripts": [null, {"name": "s", "code": 1, "constructor": true}],
    "objects": [{"name": "o", "parent": -1, "points": [{"x": 1, "y": 2.5}],
                 "events": [{"type": 3, "sub": 1, "code": 0}]}],
    "rooms": [null, {"name": "r", "colour": 4294967295, "backgrounds": [{"visible": true}],
                     "layers": [{"name": "L", "type": 4, "tileSet": 0, "tilemapWidth": 1,
                                 "tilemapHeight": 1, "cells": [7]}]}],
    "timelines": [{"name": "t", "moments": [{"step": 2, "code": 1}]}],
    "texturePages": [{"srcWidth": 4, "texture": 0}],
    "textures": [{"width": 4, "height": 4, "file": "pages/p0.png"}],
    "textureGroupVersion": 0,
    "textureGroups": [{"name": "g", "folder": "pages", "extension": null, "loadType": 1, "textures": [0],
                       "sprites": [2], "spines": [3], "fonts": [4], "tilesets": [5, 6]}],
    "embeddedImages": [{"name": "fallbacktexture", "pageEntry": 0}],
    "features": ["x"],
    "chunks": [{"tag": "ZZZZ", "hex": "01", "padToFour": false}]
  })";

  gamedata::GameDataWriter w;
  w.header.projectName = "Calc";
  w.header.displayName = "Dose";
  // The counterpart of the JSON null: the optional is emptied. Without this line the struct would
  // keep whatever default it starts with.
  w.header.configName.reset();
  // Byte i holds the value i, matching the digit pairs 00, 01 up to 0f read left to right, so a
  // reader that swapped GUID fields would be caught.
  for (int i = 0; i < 16; ++i) w.header.guid[i] = static_cast<uint8_t>(i);
  w.header.roomOrder = std::vector<int32_t>{1};
  w.options.flags = 16;
  w.options.constants = {{"VersionMajor", "2"}};
  // Words become bytes with the low byte first: 0xC0000000 gives 0, 0, 0, 0xC0. The hex form of
  // the second entry allows spaces between its digit pairs.
  w.code = {{.name = "a", .bytecode = {0, 0, 0, 0xC0, 0, 0, 0, 0xA0}}, {.name = "b", .bytecode = {0, 0, 0, 0}}};
  w.variables = {{.name = "v", .kind = -5, .refs = {{0, 0}}}};
  w.functions = {{.name = "f"}};
  w.localNames = {{"a", {"i"}}};
  w.scripts = {std::nullopt, gamedata::Script{"s", 1, true}};
  gamedata::Object o{.name = "o"};
  o.points = {{1.0f, 2.5f}};
  o.events = {{3, 1, 0}};
  w.objects = {o};
  gamedata::Room r{.name = "r", .colour = 0xFFFFFFFF};
  r.backgrounds = {{.visible = true}};
  r.layers = {{.name = "L", .type = gamedata::LayerType::kTilemap, .tileSet = 0, .tilemapWidth = 1,
               .tilemapHeight = 1, .cells = {7}}};
  w.rooms = {std::nullopt, r};
  w.timelines = {gamedata::Timeline{"t", {{2, 1}}}};
  w.texturePages = {{.srcWidth = 4, .texture = 0}};
  // The four bytes written to p0.png above; the description names the file by a path relative to
  // the folder passed in.
  w.textures = {{.width = 4, .height = 4, .data = {'P', 'N', 'G', '!'}}};
  w.textureGroupVersion = 0;
  w.textureGroups = {{.name = "g", .folder = "pages", .extension = std::nullopt, .loadType = 1, .textures = {0},
                      .sprites = {2}, .spines = {3}, .fonts = {4}, .tilesets = {5, 6}}};
  w.embeddedImages = {{"fallbacktexture", 0}};
  w.features = {"x"};
  // The false matters on both sides: with padding, the single byte would grow to four.
  w.AddRawChunk("ZZZZ", {1}, false);

  // EXPECT rather than ASSERT lets the folder be removed after a mismatch. The files must stay
  // until FromJson has returned.
  EXPECT_EQ(FromJson(json, dir), w.Build());
  fs::remove_all(dir);
}

// Each description must be refused with a GameDataError whose text contains the given fault. Only
// a part of the message is compared, so its surrounding words may change freely.
TEST(GameDataDescription, BadDescriptionsNameTheirFault) {
  struct Case {
    const char* json;
    const char* fault;
  };
  // Faults in nested members carry a path built from member names and list indices, such as
  // objects[0].visible. The value 300 is a proper integer but does not fit the one byte that holds
  // the version, so it gets a different message from the text "17".
  const Case kCases[] = {
      {R"({"header": {"projectNam": "x"}})", "unknown member \"projectNam\""},
      {R"({"header": {"version": "17"}})", "header.version: expected an integer"},
      {R"({"header": {"version": 300}})", "header.version: integer out of range"},
      {R"({"objects": [{"visible": 1}]})", "objects[0].visible: expected true or false"},
      {R"({"rooms": [{"layers": [{"type": 7}]}]})", "layer type is 1 to 6"},
      {R"({"textures": [{"file": "../secret.png"}]})", "must not leave the data folder"},
      {R"({"textures": [{"file": "/etc/passwd"}]})", "must be a relative path"},
      {R"({"textures": [{"file": "missing.png"}]})", "cannot read"},
      {R"({"code": [{"hex": "abc"}]})", "odd number of hex digits"},
      {R"({"code": [{"hex": "00", "words": [0]}]})", "one way only"},
      {R"({"chunks": [{"tag": "LONGER"}]})", "four letters"},
      {R"({"header": {"guid": "00"}})", "expected 16 bytes"},
      {R"({"header": {}} trailing)", "text after the end"},
      {R"({"header": )", "not valid JSON"},
      {R"([1, 2])", "expected an object"},
  };
  for (const Case& c : kCases) {
    // Only GameDataError is caught here. Another exception type would leave the loop and fail the
    // test without trying the cases after it.
    try {
      FromJson(c.json);
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const gamedata::GameDataError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos)
          << c.json << " -> " << e.what();
    }
  }
}

TEST(GameDataDescription, DebugDataIsReadWhenGiven) {
  gamedata::GameDataWriter w;
  std::optional<gamedata::DebugDataWriter> debug;
  // The second code entry is an empty object: it must still take its place in the list, or later
  // entries would move to the wrong index.
  gamedata::ReadDescription(R"({"debug": {"code": [{"source": "a", "pairs": [[0, 0]]}, {}],
                                           "instanceNames": ["i"]}})",
                            ".", w, debug);
  ASSERT_TRUE(debug.has_value());
  // Fatal on purpose, because the lines below index both entries.
  ASSERT_EQ(debug->code.size(), 2u);
  EXPECT_EQ(debug->code[0].source, "a");
  EXPECT_EQ(debug->code[0].pairs.size(), 1u);
  // A source that was left out stays an empty optional, which differs from a source given as "".
  EXPECT_FALSE(debug->code[1].source.has_value());
  EXPECT_EQ(debug->instanceNames, std::vector<std::string>{"i"});

  std::optional<gamedata::DebugDataWriter> none;
  // An empty object is a valid description, and without a "debug" member the optional stays unset.
  gamedata::ReadDescription("{}", ".", w, none);
  EXPECT_FALSE(none.has_value());
}

}  // namespace
