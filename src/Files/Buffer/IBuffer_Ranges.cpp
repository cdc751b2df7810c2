// Operations of a buffer over byte ranges: copies, fills, digests, Base64,
// compression, files and surfaces.
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Base/Text_Encoding.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Hash.h"

namespace {

// Largest block a decompression may produce: a buffer's size is an int.
constexpr int64_t kMaxInflated = INT_MAX - 1024;

// Brings a into 0 .. n - 1 even when it is negative: Mod(-3, 10) is (-3 + 10) % 10 = 7, so an
// offset before the start counts back from the end. n must be positive, which is why callers turn
// away empty buffers first.
inline int64_t Mod(int64_t a, int64_t n) { return ((a % n) + n) % n; }

// The match is case-sensitive and at the start only; a null name is no URL.
bool IsUrl(const char* name)
{
    return name != nullptr && (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0);
}

// A whole file from the save area, else from the bundle; null when in neither.
char* ReadEitherRoot(const char* name, int* length)
{
    // The save area is asked first, so a saved file hides a bundle file of the same name. The
    // caller frees the block with ZTFree.
    if (LoadSave::SaveFileExists(name)) return LoadSave::ReadSaveFile(name, length);
    if (LoadSave::BundleFileExists(name)) return LoadSave::ReadBundleFile(name, length);
    return nullptr;
}

// Base64 text of n bytes.
std::string Base64Encode(const uint8_t* bytes, size_t n)
{
    // Every started group of 3 bytes takes 4 characters, plus one spare that the resize drops
    // again: 4 bytes give 4 * 2 + 1 = 9 characters here and 8 in the result.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    base64_encode(reinterpret_cast<const char*>(bytes), static_cast<unsigned>(n), out.data(), out.size());
    out.resize(out.size() - 1);
    return out;
}

// The bytes of text up to the first '=' or character outside the alphabet.
std::string Base64Decode(const char* text)
{
    // A line break or space ends the count as '=' does, so text split over lines yields only its
    // first line.
    size_t digits = 0;
    for (const char* p = text; (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
                               *p == '+' || *p == '/';
         ++p)
        ++digits;
    // Four digits make 3 bytes; 2 or 3 left over make 1 or 2 more, and a single one makes none.
    // "QUI=" has 3 digits, so the length is 0 + 2 = 2.
    const size_t length = digits / 4 * 3 + (digits % 4 > 1 ? digits % 4 - 1 : 0);
    std::string out(length, '\0');
    if (length > 0) base64_decode(text, length, out.data(), false);
    return out;
}

// True only for a full header with the right magic and version 1. header may be null, and is left
// untouched on failure.
bool HasHeader(const uint8_t* bytes, size_t length, BufferFileHeader* header)
{
    if (bytes == nullptr || length < sizeof(BufferFileHeader)) return false;
    BufferFileHeader read;
    // Copied out rather than read through a cast pointer, since the bytes may have no suitable
    // alignment.
    std::memcpy(&read, bytes, sizeof read);
    if (read.m_Magic != BUFFER_FILE_MAGIC || read.m_Version != 1) return false;
    if (header != nullptr) *header = read;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Copies

int IBuffer::CopyMemoryToBuffer(IBuffer* dest, const uint8_t* bytes, int byteCount, int sourceOffset, int size,
                                int destOffset, bool allowGrow, bool destWraps, bool sourceWraps)
{
    // Refusing an empty source also keeps the remainders by byteCount below from dividing by zero.
    if (dest == nullptr || bytes == nullptr || byteCount < 1) return -1;
    // Offsets and lengths are 64-bit from here on, so that adding two large ints cannot overflow.
    // A negative size means the whole source.
    int64_t n = size < 0 ? byteCount : size;
    int64_t from = sourceOffset;
    if (sourceWraps) {
        from = Mod(from, byteCount);
    } else {
        if (from < 0) from = 0;
        // An offset past the end is pulled back to the last byte: with 10 bytes and offset 50,
        // from is 9 and at most one byte is copied.
        if (from > byteCount - 1) from = byteCount - 1;
        if (n > byteCount - from) n = byteCount - from;
    }
    int64_t to = destOffset;
    // Both are needed to grow: the caller's permission and the grow format. This path never cuts
    // the length to fit; it resizes so that the whole piece has room, or fails.
    if (allowGrow && dest->m_Format == eBuffer_Format_Grow) {
        if (to < 0) to = 0;
        if (to + n > INT_MAX) return -1;
        if (to + n > dest->m_Size) {
            // Growing moves the destination's bytes; a copy within one buffer
            // then reads its source from the new block.
            const auto place = reinterpret_cast<uintptr_t>(bytes);
            const auto start = reinterpret_cast<uintptr_t>(dest->m_pData);
            // Detects a source inside the destination's own bytes. The addresses are compared as
            // integers because ordering pointers into unrelated blocks has no defined result in
            // C++.
            const bool own = dest->m_pData != nullptr && place >= start && place - start < uintptr_t(dest->m_Size);
            if (!dest->Resize(static_cast<int>(to + n))) return -1;
            // The same distance from the start in the new block; the old pointer may refer to
            // released memory after the resize.
            if (own) bytes = dest->m_pData + (place - start);
        }
    } else {
        if (dest->m_Size <= 0) return -1;
        if (destWraps) {
            to = Mod(to, dest->m_Size);
        } else {
            if (to < 0) to = 0;
            // Without wrapping, an offset at or past the end is an error, while a length that runs
            // over the end is just cut.
            if (to >= dest->m_Size) return -1;
            if (n > dest->m_Size - to) n = dest->m_Size - to;
        }
    }
    if (n <= 0) return static_cast<int>(to);

    // Neither side crosses its end, so one memmove does it, which also handles overlapping ranges
    // within one buffer. The returned end may equal the size here.
    if (from + n <= byteCount && to + n <= dest->m_Size) {
        std::memmove(dest->m_pData + to, bytes + from, static_cast<size_t>(n));
        dest->NoteUsed(to + n);
        return static_cast<int>(to + n);
    }
    // Reached only when a side wraps. Each piece stops at the nearest of three ends: the request,
    // the destination, the source. With a destination of 8 bytes, to = 6 and n = 5 from a longer
    // source, the pieces are 2 and 3 bytes and the result is 3. Ending exactly at the
    // destination's end returns 0.
    while (n > 0) {
        int64_t piece = n;
        if (piece > dest->m_Size - to) piece = dest->m_Size - to;
        if (piece > byteCount - from) piece = byteCount - from;
        std::memmove(dest->m_pData + to, bytes + from, static_cast<size_t>(piece));
        dest->NoteUsed(to + piece);
        n -= piece;
        to = (to + piece) % dest->m_Size;
        from = (from + piece) % byteCount;
    }
    return static_cast<int>(to);
}

// The same clamping and wrapping as CopyMemoryToBuffer, over plain memory: nothing grows and no
// used size is kept.
int IBuffer::CopyMemoryToMemory(uint8_t* dest, int destSize, const uint8_t* bytes, int byteCount, int sourceOffset,
                                int size, int destOffset, bool destWraps, bool sourceWraps)
{
    if (dest == nullptr || bytes == nullptr || destSize < 1 || byteCount < 1) return -1;
    int64_t n = size < 0 ? byteCount : size;
    int64_t from = sourceOffset;
    if (sourceWraps) {
        from = Mod(from, byteCount);
    } else {
        if (from < 0) from = 0;
        if (from > byteCount - 1) from = byteCount - 1;
        if (n > byteCount - from) n = byteCount - from;
    }
    int64_t to = destOffset;
    if (destWraps) {
        to = Mod(to, destSize);
    } else {
        if (to < 0) to = 0;
        if (to >= destSize) return -1;
        if (n > destSize - to) n = destSize - to;
    }
    while (n > 0) {
        int64_t piece = n;
        if (piece > destSize - to) piece = destSize - to;
        if (piece > byteCount - from) piece = byteCount - from;
        std::memmove(dest + to, bytes + from, static_cast<size_t>(piece));
        n -= piece;
        to += piece;
        // Offsets go back to 0 only while bytes remain, so a copy that ends exactly at the end
        // returns destSize: 4 bytes at offset 4 of 8 return 8.
        if (n > 0) {
            to %= destSize;
            from = (from + piece) % byteCount;
        }
    }
    return static_cast<int>(to);
}

int IBuffer::Copy(int sourceOffset, int size, IBuffer* dest, int destOffset)
{
    if (dest == nullptr) return -1;
    const bool grow = dest->m_Format == eBuffer_Format_Grow || dest->m_Size == 0;
    // The source is the whole size, not the used size, so bytes never written are copied too. Each
    // side wraps by its own buffer's format. dest may be this buffer, as the callee follows its
    // bytes when growing moves them.
    return CopyMemoryToBuffer(dest, m_pData, m_Size, sourceOffset, size, destOffset, grow, dest->IsWrap(), IsWrap());
}

// ---------------------------------------------------------------------------
// Fill

void IBuffer::Fill(int offset, int size, eBuffer_Type type, RValue* value, int stride, bool zeroGaps)
{
    if (m_Size <= 0 || type < eBuffer_U8 || type > eBuffer_Text) return;
    // The element in its stored form, taken through a one-value buffer of its own.
    Buffer_Standard element(0, eBuffer_Format_Grow, 1);
    // With alignment 1 and position 0 no padding comes before the element, so its used size is its
    // exact length. If the write fails, this buffer stays unchanged.
    if (element.Write(type, value) != 0) return;
    const int length = element.GetUsedSize();
    const uint8_t* bytes = element.GetData();

    int64_t n = size < 0 ? m_Size : size;
    int64_t start = offset;
    if (IsWrap()) {
        start = Mod(start, m_Size);
    } else {
        // An offset outside the buffer fills nothing here; it is not clamped as in the copies.
        if (start < 0 || start >= m_Size) return;
        if (n > m_Size - start) n = m_Size - start;
    }
    // A stride shorter than the element cuts it: a u32 with stride 2 stores only its first two
    // bytes at each slot. Otherwise the element is written whole.
    const int64_t width = stride > 0 && stride < length ? stride : length;

    // Stores count bytes at an offset, splitting them where a wrap buffer starts over. A null
    // source marks a gap, which is zeroed or left as it was depending on zeroGaps; either way it
    // counts as used.
    auto put = [&](int64_t at, const uint8_t* from, int64_t count) {
        for (int64_t done = 0; done < count;) {
            const int64_t place = IsWrap() ? (at + done) % m_Size : at + done;
            int64_t piece = count - done;
            if (piece > m_Size - place) piece = m_Size - place;
            if (from != nullptr)
                std::memcpy(m_pData + place, from + done, static_cast<size_t>(piece));
            else if (zeroGaps)
                std::memset(m_pData + place, 0, static_cast<size_t>(piece));
            NoteUsed(place + piece);
            done += piece;
        }
    };

    int64_t r = 0;
    while (r < n) {
        // With a stride, slots are counted from the start of the fill; without one, from the
        // alignment of the offset itself. At start 2 with alignment 4, u16 elements land at
        // offsets 4, 8 and so on, after a gap of 2.
        const bool slot = stride > 0 ? r % stride == 0 : (start + r) % m_Alignment == 0;
        // An empty element would never move on: the rest is a gap.
        if (slot && width > 0 && n - r >= width) {
            put(start + r, bytes, width);
            r += width;
            continue;
        }
        // An element that does not fit whole at the end is not written in part: 10 bytes of u32 at
        // alignment 1 give two elements and a gap of 2.
        if (slot && (width <= 0 || n - r < width)) {
            put(start + r, nullptr, n - r);
            break;
        }
        // The gap runs to the next slot: a u8 with stride 4 is followed by a gap from r = 1 to r =
        // 4.
        int64_t next;
        if (stride > 0)
            next = (r / stride + 1) * stride;
        else
            next = r + (m_Alignment - (start + r) % m_Alignment);
        if (next > n) next = n;
        put(start + r, nullptr, next - r);
        r = next;
    }
}

// ---------------------------------------------------------------------------
// Files

bool IBuffer::SaveToFileInMemory(uint8_t** bytes, int* length, int offset, int size, bool wraps)
{
    if (bytes == nullptr || length == nullptr) return false;
    *bytes = nullptr;
    *length = 0;
    int64_t n;
    int64_t from = offset;
    // A wrapping range may be longer than the buffer, in which case its bytes repeat.
    if (wraps) {
        if (m_Size <= 0) return false;
        from = Mod(from, m_Size);
        n = size < 0 ? m_Size : size;
    } else {
        // UsedRange adjusts its arguments in place, hence the copies.
        int o = offset;
        int s = size;
        if (!UsedRange(o, s)) return false;
        from = o;
        n = s;
    }
    if (n <= 0 || n > INT_MAX) return false;
    auto* block = static_cast<uint8_t*>(ZTAlloc(static_cast<size_t>(n)));
    if (block == nullptr) return false;
    for (int64_t done = 0; done < n;) {
        // Only a wrapping range comes round to 0: size 8, offset 6 and length 5 give bytes 6, 7,
        // 0, 1, 2. A used range ends within the size and is copied in one piece.
        const int64_t place = (from + done) % m_Size;
        int64_t piece = n - done;
        if (piece > m_Size - place) piece = m_Size - place;
        std::memcpy(block + done, m_pData + place, static_cast<size_t>(piece));
        done += piece;
    }
    *bytes = block;
    *length = static_cast<int>(n);
    return true;
}

bool IBuffer::LoadFromFileInMemory(const uint8_t* bytes, int length, int sourceOffset, int size, int destOffset)
{
    if (bytes == nullptr) return false;
    // The copy's own result is not passed on: true means that a source was given, not how many
    // bytes arrived.
    CopyMemoryToBuffer(this, bytes, length, sourceOffset, size, destOffset,
                       m_Format == eBuffer_Format_Grow || m_Size == 0, IsWrap(), false);
    return true;
}

bool IBuffer::Save(const char* name, int offset, int size)
{
    uint8_t* block = nullptr;
    int length = 0;
    // An empty used range still writes its (empty) file.
    if (m_UsedSize > 0 && !SaveToFileInMemory(&block, &length, offset, size, false)) return false;
    const bool written = LoadSave::WriteFile(name, block, length, nullptr);
    ZTFree(block);
    return written;
}

bool IBuffer::Load(const char* name, int sourceOffset, int size, int destOffset)
{
    if (IsUrl(name)) return false;
    int length = 0;
    char* file = ReadEitherRoot(name, &length);
    if (file == nullptr) return false;
    // The whole file is read first; sourceOffset and size then pick the part to copy. The position
    // does not take part.
    LoadFromFileInMemory(reinterpret_cast<uint8_t*>(file), length, sourceOffset, size, destOffset);
    ZTFree(file);
    return true;
}

bool IBuffer::GetBufferFileHeader(const char* name, BufferFileHeader* header)
{
    if (IsUrl(name)) return false;
    int length = 0;
    char* file = ReadEitherRoot(name, &length);
    if (file == nullptr) return false;
    const bool found = HasHeader(reinterpret_cast<uint8_t*>(file), static_cast<size_t>(length), header);
    ZTFree(file);
    return found;
}

bool IBuffer::GetBufferFileHeaderFromBase64(const char* text, BufferFileHeader* header)
{
    if (text == nullptr) return false;
    // The 20 header bytes need 27 digits: 27 / 4 * 3 + 2 = 20. Shorter text fails the length check
    // in HasHeader.
    const std::string decoded = Base64Decode(text);
    return HasHeader(reinterpret_cast<const uint8_t*>(decoded.data()), decoded.size(), header);
}

// ---------------------------------------------------------------------------
// Base64 and digests

void IBuffer::Base64encode(RValue* out, int offset, int size)
{
    std::string text;
    // UsedRange clamps offset and size in place, so the arguments must not be read before it has
    // run. An empty range gives an empty string.
    if (UsedRange(offset, size)) text = Base64Encode(m_pData + offset, static_cast<size_t>(size));
    ZTCreateString(out, text.c_str());
}

bool IBuffer::Base64decode(const char* text, int destOffset, int size)
{
    if (text == nullptr) return false;
    const std::string decoded = Base64Decode(text);
    if (decoded.empty() || decoded.size() > INT_MAX) return false;
    // size limits the decoded bytes, not the characters of text; a negative one takes them all.
    CopyMemoryToBuffer(this, reinterpret_cast<const uint8_t*>(decoded.data()), static_cast<int>(decoded.size()), 0,
                       size, destOffset, m_Format == eBuffer_Format_Grow || m_Size == 0, IsWrap(), false);
    return true;
}

namespace {

// Calls take(bytes, count) over the digest range of a buffer: the whole size
// for a negative size; a wrap buffer continues at 0 as often as needed.
template <typename Take> bool ForDigestRange(const uint8_t* data, int bufferSize, bool wraps, int offset, int size, Take&& take)
{
    // False, for a buffer of size 0, makes the digests return with out untouched. A size of 0 on a
    // non-empty buffer is true without any call, giving the digest of no bytes.
    if (bufferSize <= 0) return false;
    int64_t n = size < 0 ? bufferSize : size;
    int64_t from = offset;
    if (wraps) {
        from = Mod(from, bufferSize);
    } else {
        if (from < 0) from = 0;
        // An offset past the end digests the last byte: 16 bytes and offset 20 start at 15 with
        // one byte left.
        if (from > bufferSize - 1) from = bufferSize - 1;
        if (n > bufferSize - from) n = bufferSize - from;
    }
    while (n > 0) {
        int64_t piece = n;
        if (piece > bufferSize - from) piece = bufferSize - from;
        take(data + from, static_cast<unsigned int>(piece));
        n -= piece;
        from = (from + piece) % bufferSize;
    }
    return true;
}

}  // namespace

void IBuffer::MD5(RValue* out, int offset, int size)
{
    MD5_CTX context;
    MD5Init(&context);
    if (!ForDigestRange(m_pData, m_Size, IsWrap(), offset, size,
                        [&](const uint8_t* bytes, unsigned int n) { MD5Update(&context, bytes, n); }))
        return;
    MD5Final(&context);
    // 32 hex digits and a terminator. Each snprintf writes its own terminator, which the next one
    // overwrites.
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + i * 2, 3, "%02x", context.digest[i]);
    ZTCreateString(out, text);
}

void IBuffer::SHA1(RValue* out, int offset, int size)
{
    SHA1Context context;
    SHA1Reset(&context);
    if (!ForDigestRange(m_pData, m_Size, IsWrap(), offset, size,
                        [&](const uint8_t* bytes, unsigned int n) { SHA1Input(&context, bytes, n); }))
        return;
    SHA1Result(&context);
    char text[41];
    // Five 32-bit words of 8 digits each, 40 in all; the zero padding keeps words with small
    // values in place.
    for (int i = 0; i < 5; ++i) std::snprintf(text + i * 8, 9, "%08x", context.Message_Digest[i]);
    ZTCreateString(out, text);
}

void IBuffer::CRC32(RValue* out, int offset, int size)
{
    InitFastCRC();
    // The running value passes from piece to piece, so a range that wraps gives the same result as
    // its bytes in one block. What CalcCRC returns last is used without a further inversion.
    uint32_t crc = 0xFFFFFFFFu;
    if (!ForDigestRange(m_pData, m_Size, IsWrap(), offset, size, [&](const uint8_t* bytes, unsigned int n) {
            crc = CalcCRC(bytes, static_cast<int>(n), crc);
        }))
        return;
    FREE_RValue(out);
    // A double holds every 32-bit value exactly.
    MakeReal(out, static_cast<double>(crc));
}

// ---------------------------------------------------------------------------
// Compression

uint8_t* IBuffer::Compress(int offset, int size, int& length)
{
    length = 0;
    if (!UsedRange(offset, size)) return nullptr;
    uLongf capacity = static_cast<uLongf>(size) + size / 100 + 12;
    // With at least compressBound bytes of room, compress cannot run out of output space. It then
    // replaces capacity with the real length.
    if (capacity < compressBound(static_cast<uLong>(size))) capacity = compressBound(static_cast<uLong>(size));
    auto* block = static_cast<uint8_t*>(ZTAlloc(capacity));
    if (block == nullptr) return nullptr;
    if (compress(block, &capacity, m_pData + offset, static_cast<uLong>(size)) != Z_OK) {
        ZTFree(block);
        return nullptr;
    }
    auto* shrunk = static_cast<uint8_t*>(ZTRealloc(block, capacity));
    length = static_cast<int>(capacity);
    // If shrinking fails, the larger block is returned instead; length is right in both cases.
    return shrunk != nullptr ? shrunk : block;
}

uint8_t* IBuffer::Decompress(int& length)
{
    length = 0;
    z_stream stream;
    // inflateInit reads the allocator and input fields, so they must be set before it; null
    // allocators select zlib's own.
    std::memset(&stream, 0, sizeof stream);
    const int init = inflateInit(&stream);
    if (init != Z_OK) {
        dbg_csol->Output("inflateInit failed with error:%d\n", init);
        return nullptr;
    }
    // Twice the used size, at least 8192, is both the first capacity and each later increase: 100
    // used bytes give 8192, 10000 give 20000.
    const int64_t step = m_UsedSize * int64_t{2} > 8192 ? m_UsedSize * int64_t{2} : 8192;
    int64_t capacity = step;
    auto* block = static_cast<uint8_t*>(ZTAlloc(static_cast<size_t>(capacity)));
    stream.next_in = m_pData;
    stream.avail_in = static_cast<uInt>(m_UsedSize);
    int status = Z_OK;
    while (block != nullptr) {
        // Worked out anew each round, because the realloc may move the block; total_out is the
        // number of bytes already in it.
        stream.next_out = block + stream.total_out;
        stream.avail_out = static_cast<uInt>(capacity - static_cast<int64_t>(stream.total_out));
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) break;
        if (status != Z_OK || (stream.avail_out > 0 && stream.avail_in == 0)) {
            // Out of input before the end: a truncated stream is a failure too.
            if (status == Z_OK) status = Z_BUF_ERROR;
            break;
        }
        // Reached when the output is full but the stream has not ended. The limit keeps a small
        // input from inflating beyond what an int length can hold.
        if (capacity + step > kMaxInflated) {
            status = Z_MEM_ERROR;
            break;
        }
        capacity += step;
        auto* grown = static_cast<uint8_t*>(ZTRealloc(block, static_cast<size_t>(capacity)));
        // The old block is kept in its own variable so that the failure path below can still free
        // it.
        if (grown == nullptr) {
            status = Z_MEM_ERROR;
            break;
        }
        block = grown;
    }
    if (status != Z_STREAM_END || block == nullptr) {
        dbg_csol->Output("inflate failed with error:%d %s\n", status, stream.msg != nullptr ? stream.msg : "");
        inflateEnd(&stream);
        ZTFree(block);
        return nullptr;
    }
    length = static_cast<int>(stream.total_out);
    inflateEnd(&stream);
    return block;
}

// ---------------------------------------------------------------------------
// Surfaces

void IBuffer::GetSurface(int surface)
{
    const BufferSurfaceHooks& hooks = g_BufferSurfaceHooks;
    if (hooks.exists == nullptr || hooks.grab == nullptr || !hooks.exists(surface)) return;
    int width = 0;
    int height = 0;
    uint8_t* pixels = hooks.grab(surface, &width, &height);
    if (pixels == nullptr) return;
    const int64_t row = int64_t{width} * 4;
    // Rows go in at the position, one WriteArray each, as its length is an int: a 100 x 50 surface
    // takes 50 writes of 400 bytes.
    if (row > 0 && row <= INT_MAX)
        for (int y = 0; y < height; ++y) WriteArray(eBuffer_U8, pixels + y * row, static_cast<int>(row));
    ZTFree(pixels);
}

void IBuffer::SetSurface(int surface, int offset)
{
    const BufferSurfaceHooks& hooks = g_BufferSurfaceHooks;
    if (hooks.exists == nullptr || hooks.size == nullptr || hooks.upload == nullptr || !hooks.exists(surface)) return;
    int width = 0;
    int height = 0;
    if (!hooks.size(surface, &width, &height) || width <= 0 || height <= 0 || offset < 0) return;
    // All or nothing: a surface that needs more bytes than follow offset gets no upload. 64 x 64
    // pixels need 16384. The sum is 64-bit, and the limit is the size, not the used size.
    if (int64_t{offset} + int64_t{width} * height * 4 > m_Size) return;
    hooks.upload(surface, m_pData + offset, width, height);
}
