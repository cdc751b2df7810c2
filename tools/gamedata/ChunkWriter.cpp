/*
 * Appends values to one chunk's byte vector, low byte first, and keeps a list of relocations for
 * words whose value depends on where chunks land in the file. Such a word is laid down as zero at
 * once, so the positions of everything after it are already final, and the relocation tells the
 * assembler what to put there. PutLE32 and GetLE32 check their bounds and throw GameDataError; the
 * appending methods grow the vector instead.
 */
#include "gamedata/ChunkWriter.h"

#include <bit>
#include <cstring>

namespace gamedata {

void PutLE32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  if (at + 4 > bytes.size()) throw GameDataError("write past the end of a chunk");
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLE32(const std::vector<uint8_t>& bytes, size_t at) {
  if (at + 4 > bytes.size()) throw GameDataError("read past the end of a chunk");
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return v;
}

void ChunkWriter::U16(uint16_t v) {
  m_bytes.push_back(static_cast<uint8_t>(v));
  m_bytes.push_back(static_cast<uint8_t>(v >> 8));
}

void ChunkWriter::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ChunkWriter::U64(uint64_t v) {
  U32(static_cast<uint32_t>(v));
  U32(static_cast<uint32_t>(v >> 32));
}

void ChunkWriter::F32(float v) { U32(std::bit_cast<uint32_t>(v)); }

void ChunkWriter::Raw(std::span<const uint8_t> bytes) {
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

// Padding counts from the chunk's own start, not from the file's: size 5 with `to` 4 grows to 8,
// size 8 stays. `to` must not be zero, as it is a divisor.
void ChunkWriter::Align(uint32_t to) {
  while (m_bytes.size() % to != 0) m_bytes.push_back(0);
}

uint32_t ChunkWriter::Reserve(uint32_t words) {
  uint32_t at = Size();
  m_bytes.resize(m_bytes.size() + size_t{words} * 4, 0);
  return at;
}

void ChunkWriter::PutU32(uint32_t at, uint32_t v) { PutLE32(m_bytes, at, v); }

void ChunkWriter::StringRef(std::string_view text) { PutStringRef(Reserve(1), text); }

// `at` must name a word already reserved. PutU32 throws when it is out of range, before a
// relocation that could not be applied is recorded.
void ChunkWriter::PutStringRef(uint32_t at, std::string_view text) {
  PutU32(at, 0);
  m_relocs.push_back(Reloc{at, RelocKind::kString, 0, 0, std::string(text)});
}

void ChunkWriter::ChunkRef(std::string_view tag, uint32_t offsetInChunk) {
  PutChunkRef(Reserve(1), tag, offsetInChunk);
}

void ChunkWriter::PutChunkRef(uint32_t at, std::string_view tag, uint32_t offsetInChunk) {
  PutU32(at, 0);
  m_relocs.push_back(Reloc{at, RelocKind::kChunk, 0, offsetInChunk, std::string(tag)});
}

void ChunkWriter::PageEntryRef(uint32_t index) {
  uint32_t at = Reserve(1);
  m_relocs.push_back(Reloc{at, RelocKind::kPageEntry, index, 0, {}});
}

}  // namespace gamedata
