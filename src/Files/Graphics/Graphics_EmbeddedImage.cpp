/*
 * Builds a table of named images from the EMBI chunk and looks them up by name.
 * EmbeddedImages_Load checks every record before it publishes the table. The page entries point
 * into the loaded file, so that memory has to outlive the table. A load also clears the fallback
 * pointer, so SetupFallbackTexture has to run after it.
 */
#include "Files/Graphics/Graphics_EmbeddedImage.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

EmbeddedImage* g_EmbeddedImages = nullptr;
int32_t g_NumEmbeddedImages = 0;
EmbeddedImage* g_pFallbackTexture = nullptr;

namespace {

constexpr uint32_t kVersion = 1;

void FreeImages()
{
    MemoryManager::Free(g_EmbeddedImages);
    g_EmbeddedImages = nullptr;
    g_NumEmbeddedImages = 0;
    // Points into the array just freed, so it has to go with it.
    g_pFallbackTexture = nullptr;
}

bool EmbeddedImageDamaged(uint32_t length)
{
    rel_csol->Output("The EMBI chunk (%u bytes) is damaged: an image name or page entry lies outside "
                     "the file\n",
                     length);
    return false;
}

}  // namespace

bool EmbeddedImages_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    // Dropped before any check, so a failed load leaves an empty table rather than the old one.
    FreeImages();
    const CWadChunk chunk(data, length, base);
    uint32_t version = 0, count = 0;
    if (!chunk.Fits() || !chunk.U32(0, version)) return EmbeddedImageDamaged(length);
    if (version != kVersion) return false;
    if (!chunk.U32(4, count) || !chunk.HasRecords(8, count, 8)) return EmbeddedImageDamaged(length);
    if (count == 0) return true;
    auto* images = static_cast<EmbeddedImage*>(
        MemoryManager::Alloc(sizeof(EmbeddedImage) * size_t(count), __FILE__, __LINE__, true));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t name = 0, entry = 0;
        // Record 2 has its name at 24 and its entry at 28. HasRecords has already covered these
        // reads.
        chunk.U32(8 + 8 * size_t(i), name);
        chunk.U32(12 + 8 * size_t(i), entry);
        // Page entries are used in place: whole, and on their 2-byte alignment.
        if (!chunk.Text(name, images[i].name) || entry == 0 || (entry & 1) != 0 ||
            !chunk.ImageHas(entry, 1, sizeof(ZTTPageEntry))) {
            // The globals are still empty here, so freeing the local array undoes the load.
            MemoryManager::Free(images);
            return EmbeddedImageDamaged(length);
        }
        images[i].entry = reinterpret_cast<ZTTPageEntry*>(chunk.ImageAt(entry));
    }
    g_EmbeddedImages = images;
    g_NumEmbeddedImages = int32_t(count);
    return true;
}

EmbeddedImage* EmbeddedImage_Find(const char* pattern, bool substring)
{
    if (pattern == nullptr) return nullptr;
    // Searches in file order, and the first match wins.
    for (int32_t i = 0; i < g_NumEmbeddedImages; ++i) {
        const char* name = g_EmbeddedImages[i].name;
        if (name == nullptr) continue;
        if (substring ? std::strstr(name, pattern) != nullptr : std::strcmp(name, pattern) == 0)
            return &g_EmbeddedImages[i];
    }
    return nullptr;
}

void SetupFallbackTexture() { g_pFallbackTexture = EmbeddedImage_Find("fallbacktexture", true); }

void FINALIZE_Graphics_EmbeddedImage() { FreeImages(); }
