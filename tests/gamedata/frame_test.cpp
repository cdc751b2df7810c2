// Frame, string table, header and the small list chunks.
#include <gtest/gtest.h>

#include <set>

#include "gamedata/GameDataWriter.h"
#include "image_walker.h"

using gamedata::GameDataWriter;
using gamedata_test::Image;

namespace {

// Collects the tags in file order, so one vector comparison checks both which chunks exist and
// where they stand.
std::vector<std::string> Tags(const Image& img) {
  std::vector<std::string> tags;
  for (const auto& c : img.Chunks()) tags.push_back(c.tag);
  return tags;
}

// The raw chunks are added as TGIN, SPRT, ZZZZ but come out among the others by tag, so the file
// order does not follow the order of the calls.
TEST(GameDataFrame, ChunksAreAlignedCoverTheFileAndKeepTheirOrder) {
  GameDataWriter w;
  w.rooms.push_back(gamedata::Room{.name = "rm"});
  w.objects.push_back(gamedata::Object{.name = "obj"});
  w.code.push_back({.name = "c"});
  w.textures.push_back({.width = 4, .height = 4, .data = {1, 2, 3}});  // odd length, padded
  w.texturePages.push_back({});
  w.AddRawChunk("TGIN", {9, 9});
  w.AddRawChunk("SPRT", {1});
  w.AddRawChunk("ZZZZ", {});
  Image img(w.Build());
  // An empty error means the walker stepped from byte 8 to the exact end of the file, each chunk
  // starting where the one before ended and on a multiple of four.
  ASSERT_EQ(img.Error(), "");
  // Header first; sprites before texture groups before textures; page
  // entries before textures; unknown tags last.
  EXPECT_EQ(Tags(img), (std::vector<std::string>{"GEN8", "OPTN", "SPRT", "OBJT", "ROOM", "TPAG",
                                                 "TGIN", "CODE", "STRG", "TXTR", "ZZZZ"}));
  // The padding counts as part of a chunk's stored length.
  for (const auto& c : img.Chunks()) EXPECT_EQ(c.len % 4, 0u) << c.tag;
  // One byte was added, so three bytes of padding bring it to four.
  EXPECT_EQ(img.Find("SPRT").len, 4u);
  // A raw chunk with no data is still written, as a bare tag and length.
  EXPECT_EQ(img.Find("ZZZZ").len, 0u);
}

TEST(GameDataFrame, DeliberatelyBrokenFiles) {
  GameDataWriter w;
  w.formTag = "MROF";
  std::vector<uint8_t> reversed = w.Build();
  EXPECT_EQ(std::string(reversed.begin(), reversed.begin() + 4), "MROF");
  // The walker accepts either frame tag but reads lengths low byte first, so a clean walk shows
  // that only the tag was changed and not the byte order.
  EXPECT_EQ(Image(reversed).Error(), "");

  GameDataWriter odd;
  // Three unpadded bytes after an aligned header leave the next chunk at an offset with remainder
  // 3.
  odd.AddRawChunk("ZZZA", {1, 2, 3}, /*padToFour=*/false);
  // This second chunk is needed: the walker tests alignment only where another header starts, so
  // an unpadded last chunk would pass unnoticed.
  odd.AddRawChunk("ZZZB", {});
  Image img(odd.Build());
  EXPECT_NE(img.Error().find("not aligned"), std::string::npos) << img.Error();

  std::vector<uint8_t> whole = GameDataWriter().Build();
  std::vector<uint8_t> cut = gamedata::Truncate(whole, 20);
  ASSERT_EQ(cut.size(), 20u);
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
  // A length beyond the end leaves the size as it is; Truncate does not extend the file.
  EXPECT_EQ(gamedata::Truncate(whole, whole.size() + 10).size(), whole.size());
  // The frame still states the length of the whole file, which cannot equal the 12 bytes left
  // after the first 8. The exact message is left open because a later fault found in the walk
  // replaces an earlier one.
  EXPECT_NE(Image(cut).Error(), "");

  GameDataWriter gen7;
  gen7.header.tag = "GEN7";
  EXPECT_EQ(Image(gen7.Build()).Chunks().front().tag, "GEN7");

  // A tag of seven letters is refused at the call itself, before any Build.
  EXPECT_THROW(GameDataWriter().AddChunk("TOOLONG"), gamedata::GameDataError);
}

// Follows strings from both ends: the table in STRG points at length words, while references
// elsewhere point at the text four bytes later.
TEST(GameDataStrings, TableOffsetsPointAtLengthWordsAndEqualTextsShareOneString) {
  GameDataWriter w;
  EXPECT_EQ(w.InternString("first"), 0u);
  EXPECT_EQ(w.InternString("second"), 1u);
  // Interning a known text returns its first index and adds nothing.
  EXPECT_EQ(w.InternString("first"), 0u);
  w.header.projectName = "shared";
  w.objects.push_back(gamedata::Object{.name = "shared"});
  w.features = {"shared", "", "odd length text"};
  Image img(w.Build());
  ASSERT_EQ(img.Error(), "");

  const auto& strg = img.Find("STRG");
  std::vector<uint32_t> table = img.List(strg.at);
  std::vector<std::string> texts;
  for (uint32_t off : table) {
    // Texts of odd length are among the inputs, so this holds only if the space between strings is
    // padded.
    EXPECT_EQ(off % 4, 0u);
    EXPECT_GE(off, strg.at);
    EXPECT_LT(off, strg.at + strg.len);
    // The table offset names the length word, hence the step of four. Text throws when that word
    // does not equal the number of bytes before the NUL.
    texts.push_back(img.Text(off + 4));  // checks the length word too
  }
  ASSERT_GE(texts.size(), 2u);
  // Strings interned before Build keep indices 0 and 1, ahead of those that Build adds itself.
  EXPECT_EQ(texts[0], "first");
  EXPECT_EQ(texts[1], "second");
  // A set drops repeats, so equal sizes mean that no text is stored twice.
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());

  // The header's project name and the object's name are one string.
  uint32_t projectRef = img.Word("GEN8", 10);
  // The list holds offsets of records, and the first word of an object record is its name
  // reference.
  uint32_t objectRecord = img.List(img.Find("OBJT").at)[0];
  // Compares the references themselves, not the texts, since two separate copies would read the
  // same.
  EXPECT_EQ(img.U32(objectRecord), projectRef);
  EXPECT_EQ(img.Text(projectRef), "shared");
  // Feature names resolve, the empty one included.
  EXPECT_EQ(img.Word("FEAT", 0), 3u);
  EXPECT_EQ(img.Ref(img.Find("FEAT").at + 4), "shared");
  // Text throws on a zero reference, so this also shows that an empty string is stored as a real
  // string and not written as null.
  EXPECT_EQ(img.Ref(img.Find("FEAT").at + 8), "");
  EXPECT_EQ(img.Ref(img.Find("FEAT").at + 12), "odd length text");
}

TEST(GameDataHeader, FieldsAndDefaults) {
  GameDataWriter w;
  w.header.debugBuild = 1;
  w.header.gameId = -5;
  w.header.guid[0] = 0xAB;
  w.header.guid[15] = 0xCD;
  // Needs more than 32 bits so that both halves are seen: the low word 0x23456789 comes first,
  // then 1.
  w.header.writeTime = 0x123456789LL;
  w.header.functionClassifications = 1ull << 57;
  // The gap in the middle tells a list of slot numbers from a list of running numbers in the
  // default room order.
  w.rooms = {gamedata::Room{.name = "a"}, std::nullopt, gamedata::Room{.name = "c"}};
  w.rooms[2]->instances.push_back({.id = 100123});
  Image img(w.Build());
  const auto& h = img.Find("GEN8");
  EXPECT_EQ(img.Bytes()[h.at], 1);
  EXPECT_EQ(img.Bytes()[h.at + 1], gamedata::kDefaultVersion);
  EXPECT_EQ(img.Ref(h.at + 8), "Default");
  EXPECT_EQ(img.Word("GEN8", 3), 100123u);  // highest instance id in the rooms
  EXPECT_EQ(img.I32(h.at + 20), -5);
  EXPECT_EQ(img.Bytes()[h.at + 24], 0xAB);
  EXPECT_EQ(img.Bytes()[h.at + 39], 0xCD);
  EXPECT_EQ(img.Ref(h.at + 40), "Game");
  EXPECT_EQ(img.Word("GEN8", 11), 2u);
  EXPECT_EQ(img.Word("GEN8", 15), 800u);
  EXPECT_EQ(img.Word("GEN8", 16), 480u);
  EXPECT_EQ(img.Word("GEN8", 17), 2u);
  EXPECT_EQ(img.Word("GEN8", 23), 0x23456789u);
  EXPECT_EQ(img.Word("GEN8", 24), 0x1u);
  EXPECT_EQ(img.Word("GEN8", 25), 0u);  // no display name
  // Bit 57 of the 64-bit value falls in the high word as bit 57 - 32 = 25.
  EXPECT_EQ(img.Word("GEN8", 29), 1u << 25);
  EXPECT_EQ(img.Word("GEN8", 31), 6502u);
  // The default room order skips the empty slot.
  EXPECT_EQ(img.Word("GEN8", 32), 2u);
  // The entries are 0 and 2, the original slots, so the room after the gap keeps its number.
  EXPECT_EQ(img.Word("GEN8", 33), 0u);
  EXPECT_EQ(img.Word("GEN8", 34), 2u);
  // The order's count is word 32, its two entries are words 33 and 34, and the speed is the last
  // of the 11 words after them, word 45.
  EXPECT_EQ(img.F32(h.at + 4 * (32 + 2 + 11)), 60.0f);
  // 46 words, or 184 bytes, so nothing follows the speed.
  EXPECT_EQ(h.len, 4u * (32 + 2 + 12));
}

// Older versions have fewer words before the room order, so its position moves with the version,
// and so does the chunk's length.
TEST(GameDataHeader, RoomOrderSitsWhereTheVersionPutsIt) {
  struct Case {
    uint8_t version;
    uint32_t orderWord;
    bool gameSpeed;
  };
  const Case kCases[] = {{6, 11, false},  {7, 11, false},  {8, 25, false},  {9, 25, false},
                         {10, 26, false}, {11, 28, false}, {12, 30, false}, {13, 31, false},
                         {14, 32, true},  {17, 32, true}};
  for (const Case& c : kCases) {
    GameDataWriter w;
    w.header.version = c.version;
    // The writer holds no rooms here, so an explicit order is written as given, without being
    // checked against the room list.
    w.header.roomOrder = std::vector<int32_t>{4, 2, 7};
    w.header.gameSpeed = 30.0f;
    w.header.displayName = "Shown";
    Image img(w.Build());
    const auto& h = img.Find("GEN8");
    // The cast makes the trace print a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.version));
    EXPECT_EQ(img.Bytes()[h.at + 1], c.version);
    EXPECT_EQ(img.Word("GEN8", c.orderWord), 3u);
    EXPECT_EQ(img.Word("GEN8", c.orderWord + 1), 4u);
    EXPECT_EQ(img.Word("GEN8", c.orderWord + 3), 7u);
    // The count and three entries take four words, and versions from 14 on add 11 more. Version 8
    // gives 25 + 4 = 29 words, version 14 gives 32 + 4 + 11 = 47.
    uint32_t words = c.orderWord + 4 + (c.gameSpeed ? 11 : 0);
    EXPECT_EQ(h.len, 4 * words);
    if (c.gameSpeed) {
      EXPECT_EQ(img.F32(h.at + 4 * (32 + 3 + 11)), 30.0f);
    }
    // Byte 100 is word 25. In versions 8 and 9 that word is the order's count, so the display name
    // exists only where the order starts later.
    if (c.orderWord > 25) {
      EXPECT_EQ(img.Ref(h.at + 100), "Shown");
    }
  }
}

TEST(GameDataOptions, NewAndOldLayouts) {
  GameDataWriter w;
  w.options.flags = gamedata::kOptFullScreen | gamedata::kOptCopyOnWrite;
  w.options.scale = -1;
  w.options.windowColour = 0x123456;
  w.options.syncVertex = 3;
  w.options.priority = 2;
  w.options.loadImage = {0x89, 'P', 'N', 'G', 0};
  w.options.constants = {{"@@SleepMargin", "10"}, {"VersionMajor", "3"}};
  Image img(w.Build());
  const auto& o = img.Find("OPTN");
  // The sign of the first word tells the layouts apart: negative here, zero in the old layout
  // below.
  EXPECT_LT(img.I32(o.at), 0);
  EXPECT_EQ(img.Word("OPTN", 1), 2u);
  // The flags take two words, low half first; both flags set here lie in the low half, so word 3
  // is zero.
  EXPECT_EQ(img.Word("OPTN", 2), 1u | (1u << 29));
  EXPECT_EQ(img.Word("OPTN", 3), 0u);
  EXPECT_EQ(img.I32(o.at + 16), -1);
  EXPECT_EQ(img.Word("OPTN", 5), 0x123456u);
  EXPECT_EQ(img.Word("OPTN", 9), 3u);
  EXPECT_EQ(img.Word("OPTN", 10), 2u);
  // Holds the file offset of the image bytes, not an index, so it can be used directly on the
  // whole file.
  uint32_t image = img.Word("OPTN", 13);
  ASSERT_NE(image, 0u);
  EXPECT_EQ(img.Bytes()[image + 1], 'P');
  EXPECT_EQ(img.Word("OPTN", 14), 1u);
  EXPECT_EQ(img.Word("OPTN", 15), 2u);
  // The count at byte 60 is followed directly by pairs of name and value, eight bytes each, so the
  // second value is at 64 + 8 + 4 = 76.
  EXPECT_EQ(img.Ref(o.at + 64), "@@SleepMargin");
  EXPECT_EQ(img.Ref(o.at + 68), "10");
  EXPECT_EQ(img.Ref(o.at + 76), "3");

  // The same writer is changed and built again, which works because Build leaves the options in
  // place. The old layout spends a whole word on a flag instead of one bit.
  w.options.oldLayout = true;
  w.options.flags = gamedata::kOptShowCursor | gamedata::kOptCloseEsc | gamedata::kOptCreationEventOrder;
  w.options.loadImage.clear();
  Image old(w.Build());
  const auto& p = old.Find("OPTN");
  EXPECT_EQ(old.Word("OPTN", 0), 0u);
  EXPECT_EQ(old.Word("OPTN", 4), 1u);
  EXPECT_EQ(old.I32(p.at + 20), -1);  // scale
  EXPECT_EQ(old.Word("OPTN", 8), 0x123456u);
  EXPECT_EQ(old.Word("OPTN", 14), 3u);
  EXPECT_EQ(old.Word("OPTN", 15), 0u);  // screen key off
  EXPECT_EQ(old.Word("OPTN", 20), 1u);  // close on escape
  EXPECT_EQ(old.Word("OPTN", 21), 2u);
  EXPECT_EQ(old.Word("OPTN", 26), 0u);
  EXPECT_EQ(old.Word("OPTN", 34), 1u);
  EXPECT_EQ(old.Word("OPTN", 35), 2u);
  // The constants keep their form of count and pairs; the count is word 35, at byte 140, so the
  // first name is at 144.
  EXPECT_EQ(old.Ref(p.at + 144), "@@SleepMargin");
}

TEST(GameDataSmallChunks, LanguagesScriptsExtensionsAndCodeLists) {
  GameDataWriter w;
  w.languageStrings = {"hello", "bye"};
  // Each language needs one text for each entry of languageStrings, in the same order; the end of
  // this test breaks that rule.
  w.languages = {{"en", "GB", {"Hello", "Bye"}}, {"de", "", {"Hallo", "Tschuess"}}};
  w.scripts = {gamedata::Script{"hvl_Script_scr_calc", 3, false}, std::nullopt,
               gamedata::Script{"Ctor", 5, true}};
  w.globalScripts = {1, 2};
  w.gameEndScripts = {7};
  gamedata::ExtensionPackage pkg{.folder = "ZantorGames", .name = "pkg", .className = "Cls"};
  pkg.files.push_back(gamedata::ExtensionFile{
      .fileName = "lib.dylib", .finalFunction = "fin", .initFunction = "init", .kind = 1,
      .functions = {{.name = "f", .id = 4, .kind = 12, .resultType = 1, .externalName = "ext_f",
                     .argTypes = {1, 2, 2}}}});
  pkg.files.push_back(std::nullopt);
  pkg.options.push_back(gamedata::ExtensionOption{"opt", "True", 0});
  w.extensions = {std::nullopt, pkg};
  Image img(w.Build());
  ASSERT_EQ(img.Error(), "");

  const auto& lang = img.Find("LANG");
  EXPECT_EQ(img.Word("LANG", 1), 2u);
  EXPECT_EQ(img.Word("LANG", 2), 2u);
  EXPECT_EQ(img.Ref(lang.at + 12), "hello");
  // Records of S + 2 words after the ids: {name, region, texts}.
  EXPECT_EQ(img.Ref(lang.at + 20), "en");
  EXPECT_EQ(img.Ref(lang.at + 24), "GB");
  EXPECT_EQ(img.Ref(lang.at + 32), "Bye");
  EXPECT_EQ(img.Ref(lang.at + 36), "de");
  EXPECT_EQ(img.Ref(lang.at + 40), "");

  std::vector<uint32_t> scripts = img.List(img.Find("SCPT").at);
  ASSERT_EQ(scripts.size(), 3u);
  // An empty slot is a zero offset in the list, which keeps the indices of later scripts
  // unchanged.
  EXPECT_EQ(scripts[1], 0u);
  EXPECT_EQ(img.Ref(scripts[0]), "hvl_Script_scr_calc");
  EXPECT_EQ(img.U32(scripts[0] + 4), 3u);
  // A constructor is marked by the top bit of its code index: 5 becomes 0x80000005.
  EXPECT_EQ(img.U32(scripts[2] + 4), 0x80000005u);

  EXPECT_EQ(img.Word("GLOB", 0), 2u);
  EXPECT_EQ(img.Word("GLOB", 2), 2u);
  EXPECT_EQ(img.Word("HVEN", 1), 7u);

  std::vector<uint32_t> pkgs = img.List(img.Find("EXTN").at);
  ASSERT_EQ(pkgs.size(), 2u);
  EXPECT_EQ(pkgs[0], 0u);
  uint32_t p = pkgs[1];
  EXPECT_EQ(img.Ref(p), "ZantorGames");
  EXPECT_EQ(img.Ref(p + 4), "pkg");
  EXPECT_EQ(img.Ref(p + 8), "Cls");
  // A package stores the offset of its file list, so one more read is needed to reach it.
  std::vector<uint32_t> files = img.List(img.U32(p + 12));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], 0u);
  EXPECT_EQ(img.Ref(files[0]), "lib.dylib");
  EXPECT_EQ(img.Ref(files[0] + 4), "fin");
  EXPECT_EQ(img.Ref(files[0] + 8), "init");
  // Unlike the file list, the function list sits inside the file record, so its own position is
  // passed and not a stored offset.
  std::vector<uint32_t> funcs = img.List(files[0] + 16);
  ASSERT_EQ(funcs.size(), 1u);
  uint32_t f = funcs[0];
  EXPECT_EQ(img.Ref(f), "f");
  EXPECT_EQ(img.U32(f + 4), 4u);
  EXPECT_EQ(img.U32(f + 8), 12u);
  EXPECT_EQ(img.U32(f + 12), 1u);
  EXPECT_EQ(img.Ref(f + 16), "ext_f");
  // The argument count comes first and the types follow it directly.
  EXPECT_EQ(img.U32(f + 20), 3u);
  EXPECT_EQ(img.U32(f + 24), 1u);
  std::vector<uint32_t> opts = img.List(img.U32(p + 16));
  ASSERT_EQ(opts.size(), 1u);
  EXPECT_EQ(img.Ref(opts[0]), "opt");
  EXPECT_EQ(img.Ref(opts[0] + 4), "True");

  w.languages[1].texts.pop_back();
  // Two strings against one remaining German text: the mismatch is found in Build, not when the
  // vector is changed.
  EXPECT_THROW(w.Build(), gamedata::GameDataError);
}

TEST(GameDataTextures, PageEntriesAndTextureRecords) {
  GameDataWriter w;
  w.texturePages = {{.srcX = 1, .srcWidth = 16, .fullHeight = -2, .texture = 1},
                    {.srcY = 7, .texture = 0}};
  w.textures = {{.flags = 1, .mipCount = 2, .width = 64, .height = 32, .groupPage = 3},
                {.width = 8, .height = 8, .data = {'i', 'm', 'g', '!', '?'}}};
  // A sprite-like chunk of another owner naming page entry 1.
  gamedata::ChunkWriter& sprt = w.AddChunk("SPRT");
  sprt.StringRef("spr_button");
  // Names the entry by index and is written as a file offset. SPRT stands before TPAG in the file,
  // so the value can be known only once the later chunk has been placed.
  sprt.PageEntryRef(1);
  Image img(w.Build());
  ASSERT_EQ(img.Error(), "");

  std::vector<uint32_t> pages = img.List(img.Find("TPAG").at);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(img.I16(pages[0]), 1);
  EXPECT_EQ(img.I16(pages[0] + 4), 16);
  EXPECT_EQ(img.I16(pages[0] + 18), -2);
  EXPECT_EQ(img.I16(pages[0] + 20), 1);  // texture index at byte 20
  EXPECT_EQ(img.I16(pages[1] + 2), 7);
  EXPECT_EQ(img.Word("SPRT", 1), pages[1]);
  EXPECT_EQ(img.Ref(img.Find("SPRT").at), "spr_button");

  std::vector<uint32_t> tex = img.List(img.Find("TXTR").at);
  ASSERT_EQ(tex.size(), 2u);
  const uint32_t kExternal[] = {1, 2, 0, 64, 32, 3, 0};
  // A texture without data still has a full record, with both its data length (word 2) and its
  // data offset (word 6) zero.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(img.U32(tex[0] + 4 * i), kExternal[i]) << i;
  EXPECT_EQ(tex[1] - tex[0], 28u);
  // The exact length, without the padding that follows the five bytes.
  EXPECT_EQ(img.U32(tex[1] + 8), 5u);
  uint32_t data = img.U32(tex[1] + 24);
  ASSERT_NE(data, 0u);
  EXPECT_EQ(data % 4, 0u);
  EXPECT_EQ(std::string(img.Bytes().begin() + data, img.Bytes().begin() + data + 5), "img!?");

  GameDataWriter dangling;
  // The call accepts an index with no entry behind it, as entries may be added later; the fault is
  // raised by Build.
  dangling.AddChunk("SPRT").PageEntryRef(0);
  EXPECT_THROW(dangling.Build(), gamedata::GameDataError);
}

}  // namespace
