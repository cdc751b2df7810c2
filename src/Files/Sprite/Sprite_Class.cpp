// The sprite object: life cycle, the sprite record of the data file,
// textures and page entries, frame images and copies.
#include "Files/Sprite/Sprite_Class.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/MemoryManager.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Load.h"

bool CSprite::ms_ignoreCull = false;

namespace {

// Words of a sprite record before the form-dependent part.
constexpr uint32_t kFixedWords = 15;
constexpr uint32_t kNineSliceBytes = 40;

float Real(uint32_t word)
{
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}

template <typename T> T* AllocArray(int64_t count)
{
    return static_cast<T*>(MemoryManager::Alloc(sizeof(T) * size_t(count), __FILE__, __LINE__, true));
}

}  // namespace

int Sprite_TruncateToInt(double value)
{
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(value);
}

CSprite::CSprite()
{
    Clear();
}

CSprite::~CSprite()
{
    Clear();
}

void CSprite::Free(CSprite* sprite)
{
    delete sprite;
}

void CSprite::FreeLocalTPE()
{
    // Shared entries live in the data file; only the list is the sprite's.
    MemoryManager::Free(m_ppTPE);
    m_ppTPE = nullptr;
    m_numTPE = 0;
    m_numLocalTPE = 0;
    m_ownsTPE = false;
}

void CSprite::DropRecordMasks()
{
    // They describe frames the sprite no longer shows, at a size it may no
    // longer have: read at a new size they would run past the record.
    m_pMaskBase = nullptr;
    m_numMaskBase = 0;
}

void CSprite::ReleaseSequence()
{
    if (m_pSequence == nullptr) return;
    if (g_fGarbageCollection)
        RemoveGlobalObject(m_pSequence);
    else
        delete m_pSequence;
    m_pSequence = nullptr;
}

void CSprite::Clear()
{
    // The vector and skeleton bodies stay in the data file.
    m_pVectorData = nullptr;
    m_pSkeletonData = nullptr;
    ClearSWFData();
    CSkeletonSprite::Free(m_pSkeletonSprite);
    m_pSkeletonSprite = nullptr;
    FreeLocalTPE();
    FreeBitmapData();
    ReleaseSequence();
    Set_NineSliceData(nullptr);
    FreeTexture();
    MemoryManager::Free(m_pTextures);
    m_pTextures = nullptr;
    m_numTextures = 0;
    FreeMask();
    m_numFrames = 0;
    m_bbox = {0, 0, 0, 0};
    m_transparent = m_preload = true;
    m_smooth = false;
    m_bboxMode = BBOX_MODE_AUTOMATIC;
    m_precise = true;
    m_width = m_height = 1;
    m_xOrigin = m_yOrigin = 0;
    m_pName = nullptr;
    m_index = 0;
    m_kind = SPRITE_KIND_BITMAP;
}

void CSprite::Set_NineSliceData(CNineSliceData* settings)
{
    if (!g_fGarbageCollection) {
        if (settings != m_pNineSliceData) delete m_pNineSliceData;
        m_pNineSliceData = settings;
        // A proxy made while the collector was on must not outlive what it marks.
        if (m_pGCProxy != nullptr) {
            m_pGCProxy->Detach();
            m_pGCProxy = nullptr;
        }
        return;
    }
    // The collector owns the settings: the proxy keeps them reachable.
    m_pNineSliceData = settings;
    if (settings != nullptr) {
        if (m_pGCProxy == nullptr) m_pGCProxy = new Sprite_GCProxy(this);
        DeterminePotentialRoot(m_pGCProxy, settings);
    } else if (m_pGCProxy != nullptr) {
        m_pGCProxy->Detach();
        m_pGCProxy = nullptr;
    }
}

bool CSprite::NineSliceEnabled() const
{
    return m_pNineSliceData != nullptr && m_pNineSliceData->m_enabled;
}

void CSprite::ComputeCullRadius()
{
    const float ox = float(m_xOrigin), oy = float(m_yOrigin);
    const float rx = float(m_width) - ox, by = float(m_height) - oy;
    const float corners[4] = {std::ceil(std::sqrt(ox * ox + oy * oy)), std::ceil(std::sqrt(rx * rx + oy * oy)),
                              std::ceil(std::sqrt(ox * ox + by * by)), std::ceil(std::sqrt(rx * rx + by * by))};
    float largest = 0.0f;
    for (float c : corners) largest = c > largest ? c : largest;
    m_cullRadius = Sprite_TruncateToInt(largest);
}

// ---------------------------------------------------------------------------
// The sprite record

namespace {

// Words of one record read through the chunk: every word must lie inside it.
class RecordCursor {
public:
    RecordCursor(const CWadChunk& chunk, uint64_t chunkOffset) : m_chunk(chunk), m_at(chunkOffset) {}

    bool Next(uint32_t& out)
    {
        if (m_at > UINT32_MAX || !m_chunk.U32(size_t(m_at), out)) return false;
        m_at += 4;
        return true;
    }
    bool NextInt(int32_t& out)
    {
        uint32_t w = 0;
        if (!Next(w)) return false;
        out = int32_t(w);
        return true;
    }
    // count records of size bytes at the cursor lie inside the chunk.
    bool Has(uint64_t count, uint64_t size) const
    {
        return m_at <= UINT32_MAX && m_chunk.HasRecords(size_t(m_at), count, size);
    }
    uint64_t At() const { return m_at; }
    void Skip(uint64_t bytes) { m_at += bytes; }
    uint32_t FileOffset() const { return uint32_t(m_chunk.Start() + m_at); }

private:
    const CWadChunk& m_chunk;
    uint64_t m_at;
};

bool ReadPageEntries(CSprite& s, const CWadChunk& chunk, RecordCursor& cursor, int32_t count, const char** why)
{
    if (count < 0 || !cursor.Has(uint64_t(count), 4)) {
        *why = "its frame list lies outside the sprite chunk";
        return false;
    }
    s.m_ppTPE = count > 0 ? AllocArray<ZTTPageEntry*>(count) : nullptr;
    s.m_numTPE = count;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        cursor.Next(offset);
        if (offset == 0) continue;
        // Entries are read in place as 16-bit fields.
        if ((offset & 1) != 0 || !chunk.ImageHas(offset, 1, sizeof(ZTTPageEntry))) {
            *why = "a page entry lies outside the data file";
            return false;
        }
        s.m_ppTPE[i] = reinterpret_cast<ZTTPageEntry*>(chunk.ImageAt(offset));
    }
    return true;
}

// The frame list and the masks of a bitmap sprite.
bool ReadFrames(CSprite& s, const CWadChunk& chunk, RecordCursor& cursor, int32_t count, const char** why)
{
    if (!ReadPageEntries(s, chunk, cursor, count, why)) return false;
    s.m_numFrames = count;
    int32_t masks = 0;
    if (!cursor.NextInt(masks) || masks < 0) {
        *why = "its mask count is missing or negative";
        return false;
    }
    if (masks == 0) return true;
    // One mask is (width + 7) / 8 x height bytes; all of them lie in the chunk.
    const int64_t bytes = MaskBytes(s.m_width, s.m_height);
    if (bytes > 0 && !cursor.Has(uint64_t(masks), uint64_t(bytes))) {
        *why = "its masks lie outside the sprite chunk";
        return false;
    }
    s.m_pMaskBase = chunk.ImageAt(cursor.FileOffset());
    s.m_numMaskBase = masks;
    s.m_separateMasks = masks == count;
    return true;
}

// The skeleton sub-record at a chunk offset: sub-versions 0 and 1 carry one
// page image behind a seven-word head, 2 and 3 a page count behind a
// five-word head. Null for a sub-version of 4 or more, a record of a later
// form that is no error: it only names why the sprite has no skeleton, as
// the last error text, without counting an error. Null, after an error
// report, for a head that does not fit; the skeleton checks the rest itself.
CSkeletonSprite* ReadSkeletonRecord(const CWadChunk& chunk, uint64_t at, uint32_t subVersion)
{
    if (subVersion >= 4) {
        std::snprintf(g_lastSpineError, sizeof g_lastSpineError, "Skeleton data version %u is not known", subVersion);
        return nullptr;
    }
    const uint64_t head = subVersion <= 1 ? 28 : 20;
    if (!chunk.HasRecords(size_t(at), 1, head)) {
        ReportSpineError("The skeleton record's head passes the end of its chunk");
        return nullptr;
    }
    uint32_t w[7] = {};
    for (uint64_t i = 0; i < head / 4; ++i) chunk.U32(size_t(at + 4 * i), w[i]);
    auto* data = reinterpret_cast<char*>(chunk.ImageAt(uint32_t(chunk.Start() + at + head)));
    const uint64_t available = uint64_t(chunk.Length()) - (at + head);
    if (subVersion <= 1) return new CSkeletonSprite(data, w[2], w[3], w[4], w[5], w[6], available);
    return new CSkeletonSprite(data, w[2], w[3], w[4], available);
}

// The kit's last error becomes "Spine Error Detected: <sprite> - <error>",
// shown between rows of exclamation marks.
void ReportSkeletonWithoutData(const char* spriteName)
{
    static char message[sizeof g_lastSpineError];
    std::snprintf(message, sizeof message, "Spine Error Detected: %s - %s\n", spriteName != nullptr ? spriteName : "",
                  g_pLastSpineError != nullptr ? g_pLastSpineError : "");
    std::memcpy(g_lastSpineError, message, sizeof g_lastSpineError);
    g_lastSpineError[sizeof g_lastSpineError - 1] = '\0';
    static const char kRow[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
    static_assert(sizeof kRow == 78);
    dbg_csol->Output("%s\n%s\n", kRow, kRow);
    dbg_csol->Output("%s", message);
    dbg_csol->Output("%s\n%s\n", kRow, kRow);
}

}  // namespace

bool CSprite::LoadFromChunk(const CWadChunk& chunk, uint32_t record, const char** why)
{
    const char* unused = nullptr;
    if (why == nullptr) why = &unused;
    *why = nullptr;
    Clear();
    if (record < chunk.Start()) {
        *why = "the record lies outside the sprite chunk";
        return false;
    }
    RecordCursor cursor(chunk, record - chunk.Start());
    uint32_t w[kFixedWords];
    for (uint32_t& word : w)
        if (!cursor.Next(word)) {
            *why = "the record lies outside the sprite chunk";
            return false;
        }
    const char* name = nullptr;
    if (!chunk.Text(w[0], name)) {
        *why = "its name lies outside the data file";
        return false;
    }
    // The record's own text until the table gives the sprite its copy.
    m_pName = name;
    m_width = int32_t(w[1]);
    m_height = int32_t(w[2]);
    if (m_width < 0 || m_height < 0) {
        *why = "its size is negative";
        return false;
    }
    // Stored left, right, bottom, top.
    m_bbox = {float(int32_t(w[3])), float(int32_t(w[6])), float(int32_t(w[4])), float(int32_t(w[5]))};
    m_transparent = w[7] != 0;
    m_smooth = w[8] != 0;
    m_preload = w[9] != 0;
    m_bboxMode = int32_t(w[10]);
    m_precise = w[11] == 1;
    m_rotatedRect = w[11] == 2;
    m_xOrigin = int32_t(w[12]);
    m_yOrigin = int32_t(w[13]);
    const int32_t frames = int32_t(w[14]);

    uint32_t sequenceOffset = 0, nineSliceOffset = 0;
    if (frames != -1) {
        int32_t count = frames;
        // The second generation stores a frame count of 0 before the real one.
        if (g_isVarnel && count == 0 && !cursor.NextInt(count)) {
            *why = "its frame count lies outside the sprite chunk";
            return false;
        }
        if (!ReadFrames(*this, chunk, cursor, count, why)) return false;
    } else {
        uint32_t version = 0, kind = 0;
        if (!cursor.Next(version) || !cursor.Next(kind)) {
            *why = "its version lies outside the sprite chunk";
            return false;
        }
        m_kind = int32_t(kind);
        if (g_isVarnel) {
            uint32_t speed = 0, speedType = 0;
            bool ok = cursor.Next(speed) && cursor.Next(speedType);
            if (ok && version >= 2) ok = cursor.Next(sequenceOffset);
            if (ok && version >= 3) ok = cursor.Next(nineSliceOffset);
            if (!ok) {
                *why = "its playback settings lie outside the sprite chunk";
                return false;
            }
            m_playbackSpeed = Real(speed);
            m_playbackSpeedType = int32_t(speedType);
        }
        if (m_kind == SPRITE_KIND_BITMAP) {
            // The first generation stores no frames here: the mask count comes first.
            int32_t count = 0;
            if (g_isVarnel && !cursor.NextInt(count)) {
                *why = "its frame count lies outside the sprite chunk";
                return false;
            }
            if (!ReadFrames(*this, chunk, cursor, count, why)) return false;
        } else if (m_kind == SPRITE_KIND_VECTOR) {
            uint32_t format = 0;
            int32_t fills = 0;
            if (!cursor.Next(format) || (format >= 8 && !cursor.NextInt(fills))) {
                *why = "its vector data lies outside the sprite chunk";
                return false;
            }
            // From format 8 on, the shapes' bitmap fills come as page entries.
            if (!ReadPageEntries(*this, chunk, cursor, fills, why)) return false;
            m_vectorFromFile = true;
            m_pVectorData = chunk.ImageAt(cursor.FileOffset());
            // The data runs at most to the end of the chunk.
            BuildSWFData(m_pVectorData, int64_t(chunk.Length()) - int64_t(cursor.At()), m_xOrigin, m_yOrigin);
        } else if (m_kind == SPRITE_KIND_SKELETON) {
            uint32_t subVersion = 0;
            if (!cursor.Has(1, 4) || !chunk.U32(size_t(cursor.At()), subVersion)) {
                *why = "its skeleton data lies outside the sprite chunk";
                return false;
            }
            m_pSkeletonData = chunk.ImageAt(cursor.FileOffset());
            m_numFrames = SKELETON_FRAME_COUNT;
            m_pSkeletonSprite = ReadSkeletonRecord(chunk, cursor.At(), subVersion);
            if (m_pSkeletonSprite == nullptr || !m_pSkeletonSprite->HasData()) ReportSkeletonWithoutData(m_pName);
        }
    }
    if (m_kind == SPRITE_KIND_BITMAP) ComputeCullRadius();

    if (g_isVarnel && sequenceOffset != 0) {
        // The offset names a word that the sequence record follows.
        auto* sequence = new CSequence();
        if (!LoadSequence(sequence, chunk, uint64_t{sequenceOffset} + 4)) {
            // The collector frees what it tracks; otherwise it goes now.
            if (!g_fGarbageCollection) delete sequence;
            *why = "its frames sequence does not fit the sprite chunk";
            return false;
        }
        m_xOrigin = Sprite_TruncateToInt(sequence->m_xorigin);
        m_yOrigin = Sprite_TruncateToInt(sequence->m_yorigin);
        if (g_fGarbageCollection) AddGlobalObject(sequence);
        m_pSequence = sequence;
    }
    if (g_isVarnel && nineSliceOffset != 0) {
        if (!chunk.ImageHas(nineSliceOffset, 1, kNineSliceBytes)) {
            *why = "its nine-slice settings lie outside the data file";
            return false;
        }
        // Ten little-endian words: the four slices, the enabled flag, the five tile modes.
        int32_t w[10];
        std::memcpy(w, chunk.ImageAt(nineSliceOffset), sizeof w);
        auto* settings = new CNineSliceData();
        settings->m_left = w[0];
        settings->m_top = w[1];
        settings->m_right = w[2];
        settings->m_bottom = w[3];
        settings->m_enabled = w[4] != 0;
        std::memcpy(settings->m_tileModes, &w[5], sizeof settings->m_tileModes);
        settings->m_cache.m_dirty = true;
        Set_NineSliceData(settings);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Textures and page entries

void CSprite::FreeTexture()
{
    for (int32_t i = 0; i < m_numTextures; ++i) {
        if (m_pTextures[i] >= 0) GR_Texture_Free(m_pTextures[i]);
        m_pTextures[i] = -1;
    }
}

void CSprite::InitTexture()
{
    if (m_kind == SPRITE_KIND_VECTOR) SetupSWFTextures();
    FreeTexture();
    MemoryManager::Free(m_pTextures);
    m_pTextures = nullptr;
    m_numTextures = 0;
    if (SharesDataFilePages() || m_kind == SPRITE_KIND_SKELETON || m_numBitmaps <= 0) return;
    m_pTextures = AllocArray<int32_t>(m_numBitmaps);
    m_numTextures = m_numBitmaps;
    for (int32_t i = 0; i < m_numBitmaps; ++i) {
        m_pTextures[i] = i_bitmaps[i] != nullptr ? GR_Texture_Create_Direct(i_bitmaps[i]) : -1;
        if (m_preload && m_pTextures[i] >= 0) GR_Texture_Preload(m_pTextures[i]);
    }
}

void CSprite::InitLocalTPE()
{
    if (SharesDataFilePages()) return;
    FreeLocalTPE();
    if (m_numBitmaps <= 0) return;
    // The pointer list and the entries in one block.
    const size_t n = size_t(m_numBitmaps);
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(
        n * (sizeof(ZTTPageEntry*) + sizeof(ZTTPageEntry)), __FILE__, __LINE__, true));
    m_ppTPE = reinterpret_cast<ZTTPageEntry**>(block);
    auto* entries = reinterpret_cast<ZTTPageEntry*>(block + n * sizeof(ZTTPageEntry*));
    for (size_t i = 0; i < n; ++i) {
        const CBitmap32* b = i_bitmaps[i];
        const auto w = int16_t(b != nullptr ? b->GetWidth() : 0), h = int16_t(b != nullptr ? b->GetHeight() : 0);
        const int id = int(i) < m_numTextures ? m_pTextures[i] : -1;
        entries[i] = {0, 0, w, h, 0, 0, w, h, w, h, int16_t(id)};
        m_ppTPE[i] = &entries[i];
    }
    m_numTPE = m_numLocalTPE = m_numBitmaps;
    m_ownsTPE = true;
}

ZTTPageEntry* CSprite::GetPageEntry(int frame) const
{
    if (m_ppTPE == nullptr || m_numFrames <= 0) return nullptr;
    const int f = Sprite_WrapFrame(frame, m_numFrames);
    return f < m_numTPE ? m_ppTPE[f] : nullptr;
}

int64_t CSprite::GetTexture(int frame)
{
    if (m_kind == SPRITE_KIND_VECTOR || m_numFrames <= 0) return -1;
    if (m_ppTPE != nullptr) {
        ZTTPageEntry* entry = GetPageEntry(frame);
        return entry != nullptr ? int64_t(reinterpret_cast<intptr_t>(entry)) : -1;
    }
    const int f = Sprite_WrapFrame(frame, m_numFrames);
    return f < m_numTextures ? m_pTextures[f] : -1;
}

IBitmap* CSprite::GetBitmap32(int frame)
{
    if (m_kind != SPRITE_KIND_BITMAP || frame < 0 || frame >= m_numFrames || frame >= m_numBitmaps) return nullptr;
    return i_bitmaps[frame] != nullptr ? i_bitmaps[frame]->CreateBitmap32() : nullptr;
}

tagZTRECT CSprite::GetBoundingBoxImg(int frame) const
{
    tagZTRECT box{0, 0, 0, 0};
    if (frame < 0 || frame >= m_numFrames) return box;
    if (m_kind == SPRITE_KIND_VECTOR) {
        if (m_pSWFTimeline != nullptr && frame < m_pSWFTimeline->m_numFrames) {
            const float* b = m_pSWFTimeline->m_pFrames[frame].m_bounds;  // left, right, top, bottom
            box = {b[0], b[2], b[1], b[3]};
        }
        return box;
    }
    if (m_kind != SPRITE_KIND_BITMAP) return box;
    if (m_ppTPE != nullptr) {
        if (const ZTTPageEntry* e = frame < m_numTPE ? m_ppTPE[frame] : nullptr)
            box = {float(e->dstX), float(e->dstY), float(e->dstX + e->srcWidth), float(e->dstY + e->srcHeight)};
        return box;
    }
    if (frame < m_numBitmaps && i_bitmaps[frame] != nullptr) {
        float* b = i_bitmaps[frame]->BoundingBox();
        if (b != nullptr) box = {b[0], b[1], b[2], b[3]};
        MemoryManager::Free(b);
    }
    return box;
}

void CSprite::FreeBitmapData()
{
    for (int32_t i = 0; i < m_numBitmaps; ++i) delete i_bitmaps[i];
    MemoryManager::Free(i_bitmaps);
    i_bitmaps = nullptr;
    m_numBitmaps = 0;
}

void CSprite::Assign(CSprite* other)
{
    if (other == nullptr || other == this || other->m_kind != SPRITE_KIND_BITMAP) return;
    Clear();
    m_width = other->m_width;
    m_height = other->m_height;
    m_bbox = other->m_bbox;
    m_transparent = other->m_transparent;
    m_smooth = other->m_smooth;
    m_preload = other->m_preload;
    m_bboxMode = other->m_bboxMode;
    m_precise = other->m_precise;
    m_xOrigin = other->m_xOrigin;
    m_yOrigin = other->m_yOrigin;
    m_numFrames = other->m_numFrames;
    m_cullRadius = other->m_cullRadius;
    DropRecordMasks();
    const bool shared = other->SharesDataFilePages();
    if (shared) {
        m_ppTPE = AllocArray<ZTTPageEntry*>(other->m_numTPE);
        std::memcpy(m_ppTPE, other->m_ppTPE, sizeof(ZTTPageEntry*) * size_t(other->m_numTPE));
        m_numTPE = other->m_numTPE;
    }
    if (other->m_numBitmaps > 0) {
        i_bitmaps = AllocArray<CBitmap32*>(other->m_numBitmaps);
        m_numBitmaps = other->m_numBitmaps;
        for (int32_t i = 0; i < m_numBitmaps; ++i)
            i_bitmaps[i] = other->i_bitmaps[i] != nullptr ? new CBitmap32(other->i_bitmaps[i]) : nullptr;
    }
    InitTexture();
    if (!shared) InitLocalTPE();
    CreateMask();
    if (other->m_pNineSliceData != nullptr) {
        auto* settings = new CNineSliceData();
        settings->CopySettings(*other->m_pNineSliceData);
        Set_NineSliceData(settings);
    }
}
