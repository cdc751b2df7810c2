// The bytecode format: translation into handlers, the shared translation of
// one code, the writer, and the checks that refuse malformed bytecode.
#include "vm_fixture.h"

namespace vm_test {
namespace {

// Assembles short programs from text into a VMBuffer and checks what convertBuffer makes of them.
// A successful conversion fills m_pHandlers, with one entry per instruction, and m_pIndexMap,
// which leads from a 4-byte word of the code to its instruction. A refused one returns false,
// leaves m_pHandlers null and puts its reason in VMBuffer::ConversionError. Other tests call the
// bytecode checker directly, fill a write buffer without the assembler, or run refused code to see
// the reason reach the error report.
class Format : public VMTest {
protected:
    // The caller owns the returned buffer. An assembly error is recorded with EXPECT, so the test
    // fails but carries on with whatever buffer came back.
    std::unique_ptr<VMBuffer> Buffer(const std::string& text)
    {
        test_support::VMAssembled program = Assemble(text);
        EXPECT_EQ(program.error, "");
        return std::move(program.buffer);
    }
};

TEST_F(Format, TranslationPicksTheSpecialisedHandlers)
{
    // The index of vm_sum is looked up at run time because one row below writes it into its
    // program as a number.
    int sum = -1;
    ASSERT_TRUE(Code_Function_Find("vm_sum", &sum));
    const struct {
        std::string program;
        int index;  // of the instruction looked at
        PFUNC_VMInstruction handler;
    } cases[] = {
        {"push.d 1\n conv.d.v\n pop.v.v local.x", 2, DoPopLocalVariable},
        {"push.d 1\n conv.d.v\n pop.v.v self.x", 2, DoPop},
        {"push.d 1\n conv.d.v\n .word 0x0555FFF9", 2, DoPop},  // the local scope without an operand
        {"push.i 1\n pop.v.i local.x", 1, DoPop},
        {"push.i 1\n conv.i.v\n popz.v", 1, DoConvIntToVariable},
        {"push.i 1\n conv.i.v 2\n popz.v", 1, DoConv},
        {"push.d 1\n conv.d.v\n popz.v", 1, DoConv},
        {"push.d 100000\n conv.d.v\n call.i 499999 1\n popz.v", 2, DoCall},
        {"call.i 100000 0\n popz.v", 0, DoCallHVL},
        {"call.i 499998 0\n popz.v", 0, DoCallHVL},
        {"call.i 500000 0\n popz.v", 0, DoCall},  // extension function 0
        {"call.i 500001 0\n popz.v", 0, DoCall},
        {"push.d 1\n conv.d.v\n push.d 1\n conv.d.v\n call.v 0\n popz.v", 4, DoCall},
        {"call.i " + std::to_string(sum) + " 0\n popz.v", 0, DoCallLibrary},
        {"push.d 1\n popz.d", 1, DoPopNull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::unique_ptr<VMBuffer> buffer = Buffer(c.program);
        // This has to be an ASSERT: a refused buffer has null handlers, and the next line indexes
        // them.
        ASSERT_TRUE(buffer->convertBuffer()) << VMBuffer::ConversionError();
        // Handlers are indexed by instruction, not by word. In the first row the pop is entry 2,
        // although it starts at byte 16, after a 12-byte push and a 4-byte conversion.
        EXPECT_EQ(buffer->m_pHandlers[c.index], c.handler);
    }
    // The push takes 8 bytes, its word and an int operand, so popz.i starts at word 2 and is
    // instruction 1.
    std::unique_ptr<VMBuffer> buffer = Buffer("push.i 1\n popz.i");
    ASSERT_TRUE(buffer->convertBuffer());
    EXPECT_EQ(buffer->m_pIndexMap[0], 0);
    EXPECT_EQ(buffer->m_pIndexMap[1], -1) << "the operand word starts no instruction";
    EXPECT_EQ(buffer->m_pIndexMap[2], 1);
}

TEST_F(Format, OperandsFollowTheOperandBitAndTheFirstType)
{
    // Bit 30 with a type of 8 to 15 carries no operand: the next word is an instruction.
    std::unique_ptr<VMBuffer> buffer = Buffer(".word 0x40080000\n push.e 1\n popz.i");
    ASSERT_TRUE(buffer->convertBuffer());
    // Had the first word claimed an operand, word 1 would map to -1 and the push would not be an
    // instruction.
    EXPECT_EQ(buffer->m_pIndexMap[1], 1);
    // The type sits in bits 16 to 19. With bit 30 set, type 0 adds an 8-byte operand to the 4-byte
    // word and type 5 adds a 4-byte one; without the bit there is only the word.
    EXPECT_EQ(VM_InstructionSize(0x40000000), 12);
    EXPECT_EQ(VM_InstructionSize(0x40050000), 8);
    EXPECT_EQ(VM_InstructionSize(0x00000000), 4);

    // An empty buffer translates to one entry of each and runs at once.
    VMBuffer empty;
    ASSERT_TRUE(empty.convertBuffer());
    ASSERT_NE(empty.m_pHandlers, nullptr);
    EXPECT_EQ(empty.m_pIndexMap[0], -1);
}

TEST_F(Format, BuffersOverOneCodeShareOneTranslation)
{
    std::unique_ptr<VMBuffer> owner = Buffer("push.d 1\n ret.d");
    // Later counts are compared with this one, so entries already in the cache do not matter.
    const int before = VM_ConvertedBufferCount();
    // The owner must convert first: the buffer that makes the translation owns the arrays, and the
    // next one over the same code borrows them.
    ASSERT_TRUE(owner->convertBuffer());
    auto* borrower = new VMBuffer();
    borrower->m_pCode = owner->m_pCode;
    borrower->m_size = owner->m_size;
    ASSERT_TRUE(borrower->convertBuffer());
    EXPECT_EQ(borrower->m_pHandlers, owner->m_pHandlers);
    // Two conversions add one entry.
    EXPECT_EQ(VM_ConvertedBufferCount(), before + 1);
    // Destroying the borrower leaves the owner's arrays; the code is the owner's.
    borrower->m_pCode = nullptr;
    borrower->freeBuffer();
    delete borrower;
    EXPECT_NE(owner->m_pHandlers, nullptr);
    EXPECT_EQ(owner->m_pHandlers[0], DoPush);
    // The owner goes last, since the borrower's handler pointer led into the owner's arrays.
    owner.reset();
    EXPECT_EQ(VM_ConvertedBufferCount(), before) << "the owner's release empties the cache entry";
}

TEST_F(Format, WriterGrowsAndAppendsLittleEndianWords)
{
    // The initial size is smaller than the 36 bytes written below, so the writer has to grow.
    VMWriteBuffer writer(4);
    // The first argument is the number of words that follow.
    writer.Add(2, 0x11223344u, 0x55667788u);
    writer.AddVal(1.5);
    writer.AddVal(static_cast<long long>(-2));
    writer.AddVal(0.25f);
    writer.AddVal(7);
    writer.AddVal(true);
    // Two words, a double and a long long take 8 bytes each; the float, the int and the bool take
    // 4 each: 24 + 12 = 36.
    ASSERT_EQ(writer.Written(), 36);
    EXPECT_GE(writer.m_size, 36);
    uint32_t words[9];
    std::memcpy(words, writer.m_pCode, sizeof words);
    EXPECT_EQ(words[0], 0x11223344u);
    double real;
    std::memcpy(&real, &words[2], 8);
    EXPECT_DOUBLE_EQ(real, 1.5);
    // The 64-bit -2 is stored low word first, so FFFFFFFE comes before the sign-filled high word.
    EXPECT_EQ(words[4], 0xFFFFFFFEu);
    EXPECT_EQ(words[5], 0xFFFFFFFFu);
    float single;
    std::memcpy(&single, &words[6], 4);
    EXPECT_FLOAT_EQ(single, 0.25f);
    EXPECT_EQ(words[7], 7u);
    // A bool fills a whole word.
    EXPECT_EQ(words[8], 1u);
}

TEST_F(Format, MalformedBytecodeIsRefusedWithItsReason)
{
    const struct {
        const char* program;
        // Null means the code is accepted. Branch distances count words from the branch itself:
        // 0x100 gives 256 * 4 = 1024, and FFFFFE is -2, so a branch at 12 lands at 4, inside the
        // operand of push.d. Each call argument takes 16 bytes, hence 65535 * 16 = 1048560.
        const char* reason;
    } cases[] = {
        {"b past\n push.e 1\npast:", nullptr},
        {".word 0x16000100", "the branch at offset 0 lands at 1024, not on an instruction of the code"},
        {"push.d 1\n .word 0x16FFFFFE\n popz.d", "the branch at offset 12 lands at 4, not on an instruction of the code"},
        {"push.s \"x\"\n .word 0x40060000\n .word 99\n popz.s\n popz.s",
         "the string push at offset 8 names string 99 of 1"},
        {"call.i 99999 0\n popz.v", "the call at offset 0 names built-in 99999 of "},
        {"push.d 1\n conv.d.v\n call.i vm_sum 2\n popz.v", "the instruction at offset 16 takes 32 bytes from a stack that holds 16"},
        // A built-in's registered count is not compared with the call's (its
        // handler tests the count), but a call takes no more than was pushed,
        // up to the largest count the call word holds.
        {"push.d 1\n conv.d.v\n call.i vm_self 1\n popz.v", nullptr},
        {"call.i vm_fail 0\n popz.v", nullptr},
        {"push.d 1\n conv.d.v\n push.d 2\n conv.d.v\n call.i vm_fail 2\n popz.v", nullptr},
        {"push.d 1\n conv.d.v\n call.i vm_fail 1\n popz.v", nullptr},
        {"push.d 1\n conv.d.v\n call.i vm_sum 1\n popz.v", nullptr},
        {"push.d 1\n conv.d.v\n call.i vm_fail 65535\n popz.v",
         "the instruction at offset 16 takes 1048560 bytes from a stack that holds 16"},
        {"popz.v", "the instruction at offset 0 takes 16 bytes from a stack that holds 0"},
        {"push.d 1\n add.d.d\n popz.d", "the instruction at offset 12 takes 16 bytes from a stack that holds 8"},
        {"push.i 1\n bt end\n popz.v\nend:", "the instruction at offset 12 takes 16 bytes from a stack that holds 0"},
        {".word 0x40000000\n .word 0", "the instruction at offset 0 runs past the end of the code"},
        {".word 0x00000000", "the push at offset 0 has no operand"},
        // The operand bit on a type without an inline operand leaves no room for one.
        {".word 0x41090000", "the push at offset 0 has no operand"},
        {"push.d 1\n conv.d.v\n .word 0x45090000", "the instruction at offset 16 has no room for its operand"},
        {"ret.v", "the instruction at offset 0 takes 16 bytes from a stack that holds 0"},
        {"dup.v 1", "the instruction at offset 0 takes 32 bytes from a stack that holds 0"},
        // A scope read from the stack is followed by its value: self takes nothing more.
        {"push.i -1\n push.v *.x\n popz.v\n popz.v\n popz.v", "the instruction at offset 20 takes 16 bytes from a stack that holds 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::unique_ptr<VMBuffer> buffer = Buffer(c.program);
        const bool converted = buffer->convertBuffer();
        if (c.reason == nullptr) {
            EXPECT_TRUE(converted) << VMBuffer::ConversionError();
            continue;
        }
        EXPECT_FALSE(converted);
        // rfind from position 0 tests for a prefix, which lets the row for built-in 99999 stop
        // before the number of registered built-ins.
        EXPECT_EQ(std::string(VMBuffer::ConversionError()).rfind(c.reason, 0), 0u) << VMBuffer::ConversionError();
        EXPECT_EQ(buffer->m_pHandlers, nullptr);
    }
}

TEST_F(Format, FunctionStartsAreCheckedWithAnEmptyStack)
{
    // A second function after the exit, reached only through its start.
    std::unique_ptr<VMBuffer> buffer = Buffer("push.d 1\n popz.d\n exit.i\n popz.d");
    char reason[256];
    // Byte 4 lies in the operand of the first push, which covers bytes 4 to 11.
    const int32_t inside[] = {4};
    EXPECT_FALSE(VM_CheckBytecode(buffer->m_pCode, buffer->m_size, inside, 1, reason, sizeof reason));
    EXPECT_STREQ(reason, "a function starts at 4, not on an instruction of the code");
    // Offset 24 is the end of the code and is accepted as a start. Neither start reaches the
    // popz.d at 20, so its empty stack goes unreported.
    const int32_t none[] = {0, 24};
    EXPECT_TRUE(VM_CheckBytecode(buffer->m_pCode, buffer->m_size, none, 2, reason, sizeof reason));
    // The same popz.d is now a start of its own and finds none of the 8 bytes it takes.
    const int32_t second[] = {20};
    EXPECT_FALSE(VM_CheckBytecode(buffer->m_pCode, buffer->m_size, second, 1, reason, sizeof reason));
    EXPECT_STREQ(reason, "the instruction at offset 20 takes 8 bytes from a stack that holds 0");
}

TEST_F(Format, ARunOfRefusedBytecodeReportsWhy)
{
    // Building the code raises no failure here; the refusal surfaces as the single error of the
    // run, the checker's reason following the name of the code.
    CCode* code = Code("popz.v");
    std::vector<std::string> errors = RunCaptured(code);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "The bytecode of gml_Script_test cannot run: the instruction at offset 0 takes 16 bytes from "
                         "a stack that holds 0");
}

}  // namespace
}  // namespace vm_test
