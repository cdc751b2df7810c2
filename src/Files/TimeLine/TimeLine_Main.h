// Timelines: ordered moments (a step and a handler each) and the table of
// timelines with their names.
#pragma once

#include <cstdint>

class CEvent;

// A moment's handler: a CEvent, or a script reference (script index x 2 + 1).
using TimeLineHandler = uintptr_t;

inline bool TimeLine_IsScript(TimeLineHandler h) { return (h & 1u) != 0; }
inline int TimeLine_ScriptIndex(TimeLineHandler h) { return static_cast<int>(h >> 1); }
inline CEvent* TimeLine_Event(TimeLineHandler h) { return reinterpret_cast<CEvent*>(h); }

class CWadChunk;

class CTimeLine {
public:
    CTimeLine() = default;
    virtual ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    // Reads the record at file offset record; false when it lies outside the chunk.
    bool LoadFromChunk(const CWadChunk& chunk, uint32_t record);
    bool Compile();
    int GetCount() const { return m_count; }
    TimeLineHandler GetEvent(int i) const;
    int GetStep(int i) const;
    int Find(int step) const;
    // First moment whose step is >= x (the count when none).
    int FindLarger(double x) const;
    // Last moment whose step is <= x (-1 when none).
    int FindSmaller(double x) const;
    void AddMoment(int step);
    void AddMomentScript(int step, int script);
    void MakeMomentScript(int step, int script);
    void DeleteMoment(int step);
    void Clear();

private:
    // Inserts before the first larger step; false when the step exists.
    bool Insert(int step, TimeLineHandler handler);
    static void Drop(TimeLineHandler handler);

    TimeLineHandler* m_pEvents = nullptr;
    int32_t* m_pSteps = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

void TimeLine_Init();
bool TimeLine_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool TimeLine_Prepare();
void TimeLine_Quit();
void FINALIZE_Timeline_Main();
int TimeLine_Number();
bool TimeLine_Exists(int index);
CTimeLine* TimeLine_Data(int index);
const char* TimeLine_Name(int index);
int TimeLine_Find(const char* name);
int TimeLine_Add();
bool TimeLine_Delete(int index);
int CountTimelines();
// Reports a track-view chunk (count, then record offsets of {frame rate,
// track count}) on the debug console and keeps nothing; false when a record
// lies outside the file. No chunk tag of the data file leads here.
bool TrackView_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
