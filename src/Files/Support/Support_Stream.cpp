/*
 * Keeps a block of bytes with one cursor and builds typed values, sub-streams, hexadecimal text
 * and whole files on top of it. Writes pass through Reserve, which lengthens the block when the
 * room after the position is too small; reads are bounded by Remaining. m_Size is the size of the
 * block, not of the data written, and growth can make it larger than needed, so ConvertToString
 * and SaveToFile take the position as the end of the data. Freshly written data therefore has to
 * be rewound before it is read back.
 */
#include "Files/Support/Support_Stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Various.h"
#include "Platform/MemoryManager.h"

namespace {

// zlib's windows for both directions.
constexpr int kZChunk = 16384;
// The version text handed to zlib's initialisers; zlib only checks its major number.
constexpr const char* kZVersion = "1.2.3";

// ReadString relies on these blocks arriving zeroed: it copies n bytes into a block of n + 1 and
// writes no terminator itself.
uint8_t* AllocBlock(int64_t size)
{
    return static_cast<uint8_t*>(MemoryManager::Alloc(size_t(size), __FILE__, __LINE__, true));
}

voidpf MyZAlloc(voidpf, uInt items, uInt size)
{
    // The product is formed in size_t, so two 32-bit factors do not wrap before the allocation.
    return MemoryManager::Alloc(size_t(items) * size, __FILE__, __LINE__, false);
}

void MyZFree(voidpf, voidpf address)
{
    MemoryManager::Free(address);
}

void InitZStream(z_stream& strm)
{
    // zlib reads the allocator fields and, for inflate, the input fields inside its init call, so
    // they must be set or zero before it.
    std::memset(&strm, 0, sizeof strm);
    strm.zalloc = MyZAlloc;
    strm.zfree = MyZFree;
    strm.opaque = Z_NULL;
}

}  // namespace

// Counted from where the destination stood when decompression began, so data already in it does
// not use up the allowance. The first factor is 64-bit, which keeps the whole product out of int.
int64_t g_StreamDecompressLimit = int64_t{256} * 1024 * 1024;

// ---- construction and ownership

CStream::CStream(int64_t size) : m_Borrowed(false), m_Size(0), m_Position(0), m_pData(nullptr)
{
    // A size of zero, a negative one or one too large gives an empty stream instead of an error.
    // m_Size is set only once the block exists, so callers can compare it with what they asked
    // for, as ReadEncryptedStream does.
    if (size > 0 && uint64_t(size) < MM_MAX_ALLOCATION) {
        m_pData = AllocBlock(size);
        if (m_pData) m_Size = size;
    }
}

CStream::~CStream()
{
    Clear();
}

void CStream::Clear()
{
    // A view keeps its pointer and size here, and the position is not touched in either case;
    // callers that replace the data set those fields themselves.
    if (!m_Borrowed) {
        MemoryManager::Free(m_pData);
        m_pData = nullptr;
        m_Size = 0;
    }
}

void CStream::Free()
{
    // The stream must have come from new, and nothing may use it after this call.
    Clear();
    delete this;
}

void CStream::LoadFromMemory(void* data, int64_t size)
{
    // With the borrowed flag false, the destructor later hands this block to MemoryManager::Free,
    // so it must come from the memory manager; with the flag true it stays the lender's.
    m_pData = static_cast<uint8_t*>(data);
    m_Size = size;
    m_Position = 0;
}

int64_t CStream::CopyFrom(CStream* source, int64_t count)
{
    return CopyFrom(source, count, false);
}

int64_t CStream::CopyFrom(CStream* source, int64_t count, bool borrow)
{
    // Borrowing copies nothing: the view points into the source's block and holds only while that
    // block is neither freed nor moved. With a source of 100 bytes at position 90 and a count of
    // 20, the view is 10 bytes long and the source ends at 100.
    if (count != 0 && borrow) {
        // A view never reaches past what the source holds.
        const int64_t n = std::min(count, source->Remaining());
        Clear();
        m_Borrowed = true;
        m_pData = n > 0 ? source->m_pData + source->m_Position : nullptr;
        m_Size = std::max<int64_t>(n, 0);
        // The view starts at its end, so a plain append grows it into its own block; a reader must
        // set the position to 0 first.
        m_Position = m_Size;
        source->m_Position += m_Size;
        return m_Size;
    }
    // From here on the stream writes into its own block.
    if (m_Borrowed) {
        // The lent bytes are copied before the flag is dropped. If no block can be had, the stream
        // stays a view and 0 is returned.
        uint8_t* own = nullptr;
        if (m_Size > 0) {
            own = AllocBlock(m_Size);
            if (!own) return 0;
            std::memcpy(own, m_pData, size_t(m_Size));
        }
        m_pData = own;
    }
    m_Borrowed = false;
    if (count != 0) {
        const int64_t n = std::min(count, source->Remaining());
        if (n <= 0) return 0;
        // The source moves on only after the whole piece has been written, so a failed copy can be
        // tried again.
        if (Write(source->m_pData + source->m_Position, n) != n) return 0;
        source->m_Position += n;
        return n;
    }
    // Takes the source's block from its start, whatever its position, and leaves the source at its
    // end.
    const int64_t n = Write(source->m_pData, source->m_Size);
    source->m_Position = source->m_Size;
    return n;
}

int64_t CStream::Seek(int64_t offset, int origin)
{
    // Nothing is clamped: the position may land before the start or past the end. Remaining then
    // gives 0, and Reserve refuses a negative position.
    switch (origin) {
    case 0: m_Position = offset; break;
    case 1: m_Position += offset; break;
    case 2: m_Position = m_Size + offset; break;
    default: break;
    }
    return m_Position;
}

// ---- raw bytes

bool CStream::Reserve(int64_t count)
{
    if (m_Position < 0) return false;
    if (m_Size - m_Position >= count) return true;
    const int64_t needed = m_Position + count;
    if (uint64_t(needed) >= MM_MAX_ALLOCATION) return false;
    // Doubling keeps a run of small writes from reallocating each time. With 100 bytes, position
    // 90 and a count of 20, 110 are needed and the block becomes 200.
    const int64_t grown = std::min<int64_t>(std::max(needed, 2 * m_Size), int64_t(MM_MAX_ALLOCATION) - 1);
    uint8_t* block;
    if (m_Borrowed) {
        // Someone else's block is never reallocated: the stream moves to its own.
        block = AllocBlock(grown);
        if (block && m_Size > 0) std::memcpy(block, m_pData, size_t(m_Size));
    } else {
        block = static_cast<uint8_t*>(MemoryManager::ReAlloc(m_pData, size_t(grown), __FILE__, __LINE__));
    }
    // The new block is checked before m_pData is replaced, so a refusal leaves the stream's fields
    // as they were.
    if (!block) return false;
    m_pData = block;
    m_Size = grown;
    m_Borrowed = false;
    return true;
}

int64_t CStream::Write(const void* source, int64_t count)
{
    if (count <= 0 || !source) return 0;
    // A write goes in whole or not at all, since the room is settled before the first byte is
    // copied.
    if (!Reserve(count)) return 0;
    std::memmove(m_pData + m_Position, source, size_t(count));
    m_Position += count;
    return count;
}

int64_t CStream::Read(void* destination, int64_t count)
{
    if (!destination) return 0;
    const int64_t n = std::min(count, Remaining());
    if (n <= 0) return 0;
    std::memcpy(destination, m_pData + m_Position, size_t(n));
    m_Position += n;
    return n;
}

int64_t CStream::_AllocExtraSpace(int64_t count)
{
    if (count <= 0 || !Reserve(count)) return 0;
    return count;
}

bool CStream::ReadExact(void* destination, int64_t count)
{
    // Unlike Read, this takes nothing when the value is cut short, so the typed reads can return 0
    // with the position unmoved.
    if (Remaining() < count) return false;
    std::memcpy(destination, m_pData + m_Position, size_t(count));
    m_Position += count;
    return true;
}

// ---- typed values (the machine is little-endian, as the encodings are)

void CStream::WriteInteger(int32_t value)
{
    Write(&value, sizeof value);
}

void CStream::WriteInteger64(int64_t value)
{
    Write(&value, sizeof value);
}

void CStream::WriteReal(double value)
{
    Write(&value, sizeof value);
}

void CStream::WriteBoolean(bool value)
{
    // A boolean takes four bytes, because ReadBoolean reads it back as an integer.
    const int32_t word = value ? 1 : 0;
    Write(&word, sizeof word);
}

void CStream::WriteString(const char* text)
{
    // Null and the empty text both become a bare length of 0, which ReadString returns as null.
    // The text "abc" takes 7 bytes: four of length and three of text.
    const size_t length = text ? std::strlen(text) : 0;
    const uint32_t n = length < UINT32_MAX ? uint32_t(length) : 0;
    // The length and the bytes go in together or not at all.
    if (!Reserve(int64_t(sizeof n) + n)) return;
    Write(&n, sizeof n);
    Write(text, n);
}

int32_t CStream::ReadInteger()
{
    int32_t value = 0;
    return ReadExact(&value, sizeof value) ? value : 0;
}

int64_t CStream::ReadInteger64()
{
    int64_t value = 0;
    return ReadExact(&value, sizeof value) ? value : 0;
}

double CStream::ReadReal()
{
    double value = 0.0;
    return ReadExact(&value, sizeof value) ? value : 0.0;
}

bool CStream::ReadBoolean()
{
    return ReadInteger() != 0;
}

char* CStream::ReadString()
{
    const uint32_t length = uint32_t(ReadInteger());
    if (length == 0) return nullptr;
    // The length is outside data: only the bytes that are there are taken, so a
    // string cut short comes back with what was there.
    const int64_t n = std::min<int64_t>(length, Remaining());
    char* text = reinterpret_cast<char*>(AllocBlock(n + 1));
    if (!text) return nullptr;
    Read(text, n);
    return text;
}

void CStream::ReadString(char** out)
{
    if (*out != nullptr) {
        ZTAssertFailed("Result == NULL", __FILE__, __LINE__);
        return;
    }
    *out = ReadString();
}

CStream* CStream::ReadStream()
{
    const uint32_t length = uint32_t(ReadInteger());
    const int64_t n = std::min<int64_t>(length, Remaining());
    CStream* stream = new CStream(n);
    // The count is the size the new stream really got, so a failed allocation reads nothing.
    // Reading straight into the block leaves the new stream's own position at 0.
    Read(stream->m_pData, stream->m_Size);
    return stream;
}

// ---- compressed and scrambled sub-streams

int CStream::ZCompressStream(CStream* source, CStream* destination, int level)
{
    z_stream strm;
    InitZStream(strm);
    int ret = deflateInit_(&strm, level, kZVersion, int(sizeof(z_stream)));
    if (ret != Z_OK) return ret;

    uint8_t window[kZChunk];
    int flush;
    // The body runs at least once, so an empty source still yields a complete zlib stream. A
    // source of 40000 bytes goes in as 16384, 16384 and 7232, the last with Z_FINISH.
    do {
        const int64_t chunk = std::min<int64_t>(kZChunk, source->Remaining());
        strm.avail_in = uInt(chunk);
        strm.next_in = chunk > 0 ? source->m_pData + source->m_Position : nullptr;
        source->m_Position += chunk;
        flush = source->Remaining() == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full window means deflate may hold more output for the same input, so it is called
        // again until it leaves room.
        do {
            strm.avail_out = kZChunk;
            strm.next_out = window;
            ret = deflate(&strm, flush);
            ZT_ASSERT(ret != Z_STREAM_ERROR);
            const int64_t have = kZChunk - strm.avail_out;
            if (have > 0 && destination->Write(window, have) != have) {
                deflateEnd(&strm);
                return -1;
            }
        } while (strm.avail_out == 0);
        ZT_ASSERT(strm.avail_in == 0);
    } while (flush != Z_FINISH);
    ZT_ASSERT(ret == Z_STREAM_END);
    deflateEnd(&strm);
    return Z_OK;
}

int CStream::ZDecompressStream(CStream* source, CStream* destination)
{
    z_stream strm;
    InitZStream(strm);
    int ret = inflateInit_(&strm, kZVersion, int(sizeof(z_stream)));
    if (ret != Z_OK) return ret;

    uint8_t window[kZChunk];
    const int64_t start = destination->m_Position;
    do {
        const int64_t chunk = std::min<int64_t>(kZChunk, source->Remaining());
        // Input that runs out before zlib's end marker is a data error; without this check the
        // loop would go on with nothing to feed.
        if (chunk <= 0) {
            inflateEnd(&strm);
            return Z_DATA_ERROR;
        }
        strm.avail_in = uInt(chunk);
        strm.next_in = source->m_pData + source->m_Position;
        // The source advances by whole chunks, so afterwards it may stand beyond the end of the
        // compressed data.
        source->m_Position += chunk;
        do {
            strm.avail_out = kZChunk;
            strm.next_out = window;
            ret = inflate(&strm, Z_NO_FLUSH);
            ZT_ASSERT(ret != Z_STREAM_ERROR);
            switch (ret) {
            // No dictionary is ever supplied, so a request for one is reported as bad data.
            case Z_NEED_DICT: ret = Z_DATA_ERROR; [[fallthrough]];
            case Z_DATA_ERROR:
            case Z_MEM_ERROR: inflateEnd(&strm); return ret;
            default: break;
            }
            const int64_t have = kZChunk - strm.avail_out;
            // Past the cap the destination counts as unable to grow.
            if (destination->m_Position - start + have > g_StreamDecompressLimit ||
                (have > 0 && destination->Write(window, have) != have)) {
                inflateEnd(&strm);
                return -1;
            }
        } while (strm.avail_out == 0);
    } while (ret != Z_STREAM_END);
    inflateEnd(&strm);
    return Z_OK;
}

int64_t CStream::WriteCompressedStream(CStream* source)
{
    const int64_t saved = source->m_Position;
    // The source's whole block is compressed, whatever its position, which is put back afterwards.
    // The return value is that position, not a byte count.
    source->m_Position = 0;
    CStream packed(0);
    ZCompressStream(source, &packed, Z_DEFAULT_COMPRESSION);
    WriteInteger(int32_t(packed.m_Size));
    Write(packed.m_pData, packed.m_Size);
    source->m_Position = saved;
    return saved;
}

CStream* CStream::ReadCompressedStream()
{
    const uint32_t length = uint32_t(ReadInteger());
    CStream packed(0);
    if (length > 0)
        packed.CopyFrom(this, length, true);
    else
        packed.CopyFrom(this, 0);
    // CopyFrom left the position at the end, where decompression would find no input.
    packed.m_Position = 0;

    dbg_csol->Output("ZDecompressStream %d\n", int(length));
    CStream* out = new CStream(0);
    if (ZDecompressStream(&packed, out) != Z_OK) {
        delete out;
        return nullptr;
    }
    dbg_csol->Output("Done ZDecompressStream\n");
    out->m_Position = 0;
    return out;
}

int64_t CStream::SkipCompressedStream()
{
    const uint32_t length = uint32_t(ReadInteger());
    m_Position += std::min<int64_t>(length, Remaining());
    return m_Position;
}

CStream* CStream::ReadEncryptedStream()
{
    const uint32_t before = uint32_t(ReadInteger());
    const uint32_t after = uint32_t(ReadInteger());
    // The sizes are worked out in 64 bits, so a large count cannot wrap and pass the check. The
    // layout is two counts, the first run of four-byte words, 256 table bytes, the second run,
    // then the length and payload.
    if (Remaining() < int64_t(before) * 4 + 256) return nullptr;
    m_Position += int64_t(before) * 4;
    const uint8_t* table = m_pData + m_Position;
    m_Position += 256;
    m_Position += std::min<int64_t>(int64_t(after) * 4, Remaining());
    const uint32_t length = uint32_t(ReadInteger());
    const int64_t n = std::min<int64_t>(length, Remaining());

    CStream* out = new CStream(n);
    if (out->m_Size != n) {
        // No room for the payload: nothing to unscramble into.
        delete out;
        return nullptr;
    }
    Read(out->m_pData, out->m_Size);
    out->m_Position = 0;
    uint8_t* x = out->m_pData;

    uint8_t inverse[256];
    // Turns the substitution round: a table[5] of 9 gives inverse[9] = 5.
    for (int k = 0; k < 256; ++k) inverse[table[k]] = uint8_t(k);
    // Each byte was chained to its scrambled predecessor, so undo from the end.
    for (int64_t t = n - 1; t >= 1; --t) x[t] = uint8_t(inverse[x[t]] - x[t - 1] - t);
    // Undoes the swaps after the byte values are restored. At t = 300 the table entry is number
    // 44; if it holds 10, bytes 300 and 290 change places, and a distance that would reach below 0
    // uses byte 0.
    for (int64_t t = n - 1; t >= 0; --t) std::swap(x[t], x[std::max<int64_t>(0, t - table[t % 256])]);
    return out;
}

// ---- text form and files

char IntToHex(int value)
{
    // Only the low four bits count, so ConvertToString can pass a whole byte for the second digit.
    return "0123456789ABCDEF"[value & 0xF];
}

int Hex2Int(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

bool isHexdigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void CStream::ConvertToString(char** out)
{
    *out = nullptr;
    const int64_t n = std::min(m_Position, m_Size);
    if (n <= 0) return;
    char* text = reinterpret_cast<char*>(AllocBlock(2 * n + 1));
    if (!text) return;
    for (int64_t i = 0; i < n; ++i) {
        text[2 * i] = IntToHex(m_pData[i] >> 4);
        text[2 * i + 1] = IntToHex(m_pData[i]);
    }
    text[2 * n] = '\0';
    *out = text;
}

void CStream::ConvertFromString(const char* text)
{
    if (!text || !*text) return;
    // The zero byte is no hex digit and the second test runs only after the first passes, so the
    // scan stops at the terminator. "0AF" gives one pair and drops the F.
    int64_t pairs = 0;
    while (isHexdigit(text[2 * pairs]) && isHexdigit(text[2 * pairs + 1])) ++pairs;

    uint8_t* block = nullptr;
    if (pairs > 0) {
        block = AllocBlock(pairs);
        if (!block) return;
        for (int64_t i = 0; i < pairs; ++i)
            block[i] = uint8_t(Hex2Int(text[2 * i]) << 4 | Hex2Int(text[2 * i + 1]));
    }
    // The old data goes only once the new block exists. Null or empty text returns earlier and
    // keeps the data, while text without a leading pair empties the stream.
    Clear();
    m_Borrowed = false;
    m_pData = block;
    m_Size = pairs;
    m_Position = 0;
}

void CStream::SaveToFile(const char* name)
{
    if (!m_pData) return;
    const int64_t n = std::min(m_Position, m_Size);
    if (n < 0) return;
    char path[LOADSAVE_PATH_CAPACITY];
    LoadSave::_GetSaveFileName(path, sizeof path, name);
    if (path[0] == '\0' || n > INT32_MAX) return;
    LoadSave::_WriteFile(path, m_pData, int(n));
}

bool CStream::LoadFromFile(const char* name, int skip)
{
    Clear();
    // A view lets go of its lender's block rather than taking it over.
    m_pData = nullptr;
    m_Size = 0;
    m_Borrowed = false;
    int length = 0;
    char* file = ReadSaveOrBundleFile(name, &length);
    if (!file) return false;
    // A skip below 0 counts as 0 and one past the end as the whole file: 10 bytes with a skip of 4
    // leave the last 6. The result is true once the file was found, even if no bytes remain.
    const int64_t n = length - std::clamp(skip, 0, length);
    if (n > 0) {
        m_pData = AllocBlock(n);
        if (m_pData) {
            std::memcpy(m_pData, file + (length - n), size_t(n));
            m_Size = n;
        }
    }
    ZTFree(file);
    return true;
}
