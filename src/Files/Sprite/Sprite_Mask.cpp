// Bounding boxes and collision masks of sprites, and the frame bitmaps made
// from the texture pages for them. Masks are bit-packed and built once per
// change of frames or settings, never per test.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Option/Option_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/MemoryManager.h"

namespace {

inline uint32_t Alpha(uint32_t pixel) { return pixel >> 24; }

// The box of the pixels whose alpha word (the top byte) is above the floor,
// widened into box; false when there is none.
bool WidenByPixels(const CBitmap32* b, uint32_t floor, int width, int height, tagZTRECT& box)
{
    if (b == nullptr || !b->IsValid()) return false;
    // The scan covers only the area both sizes share, but rows below are stepped by the bitmap's
    // own width; stepping by the clipped width would read wrong rows.
    const int w = b->GetWidth() < width ? b->GetWidth() : width;
    const int h = b->GetHeight() < height ? b->GetHeight() : height;
    bool any = false;
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = b->m_pPixels + size_t(y) * size_t(b->GetWidth());
        for (int x = 0; x < w; ++x) {
            // The alpha is compared in place, unshifted, so the floor must be on the same scale: 0
            // keeps a pixel of alpha 1, while 0x7F000000 keeps alpha 128 and up.
            if ((row[x] & 0xFF000000u) <= floor) continue;
            any = true;
            box.left = std::fmin(box.left, float(x));
            box.top = std::fmin(box.top, float(y));
            box.right = std::fmax(box.right, float(x));
            box.bottom = std::fmax(box.bottom, float(y));
        }
    }
    return any;
}

// With the edges inside out, the first pixel found sets all four of them. A left edge still at
// FLT_MAX afterwards means no pixel was found, which ComputeMask tests.
constexpr tagZTRECT kEmptyWidening{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};

}  // namespace

// ---------------------------------------------------------------------------
// Bounding boxes

void CSprite::SetBoundingBox(const tagZTRECT* box)
{
    if (box != nullptr && m_bboxMode == BBOX_MODE_MANUAL) m_bbox = *box;
}

void CSprite::SetBoundingBoxMode(int mode)
{
    if (mode < BBOX_MODE_AUTOMATIC || mode > BBOX_MODE_MANUAL || mode == m_bboxMode) return;
    m_bboxMode = mode;
    ComputeBoundingBox();
}

void CSprite::ComputeBoundingBox()
{
    ComputeCullRadius();
    if (m_bboxMode == BBOX_MODE_MANUAL) return;
    // Edges name the last pixel inside, so a sprite 32 wide has right 31. In automatic mode an
    // opaque bitmap sprite goes on, and the union of its bitmaps' boxes replaces this one unless
    // the bitmaps cannot be made.
    if (!m_transparent || m_bboxMode == BBOX_MODE_FULL) m_bbox = {0, 0, float(m_width - 1), float(m_height - 1)};
    if (m_numFrames <= 0) {
        m_bbox = {0, 0, 0, 0};
        return;
    }
    if (m_kind == SPRITE_KIND_VECTOR) {
        if (m_pSWFTimeline != nullptr) {
            const float* b = m_pSWFTimeline->m_bounds;  // left, right, top, bottom
            // The timeline lists both x values first, so the middle two are exchanged: {1, 9, 2,
            // 8} becomes left 1, top 2, right 9, bottom 8.
            m_bbox = {b[0], b[2], b[1], b[3]};
        }
        return;
    }
    if (m_bboxMode == BBOX_MODE_FULL) return;
    bool made = false;
    if (m_numBitmaps <= 0) {
        if (!GenerateBitmapData()) {
            // A failed run may have made some of the bitmaps already, so they are released here.
            FreeBitmapData();
            return;
        }
        made = true;
    }
    tagZTRECT box{float(m_width - 1), float(m_height - 1), 0, 0};
    for (int32_t i = 0; i < m_numBitmaps; ++i) {
        if (i_bitmaps[i] == nullptr) continue;
        float* b = i_bitmaps[i]->BoundingBox();
        if (b != nullptr) {
            box.left = std::fmin(box.left, b[0]);
            box.top = std::fmin(box.top, b[1]);
            box.right = std::fmax(box.right, b[2]);
            box.bottom = std::fmax(box.bottom, b[3]);
        }
        MemoryManager::Free(b);
    }
    m_bbox = box;
    if (made) FreeBitmapData();
}

tagZTRECT CSprite::GetScaledBoundingBox(float xscale, float yscale) const
{
    const float sx = std::fabs(xscale), sy = std::fabs(yscale);
    // Compatibility mode takes 1 off the right and bottom edges at the end. A box of 0 to 31 with
    // origin 16 and scale 2 gives -32 to 32, and -32 to 31 in that mode.
    const float c = g_Collision_Compatibility_Mode ? 1.0f : 0.0f;
    const float left = m_bbox.left, top = m_bbox.top, right = m_bbox.right + 1.0f, bottom = m_bbox.bottom + 1.0f;
    const float ox = float(m_xOrigin), oy = float(m_yOrigin);
    tagZTRECT r;
    if (!NineSliceEnabled()) {
        r = {(left - ox) * sx, (top - oy) * sy, (right - ox) * sx, (bottom - oy) * sy};
    } else if (left == 0 && top == 0 && std::trunc(right) == float(m_width) - 1 + c &&
               std::trunc(bottom) == float(m_height) - 1 + c) {
        r = {-ox * sx, -oy * sy, right * sx - ox * sx, bottom * sy - oy * sy};
    } else {
        // Each coordinate goes through the slice layout of its axis: the
        // borders keep their size, the middle takes what is left.
        auto map = [](float v, float a, float b, float n, float s) {
            // With n 32, both borders 8 and scale 2, full is 64, start 8 and middle 48: v 4 stays
            // 4, 16 becomes 32 and 32 becomes 64.
            const float full = n * s;
            const float start = a > full ? full : a;
            const float middle = a + b <= full ? full - a - b : 0.0f;
            // The last branch is reached only for a < v < n - b, so its divisor is above zero.
            float out;
            if (v <= a)
                out = v;
            else if (v >= n - b)
                out = v - (n - b) + middle + start;
            else
                out = (v - a) / (n - a - b) * middle + start;
            // Borders that do not fit are cut at the target's edge: at scale 0.25 the same frame
            // has full 8, and v 32 would otherwise land on 16.
            return out > full ? full : out;
        };
        const CNineSliceData& ns = *m_pNineSliceData;
        const float w = float(m_width), h = float(m_height);
        const float l = float(ns.m_left), t = float(ns.m_top), rr = float(ns.m_right), bb = float(ns.m_bottom);
        r = {map(left, l, rr, w, sx) - ox * sx, map(top, t, bb, h, sy) - oy * sy, map(right, l, rr, w, sx) - ox * sx,
             map(bottom, t, bb, h, sy) - oy * sy};
    }
    // Lengths were scaled without sign, so a negative scale mirrors the finished edges about the
    // origin. That reverses their order: -10 and 20 become 10 and -20, and the swap makes them -20
    // and 10.
    if (xscale < 0) r.left = -r.left, r.right = -r.right;
    if (yscale < 0) r.top = -r.top, r.bottom = -r.bottom;
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    // Has to follow the swap, since only then is right the larger edge.
    r.right -= c;
    r.bottom -= c;
    return r;
}

// ---------------------------------------------------------------------------
// Masks

void CSprite::FreeMask()
{
    // Each mask has its own block of bits, which must go before the array that points to it.
    // m_pMaskBase is left alone, so GetMaskData can fall back on it.
    for (int32_t i = 0; i < m_numMasks && m_pMasks != nullptr; ++i) MemoryManager::Free(m_pMasks[i].m_pBits);
    MemoryManager::Free(m_pMasks);
    m_pMasks = nullptr;
    m_numMasks = 0;
    m_ownsMasks = false;
}

namespace {

// An array of count zeroed masks for a w x h sprite; null when one would pass the int range.
CMask* NewMasks(int count, int w, int h)
{
    const int64_t bytes = MaskBytes(w, h);
    if (count <= 0 || bytes > INT32_MAX) return nullptr;
    auto* masks = static_cast<CMask*>(MemoryManager::Alloc(sizeof(CMask) * size_t(count), __FILE__, __LINE__, true));
    for (int i = 0; i < count; ++i) {
        masks[i].m_size = int32_t(bytes);
        // The bits must start at zero, as TMaskCreate only ever sets them. A byte count of 0 gives
        // masks with null bits, which TMaskCreate skips.
        masks[i].m_pBits =
            bytes > 0 ? static_cast<uint8_t*>(MemoryManager::Alloc(size_t(bytes), __FILE__, __LINE__, true)) : nullptr;
    }
    return masks;
}

}  // namespace

void CSprite::CreateMask()
{
    // Old masks go first, whatever follows. If the conditions below rule out new ones, GetMaskData
    // falls back on m_pMaskBase, and without that ColMaskSet treats the sprite as solid.
    FreeMask();
    if (m_kind != SPRITE_KIND_BITMAP || !m_precise || !m_transparent || m_numFrames <= 0 || m_numBitmaps <= 0 ||
        SharesDataFilePages())
        return;
    m_pMasks = NewMasks(m_numFrames, m_width, m_height);
    if (m_pMasks == nullptr) return;
    m_numMasks = m_numFrames;
    for (int32_t i = 0; i < m_numMasks; ++i)
        TMaskCreate(nullptr, &m_pMasks[i], i < m_numBitmaps ? i_bitmaps[i] : nullptr, m_bbox, MASK_KIND_PRECISE);
    m_ownsMasks = true;
}

// Adds bits to a mask and never clears any, so the mask must arrive zeroed. Only the precise kind
// reads the bitmap and only ellipse and diamond read the box; other kinds set nothing beyond the
// bits of orMask.
void CSprite::TMaskCreate(const CMask* orMask, CMask* mask, const CBitmap32* bitmap, const tagZTRECT& box,
                          int kind) const
{
    if (mask == nullptr || mask->m_pBits == nullptr) return;
    const int rowBytes = (m_width + 7) / 8;
    if (kind == MASK_KIND_PRECISE) {
        if (bitmap != nullptr && bitmap->IsValid()) {
            const int w = bitmap->GetWidth() < m_width ? bitmap->GetWidth() : m_width;
            const int h = bitmap->GetHeight() < m_height ? bitmap->GetHeight() : m_height;
            for (int y = 0; y < h; ++y) {
                const uint32_t* row = bitmap->m_pPixels + size_t(y) * size_t(bitmap->GetWidth());
                for (int x = 0; x < w; ++x)
                    if (Alpha(row[x]) >= 1) SetColMaskBit(x, y, rowBytes, mask->m_pBits, mask->m_size);
            }
        }
    } else if (kind == MASK_KIND_ELLIPSE || kind == MASK_KIND_DIAMOND) {
        // The edges are inclusive, so the half pixel extends the radius to the outer side of the
        // last pixel. A box of 0 to 7 has centre 3.5 and radius 4; pixel (0, 3) has dx -0.875 and
        // dy -0.125, which lies inside the ellipse (0.78) but not the diamond (1.0).
        const float cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
        const float rx = cx - box.left + 0.5f, ry = cy - box.top + 0.5f;
        // A box inside out by a pixel or more has a radius of 0 or less; it sets no bits and never
        // reaches the division.
        if (rx > 0 && ry > 0) {
            // The clamp to the frame matters: SetColMaskBit does not know the width, and an x past
            // it would set a bit of padding or of the next row.
            const int x0 = std::max(Sprite_TruncateToInt(box.left), 0);
            const int x1 = std::min(Sprite_TruncateToInt(box.right), m_width - 1);
            const int y0 = std::max(Sprite_TruncateToInt(box.top), 0);
            const int y1 = std::min(Sprite_TruncateToInt(box.bottom), m_height - 1);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    const float dx = (float(x) - cx) / rx, dy = (float(y) - cy) / ry;
                    const bool inside =
                        kind == MASK_KIND_ELLIPSE ? dx * dx + dy * dy < 1.0f : std::fabs(dx) + std::fabs(dy) < 1.0f;
                    if (inside) SetColMaskBit(x, y, rowBytes, mask->m_pBits, mask->m_size);
                }
        }
    }
    if (orMask != nullptr && orMask->m_pBits != nullptr) {
        const int n = orMask->m_size < mask->m_size ? orMask->m_size : mask->m_size;
        for (int i = 0; i < n; ++i) mask->m_pBits[i] |= orMask->m_pBits[i];
    }
}

void CSprite::ComputeMask(bool separate, int bboxMode, const tagZTRECT& box, int kind, uint32_t tolerance)
{
    if (m_kind == SPRITE_KIND_VECTOR || m_kind == SPRITE_KIND_SKELETON) return;
    FreeMask();
    if (SharesDataFilePages()) return;
    m_bboxMode = bboxMode;
    if (bboxMode == BBOX_MODE_MANUAL) {
        const float w = float(m_width - 1), h = float(m_height - 1);
        auto clamp = [](float v, float high) { return v < 0 ? 0 : v > high ? high : v; };
        m_bbox = {clamp(box.left, w), clamp(box.top, h), clamp(box.right, w), clamp(box.bottom, h)};
    } else if (bboxMode == BBOX_MODE_FULL) {
        m_bbox = {0, 0, float(m_width - 1), float(m_height - 1)};
    } else {
        tagZTRECT widened = kEmptyWidening;
        for (int32_t i = 0; i < m_numFrames && i < m_numBitmaps; ++i) {
            // Two scans with different floors: the tolerance shapes the box, while the trimming
            // uses 0 so that faint pixels below the tolerance are still drawn.
            WidenByPixels(i_bitmaps[i], tolerance, m_width, m_height, widened);
            // Owned page entries are trimmed to what the frame shows.
            if (!m_ownsTPE || i >= m_numTPE || m_ppTPE[i] == nullptr) continue;
            ZTTPageEntry& e = *m_ppTPE[i];
            tagZTRECT shown = kEmptyWidening;
            if (WidenByPixels(i_bitmaps[i], 0, m_width, m_height, shown)) {
                // Pixels found from 4 to 11 give position 4 and size 8. Source and target get the
                // same position, so the entry maps each kept pixel to its own place.
                e.srcX = e.dstX = int16_t(shown.left);
                e.srcY = e.dstY = int16_t(shown.top);
                e.srcWidth = e.dstWidth = int16_t(shown.right - shown.left + 1);
                e.srcHeight = e.dstHeight = int16_t(shown.bottom - shown.top + 1);
            } else {
                e.srcX = e.srcY = e.dstX = e.dstY = 0;
                e.srcWidth = e.srcHeight = e.dstWidth = e.dstHeight = 1;
            }
        }
        m_bbox = widened.left == FLT_MAX || m_numFrames <= 0 ? tagZTRECT{0, 0, 0, 0} : widened;
    }
    if (kind == MASK_KIND_RECTANGLE || m_numFrames <= 0) return;
    m_pMasks = NewMasks(m_numFrames, m_width, m_height);
    if (m_pMasks == nullptr) return;
    m_numMasks = m_numFrames;
    for (int32_t i = 0; i < m_numMasks; ++i)
        TMaskCreate(separate || i == 0 ? nullptr : &m_pMasks[0], &m_pMasks[i], i < m_numBitmaps ? i_bitmaps[i] : nullptr,
                    m_bbox, kind);
    m_ownsMasks = true;
}

const uint8_t* CSprite::GetMaskData(int frame) const
{
    // The sprite's own masks win over m_pMaskBase, a single block in which the frames follow each
    // other MaskBytes apart. Without separate masks every frame uses the first one.
    if (m_ownsMasks && m_pMasks != nullptr && m_numMasks > 0)
        return m_pMasks[m_separateMasks ? Sprite_WrapFrame(frame, m_numMasks) : 0].m_pBits;
    if (m_pMaskBase == nullptr || m_numMaskBase <= 0) return nullptr;
    if (!m_separateMasks) return m_pMaskBase;
    return m_pMaskBase + size_t(Sprite_WrapFrame(frame, m_numMaskBase)) * size_t(MaskBytes(m_width, m_height));
}

bool CSprite::ColMaskSet(int x, int y, const uint8_t* bits) const
{
    // No mask means solid, and this is tested before the range, so positions outside the frame
    // count as set too.
    if (bits == nullptr) return true;
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return false;
    // Rows start on a whole byte and the highest bit is the leftmost pixel: x 10 is in byte 1 of
    // its row under 0x20.
    const size_t at = size_t(y) * size_t((m_width + 7) / 8) + size_t(x / 8);
    return (bits[at] & (0x80u >> (x & 7))) != 0;
}

void CSprite::SetColMaskBit(int x, int y, int rowBytes, uint8_t* bits, int size)
{
    if (bits == nullptr || x < 0 || y < 0) return;
    const int64_t at = int64_t(y) * rowBytes + x / 8;
    if (at < size) bits[at] |= uint8_t(0x80u >> (x & 7));
}

// ---------------------------------------------------------------------------
// Frame bitmaps from the texture pages

bool CSprite::GenerateBitmapData()
{
    if (m_kind != SPRITE_KIND_BITMAP) return false;
    FreeBitmapData();
    if (m_numFrames <= 0) return true;
    i_bitmaps = static_cast<CBitmap32**>(
        MemoryManager::Alloc(sizeof(CBitmap32*) * size_t(m_numFrames), __FILE__, __LINE__, true));
    m_numBitmaps = m_numFrames;
    for (int32_t i = 0; i < m_numFrames; ++i) {
        const ZTTPageEntry* e = m_ppTPE != nullptr && i < m_numTPE ? m_ppTPE[i] : nullptr;
        const TextureTableEntry* page = e != nullptr ? GR_Texture_Get(e->textureId, false, true, true, false) : nullptr;
        // A failure leaves the bitmaps made so far in place; the caller releases them, as
        // ComputeBoundingBox does.
        if (page == nullptr || page->texture == nullptr) return false;
        CBitmap32* b = CreateBitmapFromPageEntry(page->texture, *e, nullptr);
        if (b == nullptr) return false;
        i_bitmaps[i] = b;
    }
    return true;
}
