/*
 * Draws two views on the performance overlay: a table of the mixer's sources and the state of one
 * sync group. Text is formatted by Print and, like the boxes, goes out through the function
 * pointers in g_AudioDebugCanvas. The source table walks the context's own lists and so keeps the
 * context locked while it draws. The sync view asks for its source's state through the AL calls
 * instead, and takes the group's mutex just for the moment it copies a channel's values.
 */
#include "Files/Sound/Audio_Debug.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "Files/Debug/GraphicsPerf.h"
#include "Files/Sound/AudioOggSync.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"
#include "Platform/Mutex.h"

namespace {

// The text goes in as an argument of "%s", so a percent sign in a file name is not read as a
// format.
void PerfPrint(int x, int y, uint32_t outline, uint32_t colour, const char* text)
{
    GraphicsPerf::oprintf(x, y, outline, colour, "%s", text);
}

// The canvas wants a function, while the overlay keeps its font height in a variable, which is
// read afresh at each call.
int PerfLineHeight() { return static_cast<int>(GraphicsPerf::ms_heightFont); }

// Lets the compiler check the arguments from the sixth on against the format, which is the fifth.
void Print(int x, int y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

void Print(int x, int y, uint32_t outline, uint32_t colour, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters and still ends in a zero.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_AudioDebugCanvas.print(x, y, outline, colour, text);
}

constexpr uint32_t kSourceOutline = 0x0FF00000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kYellow = 0xFF00FFFF;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFFFF0000;
constexpr uint32_t kMagenta = 0xFFFF00FF;
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kMarker = 0xFFFF0000;
constexpr int kBoxWidth = 100;
constexpr int kBoxStride = 105;
constexpr int kTop = 100;
constexpr int kSyncBlockBytes = 16384;

uint32_t SourceColour(ALenum state)
{
    switch (state) {
    case AL_PLAYING: return kWhite;
    case AL_PAUSED: return kYellow;
    default: return kRed;
    }
}

// Whether the voice the source serves still plays: voice i owns source i + 1.
bool SourceIsLive(const ALsource* source)
{
    // Source 3 looks at voice 2. Name 0 would wrap round to a huge index, and sources past the
    // voice list have no voice; both count as not live.
    const uint64_t index = static_cast<uint64_t>(source->m_name) - 1;
    if (source->m_name == 0 || index >= playingsounds.Length) return false;
    const CNoise* voice = playingsounds[index];
    return voice != nullptr && voice->mActive;
}

}  // namespace

AudioDebugCanvas g_AudioDebugCanvas = {PerfPrint, GraphicsPerf::RenderRectangle, GraphicsPerf::strwidth,
                                       PerfLineHeight};

void ZTAudioDrawDebug()
{
    // Held until the function returns, because the loops below follow the links of the source list
    // and of each source's buffer queue.
    ALContextLock lock;
    const ALCcontext* context = lock.context();
    if (context == nullptr) return;
    const AudioDebugCanvas& canvas = g_AudioDebugCanvas;
    const int w3 = canvas.textWidth("MMM", 3);
    const int w5 = canvas.textWidth("MMMMM", 5);
    const int w8 = canvas.textWidth("MMMMMMMM", 8);
    const int h = canvas.lineHeight();
    Print(10, kTop, kSourceOutline, kWhite, "Audio Debug!");
    Print(10, kTop + h, kSourceOutline, kWhite, "Active Sources");

    int y = kTop + 2 * h;
    for (const ALsource* source = context->m_pSourceFirst; source != nullptr; source = source->m_pNext) {
        const ALenum state = source->m_state;
        // Sources that have not been played yet get no row.
        if (state != AL_PLAYING && state != AL_PAUSED && state != AL_STOPPED) continue;
        const uint32_t colour = SourceColour(state);
        // For a source whose voice no longer plays, the current buffer is not looked into: the row
        // shows -1 and "none".
        const ALbuffer* current = SourceIsLive(source) ? source->m_pBuffer : nullptr;
        const char* debugName = current != nullptr && current->m_pDebugName != nullptr ? current->m_pDebugName : "none";
        Print(10, y, kSourceOutline, colour, "%d", static_cast<int>(source->m_name));
        Print(10 + w3, y, kSourceOutline, colour, "%d", current != nullptr ? static_cast<int>(current->m_name) : -1);
        Print(10 + 2 * w3, y, kSourceOutline, colour, "%d", source->m_processed);
        Print(10 + 3 * w3, y, kSourceOutline, colour, "%d", source->m_queued);
        // The gain is shown in 65536ths: 1.0 prints as 65536 and 0.5 as 32768.
        Print(10 + 4 * w3, y, kSourceOutline, colour, "%d", static_cast<int>(source->m_gain * 65536.0f));
        Print(10 + 4 * w3 + w5, y, kSourceOutline, colour, "%-10s", debugName);
        Print(10 + 4 * w3 + w5 + 2 * w8, y, kSourceOutline, colour, "%08x", static_cast<unsigned>(source->m_offset));

        // The boxes start after the text columns. If the three sample texts are 30, 50 and 80
        // pixels wide, that is 10 + 120 + 50 + 240 = 420.
        int x = 10 + 4 * w3 + w5 + 3 * w8;
        for (const ALbuffer* queued = source->m_pQueueFirst; queued != nullptr; queued = queued->m_pQueueNext) {
            canvas.rectangle(x, y, kBoxWidth, h, colour);
            Print(x + 40, y, 0, kMarker, "%d", static_cast<int>(queued->m_name));
            // Only the buffer being played gets a marker, and the frame count check keeps the
            // division from dividing by zero. Frame 11025 of 44100 puts the marker 25 pixels into
            // the box; the product is taken in 64 bits because a long buffer would overflow an
            // int.
            if (queued == source->m_pBuffer && queued->m_frameCount > 0) {
                const int marker = static_cast<int>(static_cast<int64_t>(source->m_offset) * kBoxWidth /
                                                    queued->m_frameCount);
                canvas.rectangle(x + marker, y, 1, h, kMarker);
            }
            x += kBoxStride;
        }
        y += h;
    }
}

void COggAudio::SyncDrawDebug()
{
    // -1 means that no group is chosen and nothing is drawn. A chosen group that cannot be found
    // still gets the line with the count.
    if (debugSyncGroup == -1) return;
    const AudioDebugCanvas& canvas = g_AudioDebugCanvas;
    const int h = canvas.lineHeight();
    const int count = static_cast<int>(syncGroups.Length);
    COggSyncThread* group = GetSyncGroup(debugSyncGroup);
    if (group == nullptr) {
        Print(10, kTop, kBlack, kWhite, "Audio Sync Count %d", count);
        return;
    }
    Print(10, kTop, kBlack, kWhite, "Audio Sync Count %d Debug %d, %d channels, %d fails", count, debugSyncGroup,
          group->soundCount, group->underruns.load());
    // The worker owns its channels' `sound` and writes their lengths: the view
    // reads the sounds added (the main thread's own) and the lengths under the mutex.
    const int shown = group->channels != nullptr ? std::min(group->soundCount, group->channelCount) : 0;
    // Copies both values out, so that the mutex is not held during the drawing.
    auto channelOf = [group](int i, cAudio_Sound*& sound, int64_t& length) {
        MutexLock lock(group->mutex);
        sound = group->channels[i].pendingSound;
        length = group->channels[i].syncLength;
    };

    // Without mix memory the source is not asked; the defaults then give no queued boxes and
    // yellow channel lines.
    const bool hasSource = group->mixMemory != nullptr;
    ALint queued = 0, offset = 0, state = AL_INITIAL;
    if (hasSource) {
        alGetSourcei(group->source, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(group->source, AL_SAMPLE_OFFSET, &offset);
        alGetSourcei(group->source, AL_SOURCE_STATE, &state);
    }
    cAudio_Sound* first = nullptr;
    int64_t firstLength = 0;
    if (shown > 0) channelOf(0, first, firstLength);
    const int64_t firstChannels = first != nullptr && first->channels > 0 ? first->channels : 1;

    int y = kTop + 2 * h;
    if (queued > 0) {
        canvas.rectangle(10, y, kBoxWidth, h, kWhite);
        // The offset counts frames of 16-bit samples, so it is turned into bytes of the block. In
        // mono, frame 4096 is byte 8192 of 16384 and the marker stands at 50; in stereo the same
        // frame is at 100.
        canvas.rectangle(10 + static_cast<int>(int64_t(offset) * kBoxWidth * 2 * firstChannels / kSyncBlockBytes), y, 1,
                         h, kRed);
        for (int i = 1; i < queued; ++i) canvas.rectangle(10 + i * kBoxStride, y, kBoxWidth, h, kWhite);
    }
    Print(10, y, kBlack, kWhite, "%d buffers queued", static_cast<int>(queued));

    y += 2 * h;
    // A source that was never started shows 0 bytes, while the synclen figure is printed in any
    // state.
    const bool started = state == AL_PLAYING || state == AL_PAUSED || state == AL_STOPPED;
    const int64_t position = group->syncPosition.load();
    for (int i = 0; i < shown; ++i) {
        cAudio_Sound* sound = nullptr;
        int64_t length = 0;
        channelOf(i, sound, length);
        int channels = 1, rate = 44100;
        uint32_t colour = kYellow;
        if (sound != nullptr) {
            // Has to come before the two reads below, which would otherwise see a sound whose rate
            // is not known yet.
            if (sound->sampleRate <= 0) GetStreamInfo(sound);
            channels = sound->channels;
            rate = sound->sampleRate;
        }
        switch (state) {
        // Green needs a gain above 0.01; a silent channel, or one without a sound, is red even
        // though the group plays.
        case AL_PLAYING: colour = sound != nullptr && sound->gain.Get() > 0.01f ? kGreen : kRed; break;
        case AL_PAUSED: colour = kBlue; break;
        case AL_STOPPED: colour = kMagenta; break;
        default: colour = kYellow; break;
        }
        // The last figure is the position within the channel's own loop: position 250000 with
        // length 100000 shows 50000. A length of 0 shows 0 instead of dividing by it.
        Print(10, y, kBlack, colour, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", i,
              sound != nullptr && sound->fileName != nullptr ? sound->fileName : "NULL",
              static_cast<long long>(started ? length : 0), channels, rate, static_cast<long long>(length),
              static_cast<long long>(length != 0 ? position % length : 0));
        y += h;
    }
}

void OggAudioSyncDrawDebug() { g_OggAudio.SyncDrawDebug(); }
