// Writer-made games for the benchmarks that run a room: sprite 0 is one
// white square, and the game is loaded and started as start-up does it.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "gamedata/GameDataWriter.h"

namespace square_game {

// Memory and globals of the runner, with the compiled-code tables in vars.
inline void InitRunner(SLLVMVars& vars)
{
    MemoryManager::Init();
    g_fZTC = true;
    g_pLLVMVars = &vars;
    INITIALIZE_Run_Global();
}

// The writer's only sprite: a white square of side size, its origin at (origin, origin).
inline gamedata::Sprite& AddSquareSprite(gamedata::GameDataWriter& writer, const char* name, int size, int origin)
{
    std::vector<uint8_t> rgba(size_t(size) * size_t(size) * 4, 0xFF);
    writer.textures.push_back(gamedata::Texture::FromPixels(size, size, rgba));
    gamedata::TexturePageEntry page;
    page.srcWidth = page.dstWidth = page.fullWidth = size;
    page.srcHeight = page.dstHeight = page.fullHeight = size;
    writer.texturePages.push_back(page);
    gamedata::Sprite sprite;
    sprite.name = name;
    sprite.width = sprite.height = size;
    sprite.bboxRight = sprite.bboxBottom = size - 1;
    sprite.xorigin = sprite.yorigin = origin;
    sprite.frames = {0};
    writer.sprites = {sprite};
    return *writer.sprites[0];
}

// Builds the game into image (which must outlive it), loads it and starts
// its first room; false when it did not load.
inline bool LoadAndStart(gamedata::GameDataWriter& writer, SLLVMVars& vars, std::vector<uint8_t>& image)
{
    image = writer.Build();
    const auto size = static_cast<uint32_t>(image.size());
    const bool loaded = GetResolution(image.data(), size) && LoadGameData(image.data(), size);
    g_pLLVMVars = &vars;
    Game_Prepare();
    Run_Start();
    return loaded;
}

}  // namespace square_game
