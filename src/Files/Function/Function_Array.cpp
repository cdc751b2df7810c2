// Array built-ins: length and element access, whole-array operations, the
// functional family over a window of an array, and the distinct-value sets.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Math.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Error.h"

// The compare function and the instances of the running array_sort.
RValue* g_pArraySortUserFunc = nullptr;
// Set together with g_pArraySortUserFunc by F_ArraySort and read back by cmp_userfunc. qsort hands
// a compare function nothing but the two elements, so the instances for the script call have to
// travel in globals.
CInstance* g_pArraySortSelf = nullptr;
CInstance* g_pArraySortOther = nullptr;

namespace {

// Bits of kind outside MASK_KIND_RVALUE are dropped first, so a value carrying them still compares
// equal to the plain VALUE_ constants.
inline uint32_t ArrayKindOf(const RValue* value) { return value->kind & MASK_KIND_RVALUE; }
inline bool IsArray(const RValue* value) { return ArrayKindOf(value) == VALUE_ARRAY; }

// The element-access built-ins take the array or a pointer to the value that holds it.
RValue* FollowPointer(RValue* value)
{
    // One level is followed, and a pointer to a pointer is not resolved further. A null pointer
    // comes back unchanged and then fails the callers' array test like a non-array value does.
    if (ArrayKindOf(value) == VALUE_PTR && value->ptr != nullptr) return static_cast<RValue*>(value->ptr);
    return value;
}

// Null has two causes: the value is no array, or it is an array value without array data. Most
// callers treat both the same; those that need the difference ask IsArray separately.
RefDynamicArrayOfRValue* ArrayOf(const RValue* value) { return IsArray(value) ? value->pRefArray : nullptr; }

// A null array and one without storage both count as length 0. Loops and range checks built on
// this therefore need no null test of their own before they touch m_Array.
int LengthOf(const RefDynamicArrayOfRValue* array)
{
    return array != nullptr && array->m_Array != nullptr ? array->m_length : 0;
}

// Writes into an array with the current owner set to the array's own, so
// that no write takes a private copy.
class OwnerScope {
public:
    // A null array leaves the current owner as it is, but the destructor still restores the saved
    // value. Scopes may nest, because each one puts back what it found.
    explicit OwnerScope(const RefDynamicArrayOfRValue* array) : m_saved(g_CurrentArrayOwner)
    {
        if (array != nullptr) g_CurrentArrayOwner = array->m_Owner;
    }
    // Restoring in the destructor covers the early returns between the write and the end of the
    // built-in, such as the one after an out-of-range report.
    ~OwnerScope() { g_CurrentArrayOwner = m_saved; }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

private:
    void* m_saved;
};

// A counted copy of element i, the real 0 when the array has shrunk below it.
void CopyElement(ZTRValue& out, RefDynamicArrayOfRValue* array, int i)
{
    // Family::Each passes the same out value for element after element, so the previous one has to
    // be released before it is overwritten.
    FREE_RValue(&out);
    // The length is read again at each copy. A script function called for an earlier element may
    // have shrunk the array since the window was computed.
    if (array != nullptr && i >= 0 && i < LengthOf(array)) {
        COPY_RValue(&out, &array->m_Array[i]);
        return;
    }
    out.val = 0.0;
    out.flags = 0;
    out.kind = VALUE_REAL;
}

// Stores a counted copy of value in slot i of an array known to be long enough.
void StoreElement(RefDynamicArrayOfRValue* array, int i, const RValue* value)
{
    // An index outside the current length is dropped without a report. This matters for the
    // callers that run script functions between reading the length and storing.
    if (i < 0 || i >= LengthOf(array)) return;
    RValue* slot = &array->m_Array[i];
    // Storing a slot into itself must stop here, because the free below would release the value
    // before it could be copied.
    if (slot == value) return;
    CContextStackScope holder(array);
    FREE_RValue(slot);
    COPY_RValue(slot, value);
}

// An array access sets the flag and ReportIfOutOfRange reads it afterwards. Clearing it directly
// before each access ties the report to that access and not to an earlier one.
inline void ClearIndexReport() { g_fIndexOutOfRange = 0; }

// Reports message when bad is set; the caller then returns with the result it holds.
inline bool Refused(bool bad, const char* message)
{
    // The message goes through "%s" as data, so a percent sign inside it is not read as a
    // conversion.
    if (bad) ZTError("%s", message);
    return bad;
}

// ---- window of the functional family

struct Window {
    // Visit k falls on index start + k * step with step 1 or -1. With start 4, count 3 and step -1
    // the visits are 4, 3 and 2. For k below count the index lies inside the length the window was
    // computed from, which need not be the array's length later on.
    int start = 0;
    int count = 0;
    int step = 1;
    int At(int k) const { return start + k * step; }
};

// offsetIndex is the position of the offset argument, with the count right after it: 1 for
// array_unique and array_reverse, 2 for most callers, 3 for array_reduce, whose argument 2 is the
// initial value. An argument that was not passed goes on as null and takes its default in
// computeIterationValues.
Window WindowOf(int length, int argc, RValue* args, int offsetIndex)
{
    Window w;
    RValue* offset = argc > offsetIndex ? &args[offsetIndex] : nullptr;
    RValue* count = argc > offsetIndex + 1 ? &args[offsetIndex + 1] : nullptr;
    computeIterationValues(length, offset, count, w.start, w.count, w.step);
    return w;
}

// ---- calling a script function per element

class ElementCall {
public:
    // Lets Family be declared before its arguments are checked. Call dereferences m_function, so
    // such an object must be assigned by OpenFamily before its first use.
    ElementCall() = default;
    ElementCall(CInstance* self, CInstance* other, RValue* function) : m_self(self), m_other(other), m_function(function)
    {
    }

    // result = function(values...); nothing is called while an exception an
    // earlier call threw unwinds to its catch.
    void Call(ZTRValue& result, ZTRValue** values, int count)
    {
        // On this path result is left as the caller passed it in.
        if (g_fDoExceptionUnwind) return;
        ZTHVL_CallMethod(m_self, m_other, result, count, *static_cast<ZTRValue*>(m_function), values);
    }

    // function(element, index) read as a bool.
    bool Test(const ZTRValue& element, int index)
    {
        ZTRValue answer;
        Call2(answer, element, index);
        return BOOL_RValue(&answer);
    }

    void Call2(ZTRValue& answer, const ZTRValue& element, int index)
    {
        // Scripts receive the index as a real. It is the index in the array and not the number of
        // the visit, so a window starting at 3 passes 3 first.
        ZTRValue position(static_cast<double>(index));
        // The cast is needed because the call takes an array of non-const pointers.
        ZTRValue* values[2] = {const_cast<ZTRValue*>(&element), &position};
        Call(answer, values, 2);
    }

private:
    CInstance* m_self = nullptr;
    CInstance* m_other = nullptr;
    RValue* m_function = nullptr;
};

// ---- distinct values

// a comes before b when the comparison is below 0, errors reported.
struct cmpRValue {
    // Two values are the same to the set when neither comes before the other, so numbers the
    // epsilon comparison treats as equal collapse into one entry. An insert keeps the pointer that
    // came first. The containers hold pointers and no references, so the values must stay in place
    // and unchanged as long as the container is used.
    bool operator()(const RValue* a, const RValue* b) const
    {
        return ZTCompareVal(*a, *b, g_HVLMathEpsilon, true) < 0;
    }
};
using ValueSet = std::set<const RValue*, cmpRValue>;

// Counted copies of a set's values in ascending order; they outlive writes
// into the arrays the set points into.
class ValueList {
public:
    // The payload is zeroed before COPY_RValue fills the local. RValue does not free itself, so
    // pushing the local hands its reference to the vector, and the destructor releases it there
    // exactly once.
    explicit ValueList(const ValueSet& set)
    {
        m_values.reserve(set.size());
        for (const RValue* value : set) {
            RValue copy;
            copy.v64 = 0;
            COPY_RValue(&copy, value);
            m_values.push_back(copy);
        }
    }
    ~ValueList()
    {
        for (RValue& value : m_values) FREE_RValue(&value);
    }
    // A copied list would release the same references a second time, which is why copying is ruled
    // out.
    ValueList(const ValueList&) = delete;
    ValueList& operator=(const ValueList&) = delete;

    int Size() const { return static_cast<int>(m_values.size()); }
    const RValue* At(int i) const { return &m_values[static_cast<size_t>(i)]; }

private:
    std::vector<RValue> m_values;
};

// The set's values into a new array, filled from the last index down so it is sized once.
void WriteSetToNewArray(RValue& result, const ValueSet& set)
{
    // The set is walked backwards to match the falling index. For the values 1, 3 and 7 the writes
    // are 7 at index 2, 3 at index 1 and 1 at index 0. An empty set starts with index -1, makes no
    // write and leaves the new array empty.
    Result_NewArray(result);
    int index = static_cast<int>(set.size()) - 1;
    for (auto it = set.rbegin(); it != set.rend(); ++it, --index)
        SET_RValue_Array(&result, const_cast<RValue*>(*it), nullptr, index);
}

// ---- sorting

// Counted copies of every element, sorted by pointer and stored back only when
// the whole sort has finished, so that a compare function that raises leaves
// the array as it was.
class SortSnapshot {
public:
    // Both vectors get their final size before the first address is taken. m_order points into
    // m_values, so m_values must not be resized after this constructor.
    explicit SortSnapshot(RefDynamicArrayOfRValue* array) : m_count(LengthOf(array))
    {
        m_values.resize(static_cast<size_t>(m_count));
        m_order.resize(static_cast<size_t>(m_count));
        for (int i = 0; i < m_count; ++i) {
            m_values[static_cast<size_t>(i)].v64 = 0;
            COPY_RValue(&m_values[static_cast<size_t>(i)], &array->m_Array[i]);
            m_order[static_cast<size_t>(i)] = &m_values[static_cast<size_t>(i)];
        }
    }
    ~SortSnapshot()
    {
        for (RValue& value : m_values) FREE_RValue(&value);
    }
    SortSnapshot(const SortSnapshot&) = delete;
    SortSnapshot& operator=(const SortSnapshot&) = delete;

    void Sort(int (*compare)(const void*, const void*))
    {
        // qsort moves the pointers and leaves the values and their reference counts alone. It does
        // not promise to keep equal elements in their old order.
        if (m_count > 1) std::qsort(m_order.data(), static_cast<size_t>(m_count), sizeof(RValue*), compare);
    }

    void StoreInto(RefDynamicArrayOfRValue* array) const
    {
        // A compare function may have changed the array's length during the sort, so the smaller
        // of the two lengths is stored. If the array has grown, the elements past the snapshot
        // keep their values.
        const int n = std::min(m_count, LengthOf(array));
        for (int i = 0; i < n; ++i) StoreElement(array, i, m_order[static_cast<size_t>(i)]);
    }

private:
    // The length at the moment of the snapshot, which fixes how many elements take part whatever
    // the script does to the array meanwhile.
    int m_count;
    std::vector<RValue> m_values;
    std::vector<RValue*> m_order;
};

// qsort passes the address of an m_order entry, so what arrives is a pointer to an RValue pointer.
// One level has to be removed before the shared comparison can read the value.
int CompareAscendingPtr(const void* a, const void* b)
{
    return cmp_ascending(*static_cast<RValue* const*>(a), *static_cast<RValue* const*>(b));
}
int CompareDescendingPtr(const void* a, const void* b)
{
    return cmp_descending(*static_cast<RValue* const*>(a), *static_cast<RValue* const*>(b));
}
// The same unwrapping for the script's own compare function, which cmp_userfunc finds in the
// g_pArraySort globals.
int CompareUserPtr(const void* a, const void* b)
{
    return cmp_userfunc(*static_cast<RValue* const*>(a), *static_cast<RValue* const*>(b));
}

// ---- messages of the element-access family

// Checks the first argument of array_set and its pre form.
RefDynamicArrayOfRValue* SetTarget(int argc, RValue* args, int wanted, const char* argsMessage,
                                   const char* notArrayMessage, RValue*& holder)
{
    // holder receives the value that holds the array, which is the pointer's target when a pointer
    // was passed. The caller must write through it, and not through args[0], for the write to land
    // in the right value.
    holder = argc > 0 ? FollowPointer(&args[0]) : nullptr;
    RefDynamicArrayOfRValue* array = holder != nullptr ? ArrayOf(holder) : nullptr;
    // The count has to match exactly, so surplus arguments are refused as well as missing ones.
    if (argc == wanted && array != nullptr) return array;
    ZTError("%s", argc > 0 && !IsArray(&args[0]) ? notArrayMessage : argsMessage);
    return nullptr;
}

bool ReportIfOutOfRange(const char* format)
{
    if (!g_fIndexOutOfRange) return false;
    // The format needs two integer conversions: the index first, then the range. Both numbers were
    // left in the globals by the access that raised the flag.
    ZTError(format, g_nIndexOutOfRange1, g_nMaxIndexRange1);
    return true;
}

// Element i of the outer array, read or prepared for writing with the current
// owner set to the outer array's owner. False after an out-of-range report.
bool OuterEntry(RValue* outer, int i, bool forWrite, RValue& entry, const char* rangeMessage)
{
    // The owner scope ends when this function returns. A caller that goes on to write into the row
    // has to open a second scope for the row's own owner.
    OwnerScope owner(ArrayOf(outer));
    ClearIndexReport();
    SetUndefined(&entry);
    // With forWrite set, the entry is expected to come back as a pointer into the outer array,
    // which PreparedRow unwraps. Without it the entry is a value of its own, and the caller frees
    // it as F_ArrayGet2D does.
    GET_RValue(&entry, outer, nullptr, i, forWrite, forWrite);
    return !ReportIfOutOfRange(rangeMessage);
}

// The array a prepared entry points at, or null.
RValue* PreparedRow(RValue& entry)
{
    // The pointer leads into the outer array's storage, so a write through the returned row
    // reaches the stored row and not a copy. It must be used before anything can move that
    // storage.
    if (ArrayKindOf(&entry) != VALUE_PTR || entry.ptr == nullptr) return nullptr;
    auto* row = static_cast<RValue*>(entry.ptr);
    return ArrayOf(row) != nullptr ? row : nullptr;
}

// Carries out the three 2D writes, told apart by mode: 0 leaves result alone, above 0 makes the
// new value the result, and below 0 the old one. The outer entry is prepared first, then the row
// inside it is written at j. Each failure reports its message and returns before the write.
void Set2D(RValue& result, int argc, RValue* args, const char* argsMessage, const char* notArrayMessage,
           const char* entryMessage, const char* rangeMessage, int mode)
{
    if (argc != 4) {
        ZTError("%s", argsMessage);
        return;
    }
    RValue* outer = FollowPointer(&args[0]);
    if (ArrayOf(outer) == nullptr) {
        ZTError("%s", notArrayMessage);
        return;
    }
    const int i = ZTGetInt32(args, 1);
    const int j = ZTGetInt32(args, 2);
    RValue entry;
    if (!OuterEntry(outer, i, true, entry, rangeMessage)) return;
    RValue* row = PreparedRow(entry);
    if (row == nullptr) {
        ZTError("%s", entryMessage);
        return;
    }
    // From here on the writes go into the row, whose owner may differ from that of the outer array
    // handled in OuterEntry.
    OwnerScope owner(ArrayOf(row));
    if (mode < 0) {
        // The old value becomes the result before the write.
        ClearIndexReport();
        FREE_RValue(&result);
        SetUndefined(&result);
        GET_RValue(&result, row, nullptr, j, false, false);
        // When reading the old value reports j out of range the write is skipped, so this form
        // does not extend a row at that index.
        if (ReportIfOutOfRange(rangeMessage)) return;
    }
    ClearIndexReport();
    SET_RValue_Array(row, &args[3], nullptr, j);
    if (ReportIfOutOfRange(rangeMessage)) return;
    // The new value becomes the result after the range check, so a refused write leaves result as
    // it was.
    if (mode > 0) {
        FREE_RValue(&result);
        COPY_RValue(&result, &args[3]);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Window

void computeIterationValues(int length, const RValue* offset, const RValue* count, int& start, int& visits, int& step)
{
    // These defaults describe a window without visits, and they are what an empty array returns
    // with.
    start = 0;
    visits = 0;
    step = 1;
    if (length <= 0) return;
    // A negative offset counts from the end. With length 5, an offset of -2 gives start 3, an
    // offset of -9 is first raised to -5 and gives 0, and an offset of 9 is lowered to 4. The
    // limits are applied while the number is still a double, because converting a double outside
    // the range of int is undefined. NaN counts as 0.
    double first = offset != nullptr ? REAL_RValue(offset) : 0.0;
    if (std::isnan(first)) first = 0.0;
    if (first < -length) first = -length;
    if (first > length - 1) first = length - 1;
    start = static_cast<int>(first);
    if (start < 0) start += length;
    // Without a count the span is the whole length, which the limit below cuts at the end of the
    // array.
    double span = count != nullptr ? REAL_RValue(count) : static_cast<double>(length);
    if (std::isnan(span)) span = 0.0;
    // A negative count walks towards index 0 and can visit at most start + 1 elements. From start
    // 3, a count of -10 gives min(4, 10) = 4 visits, at 3, 2, 1 and 0, while -2 gives the visits 3
    // and 2.
    if (span < 0.0) {
        step = -1;
        visits = static_cast<int>(std::min(static_cast<double>(start) + 1.0, -span));
    } else {
        // The end is limited to the length before start is taken off. With length 5, start 3 and
        // count 10 this is min(13, 5) - 3 = 2 visits, at 3 and 4. Doing the sum in doubles keeps a
        // huge count from overflowing an int.
        visits = static_cast<int>(std::min(static_cast<double>(start) + span, static_cast<double>(length))) - start;
    }
    if (visits < 0) visits = 0;
}

// ---------------------------------------------------------------------------
// Comparisons

int cmp_ascending(const void* a, const void* b)
{
    // Passes false where cmpRValue passes true, so sorting and array_equals do not ask for the
    // error report that the set operations want.
    return ZTCompareVal(*static_cast<const RValue*>(a), *static_cast<const RValue*>(b), g_HVLMathEpsilon, false);
}

// Reversing the sign swaps before and after, while equal values still give 0.
int cmp_descending(const void* a, const void* b) { return -cmp_ascending(a, b); }

int cmp_userfunc(const void* a, const void* b)
{
    // A compare that threw ends the calls; the sort's order is then dropped.
    if (g_fDoExceptionUnwind) return 0;
    // The script function gets counted copies, so whatever it does with its arguments does not
    // touch the snapshot values being sorted.
    ZTRValue first;
    ZTRValue second;
    COPY_RValue(&first, static_cast<const RValue*>(a));
    COPY_RValue(&second, static_cast<const RValue*>(b));
    ZTRValue* values[2] = {&first, &second};
    ZTRValue answer;
    ZTHVL_CallMethod(g_pArraySortSelf, g_pArraySortOther, answer, 2, *static_cast<ZTRValue*>(g_pArraySortUserFunc),
                     values);
    // The sign decides the order as qsort expects: below 0 puts the first value ahead, above 0
    // puts it behind, and 0 makes the two equal.
    return INT32_RValue(&answer);
}

// Gives 0 for equal arrays and otherwise a signed difference. The lengths are compared first, so
// [1, 2] against [1, 2, 3] gives -1 without looking at an element, and the loop index is then
// valid in both arrays. Where both elements are arrays they are compared by content through
// recursion. The first difference ends the comparison.
int ArrayEquals(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b)
{
    const int la = LengthOf(a);
    const int lb = LengthOf(b);
    if (la != lb) return la - lb;
    for (int i = 0; i < la; ++i) {
        const RValue* x = &a->m_Array[i];
        const RValue* y = &b->m_Array[i];
        const int c = IsArray(x) && IsArray(y) ? ArrayEquals(x->pRefArray, y->pRefArray)
                                               : ZTCompareVal(*x, *y, g_HVLMathEpsilon, false);
        if (c != 0) return c;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Length and element access

ZT_BUILTIN(F_ArrayLength1D)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // A value that is no array gets no report here, and result is left as it was.
    if (!IsArray(&args[0])) return;
    Result_SetReal(result, LengthOf(args[0].pRefArray));
}

ZT_BUILTIN(F_ArrayLength2D)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // The answer starts at 0 and stays there for an argument that is no array, an n outside the
    // rows, or a row that is no array.
    Result_SetReal(result, 0.0);
    RefDynamicArrayOfRValue* array = ArrayOf(&args[0]);
    const int n = ZTGetInt32(args, 1);
    // Also covers the null case: LengthOf gives 0 for a null array, so each n returns here before
    // array is dereferenced.
    if (n < 0 || n >= LengthOf(array)) return;
    RefDynamicArrayOfRValue* row = ArrayOf(&array->m_Array[n]);
    // The kind was already set to real by Result_SetReal above, so replacing val is enough.
    if (row != nullptr) result.val = LengthOf(row);
}

ZT_BUILTIN(F_ArrayHeight2D)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The height is the number of entries in the outer array, whether or not they are arrays. A
    // non-array argument gives 0.
    Result_SetReal(result, LengthOf(ArrayOf(&args[0])));
}

ZT_BUILTIN(F_ArrayGet)
{
    if (argc < 2) {
        ZTError("array_get :: takes 2 arguments");
        return;
    }
    RValue* holder = FollowPointer(&args[0]);
    if (!IsArray(holder)) {
        ZTError("array_get :: argument 0 is not an array %d(%08x)", holder->kind, holder->kind);
        return;
    }
    if (Refused(holder->pRefArray == nullptr, "array_get :: takes 2 arguments")) return;
    const int index = ZTGetInt32(args, 1);
    // The optional third argument asks for a prepared entry and is passed on to GET_RValue.
    // Without it the access is a plain read.
    const bool prepare = argc > 2 && ZTGetBool(args, 2);
    ZTHVL_array_get(result, holder, index, prepare);
}

void ZTHVL_array_get(RValue& result, RValue* array, int index, bool prepare)
{
    RValue* holder = FollowPointer(array);
    // Callers other than the built-in have not checked the value, so a non-array gives undefined
    // here without a report.
    if (ArrayOf(holder) == nullptr) {
        Result_SetUndefined(result);
        return;
    }
    ClearIndexReport();
    const int length = LengthOf(holder->pRefArray);
    FREE_RValue(&result);
    // The old result is released and replaced by undefined before the read, so it holds a valid
    // value even if the read stores nothing.
    SetUndefined(&result);
    GET_RValue(&result, holder, nullptr, index, prepare, false);
    if (g_fIndexOutOfRange) ZTError("array_get :: Index [%d] out of range [%d]", index, length);
}

ZT_BUILTIN(F_ArraySet)
{
    RValue* holder;
    if (SetTarget(argc, args, 3, "array_set :: takes 3 arguments", "array_set :: argument 0 is not an array", holder) ==
        nullptr)
        return;
    ZTHVL_array_set(holder, ZTGetInt32(args, 1), &args[2]);
}

void ZTHVL_array_set(RValue* array, int index, RValue* value)
{
    RValue* holder = FollowPointer(array);
    ClearIndexReport();
    // There is no OwnerScope around this write. It runs under whatever owner is current, such as
    // the one F_ArraySetOwner stored.
    SET_RValue_Array(holder, value, nullptr, index);
    ReportIfOutOfRange("array_set :: variable Index [%d] out of range [%d]");
}

ZT_BUILTIN(F_ArraySetPre)
{
    RValue* holder;
    if (SetTarget(argc, args, 3, "array_set_pre :: takes 3 arguments", "array_set_pre :: argument 0 is not an array",
                  holder) == nullptr)
        return;
    const int index = ZTGetInt32(args, 1);
    ClearIndexReport();
    SET_RValue_Array(holder, &args[2], nullptr, index);
    if (ReportIfOutOfRange("array_set_pre :: variable Index [%d] out of range [%d]")) return;
    // The new value is copied into result after the write has passed the range check, so the
    // expression yields what was assigned. An out-of-range report returns earlier with result
    // unchanged.
    FREE_RValue(&result);
    COPY_RValue(&result, &args[2]);
}

ZT_BUILTIN(F_ArraySetPost)
{
    if (ZTTooFewArgs(argc, 3)) return;
    RValue* holder = FollowPointer(&args[0]);
    const int index = ZTGetInt32(args, 1);
    ClearIndexReport();
    // The old value has to be read into result before the write replaces it, which is why this
    // form reads first and checks afterwards.
    FREE_RValue(&result);
    SetUndefined(&result);
    GET_RValue(&result, holder, nullptr, index, false, false);
    if (ArrayOf(holder) == nullptr) return;  // the read has reported it
    // A read that reports the index out of range also stops the write, so this form does not
    // append at that index.
    if (ReportIfOutOfRange("array_set_post :: variable Index [%d] out of range [%d]")) return;
    SET_RValue_Array(holder, &args[2], nullptr, index);
}

ZT_BUILTIN(F_ArrayGet2D)
{
    RValue* outer = argc > 0 ? FollowPointer(&args[0]) : nullptr;
    // Exactly three arguments are wanted. outer is null when there were no arguments at all, and
    // that case gets the message about the argument count.
    if (argc != 3 || ArrayOf(outer) == nullptr) {
        ZTError("%s", outer == nullptr || IsArray(outer) ? "array_get_2D :: takes 3 arguments"
                                                         : "array_get_2D :: argument 0 is not an array");
        return;
    }
    const int i = ZTGetInt32(args, 1);
    const int j = ZTGetInt32(args, 2);
    // RValue does not release itself, so this wrapper frees the row's reference on each way out
    // below. OuterEntry sets the value to undefined before reading, so the destructor has
    // something valid to free even after a failed read.
    struct Entry {
        RValue v;
        ~Entry() { FREE_RValue(&v); }
    } entry;
    if (!OuterEntry(outer, i, false, entry.v, "array_get_2d :: variable Index [%d] out of range [%d]")) return;
    // The entry was read without preparation, so the row is the value itself and is tested
    // directly instead of through PreparedRow.
    if (Refused(ArrayOf(&entry.v) == nullptr, "array_get_2D :: first referenced entry is not an array")) return;
    ClearIndexReport();
    FREE_RValue(&result);
    SetUndefined(&result);
    GET_RValue(&result, &entry.v, nullptr, j, false, false);
    ReportIfOutOfRange("array_get_2d :: variable Index [%d] out of range [%d]");
}

ZT_BUILTIN(F_ArraySet2D)
{
    // Mode 0: result is left untouched.
    Set2D(result, argc, args, "array_set_2d :: takes 4 arguments", "array_set_2d :: argument 0 is not an array",
          "array_set_2D :: first referenced entry is not an array",
          "array_set_2d :: variable Index [%d] out of range [%d]", 0);
}

ZT_BUILTIN(F_ArraySet2DPre)
{
    // Mode 1: result becomes the value just written.
    Set2D(result, argc, args, "array_set_2d_pre :: takes 4 arguments", "array_set_2d_pre :: argument 0 is not an array",
          "array_set_2D_pre :: first referenced entry is not an array",
          "array_set_2d_pre :: variable Index [%d] out of range [%d]", 1);
}

ZT_BUILTIN(F_ArraySet2DPost)
{
    // Mode -1: result becomes the value the element held before the write.
    Set2D(result, argc, args, "array_set_2d_post :: takes 4 arguments",
          "array_set_2d_post :: argument 0 is not an array",
          "array_set_2D_post :: first referenced entry is not an array",
          "array_set_2d_post :: variable Index [%d] out of range [%d]", -1);
}

void ZTHVL_array_set_2D(RValue* array, int i, int j, RValue* value)
{
    RValue* outer = FollowPointer(array);
    // Returns without a report, where the built-in form of this write reports a first argument
    // that is no array.
    if (ArrayOf(outer) == nullptr) return;
    RValue entry;
    if (!OuterEntry(outer, i, true, entry, "array_set_2d :: variable Index [%d] out of range [%d]")) return;
    RValue* row = PreparedRow(entry);
    if (Refused(row == nullptr, "array_set_2D :: first referenced entry is not an array")) return;
    // The row's owner replaces the current one for the write below, after OuterEntry has put back
    // the owner it set.
    OwnerScope owner(ArrayOf(row));
    ClearIndexReport();
    SET_RValue_Array(row, value, nullptr, j);
    ReportIfOutOfRange("array_set_2d :: variable Index [%d] out of range [%d]");
}

ZT_BUILTIN(F_ArraySetOwner)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The number is stored as a pointer and is not dereferenced here. OwnerScope swaps it out
    // while a write runs and then puts it back.
    g_CurrentArrayOwner = reinterpret_cast<void*>(static_cast<intptr_t>(ZTGetInt64(args, 0)));
}

// ---------------------------------------------------------------------------
// Whole arrays

ZT_BUILTIN(F_ArrayEquals)
{
    if (Refused(argc != 2, "array_equals :: takes 2 arguments")) return;
    if (Refused(!IsArray(&args[0]), "array_equals :: argument 0 is not an array")) return;
    if (Refused(!IsArray(&args[1]), "array_equals :: argument 1 is not an array")) return;
    Result_SetBool(result, ArrayEquals(args[0].pRefArray, args[1].pRefArray) == 0);
}

ZT_BUILTIN(F_ArrayCreate)
{
    // The new array is made before the checks, so a missing, zero or negative size still gives an
    // empty array.
    Result_NewArray(result);
    if (argc < 1) return;
    const int size = ZTGetInt32(args, 0);
    if (size <= 0) return;
    if (argc >= 2) {
        // Filling starts at the last index, so the first write sizes the array and the rest fall
        // inside it.
        for (int i = size - 1; i >= 0; --i) SET_RValue_Array(&result, &args[1], nullptr, i);
        return;
    }
    // Without a fill value, a single write of 0 at size - 1 gives the array its length. The slots
    // below hold what the growth puts there.
    RValue zero;
    zero.val = 0.0;
    zero.flags = 0;
    zero.kind = VALUE_REAL;
    SET_RValue_Array(&result, &zero, nullptr, size - 1);
}

ZT_BUILTIN(F_ArrayCreateExt)
{
    Result_NewArray(result);
    if (argc < 1) return;
    const int size = ZTGetInt32(args, 0);
    if (Refused(argc < 2 || !IsFunctionValue(&args[1]),
                "array_create_ext :: argument 1 is neither a method or a function"))
        return;
    ElementCall call(self, other, &args[1]);
    // Scripts can observe this order: for size 3 the function is called with 2, then 1, then 0. A
    // call that throws ends the loop before the next index.
    for (int i = size - 1; i >= 0 && !g_fDoExceptionUnwind; --i) {
        ZTRValue index(static_cast<double>(i));
        ZTRValue* values[1] = {&index};
        ZTRValue answer;
        call.Call(answer, values, 1);
        SET_RValue_Array(&result, &answer, nullptr, i);
    }
}

ZT_BUILTIN(F_ArrayCopy)
{
    if (Refused(argc != 5, "array_copy :: takes 5 arguments")) return;
    if (Refused(!IsArray(&args[0]), "array_copy :: argument 0 is not an array")) return;
    if (Refused(!IsArray(&args[2]), "array_copy :: argument 2 is not an array")) return;
    const int destIndex = ZTGetInt32(args, 1);
    const int srcIndex = ZTGetInt32(args, 3);
    const int length = ZTGetInt32(args, 4);
    RValue* destination = &args[0];
    RefDynamicArrayOfRValue* source = args[2].pRefArray;
    // From the end: a source element inside the destination is fetched again
    // after each write, wherever growth has moved it.
    for (int n = length - 1; n >= 0; --n) {
        // The sums are made in 64 bits, since two int arguments near their limits would overflow
        // an int. Positions outside the source are skipped one by one and do not end the copy.
        // With a source of length 3, srcIndex 1, destIndex 5 and length 4, positions 4 and 3 are
        // skipped, then 2 goes to 6 and 1 goes to 5.
        const int64_t from = int64_t{srcIndex} + n;
        if (from < 0 || from >= LengthOf(source)) continue;
        const int64_t to = int64_t{destIndex} + n;
        // A negative destination position is skipped without a report, as is one too large for the
        // int index the write takes.
        if (to < 0 || to > INT32_MAX) continue;
        SET_RValue_Array(destination, &source->m_Array[from], nullptr, static_cast<int>(to));
    }
}

ZT_BUILTIN(F_ArrayResize)
{
    if (ZTTooFewArgs(argc, 2)) return;
    RefDynamicArrayOfRValue* array = ArrayOf(&args[0]);
    if (Refused(array == nullptr, "array_resize :: argument 0 is not an array")) return;
    if (Refused((array->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) != 0, "Unable to resize an immutable array")) return;
    int size = ZTGetInt32(args, 1);
    if (size < 0) size = 0;  // an array has no negative length
    const int length = LengthOf(array);
    // Shrinking keeps the storage and lowers m_length. The elements cut off are released first,
    // and their slots are set to undefined so that no released reference stays behind in the
    // storage.
    if (size < length) {
        for (int i = size; i < length; ++i) {
            FREE_RValue(&array->m_Array[i]);
            SetUndefined(&array->m_Array[i]);
        }
        array->m_length = size;
        return;
    }
    Array_Grow(array, size);
}

ZT_BUILTIN(F_ArrayPush)
{
    RefDynamicArrayOfRValue* array = argc > 0 ? ArrayOf(&args[0]) : nullptr;
    if (Refused(array == nullptr, "array_push :: argument 0 is not an array")) return;
    OwnerScope owner(array);
    const int length = LengthOf(array);
    // args[1] belongs at the old length and the following values after it. With three values on a
    // length of 4, the writes go to 6, 5 and 4, so the first one sizes the array. A call with the
    // array alone writes nothing.
    for (int k = argc - 2; k >= 0; --k) SET_RValue_Array(&args[0], &args[k + 1], nullptr, length + k);
}

ZT_BUILTIN(F_ArrayPop)
{
    if (ZTTooFewArgs(argc, 1)) return;
    RefDynamicArrayOfRValue* array = ArrayOf(&args[0]);
    if (Refused(array == nullptr, "array_pop :: argument 0 is not an array")) return;
    const int length = LengthOf(array);
    // Popping an empty array is not reported and leaves result as it was.
    if (length == 0) return;
    RValue* last = &array->m_Array[length - 1];
    FREE_RValue(&result);
    // The copy must come before the free below, so that result holds its own reference when the
    // slot gives up its one.
    COPY_RValue(&result, last);
    FREE_RValue(last);
    SetUndefined(last);
    array->m_length = length - 1;
}

ZT_BUILTIN(F_ArrayInsert)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int index = ZTGetInt32(args, 1);
    if (Refused(index < 0, "array_insert :: base index cannot be negative")) return;
    RefDynamicArrayOfRValue* array = ArrayOf(&args[0]);
    if (Refused(array == nullptr, "array_insert :: argument 0 is not an array")) return;
    if (Refused((array->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) != 0, "Unable to resize an immutable array")) return;
    const int k = argc - 2;
    if (k <= 0) return;
    const int length = LengthOf(array);
    // An index past the end leaves a gap that counts towards the new length. With length 3 and two
    // values, index 5 gives 5 + 2 = 7, while index 1 gives 3 + 2 = 5. The sum is 64-bit so that a
    // large index cannot overflow it.
    const int64_t grown = int64_t{index > length ? index : length} + k;
    if (!Array_Grow(array, grown)) return;
    if (index < length) {
        // The tail moves as raw bytes, which keeps its reference counts right but leaves the same
        // references in the slots it came from. Those slots are overwritten with real 0 without a
        // free, since the writes below would otherwise release references that now belong to the
        // moved elements. The ranges can overlap, hence memmove.
        std::memmove(&array->m_Array[index + k], &array->m_Array[index],
                     sizeof(RValue) * static_cast<size_t>(length - index));
        for (int i = index; i < index + k; ++i) {
            array->m_Array[i].v64 = 0;
            array->m_Array[i].flags = 0;
            array->m_Array[i].kind = VALUE_REAL;
        }
    }
    OwnerScope owner(array);
    // The values go in from the last to the first, args[2] landing at index itself.
    for (int i = k - 1; i >= 0; --i) SET_RValue_Array(&args[0], &args[2 + i], nullptr, index + i);
}

ZT_BUILTIN(F_ArrayDelete)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int index = ZTGetInt32(args, 1);
    const int count = ZTGetInt32(args, 2);
    if (Refused(index < 0, "array_delete :: base index cannot be negative")) return;
    if (Refused(count < 0, "array_delete :: count delete cannot be negative")) return;
    RefDynamicArrayOfRValue* array = ArrayOf(&args[0]);
    if (Refused(array == nullptr, "array_delete :: argument 0 is not an array")) return;
    if (Refused((array->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) != 0, "Unable to resize an immutable array")) return;
    const int length = LengthOf(array);
    // An index equal to the length is accepted and then deletes nothing, because n comes out as 0.
    if (Refused(index > length, "array_delete :: index is not within the array bounds")) return;
    // Limits the count to what lies behind index, compared in this form so that index + count is
    // never computed and cannot overflow. With length 5, index 3 and count 10, n is 2.
    const int n = count < length - index ? count : length - index;
    if (n <= 0) return;
    // The deleted elements are released before the move overwrites them, or their references would
    // be lost.
    for (int i = index; i < index + n; ++i) FREE_RValue(&array->m_Array[i]);
    std::memmove(&array->m_Array[index], &array->m_Array[index + n],
                 sizeof(RValue) * static_cast<size_t>(length - index - n));
    // After the move the last n slots still hold bytes of elements that now live lower down, so
    // they are overwritten and not freed. With length 5, index 1 and count 2, slots 1 and 2 are
    // freed, 3 and 4 move to 1 and 2, slots 3 and 4 become 0, and the length drops to 3.
    for (int i = length - n; i < length; ++i) {
        array->m_Array[i].v64 = 0;
        array->m_Array[i].flags = 0;
        array->m_Array[i].kind = VALUE_REAL;
    }
    array->m_length = length - n;
}

ZT_BUILTIN(F_ArraySort)
{
    if (ZTTooFewArgs(argc, 2)) return;
    RefDynamicArrayOfRValue* array = ArrayOf(&args[0]);
    if (Refused(array == nullptr, "array_delete :: argument 0 is not an array")) return;
    int (*compare)(const void*, const void*);
    // A function takes precedence. Any other value is read as a bool, where true sorts ascending
    // and false descending.
    if (IsFunctionValue(&args[1])) {
        // The address of the argument is kept, so args has to stay in place until the sort is
        // done.
        g_pArraySortUserFunc = &args[1];
        g_pArraySortSelf = self;
        g_pArraySortOther = other;
        compare = CompareUserPtr;
    } else {
        compare = BOOL_RValue(&args[1]) ? CompareAscendingPtr : CompareDescendingPtr;
    }
    if (Refused((array->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) != 0, "Unable to resize an immutable array")) return;
    SortSnapshot snapshot(array);
    snapshot.Sort(compare);
    // A compare function that threw has left the order unfinished. The snapshot is then dropped
    // and the array keeps its elements as they were.
    if (!g_fDoExceptionUnwind) snapshot.StoreInto(array);
}

ZT_BUILTIN(F_ArrayFirst)
{
    if (ZTTooFewArgs(argc, 1)) return;
    RefDynamicArrayOfRValue* array = ArrayOf(&args[0]);
    if (Refused(!IsArray(&args[0]), "array_find_index :: argument 0 is not an array")) return;
    // An empty array is not an error, and result stays as it was.
    if (LengthOf(array) == 0) return;
    FREE_RValue(&result);
    COPY_RValue(&result, &array->m_Array[0]);
}

ZT_BUILTIN(F_ArrayLast)
{
    if (ZTTooFewArgs(argc, 1)) return;
    RefDynamicArrayOfRValue* array = ArrayOf(&args[0]);
    if (Refused(!IsArray(&args[0]), "array_find_index :: argument 0 is not an array")) return;
    const int length = LengthOf(array);
    // This check also keeps length - 1 below from becoming -1.
    if (length == 0) return;
    FREE_RValue(&result);
    COPY_RValue(&result, &array->m_Array[length - 1]);
}

ZT_BUILTIN(F_ArrayConcat)
{
    Result_NewArray(result);
    if (Refused(argc < 2, "array_concat :: needs at least 2 arguments to operate on")) return;
    // The first pass checks the arguments and adds up the lengths before anything is written. A
    // wrong argument therefore leaves result as an empty array and not half filled.
    int64_t total = 0;
    for (int i = 0; i < argc; ++i) {
        if (!IsArray(&args[i])) {
            ZTError("array_concat :: argument 0 is not an array");
            return;
        }
        total += LengthOf(args[i].pRefArray);
    }
    if (total == 0) return;
    if (!Array_Grow(result.pRefArray, total)) return;
    // position runs down from the total and is lowered before each write. For arrays of 2 and 3
    // elements, the second fills 4, 3 and 2, then the first fills 1 and 0.
    int64_t position = total;
    for (int i = argc - 1; i >= 0; --i) {
        RefDynamicArrayOfRValue* part = args[i].pRefArray;
        for (int j = LengthOf(part) - 1; j >= 0; --j)
            SET_RValue_Array(&result, &part->m_Array[j], nullptr, static_cast<int>(--position));
    }
}

ZT_BUILTIN(F_ArrayUnion)
{
    Result_NewArray(result);
    if (Refused(argc < 2, "array_union :: needs at least 2 arguments to operate on")) return;
    // Holds pointers into the argument arrays, so nothing is copied until the result is written.
    // The result is in ascending order and not in order of appearance: [3, 1] and [2, 3] give [1,
    // 2, 3].
    ValueSet set;
    for (int i = 0; i < argc; ++i) {
        if (!IsArray(&args[i])) {
            ZTError("array_union :: argument %d is not an array", i);
            return;
        }
        RefDynamicArrayOfRValue* part = args[i].pRefArray;
        for (int j = 0; j < LengthOf(part); ++j) set.insert(&part->m_Array[j]);
    }
    WriteSetToNewArray(result, set);
}

ZT_BUILTIN(F_ArrayIntersection)
{
    Result_NewArray(result);
    if (Refused(argc < 2, "array_intersection :: needs at least 2 arguments to operate on")) return;
    // For each distinct value, the number of arguments that contain it. A value belongs to the
    // result when this reaches argc.
    std::map<const RValue*, int, cmpRValue> counts;
    for (int i = 0; i < argc; ++i) {
        if (!IsArray(&args[i])) {
            ZTError("array_intersection :: argument %d is not an array", i);
            return;
        }
        RefDynamicArrayOfRValue* part = args[i].pRefArray;
        // A fresh set per argument makes repeats inside one array count once. For [1, 1, 2] and
        // [2, 3] the counts are 1 for the value 1, 2 for the value 2 and 1 for the value 3, so the
        // result is [2].
        ValueSet met;
        for (int j = 0; j < LengthOf(part); ++j) {
            const RValue* value = &part->m_Array[j];
            if (!met.insert(value).second) continue;
            ++counts[value];
        }
    }
    ValueSet common;
    for (const auto& [value, count] : counts)
        if (count == argc) common.insert(value);
    WriteSetToNewArray(result, common);
}

// ---------------------------------------------------------------------------
// Functional family

namespace {

// One call of the family: the array, the window of its arguments and the
// function with the built-in's own self and other.
struct Family {
    // Taken from args[0] without adding a reference of its own.
    RefDynamicArrayOfRValue* array = nullptr;
    Window window;
    ElementCall call;

    // visit(element, index) for each element of the window in order until it
    // returns false or a call threw (the exception unwinds to its catch).
    template <typename Visit> void Each(Visit&& visit)
    {
        ZTRValue element;
        // The number of visits is fixed when the window is opened. Elements a script adds
        // meanwhile do not extend it, and positions that have vanished are visited as 0 through
        // CopyElement.
        for (int k = 0; k < window.count && !g_fDoExceptionUnwind; ++k) {
            const int i = window.At(k);
            CopyElement(element, array, i);
            if (!visit(element, i)) return;
        }
    }
};

// Checks arguments 0 and 1 and reads the window that starts at offsetIndex;
// false after the report.
bool OpenFamily(Family& family, CInstance* self, CInstance* other, int argc, RValue* args, int offsetIndex,
                const char* name)
{
    if (argc < 1 || !IsArray(&args[0])) {
        ZTError("%s :: argument 0 is not an array", name);
        return false;
    }
    if (argc < 2 || !IsFunctionValue(&args[1])) {
        ZTError("%s :: argument 1 is neither a method or a function", name);
        return false;
    }
    family.array = args[0].pRefArray;
    // The window is computed after the array check, because it depends on the length.
    family.window = WindowOf(LengthOf(family.array), argc, args, offsetIndex);
    family.call = ElementCall(self, other, &args[1]);
    return true;
}

enum class SearchKind { FindIndex, Any, All };

void ArraySearch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args, SearchKind kind,
            const char* name)
{
    // The answer for no hit is set before the arguments are checked. An empty window and a refused
    // call therefore both give -1 for FindIndex, false for Any and true for All.
    if (kind == SearchKind::FindIndex)
        Result_SetReal(result, -1.0);
    else
        Result_SetBool(result, kind == SearchKind::All);
    Family family;
    if (!OpenFamily(family, self, other, argc, args, 2, name)) return;
    family.Each([&](const ZTRValue& element, int i) {
        const bool hit = family.call.Test(element, i);
        // All is settled by the first miss, the other two by the first hit. Returning false from
        // the visit ends the walk, so later elements cause no script call.
        if (kind == SearchKind::All) {
            if (!hit) Result_SetBool(result, false);
            return hit;
        }
        if (!hit) return true;
        // The result is the index in the array. With a negative count the walk goes downwards, so
        // the hit with the highest index in the window is the one reported.
        if (kind == SearchKind::FindIndex)
            Result_SetReal(result, i);
        else
            Result_SetBool(result, true);
        return false;
    });
}

// Keeps writing into a new array sized to the window once; Finish cuts off
// the slots that were not filled.
class GrowingResult {
public:
    // Sizing for the whole window up front means that appends do not grow the array. The
    // collecting callers append at most once per visit, so m_used stays within capacity.
    GrowingResult(RValue& result, int capacity) : m_result(result), m_used(0)
    {
        m_array = Result_NewArray(result);
        if (capacity > 0) Array_Grow(m_array, capacity);
    }
    void Append(const RValue* value) { SET_RValue_Array(&m_result, const_cast<RValue*>(value), nullptr, m_used++); }
    // Has to run after the last Append, since until then the array keeps the length of the whole
    // window. For a window of 5 with 2 values kept, slots 2 to 4 are released and the length
    // becomes 2.
    void Finish()
    {
        const int length = LengthOf(m_array);
        for (int i = m_used; i < length; ++i) {
            FREE_RValue(&m_array->m_Array[i]);
            SetUndefined(&m_array->m_Array[i]);
        }
        if (length > m_used) m_array->m_length = m_used;
    }

private:
    RValue& m_result;
    RefDynamicArrayOfRValue* m_array;
    int m_used;
};

// The new-array members of the family: keep(element, index, out) decides
// what goes into the result and whether the visit goes on.
template <typename Keep>
void CollectInto(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args, Keep&& keep)
{
    // A refused call or an empty window leaves this empty array as the result.
    Result_NewArray(result);
    Family family;
    if (!OpenFamily(family, self, other, argc, args, 2, "array_filter") || family.window.count == 0) return;
    GrowingResult collected(result, family.window.count);
    family.Each([&](const ZTRValue& element, int i) { return keep(family.call, element, i, collected); });
    // Also reached when a script call threw, because Each then simply returns, so the result is
    // cut to what was appended by that point.
    collected.Finish();
}

}  // namespace

ZT_BUILTIN(F_ArrayFindIndex) { ArraySearch(result, self, other, argc, args, SearchKind::FindIndex, "array_find_index"); }
ZT_BUILTIN(F_ArrayAny) { ArraySearch(result, self, other, argc, args, SearchKind::Any, "array_any"); }
ZT_BUILTIN(F_ArrayAll) { ArraySearch(result, self, other, argc, args, SearchKind::All, "array_all"); }

ZT_BUILTIN(F_ArrayForEach)
{
    Result_SetUndefined(result);
    Family family;
    if (!OpenFamily(family, self, other, argc, args, 2, "array_foreach")) return;
    family.Each([&](const ZTRValue& element, int i) {
        // What the function returns is thrown away, and the visit goes on whatever the value is.
        // Stopping early takes an exception.
        ZTRValue ignored;
        family.call.Call2(ignored, element, i);
        return true;
    });
}

ZT_BUILTIN(F_ArrayReduce)
{
    Family family;
    // The window arguments start at 3, after the initial value. An empty window returns here and
    // leaves result as it was.
    if (!OpenFamily(family, self, other, argc, args, 3, "array_reduce") || family.window.count == 0) return;
    // Without an initial value the first element starts the accumulator and is not visited.
    ZTRValue accumulator;
    bool first = argc < 3;
    if (!first) COPY_RValue(&accumulator, &args[2]);
    family.Each([&](const ZTRValue& element, int i) {
        // For [1, 2, 3] with an adding function and no initial value, 1 is taken over here without
        // a call. The calls are then (1, 2, 1) giving 3 and (3, 3, 2) giving 6, the last argument
        // being the index.
        if (first) {
            accumulator = element;
            first = false;
            return true;
        }
        ZTRValue position(static_cast<double>(i));
        ZTRValue* values[3] = {&accumulator, const_cast<ZTRValue*>(&element), &position};
        // The answer gets a value of its own because the accumulator is an argument of the same
        // call and must stay intact until the call returns.
        ZTRValue answer;
        family.call.Call(answer, values, 3);
        accumulator = answer;
        return true;
    });
    FREE_RValue(&result);
    COPY_RValue(&result, &accumulator);
}

ZT_BUILTIN(F_ArrayFilter)
{
    CollectInto(result, self, other, argc, args,
                [](ElementCall& call, const ZTRValue& element, int i, GrowingResult& kept) {
                    if (call.Test(element, i)) kept.Append(&element);
                    return true;
                });
}

ZT_BUILTIN(F_ArrayMap)
{
    CollectInto(result, self, other, argc, args,
                [](ElementCall& call, const ZTRValue& element, int i, GrowingResult& mapped) {
                    ZTRValue answer;
                    call.Call2(answer, element, i);
                    // Each visit appends, so the result has one entry per visited element, in
                    // visiting order. A negative count therefore gives the mapped values back to
                    // front.
                    mapped.Append(&answer);
                    return true;
                });
}

ZT_BUILTIN(F_ArrayCopyWhile)
{
    CollectInto(result, self, other, argc, args,
                [](ElementCall& call, const ZTRValue& element, int i, GrowingResult& copied) {
                    // The first miss ends the walk, unlike in array_filter: [1, 2, 5, 1] with a
                    // test for below 3 gives [1, 2].
                    if (!call.Test(element, i)) return false;
                    copied.Append(&element);
                    return true;
                });
}

ZT_BUILTIN(F_ArrayFilterExt)
{
    Result_SetReal(result, 0.0);
    Family family;
    if (!OpenFamily(family, self, other, argc, args, 2, "array_filter")) return;
    int written = 0;
    family.Each([&](const ZTRValue& element, int i) {
        // Kept elements are packed at the front of the window. written cannot exceed the number of
        // visits already made, so no store lands on an element still to be read. With [5, 1, 6, 2]
        // and a test for above 4, the array becomes [5, 6, 6, 2] and the result is 2. The length
        // is not changed, so the script needs the result to know where the kept part ends.
        if (family.call.Test(element, i)) StoreElement(family.array, family.window.At(written++), &element);
        return true;
    });
    result.val = written;
}

ZT_BUILTIN(F_ArrayMapExt)
{
    Result_SetReal(result, 0.0);
    Family family;
    if (!OpenFamily(family, self, other, argc, args, 2, "array_map_ext")) return;
    family.Each([&](const ZTRValue& element, int i) {
        ZTRValue answer;
        family.call.Call2(answer, element, i);
        // The answer replaces the element it was computed from. Later calls that look at the array
        // therefore see the elements before them already mapped.
        StoreElement(family.array, i, &answer);
        return true;
    });
    result.val = family.window.count;
}

ZT_BUILTIN(F_ArrayUnique)
{
    Result_NewArray(result);
    if (Refused(argc < 1 || !IsArray(&args[0]), "array_unique :: argument 0 is not an array")) return;
    RefDynamicArrayOfRValue* array = args[0].pRefArray;
    const Window w = WindowOf(LengthOf(array), argc, args, 1);
    ValueSet set;
    // No script runs between computing the window and reading it, so the indices can be used
    // without another length check.
    for (int k = 0; k < w.count; ++k) set.insert(&array->m_Array[w.At(k)]);
    WriteSetToNewArray(result, set);
}

ZT_BUILTIN(F_ArrayUniqueExt)
{
    Result_SetReal(result, 0.0);
    if (Refused(argc < 1 || !IsArray(&args[0]), "array_unique :: argument 0 is not an array")) return;
    RefDynamicArrayOfRValue* array = args[0].pRefArray;
    const Window w = WindowOf(LengthOf(array), argc, args, 1);
    ValueSet set;
    for (int k = 0; k < w.count; ++k) set.insert(&array->m_Array[w.At(k)]);
    // The set points into the slots that the loop below overwrites. Without these copies, a store
    // would release or replace values that are still waiting to be written.
    const ValueList distinct(set);
    // The distinct values go to the first visited positions in ascending order and the rest of the
    // window keeps its old contents. [3, 1, 3, 2] becomes [1, 2, 3, 2] with result 3. The length
    // stays the same.
    for (int k = 0; k < distinct.Size(); ++k) StoreElement(array, w.At(k), distinct.At(k));
    result.val = distinct.Size();
}

ZT_BUILTIN(F_ArrayReverse)
{
    Result_NewArray(result);
    if (Refused(argc < 1 || !IsArray(&args[0]), "array_reverse :: argument 0 is not an array")) return;
    RefDynamicArrayOfRValue* array = args[0].pRefArray;
    const Window w = WindowOf(LengthOf(array), argc, args, 1);
    if (w.count == 0) return;
    // The first visited element lands last, so the first write sizes the array.
    for (int k = 0; k < w.count; ++k)
        SET_RValue_Array(&result, &array->m_Array[w.At(k)], nullptr, w.count - 1 - k);
}

ZT_BUILTIN(F_ArrayReverseExt)
{
    Result_SetReal(result, 0.0);
    if (Refused(argc < 1 || !IsArray(&args[0]), "array_reverse_ext :: argument 0 is not an array")) return;
    RefDynamicArrayOfRValue* array = args[0].pRefArray;
    const Window w = WindowOf(LengthOf(array), argc, args, 1);
    // Swaps visit k with visit count - 1 - k up to the middle, so an odd count leaves its middle
    // element in place. For a window over indices 1 to 4, the pairs are 1 with 4 and 2 with 3.
    for (int k = 0; k < w.count / 2; ++k) {
        RValue& a = array->m_Array[w.At(k)];
        RValue& b = array->m_Array[w.At(w.count - 1 - k)];
        // The swap moves the values as they are, with no free or copy call. Each reference just
        // changes its slot, so the counts stay right.
        const RValue swap = a;
        a = b;
        b = swap;
    }
    result.val = w.count;
}
