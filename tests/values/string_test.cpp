/*
 * Pins down who owns what when values share memory: the counts on text records and arrays, the
 * flag that lets a pointer value destroy its target, and the pool and nursery blocks underneath.
 * The tests copy and release values step by step and check the counts in between. Freed memory is
 * left to the sanitizer and leak checker, so a lost release shows up as their report, not as a
 * failed EXPECT.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/MemoryManager.h"
#include "value_test_support.h"

namespace {

// A target of an owning pointer value that counts its destruction.
struct Owned : RValueOwnedTarget {
    explicit Owned(int* counter) : m_counter(counter) {}
    ~Owned() override { ++*m_counter; }
    int* m_counter;
};

}  // namespace

TEST(SharedString, LastOfThreeReleasesFreesTheText)
{
    RValue a = Str("shared");
    RValue b, c;
    COPY_RValue(&b, &a);
    COPY_RValue(&c, &a);
    RefString* record = a.pRefString;
    ASSERT_EQ(record, b.pRefString);
    EXPECT_EQ(record->m_refCount, 3);
    EXPECT_EQ(record->size(), 6);
    EXPECT_FALSE(record->isConst());

    FREE_RValue(&a);
    EXPECT_EQ(a.pRefString, nullptr);
    FREE_RValue(&b);
    EXPECT_EQ(record->m_refCount, 1);
    EXPECT_STREQ(c.pRefString->get(), "shared");
    FREE_RValue(&c);  // frees text and record; the sanitizer checks both
}

TEST(SharedString, ConstantTextOutlivesItsRecord)
{
    static const char kLiteral[] = "literal";
    RValue v = Int(0, VALUE_UNDEFINED);
    v.flags = 5;
    ZTConstString(&v, kLiteral);
    EXPECT_EQ(v.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_EQ(v.flags, 5u);
    // Compares addresses: the value must point at the literal itself, not at a copy.
    EXPECT_EQ(v.pRefString->get(), kLiteral);
    EXPECT_TRUE(v.pRefString->isConst());
    EXPECT_EQ(v.pRefString->size(), 7);
    FREE_RValue(&v);  // freeing the literal would be a sanitizer error
    EXPECT_STREQ(kLiteral, "literal");

    RValue none = Int(0, VALUE_UNDEFINED);
    ZTConstString(&none, nullptr);
    EXPECT_EQ(none.pRefString->m_size, 0);
    FREE_RValue(&none);
}

TEST(SharedString, MakersSetFlagsAndReleaseAsTheySay)
{
    RValue v = Str("old");
    v.flags = 3;
    ZTCreateString(&v, "new");  // releases "old" (the leak checker sees it) and clears flags
    EXPECT_STREQ(v.pRefString->get(), "new");
    EXPECT_EQ(v.flags, 0u);
    // The argument points into the old text, so it has to be copied before the old record is
    // released.
    ZTCreateString(&v, v.pRefString->get() + 1);  // text from the content being replaced
    EXPECT_STREQ(v.pRefString->get(), "ew");
    FREE_RValue(&v);

    RValue w = Int(0, VALUE_UNDEFINED);
    w.flags = 3;
    ZTSetString(&w, static_cast<const char*>(nullptr));
    EXPECT_EQ(w.flags, 3u);
    EXPECT_EQ(w.pRefString->get(), nullptr);
    EXPECT_EQ(w.pRefString->m_size, 0);
    FREE_RValue(&w);
}

TEST(SharedString, ValueFromAKeptRecordNeverFreesItsText)
{
    static const char kCaption[] = "caption";
    // The test holds its own reference to each record and gives it back with dec() at the end,
    // after the values are gone.
    RefString* constant = RefString::CreateConst(kCaption);
    RefString* owned = RefString::Create("last error");

    RValue a = Int(0, VALUE_UNDEFINED), b = Int(0, VALUE_UNDEFINED);
    ZTSetString(&a, constant);
    ZTCreateString(&b, owned);
    EXPECT_EQ(a.pRefString->get(), kCaption);  // constant text is shared
    EXPECT_NE(b.pRefString->get(), owned->get());  // owned text is copied
    EXPECT_STREQ(b.pRefString->get(), "last error");
    FREE_RValue(&a);
    FREE_RValue(&b);
    EXPECT_STREQ(owned->get(), "last error");

    // A value made from the record it already holds.
    RValue c = Int(0, VALUE_UNDEFINED);
    ZTSetString(&c, owned);
    ZTCreateString(&c, c.pRefString);
    EXPECT_STREQ(c.pRefString->get(), "last error");
    FREE_RValue(&c);

    constant->dec();
    owned->dec();
}

TEST(TextHelpers, AddStringAndStrnlen)
{
    char* both = ZTHVL_AddString("ab", "cd");
    // One null side yields a fresh copy of the other, so all three results are freed; two nulls
    // yield null.
    char* left = ZTHVL_AddString(nullptr, "cd");
    char* right = ZTHVL_AddString("ab", nullptr);
    EXPECT_STREQ(both, "abcd");
    EXPECT_STREQ(left, "cd");
    EXPECT_STREQ(right, "ab");
    EXPECT_EQ(ZTHVL_AddString(nullptr, nullptr), nullptr);
    ZTFree(both);
    ZTFree(left);
    ZTFree(right);

    EXPECT_EQ(ZTStrDup(nullptr), nullptr);
    EXPECT_EQ(ZTstrnlen("abc\0def", 7), 3u);
    EXPECT_EQ(ZTstrnlen("abcdef", 4), 4u);
}

TEST(ValueCopy, ArraysCountAndTakeTheCurrentOwner)
{
    // Only the addresses matter; they serve as two distinct owner marks.
    int ownerA = 0, ownerB = 0;
    SZTArrayOwner saved;
    g_CurrentArrayOwner = &ownerA;

    RValue a = Array({Real(1)});
    RefDynamicArrayOfRValue* array = a.pRefArray;
    EXPECT_EQ(Array_GetOwner(array), nullptr);

    RValue b;
    COPY_RValue(&b, &a);
    EXPECT_EQ(b.pRefArray, array);
    EXPECT_EQ(Array_GetRef(array), 2);
    // Copying stamped the array with the owner current at that moment; building it had left none.
    EXPECT_EQ(Array_GetOwner(array), &ownerA);

    g_CurrentArrayOwner = &ownerB;
    FREE_RValue(&b);
    EXPECT_EQ(Array_GetRef(array), 1);
    EXPECT_EQ(Array_GetOwner(array), &ownerA);  // an owned array keeps its owner
    EXPECT_EQ(b.pRefArray, array);              // the payload is left as it was

    Dispose(&a);
}

TEST(ValueCopy, DeepCopyMakesANewArrayAndUnrefsTheSource)
{
    int owner = 0;
    SZTArrayOwner saved;
    g_CurrentArrayOwner = &owner;

    RValue text = Str("x");
    RValue held;
    COPY_RValue(&held, &text);
    RValue a = Array({held, Int32(4)});
    RValue keep;
    COPY_RValue(&keep, &a);  // count 2 so the deep copy's drop leaves one
    RValue d;
    // The deep copy also drops one reference on its source, here from 2 to 1. Without keep the
    // count would reach 0.
    DEEP_COPY_RValue(&d, &a);
    ASSERT_NE(d.pRefArray, a.pRefArray);
    EXPECT_EQ(Array_GetRef(a.pRefArray), 1);
    EXPECT_EQ(Array_GetRef(d.pRefArray), 1);
    EXPECT_EQ(Array_GetOwner(d.pRefArray), &owner);
    EXPECT_EQ(Array_GetEntry(d.pRefArray, 0)->pRefString, text.pRefString);
    // The three holders are text, the element in a and the element in d: a deep copy duplicates
    // the array but shares the strings in it.
    EXPECT_EQ(text.pRefString->m_refCount, 3);
    EXPECT_EQ(Array_GetEntry(d.pRefArray, 1)->v32, 4);

    RValue s;
    DEEP_COPY_RValue(&s, &text);
    EXPECT_EQ(s.pRefString, text.pRefString);
    FREE_RValue(&s);

    FREE_RValue(&keep);
    Dispose(&d);
    Dispose(&a);
    FREE_RValue(&text);
}

TEST(ValueRelease, OwningPointerDestroysItsTarget)
{
    int destroyed = 0;
    RValue owning = Int(0, VALUE_PTR);
    owning.ptr = static_cast<RValueOwnedTarget*>(new Owned(&destroyed));
    owning.flags = RVALUE_FLAG_OWNED;
    FREE_RValue(&owning);  // pointers are not reference kinds: the inline release skips them
    EXPECT_EQ(destroyed, 0);
    FREE_RValue__Pre(&owning);
    EXPECT_EQ(destroyed, 1);
    // A second release must find nothing to destroy, or the target would be deleted twice.
    FREE_RValue__Pre(&owning);
    EXPECT_EQ(destroyed, 1);

    // This target lives on the stack, so a release that deleted it would be an error; without the
    // owned flag it is left alone.
    Owned borrowed(&destroyed);
    RValue plain = Int(0, VALUE_PTR);
    plain.ptr = static_cast<RValueOwnedTarget*>(&borrowed);
    FREE_RValue__Pre(&plain);
    EXPECT_EQ(destroyed, 1);
}

TEST(Nursery, GrowsByHalvesAndKeepsTheLargestFrame)
{
    NurseryReset();
    NurseryState start = NurseryGetState();
    // The sizes below hold only from an empty start, and the nursery's state is shared by the
    // whole program.
    if (start.baseSize != 0) GTEST_SKIP() << "the nursery was used before this test";

    char* first = static_cast<char*>(NurseryAlloc(100));
    std::memset(first, 'a', 100);
    NurseryState s = NurseryGetState();
    EXPECT_EQ(s.overflowBlocks, 1);
    // With no base block, 100 bytes get a block of 100 plus half, 150, which leaves 50 free.
    EXPECT_EQ(s.targetSize, 150u);
    EXPECT_EQ(s.freeBytes, 50u);
    char* next = static_cast<char*>(NurseryAlloc(50));  // the rest of the same block
    EXPECT_EQ(next, first + 100);
    std::memset(next, 'b', 50);

    NurseryReset();
    s = NurseryGetState();
    // The reset turns the target into the base block and drops the overflow block, so the next
    // frame of that size fits in one piece.
    EXPECT_EQ(s.baseSize, 150u);
    EXPECT_EQ(s.freeBytes, 150u);
    EXPECT_EQ(s.overflowBlocks, 0);

    std::memset(NurseryAlloc(200), 'c', 200);
    // 200 does not fit in 150, and half again 150 is 225, which is enough.
    EXPECT_EQ(NurseryGetState().targetSize, 225u);
    NurseryReset();
    EXPECT_EQ(NurseryGetState().baseSize, 225u);

    // A request beyond half again the target sets the target from the request.
    std::memset(NurseryAlloc(400), 'd', 400);
    // Half again 225 is 337, less than 400, so the target becomes 400 plus half, 600.
    EXPECT_EQ(NurseryGetState().targetSize, 600u);
    NurseryReset();
    EXPECT_EQ(NurseryGetState().baseSize, 600u);
    NurseryReset();
    EXPECT_EQ(NurseryGetState().baseSize, 600u);  // never shrinks
    NurseryCheck();
}

// The test programs run with the pools on, as the program does: values and
// their texts and arrays are small pool blocks, not headed large blocks.
TEST(ValueMemory, StringsAndArraysLiveInPoolBlocks)
{
    RValue text = Str("pooled");
    EXPECT_EQ(bucketSize(text.pRefString), 16);
    // Six letters and the terminator need 7 bytes, which the pool rounds up to 8.
    EXPECT_EQ(bucketSize(const_cast<char*>(text.pRefString->m_thing)), 8);
    RValue array = Array({Real(1), Real(2)});
    EXPECT_GT(bucketSize(array.pRefArray), 0);
    EXPECT_EQ(bucketSize(array.pRefArray->m_Array), 32);
    EXPECT_FALSE(MemoryManager::IsAllocated(array.pRefArray));
    Dispose(&array);
    FREE_RValue(&text);
}
