/*
 * Exercises the runtime's array values through its read, write and element-address functions, then
 * the collector's marking and release of arrays, and last the native properties that answer the
 * same reads and writes with callbacks. The tests work on shared globals: the current array owner,
 * the copy-on-write switch, the out-of-range report and the table of live objects. A write
 * compares the current owner with the array's owner, so a test switches that global to act as a
 * second writer. The fixture sets these globals before each test and afterwards frees the objects
 * left in the table.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

namespace {

int g_ownerA, g_ownerB;  // owner identities: only their addresses matter

RValue Real(double d)
{
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

RValue Undefined()
{
    RValue v;
    SetUndefined(&v);
    return v;
}

// The returned value holds one reference to the new string. Storing it in an array adds another,
// so a caller that is done with its own copy has to call FREE_RValue.
RValue String(const char* text)
{
    RValue v = Undefined();
    ZTCreateString(&v, text);
    return v;
}

// A variable that holds a new array of the given reals, written by the current owner.
RValue ArrayOf(std::vector<double> elements)
{
    // The variable starts undefined and the first write turns it into an array. With an empty list
    // the loop does not run, so the result stays undefined and has no pRefArray to look at.
    RValue v = Undefined();
    for (size_t i = 0; i < elements.size(); ++i) {
        RValue e = Real(elements[i]);
        SET_RValue(&v, &e, nullptr, static_cast<int>(i));
    }
    return v;
}

// Reads element i through the interpreter's read path.
RValue Read(RValue* variable, int i)
{
    // What comes back may hold its own reference, as a string does, and the caller then has to
    // free it.
    RValue out = Undefined();
    GET_RValue(&out, variable, nullptr, i, false, false);
    return out;
}

double ReadReal(RValue* variable, int i)
{
    RValue out = Read(variable, i);
    // EXPECT does not stop the helper, so an element of another kind is reported and its val field
    // is still returned. The comparison at the caller may then fail as well.
    EXPECT_EQ(out.kind, VALUE_REAL) << "element " << i;
    return out.val;
}

class ArrayTest : public ::testing::Test {
protected:
    // Owner A is current when a test starts, so an array first written there belongs to A until
    // the test itself switches to B.
    void SetUp() override
    {
        g_CurrentArrayOwner = &g_ownerA;
        g_fCopyOnWriteEnabled = true;
        // The report is cleared because a test reads it after the access, and values left by an
        // earlier test would look like a fresh report.
        g_fIndexOutOfRange = 0;
        g_nIndexOutOfRange1 = g_nIndexOutOfRange2 = g_nMaxIndexRange1 = g_nMaxIndexRange2 = 0;
    }
    void TearDown() override
    {
        g_CurrentArrayOwner = nullptr;
        // One test switches copy-on-write off and does not switch it back itself.
        g_fCopyOnWriteEnabled = true;
        FreeEveryObject();
    }

    // Stands in for the collector at the end of a test. Counts never free
    // arrays, so array elements are cut before any array is deleted.
    static void FreeEveryObject()
    {
        // The first pass only cuts links between arrays. Releasing an array drops the references
        // of its elements, so with links in place an outer array could touch the count of an inner
        // one that was deleted earlier in slot order.
        for (int i = 0; i < g_slotObjects.m_capacity; ++i) {
            ZTObjectBase* object = g_slotObjects.m_slots[i];
            if (object == nullptr || object->m_kind != OBJECT_KIND_ARRAY) continue;
            auto* array = static_cast<RefDynamicArrayOfRValue*>(object);
            // Strings and other elements are left alone here, so that the release in the second
            // pass still drops their references.
            for (int k = 0; k < array->m_length; ++k)
                if (array->m_Array[k].kind == VALUE_ARRAY) SetUndefined(&array->m_Array[k]);
        }
        // Now that no array refers to another, the slots can be freed in any order.
        for (int i = 0; i < g_slotObjects.m_capacity; ++i)
            if (ZTObjectBase* object = g_slotObjects.m_slots[i]) ZTObjectBase::Free(object, false);
        ZTObjectBase::FreeAll();
    }
};

TEST_F(ArrayTest, WritingPastTheEndGrowsWithZeros)
{
    RValue a = Undefined();
    RValue five = Real(5);
    // The written index decides the length: index 5 gives 6 elements, of which 0 to 4 are filled
    // with the real 0.
    SET_RValue(&a, &five, nullptr, 5);

    ASSERT_EQ(a.kind, VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(a.pRefArray), 6);
    EXPECT_EQ(Array_GetRef(a.pRefArray), 1);
    EXPECT_EQ(Array_GetOwner(a.pRefArray), &g_ownerA);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadReal(&a, i), 0.0);
    EXPECT_EQ(ReadReal(&a, 5), 5.0);

    // A later write inside the length does not grow; a write further out grows once.
    RValue seven = Real(7);
    SET_RValue(&a, &seven, nullptr, 2);
    EXPECT_EQ(Array_GetLength(a.pRefArray), 6);
    // Index 9 lies past the length of 6, so the array grows to 10 and elements 6 to 8 are filled
    // in as zeros.
    SET_RValue(&a, &seven, nullptr, 9);
    EXPECT_EQ(Array_GetLength(a.pRefArray), 10);
    EXPECT_EQ(ReadReal(&a, 2), 7.0);
    EXPECT_EQ(ReadReal(&a, 8), 0.0);
}

// A first write far out takes a block that may have held other data (a pool
// block, a large block, one large enough for huge pages): everything below
// the written element reads as the real 0 all the same.
TEST_F(ArrayTest, AFirstWriteFarOutReadsZerosBelowItOverUsedMemory)
{
    for (int index : {3, 40, 5000, 300000}) {
        SCOPED_TRACE(index);
        // This is the size of the elements that the write below needs, for example 4 values for
        // index 3, which gives the allocator a chance to hand out the same block again.
        const size_t bytes = size_t(index + 1) * sizeof(RValue);
        void* used = MemoryManager::Alloc(bytes, __FILE__, __LINE__, false);
        ASSERT_NE(used, nullptr);
        // The pattern leaves no byte zero, so a field that the array code fails to set shows up in
        // the count below.
        std::memset(used, 0xA5, bytes);
        MemoryManager::Free(used);

        RValue a = Undefined();
        RValue nine = Real(9);
        SET_RValue(&a, &nine, nullptr, index);
        ASSERT_EQ(Array_GetLength(a.pRefArray), index + 1);
        int zeros = 0;
        // Matches are counted instead of checked one by one, so a fault over 300000 elements gives
        // one failure. Comparing v64 asks for all bits to be zero, which a negative zero would not
        // pass.
        for (int i = 0; i < index; ++i) zeros += a.pRefArray->m_Array[i].kind == VALUE_REAL && a.pRefArray->m_Array[i].v64 == 0 &&
                                                 a.pRefArray->m_Array[i].flags == 0;
        EXPECT_EQ(zeros, index);
        EXPECT_EQ(ReadReal(&a, index - 1), 0.0);
        EXPECT_EQ(ReadReal(&a, index), 9.0);
    }
}

TEST_F(ArrayTest, OutOfRangeReadsFillTheReport)
{
    RValue a = ArrayOf({1, 2, 3});
    RValue noArray = Undefined();
    noArray.kind = VALUE_ARRAY;  // an array kind that holds no array
    struct Case {
        RValue* variable;
        int index;
        int reportedLength;
    } const kCases[] = {{&a, -1, 3}, {&a, 3, 3}, {&a, 1000, 3}, {&noArray, 0, 0}};
    for (const auto& c : kCases) {
        g_fIndexOutOfRange = 0;
        // The output starts as a string, so a failed read that left it untouched would not pass
        // the checks for the real 0.
        RValue out = String("stale");
        EXPECT_FALSE(GET_RValue(&out, c.variable, nullptr, c.index, false, true)) << c.index;
        EXPECT_EQ(out.kind, VALUE_REAL);
        EXPECT_EQ(out.val, 0.0);
        EXPECT_EQ(g_fIndexOutOfRange, 1);
        EXPECT_EQ(g_nIndexOutOfRange1, c.index);
        // These accesses have one dimension, so the second index is reported as 0 and the second
        // length as -1.
        EXPECT_EQ(g_nIndexOutOfRange2, 0);
        EXPECT_EQ(g_nMaxIndexRange1, c.reportedLength);
        EXPECT_EQ(g_nMaxIndexRange2, -1);
    }
    // The read at index 1000 must not have grown the array, unlike a write at that index.
    EXPECT_EQ(Array_GetLength(a.pRefArray), 3);
    EXPECT_EQ(ReadReal(&a, 2), 3.0);
}

TEST_F(ArrayTest, NegativeWritesAreReportedAndWriteNothing)
{
    RValue a = ArrayOf({1, 2});
    RValue nine = Real(9);
    // The report takes the index as given, -3, together with the current length of 2. Nothing
    // wraps round to the end of the array.
    SET_RValue(&a, &nine, nullptr, -3);
    EXPECT_EQ(g_fIndexOutOfRange, 1);
    EXPECT_EQ(g_nIndexOutOfRange1, -3);
    EXPECT_EQ(g_nMaxIndexRange1, 2);
    EXPECT_EQ(Array_GetLength(a.pRefArray), 2);
    EXPECT_EQ(ARRAY_LVAL_RValue(&a, -1), nullptr);
}

TEST_F(ArrayTest, WholeVariableReadSharesTheArray)
{
    RValue a = ArrayOf({4});
    RValue copy = Undefined();
    // ARRAY_INDEX_NO_INDEX addresses the variable itself and not an element, so the result is the
    // same array with its count raised from 1 to 2.
    EXPECT_TRUE(GET_RValue(&copy, &a, nullptr, ARRAY_INDEX_NO_INDEX, false, false));
    ASSERT_EQ(copy.kind, VALUE_ARRAY);
    EXPECT_EQ(copy.pRefArray, a.pRefArray);
    EXPECT_EQ(Array_GetRef(a.pRefArray), 2);
}

TEST_F(ArrayTest, TwoDimensionalWriteCreatesRows)
{
    RValue grid = Undefined();
    RValue cell = Undefined();
    // With both flags true the read path prepares a nested write. The undefined grid becomes an
    // array of 3, element 2 becomes an array itself, and the cell receives a pointer to that
    // element.
    ASSERT_TRUE(GET_RValue(&cell, &grid, nullptr, 2, true, true));

    ASSERT_EQ(grid.kind, VALUE_ARRAY);
    RefDynamicArrayOfRValue* outer = grid.pRefArray;
    EXPECT_EQ(Array_GetLength(outer), 3);
    EXPECT_EQ(g_pArraySetContainer, outer);
    ASSERT_EQ(cell.kind, VALUE_PTR);
    // The pointer leads into the outer array's element storage, so it is good only while that
    // storage stays where it is; a write that grows the outer array may move it.
    auto* row = static_cast<RValue*>(cell.ptr);
    EXPECT_EQ(row, Array_GetEntry(outer, 2));
    ASSERT_EQ(row->kind, VALUE_ARRAY);

    RValue x = Real(8);
    SET_RValue(row, &x, nullptr, 1);
    EXPECT_EQ(Array_GetLength(row->pRefArray), 2);

    // Reading back through the outer array gives the row, and a plain read
    // forgets the write container.
    RValue rowCopy = Read(&grid, 2);
    ASSERT_EQ(rowCopy.kind, VALUE_ARRAY);
    EXPECT_EQ(ReadReal(&rowCopy, 1), 8.0);
    EXPECT_EQ(g_pArraySetContainer, nullptr);
}

TEST_F(ArrayTest, SharedArrayWrittenByAnotherOwnerIsCopiedFirst)
{
    RValue a = ArrayOf({1, 2, 3});
    RValue b = Undefined();
    // Assigning without an index shares the array, which brings the count to 2. Sharing and a
    // different owner together are what make the later write copy.
    SET_RValue(&b, &a, nullptr, ARRAY_INDEX_NO_INDEX);
    RefDynamicArrayOfRValue* shared = a.pRefArray;
    ASSERT_EQ(b.pRefArray, shared);
    ASSERT_EQ(Array_GetRef(shared), 2);

    g_CurrentArrayOwner = &g_ownerB;
    RValue nine = Real(9);
    // The copy comes before the growth: b gets its own array, which then goes from 3 to 6
    // elements, while the one that a holds keeps its length of 3 and falls back to count 1.
    SET_RValue(&b, &nine, nullptr, 5);

    ASSERT_NE(b.pRefArray, shared);
    EXPECT_EQ(Array_GetRef(shared), 1);
    EXPECT_EQ(Array_GetRef(b.pRefArray), 1);
    EXPECT_EQ(Array_GetOwner(b.pRefArray), &g_ownerB);
    EXPECT_EQ(Array_GetLength(shared), 3);
    EXPECT_EQ(ReadReal(&a, 0), 1.0);
    EXPECT_EQ(ReadReal(&b, 0), 1.0);
    EXPECT_EQ(ReadReal(&b, 5), 9.0);
}

TEST_F(ArrayTest, GrowingWriteThroughGetCopiesEvenAnUnsharedArray)
{
    RValue a = ArrayOf({1, 2});
    RefDynamicArrayOfRValue* original = a.pRefArray;
    g_CurrentArrayOwner = &g_ownerB;

    // Count 1: a plain element write by another owner writes in place.
    RValue five = Real(5);
    SET_RValue(&a, &five, nullptr, 0);
    EXPECT_EQ(a.pRefArray, original);
    EXPECT_EQ(ReadReal(&a, 0), 5.0);

    // A write with growth through the read path copies whenever the owners differ.
    RValue b = Undefined();
    SET_RValue(&b, &a, nullptr, ARRAY_INDEX_NO_INDEX);  // count 2, still owned by A
    RValue cell = Undefined();
    // Index 4 asks for 5 elements. The growth has to land in the copy, because the original is
    // still held by a and must stay at length 2.
    ASSERT_TRUE(GET_RValue(&cell, &b, nullptr, 4, true, true));
    ASSERT_NE(b.pRefArray, original);
    EXPECT_EQ(Array_GetOwner(b.pRefArray), &g_ownerB);
    EXPECT_EQ(Array_GetLength(b.pRefArray), 5);
    // The array the other variable holds neither changed nor grew.
    EXPECT_EQ(a.pRefArray, original);
    EXPECT_EQ(Array_GetLength(original), 2);
    EXPECT_EQ(Array_GetRef(original), 1);
}

TEST_F(ArrayTest, CopyOnWriteCanBeSwitchedOff)
{
    RValue a = ArrayOf({1});
    RValue b = Undefined();
    SET_RValue(&b, &a, nullptr, ARRAY_INDEX_NO_INDEX);
    g_fCopyOnWriteEnabled = false;
    g_CurrentArrayOwner = &g_ownerB;
    RValue two = Real(2);
    // The owners differ and the count is 2, which would copy with the switch on. With it off the
    // write goes to the shared array, so a reads 2 as well.
    SET_RValue(&b, &two, nullptr, 0);
    EXPECT_EQ(b.pRefArray, a.pRefArray);
    EXPECT_EQ(ReadReal(&a, 0), 2.0);
    // The element-address path has to obey the same switch, otherwise the slot would lie in a
    // fresh copy.
    RValue* slot = ARRAY_LVAL_RValue(&b, 0);
    EXPECT_EQ(slot, Array_GetEntry(a.pRefArray, 0));
}

TEST_F(ArrayTest, ElementCopiedFromTheSameArrayWhileItGrows)
{
    RValue a = Undefined();
    RValue text = String("kept");
    SET_RValue(&a, &text, nullptr, 0);
    // With the local reference gone, the array element is what keeps the string alive while the
    // storage moves.
    FREE_RValue(&text);
    RValue number = Real(42);
    SET_RValue(&a, &number, nullptr, 1);

    // The source elements live in the storage that the write reallocates.
    SET_RValue(&a, Array_GetEntry(a.pRefArray, 0), nullptr, 4000);
    SET_RValue(&a, Array_GetEntry(a.pRefArray, 1), nullptr, 9000);

    RValue copied = Read(&a, 4000);
    ASSERT_EQ(copied.kind, VALUE_STRING);
    EXPECT_STREQ(copied.pRefString->get(), "kept");
    FREE_RValue(&copied);
    EXPECT_EQ(ReadReal(&a, 9000), 42.0);
}

TEST_F(ArrayTest, AssigningAVariableIntoItsOwnElementKeepsTheOldValue)
{
    RValue v = String("before");
    // Source and target are the same variable. Turning it into an array discards the string it
    // held, so the old value has to be taken first; it ends up in element 1.
    SET_RValue(&v, &v, nullptr, 1);
    ASSERT_EQ(v.kind, VALUE_ARRAY);
    RValue element = Read(&v, 1);
    ASSERT_EQ(element.kind, VALUE_STRING);
    EXPECT_STREQ(element.pRefString->get(), "before");
    FREE_RValue(&element);
}

TEST_F(ArrayTest, ImmutableArraysRefuseWrites)
{
    RValue a = ArrayOf({1, 2});
    a.pRefArray->m_arrayFlags |= ARRAY_FLAG_IMMUTABLE;
    // The capture collects error messages while it is in scope, so the test can go on after an
    // error and compare the text.
    ZTErrorCapture capture;

    RValue three = Real(3);
    SET_RValue(&a, &three, nullptr, 0);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "Unable to write to immutable array");

    capture.clear();
    ARRAY_LVAL_RValue(&a, 1);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "Unable to write to immutable array");
}

TEST_F(ArrayTest, IndexingAndArgumentErrors)
{
    RValue number = Real(1);
    RValue unset = Real(0);
    // Only the kind is changed, so the error below depends on the kind and not on the stored
    // number.
    unset.kind = VALUE_UNSET;
    RValue a = ArrayOf({6, 7});
    ZTErrorCapture capture;

    RValue out = Undefined();
    GET_RValue(&out, &number, nullptr, 0, false, false);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "trying to index a variable which is not an array");

    capture.clear();
    EXPECT_EQ(ARRAY_RVAL_RValue(&unset, 0), nullptr);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "ARRAY argument is unset");

    capture.clear();
    // Unlike the unset value above, a value that is no array, an index past the end and a negative
    // index give a null pointer without any message.
    EXPECT_EQ(ARRAY_RVAL_RValue(&number, 0), nullptr);
    EXPECT_EQ(ARRAY_RVAL_RValue(&a, 2), nullptr);
    EXPECT_EQ(ARRAY_RVAL_RValue(&a, -1), nullptr);
    ASSERT_NE(ARRAY_RVAL_RValue(&a, 1), nullptr);
    EXPECT_EQ(ARRAY_RVAL_RValue(&a, 1)->val, 7.0);
    EXPECT_TRUE(capture.messages().empty());
}

TEST_F(ArrayTest, AbsurdIndicesAreRefusedBeforeAllocating)
{
    RValue a = ArrayOf({1});
    RValue one = Real(1);
    ZTErrorCapture capture;

    // The length would be the index plus one, which does not fit in an int for INT_MAX. The index
    // has to be refused before that sum is used.
    SET_RValue(&a, &one, nullptr, INT_MAX);
    EXPECT_EQ(Array_GetLength(a.pRefArray), 1);
    EXPECT_EQ(capture.messages().size(), 1u);

    capture.clear();
    // Here the length would be exactly INT_MAX, which still fits in an int, so a check for
    // overflow alone would let it through.
    EXPECT_EQ(ARRAY_LVAL_RValue(&a, INT_MAX - 1), nullptr);
    EXPECT_EQ(capture.messages().size(), 1u);

    capture.clear();
    RValue cell = Undefined();
    // The growing read refuses as well, and it also leaves the index in the out-of-range report.
    EXPECT_FALSE(GET_RValue(&cell, &a, nullptr, 1 << 30, true, true));
    EXPECT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(Array_GetLength(a.pRefArray), 1);
    EXPECT_EQ(g_nIndexOutOfRange1, 1 << 30);

    // A large but sane index still grows the array.
    capture.clear();
    EXPECT_NE(ARRAY_LVAL_RValue(&a, 100000), nullptr);
    EXPECT_EQ(Array_GetLength(a.pRefArray), 100001);
    EXPECT_TRUE(capture.messages().empty());
}

TEST_F(ArrayTest, LvalMakesArraysAndCopiesSharedOnes)
{
    RValue v = Real(3);
    // Asking for the address of an element turns the real into an array. Index 2 gives length 3,
    // and the slot points at the last element.
    RValue* slot = ARRAY_LVAL_RValue(&v, 2);
    ASSERT_EQ(v.kind, VALUE_ARRAY);
    EXPECT_EQ(Array_GetOwner(v.pRefArray), &g_ownerA);
    EXPECT_EQ(Array_GetLength(v.pRefArray), 3);
    EXPECT_EQ(slot, Array_GetEntry(v.pRefArray, 2));

    RValue w = Undefined();
    SET_RValue(&w, &v, nullptr, ARRAY_INDEX_NO_INDEX);
    RefDynamicArrayOfRValue* shared = v.pRefArray;
    g_CurrentArrayOwner = &g_ownerB;
    // The caller could write through the returned pointer, so the copy has to be made when the
    // address is handed out, even though nothing is written here.
    ARRAY_LVAL_RValue(&w, 0);
    EXPECT_NE(w.pRefArray, shared);
    EXPECT_EQ(Array_GetRef(shared), 1);
    // Count 1 now: a second write by the same owner stays in place.
    RefDynamicArrayOfRValue* mine = w.pRefArray;
    ARRAY_LVAL_RValue(&w, 1);
    EXPECT_EQ(w.pRefArray, mine);
}

TEST_F(ArrayTest, CopyAndUnrefSharesElementReferences)
{
    EXPECT_EQ(CopyRefArrayAndUnref(nullptr, &g_ownerA), nullptr);

    RValue a = Undefined();
    RValue text = String("shared");
    SET_RValue(&a, &text, nullptr, 0);
    RValue inner = ArrayOf({1});
    SET_RValue(&a, &inner, nullptr, 1);
    ASSERT_EQ(text.pRefString->m_refCount, 2);
    ASSERT_EQ(Array_GetRef(inner.pRefArray), 2);
    // The copy gives up one reference to its source. This extra one brings the count to 2, so the
    // source is left at 1 with a as its holder.
    Array_IncRef(a.pRefArray);  // a second holder

    // The copy is shallow: both arrays refer to the same string and the same inner array. Each of
    // those goes from 2 references to 3, one for the local value and one for each array.
    RefDynamicArrayOfRValue* copy = CopyRefArrayAndUnref(a.pRefArray, &g_ownerB);
    EXPECT_EQ(Array_GetRef(copy), 1);
    EXPECT_EQ(Array_GetOwner(copy), &g_ownerB);
    EXPECT_EQ(Array_GetLength(copy), 2);
    EXPECT_EQ(Array_GetRef(a.pRefArray), 1);
    EXPECT_EQ(Array_GetEntry(copy, 0)->pRefString, text.pRefString);
    EXPECT_EQ(text.pRefString->m_refCount, 3);
    EXPECT_EQ(Array_GetEntry(copy, 1)->pRefArray, inner.pRefArray);
    EXPECT_EQ(Array_GetRef(inner.pRefArray), 3);
    FREE_RValue(&text);
}

TEST_F(ArrayTest, CountNeverDropsBelowZero)
{
    RefDynamicArrayOfRValue* array = ARRAY_RefAlloc();
    EXPECT_EQ(Array_GetRef(array), 1);
    EXPECT_EQ(Array_GetOwner(array), nullptr);
    Array_DecRef(array);
    // The first call brings the count from 1 to 0 and the second must leave it there. Reaching 0
    // does not free the array, so it can still be used below.
    Array_DecRef(array);
    EXPECT_EQ(Array_GetRef(array), 0);
    Array_SetOwner(array);
    EXPECT_EQ(Array_GetOwner(array), &g_ownerA);
    g_CurrentArrayOwner = &g_ownerB;
    Array_SetOwner(array);  // keeps its first owner
    EXPECT_EQ(Array_GetOwner(array), &g_ownerA);
}

TEST_F(ArrayTest, OwnerRecordRestoresTheCallersOwner)
{
    try {
        // The record keeps the owner that is current when it is built. The exception leaves the
        // block early, so the owner can only come back through the record's destructor during
        // unwinding.
        SZTArrayOwner saved;
        g_CurrentArrayOwner = &g_ownerB;
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(g_CurrentArrayOwner, &g_ownerA);
}

// --- collector hooks

TEST_F(ArrayTest, MarkingQueuesTheObjectsItsElementsHold)
{
    RValue a = ArrayOf({1});
    RValue inner = ArrayOf({2});
    SET_RValue(&a, &inner, nullptr, 1);
    RValue text = String("not an object");
    SET_RValue(&a, &text, nullptr, 2);
    FREE_RValue(&text);

    // Advancing the counter makes marks from earlier passes out of date, so the array counts as
    // unmarked at the first call.
    ++ZTObjectBase::ms_currentCounter;  // a new marking pass
    const int queuedBefore = g_numGCRefs;
    EXPECT_TRUE(a.pRefArray->Mark4GC(nullptr, 0));
    // Of the three elements only the inner array is queued; the real and the string are not
    // objects for the collector to visit.
    EXPECT_EQ(g_numGCRefs - queuedBefore, 1);
    EXPECT_FALSE(a.pRefArray->Mark4GC(nullptr, 0));  // already marked in this pass
    EXPECT_EQ(g_numGCRefs - queuedBefore, 1);
    // The queue still refers to the inner array, which teardown frees, so it is emptied here.
    ResetGCRefs();
}

using ArrayReleaseTest = ArrayTest;

TEST_F(ArrayReleaseTest, FreeThreadDefersCountedElementsAndTheArray)
{
    RValue a = Undefined();
    RValue text = String("deferred");
    SET_RValue(&a, &text, nullptr, 0);
    RValue inner = ArrayOf({1});
    SET_RValue(&a, &inner, nullptr, 1);
    RValue number = Real(3);
    SET_RValue(&a, &number, nullptr, 2);
    RefDynamicArrayOfRValue* array = a.pRefArray;
    RValue* storage = array->m_Array;
    // Once its slot is given up, the teardown no longer finds this array, which the test deletes
    // itself further down.
    g_slotObjects.freeSlot(array->m_slot);  // cut off, as the collector does first
    array->m_slot = -1;

    GCContext context;
    array->ThreadFree(false, &context);

    // A length of 0 keeps the later delete from releasing the elements a second time, while the
    // storage is still there for the deferred pointers.
    EXPECT_EQ(array->m_length, 0);
    ASSERT_EQ(context.m_decRefCount, 2);
    EXPECT_EQ(context.m_ppDecRef[0], &storage[0]);
    EXPECT_EQ(context.m_ppDecRef[1], &storage[1]);
    EXPECT_FALSE(context.m_pDecRefFreeCell[0]);  // element storage is no value cell
    EXPECT_EQ(text.pRefString->m_refCount, 2);  // not dropped on this thread
    EXPECT_EQ(Array_GetRef(inner.pRefArray), 2);
    // The number holds no reference, so it is cleared at once and does not enter the deferred
    // list.
    EXPECT_EQ(storage[2].kind, VALUE_UNDEFINED);
    ASSERT_EQ(context.m_arraysCount, 1);
    EXPECT_EQ(context.m_ppArraysToFree[0], array);

    // What the main thread and the next batch then do.
    for (int i = 0; i < context.m_decRefCount; ++i) {
        // The deferred pointers lead into the array's storage, so the references have to be
        // dropped before the array is deleted.
        FREE_RValue(context.m_ppDecRef[i]);
        SetUndefined(context.m_ppDecRef[i]);
    }
    delete array;
    EXPECT_EQ(text.pRefString->m_refCount, 1);
    EXPECT_EQ(Array_GetRef(inner.pRefArray), 1);
    FREE_RValue(&text);
}

TEST_F(ArrayReleaseTest, MainThreadReleaseDropsElementsAtOnce)
{
    RValue a = Undefined();
    RValue text = String("dropped");
    SET_RValue(&a, &text, nullptr, 0);
    ASSERT_EQ(text.pRefString->m_refCount, 2);

    // The array is gone after this call, and a still carries its old pointer, so the rest of the
    // test looks only at the string.
    ZTObjectBase::Free(a.pRefArray, false);
    EXPECT_EQ(text.pRefString->m_refCount, 1);
    // Nothing may be left in the shared context, because a release on the main thread drops its
    // references directly.
    EXPECT_EQ(g_GCContext.m_decRefCount, 0);
    EXPECT_EQ(g_GCContext.m_arraysCount, 0);
    FREE_RValue(&text);
}

// --- native properties

struct PropertyCall {
    CInstance* self;
    CInstance* other;
    int argc;
    std::vector<RValue> args;
};
std::vector<PropertyCall> g_propertyCalls;

// Answers with 100 plus the index it was given, so the result itself shows which index arrived:
// index 3 gives 103.
ZTRValue& RecordingGetter(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    auto** values = reinterpret_cast<RValue**>(args);
    g_propertyCalls.push_back({self, other, argc, {*values[0]}});
    RValue* out = reinterpret_cast<RValue*>(&result);
    // The result may come in holding a counted value, which is released before it is overwritten.
    FREE_RValue(out);
    *out = Real(100 + static_cast<double>(values[0]->v64));
    return result;
}

// Two values arrive although argc is 1: the new value in args[0] and the index in args[1]. Reading
// args[1] relies on that convention, so argc must not be used as a bound here.
ZTRValue& RecordingSetter(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    auto** values = reinterpret_cast<RValue**>(args);
    g_propertyCalls.push_back({self, other, argc, {*values[0], *values[1]}});
    return result;
}

class PropertyTest : public ArrayTest {
protected:
    void SetUp() override
    {
        ArrayTest::SetUp();
        g_propertyCalls.clear();
        // Two separate objects let a test tell the caller's self from the self bound to a
        // property. Both sit in the object table, so the base teardown frees them.
        m_self = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        m_bound = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    }
    ZTObjectBase* m_self = nullptr;
    ZTObjectBase* m_bound = nullptr;
};

TEST_F(PropertyTest, CreatedPropertyHoldsSelfGetterAndSetter)
{
    ZTObjectBase* property = CreateProperty(m_bound, RecordingGetter, RecordingSetter);
    EXPECT_EQ(property->m_kind, OBJECT_KIND_PROPERTY);
    EXPECT_STREQ(property->m_class, "Property");
    EXPECT_EQ(property->m_flags, 1u);
    EXPECT_EQ(property->m_pPrototype, nullptr);
    for (int i = 0; i < 3; ++i) {
        RValue* cell = property->InternalReadZTVar(i);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->kind, VALUE_PTR);
        EXPECT_EQ(cell->flags, 0u);
    }
    // Cell 0 holds the bound self, which decides later whether a call uses it or falls back to the
    // caller's.
    EXPECT_EQ(property->InternalReadZTVar(0)->ptr, m_bound);

    RValue v = Undefined();
    RValue_AssignProperty(&v, nullptr, RecordingGetter, nullptr);
    EXPECT_EQ(v.kind, VALUE_OBJECT);
    EXPECT_EQ(v.flags, 0u);
    EXPECT_EQ(v.pObj->m_kind, OBJECT_KIND_PROPERTY);
}

TEST_F(PropertyTest, ReadCallsTheGetterOnceWithTheIndex)
{
    RValue property = Undefined();
    // No self is bound, so the getter must receive the one the caller passes, both as self and as
    // other.
    RValue_AssignProperty(&property, nullptr, RecordingGetter, RecordingSetter);

    RValue out = Undefined();
    EXPECT_TRUE(GET_RValue(&out, &property, m_self, ARRAY_INDEX_NO_INDEX, false, false));
    ASSERT_EQ(g_propertyCalls.size(), 1u);
    const PropertyCall& call = g_propertyCalls[0];
    EXPECT_EQ(reinterpret_cast<ZTObjectBase*>(call.self), m_self);
    EXPECT_EQ(call.other, call.self);
    EXPECT_EQ(call.argc, 1);
    EXPECT_EQ(call.args[0].kind, VALUE_INT64);
    EXPECT_EQ(call.args[0].v64, ARRAY_INDEX_NO_INDEX);
    EXPECT_EQ(out.val, 100.0 + ARRAY_INDEX_NO_INDEX);

    // An array element holding a property passes the element's index; a
    // bound self wins over the caller's.
    g_propertyCalls.clear();
    RValue a = Undefined();
    RValue bound = Undefined();
    RValue_AssignProperty(&bound, m_bound, RecordingGetter, RecordingSetter);
    SET_RValue(&a, &bound, nullptr, 3);
    // The element at index 3 holds the property, so the read first finds the element and then
    // calls its getter with that same index. The bound object takes precedence over m_self.
    EXPECT_TRUE(GET_RValue(&out, &a, m_self, 3, false, false));
    ASSERT_EQ(g_propertyCalls.size(), 1u);
    EXPECT_EQ(reinterpret_cast<ZTObjectBase*>(g_propertyCalls[0].self), m_bound);
    EXPECT_EQ(g_propertyCalls[0].args[0].v64, 3);
    EXPECT_EQ(out.val, 103.0);
}

TEST_F(PropertyTest, WriteCallsTheSetterWithValueAndIndex)
{
    RValue property = Undefined();
    RValue_AssignProperty(&property, m_bound, RecordingGetter, RecordingSetter);
    RValue value = Real(12);

    // The index goes to the setter as an argument. The variable must not be turned into an array
    // of 5 elements, as an undefined variable would be.
    SET_RValue(&property, &value, m_self, 4);
    ASSERT_EQ(g_propertyCalls.size(), 1u);
    const PropertyCall& call = g_propertyCalls[0];
    EXPECT_EQ(reinterpret_cast<ZTObjectBase*>(call.self), m_bound);
    EXPECT_EQ(call.other, call.self);
    EXPECT_EQ(call.argc, 1);
    EXPECT_EQ(call.args[0].val, 12.0);
    EXPECT_EQ(call.args[1].kind, VALUE_INT64);
    EXPECT_EQ(call.args[1].v64, 4);
    // The variable still holds the property.
    EXPECT_EQ(property.kind, VALUE_OBJECT);

    // Without an index the setter runs too.
    SET_RValue(&property, &value, m_self, ARRAY_INDEX_NO_INDEX);
    EXPECT_EQ(g_propertyCalls.size(), 2u);
}

TEST_F(PropertyTest, MissingGetterSetterOrSelfRaiseErrors)
{
    RValue noGetter = Undefined(), noSetter = Undefined(), unbound = Undefined();
    RValue_AssignProperty(&noGetter, m_bound, nullptr, RecordingSetter);
    RValue_AssignProperty(&noSetter, m_bound, RecordingGetter, nullptr);
    RValue_AssignProperty(&unbound, nullptr, RecordingGetter, RecordingSetter);
    RValue value = Real(1);
    RValue out = Undefined();
    ZTErrorCapture capture;

    // The first two calls have a self available, so the missing callback is the only cause of the
    // error. The next two have both callbacks but no self, neither bound nor passed.
    GET_RValue_Property(&out, &noGetter, m_self, 0);
    SET_RValue_Property(&noSetter, &value, m_self, 0);
    GET_RValue_Property(&out, &unbound, nullptr, 0);
    SET_RValue_Property(&unbound, &value, nullptr, 0);

    const std::vector<std::string> expected = {
        "Unable to get property", "Unable to set property", "Dynamically bound property called with NULL self",
        "Dynamically bound property called with NULL self"};
    // Comparing the whole list checks the order of the messages too, and that each call raises
    // exactly one.
    EXPECT_EQ(capture.messages(), expected);
    EXPECT_TRUE(g_propertyCalls.empty());
}

}  // namespace
