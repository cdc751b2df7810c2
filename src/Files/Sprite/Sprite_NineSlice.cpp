// Nine-slice drawing: the slice lines along each axis, the direct path for
// all-stretch settings (one request of 54 vertices, no cache), the vertex
// cache of tiled settings and its drawing, and the script properties.
#include "Files/Sprite/Sprite_NineSlice.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Base/Common.h"
#include "Files/Function/Function_Result.h"
#include "Files/Function/Function_Support.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

// The CNineSliceData constructor hands over its address together with kNineSliceProperties, so
// that the settings objects share one prototype.
ZTObjectBase* g_pNineSlicePrototype = nullptr;

namespace {

constexpr float kNineSliceDegreesToRadians = 0.017453292f;

// Tiles of one tiled cell: sizes from scripts can ask for any number, and a
// cache holds every vertex it draws.
constexpr int64_t kMaxTilesPerAxis = 4096;
// Both axes at the cap above would make over 16 million tiles of six vertices each. This bound
// keeps one cell at 393216 vertices or fewer.
constexpr int64_t kMaxTilesPerCell = 65536;

// Where one frame lies: its texture, its place on the page and the trimmed
// rectangle (the part of the frame the page holds).
struct FrameImage {
    Texture* texture;
    float srcX, srcY;
    float dstX, dstY, dstW, dstH;
    // Factors that turn page pixels into texture coordinates: with 1/256, pixel 64 becomes 0.25.
    float invW, invH;
};

// Two sources: the page entry of the frame, or, for sprites without entries, one whole texture per
// frame that counts as untrimmed. False means there is nothing to draw from, and out is then not
// to be read.
bool GetFrameImage(CSprite* sprite, int frame, FrameImage& out)
{
    if (!g_GraphicsInitialised) return false;
    const TextureTableEntry* e = nullptr;
    if (sprite->m_ppTPE != nullptr) {
        const ZTTPageEntry* page = sprite->GetPageEntry(frame);
        if (page == nullptr) return false;
        e = GR_Texture_Get(page->textureId, false, false, false, true);
        if (e == nullptr) return false;
        out = {e->texture, float(page->srcX),     float(page->srcY),      float(page->dstX),
               float(page->dstY), float(page->dstWidth), float(page->dstHeight), e->invWidth, e->invHeight};
        return true;
    }
    const int id = frame >= 0 && frame < sprite->m_numTextures ? sprite->m_pTextures[frame] : -1;
    if (!GR_Texture_Exists(id, false, false, false, true)) return false;
    e = GR_Texture_Get(id, false, false, false, true);
    if (e == nullptr) return false;
    out = {e->texture, 0, 0, 0, 0, float(sprite->m_width), float(sprite->m_height), e->invWidth, e->invHeight};
    return true;
}

// The four source lines s and target lines d along one axis: near slice
// near, far slice far, frame size size, absolute target size target.
// Slices are first kept inside the frame, so the middle part is never
// negative. Without a middle part (the two slices fill the frame) there is
// nothing to stretch: the slices keep their size at both ends of a target
// that is larger, and the middle stays empty.
struct Axis {
    // Source lines are in frame pixels, target lines in drawn pixels; cell i lies between line i
    // and line i + 1 in both.
    float s[4];
    float d[4];
    float ratio;
    float gap;  // the empty middle's size, 0 when there is a middle part
};

// Near 8, far 8 and size 32 on a target of 100 leave a middle of 16, stretched by 84 / 16 = 5.25:
// s is 0, 8, 24, 32 and d is 0, 8, 92, 100. The target must not be negative, so callers pass the
// absolute size and put the sign back in EmitRect.
Axis SliceLines(int32_t nearSlice, int32_t farSlice, int32_t size, float target)
{
    const int64_t frame = size > 0 ? size : 0;
    const int64_t nearPx = nearSlice < 0 ? 0 : (nearSlice > frame ? frame : nearSlice);
    // The near slice wins when both do not fit the frame: 20 and 20 in a size of 32 become 20 and
    // 12.
    const int64_t farPx = farSlice < 0 ? 0 : (farSlice > frame - nearPx ? frame - nearPx : farSlice);
    const float mid = float(frame - nearPx - farPx);
    const float n = float(nearPx), f = float(farPx);
    Axis a{};
    float left, right;
    // Targets too small for both slices cut the far one first, and the near one only below its own
    // size. Near 8 and far 8 on a target of 12 keep 8 and 4; on a target of 5 they keep 5 and 0.
    // The ratio stays 0, so the middle takes no room.
    if (n > target) {
        left = target;
        right = 0.0f;
    } else if (n + f > target) {
        left = n;
        right = target - n;
    } else {
        left = n;
        right = f;
        if (mid > 0.0f)
            a.ratio = (target - n - f) / mid;
        else
            a.gap = target - n - f;
    }
    if (!(a.gap >= 0.0f)) a.gap = 0.0f;  // NaN and infinite targets leave no gap
    a.s[0] = 0.0f;
    a.s[1] = left;
    a.s[2] = left + mid;
    a.s[3] = a.s[2] + right;
    a.d[0] = 0.0f;
    a.d[1] = left;
    a.d[2] = left + a.ratio * mid + a.gap;
    a.d[3] = a.d[2] + right;
    return a;
}

// Tiles of size tile over span: 0 for nothing to cover or a NaN, never more than the cap.
int64_t TileCount(float span, float tile)
{
    if (!(span > 0.0f) || !(tile > 0.0f)) return 0;
    const double q = double(span) / double(tile);
    // Written as a negated less-than so that an infinite quotient also ends at the cap before the
    // cast to an integer.
    if (!(q < double(kMaxTilesPerAxis))) return kMaxTilesPerAxis;
    // A tile that fits only in part still counts: 100 over 16 is 6.25 and gives 7, and the last
    // one is cut when its vertices are made.
    return int64_t(std::ceil(q));
}

uint32_t VertexColour(uint32_t colour, float alpha)
{
    return (colour & 0xFFFFFF) | ConvertAlpha(alpha) << 24;
}

// How cached or computed positions land on the target: moved by -origin,
// turned by angle (degrees) unless it is 0, moved to (x, y).
struct Placement {
    float x, y, ox, oy;
    float c, s;
    bool turned;

    Placement(float px, float py, float originX, float originY, float angle)
        : x(px), y(py), ox(originX), oy(originY), c(1.0f), s(0.0f), turned(angle != 0.0f)
    {
        // An angle of 0 skips the trigonometry, and Apply then only shifts the positions, so no
        // rounding from a rotation creeps in.
        if (turned) {
            c = std::cos(angle * kNineSliceDegreesToRadians);
            s = std::sin(angle * kNineSliceDegreesToRadians);
        }
    }

    void Apply(float px, float py, float& outX, float& outY) const
    {
        const float lx = px - ox, ly = py - oy;
        if (!turned) {
            outX = x + lx;
            outY = y + ly;
            return;
        }
        // With y growing downwards, positive angles turn counter-clockwise: at 90 degrees a point
        // 10 to the right of the origin lands 10 above it.
        outX = x + lx * c + ly * s;
        outY = y - lx * s + ly * c;
    }
};

// The six corners of a rectangle in the order its two triangles take:
// TL, TR, BL, BL, TR, BR; with the frame mirrored once BL, TR, TL, BR, TR, BL,
// so the triangles keep their winding.
constexpr int kQuadOrder[2][6] = {{0, 1, 2, 2, 1, 3}, {2, 1, 0, 3, 1, 2}};

// Writes a rectangle (corners in target coordinates, signs not yet applied)
// as six vertices through emit(x, y, u, v).
template <typename Emit>
void EmitRect(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, float sx, float sy,
              bool mirrored, Emit&& emit)
{
    // The signs mirror the corners about 0. One negative sign reverses the winding, and mirrored
    // picks the other corner order; two negative signs are a half turn and leave it as it is.
    // Callers therefore pass mirrored as true only when the signs differ.
    const float px[4] = {x0 * sx, x1 * sx, x0 * sx, x1 * sx};
    const float py[4] = {y0 * sy, y0 * sy, y1 * sy, y1 * sy};
    const float pu[4] = {u0, u1, u0, u1};
    const float pv[4] = {v0, v0, v1, v1};
    for (int k : kQuadOrder[mirrored ? 1 : 0]) emit(px[k], py[k], pu[k], pv[k]);
}

// The mode of cell (column c, row r): corners stretch, edges and centre have their own.
int32_t CellMode(const int32_t modes[NINESLICE_NUM_TILEMODES], int c, int r)
{
    // The array holds left, top, right, bottom and centre, in that order. Corners never tile, so
    // they have no element.
    if (c == 1 && r == 1) return modes[4];
    if (r == 1) return c == 0 ? modes[0] : modes[2];
    if (c == 1) return r == 0 ? modes[1] : modes[3];
    return eNineSlice_Stretch;
}

CNineSliceData* NineSliceOf(CInstance* self)
{
    // Scripts may call an accessor on another kind of object, so the kind is checked before the
    // cast. A null result makes the accessors return without touching any settings.
    auto* object = reinterpret_cast<ZTObjectBase*>(self);
    if (object == nullptr || object->m_kind != OBJECT_KIND_NINESLICE) return nullptr;
    return static_cast<CNineSliceData*>(object);
}

inline RValue& AsRValue(ZTRValue& value) { return reinterpret_cast<RValue&>(value); }

const RValue* Arg(int argc, ZTRValue** args, int i)
{
    return argc > i && args != nullptr ? reinterpret_cast<const RValue*>(args[i]) : nullptr;
}

// The index of an access: getters receive it first, setters after the value.
int64_t IndexOf(const RValue* index) { return index == nullptr ? ARRAY_INDEX_NO_INDEX : INT64_RValue(index); }

// False (with the error raised) for an index on a property that is no array.
bool NoIndex(int64_t index)
{
    if (index == ARRAY_INDEX_NO_INDEX) return true;
    ZTError("trying to index a property which is not an array");
    return false;
}

// The member pointer selects the edge, so one body serves left, top, right and bottom. On a wrong
// object or an index the result is returned as it came in.
ZTRValue& GetEdge(int32_t CNineSliceData::*field, CInstance* self, ZTRValue& result, int argc, ZTRValue** args)
{
    CNineSliceData* ns = NineSliceOf(self);
    if (ns == nullptr || !NoIndex(IndexOf(Arg(argc, args, 0)))) return result;
    Result_SetReal(AsRValue(result), double(ns->*field));
    return result;
}

ZTRValue& SetEdge(int32_t CNineSliceData::*field, CInstance* self, ZTRValue& result, int argc, ZTRValue** args)
{
    CNineSliceData* ns = NineSliceOf(self);
    const RValue* value = Arg(argc, args, 0);
    if (ns == nullptr || value == nullptr || !NoIndex(IndexOf(Arg(argc, args, 1)))) return result;
    // Stored unchecked: negative or oversized values are kept as given, and SliceLines brings them
    // into the frame at drawing time.
    ns->*field = INT32_RValue(value);
    ns->m_cache.m_dirty = true;
    return result;
}

// An index of the tilemode array, or false with the error raised.
bool TileModeIndex(int64_t index)
{
    if (index >= 0 && index < NINESLICE_NUM_TILEMODES) return true;
    ZTError("trying to access index %d from an array with %d elements", int(index), NINESLICE_NUM_TILEMODES);
    return false;
}

PropListEntry kNineSliceProperties[] = {
    {"left", NineSlice_prop_GetLeft, NineSlice_prop_SetLeft},
    {"top", NineSlice_prop_GetTop, NineSlice_prop_SetTop},
    {"right", NineSlice_prop_GetRight, NineSlice_prop_SetRight},
    {"bottom", NineSlice_prop_GetBottom, NineSlice_prop_SetBottom},
    {"enabled", NineSlice_prop_GetEnabled, NineSlice_prop_SetEnabled},
    {"tilemode", NineSlice_prop_GetTileMode, NineSlice_prop_SetTileMode},
};

}  // namespace

// ---------------------------------------------------------------------------
// The vertex cache

CNineSliceCacheData::~CNineSliceCacheData()
{
    MemoryManager::Free(m_pPositions);
    MemoryManager::Free(m_pTexCoords);
}

void CNineSliceCacheData::AddVert(float x, float y, float u, float v)
{
    // Room doubles from 1 to 2, 4, 8 and so on, for both arrays together, as they share one index.
    // The capacity rises only once both blocks are there, so a failed growth is tried again with
    // the next vertex.
    if (m_numVerts >= m_capacity) {
        const int32_t capacity = m_capacity == 0 ? 1 : m_capacity * 2;
        MemoryManager::SetLength(reinterpret_cast<void**>(&m_pPositions), sizeof(XY) * size_t(capacity), __FILE__,
                                 __LINE__);
        MemoryManager::SetLength(reinterpret_cast<void**>(&m_pTexCoords), sizeof(XY) * size_t(capacity), __FILE__,
                                 __LINE__);
        if (m_pPositions == nullptr || m_pTexCoords == nullptr) return;
        m_capacity = capacity;
    }
    m_pPositions[m_numVerts] = {x, y};
    m_pTexCoords[m_numVerts] = {u, v};
    ++m_numVerts;
}

// Records what the coming vertices are made for, which CacheMatches compares later. Only the count
// goes back to 0; the arrays and their capacity stay for reuse.
void CNineSliceCacheData::Reset(float width, float height, int spriteIndex, int frame)
{
    m_width = width;
    m_height = height;
    m_spriteIndex = spriteIndex;
    m_frame = frame;
    m_numVerts = 0;
    m_dirty = false;
}

// ---------------------------------------------------------------------------
// The object

CNineSliceData::CNineSliceData() : ZTObjectBase(0, VALUE_UNSET)
{
    m_kind = OBJECT_KIND_NINESLICE;
    TakeSlotAndGeneration();
    JS_SharedPrototypeObjectConstructor(this, &g_pNineSlicePrototype, "NineSlice", "NineSlicePrototype",
                                        kNineSliceProperties, int(std::size(kNineSliceProperties)));
}

// Objects the collector releases gave their slot up before; settings a
// sprite deletes while the collector is off still hold one.
CNineSliceData::~CNineSliceData()
{
    if (m_slot >= 0) {
        g_slotObjects.freeSlot(m_slot);
        m_slot = -1;
    }
}

void CNineSliceData::Free(bool final)
{
    // Contents go before the object. It deletes itself, so it must come from new and nobody may
    // touch it after this call.
    FreeVars(this, final, nullptr);
    delete this;
}

void CNineSliceData::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}

void CNineSliceData::CopySettings(const CNineSliceData& other)
{
    m_left = other.m_left;
    m_top = other.m_top;
    m_right = other.m_right;
    m_bottom = other.m_bottom;
    m_enabled = other.m_enabled;
    std::memcpy(m_tileModes, other.m_tileModes, sizeof m_tileModes);
    // The vertices themselves are not copied, and those already held were made for the old
    // settings.
    m_cache.m_dirty = true;
}

bool CNineSliceData::CacheMatches(float width, float height, int frame, const CSprite* sprite) const
{
    // Sizes are compared with their signs, as -64 and 64 differ in mirroring. Position, angle,
    // colour and alpha are missing here because DrawFromCache applies them to each draw, so a
    // sprite that only moves or turns reuses its vertices.
    return !m_cache.m_dirty && m_cache.m_width == width && m_cache.m_height == height && m_cache.m_frame == frame &&
           m_cache.m_spriteIndex == sprite->GetIndex();
}

void CNineSliceData::Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha,
                          int frame, CSprite* sprite, bool topLeft)
{
    if (sprite == nullptr || sprite->GetKind() != SPRITE_KIND_BITMAP || sprite->GetCount() <= 0) return;
    // Wrapped once here, so the cache key and the image lookup both see a frame in range.
    const int f = Sprite_WrapFrame(frame, sprite->GetCount());
    bool tiled = false;
    // One mode other than stretch, hide included, sends the whole sprite through the cache,
    // because the direct path below draws all nine cells stretched.
    for (int32_t mode : m_tileModes) tiled |= mode != eNineSlice_Stretch;
    if (tiled) {
        DrawComplex(x, y, width, height, angle, colour, alpha, f, sprite, topLeft);
        return;
    }

    FrameImage img;
    if (!GetFrameImage(sprite, f, img)) return;
    const float aw = std::fabs(width), ah = std::fabs(height);
    const Axis cols = SliceLines(m_left, m_right, sprite->GetWidth(), aw);
    const Axis rows = SliceLines(m_top, m_bottom, sprite->GetHeight(), ah);
    const float sx = width < 0.0f ? -1.0f : 1.0f, sy = height < 0.0f ? -1.0f : 1.0f;
    const bool mirrored = (sx < 0.0f) != (sy < 0.0f);

    // Source lines kept inside the trimmed rectangle, and where they land.
    float X[4], Y[4], D[4], E[4], u[4], v[4];
    for (int i = 0; i < 4; ++i) {
        X[i] = std::fmin(std::fmax(cols.s[i], img.dstX), img.dstX + img.dstW);
        Y[i] = std::fmin(std::fmax(rows.s[i], img.dstY), img.dstY + img.dstH);
        // Frame position to page position: srcX 100, dstX 4 and X 10 give page pixel 106, before
        // the scaling.
        u[i] = (img.srcX + X[i] - img.dstX) * img.invW;
        v[i] = (img.srcY + Y[i] - img.dstY) * img.invH;
    }
    D[0] = X[0];
    D[1] = X[1];
    D[2] = X[1] + cols.ratio * (X[2] - X[1]) + cols.gap;
    D[3] = D[2] + (X[3] - X[2]);
    E[0] = Y[0];
    E[1] = Y[1];
    E[2] = Y[1] + rows.ratio * (Y[2] - Y[1]) + rows.gap;
    E[3] = E[2] + (Y[3] - Y[2]);

    const float SW = float(sprite->GetWidth()), SH = float(sprite->GetHeight());
    // The origin grows with the drawn size and takes its sign: origin 16 of a 32 wide sprite drawn
    // at -100 is -50. Vertex positions carry the same sign, so the mirrored image still sits and
    // turns about its origin. A zero width skips the division.
    const float ox = topLeft || SW == 0.0f ? 0.0f : sx * (aw / SW) * float(sprite->GetXOrigin());
    const float oy = topLeft || SH == 0.0f ? 0.0f : sy * (ah / SH) * float(sprite->GetYOrigin());
    const Placement place(x, y, ox, oy, angle);
    const uint32_t c = VertexColour(colour, alpha);
    const float z = GR_Depth;

    // Nine cells of six vertices. Empty cells are written too, as rectangles without area, because
    // the request is of fixed size and every vertex of it has to be filled.
    auto* out = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, img.texture, eVF_XYZCUV, 54));
    if (out == nullptr) return;
    // An empty middle (no source pixels to stretch) stays a rectangle of no
    // size at the near border; the far border starts after the gap.
    const float colEnd[3] = {D[1], D[2] - cols.gap, D[3]}, rowEnd[3] = {E[1], E[2] - rows.gap, E[3]};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            EmitRect(D[col], E[r], colEnd[col], rowEnd[r], u[col], v[r], u[col + 1], v[r + 1], sx, sy, mirrored,
                     [&](float px, float py, float pu, float pv) {
                         float wx, wy;
                         place.Apply(px, py, wx, wy);
                         *out++ = {wx, wy, z, c, pu, pv};
                     });
}

void CNineSliceData::DrawComplex(float x, float y, float width, float height, float angle, uint32_t colour,
                                 float alpha, int frame, CSprite* sprite, bool topLeft)
{
    if (sprite == nullptr) return;
    // The frame must be wrapped already, as the key compares it as it comes.
    if (!CacheMatches(width, height, frame, sprite)) GenerateCacheData(width, height, frame, sprite);
    DrawFromCache(x, y, angle, colour, alpha, sprite, topLeft);
}

void CNineSliceData::GenerateCacheData(float width, float height, int frame, CSprite* sprite)
{
    if (sprite == nullptr) return;
    m_cache.Reset(width, height, sprite->GetIndex(), frame);
    FrameImage img;
    if (!GetFrameImage(sprite, frame, img)) return;

    const float aw = std::fabs(width), ah = std::fabs(height);
    const float SW = float(sprite->GetWidth()), SH = float(sprite->GetHeight());
    const float sx = width < 0.0f ? -1.0f : 1.0f, sy = height < 0.0f ? -1.0f : 1.0f;
    // Kept apart from the vertices, which count from the top left corner, so the same cache serves
    // draws with and without topLeft.
    m_cache.m_originX = SW == 0.0f ? 0.0f : aw / SW * float(sprite->GetXOrigin()) * sx;
    m_cache.m_originY = SH == 0.0f ? 0.0f : ah / SH * float(sprite->GetYOrigin()) * sy;
    const Axis cols = SliceLines(m_left, m_right, sprite->GetWidth(), aw);
    const Axis rows = SliceLines(m_top, m_bottom, sprite->GetHeight(), ah);
    const bool mirrored = (sx < 0.0f) != (sy < 0.0f);
    const float* s = cols.s;
    const float* d = cols.d;
    const float* t = rows.s;
    const float* e = rows.d;
    auto add = [&](float px, float py, float pu, float pv) { m_cache.AddVert(px, py, pu, pv); };
    auto U = [&](float px) { return (img.srcX + px - img.dstX) * img.invW; };
    auto V = [&](float py) { return (img.srcY + py - img.dstY) * img.invH; };

    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int32_t mode = CellMode(m_tileModes, c, r);
            // Columns or rows without source pixels are left out, which also keeps the divisions
            // for kx and ky away from zero.
            if (mode == eNineSlice_Hide || !(s[c] < s[c + 1]) || !(t[r] < t[r + 1])) continue;
            // The part of the cell that survived the trimming; a cell cut away entirely is
            // skipped.
            const float us = std::fmax(s[c], img.dstX), ue = std::fmin(s[c + 1], img.dstX + img.dstW);
            const float vs = std::fmax(t[r], img.dstY), ve = std::fmin(t[r + 1], img.dstY + img.dstH);
            if (!(us < ue) || !(vs < ve)) continue;

            if (mode == eNineSlice_Stretch) {
                // The trimmed margin is stretched along with the cell: 16 pixels drawn at 84 have
                // kx 5.25, so a cell whose first 2 pixels were trimmed starts 10.5 further in.
                // Corners have a factor of 1.
                const float kx = (d[c + 1] - d[c]) / (s[c + 1] - s[c]);
                const float ky = (e[r + 1] - e[r]) / (t[r + 1] - t[r]);
                const float x0 = d[c] + kx * (us - s[c]), x1 = d[c] + kx * (ue - s[c]);
                const float y0 = e[r] + ky * (vs - t[r]), y1 = e[r] + ky * (ve - t[r]);
                if (!(x1 > x0) || !(y1 > y0)) continue;
                EmitRect(x0, y0, x1, y1, U(us), V(vs), U(ue), V(ve), sx, sy, mirrored, add);
                continue;
            }

            const float cw = s[c + 1] - s[c], ch = t[r + 1] - t[r];
            // Modes other than repeat and mirror keep one tile of natural size in the cell's top
            // left corner, and the rest of the cell stays empty.
            int64_t nx = 1, ny = 1;
            if (mode == eNineSlice_Repeat || mode == eNineSlice_Mirror) {
                nx = TileCount(d[c + 1] - d[c], cw);
                ny = TileCount(e[r + 1] - e[r], ch);
                // With nx at 4096, ny may be 16 at most. Tiles past the bound are left out at the
                // bottom.
                if (nx > 0 && ny > kMaxTilesPerCell / nx) ny = kMaxTilesPerCell / nx;
            }
            const float a0 = us - s[c], a1 = ue - s[c], b0 = vs - t[r], b1 = ve - t[r];
            const float uS = U(us), uE = U(ue), vS = V(vs), vE = V(ve);
            const bool mirror = mode == eNineSlice_Mirror;
            for (int64_t j = 0; j < ny; ++j) {
                const float rowTop = e[r] + float(j) * ch;
                const bool flipRow = mirror && (j & 1) != 0;
                // In a flipped tile the margins change places as well: a visible part from 2 to 10
                // in a tile of 16 lies at 6 to 14, and the texture coordinates are exchanged to
                // match.
                float top = rowTop + (flipRow ? ch - b1 : b0), bottom = rowTop + (flipRow ? ch - b0 : b1);
                float vTop = flipRow ? vE : vS, vBottom = flipRow ? vS : vE;
                // The last tile is cut at the cell's edge, and its texture in the same proportion:
                // over 100 with tiles of 16 the seventh starts at 96 and shows a quarter. The
                // coordinate is worked out first because it needs the uncut bottom.
                if (bottom > e[r + 1]) {
                    vBottom = vTop + (vBottom - vTop) * (e[r + 1] - top) / (bottom - top);
                    bottom = e[r + 1];
                }
                for (int64_t i = 0; i < nx; ++i) {
                    const float colLeft = d[c] + float(i) * cw;
                    const bool flipCol = mirror && (i & 1) != 0;
                    float left = colLeft + (flipCol ? cw - a1 : a0), right = colLeft + (flipCol ? cw - a0 : a1);
                    float uLeft = flipCol ? uE : uS, uRight = flipCol ? uS : uE;
                    if (right > d[c + 1]) {
                        // Same cut and same order of steps as for the rows.
                        uRight = uLeft + (uRight - uLeft) * (d[c + 1] - left) / (right - left);
                        right = d[c + 1];
                    }
                    EmitRect(left, top, right, bottom, uLeft, vTop, uRight, vBottom, sx, sy, mirrored, add);
                }
            }
        }
    }
}

void CNineSliceData::DrawFromCache(float x, float y, float angle, uint32_t colour, float alpha, CSprite* sprite,
                                   bool topLeft)
{
    if (sprite == nullptr || m_cache.m_numVerts < 3) return;
    FrameImage img;
    // The texture is looked up for each draw, as the cache keeps coordinates only.
    if (!GetFrameImage(sprite, m_cache.m_frame, img)) return;
    const uint32_t c = VertexColour(colour, alpha);
    const float z = GR_Depth;
    const Placement place(x, y, topLeft ? 0.0f : m_cache.m_originX, topLeft ? 0.0f : m_cache.m_originY, angle);
    // Batches end on whole triangles: a limit of 10000 vertices gives 3333 triangles, or 9999
    // vertices. The loop moves on by this number, so the limit has to be at least 3.
    const int maxTriangles = Graphics::GetMaxDynamicVertexCount() / 3;
    const int triangles = m_cache.m_numVerts / 3;
    for (int first = 0; first < triangles; first += maxTriangles) {
        const int n = triangles - first < maxTriangles ? triangles - first : maxTriangles;
        auto* out =
            static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, img.texture, eVF_XYZCUV, n * 3));
        if (out == nullptr) return;
        const CNineSliceCacheData::XY* p = m_cache.m_pPositions + first * 3;
        const CNineSliceCacheData::XY* uv = m_cache.m_pTexCoords + first * 3;
        for (int k = 0; k < n * 3; ++k) {
            float wx, wy;
            place.Apply(p[k].x, p[k].y, wx, wy);
            out[k] = {wx, wy, z, c, uv[k].x, uv[k].y};
        }
    }
}

// ---------------------------------------------------------------------------
// Script properties

ZTRValue& NineSlice_prop_GetLeft(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    return GetEdge(&CNineSliceData::m_left, self, result, argc, args);
}
ZTRValue& NineSlice_prop_SetLeft(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    return SetEdge(&CNineSliceData::m_left, self, result, argc, args);
}
ZTRValue& NineSlice_prop_GetTop(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    return GetEdge(&CNineSliceData::m_top, self, result, argc, args);
}
ZTRValue& NineSlice_prop_SetTop(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    return SetEdge(&CNineSliceData::m_top, self, result, argc, args);
}
ZTRValue& NineSlice_prop_GetRight(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    return GetEdge(&CNineSliceData::m_right, self, result, argc, args);
}
ZTRValue& NineSlice_prop_SetRight(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    return SetEdge(&CNineSliceData::m_right, self, result, argc, args);
}
ZTRValue& NineSlice_prop_GetBottom(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    return GetEdge(&CNineSliceData::m_bottom, self, result, argc, args);
}
ZTRValue& NineSlice_prop_SetBottom(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    return SetEdge(&CNineSliceData::m_bottom, self, result, argc, args);
}

ZTRValue& NineSlice_prop_GetEnabled(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    CNineSliceData* ns = NineSliceOf(self);
    if (ns == nullptr || !NoIndex(IndexOf(Arg(argc, args, 0)))) return result;
    Result_SetReal(AsRValue(result), ns->m_enabled ? 1.0 : 0.0);
    return result;
}

// Switching the drawing on or off leaves the cache as it is.
ZTRValue& NineSlice_prop_SetEnabled(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    CNineSliceData* ns = NineSliceOf(self);
    const RValue* value = Arg(argc, args, 0);
    if (ns == nullptr || value == nullptr || !NoIndex(IndexOf(Arg(argc, args, 1)))) return result;
    // Draw itself never tests this flag; the choice lies with its callers, and the vertices do not
    // depend on it.
    ns->m_enabled = BOOL_RValue(value);
    return result;
}

ZTRValue& NineSlice_prop_GetTileMode(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    CNineSliceData* ns = NineSliceOf(self);
    if (ns == nullptr) return result;
    const int64_t index = IndexOf(Arg(argc, args, 0));
    if (index == ARRAY_INDEX_NO_INDEX) {
        // Without an index the script gets a fresh array of copies, so changing an element of it
        // does not change the settings.
        RefDynamicArrayOfRValue* array = Result_NewArray(AsRValue(result));
        if (!Array_Grow(array, NINESLICE_NUM_TILEMODES)) return result;
        for (int i = 0; i < NINESLICE_NUM_TILEMODES; ++i) MakeReal(Array_GetEntry(array, i), ns->m_tileModes[i]);
        return result;
    }
    if (!TileModeIndex(index)) return result;
    Result_SetReal(AsRValue(result), double(ns->m_tileModes[index]));
    return result;
}

ZTRValue& NineSlice_prop_SetTileMode(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    CNineSliceData* ns = NineSliceOf(self);
    const RValue* value = Arg(argc, args, 0);
    if (ns == nullptr || value == nullptr) return result;
    const int64_t index = IndexOf(Arg(argc, args, 1));
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (!TileModeIndex(index)) return result;
        // One element takes any value; the drawing treats unknown modes as blank.
        ns->m_tileModes[index] = INT32_RValue(value);
        ns->m_cache.m_dirty = true;
        return result;
    }
    // A value that is no array is ignored without an error.
    if ((value->kind & MASK_KIND_RVALUE) != VALUE_ARRAY || value->pRefArray == nullptr) return result;
    RefDynamicArrayOfRValue* array = value->pRefArray;
    if (Array_GetLength(array) > 0 && array->m_Array == nullptr) {
        ZTError("Invalid array passed to tilemode property");
        return result;
    }
    // Tested before the first write, so a short array leaves the modes as they were. Elements past
    // the needed number are ignored.
    if (Array_GetLength(array) < NINESLICE_NUM_TILEMODES) {
        ZTError("Array passed to tilemode property is too small - should have %d elements", NINESLICE_NUM_TILEMODES);
        return result;
    }
    for (int i = 0; i < NINESLICE_NUM_TILEMODES; ++i) {
        int32_t mode = INT32_RValue(Array_GetEntry(array, i));
        // Unlike the single element above, an array has its unknown modes replaced. The test
        // relies on stretch being the lowest mode and hide the highest.
        if (mode < eNineSlice_Stretch || mode > eNineSlice_Hide) {
            dbg_csol->Output(
                "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", mode);
            mode = eNineSlice_Stretch;
        }
        ns->m_tileModes[i] = mode;
    }
    ns->m_cache.m_dirty = true;
    return result;
}

// ---------------------------------------------------------------------------
// The sprite's collector proxy

Sprite_GCProxy::Sprite_GCProxy(CSprite* sprite) : ZTObjectBase(0, VALUE_UNSET), m_pSprite(sprite)
{
    m_kind = OBJECT_KIND_GCPROXY;
    TakeSlotAndGeneration();
    // Registered as a global object, the proxy stands in for the sprite and leads the collector to
    // the sprite's nine-slice settings.
    AddGlobalObject(this);
}

Sprite_GCProxy::~Sprite_GCProxy()
{
    if (m_slot >= 0) {
        g_slotObjects.freeSlot(m_slot);
        m_slot = -1;
    }
}

void Sprite_GCProxy::Detach()
{
    // From here the marking passes no longer read the sprite, so the proxy can outlast it. The
    // proxy is not deleted here but loses its registration as a global object.
    m_pSprite = nullptr;
    RemoveGlobalObject(this);
}

bool Sprite_GCProxy::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    // The settings can be missing or appear later, so they are read anew at each pass.
    if (m_pSprite != nullptr && m_pSprite->m_pNineSliceData != nullptr)
        AddGCRefObj(m_pSprite->m_pNineSliceData, false, this, false);
    return true;
}

// The level-by-level pass frees whatever no object references through this.
bool Sprite_GCProxy::MarkOnlyChildren4GC(unsigned* bits, int numSlots)
{
    ZTObjectBase::MarkOnlyChildren4GC(bits, numSlots);
    if (m_pSprite != nullptr && m_pSprite->m_pNineSliceData != nullptr)
        m_pSprite->m_pNineSliceData->MarkThisOnly4GC(bits, numSlots);
    return true;
}

void Sprite_GCProxy::Free(bool final)
{
    // The sprite is left alone, as the proxy only points to it.
    FreeVars(this, final, nullptr);
    delete this;
}

void Sprite_GCProxy::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}
