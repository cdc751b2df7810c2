// The growable byte stream: one cursor, typed little-endian reads and writes,
// length-prefixed strings and sub-streams, zlib-compressed and scrambled
// sub-streams, a hexadecimal text form, and whole-file load and save.
#pragma once

#include <cstdint>

// Longest output one decompression may produce (256 MiB). Compressed data comes
// from files and scripts, so a few kilobytes must not be able to ask for gigabytes.
extern int64_t g_StreamDecompressLimit;

class CStream {
public:
    explicit CStream(int64_t size = 0);
    ~CStream();

    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    // Frees the block unless it is borrowed; size becomes 0.
    void Clear();
    // Clear, then deletes the stream itself.
    void Free();

    // Adopts the block as the stream's data, position 0; the borrowed flag is kept.
    void LoadFromMemory(void* data, int64_t size);
    int64_t CopyFrom(CStream* source, int64_t count);
    // With a count and borrow: this stream becomes a view of count bytes at the
    // source's position. Without borrow: copies what the source has left of count
    // bytes. A count of 0 appends the whole source. Returns the bytes taken.
    int64_t CopyFrom(CStream* source, int64_t count, bool borrow);

    void* GetMemory() const { return m_pData; }
    int64_t GetSize() const { return m_Size; }
    int64_t GetPosition() const { return m_Position; }
    void SetPosition(int64_t position) { m_Position = position; }
    // origin 0 from the start, 1 from the position, 2 from the size; returns the position.
    int64_t Seek(int64_t offset, int origin);

    // Raw bytes. Writes return count or 0; reads return what was there.
    int64_t Write(const void* source, int64_t count);
    int64_t WriteBuffer(const void* source, int64_t count) { return Write(source, count); }
    int64_t Read(void* destination, int64_t count);
    int64_t ReadBuffer(void* destination, int64_t count) { return Read(destination, count); }
    // Room for count bytes after the position, nothing written; count or 0.
    int64_t _AllocExtraSpace(int64_t count);

    void WriteInteger(int32_t value);
    void WriteInteger64(int64_t value);
    void WriteReal(double value);
    void WriteBoolean(bool value);
    void WriteString(const char* text);

    // A value that is not all there reads as 0 and leaves the position.
    int32_t ReadInteger();
    int64_t ReadInteger64();
    double ReadReal();
    bool ReadBoolean();
    // A new zero-terminated text (memory manager; the caller frees it), none for length 0.
    char* ReadString();
    void ReadString(char** out);
    // A new stream holding a copy of the length-prefixed bytes, position 0.
    CStream* ReadStream();

    // Writes the whole of source's block compressed, as a length-prefixed item.
    int64_t WriteCompressedStream(CStream* source);
    // A new stream of the decompressed bytes, position 0; none when decompression fails.
    CStream* ReadCompressedStream();
    int64_t SkipCompressedStream();
    // A new stream of the unscrambled payload, position 0; none when the
    // scrambling table is cut short or the payload finds no room.
    CStream* ReadEncryptedStream();

    // zlib status codes: 0 on success, -1 when the destination cannot grow.
    static int ZCompressStream(CStream* source, CStream* destination, int level);
    static int ZDecompressStream(CStream* source, CStream* destination);

    // *out = none, or a new text of the first position bytes as upper-case hex pairs.
    void ConvertToString(char** out);
    // Replaces the data with the bytes of the text's leading complete hex pairs.
    void ConvertFromString(const char* text);

    // Writes the first position bytes to a file in the save area.
    void SaveToFile(const char* name);
    // Reads a file of the save area, else of the bundle, less its first skip bytes.
    bool LoadFromFile(const char* name, int skip);

    bool m_Borrowed;
    int64_t m_Size;
    int64_t m_Position;
    uint8_t* m_pData;

private:
    // Makes room for count bytes at the position; false when the stream cannot grow.
    bool Reserve(int64_t count);
    // Bytes between the position and the end of the block, never negative.
    int64_t Remaining() const { return m_Position >= 0 && m_Position < m_Size ? m_Size - m_Position : 0; }
    bool ReadExact(void* destination, int64_t count);
};

char IntToHex(int value);
int Hex2Int(char c);
bool isHexdigit(char c);
