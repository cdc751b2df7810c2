// Writes the runner's built-in gamepad mapping rows as a C++ source: every
// mapping the installed SDL2 carries for joysticks with a full GUID, tagged
// with the runner's platform so that the runner's pads find them.
//   gamepaddb OUTPUT.cpp
#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool IsHexGuid(const std::string& guid)
{
    if (guid.size() != 32) return false;
    for (char c : guid)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// One row: GUID, name, the control fields (without SDL's own platform and
// hint fields), then the runner's platform.
std::string Row(const std::string& mapping)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while (at <= mapping.size()) {
        size_t end = mapping.find(',', at);
        if (end == std::string::npos) end = mapping.size();
        fields.push_back(mapping.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 2 || !IsHexGuid(fields[0])) return "";
    std::string row = fields[0] + "," + fields[1] + ",";
    for (size_t i = 2; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (f.empty() || f.rfind("platform:", 0) == 0 || f.rfind("hint:", 0) == 0 || f.rfind("sdk", 0) == 0) continue;
        row += f + ",";
    }
    return row + "platform:Mac OS X,";
}

void WriteLiteral(std::FILE* out, const std::string& line)
{
    std::fputs("    \"", out);
    for (char c : line) {
        if (c == '"' || c == '\\') std::fputc('\\', out);
        std::fputc(c, out);
    }
    std::fputs("\\n\"\n", out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gamepaddb OUTPUT.cpp\n");
        return 2;
    }
    // Only the mappings SDL carries itself, not a user's.
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    unsetenv("SDL_GAMECONTROLLERCONFIG_FILE");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "gamepaddb: %s\n", SDL_GetError());
        return 1;
    }
    std::vector<std::string> rows;
    const int count = SDL_GameControllerNumMappings();
    for (int i = 0; i < count; ++i) {
        char* mapping = SDL_GameControllerMappingForIndex(i);
        if (mapping == nullptr) continue;
        std::string row = Row(mapping);
        SDL_free(mapping);
        if (!row.empty()) rows.push_back(row);
    }
    SDL_Quit();

    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs("// Written by tools/gamepaddb from the mappings of the installed SDL2.\n"
               "#include \"Files/IO/Gamepad_Mapping.h\"\n\n"
               "const char* const pGameControllDB =\n",
               out);
    SDL_version version;
    SDL_GetVersion(&version);
    char comment[96];
    std::snprintf(comment, sizeof comment, "# %zu mappings carried by SDL %d.%d.%d", rows.size(), version.major,
                  version.minor, version.patch);
    WriteLiteral(out, comment);
    for (const std::string& row : rows) WriteLiteral(out, row);
    std::fputs("    ;\n", out);
    const bool ok = std::fclose(out) == 0;
    return ok ? 0 : 1;
}
