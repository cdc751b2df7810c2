// The skeleton runtime on its own: reading, posing, animation with mixes and
// events, skins, world vertices, clipping and bounds. World y is up unless a
// test says otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Files/Animation/SkeletonRuntime.h"
#include "skeleton_fixture.h"

using namespace skeleton_test;

namespace {

class SkeletonRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        spBone_setYDown(0);
        const std::string atlas = Atlas();
        m_atlas = spAtlas_create(atlas.data(), int(atlas.size()), "", nullptr);
        ASSERT_NE(m_atlas, nullptr);
        m_json = spSkeletonJson_create(m_atlas);
        m_data = spSkeletonJson_readSkeletonData(m_json, kSkeletonJson.c_str());
        ASSERT_NE(m_data, nullptr) << (m_json->error ? m_json->error : "");
        m_skeleton = spSkeleton_create(m_data);
        m_mixes = spAnimationStateData_create(m_data);
        m_state = spAnimationState_create(m_mixes);
        m_state->userData = &m_heard;
        m_state->listener = [](spAnimationState* state, spEventType type, spTrackEntry*, spEvent* event) {
            auto* heard = static_cast<std::vector<std::pair<int, int>>*>(state->userData);
            if (type == SP_ANIMATION_EVENT || type == SP_ANIMATION_COMPLETE)
                heard->push_back({int(type), event != nullptr ? event->intValue : 0});
        };
        spSkeleton_setSkinByName(m_skeleton, "default");
        spSkeleton_setSlotsToSetupPose(m_skeleton);
        spSkeleton_updateWorldTransform(m_skeleton);
    }

    void TearDown() override
    {
        spAnimationState_dispose(m_state);
        spAnimationStateData_dispose(m_mixes);
        spSkeleton_dispose(m_skeleton);
        spSkeletonData_dispose(m_data);
        spSkeletonJson_dispose(m_json);
        spAtlas_dispose(m_atlas);
        spBone_setYDown(0);
    }

    spBone* Arm() const { return spSkeleton_findBone(m_skeleton, "arm"); }

    // Advances the state, poses the skeleton and updates its world.
    void Step(float seconds)
    {
        spAnimationState_update(m_state, seconds);
        spAnimationState_apply(m_state, m_skeleton);
        spSkeleton_updateWorldTransform(m_skeleton);
    }

    spAtlas* m_atlas = nullptr;
    spSkeletonJson* m_json = nullptr;
    spSkeletonData* m_data = nullptr;
    spSkeleton* m_skeleton = nullptr;
    spAnimationStateData* m_mixes = nullptr;
    spAnimationState* m_state = nullptr;
    std::vector<std::pair<int, int>> m_heard;
};

TEST_F(SkeletonRuntime, TheJsonReaderKeepsEveryPartInItsOrder)
{
    ASSERT_EQ(m_data->bonesCount, 2);
    EXPECT_STREQ(m_data->bones[1]->name, "arm");
    EXPECT_EQ(m_data->bones[1]->parent, m_data->bones[0]);
    EXPECT_FLOAT_EQ(m_data->bones[1]->length, 40);
    ASSERT_EQ(m_data->slotsCount, 5);
    const spSlotData* hand = m_data->slots[1];
    EXPECT_EQ(hand->blendMode, SP_BLEND_MODE_ADDITIVE);
    EXPECT_NEAR(hand->color.a, 128 / 255.0f, 1e-6);
    EXPECT_EQ(m_data->slots[4]->attachmentName, nullptr);
    ASSERT_EQ(m_data->skinsCount, 2);
    EXPECT_EQ(m_data->defaultSkin, m_data->skins[0]);
    ASSERT_EQ(m_data->animationsCount, 3);
    EXPECT_FLOAT_EQ(spSkeletonData_findAnimation(m_data, "wave")->duration, 1);
    const spAttachment* clip = spSkin_getAttachment(m_data->defaultSkin, 3, "clip");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->type, SP_ATTACHMENT_CLIPPING);
    EXPECT_EQ(reinterpret_cast<const spClippingAttachment*>(clip)->endSlot, hand);
    // The region found its atlas region: uvs of the 2 x 2 square at (2, 0) of a 4 x 4 page.
    const auto* square = reinterpret_cast<const spRegionAttachment*>(spSkin_getAttachment(m_data->defaultSkin, 0, "square"));
    ASSERT_NE(square, nullptr);
    EXPECT_FLOAT_EQ(square->region->u, 0.5f);
    EXPECT_FLOAT_EQ(square->region->v2, 0.5f);
}

TEST_F(SkeletonRuntime, BadTextsFailWithAReasonAndNoData)
{
    struct Case {
        const char* what;
        std::string json;
        const char* error;
    };
    const Case kCases[] = {
        {"not JSON", "{\"bones\": [", "Invalid skeleton JSON: "},
        {"unknown parent", R"({"bones": [{"name": "a", "parent": "b"}]})", "Parent bone not found: b"},
        {"slot on a missing bone", R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "x"}]})",
         "Slot bone not found: x"},
        {"region missing from the atlas", R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
          "skins": {"default": {"s": {"r": {"path": "nowhere"}}}}})", "Region not found: nowhere"},
        {"weighted vertex on a missing bone", R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
          "skins": {"default": {"s": {"b": {"type": "boundingbox", "vertexCount": 1, "vertices": [1, 7, 0, 0, 1]}}}}})",
         "Vertex bone out of range: b"},
        {"mesh triangle past its vertices", R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
          "skins": {"default": {"s": {"m": {"type": "mesh", "path": "square", "uvs": [0, 0, 1, 0, 1, 1],
          "vertices": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 3]}}}}})", "Mesh triangle index out of range: m"},
        {"event key of no event", R"({"animations": {"a": {"events": [{"time": 0, "name": "nope"}]}}})",
         "Event not found: nope"},
    };
    for (const Case& c : kCases) {
        spSkeletonJson* json = spSkeletonJson_create(m_atlas);
        EXPECT_EQ(spSkeletonJson_readSkeletonData(json, c.json.c_str()), nullptr) << c.what;
        ASSERT_NE(json->error, nullptr) << c.what;
        EXPECT_EQ(std::string(json->error).rfind(c.error, 0), 0u) << c.what << ": " << json->error;
        spSkeletonJson_dispose(json);
    }
}

// An empty key list keys nothing: the rest of the animation and the skeleton stand.
TEST_F(SkeletonRuntime, EmptyKeyListsKeyNothing)
{
    const std::string text = R"({"bones": [{"name": "root"}, {"name": "arm", "parent": "root"}],
      "slots": [{"name": "hand", "bone": "arm"}], "events": {"step": {}},
      "animations": {
        "none": {"bones": {"arm": {"rotate": [], "translate": [], "scale": [], "shear": []}},
                 "slots": {"hand": {"attachment": [], "color": []}}, "events": []},
        "some": {"bones": {"arm": {"rotate": [], "translate": [{"time": 0, "x": 5}, {"time": 2, "x": 5}]}},
                 "slots": {"hand": {"color": []}}, "events": []}
      }})";
    spSkeletonJson* json = spSkeletonJson_create(m_atlas);
    spSkeletonData* data = spSkeletonJson_readSkeletonData(json, text.c_str());
    ASSERT_NE(data, nullptr) << json->error;
    spAnimation* none = spSkeletonData_findAnimation(data, "none");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->timelinesCount, 0);
    EXPECT_EQ(none->duration, 0);
    spAnimation* some = spSkeletonData_findAnimation(data, "some");
    ASSERT_NE(some, nullptr);
    EXPECT_EQ(some->timelinesCount, 1);
    EXPECT_EQ(some->duration, 2);
    // Both play.
    spSkeleton* skeleton = spSkeleton_create(data);
    spAnimationStateData* mixes = spAnimationStateData_create(data);
    spAnimationState* state = spAnimationState_create(mixes);
    spAnimationState_setAnimation(state, 0, none, 1);
    spAnimationState_setAnimation(state, 1, some, 1);
    spAnimationState_update(state, 3);
    spAnimationState_apply(state, skeleton);
    EXPECT_FLOAT_EQ(spSkeleton_findBone(skeleton, "arm")->x, 5);
    spAnimationState_dispose(state);
    spAnimationStateData_dispose(mixes);
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
    spSkeletonJson_dispose(json);
}

// Numbers past what their field holds: integers saturate at the int range,
// counts and indices out of range are refused, reals too large for a float
// are not taken.
TEST_F(SkeletonRuntime, NumbersOutsideTheirFieldsAreCheckedBeforeConversion)
{
    const std::string text = R"({"bones": [{"name": "a", "x": 1e300, "length": 3}], "slots": [{"name": "s", "bone": "a"}],
      "events": {"big": {"int": 1e300}, "small": {"int": -1e300}, "wide": {"int": 30000000000}},
      "skins": {"default": {"s": {"m": {"type": "mesh", "path": "square", "hull": 1073741824,
        "uvs": [0, 0, 1, 0, 1, 1], "vertices": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2]}}}}})";
    spSkeletonJson* json = spSkeletonJson_create(m_atlas);
    spSkeletonData* data = spSkeletonJson_readSkeletonData(json, text.c_str());
    ASSERT_NE(data, nullptr) << json->error;
    EXPECT_EQ(data->bones[0]->x, 0) << "not a float: the default";
    EXPECT_EQ(data->bones[0]->length, 3);
    EXPECT_EQ(spSkeletonData_findEvent(data, "big")->intValue, INT32_MAX);
    EXPECT_EQ(spSkeletonData_findEvent(data, "small")->intValue, INT32_MIN);
    EXPECT_EQ(spSkeletonData_findEvent(data, "wide")->intValue, INT32_MAX);
    const auto* mesh = reinterpret_cast<const spMeshAttachment*>(spSkin_getAttachment(data->defaultSkin, 0, "m"));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->hullLength, 6) << "the hull holds at most every vertex";
    spSkeletonData_dispose(data);
    spSkeletonJson_dispose(json);

    struct Case {
        const char* what;
        const char* attachment;
        const char* error;
    };
    const Case kCases[] = {
        {"vertex count", R"({"type": "boundingbox", "vertexCount": 1e300, "vertices": [0, 0]})", "Vertex count out of range: b"},
        {"weighted bone count", R"({"type": "boundingbox", "vertexCount": 1, "vertices": [1e30, 0, 0, 0, 1]})",
         "Vertices do not match the vertex count: b"},
        {"weighted bone", R"({"type": "boundingbox", "vertexCount": 1, "vertices": [1, 3e9, 0, 0, 1]})",
         "Vertex bone out of range: b"},
        {"triangle", R"({"type": "mesh", "path": "square", "uvs": [0, 0, 1, 0, 1, 1], "vertices": [0, 0, 1, 0, 1, 1],
          "triangles": [0, 1, 1e20]})", "Mesh triangle index out of range: b"},
    };
    for (const Case& c : kCases) {
        const std::string bad = std::string(R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
          "skins": {"default": {"s": {"b": )") + c.attachment + "}}}}";
        spSkeletonJson* reader = spSkeletonJson_create(m_atlas);
        EXPECT_EQ(spSkeletonJson_readSkeletonData(reader, bad.c_str()), nullptr) << c.what;
        ASSERT_NE(reader->error, nullptr) << c.what;
        EXPECT_STREQ(reader->error, c.error) << c.what;
        spSkeletonJson_dispose(reader);
    }
}

TEST_F(SkeletonRuntime, TheTextBehindTheTopLevelValueIsNotRead)
{
    const std::string text = R"({"bones": [{"name": "only"}]} this is the atlas text)";
    spSkeletonJson* json = spSkeletonJson_create(m_atlas);
    spSkeletonData* data = spSkeletonJson_readSkeletonDataWithLength(json, text.data(), text.size());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->bonesCount, 1);
    spSkeletonData_dispose(data);
    spSkeletonJson_dispose(json);
}

TEST_F(SkeletonRuntime, TheSetupPoseIsWorldTransformedUpOrDown)
{
    struct Case {
        int yDown;
        float tipX, tipY, rotation;
    };
    // The arm's tip (40 along it) lies straight above its start, or below with y down.
    for (const Case c : {Case{0, 10, 40, 90}, Case{1, 10, -40, -90}}) {
        spBone_setYDown(c.yDown);
        spSkeleton_updateWorldTransform(m_skeleton);
        float x = 0, y = 0;
        spBone_localToWorld(Arm(), 40, 0, &x, &y);
        EXPECT_NEAR(x, c.tipX, 1e-4) << c.yDown;
        EXPECT_NEAR(y, c.tipY, 1e-4) << c.yDown;
        EXPECT_NEAR(spBone_getWorldRotationX(Arm()), c.rotation, 1e-4);
        EXPECT_NEAR(spBone_getWorldScaleX(Arm()), 1, 1e-6);
        float lx = 0, ly = 0;
        spBone_worldToLocal(Arm(), x, y, &lx, &ly);
        EXPECT_NEAR(lx, 40, 1e-4);
        EXPECT_NEAR(ly, 0, 1e-4);
    }
}

TEST_F(SkeletonRuntime, KeysPoseBonesAndSlotsAtChosenTimes)
{
    spAnimationState_setAnimationByName(m_state, 0, "wave", 0);
    struct Case {
        float at;  // track time after the step
        float rotation, x;
        bool handShown;
        float grey;
    };
    // Rotation is linear, translation stepped, the hand goes at 0.5 s, its colour fades.
    const Case kCases[] = {{0, 90, 10, true, 1},       {0.25f, 112.5f, 10, true, 0.75f},
                           {0.5f, 135, 20, false, 0.5f}, {1, 180, 20, false, 0},
                           {3, 180, 20, false, 0}};
    float now = 0;
    for (const Case& c : kCases) {
        Step(c.at - now);
        now = c.at;
        EXPECT_NEAR(Arm()->rotation, c.rotation, 1e-3) << c.at;
        EXPECT_NEAR(Arm()->x, c.x, 1e-4) << c.at;
        const spSlot* hand = spSkeleton_findSlot(m_skeleton, "hand");
        EXPECT_EQ(hand->attachment != nullptr, c.handShown) << c.at;
        EXPECT_NEAR(hand->color.r, c.grey, 1e-4) << c.at;
    }
}

TEST_F(SkeletonRuntime, ABezierKeyEasesIn)
{
    spAnimationState_setAnimationByName(m_state, 0, "ease", 0);
    Step(0.5f);
    // Half the time gives well under half the turn on an ease-in curve, and the end is exact.
    EXPECT_GT(Arm()->rotation, 90.0f);
    EXPECT_LT(Arm()->rotation, 90.0f + 45 * 0.6f);
    Step(0.5f);
    EXPECT_NEAR(Arm()->rotation, 180, 1e-3);
}

TEST_F(SkeletonRuntime, MixesCrossfadeByTheirWeight)
{
    spAnimationStateData_setMixByName(m_mixes, "wave", "lift", 0.4f);
    EXPECT_FLOAT_EQ(spAnimationStateData_getMix(m_mixes, spSkeletonData_findAnimation(m_data, "wave"),
                                                spSkeletonData_findAnimation(m_data, "lift")),
                    0.4f);
    spAnimationState_setAnimationByName(m_state, 0, "wave", 1);
    Step(0);
    spTrackEntry* lift = spAnimationState_setAnimationByName(m_state, 0, "lift", 1);
    ASSERT_NE(lift, nullptr);
    EXPECT_NE(lift->mixingFrom, nullptr);
    // Halfway: wave (18 at 0.2 s) and lift (-90) weigh half each over the setup 90.
    Step(0.2f);
    EXPECT_NEAR(Arm()->rotation, 90 + 0.5f * 18 + 0.5f * -90, 1e-3);
    // Past the mix only lift counts; the faded entry goes with the next update.
    Step(0.3f);
    EXPECT_NEAR(Arm()->rotation, 0, 1e-3);
    Step(0);
    EXPECT_EQ(spAnimationState_getCurrent(m_state, 0)->mixingFrom, nullptr);
    // An empty animation mixes back to the setup pose.
    spAnimationState_setEmptyAnimation(m_state, 0, 0.4f);
    Step(0.2f);
    EXPECT_NEAR(Arm()->rotation, 45, 1e-3);
    Step(0.3f);
    EXPECT_NEAR(Arm()->rotation, 90, 1e-3);
    // The finished empty entry leaves the track; clearing an empty track does nothing.
    Step(0);
    EXPECT_NEAR(Arm()->rotation, 90, 1e-3);
    EXPECT_EQ(spAnimationState_getCurrent(m_state, 0), nullptr);
    spAnimationState_clearTrack(m_state, 0);
    spAnimationState_clearTrack(m_state, 7);
}

TEST_F(SkeletonRuntime, AHigherTrackBlendsOverTheOneBelow)
{
    spAnimationState_setAnimationByName(m_state, 0, "wave", 1);
    spTrackEntry* top = spAnimationState_setAnimationByName(m_state, 1, "lift", 1);
    ASSERT_NE(top, nullptr);
    top->alpha = 0.5f;
    Step(0.5f);
    // wave gives 135; lift pulls half-way towards 0.
    EXPECT_NEAR(Arm()->rotation, 67.5f, 1e-3);
    EXPECT_NEAR(Arm()->x, 20, 1e-4);
}

TEST_F(SkeletonRuntime, EventKeysFireInTimeOrderAcrossLoops)
{
    spAnimationState_setAnimationByName(m_state, 0, "wave", 1);
    const std::pair<int, int> first{SP_ANIMATION_EVENT, 1}, second{SP_ANIMATION_EVENT, 2};
    const std::pair<int, int> complete{SP_ANIMATION_COMPLETE, 0};
    struct Case {
        float step;
        std::vector<std::pair<int, int>> heard;
    };
    const Case kCases[] = {
        {0, {}},
        {0.3f, {first}},
        {0.5f, {second}},
        {0.5f, {complete, first}},  // 0.8 to 1.3: the loop wraps
        {0.1f, {}},
        {2.0f, {second, complete, first, second, complete, first}},  // 1.4 to 3.4: two wraps in one step
    };
    for (const Case& c : kCases) {
        m_heard.clear();
        Step(c.step);
        EXPECT_EQ(m_heard, c.heard) << "step " << c.step;
    }
}

// "wave" keys 1 at 0.25 s and 2 at 0.75 s. A track passes the same keys and
// loop ends wherever its time lies, below 0 too (after backward play), and a
// backward step passes them in its own order: keys going down, the loop point
// at each cycle's start.
TEST_F(SkeletonRuntime, EventsFireAsTheTrackPassesThemWhereverItsTimeLies)
{
    const std::pair<int, int> first{SP_ANIMATION_EVENT, 1}, second{SP_ANIMATION_EVENT, 2};
    const std::pair<int, int> complete{SP_ANIMATION_COMPLETE, 0};
    using Heard = std::vector<std::pair<int, int>>;
    struct Case {
        const char* what;
        bool loop;
        float start;  // the track time the steps start from
        std::vector<float> steps;
        Heard heard;
    };
    const Case kCases[] = {
        {"forward from 1 to 3.1", true, 1, {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f},
         {first, second, complete, first, second, complete}},
        {"forward from -2 to 0.1", true, -2, {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f},
         {first, second, complete, first, second, complete}},
        {"forward from -2 to 0.1 at once", true, -2, {2.1f}, {first, second, complete, first, second, complete}},
        {"back from 0.3 to -0.3", true, 0.3f, {-0.6f}, {first, complete, second}},
        {"back from -0.3 to -2.3", true, -0.3f, {-0.5f, -0.5f, -0.5f, -0.5f},
         {first, complete, second, first, complete, second}},
        {"back from 1 to 0.9 leaves the loop end behind", true, 1, {-0.1f}, {}},
        {"a single play back from its end", false, 1.2f, {-0.7f, -0.5f}, {second, first}},
        {"a single play forward to its end", false, 0.5f, {0.7f}, {second, complete}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        spTrackEntry* e = spAnimationState_setAnimationByName(m_state, 0, "wave", c.loop);
        ASSERT_NE(e, nullptr);
        Step(c.start);
        m_heard.clear();
        for (const float step : c.steps) Step(step);
        EXPECT_EQ(m_heard, c.heard);
    }
}

TEST_F(SkeletonRuntime, EveryLoopCycleAnApplyCrossesFiresItsEvents)
{
    spAnimationState_setAnimationByName(m_state, 0, "wave", 1);
    Step(0);
    m_heard.clear();
    // From 0 to 20.5: twenty whole cycles and the first key of the next.
    Step(20.5f);
    int events = 0, completes = 0;
    for (const auto& [type, value] : m_heard) (type == SP_ANIMATION_EVENT ? events : completes) += 1;
    EXPECT_EQ(events, 41);
    EXPECT_EQ(completes, 20);
    ASSERT_FALSE(m_heard.empty());
    EXPECT_EQ(m_heard.front(), (std::pair<int, int>{SP_ANIMATION_EVENT, 1}));
    EXPECT_EQ(m_heard.back(), (std::pair<int, int>{SP_ANIMATION_EVENT, 1}));
}

// "wave" turns the arm from 90 to 180 over its second; played backwards
// through its start it goes on from its end, and a single play holds.
TEST_F(SkeletonRuntime, APlayBackwardsWrapsALoopThroughItsStart)
{
    struct Case {
        const char* what;
        const char* animation;
        bool loop;
        float stateScale, entryScale;
        std::vector<float> steps;
        float time, rotation;
    };
    const Case kCases[] = {
        {"a step back past the start", "wave", true, 1, 1, {0.25f, -0.5f}, 0.75f, 157.5f},
        {"a negative time scale on the state", "wave", true, -1, 1, {0.25f}, 0.75f, 157.5f},
        {"a negative time scale on the entry", "wave", true, 1, -1, {1.25f}, 0.75f, 157.5f},
        {"many loops back", "wave", true, 1, 1, {-10.25f}, 0.75f, 157.5f},
        // "lift" holds the arm at 0 from its only key.
        {"a single play held at its start", "lift", false, 1, 1, {-0.25f}, 0, 0},
    };
    for (const Case& c : kCases) {
        spTrackEntry* e = spAnimationState_setAnimationByName(m_state, 0, c.animation, c.loop);
        ASSERT_NE(e, nullptr);
        m_state->timeScale = c.stateScale;
        e->timeScale = c.entryScale;
        for (const float step : c.steps) Step(step);
        EXPECT_NEAR(spTrackEntry_getAnimationTime(e), c.time, 1e-5) << c.what;
        EXPECT_NEAR(Arm()->rotation, c.rotation, 1e-3) << c.what;
        m_state->timeScale = 1;
    }
    // Frame by frame back through the loop point: every pose is the one of its time.
    spAnimationState_setAnimationByName(m_state, 0, "wave", 1);
    Step(0.05f);
    for (int frame = 0; frame < 60; ++frame) {
        Step(-1.0f / 30);
        const float time = std::fmod(0.05f - float(frame + 1) / 30 + 2, 1.0f);
        EXPECT_NEAR(Arm()->rotation, 90 + 90 * time, 2e-3) << "frame " << frame;
    }
}

TEST_F(SkeletonRuntime, ACrossfadeFadesInWhicheverWayTheTracksPlay)
{
    spAnimationStateData_setMixByName(m_mixes, "wave", "lift", 0.5f);
    spAnimationState_setAnimationByName(m_state, 0, "wave", 1);
    Step(0.25f);
    spAnimationState_setAnimationByName(m_state, 0, "lift", 1);
    // Halfway back: wave (at 0 s, the setup 90) and lift (0) weigh half each.
    Step(-0.25f);
    EXPECT_NEAR(Arm()->rotation, 45, 1e-3);
    Step(-0.5f);
    EXPECT_NEAR(Arm()->rotation, 0, 1e-3);
    Step(-0.1f);
    EXPECT_EQ(spAnimationState_getCurrent(m_state, 0)->mixingFrom, nullptr) << "the fade ended";
}

// A loop far shorter than a frame ("blink", 1e-20 s, on track 1 beside a
// plain one): one apply passes some 10^20 of its cycles and must still
// return, with no more than the capped 2^16 events and completions.
TEST(SkeletonRuntimeLoops, ALoopFarShorterThanAFrameGivesOneApplyTheCappedNotices)
{
    const std::string json = R"({"bones": [{"name": "root"}, {"name": "arm", "parent": "root", "length": 10}],
     "events": {"tick": {"int": 1}},
     "animations": {
      "walk": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]}},
               "events": [{"time": 0.5, "name": "tick"}]},
      "blink": {"events": [{"time": 1e-20, "name": "tick"}]}}})";
    const std::string atlas = Atlas();
    spAtlas* a = spAtlas_create(atlas.data(), int(atlas.size()), "", nullptr);
    spSkeletonJson* reader = spSkeletonJson_create(a);
    spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, json.c_str());
    ASSERT_NE(data, nullptr) << (reader->error ? reader->error : "");
    spSkeleton* skeleton = spSkeleton_create(data);
    spAnimationStateData* mixes = spAnimationStateData_create(data);
    spAnimationState* state = spAnimationState_create(mixes);
    int notices = 0;
    state->userData = &notices;
    state->listener = [](spAnimationState* s, spEventType type, spTrackEntry* entry, spEvent*) {
        if (entry->trackIndex == 1 && (type == SP_ANIMATION_EVENT || type == SP_ANIMATION_COMPLETE))
            ++*static_cast<int*>(s->userData);
    };
    spAnimationState_setAnimationByName(state, 0, "walk", 1);
    spTrackEntry* blink = spAnimationState_setAnimationByName(state, 1, "blink", 1);
    ASSERT_NE(blink, nullptr);
    ASSERT_GT(blink->animation->duration, 0);
    ASSERT_LT(blink->animation->duration, 1e-19f);
    for (const float step : {1.0f, 1.0f / 30, 100.0f}) {
        notices = 0;
        spAnimationState_update(state, step);
        spAnimationState_apply(state, skeleton);
        EXPECT_GT(notices, 0) << step;
        EXPECT_LE(notices, 1 << 16) << step;
    }
    spAnimationState_dispose(state);
    spAnimationStateData_dispose(mixes);
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
    spSkeletonJson_dispose(reader);
    spAtlas_dispose(a);
}

TEST_F(SkeletonRuntime, SkinsSwapTheAttachmentsOfTheirNames)
{
    const spSlot* body = spSkeleton_findSlot(m_skeleton, "body");
    const auto* square = reinterpret_cast<const spRegionAttachment*>(body->attachment);
    ASSERT_NE(square, nullptr);
    EXPECT_FLOAT_EQ(square->width, 20);
    EXPECT_EQ(spSkeleton_setSkinByName(m_skeleton, "missing"), 0);
    EXPECT_EQ(spSkeleton_setSkinByName(m_skeleton, "big"), 1);
    EXPECT_FLOAT_EQ(reinterpret_cast<const spRegionAttachment*>(body->attachment)->width, 30);
    // A skin made of copies holds the attachments of both.
    spSkin* both = spSkin_create("both");
    spSkin_copySkin(both, m_data->defaultSkin);
    spSkin_copySkin(both, spSkeletonData_findSkin(m_data, "big"));
    EXPECT_FLOAT_EQ(reinterpret_cast<const spRegionAttachment*>(spSkin_getAttachment(both, 0, "square"))->width, 30);
    EXPECT_NE(spSkin_getAttachment(both, 2, "box"), nullptr);
    spSkin_dispose(both);
    // The data's own skins still hold theirs.
    EXPECT_NE(spSkin_getAttachment(m_data->defaultSkin, 2, "box"), nullptr);
}

TEST_F(SkeletonRuntime, RegionCornersFollowTheirBone)
{
    float corners[8] = {};
    auto* hand = reinterpret_cast<spRegionAttachment*>(spSkeleton_findSlot(m_skeleton, "hand")->attachment);
    spRegionAttachment_computeWorldVertices(hand, Arm(), corners, 0, 2);
    // 10 x 10 centred 5 along the arm, which points up from (10, 0): bottom-left
    // of the square in arm space is (0, -5), i.e. (15, 0) in the world.
    const float want[8] = {15, 0, 5, 0, 5, 10, 15, 10};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(corners[i], want[i], 1e-4) << i;
    EXPECT_FLOAT_EQ(hand->uvs[0], 0.5f);  // bottom-left: u, v2
    EXPECT_FLOAT_EQ(hand->uvs[1], 0.5f);
}

TEST_F(SkeletonRuntime, ClippingKeepsOnlyWhatLiesInsideAConcavePolygon)
{
    spSlot* mask = spSkeleton_findSlot(m_skeleton, "mask");
    spSkeletonClipping* clipper = spSkeletonClipping_create();
    EXPECT_GT(spSkeletonClipping_clipStart(clipper, mask, reinterpret_cast<spClippingAttachment*>(mask->attachment)), 0);
    EXPECT_TRUE(spSkeletonClipping_isClipping(clipper));
    // A quad from (-10, -10) to (30, 30), uvs 0..1 across it, as two triangles.
    const float quad[8] = {-10, -10, 30, -10, 30, 30, -10, 30};
    const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const unsigned short triangles[6] = {0, 1, 2, 2, 3, 0};
    spSkeletonClipping_clipTriangles(clipper, quad, 8, triangles, 6, uvs, 2);
    double area = 0;
    for (int t = 0; t < clipper->clippedTrianglesCount; t += 3) {
        const float* a = clipper->clippedVertices + 2 * clipper->clippedTriangles[t];
        const float* b = clipper->clippedVertices + 2 * clipper->clippedTriangles[t + 1];
        const float* c = clipper->clippedVertices + 2 * clipper->clippedTriangles[t + 2];
        area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
    }
    EXPECT_NEAR(area, 300, 1e-2);  // the L: 20 x 20 less its 10 x 10 corner
    for (int v = 0; v < clipper->clippedVerticesCount; v += 2) {
        const float x = clipper->clippedVertices[v], y = clipper->clippedVertices[v + 1];
        EXPECT_FALSE(x > 10.001f && y > 10.001f) << x << ", " << y;
        EXPECT_NEAR(clipper->clippedUVs[v], (x + 10) / 40, 1e-4);
        EXPECT_NEAR(clipper->clippedUVs[v + 1], (y + 10) / 40, 1e-4);
    }
    // Indices past the vertices are passed over.
    const unsigned short bad[3] = {0, 1, 9};
    spSkeletonClipping_clipTriangles(clipper, quad, 8, bad, 3, uvs, 2);
    EXPECT_EQ(clipper->clippedTrianglesCount, 0);
    // Clipping ends at the end slot, not before.
    spSkeletonClipping_clipEnd(clipper, spSkeleton_findSlot(m_skeleton, "body"));
    EXPECT_TRUE(spSkeletonClipping_isClipping(clipper));
    spSkeletonClipping_clipEnd(clipper, spSkeleton_findSlot(m_skeleton, "hand"));
    EXPECT_FALSE(spSkeletonClipping_isClipping(clipper));
    spSkeletonClipping_dispose(clipper);
}

TEST_F(SkeletonRuntime, BoundsAnswerBoxPointAndSegment)
{
    spSkeletonBounds* bounds = spSkeletonBounds_create();
    spSkeletonBounds_update(bounds, m_skeleton, 1);
    ASSERT_EQ(bounds->count, 1);
    // The box runs up the arm: x 5..15, y 0..20.
    EXPECT_NEAR(bounds->minX, 5, 1e-4);
    EXPECT_NEAR(bounds->maxX, 15, 1e-4);
    EXPECT_NEAR(bounds->minY, 0, 1e-4);
    EXPECT_NEAR(bounds->maxY, 20, 1e-4);
    struct Case {
        float x1, y1, x2, y2;
        bool point, segment;  // the first point inside; the segment crossing an edge
    };
    const Case kCases[] = {
        {10, 10, 10, 11, true, false},
        {0, 10, 30, 10, false, true},
        {0, 30, 30, 30, false, false},
        {14, 19, 14, 25, true, true},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(spSkeletonBounds_containsPoint(bounds, c.x1, c.y1) != nullptr, c.point) << c.x1 << "," << c.y1;
        EXPECT_EQ(spSkeletonBounds_intersectsSegment(bounds, c.x1, c.y1, c.x2, c.y2) != nullptr, c.segment)
            << c.x1 << "," << c.y1;
    }
    // Without its attachment the slot adds no polygon.
    spSkeleton_findSlot(m_skeleton, "hitbox")->attachment = nullptr;
    spSkeletonBounds_update(bounds, m_skeleton, 1);
    EXPECT_EQ(bounds->count, 0);
    EXPECT_EQ(spSkeletonBounds_containsPoint(bounds, 10, 10), nullptr);
    spSkeletonBounds_dispose(bounds);
}

TEST_F(SkeletonRuntime, AtlasTextsOfBothFormsAreRead)
{
    const std::string text = TwoPageAtlas();
    spAtlas* atlas = spAtlas_create(text.data(), int(text.size()), "", nullptr);
    ASSERT_NE(atlas, nullptr);
    ASSERT_NE(atlas->pages, nullptr);
    ASSERT_NE(atlas->pages->next, nullptr);
    EXPECT_STREQ(atlas->pages->next->name, "two.png");
    EXPECT_EQ(atlas->pages->next->premultipliedAlpha, 1);
    const spAtlasRegion* other = spAtlas_findRegion(atlas, "other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->page, atlas->pages->next);
    EXPECT_EQ(other->rotate, 1);
    EXPECT_EQ(other->originalWidth, 8);
    spAtlas_dispose(atlas);
    // Positions and sizes at the ends of the int range: the far edge is summed wide.
    const std::string far = "page.png\nsize: 4,4\nedge\nxy: 2147483647, 2147483647\nsize: 2147483647, 2\nrotate: true\n";
    spAtlas* wide = spAtlas_create(far.data(), int(far.size()), "", nullptr);
    ASSERT_NE(wide, nullptr);
    const spAtlasRegion* edge = spAtlas_findRegion(wide, "edge");
    ASSERT_NE(edge, nullptr);
    EXPECT_FLOAT_EQ(edge->u2, (2147483647.0f + 2.0f) / 4.0f);
    EXPECT_FLOAT_EQ(edge->v2, (2147483647.0f + 2147483647.0f) / 4.0f);
    spAtlas_dispose(wide);
    // A value before any page name is no atlas.
    const std::string bad = "size: 4,4\npage.png\n";
    EXPECT_EQ(spAtlas_create(bad.data(), int(bad.size()), "", nullptr), nullptr);
}

}  // namespace

namespace {

// A root turned 90 degrees and scaled 2 (mirrored along its length when
// rootScaleX is negative), and a child of each inheritance mode, turned 30
// degrees itself.
struct ModePose {
    float rotation, scaleX, scaleY;
    bool reflected;  // mirrored against the skeleton's own frame
};

ModePose ChildPose(const char* mode, int yDown, int rootScaleX = 2)
{
    spBone_setYDown(yDown);
    const std::string json = std::string(R"({"bones": [
      {"name": "root", "rotation": 90, "scaleX": )") + std::to_string(rootScaleX) + R"(, "scaleY": 2},
      {"name": "child", "parent": "root", "rotation": 30, "transform": ")" + mode + R"("}]})";
    spSkeletonJson* reader = spSkeletonJson_create(nullptr);
    spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, json.c_str());
    EXPECT_NE(data, nullptr) << mode;
    ModePose pose{};
    if (data != nullptr) {
        spSkeleton* skeleton = spSkeleton_create(data);
        spSkeleton_updateWorldTransform(skeleton);
        const spBone* child = spSkeleton_findBone(skeleton, "child");
        pose = {spBone_getWorldRotationX(child), spBone_getWorldScaleX(child), spBone_getWorldScaleY(child),
                (child->a * child->d - child->b * child->c < 0) != (yDown != 0)};
        spSkeleton_dispose(skeleton);
        spSkeletonData_dispose(data);
    }
    spSkeletonJson_dispose(reader);
    spBone_setYDown(0);
    return pose;
}

}  // namespace

TEST(SkeletonTransformModes, ChildrenTakeOnlyWhatTheirModeInherits)
{
    struct Case {
        const char* mode;
        float rotation, scaleX, scaleY;
        bool reflectedUnderAMirror;  // under a root mirrored along its length
    };
    const Case kCases[] = {
        {"normal", 120, 2, 2, true},
        {"onlyTranslation", 30, 1, 1, false},
        // The parent's rotation is taken out; its scales stay.
        {"noRotationOrReflection", 30, 2, 2, false},
        // The parent's rotation stays; its scales are taken out.
        {"noScale", 120, 1, 1, true},
        {"noScaleOrReflection", 120, 1, 1, false},
    };
    // With y down every pose is the mirror image: the same scales, the turn the other way.
    for (const int yDown : {0, 1}) {
        for (const Case& c : kCases) {
            const ModePose p = ChildPose(c.mode, yDown);
            const float rotation = yDown ? -c.rotation : c.rotation;
            EXPECT_NEAR(std::remainder(p.rotation - rotation, 360.0f), 0, 0.01f) << c.mode << " y down " << yDown;
            EXPECT_NEAR(p.scaleX, c.scaleX, 0.01f) << c.mode << " y down " << yDown;
            EXPECT_NEAR(p.scaleY, c.scaleY, 0.01f) << c.mode << " y down " << yDown;
            EXPECT_FALSE(p.reflected) << c.mode << " y down " << yDown;
            EXPECT_EQ(ChildPose(c.mode, yDown, -2).reflected, c.reflectedUnderAMirror) << c.mode << " y down " << yDown;
        }
    }
}

// Random walks over a track, checked against an independent count of the
// points each move passes: key k of cycle c lies at c * d + k, a loop point
// at each c * d. A move forward passes (last, now] and raises the loop ends
// there; a move back passes [now, last) and raises the loop starts. Where a
// cycle's end key, its loop point and the next cycle's first key coincide,
// a forward move passes them in that order and a move back the other way. A
// single play has one cycle and completes going forward only.
TEST(SkeletonRuntimeLoops, RandomWalksRaiseEveryPointTheyPassOnceEitherWay)
{
    // "beat": keys at 0, 0.25, 0.5 and at its end, 1 s. "still": one key at 0, no length.
    const std::string json = R"({"bones": [{"name": "root"}],
     "events": {"tick": {"int": 0}},
     "animations": {
      "beat": {"events": [{"time": 0, "name": "tick", "int": 0}, {"time": 0.25, "name": "tick", "int": 25},
                          {"time": 0.5, "name": "tick", "int": 50}, {"time": 1, "name": "tick", "int": 100}]},
      "still": {"events": [{"time": 0, "name": "tick", "int": 0}]}}})";
    // Disposes what it holds however the test ends.
    struct Runtime {
        spAtlas* atlas = nullptr;
        spSkeletonJson* reader = nullptr;
        spSkeletonData* data = nullptr;
        spSkeleton* skeleton = nullptr;
        spAnimationStateData* mixes = nullptr;
        spAnimationState* state = nullptr;
        ~Runtime()
        {
            spAnimationState_dispose(state);
            spAnimationStateData_dispose(mixes);
            spSkeleton_dispose(skeleton);
            spSkeletonData_dispose(data);
            spSkeletonJson_dispose(reader);
            spAtlas_dispose(atlas);
        }
    } r;
    const std::string atlas = Atlas();
    r.atlas = spAtlas_create(atlas.data(), int(atlas.size()), "", nullptr);
    r.reader = spSkeletonJson_create(r.atlas);
    r.data = spSkeletonJson_readSkeletonData(r.reader, json.c_str());
    ASSERT_NE(r.data, nullptr) << (r.reader->error ? r.reader->error : "");
    r.skeleton = spSkeleton_create(r.data);
    r.mixes = spAnimationStateData_create(r.data);
    r.state = spAnimationState_create(r.mixes);
    spAnimationState* state = r.state;
    std::vector<int> heard;  // event values; -1 a completion
    state->userData = &heard;
    state->listener = [](spAnimationState* s, spEventType type, spTrackEntry*, spEvent* event) {
        auto* into = static_cast<std::vector<int>*>(s->userData);
        if (type == SP_ANIMATION_EVENT) into->push_back(event->intValue);
        if (type == SP_ANIMATION_COMPLETE) into->push_back(-1);
    };

    struct Point {
        double time;
        int rank;  // order among points at one time, going forward
        int value;
    };
    const auto passed = [](const char* animation, bool loop, double last, double now) {
        const bool beat = std::string(animation) == "beat";
        const double d = beat ? 1 : 0;
        const std::vector<double> keys = beat ? std::vector<double>{0, 0.25, 0.5, 1} : std::vector<double>{0};
        std::vector<Point> all;
        if (loop && d > 0) {
            for (double c = std::floor(std::min(last, now)) - 2; c <= std::ceil(std::max(last, now)) + 2; ++c) {
                for (const double k : keys) all.push_back({c * d + k, k == d ? 0 : 2, int(k * 100)});
                all.push_back({c * d, 1, -1});
            }
        } else {
            for (const double k : keys) all.push_back({k, 0, int(k * 100)});
            if (now > last) all.push_back({d, 1, -1});
        }
        std::vector<Point> in;
        for (const Point& p : all)
            if (now > last ? p.time > last && p.time <= now : p.time >= now && p.time < last) in.push_back(p);
        std::sort(in.begin(), in.end(),
                  [](const Point& x, const Point& y) { return std::tie(x.time, x.rank) < std::tie(y.time, y.rank); });
        if (now < last) std::reverse(in.begin(), in.end());
        std::vector<int> values;
        for (const Point& p : in) values.push_back(p.value);
        return values;
    };
    const auto text = [](const std::vector<int>& values) {
        std::string s;
        for (const int v : values) s += std::to_string(v) + " ";
        return s;
    };

    int moves = 0, backOntoALoopStart = 0;
    for (const char* animation : {"beat", "still"}) {
        for (const bool loop : {true, false}) {
            for (unsigned seed = 1; seed <= 40; ++seed) {
                std::mt19937 random(seed);
                std::uniform_int_distribution<int> sixteenths(-40, 40);
                spTrackEntry* e = spAnimationState_setAnimationByName(state, 0, animation, loop);
                ASSERT_NE(e, nullptr);
                spAnimationState_update(state, 0);
                spAnimationState_apply(state, r.skeleton);
                double time = 0;
                for (int move = 0; move < 60; ++move) {
                    const double step = sixteenths(random) / 16.0;
                    heard.clear();
                    spAnimationState_update(state, step);
                    spAnimationState_apply(state, r.skeleton);
                    const std::vector<int> want = passed(animation, loop, time, time + step);
                    ASSERT_EQ(text(heard), text(want)) << animation << (loop ? " loop" : " single") << " seed "
                                                       << seed << ": " << time << " -> " << time + step;
                    if (step < 0 && time + step == std::floor(time + step)) ++backOntoALoopStart;
                    time += step;
                    ++moves;
                }
            }
        }
    }
    EXPECT_EQ(moves, 4 * 40 * 60);
    EXPECT_GT(backOntoALoopStart, 40) << "the walks reach the case of a move back onto a loop start";
}
