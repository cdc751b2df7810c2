// Clips made by the tests: frames of a known pattern encoded losslessly
// (PNG pictures in a Matroska file), optionally with a sound track whose
// samples tell their own time, and a clock the tests move by hand.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Files/Base/Common.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "host/host_video.h"
#include "macos/VideoPlayback.h"
#include "support/builtin_call.h"

namespace video_test {

// The pixel (x, y) of frame f, as bytes R, G, B, A. The last column has a
// colour of its own, so that a copy that drops it shows.
inline void PatternPixel(int x, int y, int f, int width, uint8_t* out)
{
    out[0] = uint8_t(x * 7 + f);
    out[1] = uint8_t(y * 13);
    out[2] = uint8_t(f * 10);
    out[3] = 255;
    if (x == width - 1) {
        out[0] = 250;
        out[1] = uint8_t(200 - y);
    }
}

// The frame a picture shows, from its first pixel's blue.
inline int FrameOf(const uint8_t* rgba) { return rgba[2] / 10; }

// Sample i of the sound track at `rate`: a 1 kHz square tone whose height
// counts the 10 ms steps from the start of the clip (up to 3.2 s).
inline int16_t ToneSample(int64_t i, int rate)
{
    const int64_t half = std::max(1, rate / 2000);
    const int amplitude = int(100 * (i * 100 / rate + 1));
    return int16_t((i / half) % 2 == 0 ? amplitude : -amplitude);
}

// The time in milliseconds that a played tone sample tells, to 10 ms; -1 for silence.
inline int ToneTimeOf(float sample)
{
    const long steps = std::lround(std::fabs(sample) * 32768.0f / 100.0f);
    return steps > 0 ? int(steps - 1) * 10 : -1;
}

struct ClipSpec {
    int width = 33;
    int height = 18;
    int frames = 25;
    int fps = 10;
    bool sound = false;
    int soundRate = 48000;
    int firstStamp = 0;  // the first frame's time stamp, in frames
};

// Writes the clip; false when this build of the libraries lacks the codecs.
inline bool WriteClip(const std::string& path, const ClipSpec& spec)
{
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "matroska", path.c_str()) < 0) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    bool ok = codec != nullptr;
    AVCodecContext* video = ok ? avcodec_alloc_context3(codec) : nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (video != nullptr) {
        video->width = spec.width;
        video->height = spec.height;
        video->pix_fmt = AV_PIX_FMT_RGBA;
        video->time_base = AVRational{1, spec.fps};
        video->framerate = AVRational{spec.fps, 1};
        if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(video, codec, nullptr) >= 0;
        videoStream = avformat_new_stream(format, nullptr);
        ok = ok && videoStream != nullptr && avcodec_parameters_from_context(videoStream->codecpar, video) >= 0;
        if (ok) videoStream->time_base = video->time_base;
    }
    const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    if (ok && spec.sound && pcm != nullptr) {
        audio = avcodec_alloc_context3(pcm);
        audio->sample_rate = spec.soundRate;
        audio->sample_fmt = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&audio->ch_layout, 1);
        audio->time_base = AVRational{1, spec.soundRate};
        ok = avcodec_open2(audio, pcm, nullptr) >= 0;
        audioStream = avformat_new_stream(format, nullptr);
        ok = ok && audioStream != nullptr && avcodec_parameters_from_context(audioStream->codecpar, audio) >= 0;
        if (ok) audioStream->time_base = audio->time_base;
    }
    ok = ok && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(format, nullptr) >= 0;

    auto drain = [&](AVCodecContext* context, AVStream* stream) {
        while (avcodec_receive_packet(context, packet) == 0) {
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0) ok = false;
        }
    };
    for (int f = 0; ok && f < spec.frames; ++f) {
        if (audio != nullptr) {
            const int samples = spec.soundRate / spec.fps;
            av_frame_unref(frame);
            frame->format = AV_SAMPLE_FMT_S16;
            frame->nb_samples = samples;
            frame->sample_rate = spec.soundRate;
            av_channel_layout_default(&frame->ch_layout, 1);
            ok = av_frame_get_buffer(frame, 0) >= 0;
            auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
            for (int i = 0; ok && i < samples; ++i) data[i] = ToneSample(int64_t(f) * samples + i, spec.soundRate);
            frame->pts = int64_t(spec.firstStamp + f) * samples;
            ok = ok && avcodec_send_frame(audio, frame) >= 0;
            drain(audio, audioStream);
        }
        av_frame_unref(frame);
        frame->format = AV_PIX_FMT_RGBA;
        frame->width = spec.width;
        frame->height = spec.height;
        ok = ok && av_frame_get_buffer(frame, 0) >= 0;
        for (int y = 0; ok && y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x) PatternPixel(x, y, f, spec.width, frame->data[0] + y * frame->linesize[0] + x * 4);
        frame->pts = spec.firstStamp + f;
        ok = ok && avcodec_send_frame(video, frame) >= 0;
        drain(video, videoStream);
    }
    if (ok) {
        avcodec_send_frame(video, nullptr);
        drain(video, videoStream);
        if (audio != nullptr) {
            avcodec_send_frame(audio, nullptr);
            drain(audio, audioStream);
        }
        ok = av_write_trailer(format) >= 0;
    }
    if (format->pb != nullptr) avio_closep(&format->pb);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_free_context(format);
    return ok;
}

// The clock of the players, moved by the tests.
inline double g_clock = 1000.0;
inline double TestClock() { return g_clock; }

// Ends the test program, saying what its test waited for, when the test has
// made no step for kHeldSeconds: a call into the player that never returns
// fails its test then, in place of holding the program until ctest's
// time-out. A test names each step it takes; every pump is one.
class PlayerWatch {
public:
    static constexpr int kHeldSeconds = 45;

    explicit PlayerWatch(std::string test) : m_test(std::move(test)), m_thread([this] { Run(); }) {}
    ~PlayerWatch()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    PlayerWatch(const PlayerWatch&) = delete;
    PlayerWatch& operator=(const PlayerWatch&) = delete;

    // The test waits for this from now on; its time starts again.
    void Step(std::string what)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_what = std::move(what);
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHeldSeconds);
        ++m_steps;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_done) {
            const uint64_t steps = m_steps;
            const auto deadline = m_deadline;
            if (m_wake.wait_until(guard, deadline, [&] { return m_done || m_steps != steps; })) continue;
            std::fprintf(stderr, "%s: waited %d s for %s, which never came\n[  FAILED  ] %s\n", m_test.c_str(),
                         kHeldSeconds, m_what.c_str(), m_test.c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }

    const std::string m_test;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    uint64_t m_steps = 0;
    std::string m_what = "the test to start";
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHeldSeconds);
    std::thread m_thread;
};

// The running test's watch, if it has one.
inline PlayerWatch* g_watch = nullptr;

inline void WatchStep(std::string what)
{
    if (g_watch != nullptr) g_watch->Step(std::move(what));
}

// Pumps the player's reports until the condition holds; false after 20 seconds.
inline bool PumpUntil(const std::function<bool()>& condition)
{
    WatchStep("a pump of the player's reports to return");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool held = true;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            held = false;
            break;
        }
        ZTVideoUpdate();
        std::this_thread::yield();
    }
    WatchStep("a call into the player after a pump to return");
    return held;
}

// The "type" texts of the video events queued so far, oldest first (the
// queue's head is its oldest record); the queue is emptied.
inline std::vector<std::string> TakeVideoEvents()
{
    std::vector<std::string> types;
    for (HTTP_REQ_CONTEXT* context = g_pHttpHead; context != nullptr; context = context->m_pNext) {
        const auto* payload = static_cast<const SAsyncDSMapPayload*>(context->m_pUser);
        if (payload == nullptr || payload->m_kind != kVideoEventKind) continue;
        CDS_Map* map = GetDsMap(payload->m_map);
        if (map == nullptr) continue;
        ZTRValue key = test_support::Str("type");
        MapStore* entry = map->Find(&key);
        types.push_back(entry != nullptr ? test_support::TextOf(entry->m_value) : "<none>");
    }
    HandleAsyncEvents();
    return types;
}

// A folder of this process's own, made the game folder, holding the clips.
class VideoFolder {
public:
    VideoFolder() : m_path(testing::TempDir() + "video_" + std::to_string(getpid()))
    {
        std::filesystem::create_directories(m_path);
        m_saved = g_pWorkingDirectory;
        g_pWorkingDirectory = ZTStrDup((m_path + "/").c_str());
    }
    ~VideoFolder()
    {
        ZTFree(g_pWorkingDirectory);
        g_pWorkingDirectory = m_saved;
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    char* m_saved = nullptr;
};

}  // namespace video_test
