// Ogg Vorbis streams are outside bytes: the read callbacks never pass the
// sound's own length, decoded sizes are computed in 64 bits and capped before
// anything is allocated, and only mono and stereo streams are decoded, whole
// or piece by piece.
#include "Files/Sound/AudioOgg.h"

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"

// Used for sounds held in memory; streamed ones are opened as files. The data source passed to
// each callback is the SOggChannel, which supplies both the sound's bytes and the read position.
const ov_callbacks Ogg_ov_callbacks = {ogg_read, ogg_seek, ogg_close, ogg_tell};

namespace {

bool StartWorker(CThread& thread, CThreadFunction routine, void* argument, const char* name, int priority)
{
    return thread.Start(routine, argument, name, priority);
}

// The largest whole sound decoded into one mixer buffer (about 50 minutes of
// 44.1 kHz stereo); beyond it the sound is refused rather than allocated.
constexpr int64_t kMaxDecodedBytes = int64_t{512} << 20;
// Bytes asked of the decoder per call.
constexpr int kDecodeStep = 4096;

const cAudio_Sound* SoundOf(void* channel) { return static_cast<SOggChannel*>(channel)->sound; }

}  // namespace

// Callers go through these two pointers, so the clock and the way threads start can be replaced;
// by default they are Timing_Time and the thread's own Start.
int64_t (*g_pOggClock)() = Timing_Time;
bool (*g_pOggThreadStart)(CThread&, CThreadFunction, void*, const char*, int) = StartWorker;

// ---------------------------------------------------------------------------
// Read callbacks over in-memory bytes

size_t ogg_read(void* dest, size_t size, size_t count, void* channel)
{
    auto* c = static_cast<SOggChannel*>(channel);
    const cAudio_Sound* sound = c->sound;
    // Returning 0 tells the decoder that the data has ended, which also covers a channel without a
    // sound or without bytes.
    if (sound == nullptr || sound->compressedData == nullptr || c->readPosition >= sound->compressedLength) return 0;
    size_t wanted = 0;
    // An overflowing request becomes the largest size and is then cut to what is left.
    if (__builtin_mul_overflow(size, count, &wanted)) wanted = SIZE_MAX;
    const size_t left = sound->compressedLength - c->readPosition;
    const size_t n = wanted < left ? wanted : left;
    std::memcpy(dest, sound->compressedData + c->readPosition, n);
    c->readPosition += static_cast<uint32_t>(n);
    // Counts bytes, where fread counts items; the two agree for an item size of 1, which is what
    // vorbisfile uses. With 100 bytes and position 90, a request for 4096 copies 10, and the next
    // one returns 0.
    return n;
}

int ogg_seek(void* channel, ogg_int64_t offset, int whence)
{
    auto* c = static_cast<SOggChannel*>(channel);
    // Without a sound the length is 0, so only a seek to 0 succeeds.
    const int64_t length = SoundOf(channel) != nullptr ? SoundOf(channel)->compressedLength : 0;
    int64_t target = 0;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = int64_t{c->readPosition} + offset; break;
    case SEEK_END: target = length + offset; break;
    default: return -1;
    }
    // Compared unsigned: a position before the start lies beyond the end too.
    if (static_cast<uint64_t>(target) > static_cast<uint64_t>(length)) {
        // A failed seek leaves the position at the end, so a read after it returns no data.
        c->readPosition = static_cast<uint32_t>(length);
        return -1;
    }
    c->readPosition = static_cast<uint32_t>(target);
    return 0;
}

// Nothing to close: the bytes belong to the sound and stay with it.
int ogg_close(void*) { return 0; }

long ogg_tell(void* channel) { return static_cast<long>(static_cast<SOggChannel*>(channel)->readPosition); }

const char* GetLibVorbisErrorMsg(int code)
{
    switch (code) {
    case -1: return "The call returned a 'false' status.";
    case -3:
        return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
               "recapture, or a corrupt page)";
    case -128: return "A read from media returned an error.";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.";
    case -131: return "Invalid argument value.";
    case -132: return "Bitstream/page/packet is not Vorbis data.";
    case -133: return "Invalid Vorbis bitstream header.";
    case -134: return "Vorbis version mismatch.";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.";
    case -136: return "Invalid packet submitted to vorbis_synthesis.";
    case -137: return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.";
    case -138: return "Bitstream is not seekable.";
    default: return "Unknown return/error code.";
    }
}

// ---------------------------------------------------------------------------
// SOggChannel

SOggChannel::SOggChannel()
    : decoder(), decoderOpen(false), info(nullptr), decodeMemory(nullptr), halves{nullptr, nullptr}, nextHalf(0),
      alBuffers{0, 0}, sourceId(-1), channelId(-1), sound(nullptr), voice(nullptr), readPosition(0), state(0),
      loop(false), startOffsetMs(0), buffersAllocated(false), active(false), pendingCommand(0), pendingSound(nullptr),
      pendingVoice(nullptr), listenerMask(0), buffersPlayed(0), pendingMs(0), pendingSeconds(0.0f), lastGain(1.0f),
      pendingGain(1.0f), gain(1.0f), position(0), syncLength(INT64_MAX)
{
}

SOggChannel::~SOggChannel()
{
    // DecompressOgg and GetStreamInfo use channels on the stack that never went through Init, and
    // those have no AL buffers to delete.
    if (buffersAllocated) alDeleteBuffers(2, alBuffers);
    MemoryManager::Free(decodeMemory);
    CloseDecoder();
}

void SOggChannel::Init(ALuint source)
{
    sourceId = static_cast<ALint>(source);
    // Checked before the call too, so that an error left by earlier AL calls is reported under its
    // own label and not blamed on alGenBuffers.
    checkAL("SOggChannel before alGenBuffers");
    alGenBuffers(2, alBuffers);
    checkAL("SOggChannel alGenBuffers");
    buffersAllocated = true;
    decodeMemory = static_cast<uint8_t*>(MemoryManager::Alloc(2 * kOggHalfBufferSize, __FILE__, __LINE__, true));
    halves[0] = decodeMemory;
    // Both halves share one allocation. If it failed both are null, and Decode then returns 0.
    halves[1] = decodeMemory != nullptr ? decodeMemory + kOggHalfBufferSize : nullptr;
}

void SOggChannel::CloseDecoder()
{
    // ov_clear also closes the data source, including the file of a streamed sound. The info
    // pointer refers to memory inside the decoder, so it has to be dropped with it. Calling this
    // on a closed channel does nothing harmful.
    if (decoderOpen) ov_clear(&decoder);
    decoderOpen = false;
    info = nullptr;
}

// Fills the half selected by nextHalf with up to capacity bytes of 16-bit samples and returns the
// number written; it does not move on to the other half. Fewer bytes than asked mean the stream
// ended, a rewind failed or the rest was smaller than a frame. A capacity above the half's size is
// refused and not cut down.
int SOggChannel::Decode(int capacity, int outChannels, OggRewind rewind, OggDecodeError& error)
{
    error = OggDecodeError{};
    if (!decoderOpen || info == nullptr || halves[nextHalf] == nullptr || capacity > kOggHalfBufferSize) return 0;
    const int streamChannels = info->channels;
    // Only mono to stereo is converted; any other combination comes out with the stream's own
    // channels.
    const bool widen = streamChannels == 1 && outChannels == 2;
    const int frameBytes = 2 * streamChannels;
    char* out = reinterpret_cast<char*>(halves[nextHalf]);
    int filled = 0;
    // A rewind followed at once by the end again: a stream with nothing to loop.
    bool dataSinceRewind = true;
    while (filled < capacity) {
        // A widened mono frame takes twice its bytes.
        int room = widen ? (capacity - filled) / 2 : capacity - filled;
        // Keeps requests to whole frames: with 10 bytes left and 4-byte stereo frames, 8 are asked
        // for.
        room -= room % frameBytes;
        // The decoder answers a request smaller than one frame as if the stream had ended.
        if (room < frameBytes) break;
        int link = 0;
        // One call may return far less than was asked, hence the loop.
        long got = ov_read(&decoder, out + filled, room, &link);
        if (got < 0) {
            error = OggDecodeError{"ov_read", static_cast<int>(got)};
            // A read error gives up what this call has already decoded, whereas a failed seek
            // below keeps it.
            return 0;
        }
        if (got > 0) {
            // A chained link of another layout ends the stream where it starts.
            const vorbis_info* linkInfo = ov_info(&decoder, link);
            // The samples just read are not counted, so they are overwritten or ignored, and the
            // case below treats this as the end of the stream.
            if (linkInfo == nullptr || linkInfo->channels != streamChannels) got = 0;
        }
        if (got == 0) {
            // The first end may always rewind. If the next read again gives nothing, the flag is
            // still false and the loop stops, where it would otherwise spin forever on an empty
            // stream.
            if (rewind == OggRewind::None || !dataSinceRewind) break;
            int result = 0;
            if (rewind == OggRewind::Raw) {
                result = ov_raw_seek(&decoder, 0);
            } else {
                const ogg_int64_t frame = ov_pcm_tell(&decoder);
                // Continues at the place that fits the sync length: ending at frame 100000 with a
                // length of 44100 resumes at 11800. The checks avoid a modulo by zero and a
                // negative position, and fall back to the start.
                result = ov_pcm_seek(&decoder, syncLength > 0 && frame > 0 ? frame % syncLength : 0);
            }
            if (result != 0) {
                error = OggDecodeError{rewind == OggRewind::Raw ? "ov_raw_seek" : "ov_pcm_seek", result};
                break;
            }
            dataSinceRewind = false;
            continue;
        }
        if (widen) {
            // From the last sample back, so that no sample is overwritten before it is read.
            auto* samples = reinterpret_cast<int16_t*>(out + filled);
            // With three samples, the third goes to places 4 and 5, the second to 2 and 3, the
            // first to 0 and 1. Halving the room above guarantees that the doubled data fits.
            for (long i = got / 2 - 1; i >= 0; --i) samples[2 * i] = samples[2 * i + 1] = samples[i];
            got *= 2;
        }
        filled += static_cast<int>(got);
        dataSinceRewind = true;
    }
    return filled;
}

// ---------------------------------------------------------------------------
// Whole sounds and stream information

void Audio_ResolveSoundPath(cAudio_Sound* sound)
{
    char name[1024];
    // The old path is replaced only when a name was built and the file exists; in every other case
    // the sound is left unchanged.
    if (sound->fileName == nullptr || LoadSave::_GetBundleFileName(name, sizeof name, sound->fileName) != 0 ||
        name[0] == '\0')
        return;
    if (!LoadSave::BundleFileExists(sound->fileName)) return;
    ZTFree(sound->path);
    sound->path = ZTStrDup(name);
}

int COggAudio::OpenStream(SOggChannel& channel, cAudio_Sound* sound, bool* missing)
{
    // A channel can be reused, so an earlier stream is closed first. The sound and the read
    // position must be set before opening, because the callbacks start reading from them during
    // the open.
    channel.CloseDecoder();
    channel.sound = sound;
    channel.readPosition = 0;
    if (missing != nullptr) *missing = false;
    int result = 0;
    if (sound->streamed) {
        FILE* file = sound->path != nullptr ? std::fopen(sound->path, "rb") : nullptr;
        if (file == nullptr) {
            // The flag lets a caller tell a file that could not be opened from a decoder read
            // error, which uses the same code -128.
            if (missing != nullptr) *missing = true;
            return -128;
        }
        // Once this succeeds the file belongs to the decoder, and CloseDecoder closes it.
        result = ov_open(file, &channel.decoder, nullptr, 0);
        // A stream the decoder refused leaves its file to the caller.
        if (result != 0) std::fclose(file);
    } else {
        result = ov_open_callbacks(&channel, &channel.decoder, nullptr, 0, Ogg_ov_callbacks);
    }
    if (result == 0) {
        channel.decoderOpen = true;
        channel.info = ov_info(&channel.decoder, -1);
    }
    return result;
}

// Decodes a whole in-memory sound into a new AL buffer and returns its id, or 0 on any failure.
// The local channel closes the decoder on every way out.
ALuint COggAudio::DecompressOgg(cAudio_Sound* sound)
{
    ZT_ASSERT(sound != nullptr && sound->compressedData != nullptr);
    if (sound == nullptr || sound->compressedData == nullptr) return 0;
    const char* name = sound->fileName != nullptr ? sound->fileName : "";
    dbg_csol->Output("Decoding ogg %s ...\n", name);

    SOggChannel channel;
    const int opened = OpenStream(channel, sound);
    if (opened != 0) {
        dbg_csol->Output("Error %d opening ogg stream for %s\n", opened, name);
        return 0;
    }
    // The total covers all chained links; a negative value is an error code and not a length.
    const ogg_int64_t frames = ov_pcm_total(&channel.decoder, -1);
    const int channels = channel.info != nullptr ? channel.info->channels : 0;
    const long rate = channel.info != nullptr ? channel.info->rate : 0;
    if (frames < 0) {
        dbg_csol->Output("Error %d reading the length of ogg stream %s -> %s\n", static_cast<int>(frames), name,
                         GetLibVorbisErrorMsg(static_cast<int>(frames)));
        return 0;
    }
    // Streams of more channels would be tagged stereo with frames cut in the middle.
    if (channels < 1 || channels > 2 || rate <= 0 || rate > INT32_MAX) {
        dbg_csol->Output("Ogg stream %s has %d channels at %ld Hz: only mono and stereo streams are decoded\n", name,
                         channels, rate);
        return 0;
    }
    const int frameBytes = channels == 1 ? 2 : 4;
    // Dividing the limit avoids overflowing the product: 512 MiB allows 134217728 stereo or
    // 268435456 mono frames. It also keeps the byte count within an int for the casts further
    // down.
    if (frames > kMaxDecodedBytes / frameBytes) {
        dbg_csol->Output("Ogg stream %s decodes to %lld frames, more than one sound may hold\n", name,
                         static_cast<long long>(frames));
        return 0;
    }
    const int64_t expected = frames * frameBytes;
    // An empty stream needs no block and still yields a buffer, with zero bytes of data.
    auto* block = expected > 0 ? static_cast<uint8_t*>(MemoryManager::Alloc(size_t(expected), __FILE__, __LINE__, true))
                               : nullptr;
    if (expected > 0 && block == nullptr) {
        dbg_csol->Output("ERROR: failed to allocate buffer of %d bytes for sound %s\n", static_cast<int>(expected), name);
        return 0;
    }
    int64_t decoded = 0;
    while (decoded < expected) {
        const int64_t left = expected - decoded;
        int link = 0;
        // Never asks for more than is left of the block, so a stream longer than its stated total
        // cannot run past the end.
        const long got = ov_read(&channel.decoder, reinterpret_cast<char*>(block + decoded),
                                 static_cast<int>(left < kDecodeStep ? left : kDecodeStep), &link);
        if (got < 0) dbg_csol->Output("ov_read error: %ld\n", got);
        if (got <= 0) break;
        // A chained stream whose link changes its channel count ends the sound there.
        const vorbis_info* linkInfo = ov_info(&channel.decoder, link);
        if (linkInfo == nullptr || linkInfo->channels != channels) break;
        decoded += got;
    }
    // Only logged: a stream that ended early is still played as far as it was decoded.
    if (decoded != expected)
        dbg_csol->Output("Ogg unexpected decompressed size: %d (expected: %d)\n", static_cast<int>(decoded),
                         static_cast<int>(expected));

    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    // The size is cut to whole frames, so 4098 decoded stereo bytes are passed as 4096.
    alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, block,
                 static_cast<ALsizei>(decoded - decoded % frameBytes), static_cast<ALsizei>(rate));
    // This one check covers both AL calls, and the id test catches a buffer that was never made.
    if (checkAL("DecompressOgg: alBufferData") != AL_NO_ERROR || buffer == 0) {
        // The buffer never took the block: neither may outlive this call.
        alDeleteBuffers(1, &buffer);
        MemoryManager::Free(block);
        return 0;
    }
    // The block is not freed on success, because the buffer now holds it.
    return buffer;
}

// Reads only the stream's headers and length, without decoding samples into a buffer. When the
// file or the data cannot be found or opened, the sound's fields keep their earlier values.
void COggAudio::GetStreamInfo(cAudio_Sound* sound)
{
    if (sound->streamed) {
        if (sound->path == nullptr) Audio_ResolveSoundPath(sound);
        if (sound->path == nullptr) {
            // Starts empty because the lookup may fail and the text is printed regardless.
            char bundleName[1024] = "";
            LoadSave::_GetBundleFileName(bundleName, sizeof bundleName, sound->fileName);
            dbg_csol->Output("can't find file for %s at %s\n", sound->fileName != nullptr ? sound->fileName : "",
                             bundleName);
            return;
        }
    } else {
        ZT_ASSERT(sound->compressed);
        if (!sound->compressed || sound->compressedData == nullptr) return;
    }
    SOggChannel channel;
    if (OpenStream(channel, sound) != 0 || channel.info == nullptr) return;
    const ogg_int64_t total = ov_pcm_total(&channel.decoder, -1);
    sound->sampleRate = static_cast<int32_t>(channel.info->rate);
    sound->channels = channel.info->channels;
    sound->totalSamples = total;
    // Seconds are frames over rate: 66150 at 44100 Hz is 1.5. The code -131 means the total is not
    // available, as for a stream that cannot seek, and gives 0, as does a rate that could not be
    // divided by.
    sound->duration =
        total == -131 || sound->sampleRate <= 0 ? 0.0f : static_cast<float>(double(total) / double(sound->sampleRate));
}

void COggAudio::CalcSoundInfo(cAudio_Sound* sound)
{
    if (sound->streamed && sound->path == nullptr) Audio_ResolveSoundPath(sound);
    GetStreamInfo(sound);
}
