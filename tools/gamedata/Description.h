// Reading a game description written in JSON into the writers.
//
// The description's members mirror the writer's structs (GameDataWriter.h,
// DebugDataWriter.h) under the same names: "header", "options",
// "languageStrings", "languages", "extensions", "scripts", "code",
// "variableCounts", "variables", "functions", "localNames", "globalScripts",
// "gameEndScripts", "features", "objects", "timelines", "rooms", "paths",
// "texturePages", "textures", "textureGroupVersion", "textureGroups",
// "embeddedImageVersion", "embeddedImages", "animCurves", "sequences", "shaders" ("sources" as eight texts or
// nulls, "attributes", "blocks" and "extra" as hex strings), "sounds", "audioGroups" (names), "audio"
// (embedded-audio entries as bytes or null), "fonts" (glyphs as {"char", "x", "y", "w", "h",
// "shift", "offset", "kerning": [[other, amount], ...]}), "sprites" (masks
// and a non-bitmap "body" as hex strings, "sequence" as a sequence and
// "nineSlice" as an object of its members), "rasterisedFonts"
// ({"name", "file", "size", "first", "last", "bold", "italic"}: a font file
// rasterised onto a page of its own), "chunks" ({"tag", bytes, "padToFour"}) and
// "debug" ({"code": [{"source", "pairs": [[offset, index], ...]}],
// "instanceNames"}). Entries of index lists may be null (an empty slot);
// optional texts may be null (no string). Bytes are a hex string ("hex"), a
// list of 32-bit words ("words", code only) or a file ("file"), a relative
// path that must stay inside the data folder. Unknown members are errors, so
// that a misspelt name never falls back to a default silently.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "gamedata/DebugDataWriter.h"
#include "gamedata/GameDataWriter.h"

namespace gamedata {

// Fills `writer` (and `debug`, when the description has debug data); throws
// GameDataError naming the member at fault.
void ReadDescription(std::string_view json, const std::filesystem::path& dataDir,
                     GameDataWriter& writer, std::optional<DebugDataWriter>& debug);

}  // namespace gamedata
