// The debugger's pages of data structures and its pokes, as bytes.
#include "Files/Code/ZTRValue.h"
#include "Files/Debug/Debug_Dumps.h"
#include "Files/Function/Function_Data_Structures.h"
#include "debugger_fixture.h"
#include "support/builtin_call.h"

namespace debugger_test {
namespace {

// Checks the debugger's view of data structures: request 13 reads a page of elements, request 17
// overwrites one element. The tests fill structures through the game's own built-ins, then Page or
// Poke sends a request over the captured socket, checks the reply's frame and returns the part
// that matters. Kinds are numbers: 0 list, 1 map, 2 stack, 3 queue, 4 priority queue, 5 grid. A
// real element is twelve bytes, a zero word for its type and then the double, which is what Real8
// builds.
std::string Real8(double d) { return Word(0) + std::string(reinterpret_cast<const char*>(&d), 8); }

// Each test starts with empty structure tables, so ids that were not created here, such as 99 or
// 55, name nothing.
class StructuresTest : public DebuggerTest {
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        InitDataStructuresFunctions();
    }
    void TearDown() override
    {
        // The structures are freed while the table sizes still stand, and only then are the sizes
        // set to zero. The test of the running state expects exact counts and would fail with
        // leftovers from an earlier test.
        FreeAllDataStructures();
        listnumb = 0;
        mapnumb = 0;
        Function_Data_Structures::stacknumb = 0;
        Function_Data_Structures::queuenumb = 0;
        Function_Data_Structures::prionumb = 0;
        Function_Data_Structures::gridnumb = 0;
        DebuggerTest::TearDown();
    }
    // Runs a built-in and returns its result as a number, so it suits calls that return a real or
    // whose result is ignored.
    static double Call(const char* name, std::vector<ZTRValue> args = {})
    {
        return test_support::CallBuiltin(name, std::move(args)).val;
    }
    // A structure of kind made by its create call and filled by add with 0, 1, ... n - 1.
    static int Filled(const char* create, const char* add, int n)
    {
        // The create call gets no arguments, so grids, which need a width and a height, are made
        // directly with Call. With n = 0 the structure stays empty.
        const double id = Call(create);
        for (int i = 0; i < n; ++i) Call(add, {ZTRValue(id), ZTRValue(double(i))});
        return int(id);
    }
    // The reply data of a structures request for one triple.
    std::string Page(uint32_t kind, int id, int start)
    {
        // One triple of kind, id and start. A start of -1 goes out as 0xFFFFFFFF and asks for the
        // whole structure if it is small enough.
        m_socket.Serve(Request(13, Word(1) + Word(kind) + Word(uint32_t(id)) + Word(uint32_t(start))));
        const std::string reply = m_socket.Written();
        EXPECT_EQ(WordAt(reply, 4), reply.size());
        // The reply repeats the triple behind its twelve-byte header, with a negative start turned
        // into 0. The structure's own data therefore begins at 12 + 16 = 28, and for an unknown
        // kind nothing is there.
        EXPECT_EQ(reply.substr(12, 16), Word(1) + Word(kind) + Word(uint32_t(id)) + Word(start < 0 ? 0 : uint32_t(start)));
        return reply.size() > 28 ? reply.substr(28) : "";
    }
    // Consecutive reals as a page holds them, upwards from the first value or downwards for
    // stacks: Elements(2, 3, true) is 2, 1, 0.
    static std::string Elements(int from, int count, bool down = false)
    {
        std::string out;
        for (int i = 0; i < count; ++i) out += Real8(down ? from - i : from + i);
        return out;
    }
    // Returns the last word of the sixteen-byte reply: 1 when the element was written, 0 when the
    // poke was refused. Row matters for grids, where index is the column; the other kinds are
    // poked with row 0.
    uint32_t Poke(uint32_t kind, int id, int index, int row, const std::string& value)
    {
        m_socket.Serve(Request(17, Word(kind) + Word(uint32_t(id)) + Word(uint32_t(index)) + Word(uint32_t(row)) + value));
        const std::string reply = m_socket.Written();
        EXPECT_EQ(reply.size(), 16u);
        return WordAt(reply, 12);
    }
    CapturedSocket m_socket;
};

TEST_F(StructuresTest, ListsAndStacksArePagedByFifty)
{
    // Fifty and fifty-one elements lie on either side of the page limit: from -1 the first list
    // comes whole, the second gives only its size.
    const int fifty = Filled("ds_list_create", "ds_list_add", 50);
    const int fiftyOne = Filled("ds_list_create", "ds_list_add", 51);
    const int big = Filled("ds_list_create", "ds_list_add", 120);
    const int stack = Filled("ds_stack_create", "ds_stack_push", 3);
    struct Case {
        const char* what;
        uint32_t kind;
        int id;
        int start;
        // What follows the repeated triple: the structure's size, the number of elements in this
        // page, then the elements. A start past the end gives a negative number and no elements,
        // as in 120 - 130 = -10. A structure that does not exist gives the single word 0xFFFFFFFF.
        std::string data;
    } const cases[] = {
        {"50 from -1: all", 0, fifty, -1, Word(50) + Word(50) + Elements(0, 50)},
        {"51 from -1: the size alone", 0, fiftyOne, -1, Word(51) + Word(0)},
        {"120 from 100: the last 20", 0, big, 100, Word(120) + Word(20) + Elements(100, 20)},
        {"120 from 0: a page", 0, big, 0, Word(120) + Word(50) + Elements(0, 50)},
        {"beyond the end", 0, big, 130, Word(120) + Word(uint32_t(-10))},
        {"stack from its top", 2, stack, 0, Word(3) + Word(3) + Elements(2, 3, true)},
        {"stack from one below the top", 2, stack, 1, Word(3) + Word(2) + Elements(1, 2, true)},
        {"no such list", 0, 99, 0, Word(0xFFFFFFFFu)},
        {"negative id", 0, -1, 0, Word(0xFFFFFFFFu)},
        {"unknown kind", 9, fifty, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Page(c.kind, c.id, c.start), c.data) << c.what;
}

TEST_F(StructuresTest, QueuesPrioritiesMapsAndGridsHaveTheirOwnPages)
{
    const int queue = Filled("ds_queue_create", "ds_queue_enqueue", 4);
    // Removes the 0 at the head, leaving 1, 2, 3, so that a page read from the start of the
    // storage instead of from the head would show.
    Call("ds_queue_dequeue", {ZTRValue(double(queue))});
    const double priority = Call("ds_priority_create");
    // Value 7 with priority 0.5. In the page the value has its type word, while the priority is a
    // bare double.
    Call("ds_priority_add", {ZTRValue(priority), ZTRValue(7.0), ZTRValue(0.5)});
    const double map = Call("ds_map_create");
    Call("ds_map_add", {ZTRValue(map), ZTRValue(1.0), ZTRValue(10.0)});
    // 20 x 20 is 400 cells, which still come whole when asked from -1. The grid of 21 x 20, or 420
    // cells, gives just its dimensions and a column count of 0.
    const double small = Call("ds_grid_create", {ZTRValue(20.0), ZTRValue(20.0)});
    const double wide = Call("ds_grid_create", {ZTRValue(21.0), ZTRValue(20.0)});
    Call("ds_grid_set", {ZTRValue(small), ZTRValue(3.0), ZTRValue(19.0), ZTRValue(5.0)});

    EXPECT_EQ(Page(3, queue, 0), Word(3) + Word(3) + Elements(1, 3)) << "from the head";
    const double half = 0.5;
    EXPECT_EQ(Page(4, int(priority), 0), Word(1) + Word(1) + Real8(7) + std::string(reinterpret_cast<const char*>(&half), 8));
    EXPECT_EQ(Page(1, int(map), -1), Word(1) + Word(1) + Real8(1) + Real8(10));

    const std::string all = Page(5, int(small), -1);
    // A grid page begins with width, height and the number of columns sent, and then has twelve
    // bytes for each cell.
    EXPECT_EQ(all.substr(0, 12), Word(20) + Word(20) + Word(20));
    EXPECT_EQ(all.size(), 12u + 400u * 12u);
    EXPECT_EQ(Page(5, int(wide), -1), Word(21) + Word(20) + Word(0));
    // For a grid a start of 0 or more picks one column: 20 cells, so 12 + 240 bytes, with row 19
    // in the last twelve.
    const std::string column = Page(5, int(small), 3);
    ASSERT_EQ(column.size(), 12u + 20u * 12u);
    EXPECT_EQ(column.substr(0, 12), Word(20) + Word(20) + Word(1));
    EXPECT_EQ(column.substr(12 + 19 * 12), Real8(5)) << "column 3's last row";
    // Column 20 is one past the last column, 19, so no cells follow.
    EXPECT_EQ(Page(5, int(small), 20), Word(20) + Word(20) + Word(0));
}

TEST_F(StructuresTest, PokesWriteOnlyElementsThatExist)
{
    const int stack = Filled("ds_stack_create", "ds_stack_push", 3);
    const int queue = Filled("ds_queue_create", "ds_queue_enqueue", 2);
    const int list = Filled("ds_list_create", "ds_list_add", 2);
    const double grid = Call("ds_grid_create", {ZTRValue(2.0), ZTRValue(2.0)});
    const double eight = 8;
    const std::string real = Word(0) + std::string(reinterpret_cast<const char*>(&eight), 8);

    EXPECT_EQ(Poke(2, stack, 0, 0, real), 1u) << "index 0 is the top";
    // The stack was pushed 0, 1, 2. The poke replaced the 2 on top, and the page lists from the
    // top down: 8, 1, 0.
    EXPECT_EQ(Page(2, stack, 0), Word(3) + Word(3) + Real8(8) + Real8(1) + Real8(0));
    EXPECT_EQ(Poke(3, queue, 2, 0, real), 0u) << "a queue at its count";
    // Index 1 is the last element of a queue of two; index 2 above was the first to be refused.
    EXPECT_EQ(Poke(3, queue, 1, 0, real), 1u);
    EXPECT_EQ(Poke(5, int(grid), 1, 1, real), 1u);
    EXPECT_EQ(Poke(5, int(grid), 2, 0, real), 0u) << "column past the width";
    EXPECT_EQ(Poke(7, list, 0, 0, real), 0u) << "unknown kind";
    EXPECT_EQ(Poke(0, 55, 0, 0, real), 0u) << "no such list";

    // A text poke: its length counts the terminator; one sent without it still ends.
    EXPECT_EQ(Poke(0, list, 1, 0, Word(1) + Text("hi")), 1u);
    // Text elements have type 1, then a length that counts the terminator, then the bytes. Element
    // 0 is still the real 0, so the poke touched element 1 alone.
    EXPECT_EQ(Page(0, list, 0), Word(2) + Word(2) + Real8(0) + Word(1) + Text("hi"));
    // A length of 3 with the bytes "abc" has no room for a terminator, so the last byte gives way
    // to it and "ab" is stored.
    EXPECT_EQ(Poke(0, list, 0, 0, Word(1) + Word(3) + "abc"), 1u);
    // Skips the two count words and takes element 0: type, length and three bytes make eleven.
    EXPECT_EQ(Page(0, list, 0).substr(8, 11), Word(1) + Text("ab"));
    // Lengths beyond the bytes, and a number cut short, write nothing.
    EXPECT_EQ(Poke(0, list, 0, 0, Word(1) + Word(100) + "ab"), 0u);
    // Three bytes where a double needs eight.
    EXPECT_EQ(Poke(0, list, 0, 0, Word(0) + "abc"), 0u);
    // The text from the earlier poke is still there, so the two refused pokes changed nothing.
    EXPECT_EQ(Page(0, list, 0).substr(8, 11), Word(1) + Text("ab"));
}

// Six words, one for each table, in the order of the kind numbers: lists first, grids last. Empty
// structures count as well.
TEST_F(StructuresTest, TheRunningStateCountsEachTable)
{
    Filled("ds_list_create", "ds_list_add", 0);
    Filled("ds_list_create", "ds_list_add", 0);
    Call("ds_grid_create", {ZTRValue(1.0), ZTRValue(1.0)});
    Buffer_Standard out(32, eBuffer_Format_Grow, 1);
    VM::GetStructureCounts(&out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), size_t(out.Tell())),
              Word(2) + Word(0) + Word(0) + Word(0) + Word(0) + Word(1));
}

}  // namespace
}  // namespace debugger_test
