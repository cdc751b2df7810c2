// The skeleton runtime's constraints and the timelines beyond bones and
// slot colours: small hand-written skeletons posed and compared with bone
// transforms, vertices and orders worked out by hand. World y is up unless a
// case says otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Files/Animation/SkeletonRuntime.h"
#include "skeleton_fixture.h"

namespace skeleton_constraints_test {

// One skeleton read from text over the fixture's atlas (its region
// "square"), posed by an animation state.
class Rig {
public:
    // Reads the text, then builds the skeleton and its animation state from it and poses it once,
    // so a test can look at bones without playing anything. When reading fails it stops early,
    // leaving the skeleton null and the reader alive, which is what Read and Error rely on.
    explicit Rig(const std::string& json, int yDown = 0)
    {
        // The y direction is a setting of the whole runtime, not of one skeleton, so it has to be
        // chosen before anything is posed. The destructor puts it back to 0, and two rigs alive at
        // once would share it.
        spBone_setYDown(yDown);
        const std::string atlas = skeleton_test::Atlas();
        m_atlas = spAtlas_create(atlas.data(), int(atlas.size()), "", nullptr);
        m_reader = spSkeletonJson_create(m_atlas);
        m_data = spSkeletonJson_readSkeletonData(m_reader, json.c_str());
        if (m_data == nullptr) return;
        m_skeleton = spSkeleton_create(m_data);
        m_mixes = spAnimationStateData_create(m_data);
        m_state = spAnimationState_create(m_mixes);
        // The slots' attachments are looked up in the skin, so the skin is chosen before the slots
        // go to their setup pose; the other way round, the path and mesh rigs would show nothing.
        // The result is not checked because many rigs here define no skin.
        spSkeleton_setSkinByName(m_skeleton, "default");
        spSkeleton_setSlotsToSetupPose(m_skeleton);
        spSkeleton_updateWorldTransform(m_skeleton);
    }
    // Disposes in the reverse order of creation: the state uses the mixes, the skeleton uses its
    // data and the data was read against the atlas, so each goes before what it refers to.
    ~Rig()
    {
        spAnimationState_dispose(m_state);
        spAnimationStateData_dispose(m_mixes);
        spSkeleton_dispose(m_skeleton);
        spSkeletonData_dispose(m_data);
        spSkeletonJson_dispose(m_reader);
        spAtlas_dispose(m_atlas);
        spBone_setYDown(0);
    }
    // The rig owns its raw pointers, and a copy would dispose them a second time.
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool Read() const { return m_data != nullptr && m_skeleton != nullptr; }
    const char* Error() const { return m_reader->error != nullptr ? m_reader->error : ""; }
    spSkeleton* Skeleton() const { return m_skeleton; }
    spBone* Bone(const char* name) const { return spSkeleton_findBone(m_skeleton, name); }
    spSlot* Slot(const char* name) const { return spSkeleton_findSlot(m_skeleton, name); }

    // Plays the animation from its start and poses it at the time.
    void Pose(const char* animation, float time)
    {
        // Setting the animation again restarts its track, so the time passed in counts from the
        // animation's start and does not add up over several calls. The last argument switches
        // looping off.
        spAnimationState_setAnimationByName(m_state, 0, animation, 0);
        spAnimationState_update(m_state, time);
        spAnimationState_apply(m_state, m_skeleton);
        // Applying the animation only writes local values and constraint settings. The constraints
        // do their work here, when the world transforms are computed, so a test that skipped this
        // step would read the previous pose.
        spSkeleton_updateWorldTransform(m_skeleton);
    }

    // A point of a bone's space in the world.
    std::pair<float, float> World(const char* bone, float x, float y) const
    {
        float wx = 0, wy = 0;
        spBone_localToWorld(Bone(bone), x, y, &wx, &wy);
        return {wx, wy};
    }

    // The world positions of the vertices of the attachment a slot shows.
    std::vector<float> Vertices(const char* slot) const
    {
        spSlot* s = Slot(slot);
        // The cast holds for meshes, bounding boxes and paths, which begin with the vertex
        // attachment's fields. The slot has to show one of these; a plain region or an empty slot
        // must not be asked for. The length counts floats, two for each vertex, so a triangle
        // gives six.
        auto* v = reinterpret_cast<spVertexAttachment*>(s->attachment);
        std::vector<float> out(size_t(v->worldVerticesLength));
        spVertexAttachment_computeWorldVertices(v, s, 0, v->worldVerticesLength, out.data(), 0, 2);
        return out;
    }

private:
    spAtlas* m_atlas = nullptr;
    spSkeletonJson* m_reader = nullptr;
    spSkeletonData* m_data = nullptr;
    spSkeleton* m_skeleton = nullptr;
    spAnimationStateData* m_mixes = nullptr;
    spAnimationState* m_state = nullptr;
};

// Always six decimals, so 0.5 is written as 0.500000. That is valid in the skeleton text and exact
// enough for the tolerances used here.
std::string Number(float v) { return std::to_string(v); }

// The angle of the bone's own x axis in the world, in degrees, after constraints and the parents'
// turns.
float Degrees(const spBone* b) { return spBone_getWorldRotationX(b); }

// The direction of (x, y) in degrees.
float Direction(float x, float y) { return std::atan2(y, x) * 57.2957795f; }

// ---------------------------------------------------------------------------
// IK

// A shoulder at the origin: "upper" and "lower" 10 long each, and a target.
std::string TwoBoneJson(float tx, float ty, bool bendPositive, float mix, bool stretch, float softness)
{
    // The two bones reach 20 at most. The shoulder lies at the world's origin and the root is not
    // turned, so the target's numbers are world positions as long as the skeleton itself is
    // neither scaled nor moved.
    return R"({"bones": [{"name": "root"}, {"name": "upper", "parent": "root", "length": 10},
      {"name": "lower", "parent": "upper", "x": 10, "length": 10},
      {"name": "target", "parent": "root", "x": )" +
           Number(tx) + R"(, "y": )" + Number(ty) + R"(}],
     "ik": [{"name": "reach", "bones": ["upper", "lower"], "target": "target", "bendPositive": )" +
           (bendPositive ? "true" : "false") + R"(, "mix": )" + Number(mix) + R"(, "stretch": )" +
           (stretch ? "true" : "false") + R"(, "softness": )" + Number(softness) + "}]}";
}

TEST(SkeletonIk, TwoBonesBendToReachTheTarget)
{
    struct Case {
        const char* what;
        float tx, ty;
        bool bendPositive;
        float mix;
        bool stretch;
        float softness;
        // The expected world: the upper bone's angle, the elbow, which is where the lower bone
        // starts, the lower bone's tip, and the upper bone's scale along its length.
        float upper, elbowX, elbowY, tipX, tipY, upperScale;
    };
    const Case kCases[] = {
        // Law of cosines: a right angle at the elbow, on the side the bend gives.
        {"bend positive", 10, 10, true, 1, false, 0, 0, 10, 0, 10, 10, 1},
        {"bend negative", 10, 10, false, 1, false, 0, 90, 0, 10, 10, 10, 1},
        // Half the way: each bone half its turn (the upper 45, the lower back by 45).
        {"half mix", 10, 10, false, 0.5f, false, 0, 45, 7.0711f, 7.0711f, 17.0711f, 7.0711f, 1},
        {"out of reach", 30, 0, true, 1, false, 0, 0, 10, 0, 20, 0, 1},
        {"out of reach, stretched", 30, 0, true, 1, true, 0, 0, 15, 0, 30, 0, 1.5f},
        // Softness 5 at full reach (20): the target is drawn in by
        // (5 - 5 (1 - 0.5^2)) / 20 of its distance, to 18.75.
        {"softened", 20, 0, true, 1, false, 5, -20.3641f, 9.3750f, -3.4799f, 18.75f, 0, 1},
    };
    // In the softened case the drawn-in distance of 18.75 is split evenly, as both bones are 10
    // long: the elbow lies at 9.375 along x and sqrt(100 - 87.89) = 3.48 off the line, below it
    // for a positive bend. In the stretched case the scale is 30 / 20 = 1.5, which the lower bone
    // inherits.
    for (const Case& c : kCases) {
        Rig rig(TwoBoneJson(c.tx, c.ty, c.bendPositive, c.mix, c.stretch, c.softness));
        ASSERT_TRUE(rig.Read()) << c.what << ": " << rig.Error();
        const spBone* upper = rig.Bone("upper");
        const spBone* lower = rig.Bone("lower");
        EXPECT_NEAR(Degrees(upper), c.upper, 1e-3) << c.what;
        EXPECT_NEAR(lower->worldX, c.elbowX, 1e-3) << c.what;
        EXPECT_NEAR(lower->worldY, c.elbowY, 1e-3) << c.what;
        // The tip is the point 10 along the lower bone, taken through its whole world transform,
        // so an inherited stretch is part of the result.
        const auto [x, y] = rig.World("lower", 10, 0);
        EXPECT_NEAR(x, c.tipX, 1e-3) << c.what;
        EXPECT_NEAR(y, c.tipY, 1e-3) << c.what;
        EXPECT_NEAR(spBone_getWorldScaleX(upper), c.upperScale, 1e-4) << c.what;
        // The local pose the bones were posed from holds the turn.
        EXPECT_NEAR(upper->arotation, c.upper, 1e-3) << c.what;
        // The constraint writes to the applied rotation only. The bone's own rotation, which
        // animations set, keeps its setup value; if it took up the turn, each further pose would
        // start from the last result instead of from the setup.
        EXPECT_EQ(upper->rotation, 0) << c.what;
    }
}

TEST(SkeletonIk, OneBoneTurnsAndScalesInItsTransformMode)
{
    struct Case {
        const char* what;
        const char* mode;
        float rootRotation, rootScale;
        float tx, ty;  // in the root's space
        // A fragment of the constraint's text. It has to end in a comma when it isn't empty,
        // because the mix is written right behind it.
        const char* switches;
        float mix;
        int yDown;
        float rotation, scaleX, scaleY;  // the arm's, in the world
    };
    // The arm is 10 long, so the scale is the target's distance over 10: 5 away gives 0.5 with
    // compress, and 20 away gives 2 with stretch. Each switch works in one direction only, so
    // compress leaves the far target alone. With uniform, the scale across the arm follows the one
    // along it.
    const Case kCases[] = {
        {"turns to the target", "normal", 0, 1, 0, 10, "", 1, 0, 90, 1, 1},
        {"half mix", "normal", 0, 1, 0, 10, "", 0.5f, 0, 45, 1, 1},
        {"y down mirrors", "normal", 0, 1, 0, 10, "", 1, 1, -90, 1, 1},
        {"compressed", "normal", 0, 1, 0, 5, R"("compress": true,)", 1, 0, 90, 0.5f, 1},
        {"compressed uniformly", "normal", 0, 1, 0, 5, R"("compress": true, "uniform": true,)", 1, 0, 90, 0.5f,
         0.5f},
        {"compress does not stretch", "normal", 0, 1, 0, 20, R"("compress": true,)", 1, 0, 90, 1, 1},
        {"stretched", "normal", 0, 1, 0, 20, R"("stretch": true,)", 1, 0, 90, 2, 1},
        // Under a root turned 90: the target at (10, 0) of the root lies at
        // (0, 10) of the world; a bone that does not inherit the turn still points there.
        {"parent rotation not inherited", "noRotationOrReflection", 90, 1, 10, 0, "", 1, 0, 90, 1, 1},
        {"parent rotation not inherited, y down", "noRotationOrReflection", 90, 1, 10, 0, "", 1, 1, -90, 1, 1},
        // Under a root scaled 2: (0, 5) of the root is (0, 10) of the world.
        {"parent scale not inherited", "noScale", 0, 2, 0, 5, "", 1, 0, 90, 1, 1},
        {"only translation", "onlyTranslation", 90, 1, 10, 0, "", 1, 0, 90, 1, 1},
    };
    for (const Case& c : kCases) {
        const std::string json = R"({"bones": [{"name": "root", "rotation": )" + Number(c.rootRotation) +
                                 R"(, "scaleX": )" + Number(c.rootScale) + R"(, "scaleY": )" + Number(c.rootScale) +
                                 R"(}, {"name": "arm", "parent": "root", "length": 10, "transform": ")" + c.mode +
                                 R"("}, {"name": "target", "parent": "root", "x": )" + Number(c.tx) + R"(, "y": )" +
                                 Number(c.ty) + R"(}], "ik": [{"name": "aim", "bones": ["arm"], "target": "target", )" +
                                 c.switches + R"( "mix": )" + Number(c.mix) + "}]}";
        Rig rig(json, c.yDown);
        ASSERT_TRUE(rig.Read()) << c.what << ": " << rig.Error();
        const spBone* arm = rig.Bone("arm");
        // The difference is folded into -180 to 180 before it is compared, so that -90 and 270
        // count as the same direction.
        EXPECT_NEAR(std::remainder(Degrees(arm) - c.rotation, 360.0f), 0, 1e-3) << c.what;
        // Under the root scaled 2 the expected arm scale is still 1: the mode "noScale" keeps the
        // parent's scale out, while the place and the direction of the target still come from the
        // scaled world.
        EXPECT_NEAR(spBone_getWorldScaleX(arm), c.scaleX, 1e-4) << c.what;
        EXPECT_NEAR(spBone_getWorldScaleY(arm), c.scaleY, 1e-4) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Transform constraints

TEST(SkeletonTransformConstraint, MixesCopyTheTargetInTheWorldOrLocally)
{
    // The target: at (0, 20), turned 90, scaled 2 along its length. The bone: at (10, 0), turned 30.
    struct Case {
        const char* what;
        const char* settings;
        float x, y, rotation, scaleX, scaleY;  // the bone's world
    };
    // Each case leaves one mix on and writes the others as 0, since a mix left out of the text
    // counts as full. Absolute mixes move towards the target's value: 30 + (90 - 30) x 0.5 = 60.
    // Relative ones add to the bone's own: 30 + 90 = 120, or 30 + 90 x 0.5 = 75 at half. The root
    // is neither turned nor scaled, so local and world cases can be compared directly.
    const Case kCases[] = {
        {"rotation at mix 0.5", R"("rotateMix": 0.5, "translateMix": 0, "scaleMix": 0, "shearMix": 0)", 10, 0, 60, 1,
         1},
        {"rotation with an offset", R"("rotation": 10, "rotateMix": 1, "translateMix": 0, "scaleMix": 0, "shearMix": 0)",
         10, 0, 100, 1, 1},
        // (5, 0) of the target's space: 2 x 5 along its length, straight up.
        {"position with an offset", R"("x": 5, "rotateMix": 0, "translateMix": 1, "scaleMix": 0, "shearMix": 0)", 0,
         30, 30, 1, 1},
        {"scale at mix 0.5", R"("rotateMix": 0, "translateMix": 0, "scaleMix": 0.5, "shearMix": 0)", 10, 0, 30, 1.5f,
         1},
        {"relative rotation", R"("relative": true, "rotateMix": 1, "translateMix": 0, "scaleMix": 0, "shearMix": 0)",
         10, 0, 120, 1, 1},
        {"relative position", R"("relative": true, "rotateMix": 0, "translateMix": 1, "scaleMix": 0, "shearMix": 0)",
         10, 20, 30, 1, 1},
        {"local rotation at mix 0.5", R"("local": true, "rotateMix": 0.5, "translateMix": 0, "scaleMix": 0, "shearMix": 0)",
         10, 0, 60, 1, 1},
        {"local position at mix 0.5", R"("local": true, "rotateMix": 0, "translateMix": 0.5, "scaleMix": 0, "shearMix": 0)",
         5, 10, 30, 1, 1},
        {"local relative rotation", R"("local": true, "relative": true, "rotateMix": 0.5, "translateMix": 0, "scaleMix": 0, "shearMix": 0)",
         10, 0, 75, 1, 1},
        {"local relative scale", R"("local": true, "relative": true, "rotateMix": 0, "translateMix": 0, "scaleMix": 1, "shearMix": 0)",
         10, 0, 30, 2, 1},
    };
    for (const Case& c : kCases) {
        // Only the x scale of the target differs from 1, so a constraint that mixed up the two
        // axes would show in the bone's y scale, which is expected to stay 1 in all cases.
        Rig rig(std::string(R"({"bones": [{"name": "root"},
            {"name": "target", "parent": "root", "y": 20, "rotation": 90, "scaleX": 2},
            {"name": "bone", "parent": "root", "x": 10, "rotation": 30}],
           "transform": [{"name": "copy", "bones": ["bone"], "target": "target", )") +
                c.settings + "}]}");
        ASSERT_TRUE(rig.Read()) << c.what << ": " << rig.Error();
        const spBone* bone = rig.Bone("bone");
        EXPECT_NEAR(bone->worldX, c.x, 1e-3) << c.what;
        EXPECT_NEAR(bone->worldY, c.y, 1e-3) << c.what;
        EXPECT_NEAR(Degrees(bone), c.rotation, 1e-3) << c.what;
        EXPECT_NEAR(spBone_getWorldScaleX(bone), c.scaleX, 1e-4) << c.what;
        EXPECT_NEAR(spBone_getWorldScaleY(bone), c.scaleY, 1e-4) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Path constraints

// A straight path from (0, 0) to (60, 80), 100 long (handles a third of the
// way along), and a chain of three bones 20 long each on it.
const char kLine[] = R"("lengths": [100], "vertexCount": 6,
    "vertices": [-6, -8, 0, 0, 20, 26.6666667, 40, 53.3333333, 60, 80, 66, 88])";

// A closed square path through (0, 0), (10, 0), (10, 10), (0, 10), 40 around.
const char kSquare[] = R"("closed": true, "lengths": [10, 20, 30, 40], "vertexCount": 12,
    "vertices": [0, 3.3333333, 0, 0, 3.3333333, 0, 6.6666667, 0, 10, 0, 10, 3.3333333,
                 10, 6.6666667, 10, 10, 6.6666667, 10, 3.3333333, 10, 0, 10, 0, 6.6666667])";

// Builds a chain of bones that follows a path shown by the slot "rail". The path sits in the skin
// named "default", which the rig selects. The settings are the constraint's last entries and must
// not end in a comma. With constantSpeed false the runtime uses the lengths written beside the
// vertices instead of measuring the curve. The text ends in the outermost brace, which
// PathKeysMoveTheBonesAlong relies on to add animations.
std::string PathJson(const std::string& settings, bool constantSpeed = true, const char* path = kLine)
{
    return std::string(R"({"bones": [{"name": "root"},
      {"name": "b1", "parent": "root", "length": 20}, {"name": "b2", "parent": "b1", "x": 20, "length": 20},
      {"name": "b3", "parent": "b2", "x": 20, "length": 20}],
     "slots": [{"name": "rail", "bone": "root", "attachment": "line"}],
     "skins": [{"name": "default", "attachments": {"rail": {"line": {"type": "path", "constantSpeed": )") +
           (constantSpeed ? "true" : "false") + ", " + path + R"(}}}}],
     "path": [{"name": "follow", "bones": ["b1", "b2", "b3"], "target": "rail", )" +
           settings + "}]}";
}

TEST(SkeletonPathConstraint, BonesLieAlongAStraightPath)
{
    struct Case {
        const char* what;
        std::string settings;
        bool constantSpeed;
        // Distances are worked out from the settings. With length spacing the bones follow each
        // other by their length of 20, so a start at 10 gives 10, 30 and 50. A portion is taken of
        // the path's 100: position 0.5 starts at 50, and a percent spacing of 0.1 steps by 10.
        float along[3];  // each bone's distance along the path
        float rotation;  // each bone's
    };
    const float kSlope = 53.1301f;  // atan2(80, 60)
    const Case kCases[] = {
        {"fixed position, spacing by length", R"("positionMode": "fixed", "position": 10)", true, {10, 30, 50}, kSlope},
        {"the path's own lengths", R"("positionMode": "fixed", "position": 10)", false, {10, 30, 50}, kSlope},
        {"position as a portion", R"("position": 0.5)", true, {50, 70, 90}, kSlope},
        {"fixed spacing", R"("positionMode": "fixed", "position": 10, "spacingMode": "fixed", "spacing": 25)", true,
         {10, 35, 60}, kSlope},
        {"spacing as a portion", R"("positionMode": "fixed", "position": 10, "spacingMode": "percent", "spacing": 0.1)",
         true, {10, 20, 30}, kSlope},
        {"chain rotation", R"("positionMode": "fixed", "position": 10, "rotateMode": "chain")", true, {10, 30, 50},
         kSlope},
        {"chain with scale", R"("positionMode": "fixed", "position": 10, "rotateMode": "chainScale")", true,
         {10, 30, 50}, kSlope},
        // Past the end the bones go on along the last tangent.
        {"past the end", R"("positionMode": "fixed", "position": 95)", true, {95, 115, 135}, kSlope},
        {"half the turn", R"("positionMode": "fixed", "position": 10, "rotateMix": 0.5)", true, {10, 30, 50},
         kSlope / 2},
    };
    for (const Case& c : kCases) {
        Rig rig(PathJson(c.settings, c.constantSpeed));
        ASSERT_TRUE(rig.Read()) << c.what << ": " << rig.Error();
        const char* bones[3] = {"b1", "b2", "b3"};
        for (int i = 0; i < 3; ++i) {
            const spBone* bone = rig.Bone(bones[i]);
            // The path runs from the origin to (60, 80), 100 long, so each unit along it is 0.6 in
            // x and 0.8 in y. The bone at 30 along is expected at (18, 24).
            EXPECT_NEAR(bone->worldX, c.along[i] * 0.6f, 2e-3) << c.what << " " << bones[i];
            EXPECT_NEAR(bone->worldY, c.along[i] * 0.8f, 2e-3) << c.what << " " << bones[i];
            EXPECT_NEAR(Degrees(bone), c.rotation, 1e-2) << c.what << " " << bones[i];
            // The scale stays 1 even in the "chainScale" case, because the gap between neighbours,
            // 20, equals each bone's length.
            EXPECT_NEAR(spBone_getWorldScaleX(bone), 1, 1e-3) << c.what << " " << bones[i];
        }
    }
    // Round a closed path, every 10 from 5 on (and on past its start).
    struct Closed {
        // Start of the first bone along the path, then the places and directions expected of the
        // three bones.
        float position;
        bool constantSpeed;
        float x[3], y[3], rotation[3];
    };
    // From 5 the bones stand at 5, 15 and 25: the middles of the bottom, right and top sides,
    // heading 0, 90 and 180 degrees. From 35 they stand at 35, 45 and 55; the last two lie past
    // the end and wrap to 5 and 15. Both ways of measuring have to agree for the first start.
    const Closed kClosed[] = {
        {5, true, {5, 10, 5}, {0, 5, 10}, {0, 90, 180}},
        {5, false, {5, 10, 5}, {0, 5, 10}, {0, 90, 180}},
        {35, true, {0, 5, 10}, {5, 0, 5}, {-90, 0, 90}},
    };
    for (const Closed& c : kClosed) {
        Rig rig(PathJson(R"("positionMode": "fixed", "position": )" + Number(c.position) +
                             R"(, "spacingMode": "fixed", "spacing": 10)",
                         c.constantSpeed, kSquare));
        ASSERT_TRUE(rig.Read()) << rig.Error();
        const char* bones[3] = {"b1", "b2", "b3"};
        for (int i = 0; i < 3; ++i) {
            const spBone* bone = rig.Bone(bones[i]);
            EXPECT_NEAR(bone->worldX, c.x[i], 2e-3) << c.position << " " << bones[i];
            EXPECT_NEAR(bone->worldY, c.y[i], 2e-3) << c.position << " " << bones[i];
            // On the top side the heading may come out as 180 or -180, so only the difference
            // folded to half a turn is compared.
            EXPECT_NEAR(std::remainder(Degrees(bone) - c.rotation[i], 360.0f), 0, 1e-2) << c.position << " " << bones[i];
        }
    }
    // Half the move: the first bone halfway from the origin, where it stood, to 10 along.
    Rig half(PathJson(R"("positionMode": "fixed", "position": 10, "translateMix": 0.5)"));
    ASSERT_TRUE(half.Read()) << half.Error();
    // The point 10 along the path is (6, 8). Half the move from the origin gives (3, 4), so the
    // mix is applied to the position in the world and not to the distance along the path.
    EXPECT_NEAR(half.Bone("b1")->worldX, 3, 1e-3);
    EXPECT_NEAR(half.Bone("b1")->worldY, 4, 1e-3);
}

TEST(SkeletonPathConstraint, FixedAndPercentSpacingsHoldWhateverTurnsAndScalesTheBones)
{
    // b1 is scaled 2 along its length (b2 and b3 inherit it): only length
    // spacing follows the bones' lengths, 40 each as posed. (A chain without
    // scale puts each bone at the tip of the one before, whatever the spacing.)
    struct Case {
        const char* spacing;
        float along[3];
    };
    // All start at 10. Percent steps by 0.1 x 100 = 10 and fixed by 25, and neither looks at the
    // bones. Length spacing uses the length as scaled, 20 x 2 = 40, which gives 50 and 90.
    const Case kCases[] = {
        {R"("spacingMode": "percent", "spacing": 0.1)", {10, 20, 30}},
        {R"("spacingMode": "fixed", "spacing": 25)", {10, 35, 60}},
        {R"("spacingMode": "length", "spacing": 0)", {10, 50, 90}},
    };
    for (const Case& c : kCases) {
        for (const char* rotate : {"tangent", "chainScale"}) {
            std::string json = PathJson(std::string(R"("positionMode": "fixed", "position": 10, "rotateMode": ")") +
                                        rotate + "\", " + c.spacing);
            // The first match is b1, as it is written before the other two bones of the same
            // length. The 13 characters replaced are the length entry with its closing brace, and
            // the new text closes the bone again. A change to the wording in PathJson has to be
            // followed here.
            json.replace(json.find(R"("length": 20})"), 13, R"("length": 20, "scaleX": 2})");
            Rig rig(json);
            ASSERT_TRUE(rig.Read()) << rig.Error();
            const char* bones[3] = {"b1", "b2", "b3"};
            for (int i = 0; i < 3; ++i) {
                const spBone* bone = rig.Bone(bones[i]);
                EXPECT_NEAR(bone->worldX, c.along[i] * 0.6f, 2e-3) << c.spacing << " " << rotate << " " << bones[i];
                EXPECT_NEAR(bone->worldY, c.along[i] * 0.8f, 2e-3) << c.spacing << " " << rotate << " " << bones[i];
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The pose under the skeleton's own scale, mirror and position

// An instance's frame: the skeleton's scale and position, y down as the
// engine poses every skeleton.
struct InstanceFrame {
    float sx, sy;
    int yDown;
};

// Enlarged, reduced, mirrored in x, mirrored in y and scaled unevenly. The two mirrors each turn
// the sense of rotation round, and the uneven frame makes turned bones skew, which a single scale
// factor could not describe.
const InstanceFrame kInstanceFrames[] = {{2, 2, 1}, {0.5f, 0.5f, 1}, {-1, 1, 1}, {1, -1, 1}, {2, 0.5f, 1}};
// Not zero and not equal, so a position that was dropped, scaled or swapped between the axes shows
// in the result.
constexpr float kInstanceX = 30, kInstanceY = -20;

// Every bone's world transform (a, b, c, d, x, y), posed in the frame.
std::vector<std::array<float, 6>> PoseIn(spSkeleton* s, float sx, float sy, float x, float y, int yDown)
{
    // The y direction stays as set here until the next call, and so do the scale and the position
    // on the skeleton. The rig's destructor puts the direction back.
    spBone_setYDown(yDown);
    s->scaleX = sx, s->scaleY = sy, s->x = x, s->y = y;
    spSkeleton_updateWorldTransform(s);
    std::vector<std::array<float, 6>> pose;
    for (int i = 0; i < s->bonesCount; ++i) {
        const spBone* b = s->bones[i];
        // The order of the six numbers matters to the comparison below: a and b form the x row of
        // the matrix and c and d the y row, followed by the bone's place.
        pose.push_back({b->a, b->b, b->c, b->d, b->worldX, b->worldY});
    }
    return pose;
}

// The text with each "@name@" replaced by its value.
std::string Fill(std::string text, std::initializer_list<std::pair<const char*, std::string>> values)
{
    for (const auto& [name, value] : values) {
        const std::string marker = std::string("@") + name + "@";
        // The search goes on behind the value just put in, so a value that held its own marker
        // would not be replaced over and over. A marker may occur several times, and one without a
        // value stays in the text.
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
            text.replace(at, marker.size(), value);
    }
    return text;
}

// The rigs, named: a chain through a bone of each transform mode, one- and
// two-bone IK with stretch and compress, transform constraints in the world
// and locally, absolute and relative, and paths with every position, spacing
// and rotate mode.
std::vector<std::pair<std::string, std::string>> ScalePropertyRigs()
{
    // The parent is turned, sheared and scaled unevenly, so its axes aren't at right angles. The
    // bone below it has the mode under test, and "tip" shows whether the result is handed on to
    // children properly.
    const char kChain[] = R"({"bones": [{"name": "root", "rotation": 10},
        {"name": "p", "parent": "root", "x": 5, "rotation": 30, "scaleX": @scale@, "scaleY": 0.75, "shearX": 10},
        {"name": "b", "parent": "p", "x": 10, "y": 2, "rotation": 20, "scaleX": 1.2, "shearY": 5, "transform": "@mode@"},
        {"name": "tip", "parent": "b", "x": 8, "rotation": 15}]})";
    // "far" lies beyond the arm's reach and "near" well inside it, so stretch and compress each
    // have something to do. The arm hangs under a turned and unevenly scaled parent, the case in
    // which the transform modes differ.
    const char kOneBone[] = R"({"bones": [{"name": "root"},
        {"name": "p", "parent": "root", "x": 2, "rotation": 30, "scaleX": 1.5, "scaleY": 0.75},
        {"name": "arm", "parent": "p", "x": 4, "length": 10, "transform": "@mode@"},
        {"name": "hand", "parent": "arm", "x": 10},
        {"name": "far", "parent": "root", "x": 3, "y": 27}, {"name": "near", "parent": "root", "x": 7, "y": 5}],
       "ik": [{"name": "aim", "bones": ["arm"], @ik@}]})";
    const char kTwoBones[] = R"({"bones": [{"name": "root"},
        {"name": "upper", "parent": "root", "x": 2, "rotation": 30, "length": 10, @scale@},
        {"name": "lower", "parent": "upper", "x": 10, "length": 10}, {"name": "hand", "parent": "lower", "x": 10},
        {"name": "far", "parent": "root", "x": -8, "y": 30}, {"name": "near", "parent": "root", "x": 9, "y": 6}],
       "ik": [{"name": "reach", "bones": ["upper", "lower"], @ik@}]})";
    // Offsets, mixes and scales are all different and none of the mixes is 0 or 1, so two mistakes
    // are unlikely to cancel each other and each part of the constraint takes part in the result.
    const char kTransform[] = R"({"bones": [{"name": "root"},
        {"name": "target", "parent": "root", "x": 4, "y": 20, "rotation": 80, "scaleX": 2, "scaleY": 0.8, "shearY": 10},
        {"name": "bone", "parent": "root", "x": 10, "rotation": 30, "scaleX": 1.3}, {"name": "tip", "parent": "bone", "x": 6, "y": 3}],
       "transform": [{"name": "copy", "bones": ["bone"], "target": "target", "local": @local@, "relative": @relative@,
        "rotation": 10, "x": 3, "y": 2, "scaleX": 0.2, "shearY": 5,
        "rotateMix": 0.5, "translateMix": 0.7, "scaleMix": 0.6, "shearMix": 0.4}]})";

    // The loops give 76 rigs: for each of five modes two chains and three one-bone cases, then ten
    // two-bone cases and the one with the degenerate child, four transform cases, and 2 x 3 x 3 x
    // 2 = 36 paths.
    std::vector<std::pair<std::string, std::string>> rigs;
    for (const char* mode : {"normal", "onlyTranslation", "noRotationOrReflection", "noScale", "noScaleOrReflection"}) {
        // A negative parent scale mirrors the bones below it; that is where "noScale" and
        // "noScaleOrReflection" part ways.
        for (const char* scale : {"1.5", "-1.5"})
            rigs.push_back({std::string("chain through ") + mode + ", parent scale x " + scale,
                            Fill(kChain, {{"mode", mode}, {"scale", scale}})});
        for (const char* ik : {R"("target": "far")", R"("target": "far", "stretch": true)",
                               R"("target": "near", "compress": true, "uniform": true)"})
            rigs.push_back({std::string("ik1 ") + mode + " " + ik, Fill(kOneBone, {{"mode", mode}, {"ik", ik}})});
    }
    for (const char* ik : {R"("target": "far")", R"("target": "far", "stretch": true)",
                           R"("target": "near", "bendPositive": false)", R"("target": "far", "softness": 4)",
                           R"("target": "near", "mix": 0.5)"})
        for (const char* scale : {R"("scaleX": 1.2)", R"("scaleX": 1.5, "scaleY": 0.5)"})
            rigs.push_back({std::string("ik2 ") + ik + ", upper " + scale,
                            Fill(kTwoBones, {{"ik", ik}, {"scale", scale}})});
    // The target lies exactly on the elbow and the lower bone has no length, so there is no
    // triangle to solve and a division by the child's length would give a result that is not
    // finite.
    rigs.push_back({"ik2 with a child of no length, the target at its start", R"({"bones": [{"name": "root"},
        {"name": "upper", "parent": "root", "length": 10}, {"name": "lower", "parent": "upper", "x": 10},
        {"name": "target", "parent": "root", "x": 10}],
       "ik": [{"name": "reach", "bones": ["upper", "lower"], "target": "target"}]})"});
    for (const char* local : {"false", "true"})
        for (const char* relative : {"false", "true"})
            rigs.push_back({std::string("transform local ") + local + " relative " + relative,
                            Fill(kTransform, {{"local", local}, {"relative", relative}})});
    // Both positions start at 10 along the path, which is 100 long: once as a distance and once as
    // the portion 0.1. The spacings then lead to 10, 35, 60 for length and fixed, and to 10, 30,
    // 50 for percent.
    for (const char* position : {R"("positionMode": "fixed", "position": 10)", R"("position": 0.1)"})
        for (const char* spacing : {R"("spacing": 5)", R"("spacingMode": "fixed", "spacing": 25)",
                                    R"("spacingMode": "percent", "spacing": 0.2)"})
            for (const char* rotate : {"tangent", "chain", "chainScale"})
                for (const bool constantSpeed : {true, false}) {
                    const std::string settings = std::string(position) + ", " + spacing + R"(, "rotateMode": ")" +
                                                 rotate + R"(", "rotateMix": 0.8, "translateMix": 0.9)";
                    rigs.push_back({"path " + settings + (constantSpeed ? ", constant speed" : ", own lengths"),
                                    PathJson(settings, constantSpeed)});
                }
    return rigs;
}

TEST(SkeletonFrames, EveryRigPosedInAnInstanceFrameIsItsPoseMappedThroughThatFrame)
{
    for (const auto& [what, json] : ScalePropertyRigs()) {
        Rig rig(json);
        ASSERT_TRUE(rig.Read()) << what << ": " << rig.Error();
        spSkeleton* s = rig.Skeleton();
        // The reference: scale 1, no offset and y up. It is taken before the frames from the same
        // skeleton, so anything a pose left behind for the next one would show as a difference.
        const auto unscaled = PoseIn(s, 1, 1, 0, 0, 0);
        for (const InstanceFrame& f : kInstanceFrames) {
            // With y down the vertical scale changes its sign, so a frame mirrored in y and posed
            // with y down ends up upright again: -(-1) = 1.
            const float fy = f.yDown ? -f.sy : f.sy;
            const auto posed = PoseIn(s, f.sx, f.sy, kInstanceX, kInstanceY, f.yDown);
            for (int i = 0; i < s->bonesCount; ++i) {
                const auto& u = unscaled[size_t(i)];
                const auto& p = posed[size_t(i)];
                // The frame acts after the skeleton: the x row of each matrix is multiplied by the
                // x scale, the y row by the signed y scale, and the offset is added to the place
                // alone. In the frame (2, 2) with y down, a bone at (5, 3) is expected at (2 x 5 +
                // 30, -2 x 3 - 20) = (40, -26).
                const float want[6] = {u[0] * f.sx, u[1] * f.sx, u[2] * fy, u[3] * fy, u[4] * f.sx + kInstanceX,
                                       u[5] * fy + kInstanceY};
                const std::string where = what + ", bone " + s->bones[i]->data->name + ", frame (" + Number(f.sx) +
                                          ", " + Number(f.sy) + ")";
                // A value that is not finite is reported once with the rig's name; the comparisons
                // after it would only repeat the failure for each number.
                if (!std::all_of(p.begin(), p.end(), [](float v) { return std::isfinite(v); })) {
                    ADD_FAILURE() << where << ": not finite";
                    continue;
                }
                EXPECT_NEAR(p[4], want[4], 1e-4) << where << ": world x";
                EXPECT_NEAR(p[5], want[5], 1e-4) << where << ": world y";
                // Far stricter than the axis check below: 1e-4 degrees is about 1.7e-6 for an axis
                // of length 1. A slight turn, which the absolute tolerance on the matrix would let
                // pass, is caught here.
                EXPECT_NEAR(std::remainder(Direction(p[0], p[2]) - Direction(want[0], want[2]), 360.0f), 0, 1e-4)
                    << where << ": rotation";
                for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[size_t(k)], want[k], 1e-4) << where << ": axis " << k;
            }
        }
    }
}

// IK goals held under parent turns and every instance frame: one bone points
// at its target (and a stretched one reaches it), two bones reach theirs,
// and a child of no length at the elbow stays finite.
TEST(SkeletonIk, GoalsHoldUnderParentTurnsScalesAndMirrors)
{
    // Contains both y directions, unlike kInstanceFrames, together with the unscaled frame, so a
    // failure in a mirrored or uneven frame can be told from one in the plain solver.
    const InstanceFrame kFrames[] = {{1, 1, 0}, {1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {2, 1, 1}, {2, 2, 0}, {0.5f, 2, 1}};
    // No constraint moves the target, so its world position in the current frame is the goal
    // itself. It is read after posing, which spares the test from repeating the frame's
    // arithmetic.
    auto targetWorld = [](const Rig& rig) {
        const spBone* t = rig.Bone("target");
        return std::pair<float, float>{t->worldX, t->worldY};
    };
    const char* modes[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale", "noScaleOrReflection"};
    for (const char* mode : modes) {
        for (const float turn : {0.0f, 30.0f}) {
            // With no turn the arm starts at (3, 0) and the target lies 17 above it, beyond the
            // arm's 10, so the stretch has to bring the scale to 1.7. The turn of 30 moves the
            // arm's start and gives the modes without inherited rotation something to leave out.
            Rig rig(Fill(R"({"bones": [{"name": "root"}, {"name": "p", "parent": "root", "x": 2, "rotation": @turn@},
                {"name": "arm", "parent": "p", "x": 1, "length": 10, "transform": "@mode@"},
                {"name": "target", "parent": "root", "x": 3, "y": 17}],
               "ik": [{"name": "aim", "bones": ["arm"], "target": "target", "stretch": true}]})",
                         {{"turn", Number(turn)}, {"mode", mode}}));
            ASSERT_TRUE(rig.Read()) << rig.Error();
            for (const InstanceFrame& f : kFrames) {
                PoseIn(rig.Skeleton(), f.sx, f.sy, kInstanceX, kInstanceY, f.yDown);
                const std::string what = std::string(mode) + " under a parent turned " + Number(turn) + ", frame (" +
                                         Number(f.sx) + ", " + Number(f.sy) + ") y down " + std::to_string(f.yDown);
                const spBone* arm = rig.Bone("arm");
                const auto [tx, ty] = targetWorld(rig);
                // The expected angle is taken between two posed points, from the arm's start to
                // the target. It therefore holds in each frame, mirrored or uneven, where a fixed
                // number of degrees would not.
                const float aim = Direction(tx - arm->worldX, ty - arm->worldY);
                EXPECT_NEAR(std::remainder(Degrees(arm) - aim, 360.0f), 0, 1e-3) << what << ": the arm points at it";
                // The point 10 along the arm goes through the stretched transform, so it meets the
                // target only if both the direction and the scale are right.
                const auto [x, y] = rig.World("arm", 10, 0);
                EXPECT_NEAR(x, tx, 1e-3) << what << ": the stretched arm's tip";
                EXPECT_NEAR(y, ty, 1e-3) << what << ": the stretched arm's tip";
            }
        }
    }
    // Two bones: in reach, the lower one's tip on the target; a child of no
    // length with the target at its start, or nearer, or out of reach: the
    // upper bone pointing at the target; an upper bone squashed flat: finite.
    enum Check { kReaches, kPoints, kFinite };
    struct Goal {
        const char* what;
        float upperScaleX, upperScaleY, lowerLength, tx, ty;
        Check check;
    };
    // The target at (6, 12) is 13.4 away, within the 20 of both bones. With a child of no length
    // only the upper 10 count: a target at (10, 0) is met exactly, at (4, 3) it is 5 away and
    // overshot, at (0, 15) it is out of range, so the last two can ask only for the direction. A
    // scale of 0 leaves no direction to solve for; there the result just has to be finite.
    const Goal kGoals[] = {
        {"in reach", 1, 1, 10, 6, 12, kReaches},
        {"a child of no length, the target at its start", 1, 1, 0, 10, 0, kReaches},
        {"a child of no length, the target nearer", 1, 1, 0, 4, 3, kPoints},
        {"a child of no length, the target farther", 1, 1, 0, 0, 15, kPoints},
        {"the upper bone squashed flat", 1, 0, 10, 6, 12, kFinite},
        {"the upper bone squashed to its start", 0, 1, 10, 6, 12, kFinite},
    };
    for (const Goal& g : kGoals) {
        for (const float turn : {0.0f, 30.0f}) {
            Rig rig(Fill(R"({"bones": [{"name": "root"}, {"name": "p", "parent": "root", "rotation": @turn@},
                {"name": "upper", "parent": "p", "length": 10, "scaleX": @scaleX@, "scaleY": @scaleY@},
                {"name": "lower", "parent": "upper", "x": 10, "length": @length@},
                {"name": "target", "parent": "p", "x": @x@, "y": @y@}],
               "ik": [{"name": "reach", "bones": ["upper", "lower"], "target": "target"}]})",
                         {{"turn", Number(turn)}, {"scaleX", Number(g.upperScaleX)}, {"scaleY", Number(g.upperScaleY)}, {"length", Number(g.lowerLength)},
                          {"x", Number(g.tx)}, {"y", Number(g.ty)}}));
            ASSERT_TRUE(rig.Read()) << rig.Error();
            for (const InstanceFrame& f : kFrames) {
                PoseIn(rig.Skeleton(), f.sx, f.sy, kInstanceX, kInstanceY, f.yDown);
                const std::string what = std::string(g.what) + ", parent turned " + Number(turn) + ", frame (" +
                                         Number(f.sx) + ", " + Number(f.sy) + ") y down " + std::to_string(f.yDown);
                const spBone* upper = rig.Bone("upper");
                const spBone* lower = rig.Bone("lower");
                // Stops the test at the first value that is not finite, because the angles and
                // distances computed from it afterwards would say nothing. For the upper bone just
                // the x axis is looked at, which is the one its direction comes from.
                for (const float v : {upper->a, upper->c, lower->a, lower->b, lower->c, lower->d, lower->worldX,
                                      lower->worldY})
                    ASSERT_TRUE(std::isfinite(v)) << what;
                const auto [tx, ty] = targetWorld(rig);
                // For a child of no length this is its start, the elbow, so reaching the target
                // then means that the upper bone's tip lies on it.
                const auto [x, y] = rig.World("lower", g.lowerLength, 0);
                if (g.check == kReaches) {
                    EXPECT_NEAR(x, tx, 1e-3) << what << ": the hand on the target";
                    EXPECT_NEAR(y, ty, 1e-3) << what << ": the hand on the target";
                } else if (g.check == kPoints) {
                    const float aim = Direction(tx - upper->worldX, ty - upper->worldY);
                    EXPECT_NEAR(std::remainder(Degrees(upper) - aim, 360.0f), 0, 1e-3) << what;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Timelines

const char kTimelinesJson[] = R"({
 "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "length": 10},
           {"name": "target", "parent": "root", "y": 10}, {"name": "other", "parent": "root", "x": 20}],
 "slots": [{"name": "a", "bone": "root", "attachment": "tri"}, {"name": "b", "bone": "root", "attachment": "box"},
           {"name": "c", "bone": "root", "dark": "000000"}],
 "ik": [{"name": "aim", "bones": ["arm"], "target": "target", "mix": 0}],
 "transform": [{"name": "copy", "bones": ["other"], "target": "target", "rotateMix": 0, "translateMix": 0,
                "scaleMix": 0, "shearMix": 0}],
 "skins": [{"name": "default", "attachments": {
  "a": {"tri": {"type": "mesh", "path": "square", "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2], "hull": 3,
                "vertices": [0, 0, 10, 0, 0, 10]},
        "copy": {"type": "linkedmesh", "path": "square", "parent": "tri"},
        "own": {"type": "linkedmesh", "path": "square", "parent": "tri", "deform": false}},
  "b": {"box": {"type": "boundingbox", "vertexCount": 2,
                "vertices": [1, 0, 0, 0, 1, 2, 0, 10, 0, 0.5, 3, 0, 0, 0.5]}}
 }}],
 "animations": {
  "bend": {"deform": {"default": {
   "a": {"tri": [{"time": 0, "offset": 2, "vertices": [4, 0]}, {"time": 1, "offset": 2, "vertices": [8, 2]},
                 {"time": 2}]},
   "b": {"box": [{"time": 0, "offset": 2, "vertices": [2, 0, 4, 0]}]}}}},
  "shuffle": {"drawOrder": [
   {"time": 0, "offsets": [{"slot": "a", "offset": 1}, {"slot": "b", "offset": -1}]},
   {"time": 1, "offsets": [{"slot": "c", "offset": -2}]},
   {"time": 2}]},
  "tint": {"slots": {"c": {"twoColor": [{"time": 0, "light": "ff0000ff", "dark": "00ff00"},
                                        {"time": 1, "light": "0000ffff", "dark": "0000ff"}]}}},
  "steer": {
   "ik": {"aim": [{"time": 0, "mix": 0, "bendPositive": false, "stretch": true}, {"time": 1, "mix": 1}]},
   "transform": {"copy": [{"time": 0, "rotateMix": 0, "translateMix": 0, "scaleMix": 0, "shearMix": 0},
                          {"time": 1, "rotateMix": 1, "translateMix": 0.5, "scaleMix": 0, "shearMix": 0}]}}
 }
})";

TEST(SkeletonTimelines, ADeformKeyMovesOneVertex)
{
    Rig rig(kTimelinesJson);
    ASSERT_TRUE(rig.Read()) << rig.Error();
    struct Case {
        float time;
        float x, y;  // the second vertex of the mesh; the others stay
    };
    // The keys change floats 2 and 3 (the second vertex) by (4, 0), then (8, 2), then nothing.
    for (const Case c : {Case{0, 14, 0}, Case{0.5f, 16, 1}, Case{1, 18, 2}, Case{1.5f, 14, 1}, Case{2, 10, 0}}) {
        rig.Pose("bend", c.time);
        const std::vector<float> v = rig.Vertices("a");
        ASSERT_EQ(v.size(), 6u);
        // The second vertex rests at (10, 0). Between keys the changes are interpolated: at 0.5
        // halfway from (4, 0) to (8, 2) is (6, 1), which gives (16, 1); at 1.5 halfway from (8, 2)
        // to nothing is (4, 1), which gives (14, 1).
        EXPECT_NEAR(v[2], c.x, 1e-4) << c.time;
        EXPECT_NEAR(v[3], c.y, 1e-4) << c.time;
        // The first vertex's x and the third one's y lie outside the keyed range, so they must
        // keep their exact values; hence the comparison without a tolerance.
        EXPECT_EQ(v[0], 0) << c.time;
        EXPECT_EQ(v[5], 10) << c.time;
    }
    // A weighted vertex takes one change per bone it hangs on: half of (10 + 2, 0)
    // on the root and half of (4, 0) past "other" at (20, 0).
    rig.Pose("bend", 0);
    const std::vector<float> box = rig.Vertices("b");
    // The first vertex hangs on one bone and takes floats 0 and 1. The key's offset of 2 therefore
    // starts at the second vertex, with one pair for the root and one for "other". The sum is 6 +
    // 12 = 18, while the vertex would lie at 15 without the key.
    EXPECT_NEAR(box[2], 0.5f * 12 + 0.5f * 24, 1e-4);
    // A linked mesh follows the keys of its parent unless it keeps its own.
    spSlot* a = rig.Slot("a");
    const auto* tri = reinterpret_cast<const spMeshAttachment*>(a->attachment);
    for (const char* name : {"copy", "own"}) {
        // Slot index 0 is "a", the first in the list. The linked meshes are fetched from the skin
        // because no slot shows them in the setup pose.
        auto* linked = reinterpret_cast<spMeshAttachment*>(spSkin_getAttachment(rig.Skeleton()->data->defaultSkin, 0, name));
        ASSERT_NE(linked, nullptr) << name;
        // The addresses are compared, not the contents: a linked mesh shares its parent's arrays,
        // so neither may be changed or released on its own.
        EXPECT_EQ(linked->super.vertices, tri->super.vertices) << name;
        EXPECT_EQ(linked->triangles, tri->triangles) << name;
        // The mesh has to be on the slot before the animation is applied, since a deform key works
        // on the attachment shown at that moment.
        spSlot_setAttachment(a, &linked->super.super);
        rig.Pose("bend", 1);
        // At time 1 the key adds 8 to the x of 10. "copy" follows its parent's keys and gives 18;
        // "own", which switches the shared deform off, stays at 10.
        EXPECT_NEAR(rig.Vertices("a")[2], std::string(name) == "copy" ? 18 : 10, 1e-4) << name;
    }
    // Another attachment drops the deform.
    spSlot_setAttachment(a, nullptr);
    EXPECT_EQ(a->deformCount, 0);
}

TEST(SkeletonTimelines, DrawOrderKeysMoveSlots)
{
    Rig rig(kTimelinesJson);
    ASSERT_TRUE(rig.Read()) << rig.Error();
    struct Case {
        float time;
        std::string order;
    };
    // Offsets count from the setup order "abc", not from the key before. At 0, a goes one place on
    // and b one back. At 1, c goes two places to the front and a and b fill the rest in their
    // setup order, giving "cab". Orders are not blended, so 0.5 still shows the first key, and a
    // key without offsets restores the setup.
    const Case kCases[] = {{0, "bac"}, {0.5f, "bac"}, {1, "cab"}, {2, "abc"}};
    for (const Case& c : kCases) {
        rig.Pose("shuffle", c.time);
        std::string order;
        for (int i = 0; i < rig.Skeleton()->slotsCount; ++i) order += rig.Skeleton()->drawOrder[i]->data->name;
        EXPECT_EQ(order, c.order) << c.time;
    }
}

TEST(SkeletonTimelines, TwoColourKeysSetLightAndDark)
{
    Rig rig(kTimelinesJson);
    ASSERT_TRUE(rig.Read()) << rig.Error();
    rig.Pose("tint", 0.5f);
    const spSlot* c = rig.Slot("c");
    // The slot has a dark colour only because its setup text gives one, and that value is replaced
    // by the keys. The null check comes first because the components are read through the pointer
    // right after it.
    ASSERT_NE(c->darkColor, nullptr);
    const float light[4] = {c->color.r, c->color.g, c->color.b, c->color.a};
    const float dark[3] = {c->darkColor->r, c->darkColor->g, c->darkColor->b};
    // Halfway from red to blue is (0.5, 0, 0.5), with the alpha at 1 in both keys. The dark colour
    // goes from green to blue on its own track of the same timeline.
    const float wantLight[4] = {0.5f, 0, 0.5f, 1}, wantDark[3] = {0, 0.5f, 0.5f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(light[i], wantLight[i], 1e-4) << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(dark[i], wantDark[i], 1e-4) << i;
}

TEST(SkeletonTimelines, ConstraintKeysSetMixesAndSwitches)
{
    Rig rig(kTimelinesJson);
    ASSERT_TRUE(rig.Read()) << rig.Error();
    // Setup: no mix, the arm lies along x.
    EXPECT_NEAR(Degrees(rig.Bone("arm")), 0, 1e-4);
    rig.Pose("steer", 0.5f);
    // This points at the skeleton's live constraint, so the same pointer shows the new values
    // after the second pose and need not be looked up again.
    const spIkConstraint* aim = spSkeleton_findIkConstraint(rig.Skeleton(), "aim");
    ASSERT_NE(aim, nullptr);
    EXPECT_NEAR(aim->mix, 0.5f, 1e-5);
    // Switches hold from their key to the next.
    EXPECT_EQ(aim->bendDirection, -1);
    EXPECT_EQ(aim->stretch, 1);
    // The target stands straight above the arm, at 90 degrees, and the mix of 0.5 gives half of
    // that turn.
    EXPECT_NEAR(Degrees(rig.Bone("arm")), 45, 1e-3);
    const spTransformConstraint* copy = spSkeleton_findTransformConstraint(rig.Skeleton(), "copy");
    EXPECT_NEAR(copy->rotateMix, 0.5f, 1e-5);
    // Halfway between the keys' 0 and 0.5. The move of "other" is then 20 x 0.75 = 15 in x and 10
    // x 0.25 = 2.5 in y.
    EXPECT_NEAR(copy->translateMix, 0.25f, 1e-5);
    // "other" from (20, 0) a quarter of the way to the target at (0, 10).
    EXPECT_NEAR(rig.Bone("other")->worldX, 15, 1e-3);
    EXPECT_NEAR(rig.Bone("other")->worldY, 2.5f, 1e-3);
    // The second key names neither switch, so both take their defaults, a positive bend and no
    // stretch, and do not carry over from the key before.
    rig.Pose("steer", 1);
    EXPECT_EQ(aim->bendDirection, 1);
    EXPECT_EQ(aim->stretch, 0);
    EXPECT_NEAR(Degrees(rig.Bone("arm")), 90, 1e-3);
}

TEST(SkeletonTimelines, PathKeysMoveTheBonesAlong)
{
    const std::string json = PathJson(R"("positionMode": "fixed", "position": 0)");
    // The closing brace is cut off and written again behind the animations. The constraint is
    // addressed by its name, "follow", and its setup position of 0 is replaced by the keys.
    Rig rig(json.substr(0, json.size() - 1) + R"(, "animations": {"slide": {"path": {"follow": {
        "position": [{"time": 0, "position": 0}, {"time": 1, "position": 40}],
        "spacing": [{"time": 0, "spacing": 10}],
        "mix": [{"time": 0, "rotateMix": 0, "translateMix": 1}]}}}}})");
    ASSERT_TRUE(rig.Read()) << rig.Error();
    rig.Pose("slide", 0.5f);
    // At 20 along, then 20 + 10 spacing beyond each 20-long bone.
    const float along[3] = {20, 50, 80};
    const char* bones[3] = {"b1", "b2", "b3"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(rig.Bone(bones[i])->worldX, along[i] * 0.6f, 2e-3) << bones[i];
        EXPECT_NEAR(rig.Bone(bones[i])->worldY, along[i] * 0.8f, 2e-3) << bones[i];
    }
    // The rotate mix is keyed to 0, so the bone is moved along the path but keeps its own
    // direction along x instead of the path's 53 degrees.
    EXPECT_NEAR(Degrees(rig.Bone("b1")), 0, 1e-3);
}

// ---------------------------------------------------------------------------
// Order and skins

TEST(SkeletonUpdateOrder, ConstraintsRunByTheirOrderAndSeeEachOthersWork)
{
    // "copy" turns "follower" as "arm" is turned; "aim" turns "arm" up to the target.
    struct Case {
        int aimOrder, copyOrder;
        float follower;
    };
    // With the aim first, the arm already stands at 90 when it is copied, so the follower takes
    // 90. With the copy first, the arm still lies at 0 and the follower stays there. The arm
    // itself ends at 90 both times. The order numbers decide this, as the text lists the IK
    // constraint first in both cases.
    for (const Case c : {Case{0, 1, 90}, Case{1, 0, 0}}) {
        Rig rig(R"({"bones": [{"name": "root"}, {"name": "arm", "parent": "root", "length": 10},
            {"name": "target", "parent": "root", "y": 10}, {"name": "follower", "parent": "root", "x": 5}],
          "ik": [{"name": "aim", "order": )" + std::to_string(c.aimOrder) +
                R"(, "bones": ["arm"], "target": "target"}],
          "transform": [{"name": "copy", "order": )" + std::to_string(c.copyOrder) +
                R"(, "bones": ["follower"], "target": "arm", "translateMix": 0, "scaleMix": 0, "shearMix": 0}]})");
        ASSERT_TRUE(rig.Read()) << rig.Error();
        EXPECT_NEAR(Degrees(rig.Bone("arm")), 90, 1e-3) << c.aimOrder;
        EXPECT_NEAR(Degrees(rig.Bone("follower")), c.follower, 1e-3) << c.aimOrder;
    }
}

TEST(SkeletonSkins, SkinRequiredBonesAndConstraintsComeWithTheSkin)
{
    // The bone "sword" and the constraint "aim" are marked as belonging to a skin, so they sit out
    // until a skin that lists them is chosen. "armed" lists both and holds no attachments of its
    // own.
    Rig rig(R"({"bones": [{"name": "root"}, {"name": "arm", "parent": "root", "length": 10},
        {"name": "target", "parent": "root", "y": 10}, {"name": "sword", "parent": "arm", "x": 10, "skin": true}],
      "slots": [{"name": "blade", "bone": "sword", "attachment": "square"}],
      "ik": [{"name": "aim", "bones": ["arm"], "target": "target", "skin": true}],
      "skins": [{"name": "default", "attachments": {"blade": {"square": {"width": 4, "height": 4}}}},
                {"name": "armed", "bones": ["sword"], "ik": ["aim"]}]})");
    ASSERT_TRUE(rig.Read()) << rig.Error();
    spSkeleton* s = rig.Skeleton();
    EXPECT_EQ(rig.Bone("sword")->active, 0);
    EXPECT_EQ(spSkeleton_findIkConstraint(s, "aim")->active, 0);
    EXPECT_NEAR(Degrees(rig.Bone("arm")), 0, 1e-4);
    ASSERT_EQ(spSkeleton_setSkinByName(s, "armed"), 1);
    // Choosing the skin switches the bone and the constraint on at once, but the arm turns only
    // when the world transforms are computed again.
    spSkeleton_updateWorldTransform(s);
    EXPECT_EQ(rig.Bone("sword")->active, 1);
    EXPECT_NEAR(Degrees(rig.Bone("arm")), 90, 1e-3);
    // The sword hangs at the arm's tip, 10 along, so it comes to lie 10 above the origin once the
    // arm points up. That holds only if the newly active bone is posed after the constraint has
    // turned its parent.
    EXPECT_NEAR(rig.Bone("sword")->worldY, 10, 1e-3);
    // A skin made of copies brings the bones and constraints along.
    spSkin* both = spSkin_create("both");
    spSkin_copySkin(both, s->data->defaultSkin);
    spSkin_copySkin(both, spSkeletonData_findSkin(s->data, "armed"));
    // Copying gathers the lists of several skins in one: the default skin brought the attachment,
    // and "armed" the bone and the constraint. The entries refer to the skeleton data's own
    // objects, which is why they can be looked up by those pointers.
    EXPECT_TRUE(spSkin_hasBone(both, rig.Bone("sword")->data));
    EXPECT_TRUE(spSkin_hasConstraint(both, s->data->ikConstraints[0]));
    // Without a skin nothing lists the sword any more, so it becomes inactive straight away,
    // before any new pose.
    spSkeleton_setSkin(s, nullptr);
    EXPECT_EQ(rig.Bone("sword")->active, 0);
    // This skin was made by hand and is neither in the skeleton data nor on the skeleton, so the
    // test has to release it itself.
    spSkin_dispose(both);
}

// ---------------------------------------------------------------------------
// Reading

TEST(SkeletonReading, BadConstraintsAndTimelinesFailWithAReason)
{
    // The base that all cases share: valid on its own, so that the fragment added to it is the one
    // cause of failure. It has two bones and the slots "s" and "t", in this order, which the draw
    // order cases count on.
    const std::string bones = R"("bones": [{"name": "root"}, {"name": "arm", "parent": "root"}],
      "slots": [{"name": "s", "bone": "root"}, {"name": "t", "bone": "root"}])";
    struct Case {
        const char* what;
        std::string rest;
        const char* error;
    };
    // Worked numbers: two vertices have 4 floats, and a key of two values at offset 3 would need
    // 5. Slot "t" is at place 1, so an offset of 1 points at place 2 of only two slots. In the
    // last case "s" goes from 0 to 1 while "t" stays at 1, so both would take the same place.
    const Case kCases[] = {
        {"IK bone", R"("ik": [{"name": "k", "bones": ["leg"], "target": "arm"}])", "IK bone not found: leg"},
        {"IK target", R"("ik": [{"name": "k", "bones": ["arm"], "target": "nowhere"}])", "IK target bone not found: nowhere"},
        {"transform target", R"("transform": [{"name": "k", "bones": ["arm"]}])", "Transform target bone not found: "},
        {"path target", R"("path": [{"name": "k", "bones": ["arm"], "target": "root"}])", "Path target slot not found: root"},
        {"skin constraint", R"("skins": [{"name": "x", "ik": ["k"]}])", "Skin IK constraint not found: k"},
        {"linked mesh parent", R"("skins": {"default": {"s": {"l": {"type": "linkedmesh", "path": "square", "parent": "m"}}}})",
         "Parent mesh not found: m"},
        {"constraint key", R"("animations": {"a": {"transform": {"k": [{"time": 0}]}}})", "Transform constraint not found: k"},
        {"deform attachment", R"("skins": {"default": {}}, "animations": {"a": {"deform": {"default": {"s": {"m": [{"time": 0}]}}}}})",
         "Deform attachment not found: m"},
        {"deform past the vertices", R"("skins": {"default": {"s": {"b": {"type": "boundingbox", "vertexCount": 2,
          "vertices": [0, 0, 1, 1]}}}}, "animations": {"a": {"deform": {"default": {"s": {"b": [{"offset": 3, "vertices": [1, 1]}]}}}}})",
         "Deform vertices out of range: b"},
        {"draw order past the slots", R"("animations": {"a": {"drawOrder": [{"offsets": [{"slot": "t", "offset": 1}]}]}})",
         "Draw order offset out of range: t"},
        {"draw order out of slot order", R"("animations": {"a": {"drawOrder": [{"offsets": [{"slot": "t", "offset": -1},
          {"slot": "s", "offset": 1}]}]}})", "Draw order offsets out of slot order: s"},
        {"draw order into one place", R"("animations": {"a": {"drawOrder": [{"offsets": [{"slot": "s", "offset": 1},
          {"slot": "t", "offset": 0}]}]}})", "Draw order offsets put two slots in one place"},
    };
    const std::string atlas = skeleton_test::Atlas();
    spAtlas* a = spAtlas_create(atlas.data(), int(atlas.size()), "", nullptr);
    for (const Case& c : kCases) {
        // A new reader for each case, so a message left over from the case before cannot pass for
        // this one's.
        spSkeletonJson* json = spSkeletonJson_create(a);
        const std::string text = "{" + bones + ", " + c.rest + "}";
        EXPECT_EQ(spSkeletonJson_readSkeletonData(json, text.c_str()), nullptr) << c.what;
        ASSERT_NE(json->error, nullptr) << c.what;
        // Searching backwards from position 0 is a test of the beginning only: the message must
        // start with the expected text, and the reader may add more behind it.
        EXPECT_EQ(std::string(json->error).rfind(c.error, 0), 0u) << c.what << ": " << json->error;
        spSkeletonJson_dispose(json);
    }
    spAtlas_dispose(a);
}

}  // namespace skeleton_constraints_test
