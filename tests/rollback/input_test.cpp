// Input definitions and packets: bit layout, the default definition, the
// analogue encodings and their read-back, pressed and released edges, labels
// bound to several codes, and the definition's reports.
#include <gtest/gtest.h>

#include <cstring>

#include "Files/IO/IO_Main.h"
#include "rollback/rollback_fixture.h"

namespace rollback_test {
namespace {

// Tests drive the rollback input path from a definition down to the values a script reads. Define
// installs labels and codes, and InitInputBuffers must follow it so that the buffers get the
// packet size the definition asks for. Frame then carries the polled devices into a committed
// frame, and Read takes a label back out of that frame. Some tests write bits into the local
// packet by hand instead of polling. Key states, mouse position and definition are globals, so the
// tear-downs reset them between tests.
class Input : public RollbackTest {
protected:
    void SetUp() override
    {
        RollbackTest::SetUp();
        StartGame();
    }
    void TearDown() override
    {
        std::memset(_IO_KeyDown, 0, sizeof _IO_KeyDown);
        g_MousePosX[0] = g_MousePosY[0] = 0;
        RollbackTest::TearDown();
    }

    // A definition from (label, codes) pairs, each label a real or an array of reals.
    void Define(std::vector<std::pair<const char*, std::vector<double>>> entries)
    {
        ZTObjectBase* s = Rollback::AllocateGenericObject();
        for (auto& entry : entries) {
            // One code is stored as a plain real; two or more, and also none, become an array, so
            // both forms of a definition get exercised.
            if (entry.second.size() == 1) {
                s->Add(entry.first, entry.second[0], 0);
                continue;
            }
            RValue* cell = s->FindOrAllocValue(entry.first);
            Variable_MakeEmptyArray(cell, s);
            RefDynamicArrayOfRValue* a = cell->pRefArray;
            // An empty list skips the allocation and leaves the label with an empty array.
            if (!entry.second.empty()) {
                a->m_Array = static_cast<RValue*>(
                    MemoryManager::Alloc(sizeof(RValue) * entry.second.size(), __FILE__, __LINE__, true));
                a->m_length = static_cast<int>(entry.second.size());
                for (size_t i = 0; i < entry.second.size(); ++i) a->m_Array[i] = Real(entry.second[i]);
            }
        }
        // The capture has to exist before the definition is set, and its messages are copied out
        // because it ends with this method.
        ZTErrorCapture capture;
        Rollback::SetInputDefinition(s);
        m_errors = capture.messages();
    }

    // The local devices polled into player 0's packet of a new frame.
    void Frame()
    {
        Rollback::InputBuffer& local = Rollback::PollInput();
        // The copy goes to the start of the combined buffer, which is player 0's place; committing
        // then makes it the newest frame.
        std::memcpy(Rollback::combined_scratch_buffer.GetBuffer(), local.GetBuffer(),
                    static_cast<size_t>(local.GetSize()));
        Rollback::CommitInputBuffer();
    }

    // RealOf gives 0 for a missing label too, so an expected 0.0 does not prove that the label
    // exists.
    double Read(const char* label)
    {
        ZTObjectBase* s = Rollback::CreateInputStruct(0, false);
        return RealOf(s, label);
    }
};

TEST_F(Input, DefaultDefinitionPacksTwelveKeysIntoTwoBytes)
{
    Rollback::MakeDefaultInputDefinition();
    // Twelve one-bit keys round up to whole bytes: (12 + 7) / 8 = 2.
    EXPECT_EQ(Rollback::GetInputSize(), 2);
    ASSERT_EQ(Rollback::definition.size(), 12u);
    EXPECT_EQ(Rollback::definition.front().first, "space");
    EXPECT_EQ(Rollback::definition.back().first, "z");
    Rollback::InitInputBuffers(1);
    _IO_KeyDown[32] = 1;
    _IO_KeyDown[90] = 1;
    Rollback::InputBuffer& packet = Rollback::PollInput();
    EXPECT_TRUE(packet.GetBit(0)) << "space";
    EXPECT_TRUE(packet.GetBit(11)) << "z";
    EXPECT_EQ(packet.GetBuffer()[0], 0x01);
    // Bits fill a byte from the lowest up: bit 11 is bit 3 of byte 1, hence 0x08.
    EXPECT_EQ(packet.GetBuffer()[1], 0x08);
}

TEST_F(Input, AnalogueValuesTravelAndReadBack)
{
    // The three points lie on axis = 250 + 250 * value, so the largest, 500, still fits 9 bits (at
    // most 511).
    struct Case {
        float value;
        int axis;
        double axisBack;
    } cases[] = {{-1.0f, 0, -1.0}, {0.0f, 250, 0.0}, {1.0f, 500, 1.0}};
    Define({{"ax", {32785}}, {"tr", {32775}}});
    Rollback::InitInputBuffers(1);
    EXPECT_EQ(Rollback::GetInputSize(), 3) << "9 + 8 bits";
    for (const Case& c : cases) {
        EXPECT_EQ(Rollback::EncodeAxis(c.value), c.axis);
        // The trigger precedes the axis: the definition is sorted by code.
        Rollback::local_input.Clear();
        // Arguments are value, width and bit position: the trigger fills bits 0 to 7, the axis
        // bits 8 to 16.
        Rollback::WriteLocalBits(Rollback::EncodeTrigger(1.0f), 8, 0);
        Rollback::WriteLocalBits(c.axis, 9, 8);
        std::memcpy(Rollback::combined_scratch_buffer.GetBuffer(), Rollback::local_input.GetBuffer(), 3);
        Rollback::CommitInputBuffer();
        EXPECT_FLOAT_EQ(Read("ax"), c.axisBack) << c.value;
        EXPECT_FLOAT_EQ(Read("tr"), 1.0);
    }
    EXPECT_EQ(Rollback::EncodeTrigger(1.0f), 250);
}

TEST_F(Input, MousePositionsKeepTheirSign)
{
    Define({{"wx", {40962}}, {"vx", {40960}}, {"after", {65}}});
    Rollback::InitInputBuffers(1);
    // Sorted by code, the key takes bit 0, "vx" bits 1 to 32 and "wx" bits 33 to 46: 47 bits, so 6
    // bytes.
    EXPECT_EQ(Rollback::GetInputSize(), (32 + 14 + 1 + 7) / 8);
    g_MousePosX[0] = -1;
    _IO_KeyDown[65] = 1;
    Frame();
    EXPECT_EQ(Read("wx"), 16383.0) << "the low 14 bits";
    EXPECT_EQ(Read("after"), 1.0) << "the entries after the mouse keep their positions";
    Rollback::local_input.Clear();
    // Written at bit 1, right behind the key, 32 set bits must come back as -1 and not as a large
    // positive number.
    Rollback::WriteLocalBits(-1, 32, 1);
    std::memcpy(Rollback::combined_scratch_buffer.GetBuffer(), Rollback::local_input.GetBuffer(),
                static_cast<size_t>(Rollback::GetInputSize()));
    Rollback::CommitInputBuffer();
    EXPECT_EQ(Read("vx"), -1.0);
}

TEST_F(Input, ALabelOfTwoKeysReadsEitherAndItsEdges)
{
    Define({{"fire", {65, 66}}, {"pad", {32769}}, {"jump", {67}}});
    Rollback::InitInputBuffers(1);
    _IO_KeyDown[67] = 1;
    Frame();
    EXPECT_EQ(Read("fire"), 0.0);
    EXPECT_EQ(Read("pad"), 0.0) << "no gamepad";
    EXPECT_EQ(Read("jump"), 1.0) << "the gamepad entry keeps its bit";
    _IO_KeyDown[66] = 1;
    Frame();
    EXPECT_EQ(Read("fire"), 1.0);
    EXPECT_EQ(Read("fire_pressed"), 1.0);
    // Nothing changes between these two frames, so the edge, which compares a frame with the one
    // before, must vanish while the value stays 1.
    Frame();
    EXPECT_EQ(Read("fire"), 1.0);
    EXPECT_EQ(Read("fire_pressed"), 0.0) << "held since the last frame";
    _IO_KeyDown[66] = 0;
    Frame();
    EXPECT_EQ(Read("fire"), 0.0);
    EXPECT_EQ(Read("fire_released"), 1.0);
}

TEST_F(Input, DefinitionReports)
{
    Define({{"a", {65}}, {"b", {65}}});
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], "Input definition contains constant 65 twice which is not allowed.");
    EXPECT_EQ(Rollback::definition.size(), 2u) << "kept although reported";

    // Emptied by hand, so the two entries kept above cannot blur the check that empty arrays add
    // none.
    Rollback::definition.clear();
    Define({{"none", {}}, {"also", {}}});
    EXPECT_TRUE(m_errors.empty());
    EXPECT_TRUE(Rollback::definition.empty());
    Rollback::MakeDefaultInputDefinition();
    EXPECT_EQ(Rollback::definition.size(), 12u) << "an empty definition gives way to the default";

    Rollback::InitInputBuffers(2);
    ZTErrorCapture capture;
    // Two players have ids 0 and 1, which makes 2 the first id out of range.
    Rollback::CreateInputStruct(2, false);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "Input player_id 2 is out of range.");
}

TEST_F(Input, ADefinitionLongerThanTheSessionCarriesIsReported)
{
    std::vector<std::pair<const char*, std::vector<double>>> entries;
    static const char* const kLabels[] = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7"};
    // Eight entries of 32 bits give 256 bits, or 32 bytes; the repeated codes still count towards
    // the size.
    for (int i = 0; i < 8; ++i) entries.push_back({kLabels[i], {40960.0 + (i % 2)}});
    Define(entries);
    EXPECT_EQ(Rollback::GetInputSize(), 32);
    // Call replaces m_errors, so the duplicate reports from Define are gone and Error() shows what
    // creating the game reported.
    Call("rollback_create_game", {Real(1)});
    EXPECT_EQ(Error(), "The input definition needs 32 bytes per player; a game carries at most 30.");
}

}  // namespace
}  // namespace rollback_test
