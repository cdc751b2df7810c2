// Sprites and backgrounds added from URLs, served by a server of the test's
// own on 127.0.0.1 to a running game on the offscreen context: the index at
// once, the frames and the image event's map after the asynchronous stage,
// failed downloads with and without the placeholder, slots deleted while
// their download runs, replacements, and the instances marked dirty.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Resource_Sprite.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Run/Run_Async.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Variable/Variable_Main.h"
#include "host/host_http.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "rooms/rooms_fixture.h"
#include "sequences/sequence_fixture.h"
#include "sprites_fixture.h"
#include "support/builtin_call.h"
#include "support/gl_window.h"
#include "support/http_server.h"
#include "support/image_makers.h"

namespace rooms_test {
namespace {

using test_support::TestHttpServer;

// The image event's map as the instance saw it.
struct SImageEvent {
    // The entries are split by the kind of their value. The tests read them with at(), which
    // throws for an absent key, so an entry stored as the other kind fails the test instead of
    // reading as zero.
    std::map<std::string, std::string> text;
    std::map<std::string, double> number;
    // Taken while the event runs, because later frames may bring the box up to date and clear the
    // flag before the test looks.
    bool selfDirty = false;
};

// Red follows the column, so for widths up to 256 no two columns are alike. The encoded bytes go
// into a string because that is what a response body takes.
std::string PngStrip(int width, int height)
{
    test_support::Bytes rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) rgba.insert(rgba.end(), {uint8_t(x), 0, 255, 255});
    const test_support::Bytes png = test_support::EncodeRGBA(width, height, rgba);
    return std::string(png.begin(), png.end());
}

class SpriteDownloads : public RoomsTest {
protected:
    // Opens the window before the game is loaded, since textures need a current context, and sets
    // the routes before any download can start.
    void SetUp() override
    {
        RoomsTest::SetUp();
        ASSERT_TRUE(m_server.Running());
        if (!m_window.Open()) GTEST_SKIP() << "no OpenGL context on this host";
        // Set only after the window has opened. GoogleTest runs TearDown for a skipped test as
        // well, and this flag keeps it from freeing textures without a context.
        m_open = true;
        InitTextureResources();
        m_window.Reset(0xFF000000);
        macRunnerDelegate = &m_delegate;

        TestHttpServer::Response strip;
        strip.body = PngStrip(100, 4);
        m_server.Route("/strip.png", strip);
        TestHttpServer::Response text;
        text.body = "no image here";
        m_server.Route("/text", text);
        // A 404 that still carries data. The body must not be taken for an image just because it
        // is not empty.
        TestHttpServer::Response gone;
        gone.status = 404;
        gone.body = "<html>not found</html>";
        m_server.Route("/gone.png", gone);

        // One sprite of the data file and two listeners: one shows it, one shows none.
        gamedata::GameDataWriter w;
        w.sprites.push_back(sprites_test::MakeSprite(w, "spr_file", {sprites_test::Solid(2, 2)}));
        gamedata::Object shown, other;
        shown.name = "obj_shown";
        shown.sprite = 0;
        // The last argument is the code that reaches g_action. The shown object sends 0 and the
        // other object 1, and the callback keeps code 0 alone, so each image event is recorded
        // once and self is the instance that shows the sprite.
        shown.events = {Ev(7, 60, 0)};
        other.name = "obj_other";
        other.events = {Ev(7, 60, 1)};
        w.objects = {shown, other};
        gamedata::Room room;
        room.name = "rm";
        room.instances = {At(0, 100001), At(1, 100002)};
        w.rooms = {room};
        Load(w);
        Start();
        g_action = [this](int code, CInstance* self) {
            if (code != 0) return;
            SImageEvent e;
            // The map exists while its event runs and is gone afterwards, so its entries are
            // copied out here. The test looks at the copy.
            if (CDS_Map* map = GetDsMap(g_HTTP_AsyncLoad))
                map->ForEach([&](MapStore* entry) {
                    const std::string key = test_support::TextOf(entry->m_key);
                    if ((entry->m_value.kind & MASK_KIND_RVALUE) == VALUE_STRING)
                        e.text[key] = test_support::TextOf(entry->m_value);
                    else
                        e.number[key] = entry->m_value.val;
                });
            e.selfDirty = (self->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0;
            m_events.push_back(e);
        };
    }

    void TearDown() override
    {
        // Downloads still running are finished while the game exists, and HandleAsyncEvents then
        // deals with what they queued. Otherwise a completion could arrive for a game that has
        // been torn down.
        RunUntil([] { return Host_Http_Active() == 0; });
        HandleAsyncEvents();
        macRunnerDelegate = nullptr;
        RoomsTest::TearDown();
        // Every object went with the game, the shared prototypes of earlier
        // tests' sequences too: the next test makes its own.
        g_pGlobal = g_pScopeHead = nullptr;
        g_pInstancePrototype = nullptr;
        sequence_test::ForgetPrototypes();
        FINALIZE_Sprite_Main();
        FINALIZE_Background();
        if (m_open) {
            // Surfaces and textures are freed while the context is still open, so the window
            // closes last.
            GR_Surface_FreeAll();
            FreeTextureResources();
            m_window.Close();
        }
    }

    // Pumps the client and runs frames until done() holds; false after ten seconds.
    template <typename Done> bool RunUntil(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is tested before anything else. When it already holds, no frame is run,
        // which is what TearDown needs after a skipped SetUp that loaded no game.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Waits briefly for the network, lets the client process what came, then runs a frame
            // so that the game raises its events. With the pump alone the downloads would finish
            // but m_events would stay empty.
            Host_Http_Wait(20);
            Host_Http_Pump();
            Frames(1);
        }
        return true;
    }

    bool Events(size_t n)
    {
        // Counts since the list was last cleared, so a test that waits a second time must clear
        // m_events first or it returns at once with the old event.
        return RunUntil([&] { return m_events.size() >= n; });
    }

    // The instances' bounding boxes are up to date.
    void CleanBoxes()
    {
        // Clears the flag on the active instances by hand, so that a flag seen later must have
        // been set by the code under test.
        for (CInstance* i = g_pRunRoomInstances->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
            i->m_instFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    }

    std::string Url(const char* target) const { return m_server.Url(target); }

    TestHttpServer m_server;
    Mac_RunnerAppDelegate m_delegate;
    test_support::GLWindow m_window;
    bool m_open = false;
    std::vector<SImageEvent> m_events;
};

TEST_F(SpriteDownloads, TheIndexComesAtOnceAndTheFramesWithTheImageEvent)
{
    const std::string url = Url("/strip.png");
    const int id = Sprite_Add(url.c_str(), 3, false, false, false, 1, 2, false);
    // The new sprite takes a slot at the end of the table, and the slot exists at once, so a game
    // can use the index before the download is done.
    ASSERT_EQ(id, Sprite_Number() - 1);
    ASSERT_TRUE(Sprite_Exists(id));
    EXPECT_EQ(Sprite_Data(id)->GetCount(), 0) << "no frames until the data comes";
    EXPECT_EQ(Sprite_Find(("__newsprite" + std::to_string(id)).c_str()), id);

    ASSERT_TRUE(Events(1));
    const SImageEvent& e = m_events[0];
    EXPECT_EQ(e.text.at("filename"), url);
    EXPECT_EQ(e.number.at("id"), id);
    EXPECT_EQ(e.number.at("http_status"), 200);
    EXPECT_EQ(e.number.at("status"), 0);
    EXPECT_EQ(GetDsMap(g_HTTP_AsyncLoad), nullptr) << "the map goes with its event";
    // Looked up by index after the event, not kept from before it, so the test does not depend on
    // the same object still being in the slot.
    CSprite* s = Sprite_Data(id);
    EXPECT_EQ(s->GetCount(), 3);
    // The strip is 100 wide and 100 / 3 gives 33 in whole pixels, so the last column belongs to no
    // frame.
    EXPECT_EQ(s->GetWidth(), 33);
    EXPECT_EQ(s->GetHeight(), 4);
    EXPECT_EQ(s->GetXOrigin(), 1);
    EXPECT_EQ(s->GetYOrigin(), 2);
    EXPECT_EQ(s->GetIndex(), id);
    EXPECT_NE(s->GetTexture(2), -1);
}

TEST_F(SpriteDownloads, FailedDownloadsStillRaiseTheEventAndMayLeaveAPlaceholder)
{
    struct Case {
        const char* what;
        const char* target;
        bool placeholder;
        double httpStatus;
        // The placeholder is 64 x 64 and stands in for a failed download. Data that arrived but is
        // no image leaves the sprite without frames, even when a placeholder was asked for.
        int width;  // of the sprite afterwards; 0 for no frames
    } const kCases[] = {
        {"a 404", "/missing.png", false, 404, 0},
        {"a 404 with a placeholder", "/missing.png", true, 404, 64},
        {"a 404 with a body, with a placeholder", "/gone.png", true, 404, 64},
        {"data that is no image", "/text", false, 200, 0},
        {"data that is no image, with a placeholder", "/text", true, 200, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case adds a sprite of its own and waits for one event, so the event of the case
        // before must not be counted.
        m_events.clear();
        const std::string url = Url(c.target);
        testing::internal::CaptureStdout();
        const int id = Sprite_Add(url.c_str(), 1, false, false, false, 0, 0, c.placeholder);
        ASSERT_GE(id, 0);
        const bool came = Events(1);
        // The capture is ended before the assertion on came. If that assertion returned first, the
        // output would stay captured and the next capture would fail.
        const std::string console = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(came);
        const SImageEvent& e = m_events[0];
        EXPECT_EQ(e.number.at("id"), id);
        EXPECT_EQ(e.number.at("http_status"), c.httpStatus);
        EXPECT_EQ(e.text.at("filename"), url);
        if (c.httpStatus == 200) {
            // The status in the map tells about the transfer and not about the image. A game
            // learns of a failed decode from the frame count, as the checks below do.
            EXPECT_EQ(e.number.at("status"), 0) << "data arrived";
            EXPECT_NE(console.find("Failed to decode data in Sprite_Add " + url + "\n"), std::string::npos) << console;
        } else {
            EXPECT_EQ(e.number.at("status"), -1);
        }
        CSprite* s = Sprite_Data(id);
        ASSERT_NE(s, nullptr);
        if (c.width == 0) {
            EXPECT_EQ(s->GetCount(), 0);
            continue;
        }
        EXPECT_EQ(s->GetCount(), 1);
        EXPECT_EQ(s->GetWidth(), c.width);
        EXPECT_EQ(s->GetHeight(), c.width);
        EXPECT_EQ(s->GetIndex(), id);
    }
}

TEST_F(SpriteDownloads, ACompletionForADeletedSlotOnlyRaisesTheEvent)
{
    const int id = Sprite_Add(Url("/strip.png").c_str(), 1, false, false, false, 0, 0, true);
    const int background = Background_Add(Url("/strip.png").c_str(), false, false, false);
    // Nothing has pumped the client or run a frame since the two calls above, so both completions
    // are still to come when the slots are emptied.
    ASSERT_TRUE(Sprite_Delete(id));
    ASSERT_TRUE(Background_Delete(background));
    ASSERT_TRUE(Events(2));
    // The two downloads may finish in either order, so the ids are compared as a sum.
    EXPECT_EQ(m_events[0].number.at("id") + m_events[1].number.at("id"), id + background);
    EXPECT_FALSE(Sprite_Exists(id));
    EXPECT_FALSE(Background_Exists(background));
}

TEST_F(SpriteDownloads, ReplacingFromAURLCompletesLaterAndMarksTheSpritesInstances)
{
    // The flag is cleared before the replacement, so the dirty flag seen in the event can come
    // from nothing earlier.
    CleanBoxes();
    EXPECT_FALSE(Sprite_Replace(0, Url("/strip.png").c_str(), 4, true, false, false, 0, 0))
        << "the load starts but has not happened";
    // The old 2 x 2 picture stays in use until the new data has arrived.
    EXPECT_EQ(Sprite_Data(0)->GetWidth(), 2);
    ASSERT_TRUE(Events(1));
    // The flag was read inside the event, which shows that the frames were already replaced when
    // the event was raised.
    EXPECT_TRUE(m_events[0].selfDirty) << "an instance of the sprite is marked when its frames change";
    CSprite* s = Sprite_Data(0);
    EXPECT_EQ(s->GetCount(), 4);
    // 100 / 4 = 25. The name and the slot stay as they were, so lookups by name still find the
    // sprite.
    EXPECT_EQ(s->GetWidth(), 25);
    EXPECT_STREQ(s->GetName(), "spr_file");
    EXPECT_EQ(Sprite_Find("spr_file"), 0);
    EXPECT_FALSE(Sprite_Replace(7, Url("/strip.png").c_str(), 1, false, false, false, 0, 0));
}

TEST_F(SpriteDownloads, OnlyTheInstancesOfTheSpriteAreMarkedDirty)
{
    CInstance* shown = g_pRunRoomInstances->m_Active.m_pFirst;
    ASSERT_NE(shown, nullptr);
    CInstance* other = shown->m_pNext;
    ASSERT_NE(other, nullptr);
    // The test needs one instance on the sprite and one off it, in this order in the list. These
    // checks stop it if the room setup changes.
    ASSERT_EQ(shown->m_SpriteIndex, 0);
    ASSERT_NE(other->m_SpriteIndex, 0);
    CleanBoxes();
    MarkInstancesAsDirty(0);
    EXPECT_NE(shown->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    EXPECT_EQ(other->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
}

TEST_F(SpriteDownloads, BackgroundsComeFromURLsToo)
{
    const std::string url = Url("/strip.png");
    const int id = Background_Add(url.c_str(), false, false, false);
    ASSERT_EQ(id, Background_Number() - 1);
    // A new background is an object of no size until its data comes, so code that draws it early
    // must cope with a width of 0.
    EXPECT_EQ(Background_Data(id)->GetWidth(), 0);
    EXPECT_STREQ(Background_Name(id), ("__newbackground" + std::to_string(id)).c_str());
    ASSERT_TRUE(Events(1));
    EXPECT_EQ(m_events[0].text.at("filename"), url);
    EXPECT_EQ(m_events[0].number.at("id"), id);
    EXPECT_EQ(m_events[0].number.at("status"), 0);
    // A background is one picture, so the full 100 pixels remain where a sprite would be cut into
    // frames.
    EXPECT_EQ(Background_Data(id)->GetWidth(), 100);
    EXPECT_EQ(Background_Data(id)->GetHeight(), 4);
    EXPECT_NE(Background_Data(id)->GetTexture(), -1);

    m_events.clear();
    // The result is false although the load has started, as with sprites. The outcome shows in the
    // event.
    EXPECT_FALSE(Background_Replace(id, Url("/text").c_str(), false, false, false));
    testing::internal::CaptureStdout();
    const bool came = Events(1);
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(came);
    // Backgrounds report a failed decode with the same text as sprites, Sprite_Add included, so
    // the message alone does not tell which of the two failed.
    EXPECT_NE(console.find("Failed to decode data in Sprite_Add " + Url("/text") + "\n"), std::string::npos)
        << console;
    // The picture from the first download is gone by now: a replacement that cannot be decoded
    // does not bring back the old one.
    EXPECT_EQ(Background_Data(id)->GetWidth(), 0) << "data that does not decode leaves the background empty";

    m_events.clear();
    EXPECT_FALSE(Background_Replace(id, Url("/missing.png").c_str(), false, false, false));
    ASSERT_TRUE(Events(1));
    EXPECT_EQ(m_events[0].number.at("status"), -1);
    EXPECT_EQ(m_events[0].number.at("http_status"), 404);
}

}  // namespace
}  // namespace rooms_test
