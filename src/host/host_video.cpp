#include "host/host_video.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
// Sound decoded ahead of the clock; the decoder waits while it is full.
constexpr int kSoundSeconds = 2;
// Media times are kept within this many seconds (about 30 years), so that
// they count in 64-bit frames at any rate without overflow.
constexpr double kLatestTime = 1e9;
// Sound whose time stamp lies within this many seconds of where the queued
// sound ends follows on from it: containers round their stamps.
constexpr double kSoundSlack = 0.04;

double MonotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::atomic<double (*)()> s_clock{&MonotonicSeconds};

double Now() { return s_clock.load(std::memory_order_relaxed)(); }

double MediaTime(double seconds) { return seconds > -kLatestTime ? std::min(seconds, kLatestTime) : -kLatestTime; }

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
    HostVideoOpenCheck check;  // called on the player's thread only
    std::thread thread;

    // Guards everything below up to the sound; the decoder waits on wake.
    // Where both are held, this is taken before soundLock.
    mutable std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> stop{false};  // set under the lock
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
    uint32_t seekSerial = 0;  // counts the seeks
    bool endReported = false;
    // The clock stands at position unless playing and not holding. Running,
    // it is the sound output's (below) when there is one, else position plus
    // the time since wallBase.
    bool playing = false;
    bool holding = true;  // waiting for the first picture after an open or a seek
    double position = 0;
    double wallBase = 0;
    // The sound track's rate, 0 without one; set before the status turns ready.
    int soundRate = 0;

    // Touched by the owner's thread only: the converter into callers' buffers
    // and the sound output, opened at the first play.
    SwsContext* scaler = nullptr;
    HostAudioStream* output = nullptr;
    bool outputTried = false;

    // Sound: the decoder fills, the output drains. Positions count frames of
    // the sound track from the start of the media.
    mutable std::mutex soundLock;
    std::condition_variable soundRoom;
    std::vector<float> sound;  // ring of interleaved stereo frames
    size_t soundRead = 0, soundFill = 0;
    int64_t soundHead = 0;     // the position of the frame at soundRead
    uint32_t soundSerial = 0;  // the seek the queued sound belongs to
    bool soundExact = true;    // the next sound is cut or moved exactly to where the queue ends
    double soundEnd = 0;       // seconds: where the last sound queued ends
    // The output's clock: it moves only while soundAdvance holds; the output
    // takes the frame at deviceFrame next, and took blockFrames frames from
    // blockStart at blockWall (monotonic seconds) last.
    bool soundAdvance = false;
    int64_t deviceFrame = 0;
    int64_t blockStart = 0;
    int blockFrames = 0;
    double blockWall = 0;
    std::atomic<bool> soundFull{false};  // the decoder waits for room
    std::atomic<bool> soundOff{false};   // no output: decoded sound is let go
    std::atomic<float> volume{1.0f};
};

namespace {

// Functions named ...Locked run with the player's lock held, ...Held with
// its soundLock held (the clock's with both).

size_t SoundCapacity(const HostVideo* v) { return v->sound.size() / kSoundChannels; }

int64_t SoundFrameAt(const HostVideo* v, double seconds) { return std::llround(seconds * v->soundRate); }

// Where the media decoded so far ends: its last picture or its last sound.
double MediaEndHeld(const HostVideo* v) { return std::max(v->lastFrameEnd, v->soundEnd); }

double MediaEndLocked(const HostVideo* v)
{
    std::lock_guard<std::mutex> guard(v->soundLock);
    return MediaEndHeld(v);
}

// The clock, with both locks held.
double ClockHeld(const HostVideo* v)
{
    double t = v->position;
    if (v->playing && !v->holding) {
        if (v->output != nullptr) {
            // The block the output took last plays out evenly over its length.
            const double into = std::clamp((MonotonicSeconds() - v->blockWall) * v->soundRate, 0.0, double(v->blockFrames));
            t = (double(v->blockStart) + into) / v->soundRate;
        } else {
            t += Now() - v->wallBase;
        }
    }
    const double end = MediaEndHeld(v);
    if (v->endOfStream && end > 0 && t > end) t = end;
    return t;
}

double ClockLocked(const HostVideo* v)
{
    std::lock_guard<std::mutex> guard(v->soundLock);
    return ClockHeld(v);
}

// The output's clock takes up the clock's position.
void RestartSoundClockHeld(HostVideo* v)
{
    v->soundAdvance = v->playing && !v->holding;
    v->deviceFrame = v->blockStart = SoundFrameAt(v, v->position);
    v->blockFrames = 0;
}

// A change of playing or holding: a clock that stops keeps the time it shows,
// one that starts runs on from its position. The output takes no block
// between the two.
void RetimeLocked(HostVideo* v, bool playing, bool holding)
{
    std::lock_guard<std::mutex> guard(v->soundLock);
    const bool wasRunning = v->playing && !v->holding;
    const bool running = playing && !holding;
    if (wasRunning && !running) v->position = ClockHeld(v);
    v->playing = playing;
    v->holding = holding;
    if (wasRunning == running) return;
    v->wallBase = Now();
    RestartSoundClockHeld(v);
}

// The wait after an open or a seek ends with the first picture from there,
// with the end of the media, or with a full sound queue, which only a
// running clock drains.
void SettleLocked(HostVideo* v)
{
    if (v->holding && !v->seekPending && (v->count > 0 || v->endOfStream || v->soundFull.load()))
        RetimeLocked(v, v->playing, false);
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

void SkipSoundHeld(HostVideo* v, size_t frames)
{
    v->soundRead = (v->soundRead + frames) % SoundCapacity(v);
    v->soundFill -= frames;
    v->soundHead += int64_t(frames);
}

void TakeSoundHeld(HostVideo* v, float* out, size_t frames)
{
    const float volume = v->volume.load(std::memory_order_relaxed);
    while (frames > 0) {
        const size_t run = std::min(frames, SoundCapacity(v) - v->soundRead);
        const float* from = v->sound.data() + v->soundRead * kSoundChannels;
        for (size_t i = 0; i < run * kSoundChannels; ++i) out[i] = from[i] * volume;
        out += run * kSoundChannels;
        frames -= run;
        SkipSoundHeld(v, run);
    }
}

// The output's thread: hands over the next block of the output's clock, each
// queued frame where its position puts it. Sound the clock has passed goes;
// where nothing is queued, silence.
void SoundOut(void* context, float* out, int frames)
{
    auto* v = static_cast<HostVideo*>(context);
    size_t given = 0;
    {
        std::lock_guard<std::mutex> guard(v->soundLock);
        if (v->soundAdvance && frames > 0) {
            const int64_t start = v->deviceFrame;
            v->deviceFrame += frames;
            v->blockStart = start;
            v->blockFrames = frames;
            v->blockWall = MonotonicSeconds();
            if (v->soundHead < start) SkipSoundHeld(v, size_t(std::min<int64_t>(start - v->soundHead, int64_t(v->soundFill))));
            const int64_t gap = v->soundHead - start;
            if (v->soundFill > 0 && gap < frames) {
                given = size_t(gap);
                std::fill(out, out + given * kSoundChannels, 0.0f);
                const size_t take = std::min(size_t(frames) - given, v->soundFill);
                TakeSoundHeld(v, out + given * kSoundChannels, take);
                given += take;
            }
        }
    }
    std::fill(out + given * kSoundChannels, out + size_t(frames) * kSoundChannels, 0.0f);
    v->soundRoom.notify_one();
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

int Interrupted(void* opaque) { return static_cast<HostVideo*>(opaque)->stop.load() ? 1 : 0; }

struct Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int videoStream = -1;
    int audioStream = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    double videoBase = 0, frameStep = 0, audioBase = 0;
    // Media time 0: where the pictures start, in seconds of the container.
    double origin = 0;
    uint32_t serial = 0;         // the seek being decoded
    std::vector<float> stereo;  // a sound frame converted, before it is queued

    ~Decoder()
    {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avformat_close_input(&format);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
};

// Queues a decoded sound frame after the queued sound, by its time stamp:
// what lies before the queue's end (the seek's target, or an overlap) is cut;
// a gap is filled with silence as far as there is room, or, with nothing
// queued, the queue starts where the frame does. Waits for room; a stop, a
// seek or a lost output lets the rest go.
void QueueSound(HostVideo* v, Decoder& d)
{
    const AVFrame* frame = d.frame;
    const int channels = frame->ch_layout.nb_channels;
    const int samples = frame->nb_samples;
    if (channels < 1 || samples < 1 || v->soundOff) return;
    const auto format = AVSampleFormat(frame->format);
    d.stereo.resize(size_t(samples) * kSoundChannels);
    for (int i = 0; i < samples; ++i) {
        const float left = SampleAt(frame, format, 0, i, channels);
        d.stereo[size_t(i) * 2] = left;
        d.stereo[size_t(i) * 2 + 1] = channels > 1 ? SampleAt(frame, format, 1, i, channels) : left;
    }
    const int64_t stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;

    std::unique_lock<std::mutex> guard(v->soundLock);
    if (d.serial != v->soundSerial) return;
    const size_t capacity = SoundCapacity(v);
    const int64_t tail = v->soundHead + int64_t(v->soundFill);
    const int64_t start = stamp != AV_NOPTS_VALUE ? SoundFrameAt(v, MediaTime(double(stamp) * d.audioBase - d.origin)) : tail;
    const int64_t slack = v->soundExact ? 0 : SoundFrameAt(v, kSoundSlack);
    int first = 0;
    if (start < tail - slack) {
        first = int(std::min<int64_t>(tail - start, samples));
    } else if (start > tail + slack) {
        if (v->soundFill == 0) {
            v->soundHead = start;
        } else {
            const size_t silence = size_t(std::min<int64_t>(start - tail, int64_t(capacity - v->soundFill)));
            for (size_t i = 0; i < silence; ++i) {
                const size_t at = (v->soundRead + v->soundFill) % capacity;
                v->sound[at * 2] = v->sound[at * 2 + 1] = 0.0f;
                ++v->soundFill;
            }
        }
    }
    if (first == samples) return;
    v->soundExact = false;
    for (int i = first; i < samples; ++i) {
        while (v->soundFill == capacity) {
            if (v->stop || d.serial != v->soundSerial || v->soundOff) {
                v->soundFull = false;
                return;
            }
            v->soundFull = true;
            // The output wakes this after each block; the timeout covers a
            // block taken between the test and the wait.
            v->soundRoom.wait_for(guard, std::chrono::milliseconds(20));
        }
        const size_t at = (v->soundRead + v->soundFill) % capacity;
        v->sound[at * 2] = d.stereo[size_t(i) * 2];
        v->sound[at * 2 + 1] = d.stereo[size_t(i) * 2 + 1];
        ++v->soundFill;
    }
    v->soundFull = false;
    v->soundEnd = double(v->soundHead + int64_t(v->soundFill)) / v->soundRate;
}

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

// The protocols that may serve an open of that kind, and how they serve it.
void SetProtocolOptions(AVDictionary** options, bool web)
{
    av_dict_set(options, "protocol_whitelist", web ? "http,https,tcp,tls" : "file", 0);
    if (web) {
        // Web media come only from a host whose certificate checks out, and a
        // stalled peer gives up after 10 s so a close never waits on it forever.
        av_dict_set(options, "tls_verify", "1", 0);
        av_dict_set(options, "rw_timeout", "10000000", 0);
    }
}

// Every open of the media's readers comes here, the first one and each file
// or address a playlist or a list names: the owner's check says what may be
// opened in its place, through its own protocol alone.
int OpenChecked(AVFormatContext* format, AVIOContext** pb, const char* address, int flags, AVDictionary** options)
{
    const auto* v = static_cast<const HostVideo*>(format->opaque);
    if (v == nullptr || !v->check || (flags & AVIO_FLAG_WRITE) != 0) return AVERROR(EPERM);
    const std::string target = v->check(address != nullptr ? address : "");
    const bool web = IsWebAddress(target);
    if (!web && (target.empty() || target[0] != '/')) return AVERROR(ENOENT);
    AVDictionary* own = nullptr;
    if (options != nullptr) av_dict_copy(&own, *options, 0);
    SetProtocolOptions(&own, web);
    const int opened = avio_open2(pb, web ? target.c_str() : ("file:" + target).c_str(), flags,
                                  &format->interrupt_callback, &own);
    av_dict_free(&own);
    return opened;
}

bool Prepare(HostVideo* v, Decoder& d)
{
    d.format = avformat_alloc_context();
    if (d.format == nullptr) return false;
    d.format->interrupt_callback.callback = &Interrupted;
    d.format->interrupt_callback.opaque = v;
    d.format->opaque = v;
    d.format->io_open = &OpenChecked;
    // A reader that opens a file of its own past the check (a concatenation
    // list's) finds no protocol to open it with.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int opened = avformat_open_input(&d.format, v->location.c_str(), nullptr, &options);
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
        d.origin = stream->start_time != AV_NOPTS_VALUE ? MediaTime(double(stream->start_time) * d.videoBase) : 0;
        const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        d.frameStep = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 30;
    }
    d.audioStream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, d.videoStream, nullptr, 0);
    if (d.audioStream >= 0) {
        d.audio = OpenCodec(d.format->streams[d.audioStream]);
        if (d.audio != nullptr && d.audio->sample_rate > 0 && d.audio->sample_rate <= 192000) {
            d.audioBase = av_q2d(d.format->streams[d.audioStream]->time_base);
            // The output itself is opened by the owner's thread when playing starts.
            v->sound.assign(size_t(kSoundSeconds) * size_t(d.audio->sample_rate) * kSoundChannels, 0.0f);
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
    const double time = stamp != AV_NOPTS_VALUE ? double(stamp) * d.videoBase - d.origin : 0;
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
        QueueSound(v, d);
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
                d.serial = v->seekSerial;
                guard.unlock();
                // Seeks without a stream index take the container's time, where the media's start need not be 0.
                const int64_t target = int64_t((dropBefore + d.origin) * AV_TIME_BASE);
                av_seek_frame(d.format, -1, target, AVSEEK_FLAG_BACKWARD);
                if (d.video != nullptr) avcodec_flush_buffers(d.video);
                if (d.audio != nullptr) avcodec_flush_buffers(d.audio);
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

HostVideo* Host_Video_Open(const char* location, HostVideoOpenCheck check)
{
    auto* v = new HostVideo;
    v->location = location != nullptr ? location : "";
    v->check = std::move(check);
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
    {
        std::lock_guard<std::mutex> guard(video->soundLock);
        video->soundRoom.notify_all();
    }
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
    SettleLocked(video);
    const double t = ClockLocked(video);
    AdvanceLocked(video, t);
    if (video->endOfStream && !video->endReported && video->count <= 1 && t >= MediaEndLocked(video)) {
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
    return video->duration > 0 ? video->duration : video->endOfStream ? MediaEndLocked(video) : 0;
}

void Host_Video_Play(HostVideo* video)
{
    int rate = 0;
    {
        std::lock_guard<std::mutex> guard(video->lock);
        rate = video->soundRate;
    }
    HostAudioStream* opened = nullptr;
    if (rate > 0 && !video->outputTried) {
        video->outputTried = true;
        opened = Host_Audio_OpenOutput(rate, kSoundChannels, true, &SoundOut, video);
        if (opened == nullptr) {
            std::lock_guard<std::mutex> guard(video->soundLock);
            video->soundOff = true;
            video->soundRoom.notify_all();
        }
    }
    {
        std::lock_guard<std::mutex> guard(video->lock);
        if (opened != nullptr) {
            // From here the output times the clock, from where it stands now.
            std::lock_guard<std::mutex> sound(video->soundLock);
            video->position = ClockHeld(video);
            video->output = opened;
            RestartSoundClockHeld(video);
        }
        RetimeLocked(video, true, video->holding);
    }
    if (opened != nullptr) Host_Audio_Start(opened);
}

void Host_Video_Pause(HostVideo* video)
{
    std::lock_guard<std::mutex> guard(video->lock);
    RetimeLocked(video, false, video->holding);
}

double Host_Video_CurrentTime(HostVideo* video)
{
    std::lock_guard<std::mutex> guard(video->lock);
    SettleLocked(video);
    return ClockLocked(video);
}

void Host_Video_Seek(HostVideo* video, double seconds)
{
    {
        std::lock_guard<std::mutex> guard(video->lock);
        RetimeLocked(video, video->playing, true);
        video->position = seconds > 0 ? MediaTime(seconds) : 0;
        video->seekPending = true;
        video->seekTarget = video->position;
        ++video->seekSerial;
        video->endOfStream = false;
        video->endReported = false;
        video->lastFrameEnd = 0;
        DropFramesLocked(video);
        if (video->soundRate > 0) {
            std::lock_guard<std::mutex> sound(video->soundLock);
            video->soundSerial = video->seekSerial;
            video->soundRead = video->soundFill = 0;
            video->soundHead = video->deviceFrame = video->blockStart = SoundFrameAt(video, video->position);
            video->blockFrames = 0;
            video->soundExact = true;
            video->soundEnd = 0;
            video->soundRoom.notify_all();
        }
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
        SettleLocked(video);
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
