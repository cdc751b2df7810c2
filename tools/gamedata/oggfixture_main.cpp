// Writes an Ogg Vorbis file of sine tones for tests and fuzz seeds:
//   oggfixture OUT CHANNELS RATE FRAMES [AMPLITUDE]
// Channel c carries a tone of 220 * (c + 1) Hz at the amplitude (half scale
// unless given, 1 being full scale). The stream holds exactly FRAMES sample frames.
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Moves finished pages from the stream to the file. With flush false, libogg hands out a page only
// once enough data has gathered; with flush true it also gives up a part-filled page, so nothing
// stays behind. Returns false at the first short write.
bool WritePages(ogg_stream_state& stream, FILE* out, bool flush)
{
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
        if (std::fwrite(page.header, 1, size_t(page.header_len), out) != size_t(page.header_len)) return false;
        if (std::fwrite(page.body, 1, size_t(page.body_len), out) != size_t(page.body_len)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s OUT CHANNELS RATE FRAMES [AMPLITUDE]\n", argv[0]);
        return 2;
    }
    const int channels = std::atoi(argv[2]);
    const long rate = std::atol(argv[3]);
    const long frames = std::atol(argv[4]);
    const double amplitude = argc == 6 ? std::atof(argv[5]) : 0.5;
    // The negated test also turns away NaN, which atof can return and which a plain amplitude <
    // 0.0 would let through.
    if (channels < 1 || channels > 8 || rate < 8000 || rate > 192000 || frames < 0 || !(amplitude >= 0.0) ||
        amplitude > 1.0) {
        std::fprintf(stderr, "channels 1-8, rate 8000-192000, frames >= 0, amplitude 0-1\n");
        return 2;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;

    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.4f) != 0) return 1;
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);

    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    // Flushing here ends the header pages, because Vorbis in Ogg wants the audio to begin on a
    // fresh page.
    bool ok = WritePages(stream, out, true);

    constexpr long kChunk = 1024;
    long written = 0;
    bool ended = false;
    while (ok && !ended) {
        // For 2500 frames, n runs 1024, 1024, 452 and then 0, which takes the else branch.
        const long n = frames - written < kChunk ? frames - written : kChunk;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, int(n));
            // The phase comes from the absolute frame number, written + i, so the tones run on
            // unbroken from one chunk to the next.
            for (int c = 0; c < channels; ++c)
                for (long i = 0; i < n; ++i)
                    buffer[c][i] = float(amplitude * std::sin(2.0 * M_PI * 220.0 * (c + 1) * double(written + i) / double(rate)));
            vorbis_analysis_wrote(&dsp, int(n));
            written += n;
        } else {
            // Zero samples tells the encoder that the input has ended. It then lets out its
            // remaining blocks and marks the last packet e_o_s, which stops the outer loop.
            vorbis_analysis_wrote(&dsp, 0);
        }
        // A chunk need not match a block: one pass may yield no block or several.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                ok = ok && WritePages(stream, out, false);
                if (packet.e_o_s) ended = true;
            }
        }
    }
    ok = ok && WritePages(stream, out, true);
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    // fclose stands first so that the file is closed even after a failure, and an error in writing
    // the last buffered bytes still counts.
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}
