// A game data image loaded through both start-up readers (the pre-read and
// the full load) and dropped again: its textures, sprites, backgrounds, fonts, text state
// and the image itself. A load that ends the program counts as a failed load.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Language/Language_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Main.h"

namespace test_support {

class GameImage {
public:
    GameImage()
    {
        m_savedEnd = g_pZTEndProgram;
        g_pZTEndProgram = ThrowOnEnd;
        Option_Init();
        CLangMan::Clear();
    }
    ~GameImage()
    {
        // The game's textures keep their encoded bytes in the image.
        for (int32_t i = 0; i < g_NumZTTextures; ++i) GR_Texture_Free(g_ZTTextures[i]);
        FINALIZE_Sprite_Main();
        FINALIZE_Background();
        Font_Init();
        FINALIZE_Graphics_Text();
        FINALIZE_Runner_Form();
        CLangMan::Clear();
        g_pZTEndProgram = m_savedEnd;
    }
    GameImage(const GameImage&) = delete;
    GameImage& operator=(const GameImage&) = delete;

    bool Load(std::vector<uint8_t> bytes)
    {
        m_image = std::move(bytes);
        const auto size = uint32_t(m_image.size());
        try {
            return GetResolution(m_image.data(), size) && LoadGameData(m_image.data(), size);
        } catch (const Ended&) {
            return false;
        }
    }

    std::vector<uint8_t> m_image;

private:
    struct Ended : std::runtime_error {
        Ended() : std::runtime_error("program ended") {}
    };
    static void ThrowOnEnd(int) { throw Ended(); }

    void (*m_savedEnd)(int) = nullptr;
};

}  // namespace test_support
