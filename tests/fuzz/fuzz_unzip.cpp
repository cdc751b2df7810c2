// Zip extraction of arbitrary archive bytes into a temporary save folder.
// Nothing may be written outside the destination folder, and every input
// ends without a crash or an overrun.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "macos/Mac_Paths.h"

namespace {

std::string s_root;     // the save area
std::string s_archive;  // beside it, outside the save area
std::string s_folder;   // where entries go

// Everything in the save area but the destination folder: the archive's
// entries must not have made it.
bool OnlyTheFolderIsThere()
{
    for (const auto& entry : std::filesystem::directory_iterator(s_root))
        if (entry.path().string() != s_folder) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_fInhibitDefaultOutput = true;
    std::string pattern = (std::filesystem::temp_directory_path() / "pellary-unzip-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    // The game folder and the save area side by side, the archive beside them.
    const std::string game = pattern + "/game";
    s_root = pattern + "/save";
    s_archive = pattern + "/input.zip";
    s_folder = s_root + "/out";
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(s_root);
    std::snprintf(g_FilePathBuffer, sizeof g_FilePathBuffer, "%s/", game.c_str());
    std::snprintf(g_SaveGamePathBuffer, sizeof g_SaveGamePathBuffer, "%s/", s_root.c_str());
    g_InitFilePathBuffer = true;
    g_pWorkingDirectory = ZTStrDup(g_FilePathBuffer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    if (FILE* file = std::fopen(s_archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    ZTErrorCapture capture;
    char names[4][64];
    Command_Unzip(s_archive.c_str(), s_folder.c_str(), 4, 64, names[0]);
    if (!OnlyTheFolderIsThere()) std::abort();
    std::error_code ignored;
    std::filesystem::remove_all(s_folder, ignored);
    return 0;
}
