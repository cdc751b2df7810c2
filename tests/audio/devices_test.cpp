// The output, silent and capture devices. Real output and input go through the
// host's disk driver, which writes the mixed stream to a file and reads input
// from one; the other tests run on the dummy driver.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"
#include "Platform/MemoryManager.h"
#include "Platform/RingBuffer.h"
#include "audio/mixing_fixture.h"
#include "host/host_audio.h"
#include "support/raw_samples.h"
#include "support/temp_folder.h"

namespace {

// Looked for with find, so the host's own messages may stand before or after it in the captured
// output.
const std::string kFallbackMessage =
    "Could not initialize audio output device.  Falling back to use dummy output.\n";

// Waits for a condition that another thread brings about; false after 10 s.
template <typename Condition>
bool WaitFor(Condition condition)
{
    // A steady clock keeps the limit at ten seconds even if the system time is changed meanwhile.
    // The condition is tested before the deadline, so one that already holds returns without a
    // sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

ALint State(ALuint source)
{
    // Starts at 0 so that a query which writes nothing is not mistaken for AL_STOPPED, the state
    // the tests wait for.
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

}  // namespace

using NullDevice = MixingTest;
using OutputDevice = MixingTest;
using CaptureDevice = MixingTest;

// A loop that wakes late mixes every whole block it missed and keeps the next
// block's start on the 1600-frame grid.
TEST_F(NullDevice, CatchesUpEveryWholeBlockItMissed)
{
    struct Case {
        int64_t now;
        int blocks;
        int64_t t0After;
    };
    // Times are in microseconds. A block of 1600 frames at 48 kHz lasts 33333.3, so 33333 is just
    // short of one block and 33334 just past it. The start moves on by 33333 per block mixed, not
    // to the current time: at 133334 four blocks are due and it becomes 4 x 33333 = 133332.
    const Case kCases[] = {
        {0, 0, 0}, {33333, 0, 0}, {33334, 1, 33333}, {100000, 3, 99999}, {133333, 3, 99999}, {133334, 4, 133332},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.now);
        ALCdevice_null device;
        device.initPanning();
        // The device is built directly instead of being opened, so the test supplies the mixing
        // buffer: 1600 frames x 2 channels x 2 bytes = 6400 bytes.
        device.m_pScratch = static_cast<uint8_t*>(MemoryManager::Alloc(6400, __FILE__, __LINE__, true));
        // One second of sound outlasts the 6400 frames of the largest case, so the source is still
        // playing when its offset is read.
        const ALuint source = PlaySource(MakeBuffer(AL_FORMAT_MONO16, std::vector<int16_t>(48000, 100), 48000));
        EXPECT_EQ(device.MixDueBlocks(c.now), c.blocks);
        EXPECT_EQ(device.m_t0.load(), c.t0After);
        EXPECT_EQ(Source(source)->m_offset, 1600 * c.blocks);
        // Leaves no playing source behind for the next case's device.
        alSourceStop(source);
    }
}

// Without an output the silent device takes over, says so once, and its thread
// plays sounds to their end on time: a tenth of a second ends after three blocks.
TEST_F(NullDevice, AnUnknownDriverFallsBackToTheSilentDeviceWhoseThreadMixes)
{
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    // Capturing starts before the open because the messages are printed while the device is being
    // chosen.
    testing::internal::CaptureStdout();
    ALCdevice* device = alcOpenDevice(nullptr);
    const std::string output = testing::internal::GetCapturedStdout();
    // The cast yields null for a device of another class, which makes it the check that the silent
    // one was chosen.
    auto* silent = dynamic_cast<ALCdevice_null*>(device);
    ASSERT_NE(silent, nullptr);
    EXPECT_NE(output.find(kFallbackMessage), std::string::npos) << output;
    EXPECT_NE(output.find("no-such-driver"), std::string::npos) << "the host's own reason: " << output;
    EXPECT_EQ(device->m_format, AL_FORMAT_STEREO16);
    EXPECT_EQ(device->m_frequency, 48000);
    EXPECT_EQ(device->m_updateSize, 1600);

    const ALuint source = PlaySource(MakeBuffer(AL_FORMAT_MONO16, std::vector<int16_t>(4800, 100), 48000));
    // Moving the test clock once to 100000 makes three blocks due, as in the table above: 3 x 1600
    // = 4800 frames, the whole sound.
    g_testClockNow = 100000;
    EXPECT_TRUE(WaitFor([&] { return State(source) == AL_STOPPED; }));
    // Waited for separately, since the device's thread may stop the source before it has stored
    // the new block start.
    EXPECT_TRUE(WaitFor([&] { return silent->m_t0.load() == 99999; }));
    // A source that has played out stands at its beginning again, not at frame 4800.
    EXPECT_EQ(Source(source)->m_offset, 0);
    EXPECT_TRUE(alcCloseDevice(device));
}

// The mix format follows the output's channel count; other counts are mixed as
// stereo after a warning, and the host converts.
TEST_F(OutputDevice, ChannelCountsPickTheMixFormat)
{
    TempFolder folder;
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", folder / "out.raw");
    struct Case {
        int channels;
        ALenum format;
        bool warns;
    };
    // Counts 1, 2, 4, 6, 7 and 8 have a mix format of their own; 3 and 5 are the ones that fall
    // back to stereo and warn.
    const Case kCases[] = {
        {1, AL_FORMAT_MONO_FLOAT32, false}, {2, AL_FORMAT_STEREO_FLOAT32, false}, {3, AL_FORMAT_STEREO_FLOAT32, true},
        {4, AL_FORMAT_QUAD32, false},       {5, AL_FORMAT_STEREO_FLOAT32, true},  {6, AL_FORMAT_51CHN32, false},
        {7, AL_FORMAT_61CHN32, false},      {8, AL_FORMAT_71CHN32, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.channels);
        ALCdevice_coreaudio device;
        // The unit is opened here with the wanted channel count, which leaves resetPlayback to do
        // only the choice of format.
        device.m_pUnit = Host_Audio_OpenOutput(44100, c.channels, true, ca_callback, &device);
        ASSERT_NE(device.m_pUnit, nullptr) << Host_Audio_Error();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(device.resetPlayback());
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(device.m_format, c.format);
        EXPECT_EQ(device.m_frequency, 44100);
        // For 3 and 5 channels the unit must report 2 after the reset, so that the host takes the
        // stereo stream the mixer now produces.
        EXPECT_EQ(Host_Audio_Channels(device.m_pUnit), channelsFromFormat(c.format));
        const std::string warning = "Warning: unhandled channel count " + std::to_string(c.channels) + ", using Stereo\n";
        // Comparing the two truths checks both directions: the warning appears for 3 and 5, and is
        // absent for the rest.
        EXPECT_EQ(output.find(warning) != std::string::npos, c.warns) << output;
    }
}

// A sine played through the real output comes out of the host sample by
// sample, from its first frame to its last, and silence follows.
TEST_F(OutputDevice, ASinePlaysToItsEndThroughTheHost)
{
    TempFolder folder;
    const std::string raw = folder / "out.raw";
    // The phase of 0.5 makes the first sample 12000 x sin(0.5) = 5753 rather than 0, so the search
    // below for the first non-zero value finds the true start of the sound.
    std::vector<int16_t> sine(4800);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0 + 0.5)));
    {
        // This inner scope closes the device before the file is read back, so the whole stream has
        // been written by then.
        ScopedEnv driver("SDL_AUDIODRIVER", "disk");
        ScopedEnv file("SDL_DISKAUDIOFILE", raw);
        ALCdevice* device = alcOpenDevice(nullptr);
        ASSERT_NE(dynamic_cast<ALCdevice_coreaudio*>(device), nullptr);
        EXPECT_EQ(device->m_format, AL_FORMAT_STEREO_FLOAT32);
        EXPECT_EQ(device->m_frequency, 48000);
        const ALuint source = PlaySource(MakeBuffer(AL_FORMAT_MONO16, sine, 48000));
        EXPECT_TRUE(WaitFor([&] { return State(source) == AL_STOPPED; }));
        EXPECT_TRUE(alcCloseDevice(device));
    }
    // The mix format is stereo float, so the raw file holds two floats per frame, left then right.
    const std::vector<float> out = ReadRaw<float>(raw);
    // The device writes silence from its opening until the source starts; how much depends on
    // timing, so it is skipped rather than counted.
    size_t first = 0;
    while (first < out.size() && out[first] == 0.0f) ++first;
    ASSERT_EQ(first % 2, 0u) << "the sound starts on a frame";
    ASSERT_GE(out.size(), first + 2 * sine.size() + 2) << "the stream went on after the sound";
    for (size_t i = 0; i < sine.size(); ++i) {
        // Dividing a 16-bit value by a power of two is exact in a float, which is why the
        // comparison can ask for equality and not for closeness.
        const float expected = static_cast<float>(sine[i]) / 32768.0f;
        ASSERT_EQ(out[first + 2 * i], expected) << "frame " << i;
        ASSERT_EQ(out[first + 2 * i + 1], expected) << "frame " << i;
    }
    for (size_t i = first + 2 * sine.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "sample " << i;
}

// 48 kHz input handed out at 16 kHz: the first sample as it is, then the
// halving average of each run of three, rounded down.
TEST_F(CaptureDevice, A48kHzInputComesBackAsHalvingAverages)
{
    TempFolder folder;
    // The 600 samples read below use 1 + 599 x 3 = 1798 input samples at most, so 3000 are enough.
    std::vector<int16_t> input(3000);
    uint32_t seed = 12345;
    for (int16_t& v : input) {
        // A fixed seed gives the same noise on each run. The multiplication wraps in 32 bits by
        // design, and the upper half is taken because the low bits of such a generator repeat
        // quickly.
        seed = seed * 1103515245u + 12345u;
        v = static_cast<int16_t>(seed >> 16);
    }
    WriteRaw(folder / "in.raw", input);
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILEIN", folder / "in.raw");

    // The rate and format asked for do not decide what is recorded: the device reports 16000 Hz
    // below and its samples are read as single 16-bit values.
    ALCdevice* device = alcCaptureOpenDevice(nullptr, 44100, AL_FORMAT_STEREO16, 1024);
    EXPECT_EQ(alcCaptureOpenDevice("other", 8000, AL_FORMAT_MONO8, 1), device) << "there is one capture device";
    alcCaptureStart(device);
    auto* capture = static_cast<ALCdevice_capture_coreaudio*>(device);
    EXPECT_FLOAT_EQ(capture->m_rateRatio, 3.0f);
    EXPECT_EQ(capture->m_frequency, 16000);
    constexpr int kSamples = 600;
    int waiting = 0;
    // Reading early would mix silence into the result, since samples that have not arrived read as
    // zeros.
    EXPECT_TRUE(WaitFor([&] {
        alcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &waiting);
        return waiting >= kSamples;
    }));
    std::vector<int16_t> out(kSamples);
    alcCaptureSamples(device, out.data(), kSamples);
    alcCaptureStop(device);
    EXPECT_TRUE(alcCaptureCloseDevice(device));

    EXPECT_EQ(out[0], input[0]);
    for (int i = 1; i < kSamples; ++i) {
        double v = input[static_cast<size_t>(3 * (i - 1))];
        // Floor matters for negative sums. For -9, 4, 8 the steps are floor(-5 / 2) = -3 and
        // floor(5 / 2) = 2; plain integer division would give -2 and then 3.
        for (int k = 3 * (i - 1) + 1; k < 3 * i; ++k) v = std::floor((v + input[static_cast<size_t>(k)]) / 2.0);
        ASSERT_EQ(out[static_cast<size_t>(i)], static_cast<int16_t>(v)) << "sample " << i;
    }
}

// The decimation at other input rates, and reads of more than the ring holds.
TEST_F(CaptureDevice, DecimationFollowsTheRateRatio)
{
    struct Case {
        const char* name;
        float ratio;
        std::vector<int16_t> input;
        int waiting;
        std::vector<int16_t> expected;
    };
    // After the first sample, output i starts at input floor((i - 1) x ratio) and averages up to,
    // but not including, floor(i x ratio). At 2.75625 the bounds are 0, 2, 5 and 8, so output 2
    // takes -5, -7, 100: -6, then 47. In the last case output 2 has only 6 left, followed by
    // zeros: 3, then 1.
    const Case kCases[] = {
        {"16 kHz input: one sample late", 1.0f, {10, -20, 30, -40}, 4, {10, 10, -20, 30}},
        {"8 kHz input: samples repeat", 0.5f, {10, -20, 30}, 6, {10, 10, 10, -20, -20, 30}},
        {"44.1 kHz input", 2.75625f, {8, 4, -5, -7, 100, 3, 1, 0, -1}, 3, {8, 6, 47, 1}},
        {"more than the ring holds reads as silence", 3.0f, {-9, 4, 8, 6}, 1, {-9, 2, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ALCdevice_capture_coreaudio device;
        device.m_rateRatio = c.ratio;
        // No input is opened; the ratio and the ring are set by hand so that the decimation runs
        // on known samples.
        device.m_pRingBuffer = new ZTRingBuffer(1024);
        // The ring counts bytes, two per sample, while getRecordingData below is asked for a
        // number of samples.
        device.m_pRingBuffer->Write(c.input.data(), static_cast<int>(c.input.size() * 2));
        EXPECT_EQ(device.getRecordingDataLen(), c.waiting);
        // No case expects 99, so an element left unwritten would show.
        std::vector<int16_t> out(c.expected.size(), 99);
        device.getRecordingData(out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(out, c.expected);
    }
}

// An input that does not open leaves recording off; reads give silence.
TEST_F(CaptureDevice, AFailedOpenLeavesRecordingOff)
{
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    // Opening still hands back a device here; the host input is tried, and its error printed, when
    // recording starts.
    ALCdevice* device = alcCaptureOpenDevice(nullptr, 16000, AL_FORMAT_MONO16, 0);
    testing::internal::CaptureStdout();
    alcCaptureStart(device);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Error : openRecording : "), std::string::npos) << output;
    auto* capture = static_cast<ALCdevice_capture_coreaudio*>(device);
    // A failed start must leave neither a unit nor a ring behind, and the queries below have to
    // cope with both being null.
    EXPECT_FALSE(capture->m_recording.load());
    EXPECT_EQ(capture->m_pUnit, nullptr);
    EXPECT_EQ(capture->m_pRingBuffer, nullptr);
    // Starts at -1 so that the 0 must have been written by the query.
    int waiting = -1;
    alcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &waiting);
    EXPECT_EQ(waiting, 0);
    std::vector<int16_t> out(8, 99);
    alcCaptureSamples(device, out.data(), 8);
    EXPECT_EQ(out, std::vector<int16_t>(8, 0));
    EXPECT_TRUE(alcCaptureCloseDevice(device));
}

// Supported names come back as strings; an unsupported query prints a message and returns null, or
// leaves the caller's value as it was.
TEST_F(OutputDevice, NamesAndUnsupportedQueries)
{
    ALCdevice_struct device;
    EXPECT_STREQ(alcGetString(&device, ALC_DEVICE_SPECIFIER), "ZTOpenAL Device");
    EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
    const char* names = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names, "default");
    // The name fills indices 0 to 6 and its terminator is at 7, so index 8 is where a next name
    // would begin.
    EXPECT_EQ(names[8], '\0') << "an empty name ends the list";

    testing::internal::CaptureStdout();
    EXPECT_EQ(alcGetString(&device, ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
    EXPECT_EQ(alcGetString(&device, 0x1234), nullptr);
    // The 7 must survive the refused query, whose message gives 0x1000 in decimal as 4096.
    int value = 7;
    alcGetIntegerv(&device, 0x1000, 1, &value);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("ZTOpenAl alcGetString currently does not support getting the name of a device\n"),
              std::string::npos);
    EXPECT_NE(output.find("ZTOpenAl alcGetIntegerv currently does not support parameter 4096\n"), std::string::npos);
    EXPECT_EQ(value, 7);
}
