// Backgrounds: one image on a texture page. Tile sets are backgrounds; an
// index names a background of the background table.
#pragma once

#include <cstdint>

struct ZTTPageEntry;

class CBackground {
public:
    // The image's texture handle: its page entry's address, or a texture id; -1 when none.
    int64_t GetTexture();
    // The image's page entry, or null.
    ZTTPageEntry* GetPageEntry();
};

bool Background_Exists(int index);
CBackground* Background_Data(int index);
