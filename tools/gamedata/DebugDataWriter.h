// Writer of the debug data file that sits beside the game data: per code
// entry the bytecode-to-source pairs and the source text, and the names of
// the rooms' instances. Offsets in this file count from its own first byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gamedata {

struct DebugCode {
  // Bytecode offset of an instruction, and the character index of its source
  // position; ascending by bytecode offset.
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  std::optional<std::string> source;  // nullopt: the entry has no source record
};

class DebugDataWriter {
 public:
  std::vector<DebugCode> code;  // indexed like the game data's code entries
  std::vector<std::string> instanceNames;

  // Chunks "DBGI", "INST" and "SCPT" in a "FORM" frame. An entry without
  // pairs maps to block -1.
  std::vector<uint8_t> Build() const;
  bool WriteFile(const std::string& path) const;
};

}  // namespace gamedata
