// The input sink's recordings: their header and frame layout, refusals, and
// damaged or foreign files.
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/RefString.h"
#include "input_fixture.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

using namespace input_test;

namespace {

// Each test drives g_pInputSink through IO_Start_Step, with the two file roots pointing at
// temporary folders, so a name saved by the sink can be read back or planted through m_save.
class Recording : public InputTest {
protected:
    Recording() : m_roots(m_game.path(), m_save.path()) {}

    // Records steps steps with the given flags into the save-area file name.
    void Record(int flags, int steps, const char* name)
    {
        // Starting is refused while an earlier buffer is still set, so repeated calls work only
        // because SaveRecording lets go of the buffer at the end of each one.
        g_pInputSink->StartRecording(flags);
        for (int i = 0; i < steps; ++i) IO_Start_Step();
        g_pInputSink->SaveRecording(name);
    }

    // The inflated bytes of a save-area recording.
    std::string Inflate(const std::string& name)
    {
        const std::string file = m_save.Read(name);
        IBuffer compressed(static_cast<int>(file.size()), eBuffer_Format_Grow, 1);
        compressed.Write(file.data(), 1, static_cast<int>(file.size()));
        int length = 0;
        uint8_t* bytes = compressed.Decompress(length);
        // The string is built with an explicit length because the bytes contain zeros, and it is a
        // copy, so the block from Decompress can go back through ZTFree on the next line.
        std::string inflated(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
        ZTFree(bytes);
        return inflated;
    }

    // Writes bytes compressed as a recording file.
    void WriteCompressed(const std::string& name, const std::string& bytes)
    {
        IBuffer plain(static_cast<int>(bytes.size()), eBuffer_Format_Grow, 1);
        plain.Write(bytes.data(), 1, static_cast<int>(bytes.size()));
        int length = 0;
        uint8_t* compressed = plain.Compress(0, static_cast<int>(bytes.size()), length);
        m_save.Write(name, std::string(reinterpret_cast<char*>(compressed), static_cast<size_t>(length)));
        ZTFree(compressed);
    }

    // What the sink prints while f runs.
    template <typename F> std::string Printed(F f)
    {
        // GoogleTest allows one capture of stdout at a time, so f must not call Printed itself.
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }

    // The folders are declared before m_roots because members are built in declaration order and
    // the roots take the folders' paths; destruction runs the other way, so the roots go first.
    TempFolder m_game, m_save;
    FileRoots m_roots;
};

// version, seed, index, 16 state words, reserved, frame count, flags, then the name "" and its terminator.
constexpr size_t kHeaderBytes = 4 * 22 + 1;

}  // namespace

TEST_F(Recording, HeaderAndFrameSizesFollowTheFlags)
{
    // Flags 2 and 3 both give 840 bytes, so flag 1 adds nothing beside flag 2, while 1 and 4 add
    // up: 84 + 3092 = 3176. Five frames with flags 5 therefore make 89 + 5 * 3176 = 15969 bytes.
    const struct {
        int flags;
        size_t frameBytes;
    } cases[] = {{0, 0}, {1, 84}, {3, 840}, {2, 840}, {4, 3092}, {5, 84 + 3092}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        Record(c.flags, 5, "r.rec");
        const std::string bytes = Inflate("r.rec");
        EXPECT_EQ(bytes.size(), kHeaderBytes + 5 * c.frameBytes);
        int32_t version = 0, frames = 0, flags = 0;
        // The fields are copied out because string data need not be aligned for an int32_t. Twenty
        // words come before the frame count (1 + 1 + 1 + 16 + 1), which puts it at byte 80 and the
        // flags at byte 84.
        std::memcpy(&version, bytes.data(), 4);
        std::memcpy(&frames, bytes.data() + 4 * 20, 4);
        std::memcpy(&flags, bytes.data() + 4 * 21, 4);
        EXPECT_EQ(version, INPUT_RECORDING_VERSION);
        EXPECT_EQ(frames, 5);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST_F(Recording, LoadingReportsTheFrameCountAndAHeaderOnlyRecordingEndsAtOnce)
{
    Record(INPUT_RECORD_KEYBOARD, 100, "hundred.rec");
    const std::string found = Printed([] { g_pInputSink->LoadPlaybackBuffer("hundred.rec"); });
    EXPECT_NE(found.find("Found input playback of 100 frames \n"), std::string::npos) << found;

    // With flags 0 a frame takes no bytes, so the file is the 89-byte header alone although three
    // steps were recorded. The first playback step is already at the end, and 89 is the number in
    // the message.
    Record(0, 3, "empty.rec");
    g_pInputSink->LoadPlaybackBuffer("empty.rec");
    g_pInputSink->StartPlayback();
    const std::string printed = Printed([] { IO_Start_Step(); });
    EXPECT_NE(printed.find("Ending playback as we have reached the end of the buffer 89"), std::string::npos);
    EXPECT_FALSE(g_pInputSink->m_playing);
}

TEST_F(Recording, RecordingAndPlayingExcludeEachOther)
{
    Record(1, 2, "two.rec");
    g_pInputSink->LoadPlaybackBuffer("two.rec");
    // A loaded playback does not block recording; only the attempt to start playing it while
    // recording is refused.
    g_pInputSink->StartRecording(1);
    EXPECT_EQ(Printed([] { g_pInputSink->StartPlayback(); }), "Input already recording, can't playback\n");
    EXPECT_FALSE(g_pInputSink->m_playing);
    EXPECT_EQ(Printed([] { g_pInputSink->StartRecording(1); }), "Input already recording, can't record\n");
    g_pInputSink->StopRecording();
    // The unsaved buffer blocks a new recording until it is saved.
    EXPECT_EQ(Printed([] { g_pInputSink->StartRecording(1); }), "Record buffer already set, can't record\n");
}

// A recording is written only inside the save area; a refused name keeps it for another try.
TEST_F(Recording, SavingOutsideTheSaveAreaIsRefusedAndKeepsTheRecording)
{
    g_pInputSink->StartRecording(1);
    IO_Start_Step();
    // The path climbs out of the game folder and so lies under neither root.
    const std::string outside = m_game / "../escaped.rec";
    EXPECT_EQ(Printed([&] { g_pInputSink->SaveRecording(outside.c_str()); }),
              "Unable to save input recording " + outside + "\n");
    ASSERT_NE(g_pInputSink->m_pRecordBuffer, nullptr);
    g_pInputSink->SaveRecording("kept.rec");
    EXPECT_EQ(g_pInputSink->m_pRecordBuffer, nullptr);
    EXPECT_FALSE(m_save.Read("kept.rec").empty());
}

TEST_F(Recording, ForeignAndDamagedFilesLeaveNothingToPlay)
{
    Record(INPUT_RECORD_KEYBOARD, 3, "good.rec");
    // Damage is done to the inflated bytes, here 89 + 3 * 3092 = 9365, which are then compressed
    // again. Decompression therefore succeeds and the checks on the contents are reached.
    std::string bytes = Inflate("good.rec");

    std::string foreign = bytes;
    // The first four bytes become 1, 0, 0, 0, a little-endian version 1, while the rest of the
    // header stays valid.
    foreign[0] = 1;
    foreign[1] = foreign[2] = foreign[3] = 0;
    WriteCompressed("foreign.rec", foreign);
    m_save.Write("garbage.rec", "not a recording at all");
    // Thirty bytes end inside the 16 state words, which occupy bytes 12 to 75 of the header.
    WriteCompressed("short.rec", bytes.substr(0, 30));

    const struct {
        const char* name;
        const char* printed;
    } cases[] = {
        {"foreign.rec", "Version mismatch in input playback 1 to 20817 \n"},
        {"garbage.rec", "Input playback garbage.rec is damaged and cannot be played\n"},
        {"short.rec", "Input playback short.rec is damaged and cannot be played\n"},
        {"missing.rec", "Unable to load file unable to playback input missing.rec\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The good recording is loaded again on each pass so that every refused load has an
        // earlier playback it could leave behind.
        g_pInputSink->LoadPlaybackBuffer("good.rec");
        const std::string printed = Printed([&] { g_pInputSink->LoadPlaybackBuffer(c.name); });
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        // For the missing file the test makes no claim about the earlier playback.
        if (std::string(c.name) != "missing.rec") {
            // The earlier recording is gone with the failed load.
            EXPECT_EQ(g_pInputSink->m_pPlaybackBuffer, nullptr);
            EXPECT_EQ(Printed([] { g_pInputSink->StartPlayback(); }), "No input playback loaded, can't playback\n");
        }
    }

    // Frames cut short end the playback with a message instead of reading past them.
    WriteCompressed("cut.rec", bytes.substr(0, kHeaderBytes + 3092 + 100));
    g_pInputSink->LoadPlaybackBuffer("cut.rec");
    g_pInputSink->StartPlayback();
    // The file holds one whole frame and 100 bytes of the next, so this step plays and the
    // following one fails. The message counts frames from 1, hence frame 2.
    IO_Start_Step();
    EXPECT_TRUE(g_pInputSink->m_playing);
    const std::string printed = Printed([] { IO_Start_Step(); });
    EXPECT_EQ(printed, "Input playback is damaged at frame 2, ending playback\n");
    EXPECT_FALSE(g_pInputSink->m_playing);
}

// A recording goes on counting its frames whatever a load refused meanwhile.
TEST_F(Recording, ARefusedLoadLeavesTheRecordingAsItWas)
{
    m_save.Write("garbage.rec", "not a recording at all");
    // The explicit length 4 is needed because the literal contains zeros; the file holds a version
    // word of 1 and nothing after it.
    WriteCompressed("foreign.rec", std::string("\x01\0\0\0", 4));
    for (const char* refused : {"garbage.rec", "foreign.rec", "missing.rec"}) {
        SCOPED_TRACE(refused);
        g_pInputSink->StartRecording(INPUT_RECORD_MOUSE0);
        for (int i = 0; i < 3; ++i) IO_Start_Step();
        Printed([&] { g_pInputSink->LoadPlaybackBuffer(refused); });
        EXPECT_TRUE(g_pInputSink->m_recording);
        // Both counters must survive the refused load, since the saved count depends on them: 3
        // steps before and 2 after give 5 frames, or 89 + 5 * 84 = 509 bytes.
        EXPECT_EQ(g_pInputSink->m_frameCount, 3);
        EXPECT_EQ(g_pInputSink->m_currentFrame, 3);
        for (int i = 0; i < 2; ++i) IO_Start_Step();
        g_pInputSink->SaveRecording("kept.rec");

        const std::string bytes = Inflate("kept.rec");
        int32_t frames = 0;
        std::memcpy(&frames, bytes.data() + 4 * 20, 4);
        EXPECT_EQ(frames, 5);
        EXPECT_EQ(bytes.size(), kHeaderBytes + 5 * 84);
    }
}
