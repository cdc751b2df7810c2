// Sounds over script buffers, play queues and recorders: the formats, rates
// and lengths a buffer sound takes, the refusals, the "Audio Playback" events
// of a queue as its buffers are used up or handed back, a buffer that sounds
// hold, and recording through the capture file of the host's disk driver.
#include <climits>
#include <functional>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Sound/Audio_BufferSound.h"
#include "Files/Sound/Audio_Recording.h"
#include "audio/mixing_fixture.h"
#include "Platform/RingBuffer.h"
#include "stream_fixture.h"
#include "support/builtin_call.h"

namespace voice_test {
namespace {

// One "Audio Recording" event with a copy of the samples of its buffer, which
// goes with the event.
struct RecordingEvent {
    int kind = -1;
    int channelIndex = -1;
    int dataLength = -1;
    std::vector<int16_t> samples;
};

// `whileRaised` runs with the event's buffer while the event is raised, as a
// script's asynchronous event would.
bool TakeRecordingEvent(RecordingEvent& out, const std::function<void(int)>& whileRaised = {})
{
    MutexLock http(HttpMutex());
    HTTP_REQ_CONTEXT* context = g_pHttpHead;
    if (context == nullptr) return false;
    g_pHttpHead = context->m_pNext;
    int map = -1;
    out.kind = context->m_pProcess != nullptr ? context->m_pProcess(context, context->m_pUser, &map) : -1;
    auto number = [&](const char* key) {
        CDS_Map* values = GetDsMap(map);
        RValue k;
        ZTCreateString(&k, key);
        const MapStore* found = values != nullptr ? values->Find(&k) : nullptr;
        FREE_RValue(&k);
        return found != nullptr ? static_cast<int>(found->m_value.val) : -1;
    };
    out.channelIndex = number("channel_index");
    out.dataLength = number("data_len");
    if (const IBuffer* buffer = GetIBuffer(number("buffer_id")); buffer != nullptr) {
        const auto* samples = reinterpret_cast<const int16_t*>(buffer->m_pData);
        out.samples.assign(samples, samples + buffer->m_UsedSize / 2);
    }
    if (whileRaised) whileRaised(number("buffer_id"));
    if (map >= 0) DestroyDsMap(map);
    if (context->m_pCleanup != nullptr) context->m_pCleanup(context);
    delete context;
    return true;
}

// Recorder 0 on a capture device of the test's own, whose ring buffer the
// test fills by hand.
struct FakeRecorder {
    FakeRecorder()
    {
        device.m_rateRatio = 1.0f;
        device.m_pRingBuffer = new ZTRingBuffer(1 << 16);
        g_Recorders.setLength(1);
        g_Recorders[0] = new SRecordingInfo();
        g_Recorders[0]->recording = true;
        g_Recorders[0]->captureDevice = &device;
    }
    ~FakeRecorder() { g_Recorders.setLength(0); }
    FakeRecorder(const FakeRecorder&) = delete;
    FakeRecorder& operator=(const FakeRecorder&) = delete;

    ALCdevice_capture_coreaudio device;
};

// Recorder 0 on the host's disk driver, whose capture file holds the input
// samples, recording while the object lives.
struct DiskRecorder {
    DiskRecorder(const TempFolder& folder, const std::vector<int16_t>& input)
        : driver("SDL_AUDIODRIVER", "disk"), file("SDL_DISKAUDIOFILEIN", folder / "in.raw")
    {
        std::ofstream out(folder / "in.raw", std::ios::binary);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * 2));
        out.close();
        EXPECT_EQ(Audio_GetRecorderCount(), 1);
        started = Audio_StartRecording(0) == 0;
    }
    ~DiskRecorder()
    {
        if (started) {
            EXPECT_EQ(Audio_StopRecording(0), 0);
        }
    }
    DiskRecorder(const DiskRecorder&) = delete;
    DiskRecorder& operator=(const DiskRecorder&) = delete;

    ScopedEnv driver;
    ScopedEnv file;
    bool started = false;
};

class BufferSounds : public StreamTest {
protected:
    void TearDown() override
    {
        StreamTest::TearDown();
        FreeAllBuffers();
        MemoryManager::Free(g_Buffers.m_pSlots);
        g_Buffers = BufferTable{};
    }

    // A script buffer holding the bytes.
    static int ScriptBuffer(const std::vector<uint8_t>& bytes, eBuffer_Format format = eBuffer_Format_Fixed)
    {
        const int id = CreateBuffer(static_cast<int>(bytes.size()), format, 1);
        IBuffer* buffer = GetIBuffer(id);
        if (buffer != nullptr && !bytes.empty()) std::memcpy(buffer->m_pData, bytes.data(), bytes.size());
        return id;
    }

    static std::vector<uint8_t> Bytes(size_t count, uint8_t first = 0)
    {
        std::vector<uint8_t> bytes(count);
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
        return bytes;
    }

    static const ALbuffer* MixerBuffer(int soundId)
    {
        const cAudio_Sound* sound = Audio_GetSound(soundId);
        return sound != nullptr ? alFindBuffer(alcGetCurrentContext(), static_cast<ALuint>(sound->alBuffer)) : nullptr;
    }

    static int Uses(int buffer) { return GetIBuffer(buffer) != nullptr ? GetIBuffer(buffer)->m_AudioUseCount : -1; }

    static int LiveBufferSounds()
    {
        int n = 0;
        for (uint64_t i = 0; i < g_BufferSounds.Length; ++i) n += g_BufferSounds[i] != nullptr ? 1 : 0;
        return n;
    }
};

// The data's format, rate and place decide the mixer buffer and the length:
// 48000 bytes last 0.25 s as s16 stereo at 48 kHz and 1 s as u8 mono.
TEST_F(BufferSounds, FormatRateAndRangeMakeTheSound)
{
    struct Case {
        const char* name;
        int size, dataType, rate, offset, length, channels;
        ALenum format;
        int frequency;
        int bytes;  // taken from the offset on
        float duration;
    };
    const Case kCases[] = {
        {"s16 stereo", 48000, eBuffer_S16, 48000, 0, 0, 1, AL_FORMAT_STEREO16, 48000, 48000, 0.25f},
        {"u8 mono", 48000, eBuffer_U8, 48000, 0, 0, 0, AL_FORMAT_MONO8, 48000, 48000, 1.0f},
        {"u8 stereo", 48000, eBuffer_U8, 48000, 0, 0, 1, AL_FORMAT_STEREO8, 48000, 48000, 0.5f},
        {"s16 3-D plays as mono", 48000, eBuffer_S16, 48000, 0, 0, 2, AL_FORMAT_MONO16, 48000, 48000, 0.5f},
        {"a rate of 4000 is raised", 8000, eBuffer_U8, 4000, 0, 0, 0, AL_FORMAT_MONO8, 8000, 8000, 1.0f},
        {"a rate of 96000 is lowered", 96000, eBuffer_U8, 96000, 0, 0, 0, AL_FORMAT_MONO8, 48000, 96000, 2.0f},
        {"offset 100, length 0", 1000, eBuffer_U8, 8000, 100, 0, 0, AL_FORMAT_MONO8, 8000, 900, 0.1125f},
        {"offset and length", 1000, eBuffer_U8, 8000, 100, 200, 0, AL_FORMAT_MONO8, 8000, 200, 0.025f},
        {"a negative offset counts as 0", 1000, eBuffer_U8, 8000, -50, 0, 0, AL_FORMAT_MONO8, 8000, 1000, 0.125f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int buffer = ScriptBuffer(Bytes(static_cast<size_t>(c.size)));
        const int id = Audio_CreateBufferSound(buffer, c.dataType, c.rate, c.offset, c.length, c.channels);
        ASSERT_GE(id, BUFFER_SOUND_BASE);
        const cAudio_Sound* sound = Audio_GetSound(id);
        ASSERT_NE(sound, nullptr);
        EXPECT_FLOAT_EQ(sound->duration, c.duration);
        EXPECT_EQ(sound->channels, c.channels == 1 ? 2 : 1);
        EXPECT_EQ(sound->sourceBufferIndex, buffer);
        const ALbuffer* mixed = MixerBuffer(id);
        ASSERT_NE(mixed, nullptr);
        EXPECT_EQ(mixed->m_format, c.format);
        EXPECT_EQ(mixed->m_frequency, c.frequency);
        EXPECT_EQ(mixed->m_size, c.bytes);
        EXPECT_EQ(mixed->m_pData, GetIBuffer(buffer)->m_pData + std::max(c.offset, 0)) << "played in place";
        EXPECT_EQ(Uses(buffer), 1);
        EXPECT_EQ(Audio_FreeBufferSound(id), 1);
        EXPECT_EQ(Uses(buffer), 0);
        EXPECT_EQ(Audio_GetSound(id), nullptr);
    }
}

// Refusals leave nothing behind: no record, no use of the buffer, no id
// taken. Only a range past the end is refused before the mixer; a range of no
// bytes is the mixer's to refuse (a size of 0 or less), reported as data it
// cannot take.
TEST_F(BufferSounds, RefusalsLeaveNothingBehind)
{
    const int fixed = ScriptBuffer(Bytes(1000));
    const int grow = ScriptBuffer(Bytes(1000), eBuffer_Format_Grow);
    const int empty = ScriptBuffer({});
    const std::string kMixerRefuses = "OpenAL error: 40963 (Audio_CreateBufferSound(2))\n"
                                      "audio_create_buffer_sound: can't create buffer from this data - please check the parameters\n";
    struct Case {
        const char* name;
        int buffer, dataType, offset, length, channels;
        std::string message;
        bool scriptError;
    };
    const Case kCases[] = {
        {"data type", fixed, eBuffer_S8, 0, 0, 0, "audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)", true},
        {"no buffer", 77, eBuffer_U8, 0, 0, 0, "audio_create_buffer_sound: Invalid buffer id: 77\n", false},
        {"grow buffer", grow, eBuffer_U8, 0, 0, 0, "audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n", false},
        {"empty buffer", empty, eBuffer_U8, 0, 0, 0, "audio_create_buffer_sound: not queueing data, buffer 2 is empty\n", false},
        {"channels", fixed, eBuffer_U8, 0, 0, 3, "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d", true},
        {"one byte past the end", fixed, eBuffer_U8, 900, 101, 0, "audio_create_buffer_sound: not enough data in buffer to create sound with offset 900 length 101\n", false},
        {"a length from the end", fixed, eBuffer_U8, 1000, 1, 0, "with offset 1000 length 1\n", false},
        {"an offset past the end", fixed, eBuffer_U8, 1001, 0, 0, "with offset 1001 length 0\n", false},
        {"a negative offset counts as 0", fixed, eBuffer_U8, -50, 1001, 0, "with offset -50 length 1001\n", false},
        {"a sum past 32 bits", fixed, eBuffer_U8, 0x7fffff00, 0x200, 0, "with offset 2147483392 length 512\n", false},
        {"offset at the end, the rest", fixed, eBuffer_U8, 1000, 0, 0, kMixerRefuses, false},
        {"negative length", fixed, eBuffer_U8, 100, -50, 0, kMixerRefuses, false},
        {"negative length past the end", fixed, eBuffer_U8, 5000, -4500, 0, kMixerRefuses, false},
        {"the most negative length", fixed, eBuffer_S16, 0x7fffffff, INT32_MIN, 1, kMixerRefuses, false},
        {"half a stereo frame", fixed, eBuffer_S16, 0, 6, 1, "OpenAL error: 40963 (Audio_CreateBufferSound(2))\n", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ConsoleCopy console;
        ZTErrorCapture errors;
        EXPECT_EQ(Audio_CreateBufferSound(c.buffer, c.dataType, 8000, c.offset, c.length, c.channels), -1);
        if (c.scriptError) {
            ASSERT_EQ(errors.messages().size(), 1u);
            EXPECT_EQ(errors.messages()[0], c.message);
        } else {
            EXPECT_TRUE(errors.messages().empty());
            EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
        }
        const bool mixer = c.message.rfind("OpenAL", 0) == 0;
        EXPECT_EQ(console.Text().find(mixer ? "not enough data" : "OpenAL error"), std::string::npos) << console.Text();
        EXPECT_EQ(LiveBufferSounds(), 0);
        EXPECT_EQ(Uses(fixed), 0);
    }
    EXPECT_EQ(Audio_CreateBufferSound(fixed, eBuffer_U8, 8000, 999, 1, 0), BUFFER_SOUND_BASE) << "the first id is still free";
    EXPECT_EQ(MixerBuffer(BUFFER_SOUND_BASE)->m_size, 1) << "the last byte";
}

// A queue keeps its own rate within 1000 to 48000 Hz; its buffer sounds are
// clamped like any other.
TEST_F(BufferSounds, QueuesKeepTheirRate)
{
    ConsoleCopy console;
    struct Case {
        int rate, queueRate, bufferRate;
    };
    const Case kCases[] = {{4000, 4000, 8000}, {96000, 48000, 48000}, {500, 1000, 8000}, {22050, 22050, 22050}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.rate);
        const int queue = Audio_CreatePlayQueue(eBuffer_U8, c.rate, 0);
        ASSERT_GE(queue, PLAY_QUEUE_BASE);
        EXPECT_NE(console.Text().find("create queue " + std::to_string(queue) + "\n"), std::string::npos);
        EXPECT_EQ(Audio_GetSound(queue)->sampleRate, c.queueRate);
        EXPECT_GE(Audio_QueueBufferSound(queue, ScriptBuffer(Bytes(800)), 0, 0), BASE_SOUND_INDEX);
        EXPECT_EQ(MixerBuffer(BUFFER_SOUND_BASE + LiveBufferSounds() - 1)->m_frequency, c.bufferRate);
    }
    ZTErrorCapture errors;
    EXPECT_EQ(Audio_CreatePlayQueue(eBuffer_U8, 8000, 3), -1);
    EXPECT_EQ(Audio_CreatePlayQueue(eBuffer_F32, 8000, 0), -1);
    ASSERT_EQ(errors.messages().size(), 2u);
    EXPECT_EQ(errors.messages()[0], "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
    EXPECT_EQ(errors.messages()[1], "audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
    EXPECT_EQ(Audio_QueueBufferSound(PLAY_QUEUE_BASE + 9, ScriptBuffer(Bytes(8)), 0, 0), -1);
    EXPECT_NE(console.Text().find("audio_queue_buffer_sound: Invalid queue id: 200009\n"), std::string::npos);
}

// A playing queue hands back each buffer it has used up with "queue_shutdown"
// 0; freeing it hands back the three still queued with 1, in order, each with
// the script buffer it was made from.
TEST_F(BufferSounds, AQueueHandsBackItsBuffers)
{
    const int queue = Audio_CreatePlayQueue(eBuffer_S16, kRate, 0);
    std::vector<int> buffers;
    int handle = -1;
    for (int i = 0; i < 4; ++i) {
        buffers.push_back(ScriptBuffer(Bytes(1000, static_cast<uint8_t>(i))));
        const int voice = Audio_QueueBufferSound(queue, buffers.back(), 0, 0);
        if (i == 0) handle = voice;
        EXPECT_EQ(voice, handle) << "every buffer joins the same voice";
    }
    CNoise* voice = Audio_GetNoiseFromHandle(handle);
    EXPECT_EQ(voice, nullptr) << "the queue sounds only once it is played";
    ASSERT_EQ(QueuedFrames(playingsounds[0]), (std::vector<int>{500, 500, 500, 500}));
    const int played = Play(queue);
    voice = Audio_GetNoiseFromHandle(played);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice, playingsounds[0]) << "the queue's voice plays it";
    EXPECT_EQ(voice->mSoundID, queue);
    TakeQueuedEvents({});

    Mix(500);
    Frame();
    std::vector<QueuedEvent> events = TakeQueuedEvents({"queue_id", "buffer_id", "queue_shutdown"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 74);
    EXPECT_EQ(events[0].values.at("queue_id"), std::to_string(queue));
    EXPECT_EQ(events[0].values.at("buffer_id"), std::to_string(buffers[0]));
    EXPECT_EQ(events[0].values.at("queue_shutdown"), "0");
    EXPECT_EQ(Uses(buffers[0]), 0);
    EXPECT_EQ(LiveBufferSounds(), 3);

    EXPECT_EQ(Audio_FreePlayQueue(queue), 1);
    events = TakeQueuedEvents({"queue_id", "buffer_id", "queue_shutdown"});
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].values.at("buffer_id"), std::to_string(buffers[i + 1]));
        EXPECT_EQ(events[i].values.at("queue_shutdown"), "1");
    }
    EXPECT_EQ(LiveBufferSounds(), 0);
    EXPECT_FALSE(voice->mActive);
    EXPECT_EQ(Audio_GetSound(queue), nullptr);
    EXPECT_EQ(Audio_FreePlayQueue(queue), 0);
}

// A buffer sound freed while it waits on a queue leaves the queue at once;
// its script buffer may go then, and the queue plays on without it. While a
// sound holds a buffer, the buffer is neither deleted nor resized.
TEST_F(BufferSounds, ABufferHeldBySoundsStays)
{
    FINALIZE_Code_Function();
    InitBufferFunctions();
    const int queue = Audio_CreatePlayQueue(eBuffer_S16, kRate, 0);
    const int a = ScriptBuffer(Bytes(1000, 1));
    const int b = ScriptBuffer(Bytes(1000, 2));
    const int c = ScriptBuffer(Bytes(1000, 3));
    for (int buffer : {a, b, c}) Audio_QueueBufferSound(queue, buffer, 0, 0);
    const int played = Play(queue);
    CNoise* voice = Audio_GetNoiseFromHandle(played);
    ASSERT_NE(voice, nullptr);

    {
        ZTErrorCapture errors;
        test_support::CallBuiltin("buffer_delete", {ZTRValue(double(b))});
        test_support::CallBuiltin("buffer_resize", {ZTRValue(double(b)), ZTRValue(4000.0)});
        ASSERT_EQ(errors.messages().size(), 2u);
        EXPECT_EQ(errors.messages()[0], "Cannot delete buffer, it's in use by 1 buffer sounds");
        EXPECT_EQ(errors.messages()[1], "Cannot resize buffer, it's in use by 1 buffer sounds");
    }
    ASSERT_NE(GetIBuffer(b), nullptr);
    EXPECT_EQ(GetIBuffer(b)->GetSize(), 1000);
    FreeIBuffer(b);
    EXPECT_NE(GetIBuffer(b), nullptr) << "the runner's own frees wait for the sounds too";

    EXPECT_EQ(Audio_FreeBufferSound(BUFFER_SOUND_BASE + 1), 1);
    EXPECT_EQ(QueuedFrames(voice), (std::vector<int>{500, 500}));
    test_support::CallBuiltin("buffer_delete", {ZTRValue(double(b))});
    EXPECT_EQ(GetIBuffer(b), nullptr);
    TakeQueuedEvents({});
    for (int i = 0; i < 2; ++i) {
        Mix(500);
        Frame();
    }
    const std::vector<QueuedEvent> events = TakeQueuedEvents({"buffer_id"});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].values.at("buffer_id"), std::to_string(a));
    EXPECT_EQ(events[1].values.at("buffer_id"), std::to_string(c));
    EXPECT_EQ(test_support::AudioOn::SourceState(played), AL_STOPPED);
    FINALIZE_Code_Function();
}

// The capture devices, their info maps, and the refusals of a recorder.
TEST_F(BufferSounds, RecorderDevicesAndRefusals)
{
    EXPECT_EQ(Audio_GetRecorderCount(), 1);
    const int map = Audio_GetRecorderInfo(0);
    ASSERT_GE(map, 0);
    struct Entry {
        const char* key;
        const char* value;
    };
    const Entry kEntries[] = {{"name", "default"}, {"index", "0"}, {"data_format", "4"}, {"sample_rate", "16000"}, {"channels", "0"}};
    CDS_Map* values = GetDsMap(map);
    ASSERT_NE(values, nullptr);
    for (const Entry& e : kEntries) {
        RValue key;
        ZTCreateString(&key, e.key);
        const MapStore* found = values->Find(&key);
        FREE_RValue(&key);
        ASSERT_NE(found, nullptr) << e.key;
        EXPECT_EQ(ValueText(found->m_value), e.value) << e.key;
    }
    DestroyDsMap(map);

    ConsoleCopy console;
    struct Case {
        int (*call)(int);
        int device;
        const char* message;
    };
    const Case kCases[] = {
        {Audio_GetRecorderInfo, 1, "audio_get_recorder_info: device 1 no longer attached\n"},
        {Audio_GetRecorderInfo, 2, "audio_get_recorder_info: device 2 not available\n"},
        {Audio_GetRecorderInfo, -1, "audio_get_recorder_info: device -1 not available\n"},
        {Audio_StartRecording, 1, "audio_start_recording: device 1 not available\n"},
        {Audio_StartRecording, 5, "audio_start_recording: device 5 out of range\n"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(c.call(c.device), -1) << c.message;
        EXPECT_NE(console.Text().find(c.message), std::string::npos) << c.message;
    }
    EXPECT_EQ(Audio_StartRecording(0), 0);
    EXPECT_EQ(Audio_StartRecording(0), -1);
    EXPECT_NE(console.Text().find("audio_start_recording: device 0 already recording\n"), std::string::npos);
    EXPECT_EQ(Audio_StopRecording(0), 0);
    EXPECT_EQ(Audio_StopRecording(0), -1);
}

// A recorder posts its samples once more than 1600 of them (0.1 s) wait, all of them in one buffer.
TEST_F(BufferSounds, ARecorderPostsMoreThanATenthOfASecond)
{
    FakeRecorder recorder;
    const std::vector<int16_t> samples(1601, 300);
    recorder.device.m_pRingBuffer->Write(samples.data(), 1600 * 2);
    TakeQueuedEvents({});
    Frame();
    EXPECT_TRUE(TakeQueuedEvents({}).empty()) << "1600 samples are not enough";
    recorder.device.m_pRingBuffer->Write(samples.data(), 2);
    Frame();
    const std::vector<QueuedEvent> events = TakeQueuedEvents({"channel_index", "data_len"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 73);
    EXPECT_EQ(events[0].values.at("channel_index"), "0");
    EXPECT_EQ(events[0].values.at("data_len"), "3202");
}

// A script that plays the samples of a recording event keeps the event's
// buffer while its buffer sound lasts; the buffer goes with the last sound
// made from it, also through a queue's hand-back.
TEST_F(BufferSounds, ARecordingsBufferGoesWithItsLastSound)
{
    FakeRecorder recorder;
    const std::vector<int16_t> samples(2000, 300);
    TakeQueuedEvents({});
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "played");
        recorder.device.m_pRingBuffer->Write(samples.data(), 2 * samples.size());
        Frame();
        int buffer = -1, bufferSound = -1, sound = -1;
        const int queue = queued ? Audio_CreatePlayQueue(eBuffer_S16, 16000, 0) : -1;
        RecordingEvent event;
        ASSERT_TRUE(TakeRecordingEvent(event, [&](int b) {
            buffer = b;
            if (queued) {
                Audio_QueueBufferSound(queue, b, 0, 0);
                sound = Play(queue);
            } else {
                bufferSound = Audio_CreateBufferSound(b, eBuffer_S16, 16000, 0, 0, 0);
                sound = Play(bufferSound);
            }
        }));
        ASSERT_NE(sound, -1);
        ASSERT_NE(GetIBuffer(buffer), nullptr) << "the sound holds the buffer past its event";
        if (queued) {
            Audio_FreePlayQueue(queue);
            TakeQueuedEvents({});
        } else {
            EXPECT_EQ(Audio_FreeBufferSound(bufferSound), 1);
        }
        EXPECT_EQ(GetIBuffer(buffer), nullptr) << "the last sound took the buffer with it";
    }
}

// Recording from the capture file of the host's disk driver: the first event
// carries the file's samples from their start, decimated from 48 kHz.
TEST_F(BufferSounds, RecordingFromTheDiskDriver)
{
    TempFolder folder;
    std::vector<int16_t> input(48000);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    const DiskRecorder recorder(folder, input);
    ASSERT_TRUE(recorder.started);
    TakeQueuedEvents({});
    RecordingEvent event;
    EXPECT_TRUE(WaitFor([&] {
        Frame();
        return TakeRecordingEvent(event);
    }));
    EXPECT_EQ(event.kind, 73);
    EXPECT_EQ(event.channelIndex, 0);
    EXPECT_GT(event.dataLength, 3200) << "more than 1600 samples";
    ASSERT_EQ(event.samples.size() * 2, size_t(event.dataLength));
    EXPECT_EQ(event.samples[0], input[0]);
    for (size_t i = 1; i < event.samples.size(); ++i) {
        double v = input[3 * (i - 1)];
        for (size_t k = 3 * (i - 1) + 1; k < 3 * i; ++k) v = std::floor((v + input[k]) / 2.0);
        ASSERT_EQ(event.samples[i], static_cast<int16_t>(v)) << "sample " << i;
    }
    EXPECT_TRUE(TakeQueuedEvents({}).empty());
}

// The buffer of a recording is a buffer like any other: the built-ins read
// its samples as s16 values from its start, and its size, position, used range
// and copies are those of the samples. The capture file holds each value three
// times, so that the 48 kHz input decimates to the value itself; the first
// sample of a recording is the input's first, each later one the average of
// the three input samples before it.
TEST_F(BufferSounds, ARecordingsBufferReadsAsItsSamples)
{
    FINALIZE_Code_Function();
    InitBufferFunctions();
    TempFolder folder;
    const FileRoots roots(folder.path(), folder.path());
    auto value = [](size_t k) { return static_cast<int16_t>(static_cast<int>((k * 613) % 4001) - 2000); };
    std::vector<int16_t> input(3 * 16000);
    for (size_t i = 0; i < input.size(); ++i) input[i] = value(i / 3);
    const DiskRecorder recorder(folder, input);
    ASSERT_TRUE(recorder.started);
    TakeQueuedEvents({});

    using test_support::CallBuiltin;
    auto n = [](double d) { return ZTRValue(d); };
    auto number = [](const ZTRValue& v) { return (v.kind & MASK_KIND_RVALUE) == VALUE_UNDEFINED ? -99999.0 : REAL_RValue(&v); };
    bool checked = false;
    RecordingEvent event;
    ASSERT_TRUE(WaitFor([&] {
        Frame();
        return TakeRecordingEvent(event, [&](int b) {
            checked = true;
            const double id = b;
            const int length = event.dataLength;
            const int samples = length / 2;
            ASSERT_GT(samples, 1600);
            auto expected = [&](int i) { return double(value(i == 0 ? 0 : size_t(i - 1))); };

            EXPECT_EQ(number(CallBuiltin("buffer_get_size", {n(id)})), length);
            EXPECT_EQ(number(CallBuiltin("buffer_tell", {n(id)})), 0);
            EXPECT_EQ(number(CallBuiltin("buffer_get_type", {n(id)})), eBuffer_Format_Fixed);
            EXPECT_EQ(GetIBuffer(b)->GetUsedSize(), length);
            for (int i : {0, 1, 2, 777, samples - 1})
                EXPECT_EQ(number(CallBuiltin("buffer_peek", {n(id), n(2.0 * i), n(eBuffer_S16)})), expected(i)) << "peek " << i;
            EXPECT_EQ(number(CallBuiltin("buffer_peek", {n(id), n(length - 1.0), n(eBuffer_S16)})), -99999.0)
                << "half a sample at the end reads nothing";
            for (int i = 0; i < samples; ++i)
                ASSERT_EQ(number(CallBuiltin("buffer_read", {n(id), n(eBuffer_S16)})), expected(i)) << "read " << i;
            EXPECT_EQ(number(CallBuiltin("buffer_tell", {n(id)})), length);
            EXPECT_EQ(number(CallBuiltin("buffer_seek", {n(id), n(eBuffer_Start), n(20.0)})), 20);
            EXPECT_EQ(number(CallBuiltin("buffer_read", {n(id), n(eBuffer_S16)})), expected(10));

            const double copy = number(CallBuiltin("buffer_create", {n(length), n(eBuffer_Format_Fixed), n(2)}));
            CallBuiltin("buffer_copy", {n(id), n(0), n(length), n(copy), n(0)});
            EXPECT_EQ(number(CallBuiltin("buffer_peek", {n(copy), n(2.0 * 500), n(eBuffer_S16)})), expected(500));
            CallBuiltin("buffer_save", {n(id), test_support::Str("take.raw")});
            const std::string saved = folder.Read("take.raw");
            ASSERT_EQ(saved.size(), size_t(length)) << "the save holds every sample";
            for (int i : {0, 1, samples - 1}) {
                int16_t s = 0;
                std::memcpy(&s, saved.data() + 2 * i, 2);
                EXPECT_EQ(s, expected(i)) << "saved " << i;
            }
        });
    }));
    EXPECT_TRUE(checked);
    FINALIZE_Code_Function();
}

// A pause stops every recorder and a resume starts the devices they used
// again, whatever their recorder index.
TEST_F(BufferSounds, ResumeRestartsTheDevicesThePausedRecordersUsed)
{
    ASSERT_EQ(Audio_GetRecorderCount(), 1);
    g_Recorders.setLength(1);
    g_Recorders[0] = new SRecordingInfo();
    g_Recorders[0]->deviceName = ZTStrDup("other");
    ASSERT_EQ(Audio_StartRecording(0), 1) << "the first free recorder";
    ConsoleCopy console;
    Recording_Pause();
    EXPECT_EQ(GetRecorder(1), nullptr);
    Recording_Resume();
    const std::string text = console.Text();
    EXPECT_NE(text.find("Recording Pause Index: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Recording Resume Index: 1\n"), std::string::npos) << text;
    const SRecordingInfo* recorder = GetRecorderFromDevice(0);
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(recorder->recording);
    EXPECT_EQ(GetRecorder(1), recorder);
    EXPECT_EQ(Audio_StopRecording(1), 0);
}

}  // namespace
}  // namespace voice_test
