/*
 * Builds the debug file in memory as three chunks inside a frame, then writes it out in one go.
 * Each chunk is first made by a ChunkWriter with local references only, and Emit turns those into
 * file offsets as it appends the chunk, since by then its start is known. Tables of references are
 * reserved ahead of the records they point to and filled in as each record's position is reached.
 * Code entries keep the same index in the first and third chunks.
 */
#include "gamedata/DebugDataWriter.h"

#include <limits>

#include "gamedata/ChunkWriter.h"
#include "gamedata/GameDataWriter.h"

namespace gamedata {

namespace {

// Terminator first, then padding, so the next record starts on a multiple of four: "abc" takes 4
// bytes, "abcd" takes 8.
void Text(ChunkWriter& c, const std::string& s) {
  c.Raw(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  c.U8(0);
  c.Align();
}

// Chunk offsets become file offsets once the chunk's place is known.
void Emit(std::vector<uint8_t>& out, const ChunkWriter& c) {
  out.insert(out.end(), c.Tag().begin(), c.Tag().end());
  out.resize(out.size() + 4);
  PutLE32(out, out.size() - 4, c.Size());
  const size_t base = out.size();
  out.insert(out.end(), c.Bytes().begin(), c.Bytes().end());
  // The kind and tag of a relocation are not looked at: each one counts from this chunk's own
  // data. That holds because Build makes local references only.
  for (const Reloc& r : c.Relocs()) PutLE32(out, base + r.at, static_cast<uint32_t>(base + r.offset));
}

}  // namespace

std::vector<uint8_t> DebugDataWriter::Build() const {
  if (code.size() > std::numeric_limits<int32_t>::max() ||
      instanceNames.size() > std::numeric_limits<int32_t>::max())
    throw GameDataError("too many debug records");

  ChunkWriter dbgi("DBGI");
  dbgi.U32(static_cast<uint32_t>(code.size()));
  uint32_t blocks = 0;
  // Blocks are numbered over the entries that have pairs: with pairs, none, pairs gives 0, -1, 1.
  // The second loop must skip the same entries, or table slots and numbers drift apart.
  for (const DebugCode& d : code) dbgi.I32(d.pairs.empty() ? -1 : static_cast<int32_t>(blocks++));
  dbgi.U32(blocks);
  uint32_t table = dbgi.Reserve(blocks);
  uint32_t b = 0;
  for (const DebugCode& d : code) {
    if (d.pairs.empty()) continue;
    // The size is taken before the count word is appended, so the reference points at that count,
    // which is in words: 3 pairs give 6.
    dbgi.PutLocalRef(table + 4 * b++, dbgi.Size());
    dbgi.U32(static_cast<uint32_t>(d.pairs.size() * 2));
    for (const auto& [offset, source] : d.pairs) {
      dbgi.U32(offset);
      dbgi.U32(source);
    }
  }

  ChunkWriter inst("INST");
  inst.U32(static_cast<uint32_t>(instanceNames.size()));
  uint32_t names = inst.Reserve(static_cast<uint32_t>(instanceNames.size()));
  for (size_t i = 0; i < instanceNames.size(); ++i) {
    inst.PutLocalRef(names + 4 * static_cast<uint32_t>(i), inst.Size());
    Text(inst, instanceNames[i]);
  }

  ChunkWriter scpt("SCPT");
  scpt.U32(static_cast<uint32_t>(code.size()));
  uint32_t records = scpt.Reserve(static_cast<uint32_t>(code.size()));
  for (size_t i = 0; i < code.size(); ++i) {
    // The slot reserved for this entry stays zero, which keeps later entries at their own index.
    if (!code[i].source) continue;
    uint32_t record = scpt.Size();
    scpt.PutLocalRef(records + 4 * static_cast<uint32_t>(i), record);
    // A record is one word that refers to the text placed right behind it.
    uint32_t textWord = scpt.Reserve(1);
    scpt.PutLocalRef(textWord, scpt.Size());
    Text(scpt, *code[i].source);
  }

  std::vector<uint8_t> out = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
  Emit(out, dbgi);
  Emit(out, inst);
  Emit(out, scpt);
  // The frame length leaves out its own tag and length word, 8 bytes.
  PutLE32(out, 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

bool DebugDataWriter::WriteFile(const std::string& path) const { return WriteBytes(path, Build()); }

}  // namespace gamedata
