#include "host/host_video.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "host/host_audio.h"

namespace {

// Pictures decoded ahead of the clock; the decoder waits while all are taken.
constexpr int kQueuedFrames = 4;
constexpr int kSoundChannels = 2;
// Sound decoded ahead: two seconds of stereo at 48 kHz.
constexpr size_t kSoundCapacity = size_t(2) * 48000 * kSoundChannels;

double MonotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::atomic<double (*)()> s_clock{&MonotonicSeconds};

double Now() { return s_clock.load(std::memory_order_relaxed)(); }

bool IsWebAddress(const std::string& location)
{
    return location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
}

struct QueuedFrame {
    AVFrame* frame = nullptr;
    double time = 0;  // seconds from the start of the media
};

}  // namespace

struct HostVideo {
    std::string location;
    std::thread thread;

    // Guards everything below up to the sound; the decoder waits on wake.
    mutable std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    HostVideoStatus status = HostVideoStatus::kUnknown;
    bool statusReported = true;  // the current status was taken by a poll
    bool hasVideo = false;
    int width = 0, height = 0;
    double duration = 0;
    // Oldest first; count of the ring's filled entries from head.
    QueuedFrame frames[kQueuedFrames];
    int head = 0, count = 0;
    bool endOfStream = false;  // the decoder has handed out its last picture
    double lastFrameEnd = 0;   // where the last picture handed out stops showing
    bool seekPending = false;
    double seekTarget = 0;
    bool endReported = false;
    // The clock: position at wallBase, advancing while playing.
    bool playing = false;
    double position = 0;
    double wallBase = 0;

    // Touched by the owner's thread only: the converter into callers' buffers.
    SwsContext* scaler = nullptr;

    // Sound: the decoder fills, the audio thread drains.
    std::mutex soundLock;
    std::vector<float> sound;  // ring of interleaved stereo samples
    size_t soundRead = 0, soundFill = 0;
    std::atomic<float> volume{1.0f};
    std::atomic<bool> soundRunning{false};
    int soundRate = 0;  // of the sound track; 0 without one (under lock)
    // Owner's thread only: the audio output, opened at the first play.
    HostAudioStream* output = nullptr;
    bool outputTried = false;
};

namespace {

double ClockLocked(const HostVideo* v)
{
    double t = v->position;
    if (v->playing) t += Now() - v->wallBase;
    if (v->endOfStream && t > v->lastFrameEnd && v->lastFrameEnd > 0) t = v->lastFrameEnd;
    return t;
}

void DropFramesLocked(HostVideo* v)
{
    while (v->count > 0) {
        av_frame_unref(v->frames[v->head].frame);
        v->head = (v->head + 1) % kQueuedFrames;
        --v->count;
    }
}

// Lets go of pictures whose successor is already due.
void AdvanceLocked(HostVideo* v, double t)
{
    bool freed = false;
    while (v->count >= 2 && v->frames[(v->head + 1) % kQueuedFrames].time <= t) {
        av_frame_unref(v->frames[v->head].frame);
        v->head = (v->head + 1) % kQueuedFrames;
        --v->count;
        freed = true;
    }
    if (freed) v->wake.notify_all();
}

void SoundOut(void* context, float* out, int frames)
{
    auto* v = static_cast<HostVideo*>(context);
    const size_t wanted = size_t(frames) * kSoundChannels;
    size_t given = 0;
    if (v->soundRunning.load(std::memory_order_relaxed)) {
        const float volume = v->volume.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> guard(v->soundLock);
        const size_t capacity = v->sound.size();
        while (given < wanted && v->soundFill > 0) {
            out[given++] = v->sound[v->soundRead] * volume;
            v->soundRead = (v->soundRead + 1) % capacity;
            --v->soundFill;
        }
    }
    std::fill(out + given, out + wanted, 0.0f);
}

float SampleAt(const AVFrame* frame, AVSampleFormat format, int channel, int index, int channels)
{
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const uint8_t* base = planar ? frame->extended_data[channel] : frame->extended_data[0];
    const int at = planar ? index : index * channels + channel;
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (float(base[at]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16: return float(reinterpret_cast<const int16_t*>(base)[at]) / 32768.0f;
    case AV_SAMPLE_FMT_S32: return float(double(reinterpret_cast<const int32_t*>(base)[at]) / 2147483648.0);
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[at];
    case AV_SAMPLE_FMT_DBL: return float(reinterpret_cast<const double*>(base)[at]);
    default: return 0.0f;
    }
}

// Queues a decoded sound frame as stereo; what does not fit is dropped
// rather than holding up the pictures.
void QueueSound(HostVideo* v, const AVFrame* frame)
{
    const int channels = frame->ch_layout.nb_channels;
    if (channels < 1 || v->sound.empty()) return;
    const auto format = AVSampleFormat(frame->format);
    std::lock_guard<std::mutex> guard(v->soundLock);
    const size_t capacity = v->sound.size();
    for (int i = 0; i < frame->nb_samples && v->soundFill + kSoundChannels <= capacity; ++i) {
        const float left = SampleAt(frame, format, 0, i, channels);
        const float right = channels > 1 ? SampleAt(frame, format, 1, i, channels) : left;
        size_t at = (v->soundRead + v->soundFill) % capacity;
        v->sound[at] = left;
        v->sound[(at + 1) % capacity] = right;
        v->soundFill += kSoundChannels;
    }
}

void FlushSound(HostVideo* v)
{
    std::lock_guard<std::mutex> guard(v->soundLock);
    v->soundRead = 0;
    v->soundFill = 0;
}

int Interrupted(void* opaque)
{
    auto* v = static_cast<HostVideo*>(opaque);
    std::lock_guard<std::mutex> guard(v->lock);
    return v->stop ? 1 : 0;
}

struct Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int videoStream = -1;
    int audioStream = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    double videoBase = 0, videoStart = 0, frameStep = 0;

    ~Decoder()
    {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avformat_close_input(&format);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
};

AVCodecContext* OpenCodec(const AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr) return nullptr;
    if (avcodec_parameters_to_context(context, stream->codecpar) < 0 || avcodec_open2(context, codec, nullptr) < 0)
        avcodec_free_context(&context);
    return context;
}

void SetStatus(HostVideo* v, HostVideoStatus status)
{
    std::lock_guard<std::mutex> guard(v->lock);
    v->status = status;
    v->statusReported = false;
}

bool Prepare(HostVideo* v, Decoder& d)
{
    const bool web = IsWebAddress(v->location);
    d.format = avformat_alloc_context();
    if (d.format == nullptr) return false;
    d.format->interrupt_callback.callback = &Interrupted;
    d.format->interrupt_callback.opaque = v;
    // Only the protocols the location names: no playlist or concatenation
    // may reach other files or hosts.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", web ? "http,https,tcp,tls" : "file", 0);
    if (web) {
        // Web media come only from a host whose certificate checks out, and a
        // stalled peer gives up after 10 s so a close never waits on it forever.
        av_dict_set(&options, "tls_verify", "1", 0);
        av_dict_set(&options, "rw_timeout", "10000000", 0);
    }
    const std::string url = web ? v->location : "file:" + v->location;
    const int opened = avformat_open_input(&d.format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return false;  // the context was freed
    if (avformat_find_stream_info(d.format, nullptr) < 0) return false;
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (d.packet == nullptr || d.frame == nullptr) return false;

    d.videoStream = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d.videoStream >= 0) {
        const AVStream* stream = d.format->streams[d.videoStream];
        d.video = OpenCodec(stream);
        if (d.video == nullptr) return false;
        d.videoBase = av_q2d(stream->time_base);
        d.videoStart = stream->start_time != AV_NOPTS_VALUE ? double(stream->start_time) * d.videoBase : 0;
        const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        d.frameStep = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 30;
    }
    d.audioStream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, d.videoStream, nullptr, 0);
    if (d.audioStream >= 0) {
        d.audio = OpenCodec(d.format->streams[d.audioStream]);
        if (d.audio != nullptr && d.audio->sample_rate > 0 && d.audio->sample_rate <= 192000) {
            // The output itself is opened by the owner's thread when playing starts.
            v->sound.assign(kSoundCapacity, 0.0f);
        } else {
            avcodec_free_context(&d.audio);
            d.audioStream = -1;
        }
    }

    std::lock_guard<std::mutex> guard(v->lock);
    if (d.audio != nullptr) v->soundRate = d.audio->sample_rate;
    v->hasVideo = d.video != nullptr;
    if (d.video != nullptr) {
        v->width = d.video->width;
        v->height = d.video->height;
    }
    if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
        v->duration = double(d.format->duration) / AV_TIME_BASE;
    return true;
}

// Hands a decoded picture to the queue, waiting for room. False when the
// decoder must stop or a seek threw the picture away.
bool QueuePicture(HostVideo* v, Decoder& d, double dropBefore)
{
    AVFrame* frame = d.frame;
    const int64_t stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    const double time = stamp != AV_NOPTS_VALUE ? double(stamp) * d.videoBase - d.videoStart : 0;
    const double length = frame->pkt_duration > 0 ? double(frame->pkt_duration) * d.videoBase : d.frameStep;
    if (time + length <= dropBefore) {
        av_frame_unref(frame);
        return true;
    }
    std::unique_lock<std::mutex> guard(v->lock);
    v->wake.wait(guard, [v] { return v->stop || v->seekPending || v->count < kQueuedFrames; });
    if (v->stop || v->seekPending) {
        av_frame_unref(frame);
        return false;
    }
    QueuedFrame& slot = v->frames[(v->head + v->count) % kQueuedFrames];
    av_frame_move_ref(slot.frame, frame);
    slot.time = time;
    ++v->count;
    v->lastFrameEnd = std::max(v->lastFrameEnd, time + length);
    return true;
}

bool DrainVideo(HostVideo* v, Decoder& d, double dropBefore)
{
    while (avcodec_receive_frame(d.video, d.frame) == 0)
        if (!QueuePicture(v, d, dropBefore)) return false;
    return true;
}

void DrainAudio(HostVideo* v, Decoder& d)
{
    while (avcodec_receive_frame(d.audio, d.frame) == 0) {
        QueueSound(v, d.frame);
        av_frame_unref(d.frame);
    }
}

void Decode(HostVideo* v, Decoder& d)
{
    double dropBefore = 0;
    bool drained = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(v->lock);
            v->wake.wait(guard, [v] { return v->stop || v->seekPending || !v->endOfStream; });
            if (v->stop) return;
            if (v->seekPending) {
                v->seekPending = false;
                dropBefore = v->seekTarget;
                guard.unlock();
                const int64_t target = int64_t(dropBefore * AV_TIME_BASE);
                av_seek_frame(d.format, -1, target, AVSEEK_FLAG_BACKWARD);
                if (d.video != nullptr) avcodec_flush_buffers(d.video);
                if (d.audio != nullptr) avcodec_flush_buffers(d.audio);
                FlushSound(v);
                drained = false;
                continue;
            }
        }
        if (drained) {
            std::lock_guard<std::mutex> guard(v->lock);
            // A seek that came in since the check above must not be parked
            // behind an end that no longer holds.
            if (!v->seekPending) v->endOfStream = true;
            continue;
        }
        const int read = av_read_frame(d.format, d.packet);
        if (read < 0) {
            // The end (or an unreadable rest): the decoders give up what they hold.
            if (d.video != nullptr && avcodec_send_packet(d.video, nullptr) >= 0) DrainVideo(v, d, dropBefore);
            if (d.audio != nullptr && avcodec_send_packet(d.audio, nullptr) >= 0) DrainAudio(v, d);
            drained = true;
            continue;
        }
        if (d.packet->stream_index == d.videoStream && d.video != nullptr) {
            if (avcodec_send_packet(d.video, d.packet) >= 0) DrainVideo(v, d, dropBefore);
        } else if (d.packet->stream_index == d.audioStream && d.audio != nullptr) {
            if (avcodec_send_packet(d.audio, d.packet) >= 0) DrainAudio(v, d);
        }
        av_packet_unref(d.packet);
    }
}

void Run(HostVideo* v)
{
    Decoder d;
    if (!Prepare(v, d)) {
        SetStatus(v, HostVideoStatus::kFailed);
        return;
    }
    SetStatus(v, HostVideoStatus::kReadyToPlay);
    if (d.video == nullptr) return;  // no pictures: the player never starts
    Decode(v, d);
}

}  // namespace

HostVideo* Host_Video_Open(const char* location)
{
    auto* v = new HostVideo;
    v->location = location != nullptr ? location : "";
    for (QueuedFrame& slot : v->frames) slot.frame = av_frame_alloc();
    v->thread = std::thread(Run, v);
    return v;
}

void Host_Video_Close(HostVideo* video)
{
    if (video == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(video->lock);
        video->stop = true;
    }
    video->wake.notify_all();
    video->thread.join();
    Host_Audio_Close(video->output);
    DropFramesLocked(video);
    for (QueuedFrame& slot : video->frames) av_frame_free(&slot.frame);
    sws_freeContext(video->scaler);
    delete video;
}

uint32_t Host_Video_Poll(HostVideo* video)
{
    if (video == nullptr) return 0;
    std::lock_guard<std::mutex> guard(video->lock);
    uint32_t reports = 0;
    if (!video->statusReported) {
        video->statusReported = true;
        reports |= kHostVideoStatusChanged;
    }
    const double t = ClockLocked(video);
    AdvanceLocked(video, t);
    if (video->endOfStream && !video->endReported && video->count <= 1 && t >= video->lastFrameEnd) {
        video->endReported = true;
        reports |= kHostVideoPlayedToEnd;
    }
    return reports;
}

HostVideoStatus Host_Video_Status(const HostVideo* video)
{
    std::lock_guard<std::mutex> guard(video->lock);
    return video->status;
}

bool Host_Video_HasVideoTrack(const HostVideo* video)
{
    std::lock_guard<std::mutex> guard(video->lock);
    return video->hasVideo;
}

void Host_Video_NaturalSize(const HostVideo* video, int* width, int* height)
{
    std::lock_guard<std::mutex> guard(video->lock);
    *width = video->width;
    *height = video->height;
}

double Host_Video_Duration(const HostVideo* video)
{
    std::lock_guard<std::mutex> guard(video->lock);
    return video->duration > 0 ? video->duration : video->endOfStream ? video->lastFrameEnd : 0;
}

void Host_Video_Play(HostVideo* video)
{
    std::lock_guard<std::mutex> guard(video->lock);
    if (video->soundRate > 0 && !video->outputTried) {
        video->outputTried = true;
        video->output = Host_Audio_OpenOutput(video->soundRate, kSoundChannels, true, &SoundOut, video);
        if (video->output != nullptr) Host_Audio_Start(video->output);
    }
    if (video->playing) return;
    video->playing = true;
    video->wallBase = Now();
    video->soundRunning = true;
}

void Host_Video_Pause(HostVideo* video)
{
    std::lock_guard<std::mutex> guard(video->lock);
    video->position = ClockLocked(video);
    video->playing = false;
    video->soundRunning = false;
}

double Host_Video_CurrentTime(const HostVideo* video)
{
    std::lock_guard<std::mutex> guard(video->lock);
    return ClockLocked(video);
}

void Host_Video_Seek(HostVideo* video, double seconds)
{
    {
        std::lock_guard<std::mutex> guard(video->lock);
        video->position = seconds > 0 ? seconds : 0;
        video->wallBase = Now();
        video->seekPending = true;
        video->seekTarget = video->position;
        video->endOfStream = false;
        video->endReported = false;
        video->lastFrameEnd = 0;
        DropFramesLocked(video);
    }
    video->wake.notify_all();
}

void Host_Video_SetVolume(HostVideo* video, float volume) { video->volume.store(volume, std::memory_order_relaxed); }

bool Host_Video_CopyFrame(HostVideo* video, uint8_t* dest, int width, int height)
{
    if (video == nullptr || dest == nullptr || width <= 0 || height <= 0) return false;
    const AVFrame* frame = nullptr;
    {
        std::lock_guard<std::mutex> guard(video->lock);
        AdvanceLocked(video, ClockLocked(video));
        if (video->count == 0) return false;
        frame = video->frames[video->head].frame;
    }
    // The decoder only fills slots behind the queued ones, and pictures leave
    // the queue on this thread alone: the head stays as it is without the
    // lock, and the conversion does not hold the decoder up.
    if (frame->width <= 0 || frame->height <= 0) return false;
    // The destination's size governs: a stream whose pictures change size is
    // scaled into it, never written past it.
    video->scaler = sws_getCachedContext(video->scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                         width, height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (video->scaler == nullptr) return false;
    uint8_t* planes[4] = {dest, nullptr, nullptr, nullptr};
    const int strides[4] = {width * 4, 0, 0, 0};
    return sws_scale(video->scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) == height;
}

void Host_Video_SetClock(double (*clock)()) { s_clock.store(clock != nullptr ? clock : &MonotonicSeconds); }
