// Text built-ins: the font and alignment, measuring, and text drawing in all
// its forms, with the fast paths compiled code calls.
#include "Files/Code/Code_Arguments.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Text.h"

namespace {

// Script handlers and typed fast paths both end in the same GR_Text functions, so a script call
// and a compiled call with equal values draw alike. The handlers check the argument count, unpack
// the place and text through TextAt and any colours through Corners, then draw. The fast paths
// receive ready values and skip all of that. Forms without a separation and width pass -1 for
// both.
inline uint32_t GraphicsTextColour(RValue* args, int i) { return static_cast<uint32_t>(ZTGetInt32(args, i)); }

// Every drawing handler reads the text (argument 2) first, then x and y.
struct TextAt {
    // Members are initialised in the order they are declared, so keeping text above x and y is
    // what makes argument 2 be read first. The struct only stores the pointer and makes no copy of
    // the characters.
    const char* text;
    float x, y;
    explicit TextAt(RValue* args) : text(ZTGetString(args, 2)), x(ZTGetFloat(args, 0)), y(ZTGetFloat(args, 1)) {}
};

// Reads five arguments in a row starting at first: four colours, then one alpha. With first = 3
// these are arguments 3 to 7, so the handler must already have checked for at least 8.
struct Corners {
    uint32_t c1, c2, c3, c4;
    float alpha;
    Corners(RValue* args, int first)
        : c1(GraphicsTextColour(args, first)), c2(GraphicsTextColour(args, first + 1)), c3(GraphicsTextColour(args, first + 2)),
          c4(GraphicsTextColour(args, first + 3)), alpha(ZTGetFloat(args, first + 4))
    {
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Text state and measuring

ZT_BUILTIN(F_DrawSetFont)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GR_Text_Set_Font(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_DrawGetFont) { Result_SetReal(result, GR_Text_Get_Font()); }
ZT_BUILTIN(F_DrawSetHAlign)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GR_Text_Set_HAlign(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_DrawGetHAlign) { Result_SetReal(result, GR_Text_Get_HAlign()); }
ZT_BUILTIN(F_DrawSetVAlign)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GR_Text_Set_VAlign(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_DrawGetVAlign) { Result_SetReal(result, GR_Text_Get_VAlign()); }

ZT_BUILTIN(F_StringWidth)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The two -1 values match those F_DrawText passes, so the measurement describes text drawn by
    // that form.
    Result_SetReal(result, GR_Text_Width(ZTGetString(args, 0), -1, -1));
}

ZT_BUILTIN(F_StringHeight)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, GR_Text_Height(ZTGetString(args, 0), -1, -1));
}

ZT_BUILTIN(F_StringWidthExt)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const char* text = ZTGetString(args, 0);
    // Stored in a local so that argument 1 is read before argument 2; C++ does not fix the order
    // in which the arguments of one call are evaluated.
    const int sep = ZTGetInt32(args, 1);
    Result_SetReal(result, GR_Text_Width(text, sep, ZTGetInt32(args, 2)));
}

ZT_BUILTIN(F_StringHeightExt)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const char* text = ZTGetString(args, 0);
    const int sep = ZTGetInt32(args, 1);
    Result_SetReal(result, GR_Text_Height(text, sep, ZTGetInt32(args, 2)));
}

// ---------------------------------------------------------------------------
// Text drawing

ZT_BUILTIN(F_DrawText)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const TextAt at(args);
    GR_Text_Draw(at.x, at.y, at.text, -1, -1);
}

ZT_BUILTIN(F_DrawTextExt)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const TextAt at(args);
    const int sep = ZTGetInt32(args, 3);
    // Argument 4 is the width and can be read inside the call because every other argument has
    // already been fetched.
    GR_Text_Draw(at.x, at.y, at.text, sep, ZTGetInt32(args, 4));
}

ZT_BUILTIN(F_DrawTextTransformed)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const TextAt at(args);
    // Declarators in one declaration are initialised from left to right, so arguments 3, 4 and 5
    // are read in order.
    const float xscale = ZTGetFloat(args, 3), yscale = ZTGetFloat(args, 4), angle = ZTGetFloat(args, 5);
    GR_Text_Draw_Transformed(at.x, at.y, at.text, -1, -1, xscale, yscale, angle);
}

ZT_BUILTIN(F_DrawTextExtTransformed)
{
    if (ZTTooFewArgs(argc, 8)) return;
    const TextAt at(args);
    const int sep = ZTGetInt32(args, 3), width = ZTGetInt32(args, 4);
    const float xscale = ZTGetFloat(args, 5), yscale = ZTGetFloat(args, 6), angle = ZTGetFloat(args, 7);
    GR_Text_Draw_Transformed(at.x, at.y, at.text, sep, width, xscale, yscale, angle);
}

ZT_BUILTIN(F_DrawTextColor)
{
    if (ZTTooFewArgs(argc, 8)) return;
    const TextAt at(args);
    const Corners c(args, 3);
    GR_Text_Draw_Color(at.x, at.y, at.text, -1, -1, c.c1, c.c2, c.c3, c.c4, c.alpha);
}

ZT_BUILTIN(F_DrawTextTransformedColor)
{
    if (ZTTooFewArgs(argc, 11)) return;
    const TextAt at(args);
    const float xscale = ZTGetFloat(args, 3), yscale = ZTGetFloat(args, 4), angle = ZTGetFloat(args, 5);
    // Scales and angle take arguments 3 to 5, which moves the colours to 6 to 9 and the alpha to
    // 10.
    const Corners c(args, 6);
    GR_Text_Draw_Transformed_Color(at.x, at.y, at.text, -1, -1, xscale, yscale, angle, c.c1, c.c2, c.c3, c.c4,
                                   c.alpha);
}

ZT_BUILTIN(F_DrawTextExtColor)
{
    if (ZTTooFewArgs(argc, 10)) return;
    const TextAt at(args);
    const int sep = ZTGetInt32(args, 3), width = ZTGetInt32(args, 4);
    // Separation and width take arguments 3 and 4, so the colour block runs from 5 to 9 and 10
    // arguments are needed.
    const Corners c(args, 5);
    GR_Text_Draw_Color(at.x, at.y, at.text, sep, width, c.c1, c.c2, c.c3, c.c4, c.alpha);
}

ZT_BUILTIN(F_DrawTextExtTransformedColor)
{
    if (ZTTooFewArgs(argc, 13)) return;
    const TextAt at(args);
    const int sep = ZTGetInt32(args, 3), width = ZTGetInt32(args, 4);
    const float xscale = ZTGetFloat(args, 5), yscale = ZTGetFloat(args, 6), angle = ZTGetFloat(args, 7);
    // The longest form: place and text use 0 to 2, layout 3 and 4, transform 5 to 7, and the
    // colour block 8 to 12, which gives the 13 required above.
    const Corners c(args, 8);
    GR_Text_Draw_Transformed_Color(at.x, at.y, at.text, sep, width, xscale, yscale, angle, c.c1, c.c2, c.c3, c.c4,
                                   c.alpha);
}

// ---------------------------------------------------------------------------
// Fast paths

void ZTHVL_draw_set_font(int font) { GR_Text_Set_Font(font); }
void ZTHVL_draw_set_halign(int align) { GR_Text_Set_HAlign(align); }
void ZTHVL_draw_set_valign(int align) { GR_Text_Set_VAlign(align); }
// No count check or conversion takes place here, so the caller must supply values of the right
// type. The -1 pair must stay equal to the one in F_DrawText for both routes to lay text out
// alike.
void ZTHVL_draw_text(float x, float y, const char* text) { GR_Text_Draw(x, y, text, -1, -1); }

void ZTHVL_draw_text_transformed(float x, float y, const char* text, float xscale, float yscale, float angle)
{
    GR_Text_Draw_Transformed(x, y, text, -1, -1, xscale, yscale, angle);
}

void ZTHVL_draw_text_color(float x, float y, const char* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                           float alpha)
{
    // The alpha given here is passed along with the corner colours, just as F_DrawTextColor does
    // with the one held in Corners.
    GR_Text_Draw_Color(x, y, text, -1, -1, c1, c2, c3, c4, alpha);
}

void ZTHVL_draw_text_transformed_color(float x, float y, const char* text, float xscale, float yscale, float angle,
                                       uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    GR_Text_Draw_Transformed_Color(x, y, text, -1, -1, xscale, yscale, angle, c1, c2, c3, c4, alpha);
}

void ZTHVL_draw_text_ext_color(float x, float y, const char* text, int sep, int width, uint32_t c1, uint32_t c2,
                               uint32_t c3, uint32_t c4, float alpha)
{
    GR_Text_Draw_Color(x, y, text, sep, width, c1, c2, c3, c4, alpha);
}

void ZTHVL_draw_text_ext_transformed_color(float x, float y, const char* text, int sep, int width, float xscale,
                                           float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                           uint32_t c4, float alpha)
{
    // The parameters follow the script form's order apart from their names, but the drawing
    // function takes the same sequence, so neighbouring values of equal type must not be swapped:
    // the compiler would accept it.
    GR_Text_Draw_Transformed_Color(x, y, text, sep, width, xscale, yscale, angle, c1, c2, c3, c4, alpha);
}
