// A 1280x720 MPEG-4 clip played frame by frame through ZTVideoDraw (decoded
// on the player's thread, converted to RGBA and copied into the caller's
// buffer), beside FFmpeg decoding the same clip alone on one thread. An
// iteration is one frame: the player's clock moves on by one frame and the
// draw is repeated until that frame is in the buffer; at the clip's end both
// start again from its beginning.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Files/Code/RefString.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "host/host_video.h"
#include "macos/VideoPlayback.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 60, kFps = 30;

// Frame k's mark: the top-left block's grey level.
int MarkOf(int k) { return 16 + k * 3; }

// The clip lies in the game folder, where media names are looked for.
std::string ClipFolder() { return "/tmp/"; }
std::string ClipName() { return "pellary_bench_video." + std::to_string(getpid()) + ".mkv"; }

std::string ClipPath()
{
    static const std::string path = [] {
        const std::string file = ClipFolder() + ClipName();
        AVFormatContext* format = nullptr;
        avformat_alloc_output_context2(&format, nullptr, "matroska", file.c_str());
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->width = kWidth;
        c->height = kHeight;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, kFps};
        c->framerate = AVRational{kFps, 1};
        c->gop_size = 12;
        c->bit_rate = 8000000;
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        avcodec_open2(c, codec, nullptr);
        AVStream* stream = avformat_new_stream(format, nullptr);
        avcodec_parameters_from_context(stream->codecpar, c);
        stream->time_base = c->time_base;
        avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE);
        if (avformat_write_header(format, nullptr) < 0) std::fprintf(stderr, "cannot write the clip\n");
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        auto drain = [&] {
            while (avcodec_receive_packet(c, packet) == 0) {
                av_packet_rescale_ts(packet, c->time_base, stream->time_base);
                packet->stream_index = stream->index;
                av_interleaved_write_frame(format, packet);
            }
        };
        for (int k = 0; k < kFrames; ++k) {
            av_frame_unref(frame);
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = kWidth;
            frame->height = kHeight;
            av_frame_get_buffer(frame, 0);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    frame->data[0][y * frame->linesize[0] + x] =
                        x < 64 && y < 64 ? uint8_t(MarkOf(k)) : uint8_t((x + y * 2 + k * 4) & 0xFF);
            for (int y = 0; y < kHeight / 2; ++y)
                for (int x = 0; x < kWidth / 2; ++x) {
                    const bool mark = x < 32 && y < 32;
                    frame->data[1][y * frame->linesize[1] + x] = mark ? 128 : uint8_t((x * 3 + k) & 0xFF);
                    frame->data[2][y * frame->linesize[2] + x] = mark ? 128 : uint8_t((y * 3 - k) & 0xFF);
                }
            frame->pts = k;
            avcodec_send_frame(c, frame);
            drain();
        }
        avcodec_send_frame(c, nullptr);
        drain();
        av_write_trailer(format);
        avio_closep(&format->pb);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&c);
        avformat_free_context(format);
        return file;
    }();
    return path;
}

double s_clock = 0;
double BenchClock() { return s_clock; }

// The frame a buffer shows, from its mark (limited-range grey comes out
// stretched by 255/219); -1 when it shows none.
int FrameIn(const std::vector<uint8_t>& rgba)
{
    const double grey = rgba[(8 * kWidth + 8) * 4 + 1];
    const double step = 3.0 * 255.0 / 219.0;
    const int k = int(std::lround(grey / step));
    return k >= 0 && k < kFrames && std::abs(grey - k * step) <= 1.7 ? k : -1;
}

void BM_ZTVideoDraw(benchmark::State& state)
{
    Host_Video_SetClock(&BenchClock);
    s_clock = 0;
    ClipPath();
    char* savedFolder = g_pWorkingDirectory;
    g_pWorkingDirectory = ZTStrDup(ClipFolder().c_str());
    ZTVideoOpen(ClipName().c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ZTVideoGetStatus() != kVideoPlaying && std::chrono::steady_clock::now() < deadline) ZTVideoUpdate();
    if (ZTVideoGetStatus() != kVideoPlaying) {
        state.SkipWithError("the clip does not play");
        ZTVideoClose();
        ZTFree(g_pWorkingDirectory);
        g_pWorkingDirectory = savedFolder;
        return;
    }
    ZTVideoEnableLoop(1);
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 4);
    double base = 0;  // the clock when the clip last started
    int k = 0;
    for (auto _ : state) {
        if (k == kFrames) {
            ZTVideoSeekTo(0);
            base = s_clock;
            k = 0;
        }
        // The player's clock waits at the start until the first picture is
        // there, so frame 0 is drawn at the base and the others halfway
        // through their time.
        s_clock = base + (k == 0 ? 0.0 : (k + 0.5) / kFps);
        const auto frameDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(ZTVideoDraw(buffer.data(), kWidth, kHeight) && FrameIn(buffer) == k)) {
            ZTVideoUpdate();
            if (std::chrono::steady_clock::now() > frameDeadline) {
                state.SkipWithError(("frame " + std::to_string(k) + " never came").c_str());
                break;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
        ++k;
    }
    ZTVideoClose();
    Host_Video_SetClock(nullptr);
    ZTFree(g_pWorkingDirectory);
    g_pWorkingDirectory = savedFolder;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZTVideoDraw)->Unit(benchmark::kMillisecond);

void BM_FFmpegDecodeAlone(benchmark::State& state)
{
    AVFormatContext* format = nullptr;
    avformat_open_input(&format, ClipPath().c_str(), nullptr, nullptr);
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, format->streams[index]->codecpar);
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        for (;;) {
            if (avcodec_receive_frame(c, frame) == 0) break;
            if (av_read_frame(format, packet) < 0) {
                av_seek_frame(format, -1, 0, AVSEEK_FLAG_BACKWARD);
                avcodec_flush_buffers(c);
                continue;
            }
            if (packet->stream_index == index) avcodec_send_packet(c, packet);
            av_packet_unref(packet);
        }
        benchmark::DoNotOptimize(frame->data[0]);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    avformat_close_input(&format);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FFmpegDecodeAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(ClipPath().c_str());
    return 0;
}
