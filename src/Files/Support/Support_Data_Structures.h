// Script data structures: stacks, queues, lists, priority queues and grids,
// the one comparison of two values that their searches and sorts use, the
// cell arithmetic of grids, the collector proxy through which the collector
// sees the values a structure holds, and the versioned hexadecimal text form.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Instance/ObjectBase.h"

class CStream;
class Mutex;
class CGCGeneration;
class GCContext;

// Kind codes of ds_exists and of the collector proxy.
enum eDSKind : int32_t {
    DS_KIND_MAP = 1,
    DS_KIND_LIST = 2,
    DS_KIND_STACK = 3,
    DS_KIND_QUEUE = 4,
    DS_KIND_GRID = 5,
    DS_KIND_PRIORITY = 6,
};

// The data-structure precision: always the absolute value of what was set.
extern double theprec;
void DS_SetPrecision(double precision);

// "DsMutex", made on first use. Maps, list creation and clearing, ds_exists,
// the collector's marking pass and the game-end sweep hold it.
extern Mutex* g_DsMutex;
struct DS_AutoMutex {
    DS_AutoMutex();
    ~DS_AutoMutex();
    DS_AutoMutex(const DS_AutoMutex&) = delete;
    DS_AutoMutex& operator=(const DS_AutoMutex&) = delete;
};

// -1, 0 or 1 by order (1 also for "different" where kinds have no order), -2
// when the pair cannot be compared (undefined against a number, struct and
// the like). report raises the conversion and array-use errors.
int ZTCompareVal(const RValue& left, const RValue& right, double precision, bool report);

// ZTCompareVal with the data-structure precision and report off; two reals
// are compared here directly.
inline int DS_Compare(const RValue& a, const RValue& b)
{
    if (a.kind == VALUE_REAL && b.kind == VALUE_REAL) {
        const double d = a.val - b.val;
        if (d == d) return d > theprec ? 1 : (d < -theprec ? -1 : 0);
    }
    return ZTCompareVal(a, b, theprec, false);
}

// Whether a search finds a equal to b.
inline bool DS_Equal(const RValue& a, const RValue& b) { return DS_Compare(a, b) == 0; }

// Grid cell arithmetic: 1 set, 2 add, 3 multiply.
enum eDSOperation : int { DS_OP_SET = 1, DS_OP_ADD = 2, DS_OP_MULTIPLY = 3 };
void DoOperation(int op, RValue* cell, RValue* operand);

// ---------------------------------------------------------------------------
// Values held by structures. The kind word of a stored value may carry the
// nested-structure marks above its 24-bit kind; every reference count goes by
// the kind proper.

inline uint32_t DS_Kind(const RValue* value) { return value->kind & MASK_KIND_RVALUE; }

// Kinds that make a structure create its collector proxy: array, object, accessor.
inline bool DS_NeedsProxy(const RValue* value)
{
    const uint32_t kind = DS_Kind(value);
    return kind == VALUE_ARRAY || kind == VALUE_OBJECT || kind == VALUE_ACCESSOR;
}

// Releases what the value holds (marks or not) and leaves the real 0.
inline void DS_FreeValue(RValue* value)
{
    value->kind &= MASK_KIND_RVALUE;
    FREE_RValue(value);
    MakeReal(value, 0.0);
}
// Releases what the value holds and leaves undefined.
inline void DS_ClearValue(RValue* value)
{
    value->kind &= MASK_KIND_RVALUE;
    FREE_RValue(value);
    SetUndefined(value);
}
// dst (holding nothing) becomes a counted copy of src, kind word and marks included.
inline void DS_CopyValue(RValue* dst, const RValue* src)
{
    RValue plain = *src;
    plain.kind &= MASK_KIND_RVALUE;
    COPY_RValue(dst, &plain);
    dst->kind = src->kind;
}
// dst releases its value and takes a counted copy of src; a value stored onto
// itself stays as it is.
void DS_SetValue(RValue* dst, const RValue* src);
// A counted copy with the marks stripped, for handing a value out to scripts.
void DS_CopyOut(RValue* dst, const RValue* src);

// Resizes a slot array to capacity slots (0 frees it). The slots it gains
// read as the real 0; the others keep their values, and the caller has
// released those of slots that go. False, with the array as it was, when
// memory runs out.
bool DS_ResizeSlots(RValue*& slots, int32_t capacity);

// ---------------------------------------------------------------------------
// Collector proxy: a script object through which the collector sees the
// values a structure holds. The structure makes it on first need and detaches
// it when cleared, destroyed or re-read; a detached proxy is an ordinary
// unreachable object that the collector frees.

class DS_GCProxy : public ZTObjectBase {
public:
    DS_GCProxy(int kind, void* structure);
    ~DS_GCProxy() override;

    bool Mark4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    // kind -1; no longer a collector root.
    void Detach();

    int32_t m_dsKind;      // eDSKind, -1 once detached
    void* m_pStructure;
};

// Makes the structure's proxy when it has none.
void DS_EnsureProxy(DS_GCProxy*& proxy, int kind, void* structure);
// Detaches the structure's proxy and forgets it.
void DS_DetachProxy(DS_GCProxy*& proxy);

// Names the proxy as the holder of the references stored while it lives.
class DS_StoreScope {
public:
    explicit DS_StoreScope(DS_GCProxy* proxy);
    ~DS_StoreScope();
    DS_StoreScope(const DS_StoreScope&) = delete;
    DS_StoreScope& operator=(const DS_StoreScope&) = delete;

private:
    bool m_pushed;
};

// Collector hooks over a range of held values.
void DS_AddGCRefs(RValue* values, int count, ZTObjectBase* holder);
void DS_MarkChildren(RValue* values, int count, unsigned* bits, int numSlots);
void DS_AddRoots(RValue* values, int count, CGCGeneration* generation);

// Nested destroy of one held value: a value marked as owning a map or a list
// destroys that structure (at most once, never one being cleared); the value
// is then released and left undefined.
void DS_DestroyNested(RValue* value);

// ---------------------------------------------------------------------------
// Text form: hexadecimal text of a little-endian byte stream.

// The text form's stream is the engine's byte stream: reads past its end give
// 0 (and no text) and do not move it.
size_t DS_Remaining(const CStream& stream);
// Clamps a count of records of at least minBytes each to what the stream can hold.
int32_t DS_BoundCount(const CStream& stream, int32_t count, size_t minBytes);
// The written bytes as upper-case hex in a new block (ZTFree); "" for none.
char* DS_StreamText(CStream& stream);

// Reading modes: by the last two digits of the version, or legacy.
enum eDSReadMode : int { DS_READ_CURRENT = 3, DS_READ_X02 = 2, DS_READ_X01 = 1, DS_READ_LEGACY = 0 };
// Mode of a version: legacy when asked, else by the version's last two digits.
int DS_ReadModeOf(int32_t version, bool legacy);

void WriteValue(CStream* stream, const RValue* value);
// value releases what it held, then holds the record read.
void ReadValue(RValue* value, CStream* stream, int mode);
// Reads one record into a structure's slot through a temporary, making the
// structure's proxy when the value needs one.
void DS_ReadInto(RValue* slot, CStream& stream, int mode, DS_GCProxy*& proxy, int kind, void* structure);

// ---------------------------------------------------------------------------
// The structures. Each owns counted copies of the values it holds.

class CDS_Stack {
public:
    CDS_Stack() = default;
    virtual ~CDS_Stack();
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;

    void Push(RValue* value);
    // The former top, handed over (the caller owns it), or false when empty.
    bool Pop(RValue* out);
    RValue* Top();
    bool Empty() const { return m_Count == 0; }
    int Size() const { return m_Count; }
    void Clear();
    void Assign(CDS_Stack* source);
    bool MarkOnlyChildren4GC(unsigned* bits, int numSlots);
    void Add4GC(CGCGeneration* generation);
    void AddGCRefs(ZTObjectBase* holder);
    char* WriteToString();
    bool ReadFromString(const char* text, bool legacy);

    int32_t m_Count = 0;
    int32_t m_Capacity = 0;
    RValue* m_pItems = nullptr;
    DS_GCProxy* m_pProxy = nullptr;
};

class CDS_Queue {
public:
    CDS_Queue() = default;
    virtual ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;

    void Enqueue(RValue* value);
    // The head, handed over (its slot becomes the real 0), or false when empty.
    bool Dequeue(RValue* out);
    RValue* Head();
    RValue* Tail();
    bool Empty() const { return m_Head == m_Tail; }
    int Size() const { return m_Tail - m_Head; }
    int GetSize() const { return m_Tail - m_Head; }
    void Clear();
    void Assign(CDS_Queue* source);
    bool MarkOnlyChildren4GC(unsigned* bits, int numSlots);
    void Add4GC(CGCGeneration* generation);
    void AddGCRefs(ZTObjectBase* holder);
    char* WriteToString();
    bool ReadFromString(const char* text, bool legacy);

    int32_t m_Tail = 0;
    int32_t m_Head = 0;
    int32_t m_Capacity = 0;
    // Storage slots; a clear keeps the block (the capacity reads 0).
    RValue* m_pItems = nullptr;
    int32_t m_Allocated = 0;
    DS_GCProxy* m_pProxy = nullptr;

private:
    bool Reserve(int32_t slots);
};

class CDS_List {
public:
    CDS_List();
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    void Add(RValue* value);
    void Insert(int index, RValue* value);
    // Grows the list to index + 1 when needed; old receives the previous value
    // (marks stripped). Null (after the error) for a negative index.
    RValue* Set(int index, RValue* value, RValue* old);
    void Replace(int index, RValue* value);
    void Delete(int index);
    int Find(RValue* value);
    RValue* GetValue(int index) { return index >= 0 && index < m_Count ? &m_pItems[index] : nullptr; }
    void Sort(bool ascending);
    void Shuffle();
    bool Empty() const { return m_Count == 0; }
    int Size() const { return m_Count; }
    void Clear();
    void Assign(CDS_List* source);
    bool MarkOnlyChildren4GC(unsigned* bits, int numSlots);
    void Add4GC(CGCGeneration* generation);
    void AddGCRefs(ZTObjectBase* holder);
    char* WriteToString();
    bool ReadFromString(const char* text, bool legacy);

    int32_t m_Count = 0;
    int32_t m_Capacity = 0;
    RValue* m_pItems = nullptr;
    uint32_t m_Stamp = 0;
    DS_GCProxy* m_pProxy = nullptr;
    // Unique to this list for the program's life: ids and memory are reused, this is not.
    uint64_t m_Serial;
    // Set while the list's own clear runs, so that a nesting cycle back to
    // it does not destroy it from under the clear.
    bool m_Clearing = false;

private:
    bool Reserve(int32_t slots);
    // Clear's work; clearing false for the destructor, which frees the storage next.
    void ReleaseElements(bool clearing);
};

class CDS_Priority {
public:
    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;

    void Add(RValue* value, RValue* priority);
    void Change(RValue* value, RValue* priority);
    RValue* Find(RValue* value);
    void Delete(RValue* value);
    RValue* FindMin();
    RValue* FindMax();
    void DeleteMin(RValue* out);
    void DeleteMax(RValue* out);
    bool Empty() const { return m_Count == 0; }
    int Size() const { return m_Count; }
    void Clear();
    void Assign(CDS_Priority* source);
    bool MarkOnlyChildren4GC(unsigned* bits, int numSlots);
    void Add4GC(CGCGeneration* generation);
    void AddGCRefs(ZTObjectBase* holder);
    char* WriteToString();
    bool ReadFromString(const char* text, bool legacy);

    int32_t m_Count = 0;
    int32_t m_ValueCapacity = 0;
    RValue* m_pValues = nullptr;
    int32_t m_PriorityCapacity = 0;
    RValue* m_pPriorities = nullptr;
    DS_GCProxy* m_pProxy = nullptr;

private:
    int FindIndex(RValue* value);
    int Select(int sign);
    void RemoveAt(int index);
};

// Largest number of cells a grid may have: sizes come from scripts and
// files, and a cell is 16 bytes.
constexpr int64_t DS_GRID_MAX_CELLS = int64_t{1} << 26;

class CDS_Grid {
public:
    CDS_Grid(int width, int height);
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    // Fresh cells of the real 0; a size above DS_GRID_MAX_CELLS leaves no cells
    // (0 x 0) and gives false.
    bool SetSize(int width, int height);
    bool Resize(int width, int height);
    void Assign(CDS_Grid* source);
    bool InBounds(int x, int y) const { return x >= 0 && y >= 0 && x < m_Width && y < m_Height; }
    RValue* Cell(int x, int y) { return &m_pCells[x + static_cast<int64_t>(y) * m_Width]; }
    // No bounds check: callers check.
    void Set(int x, int y, RValue* value);
    void Clear(RValue* value);
    // False (after the console line) when the cell lies outside.
    bool Cell_Operation(int id, int op, int x, int y, RValue* value);
    void Region_Operation(int op, int x1, int y1, int x2, int y2, RValue* value);
    void Disk_Operation(int op, double xm, double ym, double r, RValue* value);
    void Grid_Operation(int op, CDS_Grid* source, int x1, int y1, int x2, int y2, int xpos, int ypos);

    void Get_Sum(RValue* result, int x1, int y1, int x2, int y2);
    void Get_Max(RValue* result, int x1, int y1, int x2, int y2);
    void Get_Min(RValue* result, int x1, int y1, int x2, int y2);
    void Get_Mean(RValue* result, int x1, int y1, int x2, int y2);
    void Get_Disk_Sum(RValue* result, double xm, double ym, double r);
    void Get_Disk_Max(RValue* result, double xm, double ym, double r);
    void Get_Disk_Min(RValue* result, double xm, double ym, double r);
    void Get_Disk_Mean(RValue* result, double xm, double ym, double r);
    void Value_Exists(RValue* result, int x1, int y1, int x2, int y2, RValue* value);
    void Value_X(RValue* result, int x1, int y1, int x2, int y2, RValue* value);
    void Value_Y(RValue* result, int x1, int y1, int x2, int y2, RValue* value);
    void Value_Disk_Exists(RValue* result, double xm, double ym, double r, RValue* value);
    void Value_Disk_X(RValue* result, double xm, double ym, double r, RValue* value);
    void Value_Disk_Y(RValue* result, double xm, double ym, double r, RValue* value);

    void Shuffle();
    void Sort(int column, int ascending);
    char* WriteToString();
    bool ReadFromString(const char* text, bool legacy);

    bool MarkOnlyChildren4GC(unsigned* bits, int numSlots);
    void Add4GC(CGCGeneration* generation);
    void AddGCRefs(ZTObjectBase* holder);

    RValue* m_pCells = nullptr;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    DS_GCProxy* m_pProxy = nullptr;

private:
    void ReleaseCells();
    int64_t CellCount() const;
};

// The cells of the grid last reached through the compiled-code cell paths, so
// that they skip the id table. Its words are 64-bit and pointers, which no cell
// store (a double, 32-bit marks) may alias: the compiler keeps them in
// registers from one cell call to the next. Any change to a grid's cells or
// size, and the freeing of any grid, empties it.
struct DS_GridCache {
    int64_t id = -1;
    RValue* cells = nullptr;
    int64_t width = 0;
    int64_t height = 0;
};
extern DS_GridCache g_dsGridCache;
inline void DS_ForgetCachedGrid() { g_dsGridCache.id = -1; }

// Sort state of the grid sort's comparison (one sort at a time).
extern int32_t g_sortColumn;
extern int32_t g_ascending;
extern CDS_Grid* g_pCurrGrid;
int FUNC_GridSort(const void* a, const void* b);
