// JPEG reading through libjpeg, from memory. libjpeg's own error manager ends
// the program; here an error leaves the decode by longjmp and gives null, and
// data that ends early reads as an end-of-image marker.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Platform/MemoryManager.h"

namespace {

// pub has to stay the first member: libjpeg holds only a pointer to it, in cinfo.err, and
// ErrorExit casts that pointer back to the whole struct to reach jump.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg does not expect error_exit to return. The jump lands on the setjmp in ReadJPEGFile,
// which then yields 1 and takes the cleanup branch.
void ErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }

void OutputMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    dbg_csol->Output("ReadJPEG :: %s\n", text);
}

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// Nothing to prepare, because jpeg_memory_src sets the read pointer and byte count itself.
void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// The whole input was in the buffer from the start: running out means the
// data ended early, and a supplied end-of-image marker ends the scan.
boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    // A warning only, so decoding goes on and a truncated image still yields pixels instead of
    // null.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof(kEndOfImage);
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    // A skip to or past the end empties the buffer, and the next read then goes to
    // FillInputBuffer. With 10 bytes left, a skip of 4 leaves 6, while a skip of 10 or 500 leaves
    // 0.
    if (size_t(count) >= src->bytes_in_buffer) {
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

}  // namespace

void jpeg_memory_src(j_decompress_ptr cinfo, const void* data, uint32_t length)
{
    // Taken from the permanent pool, so jpeg_destroy_decompress releases it. The input itself is
    // not copied and must outlive the decode.
    auto* src = static_cast<jpeg_source_mgr*>(
        cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    src->init_source = InitSource;
    src->fill_input_buffer = FillInputBuffer;
    src->skip_input_data = SkipInputData;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = TermSource;
    src->next_input_byte = static_cast<const JOCTET*>(data);
    src->bytes_in_buffer = length;
    cinfo->src = src;
}

uint8_t* ReadJPEGFile(const void* data, uint32_t length, int* outWidth, int* outHeight, bool)
{
    if (data == nullptr || length == 0) return nullptr;
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    // Both pointers change after setjmp and are read after longjmp; without volatile their values
    // there would be indeterminate and the cleanup could free the wrong address.
    uint8_t* volatile row = nullptr;
    uint8_t* volatile pixels = nullptr;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = ErrorExit;
    errors.pub.output_message = OutputMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        MemoryManager::Free(row);
        MemoryManager::Free(pixels);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_memory_src(&cinfo, data, length);
    int header;
    // TRUE makes a stream without an image an error, which arrives through ErrorExit and not as a
    // return value.
    do header = jpeg_read_header(&cinfo, TRUE);
    while (header == JPEG_HEADER_TABLES_ONLY);
    // Tested before jpeg_start_decompress, which allocates working memory according to these
    // dimensions.
    if (header != JPEG_HEADER_OK || !ImageSizeAllowed(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_start_decompress(&cinfo);
    const int components = cinfo.output_components;
    const uint32_t width = cinfo.output_width, height = cinfo.output_height;
    if ((components != 1 && components != 3 && components != 4) || !ImageSizeAllowed(width, height)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    // row holds one scanline as libjpeg delivers it, pixels the whole image at four bytes per
    // pixel: 200 x 100 with three components takes 600 and 80000 bytes.
    row = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(width) * size_t(components), __FILE__, __LINE__, false));
    pixels = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(width) * height * 4, __FILE__, __LINE__, false));
    if (row == nullptr || pixels == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        MemoryManager::Free(row);
        MemoryManager::Free(pixels);
        return nullptr;
    }
    while (cinfo.output_scanline < height) {
        // Read before the call below, which advances output_scanline.
        const uint32_t y = cinfo.output_scanline;
        JSAMPROW rows[1] = {row};
        // The source never suspends, so no row means failure; ERREXIT leaves through ErrorExit,
        // and the setjmp branch frees both buffers.
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) ERREXIT(&cinfo, JERR_INPUT_EMPTY);
        const uint8_t* in = row;
        uint8_t* out = pixels + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            if (components == 1) {
                out[0] = out[1] = out[2] = in[x];
                out[3] = 255;
            } else if (components == 3) {
                out[0] = in[x * 3];
                out[1] = in[x * 3 + 1];
                out[2] = in[x * 3 + 2];
                out[3] = 255;
            } else {
                out[0] = in[x * 4];
                out[1] = in[x * 4 + 1];
                out[2] = in[x * 4 + 2];
                out[3] = in[x * 4 + 3];
            }
        }
    }
    // This can still raise an error and jump to the cleanup, so row is freed only afterwards.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    MemoryManager::Free(row);
    // Sizes are written only on success, and either pointer may be null. The caller takes
    // ownership of pixels.
    if (outWidth) *outWidth = int(width);
    if (outHeight) *outHeight = int(height);
    return pixels;
}
