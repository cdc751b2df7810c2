// Colour and primitive drawing built-ins: the draw colour and alpha, colour
// values and their parts, clearing, the shapes, user primitives and reading
// one pixel back. Each handler reads its arguments and hands them to the
// graphics core.
#include <cmath>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_Global.h"

namespace {

// Keeps all 32 bits of the argument, top byte included. A handler that needs a particular top byte
// sets it itself, as F_DrawClear does.
inline uint32_t Colour(RValue* args, int i) { return static_cast<uint32_t>(ZTGetInt32(args, i)); }

// The outline flag of the triangle and of the rounded rectangle with radii: a real above 0.
inline bool Flag(RValue* args, int i) { return ZTGetFloat(args, i) > 0.0f; }

// Shared body of the two pixel readers. The position is given in room coordinates and is taken
// through the current view to a window pixel before the read. Callers must have checked that two
// arguments exist.
void GetPixel(RValue& result, RValue* args, bool withAlpha)
{
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    // A position that is no number names no pixel: the read fails.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        // Testing before the conversion matters because NaN or an infinity has no defined integer
        // value, and the conversion below produces integers.
        Result_SetReal(result, 0.0);
        return;
    }
    int wx = 0, wy = 0;
    // wx and wy are filled in by reference. The answer depends on Current_View, so the same x and
    // y can name different pixels while different views are drawn.
    GR_Window_View_Convert_World(Current_View, x, y, wx, wy);
    const uint32_t pixel = GR_D3D_GetPixel(wx, wy);
    // With a pixel of 0xFF102030 the plain form returns 0x102030, which is 1056816, and the
    // extended form returns 4279246896. Going through uint32_t keeps the second one positive.
    Result_SetReal(result, static_cast<double>(withAlpha ? pixel : pixel & 0xFFFFFFu));
}

}  // namespace

// ---------------------------------------------------------------------------
// Draw state and colours

int32_t ZTHVL_make_color_rgb(int red, int green, int blue)
{
    // Components are not masked: one outside 0-255 carries into its neighbour.
    return static_cast<int32_t>(static_cast<uint32_t>(red) + static_cast<uint32_t>(green) * 256u +
                                static_cast<uint32_t>(blue) * 65536u);
}

// Red sits in the lowest byte, green in the next and blue in the third, matching
// ZTHVL_make_color_rgb. For (255, 128, 0) that gives 255 + 32768 = 33023, which splits back into
// 255, 128 and 0.
int64_t ZTHVL_color_get_red(int64_t colour) { return colour & 0xFF; }
// Masking after the shift drops the higher components as well as the sign bits of a negative
// colour, so the answer is within 0 to 255.
int64_t ZTHVL_color_get_green(int64_t colour) { return (colour >> 8) & 0xFF; }
// A top byte, such as the alpha that F_DrawGetPixelExt returns, is cut off by the mask and does
// not disturb blue.
int64_t ZTHVL_color_get_blue(int64_t colour) { return (colour >> 16) & 0xFF; }

ZT_BUILTIN(F_DrawSetColor)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Goes through the same ZTHVL entry point that engine code can call, so the draw colour has
    // one path in.
    ZTHVL_draw_set_colour(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_DrawSetAlpha)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Handed on as a float with no clamping in this handler.
    ZTHVL_draw_set_alpha(ZTGetFloat(args, 0));
}

// The top byte is stripped so that a script gets a plain 24-bit colour, comparable with what
// F_MakeColorRGB returns.
ZT_BUILTIN(F_DrawGetColor) { Result_SetReal(result, GR_Draw_Get_Color() & 0xFFFFFFu); }
ZT_BUILTIN(F_DrawGetAlpha) { Result_SetReal(result, GR_Draw_Get_Alpha()); }

ZT_BUILTIN(F_MakeColorRGB)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int red = ZTGetInt32(args, 0);
    const int green = ZTGetInt32(args, 1);
    const int blue = ZTGetInt32(args, 2);
    // For components within 0 to 255 the largest sum is 16777215, so the signed 32-bit return
    // value stays positive and converts exactly.
    Result_SetReal(result, ZTHVL_make_color_rgb(red, green, blue));
}

ZT_BUILTIN(F_MakeColorHSV)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const float hue = ZTGetFloat(args, 0);
    const float saturation = ZTGetFloat(args, 1);
    const float value = ZTGetFloat(args, 2);
    // The three numbers fill the Color_HSV in hue, saturation, value order and are not limited
    // here. F_ColorGetHue and its two neighbours go the other way through Color_ColorToHSV.
    Result_SetReal(result, Color_HSVToColor(Color_HSV(hue, saturation, value)));
}

ZT_BUILTIN(F_ColorGetRed)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The argument is widened from 32 to 64 bits with its sign. That is harmless, because the
    // getter keeps eight low bits.
    Result_SetReal(result, static_cast<double>(ZTHVL_color_get_red(ZTGetInt32(args, 0))));
}

ZT_BUILTIN(F_ColorGetGreen)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, static_cast<double>(ZTHVL_color_get_green(ZTGetInt32(args, 0))));
}

ZT_BUILTIN(F_ColorGetBlue)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, static_cast<double>(ZTHVL_color_get_blue(ZTGetInt32(args, 0))));
}

ZT_BUILTIN(F_ColorGetHue)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The full conversion is done and one field kept. A script that asks for hue, saturation and
    // value in turn therefore converts the same colour three times.
    Result_SetReal(result, Color_ColorToHSV(Colour(args, 0)).h);
}

ZT_BUILTIN(F_ColorGetSaturation)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Color_ColorToHSV(Colour(args, 0)).s);
}

ZT_BUILTIN(F_ColorGetValue)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Color_ColorToHSV(Colour(args, 0)).v);
}

ZT_BUILTIN(F_MergeColor)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const uint32_t first = Colour(args, 0);
    const uint32_t second = Colour(args, 1);
    // The third argument is the mixing amount, passed on unclamped. F_DrawHealthbar uses the same
    // function with 0.5 to get its middle colour.
    Result_SetReal(result, Color_Merge(first, second, ZTGetFloat(args, 2)));
}

ZT_BUILTIN(F_DrawClear)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Forces the top byte to full, so a plain clear is opaque whatever the script left there:
    // 0x0000FF becomes 0xFF0000FF.
    GR_Draw_Clear(Colour(args, 0) | 0xFF000000u);
}

ZT_BUILTIN(F_DrawClearAlpha)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const uint32_t colour = Colour(args, 0);
    // Here the alpha is an argument of its own, so the colour goes over without the opaque top
    // byte that F_DrawClear adds.
    GR_Draw_Clear_Alpha(colour, ZTGetFloat(args, 1));
}

ZT_BUILTIN(F_DrawGetPixel)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // Same read as F_DrawGetPixelExt; false drops the top byte, leaving a colour that can be
    // compared with other script colours.
    GetPixel(result, args, false);
}

ZT_BUILTIN(F_DrawGetPixelExt)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // True keeps the top byte, so the result can exceed 16777215 and has to be masked before it is
    // compared with a plain colour.
    GetPixel(result, args, true);
}

// ---------------------------------------------------------------------------
// Primitives

ZT_BUILTIN(F_DrawPoint)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // x is read into a local because C++ does not fix the order in which call arguments are
    // evaluated. With one read left inside the call, the arguments are read first to last. The
    // handlers below follow the same pattern.
    const float x = ZTGetFloat(args, 0);
    ZTHVL_draw_point(x, ZTGetFloat(args, 1));
}

ZT_BUILTIN(F_DrawPointExt)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    // The colour comes as an argument and is given to this one call; the handler does not touch
    // the current draw colour.
    ZTHVL_draw_point_ext(x, y, Colour(args, 2));
}

ZT_BUILTIN(F_DrawLine)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    GR_Draw_Line(x1, y1, x2, y2);
}

ZT_BUILTIN(F_DrawLineWidth)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    // The width is the last argument here, after both end points. F_DrawLineWidthExt keeps it in
    // the same position and puts the colours behind it.
    GR_Draw_Line_Width(x1, y1, x2, y2, ZTGetFloat(args, 4));
}

ZT_BUILTIN(F_DrawLineExt)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    // Colours follow the four coordinates, so they start at index 4. In the variant with a width
    // they start at 5.
    const uint32_t c1 = Colour(args, 4);
    GR_Draw_Line_Ext(x1, y1, x2, y2, c1, Colour(args, 5));
}

ZT_BUILTIN(F_DrawLineWidthExt)
{
    if (ZTTooFewArgs(argc, 7)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    const float width = ZTGetFloat(args, 4);
    const uint32_t c1 = Colour(args, 5);
    GR_Draw_Line_Width_Ext(x1, y1, x2, y2, width, c1, Colour(args, 6));
}

ZT_BUILTIN(F_DrawRectangle)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    // The outline flag is read with ZTGetBool, not with the above-zero test that Flag applies for
    // triangles.
    ZTHVL_draw_rectangle(x1, y1, x2, y2, ZTGetBool(args, 4));
}

ZT_BUILTIN(F_DrawRectangleExt)
{
    if (ZTTooFewArgs(argc, 9)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    // One colour per corner, passed on in the order the script gave them. They take indices 4 to
    // 7, which pushes the outline flag to 8.
    const uint32_t c1 = Colour(args, 4), c2 = Colour(args, 5), c3 = Colour(args, 6), c4 = Colour(args, 7);
    GR_Draw_Rectangle_Ext(x1, y1, x2, y2, c1, c2, c3, c4, ZTGetBool(args, 8));
}

ZT_BUILTIN(F_DrawRoundRect)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    // This form has no radius arguments, so a fixed 10 by 10 is used. F_DrawRoundRectColour uses
    // the same pair, and the two have to agree for matching corners.
    GR_Draw_RoundRect(x1, y1, x2, y2, 10.0f, 10.0f, ZTGetBool(args, 4));
}

ZT_BUILTIN(F_DrawRoundRect_EXT)
{
    if (ZTTooFewArgs(argc, 7)) return;
    // The radii stand between the corners and the flag. That moves the flag to index 6, where the
    // form without radii has it at 4.
    const float rx = ZTGetFloat(args, 4), ry = ZTGetFloat(args, 5);
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    GR_Draw_RoundRect(x1, y1, x2, y2, rx, ry, Flag(args, 6));
}

ZT_BUILTIN(F_DrawRoundRectColour)
{
    if (ZTTooFewArgs(argc, 7)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    // With no radii in the argument list the two colours sit at 4 and 5; in the form with radii
    // they move to 6 and 7.
    const uint32_t centre = Colour(args, 4), edge = Colour(args, 5);
    GR_Draw_RoundRect_Ext(x1, y1, x2, y2, 10.0f, 10.0f, centre, edge, ZTGetBool(args, 6));
}

ZT_BUILTIN(F_DrawRoundRectColour_EXT)
{
    if (ZTTooFewArgs(argc, 9)) return;
    const float rx = ZTGetFloat(args, 4), ry = ZTGetFloat(args, 5);
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    const uint32_t centre = Colour(args, 6), edge = Colour(args, 7);
    // The coloured form reads its outline flag with ZTGetBool, unlike F_DrawRoundRect_EXT, which
    // uses Flag. Values between the two rules may therefore behave differently.
    GR_Draw_RoundRect_Ext(x1, y1, x2, y2, rx, ry, centre, edge, ZTGetBool(args, 8));
}

ZT_BUILTIN(F_DrawTriangle)
{
    if (ZTTooFewArgs(argc, 7)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    const float x3 = ZTGetFloat(args, 4), y3 = ZTGetFloat(args, 5);
    // Flag counts a real above 0 as set, so 0.1 draws an outline while 0 and -1 fill the triangle.
    GR_Draw_Triangle(x1, y1, x2, y2, x3, y3, Flag(args, 6));
}

ZT_BUILTIN(F_DrawTriangleExt)
{
    if (ZTTooFewArgs(argc, 10)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    const float x3 = ZTGetFloat(args, 4), y3 = ZTGetFloat(args, 5);
    const uint32_t c1 = Colour(args, 6), c2 = Colour(args, 7), c3 = Colour(args, 8);
    // Three colours, one per corner, precede the outline flag, which is read with ZTGetBool here
    // and not with Flag as in the plain triangle.
    GR_Draw_Triangle_Ext(x1, y1, x2, y2, x3, y3, c1, c2, c3, ZTGetBool(args, 9));
}

ZT_BUILTIN(F_DrawCircle)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1), r = ZTGetFloat(args, 2);
    GR_Draw_Circle(x, y, r, ZTGetBool(args, 3));
}

ZT_BUILTIN(F_DrawCircleExt)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1), r = ZTGetFloat(args, 2);
    // Two colours, centre first and then edge. The ellipse and the coloured rounded rectangle take
    // them in the same order.
    const uint32_t centre = Colour(args, 3), edge = Colour(args, 4);
    GR_Draw_Circle_Ext(x, y, r, centre, edge, ZTGetBool(args, 5));
}

ZT_BUILTIN(F_DrawEllipse)
{
    if (ZTTooFewArgs(argc, 5)) return;
    // An ellipse is given by two corner points, not by a centre and a radius as the circle is, so
    // the argument positions of the two are not interchangeable.
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    GR_Draw_Ellipse(x1, y1, x2, y2, ZTGetBool(args, 4));
}

ZT_BUILTIN(F_DrawEllipseExt)
{
    if (ZTTooFewArgs(argc, 7)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    const uint32_t centre = Colour(args, 4), edge = Colour(args, 5);
    GR_Draw_Ellipse_Ext(x1, y1, x2, y2, centre, edge, ZTGetBool(args, 6));
}

ZT_BUILTIN(F_DrawArrow)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    // The fifth argument is a number and not an outline flag as in the shapes above; it is read as
    // a float and passed on.
    GR_Draw_Arrow(x1, y1, x2, y2, ZTGetFloat(args, 4));
}

ZT_BUILTIN(F_DrawButton)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    // The last argument is a yes or no state for the button, passed on as a bool.
    GR_Draw_Button(x1, y1, x2, y2, ZTGetBool(args, 4));
}

ZT_BUILTIN(F_DrawHealthbar)
{
    if (ZTTooFewArgs(argc, 11)) return;
    const float x1 = ZTGetFloat(args, 0), y1 = ZTGetFloat(args, 1);
    const float x2 = ZTGetFloat(args, 2), y2 = ZTGetFloat(args, 3);
    const float amount = ZTGetFloat(args, 4);
    const uint32_t back = Colour(args, 5), minimum = Colour(args, 6), maximum = Colour(args, 7);
    // An integer code for the side the bar grows from, passed on without a range check here.
    const int direction = ZTGetInt32(args, 8);
    const bool showBack = ZTGetBool(args, 9);
    const bool showBorder = ZTGetBool(args, 10);
    // Scripts supply the two end colours, but the core wants three. The middle one is the half-way
    // mix, worked out anew on each call.
    const uint32_t middle = Color_Merge(minimum, maximum, 0.5f);
    // The order is back, minimum, middle, maximum. All four are plain uint32_t values, so the
    // compiler will not notice two of them swapped.
    GR_Draw_Healthbar(x1, y1, x2, y2, amount, back, minimum, middle, maximum, direction, showBack, showBorder);
}

ZT_BUILTIN(F_DrawPath)
{
    if (ZTTooFewArgs(argc, 4)) return;
    CPath* path = Path_Data(ZTGetInt32(args, 0));
    // Path_Data answers null for a path it cannot supply. The error is raised and the handler
    // stops before the pointer is used.
    if (path == nullptr) {
        ZTError("Trying to drawn non-existing path.");
        return;
    }
    // With the absolute flag set, the path is drawn at its own coordinates and the x and y
    // arguments are not even read. Otherwise they are handed to the path along with false.
    if (ZTGetBool(args, 3)) {
        path->Draw(0.0f, 0.0f, true);
        return;
    }
    const float x = ZTGetFloat(args, 1);
    path->Draw(x, ZTGetFloat(args, 2), false);
}

ZT_BUILTIN(F_DrawSetCirclePrecision)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Changes state that outlasts the call. The number goes over as given, so
    // F_DrawGetCirclePrecision is the way to learn what the core actually keeps.
    GR_Draw_Circle_Precision(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_DrawGetCirclePrecision) { Result_SetReal(result, GR_Draw_Get_Circle_Precision()); }

ZT_BUILTIN(F_DrawPrimitiveBegin)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // A primitive is built over several script calls: begin, then vertices, then
    // F_DrawPrimitiveEnd. Nothing is held here in between; the open primitive lives in the
    // graphics core. The -1 fills the place where the textured form passes its texture.
    GR_Draw_Primitive_Begin(ZTGetInt32(args, 0), -1);
}

ZT_BUILTIN(F_DrawPrimitiveBeginTexture)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int kind = ZTGetInt32(args, 0);
    // The texture may be a pointer, such as F_FontGetTexture returns, or a number. ZTGetInt32
    // could not carry a pointer, hence the wider reader.
    GR_Draw_Primitive_Begin(kind, ZTGetPtrOrInt(args, 1));
}

ZT_BUILTIN(F_DrawVertex)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const float x = ZTGetFloat(args, 0);
    // Gives a position and nothing else; colour, alpha and texture coordinates are left to the
    // core.
    GR_Draw_Vertex(x, ZTGetFloat(args, 1));
}

ZT_BUILTIN(F_DrawVertexColor)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1);
    const uint32_t colour = Colour(args, 2);
    // Alpha is a separate float behind the colour, so it does not have to be packed into the
    // colour's top byte.
    GR_Draw_Vertex_Color(x, y, colour, ZTGetFloat(args, 3));
}

ZT_BUILTIN(F_DrawVertexTexture)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1);
    const float u = ZTGetFloat(args, 2), v = ZTGetFloat(args, 3);
    // Position first, then texture coordinates, all as floats and without limits applied here.
    GR_Draw_Vertex_Texture(x, y, u, v);
}

ZT_BUILTIN(F_DrawVertexTextureColor)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1);
    const float u = ZTGetFloat(args, 2), v = ZTGetFloat(args, 3);
    const uint32_t colour = Colour(args, 4);
    // The fullest vertex form: position, texture coordinates, colour, then alpha. The colour is at
    // index 4 here, but at 2 in F_DrawVertexColor.
    GR_Draw_Vertex_Texture_Color(x, y, u, v, colour, ZTGetFloat(args, 5));
}

// Closes what either begin call opened; textured and untextured primitives share this one end.
ZT_BUILTIN(F_DrawPrimitiveEnd) { GR_Draw_Primitive_End(); }
