// Sequence elements on layers: the evaluated track tree of a sequence
// instance drawn track by track, each track's matrix stacked on the world
// matrix: sprites, nested sequences, stencil clip masks, the object instances
// a sequence drives, and text in frames. The path stack, the clip depth and
// the clipping stack are balanced on every way out.
#include "Files/Room/Room_DrawSequence.h"

#include <algorithm>
#include <cmath>

#include "Files/Debug/GraphicsPerf.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Time/Timing.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Eval.h"
#include "sequences/Sequence_EvalNode.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_TrackKey.h"
#include "sequences/Sequence_Walk.h"

namespace {

// DrawLayerSequenceElement has the element evaluated first; DrawSequence and DrawTrackList then
// walk the tracks and their evaluation nodes side by side, and the Handle functions draw what is
// active at the head position. Nested sequences and clip masks recurse through the same walk,
// nested ones with the head converted to their own time. What a draw changes is held by scope
// objects whose destructors put it back, since a draw event may leave by an error. g_ClipMaskDepth
// and g_ClippingStackDepth are shared by the nested calls and tell which stencil value the
// enclosing content holds, so changes must be undone in reverse order.
constexpr uint32_t kNotSaved = 0xCAFEBABE;
constexpr uint32_t kCmpEqual = 3, kCmpLessEqual = 4, kCmpGreater = 5;
constexpr uint32_t kStencilKeep = 1, kStencilZero = 2, kStencilReplace = 3, kStencilIncrement = 7,
                   kStencilDecrement = 8;
// Visible, drawn by its sequence; not marked, deactivated or pending a rollback destroy.
constexpr uint32_t kSequenceInstanceMask = 0x1100013, kSequenceInstanceDrawn = 0x1000010;

// Relies on the parameter kinds being consecutive in the enum; a new kind placed between them
// would lose its evaluation node here.
inline bool IsParameterKind(int type) { return type >= eSTT_Real && type <= eSTT_String; }
// Tracks that own an evaluation node.
inline bool HasNode(const CSequenceBaseTrack* t) { return !IsParameterKind(t->m_type) && t->enabled(); }

// Restores the world matrix on every way out of the scope, scripts' errors included.
class WorldMatrixScope {
public:
    // Records the matrix without changing it, for callers that set their own world afterwards.
    WorldMatrixScope() : m_saved(GR_3D_GetWorld()) {}
    // Puts `front` in front of the world matrix (applied first).
    explicit WorldMatrixScope(const ztMatrix& front) : WorldMatrixScope()
    {
        // The delegated constructor has finished by now, so the destructor restores the matrix
        // even if something below throws.
        ztMatrix world;
        world.Multiply(front, m_saved);
        GR_3D_SetWorld(world);
    }
    ~WorldMatrixScope() { GR_3D_SetWorld(m_saved); }
    // A copy would restore the matrix a second time, later than intended.
    WorldMatrixScope(const WorldMatrixScope&) = delete;
    WorldMatrixScope& operator=(const WorldMatrixScope&) = delete;

    const ztMatrix& Saved() const { return m_saved; }

private:
    ztMatrix m_saved;
};

// The colour and alpha a track draws with: the element's blend by the node's
// multiply plus additive colour, alpha likewise by the element's alpha.
void NodeColour(const CLayerSequenceElement* element, const TrackEval& node, uint32_t* colour, float* alpha)
{
    // The top byte stays zero, because alpha is returned separately.
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        // Multiply and add are summed before the blend is applied: a channel of 200 with 0.5 and
        // 0.25 gives 150. The clamp below keeps a sum above 1 from spilling into the next
        // channel's byte.
        const float channel = static_cast<float>((element->m_imageBlend >> (8 * k)) & 0xFFu) *
                              (node.m_colourMultiply[k] + node.m_colourAdd[k]);
        out |= static_cast<uint32_t>(std::clamp(channel, 0.0f, 255.0f)) << (8 * k);
    }
    *colour = out;
    *alpha = std::clamp((node.m_colourMultiply[3] + node.m_colourAdd[3]) * element->m_imageAlpha, 0.0f, 1.0f);
}

template <typename K>
Keyframe<K*>* ActiveOf(CSequenceBaseTrack* track, float head, const CSequence* sequence, int* index = nullptr)
{
    // Null when the track has no store for this key type or no keyframe is active. In the first
    // case index isn't written, so callers start it at -1.
    CKeyFrameStore<K*>* store = StoreOf<K>(track);
    if (store == nullptr) return nullptr;
    const int at = store->ActiveKeyframeIndex(head, sequence->m_length);
    if (index != nullptr) *index = at;
    return at >= 0 ? store->m_keyframes[at] : nullptr;
}

// The span of an active keyframe: its length, or up to the next keyframe (the
// sequence's end for the last) when stretched.
template <typename K> float SpanOf(CSequenceBaseTrack* track, int index, const CSequence* sequence)
{
    // The index must come from a successful ActiveOf on the same track, as nothing is checked
    // here.
    CKeyFrameStore<K*>* store = StoreOf<K>(track);
    const CKeyframeBase* keyframe = store->m_keyframes[index];
    if (!keyframe->m_stretch) return keyframe->m_length;
    // A stretched keyframe at 10 with the next at 25 spans 15; the last one, at 40 in a sequence
    // of length 60, spans 20.
    const float end = index + 1 < store->m_numKeyframes ? store->m_keyframes[index + 1]->m_key : sequence->m_length;
    return end - keyframe->m_key;
}

}  // namespace

// ---------------------------------------------------------------------------
// Clipping state

void ClippingMaskState::Clear()
{
    // Marks the entries as not saved, so that Apply leaves those render states alone until Set
    // gives them a value.
    for (uint32_t& v : m_values) v = kNotSaved;
}

void ClippingMaskState::SaveAll()
{
    // Reads the values now in force, in the order of kStates, which Apply follows when it writes
    // them back.
    for (int i = 0; i < kCount; ++i) m_values[i] = g_States.GetRenderState(kStates[i]);
}

void ClippingMaskState::Apply() const
{
    for (int i = 0; i < kCount; ++i)
        if (m_values[i] != kNotSaved) g_States.SetRenderState(kStates[i], m_values[i]);
}

// Number of clip masks open around the current draw, which is also the stencil value held by
// pixels inside them all.
int32_t g_ClipMaskDepth = 0;
// The render states found by the outermost clip mask, written while the depth is still 0.
ClippingMaskState g_ClipMaskSavedState;
// The render states from before the outermost text frame. Inner frames read their alpha test
// settings from here too.
ClippingMaskState g_GlobalClippingState;
// One entry per open text frame; the entry below the top is applied again when an inner frame
// closes.
ClippingMaskState g_ClippingStack[kClippingStackSize];
int32_t g_ClippingStackDepth = 0;

namespace {

void SetState(eRenderState s, uint32_t v) { g_States.SetRenderState(s, v); }

// The mask pass and its undo: colour and depth writes off, only pixels with
// alpha drawn, the stencil counting up or down where the enclosing masks allow.
void MaskPassStates(uint32_t reference, uint32_t pass)
{
    SetState(eRS_AlphaTestEnable, 1);
    SetState(eRS_AlphaRef, 0);
    SetState(eRS_AlphaFunc, kCmpGreater);
    SetState(eRS_StencilEnable, 1);
    // Equality keeps the drawing inside the enclosing masks and counts a pixel once: with
    // reference 0 and increment, a pixel goes from 0 to 1, and a second overlapping sprite no
    // longer matches it.
    SetState(eRS_StencilFunc, kCmpEqual);
    SetState(eRS_StencilRef, reference);
    // The mask's shape goes to the stencil alone; colour or depth written here would show up in
    // the picture or hide later drawing.
    SetState(eRS_ColorWriteEnable, 0);
    SetState(eRS_ZWriteEnable, 0);
    SetState(eRS_StencilPass, pass);
}

}  // namespace

// ---------------------------------------------------------------------------
// Walking the tracks

void DrawLayerSequenceElement(tagZTRECT* rect, CLayer* layer, CLayerSequenceElement* element)
{
    if (element == nullptr) return;
    // Has to run before the node tree is read, so that the matrices and values drawn belong to the
    // current head position.
    g_SequenceManager.EvaluateLayerSequenceElement(element, true);
    CSequenceInstance* instance = g_SequenceManager.GetInstanceFromID(element->m_instanceIndex);
    if (instance == nullptr || instance->m_pActiveTracks == nullptr) return;
    CSequence* sequence = g_SequenceManager.GetSequenceFromID(instance->m_sequenceIndex);
    if (sequence == nullptr) return;

    // The root of the path. HandleSequenceSequence searches it for repeats, and
    // HandleSequenceInstance uses the full path as its lookup key.
    CSeqStackScope scope(sequence);
    auto draw = [&] {
        DrawSequence(rect, layer, element, instance->m_pActiveTracks, sequence, false, instance->m_headPosition,
                     instance->m_lastHeadPosition, instance->m_headDirection);
    };
    // An element at its default placement needs no matrix; the exact comparison just means that
    // other values take the longer way below.
    if (element->m_x == 0.0f && element->m_y == 0.0f && element->m_imageAngle == 0.0f &&
        element->m_imageScaleX == 1.0f && element->m_imageScaleY == 1.0f) {
        draw();
        return;
    }
    ztMatrix placement;
    placement.SetIdentity();
    MultiplyTrackMatrix(placement, element->m_x, element->m_y, element->m_imageScaleX, element->m_imageScaleY,
                        element->m_imageAngle, 0.0f, 0.0f);
    // Must live until draw() has returned, as its destructor takes the placement off again.
    WorldMatrixScope world(placement);
    draw();
}

void DrawSequence(tagZTRECT* rect, CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node,
                  CSequence* sequence, bool nested, float head, float lastHead, float direction)
{
    if (sequence == nullptr) return;
    // The origin is applied to the outermost sequence alone; a nested one is drawn directly under
    // the matrix of the track that holds it.
    if (nested || (sequence->m_xorigin == 0.0f && sequence->m_yorigin == 0.0f)) {
        DrawTrackList(rect, layer, element, node, head, lastHead, direction, sequence->m_pLastTrack, sequence);
        return;
    }
    ztMatrix origin;
    origin.SetIdentity();
    // Elements 12 and 13 hold the translation, so with an origin of (50, 20) that point of the
    // sequence lands on the element's position.
    origin.m[12] = -sequence->m_xorigin;
    origin.m[13] = -sequence->m_yorigin;
    WorldMatrixScope world(origin);
    DrawTrackList(rect, layer, element, node, head, lastHead, direction, sequence->m_pLastTrack, sequence);
}

// Puts the node's matrix in front of the world matrix, so it is applied first. The old matrix goes
// into saved but isn't put back here: the caller needs a WorldMatrixScope around the call.
void PushTrackMatrix(ztMatrix& saved, const TrackEvalNode* node)
{
    saved = GR_3D_GetWorld();
    ztMatrix world;
    world.Multiply(node->m_matrix, saved);
    GR_3D_SetWorld(world);
}

void DrawTrackList(tagZTRECT* rect, CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node, float head,
                   float lastHead, float direction, CSequenceBaseTrack* tracks, CSequence* sequence)
{
    // The walk goes from the last track to the first, so tracks earlier in the list are drawn
    // later and lie on top.
    for (CSequenceBaseTrack* track = tracks; track != nullptr; track = track->m_pPrev) {
        TrackEvalNode* own = HasNode(track) ? node : nullptr;
        // The node advances for a track that owns one even when the track is then skipped, or the
        // following tracks would draw with their neighbour's values. For a graphic, a real
        // parameter and an invisible graphic followed by a text, the text gets the third node.
        if (HasNode(track) && node != nullptr) node = node->m_pNext;
        if (!HasNode(track) || !track->visible()) continue;
        // Masks and subjects need the stencil passes, so HandleSequenceClipMask draws them from
        // their parent track.
        if (track->m_type == eSTT_ClipMask_Mask || track->m_type == eSTT_ClipMask_Subject || own == nullptr) continue;
        CSeqStackScope trackScope(track);
        // Lives for one round of the loop, so the next track starts again from the parent's
        // matrix.
        WorldMatrixScope world;
        ztMatrix saved;
        PushTrackMatrix(saved, own);
        switch (track->m_type) {
        case eSTT_Graphic: HandleSequenceGraphic(rect, layer, element, own, head, lastHead, direction, track, sequence); break;
        case eSTT_Sequence:
            HandleSequenceSequence(rect, layer, element, own, head, lastHead, direction, track, sequence);
            break;
        case eSTT_ClipMask:
            HandleSequenceClipMask(rect, layer, element, own, head, lastHead, direction, track, sequence);
            break;
        case eSTT_Instance:
            HandleSequenceInstance(rect, layer, element, own, head, lastHead, direction, track, sequence);
            break;
        case eSTT_Text: HandleSequenceText(rect, layer, element, own, head, lastHead, direction, track, sequence); break;
        default: break;
        }
        // Children come after their parent and so on top of it, with the parent's matrix still in
        // the world. A kind without a handler still passes its matrix on to its children this way.
        if (track->m_pLastSubTrack != nullptr)
            DrawTrackList(rect, layer, element, own->m_pChild, head, lastHead, direction, track->m_pLastSubTrack,
                          sequence);
    }
}

// ---------------------------------------------------------------------------
// Track kinds

void HandleSequenceGraphic(tagZTRECT*, CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node, float head,
                           float, float direction, CSequenceBaseTrack* track, CSequence* sequence)
{
    // Finds the sprite of the active key, works out which image to show from the time since the
    // keyframe began, and draws it under the matrix that DrawTrackList has set.
    int index = -1;
    Keyframe<CGraphicTrackKey*>* keyframe = ActiveOf<CGraphicTrackKey>(track, head, sequence, &index);
    const CGraphicTrackKey* key = keyframe != nullptr ? keyframe->FirstKey() : nullptr;
    if (key == nullptr || !Sprite_Exists(key->m_spriteIndex)) return;
    CSprite* sprite = Sprite_Data(key->m_spriteIndex);
    // May be null. When present, this sequence and its frames track decide the image instead of
    // the sprite's plain speed.
    CSequence* frames = sprite->m_pSequence;

    float frame = 0.0f;
    // A sprite with a single image skips the timing and stays at frame 0.
    if (sprite->GetCount() >= 2) {
        const float start = keyframe->m_key;
        const float span = SpanOf<CGraphicTrackKey>(track, index, sequence);
        // A stretched keyframe stops one frame short of the next one: from 10 with the next at 25
        // it ends at 24.
        const float end = keyframe->m_stretch ? start + span - 1.0f : start + span;
        // The inner maximum keeps the clamp valid when a very short span puts the end before the
        // start. The result is the time since the keyframe began.
        float t = std::clamp(head, start, std::max(start, end)) - start;
        float rate = 1.0f;
        if (frames == nullptr) {
            const float speed = sprite->m_playbackSpeed;
            // Images per sequence frame: for speed type 0, a speed of 15 in a sequence running at
            // 60 gives 0.25. Other types use the speed as it is, and a speed of 0 leaves the rate
            // at 1.
            if (speed != 0.0f) rate = sprite->m_playbackSpeedType == 0 && sequence->m_playbackSpeed != 0.0f
                                          ? speed / sequence->m_playbackSpeed
                                          : speed;
        } else if (sequence->m_playbackSpeed != 0.0f) {
            // For type 1 the speed counts per game frame, so it is scaled by the game's rate over
            // the sequence's: 60 / 30 with a speed of 0.5 gives 1.
            rate = frames->m_playbackSpeedType == 1
                       ? static_cast<float>(g_GameTimer.GetFPS()) / sequence->m_playbackSpeed * frames->m_playbackSpeed
                       : frames->m_playbackSpeed / sequence->m_playbackSpeed;
        }
        t *= rate;
        // An overridden image speed replaces the elapsed time with the distance gathered in the
        // node, since speed changes along the way can't be worked out from the head alone. A
        // negative distance leaves the time as it is.
        if ((node->m_overrideFlags & kEvalOverrideImageSpeed) != 0 && node->m_animDistance >= 0.0f)
            t = rate * node->m_animDistance;
        // A set image index wins over the timing above and is held to the sprite's last image.
        if ((node->m_overrideFlags & kEvalOverrideImageIndex) != 0) {
            frame = std::clamp(std::floor(node->m_imageIndex), 0.0f, static_cast<float>(sprite->GetCount() - 1));
        } else if (frames != nullptr) {
            float dir = direction;
            // Wrapped into the sprite's own sequence first; the frames track then says which image
            // belongs to that time.
            t = Sequence_WrapHead(frames, t, &dir);
            CSequenceSpriteFramesTrack* framesTrack = SpriteFramesTrackOf(frames);
            frame = framesTrack != nullptr ? framesTrack->getValue(t) : 0.0f;
        } else {
            const int count = sprite->GetCount();
            // The remainder is taken before the cast because converting a float beyond the int
            // range is undefined. Infinity and NaN show image 0.
            const int whole = std::isfinite(t) ? static_cast<int>(std::fmod(std::trunc(t), static_cast<float>(count))) : 0;
            // The remainder keeps its sign, so playing backwards gives negative values: -1 of 4
            // images becomes 3.
            frame = static_cast<float>(whole < 0 ? whole + count : whole);
        }
    }

    uint32_t colour = 0;
    float alpha = 0.0f;
    NodeColour(element, *node, &colour, &alpha);
    // A null layer is allowed here and counts as no offset.
    const float offsetX = layer != nullptr ? layer->m_xoffset : 0.0f;
    const float offsetY = layer != nullptr ? layer->m_yoffset : 0.0f;
    const float x = static_cast<float>(sprite->m_xOrigin) + offsetX;
    const float y = static_cast<float>(sprite->m_yOrigin) + offsetY;
    // The length of a matrix row is the scale with the rotation taken out: a row of (0, 2) gives
    // 2. A length has no sign, so a mirrored track reports a positive scale and its mirroring
    // stays in the matrix.
    const float scaleX = std::sqrt(node->m_matrix.m[0] * node->m_matrix.m[0] + node->m_matrix.m[1] * node->m_matrix.m[1]);
    const float scaleY = std::sqrt(node->m_matrix.m[4] * node->m_matrix.m[4] + node->m_matrix.m[5] * node->m_matrix.m[5]);
    // Scales within 0.001 of 1 are drawn the plain way. The tests for above zero protect the
    // divisions below.
    const bool sliced = sprite->m_pNineSliceData != nullptr && sprite->m_pNineSliceData->m_enabled &&
                        (std::fabs(scaleX - 1.0f) > 0.001f || std::fabs(scaleY - 1.0f) > 0.001f) && scaleX > 0.0f &&
                        scaleY > 0.0f;
    if (!sliced) {
        sprite->Draw(frame, x, y, 1.0f, 1.0f, 0.0f, colour, alpha);
        return;
    }
    // Nine slices keep their border size: the scale leaves the matrix and goes to the draw.
    WorldMatrixScope world;
    ztMatrix unscaled = world.Saved();
    // The node's matrix is applied first, so dividing the first two rows removes this track's
    // scale while its rotation and the scales of enclosing tracks stay. The translation row isn't
    // touched, and the sprite keeps its place.
    for (int c = 0; c < 3; ++c) {
        unscaled.m[c] /= scaleX;
        unscaled.m[4 + c] /= scaleY;
    }
    GR_3D_SetWorld(unscaled);
    // The matrix no longer scales, so the origin is multiplied here: an origin of 16 at scale 2
    // becomes 32.
    sprite->Draw(frame, static_cast<float>(sprite->m_xOrigin) * scaleX + offsetX,
                 static_cast<float>(sprite->m_yOrigin) * scaleY + offsetY, scaleX, scaleY, 0.0f, colour, alpha);
}

void HandleSequenceSequence(tagZTRECT* rect, CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node,
                            float head, float lastHead, float, CSequenceBaseTrack* track, CSequence* sequence)
{
    // Converts the head into the inner sequence's time and hands its tracks back to DrawSequence.
    // The direction passed in is ignored and worked out again from the movement of the head.
    int index = -1;
    Keyframe<CSequenceTrackKey*>* keyframe = ActiveOf<CSequenceTrackKey>(track, head, sequence, &index);
    const CSequenceTrackKey* key = keyframe != nullptr ? keyframe->FirstKey() : nullptr;
    CSequence* inner = key != nullptr ? g_SequenceManager.GetSequenceFromID(key->m_sequenceIndex) : nullptr;
    // A sequence already on the path would draw itself without end.
    if (inner == nullptr || g_SeqStack.Contains(inner)) return;
    // Keyframe, key and inner sequence all join the path, so the same sequence placed by two
    // keyframes gives two different paths and its instances are kept apart.
    CSeqStackScope keyframeScope(keyframe);
    CSeqStackScope keyScope(key);
    CSeqStackScope innerScope(inner);
    const float start = keyframe->m_key;
    const float span = SpanOf<CSequenceTrackKey>(track, index, sequence);
    const float whole = std::trunc(head);
    // The end is exclusive and the test uses whole frames: from 10 with span 5, a head of 14.9
    // still draws and 15 doesn't. Written as a negation, it also rejects NaN.
    if (!(whole >= start && whole < start + span)) return;
    float rate = Sequence_NestedRate(inner, sequence);
    if ((node->m_overrideFlags & kEvalOverrideImageSpeed) != 0) rate *= node->m_imageSpeed;
    // A head that hasn't moved counts as playing forward.
    float dir = head >= lastHead ? 1.0f : -1.0f;
    // With start 10, a head of 16 and a rate of 0.5, the inner time is 3 before wrapping. The wrap
    // may also change the direction, which is why dir is passed by address.
    const float local =
        Sequence_WrapHead(inner, (std::clamp(head, start, std::max(start, start + span - 1.0f)) - start) * rate, &dir);
    // The last head gets the same clamp and rate but no wrap, so it may lie beyond the inner
    // sequence's length.
    const float localLast = (std::clamp(lastHead, start, std::max(start, start + span - 1.0f)) - start) * rate;
    // The node's children belong to the inner sequence's tracks; nested is true, so no origin is
    // taken off.
    DrawSequence(rect, layer, element, node->m_pChild, inner, true, local, localLast, dir);
}

void HandleSequenceClipMask(tagZTRECT* rect, CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node,
                            float head, float lastHead, float direction, CSequenceBaseTrack* track,
                            CSequence* sequence)
{
    // Draws in three passes over the sub-tracks: the mask into the stencil, the subject where the
    // mask has marked, and the mask again to remove the marks.
    CSequenceBaseTrack* mask = nullptr;
    CSequenceBaseTrack* subject = nullptr;
    TrackEvalNode* maskNode = nullptr;
    TrackEvalNode* subjectNode = nullptr;
    TrackEvalNode* child = node->m_pChild;
    // Steps the nodes along with the tracks as DrawTrackList does, and in the same direction. The
    // first mask and the first subject met are used and later ones ignored.
    for (CSequenceBaseTrack* t = track->m_pLastSubTrack; t != nullptr; t = t->m_pPrev) {
        if (!HasNode(t)) continue;
        if (t->m_type == eSTT_ClipMask_Mask && mask == nullptr) mask = t, maskNode = child;
        if (t->m_type == eSTT_ClipMask_Subject && subject == nullptr) subject = t, subjectNode = child;
        if (child != nullptr) child = child->m_pNext;
    }
    auto drawChildren = [&](CSequenceBaseTrack* t, TrackEvalNode* n) {
        // Without a mask nothing raises the stencil, so a subject alone finds no pixel that
        // matches and doesn't appear.
        if (t == nullptr || n == nullptr) return;
        CSeqStackScope scope(t);
        DrawTrackList(rect, layer, element, n->m_pChild, head, lastHead, direction, t->m_pLastSubTrack, sequence);
    };

    // Every mask restores the depth and the states it found, also when a
    // script's error unwinds through it, so tracks drawn after an inner mask
    // draw as the outer subject did.
    struct Restore {
        ClippingMaskState entry;
        int32_t depth = g_ClipMaskDepth;
        ~Restore()
        {
            g_ClipMaskDepth = depth;
            entry.Apply();
        }
    } restore;
    ClippingMaskState& entry = restore.entry;
    entry.SaveAll();
    // Taken by the outermost mask alone, as an inner one would record the states of the mask
    // around it.
    if (g_ClipMaskDepth == 0) g_ClipMaskSavedState = entry;
    const auto depth = static_cast<uint32_t>(g_ClipMaskDepth);

    // The mask raises the stencil from the enclosing masks' value by one.
    MaskPassStates(depth, kStencilIncrement);
    // Raised after the reference for this pass was taken, and lowered again by restore.
    ++g_ClipMaskDepth;
    drawChildren(mask, maskNode);

    // The subject draws only inside, with the depth raised so that masks in
    // it nest inside this one.
    for (eRenderState s : {eRS_ZWriteEnable, eRS_ColorWriteEnable, eRS_AlphaRef, eRS_AlphaTestEnable, eRS_AlphaFunc})
        SetState(s, entry.m_values[ClippingMaskState::IndexOf(s)]);
    // MaskPassStates left the compare at equal, so the subject passes just where the mask marked.
    // In an outermost mask that value is 1; a mask inside the subject raises 1 to 2 and brings it
    // back to 1.
    SetState(eRS_StencilRef, depth + 1);
    // The subject mustn't change the marks, or the undo pass would miss those pixels.
    SetState(eRS_StencilPass, kStencilKeep);
    drawChildren(subject, subjectNode);

    // The undo pass brings the stencil back down.
    MaskPassStates(depth + 1, kStencilDecrement);
    // The second drawing has to cover the same pixels as the first, or marks would stay behind for
    // later masks. Object instances in the mask therefore run their draw events twice.
    drawChildren(mask, maskNode);
}

// Draws the object instances belonging to the active keyframe. They are found by path, since one
// key can own a different instance in each place where its sequence is used.
void HandleSequenceInstance(tagZTRECT*, CLayer*, CLayerSequenceElement* element, TrackEvalNode*, float head, float,
                            float, CSequenceBaseTrack* track, CSequence* sequence)
{
    Keyframe<CInstanceTrackKey*>* keyframe = ActiveOf<CInstanceTrackKey>(track, head, sequence);
    if (keyframe == nullptr) return;
    CSeqStackScope keyframeScope(keyframe);
    CSequenceInstance* instance = g_SequenceManager.GetInstanceFromID(element->m_instanceIndex);
    if (instance == nullptr) return;
    // The instances already hold room positions.
    ztMatrix identity;
    identity.SetIdentity();
    WorldMatrixScope world;
    GR_3D_SetWorld(identity);
    // The channels are a hash table walked slot by slot; slots with a hash of 0 or less are empty.
    for (int s = 0; keyframe->m_pChannels != nullptr && s < keyframe->m_pChannels->m_curSize; ++s) {
        const auto& slot = keyframe->m_pChannels->m_elements[s];
        if (slot.hash <= 0 || slot.v == nullptr) continue;
        CSeqStackScope keyScope(slot.v);
        // The path now ends in this key, and the instance was recorded under exactly such a path.
        // A path without an entry is skipped.
        const int at = instance->m_instanceInfo.FindPositionCheckKey(CSeqStackSnapshot::View(g_SeqStack));
        if (at < 0) continue;
        const int id = instance->m_instanceInfo.m_elements[at].v.m_instanceID;
        // An id is kept instead of a pointer, so an instance destroyed in the meantime is simply
        // not found.
        CInstance* object = id >= 0 ? CInstance::ms_ID2Instance.Find(id) : nullptr;
        // Wants the visible and drawn-by-sequence bits set and the other mask bits clear, so a
        // deactivated instance is passed over.
        if (object == nullptr || (object->m_instFlags & kSequenceInstanceMask) != kSequenceInstanceDrawn) continue;
        DrawInstanceOnLayer(object);
    }
}

namespace {

// The frame rectangle, drawn into the stencil only.
void DrawClipFrame(float width, float height)
{
    GR_Draw_Rectangle_Ext(0.0f, 0.0f, width + 1.0f, height + 1.0f, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
}

// A text frame clipped with the stencil for the lifetime of the scope.
class TextFrameClip {
public:
    // Marks the frame's rectangle in the stencil and leaves states under which the text drawn next
    // passes only there. The destructor wipes the marks.
    TextFrameClip(float width, float height) : m_width(width), m_height(height)
    {
        // With the stack full nothing is changed: m_open stays false, the text draws without this
        // frame's clip and the destructor returns at once.
        if (g_ClippingStackDepth >= kClippingStackSize) return;
        m_open = true;
        if (g_ClippingStackDepth == 0) {
            // Must come before the first state change, because the outermost frame restores from
            // these values.
            g_GlobalClippingState.SaveAll();
            SetState(eRS_StencilEnable, 1);
        }
        m_outermost = g_ClippingStackDepth == 0;
        // Levels count from 1, as 0 is a pixel that no frame has marked.
        const auto reference = static_cast<uint32_t>(g_ClippingStackDepth + 1);
        ClippingMaskState& state = g_ClippingStack[g_ClippingStackDepth++];
        state.Clear();
        state.Set(eRS_StencilRef, reference);
        // Greater compares the reference with the stored value, so the rectangle marks pixels
        // holding less than this level: at level 1, those holding 0.
        state.Set(eRS_StencilFunc, kCmpGreater);
        state.Set(eRS_StencilPass, kStencilReplace);
        state.Set(eRS_ColorWriteEnable, 0);
        state.Set(eRS_ZWriteEnable, 0);
        state.Apply();
        AlphaTestForStencil();
        DrawClipFrame(m_width, m_height);
        // The text draws where the frame marked the stencil.
        const ClippingMaskState& global = g_GlobalClippingState;
        SetState(eRS_StencilPass, kStencilKeep);
        // For the outermost frame less-or-equal passes pixels holding 1 or more; an inner one
        // needs exactly its own level.
        SetState(eRS_StencilFunc, m_outermost ? kCmpLessEqual : kCmpEqual);
        SetState(eRS_ColorWriteEnable, m_outermost ? global.Get(eRS_ColorWriteEnable) : 0);
        SetState(eRS_ZWriteEnable, m_outermost ? global.Get(eRS_ZWriteEnable) : 0);
        RestoreAlphaTest();
    }

    ~TextFrameClip()
    {
        if (!m_open) return;
        // The frame must be drawn under the same alpha test as when it was marked, or the two
        // rectangles could cover different pixels.
        AlphaTestForStencil();
        // The frame's marks go again, text pixels included.
        SetState(eRS_StencilPass, kStencilZero);
        SetState(eRS_StencilFunc, m_outermost ? kCmpLessEqual : kCmpEqual);
        SetState(eRS_ColorWriteEnable, 0);
        SetState(eRS_ZWriteEnable, 0);
        // Uses the stored size, so the rectangle matches the one drawn by the constructor.
        DrawClipFrame(m_width, m_height);
        --g_ClippingStackDepth;
        if (g_ClippingStackDepth > 0)
            g_ClippingStack[g_ClippingStackDepth - 1].Apply();
        else
            g_GlobalClippingState.Apply();
    }

    TextFrameClip(const TextFrameClip&) = delete;
    TextFrameClip& operator=(const TextFrameClip&) = delete;

private:
    // Only drawn pixels mark the stencil.
    static void AlphaTestForStencil()
    {
        // Decided from the saved states and not the current ones, so this function and
        // RestoreAlphaTest reach the same answer. An alpha test that was already on keeps its
        // settings.
        if (g_GlobalClippingState.Get(eRS_AlphaTestEnable) != 0) return;
        SetState(eRS_AlphaTestEnable, 1);
        SetState(eRS_AlphaRef, 0);
        SetState(eRS_AlphaFunc, kCmpGreater);
    }
    static void RestoreAlphaTest()
    {
        const ClippingMaskState& global = g_GlobalClippingState;
        if (global.Get(eRS_AlphaTestEnable) != 0) return;
        for (eRenderState s : {eRS_AlphaTestEnable, eRS_AlphaRef, eRS_AlphaFunc}) SetState(s, global.Get(s));
    }

    float m_width, m_height;
    // True once a stack level was taken, so the destructor gives back just what the constructor
    // took.
    bool m_open = false;
    // Kept from construction, because the destructor needs the same compare function as was chosen
    // there.
    bool m_outermost = false;
};

// Puts the font, draw colour and alpha back when the text is drawn.
class TextStateScope {
public:
    TextStateScope() : m_font(GR_Text_Get_Font()), m_colour(GR_Draw_Get_Color()), m_alpha(GR_Draw_Get_Alpha()) {}
    ~TextStateScope()
    {
        // The font index is set first and SetFont called after it, in the same order as
        // HandleSequenceText does when it selects the key's font.
        GR_Text_Set_Font(m_font);
        SetFont();
        ZTHVL_draw_set_colour(static_cast<int>(m_colour));
        ZTHVL_draw_set_alpha(m_alpha);
    }
    TextStateScope(const TextStateScope&) = delete;
    TextStateScope& operator=(const TextStateScope&) = delete;

private:
    int m_font;
    uint32_t m_colour;
    float m_alpha;
};

}  // namespace

// Sets font, colour and alpha from the key and the node, breaks the text into lines, and draws
// them, through a stencil frame if they overflow.
void HandleSequenceText(tagZTRECT*, CLayer*, CLayerSequenceElement* element, TrackEvalNode* node, float head, float,
                        float, CSequenceBaseTrack* track, CSequence* sequence)
{
    Keyframe<CTextTrackKey*>* keyframe = ActiveOf<CTextTrackKey>(track, head, sequence);
    const CTextTrackKey* key = keyframe != nullptr ? keyframe->FirstKey() : nullptr;
    if (key == nullptr || key->m_pText == nullptr) return;
    PerfMarker marker(0xFFFF00, "Text");
    // Must come before the font and colour change, so that the early return below also puts them
    // back.
    TextStateScope restore;
    GR_Text_Set_Font(key->m_fontIndex);
    SetFont();
    uint32_t colour = 0;
    float alpha = 0.0f;
    NodeColour(element, *node, &colour, &alpha);
    // The text routines take their colour and alpha from the draw settings, so the track's values
    // have to be put there.
    ZTHVL_draw_set_colour(static_cast<int>(colour));
    ZTHVL_draw_set_alpha(alpha);

    const uint32_t set = node->m_setMask;
    const bool frameSet = (set & BuiltinBit(eBP_FrameSize)) != 0;
    // -1 stands for a side without a limit; the tests for 0 or more below rely on it.
    const float frameWidth = frameSet ? node->m_frameSizeX : -1.0f;
    const float frameHeight = frameSet ? node->m_frameSizeY : -1.0f;
    // The spacings apply when the node has set them and are 0 otherwise, whatever value the field
    // holds.
    const float characterSpacing = (set & BuiltinBit(eBP_CharacterSpacing)) != 0 ? node->m_characterSpacing : 0.0f;
    const float lineSpacing = (set & BuiltinBit(eBP_LineSpacing)) != 0 ? node->m_lineSpacing : 0.0f;
    const float paragraphSpacing = (set & BuiltinBit(eBP_ParagraphSpacing)) != 0 ? node->m_paragraphSpacing : 0.0f;

    TStringList lines;
    float width = 0.0f;
    float height = 0.0f;
    // Besides the lines this returns the measured width and height, which decide on the clipping.
    // Wrapping needs a width to break at, so an unlimited width turns it off.
    Split_TextBlock_IDEstyle(key->m_pText, &lines, static_cast<int>(frameWidth), static_cast<int>(frameHeight),
                             key->m_alignment, key->m_wrap && frameWidth >= 0.0f, characterSpacing, lineSpacing,
                             paragraphSpacing, &width, &height);
    // An unlimited side never clips.
    const bool clip = key->m_wrap && ((frameWidth >= 0.0f && width > frameWidth + 2.0f) ||
                                      (frameHeight >= 0.0f && height > frameHeight + 2.0f));
    // Two pixels of overflow are tolerated, which saves the stencil work for tiny overruns: in a
    // frame 200 wide, text of 201.5 is drawn plainly and 203 is clipped.
    if (!clip) {
        GR_StringList_Draw_IDEstyle(0.0f, 0.0f, &lines, characterSpacing, frameWidth, 0.0f);
        return;
    }
    // A side without a limit takes the measured size and so cuts nothing off. Declared after
    // restore, this scope ends first, and its closing rectangle is drawn before the text settings
    // go back.
    TextFrameClip frame(frameWidth >= 0.0f ? frameWidth : width, frameHeight >= 0.0f ? frameHeight : height);
    GR_StringList_Draw_IDEstyle(0.0f, 0.0f, &lines, characterSpacing, frameWidth, 0.0f);
}
