// The sequence and instance tables, the track registry, the room's sequence
// layer and the instances' event methods.
#include "sequences/Sequence_Manager.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "object-model/Javascript_Call.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Instance.h"
#include "sequences/Sequence_Track.h"

// Keeps sequences and their playing instances in two tables of pointers where the slot number
// doubles as the script id, and runs a sequence's event methods on its instances. Both tables
// share the same slot helpers: a new object takes the lowest free slot and becomes a collector
// root while the collector is on, and freeing it empties the slot before the object is released.
// An event travels from the instance through its sequence index to the sequence, whose member with
// the event's name is then called. Tracks sit apart in a hash map keyed by their own ids.
CSequenceManager g_SequenceManager;
int32_t g_CurrSequenceID = 0;

namespace {

// Stores entry in the lowest free slot, doubling the table (first size 1)
// when every slot is taken; the slot, or -1 when none could be had.
template <typename T> int TakeLowestFreeSlot(T**& table, int32_t& count, int32_t& size, T* entry)
{
    // Growth happens only when count has reached size, so sizes run 1, 2, 4, 8. A third entry
    // finds count 2 and size 2, grows the table to 4 and lands in slot 2. The scan below takes a
    // null pointer as free, so the added slots must read as null.
    if (count >= size) {
        const int32_t grown = size > 0 ? size * 2 : 1;
        auto* bigger = static_cast<T**>(
            MemoryManager::ReAlloc(table, static_cast<size_t>(grown) * sizeof(T*), __FILE__, __LINE__, true));
        // When the reallocation gives null, the old table and size stay in force; the scan then
        // finds no free slot and the function returns -1.
        if (bigger != nullptr) {
            table = bigger;
            size = grown;
        }
    }
    for (int i = 0; i < size; ++i) {
        if (table[i] != nullptr) continue;
        table[i] = entry;
        ++count;
        return i;
    }
    return -1;
}

// Empties the slot that holds entry; false when no slot does.
template <typename T> bool ClearSlot(T** table, int32_t& count, int32_t size, const T* entry)
{
    // The table is neither shrunk nor compacted, because moving entries would change the ids of
    // the others. The emptied slot is handed out again by a later TakeLowestFreeSlot.
    for (int i = 0; i < size; ++i) {
        if (table[i] != entry) continue;
        table[i] = nullptr;
        --count;
        return true;
    }
    return false;
}

// A table entry that left its table: the collector frees it once nothing
// references it, or it goes now while the collector is off.
template <typename T> void Release(T* entry)
{
    if (g_fGarbageCollection)
        RemoveGlobalObject(entry);
    else
        delete entry;
}

template <typename T> void ReleaseTable(T**& table, int32_t& count, int32_t& size)
{
    for (int i = 0; i < size; ++i) {
        T* entry = table[i];
        if (entry == nullptr) continue;
        // The slot is emptied before the release, so the table never holds a pointer to an entry
        // that may already be deleted.
        table[i] = nullptr;
        Release(entry);
    }
    MemoryManager::Free(table);
    // Resetting all three values makes a second call find nothing, which matters because the
    // manager's destructor runs Clean() again after FINALIZE_Sequence_Main.
    table = nullptr;
    count = 0;
    size = 0;
}

const char* EventMethodName(int type, int subtype)
{
    // The subtype counts only for type 3: (3, 1) gives "event_step_begin", while (3, 5) gives
    // null. Null tells HandleInstanceEvent that there is nothing to call.
    switch (type) {
    case 0: return "event_create";
    case 1: return "event_destroy";
    case 12: return "event_clean_up";
    case 3:
        switch (subtype) {
        case 0: return "event_step";
        case 1: return "event_step_begin";
        case 2: return "event_step_end";
        default: return nullptr;
        }
    default: return nullptr;
    }
}

}  // namespace

CSequenceManager::CSequenceManager()
    : m_sequences(nullptr),
      m_numSequences(0),
      m_maxSequences(0),
      m_instances(nullptr),
      m_numInstances(0),
      m_maxInstances(0)
{
}

CSequenceManager::~CSequenceManager() { Clean(); }

// ---------------------------------------------------------------------------
// Sequences

CSequence* CSequenceManager::GetSequenceFromID(int id) const
{
    // The bound is the table's size, not the number of entries, since freed slots leave gaps: with
    // slot 0 of three sequences freed the count is 2, yet id 2 still names a sequence.
    if (id < 0 || id >= m_maxSequences || m_sequences == nullptr) return nullptr;
    return m_sequences[id];
}

CSequence* CSequenceManager::GetSequenceFromName(const char* name) const
{
    if (name == nullptr) return nullptr;
    for (int i = 0; i < m_maxSequences; ++i) {
        CSequence* sequence = m_sequences[i];
        if (sequence != nullptr && sequence->m_pName != nullptr && std::strcmp(sequence->m_pName, name) == 0)
            return sequence;
    }
    return nullptr;
}

CSequence* CSequenceManager::GetNewSequence()
{
    auto* sequence = new CSequence();
    const int slot = TakeLowestFreeSlot(m_sequences, m_numSequences, m_maxSequences, sequence);
    if (slot < 0) {
        // No slot took the object and it is not yet a collector root, so it is deleted directly.
        delete sequence;
        return nullptr;
    }
    // The index must equal the slot, so that the id a sequence carries leads back to it through
    // GetSequenceFromID.
    sequence->m_index = slot;
    if (g_fGarbageCollection) AddGlobalObject(sequence);
    return sequence;
}

void CSequenceManager::FreeSequence(CSequence* sequence)
{
    if (sequence == nullptr) return;
    ClearSlot(m_sequences, m_numSequences, m_maxSequences, sequence);
    Release(sequence);
}

bool CSequenceManager::IsLiveSequence(const CSequence* sequence) const
{
    // Only addresses are compared and the argument is never dereferenced, so a pointer to a
    // sequence that may already be gone can be asked about.
    if (sequence == nullptr) return false;
    for (int i = 0; i < m_maxSequences; ++i)
        if (m_sequences[i] == sequence) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Instances

CSequenceInstance* CSequenceManager::GetNewInstance()
{
    auto* instance = new CSequenceInstance();
    const int slot = TakeLowestFreeSlot(m_instances, m_numInstances, m_maxInstances, instance);
    if (slot < 0) {
        delete instance;
        return nullptr;
    }
    instance->m_id = slot;
    if (g_fGarbageCollection) AddGlobalObject(instance);
    return instance;
}

CSequence* GetSequenceFromRValue(RValue& value)
{
    switch (value.kind & MASK_KIND_RVALUE) {
    case VALUE_STRING: return g_SequenceManager.GetSequenceFromName(ZTGetString(&value, 0));
    case VALUE_OBJECT:
        // The object's kind is checked before the cast, so an object of another kind gives null
        // instead of being read as a sequence.
        return value.pObj != nullptr && value.pObj->m_kind == OBJECT_KIND_SEQUENCE ? static_cast<CSequence*>(value.pObj)
                                                                                   : nullptr;
    default: return g_SequenceManager.GetSequenceFromID(ZTGetInt32(&value, 0));
    }
}

CSequenceInstance* CSequenceManager::GetInstanceFromID(int id) const
{
    if (id < 0 || id >= m_maxInstances || m_instances == nullptr) return nullptr;
    return m_instances[id];
}

void CSequenceManager::FreeInstance(CSequenceInstance* instance)
{
    if (instance == nullptr) return;
    // Both clean-ups must come before Release, which deletes the instance at once while the
    // collector is off.
    instance->CleanUpInstances();
    instance->CleanupAudioEmitters();
    ClearSlot(m_instances, m_numInstances, m_maxInstances, instance);
    Release(instance);
}

// ---------------------------------------------------------------------------
// Rooms and events

void CSequenceManager::BuildRoomSequences(CRoom* room, const ZTRoomSequences* list)
{
    if (room == nullptr || list == nullptr || list->count == 0 || list->ids == nullptr) return;
    CLayer* layer = CLayerManager::AddLayer(room, 0, "Sequence");
    if (layer == nullptr) return;
    // The watermark is only ever raised here, never lowered, so it ends up at least as high as the
    // new layer's id.
    if (CLayerManager::m_LayerIDWatermark < layer->m_id) CLayerManager::SetLayerIndexWatermark(layer->m_id);
    for (uint32_t i = 0; i < list->count; ++i) {
        int32_t id = 0;
        // Copying the bytes means the stored id need not be aligned for a 32-bit read.
        std::memcpy(&id, list->ids + i, sizeof id);
        if (id < 0 || id >= m_numSequences || GetSequenceFromID(id) == nullptr) continue;
        CLayerSequenceElement* element = CLayerManager::GetNewSequenceElement();
        if (element == nullptr) continue;
        element->m_sequenceIndex = id;
        // No instance exists yet, and -1 is an index for which GetInstanceFromID gives null.
        element->m_instanceIndex = -1;
        element->m_x = 0.0f;
        element->m_y = 0.0f;
        // Run-time data is built when the room starts.
        CLayerManager::AddNewElement(room, layer, element, false);
    }
}

void CSequenceManager::HandleInstanceEvent(CSequenceInstance* instance, int type, int subtype)
{
    if (instance == nullptr) return;
    const char* name = EventMethodName(type, subtype);
    if (name == nullptr) return;
    CSequence* sequence = GetSequenceFromID(instance->m_sequenceIndex);
    if (sequence == nullptr) return;
    // A sequence without a member of that name is no error, as CallSequenceMethod returns on a
    // null member.
    CallSequenceMethod(instance, sequence->FindValue(name));
}

void CSequenceManager::CallSequenceMethod(CSequenceInstance* instance, RValue* member)
{
    if (member == nullptr || (member->kind & MASK_KIND_RVALUE) != VALUE_OBJECT || member->pObj == nullptr ||
        member->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    // The method runs for the instance, never for whatever it was bound to.
    auto* method = static_cast<CScriptRef*>(member->pObj);
    // The old bound value is released before it is overwritten with 0. The change is made on the
    // method object itself, so it outlasts this call.
    FREE_RValue(&method->m_boundSelf);
    MakeReal(&method->m_boundSelf, 0.0);
    RValue result;
    SetUndefined(&result);
    // The cast goes through ZTObjectBase first so that the pointer passed on is the address of the
    // instance's base part. The method gets no arguments, and its result is dropped.
    Call_RValue(reinterpret_cast<CInstance*>(static_cast<ZTObjectBase*>(instance)), result, member, 0, nullptr);
    FREE_RValue(&result);
}

void CSequenceManager::Clean()
{
    ReleaseTable(m_sequences, m_numSequences, m_maxSequences);
    ReleaseTable(m_instances, m_numInstances, m_maxInstances);
}

// ---------------------------------------------------------------------------
// The track registry

void CSequenceManager::RegisterTrack(CSequenceBaseTrack* track)
{
    // The map is keyed by the track's id at this moment, so the id must not change while the track
    // is registered, or UnregisterTrack would miss the entry.
    if (track != nullptr) m_tracks.Insert(track->m_id, track);
}

void CSequenceManager::UnregisterTrack(CSequenceBaseTrack* track)
{
    if (track == nullptr) return;
    // Only the entry that names this very track goes: ids are unique, but a
    // track may be unregistered twice (freed, then destroyed).
    const int position = m_tracks.FindPositionCheckKey(track->m_id);
    // A negative position means the id is absent. Comparing the stored pointer also keeps another
    // track's entry in place when it is filed under the same id.
    if (position >= 0 && m_tracks.m_elements[position].v == track) m_tracks.CommonDelete(position);
}

CSequenceBaseTrack* CSequenceManager::GetTrackFromID(int id) const
{
    const int position = m_tracks.FindPositionCheckKey(id);
    return position >= 0 ? m_tracks.m_elements[position].v : nullptr;
}

void FINALIZE_Sequence_Main()
{
    g_SequenceManager.Clean();
    g_AnimCurveManager.Clean();
}
