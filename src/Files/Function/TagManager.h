// Asset tags: interned tag texts and each asset's list of them. Tags loaded
// from the game data point into it; texts first met at run time are copies
// kept until the program ends. Two tags are the same tag exactly when their
// pointers are equal.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Resource_Assets.h"

struct STagList {
    int32_t count;
    int32_t capacity;
    const char** tags;  // memory manager; loaded lists may hold nulls

    // Appends each tag not already in the list; true when any was appended.
    bool AddTags(const char** add, int n);
};

// (kind << 24) | (index & 0xFFFFFF)
constexpr int32_t TagAssetKey(int index, eAssetType kind)
{
    return int32_t((uint32_t(kind) << 24) | (uint32_t(index) & 0xFFFFFFu));
}

constexpr uint32_t TAGS_VERSION = 1;

class CTagManager {
public:
    // Reads the chunk into fresh tables; false (the store left empty) when
    // a count or an offset does not lie in the chunk or the image.
    bool LoadFromChunk(const uint8_t* payload, uint32_t length, const uint8_t* base);
    // Interns the tags in place (unknown ones dropped unless add, empty ones
    // always dropped when adding), packing the kept ones at the front; their number.
    int GetTagPtrs2(const char** tags, int count, bool add);
    STagList* GetTags(int index, eAssetType kind);
    bool AssetHasTags(int index, eAssetType kind, const char** tags, int count, bool all);
    bool AddTags(int index, eAssetType kind, const char** tags, int count);
    bool RemoveTags(int index, eAssetType kind, const char** tags, int count);
    bool RemoveAllTags(int index, eAssetType kind);
    // Indices of the assets of the kind (-1 every kind) carrying any of the
    // tags, each once; null when no tag is known. Free with MemoryManager::Free.
    int* FindAssetsIds(const char** tags, eAssetType kind, int count, int& found);
    // The names of such assets of every kind (those without a name left out).
    const char** FindAssetNames(const char** tags, int count, int& found);
    // The list's tags joined with "," into buffer (2048 bytes), cut to 2047 characters.
    static void ConcatStrings(const STagList* list, char* buffer);
    void Debug_ShowAllTags();
    void Clean();
};

extern CTagManager g_TagManager;

// The game data's "TAGS" chunk.
bool Tags_Load(uint8_t* payload, uint32_t length, uint8_t* base);
void FINALIZE_TagManager();
