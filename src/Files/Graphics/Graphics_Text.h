// Text state, measuring and drawing: the current font and alignment, line
// layout and the drawing of text in the current font.
#pragma once

#include <cstdint>

// A font id that names no font selects -1, the default font.
void GR_Text_Set_Font(int font);
int GR_Text_Get_Font();
// 1 and 2 are kept; any other value becomes 0.
void GR_Text_Set_HAlign(int align);
int GR_Text_Get_HAlign();
void GR_Text_Set_VAlign(int align);
int GR_Text_Get_VAlign();
// sep is the distance between line tops (negative: the font height) and
// width the break width in font pixels (negative: no limit).
int GR_Text_Width(const char* text, int sep, int width);
int GR_Text_Height(const char* text, int sep, int width);
void GR_Text_Draw(float x, float y, const char* text, int sep, int width);
void GR_Text_Draw_Transformed(float x, float y, const char* text, int sep, int width, float xscale, float yscale,
                              float angle);
void GR_Text_Draw_Color(float x, float y, const char* text, int sep, int width, uint32_t c1, uint32_t c2, uint32_t c3,
                        uint32_t c4, float alpha);
void GR_Text_Draw_Transformed_Color(float x, float y, const char* text, int sep, int width, float xscale,
                                    float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                    float alpha);

class CFontHV;
class Texture;

// The text state scripts set, and the font of the operation in progress.
class Graphics_Text {
public:
    static int32_t fontid;      // -1: the default font
    static int32_t halign;      // 0 left, 1 centre, 2 right
    static int32_t valign;      // 0 top, 1 middle, 2 bottom
    static CFontHV* deffont;    // owned; made on first need
    static CFontHV* thefont;
};

// Lines of a text: the splitters overwrite breaks inside one buffer of code
// points with zeros, so every node's text is a zero-terminated run of it.
struct TStringListNode {
    TStringListNode* next;
    uint32_t* text;
    float x, y;          // offsets of the line within the block
    float gap;           // justification gap added after each space
    float width;
    bool last;           // last line of its paragraph
    int32_t words;
};

struct TStringList {
    TStringListNode* head = nullptr;
    TStringListNode* tail = nullptr;
    int32_t count = 0;
    uint32_t* buffer = nullptr;

    TStringList() = default;
    ~TStringList() { Clear(); }
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;
    void Clear();
    TStringListNode* Append(uint32_t* text);
};

bool IsBreakableCharacter(uint32_t ch);
// Sets Graphics_Text::thefont: the selected font, else the default font.
void SetFont();
void MakeDefaultFont();
// Lines at CR and LF and, for a width of 0 or more, at breakable characters
// so that each line fits (a longer word is kept whole).
void Split_TextBlock(const char* text, int width, TStringList* list);
// Paragraphs with word wrapping, spacing and justification; align holds the
// horizontal alignment in its low byte (3 justified) and the vertical above.
void Split_TextBlock_IDEstyle(const char* text, TStringList* list, int wrapWidth, int boxHeight, int align, bool wrap,
                              float charSpacing, float lineSpacing, float paragraphSpacing, float* outWidth,
                              float* outHeight);
void GR_StringList_Draw_IDEstyle(float x, float y, TStringList* list, float charSpacing, float a, float b);
void GR_Text_ResetToDefault();
void FINALIZE_Graphics_Text();
