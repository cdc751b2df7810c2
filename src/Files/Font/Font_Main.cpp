#include "Files/Font/Font_Main.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Base/Text_Encoding.h"
#include "Files/Font/Font_Class.h"
#include "Files/Function/AssetNameIndex.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

int32_t Font_Main::capacity = 0;
CFontHV** Font_Main::items = nullptr;
char** Font_Main::names = nullptr;
int32_t Font_Main::number = 0;

namespace {

constexpr uint32_t kRecordWords = 12;       // current form, before the glyph count
constexpr uint32_t kOldRecordWords = 10;    // form of data version 16 and lower
// Glyph sizes and advances are multiplied by a font's scales and then made
// integers: a scale past this keeps no product of a 16-bit size inside an int.
constexpr float kMaxScale = 1024.0f;

char* CopyText(const char* text)
{
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
    std::memcpy(copy, text, n);
    return copy;
}

void Resize(int32_t count)
{
    AssetNames_Changed();
    Font_Main::items = static_cast<CFontHV**>(
        MemoryManager::ReAlloc(Font_Main::items, sizeof(CFontHV*) * size_t(count), __FILE__, __LINE__, false));
    Font_Main::names = static_cast<char**>(
        MemoryManager::ReAlloc(Font_Main::names, sizeof(char*) * size_t(count), __FILE__, __LINE__, false));
    for (int32_t i = Font_Main::capacity; i < count; ++i) {
        Font_Main::items[i] = nullptr;
        Font_Main::names[i] = nullptr;
    }
    Font_Main::capacity = count;
}

void DeleteAll()
{
    AssetNames_Changed();
    for (int32_t i = 0; i < Font_Main::number; ++i) {
        delete Font_Main::items[i];
        MemoryManager::Free(Font_Main::names[i]);
    }
    MemoryManager::Free(Font_Main::items);
    MemoryManager::Free(Font_Main::names);
    Font_Main::items = nullptr;
    Font_Main::names = nullptr;
    Font_Main::capacity = Font_Main::number = 0;
}

uint32_t MainWord(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A font record and everything it points at lie inside the chunk: the
// record, its glyph table, every glyph with its kerning pairs (glyphs on even
// offsets, as they are used in place); the asset and face names are texts of
// the image and the page entry, when given, 22 bytes of it on an even offset.
bool RecordFits(const CWadChunk& chunk, uint32_t record)
{
    const bool current = g_wadVersion > 16;
    const uint32_t head = (current ? kRecordWords : kOldRecordWords) * 4;
    if (record < chunk.Start()) return false;
    const size_t at = record - chunk.Start();
    if (!chunk.HasRecords(at, head + 4, 1)) return false;
    const uint8_t* r = chunk.ImageAt(record);
    const char* text = nullptr;
    if (!chunk.Text(MainWord(r), text) || text == nullptr || !chunk.Text(MainWord(r + 4), text)) return false;
    const uint32_t page = MainWord(r + 28);
    if (page != 0 && ((page & 1) != 0 || !chunk.ImageHas(page, 1, 22))) return false;
    const int32_t count = int32_t(MainWord(r + head));
    if (count < 0 || !chunk.HasRecords(at + head + 4, uint64_t(count), 4)) return false;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t glyph = MainWord(r + head + 4 + 4 * size_t(i));
        if (glyph < chunk.Start() || (glyph & 1) != 0) return false;
        const size_t g = glyph - chunk.Start();
        if (!chunk.HasRecords(g, 1, sizeof(ZTGlyph2))) return false;
        const auto* record16 = reinterpret_cast<const ZTGlyph2*>(chunk.ImageAt(glyph));
        if (record16->kerning < 0 || !chunk.HasRecords(g + sizeof(ZTGlyph2), uint64_t(record16->kerning), 4))
            return false;
    }
    return true;
}

float ScaleAt(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// Both scales of a record that fits (RecordFits) are finite and of a usable size.
bool ScalesUsable(const CWadChunk& chunk, uint32_t record)
{
    const uint8_t* r = chunk.ImageAt(record);
    for (const float scale : {ScaleAt(r + 32), ScaleAt(r + 36)})
        if (!std::isfinite(scale) || std::fabs(scale) > kMaxScale) return false;
    return true;
}

}  // namespace

void Font_Init()
{
    if (g_FreeTypeLibrary == nullptr) {
        FT_Library library = nullptr;
        const FT_Error error = FT_Init_FreeType(&library);
        if (error != 0)
            dbg_csol->Output("Error while initialising FreeType %d\n", int(error));
        else
            g_FreeTypeLibrary = library;
    }
    DeleteAll();
}

bool Font_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    AssetNames_Changed();
    const CWadChunk chunk(data, length, base);
    uint32_t n = 0;
    bool ok = chunk.Fits() && chunk.U32(0, n) && chunk.HasRecords(4, n, 4);
    bool scalesOk = true;
    for (uint32_t i = 0; ok && scalesOk && i < n; ++i) {
        uint32_t record = 0;
        chunk.U32(4 + 4 * size_t(i), record);
        ok = record == 0 || RecordFits(chunk, record);
        scalesOk = !ok || record == 0 || ScalesUsable(chunk, record);
    }
    if (!ok) {
        rel_csol->Output("Font chunk is damaged: a font record, glyph or kerning list lies outside it\n");
        return false;
    }
    if (!scalesOk) {
        rel_csol->Output("Font chunk is damaged: a font's scale is not a finite number up to %g\n", double(kMaxScale));
        return false;
    }
    DeleteAll();
    if (n == 0) return true;
    Resize(int32_t(n));
    Font_Main::number = int32_t(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t record = 0;
        chunk.U32(4 + 4 * size_t(i), record);
        if (record == 0) continue;
        const uint8_t* r = chunk.ImageAt(record);
        auto* font = new CFontHV();
        font->LoadFromChunk(r, base);
        Font_Main::items[i] = font;
        Font_Main::names[i] = CopyText(reinterpret_cast<const char*>(base + MainWord(r)));
    }
    return true;
}

bool Font_CheckTextures()
{
    for (int32_t i = 0; i < Font_Main::number; ++i) {
        const CFontHV* font = Font_Main::items[i];
        if (font == nullptr || font->m_pTPE == nullptr) continue;
        bool known = false;
        for (int32_t t = 0; t < g_NumZTTextures && !known; ++t) known = g_ZTTextures[t] == font->m_pTPE->textureId;
        if (!GR_Texture_IsPageEntry(font->m_pTPE) || !known) {
            rel_csol->Output("Font %s names a texture page that is not in the game data\n", Font_Main::names[i]);
            return false;
        }
    }
    return true;
}

int Font_Number() { return Font_Main::number; }

bool Font_Exists(int index)
{
    return index >= 0 && index < Font_Main::number && Font_Main::items[index] != nullptr;
}

const char* Font_Name(int index) { return Font_Exists(index) ? Font_Main::names[index] : "<undefined>"; }

int Font_Find(const char* name)
{
    if (name == nullptr) return -1;
    static AssetNameIndex s_index;
    return s_index.Find(name, [](auto add) {
        for (int32_t i = 0; i < Font_Main::number; ++i)
            if (Font_Main::items[i] != nullptr && Font_Main::names[i] != nullptr) add(Font_Main::names[i], i);
    });
}

CFontHV* Font_Data(int index)
{
    return index >= 0 && index < Font_Main::number ? Font_Main::items[index] : nullptr;
}

int CountFonts()
{
    int n = 0;
    for (int32_t i = 0; i < Font_Main::number; ++i)
        if (Font_Main::items[i] != nullptr) ++n;
    return n;
}

namespace {

char* RunTimeName(int index)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "__newfont%d", index);
    return CopyText(buffer);
}

// Takes the next slot for a font made by make(); a font that is not valid is
// deleted and the slot given back.
template <typename Make> int AddFont(Make make)
{
    AssetNames_Changed();
    if (Font_Main::number == Font_Main::capacity) Resize(Font_Main::number + 5);
    const int index = Font_Main::number++;
    CFontHV* font = make();
    if (!font->m_valid) {
        delete font;
        --Font_Main::number;
        return -1;
    }
    Font_Main::items[index] = font;
    Font_Main::names[index] = RunTimeName(index);
    return index;
}

// The characters first, first + 1, ... of a sprite's frames as UTF-8 text
// (ending at the last code point there is).
std::string FrameCharacters(const CSprite* sprite, int first)
{
    std::string text;
    char buffer[8];
    for (int64_t i = 0, cp = first; i < sprite->GetCount() && cp >= 0 && cp <= 0x10FFFF; ++i, ++cp) {
        char* cursor = buffer;
        utf8_add_char(&cursor, unsigned(cp));
        text.append(buffer, size_t(cursor - buffer));
    }
    return text;
}

// A sprite whose first frame has a page entry: what a sprite font is made from.
const CSprite* MainFontSprite(int sprite)
{
    const CSprite* s = Sprite_Exists(sprite) ? Sprite_Data(sprite) : nullptr;
    return s != nullptr && s->GetCount() > 0 && s->GetPageEntry(0) != nullptr ? s : nullptr;
}

// Puts a new sprite font into slot font in place of the font there; the slot keeps its name.
bool ReplaceFont(int font, CFontHV* made)
{
    AssetNames_Changed();
    if (!made->m_valid) {
        delete made;
        return false;
    }
    delete Font_Main::items[font];
    Font_Main::items[font] = made;
    // A slot emptied by a deletion has no name left to keep.
    if (Font_Main::names[font] == nullptr) Font_Main::names[font] = RunTimeName(font);
    return true;
}

}  // namespace

int Font_Add(const char* name, float size, bool bold, bool italic, int first, int last)
{
    return AddFont([&] { return new CFontHV(name, size, bold, italic, first, last); });
}

int Font_AddSprite(int sprite, int first, bool proportional, int separation)
{
    const CSprite* s = MainFontSprite(sprite);
    if (s == nullptr) return -1;
    const std::string characters = FrameCharacters(s, first);
    return AddFont([&] { return new CFontHV(sprite, characters.c_str(), proportional, separation); });
}

int Font_AddSpriteExt(int sprite, const char* characters, bool proportional, int separation)
{
    if (!Sprite_Exists(sprite)) return -1;
    return AddFont([&] { return new CFontHV(sprite, characters, proportional, separation); });
}

bool Font_ReplaceSprite(int font, int sprite, int first, bool proportional, int separation)
{
    if (font < 0 || font >= Font_Main::number) return false;
    const CSprite* s = MainFontSprite(sprite);
    if (s == nullptr) return false;
    return ReplaceFont(font, new CFontHV(sprite, FrameCharacters(s, first).c_str(), proportional, separation));
}

bool Font_ReplaceSpriteExt(int font, int sprite, const char* characters, bool proportional, int separation)
{
    if (font < 0 || font >= Font_Main::number || !Sprite_Exists(sprite)) return false;
    return ReplaceFont(font, new CFontHV(sprite, characters, proportional, separation));
}

bool Font_Delete(int index)
{
    AssetNames_Changed();
    if (!Font_Exists(index)) return false;
    delete Font_Main::items[index];
    MemoryManager::Free(Font_Main::names[index]);
    Font_Main::items[index] = nullptr;
    Font_Main::names[index] = nullptr;
    return true;
}

void Font_FreeTextures()
{
    for (int32_t i = 0; i < Font_Main::number; ++i)
        if (Font_Main::items[i] != nullptr) Font_Main::items[i]->FreeTexture();
}

void FINALIZE_Font_Main()
{
    Font_FreeTextures();
    Font_Init();
}
