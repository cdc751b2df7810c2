// Sequence elements drawn on the offscreen context and read back: nested
// stencil clip masks, and text tracks clipped to their frame only when the
// laid-out block overflows it.
#include "fonts/fonts_fixture.h"
#include "Files/Base/Common.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_DrawSequence.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "sequence_fixture.h"
#include "sequences/Sequence_EvalNode.h"
#include "support/running_room.h"

namespace sequence_test {
namespace {

// Fixture for drawing a sequence in two steps: Evaluated builds the instance's tree of nodes and
// Draw renders that tree, after which the tests read single pixels. One element is shared by all
// sequences of a test, and it draws whichever instance Evaluated gave it last.
class SequenceDrawing : public FontDrawing {
protected:
    void SetUp() override
    {
        FontDrawing::SetUp();
        // Without an open context no stack depth is recorded, so TearDown skips its balance checks
        // under the same flag.
        if (!s_open) return;
        m_stackAtStart = g_SeqStack.m_count;
    }
    void TearDown() override
    {
        if (s_open) {
            // A draw that pushes a track or a clip mask must pop it again, or the next walk would
            // start with a wrong path or mask depth. These checks run before the clean-up, while
            // the counters still show what the test left.
            EXPECT_EQ(g_SeqStack.m_count, m_stackAtStart) << "the path stack is balanced";
            EXPECT_EQ(g_ClipMaskDepth, 0);
            EXPECT_EQ(g_ClippingStackDepth, 0);
        }
        g_fGarbageCollection = true;
        // Curves and sequences live in global tables, so they are dropped whether or not the
        // context was open; otherwise they would carry over into the next test.
        g_AnimCurveManager.Clean();
        ForgetSequenceTable();
        FontDrawing::TearDown();
        test_support::FreeLeftoverObjects();
        ForgetPrototypes();
    }

    // A solid sprite of one colour (0xAABBGGRR), w x h, origin at its top left.
    static int SolidSprite(int w, int h, uint32_t colour)
    {
        // The multiplication is done in size_t, so it cannot overflow int. With the origin at 0, 0
        // the sprite's position is its top left pixel.
        std::vector<uint32_t> pixels(size_t(w) * size_t(h), colour);
        return Sprite_Add_BIN(pixels.data(), w, h, 1, false, false, 0, 0);
    }

    // Builds a graphic track with one keyframe from 0 to 100, the length NewSequence sets, so the
    // sprite is active at the standing head. A position other than 0, 0 comes from a child track
    // with x on channel 0 and y on channel 1.
    static CSequenceGraphicTrack* Graphic(int sprite, float x = 0, float y = 0)
    {
        auto* t = new CSequenceGraphicTrack();
        auto* key = KeyOnChannel<CGraphicTrackKey>(0);
        key->m_spriteIndex = sprite;
        t->m_pKeyframeStore->AddKeyframe(0, 100, false, false, ChannelsOf<CGraphicTrackKey>({key}));
        // At 0, 0 the position track is left out and the node's default position applies.
        if (x != 0 || y != 0) {
            auto* position = new CSequenceRealTrack();
            position->m_builtinName = eBP_Position;
            auto* map = new Channels<CRealTrackKey>();
            for (int c = 0; c < 2; ++c) {
                auto* k = KeyOnChannel<CRealTrackKey>(c);
                k->m_value = c == 0 ? x : y;
                map->Insert(c, k);
            }
            position->m_pKeyframeStore->AddKeyframe(0, 100, false, false, map);
            t->AddTrack(position);
        }
        return t;
    }

    // Wraps a track in a part of the given kind. The type of the part, not its content, tells a
    // mask from a subject.
    template <typename Part> static CSequenceBaseTrack* Holding(CSequenceBaseTrack* inside)
    {
        auto* part = new Part();
        part->AddTrack(inside);
        return part;
    }

    // A clip mask track has two parts, one holding the mask and one holding what it clips. The
    // subject can be another clip mask, which is how the nested test builds its two levels.
    static CSequenceClipMaskTrack* ClipMask(CSequenceBaseTrack* mask, CSequenceBaseTrack* subject)
    {
        auto* clip = new CSequenceClipMaskTrack();
        clip->AddTrack(Holding<CSequenceClipMask_MaskTrack>(mask));
        clip->AddTrack(Holding<CSequenceClipMask_SubjectTrack>(subject));
        return clip;
    }

    // Plays the sequence on an element, evaluates it once and returns the instance.
    CSequenceInstance* Evaluated(CSequence* sequence)
    {
        CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
        instance->m_sequenceIndex = sequence->m_index;
        m_element.m_sequenceIndex = sequence->m_index;
        m_element.m_instanceIndex = instance->m_id;
        // Fills the instance's active nodes, which Draw depends on. Both indices are set first
        // because the element finds its sequence and its instance through them.
        g_SequenceManager.EvaluateLayerSequenceElement(&m_element, false);
        return instance;
    }

    void Draw()
    {
        tagZTRECT rect{0, 0, kSize, kSize};
        DrawLayerSequenceElement(&rect, &m_layer, &m_element);
        // Submits what is still batched, so that the pixels are there when a test reads them back.
        Graphics::Flush();
    }

    static CSequence* NewSequence()
    {
        CSequence* s = g_SequenceManager.GetNewSequence();
        s->m_length = 100;
        s->m_playbackType = 1;
        s->m_playbackSpeedType = 1;
        // With speed 0 the head stays at 0, so evaluating does not move past the keyframes that
        // start there.
        s->m_playbackSpeed = 0;
        return s;
    }

    CLayerSequenceElement m_element;
    CLayer m_layer;
    int m_stackAtStart = 0;
};

TEST_F(SequenceDrawing, NestedClipMasksDrawTheInnerSubjectWhereBothCover)
{
    const int left = SolidSprite(32, 64, 0xFFFFFFFF);
    const int top = SolidSprite(64, 32, 0xFFFFFFFF);
    const int green = SolidSprite(64, 64, 0xFF00FF00);
    const int blue = SolidSprite(4, 4, 0xFFFF0000);
    CSequence* s = NewSequence();
    // Drawn after the masks: the states are back, so it shows anywhere.
    s->AddTrack(Graphic(blue, 58, 58));
    // The outer mask covers x below 32 and the inner one y below 32, so the 64 x 64 green subject
    // may show only in the top left 32 x 32 pixels.
    s->AddTrack(ClipMask(Graphic(left), ClipMask(Graphic(top), Graphic(green))));
    Evaluated(s);
    Draw();

    struct Case {
        int x, y;
        uint32_t want;
    } const kCases[] = {
        {10, 10, 0x00FF00}, {31, 31, 0x00FF00},  // inside both masks
        {40, 10, 0},                             // only the inner (top) mask
        {10, 40, 0},                             // only the outer (left) mask
        {40, 40, 0},                             // neither
        {60, 60, 0xFF0000},                      // the track after the masks
    };
    for (const Case& c : kCases) EXPECT_EQ(Rgb(c.x, c.y), c.want) << c.x << "," << c.y;
    EXPECT_EQ(g_States.GetRenderState(eRS_StencilEnable), 0u) << "render states restored";
    EXPECT_EQ(g_States.GetRenderState(eRS_ColorWriteEnable), 15u);
    Sprite_Free();
}

TEST_F(SequenceDrawing, AScaledNineSliceGraphicKeepsItsBorderWidth)
{
    // 8 x 8: a red border two pixels wide round a green middle.
    std::vector<uint32_t> pixels(64, 0xFF0000FF);
    // Rows and columns 2 to 5 are green, a 4 x 4 middle that leaves two pixels of red on each
    // side.
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x) pixels[size_t(y) * 8 + size_t(x)] = 0xFF00FF00;
    const int framed = Sprite_Add_BIN(pixels.data(), 8, 8, 1, false, false, 0, 0);
    auto* settings = new CNineSliceData();
    settings->m_left = settings->m_top = settings->m_right = settings->m_bottom = 2;
    Sprite_Data(framed)->Set_NineSliceData(settings);
    struct Case {
        bool sliced;
        uint32_t at5, at1;
    } const kCases[] = {
        {true, 0x00FF00, 0x0000FF},   // the border stays two pixels wide
        {false, 0x0000FF, 0x0000FF},  // scaled as a whole: eight pixels of border
    };
    for (const Case& c : kCases) {
        // The sprite reads these settings through the same pointer, so switching the flag here
        // changes how the next draw cuts it.
        settings->m_enabled = c.sliced;
        CSequence* s = NewSequence();
        CSequenceGraphicTrack* graphic = Graphic(framed);
        auto* scale = new CSequenceRealTrack();
        scale->m_builtinName = eBP_Scale;
        auto* map = new Channels<CRealTrackKey>();
        for (int channel = 0; channel < 2; ++channel) {
            auto* k = KeyOnChannel<CRealTrackKey>(channel);
            // A scale of 4 on both axes makes the 8 pixel sprite 32 wide. Sliced, the border stays
            // 2 wide and x = 5 is green; scaled whole, it grows to 2 x 4 = 8 and x = 5 is red.
            k->m_value = 4;
            map->Insert(channel, k);
        }
        scale->m_pKeyframeStore->AddKeyframe(0, 100, false, false, map);
        graphic->AddTrack(scale);
        s->AddTrack(graphic);
        Evaluated(s);
        // Both rounds use the same target, so it is cleared to black first; a pixel that reads 0
        // was then not drawn in this round.
        GR_Draw_Clear(0xFF000000);
        Draw();
        EXPECT_EQ(Rgb(5, 16), c.at5) << c.sliced;
        EXPECT_EQ(Rgb(1, 16), c.at1) << c.sliced;
        EXPECT_EQ(Rgb(16, 16), 0x00FF00u) << c.sliced;
        EXPECT_EQ(Rgb(34, 16), 0u) << "the drawn size is 32: " << c.sliced;
    }
    Sprite_Free();
}

// Sequence drawing with an object table and a room that instances join.
class SequenceInstanceDrawing : public SequenceDrawing, protected test_support::RunningRoom {
protected:
    // The object table must exist before a room is entered and instances are spawned from its
    // objects.
    void SetUp() override
    {
        SequenceDrawing::SetUp();
        Object_Init();
        EnterRoom();
    }
    void TearDown() override
    {
        // The room is left before the base clean-up frees leftover objects.
        LeaveRoom();
        SequenceDrawing::TearDown();
    }
};

TEST_F(SequenceInstanceDrawing, AnInstanceTrackDrawsItsVisibleSequenceDrivenInstance)
{
    const int object = Object_Add();
    CInstance* driven = Spawn(object);
    driven->m_SpriteIndex = SolidSprite(8, 8, 0xFF0000FF);
    // The 8 x 8 sprite then covers 20 to 27 on both axes: 24, 24 lies inside it and 4, 4 outside.
    driven->SetPosition(20, 20);
    CSequence* s = NewSequence();
    auto* track = new CSequenceInstanceTrack();
    auto* key = KeyOnChannel<CInstanceTrackKey>(0);
    key->m_objectIndex = object;
    track->m_pKeyframeStore->AddKeyframe(0, 100, false, false, ChannelsOf<CInstanceTrackKey>({key}));
    s->AddTrack(track);
    CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
    instance->m_sequenceIndex = s->m_index;
    // The set-up found its instance already made: the one above.
    instance->m_instancesSetUp = true;
    // Ties the spawned instance to this key, so the evaluation finds it by its id. The key's
    // object index must be that of the instance.
    RecordDrivenInstance(instance, s, track, track->m_pKeyframeStore->m_keyframes[0], key, driven->m_ID);
    m_element.m_sequenceIndex = s->m_index;
    m_element.m_instanceIndex = instance->m_id;
    g_SequenceManager.EvaluateLayerSequenceElement(&m_element, false);
    struct Case {
        uint32_t flags;
        uint32_t want;
    } const kCases[] = {
        {INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_DRAWN_BY_SEQUENCE, 0x0000FF},
        {INSTANCE_FLAG_DRAWN_BY_SEQUENCE, 0},  // invisible
        {INSTANCE_FLAG_VISIBLE, 0},            // drawn by the room, not the sequence
    };
    // Keeps the instance's other flags, so a case changes just the two that matter. They are set
    // after the evaluation, which itself writes the visible flag, so what is tested is the
    // decision at draw time.
    const uint32_t others = driven->m_instFlags & ~(INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_DRAWN_BY_SEQUENCE);
    for (const Case& c : kCases) {
        driven->m_instFlags = others | c.flags;
        GR_Draw_Clear(0xFF000000);
        Draw();
        EXPECT_EQ(Rgb(24, 24), c.want) << std::hex << c.flags;
        EXPECT_EQ(Rgb(4, 4), 0u) << "drawn where the instance is";
    }
    driven->m_instFlags = others | INSTANCE_FLAG_VISIBLE;
    Sprite_Free();
}

TEST_F(SequenceDrawing, TextClipsToItsFrameOnlyWhenTheBlockOverflowsIt)
{
    // Two lines of the grid font (16 high); the line spacing sets the block's
    // height. The font draws a line one line height below its top, so the
    // block lights rows 16 on; the frame's rectangle ends at row 21.
    struct Case {
        float blockHeight;
        bool wrap;
        bool clipped;
    } const kCases[] = {
        {21, true, false},   // 1 over the frame: not clipped
        {23, true, true},    // 3 over: clipped
        {23, false, false},  // without wrapping nothing clips
    };
    for (const Case& c : kCases) {
        GR_Draw_Clear(0xFF000000);
        CSequence* s = NewSequence();
        auto* text = new CSequenceTextTrack();
        auto* key = KeyOnChannel<CTextTrackKey>(0);
        key->m_pText = ZTStrDup("ab\nab");
        key->m_wrap = c.wrap;
        key->m_fontIndex = 0;
        text->m_pKeyframeStore->AddKeyframe(0, 100, false, false, ChannelsOf<CTextTrackKey>({key}));
        s->AddTrack(text);
        CSequenceInstance* instance = Evaluated(s);
        TrackEvalNode* node = instance->m_pActiveTracks;
        ASSERT_NE(node, nullptr);
        // Frame size and line spacing are written into the evaluated node instead of coming from
        // tracks. That works because Draw does not evaluate again.
        node->m_frameSizeX = 100;
        node->m_frameSizeY = 20;
        // Two lines of 16 make 32, so the spacing is what is missing from the wanted height: -11
        // for a block of 21 and -9 for one of 23, against a frame of 20.
        node->m_lineSpacing = c.blockHeight - 32;
        // The mask marks values as set; without these bits the numbers above would not count as
        // given by a track.
        node->m_setMask |= BuiltinBit(eBP_FrameSize) | BuiltinBit(eBP_LineSpacing);
        Draw();
        // Row 18 lies inside the frame and must be lit in each case. Row 30 lies below it, so it
        // is dark exactly when the block was clipped.
        EXPECT_NE(Rgb(3, 18), 0u) << c.blockHeight << c.wrap;
        EXPECT_EQ(Rgb(3, 30) == 0, c.clipped) << c.blockHeight << c.wrap;
        EXPECT_EQ(g_States.GetRenderState(eRS_StencilEnable), 0u);
        // The element keeps the freed instance's index until Evaluated gives it a new one in the
        // next round; nothing is drawn in between.
        g_SequenceManager.FreeInstance(instance);
    }
}

TEST_F(SequenceDrawing, ASequenceNestedInItselfDrawsOnce)
{
    const int green = SolidSprite(8, 8, 0xFF00FF00);
    CSequence* s = NewSequence();
    auto* nesting = new CSequenceSequenceTrack();
    auto* key = KeyOnChannel<CSequenceTrackKey>(0);
    // The key points back at the sequence that holds the track. The walk has to notice that this
    // sequence is already on its path, or it would descend into it without end; the graphic beside
    // it must still be drawn.
    key->m_sequenceIndex = s->m_index;
    nesting->m_pKeyframeStore->AddKeyframe(0, 100, false, false, ChannelsOf<CSequenceTrackKey>({key}));
    s->AddTrack(nesting);
    s->AddTrack(Graphic(green));
    Evaluated(s);
    Draw();
    EXPECT_EQ(Rgb(4, 4), 0x00FF00u);
    EXPECT_EQ(Rgb(20, 20), 0u);
    Sprite_Free();
}

}  // namespace
}  // namespace sequence_test
