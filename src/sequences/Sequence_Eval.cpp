// Sequence evaluation: every step each sequence element of the room advances
// its play head, wraps it by the playback mode, and walks its track tree,
// filling one evaluation node per track with the track's values and driving
// the sprites, sounds, object instances and nested sequences the tracks show.
#include "sequences/Sequence_Eval.h"

#include <cmath>

#include "Files/Code/Code_GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/Audio_VoiceSettings.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Time/Timing.h"
#include "Platform/List.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_EvalNode.h"
#include "sequences/Sequence_Events.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_TrackKey.h"
#include "sequences/Sequence_Walk.h"

namespace {

constexpr float kRadiansToDegrees = 57.295776f;

// Relies on the parameter kinds standing together in the enum from eSTT_Real to eSTT_String: a
// kind placed between them counts as a parameter, which EvaluateTrack reads as a value and
// HandleUpdateTracks does not walk.
inline bool IsParameterKind(int type) { return type >= eSTT_Real && type <= eSTT_String; }

// The low 8 bits of a value truncated toward zero; NaN and values outside
// the 64-bit range give 0.
inline uint32_t TruncatedByte(float v)
{
    // Converting a float beyond the int64_t range, or NaN, is undefined in C++, so such values
    // leave before the cast. The negated comparison catches NaN too, as any comparison with NaN is
    // false.
    if (!(std::fabs(v) < 9.0e18f)) return 0;
    // Going through a signed 64-bit integer makes large and negative values wrap instead of
    // saturating: 300.7 gives 44 and -1.0 gives 255.
    return static_cast<uint32_t>(static_cast<int64_t>(v)) & 0xFFu;
}

// NaN passes through unchanged, and hi wins when lo is above hi.
inline float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// A sprite's frames sequence runs at its own rate: the owning sequence's
// frames are converted by it. A stopped owner has no rate to convert by, so
// the sprite keeps its own pace.
float SpriteSequenceRate(const CSequence* spriteSequence, const CSequence* owner)
{
    // Guards the divisions below against a zero divisor.
    if (owner->m_playbackSpeed == 0.0f) return 1.0f;
    const float speed = spriteSequence->m_playbackSpeed;
    // A speed of type 1 is counted per game frame, so the frame rate turns it into frames per
    // second first. At 60 fps a sprite speed of 0.5 is 30 per second, and against an owner running
    // at 30 the rate is 1.
    if (spriteSequence->m_playbackSpeedType == 1)
        return speed * static_cast<float>(g_GameTimer.GetFPS()) / owner->m_playbackSpeed;
    return speed / owner->m_playbackSpeed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers shared with drawing and the sprite animation

float Sequence_FramesPerGameFrame(const CSequence* sequence)
{
    if (sequence == nullptr) return 0.0f;
    // Type 1 is already in frames per game frame. Other speeds are per second and are divided by
    // the frame rate, so a speed of 30 at 60 fps advances the head by 0.5.
    if (sequence->m_playbackSpeedType == 1) return sequence->m_playbackSpeed;
    const double fps = g_GameTimer.GetFPS();
    // Without a frame rate the timer has not run a frame: nothing advances.
    return fps > 0.0 ? static_cast<float>(sequence->m_playbackSpeed / fps) : 0.0f;
}

// Game frames needed for one sequence frame, without sign: a step of 0.5 gives 2. A speed scale of
// 0 counts as 1 here, and a sequence that does not advance gives 0 instead of a division by zero.
float Sequence_InverseStep(const CSequence* sequence, float speedScale)
{
    const float step = std::fabs(Sequence_FramesPerGameFrame(sequence) * (speedScale != 0.0f ? speedScale : 1.0f));
    return step > 0.0f ? 1.0f / step : 0.0f;
}

// Brings the head back into range after a step and reports what happened. finished is reset here,
// but wrapped is only ever raised, so the caller clears it beforehand; with a null sequence
// neither is touched.
void HandleSequenceWrapping(CSequence* sequence, float& head, float& direction, bool& finished, bool& wrapped)
{
    if (sequence == nullptr) return;
    const float length = sequence->m_length;
    finished = false;
    switch (sequence->m_playbackType) {
    case 0:
        // Standing on an end finishes the sequence only when the direction points out of it. A
        // head at 0 moving forward is merely starting, and one at the full length with direction
        // -1 can still play back.
        if (head <= 0.0f) {
            head = 0.0f;
            if (direction < 0.0f) finished = wrapped = true;
        } else if (head >= length) {
            head = length;
            if (direction > 0.0f) finished = wrapped = true;
        }
        break;
    case 1:
    case 2:
        // The end itself is out of range for these modes: with length 60, head 60 wraps while 59.9
        // stays.
        if (!(head < 0.0f || head >= length)) break;
        wrapped = true;
        // Play back and forth may turn the direction here, and the caller's next step then uses
        // the new sign. Neither of these modes sets finished.
        head = Sequence_WrapHead(sequence, head, &direction);
        break;
    default: break;
    }
}

// Maps any head into the sequence by its playback mode without touching an instance, so it also
// serves nested sequences and sprite frames. direction may be null, and it is written only by mode
// 2, and there only when the head was out of range.
float Sequence_WrapHead(const CSequence* sequence, float head, float* direction)
{
    const float length = sequence->m_length;
    switch (sequence->m_playbackType) {
    case 0: return Clamp(head, 0.0f, std::max(length, 0.0f));
    case 1:
        if (!(head < 0.0f || head >= length)) return head;
        // An empty sequence has nowhere to wrap to.
        if (!(length > 0.0f) || !std::isfinite(head)) return 0.0f;
        return fwrap(head, length);
    case 2: {
        if (!(head < 0.0f || head >= length)) return head;
        if (!(length > 0.0f) || !std::isfinite(head)) return 0.0f;
        const float a = std::fabs(head);
        const float v = fwrap(a, length);
        // Counts how many whole lengths the head has covered: an even count runs forward, an odd
        // one backward. With length 10, head 13 has covered one, so it becomes 10 - 3 = 7 with
        // direction -1; head -2 has covered none and becomes 2 with direction 1.
        const bool even = std::fmod(std::floor(static_cast<double>(a) / length), 2.0) == 0.0;
        if (direction != nullptr) *direction = even ? 1.0f : -1.0f;
        return even ? v : length - v;
    }
    default: return head;
    }
}

CSequenceSpriteFramesTrack* SpriteFramesTrackOf(const CSequence* sequence)
{
    if (sequence == nullptr) return nullptr;
    CSequenceBaseTrack* track = sequence->m_pFirstTrack;
    // Only the first top-level track is looked at; a frames track further along the list is not
    // found.
    return track != nullptr && track->m_type == eSTT_SpriteFrames ? static_cast<CSequenceSpriteFramesTrack*>(track)
                                                                   : nullptr;
}

// Angles are in degrees and the origin is the pivot: the origin point lands on (x, y) whatever the
// scale and rotation.
void MultiplyTrackMatrix(ztMatrix& m, float x, float y, float scaleX, float scaleY, float rotation, float originX,
                         float originY)
{
    const float a = rotation * ZT_DEG_TO_RAD;
    const float s = std::sin(a), c = std::cos(a);
    // translate(-origin) x scale x rotateZ x translate(position), composed directly.
    ztMatrix t{};
    t.m[0] = scaleX * c, t.m[1] = -scaleX * s;
    t.m[4] = scaleY * s, t.m[5] = scaleY * c;
    t.m[10] = 1.0f;
    // With origin 16, scale 2, no rotation and x 100 this gives -32 + 100 = 68, so the pivot at 16
    // maps to 16 * 2 + 68 = 100.
    t.m[12] = -originX * t.m[0] - originY * t.m[4] + x;
    t.m[13] = -originX * t.m[1] - originY * t.m[5] + y;
    t.m[15] = 1.0f;
    m.Multiply(m, t);
}

// ---------------------------------------------------------------------------
// Tracks

CSequenceBaseTrack* CSequenceBaseTrack::GetRemappedParameter(eBuiltinTrack id) const
{
    // Searches from the last sub-track towards the first, so of two tracks for the same builtin
    // the later one in the list is returned. Disabled tracks are found as well.
    for (CSequenceBaseTrack* t = m_pLastSubTrack; t != nullptr; t = t->m_pPrev)
        if (t->m_builtinName == id) return t;
    return nullptr;
}

CAnimCurve* CSequenceBaseTrack::GetCurve(int id) const
{
    // Matches the curve's own index, not its slot in the array; empty slots are stepped over and
    // the first match wins.
    for (int i = 0; i < m_numCurves; ++i)
        if (m_curves[i] != nullptr && m_curves[i]->m_index == id) return m_curves[i];
    return nullptr;
}

namespace {

// Channel values of a real track; false, outputs untouched, without one.
inline bool ReadReal(CSequenceBaseTrack* sub, int channel, float head, float length, float* out)
{
    return sub->m_type == eSTT_Real &&
           static_cast<CSequenceParameterTrack*>(sub)->evaluate(channel, head, length, out);
}

// A colour track's colour split into red, green, blue and alpha in [0, 1];
// a track without a value gives the colour `none`.
void ReadColour(CSequenceBaseTrack* sub, float head, float length, uint32_t none, float out[4])
{
    // Preset to the default, so it stands if evaluate writes nothing. Red is the lowest byte:
    // 0xFF0080FF splits into red 1, green 0.502, blue 0 and alpha 1.
    int colour = static_cast<int>(none);
    static_cast<CSequenceParameterTrack*>(sub)->evaluate(0, head, length, &colour);
    const auto c = static_cast<uint32_t>(colour);
    for (int k = 0; k < 4; ++k) out[k] = static_cast<float>((c >> (8 * k)) & 0xFFu) / 255.0f;
}

// Writes one builtin's value; false when the sub-track's kind cannot hold it.
bool WriteBuiltin(CSequenceBaseTrack* owner, CSequenceBaseTrack* sub, float head, float length, TrackEval& eval)
{
    const bool real = sub->m_type == eSTT_Real;
    switch (sub->m_builtinName) {
    // The comma drops the result of ReadReal, so a real track counts as having written the builtin
    // even where it has no value at this head. The field then keeps what it held. The other
    // one-value builtins below work the same way.
    case eBP_Gain: return real && (ReadReal(sub, 0, head, length, &eval.m_gain), true);
    case eBP_Pitch: return real && (ReadReal(sub, 0, head, length, &eval.m_pitch), true);
    case eBP_Falloff: return real && (ReadReal(sub, 0, head, length, &eval.m_falloff), true);
    case eBP_Rotation: return real && (ReadReal(sub, 0, head, length, &eval.m_rotation), true);
    case eBP_BlendAdd:
        if (sub->m_type != eSTT_Color) return false;
        // The defaults are the neutral colours of each operation: 0 adds nothing here, and all
        // ones multiplies by 1 in the case below.
        ReadColour(sub, head, length, 0u, eval.m_colourAdd);
        return true;
    case eBP_BlendMultiply:
        if (sub->m_type != eSTT_Color) return false;
        ReadColour(sub, head, length, 0xFFFFFFFFu, eval.m_colourMultiply);
        return true;
    case eBP_Position:
        if (!real) return false;
        ReadReal(sub, 0, head, length, &eval.m_posx);
        ReadReal(sub, 1, head, length, &eval.m_posy);
        return true;
    case eBP_Scale:
        if (!real) return false;
        ReadReal(sub, 0, head, length, &eval.m_scalex);
        ReadReal(sub, 1, head, length, &eval.m_scaley);
        return true;
    case eBP_Origin:
        if (!real) return false;
        ReadReal(sub, 0, head, length, &eval.m_xorigin);
        ReadReal(sub, 1, head, length, &eval.m_yorigin);
        return true;
    case eBP_FrameSize:
        if (!real) return false;
        ReadReal(sub, 0, head, length, &eval.m_frameSizeX);
        ReadReal(sub, 1, head, length, &eval.m_frameSizeY);
        return true;
    case eBP_CharacterSpacing: return real && (ReadReal(sub, 0, head, length, &eval.m_characterSpacing), true);
    case eBP_LineSpacing: return real && (ReadReal(sub, 0, head, length, &eval.m_lineSpacing), true);
    case eBP_ParagraphSpacing: return real && (ReadReal(sub, 0, head, length, &eval.m_paragraphSpacing), true);
    case eBP_ImageSpeed: {
        if (!real) return false;
        ReadReal(sub, 0, head, length, &eval.m_imageSpeed);
        eval.m_overrideFlags |= kEvalOverrideImageSpeed;
        // A negative distance means none was worked out. HandleInstanceTrackUpdate tests for this
        // before it picks an image from the distance, so the reset must come before the early
        // return below.
        eval.m_animDistance = -1.0f;
        if (owner->m_type != eSTT_Graphic && owner->m_type != eSTT_Instance) return true;
        // The store of the owner's own kind: a link to a track of another kind is not followed.
        const CKeyframeBase* active = nullptr;
        if (owner->m_type == eSTT_Graphic) {
            if (auto* store = StoreOf<CGraphicTrackKey>(owner)) active = store->ActiveKeyframe(head, length);
        } else if (auto* store = StoreOf<CInstanceTrackKey>(owner)) {
            active = store->ActiveKeyframe(head, length);
        }
        // The distance is measured from the start of the active keyframe to the head, so each new
        // sprite or instance key starts its animation afresh.
        if (active != nullptr)
            static_cast<CSequenceRealTrack*>(sub)->calculateAnimDistance(0, active->m_key, head, &eval.m_animDistance);
        return true;
    }
    case eBP_ImageIndex:
        if (!real) return false;
        ReadReal(sub, 0, head, length, &eval.m_imageIndex);
        eval.m_overrideFlags |= kEvalOverrideImageIndex;
        return true;
    default: return false;
    }
}

// Colours, sound values and the image speed and index combine with the
// parent's; position, rotation, scale and origin come through the matrix.
void InheritFromParent(TrackEval& node, const TrackEval& parent)
{
    // Both masks are taken before any rule runs. A builtin that only the parent set is copied; one
    // the node set itself is combined, so a gain of 0.5 under a parent gain of 0.5 becomes 0.25.
    const uint32_t both = parent.m_setMask | node.m_setMask;
    const uint32_t parentOnly = parent.m_setMask & ~node.m_setMask;
    auto rule = [&](int id, auto copy, auto combine) {
        const uint32_t bit = BuiltinBit(id);
        if ((both & bit) == 0) return;
        if ((parentOnly & bit) != 0)
            copy();
        else
            combine();
    };
    rule(eBP_BlendMultiply,
         [&] { for (int k = 0; k < 4; ++k) node.m_colourMultiply[k] = parent.m_colourMultiply[k]; },
         [&] { for (int k = 0; k < 4; ++k) node.m_colourMultiply[k] *= parent.m_colourMultiply[k]; });
    rule(eBP_BlendAdd, [&] { for (int k = 0; k < 4; ++k) node.m_colourAdd[k] = parent.m_colourAdd[k]; },
         [&] { for (int k = 0; k < 4; ++k) node.m_colourAdd[k] += parent.m_colourAdd[k]; });
    rule(eBP_Gain, [&] { node.m_gain = parent.m_gain; }, [&] { node.m_gain *= parent.m_gain; });
    rule(eBP_Pitch, [&] { node.m_pitch = parent.m_pitch; }, [&] { node.m_pitch *= parent.m_pitch; });
    rule(eBP_Falloff, [&] { node.m_falloff = parent.m_falloff; }, [&] { node.m_falloff *= parent.m_falloff; });
    rule(eBP_ImageSpeed, [&] { node.m_imageSpeed = parent.m_imageSpeed; },
         [&] { node.m_imageSpeed *= parent.m_imageSpeed; });
    rule(eBP_ImageIndex, [&] { node.m_imageIndex = parent.m_imageIndex; },
         [&] { node.m_imageIndex += parent.m_imageIndex; });
    // The node now also carries the parent's bits. Its own children inherit through them in turn,
    // and HandleInstanceTrackUpdate moves an object whose parent track alone is animated, since
    // the position, rotation and scale bits come along too.
    node.m_setMask = both;
}

}  // namespace

// Fills eval from the enabled parameter sub-tracks. m_setMask records what was written in this
// evaluation, while m_creationMask remembers across evaluations which creation values are already
// applied. A builtin outside mask has its creation bit dropped, so its creation track is read
// again.
void CSequenceBaseTrack::EvaluateTrack(float head, float length, TrackEval& eval, unsigned mask)
{
    eval.m_xorigin = 0.0f;
    eval.m_yorigin = 0.0f;
    eval.m_overrideFlags = 0;
    eval.m_setMask = 0;
    // The origin is cleared above, so its creation track applies every time.
    mask &= ~BuiltinBit(eBP_Origin);
    eval.m_creationMask &= mask;
    for (CSequenceBaseTrack* sub = m_pLastSubTrack; sub != nullptr; sub = sub->m_pPrev) {
        if (!IsParameterKind(sub->m_type) || !sub->enabled()) continue;
        const uint32_t bit = BuiltinBit(sub->m_builtinName);
        if (!sub->m_creationTrack) {
            // An ordinary track takes the builtin over. Dropping the creation bit lets the
            // creation value apply again once the ordinary track is disabled.
            eval.m_creationMask &= ~bit;
        } else {
            // A creation value is written once and then left alone, so a value changed on the node
            // afterwards survives. The set bit stays clear in that case, which tells later steps
            // that nothing was written this time.
            if ((eval.m_creationMask & bit) != 0) continue;
            // A creation track after a track that already wrote the builtin writes nothing.
            if ((eval.m_setMask & bit) != 0) continue;
            eval.m_creationMask |= bit;
        }
        if (WriteBuiltin(this, sub, head, length, eval)) eval.m_setMask |= bit;
    }
    // Applied a second time because the loop may have just raised creation bits outside the mask.
    // Left standing, they would stop those creation tracks from applying in the next evaluation.
    eval.m_creationMask &= mask;
}

// ---------------------------------------------------------------------------
// The walk

void CSequenceManager::UpdateInstancesForRoom(CRoom* room)
{
    if (room == nullptr) return;
    // Both resets come before the loop and both process calls after it, so the events of one step
    // are handled once all sequence elements have been evaluated.
    ResetMessageEvents();
    ResetMomentEvents();
    // Element ids are read by index: an evaluation may run scripts that change the list.
    for (int i = 0; i < room->m_SeqInstances.m_count; ++i) {
        CLayerElementBase* e = CLayerManager::GetElementFromID(room, room->m_SeqInstances.m_pItems[i], nullptr);
        // An id whose element is gone is passed over, as is one that now names another kind of
        // element, which the cast below could not take.
        if (e == nullptr || e->m_type != eLayerElementType_Sequence) continue;
        EvaluateLayerSequenceElement(static_cast<CLayerSequenceElement*>(e), false);
    }
    ProcessMessageEvents();
    ProcessMomentEvents();
}

void CSequenceManager::EvaluateLayerSequenceElement(CLayerSequenceElement* element, bool drawOnly)
{
    if (element == nullptr) return;
    CSequenceInstance* instance = GetInstanceFromID(element->m_instanceIndex);
    if (instance == nullptr) return;
    // Pending changes on the element force an evaluation in any state, even for a draw or a
    // finished instance. Without them a draw does nothing, and a paused instance is still let
    // through until its objects and sounds are set up.
    if (element->m_changedFlags == 0 &&
        (drawOnly || (instance->m_paused && instance->m_instancesSetUp) || instance->m_finished))
        return;
    // Taken before set-up, which can run scripts, so pausing the instance in a create event does
    // not hold back this step's advance.
    const bool playing = !instance->m_paused && !instance->m_finished;
    const double fps = g_GameTimer.GetFPS();
    instance->m_wrapped = false;

    if (!instance->m_instancesSetUp) {
        if (CSequence* sequence = GetSequenceFromID(instance->m_sequenceIndex)) {
            // The sequence is on the stack during set-up as it is during the walk, because the
            // audio and instance records are later looked up by the stack's path. The scope closes
            // before the second lookup below.
            CSeqStackScope scope(sequence);
            const int layerID = element->m_pLayer != nullptr ? element->m_pLayer->m_id : -1;
            instance->SetupInstances(sequence->m_pLastTrack, -1, -1, layerID);
            instance->SetupAudioEmitters(sequence->m_pLastTrack);
        }
        // Set even when the sequence was not found, so set-up is tried once per instance and not
        // on each step.
        instance->m_instancesSetUp = true;
    }

    // Set-up may have run create events that freed the sequence.
    CSequence* sequence = GetSequenceFromID(instance->m_sequenceIndex);
    if (sequence == nullptr) return;
    CSeqStackScope scope(sequence);

    // Saved before the advance. The walk compares the two heads to tell which way and how far the
    // play head moved; while nothing advances they start out equal.
    instance->m_lastHeadPosition = instance->m_headPosition;
    if (!drawOnly && playing)
        instance->m_headPosition +=
            instance->m_headDirection * instance->m_speedScale * Sequence_FramesPerGameFrame(sequence);
    bool finished = false;
    bool wrapped = false;
    // Runs for paused instances and draws as well, so a head placed outside the sequence is
    // brought back into range before any track is evaluated at it.
    HandleSequenceWrapping(sequence, instance->m_headPosition, instance->m_headDirection, finished, wrapped);
    instance->m_wrapped = wrapped;

    ztMatrix root;
    root.SetIdentity();
    const CLayer* layer = element->m_pLayer;
    const float offsetX = layer != nullptr ? layer->m_xoffset : 0.0f;
    const float offsetY = layer != nullptr ? layer->m_yoffset : 0.0f;
    // The matrix stays the identity when every term is neutral, which saves the trigonometry. The
    // sequence's origin is the pivot, so it lands on the element's position plus the layer's
    // offset.
    if (sequence->m_xorigin != 0.0f || sequence->m_yorigin != 0.0f || element->m_x != 0.0f || element->m_y != 0.0f ||
        element->m_imageAngle != 0.0f || element->m_imageScaleX != 1.0f || element->m_imageScaleY != 1.0f ||
        offsetX != 0.0f || offsetY != 0.0f)
        MultiplyTrackMatrix(root, element->m_x + offsetX, element->m_y + offsetY, element->m_imageScaleX,
                            element->m_imageScaleY, element->m_imageAngle, sequence->m_xorigin, sequence->m_yorigin);

    HandleUpdateTracks(element, sequence, instance, &instance->m_pActiveTracks, instance, root, nullptr,
                       sequence->m_pLastTrack, instance->m_headPosition, instance->m_lastHeadPosition,
                       instance->m_headDirection, false);

    // Keyframed events belong to the passage of time, so a draw or a paused instance does not
    // raise them again.
    if (!drawOnly && playing) {
        HandleMessageEvents(instance, sequence, element->m_id, fps);
        HandleMomentEvents(instance, sequence, fps);
    }
    // The stop comes after the walk, so the last frame is still evaluated and shown. Emitters are
    // kept, which lets the same instance play again.
    if (finished) {
        instance->SetInstanceInSequenceStatus(false);
        instance->StopAllSoundsAndKeepEmitters();
    }
    // Overwritten from this pass and not merely raised: a finished instance whose head was moved
    // back inside the sequence becomes unfinished and plays on at the next step.
    instance->m_finished = finished;
    // Cleared last, because HandleInstanceTrackUpdate reads these flags during the walk to decide
    // which object properties to write.
    element->m_changedFlags = 0;
}

void CSequenceManager::HandleUpdateTracks(CLayerSequenceElement* element, CSequence* sequence,
                                          CSequenceInstance* instance, TrackEvalNode** slot, ZTObjectBase* owner,
                                          ztMatrix& matrix, CSequenceBaseTrack* parentTrack,
                                          CSequenceBaseTrack* tracks, float head, float lastHead, float direction,
                                          bool force)
{
    (void)parentTrack;
    for (CSequenceBaseTrack* track = tracks; track != nullptr; track = track->m_pPrev) {
        // Parameter tracks are skipped because their parent's EvaluateTrack has already read them.
        // A disabled track takes its whole subtree with it and uses up no node.
        if (IsParameterKind(track->m_type) || !track->enabled()) continue;
        CSeqStackScope trackScope(track);
        // Nodes are handed out in walking order and slot moves along with them, so a node can come
        // back holding another track when the set of enabled tracks changed. The test below
        // rebinds it.
        TrackEvalNode* node = GetOrEmplaceTrackEvalNode(owner, &slot);
        if (node->m_pTrack != track) {
            node->m_pTrack = track;
            DeterminePotentialRoot(node, track);
        }
        TrackEvalNode* parent = node->m_pParent;

        bool evaluated = false;
        // Values depend on the head alone, so a head that stands still needs no new evaluation
        // unless the parent got one. The matrix product and the sound and object updates below
        // still run on each pass.
        if (force || !(head == node->m_lastEvalPosition)) {
            // A builtin the parent wrote through an ordinary track is left out of the mask, so the
            // child's creation value is read again and combined with the parent's new one. If it
            // stayed marked as applied, InheritFromParent would see no value from the child and
            // copy the parent's over it.
            const unsigned mask = parent == nullptr ? ~0u : (~parent->m_setMask | parent->m_creationMask);
            track->EvaluateTrack(head, sequence->m_length, *node, mask);
            node->m_lastEvalPosition = head;
            evaluated = true;
        }

        // First of two passes for a sequence track. This one adds the nested sequence's origin to
        // the node, which must happen before the node's matrix is built from it; the nested tracks
        // are walked in the second pass, once the matrix is complete. Graphic tracks add the
        // sprite's origin here for the same reason.
        if (track->m_type == eSTT_Sequence)
            HandleSequenceTrackUpdate(element, sequence, instance, node, &node->m_pChild, node, matrix, track, head,
                                      lastHead, direction, false, force, evaluated);
        else if (track->m_type == eSTT_Graphic)
            HandleSpriteTrackUpdate(node, instance, track, static_cast<float>(Fps), direction, lastHead, head,
                                    sequence->m_length, evaluated);

        if (evaluated) {
            node->m_matrix.SetIdentity();
            MultiplyTrackMatrix(node->m_matrix, node->m_posx, node->m_posy, node->m_scalex, node->m_scaley,
                                node->m_rotation, node->m_xorigin, node->m_yorigin);
            if (parent != nullptr) {
                // Children hang from the parent's origin unless the parent track says otherwise.
                if (parent->m_pTrack == nullptr || (parent->m_pTrack->m_traits & 1) == 0) {
                    // Puts back the origin that the parent's own matrix subtracts. With parent
                    // origin 16 and position 100 the parent translates by 84, so a child at 0 is
                    // shifted to 16 and lands on 100.
                    ztMatrix origin;
                    origin.SetIdentity();
                    origin.m[12] = parent->m_xorigin;
                    origin.m[13] = parent->m_yorigin;
                    node->m_matrix.Multiply(node->m_matrix, origin);
                }
                // Combines in place, so it must run once per evaluation: repeated on an unchanged
                // node, it would multiply the parent's gain in again and again.
                InheritFromParent(*node, *parent);
            }
        }

        // matrix is shared by reference with the whole walk. The track's own transform is applied
        // for its subtree and taken back at the end, so each sibling starts from the parent's
        // matrix.
        const ztMatrix saved = matrix;
        matrix.Multiply(node->m_matrix, saved);
        switch (track->m_type) {
        case eSTT_Audio:
            HandleAudioTrackUpdate(sequence, instance, node, matrix, track, head, lastHead, direction);
            break;
        case eSTT_Sequence:
            HandleSequenceTrackUpdate(element, sequence, instance, node, &node->m_pChild, node, matrix, track, head,
                                      lastHead, direction, true, force, evaluated);
            break;
        case eSTT_Instance: HandleInstanceTrackUpdate(element, sequence, instance, node, matrix, track, head); break;
        default: break;
        }
        // Passing evaluated as force makes the children follow whenever this track changed, since
        // their values and matrices are built on this node's.
        if (track->m_pLastSubTrack != nullptr)
            HandleUpdateTracks(element, sequence, instance, &node->m_pChild, node, matrix, track,
                               track->m_pLastSubTrack, head, lastHead, direction, evaluated);
        matrix = saved;
    }
}


// ---------------------------------------------------------------------------
// Track kinds

void CSequenceManager::HandleSpriteTrackUpdate(TrackEvalNode* node, CSequenceInstance* instance,
                                               CSequenceBaseTrack* track, float fps, float direction, float lastHead,
                                               float head, float length, bool evaluated)
{
    // Cleared first, so the early returns below leave the node without a sprite when no key is
    // active or its sprite is missing.
    node->m_spriteIndex = -1;
    CKeyFrameStore<CGraphicTrackKey*>* store = StoreOf<CGraphicTrackKey>(track);
    if (store == nullptr || store->m_numKeyframes == 0) return;
    Keyframe<CGraphicTrackKey*>* keyframe = store->ActiveKeyframe(head, length);
    if (keyframe == nullptr) return;
    const CGraphicTrackKey* key = keyframe->FirstKey();
    if (key == nullptr || !Sprite_Exists(key->m_spriteIndex)) return;
    node->m_spriteIndex = key->m_spriteIndex;
    CSprite* sprite = Sprite_Data(key->m_spriteIndex);
    // The origin is added only when the node was just evaluated (which cleared
    // it): added on every pass it would grow without end while the head stands still.
    if (evaluated) {
        if ((node->m_overrideFlags & kEvalOverrideXOrigin) == 0) node->m_xorigin += static_cast<float>(sprite->m_xOrigin);
        if ((node->m_overrideFlags & kEvalOverrideYOrigin) == 0) node->m_yorigin += static_cast<float>(sprite->m_yOrigin);
    }
    // Runs even when the node was not evaluated; the two heads are handed on so that the sprite's
    // messages can be judged by the movement.
    HandleSpriteSequenceMessageEvents(node, static_cast<CSequenceGraphicTrack*>(track), instance, fps, head, lastHead,
                                      direction, sprite->m_pSequence, sprite, keyframe, store);
}

void CSequenceManager::HandleSequenceTrackUpdate(CLayerSequenceElement* element, CSequence* sequence,
                                                 CSequenceInstance* instance, TrackEvalNode* node,
                                                 TrackEvalNode** childSlot, ZTObjectBase* owner, ztMatrix& matrix,
                                                 CSequenceBaseTrack* track, float head, float lastHead,
                                                 float direction, bool secondPass, bool force, bool evaluated)
{
    // Cleared in both passes. Only the second one fills these in again, and only while a nested
    // sequence is active.
    node->m_pSequence = nullptr;
    node->m_sequenceID = -1;
    CKeyFrameStore<CSequenceTrackKey*>* store = StoreOf<CSequenceTrackKey>(track);
    if (store == nullptr || sequence == nullptr) return;
    // A negative speed moves the head against the stored direction, so the sign is turned to the
    // real movement before keyframes are picked.
    const float dir = sequence->m_playbackSpeed < 0.0f ? -direction : direction;
    int firsts[2], lasts[2];
    store->GetKeyframeIndexRanges(sequence->m_playbackType, Sequence_InverseStep(sequence, instance->m_speedScale),
                                  sequence->m_length, lastHead, head, dir, firsts, lasts, false, false);
    const float wholeHead = std::trunc(head);
    for (int k = 0; k < 2; ++k) {
        // A step can yield two index ranges, and a negative bound marks one that is unused.
        if (firsts[k] < 0 || lasts[k] < 0) continue;
        const int stepBy = firsts[k] <= lasts[k] ? 1 : -1;
        // Has no condition of its own because the last index is included and the range may run
        // either way; the test at the bottom ends it after that index has been handled.
        for (int i = firsts[k];; i += stepBy) {
            if (i < 0 || i >= store->m_numKeyframes) break;
            Keyframe<CSequenceTrackKey*>* keyframe = store->m_keyframes[i];
            const CSequenceTrackKey* key = keyframe->FirstKey();
            CSequence* nested = key != nullptr ? GetSequenceFromID(key->m_sequenceIndex) : nullptr;
            // A sequence already on the path would nest itself without end.
            if (nested != nullptr && !g_SeqStack.Contains(nested)) {
                // Keyframe, key and nested sequence go on the stack in this order, and the tracks
                // inside add theirs. The path tells apart two uses of the same nested sequence, so
                // each finds its own sound and object records.
                CSeqStackScope keyframeScope(keyframe);
                CSeqStackScope keyScope(key);
                CSeqStackScope nestedScope(nested);
                const float time = keyframe->m_key;
                float span = keyframe->m_length;
                // A stretched keyframe lasts until the next one, or to the end of the sequence if
                // it is the last. In a sequence of length 60 with keys at 10 and 40, the first
                // spans 30 frames and the second 20.
                if (keyframe->m_stretch)
                    span = (i + 1 < store->m_numKeyframes ? store->m_keyframes[i + 1]->m_key : sequence->m_length) - time;
                // Compares whole frames: a key at 10 with span 5 holds from 10 up to, but not
                // including, 15.
                if (wholeHead >= time && wholeHead < time + span) {
                    if (!secondPass) {
                        if (evaluated) {
                            if ((node->m_overrideFlags & kEvalOverrideXOrigin) == 0) node->m_xorigin += nested->m_xorigin;
                            if ((node->m_overrideFlags & kEvalOverrideYOrigin) == 0) node->m_yorigin += nested->m_yorigin;
                        }
                    } else {
                        node->m_pSequence = nested;
                        node->m_sequenceID = nested->m_index;
                        DeterminePotentialRoot(owner, nested);
                        const float rate = Sequence_NestedRate(nested, sequence);
                        // The direction inside the nested sequence comes from the actual movement,
                        // and a head that stands still counts as forward. Sequence_WrapHead may
                        // then turn it for a nested sequence that plays back and forth.
                        float nestedDir = lastHead <= head ? 1.0f : -1.0f;
                        // Owner frames since the keyframe began, converted to nested frames. For a
                        // key at 30 with span 20, head 40 and rate 2 this gives 20, which a
                        // looping nested sequence of length 15 wraps to 5.
                        const float local = (Clamp(head, time, time + span) - time) * rate;
                        const float nestedHead = Sequence_WrapHead(nested, local, &nestedDir);
                        const float nestedLast = (Clamp(lastHead, time, time + span) - time) * rate;
                        HandleUpdateTracks(element, nested, instance, childSlot, owner, matrix, track,
                                           nested->m_pLastTrack, nestedHead, nestedLast, nestedDir, force);
                    }
                }
            }
            if (i == lasts[k]) break;
        }
    }
}

float Sequence_NestedRate(const CSequence* nested, const CSequence* owner)
{
    if (owner->m_playbackSpeed == 0.0f) return 1.0f;
    // With the owner's speed per second, a nested speed of 60 under an owner speed of 30 moves two
    // nested frames for each owner frame.
    return owner->m_playbackSpeedType == 0 ? nested->m_playbackSpeed / owner->m_playbackSpeed
                                           : nested->m_playbackSpeed;
}

void CSequenceManager::HandleAudioTrackUpdate(CSequence* sequence, CSequenceInstance* instance, TrackEvalNode* node,
                                              const ztMatrix& matrix, CSequenceBaseTrack* track, float head,
                                              float lastHead, float direction)
{
    node->m_emitterIndex = -1;
    node->m_soundIndex = -1;
    CKeyFrameStore<CAudioTrackKey*>* store = StoreOf<CAudioTrackKey>(track);
    if (store == nullptr) return;
    int active = store->ActiveKeyframeIndex(head, sequence->m_length);
    // With no active key the loop below takes the stop branch for each key it finds a record for,
    // so pausing or hiding the track also silences sounds that are already playing.
    if (instance->m_paused || instance->m_finished || !track->visible()) active = -1;
    const float x = matrix.m[12], y = matrix.m[13];
    // sequence is the one that holds this track, so inside a nested sequence its volume counts and
    // not the outer one's. Node gain 0.5, instance volume 0.5 and sequence volume 1 give 0.25.
    const double gain = static_cast<double>(node->m_gain) * instance->m_volume * sequence->m_volume;
    const double pitch = node->m_pitch;
    ForEachKeyframeKey(store, [&](int i, CAudioTrackKey* key) {
        CSeqStackScope keyScope(key);
        // The record is found by the full path on the stack, so the scope on the key must be open
        // first. Keys without a record from set-up are skipped.
        const int at = instance->m_audioInfo.FindPositionCheckKey(CSeqStackSnapshot::View(g_SeqStack));
        if (at < 0) return;
        CSeqTrackAudioInfo& info = instance->m_audioInfo.m_elements[at].v;
        if (i != active) {
            Audio_StopSound(info.m_soundInstance);
            info.m_soundInstance = -1;
            return;
        }
        bool start = true;
        if (info.m_soundInstance != -1) {
            // A sound goes on only while the direction is the one it started with and the head
            // really moved that way. A loop from 59 back to 1 fails the second test and restarts
            // the sound, as does a head that did not move.
            if (info.m_direction * direction > 0.0f && info.m_direction * (head - lastHead) > 0.0f) {
                start = false;
            } else {
                Audio_StopSound(info.m_soundInstance);
                info.m_soundInstance = -1;
            }
        }
        if (start) {
            info.m_direction = static_cast<int32_t>(direction);
            AudioPlaybackProperties props(info.m_emitter, key->m_soundIndex, key->m_playbackMode == 0, 1.0);
            info.m_soundInstance = Audio_PlaySound(props);
            const CKeyframeBase* keyframe = store->m_keyframes[i];
            // Where to enter the sound, in frames. Backward play counts from the keyframe's last
            // frame: for a key at 10 with length 20, head 25 gives 10 + 20 - 1 - 25 = 4.
            const float offset = info.m_direction >= 1
                                     ? head - keyframe->m_key
                                     : std::max(keyframe->m_key + keyframe->m_length - 1.0f - head, 0.0f);
            const float speed = sequence->m_playbackSpeed * instance->m_speedScale;
            // Dividing by the speed turns frames into time: 15 frames at 30 per second are 0.5. A
            // speed that is not positive leaves the offset as it is, which also avoids dividing by
            // zero.
            if (info.m_soundInstance != -1) Audio_SetTrackPos(info.m_soundInstance, speed > 0.0f ? offset / speed : offset);
        }
        if (info.m_soundInstance != -1) {
            // Set on each pass and not only at the start, so a sound that is already playing
            // follows the animated gain, pitch and position.
            Audio_SetEmitterGain(info.m_emitter, gain);
            Audio_SetEmitterPitch(info.m_emitter, pitch);
            Audio_SetEmitterPosition(info.m_emitter, x, y, 0.0);
        }
        node->m_emitterIndex = info.m_emitter;
        node->m_soundIndex = info.m_soundInstance;
    });
}

namespace {

// image_blend and image_alpha of a driven instance from the node's multiply
// colour and the element's colour and alpha. Products above 1 are not
// clamped: the truncated channel keeps its low 8 bits.
void ApplyInstanceColour(CInstance* object, const TrackEval& node, const CLayerSequenceElement* element)
{
    const uint32_t blend = element->m_imageBlend;
    uint32_t colour = 0;
    for (int k = 0; k < 3; ++k) {
        const float channel = static_cast<float>((blend >> (8 * k)) & 0xFFu) / 255.0f;
        // Each channel is scaled on its own and masked to a byte, so it cannot spill into its
        // neighbour: a full channel times 1.5 is 382.5, which is stored as 126.
        colour |= TruncatedByte(channel * node.m_colourMultiply[k] * 255.0f) << (8 * k);
    }
    object->m_imageBlend = colour;
    object->m_imageAlpha = node.m_colourMultiply[3] * element->m_imageAlpha;
    // The flag must agree with all five properties, so this has to run after the angle and scale
    // have been assigned to the object.
    const bool plain = object->m_imageScaleX == 1.0f && object->m_imageScaleY == 1.0f && object->m_imageAngle == 0.0f &&
                       object->m_imageBlend == 0xFFFFFF && object->m_imageAlpha == 1.0f;
    if (plain)
        object->m_instFlags |= INSTANCE_FLAG_UNTRANSFORMED;
    else
        object->m_instFlags &= ~INSTANCE_FLAG_UNTRANSFORMED;
}

}  // namespace

void CSequenceManager::HandleInstanceTrackUpdate(CLayerSequenceElement* element, CSequence* sequence,
                                                 CSequenceInstance* instance, TrackEvalNode* node,
                                                 const ztMatrix& m, CSequenceBaseTrack* track, float head)
{
    node->m_instanceID = -4;
    CKeyFrameStore<CInstanceTrackKey*>* store = StoreOf<CInstanceTrackKey>(track);
    if (store == nullptr || store->m_numKeyframes == 0) return;
    // Undoes the layout MultiplyTrackMatrix writes: elements 0 and 1 hold scale times cosine and
    // minus scale times sine, hence the negated angle. The square roots below give scales without
    // sign, so a mirror has to be found separately.
    float angle = -std::atan2(m.m[1], m.m[0]) * kRadiansToDegrees;
    float sx = std::sqrt(m.m[0] * m.m[0] + m.m[1] * m.m[1]);
    float sy = std::sqrt(m.m[4] * m.m[4] + m.m[5] * m.m[5]);
    // The determinant is the product of the two scales, negative when exactly one of them is. An x
    // scale of -2 at rotation 0 reads as angle -180, which differs from the track's 0, so sx
    // becomes -2 and the angle -360, the same as 0.
    if (m.m[0] * m.m[5] - m.m[1] * m.m[4] < 0.0f) {
        // Mirrored: the flip goes to x with the angle turned half round when
        // the track's own rotation does not explain the angle, else to y.
        if (std::fabs(angle - node->m_rotation) > 0.0001f) {
            sx = -sx;
            angle -= 180.0f;
        } else {
            sy = -sy;
        }
    }
    const float x = m.m[12], y = m.m[13];
    const int active = store->ActiveKeyframeIndex(head, sequence->m_length);
    const uint32_t set = node->m_setMask;
    const uint32_t pending = element != nullptr ? element->m_changedFlags : 0;
    const CLayer* layer = element != nullptr ? element->m_pLayer : nullptr;
    const bool layerOffset = layer != nullptr && (layer->m_xoffset != 0.0f || layer->m_yoffset != 0.0f);
    // written covers builtins set by this track or inherited from its parents; changed covers
    // those altered on the element since its last evaluation. Properties in neither group are left
    // to the object, so its own code can still control them.
    auto written = [&](int id) { return (set & BuiltinBit(id)) != 0; };
    auto changed = [&](int id) { return (pending & BuiltinBit(id)) != 0; };

    ForEachKeyframeKey(store, [&](int i, CInstanceTrackKey* key) {
        CSeqStackScope keyScope(key);
        const int at = instance->m_instanceInfo.FindPositionCheckKey(CSeqStackSnapshot::View(g_SeqStack));
        if (at < 0) return;
        const int id = instance->m_instanceInfo.m_elements[at].v.m_instanceID;
        CInstance* object = id >= 0 ? CInstance::ms_ID2Instance.Find(id) : nullptr;
        // The object may have been destroyed since set-up, so the stored id is looked up again on
        // each pass.
        if (object == nullptr) return;
        object->m_instFlags |= INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQ_TRACK_DRIVEN;
        object->m_pSequenceInstance = instance;
        DeterminePotentialRoot(object, instance);
        // Objects of the other keys are only hidden. They stay bound to the sequence instance and
        // show again when their key becomes active.
        if (i != active) {
            object->m_instFlags &= ~INSTANCE_FLAG_VISIBLE;
            return;
        }
        node->m_instanceID = id;
        object->m_instFlags |= INSTANCE_FLAG_VISIBLE;
        if (written(eBP_Position) || changed(eBP_Position) || layerOffset) object->SetPosition(x, y);
        if (written(eBP_Rotation) || changed(eBP_Rotation)) object->SetImageAngle(angle);
        if (written(eBP_Scale) || changed(eBP_Scale)) {
            object->SetImageScaleX(sx);
            object->SetImageScaleY(sy);
        }
        // The colour is also written when only the element is tinted or transparent, as the tracks
        // then hold no colour of their own to trigger it.
        if (written(eBP_BlendMultiply) ||
            (element != nullptr && ((element->m_imageBlend & 0xFFFFFF) != 0xFFFFFF || element->m_imageAlpha != 1.0f)))
            if (element != nullptr) ApplyInstanceColour(object, *node, element);
        if (written(eBP_ImageSpeed)) {
            object->m_imageSpeed = node->m_imageSpeed;
            const CSprite* sprite = Sprite_Data(object->m_SpriteIndex);
            CSequence* frames = sprite != nullptr ? sprite->m_pSequence : nullptr;
            // Picks the image by distance only when no image index track decides it and a distance
            // was worked out.
            if (!written(eBP_ImageIndex) && frames != nullptr && node->m_animDistance >= 0.0f) {
                // Sprite frames covered since the keyframe began: a distance of 30 at rate 0.5 is
                // 15, which a looping frames sequence of length 8 wraps to 7. The direction is not
                // needed, hence the null.
                const float pos = Sequence_WrapHead(frames, SpriteSequenceRate(frames, sequence) * node->m_animDistance,
                                                    nullptr);
                if (CSequenceSpriteFramesTrack* framesTrack = SpriteFramesTrackOf(frames)) {
                    auto* framesStore = StoreOf<CSpriteFramesTrackKey>(framesTrack);
                    const Keyframe<CSpriteFramesTrackKey*>* k =
                        framesStore != nullptr ? framesStore->ActiveKeyframe(pos, frames->m_length) : nullptr;
                    const CSpriteFramesTrackKey* framesKey = k != nullptr ? k->FirstKey() : nullptr;
                    object->m_imageIndex = framesKey != nullptr ? static_cast<float>(framesKey->m_imageIndex) : -1.0f;
                }
            }
        }
        // Comes last, so an explicit image index replaces whatever the image speed gave above.
        if (written(eBP_ImageIndex)) object->m_imageIndex = node->m_imageIndex;
    });
}
