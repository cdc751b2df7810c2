/*
 * Exercises CStream, a growable byte buffer with one position shared by reads and writes: typed
 * values, length-prefixed text and sub-streams, borrowed views, hex text, zlib sub-streams,
 * scrambled streams and files. The usual path is to build an exact byte image with Fill and Le32,
 * read it back through the stream, then compare both the result and the position it leaves. Size
 * and position are separate throughout, since growth can make the size larger than what was
 * written. Streams and strings returned by reads belong to the caller, so the tests take them into
 * StreamPtr and TextPtr. The file tests run against temporary save and bundle folders set up by a
 * fixture.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "support/file_roots.h"
#include "support/memory_ceiling.h"
#include "support/temp_folder.h"

namespace {

struct StreamDeleter {
    void operator()(CStream* s) const { delete s; }
};
using StreamPtr = std::unique_ptr<CStream, StreamDeleter>;

// ReadString and ConvertToString hand out blocks of the memory manager, so they must go back there
// and not through delete. A null result is fine, because unique_ptr skips its deleter for null.
struct TextDeleter {
    void operator()(char* p) const { MemoryManager::Free(p); }
};
using TextPtr = std::unique_ptr<char, TextDeleter>;

// Copies from the start of the block whatever the position, zeros included. The count must not
// exceed the stream's size, and callers skip the call for an empty stream, which may have no
// block.
std::string Bytes(const CStream& s, int64_t count)
{
    return std::string(static_cast<const char*>(s.GetMemory()), size_t(count));
}

// A stream over a copy of the bytes, position 0.
void Fill(CStream& s, const std::string& bytes)
{
    s.Write(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
}

// Lowest byte first whatever the machine's own order: 0x80000000 becomes 00 00 00 80.
std::string Le32(uint32_t v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

}  // namespace

TEST(Stream, GrowsToTwiceItsSizeOrWhatTheWriteNeeds)
{
    CStream s;
    EXPECT_EQ(s.Write("abcde", 5), 5);
    EXPECT_EQ(s.GetSize(), 5);
    // One more byte needs 6, but twice the old size is 10, so the size becomes 10 while the
    // position stops at 6; the four spare bytes read as zero.
    EXPECT_EQ(s.Write("f", 1), 1);
    EXPECT_EQ(s.GetSize(), 10);
    EXPECT_EQ(s.GetPosition(), 6);
    EXPECT_EQ(Bytes(s, 10), std::string("abcdef\0\0\0\0", 10));

    // A null source and a count of zero or less write nothing; the position checked below is still
    // 6.
    EXPECT_EQ(s.Write(nullptr, 3), 0);
    EXPECT_EQ(s.Write("x", 0), 0);
    EXPECT_EQ(s.Write("x", -1), 0);
    // The room is counted from the position: 6 + 100 = 106 beats twice the size, 20. Only the size
    // changes.
    EXPECT_EQ(s._AllocExtraSpace(100), 100);
    EXPECT_EQ(s.GetSize(), 106);
    EXPECT_EQ(s.GetPosition(), 6);
}

TEST(Stream, TypedValuesRoundTripInTheirEncodings)
{
    CStream s;
    s.WriteInteger(-2);
    s.WriteInteger64(0x123456789ABCDEF0ll);
    s.WriteReal(2.5);
    s.WriteBoolean(true);
    s.WriteString("héllo");
    s.WriteString("");
    s.WriteString(nullptr);
    // 42 in all. The text takes a 4-byte length and 6 bytes, as é is two bytes in UTF-8 and no
    // terminator is stored; the empty and the null string take 4 each.
    EXPECT_EQ(s.GetPosition(), 4 + 8 + 8 + 4 + (4 + 6) + 4 + 4);
    // Booleans are a whole little-endian word; empty strings only their length.
    EXPECT_EQ(Bytes(s, s.GetPosition()).substr(20, 4), std::string("\1\0\0\0", 4));
    // 34 is 20 for the numbers, 4 for the boolean and 10 for the text, so what is left is the two
    // zero lengths.
    EXPECT_EQ(Bytes(s, s.GetPosition()).substr(34), std::string(8, '\0'));

    s.SetPosition(0);
    EXPECT_EQ(s.ReadInteger(), -2);
    EXPECT_EQ(s.ReadInteger64(), 0x123456789ABCDEF0ll);
    EXPECT_EQ(s.ReadReal(), 2.5);
    EXPECT_TRUE(s.ReadBoolean());
    TextPtr text(s.ReadString());
    EXPECT_STREQ(text.get(), "héllo");
    // An empty string reads back as null, yet its length word is consumed; the two reads take the
    // position from 34 to 42.
    EXPECT_EQ(s.ReadString(), nullptr);
    char* none = nullptr;
    s.ReadString(&none);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(s.GetPosition(), 42);
}

TEST(Stream, ValuesCutShortReadAsZeroAndLeaveThePosition)
{
    CStream s;
    Fill(s, std::string("\7\0\0\0\1\2", 6));
    // Two bytes remain, too few for any of these types. A failed read must not consume them, or
    // the position would drift from 4.
    s.SetPosition(4);
    EXPECT_EQ(s.ReadInteger(), 0);
    EXPECT_EQ(s.ReadInteger64(), 0);
    EXPECT_EQ(s.ReadReal(), 0.0);
    EXPECT_FALSE(s.ReadBoolean());
    EXPECT_EQ(s.ReadString(), nullptr);
    EXPECT_EQ(s.GetPosition(), 4);
    // A position before the start reads nothing.
    s.SetPosition(-3);
    EXPECT_EQ(s.ReadInteger(), 0);
    char byte = 0;
    EXPECT_EQ(s.Read(&byte, 1), 0);
    // Writes refuse a negative position as well, and do not move it to 0.
    EXPECT_EQ(s.Write("x", 1), 0);
    EXPECT_EQ(s.GetPosition(), -3);
}

// Length prefixes come from outside: none may make a read pass the end.
TEST(Stream, LengthPrefixesAreCheckedAgainstWhatRemains)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;   // what ReadString gives
        int64_t position;   // where it leaves the stream
    };
    // A length larger than what remains is cut down to it: 5 with two bytes left gives "ab" and
    // position 4 + 2 = 6. Values with the top bit set would be negative as signed numbers and must
    // be cut the same way. An incomplete prefix is not consumed, so the position stays 0.
    const Case cases[] = {
        {"whole", Le32(3) + "abc", "abc", 7},
        {"cut short", Le32(5) + "ab", "ab", 6},
        {"all ones", Le32(0xFFFFFFFFu) + "xyz", "xyz", 7},
        {"top bit", Le32(0x80000000u) + "q", "q", 5},
        {"prefix cut short", std::string("\3\0", 2), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStream s;
        Fill(s, c.bytes);
        TextPtr text(s.ReadString());
        EXPECT_EQ(text ? std::string(text.get()) : std::string(), c.text);
        EXPECT_EQ(s.GetPosition(), c.position);

        // The same prefix rules hold for sub-streams, except that no content gives an empty stream
        // here, where ReadString gives null.
        s.SetPosition(0);
        StreamPtr sub(s.ReadStream());
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->GetSize(), int64_t(c.text.size()));
        EXPECT_EQ(sub->GetPosition(), 0);
        if (!c.text.empty()) {
            EXPECT_EQ(Bytes(*sub, sub->GetSize()), c.text);
        }
    }
}

TEST(Stream, CopyFromCopiesBorrowsOrAppendsTheWhole)
{
    CStream source;
    Fill(source, "0123456789");
    source.SetPosition(6);

    CStream copy;
    // Only 4 bytes follow position 6, so the 100 asked for becomes 4, and the source moves on by
    // what was copied.
    EXPECT_EQ(copy.CopyFrom(&source, 100), 4);
    EXPECT_EQ(Bytes(copy, 4), "6789");
    EXPECT_EQ(source.GetPosition(), 10);

    source.SetPosition(2);
    {
        CStream view;
        // With the third argument true nothing is copied: the view points into the source's block
        // at offset 2, and both positions move on by 3. The source must keep that block while the
        // view borrows it.
        EXPECT_EQ(view.CopyFrom(&source, 3, true), 3);
        EXPECT_TRUE(view.m_Borrowed);
        EXPECT_EQ(view.GetMemory(), static_cast<uint8_t*>(source.GetMemory()) + 2);
        EXPECT_EQ(view.GetPosition(), 3);
        EXPECT_EQ(source.GetPosition(), 5);
        // A view that is written to moves to a block of its own.
        EXPECT_EQ(view.Write("!", 1), 1);
        EXPECT_FALSE(view.m_Borrowed);
        EXPECT_EQ(Bytes(view, 4), "234!");
        // Written in place, the "!" would have replaced the '5' at offset 5 of the source.
        EXPECT_EQ(Bytes(source, 10), "0123456789");
    }
    // A view asked for more than the source has covers what is there.
    source.SetPosition(8);
    CStream view;
    EXPECT_EQ(view.CopyFrom(&source, 50, true), 2);
    EXPECT_EQ(view.GetSize(), 2);

    CStream whole;
    whole.WriteInteger(0);
    source.SetPosition(3);
    // A count of 0 takes the whole source from its start, ignoring position 3. The ten bytes land
    // at the target's own position, after the 4 of the integer, which makes 14.
    EXPECT_EQ(whole.CopyFrom(&source, 0), 10);
    EXPECT_EQ(source.GetPosition(), 10);
    EXPECT_EQ(Bytes(whole, 14), std::string(4, '\0') + "0123456789");
}

TEST(Stream, SeekFromEachOrigin)
{
    CStream s(20);
    // Origin 0 counts from the start, 1 from the position (5 + 3 = 8) and 2 from the end (20 - 4 =
    // 16). Any other origin, such as 7 here, leaves the position as it is.
    EXPECT_EQ(s.Seek(5, 0), 5);
    EXPECT_EQ(s.Seek(3, 1), 8);
    EXPECT_EQ(s.Seek(-4, 2), 16);
    EXPECT_EQ(s.Seek(1, 7), 16);
}

TEST(Stream, HexTextForm)
{
    struct Case {
        std::string text;
        std::string bytes;
    };
    // Digits are taken in pairs of either case, up to the first incomplete or invalid pair: "0AF"
    // keeps 0A and drops the lone F. The zero byte needs the counted constructor, since a literal
    // would end at it.
    const Case reads[] = {
        {"0AFF", "\x0a\xff"}, {"0aff", "\x0a\xff"}, {"0AF", "\x0a"}, {"G0", ""},
        {"0A0G", "\x0a"},     {"00", std::string(1, '\0')},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.text);
        CStream s;
        // Old content and a position other than 0 show that the conversion replaces the stream
        // rather than writing into it.
        Fill(s, "old");
        s.SetPosition(2);
        s.ConvertFromString(c.text.c_str());
        EXPECT_EQ(s.GetSize(), int64_t(c.bytes.size()));
        EXPECT_EQ(s.GetPosition(), 0);
        if (c.bytes.empty()) {
            EXPECT_EQ(s.GetMemory(), nullptr);
        } else {
            EXPECT_EQ(Bytes(s, s.GetSize()), c.bytes);
        }
    }

    CStream s;
    s.ConvertFromString("");
    EXPECT_EQ(s.GetSize(), 0);
    // Starts as a non-null value that is never dereferenced, to show that an empty stream stores
    // null through the pointer.
    char* text = reinterpret_cast<char*>(1);
    s.ConvertToString(&text);
    EXPECT_EQ(text, nullptr);

    s.Write("\x0a\xff\x10", 3);
    // Only the bytes before the position are converted, so the third byte, 10, is left out.
    s.SetPosition(2);
    s.ConvertToString(&text);
    TextPtr owned(text);
    EXPECT_STREQ(text, "0AFF");
}

namespace {

// A compressed sub-stream of the bytes, written at the start of a new stream.
void WriteCompressed(CStream& out, const std::string& bytes)
{
    CStream source;
    Fill(source, bytes);
    // Starting at 1 shows that the whole source is packed whatever its position, and that the
    // position is left as it was.
    source.SetPosition(1);
    EXPECT_EQ(out.WriteCompressedStream(&source), 1);
    EXPECT_EQ(source.GetPosition(), 1);
}

}  // namespace

TEST(Stream, CompressedSubStreamsRoundTrip)
{
    const std::string text = "dose timeline " + std::string(3000, 'z') + " end";
    CStream s;
    WriteCompressed(s, text);
    const int64_t after = s.GetPosition();
    // A marker right behind the sub-stream: it reads back as 77 only if unpacking consumes exactly
    // the packed bytes.
    s.WriteInteger(77);
    s.SetPosition(0);
    StreamPtr back(s.ReadCompressedStream());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetPosition(), 0);
    // Bytes past what was written read as zero up to the capacity the result grew to.
    ASSERT_GE(back->GetSize(), int64_t(text.size()));
    EXPECT_EQ(Bytes(*back, int64_t(text.size())), text);
    EXPECT_EQ(Bytes(*back, back->GetSize()).find_first_not_of('\0', text.size()), std::string::npos);
    EXPECT_EQ(s.ReadInteger(), 77);

    s.SetPosition(0);
    EXPECT_EQ(s.SkipCompressedStream(), after);
}

TEST(Stream, LengthZeroMeansTheWholeStreamIsCompressed)
{
    CStream source;
    Fill(source, "whole stream");
    CStream packed;
    ASSERT_EQ(CStream::ZCompressStream(&source, &packed, -1), Z_OK);

    // The zlib data from the start, then a zero length word that points back at it.
    CStream s;
    // The count is the position, not the size, because the size may include spare room from
    // growth.
    s.Write(packed.GetMemory(), packed.GetPosition());
    const int64_t lengthAt = s.GetPosition();
    s.WriteInteger(0);
    s.SetPosition(lengthAt);
    StreamPtr back(s.ReadCompressedStream());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Bytes(*back, 12), "whole stream");
    // The read ends at the end of the stream, not just behind the length word. The two differ,
    // since writing that word doubled the size.
    EXPECT_EQ(s.GetPosition(), s.GetSize());
}

TEST(Stream, CorruptCompressedDataGivesNone)
{
    CStream good;
    WriteCompressed(good, std::string(500, 'q'));
    const std::string image = Bytes(good, good.GetPosition());

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = image;
    // Byte 10 lies behind the 4-byte length and zlib's 2-byte header, so the header still parses
    // and the damage shows only later.
    flipped[10] = char(flipped[10] ^ 0x55);
    // The last case has a zero length, which means the whole stream from its start; that is just
    // the four zero bytes of the length itself, and they are not zlib data.
    const Case cases[] = {
        {"cut short", image.substr(0, image.size() - 6)},
        {"flipped byte", flipped},
        {"length past the end", Le32(0xFFFFFFF0u) + image.substr(4, 8)},
        {"not zlib", Le32(4) + "abcd"},
        {"empty", Le32(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStream s;
        Fill(s, c.bytes);
        EXPECT_EQ(StreamPtr(s.ReadCompressedStream()), nullptr);
        // Even a failed read must leave the position inside the stream, whatever length the prefix
        // claims.
        EXPECT_LE(s.GetPosition(), s.GetSize());
    }
}

TEST(Stream, DecompressionStopsAtTheLimit)
{
    const int64_t saved = g_StreamDecompressLimit;
    // The limit is on unpacked bytes: both inputs pack to far less than 64 KiB, but one unpacks to
    // 60 KiB and the other to 200 KiB. The limit is global, so it is restored before the checks.
    g_StreamDecompressLimit = 64 * 1024;
    CStream small;
    WriteCompressed(small, std::string(60 * 1024, 'a'));
    CStream large;
    WriteCompressed(large, std::string(200 * 1024, 'a'));
    small.SetPosition(0);
    large.SetPosition(0);
    StreamPtr fits(small.ReadCompressedStream());
    StreamPtr refused(large.ReadCompressedStream());
    g_StreamDecompressLimit = saved;
    EXPECT_NE(fits, nullptr);
    EXPECT_EQ(refused, nullptr);
}

namespace {

// The scrambling that the unscrambler undoes: a permutation of the bytes by
// swaps keyed on the table, then each byte chained to its scrambled predecessor.
std::string Scramble(const std::string& plain, const uint8_t (&table)[256], uint32_t before, uint32_t after)
{
    std::vector<uint8_t> x(plain.begin(), plain.end());
    const int64_t n = int64_t(x.size());
    // Each byte swaps with one up to 255 places earlier, stopping at 0; with a table starting at
    // 13, byte 256 swaps with byte 243. Later swaps move bytes placed by earlier ones, so undoing
    // them must run from the last to the first.
    for (int64_t t = 0; t < n; ++t) std::swap(x[t], x[std::max<int64_t>(0, t - table[t % 256])]);
    // The predecessor is already scrambled here, and the sum wraps at 256. Undoing it needs the
    // table's inverse, so the table must hold each byte value once. Byte 0 has no predecessor and
    // is only swapped.
    for (int64_t t = 1; t < n; ++t) x[t] = table[uint8_t(x[t] + x[t - 1] + t)];
    // Both counts are in 4-byte words. With 3 and 2 the payload starts at 8 + 12 + 256 + 8 + 4 =
    // 288.
    std::string out = Le32(before) + Le32(after) + std::string(before * 4, 'F');
    out.append(reinterpret_cast<const char*>(table), 256);
    out += std::string(after * 4, 'G') + Le32(uint32_t(n));
    out.append(x.begin(), x.end());
    return out;
}

}  // namespace

TEST(Stream, ScrambledStreamsUnscramble)
{
    uint8_t table[256];
    for (int k = 0; k < 256; ++k) table[k] = uint8_t(k * 167 + 13);   // 167 is odd: a permutation
    std::string plain;
    for (int k = 0; k < 700; ++k) plain += char(k * 7 + k / 3);

    // 700 bytes run past the table's 256 entries, so its index wraps; one byte skips the chaining;
    // none must still give a stream, with size 0.
    for (const std::string& payload : {plain, std::string("Q"), std::string()}) {
        SCOPED_TRACE(payload.size());
        CStream s;
        Fill(s, Scramble(payload, table, 3, 2));
        StreamPtr out(s.ReadEncryptedStream());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetPosition(), 0);
        ASSERT_EQ(out->GetSize(), int64_t(payload.size()));
        if (!payload.empty()) {
            EXPECT_EQ(Bytes(*out, out->GetSize()), payload);
        }
    }

    // A table cut short is refused; a payload cut short gives what is there.
    const std::string image = Scramble(plain, table, 1, 0);
    CStream cut;
    // The table occupies bytes 12 to 267 of this image, so 200 bytes end inside it.
    Fill(cut, image.substr(0, 200));
    EXPECT_EQ(StreamPtr(cut.ReadEncryptedStream()), nullptr);
    CStream shortPayload;
    Fill(shortPayload, image.substr(0, image.size() - 100));
    StreamPtr partial(shortPayload.ReadEncryptedStream());
    ASSERT_NE(partial, nullptr);
    // The length word still says 700, but 600 bytes remain. Only the size is compared, since swaps
    // from the lost tail reached back into the kept part and cannot be undone.
    EXPECT_EQ(partial->GetSize(), int64_t(plain.size()) - 100);
}

// A payload that finds no room gives no stream rather than one without bytes.
TEST(Stream, AScrambledPayloadWithoutRoomGivesNone)
{
    if (!test_support::InOwnProcessWhereAllocationsMayFail()) return;
    uint8_t table[256];
    for (int k = 0; k < 256; ++k) table[k] = uint8_t(k);
    CStream s;
    Fill(s, Scramble(std::string(8 << 20, 'p'), table, 0, 0));
    // Set only after the input is in place, so that the allocation to fail is the result's: it
    // needs 8 MiB and the ceiling is 6.
    test_support::MemoryCeiling ceiling(6 << 20);
    EXPECT_EQ(StreamPtr(s.ReadEncryptedStream()), nullptr);
}

class StreamFiles : public ::testing::Test {
protected:
    TempFolder save;
    TempFolder bundle;
    // Declared last because it takes the paths of both folders, which must exist first; it is also
    // destroyed before them.
    FileRoots roots{bundle.path(), save.path()};
};

TEST_F(StreamFiles, SaveWritesTheContentUpToThePosition)
{
    CStream s;
    s.Write("abcde", 5);
    s.Write("f", 1);
    s.SaveToFile("out.bin");
    EXPECT_EQ(save.Read("out.bin"), "abcdef");

    CStream back;
    back.SetPosition(3);
    // The 2 is an offset into the file, so "ab" is skipped. The stream's own position, 3, neither
    // shifts the data nor changes.
    ASSERT_TRUE(back.LoadFromFile("out.bin", 2));
    EXPECT_EQ(back.GetSize(), 4);
    EXPECT_EQ(Bytes(back, 4), "cdef");
    EXPECT_EQ(back.GetPosition(), 3);
}

// A view of another stream's bytes lets go of them when it loads a file, and
// never frees them as its own.
TEST_F(StreamFiles, AViewThatLoadsAFileLeavesItsLendersBytes)
{
    save.Write("four.bin", "wxyz");
    for (const char* name : {"missing.bin", "four.bin"}) {
        SCOPED_TRACE(name);
        CStream lender;
        Fill(lender, "abcdef");
        {
            // The inner scope destroys the view before the lender is checked, so a wrong free in
            // its destructor would show.
            CStream view;
            ASSERT_EQ(view.CopyFrom(&lender, 4, true), 4);
            const bool loaded = view.LoadFromFile(name, 4);
            EXPECT_EQ(loaded, std::string(name) == "four.bin");
            // Empty in both cases: one file is missing, and in the other the offset of 4 skips all
            // four bytes.
            EXPECT_EQ(view.GetSize(), 0);
            EXPECT_NE(view.GetMemory(), lender.GetMemory());
        }
        EXPECT_EQ(Bytes(lender, 6), "abcdef");
    }
}

TEST_F(StreamFiles, LoadPrefersTheSaveFolderThenTheBundle)
{
    bundle.Write("both.txt", "bundle");
    save.Write("both.txt", "save");
    bundle.Write("sub/only.txt", "from bundle");
    CStream s;
    ASSERT_TRUE(s.LoadFromFile("both.txt", 0));
    EXPECT_EQ(Bytes(s, s.GetSize()), "save");
    ASSERT_TRUE(s.LoadFromFile("sub/only.txt", 5));
    EXPECT_EQ(Bytes(s, s.GetSize()), "bundle");
    EXPECT_FALSE(s.LoadFromFile("missing.txt", 0));
    // Skipping the whole file leaves an empty stream.
    ASSERT_TRUE(s.LoadFromFile("both.txt", 99));
    EXPECT_EQ(s.GetSize(), 0);
}

TEST_F(StreamFiles, NamesOutsideBothFoldersAreRefused)
{
    TempFolder outside;
    outside.Write("secret.txt", "secret");
    const std::string outsidePath = outside / "secret.txt";
    // Climbs out of a root and down into the outside folder by its name, which reaches the file
    // when the temporary folders are siblings.
    const std::string escape = "../" + std::filesystem::path(outside.path()).filename().string() + "/secret.txt";
    for (const std::string& name : {outsidePath, escape, std::string("sub/../../x.txt"), std::string("/etc/passwd")}) {
        SCOPED_TRACE(name);
        CStream s;
        EXPECT_FALSE(s.LoadFromFile(name.c_str(), 0));
        s.Write("data", 4);
        // Saving reports nothing that is checked here; the refusal shows in the outside file still
        // reading "secret" after the loop.
        s.SaveToFile(name.c_str());
    }
    EXPECT_EQ(outside.Read("secret.txt"), "secret");

    // Inside stays allowed, also through ".." that stays inside and by absolute name.
    save.Write("dir/a.txt", "A");
    CStream s;
    EXPECT_TRUE(s.LoadFromFile("dir/../dir/./a.txt", 0));
    EXPECT_TRUE(s.LoadFromFile((save / "dir/a.txt").c_str(), 0));
}
