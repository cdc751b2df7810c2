// Pages of the data file kept in external files, loaded by the texture load
// manager with the job pool decoding them: a device, a game folder (the
// bundle), a save folder, a manager of the test's own and groups described
// in place.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TextureLoadManager.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "device_fixture.h"
#include "support/file_roots.h"
#include "support/image_makers.h"
#include "support/temp_folder.h"

// An 8 x 4 PNG of one opaque colour (0xBBGGRR).
inline std::string SolidPNG(uint32_t colour)
{
    test_support::Bytes rgba;
    for (int i = 0; i < 8 * 4; ++i)
        rgba.insert(rgba.end(), {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), 255});
    const test_support::Bytes png = test_support::EncodeRGBA(8, 4, rgba);
    return std::string(png.begin(), png.end());
}

class TextureLoadTest : public DeviceTest {
protected:
    struct Group {
        const char* name;
        const char* folder;
        int loadType;
        std::vector<int> textures;
    };

    static void SetUpTestSuite()
    {
        DeviceTest::SetUpTestSuite();
        if (g_pJobMan == nullptr) {
            g_pJobMan = new JobManager();
            g_pJobMan->Init(2);
            g_pJobMan->Start();
            s_ownPool = true;
        }
    }

    static void TearDownTestSuite()
    {
        if (s_ownPool) {
            g_pJobMan->Terminate();
            delete g_pJobMan;
            g_pJobMan = nullptr;
            s_ownPool = false;
        }
        DeviceTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        DeviceTest::SetUp();
        m_manager = new TextureLoadManager();
        m_manager->Init();
        g_pTexLoadMan = m_manager;
    }

    void TearDown() override
    {
        if (s_open) {
            // Requests still waiting for a worker finish first: the decode reads their bytes.
            m_manager->AbortAllRequests();
            Settle([&] { return m_manager->m_textureRequests.m_Count == 0 && m_manager->m_groupRequests.m_Count == 0; });
            Graphics::Flush();
            for (int id : m_ids) {
                if (TextureTableEntry* e = GR_Texture_Get_NoLoad(id)) e->chunkIndex = -1;
                GR_Texture_Free(id);
            }
        }
        g_pTexLoadMan = nullptr;
        delete m_manager;
        g_pFallbackTexture = nullptr;
        FINALIZE_Graphics_TextureGroup();
        MemoryManager::Free(g_ZTTextures);
        g_ZTTextures = nullptr;
        g_NumZTTextures = 0;
        DeviceTest::TearDown();
    }

    // An entry as the texture chunk registers a page without data: its size
    // from the chunk, its index in the chunk (which the table of chunk
    // indices maps back to it) and its page number in its group.
    int ExternalPage(int chunkIndex, int groupPage = 0)
    {
        const int id = GR_Texture_Create(nullptr, 0, false, false);
        TextureTableEntry* e = GR_Texture_Get_NoLoad(id);
        e->chunkIndex = chunkIndex;
        e->groupPage = groupPage;
        e->width = e->textureWidth = 8;
        e->height = e->textureHeight = 4;
        e->invWidth = 1.0f / 8;
        e->invHeight = 1.0f / 4;
        if (chunkIndex >= g_NumZTTextures) {
            g_ZTTextures = static_cast<int32_t*>(MemoryManager::ReAlloc(
                g_ZTTextures, sizeof(int32_t) * size_t(chunkIndex + 1), __FILE__, __LINE__, true));
            for (int i = g_NumZTTextures; i <= chunkIndex; ++i) g_ZTTextures[i] = -1;
            g_NumZTTextures = chunkIndex + 1;
        }
        g_ZTTextures[chunkIndex] = id;
        m_ids.push_back(id);
        return id;
    }

    // The groups as the group chunk's reader leaves them, their pages tied to them.
    static void Groups(const std::vector<Group>& groups)
    {
        FINALIZE_Graphics_TextureGroup();
        g_TextureGroupInfo = static_cast<TextureGroupInfo*>(
            MemoryManager::Alloc(sizeof(TextureGroupInfo) * groups.size(), __FILE__, __LINE__, true));
        g_NumTextureGroupInfo = int32_t(groups.size());
        for (size_t i = 0; i < groups.size(); ++i) {
            TextureGroupInfo& g = g_TextureGroupInfo[i];
            g.name = groups[i].name;
            g.folder = groups[i].folder;
            g.extension = ".png";
            g.loadType = groups[i].loadType;
            g.loaded = g.loadType == 0;
            g.textureCount = g.fileTextureCount = int32_t(groups[i].textures.size());
            g.textures = static_cast<int32_t*>(
                MemoryManager::Alloc(sizeof(int32_t) * groups[i].textures.size() + 4, __FILE__, __LINE__, true));
            for (size_t t = 0; t < groups[i].textures.size(); ++t) g.textures[t] = groups[i].textures[t];
        }
        TextureGroupInfo_UpdateTextureGroupIDs();
    }

    // Waits, within a bound, until the condition holds, running a pass each time round.
    template <typename Condition>
    bool Settle(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            m_manager->Process();
            std::this_thread::yield();
        }
        return true;
    }

    // Waits for a worker to hand a request its decode, without running a pass.
    static bool DecodeArrives(const STextureLoadRequest* r)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (r->state.load() == eTextureLoad_WaitForDecode) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    STextureLoadRequest* RequestFor(int textureId)
    {
        return m_manager->GetTextureLoadRequest(m_manager->GetTextureLoadRequestInProgress(textureId, false));
    }

    static void DrawPage(int id, float x, float y)
    {
        ZTTPageEntry page{0, 0, 8, 4, 0, 0, 8, 4, 8, 4, int16_t(id)};
        GR_Texture_Draw_Simple(&page, x, y);
    }

    TempFolder m_game, m_save;
    FileRoots m_roots{m_game.path(), m_save.path()};
    std::vector<int> m_ids;
    TextureLoadManager* m_manager = nullptr;
    static inline bool s_ownPool = false;
};
