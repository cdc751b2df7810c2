// Sequence playback without a game: the play-head rules, the active keyframe,
// a track's parameter evaluation, the object instances and sounds a walk
// drives, and the keyframes an advance queues.
#include <cmath>

#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sound/Audio_VoiceSettings.h"
#include "sequence_fixture.h"
#include "sequences/Sequence_Eval.h"
#include "sequences/Sequence_EvalNode.h"
#include "sequences/Sequence_Events.h"
#include "support/audio_on.h"
#include "support/running_room.h"

namespace sequence_test {
namespace {

// Fixture for playing sequences step by step in a running room. Tests either evaluate an element,
// which advances the head and builds the nodes, or call a single stage directly with a state set
// by hand. The path stack and the event queues are global, so the fixture checks the one and
// empties the others around each test.
class PlaybackTest : public SequenceTest, protected test_support::RunningRoom {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        // The table of objects comes before the room, since the tests spawn instances of objects
        // they add.
        Object_Init();
        EnterRoom();
        m_stackAtStart = g_SeqStack.m_count;
        ResetMessageEvents();
        ResetMomentEvents();
    }
    void TearDown() override
    {
        EXPECT_EQ(g_SeqStack.m_count, m_stackAtStart) << "every walk leaves the path as it found it";
        // Queued events point at keyframes of this test's sequences, so the queues are emptied
        // before the base class tears the sequences down.
        ResetMessageEvents();
        ResetMomentEvents();
        LeaveRoom();
        SequenceTest::TearDown();
    }

    // Mode 0 plays once, 1 loops and 2 plays back and forth. The length and speed are in frames,
    // so at speed 1 one evaluation moves the head by 1.
    static CSequence* Sequence(int mode, float length, float speed = 1.0f)
    {
        CSequence* s = g_SequenceManager.GetNewSequence();
        s->m_playbackType = mode;
        s->m_length = length;
        s->m_playbackSpeed = speed;
        s->m_playbackSpeedType = 1;  // frames per game frame: no timer needed
        return s;
    }

    // A real track driving a builtin, one keyframe at 0 holding a value per channel.
    static CSequenceRealTrack* RealTrack(int builtin, std::initializer_list<float> values, bool creation = false)
    {
        auto* t = new CSequenceRealTrack();
        t->m_builtinName = builtin;
        // A creation track writes its value when it is first applied and then holds back, while a
        // plain track writes at each evaluation.
        t->m_creationTrack = creation;
        auto* map = new Channels<CRealTrackKey>();
        int channel = 0;
        for (float v : values) {
            auto* key = KeyOnChannel<CRealTrackKey>(channel++);
            key->m_value = v;
            // The values take the channels 0, 1 and so on in the order given, for example x and
            // then y for a position.
            map->Insert(key->m_channel, key);
        }
        t->m_pKeyframeStore->AddKeyframe(0, 100, false, false, map);
        return t;
    }

    // A sprite of four frames whose frames sequence gives frame f from f to
    // f + 1, loops at one frame a game frame and has a message at 2.5.
    static int FramesSprite()
    {
        const int sprite = Sprite_AddEmpty();
        CSprite* data = Sprite_Data(sprite);
        data->m_numFrames = 4;
        // Made without the manager, unlike the sequences from Sequence above, and handed to the
        // sprite at the end.
        auto* frames = new CSequence();
        AddGlobalObject(frames);
        frames->m_length = 4;
        frames->m_playbackType = 1;
        frames->m_playbackSpeed = 1;
        frames->m_playbackSpeedType = 1;
        auto* track = new CSequenceSpriteFramesTrack();
        for (int f = 0; f < 4; ++f) {
            auto* key = KeyOnChannel<CSpriteFramesTrackKey>(0);
            key->m_imageIndex = f;
            track->m_pKeyframeStore->AddKeyframe(static_cast<float>(f), 1, false, false,
                                                 ChannelsOf<CSpriteFramesTrackKey>({key}));
        }
        frames->AddTrack(track);
        frames->m_pMessageEventKeyframes = new CKeyFrameStore<CMessageEventKey*>();
        // At 2.5 the message lies between two whole positions, so at speed 1 it is crossed on the
        // step from 2 to 3 and on no other.
        frames->m_pMessageEventKeyframes->AddKeyframe(
            2.5f, 0, false, false, ChannelsOf<CMessageEventKey>({KeyOnChannel<CMessageEventKey>(0)}));
        data->m_pSequence = frames;
        return sprite;
    }

    // The steps through FramesSprite's sequence from position 0: the position,
    // the frame shown and the sprite messages queued so far.
    struct FramesStep {
        float position, image;
        int messages;
    };
    // The fourth step goes from 3 to 4, which is the length, and so loops to 0. The queue is not
    // emptied between the steps, so the count stays at 1 once the message at 2.5 was crossed.
    static constexpr FramesStep kFramesSteps[] = {{1, 1, 0}, {2, 2, 0}, {3, 3, 1}, {0, 0, 1}, {1, 1, 1}};

    // A played instance of the sequence on a layer-less element.
    CSequenceInstance* Play(CSequence* sequence, CLayerSequenceElement& element)
    {
        // Ties the element, the instance and the sequence together by index but evaluates nothing,
        // so a test can still change the head or the speed before the first step.
        CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
        instance->m_sequenceIndex = sequence->m_index;
        element.m_sequenceIndex = sequence->m_index;
        element.m_instanceIndex = instance->m_id;
        return instance;
    }

    int m_stackAtStart = 0;
};

TEST_F(PlaybackTest, PlaybackModesWrapTheHead)
{
    // Play once stops at the end it is heading for: 10.4 going forward is finished, but 10.4 going
    // backward is only pulled in to 10 and plays on. Looping adds or subtracts the length, so -1
    // becomes 9. Ping-pong reflects: 11.5 is 1.5 past 10 and becomes 8.5 with the direction
    // turned, while 21 is a full trip of 20 plus 1 and keeps its direction.
    struct Case {
        int mode;
        float length, head, direction;
        float wantHead, wantDirection;
        bool finished, wrapped;
    } const kCases[] = {
        {0, 10, 10.4f, 1, 10, 1, true, true},
        {0, 10, 10.4f, -1, 10, -1, false, false},
        {0, 10, -0.5f, -1, 0, -1, true, true},
        {0, 10, 5, 1, 5, 1, false, false},
        {1, 10, 10, 1, 0, 1, false, true},
        {1, 10, -1, 1, 9, 1, false, true},
        {1, 10, 9.99f, 1, 9.99f, 1, false, false},
        {2, 10, 11.5f, 1, 8.5f, -1, false, true},
        {2, 10, -0.5f, -1, 0.5f, 1, false, true},
        {2, 10, 21, 1, 1, 1, false, true},
        // An empty sequence has nowhere to go but 0.
        {1, 0, 5, 1, 0, 1, false, true},
        {2, 0, 5, 1, 0, 1, false, true},
    };
    for (const Case& c : kCases) {
        CSequence* s = Sequence(c.mode, c.length);
        float head = c.head, direction = c.direction;
        // The flag starts as true, so a case that wants false proves that the function writes it.
        bool finished = true, wrapped = false;
        HandleSequenceWrapping(s, head, direction, finished, wrapped);
        EXPECT_NEAR(head, c.wantHead, 1e-4) << c.mode << " " << c.head;
        EXPECT_EQ(direction, c.wantDirection) << c.mode << " " << c.head;
        EXPECT_EQ(finished, c.finished) << c.mode << " " << c.head;
        EXPECT_EQ(wrapped, c.wrapped) << c.mode << " " << c.head;
    }
}

TEST_F(PlaybackTest, ActiveKeyframeKeepsTheEndRuleAndStretches)
{
    // A keyframe covers its start but not its end, except when that end is also the end of the
    // sequence: one of length 10 is active at 10 in a sequence of 10 but not in one of 12.
    // Stretched keyframes ignore their length of 1 and reach to the next key, and the last one has
    // no limit, even at 1000. Before the first key the index is -1.
    struct Case {
        std::vector<float> keys;
        float keyLength;
        bool stretch;
        float head, sequenceLength;
        int want;
    } const kCases[] = {
        {{0}, 10, false, 10, 10, 0},   // ends exactly at the end: still active there
        {{0}, 10, false, 10, 12, -1},
        {{0}, 10, false, 9.5f, 12, 0},
        {{0, 10, 20}, 1, true, 15, 30, 1},
        {{0, 10, 20}, 1, true, 25, 30, 2},
        {{0, 10, 20}, 1, true, 1000, 30, 2},
        {{5}, 1, false, 4, 10, -1},
    };
    for (const Case& c : kCases) {
        auto* track = new CSequenceGraphicTrack();
        for (float k : c.keys)
            track->m_pKeyframeStore->AddKeyframe(k, c.keyLength, c.stretch, false,
                                                 ChannelsOf<CGraphicTrackKey>({KeyOnChannel<CGraphicTrackKey>(0)}));
        EXPECT_EQ(track->m_pKeyframeStore->ActiveKeyframeIndex(c.head, c.sequenceLength), c.want) << c.head;
    }
}

TEST_F(PlaybackTest, PausedAndFinishedInstancesAreSkippedByPlayback)
{
    // Once through 3 frames at one frame a game frame.
    CSequence* s = Sequence(0, 3);
    CLayerSequenceElement element;
    CSequenceInstance* instance = Play(s, element);
    // A new instance starts at 0, and the evaluation advances the head before the test reads it,
    // hence 1.
    g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
    EXPECT_FLOAT_EQ(instance->m_headPosition, 1);
    instance->m_paused = true;
    g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
    EXPECT_FLOAT_EQ(instance->m_headPosition, 1) << "paused: not advanced";
    // A script change is evaluated, but a paused head stays.
    element.m_changedFlags = 1;
    // The changed flag forces an evaluation in spite of the pause and is cleared by it, so one
    // change causes one pass.
    g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
    EXPECT_FLOAT_EQ(instance->m_headPosition, 1);
    EXPECT_EQ(element.m_changedFlags, 0u);
    instance->m_paused = false;
    g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
    EXPECT_FLOAT_EQ(instance->m_headPosition, 2);
    EXPECT_FALSE(instance->m_finished);
    // The step from 2 to 3 reaches the length. In mode 0 the head stays on the end and the
    // instance is marked finished instead of going back to 0.
    g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
    EXPECT_TRUE(instance->m_finished) << "the head reached the end";
    const float end = instance->m_headPosition;
    EXPECT_FLOAT_EQ(end, 3);
    g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
    EXPECT_FLOAT_EQ(instance->m_headPosition, end) << "finished: skipped";
    EXPECT_TRUE(instance->m_finished);
}

TEST_F(PlaybackTest, CreationTracksApplyOnceAndTheLaterTrackWins)
{
    auto* owner = new CSequenceGroupTrack();
    CSequenceRealTrack* rotation = RealTrack(eBP_Rotation, {30}, true);
    CSequenceRealTrack* origin = RealTrack(eBP_Origin, {4, 5}, true);
    // Walked newest first: the track added first is visited last and wins.
    CSequenceRealTrack* laterPosition = RealTrack(eBP_Position, {1, 2});
    CSequenceRealTrack* earlierPosition = RealTrack(eBP_Position, {7, 8});
    // A creation track visited after a plain one of its builtin writes nothing.
    CSequenceRealTrack* lateCreationScale = RealTrack(eBP_Scale, {5, 5}, true);
    CSequenceRealTrack* scale = RealTrack(eBP_Scale, {2, 3});
    // The order of this list decides the results. The list is walked from its end, so the plain
    // scale is visited before the creation scale, and the position 7, 8 before 1, 2, which
    // overwrites it.
    for (CSequenceBaseTrack* t : std::initializer_list<CSequenceBaseTrack*>{
             rotation, origin, laterPosition, earlierPosition, lateCreationScale, scale})
        owner->AddTrack(t);

    TrackEval eval;
    // The mask names the builtins that a track may write; with all bits set nothing is held back.
    owner->EvaluateTrack(0, 10, eval, ~0u);
    EXPECT_FLOAT_EQ(eval.m_rotation, 30);
    EXPECT_FLOAT_EQ(eval.m_xorigin, 4);
    EXPECT_FLOAT_EQ(eval.m_posx, 1);
    EXPECT_FLOAT_EQ(eval.m_posy, 2);
    EXPECT_FLOAT_EQ(eval.m_scalex, 2);
    EXPECT_FLOAT_EQ(eval.m_scaley, 3);
    EXPECT_TRUE(eval.m_setMask & BuiltinBit(eBP_Rotation));

    // New key values: the rotation creation track stays applied; the origin one
    // applies again, because the origin is cleared at every evaluation.
    for (auto [track, value] : {std::pair{rotation, 60.0f}, std::pair{origin, 9.0f}}) {
        auto* keyframe = track->m_pKeyframeStore->m_keyframes[0];
        // Changing the key is not enough: the track caches its points and needs the signal to read
        // the new value. Without it the second pass would show old numbers for the wrong reason.
        keyframe->FirstKey()->m_value = value;
        keyframe->SignalChange();
    }
    // The same eval object is passed again on purpose, because it carries both the last values and
    // the record of which creation tracks were applied.
    owner->EvaluateTrack(1, 10, eval, ~0u);
    EXPECT_FLOAT_EQ(eval.m_rotation, 30);
    EXPECT_FALSE(eval.m_setMask & BuiltinBit(eBP_Rotation)) << "an applied creation track writes nothing";
    // Just one of the two origin keys was changed, and which channel FirstKey returns is left
    // open, so either axis may hold the 9.
    EXPECT_TRUE(eval.m_xorigin == 9 || eval.m_yorigin == 9) << eval.m_xorigin << " " << eval.m_yorigin;

    // A parent animating the builtin drops it from the mask: the creation track applies again.
    owner->EvaluateTrack(2, 10, eval, ~BuiltinBit(eBP_Rotation));
    // This is the value the second pass ignored: with the builtin's bit missing from the mask, the
    // creation track is applied afresh.
    EXPECT_FLOAT_EQ(eval.m_rotation, 60);
}

// A graphic or instance track linked to a track of another kind measures the
// image speed's distance from its own active key, never reading the other
// kind's store as its own.
TEST_F(PlaybackTest, TheImageSpeedDistanceComesFromTheOwnersOwnKind)
{
    for (const bool instanceOwner : {false, true}) {
        SCOPED_TRACE(instanceOwner ? "instance" : "graphic");
        CSequenceBaseTrack* owner;
        if (instanceOwner) {
            auto* track = new CSequenceInstanceTrack();
            track->m_pKeyframeStore->AddKeyframe(0, 20, false, false,
                                                 ChannelsOf<CInstanceTrackKey>({KeyOnChannel<CInstanceTrackKey>(0)}));
            owner = track;
        } else {
            auto* track = new CSequenceGraphicTrack();
            track->m_pKeyframeStore->AddKeyframe(0, 20, false, false,
                                                 ChannelsOf<CGraphicTrackKey>({KeyOnChannel<CGraphicTrackKey>(0)}));
            owner = track;
        }
        auto* other = new CSequenceAudioTrack();
        other->m_pKeyframeStore->AddKeyframe(4, 10, false, false,
                                             ChannelsOf<CAudioTrackKey>({KeyOnChannel<CAudioTrackKey>(0)}));
        // The link makes the audio track the owner's final linked track, which is the setting that
        // must not affect the result.
        owner->AddTag(new TagLink(other->m_id));
        // If the link did not resolve, the distance below would be right without showing anything
        // about linked tracks.
        ASSERT_EQ(owner->getFinalLinkedTrack(), other);
        owner->AddTrack(RealTrack(eBP_ImageSpeed, {2}));
        TrackEval eval;
        owner->EvaluateTrack(5, 100, eval, ~0u);
        EXPECT_FLOAT_EQ(eval.m_imageSpeed, 2);
        // The audio key starts at 4, so measuring from it would give 2 x 1 = 2 instead of 2 x 5 =
        // 10.
        EXPECT_FLOAT_EQ(eval.m_animDistance, 10) << "two a frame from the owner's key at 0 to the head at 5";
    }
}

TEST_F(PlaybackTest, ChildrenInheritColourAndSoundFromTheirParent)
{
    CSequence* s = Sequence(1, 10);
    auto* parent = new CSequenceGroupTrack();
    auto* gain = RealTrack(eBP_Gain, {0.5f});
    parent->AddTrack(gain);
    auto* child = new CSequenceGroupTrack();
    // The child sets its own gain as well, so the result must be the product 0.5 x 0.5 and not one
    // of the two values.
    child->AddTrack(RealTrack(eBP_Gain, {0.5f}));
    // The parent has no image index, so this value must reach the child's node from the child's
    // own track.
    child->AddTrack(RealTrack(eBP_ImageIndex, {2}));
    parent->AddTrack(child);
    s->AddTrack(parent);
    CLayerSequenceElement element;
    CSequenceInstance* instance = Play(s, element);
    g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
    // The tree of nodes mirrors the tracks: the first active node belongs to the parent track, and
    // its child node to the group inside it.
    TrackEvalNode* p = instance->m_pActiveTracks;
    ASSERT_NE(p, nullptr);
    TrackEvalNode* c = p->m_pChild;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_pParent, p);
    EXPECT_FLOAT_EQ(p->m_gain, 0.5f);
    EXPECT_FLOAT_EQ(c->m_gain, 0.25f) << "both set: the product";
    EXPECT_FLOAT_EQ(c->m_imageIndex, 2.0f);
    EXPECT_TRUE(c->m_setMask & BuiltinBit(eBP_Gain));
}

TEST_F(PlaybackTest, InstanceTrackDecomposesTheMatrixAndKeepsColourBytes)
{
    const int object = Object_Add();
    CInstance* driven = Spawn(object);
    CSequence* s = Sequence(1, 10);
    auto* track = new CSequenceInstanceTrack();
    auto* key = KeyOnChannel<CInstanceTrackKey>(0);
    key->m_objectIndex = object;
    track->m_pKeyframeStore->AddKeyframe(0, 10, false, false, ChannelsOf<CInstanceTrackKey>({key}));
    s->AddTrack(track);
    CLayerSequenceElement element;
    CSequenceInstance* instance = Play(s, element);
    // Registers the spawned instance for this key, so that the update moves it instead of finding
    // none for the key.
    RecordDrivenInstance(instance, s, track, track->m_pKeyframeStore->m_keyframes[0], key, driven->m_ID);

    // One matrix can be read in two ways: x mirrored at 0 degrees equals y mirrored at 180. The
    // node's own rotation decides between them, so the two last cases share the scale -1, 1 but
    // expect a flip on different axes.
    struct Case {
        float scaleX, scaleY, nodeRotation, multiplyRed;
        float wantScaleX, wantScaleY, wantAngle;
        uint32_t wantRed;
    } const kCases[] = {
        {2, 3, 0, 1.0f, 2, 3, 0, 255},
        // 1.2 x 255 = 306 is not clamped: its low 8 bits remain.
        {1, 1, 0, 1.2f, 1, 1, 0, 50},
        // Mirrored: the track's own rotation does not explain the angle, so x flips and the angle turns.
        {-1, 1, 0, 1.0f, -1, 1, -360, 255},
        {-1, 1, -180, 1.0f, 1, -1, -180, 255},
    };
    for (const Case& c : kCases) {
        TrackEvalNode node;
        node.m_rotation = c.nodeRotation;
        node.m_colourMultiply[0] = c.multiplyRed;
        // Only builtins marked here are passed on to the instance, so the mask lists each one that
        // the checks below look at.
        node.m_setMask = BuiltinBit(eBP_Position) | BuiltinBit(eBP_Rotation) | BuiltinBit(eBP_Scale) |
                         BuiltinBit(eBP_BlendMultiply);
        ztMatrix m;
        m.SetIdentity();
        // Builds the matrix from position and scale with no rotation, while the node's rotation is
        // set separately above. That is how the mirrored cases get a node that disagrees with its
        // matrix.
        MultiplyTrackMatrix(m, 12, 34, c.scaleX, c.scaleY, 0, 0, 0);
        {
            // The update is called without the walk that usually surrounds it, so the path has to
            // be pushed by hand, sequence first and then track. The inner block pops both again,
            // as TearDown checks.
            CSeqStackScope sequenceScope(s);
            CSeqStackScope trackScope(track);
            g_SequenceManager.HandleInstanceTrackUpdate(&element, s, instance, &node, m, track, 5);
        }
        EXPECT_EQ(node.m_instanceID, driven->m_ID);
        EXPECT_FLOAT_EQ(driven->m_x, 12);
        EXPECT_FLOAT_EQ(driven->m_y, 34);
        EXPECT_NEAR(driven->m_imageScaleX, c.wantScaleX, 1e-5) << c.scaleX << " " << c.nodeRotation;
        EXPECT_NEAR(driven->m_imageScaleY, c.wantScaleY, 1e-5) << c.scaleX << " " << c.nodeRotation;
        // Angles that differ by whole turns are the same direction, so -360 and 0 must count as
        // equal.
        EXPECT_NEAR(std::fmod(driven->m_imageAngle - c.wantAngle, 360.0f), 0.0f, 1e-3) << c.scaleX;
        EXPECT_EQ(driven->m_imageBlend & 0xFF, c.wantRed) << c.multiplyRed;
        EXPECT_TRUE(driven->m_instFlags & INSTANCE_FLAG_IN_SEQUENCE);
        EXPECT_TRUE(driven->m_instFlags & INSTANCE_FLAG_VISIBLE);
    }

    // Outside its keyframe the instance is hidden but stays in the sequence.
    TrackEvalNode node;
    ztMatrix m;
    m.SetIdentity();
    {
        CSeqStackScope sequenceScope(s);
        CSeqStackScope trackScope(track);
        // Cutting the keyframe to length 2 puts the head at 5 outside it without moving the head.
        track->m_pKeyframeStore->m_keyframes[0]->m_length = 2;
        g_SequenceManager.HandleInstanceTrackUpdate(&element, s, instance, &node, m, track, 5);
    }
    // With no active keyframe the node reports -4 in place of the instance's id.
    EXPECT_EQ(node.m_instanceID, -4);
    EXPECT_FALSE(driven->m_instFlags & INSTANCE_FLAG_VISIBLE);
    EXPECT_TRUE(driven->m_instFlags & INSTANCE_FLAG_IN_SEQUENCE);
}

TEST_F(PlaybackTest, SpeedScaleZeroRestartsTheActiveSoundEachEvaluation)
{
    // Turns audio on for the length of this test; the sound must be added while it is on.
    test_support::AudioOn audio;
    const int sound = audio.AddSound(std::vector<int16_t>(4800, 1000));
    CSequence* s = Sequence(1, 10);
    auto* track = new CSequenceAudioTrack();
    auto* key = KeyOnChannel<CAudioTrackKey>(0);
    key->m_soundIndex = sound;
    track->m_pKeyframeStore->AddKeyframe(0, 10, false, false, ChannelsOf<CAudioTrackKey>({key}));
    s->AddTrack(track);
    CLayerSequenceElement element;
    CSequenceInstance* instance = Play(s, element);
    // Speed scale 0 stops the head without pausing the instance, so the evaluations still reach
    // the audio track.
    instance->m_speedScale = 0;
    // At 3 the head is inside the keyframe from 0 to 10, so the sound is active from the first
    // evaluation on.
    instance->m_headPosition = 3;

    std::vector<int> sounds;
    for (int i = 0; i < 3; ++i) {
        g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
        EXPECT_FLOAT_EQ(instance->m_headPosition, 3) << "the head stands";
        ASSERT_NE(instance->m_pActiveTracks, nullptr);
        // Keeps the handle of the playing sound from each round. A restart shows as a new handle,
        // and the old one must have stopped.
        sounds.push_back(instance->m_pActiveTracks->m_soundIndex);
        EXPECT_NE(sounds.back(), -1);
        EXPECT_TRUE(Audio_SoundIsPlaying(sounds.back()));
    }
    EXPECT_NE(sounds[0], sounds[1]);
    EXPECT_FALSE(Audio_SoundIsPlaying(sounds[0])) << "stopped and started again";

    // A moving head keeps the sound going.
    instance->m_speedScale = 1;
    g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
    // The handle is taken after the first evaluation with a moving head and compared with the next
    // one, so a restart on the change of speed itself would not count.
    const int moving = instance->m_pActiveTracks->m_soundIndex;
    g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
    EXPECT_EQ(instance->m_pActiveTracks->m_soundIndex, moving);
    // The instance is freed while audio is still on, because the AudioOn object lives until the
    // end of the test.
    g_SequenceManager.FreeInstance(instance);
}

TEST_F(PlaybackTest, NestedSequencesStopAtASequenceOnThePathAndAddTheirOriginOnce)
{
    CSequence* inner = Sequence(1, 10);
    inner->m_xorigin = 4;
    // An empty group is enough to give the nested sequence a node of its own, which the check on
    // m_pChild looks for.
    inner->AddTrack(new CSequenceGroupTrack());
    CSequence* outer = Sequence(1, 10);
    auto* nesting = new CSequenceSequenceTrack();
    // One track nests two sequences in turn: the inner one from 0 to 5 and the outer one, which
    // holds the track itself, from 5 to 10. The position of the head selects between a normal
    // nesting and a cycle.
    for (int id : {inner->m_index, outer->m_index}) {
        auto* key = KeyOnChannel<CSequenceTrackKey>(0);
        key->m_sequenceIndex = id;
        nesting->m_pKeyframeStore->AddKeyframe(id == inner->m_index ? 0.0f : 5.0f, 5, false, false,
                                               ChannelsOf<CSequenceTrackKey>({key}));
    }
    outer->AddTrack(nesting);
    CLayerSequenceElement element;
    CSequenceInstance* instance = Play(outer, element);
    // With the head standing, the test chooses the position by hand and the evaluations do not
    // move it.
    instance->m_speedScale = 0;
    instance->m_headPosition = 2;
    // The head stands: the second pass does not evaluate, and the origin stays.
    for (int i = 0; i < 2; ++i) g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
    TrackEvalNode* node = instance->m_pActiveTracks;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->m_pSequence, inner);
    EXPECT_EQ(node->m_sequenceID, inner->m_index);
    // The origin of the inner sequence is added to the node's own. Adding it again on the second
    // pass would give 8.
    EXPECT_FLOAT_EQ(node->m_xorigin, 4);
    ASSERT_NE(node->m_pChild, nullptr) << "the nested sequence's track";

    // At 7 the outer sequence nests itself: the walk stops there.
    instance->m_headPosition = 7;
    // The head was moved by hand, so this pass evaluates again and writes into the same node,
    // which the pointer taken earlier still refers to.
    g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
    EXPECT_EQ(node->m_pSequence, nullptr);
}

TEST_F(PlaybackTest, CrossedKeyframesQueueInTheOrderTheHeadMetThem)
{
    // The start and the end of a step are given directly, so each case tests just the search for
    // crossed keys. In the bounce case the head runs from 9.5 to 11.5 and is reflected to 8.5: it
    // meets 9.75 and 10 going up, then 9.75 again and 9 coming down. The key on the turning point
    // is queued once.
    struct Case {
        const char* name;
        int mode;
        float speed, from, to, direction;
        bool wrapped;
        std::vector<float> want;
    } const kCases[] = {
        {"forward", 0, 1, 0.5f, 5.5f, 1, false, {1, 5}},
        {"backward", 0, 9, 9.5f, 0.5f, -1, false, {9, 5, 1}},
        {"loop wrap: [old, end] then [0, new)", 1, 2, 8.5f, 0.5f, 1, true, {9, 9.75f, 10, 0.25f}},
        {"ping-pong bounce at the end", 2, 2, 9.5f, 8.5f, -1, true, {9.75f, 10, 9.75f, 9}},
        {"play once stopping on the end", 0, 2, 9.5f, 10, 1, false, {9.75f, 10}},
    };
    for (const Case& c : kCases) {
        CSequence* s = Sequence(c.mode, 10, c.speed);
        s->m_pMessageEventKeyframes = new CKeyFrameStore<CMessageEventKey*>();
        // The keys sit near both ends as well as in the middle, so a wrap or a bounce has
        // something to meet on each side of the turn.
        for (float at : {0.25f, 1.0f, 5.0f, 9.0f, 9.75f, 10.0f})
            s->m_pMessageEventKeyframes->AddKeyframe(
                at, 0, false, false, ChannelsOf<CMessageEventKey>({KeyOnChannel<CMessageEventKey>(0)}));
        CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
        instance->m_sequenceIndex = s->m_index;
        // The event search compares the last head with the current one and takes the direction and
        // the wrapped flag from the instance. All four must describe the same step.
        instance->m_lastHeadPosition = c.from;
        instance->m_headPosition = c.to;
        instance->m_headDirection = c.direction;
        instance->m_wrapped = c.wrapped;
        // The queue is global and would otherwise still hold the keys of the case before.
        ResetMessageEvents();
        HandleMessageEvents(instance, s, 7, 30);
        std::vector<float> got;
        for (int i = 0; i < g_numMessageEvents; ++i) {
            got.push_back(g_pMessageEvents[i].m_pKeyframe->m_key);
            // The number passed in must arrive unchanged with each queued event.
            EXPECT_EQ(g_pMessageEvents[i].m_value, 7);
        }
        EXPECT_EQ(got, c.want) << c.name;
        g_SequenceManager.FreeInstance(instance);
    }
}

TEST_F(PlaybackTest, TrackKeyRangesTellABounceByTheHeadsStepPerFrame)
{
    // Ping-pong at 2 frames a game frame: from 9.5 the head ran to 11.5 and
    // bounced back to 8.5, a move of 1 backward, shorter than one step.
    CSequence* s = Sequence(2, 10, 2);
    auto* track = new CSequenceGraphicTrack();
    // A plain backward move from 9.5 to 8.5 would meet only the keyframe at 9. The one at 9.8 can
    // only be reached by going up first, so it shows whether the bounce was recognised.
    for (float at : {9.0f, 9.8f})
        track->m_pKeyframeStore->AddKeyframe(at, 0.1f, false, false,
                                             ChannelsOf<CGraphicTrackKey>({KeyOnChannel<CGraphicTrackKey>(0)}));
    s->AddTrack(track);
    int firsts[2], lasts[2];
    // No wrapped flag is passed. The function has to compare the distance moved, 1, with the step
    // of 2 frames and conclude that the head turned on the way. It fills two ranges of keyframe
    // indices, one for each leg.
    ASSERT_TRUE(GetTrackKeyRanges(8.5f, 9.5f, -1, 1, track, s, firsts, lasts));
    EXPECT_EQ(firsts[0], 1) << "up to the end first: the keyframe at 9.8";
    EXPECT_EQ(lasts[0], 1);
    EXPECT_EQ(firsts[1], 1) << "then back down past 9.8 and 9";
    // On the way back the range runs downwards, so its last index is smaller than its first; a
    // loop over it has to count in the same direction.
    EXPECT_EQ(lasts[1], 0);
    // Without a track there are no keyframes to look at, and the function returns false.
    EXPECT_FALSE(GetTrackKeyRanges(8.5f, 9.5f, -1, 1, nullptr, s, firsts, lasts));
}

TEST_F(PlaybackTest, InstancesAnimateThroughTheirSpritesFramesSequence)
{
    const int sprite = FramesSprite();
    // The global flag is saved so that the end of the test can put back what it found.
    const bool varnel = g_isVarnel;
    g_isVarnel = true;
    CInstance* instance = Spawn(Object_Add());
    instance->m_SpriteIndex = sprite;
    instance->m_imageSpeed = 1;
    // Both the image speed and this scale act on the rate, so both are 1 to make one call move one
    // frame.
    instance->m_sequenceSpeedScale = 1;
    ResetSpriteMessageEvents();
    for (const FramesStep& step : kFramesSteps) {
        // Each call advances by one frame, and the image index is then read from the sprite's
        // frames track at the new position.
        Instance_Animate(instance);
        EXPECT_FLOAT_EQ(instance->m_sequencePosition, step.position);
        EXPECT_FLOAT_EQ(instance->m_imageIndex, step.image);
        EXPECT_EQ(g_numSpriteMessageEvents, step.messages) << step.position;
    }
    // A script sets the image index: the position follows it before the advance.
    instance->m_imageIndex = 3;
    // The position was 1 after the loop above. Had the image index not been taken over first, the
    // result would be 2 and not 0.
    Instance_Animate(instance);
    EXPECT_FLOAT_EQ(instance->m_sequencePosition, 0) << "from 3, one frame on, wrapped";
    EXPECT_FLOAT_EQ(instance->m_imageIndex, 0);
    // An index past the four frames is not folded back: 6 is one loop of 4 plus 2, and the
    // position stays 6.
    EXPECT_FLOAT_EQ(ConvertImageIndexToSequencePos(instance, 6), 6) << "a second loop";
    ResetSpriteMessageEvents();
    g_isVarnel = varnel;
    Sprite_Free();
}

TEST_F(PlaybackTest, SpriteElementsStepThroughTheirSpritesFramesSequence)
{
    const bool varnel = g_isVarnel;
    g_isVarnel = true;
    CRoom room;
    CLayer* layer = CLayerManager::AddLayer(&room, 0, "sprites");
    CLayerSpriteElement* element = CLayerManager::GetNewSpriteElement();
    element->m_spriteIndex = FramesSprite();
    // The element needs its own id before it joins the layer; the shared counter is advanced so
    // that the next element gets another one.
    element->m_id = CLayerManager::m_CurrentElementID++;
    CLayerManager::AddElementToLayer(&room, layer, element, true);
    ResetSpriteMessageEvents();
    for (const FramesStep& step : kFramesSteps) {
        // Updating the room's layers is what steps the element here, with the same expected steps
        // as for an instance.
        room.UpdateLayers();
        EXPECT_FLOAT_EQ(element->m_sequencePos, step.position);
        EXPECT_FLOAT_EQ(element->m_imageIndex, step.image);
        EXPECT_EQ(g_numSpriteMessageEvents, step.messages) << step.position;
    }
    // Half speed: half a frame a step, the frame between its keys.
    element->m_imageSpeed = 0.5f;
    // The loop left the element at 1, so half a step leads to 1.5. The image index is then
    // interpolated between frames 1 and 2, and 2.5 is not crossed.
    room.UpdateLayers();
    EXPECT_FLOAT_EQ(element->m_sequencePos, 1.5f);
    EXPECT_FLOAT_EQ(element->m_imageIndex, 1.5f);
    ResetSpriteMessageEvents();
    g_isVarnel = varnel;
    Sprite_Free();
}

TEST_F(PlaybackTest, AGraphicTrackRaisesTheMessagesOfItsSpritesFramesSequence)
{
    const int sprite = FramesSprite();
    CSprite* data = Sprite_Data(sprite);
    CSequence* frames = data->m_pSequence;
    auto* track = new CSequenceGraphicTrack();
    auto* key = KeyOnChannel<CGraphicTrackKey>(0);
    key->m_spriteIndex = sprite;
    // The keyframe ends at 10, after which the sprite's frames no longer advance and so cannot
    // raise messages.
    track->m_pKeyframeStore->AddKeyframe(0, 10, false, false, ChannelsOf<CGraphicTrackKey>({key}));
    CSequence* owner = Sequence(1, 20);
    owner->AddTrack(track);
    CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
    instance->m_sequenceIndex = owner->m_index;
    // Heads are positions in the owner, which runs at the same speed as the sprite's sequence and
    // starts its keyframe at 0, so they map one to one. With four frames, 6 to 7 becomes 2 to 3
    // and crosses the message at 2.5 again.
    struct Case {
        float lastHead, head;
        uint8_t overrides;
        int messages;
    } const kCases[] = {
        {0, 1, 0, 0},
        {2, 3, 0, 1},                        // the frames cross the message at 2.5
        {2, 3, kEvalOverrideImageIndex, 0},  // a track chose the frame
        {6, 7, 0, 1},                        // the frames sequence looped: 2 to 3 again
        {12, 13, 0, 0},                      // past the keyframe the frame is held
    };
    for (const Case& c : kCases) {
        ResetSpriteMessageEvents();
        TrackEvalNode node;
        // The flag says that the frame was set by a track, so the frames sequence is not what is
        // playing and its messages stay silent.
        node.m_overrideFlags = c.overrides;
        HandleSpriteSequenceMessageEvents(&node, track, instance, 60, c.head, c.lastHead, 1, frames, data,
                                          track->m_pKeyframeStore->m_keyframes[0], track->m_pKeyframeStore);
        ASSERT_EQ(g_numSpriteMessageEvents, c.messages) << c.lastHead << " " << c.head;
        if (c.messages > 0) {
            // The event carries the id of the playing sequence instance, which tells its receiver
            // where the message came from.
            EXPECT_EQ(g_pSpriteMessageEvents[0].m_value, instance->m_id);
        }
    }
    ResetSpriteMessageEvents();
    Sprite_Free();
}

TEST_F(PlaybackTest, InstanceTrackFramesFollowTheAnimationDistanceEvenWhenTheOwnerStands)
{
    const int object = Object_Add();
    CInstance* driven = Spawn(object);
    driven->m_SpriteIndex = FramesSprite();
    // Counted in frames a second: the rate is the sprite's speed over the owner's.
    Sprite_Data(driven->m_SpriteIndex)->m_pSequence->m_playbackSpeedType = 0;
    // The distance is scaled by the sprite's rate over the owner's and shown as a whole frame: 2.5
    // gives frame 2, and with an owner at speed 2 it is 1.25, so frame 1. At owner speed 0 the
    // division is left out and 2.5 is used as it is. A distance of 6.5 loops past the four frames
    // to 2.5.
    struct Case {
        float ownerSpeed, distance, wantImage;
    } const kCases[] = {
        {1, 2.5f, 2},  // the sprite sequence's rate over the owner's: 1
        {2, 2.5f, 1},  // the owner runs twice as fast: half the sprite frames
        {0, 2.5f, 2},  // a standing owner converts nothing (no infinite frame)
        {1, 6.5f, 2},  // wrapped by the sprite sequence's loop
    };
    for (const Case& c : kCases) {
        CSequence* s = Sequence(1, 10, c.ownerSpeed);
        auto* track = new CSequenceInstanceTrack();
        auto* key = KeyOnChannel<CInstanceTrackKey>(0);
        key->m_objectIndex = object;
        track->m_pKeyframeStore->AddKeyframe(0, 10, false, false, ChannelsOf<CInstanceTrackKey>({key}));
        s->AddTrack(track);
        CLayerSequenceElement element;
        CSequenceInstance* instance = Play(s, element);
        RecordDrivenInstance(instance, s, track, track->m_pKeyframeStore->m_keyframes[0], key, driven->m_ID);
        // The two scopes stand in for the walk, as this stage is called directly. They last until
        // the end of the loop body, so each case starts with the path as it was.
        CSeqStackScope sequenceScope(s);
        CSeqStackScope trackScope(track);
        TrackEvalNode node;
        // Only the image speed is marked as set, so the frame has to come from the distance below
        // and not from an image index.
        node.m_setMask = BuiltinBit(eBP_ImageSpeed);
        node.m_imageSpeed = 1;
        // Given by hand in place of the integral that evaluating an image speed track would
        // produce.
        node.m_animDistance = c.distance;
        ztMatrix m;
        m.SetIdentity();
        g_SequenceManager.HandleInstanceTrackUpdate(&element, s, instance, &node, m, track, 1);
        EXPECT_FLOAT_EQ(driven->m_imageIndex, c.wantImage) << c.ownerSpeed << " " << c.distance;
    }
    Sprite_Free();
}

}  // namespace
}  // namespace sequence_test
