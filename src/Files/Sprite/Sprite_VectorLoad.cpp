// Vector sprite data: the stored form read into the dictionary and timeline,
// the textures of inline bitmaps and gradients, the run-length coded
// collision masks, and their release. The data comes from a sprite record of
// the data file or from a ".zts" file, so every count, length and index is
// checked against the bytes and tables before it is used; a record that does
// not hold together leaves an empty vector sprite.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Support/Support_Stream.h"
#include "Files/Support/Support_Various.h"
#include "Platform/MemoryManager.h"

// BuildSWFData drives a load: it clears the old data, has SWFBuilder walk the bytes once from
// front to back through a VectorReader, then derives the size, bounding box and cull radius. The
// reader keeps its first failure and answers zero from then on, so reading code can run on and
// test for failure where it matters. Blocks cut short by a failure are still hung on the sprite,
// so ClearSWFData can release a half-built tree. Textures are made during the read if graphics are
// up; otherwise SetupSWFTextures makes them later, from pointers kept into the data.
bool g_SWF_AA = false;
float g_AA_extrascale = 1.0f;

namespace {

// Data without a version word is of this version.
constexpr int32_t kFirstVersion = 4;
// Bitmaps and gradient images on page entries from this version on.
constexpr int32_t kPageEntryVersion = 8;
// Words of a timeline object.
constexpr int64_t kObjectWords = 25;
// All the collision masks of one sprite together.
constexpr int64_t kMaxMaskBytes = 256ll << 20;

// Memory comes from MemoryManager and no constructor runs, so T must be usable when all its bytes
// are zero. A count of zero or less gives null, which is why users of these arrays go by the
// count.
template <typename T> T* Zeroed(int64_t count)
{
    if (count <= 0) return nullptr;
    return static_cast<T*>(MemoryManager::Alloc(sizeof(T) * size_t(count), __FILE__, __LINE__, true));
}

// The words of the data, little-endian; every read is checked against the
// length and the first failure stops the whole read with its reason.
class VectorReader {
public:
    // A negative length is taken as 0, so the first read fails instead of running off the block.
    VectorReader(const uint8_t* data, int64_t length) : m_data(data), m_length(length > 0 ? length : 0) {}

    bool Failed() const { return m_why != nullptr; }
    const char* Why() const { return m_why; }
    // The first reason is kept, because later failures are usually consequences of it. The result
    // is false so that a caller can return it directly.
    bool Fail(const char* why)
    {
        if (m_why == nullptr) m_why = why;
        return false;
    }

    // Rounds down: with 11 bytes left it answers 2, so a trailing part of a word is not counted.
    int64_t WordsLeft() const { return (m_length - m_at) / 4; }
    // Comparing with what is left, rather than adding bytes to m_at, keeps a huge length from
    // overflowing the sum.
    bool HasBytes(int64_t bytes) const { return bytes >= 0 && bytes <= m_length - m_at; }
    const uint8_t* Here() const { return m_data + m_at; }

    uint32_t Word()
    {
        // After a failure the position stays put and zeros are returned. A run of reads therefore
        // needs one Failed() test after it, before the values are used as counts or indices.
        if (Failed()) return 0;
        if (!HasBytes(4)) {
            Fail("the data ends early");
            return 0;
        }
        uint32_t w;
        // Copied rather than read through a cast pointer, since the data need not start on a word
        // boundary. The bytes are taken in the machine's own order.
        std::memcpy(&w, m_data + m_at, 4);
        m_at += 4;
        return w;
    }
    int32_t Int() { return int32_t(Word()); }
    float Float()
    {
        const uint32_t w = Word();
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    // A count of items of at least wordsEach words each, which must all fit in what is left.
    int32_t Count(int64_t wordsEach, const char* why)
    {
        const int32_t n = Int();
        if (Failed()) return 0;
        // The product is formed in 64 bits so a large count cannot wrap. With 100 words left and
        // 25 words each, 4 is accepted and 5 (125 words) is refused. This also bounds the
        // allocation the caller makes from the count.
        if (n < 0 || int64_t(n) * wordsEach > WordsLeft()) {
            Fail(why);
            return 0;
        }
        return n;
    }
    // Skips bytes rounded up to whole words.
    bool SkipPadded(int64_t bytes)
    {
        // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. The padding must itself be
        // present, so a last block without it fails.
        const int64_t padded = (bytes + 3) & ~int64_t(3);
        if (Failed() || !HasBytes(padded)) return Fail("a block runs past the end of the data");
        m_at += padded;
        return true;
    }
    void SkipWords(int n)
    {
        for (int i = 0; i < n; ++i) Word();
    }

private:
    // Borrowed, not owned: pointers from Here() are valid only as long as the caller's block is.
    const uint8_t* m_data;
    int64_t m_length;
    int64_t m_at = 0;
    // Null means no failure so far; otherwise it points to the literal passed to Fail.
    const char* m_why = nullptr;
};

// A stored 3 x 3 matrix (a, c, tx, b, d, ty, three unread) as a 2D affine ztMatrix.
void ReadMatrix(VectorReader& r, ztMatrix& m)
{
    // All nine words are consumed although six are used, or the next field would be read from
    // inside the matrix. Words 2, 0, 10, 0, 3, 20 give a scale of 2 by 3 in elements 0 and 5, and
    // a move by 10, 20 in elements 12 and 13.
    float w[9];
    for (float& f : w) f = r.Float();
    std::memset(&m, 0, sizeof m);
    m.m[0] = w[0];
    m.m[4] = w[1];
    m.m[12] = w[2];
    m.m[1] = w[3];
    m.m[5] = w[4];
    m.m[13] = w[5];
    m.m[10] = 1.0f;
    m.m[15] = 1.0f;
}

// count floats; null for none.
float* ReadFloats(VectorReader& r, int64_t count)
{
    // The count must already have been checked against the data, as CheckMeshCounts does, because
    // the whole array is allocated before the first read. On failure the array is still returned,
    // zero where unread, so that it can be stored and later released.
    float* out = Zeroed<float>(count);
    for (int64_t i = 0; i < count && !r.Failed(); ++i) out[i] = r.Float();
    return out;
}

// count indices stored one a word (the low 16 bits kept), each below limit.
uint16_t* ReadIndices(VectorReader& r, int64_t count, int32_t limit)
{
    uint16_t* out = Zeroed<uint16_t>(count);
    for (int64_t i = 0; i < count && !r.Failed(); ++i) {
        // The range test is made on the 16 bits that are kept, so it covers the very value later
        // used as an index. With a limit of 65536 it cannot fail.
        out[i] = uint16_t(r.Word());
        if (int32_t(out[i]) >= limit) r.Fail("a mesh index lies outside its points");
    }
    return out;
}

// A count from the mesh header that the arrays after it must be able to hold.
bool CheckMeshCounts(VectorReader& r, const SWF_ShapeMesh& m)
{
    // Adds up the words of all nine arrays before any is allocated, since each could fit alone
    // while together they do not. The entries of the two tables must stay in step: 4 fill points
    // at 2 words and 2 fill triangles at 3 words make 14.
    const int32_t counts[9] = {m.m_numFillPoints,    m.m_numEdges,         m.m_numFillTriangles,
                               m.m_numLinePoints,    m.m_numLineTriangles, m.m_numFillAAEdges,
                               m.m_numFillAAOffsets, m.m_numLineAAEdges,   m.m_numLineAAOffsets};
    const int64_t wordsEach[9] = {2, 2, 3, 2, 3, 2, 2, 2, 2};
    int64_t words = 0;
    for (int i = 0; i < 9; ++i) {
        if (counts[i] < 0) return r.Fail("a mesh count is negative");
        words += int64_t(counts[i]) * wordsEach[i];
    }
    return words <= r.WordsLeft() || r.Fail("a mesh runs past the end of the data");
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Reads the header, checks it, then reads the arrays in their stored order. The mesh must come in
// zeroed, and the styles of its sub-shape must have been counted already.
void ReadMesh(VectorReader& r, int32_t version, const SWF_SubShape& sub, SWF_ShapeMesh& m)
{
    m.m_unused = r.Int();
    m.m_fillStyle = r.Int();
    m.m_lineStyle = r.Int();
    m.m_numFillPoints = r.Int();
    m.m_numEdges = r.Int();
    m.m_numFillTriangles = r.Int();
    m.m_numLinePoints = r.Int();
    m.m_numLineTriangles = r.Int();
    // Older data has no such words in the header. The counts then stay 0 from the zeroed mesh, and
    // their arrays come out null without reading anything.
    if (version >= 5) {
        m.m_numFillAAEdges = r.Int();
        m.m_numFillAAOffsets = r.Int();
    }
    if (version >= 6) {
        m.m_numLineAAEdges = r.Int();
        m.m_numLineAAOffsets = r.Int();
    }
    if (r.Failed()) return;
    // Only the upper end is tested. A negative style number is kept as stored, so code that
    // indexes by it must test for that first.
    if (m.m_fillStyle >= sub.m_numFillStyles || m.m_lineStyle >= sub.m_numLineColours) {
        r.Fail("a mesh names a fill or line style its sub-shape lacks");
        return;
    }
    // Has to precede the array reads below, which allocate from these counts without a check of
    // their own.
    if (!CheckMeshCounts(r, m)) return;
    m.m_pFillPoints = ReadFloats(r, int64_t(m.m_numFillPoints) * 2);
    // The edge list is never indexed: its values are kept as stored.
    m.m_pEdges = ReadIndices(r, int64_t(m.m_numEdges) * 2, 65536);
    // Triangles are limited by the number of points read just before, so a corner cannot reach
    // outside the point array.
    m.m_pFillTriangles = ReadIndices(r, int64_t(m.m_numFillTriangles) * 3, m.m_numFillPoints);
    m.m_pLinePoints = ReadFloats(r, int64_t(m.m_numLinePoints) * 2);
    m.m_pLineTriangles = ReadIndices(r, int64_t(m.m_numLineTriangles) * 3, m.m_numLinePoints);
    // A fringe edge joins points and the offsets of the same points.
    m.m_pFillAAEdges =
        ReadIndices(r, int64_t(m.m_numFillAAEdges) * 2, Min(m.m_numFillPoints, m.m_numFillAAOffsets));
    m.m_pFillAAOffsets = ReadFloats(r, int64_t(m.m_numFillAAOffsets) * 2);
    m.m_pLineAAEdges =
        ReadIndices(r, int64_t(m.m_numLineAAEdges) * 2, Min(m.m_numLinePoints, m.m_numLineAAOffsets));
    m.m_pLineAAOffsets = ReadFloats(r, int64_t(m.m_numLineAAOffsets) * 2);
}

// Releases the arrays but not the mesh, which is one element of its sub-shape's array. The
// pointers are left as they were, so the caller must drop that array afterwards.
void FreeMesh(SWF_ShapeMesh& m)
{
    MemoryManager::Free(m.m_pFillPoints);
    MemoryManager::Free(m.m_pEdges);
    MemoryManager::Free(m.m_pFillTriangles);
    MemoryManager::Free(m.m_pLinePoints);
    MemoryManager::Free(m.m_pLineTriangles);
    MemoryManager::Free(m.m_pFillAAEdges);
    MemoryManager::Free(m.m_pFillAAOffsets);
    MemoryManager::Free(m.m_pLineAAEdges);
    MemoryManager::Free(m.m_pLineAAOffsets);
}

void FreeTextureId(int32_t& id, Texture*& texture)
{
    // Id 0 counts as a real texture; only a negative id means none. Resetting both values makes a
    // second call do nothing.
    if (id >= 0) GR_Texture_Free(id);
    id = -1;
    texture = nullptr;
}

// The texture of width x height words; the block stays the caller's.
void MakeTexture(const uint32_t* pixels, int width, int height, int32_t& id, Texture*& texture)
{
    // The size is worked out in 64 bits before it is narrowed to the parameter's type.
    id = GR_Texture_Create_And_Fill(width, height, pixels, uint32_t(int64_t(width) * height * 4));
    // The table is asked only for an id that was really made. On failure the texture pointer is
    // null and the negative id stays, which the rest of the code reads as no texture.
    const TextureTableEntry* e = id >= 0 ? GR_Texture_Get_NoLoad(id) : nullptr;
    texture = e != nullptr ? e->texture : nullptr;
}

}  // namespace

// Gives the next pixel of a run-length coded mask. In a run byte the top bit is the value and the
// low seven bits are the length less one: 0x83 stands for 4 set pixels, 0x7F for 128 clear ones.
// The caller must load value and run from the first byte before the first call.
uint8_t GetValFromRLE(const uint8_t** cursor, const uint8_t* end, uint8_t* value, int* run)
{
    if (*run <= 0) {
        // The cursor rests on the byte of the current run, so it moves before the next one is
        // read. When the data runs out, the remaining pixels come out clear.
        ++*cursor;
        if (*cursor >= end) {
            *value = 0;
            *run = 0;
            return 0;
        }
        *value = uint8_t(**cursor >> 7);
        *run = (**cursor & 0x7F) + 1;
    }
    --*run;
    return *value;
}

// ---------------------------------------------------------------------------
// Textures

void CSprite::SetupBitmapTexture(SWF_Bitmap* bitmap, int kind, int width, int height, int colourLength,
                                 int alphaLength, int paletteLength, const uint8_t* colour, const uint8_t* alpha,
                                 const uint8_t* palette, const uint8_t* tables, int tablesLength)
{
    // Decodes by kind into a block of 4-byte pixels and makes the texture from it. Kinds 0 to 2
    // are JPEG, 3 is PNG, 4 is GIF, 5 and 8 are palette indices, and 6, 7 and 9 are plain pixels.
    // Leaving the switch with no pixels means no texture.
    if (bitmap == nullptr) return;
    // An id already held is overwritten, not freed, so callers pass a bitmap that has no texture
    // yet.
    bitmap->m_textureId = -1;
    bitmap->m_pTexture = nullptr;
    // A null block gets length 0 and a negative length becomes 0, so the code below can go by the
    // lengths alone.
    colourLength = colour != nullptr && colourLength > 0 ? colourLength : 0;
    alphaLength = alpha != nullptr && alphaLength > 0 ? alphaLength : 0;
    paletteLength = palette != nullptr && paletteLength > 0 ? paletteLength : 0;
    int w = 0, h = 0;
    uint8_t* pixels = nullptr;
    bool fromPNG = false;
    switch (kind) {
    case 0:
    case 1:
    case 2: {
        if (colourLength == 0) break;
        if (kind == 0 && tables != nullptr && tablesLength > 0) {
            // The shared tables go in front and the two decode as one stream:
            // the end marker of the tables and the start marker of the image
            // between them are dropped.
            int64_t front = tablesLength, skip = 0;
            // With 600 bytes of tables ending in FF D9 and a 5000-byte image starting with FF D8,
            // the joined stream is 598 + 5000 - 2 = 5596 bytes.
            if (front >= 2 && tables[front - 2] == 0xFF && tables[front - 1] == 0xD9) front -= 2;
            // Some images carry an end marker and a start marker in front; all four bytes go,
            // since an end marker inside the stream would stop the decoding there.
            if (colourLength >= 4 && colour[0] == 0xFF && colour[1] == 0xD9 && colour[2] == 0xFF && colour[3] == 0xD8)
                skip = 4;
            else if (colourLength >= 2 && colour[0] == 0xFF && colour[1] == 0xD8)
                skip = 2;
            const int64_t joined = front + colourLength - skip;
            if (joined > UINT32_MAX) break;
            auto* both = Zeroed<uint8_t>(joined);
            std::memcpy(both, tables, size_t(front));
            std::memcpy(both + front, colour + skip, size_t(colourLength - skip));
            pixels = ReadJPEGFile(both, uint32_t(joined), &w, &h, false);
            MemoryManager::Free(both);
        } else {
            pixels = ReadJPEGFile(colour, uint32_t(colourLength), &w, &h, false);
        }
        // Only kind 2 has a separate alpha block. The other kinds, and a kind 2 without alpha,
        // leave here with the pixels as decoded.
        if (pixels == nullptr || kind != 2 || alphaLength == 0) break;
        // The compressed alpha is wrapped in a stream with its length in front, and rewound, so
        // that ReadCompressedStream can take it from the start.
        CStream packed(0);
        packed.WriteInteger(alphaLength);
        packed.Write(alpha, alphaLength);
        packed.SetPosition(0);
        CStream* inflated = packed.ReadCompressedStream();
        // The decoded colour is still used when the alpha cannot be unpacked.
        if (inflated == nullptr) break;
        // The smaller of the two sizes keeps the loop inside both blocks. If the alpha is short,
        // the remaining pixels keep the alpha they were decoded with.
        const int64_t n = std::min<int64_t>(inflated->GetSize(), int64_t(w) * h);
        const auto* bytes = static_cast<const uint8_t*>(inflated->GetMemory());
        for (int64_t i = 0; i < n; ++i) pixels[i * 4 + 3] = bytes[i];
        delete inflated;
        break;
    }
    case 3:
        if (colourLength > 0) pixels = ReadPNGFile(colour, uint32_t(colourLength), &w, &h, false);
        // Pixels from the PNG reader are given back through FreePNGFile instead of
        // MemoryManager::Free; this flag picks the right one at the end.
        fromPNG = true;
        break;
    case 4:
        if (colourLength > 0) pixels = ReadGIFFile(colour, uint32_t(colourLength), &w, &h, false);
        break;
    case 5:
    case 8: {
        // The size comes straight from the record here, so it is checked before the allocation.
        // The decoders above report their own size instead.
        if (width <= 0 || height <= 0 || !ImageSizeAllowed(width, height)) break;
        w = width, h = height;
        pixels = Zeroed<uint8_t>(int64_t(w) * h * 4);
        // Rows of indices are padded to whole words; an index without a
        // palette entry, or a pixel past the data, is clear.
        const int64_t stride = (int64_t(w) + 3) & ~int64_t(3);
        // A palette entry is 4 bytes, so a part of an entry at the end is not used.
        const int64_t entries = paletteLength / 4;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                // The source has padded rows and the target has none. For a width of 5 the stride
                // is 8: pixel x 2, y 3 is read at 3 * 8 + 2 = 26 and written at (3 * 5 + 2) * 4 =
                // 68.
                const int64_t at = y * stride + x;
                if (at >= colourLength || colour[at] >= entries) continue;
                std::memcpy(pixels + (y * w + x) * 4, palette + int64_t(colour[at]) * 4, 4);
            }
        break;
    }
    case 6:
    case 7:
    case 9: {
        if (width <= 0 || height <= 0 || !ImageSizeAllowed(width, height)) break;
        w = width, h = height;
        const int64_t bytes = int64_t(w) * h * 4;
        pixels = Zeroed<uint8_t>(bytes);
        // Data shorter than the image leaves the rest of the zeroed block clear, and data longer
        // than it is cut off.
        std::memcpy(pixels, colour, size_t(std::min<int64_t>(bytes, colourLength)));
        break;
    }
    default: break;
    }
    if (pixels != nullptr) {
        // The size is stored only when there are pixels, and it is the decoded size, which may
        // differ from the width and height passed in.
        bitmap->m_width = w;
        bitmap->m_height = h;
        MakeTexture(reinterpret_cast<const uint32_t*>(pixels), w, h, bitmap->m_textureId, bitmap->m_pTexture);
    }
    if (fromPNG)
        FreePNGFile();
    else
        MemoryManager::Free(pixels);
}

// Finds the first pair of records whose upper ratio reaches the wanted one and blends between
// them. The records are expected in rising order of ratio. A style without records gives 0.
uint32_t CSprite::SampleGradient(const SWF_GradientFillStyleData* style, int ratio)
{
    if (style == nullptr || style->m_numRecords <= 0) return 0;
    const int r = ratio < 0 ? 0 : ratio > 255 ? 255 : ratio;
    const SWF_GradientRecord* rec = style->m_pRecords;
    if (r < rec[0].m_ratio) return rec[0].m_colour;
    for (int32_t i = 0; i + 1 < style->m_numRecords; ++i) {
        if (rec[i + 1].m_ratio < r) continue;
        const int span = rec[i + 1].m_ratio - rec[i].m_ratio;
        // The weight g runs from 0 to 256. For records at 0 and 255, ratio 51 gives 51 * 256 / 255
        // = 51; a channel going from 0 to 200 then becomes 51 * 200 / 256 = 39. Two records at the
        // same ratio have no span, and g = 0 takes the lower one without a division.
        int g = span != 0 ? (r - rec[i].m_ratio) * 256 / span : 0;
        // Records out of order would step outside the pair.
        g = g < 0 ? 0 : g > 256 ? 256 : g;
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t c0 = rec[i].m_colour >> shift & 0xFF, c1 = rec[i + 1].m_colour >> shift & 0xFF;
            // Both halves are rounded down, so a blend of two equal values can come out one lower:
            // 255 with 255 at g = 51 gives 50 + 204 = 254. At g = 0 and g = 256 the record's
            // colour is exact.
            const uint32_t c = uint32_t(g) * c1 / 256 + c0 * uint32_t(256 - g) / 256;
            out |= (c > 255 ? 255 : c) << shift;
        }
        return out;
    }
    // Reached when the ratio lies beyond the last record, and also for a style with a single
    // record.
    return rec[style->m_numRecords - 1].m_colour;
}

// Bakes the gradient into an image: one row of 256 texels, one per ratio, for a linear one, and a
// 64 x 64 disc for a radial one. Another kind gets no texture. As with bitmaps, an id already held
// would be lost, so callers check for one first.
void CSprite::SetupGradientTexture(SWF_GradientFillStyleData* style)
{
    if (style == nullptr) return;
    style->m_textureId = -1;
    style->m_pTexture = nullptr;
    if (style->m_gradientKind == SWF_GRADIENT_LINEAR) {
        uint32_t pixels[256];
        for (int i = 0; i < 256; ++i) pixels[i] = SampleGradient(style, i);
        MakeTexture(pixels, 256, 1, style->m_textureId, style->m_pTexture);
    } else if (style->m_gradientKind == SWF_GRADIENT_RADIAL) {
        auto* pixels = Zeroed<uint32_t>(64 * 64);
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j) {
                // The centre is texel 31, 31, and a distance of 31 is the full ratio of 255.
                // Sixteen texels out gives 16 / 31 * 255 = 131. The far corner works out at 372,
                // which SampleGradient limits to 255, so the last colour fills the corners.
                const double d = std::sqrt(double((j - 31) * (j - 31) + (i - 31) * (i - 31)));
                pixels[i * 64 + j] = SampleGradient(style, int(d / 31.0 * 255.0));
            }
        MakeTexture(pixels, 64, 64, style->m_textureId, style->m_pTexture);
        MemoryManager::Free(pixels);
    }
}

// Makes the textures that could not be made while reading because graphics were not up. It may be
// called again: whatever has a texture is passed over.
void CSprite::SetupSWFTextures()
{
    for (int32_t i = 0; i < m_numVectorItems && m_ppSWFDictionary != nullptr && g_GraphicsInitialised; ++i) {
        SWF_DictionaryItem* item = m_ppSWFDictionary[i];
        if (item == nullptr) continue;
        if (item->m_kind == SWF_ITEM_BITMAP) {
            auto* b = static_cast<SWF_Bitmap*>(item);
            // A copy, because the bitmap's own record is cleared below.
            const SWF_BitmapSource src = b->m_source;
            if (b->m_textureId >= 0 || src.m_pColour == nullptr) continue;
            SetupBitmapTexture(b, src.m_kind, src.m_width, src.m_height, src.m_colourLength, src.m_alphaLength,
                               src.m_paletteLength, src.m_pColour, src.m_pAlpha, src.m_pPalette, src.m_pTables,
                               src.m_tablesLength);
            // Dropped whether or not the decoding worked, so a bad bitmap is not tried again and
            // no pointer into the data is kept longer than needed.
            b->m_source = {};
        } else if (item->m_kind == SWF_ITEM_SHAPE) {
            auto* shape = static_cast<SWF_Shape*>(item);
            for (int32_t k = 0; k < shape->m_numSubShapes; ++k) {
                const SWF_SubShape& sub = shape->m_pSubShapes[k];
                for (int32_t f = 0; f < sub.m_numFillStyles; ++f) {
                    SWF_FillStyleData* style = sub.m_ppFillStyles[f];
                    if (style == nullptr || style->m_type != SWF_FILL_GRADIENT) continue;
                    auto* g = static_cast<SWF_GradientFillStyleData*>(style);
                    // A gradient needs nothing but its own records, so unlike a bitmap it can be
                    // tried again after a failure.
                    if (g->m_textureId < 0) SetupGradientTexture(g);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Collision masks

void CSprite::SetupSWFCollisionMasks(const uint8_t* const* data, const int32_t* lengths, int count)
{
    // Expands each run-length coded mask to one bit per pixel. The sprite's width, height and
    // precise flag must be set before the call, since they decide the size of the masks and
    // whether any are made.
    if (data == nullptr || lengths == nullptr) return;
    // Masks that the sprite does not own are not released here.
    if (m_ownsMasks) FreeMask();
    if (!m_precise || count <= 0) return;
    const int64_t bytes = MaskBytes(m_width, m_height);
    // Limits the total before anything is allocated; past the limit the sprite gets no new masks.
    if (bytes <= 0 || bytes * count > kMaxMaskBytes) return;
    m_pMasks = Zeroed<CMask>(count);
    // Rows start on a whole byte: a width of 10 takes 2 bytes.
    const int rowBytes = (m_width + 7) / 8;
    for (int j = 0; j < count; ++j) {
        CMask& mask = m_pMasks[j];
        mask.m_size = int32_t(bytes);
        mask.m_pBits = Zeroed<uint8_t>(bytes);
        // A mask without data stays in the array, all clear, so the other masks keep their
        // numbers.
        if (data[j] == nullptr || lengths[j] <= 0) continue;
        const uint8_t* cursor = data[j];
        const uint8_t* end = data[j] + lengths[j];
        // Loads the first run by hand, as GetValFromRLE steps past the current byte before it
        // reads one. Runs then carry over from one row to the next.
        uint8_t value = uint8_t(*cursor >> 7);
        int run = (*cursor & 0x7F) + 1;
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
                if (GetValFromRLE(&cursor, end, &value, &run) != 0)
                    mask.m_pBits[int64_t(y) * rowBytes + x / 8] |= uint8_t(0x80u >> (x & 7));
    }
    m_numMasks = count;
    m_ownsMasks = true;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Reads the stored form into the sprite's dictionary and timeline. The
// caller clears what is left when it fails.
class SWFBuilder {
public:
    SWFBuilder(CSprite& sprite, const uint8_t* data, int64_t length) : s(sprite), r(data, length) {}

    bool Read();
    const char* Why() const { return r.Why(); }

    // The masks of the data: pointers into it, valid while it lives.
    int32_t m_numMasks = 0;
    // Read even when there are no masks, so these mean something only if m_numMasks is above 0.
    int32_t m_maskWidth = 0, m_maskHeight = 0;
    const uint8_t** m_ppMaskData = nullptr;
    int32_t* m_pMaskLengths = nullptr;

    // Frees the two tables but not the mask bytes, which belong to the data. The masks must
    // therefore be expanded while the builder is alive.
    ~SWFBuilder()
    {
        MemoryManager::Free(m_ppMaskData);
        MemoryManager::Free(m_pMaskLengths);
    }

private:
    SWF_DictionaryItem* ReadItem(int32_t index);
    void ReadBitmap(SWF_Bitmap& b);
    void ReadShape(SWF_Shape& shape, int32_t index);
    SWF_FillStyleData* ReadFillStyle(int32_t index);
    void ReadTimeline();
    // A page-entry index of the data: -1, or one of the sprite's entries.
    int32_t PageEntryIndex()
    {
        const int32_t i = r.Int();
        if (i < -1 || i >= s.m_numTPE) r.Fail("a page-entry index lies outside the sprite's entries");
        return i;
    }

    // The builder writes straight into this sprite, so what was read before a failure is already
    // there for ClearSWFData to find.
    CSprite& s;
    VectorReader r;
    int32_t m_version = kFirstVersion;
    // One block for the whole data, pointing into it, and handed on with each bitmap that stores
    // its own bytes.
    const uint8_t* m_pTables = nullptr;
    int32_t m_tablesLength = 0;
};

// Goes through tables, dictionary and timeline in their stored order. The timeline has to come
// last, since its objects are checked against the number of items.
bool SWFBuilder::Read()
{
    const uint32_t first = r.Word();
    uint32_t tables = first;
    // The top bit of the first word says that a version word follows. 0x80000258 then 8 means 600
    // bytes of tables and version 8, while a plain 600 means the same tables in the first version.
    if (int32_t(first) < 0) {
        tables = first & 0x7FFFFFFFu;
        m_version = r.Int();
    }
    if (r.Failed() || !r.HasBytes(tables)) return r.Fail("the JPEG tables run past the end of the data");
    m_pTables = tables > 0 ? r.Here() : nullptr;
    m_tablesLength = int32_t(tables);
    r.SkipPadded(tables);
    // The smallest item is its kind and its id, hence 2 words.
    const int32_t items = r.Count(2, "the item count exceeds the data");
    if (r.Failed()) return false;
    // Stored before the items are read: bitmap fills look up earlier items through it, and a
    // failure halfway leaves null in the slots not reached.
    s.m_ppSWFDictionary = Zeroed<SWF_DictionaryItem*>(items);
    s.m_numVectorItems = items;
    for (int32_t i = 0; i < items && !r.Failed(); ++i) s.m_ppSWFDictionary[i] = ReadItem(i);
    if (!r.Failed()) ReadTimeline();
    return !r.Failed();
}

// The block is allocated at the size of its kind, and m_kind is what later tells ClearSWFData
// which type to cast back to. An item of another kind has just its two header words. The item is
// returned even after a failure, so that it can be released.
SWF_DictionaryItem* SWFBuilder::ReadItem(int32_t index)
{
    const int32_t kind = r.Int();
    const int32_t id = r.Int();
    SWF_DictionaryItem* item;
    if (kind == SWF_ITEM_BITMAP) {
        auto* b = Zeroed<SWF_Bitmap>(1);
        // Must be set before anything can fail: the zeroed value would be a real id, and the
        // release would free a texture this bitmap does not own.
        b->m_textureId = -1;
        b->m_tpeIndex = -1;
        item = b;
    } else if (kind == SWF_ITEM_SHAPE) {
        item = Zeroed<SWF_Shape>(1);
    } else {
        item = Zeroed<SWF_DictionaryItem>(1);
    }
    item->m_kind = kind;
    item->m_id = id;
    if (kind == SWF_ITEM_BITMAP)
        ReadBitmap(*static_cast<SWF_Bitmap*>(item));
    else if (kind == SWF_ITEM_SHAPE)
        ReadShape(*static_cast<SWF_Shape*>(item), index);
    return item;
}

void SWFBuilder::ReadBitmap(SWF_Bitmap& b)
{
    // From this version on the pixels are on a page entry. Three words are passed over and the
    // fourth is its index, so no texture is made here.
    if (m_version >= kPageEntryVersion) {
        r.SkipWords(3);
        b.m_tpeIndex = PageEntryIndex();
        return;
    }
    const int32_t kind = r.Int(), width = r.Int(), height = r.Int();
    const int32_t colourLength = r.Int(), alphaLength = r.Int(), paletteLength = r.Int();
    if (r.Failed()) return;
    // A block of length 0 or less is absent.
    const int64_t cl = colourLength > 0 ? colourLength : 0;
    const int64_t al = alphaLength > 0 ? alphaLength : 0;
    const int64_t pl = paletteLength > 0 ? paletteLength : 0;
    // The lengths are added in 64 bits, since three large ones would overflow 32.
    if (!r.HasBytes(cl + al + pl)) {
        r.Fail("a bitmap runs past the end of the data");
        return;
    }
    // The three blocks lie end to end with no padding between them. Lengths 10, 5 and 4 put the
    // alpha at 10 and the palette at 15, and the skip at the end moves 20 bytes.
    const uint8_t* colour = r.Here();
    SWF_BitmapSource& src = b.m_source;
    src = {kind, width, height, int32_t(cl), int32_t(al), int32_t(pl), m_tablesLength, cl > 0 ? colour : nullptr,
           al > 0 ? colour + cl : nullptr, pl > 0 ? colour + cl + al : nullptr, m_pTables};
    // With graphics up the pixels are decoded at once and the source is not needed again. Without
    // them it stays for SetupSWFTextures, provided the data outlives this read.
    if (g_GraphicsInitialised) {
        s.SetupBitmapTexture(&b, kind, width, height, src.m_colourLength, src.m_alphaLength, src.m_paletteLength,
                             src.m_pColour, src.m_pAlpha, src.m_pPalette, src.m_pTables, src.m_tablesLength);
        src = {};
    }
    // Bytes of a file read for this sprite alone are gone once it is read.
    if (!s.m_vectorFromFile) src = {};
    r.SkipPadded(cl + al + pl);
}

// Reads the bounds, then for each sub-shape its fills, line colours and meshes. The index is the
// shape's own place in the dictionary and limits which bitmaps its fills may name.
void SWFBuilder::ReadShape(SWF_Shape& shape, int32_t index)
{
    for (float& f : shape.m_bounds) f = r.Float();
    // A sub-shape has at least its three counts.
    const int32_t subs = r.Count(3, "a sub-shape count exceeds the data");
    if (r.Failed()) return;
    shape.m_pSubShapes = Zeroed<SWF_SubShape>(subs);
    shape.m_numSubShapes = subs;
    for (int32_t k = 0; k < subs && !r.Failed(); ++k) {
        SWF_SubShape& sub = shape.m_pSubShapes[k];
        const int32_t fills = r.Int(), lines = r.Int(), meshes = r.Int();
        if (r.Failed()) return;
        // Smallest sizes: one word for a fill, one for a line colour and eight for the shortest
        // mesh header. Each count is thus bounded before its array is allocated.
        if (fills < 0 || lines < 0 || meshes < 0 ||
            int64_t(fills) + lines + int64_t(meshes) * 8 > r.WordsLeft()) {
            r.Fail("a sub-shape count exceeds the data");
            return;
        }
        sub.m_ppFillStyles = Zeroed<SWF_FillStyleData*>(fills);
        sub.m_numFillStyles = fills;
        for (int32_t i = 0; i < fills && !r.Failed(); ++i) sub.m_ppFillStyles[i] = ReadFillStyle(index);
        sub.m_pLineColours = Zeroed<uint32_t>(lines);
        sub.m_numLineColours = lines;
        for (int32_t i = 0; i < lines && !r.Failed(); ++i) sub.m_pLineColours[i] = r.Word();
        sub.m_pMeshes = Zeroed<SWF_ShapeMesh>(meshes);
        sub.m_numMeshes = meshes;
        // Meshes come after the styles because ReadMesh checks their style numbers against the two
        // counts set above.
        for (int32_t i = 0; i < meshes && !r.Failed(); ++i) ReadMesh(r, m_version, sub, sub.m_pMeshes[i]);
    }
}

// Returns a block with its type set even if the data ended inside it, since ClearSWFData goes by
// the type to find a gradient's records and texture. A type not handled here has no words beyond
// the type itself.
SWF_FillStyleData* SWFBuilder::ReadFillStyle(int32_t index)
{
    const int32_t type = r.Int();
    if (type == SWF_FILL_SOLID) {
        auto* f = Zeroed<SWF_SolidFillStyleData>(1);
        f->m_type = type;
        f->m_colour = r.Word();
        return f;
    }
    if (type == SWF_FILL_GRADIENT) {
        auto* f = Zeroed<SWF_GradientFillStyleData>(1);
        f->m_type = type;
        // Set before the reads that can fail, for the same reason as in a bitmap: 0 would pass for
        // a texture to free.
        f->m_textureId = -1;
        f->m_gradientKind = r.Int();
        // The word exists only from that version on; reading it in older data would shift
        // everything after it.
        f->m_tpeIndex = m_version >= kPageEntryVersion ? PageEntryIndex() : -1;
        ReadMatrix(r, f->m_matrix);
        // A failed count comes back as 0, so the array is null and the loop below does not run.
        f->m_numRecords = r.Count(2, "a gradient's record count exceeds the data");
        f->m_pRecords = Zeroed<SWF_GradientRecord>(f->m_numRecords);
        for (int32_t i = 0; i < f->m_numRecords && !r.Failed(); ++i) {
            const int32_t ratio = r.Int();
            // Ratios beyond a byte would only overflow the blend.
            f->m_pRecords[i].m_ratio = ratio < 0 ? 0 : ratio > 255 ? 255 : ratio;
            f->m_pRecords[i].m_colour = r.Word();
        }
        if (!r.Failed() && g_GraphicsInitialised) s.SetupGradientTexture(f);
        return f;
    }
    if (type == SWF_FILL_BITMAP) {
        auto* f = Zeroed<SWF_BitmapFillStyleData>(1);
        f->m_type = type;
        f->m_bitmapKind = r.Int();
        f->m_bitmapId = r.Int();
        ReadMatrix(r, f->m_matrix);
        // Only a bitmap read before this shape can fill it; an item of another
        // kind with the id would be drawn as what it is not.
        f->m_bitmapIndex = -1;
        // The first bitmap with the id wins. If none matches, the index stays -1 and the load goes
        // on.
        for (int32_t j = 0; j < index; ++j) {
            const SWF_DictionaryItem* item = s.m_ppSWFDictionary[j];
            if (item != nullptr && item->m_kind == SWF_ITEM_BITMAP && item->m_id == f->m_bitmapId) {
                f->m_bitmapIndex = j;
                break;
            }
        }
        return f;
    }
    auto* f = Zeroed<SWF_FillStyleData>(1);
    f->m_type = type;
    return f;
}

void SWFBuilder::ReadTimeline()
{
    auto* t = Zeroed<SWF_Timeline>(1);
    // Attached at once so that a failure further down still leaves it where ClearSWFData releases
    // it.
    s.m_pSWFTimeline = t;
    t->m_unused = r.Int();
    const int32_t frames = r.Int();
    for (float& f : t->m_bounds) f = r.Float() * g_SWF_twipscale;
    const int32_t masks = r.Int();
    m_maskWidth = r.Int();
    m_maskHeight = r.Int();
    if (r.Failed()) return;
    // A frame is at least an object count and four bounds, which makes 5 words.
    if (frames < 0 || int64_t(frames) * 5 > r.WordsLeft()) {
        r.Fail("the frame count exceeds the data");
        return;
    }
    // Each mask has at least its length word.
    if (masks < 0 || masks > r.WordsLeft()) {
        r.Fail("the mask count exceeds the data");
        return;
    }
    // The size is tested before it is multiplied by the number of masks. Without masks it is not
    // used, so any value passes.
    if (masks > 0 && (m_maskWidth <= 0 || m_maskHeight <= 0 || !ImageSizeAllowed(m_maskWidth, m_maskHeight) ||
                      MaskBytes(m_maskWidth, m_maskHeight) * masks > kMaxMaskBytes)) {
        r.Fail("the masks have no size or too large a one");
        return;
    }
    t->m_pFrames = Zeroed<SWF_Frame>(frames);
    t->m_numFrames = frames;
    for (int32_t i = 0; i < frames && !r.Failed(); ++i) {
        SWF_Frame& frame = t->m_pFrames[i];
        const int32_t objects = r.Count(kObjectWords, "an object count exceeds the data");
        for (float& f : frame.m_bounds) f = r.Float() * g_SWF_twipscale;
        if (r.Failed()) return;
        frame.m_pObjects = Zeroed<SWF_TimelineObject>(objects);
        frame.m_numObjects = objects;
        for (int32_t k = 0; k < objects && !r.Failed(); ++k) {
            SWF_TimelineObject& o = frame.m_pObjects[k];
            o.m_present = r.Int();
            o.m_item = r.Int();
            o.m_depth = r.Int();
            o.m_clipDepth = r.Int();
            for (int32_t& v : o.m_multiply) v = r.Int();
            for (int32_t& v : o.m_add) v = r.Int();
            // The fringe's outer edge must fade to clear whatever the object
            // adds to alpha, so its alpha add term is the one dropped; red
            // stays, or a red-tinted object would get a fringe of another colour.
            for (int c = 0; c < 3; ++c) o.m_fringeAdd[c] = o.m_add[c];
            o.m_fringeAdd[3] = 0;
            for (float& f : o.m_bounds) f = r.Float() * g_SWF_twipscale;
            ReadMatrix(r, o.m_matrix);
            // Only an object marked present must name a real item, so m_item may be used as an
            // index only after m_present has been tested.
            if (o.m_present != 0 && (o.m_item < 0 || o.m_item >= s.m_numVectorItems))
                r.Fail("an object names an item the dictionary lacks");
        }
    }
    if (r.Failed() || masks == 0) return;
    m_numMasks = masks;
    m_ppMaskData = Zeroed<const uint8_t*>(masks);
    m_pMaskLengths = Zeroed<int32_t>(masks);
    for (int32_t j = 0; j < masks && !r.Failed(); ++j) {
        const int32_t bytes = r.Int();
        if (r.Failed()) return;
        if (bytes < 0 || !r.HasBytes(bytes)) {
            r.Fail("a mask runs past the end of the data");
            return;
        }
        // Points into the data instead of copying; the bytes are expanded later by
        // SetupSWFCollisionMasks.
        m_ppMaskData[j] = r.Here();
        m_pMaskLengths[j] = bytes;
        r.SkipPadded(bytes);
    }
}

}  // namespace

// Returns false only for null data. Corrupt data is reported on the console and returns true with
// an empty sprite, so callers cannot tell it from the result.
bool CSprite::BuildSWFData(const uint8_t* data, int64_t length, int originX, int originY)
{
    if (data == nullptr) return false;
    ClearSWFData();
    SWFBuilder builder(*this, data, length);
    if (!builder.Read()) {
        dbg_csol->Output("Vector sprite %s is corrupt (%s); it is left empty\n", m_pName != nullptr ? m_pName : "",
                         builder.Why());
        ClearSWFData();
        // ClearSWFData leaves the frame count alone, so it is reset here to match the missing
        // timeline.
        m_numFrames = 0;
        return true;
    }
    const SWF_Timeline& t = *m_pSWFTimeline;
    // The stored order is left, right, top, bottom, while m_bbox below takes left, top, right,
    // bottom.
    const float left = t.m_bounds[0], right = t.m_bounds[1], top = t.m_bounds[2], bottom = t.m_bounds[3];
    if (builder.m_numMasks > 0) {
        // Has to be done before the masks are expanded, as their row length comes from this width.
        m_width = builder.m_maskWidth;
        m_height = builder.m_maskHeight;
        // A sprite with m_vectorFromFile set keeps its own precise setting; if that is off, the
        // call below makes no masks.
        if (!m_vectorFromFile) m_precise = true;
        SetupSWFCollisionMasks(builder.m_ppMaskData, builder.m_pMaskLengths, builder.m_numMasks);
    } else {
        // The size is the right and bottom edge, not the distance between the edges: bounds from
        // 10 to 110 give a width of 110.
        m_width = Sprite_TruncateToInt(right);
        m_height = Sprite_TruncateToInt(bottom);
        if (!m_vectorFromFile) m_precise = false;
    }
    if (!m_vectorFromFile) {
        m_bboxMode = BBOX_MODE_AUTOMATIC;
        m_preload = true;
    }
    // A sprite with m_vectorFromFile set and no precise collisions keeps the box and origin it
    // already has.
    if (!m_vectorFromFile || m_precise) {
        m_bbox = {left, top, right, bottom};
        m_xOrigin = originX;
        m_yOrigin = originY;
    }
    m_numFrames = t.m_numFrames;
    m_transparent = true;
    const float ox = float(m_xOrigin), oy = float(m_yOrigin);
    float largest = 0.0f;
    // Takes the corner of the box farthest from the origin. A 30 by 40 box with its origin at the
    // top left corner gives 50.
    for (float cx : {m_bbox.left, m_bbox.right})
        for (float cy : {m_bbox.top, m_bbox.bottom}) {
            const float d = std::sqrt((cx - ox) * (cx - ox) + (cy - oy) * (cy - oy));
            largest = d > largest ? d : largest;
        }
    m_cullRadius = Sprite_TruncateToInt(largest);
    return true;
}

// Replaces the sprite with the contents of a file. It returns false if the path is refused or the
// file cannot be read, and the sprite is then left as it was. A file that is read but corrupt
// still gives true, with an empty sprite.
bool CSprite::LoadFromZTSFile(const char* path, int xorigin, int yorigin)
{
    // Names are relative to the save area and the bundle, and never climb out of them.
    if (path == nullptr || path[0] == '/' || std::strcmp(path, "..") == 0 || std::strncmp(path, "../", 3) == 0 ||
        std::strstr(path, "/../") != nullptr)
        return false;
    // Catches a path ending in "/..", which the search for "/../" misses. The length test keeps
    // the comparison from starting before the string.
    const size_t n = std::strlen(path);
    if (n >= 3 && std::strcmp(path + n - 3, "/..") == 0) return false;
    int length = 0;
    char* file = ReadSaveOrBundleFile(path, &length);
    if (file == nullptr) return false;
    Clear();
    DropRecordMasks();
    // Must be off before the build: it makes the builder drop its bitmap pointers into the file,
    // and it makes the box and origin come from this call.
    m_vectorFromFile = false;
    m_kind = SPRITE_KIND_VECTOR;
    BuildSWFData(reinterpret_cast<const uint8_t*>(file), length, xorigin, yorigin);
    // Possible here because the masks have been expanded and no bitmap source still points into
    // the block.
    ZTFree(file);
    return true;
}

// ---------------------------------------------------------------------------
// Release

void CSprite::ClearSWFData()
{
    // Releases children before their parents and copes with a tree cut short at any point, which
    // is why the arrays are tested beside their counts. Collision masks are not part of this tree
    // and stay.
    for (int32_t i = 0; i < m_numVectorItems && m_ppSWFDictionary != nullptr; ++i) {
        SWF_DictionaryItem* item = m_ppSWFDictionary[i];
        if (item == nullptr) continue;
        if (item->m_kind == SWF_ITEM_BITMAP) {
            auto* b = static_cast<SWF_Bitmap*>(item);
            FreeTextureId(b->m_textureId, b->m_pTexture);
        } else if (item->m_kind == SWF_ITEM_SHAPE) {
            auto* shape = static_cast<SWF_Shape*>(item);
            for (int32_t k = 0; k < shape->m_numSubShapes && shape->m_pSubShapes != nullptr; ++k) {
                SWF_SubShape& sub = shape->m_pSubShapes[k];
                for (int32_t m = 0; m < sub.m_numMeshes && sub.m_pMeshes != nullptr; ++m) FreeMesh(sub.m_pMeshes[m]);
                for (int32_t f = 0; f < sub.m_numFillStyles && sub.m_ppFillStyles != nullptr; ++f) {
                    SWF_FillStyleData* style = sub.m_ppFillStyles[f];
                    // Of the fill styles only a gradient owns more than its own block. A bitmap
                    // fill holds just an index, and the bitmap is released as an item.
                    if (style != nullptr && style->m_type == SWF_FILL_GRADIENT) {
                        auto* g = static_cast<SWF_GradientFillStyleData*>(style);
                        MemoryManager::Free(g->m_pRecords);
                        FreeTextureId(g->m_textureId, g->m_pTexture);
                    }
                    MemoryManager::Free(style);
                }
                MemoryManager::Free(sub.m_pMeshes);
                MemoryManager::Free(sub.m_ppFillStyles);
                MemoryManager::Free(sub.m_pLineColours);
            }
            MemoryManager::Free(shape->m_pSubShapes);
        }
        MemoryManager::Free(item);
    }
    MemoryManager::Free(m_ppSWFDictionary);
    // Cleared together with the count, so that a second call, or a build after this one, starts
    // from an empty dictionary.
    m_ppSWFDictionary = nullptr;
    m_numVectorItems = 0;
    if (m_pSWFTimeline != nullptr) {
        for (int32_t i = 0; i < m_pSWFTimeline->m_numFrames && m_pSWFTimeline->m_pFrames != nullptr; ++i)
            MemoryManager::Free(m_pSWFTimeline->m_pFrames[i].m_pObjects);
        MemoryManager::Free(m_pSWFTimeline->m_pFrames);
        MemoryManager::Free(m_pSWFTimeline);
        m_pSWFTimeline = nullptr;
    }
}
