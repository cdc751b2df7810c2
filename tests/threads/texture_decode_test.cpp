// The texture load manager's decode hand-back: workers of the job pool decode
// pages and hand the pixels back under the manager's mutex while the main
// thread runs its passes and aborts the requests. Runs under ThreadSanitizer
// in tools/tsan.sh; no graphics device is involved (aborted requests never
// make a texture).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoadManager.h"
#include "Platform/JobManager.h"
#include "support/file_roots.h"
#include "support/image_makers.h"
#include "support/temp_folder.h"

namespace {

TEST(TextureDecodeHandBack, WorkersHandPixelsBackWhileTheMainThreadAbortsAndPasses)
{
    TempFolder game, save;
    FileRoots roots(game.path(), save.path());
    JobManager pool;
    pool.Init(3);
    pool.Start();
    g_pJobMan = &pool;
    TextureLoadManager manager;
    manager.Init();
    g_pTexLoadMan = &manager;

    constexpr int kPages = 12;
    test_support::Bytes rgba(64 * 64 * 4, 0x7F);
    const test_support::Bytes png = test_support::EncodeRGBA(64, 64, rgba);
    std::vector<int> ids;
    std::vector<STextureLoadRequest*> requests;
    for (int i = 0; i < kPages; ++i) {
        game.Write("texture_" + std::to_string(i) + ".zttex", std::string(png.begin(), png.end()));
        const int id = GR_Texture_Create(nullptr, 0, false, false);
        GR_Texture_Get_NoLoad(id)->chunkIndex = i;
        ids.push_back(id);
        auto* r = new STextureLoadRequest(id, true);
        manager.ProcessTextureLoadRequest(r, true);
        requests.push_back(r);
    }
    manager.Process();  // files read
    manager.Process();  // decodes queued
    int handedOut = 0;  // waiting for their worker, or already handed their pixels
    for (STextureLoadRequest* r : requests) {
        const uint32_t state = r->state.load();
        handedOut += state == eTextureLoad_WaitForDecode || state == eTextureLoad_MakeTextureWithPixels;
    }
    EXPECT_EQ(handedOut, kPages);
    // Aborted while the workers run: every request waits for its decode, then
    // lets go of the file and the pixels.
    for (int i = 0; i < kPages; i += 2) manager.AbortTextureLoadRequests(ids[size_t(i)], false);
    manager.AbortAllRequests();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (manager.m_textureRequests.m_Count > 0 && std::chrono::steady_clock::now() < deadline) {
        manager.Process();
        std::this_thread::yield();
    }
    EXPECT_EQ(manager.m_textureRequests.m_Count, 0);
    for (int id : ids) {
        EXPECT_EQ(GR_Texture_Get_NoLoad(id)->texture, nullptr);
        GR_Texture_Get_NoLoad(id)->chunkIndex = -1;
        GR_Texture_Free(id);
    }
    g_pTexLoadMan = nullptr;
    pool.Terminate();
    g_pJobMan = nullptr;
}

}  // namespace
