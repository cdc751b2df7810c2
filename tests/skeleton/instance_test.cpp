// Skeleton states: frame steps turned into animation time, mirroring, image
// indices and frame counts; slot colours, bones through maps, custom
// attachments, slots under a point; drawing into the batch and onto the
// screen; and a worn skin kept from the collector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../rendering/device_fixture.h"
#include "../sprites/sprites_fixture.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Instance/Instance.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonInstance_Class.h"
#include "Files/Animation/SkeletonRuntime.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/List.h"
#include "gamedata/GameDataWriter.h"
#include "skeleton_fixture.h"
#include "support/builtin_call.h"
#include "support/game_image.h"
#include "support/image_makers.h"

namespace skeleton_instance_test {

using skeleton_test::Atlas;
using skeleton_test::kSkeletonJson;

// A clip of the square (0, 0)-(5, 5) that ends at a slot showing a point;
// "inside" lies under the clip, "after" behind its end. Both are 20 x 20.
const std::string kClippedJson = R"({
 "bones": [{"name": "root"}],
 "slots": [
  {"name": "clip", "bone": "root", "attachment": "clip"},
  {"name": "inside", "bone": "root", "attachment": "square"},
  {"name": "marker", "bone": "root", "attachment": "spot"},
  {"name": "after", "bone": "root", "attachment": "square"}
 ],
 "skins": [{"name": "default", "attachments": {
  "clip": {"clip": {"type": "clipping", "end": "marker", "vertexCount": 4, "vertices": [0, 0, 5, 0, 5, 5, 0, 5]}},
  "inside": {"square": {"width": 20, "height": 20}},
  "marker": {"spot": {"type": "point"}},
  "after": {"square": {"width": 20, "height": 20}}
 }}]
})";

// An arm of two 10-long bones bent by IK towards a target at (10, 10).
const std::string kReachJson = R"({
 "bones": [{"name": "root"}, {"name": "upper", "parent": "root", "length": 10},
           {"name": "lower", "parent": "upper", "x": 10, "length": 10},
           {"name": "target", "parent": "root", "x": 10, "y": 10}],
 "ik": [{"name": "reach", "bones": ["upper", "lower"], "target": "target"}]
})";

// An upper arm whose lower bone has no length, with a 4 x 4 bounding box on
// it; the IK target lies where the lower bone starts.
const std::string kElbowJson = R"({
 "bones": [{"name": "root"}, {"name": "upper", "parent": "root", "length": 10},
           {"name": "lower", "parent": "upper", "x": 10},
           {"name": "target", "parent": "root", "x": 10}],
 "slots": [{"name": "hand", "bone": "lower", "attachment": "box"}],
 "skins": [{"name": "default", "attachments": {
  "hand": {"box": {"type": "boundingbox", "vertexCount": 4, "vertices": [0, 0, 4, 0, 4, -4, 0, -4]}}}}],
 "ik": [{"name": "reach", "bones": ["upper", "lower"], "target": "target"}]
})";

// One skeleton sprite over an opaque white 4 x 4 page, at 30 frames a second (no room, old timing).
class SkeletonStates : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (IsSkipped()) return;
        m_savedVarnel = g_isVarnel;
        ASSERT_EQ(Run_Room, nullptr);
        gamedata::Sprite s;
        s.name = "spr_hero";
        s.width = s.height = 16;
        s.version = 1;
        s.kind = SPRITE_KIND_SKELETON;
        const test_support::Bytes png =
            test_support::EncodeRGBA(4, 4, test_support::Bytes(size_t(4 * 4 * 4), 0xFF));
        s.body = gamedata::SkeletonBody({0, kSkeletonJson, Atlas(), {{4, 4, png}}});
        gamedata::GameDataWriter w;
        w.sprites.push_back(s);
        w.sprites.push_back(sprites_test::MakeSprite(w, "spr_patch", {sprites_test::Solid(4, 4, 'r')}, 2, 2));
        gamedata::Sprite clipped = s;
        clipped.name = "spr_clipped";
        clipped.body = gamedata::SkeletonBody({0, kClippedJson, Atlas(), {{4, 4, png}}});
        w.sprites.push_back(clipped);
        gamedata::Sprite reach = s;
        reach.name = "spr_reach";
        reach.body = gamedata::SkeletonBody({0, kReachJson, Atlas(), {{4, 4, png}}});
        w.sprites.push_back(reach);
        gamedata::Sprite elbow = s;
        elbow.name = "spr_elbow";
        elbow.body = gamedata::SkeletonBody({0, kElbowJson, Atlas(), {{4, 4, png}}});
        w.sprites.push_back(elbow);
        ASSERT_TRUE(m_game.emplace().Load(w.Build()));
        g_isVarnel = false;
        m_sprite = Sprite_Data(0)->m_pSkeletonSprite;
        ASSERT_NE(m_sprite, nullptr);
        spBone_setYDown(1);
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            DeviceTest::TearDown();
            g_SpinePerSlotBlendmodes = false;
            g_isVarnel = m_savedVarnel;
        }
        m_game.reset();
    }

    static float TrackTime(CSkeletonInstance& s) { return s.GetAnimationState()->tracks[0]->trackTime; }

    CSkeletonSprite* m_sprite = nullptr;
    std::optional<test_support::GameImage> m_game;
    bool m_savedVarnel = false;
};

TEST_F(SkeletonStates, FrameStepsBecomeTimeInTheirDirectionThroughTheLoopPoint)
{
    struct Case {
        const char* what;
        std::vector<float> frames;  // posed in order on a fresh state
        float lastStep;             // frames of time the last pose advanced
    };
    const Case kCases[] = {
        {"29 then 1 after a forward step goes on by two frames", {28, 29, 1}, 2.0f},
        {"0 then 29.5 advances 29.5 frames", {0, 29.5f}, 29.5f},
        {"29.5 then 30 advances half a frame", {29.5f, 30}, 0.5f},
        {"a step back goes back", {29, 28}, -1.0f},
    };
    for (const Case& c : kCases) {
        CSkeletonInstance state(m_sprite);
        ASSERT_STREQ(state.GetAnimation(0), "wave") << c.what;
        float before = 0;
        for (float f : c.frames) {
            before = TrackTime(state);
            state.SetAnimationTransform(f, 32, 32, 1, 1, 0, nullptr, nullptr);
        }
        EXPECT_NEAR((TrackTime(state) - before) * 30.0f, c.lastStep, 1e-3) << c.what;
    }
}

// Frame by frame through a hundred loops of the 30 frames of "wave", forwards
// and backwards (image_speed below 0: down to 0 and on from the end again):
// the arm stands at 90 + 3 f at frame f, at the loop point too.
TEST_F(SkeletonStates, FramesPlayedBackwardsShowTheirPosesThroughTheLoopPoint)
{
    for (const float speed : {1.0f, 0.5f, -1.0f, -0.5f}) {
        CSkeletonInstance state(m_sprite);
        const spBone* arm = spSkeleton_findBone(state.GetSkeleton(), "arm");
        float frame = 0;
        for (int pose = 0; pose < 3000; ++pose) {
            frame = fwrap(frame + speed, 30);
            state.SetAnimationTransform(frame, 32, 32, 1, 1, 0, nullptr, nullptr);
            EXPECT_NEAR(arm->rotation, 90 + 3 * frame, 1e-2) << "speed " << speed << ", pose " << pose << ", frame "
                                                              << frame;
        }
    }
}

TEST_F(SkeletonStates, PosesMirrorTheAngleAndIndicesFollowTheRate)
{
    CSkeletonInstance state(m_sprite);
    state.SetAnimationTransform(0, 0, 0, -1, 1, 30, nullptr, nullptr);
    EXPECT_FLOAT_EQ(state.m_lastAngle, -30);
    state.SetAnimationTransform(0, 0, 0, -1, -1, 30, nullptr, nullptr);
    EXPECT_FLOAT_EQ(state.m_lastAngle, 30);

    // A 30-frame track: frame 45 is 15 frames in.
    state.SetImageIndex(0, 45);
    EXPECT_NEAR(TrackTime(state), 0.5f, 1e-6);
    EXPECT_NEAR(state.ImageIndex(0), 15, 1e-4);
    EXPECT_FLOAT_EQ(state.FrameCount(nullptr, 0), 30);
    EXPECT_EQ(state.GetFrames("wave"), 30);
    EXPECT_EQ(state.GetFrames("nothing"), 0);
    EXPECT_FLOAT_EQ(state.ImageIndex(7), 0);
    EXPECT_FALSE(state.SelectAnimationExt("lift", 1, true, nullptr)) << "only track 0 answers";
    EXPECT_STREQ(state.GetAnimation(1), "lift");

    // A copy plays what the source plays on each track.
    CSkeletonInstance copy(&state);
    EXPECT_STREQ(copy.GetAnimation(0), "wave");
    EXPECT_STREQ(copy.GetAnimation(1), "lift");

    int count = 0;
    float* frames = state.GetAnimationEventFrames("wave", "step", count);
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_FLOAT_EQ(frames[0], 7.5f);
    EXPECT_FLOAT_EQ(frames[1], 22.5f);
    MemoryManager::Free(frames);
    EXPECT_EQ(state.GetAnimationEventFrames("wave", "none", count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(SkeletonStates, BoneStatesShowTheConstrainedPose)
{
    CSkeletonInstance state(Sprite_Data(3)->m_pSkeletonSprite);
    state.SetAnimationTransform(0, 0, 0, 1, 1, 0, nullptr, nullptr);
    const int map = CreateDsMap(0);
    ASSERT_TRUE(state.GetBoneState("lower", map));
    auto number = [&](const char* key) {
        DS_AutoMutex lock;
        RValue k;
        SetUndefined(&k);
        ZTSetString(&k, key);
        MapStore* found = GetDsMap(map)->Find(&k);
        FREE_RValue(&k);
        return found != nullptr ? float(found->m_value.val) : NAN;
    };
    // With y down the target lies at (10, -10): the elbow at (10, 0), the
    // lower bone turned a right angle from the upper one, down the screen.
    EXPECT_NEAR(number("worldX"), 10, 1e-3);
    EXPECT_NEAR(number("worldY"), 0, 1e-3);
    EXPECT_NEAR(number("worldAngleX"), -90, 1e-3);
    // The local pose as keyed, and the one the constraint posed it from.
    EXPECT_NEAR(number("angle"), 0, 1e-4);
    EXPECT_NEAR(number("appliedAngle"), 90, 1e-3);
    DestroyDsMap(map);
}

TEST_F(SkeletonStates, SlotColoursBonesAndAttachmentsByName)
{
    CSkeletonInstance state(m_sprite);
    state.SetAnimationTransform(0, 32, 32, 1, 1, 0, nullptr, nullptr);
    spSlot* body = spSkeleton_findSlot(state.GetSkeleton(), "body");
    body->color = {1, 0.5f, 0, 1};
    EXPECT_EQ(state.GetSlotColour("body"), 0xFF007FFFu);
    EXPECT_EQ(state.GetSlotColour("nothing"), 0xFFFFFFFFu);
    state.SetSlotColour("body", 0x0000FF);
    state.SetSlotAlpha("body", 0.25f);
    EXPECT_EQ(state.GetSlotColour("body"), 0xFF0000FFu);
    EXPECT_FLOAT_EQ(state.GetSlotAlpha("body"), 0.25f);
    EXPECT_FLOAT_EQ(state.GetSlotAlpha("nothing"), 1);

    // Unknown names answer as not found, never with an assertion.
    EXPECT_EQ(state.FindAttachment(nullptr, "square", false), nullptr);
    EXPECT_STREQ(state.FindAttachment("body", "square", false), "square");
    EXPECT_EQ(state.FindAttachment("nothing", "square", false), nullptr);
    EXPECT_STREQ(state.GetAttachment("nothing"), "");

    // Bones: a world position within 0.01 of the bone's takes the local one; farther it is converted.
    const int map = CreateDsMap(0);
    ASSERT_TRUE(state.GetBoneState("arm", map));
    spBone* arm = spSkeleton_findBone(state.GetSkeleton(), "arm");
    const float wx = arm->worldX, wy = arm->worldY;
    struct Case {
        float dx;
        bool takesLocal;
    };
    for (const Case c : {Case{0.005f, true}, Case{50.0f, false}}) {
        {
            DS_AutoMutex lock;
            CDS_Map* m = GetDsMap(map);
            m->Clear();
            m->Add("worldX", double(wx + c.dx), nullptr);
            m->Add("worldY", double(wy), nullptr);
            m->Add("x", 7.0, nullptr);
            m->Add("y", 3.0, nullptr);
        }
        arm->x = 10;
        arm->y = 0;
        ASSERT_TRUE(state.SetBoneState("arm", map));
        EXPECT_EQ(arm->x == 7 && arm->y == 3, c.takesLocal) << c.dx;
    }
    EXPECT_FALSE(state.SetBoneState("nothing", map));
    EXPECT_FALSE(state.GetBoneData("arm", map + 1000));
    ASSERT_TRUE(state.GetBoneData("arm", map));
    {
        DS_AutoMutex lock;
        float length = 0;
        RValue key;
        SetUndefined(&key);
        ZTSetString(&key, "length");
        MapStore* s = GetDsMap(map)->Find(&key);
        FREE_RValue(&key);
        ASSERT_NE(s, nullptr);
        length = float(s->m_value.val);
        EXPECT_FLOAT_EQ(length, 40);
    }
    DestroyDsMap(map);

    // A replaced custom attachment switches every slot showing it.
    const int texture = m_sprite->GetAtlasTextureID(0);
    state.CreateAttachment("patch", "page", short(texture), 2, 2, 0.5f, 0, 1, 0.5f, 0, 0, 1, 1, 0, 0xFFFFFF, 1, false);
    state.SetAttachment("body", "patch", true);
    state.SetAttachment("empty", "patch", true);
    state.CreateAttachment("patch", "page", short(texture), 4, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0xFFFFFF, 1, true);
    ASSERT_EQ(state.m_numCustomAttachments, 1);
    EXPECT_EQ(body->attachment, state.m_customAttachments[0]);
    EXPECT_EQ(spSkeleton_findSlot(state.GetSkeleton(), "empty")->attachment, state.m_customAttachments[0]);
    EXPECT_STREQ(state.FindAttachment(nullptr, "patch", true), "patch");
    EXPECT_TRUE(state.DestroyAttachment("patch"));
    EXPECT_EQ(body->attachment, nullptr);
    EXPECT_FALSE(state.DestroyAttachment("patch"));
}

TEST_F(SkeletonStates, SlotsUnderAPointTopmostFirstAndOnMirroredSkeletons)
{
    auto slotsAt = [&](float xscale, float px, float py) {
        CDS_List list;
        m_sprite->GetSlotsAtWorldPos(nullptr, nullptr, nullptr, 0, 32, 32, xscale, 1, 0, px, py, &list);
        std::vector<std::string> names;
        for (int i = 0; i < list.Size(); ++i) names.push_back(test_support::TextOf(*list.GetValue(i)));
        return names;
    };
    using Names = std::vector<std::string>;
    // The body's square spans 22 to 42; the hand and the hitbox lie along the arm, up from (42, 32).
    EXPECT_EQ(slotsAt(1, 30, 30), Names{"body"});
    EXPECT_EQ(slotsAt(1, 39, 26), (Names{"hitbox", "hand", "body"}));
    EXPECT_EQ(slotsAt(1, 42, 36), Names{}) << "a point on an edge is outside";
    // Mirrored, the corners turn the other way round and the point still hits.
    EXPECT_EQ(slotsAt(-1, 30, 30), Names{"body"});
}

TEST_F(SkeletonStates, DrawingWritesOneColourPerSlotAndRestoresBlendStates)
{
    CSkeletonInstance state(m_sprite);
    state.SetSlotAlpha("body", 0.5f);
    state.SetAnimationTransform(0, 32, 32, 1, 1, 0, nullptr, nullptr);

    g_States.SetRenderState(eRS_SrcBlend, 2);
    m_sprite->DrawSkeleton(state.GetSkeleton(), 0xFFFFFF, 1.0f);
    std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_GE(v.size(), 6u);
    EXPECT_EQ(v[0].colour >> 24, 127u) << "slot alpha 0.5";
    EXPECT_EQ(v[0].colour & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(g_States.GetRenderState(eRS_SrcBlend), 2u) << "blend modes off: nothing written";

    Graphics::Flush();
    g_SpinePerSlotBlendmodes = true;
    m_sprite->DrawSkeleton(state.GetSkeleton(), 0xFFFFFF, 1.0f);
    EXPECT_EQ(g_States.GetRenderState(eRS_SrcBlend), 2u) << "restored after the last slot";
    unsigned src = 0, dst = 0;
    CSkeletonSprite::ConvertSpineBlend(1, false, src, dst);
    EXPECT_EQ(src, 5u);
    EXPECT_EQ(dst, 2u);
    CSkeletonSprite::ConvertSpineBlend(7, true, src, dst);
    EXPECT_EQ(src, 5u);
    EXPECT_EQ(dst, 6u);
}

TEST_F(SkeletonStates, APointAttachmentEndsTheClipOfItsSlot)
{
    CSkeletonSprite* clipped = Sprite_Data(2)->m_pSkeletonSprite;
    ASSERT_NE(clipped, nullptr);
    CSkeletonInstance state(clipped);
    state.SetAnimationTransform(0, 0, 0, 1, 1, 0, nullptr, nullptr);
    clipped->DrawSkeleton(state.GetSkeleton(), 0xFFFFFF, 1.0f);
    const std::vector<SVertexXYZCUV> v = Batch();
    ASSERT_GT(v.size(), 6u);
    float clippedReach = 0, afterReach = 0;
    for (size_t i = 0; i < v.size() - 6; ++i) clippedReach = std::max(clippedReach, std::fabs(v[i].x));
    for (size_t i = v.size() - 6; i < v.size(); ++i) afterReach = std::max(afterReach, std::fabs(v[i].x));
    EXPECT_LE(clippedReach, 5.001f) << "the slot under the clip is cut to it";
    EXPECT_FLOAT_EQ(afterReach, 10) << "the slot after the point draws whole";
}

TEST_F(SkeletonStates, ASkeletonDrawsOnTheScreen)
{
    m_sprite->Draw(nullptr, nullptr, 0, 32, 32, 1, 1, 0, 0xFFFFFF, 1.0f, nullptr);
    EXPECT_EQ(Rgb(30, 30), 0xFFFFFFu) << "inside the body";
    EXPECT_EQ(Rgb(10, 10), 0u) << "outside every slot";
}

// A skeleton built from a record outside the game data (bytes its builder owns
// and drops when it likes) draws its pages after the record is gone, and
// freeing it gives back only what it made; with one image for two atlas pages
// as well, where both pages' textures are made of that one image.
TEST_F(SkeletonStates, ASkeletonFromARecordOutsideTheGameDataKeepsItsOwnPages)
{
    const test_support::Bytes png = test_support::EncodeRGBA(4, 4, test_support::Bytes(size_t(4 * 4 * 4), 0xFF));
    for (const std::string& atlas : {Atlas(), skeleton_test::TwoPageAtlas()}) {
        SCOPED_TRACE(atlas);
        GR_Draw_Clear(0xFF000000);
        std::vector<uint8_t> record = gamedata::SkeletonBody({0, kSkeletonJson, atlas, {{4, 4, png}}});
        constexpr size_t kHead = 28;
        auto sprite = std::make_unique<CSkeletonSprite>(
            reinterpret_cast<char*>(record.data() + kHead), uint32_t(kSkeletonJson.size()), uint32_t(atlas.size()),
            uint32_t(png.size()), 4u, 4u, uint64_t(record.size() - kHead));
        ASSERT_TRUE(sprite->HasData());
        std::fill(record.begin(), record.end(), uint8_t(0));
        std::vector<uint8_t>().swap(record);
        sprite->Draw(nullptr, nullptr, 0, 32, 32, 1, 1, 0, 0xFFFFFF, 1.0f, nullptr);
        EXPECT_EQ(Rgb(30, 30), 0xFFFFFFu) << "the page drawn is the record's white image";
        sprite.reset();
    }
}

// Tear-down may forget the game data before the skeletons and textures made
// from it go: their pages still leave the data's bytes alone.
TEST_F(SkeletonStates, SkeletonsAndTexturesOfTheGameDataMayGoAfterItIsForgotten)
{
    FINALIZE_Runner_Form();
    ASSERT_EQ(g_pWADBaseAddress, nullptr);
    EXPECT_TRUE(Sprite_Delete(0));
    // The game's own pages go when the fixture unloads the game, after this.
}

TEST_F(SkeletonStates, AWornSkinOutlivesACollection)
{
    CSkeletonInstance state(m_sprite);
    const char* names[] = {"default", "missing"};
    CSkeletonSkin* skin = state.CreateSkinFromSkins("mix", names, 2);
    auto* ref = new CWeakRef();
    ref->SetReference(skin);
    skin->AddWeakReference(ref);
    AddGlobalObject(ref);

    state.SelectSkin(skin);
    EXPECT_EQ(skin->m_globalRefcount, 1);
    DoFullGC();
    EXPECT_EQ(ref->m_pTarget, skin);
    EXPECT_STREQ(state.GetSkin(), "mix");

    state.SelectSkin("default");
    DoFullGC();
    EXPECT_EQ(ref->m_pTarget, nullptr) << "taken once no state wears it";
    RemoveGlobalObject(ref);
}

namespace {

// Calls a registered built-in by name for self.
RValue Call(const char* name, CInstance* self, std::vector<RValue> args)
{
    int id = -1;
    EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
    RValue result;
    SetUndefined(&result);
    if (id >= 0 && Code_Function_IsBuiltin(id))
        the_functions[id].f_routine(result, self, self, int(args.size()), args.data());
    for (RValue& a : args) FREE_RValue(&a);
    return result;
}

RValue Num(double d)
{
    RValue v;
    MakeReal(&v, d);
    return v;
}

RValue Text(const char* text)
{
    RValue v;
    SetUndefined(&v);
    ZTSetString(&v, text);
    return v;
}

// The value as the table writes it: a number, "'text'", "[a, b]" or "<kind k>".
std::string Shown(const RValue& v)
{
    const uint32_t kind = v.kind & MASK_KIND_RVALUE;
    if (kind == VALUE_REAL || kind == VALUE_BOOL) {
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", v.val);
        return text;
    }
    if (kind == VALUE_STRING) return "'" + test_support::TextOf(v) + "'";
    if (kind == VALUE_UNDEFINED) return "undefined";
    if (kind == VALUE_ARRAY) {
        std::string out = "[";
        for (int i = 0; v.pRefArray != nullptr && i < v.pRefArray->m_length; ++i)
            out += (i > 0 ? ", " : "") + Shown(v.pRefArray->m_Array[i]);
        return out + "]";
    }
    return "<kind " + std::to_string(kind) + ">";
}

}  // namespace

TEST_F(SkeletonStates, BuiltInsDriveTheCallingInstancesSkeleton)
{
    CInstance* self = CInstance::Alloc(32, 32, 100001, -1, false);
    self->m_imageScaleX = self->m_imageScaleY = self->m_imageAlpha = 1;
    self->SetSpriteIndex(0);
    ASSERT_NE(self->m_pSkeleton, nullptr);
    CInstance* plain = CInstance::Alloc(0, 0, 100002, -1, false);
    plain->SetSpriteIndex(1);

    struct Case {
        const char* name;
        CInstance* self;
        std::vector<RValue> args;
        std::string result;
    };
    const Case kCases[] = {
        {"skeleton_animation_get", self, {}, "'wave'"},
        {"skeleton_animation_get", plain, {}, "''"},
        {"skeleton_animation_set", self, {Text("lift")}, "1"},
        // "lift" has no length and so no frames: the frame is the track's time as frames.
        {"skeleton_animation_get_frame", self, {Num(0)}, "0"},
        {"skeleton_animation_set_position", self, {Num(0), Num(0.5)}, "0"},
        {"skeleton_animation_get_frame", self, {Num(0)}, "0"},
        {"skeleton_animation_get_position", self, {Num(0)}, "-1"},
        {"skeleton_animation_set_frame", self, {Num(0), Num(4)}, "0"},
        {"skeleton_animation_get_frame", self, {Num(0)}, "4"},
        {"skeleton_animation_get_ext", self, {Num(0)}, "'lift'"},
        {"skeleton_animation_set", plain, {Text("lift")}, "0"},
        {"skeleton_animation_mix", plain, {Text("lift"), Text("wave"), Num(0.5)}, "-1"},
        {"skeleton_animation_set_ext", self, {Text("ease"), Num(2)}, "1"},
        {"skeleton_animation_get_ext", self, {Num(2)}, "'ease'"},
        {"skeleton_animation_get_duration", self, {Text("wave")}, "1"},
        {"skeleton_animation_get_frames", self, {Text("nothing")}, "0"},
        {"skeleton_animation_set", self, {Text("wave")}, "1"},
        {"skeleton_animation_set_position", self, {Num(0), Num(1.25)}, "0"},
        {"skeleton_animation_get_frame", self, {Num(0)}, "7"},
        {"skeleton_animation_set_position", self, {Num(0), Num(-0.25)}, "0"},
        {"skeleton_animation_get_frame", self, {Num(0)}, "22"},
        {"skeleton_animation_set_position", self, {Num(0), Num(INFINITY)}, "0"},
        {"skeleton_animation_get_frame", self, {Num(0)}, "0"},
        {"skeleton_animation_is_looping", self, {Num(0)}, "1"},
        {"skeleton_animation_is_finished", self, {Num(0)}, "0"},
        {"skeleton_animation_is_looping", self, {Num(9)}, "0"},
        {"skeleton_animation_get_event_frames", self, {Text("wave"), Text("step")}, "[7.5, 22.5]"},
        {"skeleton_animation_get_event_frames", self, {Text("lift"), Text("step")}, "[-1]"},
        {"skeleton_skin_get", self, {Num(0), Num(0)}, "'default'"},
        {"skeleton_skin_set", self, {Text("big"), Num(0)}, "1"},
        {"skeleton_skin_get", self, {Num(0), Num(0)}, "'big'"},
        {"skeleton_skin_set", plain, {Text("big"), Num(0)}, "-1"},
        {"skeleton_attachment_get", self, {Text("body"), Num(0)}, "'square'"},
        {"skeleton_attachment_exists", self, {Text("spr_patch")}, "0"},
        {"skeleton_attachment_set", self, {Text("empty"), Num(1)}, "1"},
        {"skeleton_attachment_get", self, {Text("empty"), Num(0)}, "'spr_patch'"},
        {"skeleton_attachment_exists", self, {Text("spr_patch")}, "1"},
        {"skeleton_attachment_exists", self, {Text("square")}, "0"},
        {"skeleton_attachment_create", self, {Text("a"), Num(0), Num(0), Num(0), Num(0), Num(1), Num(1), Num(0)}, "-1"},
        {"skeleton_attachment_create", self, {Text("b"), Num(1), Num(0), Num(2), Num(2), Num(1), Num(1), Num(0)}, "1"},
        {"skeleton_attachment_destroy", self, {Text("b")}, "undefined"},
        {"skeleton_attachment_exists", self, {Text("b")}, "0"},
        {"skeleton_slot_colour_set", self, {Text("body"), Num(0xFF), Num(0.5)}, "1"},
        {"skeleton_slot_colour_get", self, {Text("body")}, "4278190335"},
        {"skeleton_slot_alpha_get", self, {Text("body")}, "0.5"},
        {"skeleton_slot_alpha_get", plain, {Text("body")}, "-1"},
        {"skeleton_get_num_bounds", self, {}, "1"},
        {"skeleton_get_bounds", self, {Num(3)}, "[0, '']"},
        {"skeleton_collision_draw_set", self, {Num(1)}, "1"},
        {"skeleton_bone_state_get", self, {Text("nothing"), Num(0)}, "0"},
        {"draw_get_enable_skeleton_blendmodes", self, {}, "0"},
        {"draw_enable_skeleton_blendmodes", self, {Num(1)}, "-1"},
        {"draw_get_enable_skeleton_blendmodes", self, {}, "1"},
        {"draw_enable_skeleton_blendmodes", self, {Num(0)}, "-1"},
    };
    for (const Case& c : kCases) {
        RValue r = Call(c.name, c.self, c.args);
        EXPECT_EQ(Shown(r), c.result) << c.name;
        FREE_RValue(&r);
    }
    RValue bounds = Call("skeleton_get_bounds", self, {Num(0)});
    ASSERT_EQ(bounds.kind & MASK_KIND_RVALUE, uint32_t(VALUE_ARRAY));
    EXPECT_EQ(bounds.pRefArray->m_length, 10) << "four points, the name, eight coordinates";
    EXPECT_EQ(Shown(bounds.pRefArray->m_Array[1]), "'box'");
    FREE_RValue(&bounds);

    // The instance's own sprite drawn with draw_skeleton advances its own state.
    const float before = self->m_pSkeleton->GetAnimationState()->tracks[0]->trackTime;
    RValue r = Call("draw_skeleton", self, {Num(0), Text("wave"), Text("big"), Num(20), Num(32), Num(32), Num(1), Num(1),
                                            Num(0), Num(0xFFFFFF), Num(1)});
    FREE_RValue(&r);
    EXPECT_NE(self->m_pSkeleton->GetAnimationState()->tracks[0]->trackTime, before);
    Graphics::Flush();

    delete plain;
    delete self;
}

// Two-bone IK onto a target at the start of a lower bone of no length: the
// pose stays finite, and the box on that bone bounds and collides where it
// is drawn, on plain, mirrored and scaled instances at (40, 30).
TEST_F(SkeletonStates, ABoxOnAnElbowOfNoLengthCollidesWhereItIsDrawn)
{
    struct Case {
        float xscale, yscale;
        const char* minmax;
        float inX, inY, outX, outY;
    };
    const Case kCases[] = {
        {1, 1, "[50, 30, 54, 34]", 52, 32, 48, 32},
        {-1, 1, "[26, 30, 30, 34]", 28, 32, 32, 32},
        {2, 2, "[60, 30, 68, 38]", 64, 34, 58, 34},
    };
    for (const Case& c : kCases) {
        CInstance* self = CInstance::Alloc(40, 30, 100001, -1, false);
        self->m_imageScaleX = c.xscale;
        self->m_imageScaleY = c.yscale;
        self->m_imageAlpha = 1;
        self->SetSpriteIndex(4);
        ASSERT_NE(self->m_pSkeleton, nullptr);
        // Posed as drawn.
        self->m_pSkeleton->SetAnimationTransform(0, 40, 30, c.xscale, c.yscale, 0, self, nullptr);
        EXPECT_TRUE(self->Collision_Point(c.inX, c.inY, true)) << c.xscale;
        RValue box = Call("skeleton_get_minmax", self, {});
        EXPECT_EQ(Shown(box), c.minmax) << c.xscale;
        FREE_RValue(&box);
        EXPECT_FALSE(self->Collision_Point(c.outX, c.outY, true)) << c.xscale;
        const spBone* lower = spSkeleton_findBone(self->m_pSkeleton->GetSkeleton(), "lower");
        EXPECT_TRUE(std::isfinite(lower->a) && std::isfinite(lower->worldX)) << c.xscale;
        delete self;
    }
}

// A skin object holds the attachments of the skeleton it was made from: a
// state of another skeleton refuses it, and deleting the sprite it came from
// empties it, so nothing can draw from that sprite's freed atlas.
TEST_F(SkeletonStates, ASkinIsWornOnlyByItsOwnSkeletonAndGoesWithIt)
{
    CInstance* hero = CInstance::Alloc(32, 32, 100009, -1, false);
    hero->SetSpriteIndex(0);
    CInstance* other = CInstance::Alloc(32, 32, 100010, -1, false);
    other->SetSpriteIndex(2);
    ASSERT_NE(hero->m_pSkeleton, nullptr);
    ASSERT_NE(other->m_pSkeleton, nullptr);
    const char* names[] = {"big"};
    CSkeletonSkin* skin = hero->m_pSkeleton->CreateSkinFromSkins("mix", names, 1);
    const auto skinValue = [skin] {
        RValue v;
        v.pObj = skin;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    };
    const auto wear = [&](CInstance* self) {
        RValue r = Call("skeleton_skin_set", self, {skinValue(), Num(0)});
        const std::string shown = Shown(r);
        FREE_RValue(&r);
        return shown;
    };

    EXPECT_EQ(wear(other), "-1") << "made from another skeleton";
    EXPECT_STREQ(other->m_pSkeleton->GetSkin(), "default");
    EXPECT_EQ(skin->m_globalRefcount, 0);
    EXPECT_EQ(wear(hero), "1");
    EXPECT_STREQ(hero->m_pSkeleton->GetSkin(), "mix");

    ASSERT_TRUE(Sprite_Delete(0));
    EXPECT_EQ(skin->m_pSkin, nullptr) << "emptied with its skeleton";
    EXPECT_EQ(skin->m_globalRefcount, 0);
    EXPECT_EQ(wear(other), "-1");

    // The other skeleton draws its own attachments.
    CSkeletonSprite* clipped = Sprite_Data(2)->m_pSkeletonSprite;
    other->m_pSkeleton->SetAnimationTransform(0, 32, 32, 1, 1, 0, nullptr, nullptr);
    clipped->DrawSkeleton(other->m_pSkeleton->GetSkeleton(), 0xFFFFFF, 1.0f);
    EXPECT_EQ(Rgb(25, 25), 0xFFFFFFu) << "inside the slot after the point";
    EXPECT_EQ(Rgb(10, 10), 0u) << "outside every slot";
    delete other;
    delete hero;
}

namespace {

// Stands in for a script handler that runs while the runtime walks its tracks.
CInstance* g_swapSpriteOf = nullptr;
int g_swapTo = -1;

void SwapSpriteDuringApply(spAnimationState*, spEventType, spTrackEntry*, spEvent*)
{
    if (g_swapSpriteOf == nullptr) return;
    CInstance* instance = g_swapSpriteOf;
    g_swapSpriteOf = nullptr;
    instance->SetSpriteIndex(g_swapTo);
}

}  // namespace

TEST_F(SkeletonStates, ASpriteChangeInTheMiddleOfAPoseDeletesTheOldStateOnlyAfterIt)
{
    struct Case {
        const char* what;
        int newSprite;
        bool newStateExpected;
    };
    const Case kCases[] = {
        {"to a plain sprite", 1, false},
        {"to another skeleton state", 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CInstance* self = CInstance::Alloc(32, 32, 100003, -1, false);
        self->SetSpriteIndex(0);
        CSkeletonInstance* old = self->m_pSkeleton;
        ASSERT_NE(old, nullptr);
        old->GetAnimationState()->listener = SwapSpriteDuringApply;
        g_swapSpriteOf = self;
        g_swapTo = c.newSprite;
        // Setting the same index is no change; this makes the second case
        // build a fresh state of the same skeleton sprite.
        if (c.newSprite == 0) self->m_SpriteIndex = -1;
        // Half a second of "wave" passes its event key at 0.25 s.
        EXPECT_FALSE(old->SetAnimationTransform(15.0f, 10.0f, 20.0f, 1.0f, 1.0f, 0.0f, nullptr, nullptr));
        EXPECT_EQ(g_swapSpriteOf, nullptr) << "the listener did not run during the pose";
        EXPECT_EQ(self->m_pSkeleton != nullptr, c.newStateExpected);
        if (self->m_pSkeleton != nullptr) {
            EXPECT_NE(self->m_pSkeleton, old);
            EXPECT_FALSE(self->m_pSkeleton->IsPosing());
            EXPECT_TRUE(self->m_pSkeleton->SetAnimationTransform(3.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, nullptr, nullptr));
        }
        delete self;
    }
}

TEST_F(SkeletonStates, DeletingASkeletonSpriteDropsTheStatesBuiltOnIt)
{
    CInstance* shown = CInstance::Alloc(32, 32, 100004, -1, false);
    shown->SetSpriteIndex(0);
    ASSERT_NE(shown->m_pSkeleton, nullptr);
    CInstance* copy = CInstance::Alloc(0, 0, 100005, -1, false);
    copy->Assign(shown, false);
    ASSERT_NE(copy->m_pSkeleton, nullptr);
    ASSERT_NE(copy->m_pSkeleton, shown->m_pSkeleton);
    CInstance* other = CInstance::Alloc(0, 0, 100006, -1, false);
    other->SetSpriteIndex(2);
    ASSERT_NE(other->m_pSkeleton, nullptr);

    ASSERT_TRUE(Sprite_Delete(0));
    EXPECT_EQ(shown->m_pSkeleton, nullptr);
    EXPECT_EQ(copy->m_pSkeleton, nullptr) << "a copied state goes with its skeleton too";
    EXPECT_NE(other->m_pSkeleton, nullptr) << "a state of another skeleton stays";

    // The next step finds a sprite that is gone and nothing to pose.
    for (CInstance* instance : {shown, copy}) {
        EXPECT_EQ(instance->SkeletonAnimation(), nullptr);
        EXPECT_EQ(instance->GetImageNumber(), 0.0f);
        EXPECT_EQ(instance->GetImageIndex(), 0.0f);
        instance->SetPosition(40.0f, 40.0f);
        instance->Compute_BoundingBox(true);
    }
    EXPECT_TRUE(other->m_pSkeleton->SetAnimationTransform(3.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, nullptr, nullptr));
    delete other;
    delete copy;
    delete shown;
}

}  // namespace skeleton_instance_test
