// A running game whose one instance shows a skeleton sprite: drawing it poses
// the skeleton, and the pose reaches the object's own event code as the
// animation-update and animation-event events, with the event's data map.
#include "rooms/window_rooms_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonInstance_Class.h"
#include "Files/Animation/SkeletonRuntime.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Object/Object_Event.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "skeleton_fixture.h"
#include "support/builtin_call.h"
#include "support/gl_window.h"
#include "support/image_makers.h"
#include "support/one_drawer_game.h"

namespace skeleton_game_test {

enum Code { kAnimationUpdate = 0, kAnimationEvent = 1, kDraw = 2 };

class SkeletonGame : public rooms_test::WindowRoomsTest {
protected:
    // One room holding one instance (100001) of an object that shows the
    // skeleton sprite and has both skeleton events (and a draw event when asked).
    void LoadSkeletonGame(bool withDraw = false)
    {
        constexpr int kSize = test_support::GLWindow::kWidth;
        gamedata::GameDataWriter w;
        test_support::MakeOneDrawerGame(w, "obj_hero", "rm_hero", kSize, kSize);
        w.header.gameSpeed = 30.0f;
        gamedata::Sprite s;
        s.name = "spr_hero";
        s.width = s.height = 16;
        s.version = 1;
        s.kind = SPRITE_KIND_SKELETON;
        const test_support::Bytes png = test_support::EncodeRGBA(4, 4, test_support::Bytes(size_t(4 * 4 * 4), 0xFF));
        s.body = gamedata::SkeletonBody({0, skeleton_test::kSkeletonJson, skeleton_test::Atlas(), {{4, 4, png}}});
        w.sprites.push_back(s);
        // The object shows the skeleton sprite and has only the two skeleton events.
        w.objects[0]->sprite = 0;
        w.objects[0]->events = {rooms_test::Ev(7, 58, kAnimationUpdate), rooms_test::Ev(7, 59, kAnimationEvent)};
        if (withDraw) w.objects[0]->events.push_back(rooms_test::Ev(8, 0, kDraw));
        w.rooms[0]->instances[0].x = w.rooms[0]->instances[0].y = kSize / 2;
        Load(w);
        g_DeviceWidth = g_DeviceHeight = g_ClientWidth = g_ClientHeight = kSize;
    }
};

std::string MapText(int map, const char* key)
{
    ZTRValue value =
        test_support::CallBuiltin("ds_map_find_value", {ZTRValue(double(map)), test_support::Str(key)});
    if ((value.kind & MASK_KIND_RVALUE) == VALUE_STRING) return test_support::TextOf(value);
    return std::to_string(value.asReal());
}

TEST_F(SkeletonGame, PosesAndAnimationEventsReachTheObjectsEvents)
{
    LoadSkeletonGame();
    int updates = 0;
    std::vector<std::string> events;
    rooms_test::g_action = [&](int code, CInstance* self) {
        ASSERT_EQ(self->m_ID, 100001);
        if (code == kAnimationUpdate) ++updates;
        if (code == kAnimationEvent) {
            const int map = g_Generic_EventData;
            ASSERT_GE(map, 0) << "the animation event carries its data map";
            events.push_back(MapText(map, "name") + " " + MapText(map, "integer") + " " + MapText(map, "string"));
        }
    };
    GR_SaveRenderStates();
    Start();
    // "wave" lasts one second: its keys at 0.25 s and 0.75 s pass within the
    // first second of drawn frames.
    Frames(40);
    EXPECT_GE(updates, 30) << "every draw poses the skeleton";
    const std::vector<std::string> expected = {"step 1.000000 left", "step 2.000000 left"};
    ASSERT_GE(events.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2), expected);
    for (const std::string& line : rooms_test::g_log)
        if (line.find("e7,59") != std::string::npos) {
            EXPECT_NE(line.find("c1 o0:100001"), std::string::npos) << line;
        }
}

// With image_speed -1 the instance's frames run 29, 28, ..., 0, 29, ... of
// the 30 frames of "wave"; each pose shows its frame, the arm at 90 + 3 f.
TEST_F(SkeletonGame, ANegativeImageSpeedPlaysTheLoopBackwardsThroughItsStart)
{
    LoadSkeletonGame();
    std::vector<float> frames, wrong;
    rooms_test::g_action = [&](int code, CInstance* self) {
        if (code != kAnimationUpdate) return;
        const spBone* arm = spSkeleton_findBone(self->m_pSkeleton->GetSkeleton(), "arm");
        const float frame = self->m_imageIndex;
        frames.push_back(frame);
        if (std::fabs(arm->rotation - (90 + 3 * frame)) > 1e-2f) wrong.push_back(frame);
    };
    GR_SaveRenderStates();
    Start();
    CInstance* hero = CInstance::ms_ID2Instance.Find(100001);
    ASSERT_NE(hero, nullptr);
    hero->m_imageSpeed = -1;
    Frames(90);
    ASSERT_GE(frames.size(), 60u);
    EXPECT_NE(std::find(frames.begin(), frames.end(), 0.0f), frames.end());
    EXPECT_NE(std::find(frames.begin(), frames.end(), 29.0f), frames.end());
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << frames.size() << " poses show another frame, the first at frame "
                               << wrong.front();
}

// Played back past its start and then forward again, "wave" raises as many
// animation events in 60 forward frames (two loops, two keys each) as it does
// in its first 60 frames, and its keys passed going back raise theirs too.
TEST_F(SkeletonGame, ALoopPlayedBackAndForwardAgainRaisesTheKeysItPasses)
{
    int events = 0;
    const auto count = [&](int code, CInstance*) { events += code == kAnimationEvent ? 1 : 0; };
    LoadSkeletonGame();
    rooms_test::g_action = count;
    GR_SaveRenderStates();
    Start();
    Frames(60);
    const int forward = events;
    EXPECT_EQ(forward, 4);

    LoadSkeletonGame();
    rooms_test::g_action = count;
    GR_SaveRenderStates();
    Start();
    CInstance* hero = CInstance::ms_ID2Instance.Find(100001);
    ASSERT_NE(hero, nullptr);
    hero->m_imageSpeed = -1;
    events = 0;
    Frames(60);
    EXPECT_GE(events, 4) << "the keys passed going back";
    hero->m_imageSpeed = 1;
    events = 0;
    Frames(60);
    EXPECT_EQ(events, forward);
}

TEST_F(SkeletonGame, AnEventThatDeletesTheSpriteEndsThePoseAndTheGameGoesOn)
{
    struct Case {
        const char* what;
        int code;
    };
    const Case kCases[] = {{"in the animation-update event", kAnimationUpdate},
                           {"in the animation event", kAnimationEvent}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        LoadSkeletonGame();
        int deleted = 0;
        rooms_test::g_action = [&](int code, CInstance* self) {
            if (code != c.code || deleted++ > 0) return;
            ZTRValue r = test_support::CallBuiltin("sprite_delete", {ZTRValue(double(self->m_SpriteIndex))});
            EXPECT_EQ(r.asReal(), 1.0);
        };
        GR_SaveRenderStates();
        Start();
        Frames(40);
        EXPECT_EQ(deleted, 1);
        EXPECT_FALSE(Sprite_Exists(0));
        CInstance* hero = CInstance::ms_ID2Instance.Find(100001);
        ASSERT_NE(hero, nullptr);
        EXPECT_EQ(hero->m_pSkeleton, nullptr);
        rooms_test::g_action = nullptr;
        Unload();
    }
}

// Calls a registered built-in for self, as the object's own code does.
void CallAsSelf(const char* name, CInstance* self, std::vector<ZTRValue> args)
{
    int id = -1;
    ASSERT_TRUE(Code_Function_Find(name, &id)) << name;
    ZTRValue result;
    result.kind = VALUE_UNDEFINED;
    the_functions[id].f_routine(result, self, self, static_cast<int>(args.size()), args.data());
}

// draw_skeleton in the draw event poses the skeleton, and the pose's animation
// events run inside that draw: one that deletes the sprite, or has another
// sprite assigned over it, ends the draw without reading what was freed, and
// the game goes on.
TEST_F(SkeletonGame, AnEventThatDeletesTheSpriteDuringDrawSkeletonEndsThatDraw)
{
    struct Case {
        const char* what;
        bool shown;      // the instance shows the sprite: draw_skeleton poses the instance's own state
        bool reassign;   // an empty sprite is assigned over it instead of sprite_delete
    };
    const Case kCases[] = {{"the instance's own sprite, deleted", true, false},
                           {"a sprite the instance does not show, deleted", false, false},
                           {"the instance's own sprite, assigned anew", true, true},
                           {"a sprite the instance does not show, assigned anew", false, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        LoadSkeletonGame(true);
        int empty = -1;
        int draws = 0, deleted = 0;
        bool drawing = false;
        rooms_test::g_action = [&](int code, CInstance* self) {
            if (code == kDraw) {
                if (!c.shown && self->m_SpriteIndex != -1) self->SetSpriteIndex(-1);
                if (c.reassign && empty < 0) empty = Sprite_AddEmpty();
                drawing = true;
                CallAsSelf("draw_skeleton", self,
                           {ZTRValue(0.0), test_support::Str("wave"), test_support::Str("default"),
                            ZTRValue(double(draws++)), ZTRValue(32.0), ZTRValue(32.0), ZTRValue(1.0), ZTRValue(1.0),
                            ZTRValue(0.0), ZTRValue(double(0xFFFFFF)), ZTRValue(1.0)});
                drawing = false;
                return;
            }
            if (code != kAnimationEvent || !drawing || deleted++ > 0) return;
            if (c.reassign) {
                EXPECT_TRUE(Sprite_Assign(0, empty));
            } else {
                EXPECT_EQ(test_support::CallBuiltin("sprite_delete", {ZTRValue(0.0)}).asReal(), 1.0);
            }
            EXPECT_EQ(Sprite_Exists(0), c.reassign) << "the sprite is gone for scripts at once";
        };
        GR_SaveRenderStates();
        Start();
        Frames(40);
        EXPECT_EQ(deleted, 1) << "an animation event of draw_skeleton's pose took the sprite";
        EXPECT_EQ(draws, 40) << "every frame drew";
        EXPECT_EQ(Sprite_Exists(0), c.reassign);
        CInstance* hero = CInstance::ms_ID2Instance.Find(100001);
        ASSERT_NE(hero, nullptr);
        if (c.shown && !c.reassign) {
            EXPECT_EQ(hero->m_pSkeleton, nullptr) << "the instance dropped the state built on the freed data";
        }
        rooms_test::g_action = nullptr;
        Unload();
    }
}

}  // namespace skeleton_game_test
