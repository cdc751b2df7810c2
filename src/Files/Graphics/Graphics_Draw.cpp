/*
 * Turns 2D drawing calls into coloured vertices for the shared batch, and keeps the colour state
 * those calls read. A public call picks its colours, from Draw_Color or from its arguments
 * combined with Draw_Alpha, and passes them to a helper in the unnamed namespace, which works out
 * the corners, asks Graphics::AllocVerts for room and fills it. Round shapes read the sine and
 * cosine tables, so INITIALIZE_Graphics_Draw has to run before them. User primitives take another
 * path: Begin resets the state, vertex calls gather in prim_v, and End sends them as one request.
 */
#include "Files/Graphics/Graphics_Draw.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Surface.h"

// Opaque black. The top byte repeats Draw_Alpha, so every setter that changes one has to update
// the other.
uint32_t Draw_Color = 0xFF000000;
uint32_t g_InitialDrawColor = 0;
int32_t Draw_Alpha = 255;
float GR_Depth = 0.0f;
float g_CoordFixScaleX = 1.0f, g_CoordFixScaleY = 1.0f;
int32_t g_circle_steps = 24;
// One entry more than the steps: entry n repeats the angle of entry 0, so loops can read i + 1
// without wrapping round.
float g_circle_cos[MAX_CIRCLE_STEPS + 1];
float g_circle_sin[MAX_CIRCLE_STEPS + 1];
SVertexXYZCUV prim_v[MAX_PRIM_VERTICES];
int32_t g_NumPrims = 0;
int32_t g_PrimType = 0;
int32_t g_PrimTexture = -1;
ZTTPageEntry* g_pPrimTPE = nullptr;
int32_t g_PrimTexturewidth = 0, g_PrimTextureheight = 0;
bool g_MarkVerts = false;
float ColArrayAlpha = 1.0f;
uint32_t UnMarkedColArray[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
uint32_t MarkedColArray[4] = {0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
uint32_t CustomColArray[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

namespace {

constexpr uint32_t kCornerBits = 0x00010001;   // bit 0 of red, bit 0 of blue

Texture* White() { return g_SolidWhiteTexturePtr != nullptr ? g_SolidWhiteTexturePtr->texture : nullptr; }

// At scale 1 an x of 10 becomes 10.01. Both ends of a shape get the same shift, so its size and
// slope stay as given.
float OffX(float x) { return x + 0.01f * g_CoordFixScaleX; }
float OffY(float y) { return y + 0.01f * g_CoordFixScaleY; }
// v == floor(v) without the library call: every float of magnitude 2^23 or
// more is whole, infinities too.
bool Whole(float v) { return std::fabs(v) < 8388608.0f ? float(int32_t(v)) == v : !std::isnan(v); }
// Moves whole values alone: 20 becomes 20.01 and 20.5 stays. From 262144 up the step is lost in
// float rounding.
float Nudge(float v) { return Whole(v) ? v + 0.01f : v; }
// std::fmin and std::fmax (a NaN gives way to the other operand) without the library call.
float Least(float a, float b) { return b < a || std::isnan(a) ? b : a; }
float Most(float a, float b) { return b > a || std::isnan(a) ? b : a; }
// Gives a caller's colour the current Draw_Alpha, so the _Ext shapes fade with the draw alpha just
// as the plain ones do.
uint32_t WithAlpha(uint32_t colour) { return GR_Color_To_D3DColor(colour, uint32_t(Draw_Alpha)); }

// Room for count vertices of position and colour. The caller has to fill all of them, as they are
// already part of the batch.
SVertexXYZC* Verts16(ePrimType prim, int count)
{
    return static_cast<SVertexXYZC*>(Graphics::AllocVerts(prim, White(), eVF_XYZC, count));
}

// As Verts16, with u and v as well. The shapes here leave both at 0, since the white texture has
// nothing to place.
SVertexXYZCUV* Verts24(ePrimType prim, int count)
{
    return static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(prim, White(), eVF_XYZCUV, count));
}

void Line(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2)
{
    if (!g_GraphicsInitialised) return;
    const SVertexXYZC ends[2] = {{OffX(x1), OffY(y1), GR_Depth, c1}, {OffX(x2), OffY(y2), GR_Depth, c2}};
    // The ends may come in any order. When JoinAsTriangles returns true it has taken the line
    // over, and adding it below would draw it twice.
    if (Graphics::BoxLightsNothing(ends[0].x, ends[0].y, ends[1].x, ends[1].y, GR_Depth) ||
        Graphics::JoinAsTriangles(ePrim_LineList, White(), eVF_XYZC, ends, 2))
        return;
    std::memcpy(Verts16(ePrim_LineList, 2), ends, sizeof ends);
}

// Draws the line as a quad by moving both ends half the width to either side, at right angles to
// the line. From (0,0) to (10,0) with width 4, tx is 0 and ty is 2, so the corners lie at y = 2
// and y = -2, before the 0.01 shift.
void ThickLine(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2)
{
    if (!g_GraphicsInitialised) return;
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // The offsets below divide by the length, and a line of no length has no direction to be thick
    // across.
    if (length == 0.0f) return;
    x1 = OffX(x1), y1 = OffY(y1), x2 = OffX(x2), y2 = OffY(y2);
    const float half = width * 0.5f;
    const float tx = dy * half / length, ty = dx * half / length;
    SVertexXYZC* v = Verts16(ePrim_TriangleFan, 4);
    v[0] = {x1 - tx, y1 + ty, GR_Depth, c1};
    v[1] = {x2 - tx, y2 + ty, GR_Depth, c2};
    v[2] = {x2 + tx, y2 - ty, GR_Depth, c2};
    v[3] = {x1 + tx, y1 - ty, GR_Depth, c1};
}

// The corners keep the caller's order and may wind either way. They are built once and then sent
// either as a closed strip or as a single list triangle.
void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3,
              bool outline)
{
    if (!g_GraphicsInitialised) return;
    const SVertexXYZCUV corners[3] = {{OffX(x1), OffY(y1), GR_Depth, c1, 0, 0},
                                      {OffX(x2), OffY(y2), GR_Depth, c2, 0, 0},
                                      {OffX(x3), OffY(y3), GR_Depth, c3, 0, 0}};
    if (outline) {
        SVertexXYZCUV* v = Verts24(ePrim_LineStrip, 4);
        // Three edges need four strip vertices, so the first corner comes again to close the
        // shape.
        v[0] = corners[0], v[1] = corners[1], v[2] = corners[2], v[3] = corners[0];
    } else {
        std::memcpy(Verts24(ePrim_TriangleList, 3), corners, sizeof(corners));
    }
}

// Corners sorted into a rectangle: an outline runs through the pixel
// centres, a filled one also covers its right and bottom edge pixels.
void Rectangle(float x1, float y1, float x2, float y2, const uint32_t c[4], bool outline)
{
    if (!g_GraphicsInitialised) return;
    if (outline) {
        x1 = OffX(x1), x2 = OffX(x2), y1 = OffY(y1), y2 = OffY(y2);
    } else {
        (x1 > x2 ? x1 : x2) += g_CoordFixScaleX;
        (y1 > y2 ? y1 : y2) += g_CoordFixScaleY;
    }
    // A filled rectangle from 10 to 20 at scale 1 has had its larger edge moved to 21, and Nudge
    // makes that 21.01. An outline has 10.01 and 20.01 by now, so Nudge finds nothing whole to
    // move.
    float left = Least(x1, x2), top = Least(y1, y2);
    float right = Nudge(Most(x1, x2)), bottom = Nudge(Most(y1, y2));
    const float z = GR_Depth;
    // Filled shapes take the direct list path only if the batch would split fans into triangles
    // anyway; otherwise they go out as a fan at the end.
    const bool filled = !outline && g_BatchJoinsFansAndStrips;
    // In one colour it covers the same pixels cut to the viewport. Outlines
    // too are left out beyond it: their points and lines stay inside the
    // corners' box.
    if (filled && c[0] == c[1] && c[0] == c[2] && c[0] == c[3]) {
        // Cutting is limited to one colour because corner colours blend across the shape: moving a
        // corner inwards while it keeps its colour would shift the blend.
        if (!Graphics::ClampToViewport(left, top, right, bottom, z)) return;
    } else if (Graphics::BoxLightsNothing(left, top, right, bottom, z)) {
        return;
    }
    // Clockwise from the top left, the same order as the colours in c. The triangle split and the
    // closing edge below both depend on it.
    const SVertexXYZCUV corners[4] = {{left, top, z, c[0], 0, 0},
                                      {right, top, z, c[1], 0, 0},
                                      {right, bottom, z, c[2], 0, 0},
                                      {left, bottom, z, c[3], 0, 0}};
    if (filled) {
        // The two triangles the batch makes of the closed fan, in its order,
        // written straight into the open triangle list.
        SVertexXYZCUV* v = Verts24(ePrim_TriangleList, 6);
        // Both triangles share the diagonal from top left to bottom right, corners 0 and 2, so
        // they meet without a gap.
        v[0] = corners[0], v[1] = corners[1], v[2] = corners[2];
        v[3] = corners[0], v[4] = corners[2], v[5] = corners[3];
        return;
    }
    if (outline && g_BatchJoinsFansAndStrips) {
        // The closed strip through the corners, then the corner points, which
        // light the end pixels a line strip leaves unlit.
        Graphics::WriteOutline(White(), corners);
        return;
    }
    // The repeated first corner gives the strip its fourth edge. In a fan it adds just a triangle
    // without area.
    const SVertexXYZCUV closed[5] = {corners[0], corners[1], corners[2], corners[3], corners[0]};
    std::memcpy(Verts24(outline ? ePrim_LineStrip : ePrim_TriangleFan, 5), closed, sizeof closed);
    if (outline) std::memcpy(Verts24(ePrim_PointList, 4), corners, sizeof(corners));
}

// The colour is used as it is, alpha included, so callers pass Draw_Color or the result of
// WithAlpha.
void FilledRectangle(float x1, float y1, float x2, float y2, uint32_t colour)
{
    const uint32_t c[4] = {colour, colour, colour, colour};
    Rectangle(x1, y1, x2, y2, c, false);
}

void OutlineRectangle(float x1, float y1, float x2, float y2, uint32_t colour)
{
    const uint32_t c[4] = {colour, colour, colour, colour};
    Rectangle(x1, y1, x2, y2, c, true);
}

// Fits an ellipse into the box. The box corners may come in any order, since the radii are
// absolute values: (0,0) to (20,10) gives centre (10,5) and radii 10 and 5. An outline uses the
// edge colour and ignores centre.
void Ellipse(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline)
{
    if (!g_GraphicsInitialised) return;
    const float mx = (x1 + x2) * 0.5f, my = (y1 + y2) * 0.5f;
    const float rx = std::fabs(x2 - x1) * 0.5f, ry = std::fabs(y2 - y1) * 0.5f;
    const int n = g_circle_steps;
    if (outline) {
        // n segments need n + 1 vertices; the last one comes from the repeated table entry and
        // closes the ring.
        SVertexXYZC* v = Verts16(ePrim_LineStrip, n + 1);
        for (int i = 0; i <= n; ++i) v[i] = {mx + g_circle_cos[i] * rx, my + g_circle_sin[i] * ry, GR_Depth, edge};
        return;
    }
    // Separate triangles rather than a fan, three vertices for each step: 24 steps take 72.
    // Colours blend from the centre out to the edge.
    SVertexXYZC* v = Verts16(ePrim_TriangleList, 3 * n);
    for (int i = 0; i < n; ++i, v += 3) {
        v[0] = {mx, my, GR_Depth, centre};
        v[1] = {mx + g_circle_cos[i] * rx, my + g_circle_sin[i] * ry, GR_Depth, edge};
        v[2] = {mx + g_circle_cos[i + 1] * rx, my + g_circle_sin[i + 1] * ry, GR_Depth, edge};
    }
}

// Corners already sorted and nudged.
void RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t centre, uint32_t edge,
               bool outline)
{
    if (!g_GraphicsInitialised) return;
    // GR_Draw_Circle_Precision keeps n a multiple of 4, so q and h are exact and the four quarters
    // use up the whole table.
    const int n = g_circle_steps, q = n / 4, h = n / 2;
    const float mx = (x1 + x2) * 0.5f, my = (y1 + y2) * 0.5f;
    const float W = std::fabs(x2 - x1), H = std::fabs(y2 - y1);
    // rx and ry are the full width and height of a corner's ellipse, not its radii, and are cut to
    // the size of the box.
    const float a = std::fmin(W, rx), b = std::fmin(H, ry);
    // Distance from the middle to the centre of each corner arc. With W = 100 and rx = 20 it is
    // 40; the arc adds its radius of 10 and reaches the edge at 50.
    const float tx = W * 0.5f - a * 0.5f, ty = H * 0.5f - b * 0.5f;
    // One hub, four quarters of n / 4 + 1 vertices and one closing vertex. For n = 24 that is 1 +
    // 28 + 1 = 30. Changing the loops below means changing this count.
    SVertexXYZCUV* v = Verts24(outline ? ePrim_LineStrip : ePrim_TriangleFan, n + 6);
    v[0] = {mx, my, GR_Depth, centre, 0, 0};
    int k = 1;
    // Each quarter includes both its end angles, so the straight edges join them.
    const struct {
        // First and last table index of the quarter, both included, and the centre of its arc. The
        // quarters start at the bottom right, because y grows downwards.
        int from, to;
        float cx, cy;
    } kQuarters[4] = {{0, q, mx + tx, my + ty}, {q, h, mx - tx, my + ty}, {h, 3 * q, mx - tx, my - ty},
                      {3 * q, n, mx + tx, my - ty}};
    for (const auto& quarter : kQuarters)
        for (int i = quarter.from; i <= quarter.to; ++i)
            v[k++] = {quarter.cx + g_circle_cos[i] * a * 0.5f, quarter.cy + g_circle_sin[i] * b * 0.5f, GR_Depth,
                      edge, 0, 0};
    // k is n + 5 here, the last vertex asked for, and it joins the ring to its start.
    v[k] = v[1];
    // An outline has no hub. Putting the first ring vertex there keeps the vertex count and adds
    // just a segment of no length.
    if (outline) v[0] = v[1];
}

// Works out all four values before writing any, since the arguments are changed in place. An x
// pair of 20 and 10 becomes 10 and 20.01.
void SortAndNudge(float& x1, float& y1, float& x2, float& y2)
{
    const float left = Least(x1, x2), right = Most(x1, x2);
    const float top = Least(y1, y2), bottom = Most(y1, y2);
    x1 = left, y1 = top, x2 = Nudge(right), y2 = Nudge(bottom);
}

// Has to run again whenever g_circle_steps changes, or shapes would walk the tables with the wrong
// step. It includes entry n, the full turn.
void BuildCircleTables()
{
    const int n = g_circle_steps;
    for (int i = 0; i <= n; ++i) {
        const double a = 2.0 * M_PI * double(i) / double(n);
        g_circle_cos[i] = float(std::cos(a));
        g_circle_sin[i] = float(std::sin(a));
    }
}

void AddPrimVertex(float x, float y, uint32_t colour, float u, float v)
{
    // Vertices past the limit of prim_v are dropped, and End then draws those that fit.
    if (g_NumPrims >= MAX_PRIM_VERTICES) return;
    // Depth is taken now, so changing GR_Depth between two vertices gives them different z.
    prim_v[g_NumPrims++] = {x, y, GR_Depth, colour, u, v};
}

// u and v of a vertex: inside a page entry's image when one was given.
void MapToPage(float& u, float& v)
{
    // Without a page entry, or with an unknown page size, u and v stay as given, which also keeps
    // the division below away from zero.
    if (g_pPrimTPE == nullptr || g_PrimTexturewidth <= 0 || g_PrimTextureheight <= 0) return;
    // Scales u to the image and then to the page. With srcX 64, dstWidth 32 and a page 256 wide, u
    // = 0.5 becomes (64 + 16) / 256 = 0.3125.
    u = (float(g_pPrimTPE->srcX) + u * float(g_pPrimTPE->dstWidth)) / float(g_PrimTexturewidth);
    v = (float(g_pPrimTPE->srcY) + v * float(g_pPrimTPE->dstHeight)) / float(g_PrimTextureheight);
}

}  // namespace

// Until this has run the tables hold zeros, and circles would collapse onto their centre.
void INITIALIZE_Graphics_Draw() { GR_Draw_Circle_Precision(24); }

// ---------------------------------------------------------------------------
// Colour state

void ZTHVL_draw_set_colour(int colour) { Draw_Color = (uint32_t(colour) & 0xFFFFFF) | uint32_t(Draw_Alpha) << 24; }

void ZTHVL_draw_set_alpha(float a)
{
    Draw_Alpha = int32_t(ConvertAlpha(a));
    Draw_Color = (Draw_Color & 0xFFFFFF) | uint32_t(Draw_Alpha) << 24;
}

void GR_Draw_Set_Color3(int red, int green, int blue)
{
    Draw_Color = GR_RGBA_To_D3DColor(blue, green, red, uint32_t(Draw_Alpha));
}

void GR_Draw_Set_Color4(int red, int green, int blue, float alpha)
{
    // Alpha comes first, because GR_Draw_Set_Color3 reads Draw_Alpha when it builds the colour.
    Draw_Alpha = int32_t(ConvertAlpha(alpha));
    GR_Draw_Set_Color3(red, green, blue);
}

uint32_t GR_Draw_Get_Color() { return Draw_Color; }
uint32_t GR_Draw_Get_D3DColor() { return Draw_Color; }
// Alpha is stored in steps of 1/255, so the result can differ slightly from the value that was
// set.
float GR_Draw_Get_Alpha() { return float(Draw_Alpha) / 255.0f; }
int GR_Draw_Get_Color_Red() { return int(Draw_Color & 0xFF); }
int GR_Draw_Get_Color_Green() { return int(Draw_Color >> 8 & 0xFF); }
int GR_Draw_Get_Color_Blue() { return int(Draw_Color >> 16 & 0xFF); }

const uint32_t* Graphics::GetColourArray(uint32_t colour, float alpha)
{
    // Clamped before anything compares it: a NaN alpha is transparent, and
    // would otherwise never differ from the cached one.
    alpha = alpha > 0.0f ? (alpha < 1.0f ? alpha : 1.0f) : 0.0f;
    const uint32_t byte = ConvertAlpha(alpha);
    if ((colour & 0xFFFFFF) == 0xFFFFFF) {
        // White is cached, as its arrays depend on alpha alone. The tolerance is far below one
        // alpha step of 1/255. Both arrays are rebuilt together, so g_MarkVerts may change between
        // calls without a stale result.
        if (std::fabs(alpha - ColArrayAlpha) > 0.0001f) {
            ColArrayAlpha = alpha;
            const uint32_t w = 0xFFFFFF | byte << 24;
            for (uint32_t& c : UnMarkedColArray) c = w;
            // Corner 0 has both marker bits clear, corner 1 has the red bit, corner 2 the blue bit
            // and corner 3 both, which white already has.
            MarkedColArray[0] = w & ~kCornerBits;
            MarkedColArray[1] = w & ~0x00010000u;
            MarkedColArray[2] = w & ~0x00000001u;
            MarkedColArray[3] = w;
        }
        return g_MarkVerts ? MarkedColArray : UnMarkedColArray;
    }
    const uint32_t c = (colour & 0xFFFFFF) | byte << 24;
    if (g_MarkVerts) {
        // The marker bits are cleared first, so the colour's own low bits can't pass for a corner
        // number. 0xFF336699 gives 0xFF326698, 0xFF326699, 0xFF336698 and 0xFF336699.
        const uint32_t base = c & ~kCornerBits;
        CustomColArray[0] = base;
        CustomColArray[1] = base | 0x00000001;
        CustomColArray[2] = base | 0x00010000;
        CustomColArray[3] = c | kCornerBits;
    } else {
        for (uint32_t& entry : CustomColArray) entry = c;
    }
    return CustomColArray;
}

// ---------------------------------------------------------------------------
// Clearing

void GR_Draw_Clear(uint32_t colour)
{
    if (!g_GraphicsInitialised) return;
    // Shapes still waiting in the batch belong before the clear; sent later, they would appear on
    // top of it.
    Graphics::Flush();
    int width = 0, height = 0, textureWidth = 0, textureHeight = 0;
    // A surface on a padded texture is cleared one texel past its edges too,
    // so filtering at its border never reads old texels.
    const bool widen = GR_Surface_CurrentTargetSize(&width, &height, &textureWidth, &textureHeight) &&
                       old_view_port_x == 0 && old_view_port_y == 0 && old_view_port_w == width &&
                       old_view_port_h == height && (textureWidth != width || textureHeight != height);
    // A 100 by 100 surface on a 128 by 128 texture is cleared as 101 by 101. A side without
    // padding stays at the texture's size.
    if (widen)
        Graphics::SetViewPort(0, 0, width + 1 < textureWidth ? width + 1 : textureWidth,
                              height + 1 < textureHeight ? height + 1 : textureHeight);
    Graphics::Clear(colour, 1.0f, 0, eClear_All);
    // The test above found the viewport to be exactly this one, so setting it again restores what
    // the caller had.
    if (widen) Graphics::SetViewPort(0, 0, width, height);
}

void GR_Draw_Clear_Alpha(uint32_t colour, float alpha)
{
    // The colour's own top byte is masked off, or its bits would mix with the new alpha.
    GR_Draw_Clear((colour & 0xFFFFFF) | ConvertAlpha(alpha) << 24);
}

// ---------------------------------------------------------------------------
// Shapes

void ZTHVL_draw_point(float x, float y)
{
    if (!g_GraphicsInitialised) return;
    *Verts16(ePrim_PointList, 1) = {OffX(x), OffY(y), GR_Depth, Draw_Color};
}

void ZTHVL_draw_point_ext(float x, float y, uint32_t colour)
{
    if (!g_GraphicsInitialised) return;
    *Verts16(ePrim_PointList, 1) = {OffX(x), OffY(y), GR_Depth, WithAlpha(colour)};
}

void GR_Draw_Line(float x1, float y1, float x2, float y2) { Line(x1, y1, x2, y2, Draw_Color, Draw_Color); }

void GR_Draw_Line_Ext(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2)
{
    Line(x1, y1, x2, y2, WithAlpha(c1), WithAlpha(c2));
}

void GR_Draw_Line_Width(float x1, float y1, float x2, float y2, float width)
{
    ThickLine(x1, y1, x2, y2, width, Draw_Color, Draw_Color);
}

void GR_Draw_Line_Width_Ext(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2)
{
    ThickLine(x1, y1, x2, y2, width, WithAlpha(c1), WithAlpha(c2));
}

void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline)
{
    Triangle(x1, y1, x2, y2, x3, y3, Draw_Color, Draw_Color, Draw_Color, outline);
}

void GR_Draw_Triangle_Ext(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                          uint32_t c3, bool outline)
{
    Triangle(x1, y1, x2, y2, x3, y3, WithAlpha(c1), WithAlpha(c2), WithAlpha(c3), outline);
}

void ZTHVL_draw_rectangle(float x1, float y1, float x2, float y2, bool outline)
{
    const uint32_t c[4] = {Draw_Color, Draw_Color, Draw_Color, Draw_Color};
    Rectangle(x1, y1, x2, y2, c, outline);
}

void GR_Draw_Rectangle_Ext(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                           uint32_t c4, bool outline)
{
    const uint32_t c[4] = {WithAlpha(c1), WithAlpha(c2), WithAlpha(c3), WithAlpha(c4)};
    Rectangle(x1, y1, x2, y2, c, outline);
}

void GR_Draw_Circle(float x, float y, float r, bool outline)
{
    // A negative radius just swaps the box corners, and Ellipse draws the same circle.
    Ellipse(x - r, y - r, x + r, y + r, Draw_Color, Draw_Color, outline);
}

void GR_Draw_Circle_Ext(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline)
{
    Ellipse(x - r, y - r, x + r, y + r, WithAlpha(c1), WithAlpha(c2), outline);
}

void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline)
{
    Ellipse(x1, y1, x2, y2, Draw_Color, Draw_Color, outline);
}

void GR_Draw_Ellipse_Ext(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline)
{
    Ellipse(x1, y1, x2, y2, WithAlpha(c1), WithAlpha(c2), outline);
}

void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, bool outline)
{
    // Changes this function's own copies of the coordinates, and has to come before RoundRect,
    // which expects them sorted.
    SortAndNudge(x1, y1, x2, y2);
    RoundRect(x1, y1, x2, y2, rx, ry, Draw_Color, Draw_Color, outline);
}

void GR_Draw_RoundRect_Ext(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2,
                           bool outline)
{
    SortAndNudge(x1, y1, x2, y2);
    RoundRect(x1, y1, x2, y2, rx, ry, WithAlpha(c1), WithAlpha(c2), outline);
}

void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size)
{
    if (!g_GraphicsInitialised) return;
    const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    if (length == 0.0f) return;
    Line(x1, y1, x2, y2, Draw_Color, Draw_Color);
    // The head is at most as long as the line itself.
    const float s = std::fmin(size, length);
    // From (0,0) to (100,0) with size 12, dx is 12 and dy is 0. The head's corners are then
    // (88,4), (100,0) and (88,-4), two thirds as wide as it is long.
    const float dx = (x2 - x1) * s / length, dy = (y2 - y1) * s / length;
    Triangle(x2 - dx - dy / 3, y2 - dy + dx / 3, x2, y2, x2 - dx + dy / 3, y2 - dy - dx / 3, Draw_Color, Draw_Color,
             Draw_Color, false);
}

void GR_Draw_Button(float x1, float y1, float x2, float y2, bool up)
{
    if (!g_GraphicsInitialised) return;
    const uint32_t light = WithAlpha(0xFFFFFF), dark = WithAlpha(0x808080);
    const uint32_t topLeft = up ? light : dark, bottomRight = up ? dark : light;
    // Two triangles split the button from top right to bottom left, one light and one dark;
    // swapping the shades makes it look pressed. The face goes on last and leaves a rim of them
    // showing.
    Triangle(x1, y1, x2, y1, x1, y2, topLeft, topLeft, topLeft, false);
    Triangle(x1, y2, x2, y1, x2, y2, bottomRight, bottomRight, bottomRight, false);
    FilledRectangle(x1 + 2, y1 + 2, x2 - 2, y2 - 2, Draw_Color);
}

void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                       uint32_t midColour, uint32_t maxColour, int direction, bool showBack, bool showBorder)
{
    if (!g_GraphicsInitialised) return;
    if (showBack) {
        FilledRectangle(x1, y1, x2, y2, WithAlpha(back));
        // Colour 0 with the current alpha, so the border is black and fades along with the rest.
        if (showBorder) OutlineRectangle(x1, y1, x2, y2, WithAlpha(0));
    }
    amount = std::fmax(0.0f, std::fmin(100.0f, amount));
    // An empty bar shows its back at most, with no filled part and no border of its own.
    if (amount == 0.0f) return;
    const float share = amount / 100.0f;
    switch (direction) {
    // Moves one edge so that the bar grows from the opposite one. At 25 on a bar from 0 to 100,
    // direction 1 fills 75 to 100, while the default fills 0 to 25. Directions 2 and 3 grow from
    // y1 and y2.
    case 1: x1 = x2 - share * (x2 - x1); break;
    case 2: y2 = y1 + share * (y2 - y1); break;
    case 3: y1 = y2 - share * (y2 - y1); break;
    default: x2 = x1 + share * (x2 - x1); break;
    }
    // Two blends that meet at 50: an amount of 25 lies halfway from minColour to midColour, and 75
    // halfway from midColour to maxColour.
    const uint32_t colour = amount > 50.0f ? GR_Color_Merge(midColour, maxColour, (amount - 50.0f) / 50.0f)
                                           : GR_Color_Merge(minColour, midColour, amount / 50.0f);
    FilledRectangle(x1, y1, x2, y2, WithAlpha(colour));
    if (showBorder) OutlineRectangle(x1, y1, x2, y2, WithAlpha(0));
}

void GR_Draw_Circle_Precision(int n)
{
    if (n < 5) n = 4;
    if (n > MAX_CIRCLE_STEPS) n = MAX_CIRCLE_STEPS;
    // Rounds down to a multiple of 4, which the quarters in RoundRect need: 30 becomes 28. The
    // limits above keep the result from 4 to 64.
    g_circle_steps = n & ~3;
    BuildCircleTables();
}

int GR_Draw_Get_Circle_Precision() { return g_circle_steps; }

// ---------------------------------------------------------------------------
// User primitives

void GR_Draw_Primitive_Begin(int kind, int64_t texture)
{
    // Everything is reset before the texture is looked at, so a refused texture leaves an
    // untextured primitive that can still be drawn. The kind is not checked until End.
    g_NumPrims = 0;
    g_PrimType = kind;
    g_pPrimTPE = nullptr;
    g_PrimTexture = -1;
    if (texture > 16384 || texture < -1) {
        // Scripts hand page entries over by address; only real ones are read.
        if (!GR_Texture_IsPageEntry(reinterpret_cast<const void*>(texture))) {
            ZTError("Illegal texture supplied.");
            return;
        }
        g_pPrimTPE = reinterpret_cast<ZTTPageEntry*>(texture);
        g_PrimTexture = g_pPrimTPE->textureId;
        // The page size is kept for MapToPage, which runs for each textured vertex. An unknown
        // page sets it to 0, and u and v then pass through unchanged.
        if (const TextureTableEntry* page = GR_Texture_Get_NoLoad(g_PrimTexture)) {
            g_PrimTexturewidth = page->width;
            g_PrimTextureheight = page->height;
        } else {
            g_PrimTexturewidth = g_PrimTextureheight = 0;
        }
    } else if (texture == -1) {
        g_PrimTexture = -1;
    } else if (GR_Texture_Get_NoLoad(int(texture)) != nullptr) {
        g_PrimTexture = int(texture);
    } else {
        ZTError("Illegal texture supplied.");
    }
}

void GR_Draw_Vertex(float x, float y) { AddPrimVertex(x, y, Draw_Color, 0, 0); }

void GR_Draw_Vertex_Color(float x, float y, uint32_t colour, float alpha)
{
    // The vertex has its own alpha here; Draw_Alpha plays no part.
    AddPrimVertex(x, y, GR_Color_To_D3DColor(colour, ConvertAlpha(alpha)), 0, 0);
}

void GR_Draw_Vertex_Texture(float x, float y, float u, float v)
{
    // Reads the page entry set by Begin, so Begin has to come before the vertices. Vertices
    // without texture coordinates skip this step.
    MapToPage(u, v);
    AddPrimVertex(x, y, Draw_Color, u, v);
}

void GR_Draw_Vertex_Texture_Color(float x, float y, float u, float v, uint32_t colour, float alpha)
{
    MapToPage(u, v);
    AddPrimVertex(x, y, GR_Color_To_D3DColor(colour, ConvertAlpha(alpha)), u, v);
}

void GR_Draw_Primitive_End()
{
    const int n = g_NumPrims;
    int primitives;
    // Vertices sent: a list's vertices past its last whole primitive would
    // pair with the first vertices of the next request joined to the batch.
    int sent = n;
    // Eight vertices of a triangle list make 2 triangles, and 6 are sent. Strips and fans use
    // every vertex: five make 3 triangles. An unknown kind counts as 0 and draws nothing.
    switch (g_PrimType) {
    case ePrim_PointList: primitives = n; break;
    case ePrim_LineList: primitives = n / 2, sent = primitives * 2; break;
    case ePrim_LineStrip: primitives = n - 1; break;
    case ePrim_TriangleList: primitives = n / 3, sent = primitives * 3; break;
    case ePrim_TriangleStrip:
    case ePrim_TriangleFan: primitives = n - 2; break;
    default: primitives = 0; break;
    }
    if (primitives <= 0 || !g_GraphicsInitialised) return;
    const TextureTableEntry* entry = GR_Texture_Get(g_PrimTexture, false, false, false, true);
    Texture* texture = entry != nullptr ? entry->texture : nullptr;
    // sent can't exceed the size of prim_v, as AddPrimVertex stops there. The vertices stay in
    // place afterwards, so a second End without a Begin sends them again.
    std::memcpy(Graphics::AllocVerts(ePrimType(g_PrimType), texture, eVF_XYZCUV, sent), prim_v,
                sizeof(SVertexXYZCUV) * size_t(sent));
}
