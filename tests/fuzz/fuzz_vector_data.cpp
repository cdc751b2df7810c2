// Reads arbitrary bytes as vector sprite data, as a sprite record of the data
// file (the first byte's low bit; its next bits give the record's page-entry
// count) or as a ".zts" file, then asks the sprite what its frames, masks,
// boxes and shapes hold. No device is up, so no texture is made; nothing may
// be read outside the bytes, and what is read must be freed again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    g_fInhibitDefaultOutput = true;
    // An exact copy, so that the sanitizer sees every read past the end.
    std::vector<uint8_t> bytes(data + 1, data + size);
    ZTTPageEntry entry{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, -1};
    ZTTPageEntry* entries[3] = {&entry, nullptr, &entry};
    CSprite sprite;
    sprite.m_kind = SPRITE_KIND_VECTOR;
    sprite.m_vectorFromFile = (data[0] & 1) != 0;
    sprite.m_ppTPE = entries;
    sprite.m_numTPE = (data[0] >> 1) % 4;
    sprite.BuildSWFData(bytes.data(), int64_t(bytes.size()), data[0] >> 3, 2);
    for (int frame = -1; frame <= sprite.GetCount() && frame < 4; ++frame) {
        sprite.GetBoundingBoxImg(frame);
        if (const uint8_t* mask = sprite.GetMaskData(frame))
            for (int y = 0; y < sprite.GetHeight() && y < 64; ++y)
                for (int x = 0; x < sprite.GetWidth() && x < 64; ++x) sprite.ColMaskSet(x, y, mask);
    }
    for (int i = 0; i < sprite.m_numVectorItems && i < 8; ++i)
        sprite.Collision(sprite.m_ppSWFDictionary[i]->m_id, 3, 4, 30, 1.5f, 2, 5, 6);
    // The entries are the target's own: the sprite must not free them.
    sprite.ClearSWFData();
    sprite.m_ppTPE = nullptr;
    sprite.m_numTPE = 0;
    return 0;
}
