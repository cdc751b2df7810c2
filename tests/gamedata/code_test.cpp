// Code entries, the variable and function reference chains, local names and
// the debug data file.
#include <gtest/gtest.h>

#include "gamedata/DebugDataWriter.h"
#include "gamedata/GameDataWriter.h"
#include "image_walker.h"

using gamedata::GameDataWriter;
using gamedata_test::Image;

namespace {

// Builds data files in memory with the writers and reads them back at raw offsets, so the byte
// layout itself is under test. Words makes little-endian bytecode, Bytecode finds where an entry's
// code starts, and Chain with SignExtend walks the linked references from one use to the next. The
// main tests cover the newer layout and that of version 14, whose records are shorter and hold the
// bytecode inline. Image reports a malformed file through Error, which is checked before the
// offsets of a new layout are trusted.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}

// Bytecode start of code entry i in the new format.
uint32_t Bytecode(const Image& img, uint32_t entry) {
  // The stored distance counts from its own field at entry + 12, not from the start of the entry.
  // It is signed, so the sum is made in 64 bits to let the code lie before the entry.
  return static_cast<uint32_t>(static_cast<int64_t>(entry) + 12 + img.I32(entry + 12));
}

// The left shift pushes out the flag bits and brings the distance's top bit to the sign position;
// the right shift then copies it down. For 28 bits, 0xAFFFFFF8 becomes 0xFFFFFF80 and then -8.
// bits must be 1 to 32, as 0 would shift by the full width.
int32_t SignExtend(uint32_t v, int bits) {
  return static_cast<int32_t>(v << (32 - bits)) >> (32 - bits);
}

// Follows a chain as the loader does; returns the instruction offsets (for
// variables) or operand offsets (for functions) visited.
std::vector<uint32_t> Chain(const Image& img, uint32_t first, uint32_t count, bool variable,
                            int bits) {
  std::vector<uint32_t> seen;
  uint32_t at = first;
  // The count alone ends the walk. The last word is read as well, but the place it leads to is not
  // recorded.
  for (uint32_t k = 0; k < count; ++k) {
    seen.push_back(at);
    uint32_t word = img.U32(variable ? at + 4 : at);
    // Distances are relative to the current use. The addition is unsigned and wraps, so a negative
    // distance moves backwards correctly.
    at += variable ? SignExtend(word, bits) : word;
  }
  return seen;
}

TEST(GameDataCode, EntriesPointAtTheirBytecode) {
  GameDataWriter w;
  w.code = {{.name = "gml_Script_a", .bytecode = Words({1, 2, 3}), .locals = 2, .args = 3, .flags = 4},
            {.name = "hvl_Object_obj_grid_Draw_0"},
            {.name = "gml_Script_a_inner", .locals = 1, .args = 1, .shareWith = 0, .start = 8},
            {.name = "odd", .bytecode = {0xAA, 0xBB}}};
  Image img(w.Build());
  ASSERT_EQ(img.Error(), "");
  const auto& code = img.Find("CODE");
  std::vector<uint32_t> e = img.List(code.at);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(img.Ref(e[0]), "gml_Script_a");
  EXPECT_EQ(img.U32(e[0] + 4), 12u);
  EXPECT_EQ(img.U16(e[0] + 8), 2);
  // Arguments and flags share 16 bits, with the flags from bit 13 up: 3 + 4 * 8192 = 32771.
  EXPECT_EQ(img.U16(e[0] + 10), 3 | (4 << 13));
  EXPECT_EQ(img.U32(e[0] + 16), 0u);
  uint32_t a = Bytecode(img, e[0]);
  EXPECT_EQ(img.U32(a + 8), 3u);

  EXPECT_EQ(img.Ref(e[1]), "hvl_Object_obj_grid_Draw_0");  // compiled: a name only
  EXPECT_EQ(img.U32(e[1] + 4), 0u);
  // An entry without bytecode still carries an offset, which may equal the end of the chunk but
  // not pass it.
  EXPECT_LE(Bytecode(img, e[1]), code.at + code.len);

  EXPECT_EQ(Bytecode(img, e[2]), a);  // sub-function shares the bytecode
  // The length is that of the shared bytecode, 12 bytes; where the sub-function begins within it
  // is kept apart, at + 16.
  EXPECT_EQ(img.U32(e[2] + 4), 12u);
  EXPECT_EQ(img.U32(e[2] + 16), 8u);

  EXPECT_EQ(img.U32(e[3] + 4), 2u);
  EXPECT_EQ(img.Bytes()[Bytecode(img, e[3]) + 1], 0xBB);
  // The odd entry holds two bytes, so starts have to be aligned and cannot simply follow from the
  // lengths.
  for (uint32_t x : e) EXPECT_EQ(Bytecode(img, x) % 4, 0u);

  w.header.version = 14;  // older records: bytecode follows the length
  // Sharing has to be switched off first, because version 14 refuses it, as the last lines show by
  // turning it on again.
  w.code[2].shareWith = -1;
  Image old(w.Build());
  std::vector<uint32_t> o = old.List(old.Find("CODE").at);
  EXPECT_EQ(old.U32(o[0] + 4), 12u);
  EXPECT_EQ(old.U32(o[0] + 8 + 4), 2u);
  // The old record is name and length, 8 bytes, then 12 bytes of code, so the next one starts 20
  // bytes on.
  EXPECT_EQ(o[1] - o[0], 8u + 12u);

  w.code[2].shareWith = 0;
  EXPECT_THROW(w.Build(), gamedata::GameDataError);
}

TEST(GameDataCode, ReferenceChainsReachEveryUseAndKeepOperandFlags) {
  struct Case {
    uint8_t version;
    int bits;  // width of a variable operand's distance
  };
  for (const Case& c : {Case{17, 28}, Case{14, 29}}) {
    SCOPED_TRACE(static_cast<int>(c.version));
    GameDataWriter w;
    w.header.version = c.version;
    // Push/pop words with a reference operand whose top bits carry flags.
    w.code = {{.name = "a", .bytecode = Words({0xC0000000, 0xA0000000, 0xC0000000, 0xA0000000,
                                                0xD9020000, 0x00000000})},
              {.name = "b", .bytecode = Words({0xC0000000, 0xB0000000, 0xD9000000, 0x00000000})}};
    // Each reference is a code index and the byte offset of an instruction, and the chain keeps
    // this order: a, b, a + 8. It leaves a and comes back, so one hop goes backwards whichever
    // entry lies first, and that needs the sign extension.
    w.variables = {{.name = "count", .kind = -1, .id = 0, .refs = {{0, 0}, {1, 0}, {0, 8}}},
                   {.name = "g", .kind = -5, .id = 0}};
    w.functions = {{.name = "draw_rectangle", .refs = {{1, 8}, {0, 16}}}, {.name = "unused"}};
    w.localNames = {{"a", {"i", "j"}}, {"b", {}}};
    Image img(w.Build());
    ASSERT_EQ(img.Error(), "");
    std::vector<uint32_t> e = img.List(img.Find("CODE").at);
    uint32_t a = c.version > 14 ? Bytecode(img, e[0]) : e[0] + 8;
    uint32_t b = c.version > 14 ? Bytecode(img, e[1]) : e[1] + 8;

    const auto& vari = img.Find("VARI");
    uint32_t v = vari.at;
    if (c.version > 14) {
      EXPECT_EQ(img.U32(v), 1u);      // globals: kind -5
      EXPECT_EQ(img.U32(v + 4), 1u);  // instance variables
      EXPECT_EQ(img.U32(v + 8), 2u);  // most locals
      EXPECT_EQ(vari.len, 12u + 2 * 20);
      EXPECT_EQ(img.I32(v + 12 + 4), -1);
      v += 12;
    } else {
      EXPECT_EQ(vari.len, 2u * 12);
    }
    // The newer record is five words, with the kind between the name and the reference count. The
    // old one is three words: name, count and first use.
    uint32_t stride = c.version > 14 ? 20 : 12;
    uint32_t refsAt = c.version > 14 ? 12 : 4;
    EXPECT_EQ(img.Ref(v), "count");
    EXPECT_EQ(img.U32(v + refsAt), 3u);
    EXPECT_EQ(Chain(img, img.U32(v + refsAt + 4), 3, true, c.bits),
              (std::vector<uint32_t>{a, b, a + 8}));
    // Flag bits above the distance survive.
    uint32_t mask = c.bits == 28 ? 0xF0000000u : 0xE0000000u;
    EXPECT_EQ(img.U32(a + 4) & mask, 0xA0000000u & mask);
    // With 29 distance bits the mask keeps only three flag bits, so 0xB0000000 is compared as
    // 0xA0000000: bit 28 belongs to the distance there.
    EXPECT_EQ(img.U32(b + 4) & mask, 0xB0000000u & mask);
    EXPECT_EQ(img.U32(v + stride + refsAt), 0u);  // "g" has no references

    const auto& func = img.Find("FUNC");
    uint32_t f = func.at;
    if (c.version > 14) {
      EXPECT_EQ(img.U32(f), 2u);
      f += 4;
    }
    EXPECT_EQ(img.Ref(f), "draw_rectangle");
    EXPECT_EQ(img.U32(f + 4), 2u);
    // The new format names the operand word, the old one the instruction.
    uint32_t operand = c.version > 14 ? 4 : 0;
    // Chain follows operand words for functions, so the old format's instruction offset is moved
    // on by 4 before the walk.
    std::vector<uint32_t> seen = Chain(img, img.U32(f + 8) + (c.version > 14 ? 0 : 4), 2, false, 32);
    EXPECT_EQ(seen, (std::vector<uint32_t>{b + 8 + 4, a + 16 + 4}));
    EXPECT_EQ(img.U32(f + 8), b + 8 + operand);
    EXPECT_EQ(img.Ref(f + 12), "unused");

    if (c.version > 14) {
      // Two function records of 12 bytes come first. The local names follow with a count of
      // entries, then per entry the number of names, the code's name and pairs of index and name.
      uint32_t locals = f + 24;
      EXPECT_EQ(img.U32(locals), 2u);
      EXPECT_EQ(img.U32(locals + 4), 2u);
      EXPECT_EQ(img.Ref(locals + 8), "a");
      EXPECT_EQ(img.U32(locals + 12), 0u);
      EXPECT_EQ(img.Ref(locals + 16), "i");
      EXPECT_EQ(img.U32(locals + 20), 1u);
      EXPECT_EQ(img.Ref(locals + 24), "j");
      EXPECT_EQ(img.U32(locals + 28), 0u);
      EXPECT_EQ(img.Ref(locals + 32), "b");
      // 4 for the count, 24 for "a" with two names and 8 for "b" with none make 36, so the chunk
      // ends without spare bytes.
      EXPECT_EQ(locals + 36, func.at + func.len);
    } else {
      EXPECT_EQ(func.len, 2u * 12);
    }
  }
}

TEST(GameDataCode, BadReferencesAreRefused) {
  struct Case {
    gamedata::CodeRef ref;
  };
  // An operand must fit inside the bytecode; offsets are word aligned.
  const Case kCases[] = {{{0, 8}}, {{0, 2}}, {{1, 0}}, {{5, 0}}};
  // The entry has 12 bytes. An instruction at 8 would have its operand at 12, past the end; 2 is
  // not word aligned; entry 1 has no bytecode; and entry 5 does not exist.
  for (const Case& c : kCases) {
    GameDataWriter w;
    w.code = {{.name = "a", .bytecode = Words({0, 0, 0})}, {.name = "compiled"}};
    w.variables = {{.name = "v", .refs = {c.ref}}};
    EXPECT_THROW(w.Build(), gamedata::GameDataError) << c.ref.code << ":" << c.ref.at;
  }
  // Functions are held to the same rule: with no code at all, even index 0 is out of range.
  GameDataWriter noCode;
  noCode.functions = {{.name = "f", .refs = {{0, 0}}}};
  EXPECT_THROW(noCode.Build(), gamedata::GameDataError);
}

TEST(DebugData, BlocksSourcesAndInstanceNames) {
  gamedata::DebugDataWriter d;
  d.code = {{{{0, 0}, {8, 3}}, "x = 1;\ny = 2;"}, {{}, std::nullopt}, {{{4, 1}}, ""}};
  d.instanceNames = {"inst_100001", "inst_100002"};
  Image img(d.Build());
  ASSERT_EQ(img.Error(), "");
  // The length in the outer header leaves out the header's own 8 bytes.
  EXPECT_EQ(img.U32(4) + 8, img.Size());

  const auto& dbgi = img.Find("DBGI");
  EXPECT_EQ(img.U32(dbgi.at), 3u);
  // Each code entry has an index into the block list, or -1 if it has no blocks. The list stays
  // dense, so the third entry maps to block 1 and only two blocks are stored.
  EXPECT_EQ(img.I32(dbgi.at + 4), 0);
  EXPECT_EQ(img.I32(dbgi.at + 8), -1);
  EXPECT_EQ(img.I32(dbgi.at + 12), 1);
  std::vector<uint32_t> blocks = img.List(dbgi.at + 16);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(img.U32(blocks[0]), 4u);  // words, two per pair
  // Pairs start after the count word, so the second pair, 8 and 3, sits at + 12 and + 16.
  EXPECT_EQ(img.U32(blocks[0] + 12), 8u);
  EXPECT_EQ(img.U32(blocks[0] + 16), 3u);
  EXPECT_EQ(img.U32(blocks[1]), 2u);

  std::vector<uint32_t> names = img.List(img.Find("INST").at);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(img.Text(names[1], false), "inst_100002");

  std::vector<uint32_t> scripts = img.List(img.Find("SCPT").at);
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(img.Text(img.U32(scripts[0]), false), "x = 1;\ny = 2;");
  // An entry without source keeps its slot with offset 0, so positions in the list still match the
  // code indices.
  EXPECT_EQ(scripts[1], 0u);
  EXPECT_EQ(img.Text(img.U32(scripts[2]), false), "");
}

}  // namespace
