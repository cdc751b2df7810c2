// Timelines and the timeline table.
#include "Files/TimeLine/TimeLine_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Function/AssetNameIndex.h"
#include "Files/Object/Object_Event.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

namespace {

// More entries than this in the chunk is a damaged file.
constexpr uint32_t kMaxEntries = 1u << 20;

// Three parallel arrays of s_count entries, indexed by timeline number and resized together. A
// null timeline marks an empty slot, which still keeps its number so that the timelines after it
// keep theirs.
CTimeLine** s_timelines = nullptr;
const char** s_names = nullptr;
bool* s_ownedNames = nullptr;  // names made at run time; file names point into the image
int s_count = 0;

// Frees the string just when the slot owns it; a name from the data file lies inside the loaded
// image and was not allocated on its own. The timeline of the slot is left to the caller.
void FreeName(int i)
{
    // Called before names or slots change, since TimeLine_Find keeps its AssetNameIndex from one
    // call to the next.
    AssetNames_Changed();
    if (s_ownedNames[i]) ZTFree(const_cast<char*>(s_names[i]));
    s_names[i] = nullptr;
    s_ownedNames[i] = false;
}

// Leaves null arrays and a count of 0, which is the state Resize grows from, so Init, Quit and the
// finalizer can each run it in any order.
void FreeTable()
{
    AssetNames_Changed();
    for (int i = 0; i < s_count; ++i) {
        delete s_timelines[i];
        FreeName(i);
    }
    MemoryManager::Free(s_timelines);
    MemoryManager::Free(s_names);
    MemoryManager::Free(s_ownedNames);
    s_timelines = nullptr;
    s_names = nullptr;
    s_ownedNames = nullptr;
    s_count = 0;
}

// Callers pass a count no smaller than s_count: a smaller one would cut slots off without deleting
// their timelines or owned names. New slots are filled here because FreeTable and TimeLine_Exists
// read them as they stand.
void Resize(int count)
{
    AssetNames_Changed();
    s_timelines = static_cast<CTimeLine**>(
        MemoryManager::ReAlloc(s_timelines, sizeof(CTimeLine*) * size_t(count), __FILE__, __LINE__));
    s_names = static_cast<const char**>(
        MemoryManager::ReAlloc(s_names, sizeof(const char*) * size_t(count), __FILE__, __LINE__));
    s_ownedNames = static_cast<bool*>(MemoryManager::ReAlloc(s_ownedNames, size_t(count), __FILE__, __LINE__));
    for (int i = s_count; i < count; ++i) {
        s_timelines[i] = nullptr;
        s_names[i] = nullptr;
        s_ownedNames[i] = false;
    }
    s_count = count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Moments

CTimeLine::~CTimeLine() { Clear(); }

// Script references and 0 own nothing, so they need no release. An event goes through
// CEvent::Retire instead of a plain delete.
void CTimeLine::Drop(TimeLineHandler handler)
{
    if (handler != 0 && !TimeLine_IsScript(handler)) CEvent::Retire(TimeLine_Event(handler));
}

void CTimeLine::Clear()
{
    for (int i = 0; i < m_count; ++i) Drop(m_pEvents[i]);
    MemoryManager::Free(m_pEvents);
    MemoryManager::Free(m_pSteps);
    m_pEvents = nullptr;
    m_pSteps = nullptr;
    m_count = m_capacity = 0;
}

// Keeps m_pSteps strictly ascending, which the binary searches rely on, with m_pEvents in step
// with it. With steps 10, 20, 30 a new 25 stops at index 2 and moves one entry up. On false the
// handler still belongs to the caller, who must release it.
bool CTimeLine::Insert(int step, TimeLineHandler handler)
{
    int at = 0;
    while (at < m_count && m_pSteps[at] < step) ++at;
    if (at < m_count && m_pSteps[at] == step) return false;
    if (m_count >= m_capacity) {
        // The room grows 4, 8, 16 and so on, so that a run of inserts reallocates seldom.
        const int capacity = m_capacity > 0 ? m_capacity * 2 : 4;
        m_pEvents = static_cast<TimeLineHandler*>(
            MemoryManager::ReAlloc(m_pEvents, sizeof(TimeLineHandler) * size_t(capacity), __FILE__, __LINE__));
        m_pSteps = static_cast<int32_t*>(
            MemoryManager::ReAlloc(m_pSteps, sizeof(int32_t) * size_t(capacity), __FILE__, __LINE__));
        m_capacity = capacity;
    }
    std::memmove(m_pEvents + at + 1, m_pEvents + at, sizeof(TimeLineHandler) * size_t(m_count - at));
    std::memmove(m_pSteps + at + 1, m_pSteps + at, sizeof(int32_t) * size_t(m_count - at));
    m_pEvents[at] = handler;
    m_pSteps[at] = step;
    ++m_count;
    return true;
}

// The record holds its moment count at offset 4 and, from offset 8 on, pairs of a step and an
// event's file offset. Offsets count from the file's start, so word subtracts the chunk's start
// and refuses anything before it. After a false return the moments read so far stay in this
// object, for Clear or the destructor to release.
bool CTimeLine::LoadFromChunk(const CWadChunk& chunk, uint32_t record)
{
    Clear();
    const auto word = [&chunk](uint64_t fileOffset, uint32_t& out) {
        return fileOffset >= chunk.Start() && chunk.U32(static_cast<size_t>(fileOffset - chunk.Start()), out);
    };
    uint32_t moments = 0;
    if (!word(uint64_t(record) + 4, moments) || moments > kMaxEntries) return false;
    // The whole list of pairs is checked once here, which is why the loop can ignore what word
    // returns.
    if (record < chunk.Start() || !chunk.HasRecords(record - chunk.Start() + 8, moments, 8)) return false;
    for (uint32_t i = 0; i < moments; ++i) {
        uint32_t step = 0, actions = 0;
        word(uint64_t(record) + 8 + 8 * i, step);
        word(uint64_t(record) + 12 + 8 * i, actions);
        CEvent* event = new CEvent();
        if (!event->LoadFromChunk(chunk, actions)) {
            // The event is not in the list yet, so Clear would not find it.
            delete event;
            return false;
        }
        // Steps of the file are kept in the record's order; a repeated step keeps the first.
        if (!Insert(static_cast<int32_t>(step), reinterpret_cast<TimeLineHandler>(event))) delete event;
    }
    return true;
}

// Sets the current event type and, for each moment, its step as the event number before the event
// compiles; TimeLine_Prepare has already set Current_Object. Script references have nothing to
// compile, and the first failure ends the run.
bool CTimeLine::Compile()
{
    Current_Event_Type = EVENT_TYPE_TIMELINE;
    for (int i = 0; i < m_count; ++i) {
        Current_Event_Number = m_pSteps[i];
        if (!TimeLine_IsScript(m_pEvents[i]) && !TimeLine_Event(m_pEvents[i])->Compile()) return false;
    }
    return true;
}

TimeLineHandler CTimeLine::GetEvent(int i) const { return i >= 0 && i < m_count ? m_pEvents[i] : 0; }
// The 0 for an index out of range is also a possible step, so callers check the index against
// GetCount.
int CTimeLine::GetStep(int i) const { return i >= 0 && i < m_count ? m_pSteps[i] : 0; }

int CTimeLine::Find(int step) const
{
    for (int i = 0; i < m_count; ++i)
        if (m_pSteps[i] == step) return i;
    return -1;
}

// Binary search over the ascending steps. With 10, 20, 30, an x of 20 gives index 1, 20.5 gives 2,
// and 31 gives 3, the count.
int CTimeLine::FindLarger(double x) const
{
    int lo = 0, hi = m_count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (static_cast<double>(m_pSteps[mid]) >= x) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// Finds the first step above x and goes one back. With 10, 20, 30, an x of 20 ends at lo = 2 and
// gives 1, while 5 ends at 0 and gives -1.
int CTimeLine::FindSmaller(double x) const
{
    int lo = 0, hi = m_count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (static_cast<double>(m_pSteps[mid]) <= x) lo = mid + 1;
        else hi = mid;
    }
    return lo - 1;
}

// A step that already has a moment keeps its handler, and the new empty event is thrown away.
void CTimeLine::AddMoment(int step)
{
    CEvent* event = new CEvent();
    if (!Insert(step, reinterpret_cast<TimeLineHandler>(event))) delete event;
}

void CTimeLine::AddMomentScript(int step, int script)
{
    // The odd number tells a script from an event, whose address is even: script 7 is stored as
    // 15, and TimeLine_ScriptIndex shifts it back to 7.
    Insert(step, static_cast<TimeLineHandler>(script) * 2 + 1);
}

// Replaces the handler of an existing moment and does nothing when the step has none;
// AddMomentScript is the one that makes a moment.
void CTimeLine::MakeMomentScript(int step, int script)
{
    const int i = Find(step);
    if (i < 0) return;
    Drop(m_pEvents[i]);
    m_pEvents[i] = static_cast<TimeLineHandler>(script) * 2 + 1;
}

void CTimeLine::DeleteMoment(int step)
{
    const int i = Find(step);
    if (i < 0) return;
    Drop(m_pEvents[i]);
    // Closes the gap in both arrays alike. The capacity stays for later inserts.
    std::memmove(m_pEvents + i, m_pEvents + i + 1, sizeof(TimeLineHandler) * size_t(m_count - i - 1));
    std::memmove(m_pSteps + i, m_pSteps + i + 1, sizeof(int32_t) * size_t(m_count - i - 1));
    --m_count;
}

// ---------------------------------------------------------------------------
// The table

void TimeLine_Init() { FreeTable(); }
void TimeLine_Quit() { FreeTable(); }
void FINALIZE_Timeline_Main() { FreeTable(); }

// The chunk is a count followed by that many record offsets, and each record begins with its
// name's offset. The header is checked before FreeTable, so a bad one leaves the old table in
// place; a bad record later on leaves the new table partly filled.
bool TimeLine_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    AssetNames_Changed();
    const CWadChunk chunk(data, length, base);
    uint32_t count = 0;
    if (!chunk.Fits() || !chunk.U32(0, count) || count > kMaxEntries || !chunk.HasRecords(4, count, 4)) {
        rel_csol->Output("Error on load\nThe TMLN chunk (%u bytes) does not fit the file\n", length);
        return false;
    }
    FreeTable();
    Resize(static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        chunk.U32(4 + 4 * i, record);
        // An offset of 0 is an empty slot: it keeps its number but holds no timeline.
        if (record == 0) continue;
        uint32_t nameOffset = 0;
        const char* name = nullptr;
        if (record < chunk.Start() || !chunk.U32(record - chunk.Start(), nameOffset) || !chunk.Text(nameOffset, name)) {
            rel_csol->Output("Error on load\nTimeline %u lies outside the file\n", i);
            return false;
        }
        CTimeLine* timeline = new CTimeLine();
        // Stored before it is loaded, so that FreeTable also deletes a timeline whose record turns
        // out bad.
        s_timelines[i] = timeline;
        // The name is not copied and its owned flag stays false, so the image has to outlive the
        // table.
        s_names[i] = name;
        if (!timeline->LoadFromChunk(chunk, record)) {
            rel_csol->Output("Error on load\nTimeline %u lies outside the file\n", i);
            return false;
        }
    }
    return true;
}

bool TimeLine_Prepare()
{
    for (int i = 0; i < s_count; ++i) {
        if (s_timelines[i] == nullptr) continue;
        Current_Object = i;
        if (!s_timelines[i]->Compile()) return false;
    }
    return true;
}

int TimeLine_Number() { return s_count; }
bool TimeLine_Exists(int index) { return index >= 0 && index < s_count && s_timelines[index] != nullptr; }
CTimeLine* TimeLine_Data(int index) { return TimeLine_Exists(index) ? s_timelines[index] : nullptr; }

const char* TimeLine_Name(int index)
{
    return TimeLine_Exists(index) && s_names[index] != nullptr ? s_names[index] : "<undefined>";
}

int TimeLine_Find(const char* name)
{
    if (name == nullptr) return -1;
    static AssetNameIndex s_index;
    return s_index.Find(name, [](auto add) {
        for (int i = 0; i < s_count; ++i)
            if (s_timelines[i] != nullptr && s_names[i] != nullptr) add(s_names[i], i);
    });
}

// The new timeline takes the old count as its index: with 5 slots it becomes number 5, named
// "__newtimeline5". The name is a heap copy, hence the owned flag.
int TimeLine_Add()
{
    AssetNames_Changed();
    const int index = s_count;
    Resize(s_count + 1);
    char name[40];
    std::snprintf(name, sizeof name, "__newtimeline%d", index);
    s_timelines[index] = new CTimeLine();
    s_names[index] = ZTStrDup(name);
    s_ownedNames[index] = true;
    return index;
}

// Later timelines move down by one, so a number held elsewhere for one of them then means its
// neighbour.
bool TimeLine_Delete(int index)
{
    AssetNames_Changed();
    if (!TimeLine_Exists(index)) return false;
    delete s_timelines[index];
    FreeName(index);
    for (int i = index; i + 1 < s_count; ++i) {
        s_timelines[i] = s_timelines[i + 1];
        s_names[i] = s_names[i + 1];
        s_ownedNames[i] = s_ownedNames[i + 1];
    }
    // The last slot's pointers now stand one place lower as well, or were just freed. Emptying the
    // slot keeps FreeTable from releasing them twice; s_count stays as it was.
    s_timelines[s_count - 1] = nullptr;
    s_names[s_count - 1] = nullptr;
    s_ownedNames[s_count - 1] = false;
    return true;
}

int CountTimelines()
{
    int n = 0;
    for (int i = 0; i < s_count; ++i)
        if (s_timelines[i] != nullptr) ++n;
    return n;
}

bool TrackView_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    uint32_t count = 0;
    if (!chunk.Fits() || !chunk.U32(0, count) || !chunk.HasRecords(4, count, 4)) return false;
    dbg_csol->Output("TrackView count : %d\n", int32_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        chunk.U32(4 + 4 * size_t(i), record);
        int32_t frameRate = 0, trackCount = 0;
        if (record < chunk.Start() || !chunk.I32(record - chunk.Start(), frameRate) ||
            !chunk.I32(record - chunk.Start() + 4, trackCount))
            return false;
        dbg_csol->Output("TrackView frameRate : %d\n", frameRate);
        dbg_csol->Output("TrackView trackCount : %d\n", trackCount);
    }
    return true;
}
