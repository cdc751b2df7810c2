// Halving of images, the texture-scale setting and the job-pool road shared by
// the decoders.
#include <cstdio>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Platform/JobManager.h"

// How far ApplyTextureScale shrinks an image: 1 or less leaves it alone, 2 or 3 halves it once, 4
// to 7 twice.
int32_t g_TextureScale = 1;

bool ImageSizeAllowed(int64_t width, int64_t height)
{
    // The sign tests come first, as a negative size turned unsigned would be huge. Two sizes up to
    // 2147483647 times four bytes still fit in 64 unsigned bits.
    return width > 0 && height > 0 && uint64_t(width) * uint64_t(height) * 4 <= MAX_DECODED_IMAGE_BYTES;
}

namespace {

// Box filter from one size to a smaller one, `Channels` bytes a pixel. Rows are
// written behind the rows read, so one buffer may serve as both.
template <int Channels>
void HalfTexture(int dstWidth, int dstHeight, void* dst, int srcWidth, int srcHeight, const void* src)
{
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
    // Steps are source pixels per output pixel with 16 fraction bits. From 5 columns to 2 the step
    // is 163840 (2.5), so output column 1 averages source columns 2 and 3, and column 4 is left
    // out.
    const uint32_t stepX = uint32_t((int64_t(srcWidth) << 16) / dstWidth);
    const uint32_t stepY = uint32_t((int64_t(srcHeight) << 16) / dstHeight);
    const auto* in = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(dst);
    for (int y = 0; y < dstHeight; ++y) {
        const int sy = int((uint64_t(y) * stepY) >> 16);
        // The last row has none below it and is averaged with itself, which keeps the read inside
        // the image.
        const int sy1 = sy + 1 < srcHeight ? sy + 1 : sy;
        const uint8_t* row0 = in + size_t(sy) * size_t(srcWidth) * Channels;
        const uint8_t* row1 = in + size_t(sy1) * size_t(srcWidth) * Channels;
        for (int x = 0; x < dstWidth; ++x) {
            const int sx = int((uint64_t(x) * stepX) >> 16);
            const int sx1 = sx + 1 < srcWidth ? sx + 1 : sx;
            for (int c = 0; c < Channels; ++c) {
                const int sum = row0[sx * Channels + c] + row0[sx1 * Channels + c] + row1[sx * Channels + c] +
                                row1[sx1 * Channels + c];
                out[(size_t(y) * size_t(dstWidth) + size_t(x)) * Channels + c] = uint8_t(sum / 4);
            }
        }
    }
}

} // namespace

void HalfTextureRGBA(int dstWidth, int dstHeight, void* dst, int srcWidth, int srcHeight, const void* src)
{
    HalfTexture<4>(dstWidth, dstHeight, dst, srcWidth, srcHeight, src);
}

void HalfTextureRGB(int dstWidth, int dstHeight, void* dst, int srcWidth, int srcHeight, const void* src)
{
    dbg_csol->Output("HalfTextureRGB( %d, %d, 0x%X, %d,%d, 0x%X\n", dstWidth, dstHeight,
                     unsigned(reinterpret_cast<uintptr_t>(dst)), srcWidth, srcHeight,
                     unsigned(reinterpret_cast<uintptr_t>(src)));
    HalfTexture<3>(dstWidth, dstHeight, dst, srcWidth, srcHeight, src);
}

void ApplyTextureScale(uint8_t* pixels, int* width, int* height)
{
    // A scale of 4 takes 256 x 64 to 128 x 32, then s becomes 2 and a last halving gives 64 x 16.
    // A side of 1 ends the loop, so no side reaches 0.
    int s = g_TextureScale;
    while (s >= 2 && *width >= 2 && *height >= 2) {
        HalfTextureRGBA(*width / 2, *height / 2, pixels, *width, *height, pixels);
        *width /= 2;
        *height /= 2;
        if (s <= 3) break;
        s /= 2;
    }
}

namespace {

// The arguments of one queued decode, carried through the pool as an integer. The data is held as
// a bare pointer, so the caller's bytes must outlive the job.
struct DecodeJob {
    PFN_ImageDecoder decode;
    const void* data;
    uint32_t length;
    bool scalable;
    PFN_ImageDecoded completion;
    int64_t context;
};

void RunDecodeJob(int64_t argument)
{
    auto* job = reinterpret_cast<DecodeJob*>(argument);
    int width = -1, height = -1;
    uint8_t* pixels = job->decode(job->data, job->length, job->scalable, &width, &height);
    // A failed decoder may have written sizes already; the completion gets -1 for both.
    if (pixels == nullptr) width = height = -1;
    job->completion(pixels, width, height, job->context);
    delete job;
}

// A queued decode that the pool drops still reports, as a failure.
void DropDecodeJob(int64_t argument)
{
    auto* job = reinterpret_cast<DecodeJob*>(argument);
    job->completion(nullptr, -1, -1, job->context);
    delete job;
}

}  // namespace

bool QueueImageDecodeJob(PFN_ImageDecoder decode, const void* data, uint32_t length, PFN_ImageDecoded completion,
                         int64_t context, bool scalable)
{
    if (decode == nullptr || data == nullptr || length == 0 || completion == nullptr || g_pJobMan == nullptr)
        return false;
    // Once the pool takes the job, RunDecodeJob or DropDecodeJob frees it. When the pool refuses,
    // it is freed here and the caller learns of it from the result alone.
    auto* job = new DecodeJob{decode, data, length, scalable, completion, context};
    if (g_pJobMan->AddNewJob(RunDecodeJob, DropDecodeJob, reinterpret_cast<int64_t>(job)) < 0) {
        delete job;
        return false;
    }
    return true;
}
