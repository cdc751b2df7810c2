// Sprites of writer-made games: frames drawn as rows of characters ('#' opaque
// white, 'r', 'g', 'b', 'y' opaque red, green, blue, yellow, 'h' white at
// half alpha, '.' clear) laid side by side on one texture page, one page
// entry per frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "gamedata/GameDataWriter.h"
#include "support/game_image.h"

namespace sprites_test {

using Frame = std::vector<std::string>;

inline uint32_t PixelOf(char c)
{
    switch (c) {
    case '#': return 0xFFFFFFFFu;
    case 'r': return 0xFF0000FFu;
    case 'g': return 0xFF00FF00u;
    case 'b': return 0xFFFF0000u;
    case 'y': return 0xFF00FFFFu;
    case 'h': return 0x80FFFFFFu;
    default: return 0;
    }
}

// One texture page holding the frames left to right, and a full page entry
// for each; the index of the first entry.
inline int32_t AddFrames(gamedata::GameDataWriter& w, const std::vector<Frame>& frames)
{
    const int h = int(frames[0].size()), fw = int(frames[0][0].size());
    const int pageW = fw * int(frames.size());
    std::vector<uint8_t> rgba(size_t(pageW) * size_t(h) * 4, 0);
    for (size_t f = 0; f < frames.size(); ++f)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < fw; ++x) {
                const uint32_t p = PixelOf(frames[f][size_t(y)][size_t(x)]);
                std::memcpy(&rgba[(size_t(y) * size_t(pageW) + f * size_t(fw) + size_t(x)) * 4], &p, 4);
            }
    w.textures.push_back(gamedata::Texture::FromPixels(uint32_t(pageW), uint32_t(h), rgba));
    const auto first = int32_t(w.texturePages.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        gamedata::TexturePageEntry e;
        e.srcX = int16_t(f * size_t(fw));
        e.srcWidth = e.dstWidth = e.fullWidth = int16_t(fw);
        e.srcHeight = e.dstHeight = e.fullHeight = int16_t(h);
        e.texture = int16_t(w.textures.size() - 1);
        w.texturePages.push_back(e);
    }
    return first;
}

// A bitmap sprite of the frames (plain form), box the whole frame.
inline gamedata::Sprite MakeSprite(gamedata::GameDataWriter& w, const std::string& name,
                                   const std::vector<Frame>& frames, int xorigin = 0, int yorigin = 0)
{
    gamedata::Sprite s;
    s.name = name;
    s.width = int32_t(frames[0][0].size());
    s.height = int32_t(frames[0].size());
    s.bboxRight = s.width - 1;
    s.bboxBottom = s.height - 1;
    s.xorigin = xorigin;
    s.yorigin = yorigin;
    const int32_t first = AddFrames(w, frames);
    for (size_t i = 0; i < frames.size(); ++i) s.frames.push_back(first + int32_t(i));
    return s;
}

// A solid frame of w x h of one character.
inline Frame Solid(int w, int h, char c = '#') { return Frame(size_t(h), std::string(size_t(w), c)); }

// A sprite made at run time: frame bitmaps of its own and page entries of its own.
inline std::unique_ptr<CSprite> BitmapSprite(const std::vector<Frame>& frames, int xorigin = 0, int yorigin = 0)
{
    auto s = std::make_unique<CSprite>();
    const int w = int(frames[0][0].size()), h = int(frames[0].size());
    s->m_width = w;
    s->m_height = h;
    s->m_xOrigin = xorigin;
    s->m_yOrigin = yorigin;
    s->m_numFrames = s->m_numBitmaps = int(frames.size());
    s->i_bitmaps = static_cast<CBitmap32**>(
        MemoryManager::Alloc(sizeof(CBitmap32*) * frames.size(), __FILE__, __LINE__, true));
    for (size_t f = 0; f < frames.size(); ++f) {
        auto* b = new CBitmap32(w, h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b->m_pPixels[y * w + x] = PixelOf(frames[f][size_t(y)][size_t(x)]);
        s->i_bitmaps[f] = b;
    }
    s->InitLocalTPE();
    return s;
}

// A mask as rows of '#' (solid) and '.'.
inline Frame Rows(const CSprite& s, const uint8_t* bits)
{
    Frame rows;
    for (int y = 0; y < s.GetHeight(); ++y) {
        std::string row;
        for (int x = 0; x < s.GetWidth(); ++x) row += s.ColMaskSet(x, y, bits) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

using GameImage = test_support::GameImage;

// The data of the chunk tagged tag in an image: {file offset, length}.
inline std::pair<size_t, uint32_t> FindChunk(const std::vector<uint8_t>& image, const char* tag)
{
    size_t at = 8;
    while (at + 8 <= image.size() && std::memcmp(&image[at], tag, 4) != 0) at += 8 + gamedata::GetLE32(image, at + 4);
    if (at + 8 > image.size()) return {0, 0};
    return {at + 8, gamedata::GetLE32(image, at + 4)};
}

}  // namespace sprites_test
