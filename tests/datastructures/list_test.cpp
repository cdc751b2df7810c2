// Lists: ids and the table, positions, growth, marks and nested destroy,
// copies, sorting and shuffling, and the functions exported to extensions.
#include "Files/Base/Common.h"
#include "ds_fixture.h"

namespace {

using namespace ds_test;


// Both helpers go through the script functions by name, so they report what a script would see and
// not the fields of the list object.
class ListTest : public DsTest {
protected:
    // The size is read once, before the loop, so the list must not change meanwhile. It suits
    // lists of numbers, as the elements are fetched through Real.
    std::vector<double> Reals(const ZTRValue& list)
    {
        std::vector<double> out;
        const int size = static_cast<int>(Real("ds_list_size", {list}));
        for (int i = 0; i < size; ++i) out.push_back(Real("ds_list_find_value", {list, N(i)}));
        return out;
    }
    // Ids are counted apart for each kind, so one number can name a live list and a live grid at
    // once; the kind has to go along with the id.
    bool Exists(const ZTRValue& list) { return Real("ds_exists", {list, N(DS_KIND_LIST)}) == 1; }
};

TEST_F(ListTest, IdsAndTheirTable)
{
    Call("ds_list_create");
    Call("ds_list_create");
    Call("ds_list_create");
    Call("ds_list_destroy", {N(1)});
    // Ids 0 to 2 were taken and 1 was freed, so this create fills slot 1 again and the next one
    // appends as 3.
    EXPECT_EQ(Real("ds_list_create"), 1);
    EXPECT_EQ(Real("ds_list_create"), 3);
    EXPECT_EQ(thelists.m_capacity, 16);
    // Four lists are live here, so ids 4 to 16 add 13 more: 17 lists for a table of 16 slots.
    for (int i = 4; i < 17; ++i) Call("ds_list_create");
    EXPECT_EQ(thelists.m_capacity, 32) << "the 17th list grows the table by 16";

    Call("ds_stack_create");
    Call("ds_queue_create");
    Call("ds_grid_create", {N(1), N(1)});
    Call("ds_priority_create");
    EXPECT_EQ(Real("ds_exists", {N(0), N(7)}), 0);
    EXPECT_EQ(Real("ds_exists", {N(-1), N(DS_KIND_LIST)}), 0);
    EXPECT_EQ(Real("ds_exists", {N(0), N(DS_KIND_GRID)}), 1);

    ZTErrorCapture capture;
    Call("ds_list_destroy", {N(1)});
    Call("ds_list_destroy", {N(1)});
    EXPECT_TRUE(capture.messages().empty()) << "an empty slot inside the table is no error for destroy";
    // Id 99 lies past the table's 32 slots. The add names list 0, which is still live, but passes
    // no value, and that draws the same message.
    Call("ds_list_destroy", {N(99)});
    Call("ds_list_add", {N(0)});
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"Data structure with index does not exist.",
                                        "Data structure with index does not exist."}));
}

TEST_F(ListTest, PositionsInsideAndOutside)
{
    const ZTRValue l = Call("ds_list_create");
    // A set past the end stretches the list: position 5 in an empty list gives six elements, and
    // the skipped positions 0 to 4 read as 0.
    Call("ds_list_set", {l, N(5), Str("x")});
    EXPECT_EQ(Real("ds_list_size", {l}), 6);
    EXPECT_EQ(Real("ds_list_find_value", {l, N(4)}), 0);
    EXPECT_EQ(Text("ds_list_find_value", {l, N(5)}), "x");
    // The text is replaced by a number so that Reals can read the whole list further down.
    Call("ds_list_replace", {l, N(5), N(0)});

    // A negative position is reported in two ways: ds_list_set prints to standard output, while
    // ds_list_set_pre raises an error. Neither changes the list.
    testing::internal::CaptureStdout();
    Call("ds_list_set", {l, N(-1), N(1)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LIST 0 index is negative (-1)\n");
    {
        ZTErrorCapture capture;
        Call("ds_list_set_pre", {l, N(-1), N(1)});
        EXPECT_EQ(capture.messages().at(0), "DS_LIST index is negative (-1)\n");
    }
    EXPECT_EQ(Real("ds_list_size", {l}), 6);

    // Six zeros to start with. Inserting at 6, the size, appends 7; inserting at 8 with seven
    // elements does nothing; -1 goes in front, making eight. Replacing at 8 is outside, replacing
    // at 1 stores 3, and the delete at 2 takes out one zero. That leaves seven elements.
    Call("ds_list_insert", {l, N(6), N(7)});
    Call("ds_list_insert", {l, N(8), N(8)});
    Call("ds_list_insert", {l, N(0), N(-1)});
    Call("ds_list_replace", {l, N(8), N(9)});
    Call("ds_list_replace", {l, N(1), N(3)});
    Call("ds_list_delete", {l, N(2)});
    Call("ds_list_delete", {l, N(-1)});
    EXPECT_EQ(Reals(l), (std::vector<double>{-1, 3, 0, 0, 0, 0, 7}));
    EXPECT_EQ(Call("ds_list_find_value", {l, N(-1)}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(Real("ds_list_mark_as_map", {l, N(99)}), -1);
    EXPECT_EQ(Call("ds_list_is_map", {l, N(99)}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(Real("ds_list_find_index", {l, N(7)}), 6);
    EXPECT_EQ(Real("ds_list_find_index", {l, Str("7")}), 6) << "a number and its text compare equal";
    EXPECT_EQ(Real("ds_list_find_index", {l, N(42)}), -1);
    // Both calls store their value; they differ in the result. The pre form returns the value just
    // stored, 5, and the post form the value it pushed out, again 5, with 6 left in the slot.
    EXPECT_EQ(Real("ds_list_set_pre", {l, N(0), N(5)}), 5);
    EXPECT_EQ(Real("ds_list_set_post", {l, N(0), N(6)}), 5);
}

TEST_F(ListTest, StorageGrowsBySixteenThenByAnEighth)
{
    const ZTRValue l = Call("ds_list_create");
    CDS_List* list = F_DsListGetCDS(0);
    // Each row is a size at which the storage is full and the capacity after one more add. 128
    // gains 16, which is also its eighth, and 144 gains 18.
    const int expected[][2] = {{0, 16}, {128, 144}, {144, 162}};
    for (const auto& step : expected) {
        while (list->Size() < step[0]) Call("ds_list_add", {l, N(1)});
        ASSERT_EQ(list->m_Capacity, step[0]);
        Call("ds_list_add", {l, N(1)});
        EXPECT_EQ(list->m_Capacity, step[1]);
    }

    // Slots the storage gains read as the real 0; those a clear emptied, as undefined.
    Call("ds_list_clear", {l});
    Call("ds_list_set", {l, N(170), N(2)});
    ASSERT_EQ(list->m_Capacity, 187);
    // The loop left 145 elements, so the clear emptied slots 0 to 144. Slots 145 to 161 came with
    // the growth to 162 and were not used, and 162 to 186 came with the set at 170.
    const struct {
        int slot;
        uint32_t kind;
    } kSlots[] = {{0, VALUE_UNDEFINED}, {144, VALUE_UNDEFINED}, {145, VALUE_REAL}, {161, VALUE_REAL},
                  {162, VALUE_REAL},   {169, VALUE_REAL},      {186, VALUE_REAL}};
    for (const auto& c : kSlots) {
        EXPECT_EQ(list->m_pItems[c.slot].kind, c.kind) << c.slot;
        EXPECT_EQ(list->m_pItems[c.slot].v64, 0) << c.slot;
    }
}

TEST_F(ListTest, NestedListsAreOwnedByTheirHolder)
{
    const ZTRValue outer = Call("ds_list_create");
    const ZTRValue middle = Call("ds_list_create");
    const ZTRValue inner = Call("ds_list_create");
    const ZTRValue gone = Call("ds_list_create");
    Call("ds_list_add", {outer, middle, gone});
    Call("ds_list_mark_as_list", {outer, N(0)});
    Call("ds_list_mark_as_list", {outer, N(1)});
    Call("ds_list_add", {middle, inner});
    Call("ds_list_mark_as_list", {middle, N(0)});
    EXPECT_TRUE(Call("ds_list_is_list", {outer, N(0)}).val);
    EXPECT_EQ(Call("ds_list_is_list", {outer, N(0)}).kind, VALUE_BOOL);
    // The slot's new value is stored without a mark too, although it is the same id, so the slot
    // has to be marked again below.
    EXPECT_EQ(Call("ds_list_set_post", {outer, N(1), gone}).kind, VALUE_REAL) << "handed out without its mark";
    Call("ds_list_mark_as_list", {outer, N(1)});
    // The holder now has a marked id whose list is already gone; destroying the holder has to cope
    // with that.
    Call("ds_list_destroy", {gone});

    Call("ds_list_destroy", {outer});
    EXPECT_FALSE(Exists(middle));
    EXPECT_FALSE(Exists(inner));

    // Cycles: each list is destroyed once, and a list being cleared survives its own clear.
    const ZTRValue a = Call("ds_list_create");
    const ZTRValue b = Call("ds_list_create");
    // List a holds b and itself, and b holds a, all marked. Clearing a destroys b, whose own mark
    // leads back to a while a is still being cleared.
    Call("ds_list_add", {a, b, a});
    Call("ds_list_mark_as_list", {a, N(0)});
    Call("ds_list_mark_as_list", {a, N(1)});
    Call("ds_list_add", {b, a});
    Call("ds_list_mark_as_list", {b, N(0)});
    Call("ds_list_clear", {a});
    EXPECT_TRUE(Exists(a));
    EXPECT_FALSE(Exists(b));
    EXPECT_EQ(Real("ds_list_size", {a}), 0);
}

TEST_F(ListTest, ACopyHoldsPlainIds)
{
    const ZTRValue source = Call("ds_list_create");
    const ZTRValue nested = Call("ds_list_create");
    Call("ds_list_add", {source, nested, Str("s")});
    Call("ds_list_mark_as_list", {source, N(0)});
    const ZTRValue copy = Call("ds_list_create");
    Call("ds_list_copy", {copy, source});
    EXPECT_FALSE(Call("ds_list_is_list", {copy, N(0)}).val);
    EXPECT_EQ(Text("ds_list_find_value", {copy, N(1)}), "s");
    Call("ds_list_destroy", {copy});
    EXPECT_TRUE(Exists(nested)) << "only the source owns it";
    Call("ds_list_copy", {source, source});
    EXPECT_TRUE(Call("ds_list_is_list", {source, N(0)}).val) << "a list copied onto itself stays";
    Call("ds_list_destroy", {source});
    EXPECT_FALSE(Exists(nested));
}

TEST_F(ListTest, SortAndShuffle)
{
    const ZTRValue l = Call("ds_list_create");
    Call("ds_list_add", {l, N(3), N(1), N(2)});
    Call("ds_list_sort", {l, ZTRValue(true)});
    EXPECT_EQ(Reals(l), (std::vector<double>{1, 2, 3}));
    Call("ds_list_sort", {l, ZTRValue(false)});
    EXPECT_EQ(Reals(l), (std::vector<double>{3, 2, 1}));

    const ZTRValue s = Call("ds_list_create");
    Call("ds_list_add", {s, Str("b"), Str("B"), Str("a")});
    Call("ds_list_sort", {s, ZTRValue(true)});
    // Capitals sort before small letters: the ascending order is B, a, b.
    EXPECT_EQ(Text("ds_list_find_value", {s, N(0)}), "B");
    EXPECT_EQ(Text("ds_list_find_value", {s, N(2)}), "b");

    // Mixed kinds have no consistent order; the sort stays inside the list and keeps every element.
    const ZTRValue mixed = Call("ds_list_create");
    for (int i = 0; i < 40; ++i) Call("ds_list_add", {mixed, i % 3 == 0 ? Undef() : i % 3 == 1 ? Str("x") : N(i)});
    Call("ds_list_sort", {mixed, ZTRValue(true)});
    EXPECT_EQ(Real("ds_list_size", {mixed}), 40);

    const ZTRValue one = Call("ds_list_create");
    const ZTRValue two = Call("ds_list_create");
    for (int i = 0; i < 10; ++i) {
        Call("ds_list_add", {one, N(i)});
        Call("ds_list_add", {two, N(i)});
    }
    // The generator is seeded before both shuffles, since the first one uses up random numbers.
    // The test compares the two orders and does not fix what the order is.
    InitRandom(42);
    Call("ds_list_shuffle", {one});
    InitRandom(42);
    Call("ds_list_shuffle", {two});
    EXPECT_EQ(Reals(one), Reals(two)) << "the shuffle follows the random seed";
}

TEST_F(ListTest, ExportedFunctions)
{
    const int id = dsListCreate();
    dsListAddInt(id, 4);
    // 5000000000 does not fit in 32 bits, and a double holds it exactly, so the comparison below
    // can be exact.
    dsListAddInt64(id, 5000000000);
    dsListAddDouble(id, 0.5);
    dsListAddString(id, "text");
    dsListAddMap(id, 3);
    EXPECT_EQ(dsListGetSize(id), 5);
    EXPECT_EQ(dsListGetValueDouble(id, 0), 4);
    EXPECT_EQ(dsListGetValueDouble(id, 1), 5000000000.0);
    EXPECT_STREQ(dsListGetValueString(id, 3), "text");
    // Asking for the text of a number gives a null pointer, and asking for the number at a
    // position past the end gives 0.
    EXPECT_EQ(dsListGetValueString(id, 0), nullptr);
    EXPECT_EQ(dsListGetValueDouble(id, 9), 0);
    // No map 3 was made in this test: the mark is set without a live map behind it, and the clear
    // that follows meets such an element.
    EXPECT_TRUE(Call("ds_list_is_map", {N(id), N(4)}).val);
    dsListClear(id);
    EXPECT_EQ(dsListGetSize(id), 0);
    ZTErrorCapture capture;
    EXPECT_EQ(dsListGetSize(77), 0);
    EXPECT_EQ(capture.messages().size(), 1u);
}

}  // namespace
