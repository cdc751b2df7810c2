// Byte arrays written as C++ initialisers by the build-time generators.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace gamedata {

// The bytes as a comma-separated list, 24 to a line.
inline void WriteSourceBytes(std::ostream& out, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) out << unsigned(bytes[i]) << (i % 24 == 23 ? ",\n" : ",");
  out << "\n";
}

}  // namespace gamedata
