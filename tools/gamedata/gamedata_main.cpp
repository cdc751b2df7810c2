// gamedata: writes a game data file, and optionally its debug data file, from
// a JSON description (see Description.h).
//
//   gamedata <description.json> <out> [--debug <out.ztdebug>] [--data-dir <dir>]
//
// Files named by the description are read from the data folder: the
// description's own folder unless --data-dir names another.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gamedata/Description.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: gamedata <description.json> <out> [--debug <out.ztdebug>] [--data-dir <dir>]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string debugPath, dataDir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--debug" || a == "--data-dir") && i + 1 < argc) {
      (a == "--debug" ? debugPath : dataDir) = argv[++i];
    } else if (a.rfind("--", 0) == 0) {
      return Usage();
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage();
  const std::string& input = positional[0];
  const std::string& output = positional[1];
  std::filesystem::path data = dataDir.empty() ? std::filesystem::path(input).parent_path()
                                               : std::filesystem::path(dataDir);
  if (data.empty()) data = ".";

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "gamedata: cannot read %s\n", input.c_str());
    return 1;
  }
  std::string json((std::istreambuf_iterator<char>(in)), {});

  try {
    gamedata::GameDataWriter writer;
    std::optional<gamedata::DebugDataWriter> debug;
    gamedata::ReadDescription(json, data, writer, debug);
    if (debug && debugPath.empty()) {
      std::fprintf(stderr, "gamedata: the description has debug data: give --debug <path>\n");
      return 1;
    }
    if (!writer.WriteFile(output)) {
      std::fprintf(stderr, "gamedata: cannot write %s\n", output.c_str());
      return 1;
    }
    if (debug && !debug->WriteFile(debugPath)) {
      std::fprintf(stderr, "gamedata: cannot write %s\n", debugPath.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gamedata: %s\n", e.what());
    return 1;
  }
  return 0;
}
