// Operations on single layer elements that scripts and the layer update
// reach: a tile map's new size, a sprite element's frame count and image index.
#include <algorithm>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/List.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Keyframe.h"
#include "sequences/Sequence_Track.h"
#include "sequences/Sequence_TrackKey.h"

bool CLayerTilemapElement::Resize(int width, int height)
{
    if (width == m_mapWidth && height == m_mapHeight) return true;
    width = std::max(width, 1);
    height = std::max(height, 1);
    const uint64_t cells = uint64_t(width) * uint64_t(height);
    if (cells > TILEMAP_MAX_CELLS) return false;
    auto* block = static_cast<uint32_t*>(MemoryManager::Alloc(cells * sizeof(uint32_t), __FILE__, __LINE__, true));
    if (block == nullptr) return false;
    if (m_pTiles != nullptr && m_mapWidth > 0 && m_mapHeight > 0) {
        const int rows = std::min(height, m_mapHeight), columns = std::min(width, m_mapWidth);
        for (int r = 0; r < rows; ++r)
            std::memcpy(block + size_t(r) * size_t(width), m_pTiles + size_t(r) * size_t(m_mapWidth),
                        size_t(columns) * sizeof(uint32_t));
    }
    if (m_ownsTiles) MemoryManager::Free(m_pTiles);
    m_pTiles = block;
    m_ownsTiles = true;
    m_mapWidth = width;
    m_mapHeight = height;
    return true;
}

int _GetSpriteFrames(int sprite)
{
    const CSprite* s = Sprite_Data(sprite);
    if (s == nullptr) return 0;
    if (s->GetKind() == SPRITE_KIND_SKELETON)
        return SkeletonSprite_DefaultAnimationFrames(s);
    return s->GetCount();
}

namespace {

// The sprite-frames keyframes of a sprite whose frames are a sequence: its
// first track when that is a sprite-frames track with keyframes, else null.
CKeyFrameStore<CSpriteFramesTrackKey*>* SpriteFrameKeys(int sprite)
{
    const CSprite* s = Sprite_Data(sprite);
    if (s == nullptr || s->m_pSequence == nullptr) return nullptr;
    CSequenceBaseTrack* track = s->m_pSequence->m_pFirstTrack;
    if (track == nullptr || track->m_type != eSTT_SpriteFrames) return nullptr;
    auto* keys = static_cast<CSequenceSpriteFramesTrack*>(track)->m_pKeyframeStore;
    return keys != nullptr && keys->m_numKeyframes > 0 && keys->m_keyframes != nullptr ? keys : nullptr;
}

}  // namespace

void _SetLayerSpriteImageIndex(CLayerSpriteElement* element, float index)
{
    if (element == nullptr) return;
    if (CKeyFrameStore<CSpriteFramesTrackKey*>* keys = SpriteFrameKeys(element->m_spriteIndex)) {
        const int count = keys->m_numKeyframes;
        index = fwrap(index, static_cast<float>(count));
        // A wrapped index is below the count; NaN and rounding stay inside it too.
        const int k = std::clamp(Sprite_TruncateToInt(index), 0, count - 1);
        const CKeyframeBase* key = keys->m_keyframes[k];
        const float whole = static_cast<float>(Sprite_TruncateToInt(index));
        if (key != nullptr) element->m_sequencePos = key->m_key + (index - whole) * key->m_length;
    }
    element->m_imageIndex = index;
}
