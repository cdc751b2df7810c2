// Font information built-ins: a font's texture handle and coordinates, the
// place of one glyph, and the information struct of a whole font.
#include <cstdint>

#include "Files/Base/Text_Encoding.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Instance/ObjectBase.h"

namespace {

// A font by index, reported when it names none.
CFontHV* FontForTexture(int index)
{
    // The index is tested before the data is fetched, so a bad one takes the error path.
    CFontHV* font = Font_Exists(index) ? Font_Data(index) : nullptr;
    if (font == nullptr) ZTError("trying to get texture from non-existing font");
    // Null comes back after the error has been raised, so callers still have to test the pointer,
    // and need not report it again.
    return font;
}

// Glyph places are relative to the font's page entry when its handle is one.
float EntryX(const CFontHV* font) { return font->m_pTPE != nullptr ? font->m_pTPE->srcX : 0.0f; }
// With a page entry at srcX 256, a glyph at x 10 inside the font lies at 266 on the texture page.
// Without an entry the offset is 0 and the glyph's own place stands.
float EntryY(const CFontHV* font) { return font->m_pTPE != nullptr ? font->m_pTPE->srcY : 0.0f; }

// Makes a struct to hang inside another one. The holder is there because Result_NewStruct fills an
// RValue; it is set to undefined first since a fresh local holds garbage. It is not freed, as the
// struct goes on to its parent through the returned pointer.
ZTObjectBase* NewStruct()
{
    RValue holder;
    SetUndefined(&holder);
    return Result_NewStruct(holder);
}

// Stores the pairs as one flat array: other character, amount, other character, amount. Three
// pairs give six numbers.
void AddKerning(ZTObjectBase* member, ZTGlyph2* glyph)
{
    RValue pairs;
    SetUndefined(&pairs);
    RefDynamicArrayOfRValue* array = Result_NewArray(pairs);
    const ZTKerningPair* pair = GlyphPairs(glyph);
    for (int i = 0; i < glyph->kerning; ++i) {
        RValue number;
        MakeReal(&number, pair[i].other);
        AddRValueToArray(array, &number);
        MakeReal(&number, pair[i].amount);
        AddRValueToArray(array, &number);
    }
    member->Add("kerning", pairs, STRUCT_MEMBER_FLAGS);
    // This local reference is given up only after the array has become a member of the struct;
    // freeing it earlier would hand over a dead value.
    FREE_RValue(&pairs);
}

// Builds the struct for one glyph. The members present depend on the font: sprite fonts give a
// lone "char", others add place, size and spacing.
ZTObjectBase* GlyphInfo(const CFontHV* font, ZTGlyph2* glyph)
{
    ZTObjectBase* member = NewStruct();
    if (font->m_spriteIndex >= 0) {
        // A sprite font's glyph is a frame of its sprite.
        member->Add("char", static_cast<int>(glyph->w), STRUCT_MEMBER_FLAGS);
        // Returns early, so these glyphs have no "x", "y", "w", "h", "shift" or "offset", and
        // "char" comes from w instead of ch.
        return member;
    }
    member->Add("char", static_cast<int>(glyph->ch), STRUCT_MEMBER_FLAGS);
    member->Add("x", static_cast<double>(glyph->x + EntryX(font)), STRUCT_MEMBER_FLAGS);
    member->Add("y", static_cast<double>(glyph->y + EntryY(font)), STRUCT_MEMBER_FLAGS);
    member->Add("w", static_cast<int>(glyph->w), STRUCT_MEMBER_FLAGS);
    member->Add("h", static_cast<int>(glyph->h), STRUCT_MEMBER_FLAGS);
    member->Add("shift", static_cast<int>(glyph->shift), STRUCT_MEMBER_FLAGS);
    member->Add("offset", static_cast<int>(glyph->offset), STRUCT_MEMBER_FLAGS);
    // Without pairs the member is left out altogether, so a script has to check that "kerning"
    // exists before reading it.
    if (glyph->kerning > 0) AddKerning(member, glyph);
    return member;
}

}  // namespace

ZT_BUILTIN(F_FontGetTexture)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // When the index names no font, the error has been raised already and result keeps what the
    // caller put there.
    if (CFontHV* font = FontForTexture(ZTGetInt32(args, 0))) Result_SetPtr(result, font->GetTexture());
}

// Fonts use the first four coordinates only.
ZT_BUILTIN(F_FontGetBaseUV)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CFontHV* font = FontForTexture(ZTGetInt32(args, 0));
    if (font == nullptr) return;
    double uv[8];
    // Without usable page coordinates the answer covers the whole texture, from 0, 0 to 1, 1.
    if (!PageEntryUVs(font->m_pTPE, uv)) {
        CreateArray(&result, 4, 0.0, 0.0, 1.0, 1.0);
        return;
    }
    CreateArray(&result, 4, uv[0], uv[1], uv[2], uv[3]);
}

ZT_BUILTIN(F_FontCacheGlyph)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CFontHV* font = FontForTexture(ZTGetInt32(args, 0));
    if (font == nullptr) return;
    const auto code = static_cast<uint32_t>(ZTGetInt32(args, 1));
    // A run-time font's glyph is placed on its texture here when it is not there yet.
    ZTGlyph2* glyph = font->GetGlyph(code);
    // The replacement box stands in for missing characters when drawing, not here.
    if (glyph == nullptr || glyph->ch != code) return;
    // Created only once the glyph is known to be the right one, so a missing character leaves
    // result untouched instead of returning an empty struct.
    ZTObjectBase* place = Result_NewStruct(result);
    place->Add("x", static_cast<double>(glyph->x + EntryX(font)), STRUCT_MEMBER_FLAGS);
    place->Add("y", static_cast<double>(glyph->y + EntryY(font)), STRUCT_MEMBER_FLAGS);
}

ZT_BUILTIN(F_FontGetInfo)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int index = ZTGetInt32(args, 0);
    // Looks the font up without FontForTexture because a missing font is no error here: the
    // handler returns quietly.
    CFontHV* font = Font_Exists(index) ? Font_Data(index) : nullptr;
    if (font == nullptr) return;
    ZTObjectBase* info = Result_NewStruct(result);
    info->Add("ascenderOffset", static_cast<int>(font->m_ascenderOffset), STRUCT_MEMBER_FLAGS);
    info->Add("ascender", static_cast<int>(font->m_ascender), STRUCT_MEMBER_FLAGS);
    info->Add("size", static_cast<double>(font->m_size), STRUCT_MEMBER_FLAGS);
    info->Add("spriteIndex", static_cast<int>(font->m_spriteIndex), STRUCT_MEMBER_FLAGS);
    // A font on a texture page reports the page's texture; one without an entry reports its own
    // m_textureId.
    info->Add("texture", font->m_pTPE != nullptr ? static_cast<int>(font->m_pTPE->textureId) : font->m_textureId,
              STRUCT_MEMBER_FLAGS);
    // A font without a name gives an empty string, so the member is a string either way.
    info->Add("name", font->m_pName != nullptr ? font->m_pName : "", STRUCT_MEMBER_FLAGS);
    info->Add("bold", font->m_bold, STRUCT_MEMBER_FLAGS);
    info->Add("italic", font->m_italic, STRUCT_MEMBER_FLAGS);

    ZTObjectBase* glyphs = NewStruct();
    // The empty struct is attached first and filled afterwards. Both steps use the same pointer,
    // so glyphs added below appear inside info.
    info->Add("glyphs", glyphs, STRUCT_MEMBER_FLAGS);
    for (int i = 0; i < font->m_numGlyphs; ++i) {
        ZTGlyph2* glyph = font->m_pGlyphs[i];
        // Slots in the glyph table may be empty; they are skipped and get no member.
        if (glyph == nullptr) continue;
        // A UTF-8 character takes at most four bytes, so eight leave room for the terminator. Code
        // 65 gives the one-byte key "A", and 233 gives a two-byte key.
        char name[8];
        char* cursor = name;
        utf8_add_char(&cursor, glyph->ch);
        *cursor = '\0';
        // Glyphs are keyed by the character itself. For a sprite font the key still comes from ch,
        // while the "char" member inside holds the frame.
        glyphs->Add(name, GlyphInfo(font, glyph), STRUCT_MEMBER_FLAGS);
    }
}
