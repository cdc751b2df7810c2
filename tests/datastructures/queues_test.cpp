// Stacks, queues and priority queues.
#include "Files/Code/Code_GC.h"
#include "Files/Instance/ScriptRef.h"
#include "ds_fixture.h"

namespace {

using namespace ds_test;


// Exercises stacks, queues and priority queues mostly by script function name through Call, Real
// and Text, and in places through direct engine calls on the same ids. Each test creates its own
// structures, changes them in a fixed order and checks the answers after each stage, so a moved or
// added call shifts the later expectations. Copies are compared through their written text, and
// one test reads a queue's head and tail indices directly. The last test checks that a struct held
// by a stack is marked for the collector.
class QueuesTest : public DsTest {};

TEST_F(QueuesTest, StacksAreLastInFirstOut)
{
    const ZTRValue s = Call("ds_stack_create");
    Call("ds_stack_push", {s, N(1), N(2), N(3)});
    // One push takes several values and stores them in argument order, so 3 ends on top.
    EXPECT_EQ(Real("ds_stack_top", {s}), 3);
    EXPECT_EQ(Real("ds_stack_size", {s}), 3);
    EXPECT_EQ(Real("ds_stack_pop", {s}), 3);
    EXPECT_EQ(Real("ds_stack_pop", {s}), 2);
    EXPECT_EQ(Real("ds_stack_pop", {s}), 1);
    EXPECT_EQ(Call("ds_stack_pop", {s}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(Call("ds_stack_top", {s}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(Real("ds_stack_empty", {s}), 1);

    ZTRValue id = s;
    ZTRValue value = Str("compiled");
    // The direct call takes pointers to its arguments, and its count of 2 includes the stack id.
    ZTRValue* args[] = {&id, &value};
    ZTHVL_ds_stack_push(2, args);
    EXPECT_EQ(TextOf(ZTHVL_ds_stack_pop(static_cast<int>(s.val))), "compiled");
    EXPECT_EQ(ZTHVL_ds_stack_pop(static_cast<int>(s.val)).kind, VALUE_UNDEFINED);

    // Four calls follow but three messages are expected: the first destroy is valid and must stay
    // silent.
    ZTErrorCapture capture;
    Call("ds_stack_push", {s});
    Call("ds_stack_destroy", {s});
    Call("ds_stack_destroy", {s});
    EXPECT_EQ(ZTHVL_ds_stack_pop(99).kind, VALUE_UNDEFINED);
    EXPECT_EQ(capture.messages().size(), 3u) << "no value, a destroyed id, an unknown id";
}

TEST_F(QueuesTest, QueuesCompactOnceHalfIsDequeued)
{
    const ZTRValue q = Call("ds_queue_create");
    for (int i = 0; i < 40; ++i) Call("ds_queue_enqueue", {q, N(i)});
    int count = 0;
    // Slot 0 is this queue only if no other queue exists yet, so create it before any other.
    CDS_Queue* queue = GetTheQueues(count)[0];
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Real("ds_queue_dequeue", {q}), i);
    EXPECT_EQ(queue->m_Head, 20) << "h = 19 < 40 / 2: no compaction yet";
    // This 21st dequeue starts with head 20, which is no longer below 40 / 2, so the 19 remaining
    // items move to the front: head 0, tail 40 - 21 = 19. The tail index is one past the last
    // item.
    EXPECT_EQ(Real("ds_queue_dequeue", {q}), 20);
    EXPECT_EQ(queue->m_Head, 0);
    EXPECT_EQ(queue->m_Tail, 19);
    EXPECT_EQ(Real("ds_queue_head", {q}), 21);
    EXPECT_EQ(Real("ds_queue_tail", {q}), 39);
    EXPECT_EQ(Real("ds_queue_size", {q}), 19);

    const ZTRValue copy = Call("ds_queue_create");
    Call("ds_queue_copy", {copy, q});
    EXPECT_EQ(Text("ds_queue_write", {copy}), Text("ds_queue_write", {q}));
    // Copying a queue onto itself must keep its 19 items; clearing the target before reading the
    // source would lose them.
    Call("ds_queue_copy", {q, q});
    EXPECT_EQ(Real("ds_queue_size", {q}), 19);

    ZTErrorCapture capture;
    Call("ds_queue_enqueue", {q});
    EXPECT_TRUE(capture.messages().empty()) << "no value is quietly accepted";
    Call("ds_queue_clear", {q});
    EXPECT_EQ(Call("ds_queue_dequeue", {q}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(Real("ds_queue_empty", {q}), 1);
}

TEST_F(QueuesTest, EngineQueueFunctions)
{
    const int id = DsQueueCreate();
    static char marker[] = "pointer";
    // The count is in pairs of number and string: a null string stores the number, otherwise the
    // string is stored. These two pairs and the pointer below make three items.
    DsQueueEnqueue(id, 2, 1.5, static_cast<const char*>(nullptr), 0.0, "text");
    DsQueueEnqueuePtr(id, 1, 0.0, marker);
    EXPECT_EQ(DsQueueSize(id), 3);
    ZTRValue out;
    out.kind = VALUE_UNDEFINED;
    DsQueueDequeue(id, out);
    EXPECT_EQ(out.val, 1.5);
    DsQueueDequeue(id, out);
    EXPECT_EQ(TextOf(out), "text");
    DsQueueDequeue(id, out);
    EXPECT_EQ(out.kind, VALUE_PTR);
    EXPECT_EQ(out.ptr, marker);
    DsQueueEnqueue(-1, 1, 1.0, static_cast<const char*>(nullptr));
    EXPECT_EQ(DsQueueSize(-1), 0);
    DsQueueClear(id);
    EXPECT_EQ(DsQueueSize(id), 0);
}

TEST_F(QueuesTest, PriorityQueuesScanForTheirExtremes)
{
    const ZTRValue p = Call("ds_priority_create");
    Call("ds_priority_add", {p, Str("a"), N(5)});
    Call("ds_priority_add", {p, Str("b"), N(1)});
    Call("ds_priority_add", {p, Str("c"), N(1)});
    EXPECT_EQ(Text("ds_priority_find_min", {p}), "b") << "the lowest index among ties";
    EXPECT_EQ(Text("ds_priority_delete_min", {p}), "b");
    // Deleting b at index 1 moves c there from index 2, so index order is not insertion order
    // after a delete.
    EXPECT_EQ(Text("ds_priority_find_min", {p}), "c") << "the last pair moved into the hole";
    EXPECT_EQ(Text("ds_priority_find_max", {p}), "a");
    Call("ds_priority_change_priority", {p, Str("c"), N(9)});
    Call("ds_priority_change_priority", {p, Str("absent"), N(0)});
    EXPECT_EQ(Text("ds_priority_find_max", {p}), "c");
    EXPECT_EQ(Real("ds_priority_find_priority", {p, Str("a")}), 5);
    EXPECT_EQ(Call("ds_priority_find_priority", {p, Str("zz")}).kind, VALUE_UNDEFINED);

    Call("ds_priority_clear", {p});
    // On an empty queue delete_max answers a real 0 while find_max answers undefined, so a caller
    // cannot tell an empty queue from a stored 0 by the result of delete_max.
    EXPECT_EQ(Real("ds_priority_delete_max", {p}), 0);
    EXPECT_EQ(Call("ds_priority_delete_max", {p}).kind, VALUE_REAL);
    EXPECT_EQ(Call("ds_priority_find_max", {p}).kind, VALUE_UNDEFINED);

    Call("ds_priority_add", {p, N(7), N(1.000000001)});
    Call("ds_priority_add", {p, N(8), N(1)});
    Call("ds_priority_add", {p, N(7), N(3)});
    // 7 wins at index 0 although 8 has the strictly smaller priority; an exact comparison would
    // answer 8.
    EXPECT_EQ(Real("ds_priority_find_min", {p}), 7) << "priorities within the precision are equal";
    Call("ds_priority_delete_value", {p, N(7)});
    EXPECT_EQ(Real("ds_priority_size", {p}), 2);
    EXPECT_EQ(Real("ds_priority_find_priority", {p, N(7)}), 3) << "only the first pair of the value went";

    const ZTRValue copy = Call("ds_priority_create");
    Call("ds_priority_copy", {copy, p});
    EXPECT_EQ(Text("ds_priority_write", {copy}), Text("ds_priority_write", {p}));
}

}  // namespace

namespace {

using namespace ds_test;

TEST_F(QueuesTest, TheCollectorsWholeTablePassMarksWhatStructuresHold)
{
    ZTRValue object;
    object.kind = VALUE_UNDEFINED;
    ZTSetInstance(&object);
    const ZTRValue stack = Call("ds_stack_create");
    Call("ds_stack_push", {stack, object});
    // One bit per object slot, rounded up to whole 32-bit words: a capacity of 33 needs (33 + 31)
    // / 32 = 2 words.
    std::vector<unsigned> bits(static_cast<size_t>(g_slotObjects.m_capacity + 31) / 32);
    ++ZTObjectBase::ms_currentCounter;
    DS_MarkOnlyChildren(bits.data(), g_slotObjects.m_capacity);
    const int slot = object.pObj->m_slot;
    // The upper part of the slot number picks the word and the low five bits pick the bit: slot 37
    // is bit 5 of word 1.
    EXPECT_NE(bits[static_cast<size_t>(slot) >> 5] & (1u << (slot & 31)), 0u);
}

}  // namespace
