// A checked reader of written images, kept independent of the writer: it
// walks the frame, refuses reads past the end and resolves string references
// the way the runner does.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace gamedata_test {

class Image {
 public:
  struct Chunk {
    std::string tag;
    uint32_t at = 0;   // file offset of the chunk data
    uint32_t len = 0;
  };

  explicit Image(std::vector<uint8_t> bytes) : m_b(std::move(bytes)) { Walk(); }

  const std::vector<uint8_t>& Bytes() const { return m_b; }
  size_t Size() const { return m_b.size(); }
  // Empty when the frame is sound; else what was wrong with it.
  const std::string& Error() const { return m_error; }
  const std::vector<Chunk>& Chunks() const { return m_chunks; }

  uint32_t U32(uint64_t at) const {
    Need(at, 4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{m_b[at + i]} << (8 * i);
    return v;
  }
  int32_t I32(uint64_t at) const { return static_cast<int32_t>(U32(at)); }
  float F32(uint64_t at) const { return std::bit_cast<float>(U32(at)); }
  int16_t I16(uint64_t at) const {
    Need(at, 2);
    return static_cast<int16_t>(m_b[at] | (m_b[at + 1] << 8));
  }
  uint16_t U16(uint64_t at) const { return static_cast<uint16_t>(I16(at)); }

  // NUL-terminated text at a file offset (never 0); when `lengthWord` the
  // word before it must hold the text's length, as in the string table.
  std::string Text(uint32_t at, bool lengthWord = true) const {
    if (at == 0) throw std::out_of_range("null string reference");
    std::string s;
    for (uint64_t p = at;; ++p) {
      Need(p, 1);
      if (m_b[p] == 0) break;
      s += static_cast<char>(m_b[p]);
    }
    if (lengthWord && (at < 4 || U32(at - 4) != s.size()))
      throw std::runtime_error("string at " + std::to_string(at) + " lacks its length word");
    return s;
  }

  // Text behind the string reference stored at `at`.
  std::string Ref(uint64_t at) const { return Text(U32(at)); }

  const Chunk& Find(const std::string& tag) const {
    for (const Chunk& c : m_chunks)
      if (c.tag == tag) return c;
    throw std::runtime_error("no chunk " + tag);
  }
  bool Has(const std::string& tag) const {
    for (const Chunk& c : m_chunks)
      if (c.tag == tag) return true;
    return false;
  }
  // Word i of chunk `tag`'s data.
  uint32_t Word(const std::string& tag, uint32_t i) const { return U32(Find(tag).at + 4ull * i); }

  // Offsets of a counted offset list at `at`.
  std::vector<uint32_t> List(uint64_t at) const {
    std::vector<uint32_t> out(U32(at));
    for (size_t i = 0; i < out.size(); ++i) out[i] = U32(at + 4 + 4 * i);
    return out;
  }

 private:
  void Need(uint64_t at, uint64_t n) const {
    if (at + n > m_b.size()) throw std::out_of_range("read past the end at " + std::to_string(at));
  }

  void Walk() {
    if (m_b.size() < 8) {
      m_error = "shorter than a frame";
      return;
    }
    std::string form(m_b.begin(), m_b.begin() + 4);
    if (form != "FORM" && form != "MROF") m_error = "no FORM tag";
    if (U32(4) != m_b.size() - 8) m_error = "FORM length is not the rest of the file";
    uint64_t at = 8;
    while (at < m_b.size()) {
      if (at % 4 != 0) {
        m_error = "chunk at " + std::to_string(at) + " is not aligned";
        return;
      }
      if (at + 8 > m_b.size()) {
        m_error = "chunk header cut short";
        return;
      }
      Chunk c{std::string(m_b.begin() + at, m_b.begin() + at + 4), static_cast<uint32_t>(at + 8),
              U32(at + 4)};
      if (uint64_t{c.at} + c.len > m_b.size()) {
        m_error = "chunk " + c.tag + " runs past the end";
        return;
      }
      m_chunks.push_back(c);
      at = uint64_t{c.at} + c.len;
    }
  }

  std::vector<uint8_t> m_b;
  std::vector<Chunk> m_chunks;
  std::string m_error;
};

}  // namespace gamedata_test
