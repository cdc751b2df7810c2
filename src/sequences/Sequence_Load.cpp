// Reading sequences and animation curves from the game data, binding the
// functions they name, and the lookups of both asset kinds.
#include "sequences/Sequence_Load.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_Track.h"
#include "sequences/Sequence_TrackKey.h"

// The script function behind method values; MakeMethod calls it directly with a hand-built
// argument array.
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

namespace {

// Smallest size of each kind of entry, for the count checks.
constexpr uint32_t kOffsetBytes = 4;
// Five words: key, length, stretch, disabled and the channel count. The channels' payloads are
// counted separately.
constexpr uint32_t kKeyframeBytes = 20;
// The channel and at least one more word; text, audio and curve-driven keys take more, so this is
// a lower bound.
constexpr uint32_t kPayloadBytes = 8;
// Eight words: type name, name, built-in name, traits, creation flag and the counts of tags, owned
// curves and sub-tracks. Keyframe data is left out because some kinds of track have none.
constexpr uint32_t kTrackBytes = 32;
constexpr uint32_t kEventPairBytes = 8;
// Four words: name, curve type, iterations and point count.
constexpr uint32_t kChannelBytes = 16;
// Six floats: position, value and the two coordinates of each bezier handle.
constexpr uint32_t kPointBytes = 24;
// Deeper nesting than any editor makes; it bounds the reader's recursion.
constexpr int kMaxTrackDepth = 256;
// A keyframe this close below the end of the sequence sits at the end.
constexpr float kEndSnap = 0.0002f;

// Indexed by the event number stored in the data, so the order is part of the format: event 0 is
// event_create and event 3 is event_step. kEventCount has to stay equal to the number of names,
// since it is the bound checked before indexing.
const char* const kEventVariables[] = {
    "event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin", "event_step_end",
    "event_async_system",
};
constexpr int kEventCount = 7;

// CSequenceReader::Text returns a pointer it does not allocate, while the loaded objects need a
// string of their own: Sequence_Prepare, for one, frees a moment key's name. Null stays null,
// which is also what a failed read gives.
char* CopyText(const char* text) { return text != nullptr ? ZTStrDup(text) : nullptr; }

// A collected object the reader made and then could not attach: the
// collector frees it, or it goes now while the collector is off.
template <typename T> void Discard(T* object)
{
    if (object != nullptr && !g_fGarbageCollection) delete object;
}

// Takes any key class through the base pointer, hence the cast: only a curve-driven key has an
// embedded curve to delete along with it. That curve was loaded unregistered, so no manager slot
// has to be given back. With the collector on, both objects are left to it.
void DiscardKey(CTrackKeyBase* key)
{
    if (key == nullptr || g_fGarbageCollection) return;
    if (auto* curved = dynamic_cast<CCurveDrivenTrackKey*>(key)) delete curved->m_pEmbeddedCurve;
    delete key;
}

// Frees a channel map that no keyframe took. Slots with a hash of 0 or less are empty and their
// value is not a key. The map itself is not a collected object, so it is deleted even when the
// collector is on and the keys are left to it. A null map is accepted.
template <typename Map> void DiscardChannels(Map* map)
{
    for (int i = 0; map != nullptr && i < map->m_curSize; ++i)
        if (map->m_elements[i].hash > 0) DiscardKey(map->m_elements[i].v);
    delete map;
}

// Enters a key under its channel; a later key of a channel replaces the earlier.
template <typename Map, typename K> void PutKey(Map* map, K* key)
{
    // A position below 0 means that the channel has no key yet. When it has one, the old key must
    // be discarded before its slot is overwritten, as the map holds the only pointer to it. Two
    // payloads for channel 0 thus leave one entry, the second.
    const int at = map->FindPositionCheckKey(key->m_channel);
    if (at >= 0) {
        DiscardKey(map->m_elements[at].v);
        map->m_elements[at].v = key;
        return;
    }
    map->Insert(key->m_channel, key);
}

// Keyframes of event or track keys: key, length, stretch, disabled and one
// payload per channel. readKey(reader) gives a new key or null.
template <typename K, typename ReadKey, typename AddKeyframe>
bool ReadKeyframes(CSequenceReader& r, ReadKey readKey, AddKeyframe add)
{
    using Map = typename CKeyFrameStore<K*>::ChannelMap;
    // The count check only proves that the fixed words could fit; the payloads vary in size, so
    // the loops also stop as soon as the reader has failed.
    const int32_t count = r.Count(kKeyframeBytes);
    for (int32_t i = 0; i < count && !r.Failed(); ++i) {
        const float key = r.F32();
        const float length = r.F32();
        const bool stretch = r.I32() != 0;
        const bool disabled = r.I32() != 0;
        const int32_t channels = r.Count(kPayloadBytes);
        auto* map = new Map();
        for (int32_t c = 0; c < channels && !r.Failed(); ++c) {
            K* k = readKey(r);
            // The key readers give null only after the reader has failed, so leaving the loop here
            // leads to the discard below and not to a keyframe with missing channels.
            if (k == nullptr) break;
            PutKey(map, k);
        }
        // Ownership of the map passes to the store only when add returns true. After a failed read
        // add is not called at all; when the store refuses a key it already has, the map is freed
        // and reading goes on, because a duplicate is not an error.
        if (r.Failed() || !add(key, length, stretch, disabled, map)) DiscardChannels(map);
    }
    return !r.Failed();
}

// --- event keyframes of a sequence

CMessageEventKey* ReadMessageKey(CSequenceReader& r)
{
    const int32_t channel = r.I32();
    const int32_t n = r.Count(kOffsetBytes);
    if (r.Failed()) return nullptr;
    auto* key = new CMessageEventKey();
    key->m_channel = channel;
    if (n > 0) {
        key->m_events =
            static_cast<char**>(MemoryManager::Alloc(static_cast<size_t>(n) * sizeof(char*), __FILE__, __LINE__, true));
        key->m_numEvents = key->m_events != nullptr ? n : 0;
    }
    // The loop does not stop on a failed read: Text then gives null and CopyText passes it on, so
    // each of the entries counted in m_numEvents is assigned before the key can be discarded or
    // used.
    for (int32_t i = 0; i < key->m_numEvents; ++i) key->m_events[i] = CopyText(r.Text());
    if (r.Failed()) {
        DiscardKey(key);
        return nullptr;
    }
    return key;
}

// The count is read as a plain word and not through Count, since it neither sizes an array nor
// says how many names follow. At 0 or below no name is read, m_pEventName stays null and
// Sequence_Prepare passes over the key.
CMomentEventKey* ReadMomentKey(CSequenceReader& r)
{
    const int32_t channel = r.I32();
    const int32_t n = r.I32();
    // One function name follows whatever the count above 0 says.
    const char* name = n > 0 ? r.Text() : nullptr;
    if (r.Failed()) return nullptr;
    auto* key = new CMomentEventKey();
    key->m_channel = channel;
    key->m_pEventName = CopyText(name);
    return key;
}

template <typename K, typename ReadKey>
bool ReadEventKeyframes(CSequenceReader& r, const CSequence* sequence, CKeyFrameStore<K*>* store, ReadKey readKey)
{
    // The sequence's length must already have been read, which is why LoadSequence reads its
    // header fields before either event list.
    const float end = sequence->m_length;
    // Snapping moves a key that rounding left just short of the end: with a length of 60, a key of
    // 59.9999 becomes 60, while 59.99 and anything at or past 60 stay as they are. It can also
    // make two keys equal, in which case the store refuses the second and its channels are
    // discarded.
    return ReadKeyframes<K>(r, readKey, [&](float key, float, bool stretch, bool disabled, auto* map) {
        if (key > end - kEndSnap && key < end) key = end;
        // The stored length of an event keyframe is not used.
        return store->AddKeyframeCommon(key, 0.0f, stretch, disabled, map);
    });
}

// --- track keys

void ReadCurveLink(CSequenceReader& r, CCurveDrivenTrackKey* key)
{
    // Both words are present for every curve-driven key, but a curve record follows them only when
    // the first is not 0. Returning early then leaves the reader exactly at the next payload.
    key->m_curveEmbedded = r.I32();
    key->m_curveIndex = r.I32();
    if (key->m_curveEmbedded == 0 || r.Failed()) return;
    // Loaded unregistered, so the curve belongs to this key and has no slot in the curve manager;
    // DiscardKey relies on that when it deletes the curve.
    key->m_pEmbeddedCurve = SequenceRealCurve_Load(r, false);
    // Tells the collector about the new reference from the key to its curve.
    DeterminePotentialRoot(key, key->m_pEmbeddedCurve);
}

// A new key of class K with its channel and fields read by fill; null when
// the reader failed.
template <typename K, typename Fill> K* ReadKey(CSequenceReader& r, Fill fill)
{
    // The channel comes first in every payload, and fill reads the rest in file order. Fill needs
    // no checks of its own, because a failed reader keeps returning 0 or null; the single test
    // afterwards throws a half-read key away.
    auto* key = new K();
    key->m_channel = r.I32();
    fill(key);
    if (r.Failed()) {
        DiscardKey(key);
        return nullptr;
    }
    return key;
}

// K has to be the key class of the track's kind, because the store is cast to it without a check;
// ReadKeyframeData ensures this by choosing K from m_type. The two lambdas adapt fill and the
// store's AddKeyframe to what ReadKeyframes expects.
template <typename K, typename Fill> bool ReadTrackKeyframes(CSequenceReader& r, CSequenceBaseTrack* track, Fill fill)
{
    // Linked tracks keep their keyframes in the store at the end of their chain.
    auto* store = static_cast<CKeyFrameStore<K*>*>(track->getFinalLinkedTrackOfKind()->getKeyframeStore());
    if (store == nullptr) return r.Fail("a track without keyframes");
    return ReadKeyframes<K>(
        r, [&](CSequenceReader& reader) { return ReadKey<K>(reader, [&](K* key) { fill(reader, key); }); },
        [&](float key, float length, bool stretch, bool disabled, auto* map) {
            // A keyframe at a key the store already has is dropped.
            return store->AddKeyframe(key, length, stretch, disabled, map);
        });
}

bool ReadKeyframeData(CSequenceReader& r, CSequenceBaseTrack* track)
{
    // Reads advance by whole words, so this moves the position only when the record itself started
    // at an offset that is not a multiple of 4. It happens before the switch, and so for tracks
    // without keyframes too.
    r.Align();
    switch (track->m_type) {
    case eSTT_Graphic:
        return ReadTrackKeyframes<CGraphicTrackKey>(
            r, track, [](CSequenceReader& in, CGraphicTrackKey* k) { k->m_spriteIndex = in.I32(); });
    case eSTT_Instance:
        return ReadTrackKeyframes<CInstanceTrackKey>(
            r, track, [](CSequenceReader& in, CInstanceTrackKey* k) { k->m_objectIndex = in.I32(); });
    case eSTT_Sequence:
        return ReadTrackKeyframes<CSequenceTrackKey>(
            r, track, [](CSequenceReader& in, CSequenceTrackKey* k) { k->m_sequenceIndex = in.I32(); });
    case eSTT_SpriteFrames:
        return ReadTrackKeyframes<CSpriteFramesTrackKey>(
            r, track, [](CSequenceReader& in, CSpriteFramesTrackKey* k) { k->m_imageIndex = in.I32(); });
    case eSTT_Bool:
        // Only the word's lowest byte counts.
        return ReadTrackKeyframes<CBoolTrackKey>(
            r, track, [](CSequenceReader& in, CBoolTrackKey* k) { k->m_value = (in.U32() & 0xFFu) != 0; });
    case eSTT_String:
        return ReadTrackKeyframes<CStringTrackKey>(
            r, track, [](CSequenceReader& in, CStringTrackKey* k) { k->m_pString = CopyText(in.Text()); });
    case eSTT_Audio:
        // The assignments follow the order of the words in the file, so they cannot be rearranged;
        // the same goes for the other kinds with several fields.
        return ReadTrackKeyframes<CAudioTrackKey>(r, track, [](CSequenceReader& in, CAudioTrackKey* k) {
            k->m_soundIndex = in.I32();
            k->m_emitterIndex = in.I32();
            k->m_playbackMode = in.I32();
        });
    case eSTT_Text:
        return ReadTrackKeyframes<CTextTrackKey>(r, track, [](CSequenceReader& in, CTextTrackKey* k) {
            k->m_pText = CopyText(in.Text());
            k->m_wrap = in.I32() == 1;
            k->m_alignment = in.I32();
            k->m_fontIndex = in.I32();
        });
    case eSTT_Color:
        // Colour and real tracks store one interpolation word ahead of the keyframe count. It must
        // be consumed first, or the count would be taken from the wrong word.
        static_cast<CSequenceColorTrack*>(track)->m_interpolation = r.I32();
        return ReadTrackKeyframes<CColorTrackKey>(r, track, [](CSequenceReader& in, CColorTrackKey* k) {
            k->m_colour = in.U32();
            ReadCurveLink(in, k);
        });
    case eSTT_Real:
        static_cast<CSequenceRealTrack*>(track)->m_interpolation = r.I32();
        return ReadTrackKeyframes<CRealTrackKey>(r, track, [](CSequenceReader& in, CRealTrackKey* k) {
            k->m_value = in.F32();
            ReadCurveLink(in, k);
        });
    // Group and clip mask tracks have no case here: nothing follows their sub-tracks, so the
    // record ends at this point.
    default: return true;
    }
}

// The track of a stored type name: its first two characters are a prefix
// that is not compared. Null for a name of no kind.
CSequenceBaseTrack* NewTrackOfType(const char* typeName)
{
    // Checking both characters first keeps the skip of the prefix inside the string. The rest must
    // match exactly, including case: any two characters followed by RealTrack give a real track,
    // and a name of only two characters gives null.
    if (typeName == nullptr || typeName[0] == '\0' || typeName[1] == '\0') return nullptr;
    const char* name = typeName + 2;
    auto is = [name](const char* kind) { return std::strcmp(name, kind) == 0; };
    if (is("RealTrack")) return new CSequenceRealTrack();
    if (is("GraphicTrack")) return new CSequenceGraphicTrack();
    if (is("InstanceTrack")) return new CSequenceInstanceTrack();
    if (is("ColourTrack")) return new CSequenceColorTrack();
    if (is("SpriteFramesTrack")) return new CSequenceSpriteFramesTrack();
    if (is("SequenceTrack")) return new CSequenceSequenceTrack();
    if (is("AudioTrack")) return new CSequenceAudioTrack();
    if (is("TextTrack")) return new CSequenceTextTrack();
    if (is("GroupTrack")) return new CSequenceGroupTrack();
    if (is("ClipMaskTrack")) return new CSequenceClipMaskTrack();
    if (is("ClipMask_Mask")) return new CSequenceClipMask_MaskTrack();
    if (is("ClipMask_Subject")) return new CSequenceClipMask_SubjectTrack();
    if (is("StringTrack")) return new CSequenceStringTrack();
    if (is("BoolTrack")) return new CSequenceBoolTrack();
    return nullptr;
}

// The three counts stand together in the header, ahead of the tags, curves, sub-tracks and
// keyframes, which follow in that order. Sub-tracks go through SequenceBaseTrack_Load, which calls
// back here. False means that the reader has failed, and the caller then discards the track with
// whatever was attached to it.
bool ReadTrackBody(CSequenceReader& r, CSequenceBaseTrack* track)
{
    track->m_pName = CopyText(r.Text());
    track->m_builtinName = r.I32();
    track->m_traits = r.I32();
    track->m_creationTrack = r.I32() != 0;
    const int32_t tags = r.Count(kOffsetBytes);
    const int32_t owned = r.Count(kOffsetBytes);
    const int32_t subTracks = r.Count(kTrackBytes);
    if (r.Failed()) return false;

    if (tags > 0 && track->m_pTags == nullptr) track->m_pTags = new TrackTagMap();
    for (int32_t i = 0; i < tags && !r.Failed(); ++i) {
        switch (r.I32()) {
        case eTT_Link: {
            const int32_t linked = r.I32();
            // A failed read gives 0, which would look like a genuine link, so the tag is added
            // only when the word was really read.
            if (!r.Failed()) track->AddTag(new TagLink(linked));
            break;
        }
        case eTT_Invisible: track->AddTag(new TagInvisible()); break;
        case eTT_Disable: track->AddTag(new TagDisable()); break;
        default: break;  // other kinds carry nothing
        }
    }
    for (int32_t i = 0; i < owned && !r.Failed(); ++i) {
        const char* type = r.Text();
        // Here the whole type name is compared, prefix included. An entry of another type is taken
        // to be its name alone, so no further words are skipped for it.
        if (type == nullptr || std::strcmp(type, "HVAnimCurve") != 0) continue;
        // Registered, unlike a curve embedded in a key, so this one gets a slot in the curve
        // manager as well as a place in the track.
        if (CAnimCurve* curve = SequenceRealCurve_Load(r, true)) track->AddCurve(curve);
    }
    for (int32_t i = 0; i < subTracks && !r.Failed(); ++i)
        if (CSequenceBaseTrack* sub = SequenceBaseTrack_Load(r)) track->AddTrack(sub);
    if (r.Failed()) return false;
    return ReadKeyframeData(r, track);
}

bool ReadCurveChannels(CSequenceReader& r, CAnimCurve* curve)
{
    const int32_t count = r.Count(kChannelBytes);
    if (r.Failed()) return false;
    if (count > 0) {
        // The array is sized from a count already checked against the bytes left, and
        // m_numChannels is set only once the array exists.
        curve->m_channels = static_cast<CAnimCurveChannel**>(
            MemoryManager::Alloc(static_cast<size_t>(count) * sizeof(CAnimCurveChannel*), __FILE__, __LINE__, true));
        if (curve->m_channels == nullptr) return r.Fail("a curve too large for memory");
        curve->m_numChannels = count;
    }
    curve->SignalChange();
    for (int32_t c = 0; c < count && !r.Failed(); ++c) {
        auto* channel = new CAnimCurveChannel();
        // The channel is stored before its fields are read, so an early return below still leaves
        // it reachable from the curve.
        curve->m_channels[c] = channel;
        channel->m_pName = CopyText(r.Text());
        channel->m_curveType = r.I32();
        channel->m_iterations = r.I32();
        const int32_t points = r.Count(kPointBytes);
        // Worked out in 64 bits, where two 31-bit factors doubled cannot overflow, and with
        // negative iterations taken as 0. For example, 16 iterations and 10 points give 320
        // samples. The limit is tested before the points are allocated.
        const uint64_t samples = 2 * uint64_t(channel->m_iterations > 0 ? channel->m_iterations : 0) * uint64_t(points);
        if (samples > kMaxCurveSamples) return r.Fail("a curve channel of too many samples");
        if (points > 0 && !r.Failed()) {
            channel->m_points = static_cast<CCurvePoint**>(
                MemoryManager::Alloc(static_cast<size_t>(points) * sizeof(CCurvePoint*), __FILE__, __LINE__, true));
            if (channel->m_points == nullptr) return r.Fail("a curve too large for memory");
            channel->m_numPoints = points;
        }
        channel->SignalChange();
        for (int32_t p = 0; p < channel->m_numPoints && !r.Failed(); ++p) {
            auto* point = new CCurvePoint();
            point->m_posX = r.F32();
            point->m_value = r.F32();
            point->m_bezierInX = r.F32();
            point->m_bezierInY = r.F32();
            point->m_bezierOutX = r.F32();
            point->m_bezierOutY = r.F32();
            point->SignalChange();
            // A point whose reads failed part way is stored too, with 0 in the remaining fields,
            // so the channel has it and nothing is left dangling; the loop then ends.
            channel->m_points[p] = point;
            DeterminePotentialRoot(channel, point);
        }
        DeterminePotentialRoot(curve, channel);
    }
    return !r.Failed();
}

// Both reporting helpers return false, so a loader can report and give up in one return statement.
// This one is for trouble with the chunk as a whole, RecordFails for a single record, whose reason
// it takes from the reader.
bool ChunkFails(const char* tag, uint32_t length)
{
    rel_csol->Output("Error on load\nThe %s chunk (%u bytes) does not fit the file\n", tag, length);
    return false;
}

bool RecordFails(const char* what, int32_t index, const CSequenceReader& r)
{
    rel_csol->Output("Error on load\n%s %d is corrupt: %s\n", what, index, r.Failure());
    return false;
}

// The method of a function id, bound to nothing; undefined when there is none.
void MakeMethod(RValue& method, int function)
{
    // The result is set first, so it is a valid value even if the call below stores nothing. The
    // first argument is an object value with a null pointer, meaning no instance to bind to; the
    // second is the function id as a real. The caller has to release the result with FREE_RValue.
    SetUndefined(&method);
    RValue args[2];
    args[0].v64 = 0;
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    MakeReal(&args[1], static_cast<double>(function));
    F_Method(method, nullptr, nullptr, 2, args);
}

// The mask removes the bits of kind that are not part of the type. The pointer is tested too,
// because a value can be of object kind and hold null, as the first argument in MakeMethod does.
bool IsObject(const RValue& value) { return (value.kind & MASK_KIND_RVALUE) == VALUE_OBJECT && value.pObj != nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// CSequenceReader

CSequenceReader::CSequenceReader(const CWadChunk& chunk, uint64_t fileOffset)
    : m_chunk(chunk), m_at(fileOffset), m_end(uint64_t(chunk.Start()) + chunk.Length())
{
    // Positions are offsets from the start of the file, kept in 64 bits so that start plus length
    // cannot wrap. An offset equal to the end is accepted here and fails at the first read. A
    // reader that fails here can still be used: its reads give 0 or null.
    if (!chunk.Fits() || fileOffset < chunk.Start() || fileOffset > m_end) Fail("a record outside its chunk");
}

bool CSequenceReader::Fail(const char* why)
{
    // The first reason is kept, since later failures are mostly consequences of it. Only the
    // pointer is stored, so the text must outlive the reader, as a string literal does.
    if (m_failed == nullptr) m_failed = why;
    return false;
}

uint32_t CSequenceReader::U32()
{
    uint32_t value = 0;
    if (m_failed != nullptr) return 0;
    // The chunk is addressed from its own start while m_at counts from the start of the file: with
    // a chunk at 1000 and m_at at 1012, the word at 12 is read. The position does not move on
    // failure.
    if (!Has(4) || !m_chunk.U32(static_cast<size_t>(m_at - m_chunk.Start()), value)) {
        Fail("a word past the end of its chunk");
        return 0;
    }
    m_at += 4;
    return value;
}

float CSequenceReader::F32()
{
    const uint32_t word = U32();
    float value;
    // Copies the bits unchanged and does not convert the number: the word 0x3F800000 becomes 1.0.
    // A failed read gives 0.0.
    std::memcpy(&value, &word, sizeof value);
    return value;
}

const char* CSequenceReader::Text()
{
    // The record holds only the string's offset, so the reader moves on by one word whatever the
    // length of the text. The string may lie outside this chunk, and the pointer returned is not a
    // copy.
    const uint32_t offset = U32();
    const char* text = nullptr;
    if (m_failed == nullptr && !m_chunk.Text(offset, text)) Fail("a string outside the file");
    return m_failed == nullptr ? text : nullptr;
}

int32_t CSequenceReader::Count(uint32_t minBytes)
{
    const int32_t count = I32();
    if (m_failed != nullptr) return 0;
    if (count < 0) {
        Fail("a negative count");
        return 0;
    }
    // Keeps a corrupt count from driving a huge allocation or loop: with 100 bytes left and
    // entries of at least 20, a count of 5 passes and 6 fails. The product is formed in 64 bits so
    // that it cannot wrap to a small number.
    if (!Has(uint64_t(count) * minBytes)) {
        Fail("a count larger than its chunk");
        return 0;
    }
    return count;
}

void CSequenceReader::Align()
{
    if (m_failed != nullptr) return;
    // Rounds up to a multiple of 4 counted from the start of the file, not of the chunk: 1001
    // becomes 1004, and 1004 stays.
    const uint64_t aligned = (m_at + 3) & ~uint64_t{3};
    if (aligned > m_end) {
        Fail("a word past the end of its chunk");
        return;
    }
    m_at = aligned;
}

// ---------------------------------------------------------------------------
// Records

CAnimCurve* SequenceRealCurve_Load(CSequenceReader& r, bool registered)
{
    if (r.Failed()) return nullptr;
    CAnimCurve* curve = registered ? g_AnimCurveManager.GetNewCurve() : new CAnimCurve();
    if (curve == nullptr) {
        r.Fail("no room for a curve");
        return nullptr;
    }
    r.U32();  // not used
    if (ReadCurveChannels(r, curve)) return curve;
    // A failed curve goes back the way it came: a registered one must also give up its slot in the
    // manager, while the other kind is known only to this function.
    if (registered)
        g_AnimCurveManager.FreeCurve(curve);
    else
        Discard(curve);
    return nullptr;
}

// Returns null only after the reader has failed, so callers can skip a null track and let their
// loop condition end the reading. On success the track belongs to the caller, which attaches it to
// a parent track or a sequence.
CSequenceBaseTrack* SequenceBaseTrack_Load(CSequenceReader& r)
{
    const char* type = r.Text();
    if (r.Failed()) return nullptr;
    if (r.m_depth >= kMaxTrackDepth) {
        r.Fail("tracks nested too deeply");
        return nullptr;
    }
    // The rest of a record of an unknown kind cannot be told apart.
    CSequenceBaseTrack* track = NewTrackOfType(type);
    if (track == nullptr) {
        r.Fail("an unknown track type");
        return nullptr;
    }
    // Raised only while the body is read and lowered whether or not that succeeds, so the depth
    // counts nesting and not the number of sibling tracks.
    ++r.m_depth;
    const bool ok = ReadTrackBody(r, track);
    --r.m_depth;
    if (ok) return track;
    Discard(track);
    return nullptr;
}

// Reads one record in file order: header, message keyframes, tracks, event functions, moment
// keyframes. No part stores its size, so none can be skipped or moved. On false the sequence keeps
// what was read up to that point, and the reader holds the reason.
bool LoadSequence(CSequence* sequence, CSequenceReader& r)
{
    if (sequence == nullptr) return false;
    sequence->m_pName = CopyText(r.Text());
    sequence->m_playbackType = r.I32();
    sequence->m_playbackSpeed = r.F32();
    sequence->m_playbackSpeedType = r.I32();
    sequence->m_length = r.F32();
    sequence->m_xorigin = static_cast<float>(r.I32());
    sequence->m_yorigin = static_cast<float>(r.I32());
    sequence->m_volume = r.F32();
    if (!ReadEventKeyframes(r, sequence, sequence->m_pMessageEventKeyframes, ReadMessageKey)) return false;

    const int32_t tracks = r.Count(kTrackBytes);
    for (int32_t i = 0; i < tracks && !r.Failed(); ++i)
        if (CSequenceBaseTrack* track = SequenceBaseTrack_Load(r)) sequence->AddTrack(track);

    const int32_t pairs = r.Count(kEventPairBytes);
    sequence->m_numEventFunctions = 0;
    for (int32_t i = 0; i < pairs && !r.Failed(); ++i) {
        const int32_t event = r.I32();
        const char* name = r.Text();
        if (name == nullptr || name[0] == '\0') continue;
        // Counts every pair with a name, even one whose event is out of range and is not added.
        // The pairs (0, "a"), (9, "b") and (3, "") give a count of 2 and one added function.
        ++sequence->m_numEventFunctions;
        // Only the seven events have a variable to receive their method.
        if (event >= 0 && event < kEventCount) sequence->AddEventToFunctionPair(CSequenceEvent{event, name});
    }
    return ReadEventKeyframes(r, sequence, sequence->m_pMomentKeyframes, ReadMomentKey);
}

// For a caller that has only the position of a record: it makes the reader and reports the failure
// itself. The offset is counted from the start of the file.
bool LoadSequence(CSequence* sequence, const CWadChunk& chunk, uint64_t fileOffset)
{
    if (sequence == nullptr) return false;
    CSequenceReader reader(chunk, fileOffset);
    if (LoadSequence(sequence, reader)) return true;
    rel_csol->Output("Error on load\nThe sequence at %llu is corrupt: %s\n", static_cast<unsigned long long>(fileOffset),
                     reader.Failure());
    return false;
}

// ---------------------------------------------------------------------------
// Chunks

bool Sequence_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    CSequenceReader head(chunk, chunk.Start());
    head.U32();  // not used
    const int32_t count = head.Count(kOffsetBytes);
    if (head.Failed()) return ChunkFails("SEQN", length);
    for (int32_t i = 0; i < count; ++i) {
        // Count has already shown that the whole offset table fits, so these reads need no check.
        // Each record gets a reader of its own, which leaves this one in place in the table.
        const uint32_t offset = head.U32();
        CSequence* sequence = g_SequenceManager.GetNewSequence();
        if (sequence == nullptr) return ChunkFails("SEQN", length);
        // An offset of 0 means no record: the sequence keeps its initial fields but still takes a
        // slot and an index, so the numbering of those after it does not shift.
        if (offset != 0) {
            CSequenceReader record(chunk, offset);
            if (!LoadSequence(sequence, record)) return RecordFails("Sequence", i, record);
        }
        sequence->m_index = i;
        sequence->m_builtIn = true;
    }
    // One past the last index given out: 12 sequences have the indices 0 to 11, and this becomes
    // 12.
    g_CurrSequenceID = count;
    return true;
}

bool AnimCurve_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    CSequenceReader head(chunk, chunk.Start());
    head.U32();  // not used
    const int32_t count = head.Count(kOffsetBytes);
    if (head.Failed()) return ChunkFails("ACRV", length);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t offset = head.U32();
        CSequenceReader record(chunk, offset);
        // Unlike a sequence, a curve must have a record. Marking the reader as failed sends this
        // case through the same report as a corrupt record, without taking a curve from the
        // manager.
        if (offset == 0) record.Fail("no curve record");
        CAnimCurve* curve = record.Failed() ? nullptr : g_AnimCurveManager.GetNewCurve();
        if (curve != nullptr) {
            // Curves of this chunk store their name ahead of the part they share with curves
            // inside sequences, which SequenceRealCurve_Load reads and which has no name.
            curve->m_pName = CopyText(record.Text());
            record.U32();  // not used
            // The result can be ignored because the reader remembers a failure, and that is tested
            // below.
            ReadCurveChannels(record, curve);
            curve->m_index = i;
            curve->m_builtIn = 1;
        }
        if (record.Failed()) return RecordFails("Animation curve", i, record);
    }
    g_CurrAnimCurveID = count;
    return true;
}

// A second pass over the loaded sequences that turns function ids and names into method values.
// Event functions become variables of the sequence; a moment's function goes into the event
// variable of its key.
bool Sequence_Prepare()
{
    CSequenceManager& manager = g_SequenceManager;
    for (int s = 0; s < manager.m_maxSequences; ++s) {
        CSequence* sequence = manager.m_sequences[s];
        if (sequence == nullptr) continue;

        const auto& functions = sequence->m_eventFunctions;
        for (int i = 0; i < functions.m_curSize; ++i) {
            const auto& entry = functions.m_elements[i];
            // A hash of 0 or less marks an empty slot of the map. The range check on the event
            // protects the index into kEventVariables.
            if (entry.hash <= 0 || entry.k < 0 || entry.k >= kEventCount) continue;
            RValue method;
            MakeMethod(method, entry.v);
            if (IsObject(method)) sequence->Add(kEventVariables[entry.k], method, 0);
            FREE_RValue(&method);
        }

        CKeyFrameStore<CMomentEventKey*>* moments = sequence->m_pMomentKeyframes;
        for (int k = 0; moments != nullptr && k < moments->m_numKeyframes; ++k) {
            // Only the first key of a moment keyframe is bound.
            CMomentEventKey* key = moments->m_keyframes[k]->FirstKey();
            if (key == nullptr || key->m_pEventName == nullptr) continue;
            int function = -1;
            if (Code_Function_Find(key->m_pEventName, &function)) {
                RValue* event = key->FindOrAllocValue("event");
                if (event != nullptr) {
                    FREE_RValue(event);
                    // The old value is released before it is overwritten, and -1 is stored first
                    // so that the variable reads -1 if no method can be made. A name that matches
                    // no function leaves the variable untouched.
                    MakeReal(event, -1.0);
                    RValue method;
                    MakeMethod(method, function);
                    if (IsObject(method)) {
                        COPY_RValue(event, &method);
                        // The key now refers to the method object, and the collector has to be
                        // told before the local value is released below.
                        DeterminePotentialRoot(key, method.pObj);
                    }
                    FREE_RValue(&method);
                }
            }
            // The name is dropped whether or not a function was found. Setting it to null avoids a
            // second free and makes another call of this function pass over the key.
            MemoryManager::Free(key->m_pEventName);
            key->m_pEventName = nullptr;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Lookups

bool Sequence_Exists(int id) { return g_SequenceManager.GetSequenceFromID(id) != nullptr; }

// Returns the sequence's own string, not a copy, so it must not be freed or kept longer than the
// sequence. Null means an unknown id or a sequence without a name; AnimCurve_Name works the same
// way.
const char* Sequence_Name(int id)
{
    const CSequence* sequence = g_SequenceManager.GetSequenceFromID(id);
    return sequence != nullptr ? sequence->m_pName : nullptr;
}

// Gives the index stored at load time, or -1 when no sequence has the name, so 0 is a valid
// result. AnimCurve_Find follows the same rule.
int Sequence_Find(const char* name)
{
    const CSequence* sequence = g_SequenceManager.GetSequenceFromName(name);
    return sequence != nullptr ? sequence->m_index : -1;
}

bool AnimCurve_Exists(int id) { return g_AnimCurveManager.GetCurveFromID(id) != nullptr; }

const char* AnimCurve_Name(int id)
{
    const CAnimCurve* curve = g_AnimCurveManager.GetCurveFromID(id);
    return curve != nullptr ? curve->m_pName : nullptr;
}

int AnimCurve_Find(const char* name)
{
    const CAnimCurve* curve = g_AnimCurveManager.GetCurveFromName(name);
    return curve != nullptr ? curve->m_index : -1;
}
