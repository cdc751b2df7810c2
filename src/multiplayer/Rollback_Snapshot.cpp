/*
 * Writes the room's managed instances into a byte buffer and rebuilds them from it. Saving writes
 * one record per instance: fixed fields, optional path data, then its variables, walked
 * recursively through arrays, structs, methods and curves. Arrays and objects are numbered on
 * first sight across the whole save, so shared and cyclic references come back as the same object.
 * Loading first walks the bytes with a checker that changes nothing, then destroys leftover
 * instances, reads records over existing ones or into new ones, and last fills in references to
 * instances not found while reading. Writer, reader and checker each spell out the same layout, so
 * a format change must be made in all three.
 */
#include "multiplayer/Rollback_Snapshot.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Math.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Platform/MemoryManager.h"
#include "multiplayer/Rollback_Runtime.h"
#include "multiplayer/Rollback_Vars.h"
#include "object-model/Javascript_Object.h"
#include "sequences/AnimCurve.h"

// The reader calls this script function directly, with hand-built arguments, to make method
// values.
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

namespace Rollback {

namespace {

// Comparing all three bits against the managed bit alone accepts an instance only when it is
// managed and neither waiting for a deferred destroy nor marked.
constexpr uint32_t kManagedMask = INSTANCE_FLAG_MANAGED | INSTANCE_FLAG_DESTROY_DEFERRED | INSTANCE_FLAG_MARKED;
// The tag byte says what follows it: a new number and a body, the number of an earlier object,
// nothing at all for the root, or an empty body for a null array. These values are part of the
// stored format.
constexpr uint8_t kTagFirst = 0;
constexpr uint8_t kTagRepeat = 1;
constexpr uint8_t kTagRoot = 2;
constexpr uint8_t kTagNullArray = 3;
// Values nest no deeper than this in a snapshot that is read back.
constexpr int kMaxDepth = 256;
// Smallest encoded sizes, for capping counts by the bytes left.
constexpr int kMinEntryBytes = 8;     // variable id + kind word
// An undefined or null value is a kind word and nothing more, so four bytes is the least an array
// element can take.
constexpr int kMinValueBytes = 4;     // kind word
constexpr int kMinChannelBytes = 13;  // empty name + three s32
// A curve point is six floats and nothing else, so this size is exact rather than a lower bound.
constexpr int kPointBytes = 24;
constexpr int kMinInstanceBytes = 4 * 47 + 2;

// Copies the value's bytes in the machine's own order and without padding between fields. The type
// argument fixes the stored width, so callers name it explicitly to match what the reader takes.
template <typename T> void Put(IBuffer* buf, T value) { buf->Write(&value, sizeof(T), 1); }

// The terminating zero is written too, because the reader has no length to go by and finds the end
// of a text by searching for that zero.
void PutText(IBuffer* buf, const char* text)
{
    // A missing text is the one-byte text 0x04, as the buffer writes it.
    if (text == nullptr) text = "\x04";
    buf->Write(text, static_cast<int>(std::strlen(text)) + 1, 1);
}

void PutFlt(IBuffer* buf, float v) { Put<float>(buf, v); }

}  // namespace

// Decides what a save includes. Loading tests the managed bit alone instead, so that an instance
// marked or pending a destroy can still be taken back by an earlier state.
bool IsManagedInstance(const CInstance* instance)
{
    return (instance->m_instFlags & kManagedMask) == INSTANCE_FLAG_MANAGED;
}

// Returns a copied list of pointers, active instances before deactivated ones, so a caller can
// destroy instances while walking it without disturbing the walk. The list is empty when no room
// is running.
std::vector<CInstance*> CollectRoomInstances()
{
    std::vector<CInstance*> all;
    if (Run_Room == nullptr) return all;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) all.push_back(i);
    for (CInstance* i = Run_Room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) all.push_back(i);
    return all;
}

// The order found here, active list first, becomes the order of both the id list and the records
// in a save.
std::vector<CInstance*> CollectManagedInstances()
{
    std::vector<CInstance*> managed;
    if (Run_Room == nullptr) return managed;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
        if (IsManagedInstance(i)) managed.push_back(i);
    for (CInstance* i = Run_Room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext)
        if (IsManagedInstance(i)) managed.push_back(i);
    return managed;
}

// ---------------------------------------------------------------------------
// Writer

InstanceSerializingContext::InstanceSerializingContext(const std::vector<CInstance*>& list)
{
    // References are written as positions only when there is a list to index. With an empty list
    // they keep their raw ids. For ids 100005 and 100009 the table maps 100005 to 0 and 100009 to
    // 1.
    m_mapping = !list.empty();
    m_positions.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) m_positions.emplace(list[i]->m_ID, static_cast<int32_t>(i));
}

// Writes one record in the exact field order that DeserializeInstance and
// SnapshotChecker::Instance expect. The instance's own id is not part of the record: it travels in
// the separate id list.
bool InstanceSerializingContext::SerializeInstance(IBuffer* buf, CInstance* in)
{
    // The box edges are stored below, so a stale box is recomputed first. Otherwise the record
    // would hold edges that do not belong to the stored position.
    if ((in->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) in->Compute_BoundingBox(true);
    // The two bits in the mask are cleared in the stored word only. The instance itself keeps
    // them.
    Put<uint32_t>(buf, in->m_instFlags & ~0x8400u);
    Put<int32_t>(buf, in->m_ObjectIndex);
    Put<int32_t>(buf, in->m_SpriteIndex);
    // These nine floats, and the nineteen further down, are read back by index, so their order
    // here must match the assignments in the reader.
    const float head[] = {in->m_sequencePosition, in->m_sequencePositionPrevious, in->m_sequenceSpeedScale,
                          in->m_imageIndex,       in->m_imageSpeed,               in->m_imageScaleX,
                          in->m_imageScaleY,      in->m_imageAngle,               in->m_imageAlpha};
    buf->Write(head, sizeof head, 1);
    Put<uint32_t>(buf, in->m_imageBlend);
    Put<int32_t>(buf, in->m_MaskIndex);
    const float body[] = {in->m_depth,     in->m_sortedDepth, in->m_x,         in->m_y,
                          in->m_xstart,    in->m_ystart,      in->m_xprevious, in->m_yprevious,
                          in->m_direction, in->m_speed,       in->m_friction,  in->m_gravityDirection,
                          in->m_gravity,   in->m_hspeed,      in->m_vspeed,    in->m_bboxLeft,
                          in->m_bboxRight, in->m_bboxTop,     in->m_bboxBottom};
    buf->Write(body, sizeof body, 1);
    // Persistence is stored a second time as its own word. The reader applies this word after the
    // flags, so it is the one that decides.
    Put<int32_t>(buf, (in->m_instFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0);
    buf->Write(in->m_alarm, sizeof in->m_alarm, 1);
    const CPathAndTimeline* p = in->m_pPathAndTimeline;
    // A presence word goes first: 1 is followed by thirteen four-byte fields, 52 bytes in all, and
    // 0 by none. The reader refuses other values.
    Put<int32_t>(buf, p != nullptr ? 1 : 0);
    if (p != nullptr) {
        Put<int32_t>(buf, p->m_pathIndex);
        const float a[] = {p->m_pathPosition, p->m_pathPositionPrevious, p->m_pathSpeed, p->m_pathScale,
                           p->m_pathOrientation};
        buf->Write(a, sizeof a, 1);
        Put<int32_t>(buf, p->m_pathEndAction);
        PutFlt(buf, p->m_pathStartX);
        PutFlt(buf, p->m_pathStartY);
        Put<int32_t>(buf, p->m_timelineIndex);
        const float t[] = {p->m_timelinePositionPrevious, p->m_timelinePosition, p->m_timelineSpeed};
        buf->Write(t, sizeof t, 1);
    }
    Put<int16_t>(buf, in->m_mouseOver);
    PutFlt(buf, in->m_skeletonFrameCount);
    // The instance is both the root and the owner of its variables, so a variable that points back
    // to the instance is stored as a marker instead of an id.
    return SerializeVariables(buf, in, in);
}

// Looks at the ids alone. Sorting by id makes the output independent of the map's own order and
// gives the reader the strictly rising ids it insists on.
bool InstanceSerializingContext::HashMapComparator(const std::pair<int, RValue*>& a,
                                                   const std::pair<int, RValue*>& b)
{
    return a.first < b.first;
}

// The number of entries is known only after they are collected, so a zero is written first and
// overwritten afterwards. With the count at offset 40 and entries ending at 100, the code seeks to
// 40, writes the count, then returns to 100 so that later writes append. An object without a
// variable map keeps the zero.
bool InstanceSerializingContext::SerializeVariables(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* object)
{
    const int at = buf->Tell();
    Put<int32_t>(buf, 0);
    if (object->m_pVarMap == nullptr) return true;
    int count = 0;
    const bool ok = SerializeHashMap(buf, root, object, count);
    const int end = buf->Tell();
    buf->Seek(eBuffer_Start, at);
    Put<int32_t>(buf, count);
    buf->Seek(eBuffer_Start, end);
    return ok;
}

// Collects the set variables, sorts them by id and writes them in turn. Writing a value can come
// back here for a nested object, so the list is used like a stack: each call appends, works on its
// own tail and cuts the list back to where it started.
bool InstanceSerializingContext::SerializeHashMap(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* object, int& count)
{
    // The scratch list is shared by nested calls: each uses the part past its own start.
    const size_t start = m_scratch.size();
    ForEachVar(object, [&](int id, RValue* v) {
        // An unset value has no case in the reader, so an entry holding one would make the whole
        // load fail. It is left out of the count as well.
        if ((v->kind & MASK_KIND_RVALUE) != VALUE_UNSET) m_scratch.emplace_back(id, v);
    });
    std::stable_sort(m_scratch.begin() + static_cast<long>(start), m_scratch.end(), HashMapComparator);
    count = static_cast<int>(m_scratch.size() - start);
    bool ok = true;
    for (size_t i = start; ok && i < start + static_cast<size_t>(count); ++i) {
        // The entry is copied out, since a nested call may grow the list and move its storage
        // while this value is being written.
        const std::pair<int, RValue*> entry = m_scratch[i];
        ok = SerializeVariable(buf, root, entry.first, entry.second);
    }
    m_scratch.resize(start);
    return ok;
}

// Refuses an unset value before writing anything, so a refused variable leaves no stray id in the
// buffer.
bool InstanceSerializingContext::SerializeVariable(IBuffer* buf, ZTObjectBase* root, int id, RValue* value)
{
    if ((value->kind & MASK_KIND_RVALUE) == VALUE_UNSET) return false;
    Put<int32_t>(buf, id);
    return SerializeRValue(buf, root, value);
}

// Returns true when the reference is complete and false when the caller must write the object's
// body next. The object gets its number before the body is written, so a struct that contains
// itself meets its own number and ends there. With the counter at 5, a new object is written as
// first with 5, and each later mention as repeat with 5.
bool InstanceSerializingContext::SerializeRef(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* target)
{
    if (target == root) {
        Put<uint8_t>(buf, kTagRoot);
        return true;
    }
    auto found = m_objects.find(target);
    if (found != m_objects.end()) {
        Put<uint8_t>(buf, kTagRepeat);
        Put<int32_t>(buf, found->second);
        return true;
    }
    Put<uint8_t>(buf, kTagFirst);
    Put<int32_t>(buf, m_nextObject);
    m_objects.emplace(target, m_nextObject++);
    return false;
}

// Writes a kind word and then a payload whose size follows from the kind. The word is stored
// unmasked, while the choice of payload uses the masked kind.
bool InstanceSerializingContext::SerializeRValue(IBuffer* buf, ZTObjectBase* root, RValue* v)
{
    const uint32_t kind = v->kind & MASK_KIND_RVALUE;
    if (kind == VALUE_REF && m_mapping) {
        // An instance reference becomes the position of that instance in the saved list. With ids
        // 100005 and 100009, a reference to 100009 is stored as 1. A reference to an instance
        // outside the list is stored as undefined, because it has no position.
        auto found = m_positions.find(static_cast<int32_t>(v->v64 & 0xFFFFFFFFu));
        if (found == m_positions.end()) {
            Put<uint32_t>(buf, VALUE_UNDEFINED);
            return true;
        }
        Put<uint32_t>(buf, v->kind);
        Put<int32_t>(buf, found->second);
        return true;
    }
    Put<uint32_t>(buf, v->kind);
    switch (kind) {
    case VALUE_REAL:
    // Booleans take the same eight bytes as reals, and the reader restores both through the 64-bit
    // field.
    case VALUE_BOOL: Put<double>(buf, v->val); return true;
    case VALUE_STRING: PutText(buf, v->pRefString != nullptr ? v->pRefString->get() : nullptr); return true;
    case VALUE_ARRAY: return SerializeZTArray(buf, root, v->pRefArray);
    case VALUE_PTR:
    case VALUE_INT64: Put<uint64_t>(buf, static_cast<uint64_t>(v->v64)); return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return SerializeZTObject(buf, root, v);
    case VALUE_INT32: Put<int32_t>(buf, v->v32); return true;
    case VALUE_REF: Put<int32_t>(buf, static_cast<int32_t>(v->v64 & 0xFFFFFFFFu)); return true;
    default: ZTError("Can't serialize RValue with kind=%d (%s).", static_cast<int>(v->kind), KindName(v)); return true;
    }
}

// Writes the elements in order, with unset gaps not allowed for: each element is a full value with
// its own kind word.
bool InstanceSerializingContext::SerializeZTArray(IBuffer* buf, ZTObjectBase* root, RefDynamicArrayOfRValue* array)
{
    if (array == nullptr) {
        // The zero length stands where a body's length would be, so the reader can treat this like
        // a new array. A null array therefore comes back as an empty one, and it takes no object
        // number.
        Put<uint8_t>(buf, kTagNullArray);
        Put<int32_t>(buf, 0);
        return true;
    }
    if (SerializeRef(buf, root, array)) return true;
    Put<int32_t>(buf, array->m_length);
    for (int i = 0; i < array->m_length; ++i)
        if (!SerializeRValue(buf, root, &array->m_Array[i])) return false;
    return true;
}

// Stores a null flag, the object's kind, then a kind-specific part, and ends with the object's
// variables. Instances are the exception: they are named, never written out by value, so a
// snapshot does not pull in instances through the references between them.
bool InstanceSerializingContext::SerializeZTObject(IBuffer* buf, ZTObjectBase* root, RValue* v)
{
    ZTObjectBase* object = v->pObj;
    Put<int32_t>(buf, object == nullptr ? 1 : 0);
    if (object == nullptr) return true;
    Put<int32_t>(buf, object->m_kind);
    if (object->m_kind == OBJECT_KIND_INSTANCE) {
        auto* instance = static_cast<CInstance*>(object);
        // The value -1 stands for the instance that owns this record, which the reader resolves
        // without a lookup. Other instances go by id, with the object index kept beside it for the
        // error message when the id cannot be found.
        Put<int32_t>(buf, object == root ? -1 : instance->m_ID);
        Put<int32_t>(buf, instance->m_ObjectIndex);
        return true;
    }
    if (SerializeRef(buf, root, object)) return true;
    switch (object->m_kind) {
    case OBJECT_KIND_SCRIPTREF: {
        auto* method = static_cast<CScriptRef*>(object);
        Put<int32_t>(buf, MethodGetIndex(v));
        // An unset bound self gets a 0 word and no value, since an unset value cannot be stored as
        // one.
        const bool bound = (method->m_boundSelf.kind & MASK_KIND_RVALUE) != VALUE_UNSET;
        Put<int32_t>(buf, bound ? 1 : 0);
        if (bound && !SerializeRValue(buf, root, &method->m_boundSelf)) return false;
        break;
    }
    case OBJECT_KIND_ANIMCURVE: Serialize(buf, static_cast<CAnimCurve*>(object)); break;
    case OBJECT_KIND_ANIMCURVECHANNEL: Serialize(buf, static_cast<CAnimCurveChannel*>(object)); break;
    case OBJECT_KIND_CURVEPOINT: Serialize(buf, static_cast<CCurvePoint*>(object)); break;
    default: break;
    }
    return SerializeVariables(buf, root, object);
}

// Channels, and the points inside them, are written inline without a reference tag, a number or
// variables. Only a channel or point that a script value holds directly goes through
// SerializeZTObject and gets those.
void InstanceSerializingContext::Serialize(IBuffer* buf, CAnimCurve* curve)
{
    PutText(buf, curve->m_pName);
    Put<int32_t>(buf, curve->m_numChannels);
    Put<int32_t>(buf, curve->m_builtIn != 0 ? 1 : 0);
    for (int i = 0; i < curve->m_numChannels; ++i) Serialize(buf, curve->m_channels[i]);
}

void InstanceSerializingContext::Serialize(IBuffer* buf, CAnimCurveChannel* channel)
{
    PutText(buf, channel->m_pName);
    Put<int32_t>(buf, channel->m_curveType);
    Put<int32_t>(buf, channel->m_iterations);
    Put<int32_t>(buf, channel->m_numPoints);
    for (int i = 0; i < channel->m_numPoints; ++i) Serialize(buf, channel->m_points[i]);
}

void InstanceSerializingContext::Serialize(IBuffer* buf, CCurvePoint* p)
{
    const float f[] = {p->m_posX, p->m_value, p->m_bezierInX, p->m_bezierInY, p->m_bezierOutX, p->m_bezierOutY};
    buf->Write(f, sizeof f, 1);
}

// Produces two outputs that belong together: the records in the buffer, and a separate block with
// the count followed by the ids in record order. Two instances give a block of (2 + 1) * 4 = 12
// bytes. The block comes from new[] and passes to the caller, even when a record then fails and
// the result is false.
bool SaveManagedInstances(IBuffer* buf, unsigned char*& ids, int& idsBytes, int& count)
{
    const std::vector<CInstance*> managed = CollectManagedInstances();
    count = static_cast<int>(managed.size());
    idsBytes = (count + 1) * 4;
    ids = new unsigned char[static_cast<size_t>(idsBytes)];
    std::memcpy(ids, &count, 4);
    for (int i = 0; i < count; ++i) std::memcpy(ids + 4 * (i + 1), &managed[static_cast<size_t>(i)]->m_ID, 4);
    // One context serves all the records, so an array shared by two instances is written out in
    // the first and referred to by number in the second.
    InstanceSerializingContext context(managed);
    Put<int32_t>(buf, count);
    for (CInstance* instance : managed)
        if (!context.SerializeInstance(buf, instance)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Reader: every field is checked against the bytes left; a failed check
// fails the whole load.

InstanceDeserializingContext::InstanceDeserializingContext(const std::vector<int>& ids) : m_ids(ids) {}

// The failure sticks: once set, Take and TakeText refuse everything, so a caller that misses one
// result cannot read on from a wrong position. It returns false so that callers can return it
// directly.
bool InstanceDeserializingContext::Fail()
{
    m_failed = true;
    return false;
}

// Copies the bytes out and moves the position only when they are all there. The size is compared
// with the bytes left instead of adding it to the position, which keeps the test free of overflow.
bool InstanceDeserializingContext::Take(IBuffer* buf, void* out, int size)
{
    if (m_failed) return false;
    const int at = buf->Tell();
    if (at < 0 || size > buf->GetSize() - at) return Fail();
    std::memcpy(out, buf->GetData() + at, static_cast<size_t>(size));
    buf->Seek(eBuffer_Start, at + size);
    return true;
}

// Returns a copy that the caller must free through MemoryManager or keep as its own. The search
// for the end stops at the last byte of the buffer, so an unterminated text is a failure and not a
// read past the end.
char* InstanceDeserializingContext::TakeText(IBuffer* buf)
{
    if (m_failed) return nullptr;
    const int at = buf->Tell();
    const int left = buf->GetSize() - at;
    if (at < 0 || left <= 0) {
        Fail();
        return nullptr;
    }
    const auto* start = reinterpret_cast<const char*>(buf->GetData() + at);
    const void* end = std::memchr(start, 0, static_cast<size_t>(left));
    if (end == nullptr) {
        Fail();
        return nullptr;
    }
    const int length = static_cast<int>(static_cast<const char*>(end) - start);
    buf->Seek(eBuffer_Start, at + length + 1);
    auto* copy = static_cast<char*>(MemoryManager::Alloc(static_cast<size_t>(length) + 1, __FILE__, __LINE__, false));
    std::memcpy(copy, start, static_cast<size_t>(length) + 1);
    return copy;
}

// Tests a stored count before anything is allocated or looped over. Ten variables need at least 10
// * 8 = 80 bytes, so with 79 left the count is refused. The product is taken in 64 bits so that a
// huge count cannot wrap round to a small one.
bool InstanceDeserializingContext::CountFits(IBuffer* buf, int32_t count, int minBytes)
{
    if (count < 0 || static_cast<int64_t>(count) * minBytes > buf->GetSize() - buf->Tell()) return Fail();
    return true;
}

CInstance* InstanceDeserializingContext::findInstance(int id)
{
    // The id table holds deactivated instances too.
    return CInstance::ms_ID2Instance.Find(id);
}

// Reads one record over an instance. With resurrect set the instance is a blank one and takes the
// stored object index. Otherwise that index is read past and the instance keeps its own.
bool InstanceDeserializingContext::DeserializeInstance(IBuffer* buf, CInstance* in, bool resurrect)
{
    uint32_t flags = 0;
    int32_t objectIndex = 0;
    if (!Get(buf, flags) || !Get(buf, objectIndex)) return false;
    // The alarms and motion restored so far are counted however the state ends.
    const SStepFieldsNoted noted{in};
    const uint32_t before = in->m_instFlags;
    // The list, layer and index that hold the instance now, and its pending
    // object change, stay as they are; its activation and its pending destroy
    // are the state's.
    constexpr uint32_t kKept = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_TREE | INSTANCE_FLAG_ON_DEACTIVE_LIST |
                               INSTANCE_FLAG_OBJECT_CHANGED;
    // For example, an instance sitting on the deactive list now but active in the state keeps the
    // list bit and loses the deactivated bit. That mismatch is what queues it for moving below.
    in->m_instFlags = (flags & ~kKept) | (before & kKept);
    // Every mark is counted: the removal passes over a room with none.
    if ((in->m_instFlags & INSTANCE_FLAG_MARKED) != 0) ++CInstance::ms_markedCount;
    // A restored instance is no longer pending the destroy it had, or is pending one again.
    const bool wasPending = (before & INSTANCE_FLAG_DESTROY_DEFERRED) != 0;
    const bool pending = (in->m_instFlags & INSTANCE_FLAG_DESTROY_DEFERRED) != 0;
    // The count changes only when the pending state really flips, so reading the same state twice
    // does not count an instance twice.
    if (wasPending && !pending && CInstance::ms_provisionallyDeadCount > 0) --CInstance::ms_provisionallyDeadCount;
    if (!wasPending && pending) ++CInstance::ms_provisionallyDeadCount;
    // An activation the state holds and the lists do not: the next update moves it.
    if (((in->m_instFlags & INSTANCE_FLAG_DEACTIVATED) != 0) != ((in->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST) != 0))
        g_InstanceActivateDeactive.AddUnique(in);
    if (resurrect && m_detached) {
        // A detached instance belongs to no room, so only the number is stored and the object is
        // not looked up.
        in->m_ObjectIndex = objectIndex;
    } else if (resurrect) {
        if (!Object_Exists(objectIndex)) return Fail();
        // The second argument is true when the state has the instance active.
        in->SetObjectIndex(objectIndex, (flags & INSTANCE_FLAG_DEACTIVATED) == 0);
    }
    float head[9];
    uint32_t blend = 0;
    int32_t mask = 0;
    float body[19];
    int32_t persistent = 0, hasPath = 0;
    int32_t alarms[12];
    // The blocks are read into locals first, so a record cut short here leaves the image, motion
    // and alarm fields of the instance as they were.
    if (!Get(buf, in->m_SpriteIndex) || !Take(buf, head, sizeof head) || !Get(buf, blend) || !Get(buf, mask) ||
        !Take(buf, body, sizeof body) || !Get(buf, persistent) || !Take(buf, alarms, sizeof alarms) ||
        !Get(buf, hasPath))
        return false;
    in->m_sequencePosition = head[0];
    in->m_sequencePositionPrevious = head[1];
    in->m_sequenceSpeedScale = head[2];
    in->m_imageIndex = head[3];
    in->m_imageSpeed = head[4];
    in->m_imageScaleX = head[5];
    in->m_imageScaleY = head[6];
    in->m_imageAngle = head[7];
    in->m_imageAlpha = head[8];
    in->m_imageBlend = blend;
    in->m_MaskIndex = mask;
    // The order of these pointers mirrors the writer's array of nineteen floats. Moving an entry
    // on one side only would silently swap two fields.
    float* const fields[] = {&in->m_depth,     &in->m_sortedDepth, &in->m_x,         &in->m_y,
                             &in->m_xstart,    &in->m_ystart,      &in->m_xprevious, &in->m_yprevious,
                             &in->m_direction, &in->m_speed,       &in->m_friction,  &in->m_gravityDirection,
                             &in->m_gravity,   &in->m_hspeed,      &in->m_vspeed,    &in->m_bboxLeft,
                             &in->m_bboxRight, &in->m_bboxTop,     &in->m_bboxBottom};
    for (int i = 0; i < 19; ++i) *fields[i] = body[i];
    if (persistent != 0) in->m_instFlags |= INSTANCE_FLAG_PERSISTENT;
    else in->m_instFlags &= ~INSTANCE_FLAG_PERSISTENT;
    std::memcpy(in->m_alarm, alarms, sizeof alarms);
    if (hasPath == 1) {
        int32_t pathIndex = 0, endAction = 0, timeline = 0;
        float a[5], start[2], t[3];
        if (!Get(buf, pathIndex) || !Take(buf, a, sizeof a) || !Get(buf, endAction) || !Take(buf, start, sizeof start) ||
            !Get(buf, timeline) || !Take(buf, t, sizeof t))
            return false;
        // Asked for only after all thirteen fields have been read, so a short record does not
        // touch the instance's path data.
        CPathAndTimeline* p = in->PathAndTimeline();
        p->m_pathIndex = pathIndex;
        in->SetPathPosition(a[0]);
        in->SetPathPositionPrevious(a[1]);
        p->m_pathSpeed = a[2];
        p->m_pathScale = a[3];
        p->m_pathOrientation = a[4];
        p->m_pathEndAction = endAction;
        p->m_pathStartX = start[0];
        p->m_pathStartY = start[1];
        p->m_timelineIndex = timeline;
        p->m_timelinePositionPrevious = t[0];
        p->m_timelinePosition = t[1];
        p->m_timelineSpeed = t[2];
    } else if (hasPath != 0) {
        return Fail();
    }
    if (!Get(buf, in->m_mouseOver) || !Get(buf, in->m_skeletonFrameCount)) return false;
    // The instance is passed as root as well as container, matching the writer, so a stored -1
    // resolves to this instance.
    return DeserializeVariables(buf, in, in);
}

bool InstanceDeserializingContext::DeserializeVariables(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container)
{
    int32_t count = 0;
    if (!Get(buf, count) || !CountFits(buf, count, kMinEntryBytes)) return false;
    // Ids ascend strictly, as the writer sorts them: a repeated id would
    // overwrite a cell that a pending instance reference or an element of a
    // freed array still points into.
    int32_t previous = -1;
    for (int32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        if (!Get(buf, id)) return false;
        // Starting from -1, the ids 0, 3, 7 pass, while 3, 3 and 7, 3 both fail, as does a
        // negative first id.
        if (id <= previous) return Fail();
        previous = id;
        if (!DeserializeVariable(buf, root, container, id)) return false;
    }
    return true;
}

// Reads the id itself and makes no check of its order. The loop above uses the other form because
// it has already read and checked the id.
bool InstanceDeserializingContext::DeserializeVariable(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container)
{
    int32_t id = 0;
    if (!Get(buf, id)) return false;
    return DeserializeVariable(buf, root, container, id);
}

bool InstanceDeserializingContext::DeserializeVariable(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container,
                                                       int32_t id)
{
    if (id < 0) return Fail();
    // An id inside the slot array is reached directly. Others go through the container's lookup.
    // Either way the cell's address must stay valid until PerformPostfix, which may still write
    // through it.
    RValue* cell = container->m_slots != nullptr && static_cast<uint32_t>(id) < container->m_numVars
                       ? &container->m_slots[id]
                       : container->InternalGetZTVar(id);
    // The old value is released and the cell made undefined before reading, so a failed read does
    // not leave the cell pointing at something already freed.
    FREE_RValue(cell);
    SetUndefined(cell);
    PushContextStack(container);
    // The result is held until after the pop, so a failed read leaves the context stack balanced
    // too.
    const bool ok = DeserializeRValue(buf, root, container, cell);
    PopContextStack(1);
    return ok;
}

// Reads one value into out, whatever out held before. It calls itself through arrays, objects and
// bound selves, and the depth counter limits how far a chain of nested values can use up the
// stack.
bool InstanceDeserializingContext::DeserializeRValue(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container,
                                                     RValue* out)
{
    // 256 levels are accepted and the 257th fails. The counter is lowered by hand here because the
    // guard object that does it for the other exits does not exist yet.
    if (++m_depth > kMaxDepth) {
        --m_depth;
        return Fail();
    }
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_depth};
    FREE_RValue(out);
    // Clearing all 64 bits matters for the 32-bit kinds, whose read fills only part of the field,
    // and for objects, whose pointer must be null until one is found.
    out->v64 = 0;
    out->flags = 0;
    uint32_t kindWord = 0;
    if (!Get(buf, kindWord)) return false;
    out->kind = kindWord;
    switch (kindWord & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_PTR:
    case VALUE_INT64: return Get(buf, out->v64);
    case VALUE_STRING: {
        char* text = TakeText(buf);
        if (text == nullptr) {
            out->kind = VALUE_UNDEFINED;
            return false;
        }
        // No string stands behind the value yet, so its kind is made undefined before the new
        // string is created in it.
        out->kind = VALUE_UNDEFINED;
        ZTCreateString(out, text);
        // The text is only a working copy. It is released once the string has been created from
        // it.
        MemoryManager::Free(text);
        return true;
    }
    case VALUE_ARRAY: return DeserializeZTArray(buf, root, container, out);
    case VALUE_OBJECT: return DeserializeZTObject(buf, root, container, out);
    case VALUE_INT32: return Get(buf, out->v32);
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_REF: {
        int32_t n = 0;
        if (!Get(buf, n)) return false;
        // Without an id list the stored number already is the id. With one it is a position: for
        // the list 100005, 100009, a stored 1 becomes 100009.
        int32_t id = n;
        if (!m_ids.empty()) {
            if (n < 0 || static_cast<size_t>(n) >= m_ids.size())
                ZTError("Instance mapping is enabled but we tried to deserialise an out of range index. %d is not in "
                        "[0, %d].",
                        n, static_cast<int>(m_ids.size()));
            else
                id = m_ids[static_cast<size_t>(n)];
        }
        // The id occupies the low 32 bits, the part the writer masks out again when this value is
        // saved.
        out->v64 = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(id)) | 0x7FF8000000000000ull);
        return true;
    }
    default:
        out->kind = VALUE_UNDEFINED;
        ZTError("Invalid RValue in deserialisation.");
        return Fail();
    }
}

// Reads either a reference to an array already read or a new array with its elements. The value
// stays undefined until an array is in hand, so an early failure does not leave an array kind with
// no array behind it.
bool InstanceDeserializingContext::DeserializeZTArray(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container,
                                                      RValue* out)
{
    out->kind = VALUE_UNDEFINED;
    if (DeserializeRef(buf, root, container, out, OBJECT_KIND_ARRAY)) {
        if (out->pObj != nullptr && out->pObj->m_kind == OBJECT_KIND_ARRAY) {
            out->kind = VALUE_ARRAY;
            // One more value now shares this array, so its reference count goes up. Without that,
            // releasing one holder could free it for the others.
            ++out->pRefArray->m_refCount;
        } else {
            SetUndefined(out);
        }
        return !m_failed;
    }
    if (m_failed || out->pObj == nullptr) return false;
    auto* array = static_cast<RefDynamicArrayOfRValue*>(out->pObj);
    out->kind = VALUE_ARRAY;
    int32_t length = 0;
    if (!Get(buf, length) || !CountFits(buf, length, kMinValueBytes)) return false;
    if (length > 0) {
        // The array gets its full size at once and is not resized while its elements are read,
        // because a pending instance reference may hold the address of an element.
        array->m_Array = static_cast<RValue*>(
            MemoryManager::Alloc(sizeof(RValue) * static_cast<size_t>(length), __FILE__, __LINE__, true));
        // The elements are made undefined before the length is set, so if reading stops half-way
        // the array still contains only proper values.
        for (int32_t i = 0; i < length; ++i) SetUndefined(&array->m_Array[i]);
        array->m_length = length;
    }
    // The array itself is now the container, so objects made for its elements are tied to it and
    // not to the array's owner.
    for (int32_t i = 0; i < length; ++i)
        if (!DeserializeRValue(buf, root, array, &array->m_Array[i])) return false;
    return true;
}

// Makes an empty object of the given kind and puts it in out, leaving out's kind for the caller to
// set. Methods are absent here because they need an owner and a function index. The kinds listed
// must stay the same as in SnapshotChecker::Creatable.
ZTObjectBase* InstanceDeserializingContext::CreateObjectBase(RValue* out, int kind, ZTObjectBase* container)
{
    ZTObjectBase* object = nullptr;
    switch (kind) {
    case OBJECT_KIND_STRUCT: {
        object = AllocateGenericObject();
        object->m_class = "___struct___";
        break;
    }
    case OBJECT_KIND_ARRAY: {
        object = new RefDynamicArrayOfRValue();
        break;
    }
    // Restored curves stay out of the curve table: the snapshot owns them, not the scripts' ids.
    case OBJECT_KIND_ANIMCURVE: object = new CAnimCurve(); break;
    case OBJECT_KIND_ANIMCURVECHANNEL: object = new CAnimCurveChannel(); break;
    case OBJECT_KIND_CURVEPOINT: object = new CCurvePoint(); break;
    default: ZTError("No idea how to create OBJECT_KIND=%d.", kind); return nullptr;
    }
    if (container != nullptr) DeterminePotentialRoot(container, object);
    out->pObj = object;
    return object;
}

// Returns false only when a new object is in out and its body comes next. True means there is
// nothing more to read, either because the reference is resolved or because reading failed, so
// callers must look at m_failed and the pointer to tell these apart.
bool InstanceDeserializingContext::DeserializeRef(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container,
                                                  RValue* out, int kind)
{
    uint8_t tag = 0;
    if (!Get(buf, tag)) return true;
    out->pObj = nullptr;
    switch (tag) {
    case kTagFirst: {
        int32_t number = 0;
        if (!Get(buf, number)) return true;
        ZTObjectBase* object = nullptr;
        if (kind == OBJECT_KIND_SCRIPTREF) {
            // A method is made on its owner; a value read without one (a preference) cannot hold it.
            if (container == nullptr) return Fail(), true;
            int32_t function = 0, hasSelf = 0;
            if (!Get(buf, function)) return true;
            // The arguments are the owner and the function index, the same pair a script would
            // pass to make a method.
            RValue args[2];
            args[0].pObj = container;
            args[0].flags = 0;
            args[0].kind = VALUE_OBJECT;
            MakeReal(&args[1], function);
            RValue made;
            SetUndefined(&made);
            F_Method(made, nullptr, nullptr, 2, args);
            if ((made.kind & MASK_KIND_RVALUE) != VALUE_OBJECT || made.pObj == nullptr) return Fail(), true;
            object = made.pObj;
            if (container != nullptr) DeterminePotentialRoot(container, object);
            auto* method = static_cast<CScriptRef*>(object);
            if (!Get(buf, hasSelf)) return true;
            out->pObj = object;
            // Numbered before the bound self is read, since the bound self may lead back to this
            // method.
            m_objects[number] = object;
            if (hasSelf == 1) {
                // Read in place: a bound self naming an instance not made yet is filled in after the
                // load, through the address of this very slot.
                FREE_RValue(&method->m_boundSelf);
                SetUndefined(&method->m_boundSelf);
                if (!DeserializeRValue(buf, root, container, &method->m_boundSelf)) return true;
            } else {
                method->m_boundSelf.v64 = 0;
                method->m_boundSelf.flags = 0;
                method->m_boundSelf.kind = VALUE_UNSET;
            }
            return false;
        }
        object = CreateObjectBase(out, kind, container);
        if (object == nullptr) return Fail(), true;
        // Registered before its body is read, so an element or variable inside the object can
        // refer back to it by number.
        m_objects[number] = object;
        return false;
    }
    case kTagRepeat: {
        int32_t number = 0;
        if (!Get(buf, number)) return true;
        auto found = m_objects.find(number);
        // The kind must match as well as the number, because callers cast the object to the type
        // of the kind they asked for.
        if (found == m_objects.end() || found->second->m_kind != kind) {
            ZTError("RefID %d has no object (malformed input?).", number);
            return true;
        }
        out->pObj = found->second;
        return true;
    }
    case kTagRoot:
        // Values read without an owner (player preferences) have no root to name.
        if (root == nullptr || root->m_kind != kind) return Fail(), true;
        out->pObj = root;
        return true;
    case kTagNullArray:
        // The writer put a zero length after this tag, so an empty array is made and its body read
        // as usual. It is not numbered, as the writer gave it no number.
        if (CreateObjectBase(out, kind, container) == nullptr) return Fail(), true;
        return false;
    default: ZTError("Invalid ReferenceKind %d (malformed input?).", tag); return Fail(), true;
    }
}

// Mirrors SerializeZTObject. Instances are found by id rather than rebuilt. For other kinds
// DeserializeRef finds or makes the object, and a new one then reads its kind-specific part and
// its variables.
bool InstanceDeserializingContext::DeserializeZTObject(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container,
                                                       RValue* out)
{
    int32_t isNull = 0, kind = 0;
    out->kind = VALUE_OBJECT;
    out->pObj = nullptr;
    if (!Get(buf, isNull)) return false;
    if (isNull == 1) return true;
    if (isNull != 0 || !Get(buf, kind)) return Fail();
    if (kind == OBJECT_KIND_INSTANCE) {
        int32_t id = 0, objectIndex = 0;
        if (!Get(buf, id) || !Get(buf, objectIndex)) return false;
        if (id == -1) {
            out->pObj = root;
            return true;
        }
        if (CInstance* found = findInstance(id)) {
            out->pObj = found;
            return true;
        }
        // The instance may belong to a record further on, so the address of this value is noted
        // and the pointer stays null until PerformPostfix. The value must not move in the
        // meantime.
        m_pending.push_back({out, id, objectIndex});
        return true;
    }
    if (DeserializeRef(buf, root, container, out, kind)) {
        if (out->pObj == nullptr) SetUndefined(out);
        return !m_failed;
    }
    if (m_failed || out->pObj == nullptr) return false;
    ZTObjectBase* object = out->pObj;
    switch (kind) {
    case OBJECT_KIND_ANIMCURVE:
        if (!Deserialize(buf, static_cast<CAnimCurve*>(object))) return false;
        break;
    case OBJECT_KIND_ANIMCURVECHANNEL:
        if (!Deserialize(buf, static_cast<CAnimCurveChannel*>(object))) return false;
        break;
    case OBJECT_KIND_CURVEPOINT:
        if (!Deserialize(buf, static_cast<CCurvePoint*>(object))) return false;
        break;
    default: break;
    }
    // The root stays the instance being read, however deep the nesting goes, while the new object
    // becomes the container of its own variables.
    return DeserializeVariables(buf, root, object);
}

bool InstanceDeserializingContext::Deserialize(IBuffer* buf, CAnimCurve* curve)
{
    int32_t count = 0, builtIn = 0;
    char* name = TakeText(buf);
    if (name == nullptr) return false;
    MemoryManager::Free(curve->m_pName);
    // The text returned by TakeText becomes the curve's own name, so it must not be freed here.
    curve->m_pName = name;
    if (!Get(buf, count) || !Get(buf, builtIn) || !CountFits(buf, count, kMinChannelBytes)) return false;
    curve->m_builtIn = builtIn != 0 ? 1 : 0;
    MemoryManager::Free(curve->m_channels);
    // The count is set to zero before the new table is made and grows by one with each channel
    // stored. If a channel fails to read, the count covers only entries that exist.
    curve->m_numChannels = 0;
    curve->m_channels = count > 0 ? static_cast<CAnimCurveChannel**>(MemoryManager::Alloc(
                                        sizeof(CAnimCurveChannel*) * static_cast<size_t>(count), __FILE__, __LINE__, true))
                                  : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        auto* channel = new CAnimCurveChannel();
        DeterminePotentialRoot(curve, channel);
        curve->m_channels[i] = channel;
        curve->m_numChannels = i + 1;
        if (!Deserialize(buf, channel)) return false;
    }
    return true;
}

bool InstanceDeserializingContext::Deserialize(IBuffer* buf, CAnimCurveChannel* channel)
{
    int32_t count = 0;
    char* name = TakeText(buf);
    if (name == nullptr) return false;
    MemoryManager::Free(channel->m_pName);
    channel->m_pName = name;
    if (!Get(buf, channel->m_curveType) || !Get(buf, channel->m_iterations) || !Get(buf, count) ||
        !CountFits(buf, count, kPointBytes))
        return false;
    // Handled like the channels of a curve: the old table is released, the count restarts at zero,
    // and it rises only after each point is in place.
    MemoryManager::Free(channel->m_points);
    channel->m_numPoints = 0;
    channel->m_points = count > 0 ? static_cast<CCurvePoint**>(MemoryManager::Alloc(
                                        sizeof(CCurvePoint*) * static_cast<size_t>(count), __FILE__, __LINE__, true))
                                  : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        auto* point = new CCurvePoint();
        DeterminePotentialRoot(channel, point);
        channel->m_points[i] = point;
        channel->m_numPoints = i + 1;
        if (!Deserialize(buf, point)) return false;
    }
    return true;
}

// Takes all six floats together, so a point is either restored completely or left as it was made.
bool InstanceDeserializingContext::Deserialize(IBuffer* buf, CCurvePoint* p)
{
    float f[6];
    if (!Take(buf, f, sizeof f)) return false;
    p->m_posX = f[0];
    p->m_value = f[1];
    p->m_bezierInX = f[2];
    p->m_bezierInY = f[3];
    p->m_bezierOutX = f[4];
    p->m_bezierOutY = f[5];
    return true;
}

// Must run after the last record, when the instances that records refer to ahead of themselves
// exist. A reference that still finds nothing is reported and remains a null object.
void InstanceDeserializingContext::PerformPostfix()
{
    for (const Pending& p : m_pending) {
        if (CInstance* found = findInstance(p.id)) {
            p.value->pObj = found;
            continue;
        }
        const char* name = Object_Exists(p.objectIndex) ? Object_Name(p.objectIndex) : "";
        ZTError("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id, p.objectIndex,
                name != nullptr ? name : "");
    }
    // The addresses are used once and then dropped, since the values they point to may be freed as
    // soon as the game runs on.
    m_pending.clear();
}

// ---------------------------------------------------------------------------
// Checking: the reader's walk over the bytes with every one of its refusals,
// storing nothing. A load runs it before it changes the game, so a snapshot
// that the reader would refuse half-way is refused before anything changed.

namespace {

// Follows the reader's steps without touching any game object. Each refusal in the reader needs
// its counterpart here, or a load could stop after it has started to change the room.
class SnapshotChecker {
public:
    // mapped: the length of the id list that instance references index, 0 when they hold ids.
    SnapshotChecker(const unsigned char* data, int size, int at, size_t mapped)
        : m_data(data), m_size(size), m_at(at), m_mapped(mapped)
    {
    }

    // After the last record this is the offset just past the instance part, where the caller
    // places the buffer.
    int Position() const { return m_at; }

    // The object must exist only when the record will make a new instance. For one read in place
    // the stored index is ignored, as the reader ignores it.
    bool Instance(bool resurrect)
    {
        uint32_t flags = 0;
        int32_t objectIndex = 0, hasPath = 0;
        if (!Get(flags) || !Get(objectIndex)) return false;
        if (resurrect && !Object_Exists(objectIndex)) return false;
        // Sprite, the nine image fields, blend, mask, the nineteen position
        // fields, persistent and the alarms.
        if (!Skip(4 + 9 * 4 + 4 + 4 + 19 * 4 + 4 + 12 * 4) || !Get(hasPath)) return false;
        if (hasPath == 1) {
            if (!Skip(13 * 4)) return false;
        } else if (hasPath != 0) {
            return false;
        }
        // Two bytes for the mouse state and four for the skeleton frame count come before the
        // variables.
        return Skip(2 + 4) && Variables();
    }

private:
    // Takes a 64-bit amount, so that a product of a count and a size arrives here without being
    // cut down first.
    bool Skip(int64_t n)
    {
        if (n < 0 || n > m_size - m_at) return false;
        m_at += static_cast<int>(n);
        return true;
    }
    template <typename T> bool Get(T& out)
    {
        if (static_cast<int64_t>(sizeof(T)) > m_size - m_at) return false;
        std::memcpy(&out, m_data + m_at, sizeof(T));
        m_at += static_cast<int>(sizeof(T));
        return true;
    }
    bool Text()
    {
        const int left = m_size - m_at;
        if (left <= 0) return false;
        const void* end = std::memchr(m_data + m_at, 0, static_cast<size_t>(left));
        if (end == nullptr) return false;
        m_at += static_cast<int>(static_cast<const unsigned char*>(end) - (m_data + m_at)) + 1;
        return true;
    }
    bool CountFits(int32_t count, int minBytes) const
    {
        return count >= 0 && static_cast<int64_t>(count) * minBytes <= m_size - m_at;
    }
    // Must list the same kinds as CreateObjectBase. A kind missing there but allowed here would
    // fail in the middle of a load.
    static bool Creatable(int kind)
    {
        return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ARRAY || kind == OBJECT_KIND_ANIMCURVE ||
               kind == OBJECT_KIND_ANIMCURVECHANNEL || kind == OBJECT_KIND_CURVEPOINT;
    }

    // Uses the same strictly rising order as the reader. The previous id starts at -1, so negative
    // ids are refused as well.
    bool Variables()
    {
        int32_t count = 0, previous = -1;
        if (!Get(count) || !CountFits(count, kMinEntryBytes)) return false;
        for (int32_t i = 0; i < count; ++i) {
            int32_t id = 0;
            if (!Get(id) || id <= previous || !Value()) return false;
            previous = id;
        }
        return true;
    }

    // Testing before counting up gives the reader's limit exactly: 256 nested values pass and a
    // 257th is refused.
    bool Value()
    {
        if (m_depth >= kMaxDepth) return false;
        ++m_depth;
        const bool ok = ValueBody();
        --m_depth;
        return ok;
    }

    bool ValueBody()
    {
        uint32_t kindWord = 0;
        if (!Get(kindWord)) return false;
        switch (kindWord & MASK_KIND_RVALUE) {
        case VALUE_REAL:
        case VALUE_BOOL:
        case VALUE_PTR:
        case VALUE_INT64: return Skip(8);
        case VALUE_STRING: return Text();
        case VALUE_ARRAY: return Array();
        case VALUE_OBJECT: return Object();
        case VALUE_INT32: return Skip(4);
        case VALUE_REF: {
            // The reader reports a position outside the id list as an error,
            // which may throw half-way through the load.
            int32_t n = 0;
            if (!Get(n)) return false;
            // With a list of two ids the positions 0 and 1 pass, while 2 and -1 do not. Without a
            // list the number is an id and is accepted as it is.
            return m_mapped == 0 || (n >= 0 && static_cast<size_t>(n) < m_mapped);
        }
        case VALUE_UNDEFINED:
        case VALUE_NULL: return true;
        default: return false;
        }
    }

    // The reference tag; resolved when no body follows.
    bool Ref(int kind, bool& resolved)
    {
        uint8_t tag = 0;
        int32_t number = 0;
        resolved = true;
        if (!Get(tag)) return false;
        switch (tag) {
        case kTagFirst:
            resolved = false;
            if (!Get(number)) return false;
            if (kind == OBJECT_KIND_SCRIPTREF) {
                int32_t function = 0, hasSelf = 0;
                if (!Get(function) || !MethodIndexResolves(function) || !Get(hasSelf)) return false;
                // The method is numbered before its bound self is read.
                m_numbered[number] = kind;
                // A bound self is an ordinary value, so it counts towards the nesting depth and
                // may itself number further objects.
                return hasSelf != 1 || Value();
            }
            if (!Creatable(kind)) return false;
            // A number used twice takes the kind of the later object, just as the reader's table
            // keeps the later object.
            m_numbered[number] = kind;
            return true;
        case kTagRepeat: {
            // A number that no earlier object of the same kind took is an
            // error report of the reader, which may throw half-way.
            if (!Get(number)) return false;
            const auto found = m_numbered.find(number);
            return found != m_numbered.end() && found->second == kind;
        }
        // The root owner is the instance being read, which is never asked for here.
        case kTagRoot: return kind == OBJECT_KIND_INSTANCE;
        case kTagNullArray: resolved = false; return Creatable(kind);
        default: return false;
        }
    }

    bool Array()
    {
        bool resolved = true;
        if (!Ref(OBJECT_KIND_ARRAY, resolved)) return false;
        if (resolved) return true;
        int32_t length = 0;
        if (!Get(length) || !CountFits(length, kMinValueBytes)) return false;
        for (int32_t i = 0; i < length; ++i)
            if (!Value()) return false;
        return true;
    }

    bool Object()
    {
        int32_t isNull = 0, kind = 0;
        if (!Get(isNull)) return false;
        if (isNull == 1) return true;
        if (isNull != 0 || !Get(kind)) return false;
        // Only the id and object index are stepped over. An instance that cannot be found does not
        // refuse the snapshot, because the reader leaves that case to PerformPostfix.
        if (kind == OBJECT_KIND_INSTANCE) return Skip(8);
        bool resolved = true;
        if (!Ref(kind, resolved)) return false;
        if (resolved) return true;
        if (kind == OBJECT_KIND_ANIMCURVE && !Curve()) return false;
        if (kind == OBJECT_KIND_ANIMCURVECHANNEL && !Channel()) return false;
        if (kind == OBJECT_KIND_CURVEPOINT && !Skip(kPointBytes)) return false;
        // Every new object ends with a variable list, methods and curves included, since the
        // writer adds one for each kind.
        return Variables();
    }

    bool Curve()
    {
        int32_t count = 0, builtIn = 0;
        if (!Text() || !Get(count) || !Get(builtIn) || !CountFits(count, kMinChannelBytes)) return false;
        for (int32_t i = 0; i < count; ++i)
            if (!Channel()) return false;
        return true;
    }

    bool Channel()
    {
        int32_t type = 0, iterations = 0, count = 0;
        if (!Text() || !Get(type) || !Get(iterations) || !Get(count) || !CountFits(count, kPointBytes)) return false;
        // Points have a fixed size and no inner structure, so they are passed as one block: 3
        // points are 72 bytes.
        return Skip(static_cast<int64_t>(count) * kPointBytes);
    }

    const unsigned char* m_data;
    int m_size;
    int m_at;
    int m_depth = 0;
    size_t m_mapped;
    // The kind of each object number met so far, as the reader numbers them
    // over the whole load.
    std::unordered_map<int32_t, int> m_numbered;
};

// The id list of a save: false when it claims more ids than it holds. An
// absent list, or one that counts no ids, gives an empty list.
bool ReadIdList(const unsigned char* ids, int idsBytes, std::vector<int>& list, bool& haveIds)
{
    int32_t listed = 0;
    if (ids != nullptr && idsBytes >= 4) std::memcpy(&listed, ids, 4);
    haveIds = ids != nullptr && listed > 0;
    list.clear();
    if (!haveIds) return true;
    // The block holds the count and then the ids, so it must have one more word than the count
    // says. For 2 ids, 12 bytes give 3 words and pass, while 8 bytes give 2 and fail. The sum is
    // made in 64 bits to survive the largest count.
    if (static_cast<int64_t>(listed) + 1 > idsBytes / 4) return false;
    list.resize(static_cast<size_t>(listed));
    std::memcpy(list.data(), ids + 4, static_cast<size_t>(listed) * 4);
    return true;
}

// The record count at the buffer's position, stepped over; false when the
// bytes cannot hold that many records.
bool ReadRecordCount(IBuffer* buf, int32_t& count)
{
    if (buf->Tell() < 0 || buf->GetSize() - buf->Tell() < 4) return false;
    std::memcpy(&count, buf->GetData() + buf->Tell(), 4);
    buf->Seek(eBuffer_Relative, 4);
    // The buffer already stands after the count, so the comparison is with the bytes left for the
    // records themselves.
    return count >= 0 && static_cast<int64_t>(count) * kMinInstanceBytes <= buf->GetSize() - buf->Tell();
}

}  // namespace

// Tells whether LoadManagedInstances can read the whole instance part, without changing the room.
// On success the buffer stands just after that part. On failure its position may have moved, so a
// caller that goes on using it has to put it back.
bool CheckManagedInstances(IBuffer* buf, unsigned char* ids, int idsBytes)
{
    std::vector<int> list;
    bool haveIds = false;
    int32_t count = 0;
    if (!ReadIdList(ids, idsBytes, list, haveIds) || !ReadRecordCount(buf, count)) return false;
    // A listed id that a managed instance of the room has is read in place;
    // every other record makes a new instance of the object it names.
    std::unordered_set<int> present;
    if (haveIds) {
        const std::unordered_set<int> wanted(list.begin(), list.end());
        for (CInstance* i : CollectRoomInstances())
            if ((i->m_instFlags & INSTANCE_FLAG_MANAGED) != 0 && wanted.count(i->m_ID) != 0) present.insert(i->m_ID);
    }
    SnapshotChecker check(buf->GetData(), buf->GetSize(), buf->Tell(), haveIds ? list.size() : 0);
    if (haveIds || count == 0) {
        // Records carry no ids and are matched to the list by position alone, so the two counts
        // must agree.
        if (haveIds && count != static_cast<int32_t>(list.size())) return false;
        for (int id : list) {
            // This choice has to match the one made while loading, which also tests the managed
            // bit alone and not the pending or marked bits.
            const bool resurrect = present.count(id) == 0;
            if (resurrect && Run_Room == nullptr) return false;
            if (!check.Instance(resurrect)) return false;
        }
    } else {
        // Without an id list each record makes a new instance, and that needs a room to add it to.
        if (Run_Room == nullptr) return false;
        for (int32_t n = 0; n < count; ++n)
            if (!check.Instance(true)) return false;
    }
    buf->Seek(eBuffer_Start, check.Position());
    return true;
}

// ---------------------------------------------------------------------------
// Loading

void RestoreInstanceLayer(CInstance* instance)
{
    // Moves an instance back to the layer its m_layerID names when the layer manager finds it
    // elsewhere. Nothing happens without a room, without a named layer, or when that layer no
    // longer exists.
    if (Run_Room == nullptr || instance->m_layerID == -1) return;
    CLayer* named = CLayerManager::GetLayerFromID(Run_Room, instance->m_layerID);
    if (named == nullptr) return;
    const int holding = CLayerManager::GetLayerIDForInstance(Run_Room, instance->m_ID);
    if (holding == instance->m_layerID) return;
    // The field first takes the layer that the manager reports as holding the instance, so the two
    // agree when AddInstanceToLayer makes the move. The target was looked up before this line
    // overwrites its id.
    instance->m_layerID = holding;
    CLayerManager::AddInstanceToLayer(Run_Room, named, instance);
}

// Adds a placeholder at 0, 0 with the dummy object, then lets the record replace its position,
// object and everything else stored. A null result means there is no room, no instance could be
// added, or the record failed.
CInstance* ResurrectManagedInstance(IBuffer* buf, InstanceDeserializingContext& context)
{
    if (Run_Room == nullptr) return nullptr;
    CInstance* instance = Run_Room->AddInstance(0.0f, 0.0f, g_DummyObjectIndex);
    if (instance == nullptr) return nullptr;
    if (!context.DeserializeInstance(buf, instance, true)) return nullptr;
    return instance;
}

bool LoadManagedInstances(IBuffer* buf, unsigned char* ids, int idsBytes)
{
    // Nothing changes unless the whole instance part reads.
    const int start = buf->Tell();
    // The check moves the buffer, so the position is put back on both paths: for the caller after
    // a refusal, and for the real reading after a pass.
    if (!CheckManagedInstances(buf, ids, idsBytes)) {
        buf->Seek(eBuffer_Start, start);
        return false;
    }
    buf->Seek(eBuffer_Start, start);
    std::vector<int> list;
    bool haveIds = false;
    ReadIdList(ids, idsBytes, list, haveIds);
    const auto listed = static_cast<int32_t>(list.size());
    std::unordered_set<int> wanted(list.begin(), list.end());
    std::unordered_map<int, CInstance*> kept;
    const int64_t frame = GetCurrentRollbackFrame();
    for (CInstance* i : CollectRoomInstances()) {
        if ((i->m_instFlags & INSTANCE_FLAG_MANAGED) == 0) continue;
        // A listed instance stays even if it is marked or pending a destroy, because its record
        // brings back the flags it had in the saved state.
        if (wanted.count(i->m_ID) != 0) {
            kept.emplace(i->m_ID, i);
            continue;
        }
        // An instance whose deferred destroy is due by the current frame, or one already marked,
        // is on its way out and is not destroyed a second time.
        if ((i->m_instFlags & INSTANCE_FLAG_DESTROY_DEFERRED) != 0 && i->m_deferredDestroyFrame <= frame) continue;
        if ((i->m_instFlags & INSTANCE_FLAG_MARKED) != 0) continue;
        // Destroying happens before any record is read, so the records are not resolved against
        // instances that the state does not know.
        DoDestroy(i, false, true);
    }
    // One context reads all the records, because object numbers run on from one record to the next
    // and pending references are settled together at the end.
    InstanceDeserializingContext context(list);
    int32_t count = 0;
    if (!ReadRecordCount(buf, count)) return false;
    if (haveIds || count == 0) {
        if (haveIds && count != listed) return false;
        // The list is walked in saved order, which is the record order. Walking the room's own
        // order instead would pair records with the wrong instances.
        for (int id : list) {
            auto found = kept.find(id);
            if (found != kept.end()) {
                if (!context.DeserializeInstance(buf, found->second, false)) return false;
                RestoreInstanceLayer(found->second);
            } else if (ResurrectManagedInstance(buf, context) == nullptr) {
                return false;
            }
        }
    } else {
        for (int32_t n = 0; n < count; ++n)
            if (ResurrectManagedInstance(buf, context) == nullptr) return false;
    }
    // Runs only after every record has been read, since a record may refer to an instance that a
    // later record creates.
    context.PerformPostfix();
    return !context.Failed();
}

// Reads records into free-standing instances that are in no room, and does not run the check
// first. The caller owns what is in out, even after a false result.
bool DeserializeInstances(IBuffer* buf, std::vector<CInstance*>& out)
{
    int32_t count = 0;
    if (!ReadRecordCount(buf, count)) return false;
    // The id list is empty, so references keep the number stored in the snapshot instead of being
    // turned into ids.
    InstanceDeserializingContext context({});
    context.SetDetached(true);
    for (int32_t n = 0; n < count; ++n) {
        CInstance* instance = new CInstance(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
        // Added to the list before it is read, so an instance whose record fails is still there
        // for DestroyDetached to release.
        out.push_back(instance);
        if (!context.DeserializeInstance(buf, instance, true)) return false;
    }
    return true;
}

void DestroyDetached(std::vector<CInstance*>& instances)
{
    for (CInstance* i : instances) {
        // Without garbage collection the instances are deleted at once. With it they are only
        // marked and counted, and the removal of marked instances is left to deal with them.
        if (!g_fGarbageCollection) {
            delete i;
        } else {
            i->m_instFlags |= INSTANCE_FLAG_MARKED;
            ++CInstance::ms_markedCount;
        }
    }
    // The pointers must not be used again after this, so the list is emptied for the caller.
    instances.clear();
}

}  // namespace Rollback
