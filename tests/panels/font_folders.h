// The installed fonts a test or benchmark of the panels' glyph search sets
// up: font folders of its own, and characters no font in them has.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <string>
#include <vector>

#include "macos/ZTPanelGlyphs.h"
#include "support/scoped_env.h"

namespace panel_fonts {

inline const char* const kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline const char* const kFallback = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// While it lives, the panels look for installed fonts only under dataHome
// (its "fonts" folder) and in the fallback font, a fresh look each time.
class FontFolders {
public:
    explicit FontFolders(const std::string& dataHome)
        : m_dataHome("XDG_DATA_HOME", dataHome), m_home("HOME", dataHome),
          m_dataDirs("XDG_DATA_DIRS", dataHome + "/nothing")
    {
        ZTPanelGlyphs_ForgetFonts();
    }
    ~FontFolders() { ZTPanelGlyphs_ForgetFonts(); }
    FontFolders(const FontFolders&) = delete;
    FontFolders& operator=(const FontFolders&) = delete;

private:
    ScopedEnv m_dataHome, m_home, m_dataDirs;
};

// Up to count characters past the compiled-in font's, in the pages DejaVu
// Sans Bold covers, that neither it nor the fallback font has.
inline std::vector<uint32_t> MissingCharacters(size_t count)
{
    std::vector<uint32_t> missing;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return missing;
    FT_Face face = nullptr, fallback = nullptr;
    if (FT_New_Face(library, kDejaVuBold, 0, &face) == 0) {
        if (FT_New_Face(library, kFallback, 0, &fallback) != 0) fallback = nullptr;
        std::vector<bool> pages(0x1100);
        FT_UInt index = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
            if (c < 0x110000) pages[c >> 8] = true;
        for (uint32_t c = 0x2200; c < 0x110000 && missing.size() < count; ++c)
            if (pages[c >> 8] && FT_Get_Char_Index(face, c) == 0 &&
                (fallback == nullptr || FT_Get_Char_Index(fallback, c) == 0))
                missing.push_back(c);
        if (fallback != nullptr) FT_Done_Face(fallback);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return missing;
}

}  // namespace panel_fonts
