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
bool Font_Delete(int index);
void Font_FreeTextures();
void FINALIZE_Font_Main();
