// Asset kinds and the look-up of assets by name, shared by the constant table,
// the resource built-ins and the asset tags.
#pragma once

// The numbers are what asset_get_type returns and what tag keys carry.
enum eAssetType : int {
    eAssetType_None = -1,
    eAssetType_Object = 0,
    eAssetType_Sprite = 1,
    eAssetType_Sound = 2,
    eAssetType_Room = 3,
    eAssetType_Background = 4,
    eAssetType_Path = 5,
    eAssetType_Script = 6,
    eAssetType_Font = 7,
    eAssetType_Timeline = 8,
    eAssetType_Tileset = 9,
    eAssetType_Shader = 10,
    eAssetType_Sequence = 11,
    eAssetType_AnimCurve = 12,
};

// The index of the first asset with exactly that name (scripts from 100000),
// setting kind; -1 with kind unchanged when no asset has it.
int ResourceGetTypeIndex(const char* name, eAssetType& kind);
// The asset's name (scripts without their compiler prefix), or null when the
// kind is unknown or the asset does not exist.
const char* ResourceGetName(int index, eAssetType kind);
