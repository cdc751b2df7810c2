// The texture load manager: pages read from their files, decoded on the job
// pool and made usable over later frames; aborts; groups loaded, unloaded
// and reported; substitutes while a page is missing.
#include <vector>

#include "Platform/Mutex.h"
#include "texture_load_fixture.h"

namespace {

// Steps a request by hand and records its state along the way: 0 new, 1 queued, 3 read, 4 waiting
// for the decode, 6 pixels back, 8 uploaded, 10 finished. The request must not run ahead between
// the calls, or a value would be missing from the list.
TEST_F(TextureLoadTest, APrefetchedPagePassesEveryStateOverSuccessiveFrames)
{
    m_game.Write("texture_5.zttex", SolidPNG(0x00FF00));
    const int id = ExternalPage(5);
    auto* r = new STextureLoadRequest(id, true);
    std::vector<uint32_t> states{r->state.load()};
    m_manager->ProcessTextureLoadRequest(r, true);  // joins the queue
    states.push_back(r->state.load());
    // Copied because the manager drops the request once it has finished; the lookup by id at the
    // end then answers null, and r is not read again.
    const int requestId = r->id;
    m_manager->Process();  // read from the bundle, its completion runs within the step
    states.push_back(r->state.load());
    {
        // Held, the manager's lock keeps the worker from handing its pixels
        // back before the waiting state is seen.
        MutexLock hold(m_manager->m_pMutex);
        m_manager->Process();  // the decode goes to a worker
        states.push_back(r->state.load());
    }
    // This waits without a pass, so state 6 is recorded before Process can use the pixels and move
    // on.
    ASSERT_TRUE(DecodeArrives(r));
    states.push_back(r->state.load());
    m_manager->Process();  // texture made, the worker's pixels uploaded
    states.push_back(r->state.load());
    m_manager->Process();
    if (m_manager->GetTextureLoadRequest(requestId) == nullptr) states.push_back(eTextureLoad_Finished);
    EXPECT_EQ(states, (std::vector<uint32_t>{0, 1, 3, 4, 6, 8, 10}));

    const TextureTableEntry* e = GR_Texture_Get_NoLoad(id);
    ASSERT_NE(e->texture, nullptr);
    EXPECT_TRUE(e->texture->m_Flags & TEX_FLAG_RESIDENT);
    EXPECT_EQ(e->width, 8);
    DrawPage(id, 10, 10);
    EXPECT_EQ(Rgb(12, 12), 0x00FF00u);
}

TEST_F(TextureLoadTest, ANeededPageArrivesInALaterFrameAndComesBackAfterItIsFreed)
{
    m_game.Write("texture_2.zttex", SolidPNG(0x00FF00));
    const int id = ExternalPage(2);
    // The page is not loaded, so its width reads 1 although the entry holds 8. The questions that
    // follow need the same page and still leave a single request.
    EXPECT_FLOAT_EQ(GR_Texture_Get_Width(id), 1.0f);
    EXPECT_TRUE(GR_Texture_Exists(id, true, false, false, false)) << "counted while not loaded";
    EXPECT_FALSE(GR_Texture_Exists(id, false, false, false, false)) << "queued, not loaded yet";
    EXPECT_EQ(m_manager->m_textureRequests.m_Count, 1) << "one request however often it is needed";
    ASSERT_TRUE(Settle([&] { return m_manager->m_textureRequests.m_Count == 0; }));
    DrawPage(id, 10, 10);
    EXPECT_EQ(Rgb(12, 12), 0x00FF00u);
    // Freed, a page of the data file keeps its id and comes back when needed.
    Graphics::Flush();
    GR_Texture_Free(id);
    EXPECT_EQ(GR_Texture_Get_NoLoad(id)->texture, nullptr);
    EXPECT_TRUE(GR_Texture_Exists(id, false, false, true, false)) << "a synchronous need loads at once";
}

TEST_F(TextureLoadTest, TheSaveAreaComesBeforeTheBundle)
{
    struct Case {
        const char* what;
        bool asynchronous;
    };
    const Case kCases[] = {{"queued", true}, {"synchronous", false}};
    int chunk = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string name = "texture_" + std::to_string(chunk) + ".zttex";
        m_game.Write(name, SolidPNG(0x00FF00));
        // The same name holds green in the bundle and blue in the save folder, so the colour drawn
        // tells which file was read.
        m_save.Write(name, SolidPNG(0xFF0000));
        // A fresh chunk index for each case, since a page that is already loaded would need no
        // file.
        const int id = ExternalPage(chunk++);
        m_manager->asynchronous = c.asynchronous;
        // The call is made to start the load, and its answer is ignored: when queued, the page is
        // not there yet. Settle tests its condition before the first pass, so the synchronous case
        // needs none.
        GR_Texture_Exists(id, false, false, false, false);
        ASSERT_TRUE(Settle([&] { return HasOwnTexture(GR_Texture_Get_NoLoad(id)); }));
        GR_Draw_Clear(0xFF000000);
        DrawPage(id, 0, 0);
        EXPECT_EQ(Rgb(2, 2), 0xFF0000u);
    }
}

TEST_F(TextureLoadTest, AMissingPageDrawsNothingAndIsMarked)
{
    // Loading on the spot lets the draw itself meet the failure: no file was written for index 9,
    // so the entry is marked -1 and no vertices are added.
    m_manager->asynchronous = 0;
    const int id = ExternalPage(9);
    ZTTPageEntry page{0, 0, 8, 4, 0, 0, 8, 4, 8, 4, int16_t(id)};
    EXPECT_FALSE(GR_Texture_Draw_Simple(&page, 0, 0));
    EXPECT_EQ(GR_Texture_Get_NoLoad(id)->loadError, -1);
    EXPECT_EQ(g_CurrentVertexCount, 0);
}

TEST_F(TextureLoadTest, AnAbortDuringTheDecodeFreesTheFileAndThePixels)
{
    m_game.Write("texture_3.zttex", SolidPNG(0x0000FF));
    const int id = ExternalPage(3);
    GR_Texture_Exists(id, false, false, false, false);
    STextureLoadRequest* r = RequestFor(id);
    ASSERT_NE(r, nullptr);
    const int requestId = r->id;
    m_manager->Process();
    {
        // The worker cannot hand its pixels back while the lock is held, so
        // the abort lands while the decode is outstanding.
        MutexLock hold(m_manager->m_pMutex);
        m_manager->Process();
        ASSERT_EQ(r->state.load(), uint32_t(eTextureLoad_WaitForDecode));
        // The abort leaves the state alone while the decode is outstanding. The pixels arrive as
        // usual, and the next pass frees both buffers and moves the request to Aborted. One more
        // pass removes it.
        m_manager->AbortTextureLoadRequests(id, false);
    }
    ASSERT_TRUE(DecodeArrives(r));
    EXPECT_EQ(r->state.load(), uint32_t(eTextureLoad_MakeTextureWithPixels)) << "the decode's result is kept";
    m_manager->Process();
    EXPECT_EQ(r->state.load(), uint32_t(eTextureLoad_Aborted));
    EXPECT_EQ(r->fileData.load(), nullptr);
    EXPECT_EQ(r->pixels.load(), nullptr);
    m_manager->Process();
    EXPECT_EQ(m_manager->GetTextureLoadRequest(requestId), nullptr);
    EXPECT_EQ(GR_Texture_Get_NoLoad(id)->texture, nullptr);
}

TEST_F(TextureLoadTest, AGroupWithAPageThatFailsEndsFailed)
{
    // A page's file is named after the group and the page's number in it, so page 2 of Level is
    // level_2.png. The names here are lower case in the bundle and keep the group's case in the
    // save folder.
    m_game.Write("level_0.png", SolidPNG(0x00FF00));
    m_save.Write("Level_1.png", "");  // there, but nothing can be read from it
    m_game.Write("level_2.png", SolidPNG(0x0000FF));
    const std::vector<int> pages{ExternalPage(0, 0), ExternalPage(1, 1), ExternalPage(2, 2)};
    Groups({{"Level", nullptr, 1, pages}});
    EXPECT_FALSE(m_manager->LoadGroup(0, false, true)) << "an asynchronous load answers false at once";
    STextureGroupLoadRequest* r =
        m_manager->GetTextureGroupLoadRequest(m_manager->GetTextureGroupLoadRequestInProgress(0, false));
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(Settle([&] { return r->state == eGroupLoad_Failed; }));
    EXPECT_TRUE(g_TextureGroupInfo[0].loadFailed);
    EXPECT_FALSE(g_TextureGroupInfo[0].loaded);
    EXPECT_TRUE(HasOwnTexture(GR_Texture_Get_NoLoad(pages[0])));
    EXPECT_TRUE(HasOwnTexture(GR_Texture_Get_NoLoad(pages[2])));
    EXPECT_EQ(GR_Texture_Get_NoLoad(pages[1])->loadError, -1);
}

TEST_F(TextureLoadTest, ASynchronousGroupLoadWithAPageThatCanNeverLoadFails)
{
    m_game.Write("level_0.png", SolidPNG(0x00FF00));
    const int page = ExternalPage(0, 0);
    // Made at run time and freed, this id has no file to return from, and 4000 names no page. The
    // load has to count both as failures and answer, not wait for pages that cannot arrive.
    const int gone = GR_Texture_Create_Empty(4, 4, false, false, 0);
    GR_Texture_Free(gone);
    Groups({{"Level", nullptr, 1, {page, gone, 4000}}});
    EXPECT_FALSE(m_manager->LoadGroup(0, false, false));
    EXPECT_TRUE(g_TextureGroupInfo[0].loadFailed);
    EXPECT_TRUE(HasOwnTexture(GR_Texture_Get_NoLoad(page)));
    EXPECT_EQ(m_manager->m_groupRequests.m_Count, 0);
}

TEST_F(TextureLoadTest, AnAsynchronousGroupLoadAskedTwiceMakesOneRequest)
{
    m_game.Write("level_0.png", SolidPNG(0x00FF00));
    Groups({{"Level", nullptr, 1, {ExternalPage(0, 0)}}});
    // The second call finds the first one's request still in progress, so the counts stay at one
    // group and one page.
    EXPECT_FALSE(m_manager->LoadGroup("Level", true, true));
    EXPECT_FALSE(m_manager->LoadGroup("Level", true, true));
    EXPECT_EQ(m_manager->m_groupRequests.m_Count, 1);
    EXPECT_EQ(m_manager->m_textureRequests.m_Count, 1);
    EXPECT_FALSE(m_manager->LoadGroup("Elsewhere", true, true));
    EXPECT_FALSE(m_manager->LoadGroup(7, true, true));
    ASSERT_TRUE(Settle([&] { return m_manager->m_groupRequests.m_Count == 0; }));
    EXPECT_TRUE(g_TextureGroupInfo[0].loaded);
    EXPECT_TRUE(g_TextureGroupInfo[0].fetched) << "prefetched";
    EXPECT_FALSE(m_manager->LoadGroup(0, true, true)) << "nothing to do once loaded and fetched";
    EXPECT_EQ(m_manager->m_groupRequests.m_Count, 0);
}

TEST_F(TextureLoadTest, GroupStatusFollowsItsLoad)
{
    m_game.Write("pages/level_0.png", SolidPNG(0x00FF00));
    const int page = ExternalPage(0, 0);
    Groups({{"Level", "pages", 1, {page}}});
    // The values run 0 not loaded, 1 loading, 2 loaded but not uploaded, 3 uploaded. The load is
    // not a prefetch, so the upload waits for the first draw and 2 can be seen.
    std::vector<int> seen{TextureGroupInfo_GetStatus(0)};
    m_manager->LoadGroup(0, false, true);
    seen.push_back(TextureGroupInfo_GetStatus(0));
    ASSERT_TRUE(Settle([&] { return m_manager->m_groupRequests.m_Count == 0; }));
    seen.push_back(TextureGroupInfo_GetStatus(0));
    DrawPage(page, 0, 0);  // its first use uploads it
    Graphics::Flush();
    seen.push_back(TextureGroupInfo_GetStatus(0));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(TextureGroupInfo_GetStatus(1), -1);
}

TEST_F(TextureLoadTest, UnloadingFreesTheDataFilePagesOfAGroupOfFiles)
{
    m_game.Write("level_0.png", SolidPNG(0x00FF00));
    const int page = ExternalPage(0, 0);
    const int embedded = GR_Texture_Create_Empty(4, 4, false, false, 0);
    const int atlas = GR_Texture_Create_Empty(4, 4, false, false, 0);  // made at run time
    m_ids.insert(m_ids.end(), {embedded, atlas});
    GR_Texture_Get_NoLoad(embedded)->chunkIndex = 1;
    // ExternalPage filled index 0; the table is grown by hand to 8 bytes, two int32_t entries, so
    // that index 1 can map to the embedded page. The atlas gets no chunk index, which is what sets
    // it apart as a run-time page.
    g_ZTTextures = static_cast<int32_t*>(MemoryManager::ReAlloc(g_ZTTextures, 8, __FILE__, __LINE__, true));
    g_ZTTextures[1] = embedded;
    g_NumZTTextures = 2;
    // Load type 0 marks a group whose pages sit inside the data file, type 1 one whose pages have
    // files of their own. Unloading is refused for the first.
    Groups({{"Inside", nullptr, 0, {embedded}}, {"Level", nullptr, 1, {page, atlas}}});

    EXPECT_FALSE(m_manager->UnloadGroup("Inside")) << "pages inside the data file stay";
    EXPECT_TRUE(HasOwnTexture(GR_Texture_Get_NoLoad(embedded)));
    EXPECT_FALSE(m_manager->UnloadGroup(5));
    EXPECT_FALSE(m_manager->UnloadGroup("Elsewhere"));

    ASSERT_TRUE(m_manager->LoadGroup(1, false, false));
    EXPECT_TRUE(g_TextureGroupInfo[1].loaded);
    EXPECT_TRUE(m_manager->UnloadGroup("Level"));
    EXPECT_EQ(GR_Texture_Get_NoLoad(page)->texture, nullptr);
    EXPECT_NE(GR_Texture_Get_NoLoad(page), nullptr) << "its id stays in use";
    EXPECT_TRUE(HasOwnTexture(GR_Texture_Get_NoLoad(atlas))) << "a run-time page has nothing to come back from";
    EXPECT_FALSE(g_TextureGroupInfo[1].loaded);
}

TEST_F(TextureLoadTest, APageOfAWholeGroupStartsTheGroupsLoadEvenWhenItIsReady)
{
    m_game.Write("level_1.png", SolidPNG(0x00FF00));
    const int ready = GR_Texture_Create_Empty(4, 4, false, false, 0);
    m_ids.push_back(ready);
    const int waiting = ExternalPage(1, 1);
    Groups({{"Level", nullptr, 1, {ready, waiting}}});
    // The last argument asks for the whole group. The page asked about is ready and the answer is
    // true, yet the call must still start the load that brings in its neighbour.
    EXPECT_TRUE(GR_Texture_Exists(ready, false, false, false, true));
    EXPECT_GE(m_manager->GetTextureGroupLoadRequestInProgress(0, true), 0);
    EXPECT_GE(m_manager->GetTextureLoadRequestInProgress(waiting, true), 0);
    ASSERT_TRUE(Settle([&] { return g_TextureGroupInfo[0].loaded != 0; }));
    EXPECT_TRUE(GR_Texture_Exists(waiting, false, false, false, true));
}

TEST_F(TextureLoadTest, APageBorrowsTheFallbackWhileMissingAndForgetsItWhenItIsFreed)
{
    const uint32_t red[16] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF,
                              0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF,
                              0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
    const int fallback = GR_Texture_Create_And_Fill(4, 4, red, sizeof red);
    ZTTPageEntry fallbackPage{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(fallback)};
    EmbeddedImage image{"fallbacktexture", &fallbackPage};
    g_pFallbackTexture = &image;
    // With loading on the spot, the missing file is known before GR_Texture_Get returns, so that
    // one call already hands out the fallback.
    m_manager->asynchronous = 0;
    const int missing = ExternalPage(6);

    TextureTableEntry* e = GR_Texture_Get(missing, false, true, false, false);
    // The entry returned is the page's own, with the fallback's texture lent to it and the
    // borrowed flag marking the loan.
    ASSERT_EQ(e, GR_Texture_Get_NoLoad(missing));
    EXPECT_TRUE(e->borrowed);
    EXPECT_EQ(e->texture, GR_Texture_Get_NoLoad(fallback)->texture);
    EXPECT_FALSE(GR_Texture_Exists(missing, false, false, false, false)) << "a substitute is not its own";
    DrawPage(missing, 0, 0);
    EXPECT_EQ(Rgb(2, 2), 0x0000FFu);

    Graphics::Flush();
    // The page shares the pointer itself, so freeing the fallback has to clear it in the borrowing
    // entry as well, or the page would keep pointing at a deleted texture.
    GR_Texture_Free(fallback);
    EXPECT_EQ(e->texture, nullptr) << "nothing points at the freed texture";
    EXPECT_FALSE(e->borrowed);
    GR_Texture_Set(missing);
}

}  // namespace
