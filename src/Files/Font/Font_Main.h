// The font table: fonts of the game data's font chunk and fonts added at run
// time, by index. A deleted slot stays empty and its index is never reused.
#pragma once

#include <cstdint>

class CFontHV;

struct Font_Main {
    static int32_t capacity;
    static CFontHV** items;
    static char** names;     // asset names, parallel to the items
    static int32_t number;   // slots in use, deleted ones included
};

// Starts FreeType once and empties the table.
void Font_Init();
// Builds the table from the font chunk. Every record, glyph table and
// kerning list is checked against the chunk first; a bad chunk gives false.
bool Font_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
// The page entries of the chunk's fonts, checked once the page and texture
// chunks are read: each must be an entry of the page chunk naming a texture
// of the texture chunk. False (after a console line) when one is not.
bool Font_CheckTextures();
int Font_Number();
bool Font_Exists(int index);
const char* Font_Name(int index);
int Font_Find(const char* name);
CFontHV* Font_Data(int index);
int CountFonts();
int Font_Add(const char* name, float size, bool bold, bool italic, int first, int last);
// Sprite fonts: frame i of the sprite draws character first + i, or the i-th
// character of the UTF-8 text. The new index, or -1 (also for a sprite that
// does not exist or has no page entry for its first frame).
int Font_AddSprite(int sprite, int first, bool proportional, int separation);
int Font_AddSpriteExt(int sprite, const char* characters, bool proportional, int separation);
// A sprite font put into slot font in place of the font there, under the
// slot's name; false for a slot out of range, a missing sprite or a font
// that cannot be made.
bool Font_ReplaceSprite(int font, int sprite, int first, bool proportional, int separation);
bool Font_ReplaceSpriteExt(int font, int sprite, const char* characters, bool proportional, int separation);
bool Font_Delete(int index);
void Font_FreeTextures();
void FINALIZE_Font_Main();
