// Bytecode that means harm: what the checks refuse before it runs (entries
// of the wrong kind, effects that would switch the checks off, rearranging
// pops past the frame, try handlers outside the code) and what the run time
// still refuses of code the checks could not decide.
#include <cstring>
#include "Files/Code/VM_FastOps.h"
#include "Files/Instance/ScriptRef.h"
#include "vm_fixture.h"

namespace vm_test {
namespace {

class Checks : public VMTest {
protected:
    struct Case {
        std::string program;
        const char* reason;  // null: the code is accepted
    };

    void ExpectChecks(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.program);
            test_support::VMAssembled program = Assemble(c.program);
            ASSERT_EQ(program.error, "");
            const bool converted = program.buffer->convertBuffer();
            if (c.reason == nullptr) {
                EXPECT_TRUE(converted) << VMBuffer::ConversionError();
                continue;
            }
            EXPECT_FALSE(converted);
            EXPECT_EQ(std::string(VMBuffer::ConversionError()).rfind(c.reason, 0), 0u) << VMBuffer::ConversionError();
        }
    }
};

TEST_F(Checks, InstructionsTakeOnlyTheKindsTheyRead)
{
    ExpectChecks({
        // Two 8-byte constants are no value: popped, stored or released as one they name any address.
        {"push.l 1\n push.l 2\n popz.v", "the instruction at offset 24 reads a value where the stack holds an 8-byte number"},
        {"push.d 1\n conv.d.v\n push.l 0\n push.l 0\n push.i 0\n brk -3",
         "the instruction at offset 48 reads a value where the stack holds an 8-byte number"},
        {"push.i 1\n push.i 2\n push.i 3\n push.i 4\n popz.v",
         "the instruction at offset 32 reads a value where the stack holds a 4-byte number"},
        {"push.s \"x\"\n popz.d", "the instruction at offset 8 reads an 8-byte number where the stack holds a string reference"},
        {"push.d 1\n conv.d.v\n popz.s", "the instruction at offset 16 reads a string reference where the stack holds a value"},
        {"push.d 1\n push.d 2\n call.i vm_sum 1\n popz.v",
         "the instruction at offset 24 reads a value where the stack holds an 8-byte number"},
        {"push.d 1\n conv.d.v\n dup.i 1 1", "the instruction at offset 16 reads a 4-byte number where the stack holds a value"},
        {"push.i -1\n pushenv end\n popz.v\nend:\n popenv end",
         "the instruction at offset 12 reads a value where the stack holds a with-environment record"},
        // Stacks meet at branch targets: the kinds must agree, numbers that differ become unknown.
        {"push.i 1\n bt a\n push.d 1\n b end\na:\n push.s \"x\"\nend:\n popz.d",
         "the stack at offset 36 differs between the ways that reach it"},
        {"push.i 1\n bt a\n push.i 2\n b end\na:\n push.i 3\nend:\n popz.i", nullptr},
        {"push.i 1\n conv.i.v\n push.d 2\n conv.d.v\n call.i vm_sum 2\n ret.v", nullptr},
    });
}

TEST_F(Checks, NoInstructionTurnsTheChecksOff)
{
    ExpectChecks({
        // A breakpoint word in the file stands over nothing and changes nothing.
        {".word 0xFFFF0000\n popz.v", "the instruction at offset 4 takes 16 bytes from a stack that holds 0"},
        {"push.d 1\n conv.d.v\n .word 0xFFFF0000\n popz.v\n popz.v",
         "the instruction at offset 24 takes 16 bytes from a stack that holds 0"},
        {".word 0xFFFF0000\n call.i vm_sum 6000\n popz.v",
         "the instruction at offset 4 takes 96000 bytes from a stack that holds 0"},
        {".word 0xFFFFFFEC", "the break at offset 0 has the unknown code -20"},
        // A scope read from the stack that is not a known constant takes no more values.
        {"push.v self.n\n conv.v.i\n push.v *.x\n popz.v\n popz.v",
         "the instruction at offset 24 takes 16 bytes from a stack that holds 0"},
        // The stack-top scope pushed as a constant takes the value below it.
        {"push.v self.o\n push.i -9\n push.v *.x\n popz.v", nullptr},
        {"push.s \"k\"\n conv.s.v\n push.v self.o\n push.v member.x\n popz.v", nullptr},
    });
}

TEST_F(Checks, RearrangingPopsMoveWholeEntriesInsideTheFrame)
{
    ExpectChecks({
        // The stack pointer raised 508 bytes over a stack of 16.
        {"push.d 1\n conv.d.v\n pop.e.v 0x7F00", "the instruction at offset 16 takes 508 bytes from a stack that holds 16"},
        {"push.i 1\n pop.e.i 4", "the instruction at offset 8 takes 32 bytes from a stack that holds 4"},
        {"pop.e.i 0x8000", "the rearranging pop at offset 0 lowers the stack"},
        {"push.d 1\n conv.d.v\n pop.e.i 1", "the rearranging pop at offset 16 splits a stack entry"},
        {"push.s \"a\"\n push.s \"b\"\n push.s \"c\"\n push.s \"d\"\n pop.e.s 4",
         "the rearranging pop at offset 32 copies a reference"},
        // The raise may drop numbers, never a reference: nothing would release it.
        {"push.s \"a\"\n push.s \"b\"\n pop.e.s 0x200", "the rearranging pop at offset 16 drops a reference"},
        {"push.i 1\n push.i 2\n pop.e.i 0x100", nullptr},
    });
    // Two numbers swapped: 3 - 10.
    RValue result = Run(Code("push.i 10\n push.i 3\n pop.e.i 1\n sub.i.i\n conv.i.v\n ret.v"));
    EXPECT_DOUBLE_EQ(REAL_RValue(&result), -7);
}

TEST_F(Checks, TryHandlersAreCheckedWithTheStackTheyResumeWith)
{
    ExpectChecks({
        {"push.i -1\n conv.i.v\n push.i 4000\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v",
         "the try block at offset 24 names a handler at 4000, not on an instruction of the code"},
        // Code inside the try block keeps the stack the handler resumes with.
        {"push.d 1\n conv.d.v\n push.i -1\n conv.i.v\n push.i @c\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n popz.v\n"
         " exit.i\nc:\n popz.v\n exit.i",
         "the instruction at offset 52 reads a value where the stack holds the mark of an open try block"},
        {"push.d 1\n conv.d.v\n push.i -1\n conv.i.v\n push.i @c\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
         " call.i @@try_unhook@@ 0\n popz.v\n popz.v\n exit.i\nc:\n popz.v\n call.i @@try_unhook@@ 0\n popz.v\n popz.v\n exit.i",
         nullptr},
        // The handler finds the hook's stack and the exception value on it.
        {"push.d 1\n push.i -1\n conv.i.v\n push.i @c\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
         " call.i @@try_unhook@@ 0\n popz.v\n popz.d\n exit.i\n"
         "c:\n popz.v\n call.i @@try_unhook@@ 0\n popz.v\n popz.v\n exit.i",
         "the instruction at offset 84 reads a value where the stack holds an 8-byte number"},
    });
}

// Code too large for its translation's links (each a byte offset that fits
// an int32) is refused as not convertible, before anything is allocated for it.
TEST(Translation, LinksOfTheLargestCodeFitOrItIsRefused)
{
    constexpr int64_t kRecords = INT32_MAX / int64_t(sizeof(VMFastOp));  // records whose bytes fit
    const struct {
        int64_t count, calls;
        bool fits;
    } cases[] = {
        {0, 0, true},
        {kRecords - 1, 0, true},  // with the end record, exactly the records that fit
        {kRecords, 0, false},
        {kRecords / 2, kRecords - 1 - kRecords / 2, true},
        {kRecords / 2, kRecords - kRecords / 2, false},  // one call site too many
        {INT32_MAX, INT32_MAX, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VM_FastRecordsFit(c.count, c.calls), c.fits) << c.count << " instructions, " << c.calls << " calls";
}

TEST(RearrangingPop, StaysBelowItsFrameAtRunTime)
{
    alignas(16) unsigned char stack[1024] = {};
    VMExec exec{};
    exec.pStack = stack;
    exec.stackSize = sizeof stack;
    exec.pBP = stack + 512;
    unsigned char* sp = exec.pBP - 8;  // two 4-byte entries
    const uint32_t swap = 0x052F0001u;  // pop.e.i 1: n = 4, len = 4
    EXPECT_EQ(DoPop(swap, sp, nullptr, &exec), sp);

    const struct {
        uint32_t word;
        const char* what;
    } cases[] = {
        {0x052F7F00u, "raised 508 bytes into the frame"},
        {0x052F0002u, "moving 8 bytes from above the two entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exec.abandoned = false;
        ZTErrorCapture capture;
        EXPECT_EQ(DoPop(c.word, sp, nullptr, &exec), sp);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{"Pop :: Execution Error - Instruction malformed"});
    }
}

class RunTime : public VMTest {};

TEST_F(RunTime, GuardsRefuseWhatTheChecksDidNotProve)
{
    int hook = -1;
    ASSERT_TRUE(Code_Function_Find("@@try_hook@@", &hook));
    Set(m_self, "n", Real(-9));
    Set(g_pGlobal, "target", ObjectValue(m_self));
    RValue elsewhere = Real(1);
    RValue pointer = MakeValue(VALUE_PTR);
    pointer.ptr = &elsewhere;
    Set(m_self, "p", pointer);
    const struct {
        std::string program;
        const char* message;
    } cases[] = {
        // -9 read from the stack where no value was pushed for it.
        {"push.v self.n\n conv.v.i\n push.v *.x\n ret.v", "Push :: Execution Error - Instruction malformed"},
        {"push.d 1\n conv.d.v\n push.v self.n\n conv.v.i\n pop.v.v *.x\n exit.i",
         "Pop :: Execution Error - Instruction malformed"},
        {"push.v self.n\n conv.v.i\n pushenv end\ntop:\nend:\n popenv top\n exit.i",
         "DoPushEnv :: Execution Error - Instruction malformed"},
        // A pointer made of a number is no array element being set up.
        {"push.d 5\n conv.d.v\n push.v self.p\n push.i 0\n brk -3\n exit.i", "Array setup incorrect"},
        // A try hook reached through a method call opens no try block: its handler was not checked.
        {"push.i -1\n conv.i.v\n push.i @c\n conv.i.v\n push.v global.target\n push.d " + std::to_string(hook) +
             "\n conv.d.v\n call.v 2\n popz.v\n push.s \"x\"\n conv.s.v\n call.i @@throw@@ 1\n popz.v\n exit.i\n"
             "c:\n popz.v\n exit.i",
         "The try block at offset 48 of gml_Script_test was not checked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> errors = RunCaptured(Code(c.program));
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0], c.message);
    }
    // Nor is it an object whose variables a stack-top or member access may read or write.
    const struct {
        const char* program;
        const char* message;  // what the report holds
    } pointers[] = {
        {"push.d 5\n conv.d.v\n push.v self.p\n pop.v.v stacktop.x\n exit.i", "cannot be resolved"},
        {"push.s \"k\"\n conv.s.v\n push.v self.p\n push.v member.x\n ret.v", "Unable to get object for index"},
    };
    for (const auto& c : pointers) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> errors = RunCaptured(Code(c.program));
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
    }
    EXPECT_EQ(elsewhere.kind, VALUE_REAL);
    EXPECT_DOUBLE_EQ(elsewhere.val, 1);
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

// An instance id taken from the stack is a number the code computes: the
// largest ones, the instance offset added, would pass the largest scope.
TEST_F(RunTime, AnInstanceIdFromTheStackPastTheLargestScopeIsRefused)
{
    const struct {
        const char* program;
        const char* message;
    } cases[] = {
        {"push.i 2147476736\n push.v *.#0\n ret.v", "Push :: Execution Error - Instruction malformed"},
        {"push.d 1\n conv.d.v\n push.i 2147483647\n pop.v.v *.#0\n exit.i",
         "Pop :: Execution Error - Instruction malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        CCode* code = Code(c.program);
        // The assembler writes no instance flag for a scope from the stack: it
        // is set on the reference word (slot 0, no index, scope from the stack).
        unsigned char* bytes = code->m_pVM->m_pCode;
        bool flagged = false;
        for (int at = 4; at + 4 <= code->m_pVM->m_size && !flagged; at += 4) {
            uint32_t word = 0;
            std::memcpy(&word, bytes + at, 4);
            if (word != 0x80000000u) continue;
            word |= 0x40000000u;
            std::memcpy(bytes + at, &word, 4);
            flagged = true;
        }
        ASSERT_TRUE(flagged);
        std::vector<std::string> errors = RunCaptured(code);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0], c.message);
    }
}

TEST_F(RunTime, ARunEndsWithAResultOnlyWhenAValueIsOnTop)
{
    const struct {
        const char* program;
        bool result;
    } cases[] = {
        // Two 8-byte numbers on top are not the result's 16 bytes.
        {"push.l 1\n push.l 2\n exit.i", false},
        {"push.l 1\n push.l 2", false},
        {"push.i -1\n pushenv end\n exit.i\nend:\n popenv end\n exit.i", false},
        {"push.d 4\n conv.d.v\n exit.i", true},
        {"push.d 4\n conv.d.v", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        RValue result = Run(Code(c.program));
        if (c.result) {
            EXPECT_DOUBLE_EQ(REAL_RValue(&result), 4);
        } else {
            EXPECT_EQ(result.kind, VALUE_UNDEFINED);
        }
    }
}

TEST_F(RunTime, AHandlerThatLeavesAnotherStackEndsTheRun)
{
    // The conversion of a value that is not there reports, suppressed, and
    // pushes nothing; the return would read the call frame as its value.
    RValue result = Undefined();
    std::vector<std::string> errors = RunCaptured(Code("conv.ps.v 2\n ret.v"), &result);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "The instruction at offset 0 of gml_Script_test left the interpreter stack unbalanced");
    EXPECT_EQ(result.kind, VALUE_UNDEFINED);
}

}  // namespace
}  // namespace vm_test
