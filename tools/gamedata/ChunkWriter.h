// Little-endian byte builder for one chunk of a chunked data file.
//
// Words that must hold an offset from the start of the file are written as
// relocations: the chunk does not know where it will land, so the assembler
// fills them in once every chunk has its place.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gamedata {

// Misuse of the writer (a reference into a list that does not exist, a
// bytecode reference past the end of its code, ...).
class GameDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class RelocKind : uint8_t {
  kString,     // offset of the text of an interned string
  kChunk,      // data start of a chunk + offset
  kPageEntry,  // offset of a texture-page entry, by index
};

struct Reloc {
  uint32_t at = 0;  // byte position of the word inside this chunk
  RelocKind kind = RelocKind::kChunk;
  uint32_t target = 0;  // page index, for kPageEntry
  uint32_t offset = 0;  // offset inside the target chunk
  std::string text;     // the string, or the target chunk's tag ("" = this chunk)
};

class ChunkWriter {
 public:
  explicit ChunkWriter(std::string tag) : m_tag(std::move(tag)) {}

  const std::string& Tag() const { return m_tag; }
  uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  std::vector<uint8_t>& MutableBytes() { return m_bytes; }
  const std::vector<Reloc>& Relocs() const { return m_relocs; }

  void U8(uint8_t v) { m_bytes.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void U64(uint64_t v);
  void F32(float v);
  void Bool(bool v) { U32(v ? 1u : 0u); }
  void Raw(std::span<const uint8_t> bytes);
  void Align(uint32_t to = 4);

  // Zero words to be filled later; returns the position of the first.
  uint32_t Reserve(uint32_t words);
  void PutU32(uint32_t at, uint32_t v);

  // A reference to a string of the file's string table (the text itself,
  // not its length word).
  void StringRef(std::string_view text);
  void PutStringRef(uint32_t at, std::string_view text);

  // A file offset of a position inside this chunk.
  void LocalRef(uint32_t offsetInChunk) { ChunkRef("", offsetInChunk); }
  void PutLocalRef(uint32_t at, uint32_t offsetInChunk) { PutChunkRef(at, "", offsetInChunk); }

  // A file offset of a position inside the first chunk tagged `tag`.
  void ChunkRef(std::string_view tag, uint32_t offsetInChunk);
  void PutChunkRef(uint32_t at, std::string_view tag, uint32_t offsetInChunk);

  // A file offset of texture-page entry `index` of the file's page chunk.
  void PageEntryRef(uint32_t index);

  // Stored as given: the assembler writes the chunk length from Size(), and
  // pads the data to a multiple of four unless this is cleared.
  bool padToFour = true;

 private:
  std::string m_tag;
  std::vector<uint8_t> m_bytes;
  std::vector<Reloc> m_relocs;
};

// Little-endian helpers for plain byte vectors.
void PutLE32(std::vector<uint8_t>& bytes, size_t at, uint32_t v);
uint32_t GetLE32(const std::vector<uint8_t>& bytes, size_t at);

}  // namespace gamedata
