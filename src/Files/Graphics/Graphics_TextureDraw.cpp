/*
 * Turns textures and page entries into textured quads in the shared vertex batch. Most of the
 * drawing functions resolve a table entry, work out four corners, the texture coordinates and the
 * colours, and pass these to Quad, which appends six vertices at depth GR_Depth; the tiled page
 * draw fills its vertices itself, in chunks. Sizes and source positions are in texels and become
 * texture coordinates through the entry's invWidth and invHeight. A page entry also carries a
 * trimmed rectangle (dst) inside a larger full frame, which placement has to take into account.
 */
#include "Files/Graphics/Graphics_TextureDraw.h"

#include <cmath>

#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Graphics/Graphics_Camera.h"

namespace {

// Normalised texture coordinates, texels times the entry's inverse size. In Quad, u0 and v0 go to
// the top-left corner and u1 and v1 to the bottom-right one.
struct UV {
    float u0, v0, u1, v1;
};

// The four corners of a quad, top-left first, clockwise on screen.
struct Corners {
    float x[4], y[4];
};

// The colour's own top byte is dropped and the converted alpha takes its place, so 0xFF112233 with
// a converted alpha of 0x80 gives 0x80112233.
uint32_t Direct(uint32_t colour, float alpha) { return (colour & 0xFFFFFF) | ConvertAlpha(alpha) << 24; }

// Draw_Alpha is divided by 255 because GetColourArray is given alpha on a 0 to 1 scale. The result
// is read as four words, one for each corner.
const uint32_t* WhiteWithDrawAlpha() { return Graphics::GetColourArray(0xFFFFFF, float(Draw_Alpha) / 255.0f); }

// The local box (left, top, right, bottom) about the pivot, turned by angle
// unless the angle is below the threshold.
Corners Place(float px, float py, float left, float top, float right, float bottom, float angle, float threshold)
{
    const float lx[4] = {left, right, right, left}, ly[4] = {top, top, bottom, bottom};
    Corners c;
    // Callers that want no rotation pass angle 0 with threshold 1, which always takes this branch
    // and skips the sine and cosine.
    if (std::fabs(angle) < threshold) {
        for (int i = 0; i < 4; ++i) c.x[i] = px + lx[i], c.y[i] = py + ly[i];
        return c;
    }
    const float s = std::sin(angle), k = std::cos(angle);
    // Screen y grows downwards, hence the minus on the sine in y. With an angle of a quarter turn,
    // s is 1 and k is 0, so the local point (10, 0) lands at (px, py - 10): the right-hand side
    // swings up, which is counter-clockwise.
    for (int i = 0; i < 4; ++i) {
        c.x[i] = px + lx[i] * k + ly[i] * s;
        c.y[i] = py - lx[i] * s + ly[i] * k;
    }
    return c;
}

// Standard layout: (TL, TR, BR) and (BR, BL, TL).
void Quad(Texture* texture, const Corners& p, const UV& uv, const uint32_t c[4])
{
    auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, texture, eVF_XYZCUV, 6));
    const float z = GR_Depth;
    v[0] = {p.x[0], p.y[0], z, c[0], uv.u0, uv.v0};
    v[1] = {p.x[1], p.y[1], z, c[1], uv.u1, uv.v0};
    v[2] = {p.x[2], p.y[2], z, c[2], uv.u1, uv.v1};
    // The two triangles share the diagonal from top-left to bottom-right. Whole vertices are
    // copied, so position, colour and texture coordinate agree along it.
    v[3] = v[2];
    v[4] = {p.x[3], p.y[3], z, c[3], uv.u0, uv.v1};
    v[5] = v[0];
}

void Quad(Texture* texture, const Corners& p, const UV& uv, uint32_t colour)
{
    const uint32_t c[4] = {colour, colour, colour, colour};
    Quad(texture, p, uv, c);
}

// An upright quad from (x0, y0) at (u0, v0) to (x1, y1) at (u1, v1); in one
// colour, across the viewport's edge, it goes in cut to the viewport where
// that reads the same texels.
void UprightQuad(const TextureTableEntry* e, float x0, float y0, float x1, float y1, UV uv, const uint32_t c[4])
{
    // With differing corner colours a cut would also need new colours at the moved edges, so such
    // a quad goes in whole. The edges and uv are by-value parameters, so a cut changes these
    // copies and not the caller's numbers.
    if (c[0] == c[1] && c[0] == c[2] && c[0] == c[3])
        Graphics::ClampTexturedToViewport(x0, y0, x1, y1, uv.u0, uv.v0, uv.u1, uv.v1, e->invWidth, e->invHeight,
                                          GR_Depth);
    Quad(e->texture, Corners{{x0, x1, x1, x0}, {y0, y0, y1, y1}}, uv, c);
}

// The entry of a texture id that may be drawn now, or null.
TextureTableEntry* Drawable(int id)
{
    // Existence is tested first, so an id that fails the test does not reach GR_Texture_Get.
    if (!g_GraphicsInitialised || !GR_Texture_Exists(id, false, false, false, true)) return nullptr;
    return GR_Texture_Get(id, false, false, false, true);
}

// The entry behind a page entry, possibly lending a placeholder texture.
TextureTableEntry* Drawable(const ZTTPageEntry* page)
{
    if (!g_GraphicsInitialised || page == nullptr) return nullptr;
    return GR_Texture_Get(page->textureId, false, false, false, true);
}

// The far edge is 1 only if the image fills its texture. A width of 100 with an invWidth of 1/128
// gives u1 = 0.78125, which keeps the unused strip out of the quad.
UV Whole(const TextureTableEntry* e) { return {0, 0, float(e->width) * e->invWidth, float(e->height) * e->invHeight}; }

UV PageUV(const ZTTPageEntry* p, const TextureTableEntry* e)
{
    // The source rectangle on the page. With srcX 32, srcWidth 64 and an invWidth of 1/256, u runs
    // from 0.125 to 0.375.
    return {float(p->srcX) * e->invWidth, float(p->srcY) * e->invHeight, float(p->srcX + p->srcWidth) * e->invWidth,
            float(p->srcY + p->srcHeight) * e->invHeight};
}

// A trimmed size of 0 would draw nothing; the entry is repaired in place.
void RepairTrim(ZTTPageEntry* p)
{
    // This writes to the caller's page entry, so later draws see the new size too. It has to run
    // before the box is computed from dstWidth and dstHeight.
    if (p->dstWidth == 0) p->dstWidth = 1;
    if (p->dstHeight == 0) p->dstHeight = 1;
}

// The four words of the colour variants: alpha in the top byte, corner
// numbers marked in when corner identification is on.
void CornerColours(uint32_t out[4], uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint32_t alphaByte, bool mark)
{
    const uint32_t in[4] = {c1, c2, c3, c4};
    for (int i = 0; i < 4; ++i) {
        out[i] = (in[i] & 0xFFFFFF) | alphaByte << 24;
        if (!mark) continue;
        // Bits 0 and 16 are cleared and then hold the corner number: its low bit goes to bit 0 and
        // its high bit to bit 16. White at full alpha becomes 0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE
        // and 0xFFFFFFFF for corners 0 to 3, so a colour channel changes by at most one step.
        out[i] &= ~0x00010001u;
        if (i & 1) out[i] |= 0x00000001u;
        if (i & 2) out[i] |= 0x00010000u;
    }
}

// The part (left, top, width, height) of the image's full frame, clipped to
// the trimmed rectangle, drawn about the pivot.
bool DrawPagePart(ZTTPageEntry* page, float left, float top, float width, float height, float x, float y,
                  float xscale, float yscale, float angle, float threshold, const uint32_t colours[4])
{
    const TextureTableEntry* e = Drawable(page);
    if (e == nullptr) return false;
    const float s = std::sin(angle), k = std::cos(angle);
    // A cut from the frame's left or top moves the pivot along that turned axis
    // by the cut in that axis's scale (xscale for the left, yscale for the top),
    // so the pixels left stay where they are in the full frame also when the
    // part is turned and scaled unevenly.
    if (float(page->dstX) > left) {
        // With dstX 4, left 0, width 20, xscale 2 and angle 0, the cut is 4: x moves right by 8,
        // the width becomes 16, and left restarts at the trimmed edge.
        const float cut = float(page->dstX) - left;
        x += cut * xscale * k;
        y -= cut * xscale * s;
        width -= cut;
        left = 0;
    } else {
        // From here left counts from the trimmed rectangle and not from the full frame: left 10
        // with dstX 4 becomes 6.
        left -= float(page->dstX);
    }
    if (float(page->dstY) > top) {
        const float cut = float(page->dstY) - top;
        // The signs match Place: a step down the local y axis adds its sine part to x and its
        // cosine part to y.
        x += cut * yscale * s;
        y += cut * yscale * k;
        height -= cut;
        top = 0;
    } else {
        top -= float(page->dstY);
    }
    // Cuts the far edge to the trimmed rectangle. Left 6 and width 20 in a dstWidth of 10 leave 4;
    // a left beyond the rectangle gives a negative size, caught below.
    const float w = left + width > float(page->dstWidth) ? float(page->dstWidth) - left : width;
    const float h = top + height > float(page->dstHeight) ? float(page->dstHeight) - top : height;
    // A part lying wholly in the trimmed-away margin counts as drawn, so the caller gets true
    // although no quad goes out.
    if (w <= 0 || h <= 0) return true;
    const Corners corners = Place(x, y, 0, 0, w * xscale, h * yscale, angle, threshold);
    // Texels on the page for each pixel of the trimmed rectangle, which differ when the image is
    // stored at another size. A srcWidth of 32 for a dstWidth of 64 gives 0.5, so a left of 6
    // starts 3 texels into the source.
    const float qx = page->dstWidth != 0 ? float(page->srcWidth) / float(page->dstWidth) : 1.0f;
    const float qy = page->dstHeight != 0 ? float(page->srcHeight) / float(page->dstHeight) : 1.0f;
    const float u0 = float(page->srcX) + left * qx, v0 = float(page->srcY) + top * qy;
    const UV uv{u0 * e->invWidth, v0 * e->invHeight, (u0 + w * qx) * e->invWidth, (v0 + h * qy) * e->invHeight};
    Quad(e->texture, corners, uv, colours);
    return true;
}

// Tiles are placed at whole positions of the int range; a position or region
// edge outside it (or NaN) tiles nothing.
bool InTileRange(float v) { return v >= -2147483648.0f && v < 2147483648.0f; }

// The start of the first row or column of tiles that reaches the region.
// Whole numbers throughout: a float step stops advancing past 2^24.
int64_t FirstTile(float position, int tile, bool tiled, float regionStart)
{
    const int64_t start = std::llround(position);
    if (!tiled) return start;
    // The remainder is brought into 1 to tile, also for a negative start, since % keeps the sign:
    // -10 with tile 32 gives 22. For position 10, tile 32 and a region start of 100, m is 10 and k
    // is 3, so the result is 74, the tile that spans 100.
    const int64_t r = start % tile;
    const int64_t m = r > 0 ? r : r + tile;
    int64_t k = 0;
    if (double(m) < double(regionStart)) k = int64_t(std::ceil((double(regionStart) - double(m)) / tile));
    return m + k * tile - tile;
}

}  // namespace

bool GR_Texture_Draw_Simple(int id, float x, float y)
{
    const TextureTableEntry* e = Drawable(id);
    if (e == nullptr) return false;
    // A texture id has no trim rectangle, so the box is the image's own size with its top-left
    // corner at (x, y).
    Quad(e->texture, Place(x, y, 0, 0, e->width, e->height, 0, 1), Whole(e), WhiteWithDrawAlpha());
    return true;
}

bool GR_Texture_Draw_Simple(ZTTPageEntry* page, float x, float y)
{
    const TextureTableEntry* e = Drawable(page);
    if (e == nullptr) return false;
    RepairTrim(page);
    // dstX and dstY shift the trimmed image to its place in the full frame, whose top-left corner
    // is at (x, y).
    const float left = x + page->dstX, top = y + page->dstY;
    UprightQuad(e, left, top, left + page->dstWidth, top + page->dstHeight, PageUV(page, e), WhiteWithDrawAlpha());
    return true;
}

bool GR_Texture_Draw_Stretched(int id, float x, float y, float w, float h, uint32_t colour, float alpha)
{
    const TextureTableEntry* e = Drawable(id);
    if (e == nullptr) return false;
    // Here w and h are the final size on screen and not factors; the whole image is stretched over
    // them.
    Quad(e->texture, Place(x, y, 0, 0, w, h, 0, 1), Whole(e), Direct(colour, alpha));
    return true;
}

bool GR_Texture_Draw_Pos(ZTTPageEntry* page, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, uint32_t colour, float alpha)
{
    const TextureTableEntry* e = Drawable(page);
    if (e == nullptr) return false;
    // The corners run top-left, top-right, bottom-right, bottom-left. The source rectangle fills
    // them entirely, and the trim offsets play no part.
    const Corners corners{{x1, x2, x3, x4}, {y1, y2, y3, y4}};
    Quad(e->texture, corners, PageUV(page, e), Graphics::GetColourArray(colour, alpha));
    return true;
}

bool GR_Texture_Draw(int id, float xorigin, float yorigin, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, float alpha)
{
    TextureTableEntry* e = Drawable(id);
    if (e == nullptr) return false;
    // If either size is zero, both are replaced by 8 with matching inverses, so that Whole yields
    // 0 to 1. The change stays in the texture table, so later calls see an 8 by 8 entry.
    if (e->width == 0 || e->height == 0) {
        e->width = e->height = e->textureWidth = e->textureHeight = 8;
        e->invWidth = e->invHeight = 0.125f;
    }
    // The box is laid out so that the origin falls on (x, y), which is also the point it turns
    // about. An xorigin of 16 at xscale 2 puts the left edge 32 to the left of x.
    const float left = -xorigin * xscale, top = -yorigin * yscale;
    const float right = float(e->width) * xscale + left, bottom = float(e->height) * yscale + top;
    Quad(e->texture, Place(x, y, left, top, right, bottom, angle, 0.001f), Whole(e), Direct(colour, alpha));
    return true;
}

bool GR_Texture_Draw(ZTTPageEntry* page, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                     float angle, uint32_t colour, float alpha)
{
    const TextureTableEntry* e = Drawable(page);
    if (e == nullptr) return false;
    RepairTrim(page);
    // The origin is measured in the full frame, so it is taken from the trim offset before
    // scaling.
    const float left = (float(page->dstX) - xorigin) * xscale, top = (float(page->dstY) - yorigin) * yscale;
    const float right = float(page->dstWidth) * xscale + left, bottom = float(page->dstHeight) * yscale + top;
    const uint32_t* colours = Graphics::GetColourArray(colour, alpha);
    // The viewport cut works on upright edges, so only an angle below the threshold may take that
    // way; a turned quad goes in uncut.
    if (std::fabs(angle) < 0.001f) UprightQuad(e, x + left, y + top, x + right, y + bottom, PageUV(page, e), colours);
    else Quad(e->texture, Place(x, y, left, top, right, bottom, angle, 0.001f), PageUV(page, e), colours);
    return true;
}

bool GR_Texture_Draw_Part(int id, float left, float top, float width, float height, float x, float y, float xscale,
                          float yscale, float angle, uint32_t colour, float alpha)
{
    const TextureTableEntry* e = Drawable(id);
    if (e == nullptr) return false;
    // Unlike the page variant, nothing is clipped here: a part reaching past the image gives
    // coordinates past it as well. The part's top-left corner is at (x, y) and is the pivot.
    const UV uv{left * e->invWidth, top * e->invHeight, (left + width) * e->invWidth, (top + height) * e->invHeight};
    Quad(e->texture, Place(x, y, 0, 0, width * xscale, height * yscale, angle, 0.001f), uv, Direct(colour, alpha));
    return true;
}

bool GR_Texture_Draw_Part(ZTTPageEntry* page, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    if (page == nullptr) return false;
    const uint32_t* colours = Graphics::GetColourArray(colour, alpha);
    return DrawPagePart(page, left, top, width, height, x, y, xscale, yscale, angle, 0.001f, colours);
}

bool GR_Texture_Draw_Part_Color(int id, float left, float top, float width, float height, float x, float y,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha)
{
    const TextureTableEntry* e = Drawable(id);
    if (e == nullptr) return false;
    uint32_t colours[4];
    // Corner marking is off for texture ids; the page variant follows g_MarkVerts. The rotation
    // threshold of both colour variants is ten times finer than that of the plain part draws.
    CornerColours(colours, c1, c2, c3, c4, ConvertAlpha(alpha), false);
    const UV uv{left * e->invWidth, top * e->invHeight, (left + width) * e->invWidth, (top + height) * e->invHeight};
    Quad(e->texture, Place(x, y, 0, 0, width * xscale, height * yscale, angle, 0.0001f), uv, colours);
    return true;
}

bool GR_Texture_Draw_Part_Color(ZTTPageEntry* page, float left, float top, float width, float height, float x,
                                float y, float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                                uint32_t c3, uint32_t c4, float alpha)
{
    if (page == nullptr) return false;
    // Clamped before rounding: a huge or NaN alpha has no rounding in range.
    const float clamped = alpha > 0.0f ? (alpha < 1.0f ? alpha : 1.0f) : 0.0f;
    // Rounds to the nearest step, halves upwards: an alpha of 0.5 is 127.5 and becomes 128.
    const uint32_t alphaByte = uint32_t(std::lround(clamped * 255.0f));
    uint32_t colours[4];
    CornerColours(colours, c1, c2, c3, c4, alphaByte, g_MarkVerts);
    return DrawPagePart(page, left, top, width, height, x, y, xscale, yscale, angle, 0.0001f, colours);
}

bool GR_Texture_Draw_Tiled(int id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                           bool htiled, bool vtiled, float regionLeft, float regionTop, float regionWidth,
                           float regionHeight, uint32_t colour, float alpha)
{
    const TextureTableEntry* e = Drawable(id);
    if (e == nullptr) return false;
    const float tileW = float(e->width) * xscale, tileH = float(e->height) * yscale;
    // A tile of at least one pixel keeps the loop steps at 1 or more, so the loops end, and the
    // upper bound keeps the int conversions in range. Written negated so that NaN is refused too,
    // as are negative scales.
    if (!(tileW >= 1.0f && tileW < 2147483648.0f && tileH >= 1.0f && tileH < 2147483648.0f)) return false;
    // The step is the truncated size while the quad keeps the full one: tiles 32.5 wide are placed
    // 32 apart and overlap by half a pixel.
    const int tw = int(tileW), th = int(tileH);
    const float right = regionLeft + regionWidth, bottom = regionTop + regionHeight;
    for (float v : {x, y, regionLeft, regionTop, right, bottom})
        if (!InTileRange(v)) return false;
    const uint32_t c = Direct(colour, alpha);
    const UV uv = Whole(e);
    // Tiles go out as quads of one batch rather than a fan each.
    for (int64_t cx = FirstTile(x, tw, htiled, regionLeft); double(cx) < double(right); cx += tw) {
        for (int64_t cy = FirstTile(y, th, vtiled, regionTop); double(cy) < double(bottom); cy += th) {
            // The origin shifts the finished grid; the choice of the first tile does not take it
            // into account.
            const float left = float(cx) - xorigin * xscale, top = float(cy) - yorigin * yscale;
            Quad(e->texture, Place(left, top, 0, 0, tileW, tileH, 0, 1), uv, c);
            if (!vtiled) break;
        }
        if (!htiled) break;
    }
    return true;
}

bool GR_Texture_Draw_Tiled(ZTTPageEntry* page, float xorigin, float yorigin, float x, float y, float xscale,
                           float yscale, bool htiled, bool vtiled, float, float, float, float, uint32_t colour,
                           float alpha)
{
    if (page == nullptr) return false;
    if (std::fabs(xscale) < 0.0001f || std::fabs(yscale) < 0.0001f) return false;
    if (g_isVarnel && !Camera_ActiveIs2D()) htiled = vtiled = false;
    // With neither axis tiled this is a single plain draw, the one path here on which the origin
    // counts.
    if (!htiled && !vtiled) return GR_Texture_Draw(page, xorigin, yorigin, x, y, xscale, yscale, 0, colour, alpha);
    const TextureTableEntry* e = Drawable(page);
    if (e == nullptr) return false;
    // Tiles are spaced by the full frame and not the trimmed size, so the trimmed margins remain
    // as gaps between them. The absolute scale keeps the step positive.
    const float sw = float(page->fullWidth) * std::fabs(xscale), sh = float(page->fullHeight) * std::fabs(yscale);
    if (!(sw > 0) || !(sh > 0)) return false;
    const float L = g_roomExtents[0], T = g_roomExtents[1], R = g_roomExtents[2], B = g_roomExtents[3];
    int64_t columns = 1, rows = 1;
    if (htiled) {
        // Moves the start to less than two tiles left of the room, in step with x. With L 0 and sw
        // 32, x = 70 gives -26 and x = -10 gives -42, since fmod keeps the sign.
        x = std::fmod(x - L, sw) + L - sw;
        // Enough columns to cover the room from that start: a room 100 wide with sw 32 gives 6,
        // which from -42 reach 150.
        columns = int64_t((sw - 1 + (R - L)) / sw + 2);
    }
    if (vtiled) {
        y = std::fmod(y - T, sh) + T - sh;
        rows = int64_t((sh - 1 + (B - T)) / sh + 2);
    }
    if (columns <= 0 || rows <= 0) return false;
    const uint32_t* c = Graphics::GetColourArray(colour, alpha);
    const UV uv = PageUV(page, e);
    // These keep the sign of the scale, so a negative one runs the quad back from its starting
    // edge and mirrors the image.
    const float w = float(page->dstWidth) * xscale, h = float(page->dstHeight) * yscale;
    const float x0 = x + float(page->dstX) * std::fabs(xscale), y0 = y + float(page->dstY) * std::fabs(yscale);
    int64_t remaining = rows * columns * 6, tile = 0;
    while (remaining > 0) {
        // A large grid is split over several allocations. Rounding down to a multiple of 6 keeps a
        // tile from being split between two of them: a limit of 1000 gives 996, or 166 tiles.
        int64_t chunk = remaining < Graphics::GetMaxDynamicVertexCount() ? remaining : Graphics::GetMaxDynamicVertexCount();
        if (chunk > 6) chunk -= chunk % 6;
        auto* v = static_cast<SVertexXYZCUV*>(
            Graphics::AllocVerts(ePrim_TriangleList, e->texture, eVF_XYZCUV, int(chunk)));
        for (int64_t n = 0; n < chunk; n += 6, ++tile) {
            // The tile number runs on across chunks and is split into column and row: tile 7 of 3
            // columns is column 1, row 2.
            const float left = x0 + float(tile % columns) * sw, top = y0 + float(tile / columns) * sh;
            const float z = GR_Depth;
            // The order here is bottom-left, top-left, top-right, then top-right, bottom-right,
            // bottom-left, so c[0] belongs to the bottom-left corner and not to the top-left as in
            // Quad.
            v[n + 0] = {left, top + h, z, c[0], uv.u0, uv.v1};
            v[n + 1] = {left, top, z, c[1], uv.u0, uv.v0};
            v[n + 2] = {left + w, top, z, c[2], uv.u1, uv.v0};
            v[n + 3] = v[n + 2];
            v[n + 4] = {left + w, top + h, z, c[3], uv.u1, uv.v1};
            v[n + 5] = v[n + 0];
        }
        remaining -= chunk;
    }
    return true;
}

void DrawIt_Color(Texture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                  float uLeft, float vTop, float uRight, float vBottom, uint32_t c1, uint32_t c2, uint32_t c3,
                  uint32_t c4)
{
    // There is no entry lookup here: the texture coordinates must already be normalised, and the
    // colours go in as given, alpha included.
    const Corners corners{{x1, x2, x3, x4}, {y1, y2, y3, y4}};
    const uint32_t c[4] = {c1, c2, c3, c4};
    Quad(texture, corners, {uLeft, vTop, uRight, vBottom}, c);
}
